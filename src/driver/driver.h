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

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "coder/coded_stream.h"
#include "common/io.h"
#include "common/window.h"
#include "encoder/encoder.h"
#include "filter/x86_filter.h"
#include "format/block_decoder.h"
#include "format/token_models.h"
#include "rolz/context_tree.h"
#include "rolz/offset_ring.h"
#include "vek/vek.h"

namespace vek {

// With more than one thread, match finders run ahead of the parser on
// workers, each owning a share of the context bytes (each tree sees just the
// positions after its own byte, so the split changes nothing). The parser's
// own thread may own a share too, which it finds right before parsing each
// slice: with few threads the finders would otherwise be the bottleneck while
// the parser waits. The main thread publishes a block once its read-ahead is
// done (finders read past the block's end, so they must see what a single
// thread would see); batch n % kBatches holds slice n, and a worker may fill
// slice n once slice n - kBatches has been parsed. Between blocks no worker
// is busy, so the shares are dealt afresh then, from the last block's times
// and the new block's context bytes.
inline constexpr int kMaxFinders = 4;
inline constexpr int kBatches = 4;

struct MatchPipeline {
  std::thread worker[kMaxFinders];
  bool owned[kMaxFinders][256];
  bool main_owned[256];  // found by the parser's thread
  bool main_finds = false;
  int finders = 0;  // 0: no workers, the main thread finds
  std::mutex mu;
  std::condition_variable cv;
  int64_t published_end = 0;  // workers may find slices up to here
  int64_t consumed = 0;       // slices the parser has finished with
  int done[kBatches] = {};    // workers finished with the slice in each batch
  bool stop = false;
  // Seconds spent in the current block, for dealing the next one.
  double worker_find_seconds[kMaxFinders] = {};
  double main_find_seconds = 0;
  double parse_seconds = 0;
  double main_share = -1;  // share of the finding the parser's thread takes; < 0 before the first block
};

// Everything one compression owns; obtained once per run.
struct Encoder {
  TokenModels models;
  CodedStream cs;
  ParseScratch slice;
  MatchBatch batch[kBatches];
  int64_t slices_coded;  // batch[slices_coded % kBatches] holds the next slice
  MatchPipeline pipeline;
  DataWindow window;
  ContextTrees trees;
  X86Filter filter;
  bool next_block_filtered;  // the flag of the block to code next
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
