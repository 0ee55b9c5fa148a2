#include "rolz/offset_ring.h"

#include <cstdlib>

namespace vek {

bool rings_obtain(OffsetRings& r) {
  void* mem = std::calloc(size_t{256} * kRingSlots, sizeof(int32_t));
  if (mem == nullptr) return false;
  r.slots = static_cast<int32_t*>(mem);
  for (int c = 0; c < 256; ++c) {
    r.next_slot[c] = 1;
    r.generation[c] = 0;
  }
  return true;
}

void rings_release(OffsetRings& r) {
  std::free(r.slots);
  r.slots = nullptr;
}

}  // namespace vek
