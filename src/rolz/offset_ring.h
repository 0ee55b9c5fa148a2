// The decoder's rings: per context byte, 65536 slots of recent positions.
// A slot stores position + 1, so 0 marks a slot no position was ever stored
// in (a valid stream never names one; a corrupt one is caught by it).
#pragma once

#include <cstdint>

#include "common/window.h"
#include "rolz/slots.h"

namespace vek {

struct OffsetRings {
  int32_t* slots = nullptr;  // [256][65536], obtained zeroed, pages on demand
  int32_t next_slot[256];
  uint8_t generation[256];
};

bool rings_obtain(OffsetRings& r);
void rings_release(OffsetRings& r);
// Back to the state rings_obtain leaves, rewriting only the slots used.
void rings_clear(OffsetRings& r);

// Stores x in the ring of c, its context byte.
inline void ring_insert_in(OffsetRings& r, uint8_t c, int32_t x) {
  const int32_t s = r.next_slot[c];
  r.slots[c * kRingSlots + s] = x + 1;
  r.next_slot[c] = slot_after(s, r.generation[c]);
}

inline void ring_insert(OffsetRings& r, const uint8_t* base, int32_t x) {
  ring_insert_in(r, byte_before(base, x), x);
}

// The stored position + 1 at index i of context c; 0 if never written.
inline int32_t ring_lookup(const OffsetRings& r, int c, int32_t i) {
  return r.slots[c * kRingSlots + slot_of_index(r.next_slot[c], i)];
}

}  // namespace vek
