/*
 * Runs the program and turns its outcome, a FatalExit or a failed allocation included, into the
 * process's exit status.
 */
#include <cstdio>
#include <new>

#include "base/error.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  int status = 0;
  try {
    status = vx::run_vextrel(argc, argv);
  } catch (const vx::FatalExit& e) {
    status = e.status;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("Failed to allocate memory\n", stderr);
    status = 1;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
