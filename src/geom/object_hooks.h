// Geometry core: the few services of the shading module that the object
// model calls (texture copy and release, the shared random generator),
// kept behind one small seam so that the geometry headers never include
// shading headers.
#pragma once

namespace vx {

struct Texture;

// A new record holding a deep copy of the texture.
Texture* copy_texture_record(const Texture* t);
// Releases a texture record and what it owns.
void free_texture_record(Texture* t);
// The shared generator's next value in [0, 1].
double draw_random01();

}  // namespace vx
