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
// Moves low's top byte towards the buffer; returns low shifted past it (the
// caller shifts range). Takes low by value, so that a caller may keep the
// registers outside cs.
uint32_t encoder_shift_low(RangeEncoder& cs, uint32_t low);
// The final flush: 32 bits that are never decoded, then the held bytes.
void finish_encoding(RangeEncoder& cs);
// How many compressed bytes exist so far, flushed or still held.
inline int64_t coded_bytes(const RangeEncoder& cs) { return cs.buffer_origin + cs.cursor; }
// The coder's place in bits, up to a constant (what a stretch of decisions
// cost is a difference of two): the bytes moved out of low, less the bits
// the range still holds.
inline int64_t coded_bits(const RangeEncoder& cs) {
  return (coded_bytes(cs) + cs.pending_ff) * 8 - (31 - __builtin_clz(cs.range));
}

// One decision on the registers low and range, wherever the caller keeps
// them (in cs, or in registers of its own: see HeldBitEncoder).
inline void encode_bit_on(RangeEncoder& cs, uint32_t& low, uint32_t& range, int bit, uint32_t p12) {
  assert(p12 >= 1 && p12 <= 4095 && (bit == 0 || bit == 1));
  const uint32_t bound = split_bound(range, p12);
  // Branch-free: a literal's bits are as good as random to the branch
  // predictor.
  const uint32_t mask = uint32_t(bit) - 1;  // all ones for a 0
  low += bound & mask;
  range = (bound & ~mask) | ((range - bound) & mask);
  while (range < kRenormBelow) {
    low = encoder_shift_low(cs, low);
    range <<= 8;
  }
}

inline void encode_bit(RangeEncoder& cs, int bit, uint32_t p12) {
  encode_bit_on(cs, cs.low, cs.range, bit, p12);
}

inline void encode_direct_bits_on(RangeEncoder& cs, uint32_t& low, uint32_t& range, uint32_t value, int n) {
  for (int k = n - 1; k >= 0; --k) encode_bit_on(cs, low, range, int((value >> k) & 1), kHalfP12);
}

inline void encode_direct_bits(RangeEncoder& cs, uint32_t value, int n) {
  encode_direct_bits_on(cs, cs.low, cs.range, value, n);
}

}  // namespace vek
