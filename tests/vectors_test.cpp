// The golden vectors through the library: exact compressed bytes both ways.
// (The same vectors through the program are in cli_test.)
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "encoder/encoder.h"
#include "test_util.h"
#include "vek/vek.hpp"

namespace vek {
namespace {

// Catches any departure of the encoder or the decoder from the format.
TEST(GoldenVectors, LibraryBothDirections) {
  const auto vectors = test::golden_vectors();
  const bool full = test::full_vectors_present();
  std::printf(
      "golden vectors: %zu, %s\n", vectors.size(),
      full ? "in-tree and full set (" VEK_SHARED_VECTORS ")" : "in-tree set only (no full set found)");
  RecordProperty("vector_set", full ? "full" : "in-tree");
  if (VEK_REQUIRE_FULL_VECTORS) {
    ASSERT_TRUE(full) << "the full set is required: " VEK_SHARED_VECTORS;
  }
  ASSERT_GE(vectors.size(), 12u);
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    const std::vector<uint8_t> input = test::vector_input(v);
    const std::vector<uint8_t> packed = test::read_file(v.dir + "/" + v.name + ".vek");
    std::vector<uint8_t> out;
    ASSERT_EQ(compress(input.data(), input.size(), out), Status::ok);
    EXPECT_TRUE(out == packed) << "compressed bytes differ";
    ASSERT_EQ(decompress(packed.data(), packed.size(), out), Status::ok);
    EXPECT_TRUE(out == input) << "restored bytes differ";
  }
}

// Catches a parse kernel that writes other bytes than the one the processor
// picks (which LibraryBothDirections checks): each kernel it has, the
// portable one first, writes every golden vector's exact bytes.
TEST(GoldenVectors, EveryParseKernel) {
  const ParseKernel widest = widest_parse_kernel();
  const auto vectors = test::golden_vectors();
  int kernels = 0;
  for (ParseKernel k : {ParseKernel::portable, ParseKernel::sse2, ParseKernel::avx2, ParseKernel::avx512}) {
    if (!parse_kernel_available(k) || k == widest) continue;
    SCOPED_TRACE(int(k));
    ++kernels;
    use_parse_kernel(k);
    for (const auto& v : vectors) {
      SCOPED_TRACE(v.name);
      const std::vector<uint8_t> input = test::vector_input(v);
      std::vector<uint8_t> out;
      ASSERT_EQ(compress(input.data(), input.size(), out), Status::ok);
      EXPECT_TRUE(out == test::read_file(v.dir + "/" + v.name + ".vek")) << "compressed bytes differ";
    }
  }
  use_parse_kernel(widest);
  std::printf("parse kernels checked besides the widest (%d): %d\n", int(widest), kernels);
#if defined(__x86_64__)
  EXPECT_GE(kernels, 2) << "x86-64 has the SSE2 kernel besides the portable one";
#endif
}

// Catches a wrong hash routine before the slow suite trusts it with a pinned
// compressed form: the manifest's sums of the in-tree vectors.
TEST(GoldenVectors, ManifestSums) {
  std::ifstream f(std::string(VEK_TEST_VECTORS) + "/MANIFEST.tsv");
  std::string line;
  std::getline(f, line);  // header
  int checked = 0;
  while (std::getline(f, line)) {
    std::istringstream row(line);
    std::string name, bytes, compressed, sha, sha_compressed;
    row >> name >> bytes >> compressed >> sha >> sha_compressed;
    SCOPED_TRACE(name);
    const test::Vector v{name, VEK_TEST_VECTORS,
                         test::file_exists(std::string(VEK_TEST_VECTORS) + "/" + name)};
    EXPECT_EQ(test::sha256_hex(test::vector_input(v)), sha);
    EXPECT_EQ(test::sha256_hex(test::read_file(v.dir + "/" + name + ".vek")), sha_compressed);
    ++checked;
  }
  EXPECT_GE(checked, 12);
}

}  // namespace
}  // namespace vek

namespace vek {
namespace {

// Catches a difference between the streaming calls fed in chunks (with one
// and with four finder threads beside the parser) and the exact bytes.
TEST(GoldenVectors, StreamsWithFinderThreads) {
  EncoderHandle e;
  DecoderHandle d;
  ASSERT_EQ(make_encoder(e), Status::ok);
  ASSERT_EQ(make_decoder(d), Status::ok);
  for (const auto& v : test::golden_vectors()) {
    SCOPED_TRACE(v.name);
    const std::vector<uint8_t> input = test::vector_input(v);
    const std::vector<uint8_t> packed = test::read_file(v.dir + "/" + v.name + ".vek");
    for (int threads : {2, 5}) {
      SCOPED_TRACE(threads);
      ASSERT_EQ(vek_encoder_reset(e.get()), VEK_OK);
      ASSERT_EQ(vek_encoder_set_threads(e.get(), threads), VEK_OK);
      EXPECT_TRUE(test::compress_chunked(e.get(), input, {65536, 65536}) == packed)
          << "compressed bytes differ";
      ASSERT_EQ(vek_decoder_reset(d.get()), VEK_OK);
      std::vector<uint8_t> back;
      size_t used = 0;
      ASSERT_EQ(test::stream_through(d.get(), packed, {65536, 65536}, back, &used), VEK_STREAM_END);
      EXPECT_EQ(used, packed.size());
      EXPECT_TRUE(back == input) << "restored bytes differ";
    }
  }
}

// Catches errors reported as success or as the wrong kind through the API.
TEST(Api, ErrorValues) {
  const std::vector<uint8_t> data = test::text_bytes(20000, 3);
  std::vector<uint8_t> packed, out;
  ASSERT_EQ(compress(data.data(), data.size(), packed), Status::ok);
  std::vector<uint8_t> cut(packed.begin(), packed.end() - 5);
  EXPECT_EQ(decompress(cut.data(), cut.size(), out), Status::truncated_stream);
  std::vector<uint8_t> bad = packed;
  for (size_t i = 10; i < bad.size(); i += 7) bad[i] ^= 0x5A;
  const Status s = decompress(bad.data(), bad.size(), out);
  EXPECT_TRUE(s == Status::corrupt_stream || s == Status::truncated_stream || s == Status::trailing_data)
      << status_message(s);
  EXPECT_EQ(decompress(nullptr, 0, out), Status::empty_stream);
  EXPECT_STREQ(status_message(Status::corrupt_stream), "Corrupt stream");
  vek_in_buffer in{nullptr, 0, 0};
  vek_out_buffer none{nullptr, 0, 0};
  EXPECT_EQ(code(EncoderHandle{}, none, in, VEK_FINISH), Status::bad_argument);
}

}  // namespace
}  // namespace vek
