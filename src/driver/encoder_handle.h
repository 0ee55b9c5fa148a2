// The encoder's handle: what one compression owns, and the pipeline of
// finder threads that run ahead of its parser.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "coder/coded_stream.h"
#include "common/io.h"
#include "common/window.h"
#include "driver/framing.h"
#include "encoder/encoder.h"
#include "encoder/strategy.h"
#include "filter/x86_filter.h"
#include "format/token_models.h"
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
inline constexpr int kMaxFinders = VEK_MAX_THREADS - 1;
inline constexpr int kBatches = 4;

// vek_compress_bound: size + size / kBoundDivisor + kBoundSlack. The format
// stores nothing raw, so this is measured, not derived: random bytes grow
// most at the start (129 bytes on 1000, 1097 on 131073, 8044 on 4 MiB, the
// empty input takes 12), and this is twice that early growth.
inline constexpr size_t kBoundDivisor = 8;
inline constexpr size_t kBoundSlack = 256;

struct MatchPipeline {
  std::thread worker[kMaxFinders];
  bool owned[kMaxFinders][256];
  bool main_owned[256];              // found by the parser's thread
  unsigned ring_parts[kMaxFinders];  // the ring levels: each finder's parts of the tables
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

}  // namespace vek

namespace vek {

// A whole input in one buffer into another: VEK_OK once the stream is
// complete, VEK_OUTPUT_TOO_SMALL when out filled first.
vek_status compress_whole(vek_encoder* e, vek_out_buffer& out, vek_in_buffer& in);

}  // namespace vek

// Everything one compression owns; obtained once and reused stream after
// stream (vek_encoder_reset). Every plain field has its value as created, so
// that the first reset reads nothing unwritten; the tables are zero pages.
struct vek_encoder {
  vek::TokenModels models;
  vek::RangeEncoder cs;
  vek::ParseScratch slice;
  vek::MatchBatch batch[vek::kBatches];
  int64_t slices_coded = 0;  // batch[slices_coded % kBatches] holds the next slice
  vek::MatchPipeline pipeline;
  vek::DataWindow window;
  vek::MatchFinders finders;     // the stream's finder only, obtained by its first call
  vek::StreamStrategy strategy;  // picked from the level by the first call
  vek::X86Filter filter;
  bool next_block_filtered = false;  // the flag of the block to code next
  int threads = 1;                   // as set; the pipeline runs threads - 1 finders
  int level = VEK_LEVEL_DEFAULT;     // 1..9; 9 is the exact encoder
  std::vector<uint8_t> pending;      // compressed bytes not yet handed out
  size_t pending_pos = 0;
  vek::ByteSink sink;  // appends to pending
  int64_t bytes_read = 0;
  int64_t next_start = 0;      // the next block to code
  int64_t blocks = 0;          // data blocks coded
  bool first_decided = false;  // the first block's filter flag is set
  bool begun = false;          // the stream has had its first call
  bool finished = false;       // the end of the stream is coded
  bool ending = false;         // the stream ends with the input read so far (a flush, or the size limit)
  bool done = false;           // VEK_FINISH has ended the last stream
  vek_status failed = VEK_OK;  // sticky: a failed stream stays failed until a reset
  // Input is split into streams of at most this many bytes (a field, so that
  // tests can split small inputs).
  int64_t stream_limit = VEK_MAX_INPUT_SIZE;
  int64_t prior_in = 0, prior_out = 0, prior_blocks = 0;  // the streams ended before this one
  int64_t prior_streams = 0;                              // how many streams those are
  vek::ActionGuard guard;
};
