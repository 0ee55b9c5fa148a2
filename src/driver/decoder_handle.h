// The decoder's handle: what one decompression owns.
#pragma once

#include <cstdint>

#include "coder/coded_stream.h"
#include "common/window.h"
#include "driver/framing.h"
#include "filter/x86_filter.h"
#include "format/block_decoder.h"
#include "format/token_models.h"
#include "rolz/offset_ring.h"
#include "vek/vek.h"

// Everything one decompression owns; obtained once and reused. Every plain
// field has its value as created, as in the encoder's handle.
struct vek_decoder {
  vek::TokenModels models;
  vek::CodedInput cs;
  vek::DataWindow window;
  vek::OffsetRings rings;
  vek::X86Filter filter;
  uint8_t unfilter[vek::kBlockSize];  // the unfiltered copy of a flagged block
  vek::TokenUndo undo;                // takes back a token that ran out of input
  uint64_t output_limit = 0;          // 0: none
  int64_t start = 0;                  // the current block's first position
  int32_t block_end = 0;              // its end; 0 while the next header is due
  int32_t x = 0;                      // the next position to decode in the block
  int32_t published = 0;              // bytes of the block made ready to hand out
  vek::X86Unfilter undoing;           // how far the block's filter has been undone
  bool filtered = false;              // the current block's flag
  bool primed = false;                // the first five bytes are in the coder
  bool short_block_seen = false;
  bool finished = false;              // the end of the stream is decoded
  int64_t stuck_at = -1;              // a token needed the byte at this file offset; wait for it
  const uint8_t* out_data = nullptr;  // restored bytes not yet handed out
  size_t out_left = 0;
  int64_t blocks = 0;
  int64_t stream_bytes = 0;  // at the end: the stream's size
  vek_status failed = VEK_OK;
  vek::DecodeCheck check = vek::DecodeCheck::ok;
  bool concatenated = false;  // go on with the next stream after one ends
  int64_t stream_offset = 0;  // the current stream's first byte in the input
  int64_t prior_out = 0;      // bytes restored by the streams before it
  int64_t prior_streams = 0;  // how many streams those are
  char detail[128] = {};      // the error detail with the stream's offset, or empty
  vek::ActionGuard guard;
};
