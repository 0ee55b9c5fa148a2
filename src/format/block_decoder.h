// The block decoder: turns the coded tokens of one block back into bytes in
// the window, keeping every model, the rings, the coding state and the match
// history in step with the encoder.
#pragma once

#include <cstdint>
#include <vector>

#include "coder/coded_stream.h"
#include "format/token_models.h"
#include "rolz/offset_ring.h"

namespace vek {

// Why a stream was rejected. Each check on untrusted data has its own reason.
enum class DecodeCheck : int {
  ok = 0,
  zero_length,        // a match of length 0
  past_block_end,     // a match that runs past its block's end
  index_range,        // a ROLZ index above 65535
  unwritten_slot,     // a ROLZ index naming a slot no position was stored in
  source_too_far,     // a source farther back than the window holds
  source_past_zeros,  // a source run reaching past the zeros behind the window
  short_block,        // a block shorter than 131072 bytes that is not the last
  position_limit,     // a block that takes positions past the 32-bit limit
  truncated,          // the compressed data ended before the stream did
  trailing,           // bytes follow the stream's final flush
};

const char* decode_check_text(DecodeCheck c);

// The one primitive every check on untrusted data goes through: records the
// reason of the first check that fails and returns whether cond holds.
//     if (!require(len != 0, DecodeCheck::zero_length, result)) break;
inline bool require(bool cond, DecodeCheck reason, DecodeCheck& result) {
  if (__builtin_expect(cond, 1)) return true;
  result = reason;
  return false;
}

// Decodes positions start .. end - 1 (end - start <= 131072, one block).
DecodeCheck decode_block(TokenModels& t, CodedStream& cs, OffsetRings& rings, uint8_t* base, int32_t start,
                         int32_t end);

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
DecodeCheck decode_block_traced(TokenModels& t, CodedStream& cs, OffsetRings& rings, uint8_t* base,
                                int32_t start, int32_t end, TokenTrace& trace);

}  // namespace vek
