// Coded items of one token, in order:
//
//   kind flags      unary, Prob12 [state][context byte][flag], shift 4
//   kind 0          the literal: plain when state <= 7, matched against the
//                   byte at distance history[0] when state >= 8
//   kind 1          length: value code, length_trees row = context byte (shift 5)
//                   index:  value code, index_trees row = context byte (shift 6)
//   kinds 2..6      length: value code, length_trees row 256 + state
//
// Every item's context is the byte before the token. Once the token is
// restored, each position it covers goes into the ring its own previous
// byte selects.
#include "format/block_decoder.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "format/block_trace.h"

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
    case DecodeCheck::first_byte: return "stream does not begin with a zero byte";
  }
  return "unknown";
}

// Copies len bytes from offset a to offset p with the result of a byte-by-byte
// copy: a source closer than len repeats what the copy itself just wrote.
//
// Nothing is written past the match: the bytes there belong to positions not
// yet decoded, but until then they hold the data of one window earlier, which
// a later token may still read from up to 2^26 back.
static inline void copy_match(uint8_t* base, uint32_t p, uint32_t a, int32_t len) {
  assert(len >= 1 && p + uint32_t(len) <= kWindowSize && a + uint32_t(len) <= kWindowSize + kWindowBack);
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
    trace.literals.push_back({load_be32(base + int32_t(p) - 4), int16_t(predicted), base[p]});
  }
  void match() { ++trace.matches; }
};

// kOne: a single token, its ring writes kept in undo (which is null otherwise).
template <bool kOne>
inline void insert_position(OffsetRings& rings, const uint8_t* base, int32_t x, TokenUndo* undo) {
  if constexpr (kOne) {
    const uint8_t c = byte_before(base, x);
    const int32_t k = undo->ring_writes++;
    int32_t* slot = &rings.slots[c * kRingSlots + rings.next_slot[c]];
    undo->ring_slot[k] = slot;
    undo->ring_old[k] = *slot;
    undo->ring_context[k] = c;
    undo->ring_next_old[k] = rings.next_slot[c];
    undo->ring_generation_old[k] = rings.generation[c];
  }
  ring_insert(rings, base, x);
}

template <bool kOne, class Trace>
DecodeCheck decode_from(TokenModels& t, CodedInput& cs, OffsetRings& rings, uint8_t* base, int32_t& x_io,
                        int32_t end, int64_t stop_at, TokenUndo* undo, Trace trace) {
  RangeDecoder rd = load_decoder(cs);
  BitDecoder<true> bits{rd, cs};
  int s = t.coding_state;
  int32_t h[kHistoryEntries];
  std::memcpy(h, t.match_history, sizeof h);
  DecodeCheck result = DecodeCheck::ok;

  int32_t x = x_io;
  while (x < end) {
    const uint32_t p = window_offset(x);
    const uint8_t c = byte_before(base, x);
    ensure_read_ahead(rd, cs);
    if (!kOne && cs.buffer_origin + (rd.next - cs.buffer) + kReadAhead > stop_at) break;
    const int kind = code_token_kind(kind_flags(t, s, c), bits, 0);
    if (kind == kLiteral) {
      const int predicted = literal_is_matched(s) ? base[window_offset(x - h[0])] : -1;
      if constexpr (kOne) {
        undo->window_copy[0] = base[p];
        undo->window_bytes = 1;
        base[p] =
            uint8_t(predicted >= 0 ? decode_matched_literal(t.literal, rd, base, x, predicted, undo->probs)
                                   : decode_literal(t.literal, rd, base, x, undo->probs));
      } else {
        base[p] = uint8_t(predicted >= 0 ? decode_matched_literal(t.literal, rd, base, x, predicted)
                                         : decode_literal(t.literal, rd, base, x));
      }
      trace.literal(base, p, predicted);
      s = kStateAfterLiteral[s];
      insert_position<kOne>(rings, base, x, undo);
      ++x;
      if (kOne) break;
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
    if constexpr (kOne) {
      std::memcpy(undo->window_copy, base + p, size_t(len));
      undo->window_bytes = len;
    }
    copy_match(base, p, a, len);
    trace.match();
    for (int32_t i = 0; i < len; ++i) insert_position<kOne>(rings, base, x + i, undo);
    x += len;
    if (kOne) break;
  }

  x_io = x;
  store_decoder(cs, rd);
  t.coding_state = s;
  std::memcpy(t.match_history, h, sizeof h);
  return result;
}

}  // namespace

