// The C interface as a caller sees it (vek.h only): streaming in chunks of
// every size, the end of a stream inside larger input, fixed buffers,
// reuse, and argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "test_util.h"
#include "vek/vek.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Chunking {
  size_t in;
  size_t out;
};

// Feeds src in pieces of c.in bytes and takes the output c.out at a time.
template <class Handle, class Call>
vek_status stream_through(Handle* h, Call call, const Bytes& src, Chunking c, Bytes& dst, size_t* used) {
  dst.clear();
  size_t fed = 0;
  uint8_t buf[1 << 16];
  const size_t out_size = std::min(c.out, sizeof buf);
  vek_status s = VEK_OK;
  while (s == VEK_OK) {
    const size_t n = std::min(c.in, src.size() - fed);
    const vek_action a = fed + n == src.size() ? VEK_FINISH : VEK_RUN;
    vek_in_buffer in{src.data() + fed, n, 0};
    vek_out_buffer out{buf, out_size, 0};
    s = call(h, &out, &in, a);
    dst.insert(dst.end(), buf, buf + out.pos);
    fed += in.pos;
  }
  if (used != nullptr) *used = fed;
  return s;
}

Bytes compress_chunked(vek_encoder* e, const Bytes& src, Chunking c) {
  Bytes out;
  EXPECT_EQ(stream_through(e, vek_compress_stream, src, c, out, nullptr), VEK_STREAM_END);
  return out;
}

Bytes whole(const Bytes& src) {
  Bytes out(vek_compress_bound(src.size()));
  size_t n = 0;
  EXPECT_EQ(vek_compress(out.data(), out.size(), &n, src.data(), src.size(), 1, 9), VEK_OK);
  out.resize(n);
  return out;
}

struct Case {
  std::string name;
  Bytes input;
  Bytes packed;  // the program's bytes
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const auto& v : vek::test::golden_vectors()) {
    if (v.dir != VEK_TEST_VECTORS) continue;  // the in-tree set: small enough for 1-byte chunks
    out.push_back({v.name, vek::test::vector_input(v), vek::test::read_file(v.dir + "/" + v.name + ".vek")});
  }
  // Synthetic: three blocks of text, and random bytes just past one block.
  Bytes text = vek::test::text_bytes(300000, 7), noise = vek::test::random_bytes(131100, 8);
  out.push_back({"text-300000", text, whole(text)});
  out.push_back({"random-131100", noise, whole(noise)});
  return out;
}

const Chunking kChunkings[] = {{1, 1}, {7, 3}, {65536, 1}, {1, 65536}, {1000, 13}, {SIZE_MAX, 65536}};

// Catches output that depends on how the caller cuts the input or the
// output, in either direction, and decoders that read past a stream's end.
TEST(CApi, EveryChunkingGivesTheProgramsBytes) {
  vek_encoder* e = nullptr;
  vek_decoder* d = nullptr;
  ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
  ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
  for (const Case& k : cases()) {
    for (const Chunking& c : kChunkings) {
      SCOPED_TRACE(k.name + " in " + std::to_string(c.in) + " out " + std::to_string(c.out));
      ASSERT_EQ(vek_encoder_reset(e), VEK_OK);
      EXPECT_TRUE(compress_chunked(e, k.input, c) == k.packed) << "compressed bytes differ";
      ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
      Bytes back;
      size_t used = 0;
      ASSERT_EQ(stream_through(d, vek_decompress_stream, k.packed, c, back, &used), VEK_STREAM_END);
      EXPECT_EQ(used, k.packed.size());
      EXPECT_TRUE(back == k.input) << "restored bytes differ";
    }
  }
  vek_encoder_destroy(e);
  vek_decoder_destroy(d);
}

