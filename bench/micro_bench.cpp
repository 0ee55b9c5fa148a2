// Micro-benchmarks of the hot kernels. Build with -DVEK_BUILD_BENCH=ON and run
//   build/bench/bench/vek_micro [--benchmark_filter=...]
// Data: VEK_BENCH_TEXT (default /usr/share/common-licenses/GPL-3 repeated)
// and VEK_BENCH_BINARY (default /usr/bin/cmake). VEK_BENCH_STREAMS, a list of
// compressed files separated by colons, adds the literal-limit benchmarks
// (BM_LiteralLimit, BM_LiteralStep, BM_Restore) for each of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "driver/driver.h"
#include "encoder/fast_parse.h"
#include "encoder/tree_finder.h"
#include "format/block_trace.h"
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
  std::unique_ptr<RangeEncoder> cs = std::make_unique<RangeEncoder>();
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
    auto cs = std::make_unique<CodedInput>();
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
    auto cs = std::make_unique<CodedInput>();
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
    find_slice(e->finders.trees, e->window.base, s, s + kSliceSize, batch);
    batch.start = s;
    batch.end = s + kSliceSize;
    encode_slice(parts, batch);
  }
  int32_t s = warm;
  for (auto _ : state) {
    state.PauseTiming();
    find_slice(e->finders.trees, e->window.base, s, s + kSliceSize, batch);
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

// Each level's match search and parse on 1 MiB of text and of binary
// (argument: the level). Search: the level's finder over every position,
// fresh for each run. Parse: slice after slice past 256 KiB of history, the
// candidates found beforehand and the writer untimed; the greedy and lazy
// parses (levels 1 to 4) find as they go, so theirs includes the finding.
vek_encoder* level_encoder(int level, const std::vector<uint8_t>& data) {
  vek_encoder* e = nullptr;
  vek_encoder_create(&e);
  e->level = level;
  e->strategy = pick_strategy(level);
  obtain_finders(e->finders, e->strategy);
  std::memcpy(e->window.base, data.data(), data.size());
  return e;
}

void find_level_slice(vek_encoder& e, int32_t s) {
  MatchBatch& batch = e.batch[0];
  find_share(e.finders, e.strategy, e.window.base, s, s + kSliceSize, batch);
  batch.start = s;
  batch.end = s + kSliceSize;
}

void BM_LevelSearch(benchmark::State& state, const std::vector<uint8_t>& (*data)()) {
  const auto& d = data();
  for (auto _ : state) {
    state.PauseTiming();
    vek_encoder* e = level_encoder(int(state.range(0)), d);
    state.ResumeTiming();
    for (int32_t s = 0; s + kSliceSize <= int32_t(d.size()); s += kSliceSize) find_level_slice(*e, s);
    benchmark::DoNotOptimize(e->batch[0].count[0]);
    state.PauseTiming();
    vek_encoder_destroy(e);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * d.size()));
}

void BM_LevelParse(benchmark::State& state, const std::vector<uint8_t>& (*data)()) {
  const auto& d = data();
  std::unique_ptr<vek_encoder, void (*)(vek_encoder*)> enc(level_encoder(int(state.range(0)), d),
                                                           vek_encoder_destroy);
  vek_encoder& e = *enc;
  const LevelParams& lp = level_params(e.level);
  std::vector<uint8_t> sink_bytes;
  e.sink = ByteSink{&sink_bytes};
  start_encoding(e.cs, &e.sink);
  EncoderParts parts{e.models, e.cs, e.slice, e.window.base};
  auto parse = [&](int32_t s) {
    if (lp.parse == Parse::optimal) {
      parse_slice(parts, e.batch[0]);
    } else {
      fast_parse_slice(parts, e.finders.rings, lp, s, s + kSliceSize,
                       s + kSliceSize);  // no token past the slice
    }
  };
  const int32_t warm = 256 << 10;
  for (int32_t s = 0; s < warm; s += kSliceSize) {
    if (lp.parse == Parse::optimal) find_level_slice(e, s);
    parse(s);
    write_slice(parts, s, s + kSliceSize);
  }
  int32_t s = warm;
  for (auto _ : state) {
    state.PauseTiming();
    if (lp.parse == Parse::optimal) find_level_slice(e, s);
    state.ResumeTiming();
    parse(s);
    state.PauseTiming();
    write_slice(parts, s, s + kSliceSize);
    s += kSliceSize;
    if (s + kSliceSize > int32_t(d.size())) state.SkipWithError("out of data");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kSliceSize));
}
BENCHMARK_CAPTURE(BM_LevelSearch, text, &text)
    ->DenseRange(kMinLevel, kMaxLevel)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LevelSearch, binary, &binary)
    ->DenseRange(kMinLevel, kMaxLevel)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LevelParse, text, &text)->DenseRange(kMinLevel, kMaxLevel)->Iterations(150);
