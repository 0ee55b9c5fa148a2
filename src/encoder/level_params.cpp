// The level table: one row per level, every field named.
#include "encoder/level_params.h"

#include "format/token_models.h"
#include "rolz/context_tree.h"

namespace vek {

static constexpr LevelParams kLevels[kMaxLevel] = {
    // Levels 1 to 3 keep eight ways a bucket (one cache line): four newest
    // sources of a key cover about one test of a log, and the longer repeat
    // sits further back. Level 1 looks one position on past ROLZ matches of
    // 16 bytes or more only: past every one it cost 14% more instructions
    // on json and 7% on the log, this way 8% and 4%.
    {.search = MatchSearch::rings,
     .parse = Parse::greedy,
     .ways = 8,
     .long_ways = 0,
     .hash_bits = 17,
     .history_tests = kHistoryEntries,
     .hash_inside = true,
     .peek_history = true,
     .lazy_from = 16,
     .hash_ends = 6,
     .literal_eighths = 28,
     .skip_after = 32},
    {.search = MatchSearch::rings,
     .parse = Parse::lazy,
     .ways = 8,
     .long_ways = 0,
     .hash_bits = 19,
     .history_tests = kHistoryEntries,
     .hash_inside = true,
     .literal_eighths = 28,
     .skip_after = 24},
    {.search = MatchSearch::rings,
     .parse = Parse::lazy,
     .ways = 8,
     .long_ways = 4,
     .hash_bits = 19,
     .history_tests = kHistoryEntries,
     .hash_inside = true,
     .literal_eighths = 28,
     .skip_after = 24},
    {.search = MatchSearch::rings,
     .parse = Parse::lazy,
     .ways = 8,
     .long_ways = 8,
     .hash_bits = 19,
     .history_tests = kHistoryEntries,
     .hash_inside = true,
     .literal_eighths = 28,
     .skip_after = 24},
    {.search = MatchSearch::rings,
     .parse = Parse::optimal,
     .ways = 4,
     .long_ways = 4,
     .hash_bits = 20,
     .short_shift = 2,
     .flat_shift = 9},
    {.search = MatchSearch::rings,
     .parse = Parse::optimal,
     .ways = 8,
     .long_ways = 8,
     .hash_bits = 19,
     .short_shift = 2,
     .flat_shift = 9},
    // A walk cut short drops the nodes below it from its tree for good: at 15
    // nodes prose came out 2% larger than at level 6. From 20 nodes up a
    // file's size moves by up to 1% either way from one budget to the next
    // (the parse carries a small change of candidates on), more than the
    // budget's own trend: 20 is a pick measured on the corpus. No flat-slice
    // rule: it makes 7 smaller than the default on most files (SQLite by
    // 1.2%), and the default cannot take it, so near-incompressible data
    // comes out a little larger at 7 than at 6 instead.
    {.search = MatchSearch::trees, .parse = Parse::optimal, .walk_budget = 20},
    // Level 8 searches as the default does. A walk of 30 nodes saved at most
    // 3% of its instructions (the parse, not the walk, is most of the time),
    // and every budget from 21 to 32 put level 8 above 7 or below 9 on some
    // file.
    {.search = MatchSearch::trees, .parse = Parse::optimal, .walk_budget = kWalkBudget},
    // The default: its bytes are fixed.
    {.search = MatchSearch::trees, .parse = Parse::optimal, .walk_budget = kWalkBudget},
};

const LevelParams& level_params(int level) { return kLevels[level - kMinLevel]; }

}  // namespace vek
