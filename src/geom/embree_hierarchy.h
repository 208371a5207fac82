// Geometry core: the production hierarchy, a second nearest-hit search over
// the scene's top-level objects on an Embree 3 bounding volume hierarchy.
// Every object is one user primitive whose intersection is our own
// Intersect_Object in double precision, so the search returns the same hit
// as the slab search: the nearest, and at exactly equal distances the one
// of the object earlier in the scene's object list. The slab search stays
// the reference wherever its own work shows (the queue statistics, draws
// per visited object); the frame set-up chooses between them.
#pragma once

#include <cstdint>

namespace vx {

struct SceneGeometry;
struct TraceContext;
struct Ray;
struct Hit;

// True in a build with Embree (the VEXTREL_EMBREE build option).
bool ProductionHierarchyBuilt();

// Builds the hierarchy of the frame over the scene's stored top-level
// objects (in list order, before any slab tree is added to the list) into
// scene.production, with `threads` build threads (0: every core). Returns
// false, leaving scene.production empty, when Embree cannot start on this
// machine or in a build without it.
bool BuildProductionHierarchy(SceneGeometry& scene, int threads);
void ReleaseProductionHierarchy(SceneGeometry& scene);

// The nearest hit with min_dist < t < max_dist through the production
// hierarchy (scene.production must be built). A shadow search of a scene
// whose every hit blocks outright stops at the first hit found.
int IntersectProduction(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
                        double min_dist, double max_dist);

// Builds the production hierarchy for the life of a frame when `use` is
// set, and releases it however the frame ends.
class ProductionHierarchyScope {
 public:
  ProductionHierarchyScope(SceneGeometry& scene, bool use, int threads);
  ~ProductionHierarchyScope();
  ProductionHierarchyScope(const ProductionHierarchyScope&) = delete;
  ProductionHierarchyScope& operator=(const ProductionHierarchyScope&) = delete;
  // False when the hierarchy was asked for but could not be built.
  bool built() const { return built_; }

 private:
  SceneGeometry& scene_;
  bool built_ = false;
};

}  // namespace vx
