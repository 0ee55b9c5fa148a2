#include <atomic>
#include <cassert>
#include <cstring>

#include "encoder/encoder.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace vek {

// Dense numeric data (a grid of floats): the literal model learns a slice's
// bytes as it codes them, so they cost well below the prices frozen at the
// slice start, and the parse covers them with two-byte history matches that
// cost more than the literals they replace (and leave the literal model
// less trained). Where the coder spent under 92% of the parse's price at 5
// bits a byte or more, with next to no ROLZ matches (text, code and tables
// have many), two slices in a row, the next slice prices history matches
// under 3 bytes out of reach. Literal prices lowered by the measured ratio
// left the short matches winning.
constexpr int kDenseBitsPerByte = 5;
constexpr int kDenseSlices = 2;
constexpr int kDenseHistoryFrom = 3;
constexpr uint32_t kShortHistoryBias = 64 * 32768;

// length_trees row r's length prices as they stand now, by length, filled
// through at least length hi: a row's slots are priced the first time the
// slice asks for a length in them, since most rows see only short matches.
static inline const uint32_t* length_price_row(const PriceTable& pt, const TokenModels& t, ParseScratch& ps,
                                               int r, int hi) {
  assert(hi >= 1 && hi <= kMaxMatch);
  uint32_t* const row = ps.length_price[r];
  int filled = ps.length_row_serial[r] == ps.serial ? ps.length_row_filled[r] : 0;
  if (hi > filled) {
    ps.length_row_serial[r] = ps.serial;
    const int from = filled;
    for (int slot = kLengthSlotMap[filled + 1]; filled < hi; ++slot) {
      const uint32_t p = length_slot_price(pt, t.length_trees[r], slot) + ps.match_bias;
      const int top = kLengthSlotBounds[slot] < kMaxMatch ? kLengthSlotBounds[slot] : kMaxMatch;
      for (int l = filled + 1; l <= top; ++l) row[l] = p;
      filled = top;
    }
    if (r >= kHistoryLengthRow)
      for (int l = from + 1; l < ps.history_from && l <= filled; ++l) row[l] += kShortHistoryBias;
    ps.length_row_filled[r] = int16_t(filled);
  }
  return row;
}

// What the kind flags of each token cost under (state, context) as they
// stand now, computed the first time the slice asks for them.
static inline const KindPrices& kind_prices(const PriceTable& pt, TokenModels& t, ParseScratch& ps, int s,
                                            int c) {
  KindPrices& kp = ps.kind_prices[s][c];
  if (kp.serial != ps.serial) {
    kp.serial = ps.serial;
    kind_flag_prices(pt, kind_flags(t, s, c), kp.by_kind);
  }
  return kp;
}

// value_price on index_trees row c, each symbol's tree price computed once.
static inline uint32_t index_price(const PriceTable& pt, const TokenModels& t, ParseScratch& ps, int c,
                                   int32_t index) {
  const ValueCode v = value_code(index);
  if (ps.index_symbol_serial[c][v.symbol] != ps.serial) {
    ps.index_symbol_serial[c][v.symbol] = ps.serial;
    ps.index_symbol_price[c][v.symbol] = tree_price(pt, t.index_trees[c], v.symbol);
  }
  return ps.index_symbol_price[c][v.symbol] + 32768u * uint32_t(v.escape_bits);
}

// Near-incompressible data: the frozen prices make a short match look a
// little cheaper than its literals, but each one taken leaves the following
// literals to kind flags and states that literals alone seldom train, which
// costs more than the estimate saved (the parse came out larger than the
// lazy one of level 4). Where a slice's matches saved less than 1/2^flat_shift
// of its price against its literals alone, the next slice takes a match only
// where it saves kFlatBias more. A stream's first slice, priced with blank
// models that overprice every literal, has a milder bias.
constexpr uint32_t kFlatBias = 32 * 32768;
constexpr uint32_t kFirstSliceBias = 20 * 32768;

static uint32_t slice_match_bias(const ParseScratch& ps) {
  if (ps.flat_shift == 0) return 0;
  return ps.first_slice ? kFirstSliceBias : ps.flat_next ? kFlatBias : 0;
}

// literals: what the literal at each position would have cost (an upper
// bound where it went unpriced).
static void note_flat(ParseScratch& ps, int n, uint64_t literals) {
  uint32_t matches = 0;
  if (ps.match_bias != 0)
    for (int k = n; k > 0; k -= ps.nodes[k].length) matches += ps.nodes[k].token != kTokenLiteral;
  const uint64_t path = ps.price[n] - uint64_t(ps.match_bias) * matches;
  ps.flat_next = literals < path + (path >> ps.flat_shift);
  ps.first_slice = false;
}

