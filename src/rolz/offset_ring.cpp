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

void rings_release(OffsetRings& r) {
  release_zeroed(r.slots, kRingBytes);
  r.slots = nullptr;
}

}  // namespace vek
