// The golden vectors through the library: exact compressed bytes both ways.
// (The same vectors through the program are in cli_test.)
#include <gtest/gtest.h>

#include "test_util.h"
#include "vek/vek.h"

namespace vek {
namespace {

// Catches any departure of the encoder or the decoder from the format.
TEST(GoldenVectors, LibraryBothDirections) {
  const auto vectors = test::golden_vectors();
  ASSERT_GE(vectors.size(), 8u);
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

}  // namespace
}  // namespace vek
