// Inputs beyond the 64 MiB window: the wrap of the window, several
// generations of slot reuse in the rings and trees, and the read-ahead across
// the window's end. Minutes long, so only in the slow suite.
#include <gtest/gtest.h>

#include <cstdio>

#include "test_util.h"
#include "vek/vek.hpp"

namespace vek {
namespace {

std::vector<uint8_t> mixed_data(size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  const std::vector<uint8_t> exe = test::x86_bytes(2 << 20, 11);
  uint32_t seed = 1;
  while (out.size() < size) {
    // Text with long-range repeats, random stretches and code, in turns.
    const std::vector<uint8_t> text = test::text_bytes(3 << 20, seed % 5);
    out.insert(out.end(), text.begin(), text.end());
    const std::vector<uint8_t> noise = test::random_bytes(1 << 20, seed);
    out.insert(out.end(), noise.begin(), noise.end());
    out.insert(out.end(), exe.begin(), exe.end());
    ++seed;
  }
  out.resize(size);
  return out;
}

// The compressed form of mixed_data((150 << 20) + 12345) written by the
// default encoder, which reproduces every golden vector byte for byte.
constexpr const char* kPackedSha256 = "43f30cefc396a13456b0fed38c5208b3deefb7299546e7dd801a2c4314b89a0d";

// Catches any encoder/decoder disagreement that only shows after the window
// has wrapped or a context's slots have been reused, and (by the pinned sum)
// any change to what the encoder writes there.
TEST(Large, BeyondTheWindowRoundTrips) {
  const std::vector<uint8_t> data = mixed_data((size_t{150} << 20) + 12345);
  std::vector<uint8_t> packed, back;
  ASSERT_EQ(compress(data.data(), data.size(), packed), Status::ok);
  ASSERT_EQ(decompress(packed.data(), packed.size(), back), Status::ok);
  ASSERT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);
  // The exact compressed form: an error that encoder and decoder make alike
  // (at the window's wrap, or in slots reused after it) still round-trips,
  // but changes these bytes.
  std::printf("compressed: %zu bytes, sha256 %s\n", packed.size(), test::sha256_hex(packed).c_str());
  EXPECT_EQ(test::sha256_hex(packed), kPackedSha256);

  // The finders split over threads give the same bytes past the wrap too.
  std::vector<uint8_t> threaded;
  ASSERT_EQ(compress(data.data(), data.size(), threaded, 4), Status::ok);
  EXPECT_TRUE(threaded == packed);
}

// Catches a fast level's finder going wrong once the window wraps and the
// rings' slots are reused (an index naming a slot the decoder has since
// refilled, a source past the distance limit).
TEST(Large, EveryLevelBeyondTheWindow) {
  const std::vector<uint8_t> data = mixed_data((size_t{80} << 20) + 777);
  for (int level = 1; level <= 8; ++level) {
    SCOPED_TRACE(level);
    std::vector<uint8_t> packed, back;
    ASSERT_EQ(compress(data.data(), data.size(), packed, 1, level), Status::ok);
    ASSERT_EQ(decompress(packed.data(), packed.size(), back), Status::ok);
    EXPECT_TRUE(back == data);
  }
}

}  // namespace
}  // namespace vek
