// The compression levels: how hard each one searches and parses. Every level
// writes a stream in the one format, with the same coder and models; only the
// choice of tokens differs. Level 9 is the exact encoder (tree walks of 32
// nodes and the optimal parse) and level 8 searches as it does; level 7
// walks fewer nodes; levels 5 and 6 run the same optimal parse over ring
// candidates; levels 1 to 4 parse greedily or lazily over ring candidates.
#pragma once

#include <cstdint>

namespace vek {

inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 9;  // the exact encoder

enum class MatchSearch : uint8_t { trees, rings };
enum class Parse : uint8_t { optimal, lazy, greedy };  // the trees: optimal only

struct LevelParams {
  MatchSearch search;
  Parse parse;
  int walk_budget = 0;  // trees: nodes compared a position, plus one
  int ways = 0;         // rings: slots kept per bucket of the short key
  int long_ways = 0;    // and of the long key
  int hash_bits = 0;    // rings: log2 of the buckets in each key's table
  // rings: a stream shorter than a block has 1/2^short_shift of the buckets
  // levels 1 to 4 give its length, in small pages.
  int short_shift = 0;
  int history_tests = 0;      // greedy and lazy: history entries compared
  bool hash_inside = false;   // greedy and lazy: hash the positions a match covers
  bool peek_history = false;  // greedy: after a ROLZ match, test the history one position on
  int lazy_from = 0;          // greedy: after a ROLZ match this long, look on as the lazy parse (0: never)
  int hash_ends = 0;          // greedy and lazy: only this many at each end of a match (0: all)
  int literal_eighths = 0;    // greedy and lazy: a literal's assumed price, eighths of a bit
  int skip_after = 0;         // greedy and lazy: literals in a row before positions go unsearched (0: never)
  // optimal: a slice whose matches save less than 1/2^flat_shift of its price
  // has the next one take only matches that save much more; with it, dense
  // numeric data loses its short history matches (0: neither).
  int flat_shift = 0;
};

// level in kMinLevel .. kMaxLevel.
const LevelParams& level_params(int level);

}  // namespace vek
