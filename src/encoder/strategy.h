// The one place that picks, from a stream's level, which match finder and
// which parse it runs and how its finding may be shared among threads. The
// encode driver runs what this picks and knows no level of its own.
#pragma once

#include <cstdint>

#include "encoder/encoder.h"
#include "encoder/level_params.h"
#include "encoder/ring_finder.h"
#include "rolz/context_tree.h"

namespace vek {

// Both finders an encoder may hold; a stream holds only its level's.
struct MatchFinders {
  ContextTrees trees;  // levels 7 to 9
  RingFinder rings{};  // levels 1 to 6
};

struct StreamStrategy {
  const LevelParams* params = nullptr;
  // The optimal parse takes a slice's candidates found beforehand, so finder
  // threads may run ahead of it; the greedy and lazy parses find as they go,
  // on the parser's thread alone.
  bool batched = false;
  int max_helpers = 0;  // finder threads the finding can use at most
  // The trees: threads' shares of the context bytes are dealt afresh each
  // block from its counts. The rings: each thread keeps whole parts.
  bool dealt_by_load = false;
};

StreamStrategy pick_strategy(int level);

// Holds the finder the strategy uses and gives back the other; false when
// memory runs out.
bool obtain_finders(MatchFinders& f, const StreamStrategy& s);
void release_finders(MatchFinders& f);
// Empty again for a new stream; the memory stays.
void clear_finders(MatchFinders& f);

// Readies the finder for the block that ends at end, before anything of it
// is found (no finder thread running).
void prepare_finders(MatchFinders& f, const uint8_t* base, int32_t end);

// One thread's share of the finding (the default: everything).
struct FinderShare {
  const bool* owned = nullptr;  // the trees: the context bytes it owns, null for all
  unsigned ring_parts = kAllRingParts;
};

// Fills the share's lists of batch positions start .. end - 1 (a batched
// strategy's finding).
void find_share(MatchFinders& f, const StreamStrategy& s, const uint8_t* base, int32_t start, int32_t end,
                MatchBatch& out, const FinderShare& share = {});

// Finds, parses and writes one slice of a strategy that is not batched, from
// start to about end (its last token may run on, up to limit); returns where
// it ended.
int32_t code_unbatched_slice(EncoderParts& e, MatchFinders& f, const StreamStrategy& s, int32_t start,
                             int32_t end, int32_t limit);

}  // namespace vek
