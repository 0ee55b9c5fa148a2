#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/memory.h"
#include "driver/decoder_handle.h"

using namespace vek;

namespace vek {

int32_t decode_block_header(RangeDecoder& rd, CodedInput& cs) {
  if (decode_bit(rd, cs, 4095)) return kBlockSize;
  return int32_t(decode_direct_bits(rd, cs, 17));
}

}  // namespace vek

namespace {

// A new stream on the same tables; what counts across concatenated streams
// (blocks, offsets, the output so far) is the caller's to keep or clear.
void begin_stream(vek_decoder& d) {
  // Only what the last stream wrote goes back to zero: a short message
  // costs little to forget.
  const int64_t used = d.block_end != 0 ? d.x : d.start;
  rezero(d.window.base, size_t(std::min<int64_t>(used, kWindowSize)));
  rings_clear(d.rings);
  init_token_models(d.models);
  d.filter = X86Filter{};
  start_fed_decoding(d.cs);
  d.start = 0;
  d.block_end = 0;
  d.x = 0;
  d.published = 0;
  d.undoing = X86Unfilter{};
  d.filtered = false;
  d.primed = false;
  d.short_block_seen = false;
  d.finished = false;
  d.stuck_at = -1;
  d.out_data = nullptr;
  d.out_left = 0;
  d.stream_bytes = 0;
  d.failed = VEK_OK;
  d.check = DecodeCheck::ok;
  d.detail[0] = '\0';
}

}  // namespace

extern "C" {

vek_status vek_decoder_create(vek_decoder** out) {
  if (out == nullptr) return VEK_BAD_ARGUMENT;
  *out = nullptr;
  vek_decoder* d = new_handle<vek_decoder>();
  if (d == nullptr) return VEK_OUT_OF_MEMORY;
  if (!window_obtain(d->window) || !rings_obtain(d->rings)) {
    vek_decoder_destroy(d);
    return VEK_OUT_OF_MEMORY;
  }
  vek_decoder_reset(d);
  *out = d;
  return VEK_OK;
}

void vek_decoder_destroy(vek_decoder* d) {
  if (d == nullptr) return;
  window_release(d->window);
  rings_release(d->rings);
  delete_handle(d);
}

const char* vek_decoder_error_detail(const vek_decoder* d) {
  if (d == nullptr) return "no decoder";
  return d->detail[0] != '\0' ? d->detail : decode_check_text(d->check);
}

vek_status vek_decoder_set_output_limit(vek_decoder* d, uint64_t max_bytes) {
  if (d == nullptr) return VEK_BAD_ARGUMENT;
  d->output_limit = max_bytes;
  return VEK_OK;
}

vek_status vek_decoder_reset(vek_decoder* d) {
  if (d == nullptr) return VEK_BAD_ARGUMENT;
  begin_stream(*d);
  d->blocks = 0;
  d->stream_offset = 0;
  d->prior_out = 0;
  d->prior_streams = 0;
  d->guard = ActionGuard{};
  return VEK_OK;
}

vek_status vek_decoder_set_concatenated(vek_decoder* d, int on) {
  if (d == nullptr) return VEK_BAD_ARGUMENT;
  d->concatenated = on != 0;
  return VEK_OK;
}

size_t vek_decoder_pending(const vek_decoder* d) { return d == nullptr ? 0 : d->out_left; }

vek_status vek_decoder_progress(const vek_decoder* d, vek_progress* p) {
  if (d == nullptr || p == nullptr) return VEK_BAD_ARGUMENT;
  p->in =
      d->stream_offset + (d->finished ? d->stream_bytes : std::min(consumed_bytes(d->cs), d->cs.file_bytes));
  p->out = d->prior_out + (d->block_end != 0 ? d->x : d->start);
  p->blocks = d->blocks;
  p->streams = d->prior_streams + (d->finished ? 1 : 0);
  return VEK_OK;
}

}  // extern "C"