void note_coded(ParseScratch& ps, int64_t spent_bits, int n, int rolz_matches) {
  const bool dense = uint64_t(spent_bits) * 32768 * 25 < uint64_t(ps.price[n]) * 23 &&
                     spent_bits >= int64_t(kDenseBitsPerByte) * n && rolz_matches * 256 <= n;
  ps.dense_slices = dense ? ps.dense_slices + 1 : 0;
  ps.history_from = ps.dense_slices >= kDenseSlices ? kDenseHistoryFrom : 1;
}

// The relaxation's compare, one vector of lengths at a time: bit j of the
// result is set when head + len_price[j] is strictly below price[j], for
// j < n (n at most kWidth; the lanes from n on are read but ignored, which
// the arrays' padding allows). Unsigned: an unreached node holds 0xFFFFFFFF.
#if defined(__x86_64__) && defined(__GNUC__)
#define VEK_RELAX_DISPATCH 1
struct Sse2Lanes {
  static constexpr int kWidth = 4;
  static inline int history_length(const uint8_t* base, uint32_t a, uint32_t b) {
    return match_length(base, a, b, 0, kMaxMatch);
  }
  static inline unsigned lower(const uint32_t* price, const uint32_t* len_price, uint32_t head, int n) {
    // Signed compare after flipping the top bits.
    const __m128i flip = _mm_set1_epi32(int32_t(0x80000000u));
    const __m128i cand = _mm_add_epi32(_mm_set1_epi32(int32_t(head)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(len_price)));
    const __m128i have = _mm_loadu_si128(reinterpret_cast<const __m128i*>(price));
    const unsigned wins = unsigned(_mm_movemask_ps(
        _mm_castsi128_ps(_mm_cmplt_epi32(_mm_xor_si128(cand, flip), _mm_xor_si128(have, flip)))));
    return n >= kWidth ? wins : wins & ((1u << n) - 1);
  }
};
// How far the bytes at offsets a and b agree, up to kMaxMatch, 32 bytes a
// step: history matches inside long repeats run to the limit.
__attribute__((target("avx2"))) static inline int wide_match_length(const uint8_t* base, uint32_t a,
                                                                    uint32_t b) {
  int k = 0;
  for (; k + 32 <= kMaxMatch; k += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + a + k));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + b + k));
    const unsigned differ = ~unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
    if (differ != 0) return k + __builtin_ctz(differ);
  }
  return match_length(base, a, b, k, kMaxMatch);
}

struct Avx2Lanes {
  static constexpr int kWidth = 8;
  __attribute__((target("avx2"))) static inline int history_length(const uint8_t* base, uint32_t a,
                                                                   uint32_t b) {
    return wide_match_length(base, a, b);
  }
  __attribute__((target("avx2"))) static inline unsigned lower(const uint32_t* price,
                                                               const uint32_t* len_price, uint32_t head,
                                                               int n) {
    // A lane wins where the minimum is not the node's own price.
    const __m256i cand = _mm256_add_epi32(_mm256_set1_epi32(int32_t(head)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(len_price)));
    const __m256i have = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(price));
    const unsigned wins = ~unsigned(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_min_epu32(cand, have), have))));
    return wins & (n >= kWidth ? 0xFFu : (1u << n) - 1);
  }
};
struct Avx512Lanes {
  static constexpr int kWidth = 16;
  __attribute__((target("avx2"))) static inline int history_length(const uint8_t* base, uint32_t a,
                                                                   uint32_t b) {
    return wide_match_length(base, a, b);
  }
  __attribute__((target("avx512f"))) static inline unsigned lower(const uint32_t* price,
                                                                  const uint32_t* len_price, uint32_t head,
                                                                  int n) {
    const __m512i cand = _mm512_add_epi32(_mm512_set1_epi32(int32_t(head)), _mm512_loadu_si512(len_price));
    const __mmask16 valid = __mmask16(n >= kWidth ? 0xFFFFu : (1u << n) - 1);
    return _mm512_mask_cmplt_epu32_mask(valid, cand, _mm512_loadu_si512(price));
  }
};
#endif
// The portable one, everywhere (and in the tests beside the others).
struct ScalarLanes {
  static constexpr int kWidth = 1;
  static inline int history_length(const uint8_t* base, uint32_t a, uint32_t b) {
    return match_length(base, a, b, 0, kMaxMatch);
  }
  static inline unsigned lower(const uint32_t* price, const uint32_t* len_price, uint32_t head, int) {
    return head + len_price[0] < price[0] ? 1u : 0u;
  }
};
static_assert(kRelaxPadding >= 16, "room for the widest compare past the last length");

