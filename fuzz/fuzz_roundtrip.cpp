// Whatever goes in must come back out, byte for byte, with every status ok,
// at the compression level the input's last byte picks (1 to 9).
//
// Inputs are small (a few KB), which never reaches a second block. An input
// starting with kExpand is therefore grown instead: its remaining bytes are
// repeated, each pass with one byte varied, to a length past the first block
// boundary, so block framing, the read-ahead and matches reaching back across
// a block are exercised too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vek/vek.h"

static constexpr uint8_t kExpand = 0xB7;
static constexpr size_t kBlock = 131072;

static void fail(const char* what, vek::Status s, size_t size) {
  std::fprintf(stderr, "fuzz_roundtrip: %s: %s (input of %zu bytes)\n", what, vek::status_message(s), size);
  std::abort();
}

// data and size are what follows kExpand.
static std::vector<uint8_t> expand(const uint8_t* data, size_t size) {
  // Two bytes pick how far past the boundary the input ends.
  const size_t extra = size >= 2 ? (size_t(data[0]) << 8 | data[1]) : 0;
  const uint8_t* unit = data + (size >= 2 ? 2 : size);
  const size_t unit_size = size - size_t(unit - data);
  std::vector<uint8_t> out;
  const size_t total = kBlock + extra;
  out.reserve(total);
  for (size_t pass = 0; out.size() < total; ++pass) {
    if (unit_size == 0) {
      out.push_back(uint8_t(pass));
      continue;
    }
    for (size_t i = 0; i < unit_size && out.size() < total; ++i)
      out.push_back(i == pass % unit_size ? uint8_t(unit[i] + pass) : unit[i]);
  }
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int level = size > 0 ? 1 + data[size - 1] % 9 : 9;
  std::vector<uint8_t> grown;
  if (size > 0 && data[0] == kExpand) {
    grown = expand(data + 1, size - 1);
    data = grown.data();
    size = grown.size();
  }

  std::vector<uint8_t> packed;
  vek::Status s = vek::compress(data, size, packed, 1, level);
  if (s != vek::Status::ok) fail("compress failed", s, size);
  std::vector<uint8_t> restored;
  s = vek::decompress(packed.data(), packed.size(), restored);
  if (s != vek::Status::ok) fail("decompress failed", s, size);
  if (restored.size() != size) {
    std::fprintf(stderr, "fuzz_roundtrip: restored %zu bytes of %zu\n", restored.size(), size);
    std::abort();
  }
  for (size_t i = 0; i < size; ++i) {
    if (restored[i] != data[i]) {
      std::fprintf(stderr, "fuzz_roundtrip: first difference at byte %zu of %zu: %02x, expected %02x\n", i,
                   size, restored[i], data[i]);
      std::abort();
    }
  }
  return 0;
}
