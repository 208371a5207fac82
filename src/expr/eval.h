// Expression evaluation at one point of space. Depends on expr/expr.h,
// geom/vector.h, the noise functions and the image reader; the shadow test of
// `visible` is reached through a hook that the shading code installs.
#pragma once

#include "base/random.h"
#include "base/vector.h"
#include "expr/expr.h"

namespace vx {

struct Scene;
struct TraceContext;

// The values the variables of an expression stand for.
struct EvalContext {
  double x = 0, y = 0, z = 0;  // x, y, z, and together the vector P
  Vec W;                       // point before the texture transform
  Vec N;                       // normal
  Vec I;                       // incident direction
  double L = 0;                // a number of the caller's
  // Tracing state and scene of the caller, handed to the visibility hook
  // (both null while the scene is read).
  TraceContext* trace = nullptr;
  const Scene* scene = nullptr;
  // The random sequence that brownian draws from (null: the process-wide one).
  RandomGenerator* random = nullptr;
};

// Results of eval_node.
inline constexpr int kEvalFailed = 0;
inline constexpr int kEvalNumber = 1;
inline constexpr int kEvalVector = 2;

// Evaluates the tree. context may be null (while the scene is read), in which
// case the variables fail. Returns kEvalFailed, kEvalNumber (written to
// number) or kEvalVector (written to vector). A null node, an unknown kind, a
// subscript outside 0..2 and a bad image-map argument end the run.
int eval_node(const EvalContext* context, const ExprNode* node, double& number, Vec& vector);

// The shadow test behind `visible`: from `from` along the unit direction
// `dir` for `distance`, with the shadow tolerance 0.001. Returns true when
// the point is lit (clear, or blocked only by transparent surfaces, or
// shadows switched off). `trace` and `scene` are the context's (null while
// the scene is read).
using VisibleHook = bool (*)(TraceContext* trace, const Scene* scene, const Vec& from,
                             const Vec& dir, double distance);
// Installed by the scene tables; until then `visible` of two distinct
// points fails as an evaluation.
void set_visible_hook(VisibleHook hook);
VisibleHook visible_hook();

}  // namespace vx
