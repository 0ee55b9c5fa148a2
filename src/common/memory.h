// The big tables' memory: zeroed by the system, resident only once written.
#pragma once

#include <cstddef>

namespace vek {

// n zero bytes, or null. With VEK_GUARD_PAGES (fuzz and sanitizer builds) the
// block ends flush against an unreadable page and an unreadable page lies
// below its first page, so an access past either end faults where it happens.
void* obtain_zeroed(size_t n);
void release_zeroed(void* p, size_t n);
// obtain_zeroed for a table touched all over at random (a hash table): on
// Linux it asks for huge pages, one fault and one TLB entry per 2 MiB instead
// of per 4 KiB; elsewhere the same as obtain_zeroed.
void* obtain_zeroed_dense(size_t n);
// For a block of n bytes from obtain_zeroed_dense that reads all zero: gives
// its pages back and maps it in small pages from now on, the first `now`
// bytes at once (a small table in a large block, whose huge page would hold
// more memory than the table, and whose small pages would each fault twice,
// read then written). Hints, with no effect on what the bytes read.
void use_small_pages(void* p, size_t n, size_t now);
// Huge pages for it again.
void use_huge_pages(void* p, size_t n);
// Makes the first n bytes at p (inside a block from obtain_zeroed) zero
// again; large runs go back to the system instead of being written.
void rezero(void* p, size_t n);

// Starts fetching the line at p. GCC's dead-code pass deletes some
// __builtin_prefetch calls outright (those whose address comes from a hash
// of loaded bytes, for one), so on x86 the instruction is written out.
inline void prefetch(const void* p) {
#if defined(__GNUC__) && defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

}  // namespace vek