BENCHMARK_CAPTURE(BM_LevelParse, binary, &binary)->DenseRange(kMinLevel, kMaxLevel)->Iterations(150);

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
    if (compress_whole(e, o, in) != VEK_OK) state.SkipWithError("compress failed");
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

// ---- the literal step against its own limit --------------------------------
//
// A compressed file is decoded once with its tokens traced; its literals (the
// four context bytes, the predicted byte, the value) are then replayed alone.
//
// BM_LiteralLimit runs only the chain of work one literal decision waits for:
// both children's slot pairs loaded while the bit is decided, then the taken
// child's joint index, its probability load, the decision and the next node;
// nothing is stored. Its tables are the model as the real decoding left it,
// held fixed, and its stream is the literals coded with those fixed tables,
// so every decision is a real bit of the file at a probability of the
// finished model. BM_LiteralStep runs the decoder's own literal step (model
// updates included) on the literals coded from the start model, which makes
// the very decisions the file holds. BM_Restore decodes the whole file.

struct TracedStream {
  std::vector<uint8_t> packed;
  TokenTrace trace;
  std::unique_ptr<LiteralModel> final_model = std::make_unique<LiteralModel>();
  std::vector<uint8_t> fixed_stream;     // coded with final_model, no updates
  std::vector<uint8_t> adaptive_stream;  // coded from the start model
};

// Four context bytes laid out as a window in front of offset 4.
struct ContextWindow {
  uint8_t bytes[8] = {};
  const uint8_t* at(uint32_t contexts) {
    const uint32_t v = __builtin_bswap32(contexts);
    std::memcpy(bytes, &v, 4);
    return bytes;
  }
  static constexpr int32_t kPos = 4;
};

