// The token format: coding state and kinds, the value code for lengths and
// indices, and the recent-match history. Both directions code through these.
//
// A token's kind is a unary run of flags, each an adaptive Prob12 chosen by
// (coding state, context byte, flag number): flag k is 1 while kind > k, and
// kind 6 has no closing 0.
//
//   kind 0  literal                    flags 0
//   kind 1  ROLZ match                 flags 1 0       then length, index
//   kind j+2 history match, entry j    flags 1..1 0    then length
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "coder/coded_stream.h"
#include "common/bytes.h"
#include "model/literal_model.h"
#include "model/probability.h"

namespace vek {

// The recent match distances a history match may name.
inline constexpr int kHistoryEntries = 5;

enum TokenKind : int {
  kLiteral = 0,
  kRolzMatch = 1,
  kHistoryMatch0 = 2,  // 2..6: history entry kind - 2
};
inline constexpr int kKinds = kHistoryMatch0 + kHistoryEntries;
inline constexpr int kKindFlags = kKinds - 1;  // the last kind's run has no closing 0
inline constexpr int kKindFlagsPerState = 256 * kKindFlags;

inline constexpr int kCodingStates = 14;
inline constexpr int kLengthRows = 270;  // 256 ROLZ rows by context, 14 history rows by state
inline constexpr int kHistoryLengthRow = 256;

inline constexpr std::array<uint8_t, 14> kStateAfterLiteral = {1, 2, 3, 3, 5, 6, 7, 7, 0, 0, 0, 4, 4, 4};
inline constexpr std::array<uint8_t, 14> kStateAfterRolzMatch = {8, 8, 8, 8, 8, 8, 8, 8, 9, 10, 10, 8, 8, 8};
inline constexpr std::array<uint8_t, 14> kStateAfterHistoryMatch = {11, 11, 11, 11, 11, 11, 11,
                                                                    11, 11, 11, 11, 12, 13, 13};

// States 8 and up follow a match: their literal is coded against the byte the
// most recent distance points at. The one rule for the parse, the writer and
// the decoder.
inline constexpr int kFirstStateAfterMatch = 8;
inline bool literal_is_matched(int state) { return state >= kFirstStateAfterMatch; }

// Everything both directions adapt in step, created once per run.
struct TokenModels {
  uint16_t kind_flag_probs[kCodingStates * kKindFlagsPerState];  // [state][context][flag]
  uint16_t length_trees[kLengthRows][32];                        // shift 5; node 0 unused
  uint16_t index_trees[256][32];                                 // shift 6
  LiteralModel literal;
  int32_t coding_state;
  int32_t match_history[kHistoryEntries];  // entry 0 the most recent distance
};

void init_token_models(TokenModels& t);

inline uint16_t* kind_flags(TokenModels& t, int state, int c) {
  return t.kind_flag_probs + state * kKindFlagsPerState + c * kKindFlags;
}

template <class Bits>
inline int code_token_kind(uint16_t* flags, Bits& bits, int kind) {
  int k = 0;
  for (; k < kKindFlags; ++k) {
    const int f = bits.code(kind > k, flags[k] >> 4);
    update_prob12<4>(flags[k], f);
    if (!f) break;
  }
  return k;
}

// ---- value code ---------------------------------------------------------------
// Values 0..17 are tree symbols of their own; above, symbol 16 + e is followed
// by e escape bits at one half (e = 2..15), value = 14 + 2^e + escape bits.

template <int kShift, class Bits>
inline int code_tree_symbol(uint16_t* row, Bits& bits, int symbol) {
  int node = 1;
  for (int k = 4; k >= 0; --k) {
    const int b = bits.code((symbol >> k) & 1, row[node] >> 4);
    update_prob12<kShift>(row[node], b);
    node = 2 * node + b;
  }
  return node - 32;
}

inline int floor_log2(uint32_t v) { return 31 - __builtin_clz(v); }

// A value as it is coded: its tree symbol, then escape_bits bits of escape.
// The writer, the length prices and the parser's index prices all split
// values here.
struct ValueCode {
  int symbol;
  int escape_bits;
  uint32_t escape;
};

inline ValueCode value_code(int value) {
  if (value <= 17) return ValueCode{value, 0, 0};
  const uint32_t w = uint32_t(value - 14);
  const int e = floor_log2(w);
  return ValueCode{16 + e, e, w - (1u << e)};
}

// The largest value the code expresses (symbol 31, fifteen escape bits all
// ones). The encoder's lengths stop at kMaxMatch, but a stream may carry any
// length up to this, so the decoder's per-token bookkeeping is sized by it.
inline constexpr int32_t kMaxCodedValue = 14 + (1 << 15) + ((1 << 15) - 1);

// Through any encoding Bits (BitEncoder, HeldBitEncoder).
template <int kShift, class Bits>
inline void encode_value(Bits& bits, uint16_t* row, int value) {
  const ValueCode v = value_code(value);
  code_tree_symbol<kShift>(row, bits, v.symbol);
  bits.direct(v.escape, v.escape_bits);
}

template <int kShift>
inline void encode_value(RangeEncoder& cs, uint16_t* row, int value) {
  BitEncoder bits{cs};
  encode_value<kShift>(bits, row, value);
}

// The decoder's walk of the same tree after ensure_read_ahead. A node's
// children are 2 node and 2 node + 1, so its four grandchildren lie side by
// side in 8 bytes: they are loaded while the node's bit is decided, and the
// taken child's probability is then a shift away instead of a load.
template <int kShift>
VEK_ALWAYS_INLINE int decode_tree_symbol_ahead(RangeDecoder& rd, uint16_t* row) {
  uint32_t node = 1;
  uint32_t p = row[1];
  uint32_t children = load_lanes16x2(row + 2);  // node's children, 2 node in the low half
  for (int level = 0; level < 5; ++level) {
    uint64_t grandchildren = 0;
    if (level < 3) grandchildren = load_lanes16x4(row + 4 * node);
    const int b = decode_bit_ahead(rd, p >> 4);
    update_prob12<kShift>(row[node], b);
    node = 2 * node + uint32_t(b);
    p = (children >> (16 * b)) & 0xFFFF;
    children = uint32_t(grandchildren >> (32 * b));
  }
  return int(node) - 32;
}

template <int kShift, bool kAhead = false>
inline int decode_value(RangeDecoder& rd, CodedInput& cs, uint16_t* row) {
  BitDecoder<kAhead> bits{rd, cs};
  const int symbol =
      kAhead ? decode_tree_symbol_ahead<kShift>(rd, row) : code_tree_symbol<kShift>(row, bits, 0);
  if (symbol <= 17) return symbol;
  const int e = symbol - 16;
  return 14 + (1 << e) + int(decode_direct_bits<kAhead>(rd, cs, e));
}

inline constexpr int kLengthShift = 5;
inline constexpr int kIndexShift = 6;

// ---- recent-match history -----------------------------------------------------

inline void history_push(int32_t* h, int32_t d) {
  static_assert(kHistoryEntries == 5);
  h[4] = h[3];
  h[3] = h[2];
  h[2] = h[1];
  h[1] = h[0];
  h[0] = d;
}

inline void history_promote(int32_t* h, int j) {
  const int32_t d = h[j];
  for (int k = j; k > 0; --k) h[k] = h[k - 1];
  h[0] = d;
}

}  // namespace vek
