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
#include "encoder/levels.h"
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

// After a VEK_FINISH or VEK_FLUSH call that did not complete, the calls that
// complete it must repeat the action on the unread rest of the same input:
// anything else is a caller's error, refused rather than dropped.
struct ActionGuard {
  vek_action action = VEK_RUN;  // VEK_RUN: nothing to complete
  const uint8_t* rest = nullptr;
  size_t left = 0;
};
inline bool guard_allows(const ActionGuard& g, const vek_in_buffer& in, vek_action a) {
  if (g.action == VEK_RUN) return true;
  const size_t left = in.size - in.pos;
  return a == g.action && left == g.left &&
         (left == 0 || static_cast<const uint8_t*>(in.src) + in.pos == g.rest);
}
// After a call: open when it returned VEK_OK on an action still to complete.
inline void guard_note(ActionGuard& g, const vek_in_buffer& in, vek_action a, vek_status s) {
  if (a == VEK_RUN || s != VEK_OK) {
    g = ActionGuard{};
    return;
  }
  g = ActionGuard{a, static_cast<const uint8_t*>(in.src) + in.pos, in.size - in.pos};
}

}  // namespace vek

// Everything one compression owns; obtained once and reused stream after
// stream (vek_encoder_reset).
struct vek_encoder {
  vek::TokenModels models;
  vek::CodedStream cs;
  vek::ParseScratch slice;
  vek::MatchBatch batch[vek::kBatches];
  int64_t slices_coded;  // batch[slices_coded % kBatches] holds the next slice
  vek::MatchPipeline pipeline;
  vek::DataWindow window;
  vek::ContextTrees trees;  // the finder of levels 7 to 9, obtained when first used
  vek::RingFinder rings;    // the finder of levels 1 to 6, likewise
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
  bool ending;         // the stream ends with the input read so far (a flush, or the size limit)
  bool done;           // VEK_FINISH has ended the last stream
  vek_status failed;   // sticky: a failed stream stays failed until a reset
  // Input is split into streams of at most this many bytes (a field, so that
  // tests can split small inputs).
  int64_t stream_limit;
  int64_t prior_in, prior_out, prior_blocks;  // the streams ended before this one
  vek::ActionGuard guard;
};

// Everything one decompression owns; obtained once and reused.
struct vek_decoder {
  vek::TokenModels models;
  vek::CodedStream cs;
  vek::DataWindow window;
  vek::OffsetRings rings;
  vek::X86Filter filter;
  uint8_t unfilter[vek::kBlockSize];  // the unfiltered copy of a flagged block
  vek::ByteSource none;               // the coded stream's source: always empty, fed by append
  vek::TokenUndo undo;                // takes back a token that ran out of input
  uint64_t output_limit;              // 0: none
  int64_t start;                      // the current block's first position
  int32_t block_end;                  // its end; 0 while the next header is due
  int32_t x;                          // the next position to decode in the block
  int32_t published;                  // bytes of the block made ready to hand out
  vek::X86Unfilter undoing;           // how far the block's filter has been undone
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
  bool concatenated;      // go on with the next stream after one ends
  int64_t stream_offset;  // the current stream's first byte in the input
  int64_t prior_out;      // bytes restored by the streams before it
  char detail[128];       // the error detail with the stream's offset, or empty
  vek::ActionGuard guard;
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

void encode_block_header(CodedStream& cs, int32_t length);
int32_t decode_block_header(RangeDecoder& rd, CodedStream& cs);

}  // namespace vek