// Catches a decoder that swallows the bytes behind its stream, at any chunking.
TEST(CApi, StopsAtTheEndOfTheStreamAndReportsWhatItUsed) {
  const Bytes text = vek::test::text_bytes(200000, 3);
  const Bytes a = whole(text), b = whole(Bytes(text.begin(), text.begin() + 999));
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  joined.insert(joined.end(), {'t', 'a', 'i', 'l'});
  vek_decoder* d = nullptr;
  ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
  for (const Chunking& c : kChunkings) {
    SCOPED_TRACE("in " + std::to_string(c.in) + " out " + std::to_string(c.out));
    ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
    Bytes back;
    size_t used = 0;
    ASSERT_EQ(stream_through(d, vek_decompress_stream, joined, c, back, &used), VEK_STREAM_END);
    EXPECT_EQ(used, a.size());
    EXPECT_TRUE(back == text);
    // The next stream starts where the first stopped, on the same tables.
    ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
    const Bytes rest(joined.begin() + long(used), joined.end());
    size_t used2 = 0;
    ASSERT_EQ(stream_through(d, vek_decompress_stream, rest, c, back, &used2), VEK_STREAM_END);
    EXPECT_EQ(used2, b.size());
    EXPECT_TRUE(back == Bytes(text.begin(), text.begin() + 999));
  }
  // Whole-buffer decompression still refuses what follows.
  Bytes out(text.size());
  size_t n = 0;
  EXPECT_EQ(vek_decompress(out.data(), out.size(), &n, joined.data(), joined.size()), VEK_TRAILING_DATA);
  vek_decoder_destroy(d);
}

// Catches a bound smaller than what incompressible input really takes, and
// whole-buffer calls that write past the caller's capacity.
TEST(CApi, BoundAndFixedBuffers) {
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{100}, size_t{1000}, size_t{65536}, size_t{131073}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    const Bytes data = vek::test::random_bytes(size, uint32_t(size) + 1);
    const size_t bound = vek_compress_bound(size);
    Bytes packed(bound + 16, 0xA5);
    size_t n = 0;
    ASSERT_EQ(vek_compress(packed.data(), bound, &n, data.data(), data.size(), 1, 9), VEK_OK);
    EXPECT_LE(n, bound);
    EXPECT_TRUE(std::all_of(packed.begin() + long(bound), packed.end(), [](uint8_t b) { return b == 0xA5; }));
    if (size == 0) {
      EXPECT_EQ(n, 12u);
    }
    // One byte less than needed: refused, nothing written past it.
    Bytes small(n + 15, 0x5A);
    size_t m = 1;
    EXPECT_EQ(vek_compress(small.data(), n - 1, &m, data.data(), data.size(), 1, 9), VEK_OUTPUT_TOO_SMALL);
    EXPECT_EQ(m, 0u);
    EXPECT_TRUE(std::all_of(small.begin() + long(n - 1), small.end(), [](uint8_t b) { return b == 0x5A; }));
    Bytes back(size + 16, 0x5A);
    ASSERT_EQ(vek_decompress(back.data(), size, &m, packed.data(), n), VEK_OK);
    EXPECT_EQ(m, size);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    if (size > 0) {
      back.assign(size + 16, 0x5A);
      EXPECT_EQ(vek_decompress(back.data(), size - 1, &m, packed.data(), n), VEK_OUTPUT_TOO_SMALL);
      EXPECT_EQ(back[size - 1], 0x5A);
    }
  }
  EXPECT_EQ(vek_compress_bound(size_t(VEK_MAX_INPUT_SIZE) + 1), 0u);
  uint8_t byte = 0, out[64];
  size_t n = 0;
  EXPECT_EQ(vek_compress(out, sizeof out, &n, &byte, size_t(VEK_MAX_INPUT_SIZE) + 1, 1, 9),
            VEK_INPUT_TOO_LARGE);
}

