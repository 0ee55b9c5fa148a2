// The tree finder of levels 7 to 9: slices of candidates from the context
// trees (src/rolz/context_tree.h walks them).
#pragma once

#include <cstdint>

#include "encoder/encoder.h"
#include "rolz/context_tree.h"

namespace vek {

// Runs find_matches, in order, for every position of the slice whose context
// byte c has owned[c] set (all of them when owned is null). Writes only those
// positions' lists: the slice's bounds are the caller's to set, since several
// finders may fill one batch at once.
void find_slice(ContextTrees& trees, const uint8_t* base, int32_t start, int32_t end, MatchBatch& out,
                const bool* owned = nullptr);

}  // namespace vek
