#include <new>

#include "driver/driver.h"

namespace vek {

int32_t decode_block_header(RangeDecoder& rd, CodedStream& cs) {
  if (decode_bit(rd, cs, 4095)) return kBlockSize;
  return int32_t(decode_direct_bits(rd, cs, 17));
}

Status decoder_create(Decoder** out) {
  if (out == nullptr) return Status::bad_argument;
  *out = nullptr;
  Decoder* d = new (std::nothrow) Decoder();
  if (d == nullptr) return Status::out_of_memory;
  if (!window_obtain(d->window) || !rings_obtain(d->rings)) {
    decoder_destroy(d);
    return Status::out_of_memory;
  }
  init_token_models(d->models);
  *out = d;
  return Status::ok;
}

void decoder_destroy(Decoder* d) {
  if (d == nullptr) return;
  window_release(d->window);
  rings_release(d->rings);
  delete d;
}

const char* decoder_error_detail(const Decoder* d) {
  return d == nullptr ? "no decoder" : decode_check_text(d->check);
}

Status decoder_begin(Decoder* d, Input input) {
  if (d == nullptr || d->begun) return Status::bad_argument;
  if (input.file == nullptr && input.data == nullptr && input.size > 0) return Status::bad_argument;
  d->begun = true;
  d->source = ByteSource{input};
  if (!start_decoding(d->cs, &d->source))
    d->failed = Status::empty_stream;
  else if (d->source.error)
    d->failed = Status::read_failed;
  return d->failed;
}

static Status reject(Decoder& d, DecodeCheck c) {
  d.check = c;
  if (d.source.error) return d.failed = Status::read_failed;
  if (c == DecodeCheck::truncated) return d.failed = Status::truncated_stream;
  if (c == DecodeCheck::trailing) return d.failed = Status::trailing_data;
  return d.failed = Status::corrupt_stream;
}

// A valid stream never makes the decoder read past the end of the file: the
// flush leaves four bytes beyond the last one the end marker needs.
static bool read_past_end(const Decoder& d) { return consumed_bytes(d.cs) > d.cs.file_bytes; }

// After the end marker: exactly the four flush bytes the decoder never reads
// must follow, and nothing after them.
static DecodeCheck check_stream_end(Decoder& d) {
  constexpr int64_t kUnreadFlushBytes = 4;
  const int64_t expected = consumed_bytes(d.cs) + kUnreadFlushBytes;
  if (d.cs.file_bytes < expected) return DecodeCheck::truncated;
  if (d.cs.file_bytes > expected) return DecodeCheck::trailing;
  uint8_t probe;
  if (source_read(d.source, &probe, 1) != 0) return DecodeCheck::trailing;
  return DecodeCheck::ok;
}

Status decoder_step(Decoder* d, Output output, Progress* progress) {
  if (d == nullptr || !d->begun || d->finished) return Status::bad_argument;
  if (d->failed != Status::ok) return d->failed;
  if (output.file == nullptr && output.buffer == nullptr) return Status::bad_argument;
  d->sink.output = output;
  Progress p{};

  RangeDecoder rd = load_decoder(d->cs);
  const int32_t length = decode_block_header(rd, d->cs);
  const bool filtered = length != 0 && decode_bit(rd, d->cs, 16);
  store_decoder(d->cs, rd);
  if (read_past_end(*d)) return reject(*d, DecodeCheck::truncated);

  if (length == 0) {
    const DecodeCheck c = check_stream_end(*d);
    if (c != DecodeCheck::ok) return reject(*d, c);
    if (output.file != nullptr && std::fflush(output.file) != 0) d->sink.error = true;
    if (d->sink.error) return d->failed = Status::write_failed;
    d->finished = true;
    p.done = true;
  } else {
    // Every block but the last is full, so no block crosses the window's end.
    if (d->short_block_seen) return reject(*d, DecodeCheck::short_block);
    if (d->start + length > max_input_size) return reject(*d, DecodeCheck::position_limit);
    d->short_block_seen = length < kBlockSize;
    const int32_t start = int32_t(d->start), end = start + length;
    const DecodeCheck c = decode_block(d->models, d->cs, d->rings, d->window.base, start, end);
    if (read_past_end(*d)) return reject(*d, DecodeCheck::truncated);
    if (c != DecodeCheck::ok) return reject(*d, c);
    const uint8_t* block = d->window.base + window_offset(start);
    unfilter_block_for_decoding(d->filter, filtered, block, length, d->unfilter);
    if (filtered) block = d->unfilter;
    sink_write(d->sink, block, size_t(length));
    if (d->sink.error) return d->failed = Status::write_failed;
    d->start = end;
    p.block = true;
    p.out = end;
  }
  p.in = consumed_bytes(d->cs);
  if (p.done) p.out = d->start;
  if (progress != nullptr) *progress = p;
  return Status::ok;
}

}  // namespace vek
