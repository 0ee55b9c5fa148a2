// The encode and decode drivers: the window, block framing and the order of
// reads, filter decisions and block coding.
//
// Stream layout, every item through the range coder:
//   per block:  header   bit(1, 4095) for a full 131072-byte block, else
//                        bit(0, 4095) and the length in 17 direct bits
//               flag     bit(filtered, 16)
//               tokens
//   end marker: bit(0, 4095) and 17 zero bits (a header of length 0)
//   flush:      16 one bits, 16 zero bits, the held bytes
#pragma once

#include <cstdint>

#include "coder/coded_stream.h"
#include "driver/io.h"
#include "driver/window.h"
#include "encoder/encoder.h"
#include "filter/x86_filter.h"
#include "format/block_decoder.h"
#include "format/token_models.h"
#include "rolz/context_tree.h"
#include "rolz/offset_ring.h"
#include "vek/vek.h"

namespace vek {

// Everything one compression owns; obtained once per run.
struct Encoder {
  TokenModels models;
  CodedStream cs;
  SliceCoder slice;
  DataWindow window;
  ContextTrees trees;
  X86Filter filter;
  ByteSource source;
  ByteSink sink;
  int64_t bytes_read;
  int64_t next_start;  // the next block to code
  bool begun;
  bool finished;
  Status failed;  // sticky: a failed run stays failed
};

// Everything one decompression owns; obtained once per run.
struct Decoder {
  TokenModels models;
  CodedStream cs;
  DataWindow window;
  OffsetRings rings;
  X86Filter filter;
  uint8_t unfilter[kBlockSize];  // the unfiltered copy of a flagged block
  ByteSource source;
  ByteSink sink;
  int64_t start;  // the next block's first position
  bool short_block_seen;
  bool begun;
  bool finished;
  Status failed;
  DecodeCheck check;
};

void encode_block_header(CodedStream& cs, int32_t length);
int32_t decode_block_header(RangeDecoder& rd, CodedStream& cs);

}  // namespace vek
