// What both drivers share: the framing of blocks in the coded stream and how
// a handle's memory is obtained.
//
// Stream layout, every item through the range coder:
//   per block:  header   bit(1, 4095) for a full 131072-byte block, else
//                        bit(0, 4095) and the length in 17 direct bits
//               flag     bit(filtered, 16)
//               tokens
//   end marker: bit(0, 4095) and 17 zero bits (a header of length 0)
//   flush:      16 one bits, 16 zero bits, the held bytes
#pragma once

#include <cstdint>
#include <new>

#include "coder/coded_stream.h"
#include "common/memory.h"
#include "vek/vek.h"

namespace vek {

// A handle's memory comes as zero pages from the system, as value-initialising
// new would leave it, but resident only where a stream writes: the encoder's
// slice buffers alone are about 7 MiB, which a short message barely touches,
// and new would have written every page of them.
template <class T>
T* new_handle() {
  void* mem = obtain_zeroed(sizeof(T));
  return mem == nullptr ? nullptr : new (mem) T;
}
template <class T>
void delete_handle(T* h) {
  h->~T();
  release_zeroed(h, sizeof(T));
}

// After a VEK_FINISH or VEK_FLUSH call that did not complete, the calls that
// complete it must repeat the action on the unread rest of the same input:
// anything else is a caller's error, refused rather than dropped.
struct ActionGuard {
  vek_action action = VEK_RUN;  // VEK_RUN: nothing to complete
  const uint8_t* rest = nullptr;
  size_t left = 0;
};
inline bool guard_allows(const ActionGuard& g, const vek_in_buffer& in, vek_action a) {
  if (g.action == VEK_RUN) return true;
  const size_t left = in.size - in.pos;
  return a == g.action && left == g.left &&
         (left == 0 || static_cast<const uint8_t*>(in.src) + in.pos == g.rest);
}
// After a call: open when it returned VEK_OK on an action still to complete.
inline void guard_note(ActionGuard& g, const vek_in_buffer& in, vek_action a, vek_status s) {
  if (a == VEK_RUN || s != VEK_OK) {
    g = ActionGuard{};
    return;
  }
  g = ActionGuard{a, static_cast<const uint8_t*>(in.src) + in.pos, in.size - in.pos};
}

void encode_block_header(RangeEncoder& cs, int32_t length);
int32_t decode_block_header(RangeDecoder& rd, CodedInput& cs);

}  // namespace vek
