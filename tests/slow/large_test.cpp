// Inputs beyond the 64 MiB window: the wrap of the window, several
// generations of slot reuse in the rings and trees, and the read-ahead across
// the window's end. Minutes long, so only in the slow suite.
#include <gtest/gtest.h>

#include <fstream>

#include "test_util.h"
#include "vek/vek.h"

namespace vek {
namespace {

std::vector<uint8_t> mixed_data(size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  std::vector<uint8_t> exe;
  std::ifstream f("/bin/bash", std::ios::binary);
  if (f) exe.assign(std::istreambuf_iterator<char>(f), {});
  uint32_t seed = 1;
  while (out.size() < size) {
    // Text with long-range repeats, random stretches and code, in turns.
    const std::vector<uint8_t> text = test::text_bytes(3 << 20, seed % 5);
    out.insert(out.end(), text.begin(), text.end());
    const std::vector<uint8_t> noise = test::random_bytes(1 << 20, seed);
    out.insert(out.end(), noise.begin(), noise.end());
    if (!exe.empty())
      out.insert(out.end(), exe.begin(), exe.begin() + long(std::min<size_t>(exe.size(), 2 << 20)));
    ++seed;
  }
  out.resize(size);
  return out;
}

// Catches any encoder/decoder disagreement that only shows after the window
// has wrapped or a context's slots have been reused.
TEST(Large, BeyondTheWindowRoundTrips) {
  const std::vector<uint8_t> data = mixed_data((size_t{150} << 20) + 12345);
  std::vector<uint8_t> packed, back;
  ASSERT_EQ(compress(data.data(), data.size(), packed), Status::ok);
  ASSERT_EQ(decompress(packed.data(), packed.size(), back), Status::ok);
  ASSERT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);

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
