#include "filter/x86_filter.h"

#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vek {

// A candidate starts at i when byte i + 1 is E8/E9 (call, jump) or bytes i,
// i + 1 are 0F 8x (conditional jump); its displacement is bytes i + 2 .. i + 5.
static inline bool is_candidate(const uint8_t* b, int32_t i) {
  const uint8_t op = b[i + 1];
  return (op & 0xFE) == 0xE8 || (b[i] == 0x0F && (op & 0xF0) == 0x80);
}

// Only displacements whose top byte is 00 or FF (short jumps either way).
static inline bool top_byte_plausible(uint8_t top) { return top == 0x00 || top == 0xFF; }

// Wraps like the 32-bit counter it is, never overflowing.
static inline void advance_base(X86Filter& f) {
  f.filter_position_base = int32_t(uint32_t(f.filter_position_base) + 131072u);
}

// Every block is scanned, whatever the level: 16 positions a step where the
// processor has it (the byte loop was a sixth of level 1's time on text).
bool detect_x86(const uint8_t* block, int32_t length) {
  if (length <= 6) return false;
  int32_t count = 0, i = 0;
#if defined(__SSE2__)
  auto at = [&](int32_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k)); };
  const __m128i fe = _mm_set1_epi8(char(0xFE)), e8 = _mm_set1_epi8(char(0xE8)),
                f0 = _mm_set1_epi8(char(0xF0));
  const __m128i x80 = _mm_set1_epi8(char(0x80)), x0f = _mm_set1_epi8(0x0F), zero = _mm_setzero_si128();
  const __m128i ff = _mm_set1_epi8(char(0xFF));
  // Lanes count down from 0 by one per hit; summed before 255 steps wrap them.
  while (i + 16 <= length - 6) {
    __m128i lanes = zero;
    for (int steps = 0; steps < 255 && i + 16 <= length - 6; ++steps, i += 16) {
      const __m128i b0 = at(i), b1 = at(i + 1), b5 = at(i + 5);
      const __m128i call = _mm_cmpeq_epi8(_mm_and_si128(b1, fe), e8);
      const __m128i jcc = _mm_and_si128(_mm_cmpeq_epi8(b0, x0f), _mm_cmpeq_epi8(_mm_and_si128(b1, f0), x80));
      const __m128i top = _mm_or_si128(_mm_cmpeq_epi8(b5, zero), _mm_cmpeq_epi8(b5, ff));
      lanes = _mm_add_epi8(lanes, _mm_and_si128(_mm_or_si128(call, jcc), top));
    }
    const __m128i sums = _mm_sad_epu8(_mm_sub_epi8(zero, lanes), zero);
    count += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
  }
#endif
  for (; i <= length - 7; ++i) count += is_candidate(block, i) && top_byte_plausible(block[i + 5]);
  return int64_t{length} < int64_t{200} * count;
}

// Every test reads bytes the transform leaves as they were when tested
// (opcodes, byte i + 5, MZ bytes and their value at i + 8); the one rewritten
// byte a later test reads, byte i + 4, is read with byte i + 5 (00 or FF),
// which fails every test. So both directions take the same decisions.
int32_t x86_transform_part(X86Filter& f, uint8_t* b, int32_t i, int32_t length, int32_t avail,
                           FilterDirection direction) {
  assert(length >= 0 && length <= 131072 && avail <= length);
  // The step at i reads bytes i .. i + 9 and rewrites only i + 2 .. i + 4.
  while (i < length - 10 && i + 10 <= avail) {
    if (is_candidate(b, i)) {
      if (top_byte_plausible(b[i + 5])) {
        const uint32_t v = (uint32_t(i) + uint32_t(f.filter_position_base)) & 0xFFFFFF;
        uint8_t* d = b + i + 2;
        if (direction == FilterDirection::apply) {
          uint32_t x = d[0] | (d[1] << 8) | (uint32_t(d[2]) << 16);
          x = (x + v) & 0xFFFFFF;
          d[0] = uint8_t(x >> 16);  // stored most significant first
          d[1] = uint8_t(x >> 8);
          d[2] = uint8_t(x);
        } else {
          uint32_t x = d[2] | (d[1] << 8) | (uint32_t(d[0]) << 16);
          x = (x - v) & 0xFFFFFF;
          d[0] = uint8_t(x);
          d[1] = uint8_t(x >> 8);
          d[2] = uint8_t(x >> 16);
        }
      }
      i += 4;
    } else if (b[i] == 'M' && b[i + 1] == 'Z') {
      if ((b[i + 8] | (b[i + 9] << 8)) == 8) f.filter_position_base = -i;
      i += 8;
    } else {
      ++i;
    }
  }
  return i;
}

void x86_transform(X86Filter& f, uint8_t* b, int32_t length, FilterDirection direction) {
  x86_transform_part(f, b, 0, length, length, direction);
}

bool filter_block_for_encoding(X86Filter& f, uint8_t* block, int32_t length) {
  if (length < 64) return false;  // too short to judge; the base stays too
  const bool flagged = detect_x86(block, length);
  if (flagged) x86_transform(f, block, length, FilterDirection::apply);
  advance_base(f);
  return flagged;
}

int32_t unfilter_block_part(X86Filter& f, X86Unfilter& u, bool flagged, const uint8_t* block, int32_t length,
                            int32_t avail, uint8_t* out) {
  if (!flagged) {
    if (avail == length) advance_base(f);
    return avail;
  }
  std::memcpy(out + u.copied, block + u.copied, size_t(avail - u.copied));
  u.copied = avail;
  u.scan = x86_transform_part(f, out, u.scan, length, avail, FilterDirection::undo);
  if (avail < length) return u.scan;
  advance_base(f);
  return length;
}

void unfilter_block_for_decoding(X86Filter& f, bool flagged, const uint8_t* block, int32_t length,
                                 uint8_t* out) {
  X86Unfilter u;
  unfilter_block_part(f, u, flagged, block, length, length, out);
}

}  // namespace vek
