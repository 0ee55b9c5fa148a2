// Past one stream's limit through the real program and pipes: more than
// 4 GiB both ways, where the input goes on in further streams and every
// stream restores, with counters past 32 bits; and the original form, which
// refuses it. Minutes long: slow suite.
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace vek::test {
namespace {

// 4.5 GiB of numbered lines: compresses fast at level 1 yet is not one
// repeated byte. Every line differs, so a dropped or doubled stretch
// changes the digest.
constexpr const char* kGenerate = "seq -f 'line %.0f of the input that is split into streams' 1 100000000";
constexpr long long kSize = (4LL << 30) + (512LL << 20);

TEST(SlowPipe, MoreThanFourGiBBothWays) {
  const std::string dir = temp_dir();
  const std::string gen = std::string(kGenerate) + " | head -c " + std::to_string(kSize);
  const RunResult want = run_in(dir, gen + " | sha256sum");
  ASSERT_EQ(want.status, 0) << want.err;
  // The restored length counted beside its digest, through a named pipe.
  const RunResult r = run_in(dir, "mkfifo f && { wc -c < f > length & } && " + gen +
                                      " | vek -1 -c | tee big.vek | vek -dc | tee f | sha256sum > sum; "
                                      "s=$?; wait; exit $s");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(run_in(dir, "cat sum").out, want.out);
  EXPECT_EQ(run_in(dir, "tr -d ' ' < length").out, std::to_string(kSize) + "\n");

  // Three streams: two at the limit, and the rest. The listing decodes all.
  const RunResult list = run_in(dir, "vek -lv big.vek | sed -n 2p | awk '{print $1, $3}'");
  EXPECT_EQ(list.out, "3 " + std::to_string(kSize) + "\n") << list.err;
}

// The original form restores one stream only, so it refuses to compress
// more than one holds, even from a pipe whose size it cannot see first.
TEST(SlowPipe, TheOriginalFormRefusesMoreThanOneStream) {
  const std::string dir = temp_dir();
  const RunResult r = run_in(dir, "head -c 2147352576 /dev/zero | vek c - out");
  EXPECT_EQ(r.status, 1);
  const std::string tail = "[ERROR] Input too large!\n";
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_FALSE(file_exists(dir + "/out"));
}

}  // namespace
}  // namespace vek::test
