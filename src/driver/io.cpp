#include "driver/io.h"

#include <cstdlib>
#include <cstring>

#include "driver/window.h"

#ifdef VEK_GUARD_PAGES
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vek {

#ifdef VEK_GUARD_PAGES
// Guard-page layout, for the fuzz and sanitizer builds: an access just outside
// the zero areas faults at once instead of reading a neighbour's heap.
//
//   [guard page][pad][64 front zeros][2^26 window][255 back zeros][guard page]
//
// The back zeros end exactly at a page boundary, so the first byte past them
// faults. The front guard is page-aligned below the 64 front zeros; the pad
// between them (page size - 319 bytes with 4 KiB pages) cannot be made to
// fault, so under AddressSanitizer it is poisoned instead, which covers it
// except for the one 8-byte granule it shares with the front zeros.
static size_t guard_page_size() { return size_t(sysconf(_SC_PAGESIZE)); }

static constexpr size_t kWindowUsable = size_t{kWindowFront} + kWindowSize + kWindowBack;

static size_t window_data_bytes(size_t page) { return (kWindowUsable + page - 1) / page * page; }
#endif

bool window_obtain(DataWindow& w) {
#ifdef VEK_GUARD_PAGES
  const size_t page = guard_page_size();
  const size_t data = window_data_bytes(page);
  // Anonymous pages are zero, as calloc's are, and become resident only when
  // written; NORESERVE keeps the mapping from counting against overcommit.
  void* map = mmap(nullptr, data + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) return false;
  uint8_t* const first = static_cast<uint8_t*>(map) + page;
  if (mprotect(first, data, PROT_READ | PROT_WRITE) != 0) {
    munmap(map, data + 2 * page);
    return false;
  }
  uint8_t* const front = first + (data - kWindowUsable);
  ASAN_POISON_MEMORY_REGION(first, size_t(front - first));
  w.memory = front;
  w.base = front + kWindowFront;
  return true;
#else
  // calloc hands out fresh zero pages for a request this size, so only the
  // pages actually written become resident.
  void* mem = std::calloc(1, size_t{kWindowFront} + kWindowSize + kWindowBack);
  if (mem == nullptr) return false;
  w.memory = mem;
  w.base = static_cast<uint8_t*>(mem) + kWindowFront;
  return true;
#endif
}

void window_release(DataWindow& w) {
#ifdef VEK_GUARD_PAGES
  if (w.memory != nullptr) {
    const size_t page = guard_page_size();
    const size_t data = window_data_bytes(page);
    uint8_t* const first = static_cast<uint8_t*>(w.memory) - (data - kWindowUsable);
    // The shadow outlives the mapping: a later mapping at this address must not
    // inherit the pad's poison.
    ASAN_UNPOISON_MEMORY_REGION(first, data - kWindowUsable);
    munmap(first - page, data + 2 * page);
  }
#else
  std::free(w.memory);
#endif
  w.memory = nullptr;
  w.base = nullptr;
}

size_t source_read(ByteSource& src, uint8_t* dst, size_t n) {
  if (src.eof || src.error || n == 0) return 0;
  if (src.input.file == nullptr) {
    const size_t left = src.input.size - src.mem_pos;
    const size_t k = left < n ? left : n;
    if (k > 0) std::memcpy(dst, static_cast<const uint8_t*>(src.input.data) + src.mem_pos, k);
    src.mem_pos += k;
    if (k < n) src.eof = true;
    return k;
  }
  size_t got = 0;
  while (got < n) {
    const size_t k = std::fread(dst + got, 1, n - got, src.input.file);
    got += k;
    if (k == 0) {
      if (std::ferror(src.input.file)) src.error = true;
      else src.eof = true;
      break;
    }
  }
  return got;
}

size_t sink_write(ByteSink& sink, const uint8_t* data, size_t n) {
  if (sink.error) return 0;
  if (sink.output.file == nullptr) {
    if (sink.output.buffer == nullptr) {
      sink.error = true;
      return 0;
    }
    try {
      sink.output.buffer->insert(sink.output.buffer->end(), data, data + n);
    } catch (...) {  // the library reports, it never throws
      sink.error = true;
      return 0;
    }
    return n;
  }
  const size_t k = std::fwrite(data, 1, n, sink.output.file);
  if (k != n) sink.error = true;
  return k;
}

}  // namespace vek
