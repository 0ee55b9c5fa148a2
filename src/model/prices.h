// Prices for the parser in 1/32768 bit, so 32768 is one bit; sums of table
// entries in unsigned 32-bit arithmetic.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "model/literal_model.h"

namespace vek {

// cost[2p + b]: what bit b costs when p / 4096 is the chance of a 1.
struct PriceTable {
  uint32_t cost[8192];
};

// Built once per process (the natural logarithm is the only floating point).
const PriceTable& price_table();

inline uint32_t bit_price(const PriceTable& pt, uint32_t p12, int bit) { return pt.cost[2 * p12 + bit]; }
// The price of bit b under a Prob12 value.
inline uint32_t prob12_price(const PriceTable& pt, uint16_t v, int bit) {
  return pt.cost[2 * (v >> 4) + bit];
}

inline uint32_t tree_price(const PriceTable& pt, const uint16_t* row, int s) {
  uint32_t cost = 0;
  int node = 1;
  for (int k = 4; k >= 0; --k) {
    const int b = (s >> k) & 1;
    cost += prob12_price(pt, row[node], b);
    node = 2 * node + b;
  }
  return cost;
}

// No coded bit costs more than 12 bits (its chance is at least 1 / 4096), so
// no literal more than eight times that.
inline constexpr uint32_t kMaxBitPrice = 12 * 32768;
inline constexpr uint32_t kMaxLiteralPrice = 8 * kMaxBitPrice;

// The cost of the eight bits of the byte at pos, coded as code_literal would
// code it now (predicted -1 or a byte); changes nothing.
inline uint32_t literal_price(const PriceTable& pt, const LiteralModel& m, const uint8_t* base, int32_t pos,
                              int predicted) {
  assert(predicted >= -1 && predicted <= 255);
  const int32_t off = int32_t(window_offset(pos));
  const int byte = base[off];
  const auto rows = literal_rows(m, base, pos);
  uint32_t cost = 0;
  int node = 0;
  int i = 7;
  if (predicted >= 0) {
    for (;;) {
      const int pb = (predicted >> i) & 1;
      const int y = (byte >> i) & 1;
      cost += bit_price(pt, uint32_t(m.prob[matched_index(i, pb, rows.r1[node])] >> 12), y);
      node = kNodeSuccessors.next[node][y];
      --i;
      if (y != pb || i < 0) break;
    }
  }
  for (; i >= 0; --i) {
    const int y = (byte >> i) & 1;
    cost += bit_price(pt, uint32_t(m.prob[joint_index(rows, node)] >> 12), y);
    node = kNodeSuccessors.next[node][y];
  }
  return cost;
}

}  // namespace vek
