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
#include <new>
#include <thread>
#include <vector>

#include "coder/coded_stream.h"
#include "common/io.h"
#include "common/memory.h"
#include "common/window.h"
#include "encoder/encoder.h"
#include "encoder/strategy.h"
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

// Everything one compression owns; obtained once and reused stream after
// stream (vek_encoder_reset).
struct vek_encoder {
  vek::TokenModels models;
  vek::RangeEncoder cs;
  vek::ParseScratch slice;
  vek::MatchBatch batch[vek::kBatches];
  int64_t slices_coded;  // batch[slices_coded % kBatches] holds the next slice
  vek::MatchPipeline pipeline;
  vek::DataWindow window;
  vek::MatchFinders finders;     // the stream's finder only, obtained by its first call
  vek::StreamStrategy strategy;  // picked from the level by the first call
  vek::X86Filter filter;
  bool next_block_filtered;      // the flag of the block to code next
  int threads;                   // as set; the pipeline runs threads - 1 finders
  int level;                     // 1..9; 9 is the exact encoder
  std::vector<uint8_t> pending;  // compressed bytes not yet handed out
  size_t pending_pos;
  vek::ByteSink sink;  // appends to pending
  int64_t bytes_read;
  int64_t next_start;  // the next block to code
  int64_t blocks;      // data blocks coded
  bool first_decided;  // the first block's filter flag is set
  bool begun;          // the stream has had its first call
  bool finished;       // the end of the stream is coded
  vek_status failed;   // sticky: a failed stream stays failed until a reset
};

// Everything one decompression owns; obtained once and reused.
struct vek_decoder {
  vek::TokenModels models;
  vek::CodedInput cs;
  vek::DataWindow window;
  vek::OffsetRings rings;
  vek::X86Filter filter;
  uint8_t unfilter[vek::kBlockSize];  // the unfiltered copy of a flagged block
  vek::TokenUndo undo;                // takes back a token that ran out of input
  uint64_t output_limit;              // 0: none
  int64_t start;                      // the current block's first position
  int32_t block_end;                  // its end; 0 while the next header is due
  int32_t x;                          // the next position to decode in the block
  bool filtered;                      // the current block's flag
  bool primed;                        // the first five bytes are in the coder
  bool short_block_seen;
  bool finished;            // the end of the stream is decoded
  int64_t stuck_at;         // a token needed the byte at this file offset; wait for it
  const uint8_t* out_data;  // restored bytes not yet handed out
  size_t out_left;
  int64_t blocks;
  int64_t stream_bytes;  // at the end: the stream's size
  vek_status failed;
  vek::DecodeCheck check;
};

namespace vek {

// A handle's memory comes as zero pages from the system, as value-initialising
// new would leave it, but resident only where a stream writes: the encoder's
// slice buffers alone are about 7 MiB, which a short message barely touches,
// and new would have written every page of them.
template <class T>
T* new_handle() {
  void* mem = obtain_zeroed(sizeof(T));
  return mem == nullptr ? nullptr : new (mem) T;
}
template <class T>
void delete_handle(T* h) {
  h->~T();
  release_zeroed(h, sizeof(T));
}

void encode_block_header(RangeEncoder& cs, int32_t length);
int32_t decode_block_header(RangeDecoder& rd, CodedInput& cs);

}  // namespace vek
