#include "rolz/offset_ring.h"

#include <cstdlib>

#ifdef VEK_GUARD_PAGES
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vek {

#ifdef VEK_GUARD_PAGES
// Guard-page layout, for the fuzz and sanitizer builds: the slots are a whole
// number of pages, so a PROT_NONE page sits flush against each end and an
// index outside [0, 256 * 65536) faults at once.
static constexpr size_t kRingBytes = size_t{256} * kRingSlots * sizeof(int32_t);

static size_t guard_page_size() { return size_t(sysconf(_SC_PAGESIZE)); }
#endif

bool rings_obtain(OffsetRings& r) {
#ifdef VEK_GUARD_PAGES
  const size_t page = guard_page_size();
  const size_t data = (kRingBytes + page - 1) / page * page;
  // Zero pages, as calloc's, resident only once written.
  void* map = mmap(nullptr, data + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) return false;
  uint8_t* const first = static_cast<uint8_t*>(map) + page;
  if (mprotect(first, data, PROT_READ | PROT_WRITE) != 0) {
    munmap(map, data + 2 * page);
    return false;
  }
  // With a page size that does not divide the slots, the back guard would sit
  // past a few spare bytes; put the slots against it instead.
  void* mem = first + (data - kRingBytes);
#else
  void* mem = std::calloc(size_t{256} * kRingSlots, sizeof(int32_t));
  if (mem == nullptr) return false;
#endif
  r.slots = static_cast<int32_t*>(mem);
  for (int c = 0; c < 256; ++c) {
    r.next_slot[c] = 1;
    r.generation[c] = 0;
  }
  return true;
}

void rings_release(OffsetRings& r) {
#ifdef VEK_GUARD_PAGES
  if (r.slots != nullptr) {
    const size_t page = guard_page_size();
    const size_t data = (kRingBytes + page - 1) / page * page;
    uint8_t* const first = reinterpret_cast<uint8_t*>(r.slots) - (data - kRingBytes);
    munmap(first - page, data + 2 * page);
  }
#else
  std::free(r.slots);
#endif
  r.slots = nullptr;
}

}  // namespace vek
