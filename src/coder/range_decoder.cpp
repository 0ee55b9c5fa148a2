/*
 * Keeps CodedInput's buffer supplied and sets up the decoder's registers. A pulled stream begins
 * with start_decoding, after which refill or slide tops the buffer up from the source. A fed one
 * goes through start_fed_decoding, then coded_stream_append until kPrimingBytes bytes are held,
 * then prime_fed_decoding.
 */
#include "coder/range_decoder.h"

#include <cstring>

namespace vek {

void coded_stream_refill(CodedInput& cs) {
  cs.buffer_origin += kCodedBufferSize;
  if (cs.source != nullptr) cs.file_bytes += int64_t(source_read(*cs.source, cs.buffer, kCodedBufferSize));
}

void coded_stream_slide(CodedInput& cs, int32_t cursor) {
  const int32_t keep = kCodedBufferSize - cursor;
  std::memmove(cs.buffer, cs.buffer + cursor, size_t(keep));
  cs.buffer_origin += cursor;
  if (cs.source != nullptr)
    cs.file_bytes += int64_t(source_read(*cs.source, cs.buffer + keep, size_t(kCodedBufferSize - keep)));
}

bool start_decoding(CodedInput& cs, ByteSource* source) {
  cs.source = source;
  // Cursor at the end and origin one buffer below zero add up to 0 bytes consumed; the refill
  // below then brings the origin to 0.
  cs.cursor = kCodedBufferSize;
  cs.buffer_origin = -kCodedBufferSize;
  cs.range = kStartRange;
  cs.code = 0;
  cs.file_bytes = 0;
  RangeDecoder rd = load_decoder(cs);
  coded_stream_refill(cs);
  rd.next = cs.buffer;
  if (cs.file_bytes == 0) return false;
  // code holds four bytes, so the fifth shift drops the first: 00 11 22 33 44 leaves 0x11223344.
  for (int i = 0; i < kPrimingBytes; ++i) rd.code = (rd.code << 8) + read_coded_byte(rd, cs);
  store_decoder(cs, rd);
  return true;
}

void start_fed_decoding(CodedInput& cs) {
  cs.source = nullptr;
  cs.cursor = 0;
  cs.buffer_origin = 0;
  cs.range = kStartRange;
  cs.code = 0;
  cs.file_bytes = 0;
}

void prime_fed_decoding(CodedInput& cs) {
  RangeDecoder rd = load_decoder(cs);
  for (int i = 0; i < kPrimingBytes; ++i) rd.code = (rd.code << 8) + read_coded_byte(rd, cs);
  store_decoder(cs, rd);
}

void coded_stream_compact(CodedInput& cs) {
  const int64_t unread = cs.file_bytes - cs.buffer_origin - cs.cursor;
  if (unread > 0) std::memmove(cs.buffer, cs.buffer + cs.cursor, size_t(unread));
  // The origin gains what the cursor loses, so consumed_bytes stays the same.
  cs.buffer_origin += cs.cursor;
  cs.cursor = 0;
}

size_t coded_stream_append(CodedInput& cs, const uint8_t* data, size_t n) {
  int64_t held = cs.file_bytes - cs.buffer_origin;
  // Compacts only when full: with cursor 131000, 72 unread bytes move and 131000 become free.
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
