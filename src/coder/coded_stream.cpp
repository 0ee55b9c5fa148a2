/*
 * Moves range-coded bytes between a fixed buffer and a sink or source, and holds the carry and
 * start-up steps of the coder. The encoder settles one byte per renormalization and must be
 * finished to push out the rest. A decoder either pulls from its source or is fed by appending, in
 * which case it is primed after the first bytes arrive. When decoding, buffer_origin is the stream
 * position of buffer[0] and file_bytes the total received, so their difference is the number of
 * bytes held.
 */
#include "coder/coded_stream.h"

#include <cstring>

namespace vek {

static void write_coded_byte(CodedStream& cs, uint32_t b) {
  cs.buffer[cs.cursor++] = uint8_t(b);
  if (cs.cursor == kCodedBufferSize) {
    // Written out the moment it fills, not when the next byte arrives.
    cs.buffer_origin += int64_t(sink_write(*cs.sink, cs.buffer, kCodedBufferSize));
    cs.cursor = 0;
  }
}

void start_encoding(CodedStream& cs, ByteSink* sink) {
  cs.sink = sink;
  cs.cursor = 0;
  cs.buffer_origin = 0;
  cs.range = 0x80000000u;
  cs.pending_ff = 0;
  cs.low = 0;
  cs.cache = 0;
}

void encoder_renormalize(CodedStream& cs) {
  // A byte is settled unless it is 0xFF without a carry: a later carry would
  // turn such a byte into 0x00 and add one to cache, so it is held instead.
  if (cs.low < 0x7F800000u || cs.low >= 0x80000000u) {
    // With low 0x81000000, cache 0x12 and one byte held, this writes 0x13 and 0x00 and leaves 0x02
    // in cache.
    const uint32_t carry = cs.low >> 31;
    write_coded_byte(cs, (cs.cache + carry) & 0xFF);
    for (; cs.pending_ff > 0; --cs.pending_ff) write_coded_byte(cs, (0xFF + carry) & 0xFF);
    cs.cache = uint8_t(cs.low >> 23);
  } else {
    ++cs.pending_ff;
  }
  cs.low = (cs.low << 8) & 0x7FFFFFFFu;
  cs.range <<= 8;
}

void finish_encoding(CodedStream& cs) {
  encode_direct_bits(cs, 0xFFFF, 16);
  encode_direct_bits(cs, 0, 16);
  // The first call writes cache and the next four the bytes of low. By the fifth, low is 0, so any
  // held 0xFF bytes are written too.
  for (int i = 0; i < 5; ++i) encoder_renormalize(cs);
  if (cs.cursor > 0) {
    cs.buffer_origin += int64_t(sink_write(*cs.sink, cs.buffer, size_t(cs.cursor)));
    cs.cursor = 0;
  }
}

void coded_stream_refill(CodedStream& cs) {
  cs.buffer_origin += kCodedBufferSize;
  cs.file_bytes += int64_t(source_read(*cs.source, cs.buffer, kCodedBufferSize));
}

// Moves the unread tail to the front and fills the space behind it. cs.cursor is not changed here.
void coded_stream_slide(CodedStream& cs, int32_t cursor) {
  const int32_t keep = kCodedBufferSize - cursor;
  std::memmove(cs.buffer, cs.buffer + cursor, size_t(keep));
  cs.buffer_origin += cursor;
  cs.file_bytes += int64_t(source_read(*cs.source, cs.buffer + keep, size_t(kCodedBufferSize - keep)));
}

bool start_decoding(CodedStream& cs, ByteSource* source) {
  cs.source = source;
  cs.cursor = kCodedBufferSize;
  // One buffer before the start, so that the first refill brings it to 0.
  cs.buffer_origin = -kCodedBufferSize;
  cs.range = 0x80000000u;
  cs.code = 0;
  cs.file_bytes = 0;
  RangeDecoder rd = load_decoder(cs);
  coded_stream_refill(cs);
  rd.next = cs.buffer;
  if (cs.file_bytes == 0) return false;
  for (int i = 0; i < 5; ++i) rd.code = (rd.code << 8) + read_coded_byte(rd, cs);
  store_decoder(cs, rd);
  return true;
}

void start_fed_decoding(CodedStream& cs, ByteSource* empty_source) {
  cs.source = empty_source;
  cs.cursor = 0;
  cs.buffer_origin = 0;
  cs.range = 0x80000000u;
  cs.code = 0;
  cs.file_bytes = 0;
}

void prime_fed_decoding(CodedStream& cs) {
  RangeDecoder rd = load_decoder(cs);
  for (int i = 0; i < 5; ++i) rd.code = (rd.code << 8) + read_coded_byte(rd, cs);
  store_decoder(cs, rd);
}

// With file_bytes 1000, buffer_origin 600 and cursor 300, the 100 unread bytes move to the front
// and buffer_origin becomes 900.
void coded_stream_compact(CodedStream& cs) {
  const int64_t unread = cs.file_bytes - cs.buffer_origin - cs.cursor;
  if (unread > 0) std::memmove(cs.buffer, cs.buffer + cs.cursor, size_t(unread));
  cs.buffer_origin += cs.cursor;
  cs.cursor = 0;
}

// May take fewer than n bytes, even 0 when the buffer is full of unread data; the caller must
// offer the rest again.
size_t coded_stream_append(CodedStream& cs, const uint8_t* data, size_t n) {
  int64_t held = cs.file_bytes - cs.buffer_origin;
  if (held >= kCodedBufferSize && cs.cursor > 0) {
    coded_stream_compact(cs);
    held = cs.file_bytes - cs.buffer_origin;
  }
  const size_t room = size_t(kCodedBufferSize - held);
  const size_t k = n < room ? n : room;
  if (k > 0) std::memcpy(cs.buffer + held, data, k);
  cs.file_bytes += int64_t(k);
  return k;
}

}  // namespace vek
