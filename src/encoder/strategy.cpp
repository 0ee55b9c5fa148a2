/*
 * Turns a level into a strategy and routes each finder call to the rings or the trees.
 * obtain_finders must succeed first; clear_finders and prepare_finders then go by which memory is
 * held, not by the strategy. Batched streams get candidates through find_share, others parse and
 * write in code_unbatched_slice.
 */
#include "encoder/strategy.h"

#include <climits>

#include "encoder/fast_parse.h"
#include "encoder/tree_finder.h"

namespace vek {

// Rings split into kRingParts = 4 whole parts, so a fifth finder thread would have nothing to
// take.
StreamStrategy pick_strategy(int level) {
  const LevelParams& lp = level_params(level);
  const bool rings = lp.search == MatchSearch::rings;
  return StreamStrategy{
      .params = &lp,
      .batched = lp.parse == Parse::optimal,
      .max_helpers = rings ? kRingParts : INT_MAX,
      .dealt_by_load = !rings,
  };
}

bool obtain_finders(MatchFinders& f, const StreamStrategy& s) {
  const LevelParams& lp = *s.params;
  if (lp.search == MatchSearch::rings) {
    context_trees_release(f.trees);
    // Only a different table shape forces a new allocation; levels with equal widths and hash_bits
    // reuse the tables.
    if (f.rings.short_key.ways != lp.ways || f.rings.long_key.ways != lp.long_ways ||
        f.rings.short_key.max_bits != lp.hash_bits)
      ring_finder_release(f.rings);
    f.rings.short_shift = lp.short_shift;
    // Reused rings return with their old entries; clear_finders is what empties them.
    if (f.rings.rings.slots != nullptr) return true;
    if (!ring_finder_obtain(f.rings, lp.ways, lp.long_ways, lp.hash_bits)) return false;
    ring_finder_clear(f.rings);  // the fewest buckets in use, as for every stream
    return true;
  }
  ring_finder_release(f.rings);
  if (f.trees.memory == nullptr && !init_context_trees(f.trees)) return false;
  f.trees.walk_budget = lp.walk_budget;
  return true;
}

void release_finders(MatchFinders& f) {
  context_trees_release(f.trees);
  ring_finder_release(f.rings);
}

void clear_finders(MatchFinders& f) {
  if (f.trees.memory != nullptr) context_trees_clear(f.trees);
  if (f.rings.rings.slots != nullptr) ring_finder_clear(f.rings);
}

void prepare_finders(MatchFinders& f, const uint8_t* base, int32_t end) {
  if (f.rings.rings.slots != nullptr) ring_finder_fit(f.rings, base, end);
}

void find_share(MatchFinders& f, const StreamStrategy& s, const uint8_t* base, int32_t start, int32_t end,
                MatchBatch& out, const FinderShare& share) {
  if (s.params->search == MatchSearch::rings)
    ring_find_slice(f.rings, base, start, end, out, share.ring_parts);
  else
    find_slice(f.trees, base, start, end, out, share.owned);
}

int32_t code_unbatched_slice(EncoderParts& e, MatchFinders& f, const StreamStrategy& s, int32_t start,
                             int32_t end, int32_t limit) {
  // stop may lie past end, and write_slice follows back-links from its last node, so it needs stop
  // rather than end.
  const int32_t stop = fast_parse_slice(e, f.rings, *s.params, start, end, limit);
  write_slice(e, start, stop);
  return stop;
}

}  // namespace vek
