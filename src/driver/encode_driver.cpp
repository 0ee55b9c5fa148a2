#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "common/memory.h"
#include "driver/encoder_handle.h"

using namespace vek;

namespace vek {

void encode_block_header(RangeEncoder& cs, int32_t length) {
  encode_bit(cs, length == kBlockSize, 4095);
  if (length < kBlockSize) encode_direct_bits(cs, uint32_t(length), 17);
}

}  // namespace vek

namespace {

// Decides a block's flag as soon as it is read, and filters it in place.
void decide_filter(vek_encoder& e, uint8_t* block, int32_t length) {
  e.next_block_filtered = filter_block_for_encoding(e.filter, block, length);
}

void stop_pipeline(vek_encoder& e) {
  MatchPipeline& mp = e.pipeline;
  if (mp.finders != 0) {
    {
      std::lock_guard<std::mutex> lock(mp.mu);
      mp.stop = true;
    }
    mp.cv.notify_all();
    for (int w = 0; w < mp.finders; ++w) mp.worker[w].join();
  }
  mp.finders = 0;
  mp.stop = false;
  mp.published_end = 0;
  mp.consumed = 0;
  for (int& d : mp.done) d = 0;
  // A new stream, perhaps of other data, deals its shares afresh.
  for (double& t : mp.worker_find_seconds) t = 0;
  mp.main_find_seconds = mp.parse_seconds = 0;
  mp.main_share = -1;
  mp.main_finds = false;
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A worker: finds, for its own context bytes, the slices of each published
// block in order, each into the batch the parser has handed back.
void match_worker(vek_encoder* e, int me) {
  MatchPipeline& mp = e->pipeline;
  int64_t pos = 0, n = 0;
  for (;;) {
    int64_t end;
    {
      std::unique_lock<std::mutex> lock(mp.mu);
      mp.cv.wait(lock, [&] { return mp.stop || (pos < mp.published_end && n < mp.consumed + kBatches); });
      if (mp.stop) return;
      end = std::min(mp.published_end, pos + kSliceSize);
    }
    const double t0 = now_seconds();
    MatchBatch& batch = e->batch[n % kBatches];
    find_share(e->finders, e->strategy, e->window.base, int32_t(pos), int32_t(end), batch,
               FinderShare{mp.owned[me], mp.ring_parts[me]});
    const double t1 = now_seconds();
    bool last;
    {
      std::lock_guard<std::mutex> lock(mp.mu);
      mp.worker_find_seconds[me] += t1 - t0;
      last = ++mp.done[n % kBatches] == mp.finders;
    }
    if (last) mp.cv.notify_all();
    pos = end;
    ++n;
  }
}

// Starts threads - 1 finders (fewer if threads cannot be started, or the
// strategy cannot use them: the bytes do not depend on the count). The ring
// finder's tables come in fixed parts, so its finders take whole parts,
// dealt once.
void start_pipeline(vek_encoder& e) {
  MatchPipeline& mp = e.pipeline;
  const int finders = std::min({e.threads - 1, e.strategy.max_helpers, kMaxFinders});
  if (finders <= 0) return;
  // Context bytes dealt round-robin: neighbouring bytes (letters, digits)
  // are the busy ones, so this spreads them.
  for (int w = 0; w < finders; ++w) {
    for (int c = 0; c < 256; ++c) mp.owned[w][c] = c % finders == w;
    mp.ring_parts[w] = 0;
    for (int k = w; k < kRingParts; k += finders) mp.ring_parts[w] |= 1u << k;
  }
  try {
    for (int w = 0; w < finders; ++w) {
      mp.worker[w] = std::thread(match_worker, &e, w);
      mp.finders = w + 1;
    }
  } catch (...) {
    // With a finder missing its contexts would go unsearched: one thread.
    stop_pipeline(e);
  }
}

// A stream's first call: the level's strategy, and only the finder it uses.
bool obtain_finder(vek_encoder& e) {
  stop_pipeline(e);  // no finder may run while the other is given back
  e.strategy = pick_strategy(e.level);
  e.slice.flat_shift = e.strategy.params->flat_shift;
  return obtain_finders(e.finders, e.strategy);
}

// Deals the context bytes of the block [start, end) among the workers and the
// parser's thread, called while no worker is busy. The parser's thread takes
// the share of the finding that evens the last block's times: its parsing
// plus its share against each worker's part of the rest. Each byte's count of
// positions in the block stands for its finding work; the bytes go, busiest
// first, to whichever thread lies furthest below its target.
void deal_contexts(vek_encoder& e, int32_t start, int32_t end) {
  MatchPipeline& mp = e.pipeline;
  const int w = mp.finders;
  double find = mp.main_find_seconds;
  for (int i = 0; i < w; ++i) find += mp.worker_find_seconds[i];
  if (find > 0) {
    const double share = (find / w - mp.parse_seconds) / (find * (1 + 1.0 / w));
    const double clamped = std::clamp(share, 0.0, 0.5);
    mp.main_share = mp.main_share < 0 ? clamped : (mp.main_share + clamped) / 2;
  } else if (mp.main_share < 0) {
    return;  // nothing measured yet: keep start_pipeline's round-robin dealing
  }
  mp.main_find_seconds = mp.parse_seconds = 0;
  for (int i = 0; i < w; ++i) mp.worker_find_seconds[i] = 0;

  int32_t count[256] = {};
  for (int32_t p = start; p < end; ++p) ++count[byte_before(e.window.base, p)];
  uint8_t order[256];
  for (int c = 0; c < 256; ++c) order[c] = uint8_t(c);
  std::stable_sort(order, order + 256, [&](uint8_t a, uint8_t b) { return count[a] > count[b]; });
  // Thread w is the parser's; the others are the workers.
  double room[kMaxFinders + 1];
  const double n = end - start;
  for (int i = 0; i < w; ++i) room[i] = n * (1 - mp.main_share) / w;
  room[w] = n * mp.main_share;
  mp.main_finds = false;
  for (int i = 0; i < 256; ++i) {
    const int c = order[i];
    int to = 0;
    for (int j = 1; j <= w; ++j)
      if (room[j] > room[to]) to = j;
    room[to] -= count[c];
    for (int j = 0; j < w; ++j) mp.owned[j][c] = j == to;
    mp.main_owned[c] = to == w;
    if (to == w && count[c] > 0) mp.main_finds = true;
  }
}

// One block: header, flag, the filtering of the next block (already read,
// and filtered before any position of this one is coded, so the parser sees
// the next block's filtered bytes near the end), then the slices.
void encode_block(vek_encoder& e, int32_t start, int32_t end) {
  prepare_finders(e.finders, e.window.base, end);
  encode_block_header(e.cs, end - start);
  encode_bit(e.cs, e.next_block_filtered, 16);
  if (end - start == kBlockSize) {
    const int32_t next_len = int32_t(std::min<int64_t>(e.bytes_read, int64_t{end} + kBlockSize) - end);
    decide_filter(e, e.window.base + window_offset(end), next_len);
  }
  EncoderParts parts{e.models, e.cs, e.slice, e.window.base};
  if (!e.strategy.batched) {
    // A slice's last token may run into the next slice, which then starts
    // where it ends; the slices still end at the multiples of their size.
    for (int32_t s = start; s < end;)
      s = code_unbatched_slice(parts, e.finders, e.strategy, s,
                               std::min(end, (s / kSliceSize + 1) * kSliceSize), end);
    ++e.blocks;
    return;
  }
  MatchPipeline& mp = e.pipeline;
  if (mp.finders > 0) {
    {
      std::lock_guard<std::mutex> lock(mp.mu);
      if (e.strategy.dealt_by_load) deal_contexts(e, start, end);
      mp.published_end = end;
    }
    mp.cv.notify_all();
  }
  for (int32_t s = start; s < end; s += kSliceSize) {
    // With one thread every slice takes the first batch, which stays in cache.
    const int slot = mp.finders > 0 ? int(e.slices_coded % kBatches) : 0;
    MatchBatch& batch = e.batch[slot];
    const int32_t slice_end = std::min(end, s + kSliceSize);
    if (mp.finders > 0) {
      if (mp.main_finds) {
        const double t0 = now_seconds();
        find_share(e.finders, e.strategy, e.window.base, s, slice_end, batch,
                   FinderShare{.owned = mp.main_owned});
        mp.main_find_seconds += now_seconds() - t0;
      }
      std::unique_lock<std::mutex> lock(mp.mu);
      mp.cv.wait(lock, [&] { return mp.done[slot] == mp.finders; });
    } else {
      find_share(e.finders, e.strategy, e.window.base, s, slice_end, batch);
    }
    batch.start = s;
    batch.end = slice_end;
    const double t0 = mp.finders > 0 ? now_seconds() : 0;
    encode_slice(parts, batch);
    if (mp.finders > 0) mp.parse_seconds += now_seconds() - t0;
    ++e.slices_coded;
    if (mp.finders > 0) {
      {
        std::lock_guard<std::mutex> lock(mp.mu);
        mp.done[slot] = 0;
        mp.consumed = e.slices_coded;
      }
      mp.cv.notify_all();
    }
  }
  ++e.blocks;
}

// Takes input into the window, never more than one block past the block
// to code next: the parser and the finders may read past a block's end and
// must find there what a reader of one block at a time would have left.
// A stream takes no more than its limit: the rest goes to the next stream.
void take_input(vek_encoder& e, vek_in_buffer& in) {
  const uint8_t* const src = static_cast<const uint8_t*>(in.src);
  const int64_t up_to = std::min(e.next_start + 2 * int64_t{kBlockSize}, e.stream_limit);
  while (in.pos < in.size && e.bytes_read < up_to) {
    const uint32_t off = uint32_t(e.bytes_read) & kWindowMask;
    const int64_t want =
        std::min<int64_t>({int64_t(in.size - in.pos), up_to - e.bytes_read, int64_t{kWindowSize} - off});
    std::memcpy(e.window.base + off, src + in.pos, size_t(want));
    in.pos += size_t(want);
    e.bytes_read += want;
  }
}

size_t hand_out(vek_encoder& e, vek_out_buffer& out) {
  const size_t k = std::min(e.pending.size() - e.pending_pos, out.size - out.pos);
  if (k > 0) {
    std::memcpy(static_cast<uint8_t*>(out.dst) + out.pos, e.pending.data() + e.pending_pos, k);
    out.pos += k;
    e.pending_pos += k;
  }
  if (e.pending_pos == e.pending.size()) {
    e.pending.clear();  // keeps its capacity
    e.pending_pos = 0;
  }
  return k;
}

// A new stream on the same tables, behind the compressed bytes still to be
// handed out.
void begin_stream(vek_encoder& e) {
  // The finders keep their place in the stream; the next stream's first
  // block starts them afresh.
  if (e.begun) stop_pipeline(e);
  // Only what the last stream touched goes back to zero.
  rezero(e.window.base, size_t(std::min<int64_t>(e.bytes_read, kWindowSize)));
  clear_finders(e.finders);
  init_token_models(e.models);
  e.slices_coded = 0;
  e.slice.first_slice = true;
  e.slice.flat_next = false;
  e.slice.dense_slices = 0;
  e.slice.history_from = 1;
  e.filter = X86Filter{};
  e.next_block_filtered = false;
  e.sink = ByteSink{&e.pending};
  start_encoding(e.cs, &e.sink);
  e.bytes_read = 0;
  e.next_start = 0;
  e.blocks = 0;
  e.first_decided = false;
  e.finished = false;
  e.ending = false;
}

void next_stream(vek_encoder& e) {
  e.prior_in += e.bytes_read;
  e.prior_out += coded_bytes(e.cs);
  e.prior_blocks += e.blocks;
  ++e.prior_streams;
  begin_stream(e);
}

vek_status encode(vek_encoder& e, vek_out_buffer& out, vek_in_buffer& in, vek_action action) {
  for (;;) {
    hand_out(e, out);
    if (e.pending.size() > e.pending_pos) return VEK_OK;  // no room: call again
    if (e.done) return VEK_STREAM_END;
    if (e.finished) {
      if (in.pos < in.size) {
        next_stream(e);
      } else if (action == VEK_RUN) {
        return VEK_OK;
      } else {
        e.done = action == VEK_FINISH;
        return VEK_STREAM_END;  // a flush, or the end, is complete
      }
    }
    take_input(e, in);
    // Input past the limit: this stream ends with what it holds.
    if (e.bytes_read == e.stream_limit && in.pos < in.size) e.ending = true;
    const bool ending = e.ending || (action != VEK_RUN && in.pos == in.size);
    // A flush with nothing given since the last stream ended adds nothing
    // (an input with no streams at all ends as one empty stream).
    if (ending && e.bytes_read == 0 && action == VEK_FLUSH) return VEK_STREAM_END;
    if (!e.first_decided && (e.bytes_read >= kBlockSize || ending)) {
      decide_filter(e, e.window.base, int32_t(std::min<int64_t>(e.bytes_read, kBlockSize)));
      e.first_decided = true;
    }
    if (e.bytes_read >= e.next_start + 2 * int64_t{kBlockSize} || (ending && e.next_start < e.bytes_read)) {
      const int32_t start = int32_t(e.next_start);
      const int32_t end = int32_t(std::min<int64_t>(e.bytes_read, e.next_start + kBlockSize));
      // Finders pay off only past one block (starting them costs about a
      // millisecond), and they join only at the stream's start: they count
      // slices from 0.
      if (start == 0 && e.bytes_read > end && e.pipeline.finders == 0 && e.strategy.batched)
        start_pipeline(e);
      encode_block(e, start, end);
      e.next_start += kBlockSize;
      if (e.sink.error) return e.failed = VEK_OUT_OF_MEMORY;
      hand_out(e, out);
      return VEK_OK;  // one block per call, so that callers can show progress
    } else if (ending) {
      encode_block_header(e.cs, 0);
      finish_encoding(e.cs);
      e.finished = true;
    } else {
      return VEK_OK;  // more input wanted
    }
    if (e.sink.error) return e.failed = VEK_OUT_OF_MEMORY;
  }
}

}  // namespace

namespace vek {

vek_status compress_whole(vek_encoder* e, vek_out_buffer& out, vek_in_buffer& in) {
  // Each call returns after a block; it stopped for room when output waits.
  vek_status s = VEK_OK;
  while (s == VEK_OK) {
    s = vek_compress_stream(e, &out, &in, VEK_FINISH);
    if (s == VEK_OK && vek_encoder_pending(e) > 0) return VEK_OUTPUT_TOO_SMALL;
  }
  return s == VEK_STREAM_END ? VEK_OK : s;
}

}  // namespace vek

extern "C" {

int vek_usable_cores(void) {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  return int(std::max(std::thread::hardware_concurrency(), 1u));
}

vek_status vek_encoder_create(vek_encoder** out) {
  if (out == nullptr) return VEK_BAD_ARGUMENT;
  *out = nullptr;
  vek_encoder* e = new_handle<vek_encoder>();
  if (e == nullptr) return VEK_OUT_OF_MEMORY;
  try {
    // Room for what a block can make, so that steady coding does not grow it.
    e->pending.reserve(4 * size_t{kCodedBufferSize});
  } catch (...) {
    delete_handle(e);
    return VEK_OUT_OF_MEMORY;
  }
  // The match finder is obtained by the first call, once the level is known.
  if (!window_obtain(e->window)) {
    vek_encoder_destroy(e);
    return VEK_OUT_OF_MEMORY;
  }
  (void)price_table();
  vek_encoder_reset(e);
  *out = e;
  return VEK_OK;
}

void vek_encoder_destroy(vek_encoder* e) {
  if (e == nullptr) return;
  stop_pipeline(*e);
  window_release(e->window);
  release_finders(e->finders);
  delete_handle(e);
}

vek_status vek_encoder_set_threads(vek_encoder* e, int threads) {
  if (e == nullptr || e->begun || threads < 0 || threads > VEK_MAX_THREADS) return VEK_BAD_ARGUMENT;
  if (threads == 0) threads = std::min(vek_usable_cores(), VEK_MAX_THREADS);
  if (threads == e->threads) return VEK_OK;
  stop_pipeline(*e);  // the first call starts the finders the level uses
  e->threads = threads;
  return VEK_OK;
}

vek_status vek_encoder_set_level(vek_encoder* e, int level) {
  if (e == nullptr || e->begun) return VEK_BAD_ARGUMENT;
  if (level == 0) level = VEK_LEVEL_DEFAULT;
  if (level < VEK_LEVEL_MIN || level > VEK_LEVEL_MAX) return VEK_BAD_ARGUMENT;
  e->level = level;
  return VEK_OK;
}

vek_status vek_encoder_reset(vek_encoder* e) {
  if (e == nullptr) return VEK_BAD_ARGUMENT;
  e->pending.clear();
  e->pending_pos = 0;
  begin_stream(*e);
  e->begun = false;
  e->done = false;
  e->failed = VEK_OK;
  e->prior_in = e->prior_out = e->prior_blocks = e->prior_streams = 0;
  e->guard = ActionGuard{};
  return VEK_OK;
}

size_t vek_encoder_pending(const vek_encoder* e) {
  return e == nullptr ? 0 : e->pending.size() - e->pending_pos;
}

vek_status vek_encoder_progress(const vek_encoder* e, vek_progress* p) {
  if (e == nullptr || p == nullptr) return VEK_BAD_ARGUMENT;
  p->in = e->prior_in + std::min(e->next_start, e->bytes_read);
  p->out = e->prior_out + coded_bytes(e->cs);
  p->blocks = e->prior_blocks + e->blocks;
  p->streams = e->prior_streams + (e->finished ? 1 : 0);
  return VEK_OK;
}

vek_status vek_compress_stream(vek_encoder* e, vek_out_buffer* out, vek_in_buffer* in, vek_action action) {
  if (e == nullptr || out == nullptr || in == nullptr || out->pos > out->size || in->pos > in->size ||
      (out->dst == nullptr && out->size > 0) || (in->src == nullptr && in->size > 0) ||
      (action != VEK_RUN && action != VEK_FINISH && action != VEK_FLUSH) ||
      !guard_allows(e->guard, *in, action))
    return VEK_BAD_ARGUMENT;
  if (e->failed != VEK_OK) return e->failed;
  if (e->done && in->pos < in->size) return VEK_BAD_ARGUMENT;  // input after the end
  if (!e->begun && !obtain_finder(*e)) return e->failed = VEK_OUT_OF_MEMORY;
  e->begun = true;
  const vek_status s = encode(*e, *out, *in, action);
  guard_note(e->guard, *in, action, s);
  return s;
}

}  // extern "C"
