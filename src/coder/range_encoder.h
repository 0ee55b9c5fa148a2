// The range coder's encoder half: the interval's low end and range, the
// bytes a carry may still reach, and the buffer of coded bytes on their way
// to the sink.
#pragma once

#include <cassert>
#include <cstdint>

#include "coder/range_coder.h"
#include "common/io.h"

namespace vek {

struct RangeEncoder {
  uint8_t buffer[kCodedBufferSize];
  int32_t cursor = 0;         // bytes held
  int64_t buffer_origin = 0;  // file offset of buffer[0]; 64-bit so that a
                              // stream past 2 GiB still counts right
  int32_t pending_ff = 0;     // 0xFF bytes held behind cache
  uint32_t low = 0;           // interval low end, carry in bit 31
  uint32_t range = kStartRange;
  uint8_t cache = 0;  // the byte a carry may still reach
  ByteSink* sink = nullptr;
};

void start_encoding(RangeEncoder& cs, ByteSink* sink);
void encoder_renormalize(RangeEncoder& cs);
// The final flush: 32 bits that are never decoded, then the held bytes.
void finish_encoding(RangeEncoder& cs);
// How many compressed bytes exist so far, flushed or still held.
inline int64_t coded_bytes(const RangeEncoder& cs) { return cs.buffer_origin + cs.cursor; }

inline void encode_bit(RangeEncoder& cs, int bit, uint32_t p12) {
  assert(p12 >= 1 && p12 <= 4095 && (bit == 0 || bit == 1));
  const uint32_t bound = split_bound(cs.range, p12);
  if (bit) {
    cs.range = bound;
  } else {
    cs.low += bound;
    cs.range -= bound;
  }
  while (cs.range < kRenormBelow) encoder_renormalize(cs);
}

inline void encode_direct_bits(RangeEncoder& cs, uint32_t value, int n) {
  for (int k = n - 1; k >= 0; --k) encode_bit(cs, int((value >> k) & 1), kHalfP12);
}

}  // namespace vek
