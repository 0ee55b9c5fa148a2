#include "model/prices.h"

#include <cmath>

namespace vek {

static PriceTable make_price_table() {
  PriceTable t{};
  for (int p = 1; p < 4096; ++p) {
    // -32768 * log2(p / 4096), rounded half up; double precision gives every
    // entry exactly (none lies near a rounding boundary).
    const uint32_t c = uint32_t(std::trunc(std::log(p * (1.0 / 4096)) * -47274.23109984955 + 0.5));
    t.cost[2 * p + 1] = c;
    t.cost[2 * (4096 - p)] = c;
  }
  return t;
}

const PriceTable& price_table() {
  static const PriceTable table = make_price_table();
  return table;
}

}  // namespace vek
