/*
 * Copies bytes out of a memory source and appends them to a vector sink.
 */
#include "common/io.h"

#include <cstring>

namespace vek {

size_t source_read(ByteSource& src, uint8_t* dst, size_t n) {
  if (src.eof || n == 0) return 0;
  const size_t left = src.size - src.pos;
  const size_t k = left < n ? left : n;
  if (k > 0) std::memcpy(dst, src.data + src.pos, k);
  src.pos += k;
  // Only a short read sets eof; one ending exactly at the last byte leaves it false until the
  // next.
  if (k < n) src.eof = true;
  return k;
}

size_t sink_write(ByteSink& sink, const uint8_t* data, size_t n) {
  if (sink.error || sink.buffer == nullptr) {
    sink.error = true;
    return 0;
  }
  try {
    sink.buffer->insert(sink.buffer->end(), data, data + n);
  } catch (...) {  // the library reports, it never throws
    sink.error = true;
    return 0;
  }
  return n;
}

}  // namespace vek