// Relaxes nodes k + lo .. k + hi with one candidate whose prices differ only
// by length price: a node takes the candidate when its price is strictly
// lower (the first candidate to reach a price keeps it). Each length is
// relaxed on its own, so the order of lengths within a candidate does not
// matter, and a vector of them is compared at once. The candidate's history
// is formed only when some length wins.
template <class Lanes, class MakeHistory>
static inline void relax_lengths(ParseScratch& ps, int k, int lo, int hi, uint32_t head,
                                 const uint32_t* len_price, int32_t token, int state,
                                 MakeHistory make_history) {
  assert(lo >= 1 && hi <= kMaxMatch && k >= 0 && k + hi < kParseNodes);
  int32_t hh[kHistoryEntries];
  bool made = false;
  for (int l = lo; l <= hi; l += Lanes::kWidth) {
    unsigned wins = Lanes::lower(ps.price + k + l, len_price + l, head, hi - l + 1);
    while (wins != 0) {
      const int at = l + __builtin_ctz(wins);
      wins &= wins - 1;
      if (!made) {
        make_history(hh);
        made = true;
      }
      ps.price[k + at] = head + len_price[at];
      ParseNode& m = ps.nodes[k + at];
      m.token = token;
      m.length = int16_t(at);
      m.state = int16_t(state);
      std::memcpy(m.history, hh, sizeof m.history);
    }
  }
}

template <class Lanes>
static inline void parse_slice_with(EncoderParts& e, const MatchBatch& matches) {
  const int32_t start = matches.start, end = matches.end;
  assert(start < end && end - start <= kSliceSize);
  const PriceTable& pt = price_table();
  TokenModels& t = e.models;
  ParseScratch& ps = e.slice;
  const uint8_t* const base = e.base;
  ParseNode* const nodes = ps.nodes;

  if (++ps.serial == 0) {  // after 2^32 slices the serials start afresh
    std::memset(ps.length_row_serial, 0, sizeof ps.length_row_serial);
    std::memset(ps.index_symbol_serial, 0, sizeof ps.index_symbol_serial);
    for (auto& row : ps.kind_prices)
      for (KindPrices& kp : row) kp.serial = 0;
    ps.serial = 1;
  }
  ps.match_bias = slice_match_bias(ps);
  std::memset(ps.price, 0xFF, sizeof ps.price);
  ps.price[0] = 0;
  nodes[0].state = int16_t(t.coding_state);
  std::memcpy(nodes[0].history, t.match_history, sizeof nodes[0].history);

  uint64_t literals = 0;
  for (int32_t i = start; i < end; ++i) {
    const int k = i - start;
    const uint32_t off = window_offset(i);
    const uint8_t c = byte_before(base, i);
    const uint32_t price = ps.price[k];
    const int s = nodes[k].state;
    int32_t h[kHistoryEntries];
    std::memcpy(h, nodes[k].history, sizeof h);
    const KindPrices& kp = kind_prices(pt, t, ps, s, c);

    // Literal. Its byte's price only adds to price + flag: where that sum
    // already reaches the next node's price, and adding cannot wrap, the
    // literal cannot win and goes unpriced.
    const uint64_t lit_head = uint64_t(price) + kp.by_kind[kLiteral];
    if (!(lit_head < ps.price[k + 1] || lit_head + kMaxLiteralPrice > 0xFFFFFFFFu)) {
      literals += kp.by_kind[kLiteral] + kMaxLiteralPrice;
    } else {
      const int predicted = literal_is_matched(s) ? base[window_offset(i - h[0])] : -1;
      const uint32_t lit = uint32_t(lit_head) + literal_price(pt, t.literal, base, i, predicted);
      literals += lit - price;
      if (lit < ps.price[k + 1]) {
        ps.price[k + 1] = lit;
        nodes[k + 1].token = kTokenLiteral;
        nodes[k + 1].length = 1;
        nodes[k + 1].state = int16_t(kStateAfterLiteral[s]);
        std::memcpy(nodes[k + 1].history, h, sizeof h);
      }
    }

    // History matches: each entry offers only the lengths beyond the ones an
    // earlier entry offered.
    const int hist_state = kStateAfterHistoryMatch[s];
    int lo = 1;
    for (int j = 0; j < kHistoryEntries; ++j) {
      const int len = Lanes::history_length(base, off, window_offset(i - h[j]));
      if (len < lo) continue;
      relax_lengths<Lanes>(ps, k, lo, len, price + kp.by_kind[kHistoryMatch0 + j],
                           length_price_row(pt, t, ps, kHistoryLengthRow + s, len),
                           kTokenLiteral + kHistoryMatch0 + j, hist_state, [&](int32_t* hh) {
                             std::memcpy(hh, h, sizeof h);
                             history_promote(hh, j);
                           });
      lo = len + 1;
    }

    // ROLZ matches: from length 1 up unless a history entry reached
    // kRolzAfterHistory or more.
    int lo2 = lo > kRolzAfterHistory ? lo : 1;
    const Candidate* const first = matches.list[k];
    const int rolz_state = kStateAfterRolzMatch[s];
    const uint32_t rolz_head = price + kp.by_kind[kRolzMatch];
    const Candidate* const last = first + matches.count[k];
    const uint32_t* rolz_len_price = nullptr;
    for (const Candidate* cand = first; cand != last; ++cand) {
      const int len = cand->length;
      const int32_t index = cand->index;
      if (len < lo2) continue;
      // The list's lengths rise: its last is the longest.
      if (rolz_len_price == nullptr) rolz_len_price = length_price_row(pt, t, ps, c, (last - 1)->length);
      const uint32_t head = rolz_head + index_price(pt, t, ps, c, index);
      const int32_t d = i - cand->source;
      relax_lengths<Lanes>(ps, k, lo2, len, head, rolz_len_price, index, rolz_state, [&](int32_t* hh) {
        std::memcpy(hh, h, sizeof h);
        history_push(hh, d);
      });
      lo2 = len + 1;
    }
  }
  if (ps.flat_shift != 0) note_flat(ps, end - start, literals);
}

