// What the x86 filter gains: compresses each file with and without it.
//   vek_filter_effect FILE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "driver/driver.h"

namespace {

// Each file named on the command line is read whole and compressed twice in memory, with a new
// encoder each time, and the two results become one row of a Markdown table. A compressed size of
// 0 marks a run that did not reach the end of its stream.
struct Run {
  size_t compressed = 0;
  int64_t filtered = 0;
  int64_t blocks = 0;
};

Run compress_with(const std::vector<uint8_t>& data, bool filter) {
  Run r;
  std::vector<uint8_t> out;
  vek_encoder* e = nullptr;
  if (vek_encoder_create(&e) != VEK_OK) return r;
  vek_encoder_set_threads(e, 2);
  e->filter_disabled = !filter;
  try {
    out.resize(vek_compress_bound(data.size()));
  } catch (...) {
    vek_encoder_destroy(e);
    return r;
  }
  vek_in_buffer in{data.data(), data.size(), 0};
  vek_out_buffer o{out.data(), out.size(), 0};
  // VEK_OK means the stream is not finished yet, so the call is repeated until the end or an
  // error.
  vek_status s = VEK_OK;
  while (s == VEK_OK) s = vek_compress_stream(e, &o, &in, VEK_FINISH);
  // The counters live in the encoder, so they are copied out before it is destroyed.
  r.blocks = e->blocks;
  r.filtered = e->filtered_blocks;
  vek_encoder_destroy(e);
  r.compressed = s == VEK_STREAM_END ? o.pos : 0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf(
      "| file | bytes | blocks | filtered blocks | with filter | without | gain "
      "|\n|---|---:|---:|---:|---:|---:|---:|\n");
  for (int i = 1; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    const std::vector<uint8_t> data(std::istreambuf_iterator<char>(f), {});
    const Run with = compress_with(data, true), without = compress_with(data, false);
    // The gain is relative to the unfiltered size: 1000 bytes without and 950 with give 5.00%. The
    // sizes are subtracted as doubles because the gain is negative when the filter makes the
    // output larger, and size_t would wrap.
    std::printf("| %s | %zu | %lld | %lld | %zu | %zu | %.2f%% |\n", argv[i], data.size(),
                (long long)with.blocks, (long long)with.filtered, with.compressed, without.compressed,
                100.0 * (double(without.compressed) - double(with.compressed)) / double(without.compressed));
  }
  return 0;
}