namespace {

vek_status reject(vek_decoder& d, DecodeCheck c) {
  d.check = c;
  // Without a magic number, junk after a stream reads as a damaged stream:
  // say where it began.
  if (d.concatenated)
    std::snprintf(d.detail, sizeof d.detail, "%s, in the stream that begins at byte %lld",
                  decode_check_text(c), static_cast<long long>(d.stream_offset));
  if (c == DecodeCheck::truncated) return d.failed = VEK_TRUNCATED_STREAM;
  return d.failed = VEK_CORRUPT_STREAM;
}

bool read_past_end(const vek_decoder& d) { return consumed_bytes(d.cs) > d.cs.file_bytes; }

// Moves the unread bytes to the front, so that what follows reads without a
// slide (a slide would move bytes under a state that may be taken back).
void unread_to_front(vek_decoder& d) {
  if (d.cs.cursor > 0) coded_stream_compact(d.cs);
}

enum class Step { progress, starved, failed };

// The block header (or the end marker and its flush). Fixed-probability
// bits only, so a header that ran out of bytes is taken back by restoring
// the registers.
Step decode_header(vek_decoder& d) {
  unread_to_front(d);
  CodedInput& cs = d.cs;
  const DecoderMark mark = mark_decoder(cs);
  RangeDecoder rd = load_decoder(cs);
  const int32_t length = decode_block_header(rd, cs);
  const bool filtered = length != 0 && decode_bit(rd, cs, 16);
  store_decoder(cs, rd);
  // The end marker is followed by four flush bytes the decoder never reads.
  constexpr int64_t kUnreadFlushBytes = 4;
  if (read_past_end(d) || (length == 0 && cs.file_bytes < consumed_bytes(cs) + kUnreadFlushBytes)) {
    d.stuck_at = cs.file_bytes;
    rewind_decoder(cs, mark);
    return Step::starved;
  }
  if (length == 0) {
    d.finished = true;
    d.stream_bytes = consumed_bytes(cs) + kUnreadFlushBytes;
    return Step::progress;
  }
  DecodeCheck c = DecodeCheck::ok;
  if (!require(!d.short_block_seen, DecodeCheck::short_block, c) ||
      !require(d.start + length <= VEK_MAX_INPUT_SIZE, DecodeCheck::position_limit, c))
    return reject(d, c), Step::failed;
  if (d.output_limit != 0 && uint64_t(d.prior_out + d.start + length) > d.output_limit) {
    d.failed = VEK_OUTPUT_LIMIT;
    return Step::failed;
  }
  d.short_block_seen = length < kBlockSize;
  d.filtered = filtered;
  d.x = int32_t(d.start);
  d.block_end = d.x + length;
  d.published = 0;
  d.undoing = X86Unfilter{};
  return Step::progress;
}

// Makes the block's newly final bytes ready to hand out: all decoded bytes of
// an unfiltered block, and of a filtered one those its undoing has passed
// (it waits on the ten bytes after each position). Called only once the
// bytes before are handed out.
void publish(vek_decoder& d) {
  const int32_t length = d.block_end - int32_t(d.start);
  // Every block but the last is full, so no block crosses the window's end.
  const uint8_t* block = d.window.base + window_offset(int32_t(d.start));
  const int32_t ready =
      unfilter_block_part(d.filter, d.undoing, d.filtered, block, length, d.x - int32_t(d.start), d.unfilter);
  d.out_data = (d.filtered ? d.unfilter : block) + d.published;
  d.out_left = size_t(ready - d.published);
  d.published = ready;
}

// The input ran out inside the block: what was decoded goes out now.
Step stalled(vek_decoder& d, bool moved) {
  if (!moved) return Step::starved;
  publish(d);
  return Step::progress;
}

// Tokens of the current block: all that the bytes supplied so far surely
// hold, then (once fewer remain than the longest token may take) one at a
// time, each taken back if it ran past them.
Step decode_body(vek_decoder& d, bool last_input) {
  CodedInput& cs = d.cs;
  uint8_t* const base = d.window.base;
  if (last_input) {
    // No more bytes will come, so none is worth waiting for: decode on, and
    // a token that read past the end makes the stream truncated.
    DecodeCheck c = decode_tokens(d.models, cs, d.rings, base, d.x, d.block_end, INT64_MAX);
    if (!require(!read_past_end(d), DecodeCheck::truncated, c) || c != DecodeCheck::ok)
      return reject(d, c), Step::failed;
  }
  bool moved = false;
  while (d.x < d.block_end) {
    const int32_t before = d.x;
    DecodeCheck c = decode_tokens(d.models, cs, d.rings, base, d.x, d.block_end, cs.file_bytes);
    if (c != DecodeCheck::ok) return reject(d, c), Step::failed;
    moved |= d.x != before;
    if (d.x == d.block_end) break;
    if (d.stuck_at >= cs.file_bytes) return stalled(d, moved);
    unread_to_front(d);
    c = decode_token_undoable(d.models, cs, d.rings, base, d.x, d.block_end, d.undo);
    if (read_past_end(d)) {
      undo_token(d.models, cs, d.rings, base, d.x, d.undo);
      d.stuck_at = cs.file_bytes;
      return stalled(d, moved);
    }
    if (c != DecodeCheck::ok) return reject(d, c), Step::failed;
    moved = true;
  }
  publish(d);
  d.start = d.block_end;
  d.block_end = 0;
  d.x = 0;
  ++d.blocks;
  return Step::progress;
}

void hand_out(vek_decoder& d, vek_out_buffer& out) {
  const size_t k = std::min(d.out_left, out.size - out.pos);
  if (k == 0) return;
  std::memcpy(static_cast<uint8_t*>(out.dst) + out.pos, d.out_data, k);
  out.pos += k;
  d.out_data += k;
  d.out_left -= k;
}

// Bytes of this call past what the decoder has used go back to the caller:
// past the stream's end they are the caller's (or the next stream's), before
// it they come again.
void give_back(vek_decoder& d, vek_in_buffer& in, size_t taken_before) {
  CodedInput& cs = d.cs;
  const int64_t used = d.finished ? d.stream_bytes : consumed_bytes(cs);
  const int64_t unused = std::min<int64_t>(cs.file_bytes - used, int64_t(in.pos - taken_before));
  if (unused > 0) {
    in.pos -= size_t(unused);
    coded_stream_give_back(cs, unused);
    if (d.stuck_at >= cs.file_bytes) d.stuck_at = -1;
  }
}

// The next of concatenated streams, on the same tables.
void next_stream(vek_decoder& d) {
  const int64_t offset = d.stream_offset + d.stream_bytes, out = d.prior_out + d.start;
  begin_stream(d);
  d.stream_offset = offset;
  d.prior_out = out;
  ++d.prior_streams;
}

vek_status decode(vek_decoder& d, vek_out_buffer& out, vek_in_buffer& in, vek_action action) {
  CodedInput& cs = d.cs;
  const uint8_t* const src = static_cast<const uint8_t*>(in.src);
  size_t taken_before = in.pos;
  const int64_t blocks_before = d.blocks;
  for (;;) {
    hand_out(d, out);
    if (d.out_left > 0) break;
    if (d.finished) {
      if (!d.concatenated) break;
      // A stream ends in the call that brings its last bytes (a call that
      // waits keeps only bytes of its stream), so the bytes past it are all
      // of this call.
      assert(in.pos - taken_before >= size_t(cs.file_bytes - d.stream_bytes));
      give_back(d, in, taken_before);
      if (in.pos == in.size) break;
      next_stream(d);
      taken_before = in.pos;
    }
    // One block per call, so that callers can show progress.
    if (d.blocks != blocks_before) break;
    // Take what input there is room for; bytes not used are given back below.
    in.pos += coded_stream_append(cs, src + in.pos, in.size - in.pos);
    Step step;
    if (!d.primed) {
      if (cs.file_bytes < kPrimingBytes) {
        step = Step::starved;
      } else if (cs.buffer[cs.cursor] != 0) {
        // The coder's first byte never carries, so it is 0x00 in every
        // stream; anything else is junk, not an empty stream.
        return reject(d, DecodeCheck::first_byte);
      } else {
        prime_fed_decoding(cs);
        d.primed = true;
        step = Step::progress;
      }
    } else if (d.block_end == 0) {
      step = decode_header(d);
    } else {
      step = decode_body(d, action == VEK_FINISH && in.pos == in.size);
    }
    if (step == Step::failed) return d.failed;
    if (step == Step::starved && in.pos == in.size) {
      if (action != VEK_FINISH) return VEK_OK;
      if (cs.file_bytes == 0) return d.failed = VEK_EMPTY_STREAM;
      return reject(d, DecodeCheck::truncated);
    }
  }
  give_back(d, in, taken_before);
  if (!d.finished || d.out_left > 0) return VEK_OK;
  // Concatenated, more may follow until the caller says it will not.
  return !d.concatenated || (action == VEK_FINISH && in.pos == in.size) ? VEK_STREAM_END : VEK_OK;
}

}  // namespace

extern "C" vek_status vek_decompress_stream(vek_decoder* d, vek_out_buffer* out, vek_in_buffer* in,
                                            vek_action action) {
  if (d == nullptr || out == nullptr || in == nullptr || out->pos > out->size || in->pos > in->size ||
      (out->dst == nullptr && out->size > 0) || (in->src == nullptr && in->size > 0) ||
      (action != VEK_RUN && action != VEK_FINISH) || !guard_allows(d->guard, *in, action))
    return VEK_BAD_ARGUMENT;
  if (d->failed != VEK_OK) return d->failed;
  const vek_status s = decode(*d, *out, *in, action);
  guard_note(d->guard, *in, action, s);
  return s;
}
