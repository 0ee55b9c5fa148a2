#include "common/io.h"

#include <cstdlib>
#include <cstring>

namespace vek {

size_t source_read(ByteSource& src, uint8_t* dst, size_t n) {
  if (src.eof || src.error || n == 0) return 0;
  if (src.input.file == nullptr) {
    const size_t left = src.input.size - src.mem_pos;
    const size_t k = left < n ? left : n;
    if (k > 0) std::memcpy(dst, static_cast<const uint8_t*>(src.input.data) + src.mem_pos, k);
    src.mem_pos += k;
    if (k < n) src.eof = true;
    return k;
  }
  size_t got = 0;
  while (got < n) {
    const size_t k = std::fread(dst + got, 1, n - got, src.input.file);
    got += k;
    if (k == 0) {
      if (std::ferror(src.input.file))
        src.error = true;
      else
        src.eof = true;
      break;
    }
  }
  return got;
}

size_t sink_write(ByteSink& sink, const uint8_t* data, size_t n) {
  if (sink.error) return 0;
  if (sink.output.file == nullptr) {
    if (sink.output.buffer == nullptr) {
      sink.error = true;
      return 0;
    }
    try {
      sink.output.buffer->insert(sink.output.buffer->end(), data, data + n);
    } catch (...) {  // the library reports, it never throws
      sink.error = true;
      return 0;
    }
    return n;
  }
  const size_t k = std::fwrite(data, 1, n, sink.output.file);
  if (k != n) sink.error = true;
  return k;
}

}  // namespace vek
