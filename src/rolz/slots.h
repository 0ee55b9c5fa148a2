// The slot rule both directions number positions by, per context byte: slots
// 1..65535 in turn, skipping the multiples of 64 whose low byte differs from
// the context's generation (0, 64, 128, 192 in turn, advanced at each wrap).
// Slot 0 stays empty. A ROLZ index counts slots back from the coded
// position's own: index 0 is the slot right below it.
#pragma once

#include <cstdint>

namespace vek {

inline constexpr int32_t kRingSlots = 65536;

// Whether the slot after s is s + 1 whatever the generation: one slot in 64
// needs a second look, and the wrap comes only at 65536.
inline bool slot_after_is_next(int32_t s) { return ((s + 1) & 63) != 0; }

// The slot after s; advances generation at a wrap.
inline int32_t slot_after(int32_t s, uint8_t& generation) {
  int32_t n = s + 1;
  if (__builtin_expect(!slot_after_is_next(s), 0)) {
    if ((n & 255) != generation) ++n;
    if (n > 65535) {
      n = 1;
      generation = uint8_t(generation + 64);
    }
  }
  return n;
}

// Slot named by index i seen from the slot of the position being coded.
inline int32_t slot_of_index(int32_t own_slot, int32_t i) { return (own_slot - 1 - i) & 0xFFFF; }

}  // namespace vek
