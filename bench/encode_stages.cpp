// Where the exact encoder's time goes, stage by stage, on one thread:
//   build/clang/bench/vek_stages FILE...
// Each slice of the file is found (the tree walks), parsed and written in
// turn, as the encoder does with one thread, and the three are timed apart.
// The file goes into the window as it is (no filter, no block framing) and
// only its first 60 MB (the window holds 64 MiB), so the stream it codes is
// not quite vek's; the work per stage is the same.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "driver/driver.h"
#include "encoder/tree_finder.h"

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int time_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "vek_stages: cannot read %s\n", path);
    return 1;
  }
  std::vector<uint8_t> data(std::istreambuf_iterator<char>(f), {});
  data.resize(std::min<size_t>(data.size(), size_t{60} << 20));
  vek_encoder* e = nullptr;
  if (vek_encoder_create(&e) != VEK_OK || !vek::init_context_trees(e->finders.trees)) {
    std::fprintf(stderr, "vek_stages: out of memory\n");
    vek_encoder_destroy(e);
    return 1;
  }
  std::memcpy(e->window.base, data.data(), data.size());
  std::vector<uint8_t> sink_bytes;
  e->sink = vek::ByteSink{&sink_bytes};
  vek::start_encoding(e->cs, &e->sink);
  vek::EncoderParts parts{e->models, e->cs, e->slice, e->window.base};
  vek::MatchBatch& batch = e->batch[0];
  double find = 0, parse = 0, write = 0;
  const int32_t n = int32_t(data.size());
  for (int32_t s = 0; s < n; s += vek::kSliceSize) {
    const int32_t end = std::min(n, s + vek::kSliceSize);
    const double t0 = now_seconds();
    vek::find_slice(e->finders.trees, e->window.base, s, end, batch);
    batch.start = s;
    batch.end = end;
    const double t1 = now_seconds();
    vek::parse_slice(parts, batch);
    const double t2 = now_seconds();
    vek::write_slice(parts, s, end);
    const double t3 = now_seconds();
    find += t1 - t0;
    parse += t2 - t1;
    write += t3 - t2;
  }
  vek::finish_encoding(e->cs);
  const double total = find + parse + write;
  std::printf(
      "%s: %d bytes, %.3f s (%.2f MB/s): find %.3f s (%.1f%%), parse %.3f s (%.1f%%), write %.3f s "
      "(%.1f%%)\n",
      path, int(n), total, n / total / 1e6, find, 100 * find / total, parse, 100 * parse / total, write,
      100 * write / total);
  vek_encoder_destroy(e);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vek_stages FILE...\n");
    return 2;
  }
  int rc = 0;
  for (int i = 1; i < argc; ++i) rc |= time_file(argv[i]);
  return rc;
}
