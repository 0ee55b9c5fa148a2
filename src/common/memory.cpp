#include "common/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__unix__) || defined(__APPLE__)
#define VEK_MMAP 1
#include <sys/mman.h>
#include <unistd.h>
#elif defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#ifdef VEK_GUARD_PAGES
#include <sys/mman.h>
#include <unistd.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEK_ASAN 1
#endif
#ifdef VEK_ASAN
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace vek {

#ifdef VEK_GUARD_PAGES
// [guard page][pad][n bytes][guard page]: the n bytes end on a page boundary.
// The pad below them (less than a page) cannot be made to fault; under
// AddressSanitizer it is poisoned instead.
static size_t page_size() { return size_t(sysconf(_SC_PAGESIZE)); }
static size_t rounded(size_t n) { return (n + page_size() - 1) / page_size() * page_size(); }

void* obtain_zeroed(size_t n) {
  const size_t page = page_size(), data = rounded(n);
  void* map = mmap(nullptr, data + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  uint8_t* const first = static_cast<uint8_t*>(map) + page;
  if (mprotect(first, data, PROT_READ | PROT_WRITE) != 0) {
    munmap(map, data + 2 * page);
    return nullptr;
  }
#ifdef VEK_ASAN
  ASAN_POISON_MEMORY_REGION(first, data - n);
#endif
  return first + (data - n);
}

void release_zeroed(void* p, size_t n) {
  if (p == nullptr) return;
  const size_t page = page_size(), data = rounded(n);
  uint8_t* const first = static_cast<uint8_t*>(p) - (data - n);
#ifdef VEK_ASAN
  // The shadow outlives the mapping: a later mapping here must not inherit it.
  ASAN_UNPOISON_MEMORY_REGION(first, data - n);
#endif
  munmap(first - page, data + 2 * page);
}
#elif defined(VEK_MMAP)
// Fresh zero pages from the system, so that rezero may hand them back.
void* obtain_zeroed(size_t n) {
  void* map = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return map == MAP_FAILED ? nullptr : map;
}
void release_zeroed(void* p, size_t n) {
  if (p != nullptr) munmap(p, n);
}
#elif defined(_WIN32)
// Committed pages read as zero and take memory only once touched.
void* obtain_zeroed(size_t n) { return VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }
void release_zeroed(void* p, size_t /*n*/) {
  if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}
#else
void* obtain_zeroed(size_t n) { return std::calloc(1, n); }
void release_zeroed(void* p, size_t /*n*/) { std::free(p); }
#endif

void* obtain_zeroed_dense(size_t n) {
  void* const p = obtain_zeroed(n);
#if defined(VEK_MMAP) && defined(MADV_HUGEPAGE) && defined(__linux__) && !defined(VEK_GUARD_PAGES)
  // A hint: where the system has none to give the pages stay small.
  if (p != nullptr) (void)madvise(p, n, MADV_HUGEPAGE);
#endif
  return p;
}

#if defined(VEK_MMAP) && defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE) && defined(__linux__) && \
    !defined(VEK_GUARD_PAGES)
// The whole pages of the n bytes at p, as madvise takes them; false if none.
static bool whole_pages(void*& p, size_t& n) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (uintptr_t(p) + page - 1) / page * page;
  const uintptr_t last = (uintptr_t(p) + n) / page * page;
  p = reinterpret_cast<void*>(first);
  n = last > first ? last - first : 0;
  return n > 0;
}

void use_small_pages(void* p, size_t n, size_t now) {
  void* all = p;
  if (!whole_pages(all, n)) return;
  (void)madvise(all, n, MADV_DONTNEED);
  (void)madvise(all, n, MADV_NOHUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
  if (whole_pages(p, now)) (void)madvise(p, now, MADV_POPULATE_WRITE);  // older kernels: faults as before
#else
  (void)now;
#endif
}

void use_huge_pages(void* p, size_t n) {
  if (whole_pages(p, n)) (void)madvise(p, n, MADV_HUGEPAGE);
}
#else
void use_small_pages(void*, size_t, size_t) {}
void use_huge_pages(void*, size_t) {}
#endif

void rezero(void* p, size_t n) {
  uint8_t* const b = static_cast<uint8_t*>(p);
#if defined(VEK_MMAP) && defined(MADV_DONTNEED) && defined(__linux__)
  // Private anonymous pages read as zero again after MADV_DONTNEED.
  constexpr size_t kLarge = size_t{1} << 20;
  if (n >= kLarge) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(b) + page - 1) / page * page;
    const uintptr_t last = (uintptr_t(b) + n) / page * page;
    if (madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0) {
      std::memset(b, 0, first - uintptr_t(b));
      std::memset(reinterpret_cast<void*>(last), 0, uintptr_t(b) + n - last);
      return;
    }
  }
#endif
  std::memset(b, 0, n);
}

}  // namespace vek
