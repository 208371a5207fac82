#include <cstdio>

#include "driver/error.h"

int main(int, char**) {
  std::printf("vextrel 1.4\n");
  return vx::kExitUsage;
}
