// Plain byte sources and sinks: a FILE* or a memory buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek/vek.h"

namespace vek {

struct ByteSource {
  Input input;
  size_t mem_pos = 0;
  bool eof = false;
  bool error = false;
};

struct ByteSink {
  Output output;
  bool error = false;
};

// Reads up to n bytes, looping over short reads, so that only the end of the
// input (or an error) gives fewer than n.
size_t source_read(ByteSource& src, uint8_t* dst, size_t n);
// Writes all n bytes or sets error; returns the count written.
size_t sink_write(ByteSink& sink, const uint8_t* data, size_t n);

}  // namespace vek