// The fixed-model decision probabilities, one literal: the matched table while
// the bits agree with predicted, the joint table after.
template <class Bit>
int fixed_literal(const LiteralModel& m, uint32_t contexts, int predicted, Bit&& bit) {
  const uint8_t* r[4];
  for (int k = 0; k < 4; ++k) r[k] = m.order[k] + ((contexts >> 8 * k) & 255) * 256;
  int node = 0, out = 0, i = 7;
  if (predicted >= 0) {
    for (; i >= 0;) {
      const int pb = (predicted >> i) & 1;
      const int y = bit(i, uint32_t(m.prob[kMatchedBase + 16 * i + 8 * pb + slot_bucket(r[0][node])] >> 12));
      out = 2 * out + y;
      node = kNodeSuccessors.next[node][y];
      --i;
      if (y != pb) break;
    }
  }
  for (; i >= 0; --i) {
    const auto& w = kBucketWeight.weight;
    const int j = w[0][r[0][node]] + w[1][r[1][node]] + w[2][r[2][node]] + w[3][r[3][node]];
    const int y = bit(i, uint32_t(m.prob[j] >> 12));
    out = 2 * out + y;
    node = kNodeSuccessors.next[node][y];
  }
  return out;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TracedStream& traced(const std::string& path) {
  static std::map<std::string, std::unique_ptr<TracedStream>> cache;
  auto& slot = cache[path];
  if (slot) return *slot;
  slot = std::make_unique<TracedStream>();
  TracedStream& t = *slot;
  t.packed = read_file(path);
  // The decoder's own tables, driven block by block here to trace them.
  vek_decoder* d = nullptr;
  ByteSource src{t.packed.data(), t.packed.size()};
  if (vek_decoder_create(&d) != VEK_OK || !start_decoding(d->cs, &src)) {
    std::fprintf(stderr, "%s: cannot start decoding\n", path.c_str());
    std::exit(1);
  }
  for (int64_t start = 0;;) {
    RangeDecoder rd = load_decoder(d->cs);
    const int32_t length = decode_block_header(rd, d->cs);
    if (length != 0) decode_bit(rd, d->cs, 16);  // the filter flag; the trace holds the bytes as coded
    store_decoder(d->cs, rd);
    if (length == 0) break;
    if (decode_block_traced(d->models, d->cs, d->rings, d->window.base, int32_t(start),
                            int32_t(start + length), t.trace) != DecodeCheck::ok) {
      std::fprintf(stderr, "%s: corrupt stream\n", path.c_str());
      std::exit(1);
    }
    start += length;
  }
  *t.final_model = d->models.literal;
  vek_decoder_destroy(d);

  Sink fixed, adaptive;
  auto models = std::make_unique<TokenModels>();
  init_token_models(*models);
  BitEncoder adaptive_bits{*adaptive.cs};
  ContextWindow w;
  for (const LiteralEvent& e : t.trace.literals) {
    fixed_literal(*t.final_model, e.contexts, e.predicted, [&](int i, uint32_t p12) {
      const int y = (e.byte >> i) & 1;
      encode_bit(*fixed.cs, y, p12);
      return y;
    });
    code_literal(models->literal, adaptive_bits, w.at(e.contexts), ContextWindow::kPos, e.byte, e.predicted);
  }
  finish_encoding(*fixed.cs);
  finish_encoding(*adaptive.cs);
  t.fixed_stream = std::move(fixed.bytes);
  t.adaptive_stream = std::move(adaptive.bytes);
  return t;
}

std::unique_ptr<CodedInput> start_stream(const std::vector<uint8_t>& bytes, ByteSource& src) {
  src = ByteSource{bytes.data(), bytes.size()};
  auto cs = std::make_unique<CodedInput>();
  start_decoding(*cs, &src);
  return cs;
}

// The limit kernel: one literal on fixed tables, nothing stored.
VEK_ALWAYS_INLINE int limit_literal(const LiteralModel& m, RangeDecoder& rd, uint32_t contexts,
                                    int predicted) {
  const uint8_t* r1 = m.order[0] + (contexts & 255) * 256;
  const uint8_t* r2 = m.order[1] + ((contexts >> 8) & 255) * 256;
  const uint8_t* r3 = m.order[2] + ((contexts >> 16) & 255) * 256;
  const uint8_t* r4 = m.order[3] + (contexts >> 24) * 256;
  uint32_t node = 0;  // within its block
  int i = 7, out = 0;
  if (predicted >= 0) {
    uint32_t gnode = 0;
    for (; i >= 0;) {
      const int pb = (predicted >> i) & 1;
      const int y = decode_bit_ahead(rd, uint32_t(m.prob[matched_index(i, pb, r1[gnode])] >> 12));
      out = 2 * out + y;
      gnode = kNodeSuccessors.next[gnode][y];
      --i;
      if (y != pb) break;
    }
    if (i < 0) return out;
    if (i < 4) {
      const uint32_t block = gnode - gnode % 15;
      r1 += block, r2 += block, r3 += block, r4 += block;
      gnode -= block;
    }
    node = gnode;
  }
  uint32_t j = uint32_t(joint_index(LiteralRowsOf<const uint8_t>{r1, r2, r3, r4}, int(node)));
  for (; i >= 0; --i) {
    if (i == 4) {  // the high nibble's last bit leads to one of two block roots
      const uint32_t n0 = 30 * (node - 6);
      const uint32_t j0 = uint32_t(joint_index(LiteralRowsOf<const uint8_t>{r1, r2, r3, r4}, int(n0)));
      const uint32_t j1 = uint32_t(joint_index(LiteralRowsOf<const uint8_t>{r1, r2, r3, r4}, int(n0 - 15)));
      const int y = decode_bit_ahead(rd, uint32_t(m.prob[j] >> 12));
      out = 2 * out + y;
      const uint32_t root = y ? n0 - 15 : n0;
      j = y ? j1 : j0;
      r1 += root, r2 += root, r3 += root, r4 += root;
      node = 0;
      continue;
    }
    if (i == 0) return 2 * out + decode_bit_ahead(rd, uint32_t(m.prob[j] >> 12));  // the byte ends here
    const uint32_t n0 = 2 * node + 1;
    const uint64_t w = detail::side_by_side(detail::load_pair(r1, n0), detail::load_pair(r2, n0),
                                            detail::load_pair(r3, n0), detail::load_pair(r4, n0));
    const int y = decode_bit_ahead(rd, uint32_t(m.prob[j] >> 12));
    out = 2 * out + y;
    node = n0 + uint32_t(y);
    j = detail::gather_joint_index((w >> (5 + 8 * y)) & detail::kLaneBuckets);
  }
  return out;
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void report_counts(benchmark::State& state, const TracedStream& t) {
  state.counters["literals"] = double(t.trace.literals.size());
  state.counters["matches"] = double(t.trace.matches);
  state.SetItemsProcessed(int64_t(state.iterations() * t.trace.literals.size()));
}

void BM_LiteralLimit(benchmark::State& state, const std::string& path) {
  const TracedStream& t = traced(path);
  const LiteralModel& m = *t.final_model;
  uint32_t sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ByteSource src;
    auto cs = start_stream(t.fixed_stream, src);
    RangeDecoder rd = load_decoder(*cs);
    sum = 0;
    bool wrong = false;
    state.ResumeTiming();
    for (const LiteralEvent& e : t.trace.literals) {
      ensure_read_ahead(rd, *cs);
      const int b = limit_literal(m, rd, e.contexts, e.predicted);
      wrong |= b != e.byte;
      sum += uint32_t(b);
    }
    if (wrong) state.SkipWithError("decoded bytes differ");
  }
  benchmark::DoNotOptimize(sum);
  report_counts(state, t);
}

void BM_LiteralStep(benchmark::State& state, const std::string& path) {
  const TracedStream& t = traced(path);
  auto models = std::make_unique<TokenModels>();
  uint32_t sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    init_token_models(*models);
    ByteSource src;
    auto cs = start_stream(t.adaptive_stream, src);
    RangeDecoder rd = load_decoder(*cs);
    ContextWindow w;
    sum = 0;
    bool wrong = false;
    state.ResumeTiming();
    for (const LiteralEvent& e : t.trace.literals) {
      ensure_read_ahead(rd, *cs);
      const uint8_t* base = w.at(e.contexts);
      const int b = e.predicted >= 0
                        ? decode_matched_literal(models->literal, rd, base, ContextWindow::kPos, e.predicted)
                        : decode_literal(models->literal, rd, base, ContextWindow::kPos);
      wrong |= b != e.byte;
      sum += uint32_t(b);
    }
    if (wrong) state.SkipWithError("decoded bytes differ");
  }
  benchmark::DoNotOptimize(sum);
  report_counts(state, t);
}

