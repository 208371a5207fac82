// Helpers shared by the expression tests: small tree builders, output
// capture and the check of a fatal error's status.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/error.h"
#include "expr/eval.h"
#include "expr/expr.h"
#include "../support/fatal_capture.h"

namespace vx::exprtest {

inline ExprNode* num(double v) { return make_number(v); }
inline ExprNode* vec(double x, double y, double z) { return make_vector_constant(x, y, z); }
inline ExprNode* op(int kind, ExprNode* l, ExprNode* r) { return make_node(kind, l, r); }
inline ExprNode* var(int kind) { return make_node(kind, nullptr, nullptr); }

// The printed form of a tree (the tree is released).
inline std::string printed(ExprNode* n) {
  ::testing::internal::CaptureStdout();
  print_expr(n);
  std::string s = ::testing::internal::GetCapturedStdout();
  free_expr(n);
  return s;
}

// The status of the FatalExit that f raises, or -1 when it returns.
inline int fatal_status(const std::function<void()>& f) {
  try {
    ReportingSourceErrors([&] {
      f();
    });
  } catch (const FatalExit& e) {
    return e.status;
  }
  return -1;
}

// Result of evaluating a tree (released afterwards).
struct Value {
  int kind = kEvalFailed;
  double number = 0;
  Vec vector;
};

inline Value evaluate(ExprNode* n, const EvalContext* ctx = nullptr) {
  ExprPtr hold(n);
  Value v;
  v.kind = eval_node(ctx, n, v.number, v.vector);
  return v;
}

}  // namespace vx::exprtest
