// Coded items of one token, in order:
//
//   kind flags      unary, Prob12 [state][context byte][flag], shift 4
//   kind 0          the literal: plain when state <= 7, matched against the
//                   byte at distance history[0] when state >= 8
//   kind 1          length: value code, LengthTrees row = context byte (shift 5)
//                   index:  value code, IndexTrees row = context byte (shift 6)
//   kinds 2..6      length: value code, LengthTrees row 256 + state
//
// The context byte is the one before the token's first position. After the
// token every covered position is stored in the ring of its own context byte.
#include "format/block_decoder.h"

#include <cstring>

namespace vek {

const char* decode_check_text(DecodeCheck c) {
  switch (c) {
    case DecodeCheck::ok: return "no error";
    case DecodeCheck::zero_length: return "match of length 0";
    case DecodeCheck::past_block_end: return "match past the end of its block";
    case DecodeCheck::index_range: return "match index out of range";
    case DecodeCheck::unwritten_slot: return "match index names an empty slot";
    case DecodeCheck::source_too_far: return "match source beyond the window";
    case DecodeCheck::source_past_zeros: return "match source past the end of the window";
    case DecodeCheck::short_block: return "short block before the last";
    case DecodeCheck::position_limit: return "data beyond the size limit";
    case DecodeCheck::truncated: return "stream ends early";
    case DecodeCheck::trailing: return "bytes after the end of the stream";
  }
  return "unknown";
}

// Copies len bytes from offset a to offset p one byte after the other in
// effect: when the source lies less than len bytes behind, bytes written early
// in the copy are read again later in it.
//
// Nothing is written past the match: the bytes there belong to positions not
// yet decoded, but until then they hold the data of one window earlier, which
// a later token may still read from up to 2^26 back.
static inline void copy_match(uint8_t* base, uint32_t p, uint32_t a, int32_t len) {
  uint8_t* dst = base + p;
  const uint8_t* src = base + a;
  if (a >= p || p - a >= uint32_t(len)) {
    std::memmove(dst, src, size_t(len));  // forward byte copy never reads its own output here
    return;
  }
  int32_t i = 0;
  if (p - a >= 8) {
    for (; i + 8 <= len; i += 8) std::memcpy(dst + i, src + i, 8);  // src + i + 8 <= dst + i
  }
  for (; i < len; ++i) dst[i] = src[i];
}

namespace {

struct NoTrace {
  void literal(const uint8_t*, uint32_t, int) {}
  void match() {}
};

struct Tracing {
  TokenTrace& trace;
  void literal(const uint8_t* base, uint32_t p, int predicted) {
    uint32_t c;
    std::memcpy(&c, base + int32_t(p) - 4, 4);
    trace.literals.push_back({__builtin_bswap32(c), int16_t(predicted), base[p]});
  }
  void match() { ++trace.matches; }
};

template <class Trace>
DecodeCheck decode_tokens(TokenModels& t, CodedStream& cs, OffsetRings& rings, uint8_t* base, int32_t start,
                          int32_t end, Trace trace) {
  RangeDecoder rd = load_decoder(cs);
  BitDecoder<true> bits{rd, cs};
  int s = t.coding_state;
  int32_t h[5];
  std::memcpy(h, t.match_history, sizeof h);
  DecodeCheck result = DecodeCheck::ok;

  int32_t x = start;
  while (x < end) {
    const uint32_t p = window_offset(x);
    const uint8_t c = base[int32_t(p) - 1];
    ensure_read_ahead(rd, cs);
    const int kind = code_token_kind(kind_flags(t, s, c), bits, 0);
    if (kind == kLiteral) {
      const int predicted = s >= 8 ? base[window_offset(x - h[0])] : -1;
      base[p] = uint8_t(predicted >= 0 ? decode_matched_literal(t.literal, rd, base, x, predicted)
                                       : decode_literal(t.literal, rd, base, x));
      trace.literal(base, p, predicted);
      s = kStateAfterLiteral[s];
      ring_insert(rings, base, x);
      ++x;
      continue;
    }
    int32_t len, d;
    if (kind == kRolzMatch) {
      len = decode_value<kLengthShift, true>(rd, cs, t.length_trees[c]);
      const int32_t index = decode_value<kIndexShift, true>(rd, cs, t.index_trees[c]);
      if (!require(index <= 0xFFFF, DecodeCheck::index_range, result)) break;
      const int32_t stored = ring_lookup(rings, c, index);
      if (!require(stored != 0, DecodeCheck::unwritten_slot, result)) break;
      // Stored positions are earlier than x, so d >= 1.
      d = x - (stored - 1);
      if (!require(d <= int32_t(kWindowSize), DecodeCheck::source_too_far, result)) break;
      s = kStateAfterRolzMatch[s];
      history_push(h, d);
    } else {
      len = decode_value<kLengthShift, true>(rd, cs, t.length_trees[kHistoryLengthRow + s]);
      s = kStateAfterHistoryMatch[s];
      const int j = kind - kHistoryMatch0;
      d = h[j];
      history_promote(h, j);
    }
    if (!require(len != 0, DecodeCheck::zero_length, result)) break;
    if (!require(len <= end - x, DecodeCheck::past_block_end, result)) break;
    const uint32_t a = window_offset(x - d);
    if (!require(a + uint32_t(len) <= kWindowSize + kWindowBack, DecodeCheck::source_past_zeros, result))
      break;
    copy_match(base, p, a, len);
    trace.match();
    for (int32_t i = 0; i < len; ++i) ring_insert(rings, base, x + i);
    x += len;
  }

  store_decoder(cs, rd);
  t.coding_state = s;
  std::memcpy(t.match_history, h, sizeof h);
  return result;
}

}  // namespace

DecodeCheck decode_block(TokenModels& t, CodedStream& cs, OffsetRings& rings, uint8_t* base, int32_t start,
                         int32_t end) {
  return decode_tokens(t, cs, rings, base, start, end, NoTrace{});
}

DecodeCheck decode_block_traced(TokenModels& t, CodedStream& cs, OffsetRings& rings, uint8_t* base,
                                int32_t start, int32_t end, TokenTrace& trace) {
  return decode_tokens(t, cs, rings, base, start, end, Tracing{trace});
}

}  // namespace vek
