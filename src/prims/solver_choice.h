// Primitives: the root_solver statement for the kinds that keep a solver
// choice in their kind data (torus, blob, polynomial surface).
#pragma once

#include "geom/object.h"
#include "prims/solvers.h"

namespace vx {

// Stores the selector in the object's kind data of type T (which has a
// `solver` field). Data shared with other objects (a copy of a definition)
// is copied first, so the statement changes this object alone. Runs while
// the scene is read, never on the tracing path.
template <class T>
void SetKindSolver(Object* obj, int solver, const char* failure) {
  if (obj->data.use_count() > 1) {
    auto own = NewKindData<T>(failure);
    *own = KindDataOf<T>(obj);
    obj->data = own;
  }
  static_cast<T*>(obj->data.get())->solver = static_cast<RootSolver>(solver);
}

}  // namespace vx
