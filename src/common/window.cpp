/*
 * Allocates the window and both paddings as one zeroed block, with base set past the front padding
 * so that base[-1] is readable.
 */
#include "common/window.h"

#include "common/memory.h"

namespace vek {

static constexpr size_t kWindowBytes = size_t{kWindowFront} + kWindowSize + kWindowBack;

bool window_obtain(DataWindow& w) {
  void* mem = obtain_zeroed(kWindowBytes);
  if (mem == nullptr) return false;
  w.memory = mem;
  w.base = static_cast<uint8_t*>(mem) + kWindowFront;
  return true;
}

void window_release(DataWindow& w) {
  release_zeroed(w.memory, kWindowBytes);
  w.memory = nullptr;
  w.base = nullptr;
}

}  // namespace vek
