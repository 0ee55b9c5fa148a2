// The greedy and lazy parses of the fast levels. At each position they take
// the one token that saves the most against coding its bytes as literals,
// priced with the models as they stand at the slice start (like the optimal
// parse) and a flat literal price per level (a running average of the real
// literal prices chose worse: it passes over matches that a greedy parse
// cannot come back to); both count for a source the bytes it agrees on
// again past one changed byte, which a literal and a repeat of its distance
// then take. The lazy parse also searches the next position and codes a
// literal first when the match there saves more by its own bytes; the
// greedy one does so past a long ROLZ match only (the search then costs
// little per byte) and past a shorter one looks there at the history
// matches alone. In a long run of literals the parse searches
// ever fewer positions (incompressible data costs most of the finder's time
// and gains nothing from it). A slice's last token may run on into the next
// slice: cut at the slice end, a long repeat took a second token there (on
// the log 2% of level 1's output). The path goes into the nodes as the
// optimal parse leaves it, so the same writer codes it.
#include "encoder/fast_parse.h"

#include <algorithm>
#include <cstring>

namespace vek {

namespace {

struct Choice {
  int length = 1;
  int32_t token = kTokenLiteral;
  int32_t source = 0;  // ROLZ matches: where the bytes come from
  int64_t gain = 0;    // estimated literal cost of the bytes less the token's price, with the credit
  int64_t own = 0;     // the same without the credit
};

struct Chooser {
  const PriceTable& pt;
  TokenModels& t;
  const uint8_t* base;
  int history_tests;
  int64_t literal_estimate;  // what a literal is taken to cost

