// The match finder, the parser and whole round trips through the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "driver/driver.h"
#include "test_util.h"
#include "vek/vek.hpp"

namespace vek {
namespace {

struct TreeFixture : ::testing::Test {
  ContextTrees trees{};
  DataWindow window;
  CandidateList list{};
  void SetUp() override {
    ASSERT_TRUE(window_obtain(window));
    ASSERT_TRUE(init_context_trees(trees));
  }
  void TearDown() override {
    context_trees_release(trees);
    window_release(window);
  }
  void put(uint32_t off, const std::string& s) { std::memcpy(window.base + off, s.data(), s.size()); }
  std::vector<std::pair<int, int>> find(int32_t p) {
    find_matches(trees, window.base, p, byte_before(window.base, p), list);
    std::vector<std::pair<int, int>> out;
    for (const int32_t* w = list.word; w[0] != 0; w += 2) out.emplace_back(w[0], w[1]);
    return out;
  }
  const ContextTreeNode& node(uint8_t c, int slot) { return trees.nodes[c * kRingSlots + slot]; }
};

using Pairs = std::vector<std::pair<int, int>>;

// Catches a list at the first position of a context and a wrong long-match
// exit (the old node must leave the tree).
TEST_F(TreeFixture, RunOfEqualBytes) {
  std::memset(window.base, 'x', 300);
  EXPECT_EQ(find(0), Pairs{});  // context 0
  EXPECT_EQ(find(1), Pairs{});  // first of context 'x': slot 1
  EXPECT_EQ(node('x', 1).smaller, 0);
  EXPECT_EQ(node('x', 1).greater, 0);
  EXPECT_EQ(find(2), (Pairs{{255, 0}}));
  EXPECT_EQ(trees.heads['x' * kRingSlots + ('x' | 'x' << 8)], 2);
  EXPECT_EQ(node('x', 2).smaller, 0);  // position 1 replaced, nothing below it
  EXPECT_EQ(node('x', 2).greater, 0);
  EXPECT_EQ(find(3), (Pairs{{255, 0}}));  // only position 2 is left to find
}

// Catches listing a candidate that shares only the two key bytes.
TEST_F(TreeFixture, KeyOnlyIsNotListed) {
  put(0, "zab1....zab2....zab1x");
  EXPECT_EQ(find(1), Pairs{});
  EXPECT_EQ(find(9), Pairs{});           // "ab" in common only
  EXPECT_EQ(find(17), (Pairs{{3, 1}}));  // "ab1" two slots back, past the "ab2" node
}

// Catches slot 64 used in generation 0 (it would shift every later index).
TEST_F(TreeFixture, SlotSixtyFourSkipped) {
  for (int k = 0; k < 64; ++k) put(uint32_t(8 * k), k == 62 || k == 63 ? "zqrs0000" : "zabcdefg");
  for (int k = 0; k < 63; ++k) find(8 * k + 1);
  EXPECT_EQ(trees.last_slot[uint8_t('z')], 63);
  EXPECT_EQ(find(8 * 63 + 1), (Pairs{{7, 1}}));  // slot 65 sees slot 63 at index 1
  EXPECT_EQ(trees.last_slot[uint8_t('z')], 65);
  EXPECT_EQ(position_of_index(trees, 'z', 1), uint32_t(8 * 62 + 1));
}

// Catches a distance limit off by one.
TEST_F(TreeFixture, DistanceLimit) {
  for (uint32_t extra : {0u, 1u}) {
    TearDown();
    SetUp();
    const uint32_t p = 1 + kMaxRolzDistance + extra;
    put(0, "zabcd");
    put(p - 1, "zabcd");
    find(1);
    EXPECT_EQ(find(int32_t(p)).size(), extra ? 0u : 1u) << extra;
  }
}

// Catches a walk that compares more than 32 nodes: the oldest candidate, the
// best, is the 33rd on the path when 32 newer ones precede it.
TEST_F(TreeFixture, WalkBudget) {
  for (int newer : {31, 32}) {
    TearDown();
    SetUp();
    put(0,
        "zabc\xff"
        "123456X");
    find(1);
    // Each newer string is smaller than the one before, so all of them hang
    // on the greater side of the next and lie on the path of a greater string.
    for (int k = 0; k < newer; ++k) {
      const uint32_t off = uint32_t(16 * (k + 1));
      put(off, std::string("zabc") + char(0xF0 - k) + "----");
      find(int32_t(off + 1));
    }
    const uint32_t p = uint32_t(16 * (newer + 1));
    put(p,
        "zabc\xff"
        "123456Y");
    const Pairs got = find(int32_t(p + 1));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().first, newer == 31 ? 10 : 3) << newer;
  }
}

// Catches a key that wraps to the window's start at its last offset.
TEST_F(TreeFixture, KeyAtTheWindowsLastOffset) {
  window.base[kWindowSize - 2] = 'z';
  window.base[kWindowSize - 1] = 'q';
  window.base[0] = 'r';
  find(int32_t(kWindowSize - 1));
  EXPECT_EQ(node('z', 1).key, 'q');  // high byte: the zero behind the window
}

std::vector<uint8_t> round_trip(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> packed, back;
  EXPECT_EQ(compress(data.data(), data.size(), packed), Status::ok);
  EXPECT_EQ(decompress(packed.data(), packed.size(), back), Status::ok);
  return back;
}

// Catches any encoder/decoder disagreement at block and slice boundaries and
// on data of each kind.
TEST(RoundTrip, SizesAndKinds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"empty", {}},
      {"1", test::text_bytes(1, 1)},
      {"63", test::text_bytes(63, 2)},
      {"64", test::text_bytes(64, 3)},
      {"4097", test::text_bytes(4097, 4)},
      {"131071", test::text_bytes(131071, 5)},
      {"131072", test::text_bytes(131072, 6)},
      {"131073", test::text_bytes(131073, 7)},
      {"zeros", std::vector<uint8_t>(300000, 0)},
      {"random", test::random_bytes(200000, 8)},
      {"code", test::x86_bytes(600000, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(round_trip(c.data) == c.data);
  }
}

// Catches shared state between runs: two compressions at once on two threads
// give the bytes of two separate runs.
TEST(RoundTrip, TwoThreadsGiveTheSameBytes) {
  const std::vector<uint8_t> a = test::text_bytes(400000, 11), b = test::x86_bytes(600000, 9);
  // The references: two runs of the program.
  const std::string dir = test::temp_dir();
  std::vector<uint8_t> ref[2];
  for (int k = 0; k < 2; ++k) {
    const std::string in = dir + "/in" + std::to_string(k), out = in + ".vek";
    test::write_file(in, k == 0 ? a : b);
    ASSERT_EQ(test::run_vek({"c", in, out}).status, 0);
    ref[k] = test::read_file(out);
  }
  // One after the other in this process, then both at once.
  std::vector<uint8_t> out_a, out_b;
  ASSERT_EQ(compress(a.data(), a.size(), out_a), Status::ok);
  ASSERT_EQ(compress(b.data(), b.size(), out_b), Status::ok);
  EXPECT_TRUE(out_a == ref[0]);
  EXPECT_TRUE(out_b == ref[1]);
  Status sa = Status::bad_argument, sb = Status::bad_argument;
  std::thread ta([&] { sa = compress(a.data(), a.size(), out_a); });
  std::thread tb([&] { sb = compress(b.data(), b.size(), out_b); });
  ta.join();
  tb.join();
  EXPECT_EQ(sa, Status::ok);
  EXPECT_EQ(sb, Status::ok);
  EXPECT_TRUE(out_a == ref[0]);
  EXPECT_TRUE(out_b == ref[1]);
}

// Catches a pipeline that finds with other trees or window contents than one
// thread would: finder threads beside the parser must give the same bytes.
TEST(RoundTrip, FinderThreadsGiveTheSameBytes) {
  std::vector<uint8_t> data = test::text_bytes(300000, 12);
  const std::vector<uint8_t> exe = test::x86_bytes(300000, 9);
  data.insert(data.end(), exe.begin(), exe.begin() + long(std::min<size_t>(exe.size(), 300000)));
  std::vector<uint8_t> ref;
  ASSERT_EQ(compress(data.data(), data.size(), ref), Status::ok);
  for (int threads : {2, 3, 5}) {
    std::vector<uint8_t> out;
    EXPECT_EQ(compress(data.data(), data.size(), out, threads), Status::ok);
    EXPECT_TRUE(out == ref) << threads << " threads";
  }
}

// Catches finders that never start (the bytes would not show it) and ones
// started for a single block, where starting them costs more than they find.
TEST(RoundTrip, FinderThreadsRunOnlyPastOneBlock) {
  vek_encoder* e = nullptr;
  ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
  ASSERT_EQ(vek_encoder_set_threads(e, 3), VEK_OK);
  std::vector<uint8_t> out(1 << 20);
  // Past one block: the optimal levels get threads - 1 finders (the ring
  // levels at most one per part of their tables), greedy and lazy none.
  const struct {
    int level;
    int finders;
  } rows[] = {{9, 2}, {5, 2}, {1, 0}};
  for (const auto& row : rows) {
    ASSERT_EQ(vek_encoder_set_level(e, row.level), VEK_OK);
    for (const size_t size : {size_t{1000}, size_t{kBlockSize}, size_t{kBlockSize} + 1}) {
      SCOPED_TRACE(testing::Message() << "level " << row.level << ", " << size << " bytes");
      const std::vector<uint8_t> data = test::text_bytes(size, 4);
      vek_in_buffer in{data.data(), data.size(), 0};
      vek_out_buffer o{out.data(), out.size(), 0};
      ASSERT_EQ(compress_whole(e, o, in), VEK_OK);
      EXPECT_EQ(e->pipeline.finders, size > kBlockSize ? row.finders : 0);
      ASSERT_EQ(vek_encoder_reset(e), VEK_OK);
    }
  }
  vek_encoder_destroy(e);
}

// Catches a handle field that the first reset reads before anything wrote it
// (a field added without a default): both handles are built in memory full
// of junk, where new_handle's zero pages would hide it.
template <class T>
std::unique_ptr<T, void (*)(T*)> built_in_junk() {
  void* mem = ::operator new(sizeof(T));
  std::memset(mem, 0xA5, sizeof(T));
  return {new (mem) T, [](T* h) {
            h->~T();
            ::operator delete(h);
          }};
}

TEST(Handles, CreatedFieldsNeedNoZeroMemory) {
  const auto e = built_in_junk<vek_encoder>();
  EXPECT_FALSE(e->begun);
  EXPECT_EQ(e->bytes_read, 0);
  EXPECT_EQ(e->threads, 1);
  EXPECT_EQ(e->level, VEK_LEVEL_DEFAULT);
  EXPECT_EQ(e->window.base, nullptr);
  EXPECT_EQ(e->finders.trees.memory, nullptr);
  EXPECT_EQ(e->finders.rings.rings.slots, nullptr);
  EXPECT_EQ(e->pipeline.finders, 0);
  EXPECT_EQ(e->slice.serial, 0u);
  const auto d = built_in_junk<vek_decoder>();
  EXPECT_EQ(d->block_end, 0);
  EXPECT_EQ(d->start, 0);
  EXPECT_EQ(d->output_limit, 0u);
  EXPECT_EQ(d->window.base, nullptr);
  EXPECT_EQ(d->rings.slots, nullptr);
}

// Catches an encoder that splits an input past its stream's limit anywhere
// but after the limit's last byte, or that makes of a piece other bytes than
// the piece alone makes (so the window, tables, filter and models must start
// afresh), whatever the chunking; and one that splits an input of exactly
// the limit. The limit is lowered here; the real one is in the slow suite.
TEST(RoundTrip, InputsPastTheLimitGoOnInNewStreams) {
  const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d = test::text_bytes(500000, 61), code = test::x86_bytes(300000, 62);
    d.insert(d.end(), code.begin(), code.end());
    return d;
  }();
  struct SplitCase {
    int64_t limit;
    size_t size;
    size_t chunk;
  };
  for (SplitCase k : {SplitCase{300000, data.size(), SIZE_MAX},
                      {300000, data.size(), 4096},
                      {300000, 600000, 1000},
                      {300000, 300000, 77777},
                      {131072, 400000, SIZE_MAX},
                      {131072 + 5, 400000, 65536}}) {
    SCOPED_TRACE("limit " + std::to_string(k.limit) + " size " + std::to_string(k.size) + " chunk " +
                 std::to_string(k.chunk));
    std::vector<uint8_t> want;
    for (size_t at = 0; at < k.size || at == 0; at += size_t(k.limit)) {
      std::vector<uint8_t> piece;
      ASSERT_EQ(compress(data.data() + at, std::min(size_t(k.limit), k.size - at), piece), Status::ok);
      want.insert(want.end(), piece.begin(), piece.end());
    }
    vek_encoder* e = nullptr;
    ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
    e->stream_limit = k.limit;
    std::vector<uint8_t> packed;
    size_t fed = 0;
    vek_status s = VEK_OK;
    uint8_t buf[1 << 16];
    int idle = 0;
    while (s == VEK_OK) {
      const size_t n = std::min(k.chunk, k.size - fed);
      vek_in_buffer in{data.data() + fed, n, 0};
      vek_out_buffer out{buf, sizeof buf, 0};
      s = vek_compress_stream(e, &out, &in, fed + n == k.size ? VEK_FINISH : VEK_RUN);
      packed.insert(packed.end(), buf, buf + out.pos);
      fed += in.pos;
      idle = in.pos == 0 && out.pos == 0 ? idle + 1 : 0;
      ASSERT_LT(idle, 1000) << "no progress";
    }
    EXPECT_EQ(s, VEK_STREAM_END);
    vek_progress p{};
    ASSERT_EQ(vek_encoder_progress(e, &p), VEK_OK);
    EXPECT_EQ(p.in, int64_t(k.size));
    EXPECT_EQ(p.out, int64_t(packed.size()));
    vek_encoder_destroy(e);
    EXPECT_TRUE(packed == want) << packed.size() << " bytes, not " << want.size();
    std::vector<uint8_t> back;
    ASSERT_EQ(decompress(packed.data(), packed.size(), back, true), Status::ok);
    EXPECT_TRUE(back == std::vector<uint8_t>(data.begin(), data.begin() + long(k.size)));
  }
}

}  // namespace
}  // namespace vek
