#include "lsd/difference_angle_table.h"

#include <atomic>

namespace {

std::atomic<bool> table_built{false};

}  // namespace

// One thread builds it, in about 10 ms. On a thread pool, a thread waiting for its share of
// the build could pick up another task of the caller's that asks for the table too, and
// re-enter its own initialisation.
DifferenceAngleTable::DifferenceAngleTable() {
  for (int i1 = 0; i1 < kSide; ++i1) {
    const double d1 = i1 - kMaxDifference;
    for (int i2 = 0; i2 < kSide; ++i2) {
      // gradient_at's own expression, on the very doubles it would see.
      const WindowGradient g = gradient_of_differences(d1, i2 - kMaxDifference);
      angles_[i1 * kSide + i2] = atan2(-g.gx, g.gy);
    }
  }
}

const DifferenceAngleTable& DifferenceAngleTable::instance() {
  // Never freed: the table lives as long as the process.
  static const DifferenceAngleTable* const table = [] {
    const DifferenceAngleTable* t = new DifferenceAngleTable();
    table_built.store(true, std::memory_order_release);
    return t;
  }();
  return *table;
}

bool DifferenceAngleTable::built() { return table_built.load(std::memory_order_acquire); }
