/*
 * Walks the scene's objects with two stacks that feed each other: an object may push a composite's
 * tree, and a tree's leaves push objects back. The first dither above 0 ends the walk with true.
 */
#include "render/search_draws.h"

#include <vector>

#include "geom/object.h"
#include "geom/slabs.h"
#include "prims/csg.h"
#include "shade/scene.h"

namespace vx {

bool SearchDrawsAtRandom(const Scene& scene) {
  // Tested before the list, so the scene-wide flag answers true even for a scene without objects.
  if (scene.dither_objects) return true;
  if (!scene.objects) return false;
  // Every object reached from the list, through an explicit stack (trees
  // of composites may be deep); each is looked at once.
  std::vector<const Object*> objects;
  std::vector<const CsgNode*> nodes;
  const uint32_t n = scene.stored_objects();
  for (uint32_t k = 0; k < n; k++) {
    if (scene.objects[k]->kind != kSlabNode) objects.push_back(scene.objects[k]);
  }
  while (!objects.empty() || !nodes.empty()) {
    if (!nodes.empty()) {
      const CsgNode* node = nodes.back();
      nodes.pop_back();
      if (node->type == kCsgLeaf) {
        if (node->object) objects.push_back(node->object.get());
        continue;
      }
      if (node->left) nodes.push_back(node->left.get());
      if (node->right) nodes.push_back(node->right.get());
      continue;
    }
    // Reached only with `nodes` empty, so the loop condition guarantees an object here.
    const Object* obj = objects.back();
    objects.pop_back();
    if (obj->dither > 0) return true;
    if (obj->bounding_object) objects.push_back(obj->bounding_object);
    if (obj->clip_object) objects.push_back(obj->clip_object);
    // The kind is checked first because `data` is read as CsgData only for composites.
    if (obj->kind == kCsgComposite && obj->data) {
      const CsgNode* tree = KindDataOf<CsgData>(obj).tree.get();
      if (tree) nodes.push_back(tree);
    }
  }
  return false;
}

}  // namespace vx
