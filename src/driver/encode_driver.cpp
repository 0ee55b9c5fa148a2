#include <algorithm>
#include <chrono>
#include <new>

#include "driver/driver.h"

namespace vek {

void encode_block_header(CodedStream& cs, int32_t length) {
  encode_bit(cs, length == kBlockSize, 4095);
  if (length < kBlockSize) encode_direct_bits(cs, uint32_t(length), 17);
}

// Reads until bytes_read reaches target or the input ends; requests never
// reach past the window's end, and every read before the end is a whole one,
// so requests start at multiples of 131072.
static Status fill_window(Encoder& e, int64_t target) {
  while (e.bytes_read < target && !e.source.eof && !e.source.error) {
    const uint32_t off = uint32_t(e.bytes_read) & kWindowMask;
    const int64_t want = std::min<int64_t>({kBlockSize, target - e.bytes_read, int64_t{kWindowSize} - off});
    e.bytes_read += int64_t(source_read(e.source, e.window.base + off, size_t(want)));
    if (e.bytes_read > max_input_size) return Status::input_too_large;
  }
  return e.source.error ? Status::read_failed : Status::ok;
}

// Decides a block's flag as soon as it is read, and filters it in place.
static void decide_filter(Encoder& e, uint8_t* block, int32_t length) {
  e.next_block_filtered = filter_block_for_encoding(e.filter, block, length);
}

Status encoder_create(Encoder** out) {
  if (out == nullptr) return Status::bad_argument;
  *out = nullptr;
  Encoder* e = new (std::nothrow) Encoder();
  if (e == nullptr) return Status::out_of_memory;
  if (!window_obtain(e->window) || !init_context_trees(e->trees)) {
    encoder_destroy(e);
    return Status::out_of_memory;
  }
  init_token_models(e->models);
  (void)price_table();
  *out = e;
  return Status::ok;
}

static void stop_pipeline(Encoder& e) {
  MatchPipeline& mp = e.pipeline;
  if (mp.finders == 0) return;
  {
    std::lock_guard<std::mutex> lock(mp.mu);
    mp.stop = true;
  }
  mp.cv.notify_all();
  for (int w = 0; w < mp.finders; ++w) mp.worker[w].join();
  mp.finders = 0;
}

static double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A worker: finds, for its own context bytes, the slices of each published
// block in order, each into the batch the parser has handed back.
static void match_worker(Encoder* e, int me) {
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
    find_slice(e->trees, e->window.base, int32_t(pos), int32_t(end), e->batch[n % kBatches], mp.owned[me]);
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

Status encoder_set_threads(Encoder* e, int threads) {
  if (e == nullptr || e->begun) return Status::bad_argument;
  MatchPipeline& mp = e->pipeline;
  if (threads <= 1 || mp.finders != 0) return Status::ok;
  const int finders = std::min(threads - 1, kMaxFinders);
  // Context bytes dealt round-robin: neighbouring bytes (letters, digits)
  // are the busy ones, so this spreads them.
  for (int w = 0; w < finders; ++w)
    for (int c = 0; c < 256; ++c) mp.owned[w][c] = c % finders == w;
  try {
    for (int w = 0; w < finders; ++w) {
      mp.worker[w] = std::thread(match_worker, e, w);
      mp.finders = w + 1;
    }
  } catch (...) {
    // Fewer threads than asked for: start over with one finder per context
    // split that did start (or none, then the main thread finds).
    stop_pipeline(*e);
    mp.stop = false;
  }
  return Status::ok;
}

void encoder_destroy(Encoder* e) {
  if (e == nullptr) return;
  stop_pipeline(*e);
  window_release(e->window);
  context_trees_release(e->trees);
  delete e;
}

Status encoder_begin(Encoder* e, Input input, Output output) {
  if (e == nullptr || e->begun) return Status::bad_argument;
  if (input.file == nullptr && input.data == nullptr && input.size > 0) return Status::bad_argument;
  if (output.file == nullptr && output.buffer == nullptr) return Status::bad_argument;
  e->begun = true;
  e->source = ByteSource{input};
  e->sink = ByteSink{output};
  start_encoding(e->cs, &e->sink);
  Status s = fill_window(*e, kBlockSize);
  if (s == Status::ok)
    decide_filter(*e, e->window.base, int32_t(std::min<int64_t>(e->bytes_read, kBlockSize)));
  return e->failed = s;
}

// Deals the context bytes of the block [start, end) among the workers and the
// parser's thread, called while no worker is busy. The parser's thread takes
// the share of the finding that evens the last block's times: its parsing
// plus its share against each worker's part of the rest. Each byte's count of
// positions in the block stands for its finding work; the bytes go, busiest
// first, to whichever thread lies furthest below its target.
static void deal_contexts(Encoder& e, int32_t start, int32_t end) {
  MatchPipeline& mp = e.pipeline;
  const int w = mp.finders;
  double find = mp.main_find_seconds;
  for (int i = 0; i < w; ++i) find += mp.worker_find_seconds[i];
  if (find > 0) {
    const double share = (find / w - mp.parse_seconds) / (find * (1 + 1.0 / w));
    const double clamped = std::clamp(share, 0.0, 0.5);
    mp.main_share = mp.main_share < 0 ? clamped : (mp.main_share + clamped) / 2;
  } else if (mp.main_share < 0) {
    return;  // nothing measured yet: keep the dealing of encoder_set_threads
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

// One block: header, flag, the read-ahead and filtering of the next block
// (before any position of this one is coded, so the parser sees the next
// block's filtered bytes near the end), then the slices.
static Status encode_block(Encoder& e, int32_t start, int32_t end) {
  encode_block_header(e.cs, end - start);
  encode_bit(e.cs, e.next_block_filtered, 16);
  if (end - start == kBlockSize) {
    const Status s = fill_window(e, int64_t{end} + kBlockSize);
    if (s != Status::ok) return s;
    const int32_t next_len = int32_t(std::min<int64_t>(e.bytes_read, int64_t{end} + kBlockSize) - end);
    decide_filter(e, e.window.base + window_offset(end), next_len);
  }
  EncoderParts parts{e.models, e.cs, e.slice, e.window.base};
  MatchPipeline& mp = e.pipeline;
  if (mp.finders > 0) {
    {
      std::lock_guard<std::mutex> lock(mp.mu);
      deal_contexts(e, start, end);
      mp.published_end = end;
    }
    mp.cv.notify_all();
  }
  for (int32_t s = start; s < end; s += kSliceSize) {
    const int slot = int(e.slices_coded % kBatches);
    MatchBatch& batch = e.batch[slot];
    const int32_t slice_end = std::min(end, s + kSliceSize);
    if (mp.finders > 0) {
      if (mp.main_finds) {
        const double t0 = now_seconds();
        find_slice(e.trees, e.window.base, s, slice_end, batch, mp.main_owned);
        mp.main_find_seconds += now_seconds() - t0;
      }
      std::unique_lock<std::mutex> lock(mp.mu);
      mp.cv.wait(lock, [&] { return mp.done[slot] == mp.finders; });
    } else {
      find_slice(e.trees, e.window.base, s, slice_end, batch);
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
  return e.sink.error ? Status::write_failed : Status::ok;
}

Status encoder_step(Encoder* e, Progress* progress) {
  if (e == nullptr || !e->begun || e->finished) return Status::bad_argument;
  if (e->failed != Status::ok) return e->failed;
  Progress p{};
  if (e->next_start < e->bytes_read) {
    const int32_t start = int32_t(e->next_start);
    const int32_t end = int32_t(std::min<int64_t>(e->bytes_read, e->next_start + kBlockSize));
    e->failed = encode_block(*e, start, end);
    e->next_start += kBlockSize;
    p.block = true;
    p.in = end;
  } else {
    encode_block_header(e->cs, 0);
    finish_encoding(e->cs);
    if (e->sink.output.file != nullptr && std::fflush(e->sink.output.file) != 0) e->sink.error = true;
    if (e->sink.error) e->failed = Status::write_failed;
    e->finished = true;
    p.done = true;
    p.in = e->bytes_read;
  }
  p.out = coded_bytes(e->cs);
  if (progress != nullptr) *progress = p;
  return e->failed;
}

}  // namespace vek
