// Bridges from the object model to the texture and random-number services.
#include "geom/object_hooks.h"

#include "driver/error.h"
#include "shade/noise.h"
#include "shade/texture.h"

namespace vx {

Texture* copy_texture_record(const Texture* t) { return copy_texture(t); }
void free_texture_record(Texture* t) { free_texture(t); }
double draw_random01() { return random01(); }

}  // namespace vx