// Catches a reset that leaves anything of the last stream behind (window,
// trees, rings, models, finder threads).
TEST(CApi, ResetAndReuseGiveWhatFreshHandlesGive) {
  const Bytes a = vek::test::text_bytes(140000, 11), b = vek::test::random_bytes(5000, 12);
  const Bytes c = vek::test::text_bytes(1000, 13);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    vek_encoder* e = nullptr;
    vek_decoder* d = nullptr;
    ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
    ASSERT_EQ(vek_encoder_set_threads(e, threads), VEK_OK);
    ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
    for (const Bytes* input : {&a, &b, &c, &a, &c}) {
      const Bytes packed = compress_chunked(e, *input, {4096, 65536});
      EXPECT_TRUE(packed == whole(*input));
      Bytes back;
      EXPECT_EQ(stream_through(d, vek_decompress_stream, packed, {65536, 65536}, back, nullptr),
                VEK_STREAM_END);
      EXPECT_TRUE(back == *input);
      ASSERT_EQ(vek_encoder_reset(e), VEK_OK);
      ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
    }
    // A reset in the middle of a stream.
    vek_in_buffer in{a.data(), 70000, 0};
    uint8_t buf[4096];
    vek_out_buffer out{buf, sizeof buf, 0};
    EXPECT_EQ(vek_compress_stream(e, &out, &in, VEK_RUN), VEK_OK);
    ASSERT_EQ(vek_encoder_reset(e), VEK_OK);
    EXPECT_TRUE(compress_chunked(e, c, {SIZE_MAX, 65536}) == whole(c));
    vek_encoder_destroy(e);
    vek_decoder_destroy(d);
  }
}

// Catches a reset that takes a context's ring (or tree) for unwrapped once its
// generation, which cycles through four values, is back to the first: 300000
// zeros wrap the ring of context 0 four times.
TEST(CApi, ResetForgetsARingThatWrappedFourTimes) {
  const Bytes zeros(300000, 0);
  Bytes text = vek::test::text_bytes(3000, 14);
  for (size_t i = 0; i < text.size(); i += 40) text[i] = 0;  // matches in context 0
  // A ROLZ match from a new decoder's empty ring of context 0 (found by
  // fuzz_decode's cross-check): corrupt, not a match into the last stream.
  const Bytes empty_slot_match = {0x00, 0x5f, 0x20, 0x00, 0x00, 0x5f, 0x94, 0x2d, 0x00};
  vek_decoder *d = nullptr, *fresh = nullptr;
  ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
  ASSERT_EQ(vek_decoder_create(&fresh), VEK_OK);
  Bytes back;
  ASSERT_EQ(stream_through(d, vek_decompress_stream, whole(zeros), {SIZE_MAX, 65536}, back, nullptr),
            VEK_STREAM_END);
  ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
  const vek_status anew =
      stream_through(fresh, vek_decompress_stream, empty_slot_match, {SIZE_MAX, 65536}, back, nullptr);
  EXPECT_EQ(anew, VEK_CORRUPT_STREAM);
  EXPECT_EQ(stream_through(d, vek_decompress_stream, empty_slot_match, {SIZE_MAX, 65536}, back, nullptr),
            anew);
  EXPECT_STREQ(vek_decoder_error_detail(d), vek_decoder_error_detail(fresh));
  vek_decoder_destroy(d);
  vek_decoder_destroy(fresh);

  for (int level : {1, 6, 9}) {
    SCOPED_TRACE(level);
    vek_encoder* e = nullptr;
    ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
    ASSERT_EQ(vek_encoder_set_level(e, level), VEK_OK);
    compress_chunked(e, zeros, {SIZE_MAX, 65536});
    ASSERT_EQ(vek_encoder_reset(e), VEK_OK);
    Bytes expected(vek_compress_bound(text.size()));
    size_t n = 0;
    ASSERT_EQ(vek_compress(expected.data(), expected.size(), &n, text.data(), text.size(), 1, level), VEK_OK);
    expected.resize(n);
    EXPECT_TRUE(compress_chunked(e, text, {SIZE_MAX, 65536}) == expected);
    vek_encoder_destroy(e);
  }
}

