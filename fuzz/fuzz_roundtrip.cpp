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

#include "handles.h"
#include "vek/vek.hpp"

static constexpr uint8_t kExpand = 0xB7;
// An input starting with kNoise is grown the same way but with noise (from a
// generator seeded by the input), which does not compress: the compressed
// stream passes 128 KiB and the decoder's input buffer slides its unread
// tail to the front, mid-token.
static constexpr uint8_t kNoise = 0xB8;
static constexpr size_t kBlock = 131072;

static void fail(const char* what, vek::Status s, size_t size) {
  std::fprintf(stderr, "fuzz_roundtrip: %s: %s (input of %zu bytes)\n", what, vek::status_message(s), size);
  std::abort();
}

// data and size are what follows kExpand.
static std::vector<uint8_t> expand(const uint8_t* data, size_t size) {
  // Two bytes pick how far past the boundary the input ends, up to 8 KiB:
  // enough for matches and read-ahead across it, where up to 64 KiB made a
  // grown input a fifth slower on average.
  const size_t extra = size >= 2 ? (size_t(data[0]) << 8 | data[1]) % 8192 : 0;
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

// Encoder settings drawn from the input's last byte (which is still part of
// the data): bits 0..2 the thread count, 1 to 5 (1 is the parser alone, 2 to
// 5 add one to four finder threads; the bytes must be the same for each),
// bits 3..7 the level, 1 to 9.
struct Options {
  int threads = 1;
  int level = 9;
};

static Options options_of(const uint8_t* data, size_t size) {
  Options o;
  if (size == 0) return o;
  const uint8_t last = data[size - 1];
  o.threads = 1 + (last & 7) % 5;
  o.level = 1 + (last >> 3) % 9;
  return o;
}

// kBlock + a few KB of noise, the input's bytes spliced in at its start.
static std::vector<uint8_t> noise(const uint8_t* data, size_t size) {
  uint32_t x = 2166136261u;
  for (size_t i = 0; i < size; ++i) x = (x ^ data[i]) * 16777619u;
  std::vector<uint8_t> out(kBlock + 4096 + (x & 4095));
  for (auto& b : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = uint8_t(x);
  }
  for (size_t i = 0; i < size && i < out.size(); ++i) out[i] = data[i];
  return out;
}

// vek::compress and vek::decompress on the kept handles, or on new ones
// (fresh; handles.h).
static vek::Status compress_on(bool fresh, const uint8_t* data, size_t size, int threads, int level,
                               std::vector<uint8_t>& out) {
  out.clear();
  vek_encoder* const e = handle_take<vek_encoder>(fresh, level);
  if (e == nullptr) return vek::Status::out_of_memory;
  vek::Status s = vek::Status(vek_encoder_set_threads(e, threads));
  if (s == vek::Status::ok) s = vek::Status(vek_encoder_set_level(e, level));
  vek_in_buffer in{data, size, 0};
  size_t pos = 0;
  while (s == vek::Status::ok && (s = vek::detail::make_room(out, pos, size / 4 + 4096)) == vek::Status::ok) {
    vek_out_buffer o{out.data(), out.size(), pos};
    s = vek::Status(vek_compress_stream(e, &o, &in, VEK_FINISH));
    pos = o.pos;
  }
  handle_done(e, level);
  out.resize(s == vek::Status::stream_end ? pos : 0);
  return s == vek::Status::stream_end ? vek::Status::ok : s;
}

static vek::Status decompress_on(bool fresh, const std::vector<uint8_t>& packed, std::vector<uint8_t>& out) {
  out.clear();
  vek_decoder* const d = handle_take<vek_decoder>(fresh);
  if (d == nullptr) return vek::Status::out_of_memory;
  vek::Status s = vek::Status::ok;
  vek_in_buffer in{packed.data(), packed.size(), 0};
  size_t pos = 0;
  while (s == vek::Status::ok && (s = vek::detail::make_room(out, pos, size_t{1} << 17)) == vek::Status::ok) {
    vek_out_buffer o{out.data(), out.size(), pos};
    s = vek::Status(vek_decompress_stream(d, &o, &in, VEK_FINISH));
    pos = o.pos;
  }
  handle_done(d);
  if (s == vek::Status::stream_end && in.pos < in.size) s = vek::Status::trailing_data;
  out.resize(s == vek::Status::stream_end ? pos : 0);
  return s == vek::Status::stream_end ? vek::Status::ok : s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  record_input(data, size);
  const Options options = options_of(data, size);
  std::vector<uint8_t> grown;
  if (size > 0 && (data[0] == kExpand || data[0] == kNoise)) {
    grown = data[0] == kExpand ? expand(data + 1, size - 1) : noise(data + 1, size - 1);
    data = grown.data();
    size = grown.size();
  }

  std::vector<uint8_t> packed;
  vek::Status s = compress_on(false, data, size, options.threads, options.level, packed);
  if (s != vek::Status::ok) fail("compress failed", s, size);
  if (options.threads > 1) {
    std::vector<uint8_t> alone;
    s = compress_on(false, data, size, 1, options.level, alone);
    if (s != vek::Status::ok) fail("compress with one thread failed", s, size);
    if (alone != packed) fail("the thread count changed the compressed bytes", s, size);
  }
  if (cross_check_due()) {
    // The decoder's answer is checked against the input below; the encoder's
    // bytes could go wrong and still restore, so they are compared.
    std::vector<uint8_t> anew;
    s = compress_on(true, data, size, options.threads, options.level, anew);
    if (s != vek::Status::ok) fail("compress on a new encoder failed", s, size);
    if (anew != packed) fail("a reset encoder wrote other bytes than a new one", s, size);
  }
  std::vector<uint8_t> restored;
  s = decompress_on(false, packed, restored);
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