// The parse compiled once per kernel with everything inlined, so that the
// wider compares have the wider registers in the whole loop.
__attribute__((flatten)) static void parse_portable(EncoderParts& e, const MatchBatch& m) {
  parse_slice_with<ScalarLanes>(e, m);
}
#if defined(VEK_RELAX_DISPATCH)
__attribute__((flatten)) static void parse_sse2(EncoderParts& e, const MatchBatch& m) {
  parse_slice_with<Sse2Lanes>(e, m);
}
__attribute__((target("avx2"), flatten)) static void parse_avx2(EncoderParts& e, const MatchBatch& m) {
  parse_slice_with<Avx2Lanes>(e, m);
}
__attribute__((target("avx512f"), flatten)) static void parse_avx512(EncoderParts& e, const MatchBatch& m) {
  parse_slice_with<Avx512Lanes>(e, m);
}
#endif

using ParseFunction = void (*)(EncoderParts&, const MatchBatch&);

static ParseFunction parse_function(ParseKernel k) {
  switch (k) {
#if defined(VEK_RELAX_DISPATCH)
    case ParseKernel::sse2: return parse_sse2;
    case ParseKernel::avx2: return __builtin_cpu_supports("avx2") ? parse_avx2 : nullptr;
    case ParseKernel::avx512: return __builtin_cpu_supports("avx512f") ? parse_avx512 : nullptr;
#endif
    case ParseKernel::portable: return parse_portable;
    default: return nullptr;
  }
}

bool parse_kernel_available(ParseKernel k) { return parse_function(k) != nullptr; }

void parse_slice_with_kernel(ParseKernel k, EncoderParts& e, const MatchBatch& matches) {
  parse_function(k)(e, matches);
}

ParseKernel widest_parse_kernel() {
  for (ParseKernel k : {ParseKernel::avx512, ParseKernel::avx2, ParseKernel::sse2})
    if (parse_kernel_available(k)) return k;
  return ParseKernel::portable;
}

// Null until a test chooses a kernel.
static std::atomic<ParseFunction> chosen_parse{nullptr};

void use_parse_kernel(ParseKernel k) {
  assert(parse_kernel_available(k));
  chosen_parse.store(parse_function(k), std::memory_order_relaxed);
}

void parse_slice(EncoderParts& e, const MatchBatch& matches) {
  // The widest the processor has, chosen once.
  static const ParseFunction widest = parse_function(widest_parse_kernel());
  const ParseFunction chosen = chosen_parse.load(std::memory_order_relaxed);
  (chosen != nullptr ? chosen : widest)(e, matches);
}

}  // namespace vek
