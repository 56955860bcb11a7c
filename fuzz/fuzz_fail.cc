/*
 * Prints the failed check to stderr, then aborts the process.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"

void fuzz_fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
