// Decoding that also records what it decoded, for the benchmarks that
// replay the literal model; the library itself never traces.
#pragma once

#include <cstdint>
#include <vector>

#include "format/block_decoder.h"

namespace vek {

// What the benchmarks replay of a decoding: every literal in order with its
// four context bytes (c1 in the low byte), its predicted byte (-1 when plain)
// and its value, and the count of matches.
struct LiteralEvent {
  uint32_t contexts;
  int16_t predicted;
  uint8_t byte;
};
struct TokenTrace {
  std::vector<LiteralEvent> literals;
  int64_t matches = 0;
};

// decode_block that also appends to trace; the same decoding otherwise.
DecodeCheck decode_block_traced(TokenModels& t, CodedInput& cs, OffsetRings& rings, uint8_t* base,
                                int32_t start, int32_t end, TokenTrace& trace);

}  // namespace vek