DecodeCheck decode_block(TokenModels& t, CodedInput& cs, OffsetRings& rings, uint8_t* base, int32_t start,
                         int32_t end) {
  assert(start <= end && end - start <= kBlockSize);
  return decode_from<false>(t, cs, rings, base, start, end, INT64_MAX, nullptr, NoTrace{});
}

DecodeCheck decode_tokens(TokenModels& t, CodedInput& cs, OffsetRings& rings, uint8_t* base, int32_t& x,
                          int32_t end, int64_t stop_at) {
  return decode_from<false>(t, cs, rings, base, x, end, stop_at, nullptr, NoTrace{});
}

DecodeCheck decode_token_undoable(TokenModels& t, CodedInput& cs, OffsetRings& rings, uint8_t* base,
                                  int32_t& x, int32_t end, TokenUndo& u) {
  const uint8_t c = byte_before(base, x);
  const int s = t.coding_state;
  u.x = x;
  u.coding_state = s;
  std::memcpy(u.match_history, t.match_history, sizeof u.match_history);
  u.coder = mark_decoder(cs);
  u.rows[0] = kind_flags(t, s, c);
  u.rows[1] = t.length_trees[c];
  u.rows[2] = t.length_trees[kHistoryLengthRow + s];
  u.rows[3] = t.index_trees[c];
  for (int k = 0; k < 4; ++k)
    std::memcpy(u.row_copy[k], u.rows[k], k == 0 ? kKindFlags * sizeof(uint16_t) : 64);
  const LiteralRows lr = literal_rows(t.literal, base, x);
  u.literal_rows[0] = lr.r1;
  u.literal_rows[1] = lr.r2;
  u.literal_rows[2] = lr.r3;
  u.literal_rows[3] = lr.r4;
  for (int k = 0; k < 4; ++k) std::memcpy(u.literal_copy[k], u.literal_rows[k], 256);
  u.probs.count = 0;
  u.ring_writes = 0;
  u.window_bytes = 0;
  return decode_from<true>(t, cs, rings, base, x, end, INT64_MAX, &u, NoTrace{});
}

void undo_token(TokenModels& t, CodedInput& cs, OffsetRings& rings, uint8_t* base, int32_t& x,
                const TokenUndo& u) {
  x = u.x;
  t.coding_state = u.coding_state;
  std::memcpy(t.match_history, u.match_history, sizeof u.match_history);
  rewind_decoder(cs, u.coder);
  for (int k = 0; k < 4; ++k)
    std::memcpy(u.rows[k], u.row_copy[k], k == 0 ? kKindFlags * sizeof(uint16_t) : 64);
  for (int k = 0; k < 4; ++k) std::memcpy(u.literal_rows[k], u.literal_copy[k], 256);
  u.probs.undo();
  for (int32_t i = u.ring_writes - 1; i >= 0; --i) {
    *u.ring_slot[i] = u.ring_old[i];
    rings.next_slot[u.ring_context[i]] = u.ring_next_old[i];
    rings.generation[u.ring_context[i]] = u.ring_generation_old[i];
  }
  std::memcpy(base + window_offset(x), u.window_copy, size_t(u.window_bytes));
}

DecodeCheck decode_block_traced(TokenModels& t, CodedInput& cs, OffsetRings& rings, uint8_t* base,
                                int32_t start, int32_t end, TokenTrace& trace) {
  return decode_from<false>(t, cs, rings, base, start, end, INT64_MAX, nullptr, Tracing{trace});
}

}  // namespace vek