// Catches setters and calls that accept what they should refuse.
TEST(CApi, BadArgumentsAreRefused) {
  vek_encoder* e = nullptr;
  vek_decoder* d = nullptr;
  ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
  ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
  struct IntCase {
    int value;
    vek_status want;
  };
  for (IntCase t : {IntCase{-1, VEK_BAD_ARGUMENT},
                    {INT_MIN, VEK_BAD_ARGUMENT},
                    {VEK_MAX_THREADS + 1, VEK_BAD_ARGUMENT},
                    {100, VEK_BAD_ARGUMENT},
                    {0, VEK_OK},
                    {1, VEK_OK},
                    {VEK_MAX_THREADS, VEK_OK},
                    {2, VEK_OK}}) {
    EXPECT_EQ(vek_encoder_set_threads(e, t.value), t.want) << "threads " << t.value;
  }
  for (IntCase t : {IntCase{-1, VEK_BAD_ARGUMENT},
                    {10, VEK_BAD_ARGUMENT},
                    {INT_MAX, VEK_BAD_ARGUMENT},
                    {1, VEK_OK},
                    {8, VEK_OK},
                    {0, VEK_OK},
                    {9, VEK_OK}}) {
    EXPECT_EQ(vek_encoder_set_level(e, t.value), t.want) << "level " << t.value;
  }
  EXPECT_EQ(vek_encoder_set_threads(nullptr, 1), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_encoder_set_level(nullptr, 9), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_decoder_set_output_limit(nullptr, 1), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_encoder_create(nullptr), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_decoder_create(nullptr), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_encoder_reset(nullptr), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_decoder_reset(nullptr), VEK_BAD_ARGUMENT);

  uint8_t src[4] = {1, 2, 3, 4}, dst[64];
  struct CallCase {
    const char* name;
    vek_in_buffer in;
    vek_out_buffer out;
    int action;
  };
  const CallCase calls[] = {
      {"input pos past size", {src, 4, 5}, {dst, 64, 0}, VEK_RUN},
      {"output pos past size", {src, 4, 0}, {dst, 64, 65}, VEK_RUN},
      {"null input with a size", {nullptr, 4, 0}, {dst, 64, 0}, VEK_RUN},
      {"null output with a size", {src, 4, 0}, {nullptr, 64, 0}, VEK_RUN},
      {"unknown action", {src, 4, 0}, {dst, 64, 0}, 7},
  };
  for (const CallCase& k : calls) {
    SCOPED_TRACE(k.name);
    vek_in_buffer in = k.in;
    vek_out_buffer out = k.out;
    EXPECT_EQ(vek_compress_stream(e, &out, &in, vek_action(k.action)), VEK_BAD_ARGUMENT);
    EXPECT_EQ(vek_decompress_stream(d, &out, &in, vek_action(k.action)), VEK_BAD_ARGUMENT);
  }
  vek_in_buffer in{src, 4, 0};
  vek_out_buffer out{dst, 64, 0};
  EXPECT_EQ(vek_compress_stream(nullptr, &out, &in, VEK_RUN), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_compress_stream(e, nullptr, &in, VEK_RUN), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_decompress_stream(d, &out, nullptr, VEK_RUN), VEK_BAD_ARGUMENT);
  // Settings belong before a stream's first call.
  EXPECT_EQ(vek_compress_stream(e, &out, &in, VEK_RUN), VEK_OK);
  EXPECT_EQ(vek_encoder_set_threads(e, 1), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_encoder_set_level(e, 9), VEK_BAD_ARGUMENT);
  // Whole-buffer calls.
  size_t n = 0;
  EXPECT_EQ(vek_compress(dst, 64, nullptr, src, 4, 1, 9), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_compress(dst, 64, &n, nullptr, 4, 1, 9), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_compress(dst, 64, &n, src, 4, -1, 9), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_decompress(nullptr, 4, &n, src, 4), VEK_BAD_ARGUMENT);
  vek_encoder_destroy(e);
  vek_decoder_destroy(d);
}