  // min_len: tokens shorter than this are passed over.
  Choice best_at(int32_t i, int32_t limit, int s, const int32_t* h, const Candidate* cands, int n,
                 int min_len = 0) {
    Choice best;
    const uint8_t c = byte_before(base, i);
    const uint32_t off = window_offset(i);
    const int max_len = std::min<int32_t>(kMaxMatch, limit - i);
    if (max_len < 2) return best;
    if (n == 0) {  // pricing the kinds is most of the work where nothing matches
      int j = 0;
      while (j < history_tests && load_le16(base + off) != load_le16(base + window_offset(i - h[j]))) ++j;
      if (j == history_tests) return best;
    }
    uint32_t kind_price[kKinds];
    kind_flag_prices(pt, kind_flags(t, s, c), kind_price);
    auto literals = [&](int len) { return len * literal_estimate; };
    // A source that goes on agreeing one byte past the match's end (one
    // changed digit or letter) is the latest distance there: a literal and
    // a cheap repeat of it take those bytes, so they count for it too.
    auto resumed = [&](int len, uint32_t from) -> int64_t {
      if (len >= max_len - 1) return 0;
      const int more = match_length(base, off + len + 1, from + len + 1, 0, std::min(max_len - len - 1, 64));
      return more >= 3 ? (more - 2) * literal_estimate : 0;
    };
    for (int j = 0; j < history_tests; ++j) {
      const int kind = j + kHistoryMatch0;
      const uint32_t from = window_offset(i - h[j]);
      // Only a source that agrees at the byte past the best can beat it.
      if (best.length >= max_len || base[off + best.length] != base[from + best.length]) continue;
      if (min_len > 1 && (min_len > max_len || base[off + min_len - 1] != base[from + min_len - 1])) continue;
      const int len = match_length(base, off, from, 0, max_len);
      if (len < 2 || len <= best.length || len < min_len) continue;
      const uint32_t price = kind_price[kind] + value_price(pt, t.length_trees[kHistoryLengthRow + s], len);
      const int64_t own = literals(len) - int64_t(price);
      const int64_t gain = own + resumed(len, from);
      if (gain > best.gain) best = Choice{len, kTokenLiteral + kind, 0, gain, own};
    }
    for (int k = 0; k < n; ++k) {
      const int len = std::min(cands[k].length, max_len);
      if (len < 3 || len < min_len) continue;
      const uint32_t price = kind_price[kRolzMatch] + value_price(pt, t.length_trees[c], len) +
                             value_price(pt, t.index_trees[c], cands[k].index);
      const int64_t own = literals(len) - int64_t(price);
      const int64_t gain = own + resumed(len, window_offset(cands[k].source));
      if (gain > best.gain) best = Choice{len, cands[k].index, cands[k].source, gain, own};
    }
    return best;
  }
};

}  // namespace

int32_t fast_parse_slice(EncoderParts& e, RingFinder& f, const LevelParams& lp, int32_t start, int32_t end,
                         int32_t limit) {
  limit = std::min(limit, start + kParseNodes - 1);
  TokenModels& t = e.models;
  ParseNode* const nodes = e.slice.nodes;
  const uint8_t* const base = e.base;
  constexpr int64_t kBit = 32768;  // prices are in 1/32768 bit
  constexpr int64_t kLazyMargin = kBit * 3 / 2;
  const int64_t literal = int64_t(lp.literal_eighths) * 4096;
  Chooser chooser{price_table(), t, base, lp.history_tests, literal};
  int s = t.coding_state;
  int32_t h[kHistoryEntries];
  std::memcpy(h, t.match_history, sizeof h);
  nodes[0].state = int16_t(s);
  std::memcpy(nodes[0].history, h, sizeof h);

  // Writes the node that cur, taken at i, reaches, and steps the state and
  // history past it.
  auto take = [&](int32_t i, const Choice& cur) {
    ParseNode& m = nodes[i - start + cur.length];
    m.token = cur.token;
    m.length = int16_t(cur.length);
    if (cur.token == kTokenLiteral) {
      s = kStateAfterLiteral[s];
    } else if (cur.token < kTokenLiteral) {
      s = kStateAfterRolzMatch[s];
      history_push(h, i - cur.source);
    } else {
      s = kStateAfterHistoryMatch[s];
      history_promote(h, cur.token - kTokenLiteral - kHistoryMatch0);
    }
    m.state = int16_t(s);
    std::memcpy(m.history, h, sizeof h);
  };

  Candidate cands[kMaxCandidates];
  Choice ahead;
  bool have_ahead = false;  // ahead is the choice at i, its position already found
  int misses = 0;           // literals chosen in a row
  // Every position's buckets are read or written (searched, or hashed inside
  // a match), so their fetches are kept this far ahead; further in a run of
  // literals, where each position is searched and its search then waits on
  // its sources' bytes (the context byte, the first ones compared): those
  // are fetched there from the buckets a few positions ahead. On SQLite 0.93
  // to 0.94 of the time; past a match (text) it cost more than it saved.
  constexpr int32_t kAhead = 16, kAheadInLiterals = 32, kSourcesAhead = 8;
  // The short buckets of the positions fetched, kept by position for their
  // search and insertion (null where another position took the slot).
  constexpr int32_t kKept = 64;
  SlotEntry* kept[kKept];
  int32_t kept_for[kKept];
  std::fill_n(kept_for, kKept, -1);
  auto fetch = [&](int32_t p) {
    kept[p & (kKept - 1)] = ring_finder_prefetch(f, base, p);
    kept_for[p & (kKept - 1)] = p;
  };
  auto at = [&](int32_t p) { return kept_for[p & (kKept - 1)] == p ? kept[p & (kKept - 1)] : nullptr; };
  auto insert = [&](int32_t p) { ring_finder_insert(f, base, p, lp.hash_inside, at(p)); };
  int32_t fetched = start, sourced = start;
  int32_t i = start;
  // A choice put off past end is still taken here: its position is found.
  while (i < end || have_ahead) {
    for (const int32_t reach = i + (misses > 0 ? kAheadInLiterals : kAhead); fetched < reach; ++fetched)
      fetch(fetched);
    if (misses > 0)
      for (sourced = std::max(sourced, i + 1); sourced < i + kSourcesAhead; ++sourced)
        ring_finder_prefetch_sources(f, base, sourced, at(sourced));
    Choice cur;
    if (have_ahead) {
      cur = ahead;
      have_ahead = false;
    } else {
      const int n = ring_find(f, base, i, cands, at(i));
      cur = chooser.best_at(i, limit, s, h, cands, n);
    }
    int32_t inserted = i + 1;  // positions from here on are still to store
    const bool rolz = cur.token < kTokenLiteral;
    if (lp.parse == Parse::lazy ? cur.length > 1 : rolz && lp.lazy_from > 0 && cur.length >= lp.lazy_from) {
      // Shorter than this, nothing there saves more by its own bytes.
      const int min_len = int((cur.own + kLazyMargin) / literal) + 1;
      const int n = ring_find(f, base, i + 1, cands, at(i + 1), min_len);
      inserted = i + 2;
      const Choice next = chooser.best_at(i + 1, limit, kStateAfterLiteral[s], h, cands, n, min_len);
      // By their own bytes: the credit of either is a guess at what comes
      // after, and a literal first gives up a match for it. A margin keeps
      // the match where the two are close.
      if (next.own > cur.own + kLazyMargin) {
        ahead = next;
        have_ahead = true;
        cur = Choice{};
      }
    } else if (lp.peek_history && rolz) {
      // The greedy parse's cheap look ahead, at the history alone: when a
      // recent distance repeats from the next byte on and saves a bit more
      // than this match, a literal comes first (logs and tars: one changed
      // byte, then the line or header goes on as before).
      const Choice next = chooser.best_at(i + 1, limit, kStateAfterLiteral[s], h, cands, 0);
      if (next.gain > cur.gain + kBit) cur = Choice{};
    }
    if (cur.token != kTokenLiteral) {
      misses = 0;
    } else if (lp.skip_after > 0 && !have_ahead && ++misses > lp.skip_after) {
      // A long run without a match (incompressible data): the positions
      // after this one go unsearched, as literals, more of them the longer
      // the run; they still take their ring slots, as in the decoder.
      const int32_t stop = std::max(i + 1, std::min(end, i + 1 + ((misses - lp.skip_after) >> 4)));
      for (int32_t p = inserted; p < stop; ++p) ring_finder_insert(f, base, p, false);
      for (; i < stop; ++i) take(i, cur);
      continue;
    }
    take(i, cur);
    const int32_t stop = i + cur.length;
    ring_finder_prefetch(f, base, stop);  // the next choice's, while the covered ones go in
    // Inside a long match only its ends are hashed: the middle of a repeat
    // rarely starts a later match, and hashing it was most of the time on
    // redundant data. The rings still take every position.
    int32_t cold = stop, warm = stop;  // [cold, warm) goes unhashed
    if (lp.hash_ends > 0 && stop - inserted > 2 * lp.hash_ends) {
      cold = i + lp.hash_ends;
      warm = stop - lp.hash_ends;
      for (int32_t p = std::max(fetched, warm); p < stop; ++p) fetch(p);
      fetched = std::max(fetched, stop);
    }
    int32_t p = inserted;
    for (; p < cold; ++p) insert(p);
    ring_finder_fill(f, base, p, warm);
    for (p = std::max(p, warm); p < stop; ++p) insert(p);
    i = stop;
  }
  return i;
}

}  // namespace vek
