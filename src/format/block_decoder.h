// The block decoder: restores one block's tokens into the window and moves
// every model, ring, the coding state and the history exactly as the
// encoder did.
#pragma once

#include <cstdint>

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
  first_byte,         // a stream whose first byte is not 0x00: no encoder writes one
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
DecodeCheck decode_block(TokenModels& t, CodedInput& cs, OffsetRings& rings, uint8_t* base, int32_t start,
                         int32_t end);

// The same from x on, stopping before a token once fewer than kReadAhead
// bytes lie between the cursor and the file offset stop_at (so that no token
// reads a byte the caller has not supplied yet); x is where it stopped.
DecodeCheck decode_tokens(TokenModels& t, CodedInput& cs, OffsetRings& rings, uint8_t* base, int32_t& x,
                          int32_t end, int64_t stop_at);

// What one token may change, kept so that a token that ran past the bytes
// supplied so far can be taken back and decoded again once more arrive.
struct TokenUndo {
  int32_t x;
  int32_t coding_state;
  int32_t match_history[kHistoryEntries];
  DecoderMark coder;
  uint16_t* rows[4];  // kind flags, ROLZ length, history length, index rows
  uint16_t row_copy[4][32];
  uint8_t* literal_rows[4];
  uint8_t literal_copy[4][256];
  ProbJournal probs;  // the literal's entries
  // Each ring write: the slot and what it held, the context's next slot and
  // generation before it. A token covers up to kMaxCodedValue positions (a
  // stream may code lengths far above what the encoder writes); the pages of
  // what a token never reaches are not touched.
  int32_t ring_writes;
  int32_t* ring_slot[kMaxCodedValue];
  int32_t ring_old[kMaxCodedValue];
  uint8_t ring_context[kMaxCodedValue];
  int32_t ring_next_old[kMaxCodedValue];
  uint8_t ring_generation_old[kMaxCodedValue];
  // The window bytes the token overwrote, from x on.
  int32_t window_bytes;
  uint8_t window_copy[kMaxCodedValue];
};

// One token from x, with everything it changes kept in undo; undo_token
// puts it all back.
DecodeCheck decode_token_undoable(TokenModels& t, CodedInput& cs, OffsetRings& rings, uint8_t* base,
                                  int32_t& x, int32_t end, TokenUndo& undo);
void undo_token(TokenModels& t, CodedInput& cs, OffsetRings& rings, uint8_t* base, int32_t& x,
                const TokenUndo& undo);

}  // namespace vek
