// Micro-benchmarks of the hot kernels. Build with -DVEK_BUILD_BENCH=ON and run
//   build/bench/bench/vek_micro [--benchmark_filter=...]
// Data: VEK_BENCH_TEXT (default /usr/share/common-licenses/GPL-3 repeated)
// and VEK_BENCH_BINARY (default /usr/bin/cmake).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "driver/driver.h"
#include "vek/vek.hpp"

namespace vek {
namespace {

std::vector<uint8_t> load(const char* env, const char* fallback, size_t size) {
  const char* path = std::getenv(env);
  std::ifstream f(path ? path : fallback, std::ios::binary);
  std::vector<uint8_t> v(std::istreambuf_iterator<char>(f), {});
  if (v.empty()) v.assign(4096, 'a');
  std::vector<uint8_t> out;
  while (out.size() < size) out.insert(out.end(), v.begin(), v.end());
  out.resize(size);
  return out;
}

const std::vector<uint8_t>& text() {
  static const auto v = load("VEK_BENCH_TEXT", "/usr/share/common-licenses/GPL-3", 1 << 20);
  return v;
}
const std::vector<uint8_t>& binary() {
  static const auto v = load("VEK_BENCH_BINARY", "/usr/bin/cmake", 1 << 20);
  return v;
}

struct Sink {
  std::vector<uint8_t> bytes;
  ByteSink sink{&bytes};
  std::unique_ptr<CodedStream> cs = std::make_unique<CodedStream>();
  Sink() {
    bytes.reserve(64 << 20);
    start_encoding(*cs, &sink);
  }
};

void BM_EncodeBit(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<uint16_t> p(4096);
  for (auto& x : p) x = uint16_t(1 + rng() % 4095);
  Sink s;
  size_t i = 0;
  for (auto _ : state) {
    const uint32_t q = p[i++ & 4095];
    encode_bit(*s.cs, int(rng() % 4096 < q), q);
    if (s.bytes.size() > (32 << 20)) s.bytes.clear();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EncodeBit);

void BM_DecodeBit(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<uint16_t> p(4096);
  for (auto& x : p) x = uint16_t(1 + rng() % 4095);
  const size_t n = 1 << 24;
  std::vector<int> bits(n);
  Sink s;
  for (size_t i = 0; i < n; ++i) {
    bits[i] = int(rng() % 4096 < p[i & 4095]);
    encode_bit(*s.cs, bits[i], p[i & 4095]);
  }
  finish_encoding(*s.cs);
  for (auto _ : state) {
    state.PauseTiming();
    ByteSource src{s.bytes.data(), s.bytes.size()};
    auto cs = std::make_unique<CodedStream>();
    start_decoding(*cs, &src);
    RangeDecoder rd = load_decoder(*cs);
    state.ResumeTiming();
    int sum = 0;
    for (size_t i = 0; i < n; ++i) sum += decode_bit(rd, *cs, p[i & 4095]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_DecodeBit)->Unit(benchmark::kMillisecond);

// Literal coding of 1 MiB of text, plain or matched against a shifted copy.
void literal_bench(benchmark::State& state, bool matched) {
  const auto& data = text();
  auto models = std::make_unique<TokenModels>();
  std::vector<uint8_t> mem(kWindowFront + data.size() + kWindowBack);
  uint8_t* base = mem.data() + kWindowFront;
  std::memcpy(base, data.data(), data.size());
  for (auto _ : state) {
    init_token_models(*models);
    Sink s;
    BitEncoder bits{*s.cs};
    for (int32_t pos = 0; pos < int32_t(data.size()); ++pos)
      code_literal(models->literal, bits, base, pos, base[pos], matched ? base[pos > 7 ? pos - 7 : 0] : -1);
    benchmark::DoNotOptimize(s.bytes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
void BM_LiteralPlain(benchmark::State& state) { literal_bench(state, false); }
void BM_LiteralMatched(benchmark::State& state) { literal_bench(state, true); }
BENCHMARK(BM_LiteralPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralMatched)->Unit(benchmark::kMillisecond);

// Decoding the same literals: the decoder's own loop (both children's states
// loaded while each bit is decoded).
void literal_decode_bench(benchmark::State& state, bool matched) {
  const auto& data = binary();  // literal-heavy data is where this loop matters
  const int32_t n = int32_t(data.size());
  auto models = std::make_unique<TokenModels>();
  std::vector<uint8_t> mem(kWindowFront + data.size() + kWindowBack);
  uint8_t* base = mem.data() + kWindowFront;
  std::memcpy(base, data.data(), data.size());
  auto predicted = [&](int32_t pos) { return matched ? (pos >= 7 ? base[pos - 7] : 0) : -1; };
  init_token_models(*models);
  Sink s;
  BitEncoder bits{*s.cs};
  for (int32_t pos = 0; pos < n; ++pos)
    code_literal(models->literal, bits, base, pos, base[pos], predicted(pos));
  finish_encoding(*s.cs);
  for (auto _ : state) {
    state.PauseTiming();
    init_token_models(*models);
    std::memset(base, 0, data.size());
    ByteSource src{s.bytes.data(), s.bytes.size()};
    auto cs = std::make_unique<CodedStream>();
    start_decoding(*cs, &src);
    RangeDecoder rd = load_decoder(*cs);
    state.ResumeTiming();
    for (int32_t pos = 0; pos < n; ++pos) {
      ensure_read_ahead(rd, *cs);
      const int q = predicted(pos);
      base[pos] = uint8_t(q >= 0 ? decode_matched_literal(models->literal, rd, base, pos, q)
                                 : decode_literal(models->literal, rd, base, pos));
    }
    benchmark::DoNotOptimize(base[n - 1]);
  }
  if (std::memcmp(base, data.data(), data.size()) != 0) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
void BM_DecodeLiteralPlain(benchmark::State& state) { literal_decode_bench(state, false); }
void BM_DecodeLiteralMatched(benchmark::State& state) { literal_decode_bench(state, true); }
BENCHMARK(BM_DecodeLiteralPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLiteralMatched)->Unit(benchmark::kMillisecond);

void find_bench(benchmark::State& state, const std::vector<uint8_t>& data) {
  DataWindow w;
  window_obtain(w);
  std::memcpy(w.base, data.data(), data.size());
  CandidateList list;
  for (auto _ : state) {
    state.PauseTiming();
    ContextTrees t{};
    init_context_trees(t);
    state.ResumeTiming();
    for (int32_t p = 0; p < int32_t(data.size()); ++p)
      find_matches(t, w.base, p, byte_before(w.base, p), list);
    benchmark::DoNotOptimize(list.word[0]);
    state.PauseTiming();
    context_trees_release(t);
    state.ResumeTiming();
  }
  window_release(w);
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
void BM_FindMatchesText(benchmark::State& state) { find_bench(state, text()); }
void BM_FindMatchesBinary(benchmark::State& state) { find_bench(state, binary()); }
BENCHMARK(BM_FindMatchesText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindMatchesBinary)->Unit(benchmark::kMillisecond);

// The parser over one slice of text, after 256 KiB of history.
void BM_ParseSlice(benchmark::State& state) {
  const auto& data = text();
  auto enc = std::unique_ptr<vek_encoder, void (*)(vek_encoder*)>(nullptr, vek_encoder_destroy);
  vek_encoder* e = nullptr;
  vek_encoder_create(&e);
  enc.reset(e);
  std::memcpy(e->window.base, data.data(), data.size());
  std::vector<uint8_t> sink_bytes;
  e->sink = ByteSink{&sink_bytes};
  start_encoding(e->cs, &e->sink);
  EncoderParts parts{e->models, e->cs, e->slice, e->window.base};
  MatchBatch& batch = e->batch[0];
  const int32_t warm = 256 << 10;
  for (int32_t s = 0; s < warm; s += kSliceSize) {
    find_slice(e->trees, e->window.base, s, s + kSliceSize, batch);
    batch.start = s;
    batch.end = s + kSliceSize;
    encode_slice(parts, batch);
  }
  int32_t s = warm;
  for (auto _ : state) {
    state.PauseTiming();
    find_slice(e->trees, e->window.base, s, s + kSliceSize, batch);
    batch.start = s;
    batch.end = s + kSliceSize;
    state.ResumeTiming();
    parse_slice(parts, batch);
    state.PauseTiming();
    write_slice(parts, s, s + kSliceSize);
    s += kSliceSize;
    if (s + kSliceSize > int32_t(data.size())) state.SkipWithError("out of data");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kSliceSize));
}
BENCHMARK(BM_ParseSlice)->Iterations(150);

// decode_block over the blocks of 1 MiB of compressed text.
void BM_DecodeBlock(benchmark::State& state) {
  const auto& data = text();
  std::vector<uint8_t> packed, out;
  compress(data.data(), data.size(), packed);
  for (auto _ : state) {
    decompress(packed.data(), packed.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
BENCHMARK(BM_DecodeBlock)->Unit(benchmark::kMillisecond);

// A short message through the C interface: new handles for each one (as
// before handles could be reset) against one pair reused with a reset.
// Arguments: message size, 1 = reused handles.
void BM_CompressMessage(benchmark::State& state) {
  const std::vector<uint8_t> msg(text().begin(), text().begin() + state.range(0));
  const bool reuse = state.range(1) != 0;
  std::vector<uint8_t> out(vek_compress_bound(msg.size()));
  vek_encoder* kept = nullptr;
  if (reuse) vek_encoder_create(&kept);
  for (auto _ : state) {
    vek_encoder* e = kept;
    if (reuse)
      vek_encoder_reset(e);
    else
      vek_encoder_create(&e);
    vek_in_buffer in{msg.data(), msg.size(), 0};
    vek_out_buffer o{out.data(), out.size(), 0};
    vek_status st = VEK_OK;
    while (st == VEK_OK) st = vek_compress_stream(e, &o, &in, VEK_FINISH);
    if (st != VEK_STREAM_END) state.SkipWithError("compress failed");
    if (!reuse) vek_encoder_destroy(e);
  }
  vek_encoder_destroy(kept);
  state.SetBytesProcessed(int64_t(state.iterations() * msg.size()));
}
BENCHMARK(BM_CompressMessage)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({65536, 0})
    ->Args({65536, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_RestoreMessage(benchmark::State& state) {
  const std::vector<uint8_t> msg(text().begin(), text().begin() + state.range(0));
  const bool reuse = state.range(1) != 0;
  std::vector<uint8_t> packed, out(msg.size());
  compress(msg.data(), msg.size(), packed);
  vek_decoder* kept = nullptr;
  if (reuse) vek_decoder_create(&kept);
  for (auto _ : state) {
    vek_decoder* d = kept;
    if (reuse)
      vek_decoder_reset(d);
    else
      vek_decoder_create(&d);
    vek_in_buffer in{packed.data(), packed.size(), 0};
    vek_out_buffer o{out.data(), out.size(), 0};
    vek_status st = VEK_OK;
    while (st == VEK_OK) st = vek_decompress_stream(d, &o, &in, VEK_FINISH);
    if (st != VEK_STREAM_END) state.SkipWithError("restore failed");
    if (!reuse) vek_decoder_destroy(d);
  }
  vek_decoder_destroy(kept);
  state.SetBytesProcessed(int64_t(state.iterations() * msg.size()));
}
BENCHMARK(BM_RestoreMessage)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({65536, 0})
    ->Args({65536, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vek

BENCHMARK_MAIN();
