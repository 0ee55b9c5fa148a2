// The compressed stream and the binary range coder.
//
// Each coded bit comes with a 12-bit chance that it is 1 (p12, 1..4095);
// ones get the bottom (range >> 12) * p12 of the interval, zeros the rest.
//
// How the registers line up with the file: low keeps 31 bits and a carry
// above them, and a renormalisation writes out low's bits 23..30, so the
// file's bytes sit one bit lower than a 32-bit register would put them. The
// decoder therefore keeps code one bit to the left: code >> 1 is the distance
// from the interval's bottom on range's scale, and its bit 0 already belongs
// to the next byte; a zero moves code down by twice the bound. The stream
// opens with the encoder's starting cache byte, 0x00, which a carry can never
// change; five priming bytes push it out of the decoder's code again.
#pragma once

#include <cassert>
#include <cstdint>

#include "common/io.h"

namespace vek {

inline constexpr int32_t kCodedBufferSize = 131072;

struct CodedStream {
  uint8_t buffer[kCodedBufferSize];
  int32_t cursor;         // encoder: bytes held; decoder: next byte to hand out
  int64_t buffer_origin;  // file offset of buffer[0]; 64-bit so that a
                          // stream past 2 GiB still counts right
  int32_t pending_ff;     // encoder: 0xFF bytes held behind cache
  uint32_t low;           // encoder: interval low end, carry in bit 31
  uint32_t range;
  uint32_t code;  // decoder
  uint8_t cache;  // encoder: the byte a carry may still reach
  // Decoder bookkeeping for truncation: bytes that really came from the file.
  int64_t file_bytes;
  ByteSource* source;
  ByteSink* sink;
};

// ---- encoder ----------------------------------------------------------------

void start_encoding(CodedStream& cs, ByteSink* sink);
void encoder_renormalize(CodedStream& cs);
// The final flush: 32 bits that are never decoded, then the held bytes.
void finish_encoding(CodedStream& cs);
// How many compressed bytes exist so far, flushed or still held.
inline int64_t coded_bytes(const CodedStream& cs) { return cs.buffer_origin + cs.cursor; }

inline void encode_bit(CodedStream& cs, int bit, uint32_t p12) {
  assert(p12 >= 1 && p12 <= 4095 && (bit == 0 || bit == 1));
  const uint32_t bound = (cs.range >> 12) * p12;
  if (bit) {
    cs.range = bound;
  } else {
    cs.low += bound;
    cs.range -= bound;
  }
  while (cs.range < (1u << 23)) encoder_renormalize(cs);
}

inline void encode_direct_bits(CodedStream& cs, uint32_t value, int n) {
  for (int k = n - 1; k >= 0; --k) encode_bit(cs, int((value >> k) & 1), 2048);
}

// ---- decoder ----------------------------------------------------------------
//
// The hot loops copy the registers into a RangeDecoder local and write them
// back once per block, so that stores into the window (char stores may alias
// anything) do not force them through memory.

struct RangeDecoder {
  uint32_t code;
  uint32_t range;
  const uint8_t* next;  // the next byte of the buffer to hand out
};

// Refills the whole buffer from the file; reading resumes at its start. Bytes
// past the end of the file keep the buffer's earlier contents.
void coded_stream_refill(CodedStream& cs);
// Primes code with the first five bytes; false if the file holds no bytes.
bool start_decoding(CodedStream& cs, ByteSource* source);

// Caller-fed decoding: the buffer holds the file's bytes up to file_bytes,
// appended as they arrive (source stays empty). start_fed_decoding holds no
// bytes yet; prime_fed_decoding takes the first five once they are there.
void start_fed_decoding(CodedStream& cs, ByteSource* empty_source);
void prime_fed_decoding(CodedStream& cs);
// Moves the unread bytes held to the front of the buffer.
void coded_stream_compact(CodedStream& cs);
// Appends up to n bytes, first moving the unread ones to the front if the
// buffer's end is reached; returns the count taken.
size_t coded_stream_append(CodedStream& cs, const uint8_t* data, size_t n);

inline RangeDecoder load_decoder(const CodedStream& cs) { return {cs.code, cs.range, cs.buffer + cs.cursor}; }
inline void store_decoder(CodedStream& cs, const RangeDecoder& rd) {
  cs.code = rd.code;
  cs.range = rd.range;
  cs.cursor = int32_t(rd.next - cs.buffer);
}

inline uint32_t read_coded_byte(RangeDecoder& rd, CodedStream& cs) {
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
void coded_stream_slide(CodedStream& cs, int32_t cursor);

inline void ensure_read_ahead(RangeDecoder& rd, CodedStream& cs) {
  if (__builtin_expect(rd.next > cs.buffer + (kCodedBufferSize - kReadAhead), 0)) {
    coded_stream_slide(cs, int32_t(rd.next - cs.buffer));
    rd.next = cs.buffer;
  }
}

// One decision without its renormalisation.
inline int decide(RangeDecoder& rd, uint32_t p12) {
  assert(p12 >= 1 && p12 <= 4095);
  const uint32_t bound = (rd.range >> 12) * p12;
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
inline void decoder_renormalize(RangeDecoder& rd, CodedStream* cs) {
  while (rd.range < (1u << 23)) {
    rd.code = (rd.code << 8) + (kAhead ? *rd.next++ : read_coded_byte(rd, *cs));
    rd.range <<= 8;
  }
}

inline int decode_bit(RangeDecoder& rd, CodedStream& cs, uint32_t p12) {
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
inline uint32_t decode_direct_bits(RangeDecoder& rd, CodedStream& cs, int n) {
  uint32_t value = 0;
  for (int k = 0; k < n; ++k)
    value = 2 * value + uint32_t(kAhead ? decode_bit_ahead(rd, 2048) : decode_bit(rd, cs, 2048));
  return value;
}

// Compressed bytes consumed so far, the five priming bytes included.
inline int64_t consumed_bytes(const CodedStream& cs) { return cs.buffer_origin + cs.cursor; }

// ---- the one bit interface the models code through ---------------------------
//
// The models are written once, as templates over these two: code(bit, p12)
// codes the given bit (encoder) or returns the decoded one (decoder, which
// ignores its argument). Both do exactly one range-coder decision.

struct BitEncoder {
  CodedStream& cs;
  int code(int bit, uint32_t p12) {
    encode_bit(cs, bit, p12);
    return bit;
  }
};

template <bool kAhead = false>
struct BitDecoder {
  RangeDecoder& rd;
  CodedStream& cs;
  int code(int /*bit*/, uint32_t p12) { return kAhead ? decode_bit_ahead(rd, p12) : decode_bit(rd, cs, p12); }
};

}  // namespace vek
