// The range coder's decoder half: the coded bytes taken in so far, in a
// buffer, and the registers between calls.
//
// Two ways of feeding it: the library's decoder appends bytes as its caller
// supplies them (start_fed_decoding, coded_stream_append), and a whole
// stream in memory can be pulled from a ByteSource as the buffer runs out
// (start_decoding; the tests and benchmarks that drive the block decoder
// without the library's handles).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "coder/range_coder.h"
#include "common/io.h"

namespace vek {

struct CodedInput {
  uint8_t buffer[kCodedBufferSize];
  int32_t cursor = 0;         // the next byte to hand out
  int64_t buffer_origin = 0;  // file offset of buffer[0]
  uint32_t code = 0;          // the registers, as RangeDecoder left them
  uint32_t range = kStartRange;
  // Bytes that really came from the file; the buffer holds them up to here.
  int64_t file_bytes = 0;
  ByteSource* source = nullptr;  // null when fed
};

// The hot loops copy the registers into a RangeDecoder local and write them
// back once per block, so that stores into the window (char stores may alias
// anything) do not force them through memory.
struct RangeDecoder {
  uint32_t code;
  uint32_t range;
  const uint8_t* next;  // the next byte of the buffer to hand out
};

// Pulled from a source: refills the whole buffer from it, reading resumes at
// its start. Bytes past the end of the file keep the buffer's earlier
// contents (fed, only the origin moves on).
void coded_stream_refill(CodedInput& cs);
// Primes code with the first kPrimingBytes bytes; false if the source holds
// no bytes.
bool start_decoding(CodedInput& cs, ByteSource* source);

// Fed by the caller: the buffer holds the file's bytes up to file_bytes,
// appended as they arrive. start_fed_decoding holds no bytes yet;
// prime_fed_decoding takes the first kPrimingBytes once they are there.
void start_fed_decoding(CodedInput& cs);
void prime_fed_decoding(CodedInput& cs);
// Moves the unread bytes held to the front of the buffer.
void coded_stream_compact(CodedInput& cs);
// Appends up to n bytes, first moving the unread ones to the front if the
// buffer's end is reached; returns the count taken.
size_t coded_stream_append(CodedInput& cs, const uint8_t* data, size_t n);
// Gives back the last n bytes appended (the caller keeps them for what
// follows the stream).
inline void coded_stream_give_back(CodedInput& cs, int64_t n) { cs.file_bytes -= n; }

// The registers and the place in the buffer, to take back a read that ran
// past the bytes supplied (the buffer must not have moved meanwhile).
struct DecoderMark {
  uint32_t code;
  uint32_t range;
  int32_t cursor;
  int64_t buffer_origin;
};
inline DecoderMark mark_decoder(const CodedInput& cs) {
  return {cs.code, cs.range, cs.cursor, cs.buffer_origin};
}
inline void rewind_decoder(CodedInput& cs, const DecoderMark& m) {
  cs.code = m.code;
  cs.range = m.range;
  cs.cursor = m.cursor;
  cs.buffer_origin = m.buffer_origin;
}

inline RangeDecoder load_decoder(const CodedInput& cs) { return {cs.code, cs.range, cs.buffer + cs.cursor}; }
inline void store_decoder(CodedInput& cs, const RangeDecoder& rd) {
  cs.code = rd.code;
  cs.range = rd.range;
  cs.cursor = int32_t(rd.next - cs.buffer);
}

inline uint32_t read_coded_byte(RangeDecoder& rd, CodedInput& cs) {
  if (rd.next >= cs.buffer + kCodedBufferSize) {
    coded_stream_refill(cs);
    rd.next = cs.buffer;
  }
  return *rd.next++;
}

// The block decoder reads without an end check per byte: before each token it
// makes sure kReadAhead bytes lie ahead of the cursor. The longest token is
// six kind flags and two values (a 5-bit symbol and up to 15 escape bits
// each); a decision renormalises at most twice, since the range never drops
// below 2^23 before it and 2^11 after it.
inline constexpr int32_t kMaxTokenDecisions = 6 + 2 * (5 + 15);
inline constexpr int32_t kMaxBytesPerDecision = 2;
inline constexpr int32_t kReadAhead = 128;
static_assert(kMaxTokenDecisions * kMaxBytesPerDecision <= kReadAhead);

// Moves the unread bytes from cursor on to the front of the buffer and reads
// behind them; reading resumes at the buffer's start. Bytes past the end of
// the file keep the buffer's earlier contents, as with a refill.
void coded_stream_slide(CodedInput& cs, int32_t cursor);

inline void ensure_read_ahead(RangeDecoder& rd, CodedInput& cs) {
  if (__builtin_expect(rd.next > cs.buffer + (kCodedBufferSize - kReadAhead), 0)) {
    coded_stream_slide(cs, int32_t(rd.next - cs.buffer));
    rd.next = cs.buffer;
  }
}

// One decision without its renormalisation.
inline int decide(RangeDecoder& rd, uint32_t p12) {
  assert(p12 >= 1 && p12 <= 4095);
  const uint32_t bound = split_bound(rd.range, p12);
  // Branch-free: the bit is as good as random to the branch predictor.
  const int bit = (rd.code >> 1) < bound;
  const uint32_t mask = uint32_t(bit) - 1;  // all ones after a 0
  rd.code -= (2 * bound) & mask;
  rd.range = (bound & ~mask) | ((rd.range - bound) & mask);
  return bit;
}

// kAhead: after ensure_read_ahead, bytes are taken without an end check (and
// cs is not needed).
template <bool kAhead>
inline void decoder_renormalize(RangeDecoder& rd, CodedInput* cs) {
  while (rd.range < kRenormBelow) {
    rd.code = (rd.code << 8) + (kAhead ? *rd.next++ : read_coded_byte(rd, *cs));
    rd.range <<= 8;
  }
}

inline int decode_bit(RangeDecoder& rd, CodedInput& cs, uint32_t p12) {
  const int bit = decide(rd, p12);
  decoder_renormalize<false>(rd, &cs);
  return bit;
}

// The same after ensure_read_ahead.
inline int decode_bit_ahead(RangeDecoder& rd, uint32_t p12) {
  const int bit = decide(rd, p12);
  decoder_renormalize<true>(rd, nullptr);
  return bit;
}

// kAhead: after ensure_read_ahead.
template <bool kAhead = false>
inline uint32_t decode_direct_bits(RangeDecoder& rd, CodedInput& cs, int n) {
  uint32_t value = 0;
  for (int k = 0; k < n; ++k)
    value = 2 * value + uint32_t(kAhead ? decode_bit_ahead(rd, kHalfP12) : decode_bit(rd, cs, kHalfP12));
  return value;
}

// Compressed bytes consumed so far, the priming bytes included.
inline int64_t consumed_bytes(const CodedInput& cs) { return cs.buffer_origin + cs.cursor; }

}  // namespace vek
