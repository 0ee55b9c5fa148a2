#include "coder/range_encoder.h"

namespace vek {

static void write_coded_byte(RangeEncoder& cs, uint32_t b) {
  cs.buffer[cs.cursor++] = uint8_t(b);
  if (cs.cursor == kCodedBufferSize) {
    // Written out the moment it fills, not when the next byte arrives.
    cs.buffer_origin += int64_t(sink_write(*cs.sink, cs.buffer, kCodedBufferSize));
    cs.cursor = 0;
  }
}

void start_encoding(RangeEncoder& cs, ByteSink* sink) {
  cs.sink = sink;
  cs.cursor = 0;
  cs.buffer_origin = 0;
  cs.range = kStartRange;
  cs.pending_ff = 0;
  cs.low = 0;
  cs.cache = 0;
}

uint32_t encoder_shift_low(RangeEncoder& cs, uint32_t low) {
  // A byte is settled unless it is 0xFF without a carry: a later carry would
  // turn such a byte into 0x00 and add one to cache, so it is held instead.
  if (low < 0x7F800000u || low >= 0x80000000u) {
    const uint32_t carry = low >> 31;
    write_coded_byte(cs, (cs.cache + carry) & 0xFF);
    for (; cs.pending_ff > 0; --cs.pending_ff) write_coded_byte(cs, (0xFF + carry) & 0xFF);
    cs.cache = uint8_t(low >> 23);
  } else {
    ++cs.pending_ff;
  }
  return (low << 8) & 0x7FFFFFFFu;
}

void finish_encoding(RangeEncoder& cs) {
  encode_direct_bits(cs, (1u << kFlushOnes) - 1, kFlushOnes);
  encode_direct_bits(cs, 0, kFlushZeros);
  // Out with cache and low's bytes: as many as the decoder primes with.
  for (int i = 0; i < kPrimingBytes; ++i) cs.low = encoder_shift_low(cs, cs.low);
  if (cs.cursor > 0) {
    cs.buffer_origin += int64_t(sink_write(*cs.sink, cs.buffer, size_t(cs.cursor)));
    cs.cursor = 0;
  }
}

}  // namespace vek
