// Run control's smallest helper: an owning pointer with a release function
// of its own, for records whose parts are released by a routine of the
// layer above (a texture) or by a recursive release (an object).
#pragma once

#include <cstddef>

namespace vx {

// Owns one T and releases it through Release when it is replaced, reset or
// destroyed. It reads like the raw pointer it holds (an implicit conversion,
// ->, *), so code that only looks at the part is written as for a pointer;
// only taking and giving up ownership go through reset and release.
//
// A copy is a view: it points at the same part but does not own it (as a
// copied raw pointer did), so a record copied field by field, or a list of
// the parts made for a loop, never releases the original's parts. Moving
// hands the ownership over.
template <class T, void (*Release)(T*)>
class Owner {
 public:
  Owner() = default;
  Owner(std::nullptr_t) {}
  explicit Owner(T* p) : p_(p), owns_(p != nullptr) {}
  ~Owner() { reset(); }

  Owner(const Owner& other) : p_(other.p_) {}
  Owner& operator=(const Owner& other) {
    if (this != &other) {
      reset();
      p_ = other.p_;
    }
    return *this;
  }
  Owner(Owner&& other) noexcept : p_(other.p_), owns_(other.owns_) { other.forget(); }
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = other.p_;
      owns_ = other.owns_;
      other.forget();
    }
    return *this;
  }
  Owner& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // Takes ownership of p (nullptr: holds nothing) and releases what was
  // owned before.
  void reset(T* p = nullptr) {
    T* old = p_;
    const bool owned = owns_;
    p_ = p;
    owns_ = p != nullptr;
    if (owned && old != nullptr && old != p) Release(old);
  }
  // Gives up the part without releasing it.
  T* release() {
    T* p = p_;
    forget();
    return p;
  }

  T* get() const { return p_; }
  operator T*() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }

 private:
  void forget() {
    p_ = nullptr;
    owns_ = false;
  }

  T* p_ = nullptr;
  bool owns_ = false;
};

}  // namespace vx
