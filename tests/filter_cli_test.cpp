// Executables through the real program: the filtered blocks must come back
// exactly, whatever the block boundaries.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

namespace vek::test {
namespace {

// Catches a filter and its inverse that disagree on real code, on a file
// with only some blocks filtered, and on a last block too short to filter.
TEST(CliFilter, ExecutablesRoundTrip) {
  struct Case {
    const char* path;
    size_t keep;  // bytes of the file to use (0: all)
  } cases[] = {{"/bin/bash", 0},
               {"/usr/bin/cmake", 3 << 20},
               {"/usr/lib/x86_64-linux-gnu/libcrypto.so.3", 2 * 131072 + 40},
               {"/usr/bin/gdb", 131072 + 63}};
  const std::string dir = temp_dir();
  int tried = 0;
  for (const Case& c : cases) {
    std::error_code ec;
    if (!std::filesystem::exists(c.path, ec)) continue;
    SCOPED_TRACE(c.path);
    std::vector<uint8_t> data = read_file(c.path);
    if (c.keep != 0 && data.size() > c.keep) data.resize(c.keep);
    // Text between pieces of code, so that only some blocks are filtered.
    const std::vector<uint8_t> text = text_bytes(300000, 7);
    data.insert(data.begin() + long(data.size() / 2), text.begin(), text.end());
    const std::string in = dir + "/in", packed = dir + "/in.vek", back = dir + "/back";
    write_file(in, data);
    ASSERT_EQ(run_vek({"c", in, packed}).status, 0);
    ASSERT_EQ(run_vek({"d", packed, back}).status, 0);
    EXPECT_TRUE(read_file(back) == data);
    ++tried;
  }
  EXPECT_GT(tried, 0);
}

}  // namespace
}  // namespace vek::test
