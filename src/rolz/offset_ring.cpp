#include "rolz/offset_ring.h"

#include "common/memory.h"

namespace vek {

static constexpr size_t kRingBytes = size_t{256} * kRingSlots * sizeof(int32_t);

bool rings_obtain(OffsetRings& r) {
  void* mem = obtain_zeroed(kRingBytes);
  if (mem == nullptr) return false;
  r.slots = static_cast<int32_t*>(mem);
  for (int c = 0; c < 256; ++c) {
    r.next_slot[c] = 1;
    r.generation[c] = 0;
  }
  return true;
}

void rings_clear(OffsetRings& r) {
  for (int c = 0; c < 256; ++c) {
    // Before the first wrap the slots used are 1 .. next_slot - 1 (a row
    // never used is not touched, so its pages stay unmapped). The
    // generation is back to 0 after every fourth wrap; then the slot to be
    // written next already holds a position from an earlier lap.
    int32_t* const row = r.slots + c * kRingSlots;
    if (r.generation[c] != 0 || row[r.next_slot[c]] != 0)
      rezero(row, kRingSlots * sizeof(int32_t));
    else if (r.next_slot[c] > 1)
      rezero(row + 1, size_t(r.next_slot[c] - 1) * sizeof(int32_t));
    r.next_slot[c] = 1;
    r.generation[c] = 0;
  }
}

void rings_release(OffsetRings& r) {
  release_zeroed(r.slots, kRingBytes);
  r.slots = nullptr;
}

}  // namespace vek
