// The tree finder's slice driver (levels 7 to 9): the candidates of a slice
// from the context trees, into a batch.
#include "encoder/tree_finder.h"

namespace vek {

// Copies a list with its source positions into the batch.
static inline void store_list(const ContextTrees& trees, const CandidateList& list, uint8_t c,
                              MatchBatch& out, int k) {
  Candidate* const to = out.list[k];
  int n = 0;
  for (const int32_t* x = list.word; x[0] != 0; x += 2, ++n)
    to[n] = Candidate{x[0], x[1], int32_t(position_of_index(trees, c, x[1]))};
  out.count[k] = uint8_t(n);
}

void find_slice(ContextTrees& trees, const uint8_t* base, int32_t start, int32_t end, MatchBatch& out,
                const bool* owned) {
  CandidateList list, list2;
  // Positions in turn; where the next one of ours has another context byte,
  // the two walks run together (the first's list is stored before the
  // second's tree could matter to it: they are different trees).
  int32_t i = start;
  while (i < end) {
    const uint8_t c = byte_before(base, i);
    if (owned != nullptr && !owned[c]) {
      ++i;
      continue;
    }
    int32_t j = i + 1;
    while (j < end && owned != nullptr && !owned[byte_before(base, j)]) ++j;
    prefetch_matches(trees, base, i, owned);
    if (j < end && byte_before(base, j) != c) {
      const uint8_t c2 = byte_before(base, j);
      prefetch_matches(trees, base, j, owned);
      find_matches_two(trees, base, i, c, list, j, c2, list2);
      store_list(trees, list, c, out, i - start);
      store_list(trees, list2, c2, out, j - start);
      i = j + 1;
    } else {
      find_matches(trees, base, i, c, list);
      store_list(trees, list, c, out, i - start);
      i = j;
    }
  }
}

}  // namespace vek
