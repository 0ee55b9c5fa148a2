// The program at its limits: inputs it cannot read, inputs too large for the
// format, and memory it cannot obtain.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_util.h"

namespace vek::test {
namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Catches a read error taken for the end of the input (a directory reads as
// an error, not as an empty file) and an oversized input accepted or refused
// only after output was written.
TEST(CliLimits, UnreadableAndOversizedInputs) {
  const std::string dir = temp_dir();
  const std::string folder = dir + "/folder", huge = dir + "/huge", out = dir + "/out";
  std::filesystem::create_directory(folder);
  { std::ofstream f(huge, std::ios::binary); }
  // 2^31 - 131072 bytes: one more than the largest input the format allows.
  // Sparse, so it costs no disk.
  ASSERT_EQ(::truncate(huge.c_str(), off_t((int64_t{1} << 31) - 131072)), 0);
  struct Case {
    const char* name;
    std::string input;
    const char* message;
  } cases[] = {{"a directory as input", folder, "[ERROR] Read error!\n"},
               {"an input of 2^31 - 131072 bytes", huge, "[ERROR] Input too large!\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_vek({"c", c.input, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, c.message)) << r.out;
    EXPECT_FALSE(file_exists(out));
  }
}

// Catches a failed allocation of the tables that crashes or goes on, instead
// of stopping with a message before any output exists.
TEST(CliLimits, TablesThatCannotBeObtained) {
#if defined(VEK_TEST_SHADOW_MEMORY)
  GTEST_SKIP() << "address-space limits and the sanitizer's shadow memory do not mix";
#else
  const std::string dir = temp_dir();
  const std::string in = dir + "/in", packed = dir + "/in.vek", out = dir + "/out";
  write_file(in, text_bytes(1000, 1));
  ASSERT_EQ(run_vek({"c", in, packed}).status, 0);
  struct Case {
    char mode;
    std::string input;
    long limit_kib;  // enough for the program, too little for its tables
  } cases[] = {{'c', in, 160 * 1024}, {'d', packed, 100 * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string cmd = "ulimit -v " + std::to_string(c.limit_kib) + "; exec '" + VEK_BINARY + "' " +
                            c.mode + " '" + c.input + "' '" + out + "'";
    const RunResult r = run_vek_shell(cmd);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, "[ERROR] Out of memory!\n")) << r.out << r.err;
    EXPECT_FALSE(file_exists(out));
  }
#endif
}

}  // namespace
}  // namespace vek::test
