// Adaptive probabilities of a 1. Updates shift a signed difference right,
// which rounds down for negative steps too; both sides must round alike.
#pragma once

#include <cstdint>

namespace vek {

// Prob12: 16-bit, p12 = value >> 4, targets 16 and 65536, shift by table.
// The value stays within 16..65535.
template <int kShift>
inline void update_prob12(uint16_t& v, int bit) {
  const int32_t target = bit ? 65536 : 16;
  v = uint16_t(int32_t(v) + ((target - int32_t(v)) >> kShift));
}

// Prob24: 32-bit, p12 = value >> 12, targets 4096 and 2^24, shift 8. The value
// stays within 4096..16777215, so p12 stays within 1..4095.
inline void update_prob24(int32_t& v, int bit) {
  const int32_t target = bit ? (1 << 24) : 4096;
  v += (target - v) >> 8;
}

inline constexpr uint16_t kProb12Initial = 0x8000;

}  // namespace vek
