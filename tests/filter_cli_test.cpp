// Executables through the real program: the filtered blocks must come back
// exactly, whatever the block boundaries.
#include <gtest/gtest.h>

#include "test_util.h"

namespace vek::test {
namespace {

// Catches a filter and its inverse that disagree on code, on a file with only
// some blocks filtered, and on a last block too short to filter.
TEST(CliFilter, CodeRoundTrips) {
  struct Case {
    const char* name;
    size_t size;  // bytes of generated code, text spliced into the middle
  } cases[] = {
      {"several blocks", 1 << 20}, {"two blocks and 40", 2 * 131072 + 40}, {"one block and 63", 131072 + 63}};
  const std::string dir = temp_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = x86_bytes(c.size, uint32_t(c.size));
    const std::vector<uint8_t> text = text_bytes(300000, 7);
    data.insert(data.begin() + long(data.size() / 2), text.begin(), text.end());
    const std::string in = dir + "/in", packed = dir + "/in.vek", back = dir + "/back";
    write_file(in, data);
    ASSERT_EQ(run_vek({"c", in, packed}).status, 0);
    ASSERT_EQ(run_vek({"d", packed, back}).status, 0);
    EXPECT_TRUE(read_file(back) == data);
  }
}

}  // namespace
}  // namespace vek::test