// Catches decoders that ignore the limit, or stop one byte early.
TEST(CApi, OutputLimit) {
  const Bytes text = vek::test::text_bytes(140000, 5), packed = whole(text);
  for (uint64_t limit :
       {uint64_t{1}, uint64_t{131072}, uint64_t{text.size() - 1}, uint64_t{text.size()}, uint64_t{0}}) {
    SCOPED_TRACE(limit);
    vek_decoder* d = nullptr;
    ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
    ASSERT_EQ(vek_decoder_set_output_limit(d, limit), VEK_OK);
    Bytes back;
    const vek_status s = stream_through(d, vek_decompress_stream, packed, {SIZE_MAX, 65536}, back, nullptr);
    EXPECT_EQ(s, limit == 0 || limit >= text.size() ? VEK_STREAM_END : VEK_OUTPUT_LIMIT);
    EXPECT_LE(back.size(), limit == 0 ? text.size() : limit);
    vek_decoder_destroy(d);
  }
}

// Catches a truncated, empty or damaged stream reported as something else.
TEST(CApi, DamagedStreams) {
  const Bytes text = vek::test::text_bytes(5000, 9), packed = whole(text);
  Bytes out(text.size() + 10);
  size_t n = 0;
  EXPECT_EQ(vek_decompress(out.data(), out.size(), &n, packed.data(), 0), VEK_EMPTY_STREAM);
  for (size_t cut : {size_t{1}, size_t{4}, size_t{5}, packed.size() / 2, packed.size() - 1}) {
    EXPECT_EQ(vek_decompress(out.data(), out.size(), &n, packed.data(), cut), VEK_TRUNCATED_STREAM) << cut;
    // Fed in pieces, without VEK_FINISH, it waits for more instead.
    vek_decoder* d = nullptr;
    ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
    vek_in_buffer in{packed.data(), cut, 0};
    vek_out_buffer o{out.data(), out.size(), 0};
    vek_status s = VEK_OK;
    for (int i = 0; i < 4 && s == VEK_OK; ++i) s = vek_decompress_stream(d, &o, &in, VEK_RUN);
    EXPECT_EQ(s, VEK_OK);
    EXPECT_EQ(in.pos, cut);
    vek_decoder_destroy(d);
  }
  Bytes bad = packed;
  bad[bad.size() / 2] ^= 0x40;
  const vek_status s = vek_decompress(out.data(), out.size(), &n, bad.data(), bad.size());
  EXPECT_TRUE(s == VEK_CORRUPT_STREAM || s == VEK_TRUNCATED_STREAM || s == VEK_TRAILING_DATA) << s;
  EXPECT_STRNE(vek_status_message(VEK_OUTPUT_TOO_SMALL), vek_status_message(VEK_BAD_ARGUMENT));
  EXPECT_STREQ(vek_decoder_error_detail(nullptr), "no decoder");
}

TEST(CApi, Version) {
  EXPECT_EQ(vek_version_number(), unsigned(VEK_VERSION_NUMBER));
  EXPECT_STREQ(vek_version_string(), VEK_VERSION_STRING);
  EXPECT_EQ(VEK_VERSION_NUMBER, VEK_VERSION_MAJOR * 10000 + VEK_VERSION_MINOR * 100 + VEK_VERSION_PATCH);
  const std::string dotted = std::to_string(VEK_VERSION_MAJOR) + "." + std::to_string(VEK_VERSION_MINOR) +
                             "." + std::to_string(VEK_VERSION_PATCH);
  EXPECT_EQ(dotted, vek_version_string());
}

#if defined(__linux__)
// Catches the machine's core count taken for the usable cores (a run under
// taskset would time-slice its threads): a thread confined to one core sees
// one.
TEST(CApi, UsableCoresFollowTheAffinity) {
  EXPECT_GE(vek_usable_cores(), 1);
  int seen = 0;
  std::thread([&] {
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &one);
        break;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    seen = vek_usable_cores();
  }).join();
  EXPECT_EQ(seen, 1);
}
#endif

}  // namespace
