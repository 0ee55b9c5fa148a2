// Token prices for the parsers: the kind flags of each kind, a value's tree
// symbol priced under a row plus its escape bits at one bit each, and the
// length prices per length slot.
#pragma once

#include <array>
#include <cstdint>

#include "format/token_models.h"
#include "model/prices.h"

namespace vek {

// What the kind flags of every kind cost under one row of flags (kind_flags):
// the 1 flags below the kind and its closing 0, which the last kind has not.
inline void kind_flag_prices(const PriceTable& pt, const uint16_t* flags, uint32_t* by_kind) {
  uint32_t ones = 0;
  for (int k = 0; k < kKinds; ++k) {
    by_kind[k] = ones + (k < kKindFlags ? prob12_price(pt, flags[k], 0) : 0);
    if (k < kKindFlags) ones += prob12_price(pt, flags[k], 1);
  }
}

inline uint32_t value_price(const PriceTable& pt, const uint16_t* row, int value) {
  const ValueCode v = value_code(value);
  return tree_price(pt, row, v.symbol) + 32768u * uint32_t(v.escape_bits);
}

// Length slots: all lengths of one slot share a symbol and its escape-bit
// count, so one price per slot is exact.
inline constexpr int kLengthSlots = 23;
inline constexpr std::array<int, kLengthSlots> kLengthSlotBounds = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 21, 29, 45, 77, 141, 269};

inline constexpr std::array<uint8_t, 256> build_length_slot_map() {
  std::array<uint8_t, 256> m{};
  m[1] = 0;
  for (int len = 2; len < 256; ++len)
    m[len] = uint8_t(m[len - 1] + (kLengthSlotBounds[m[len - 1]] < len ? 1 : 0));
  return m;
}
inline constexpr std::array<uint8_t, 256> kLengthSlotMap = build_length_slot_map();

// The price of a length slot: that of its largest length under a
// length_trees row (every length of the slot is priced alike).
inline uint32_t length_slot_price(const PriceTable& pt, const uint16_t* tree_row, int slot) {
  return value_price(pt, tree_row, kLengthSlotBounds[slot]);
}

}  // namespace vek
