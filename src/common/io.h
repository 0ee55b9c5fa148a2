// Plain byte sources and sinks in memory: what the coded stream reads from
// and writes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vek {

struct ByteSource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  bool eof = false;
};

// Appends to a vector; growth that fails is reported as out of memory.
struct ByteSink {
  std::vector<uint8_t>* buffer = nullptr;
  bool error = false;
};

// Reads up to n bytes; fewer only at the end of the source.
size_t source_read(ByteSource& src, uint8_t* dst, size_t n);
// Writes all n bytes or sets error; returns the count written.
size_t sink_write(ByteSink& sink, const uint8_t* data, size_t n);

}  // namespace vek
