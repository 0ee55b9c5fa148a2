// The big tables' memory: zeroed by the system, resident only once written.
#pragma once

#include <cstddef>

namespace vek {

// n zero bytes, or null. With VEK_GUARD_PAGES (fuzz and sanitizer builds) the
// block ends flush against an unreadable page and an unreadable page lies
// below its first page, so an access past either end faults where it happens.
void* obtain_zeroed(size_t n);
void release_zeroed(void* p, size_t n);
// Makes the first n bytes at p (inside a block from obtain_zeroed) zero
// again; large runs go back to the system instead of being written.
void rezero(void* p, size_t n);

}  // namespace vek