void BM_Restore(benchmark::State& state, const std::string& path) {
  const TracedStream& t = traced(path);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (decompress(t.packed.data(), t.packed.size(), out) != Status::ok)
      state.SkipWithError("decompress failed");
    benchmark::DoNotOptimize(out.data());
  }
  report_counts(state, t);
}

// The decoder's ring insertion alone, one per restored position of the file's
// first window, with the rings' pages already resident: what a restore of
// long matches spends beside decoding its tokens.
void BM_RingInsert(benchmark::State& state, const std::string& path) {
  const TracedStream& t = traced(path);
  std::vector<uint8_t> out;
  if (decompress(t.packed.data(), t.packed.size(), out) != Status::ok) {
    state.SkipWithError("decompress failed");
    return;
  }
  const int32_t n = int32_t(std::min<size_t>(out.size(), kWindowSize));
  DataWindow w;
  OffsetRings r;
  if (!window_obtain(w) || !rings_obtain(r)) {
    state.SkipWithError("out of memory");
    return;
  }
  std::memcpy(w.base, out.data(), size_t(n));
  for (auto _ : state) {
    state.PauseTiming();
    rings_clear(r);
    state.ResumeTiming();
    for (int32_t x = 0; x < n; ++x) ring_insert(r, w.base, x);
    benchmark::DoNotOptimize(r.next_slot);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  rings_release(r);
  window_release(w);
}

void register_stream_benchmarks() {
  const char* list = std::getenv("VEK_BENCH_STREAMS");
  if (list == nullptr) return;
  std::string rest = list;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string path = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (path.empty()) continue;
    const std::string name = base_name(path);
    benchmark::RegisterBenchmark(("BM_LiteralLimit/" + name).c_str(), BM_LiteralLimit, path)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_LiteralStep/" + name).c_str(), BM_LiteralStep, path)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Restore/" + name).c_str(), BM_Restore, path)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_RingInsert/" + name).c_str(), BM_RingInsert, path)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace vek

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vek::register_stream_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
