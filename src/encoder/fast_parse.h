// The greedy and lazy parses of levels 1 to 4 (fast_parse.cpp).
#pragma once

#include <cstdint>

#include "encoder/encoder.h"
#include "encoder/level_params.h"
#include "encoder/ring_finder.h"

namespace vek {

// Chooses a path through the slice over the ring candidates and the history,
// finding as it goes, and leaves it in the nodes as parse_slice would, for
// write_slice. The last token may run on past end, up to limit (the block's
// end) and as far as the nodes reach; returns where the path ends, where
// the next slice starts.
int32_t fast_parse_slice(EncoderParts& e, RingFinder& f, const LevelParams& lp, int32_t start, int32_t end,
                         int32_t limit);

}  // namespace vek
