// The parser's offers: which candidate may reach which length, on a slice of
// one position with hand-made history and candidate lists.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/driver.h"
#include "encoder/level_params.h"
#include "encoder/tree_finder.h"
#include "test_util.h"

namespace vek {
namespace {

// One position, i, with the five history distances matching as far as
// hist_len says, and the ROLZ list of the batch; the kind flags are skewed
// so that either ROLZ matches or history matches are the cheap kind.
struct ParseFixture : ::testing::Test {
  vek_encoder* e = nullptr;
  std::unique_ptr<MatchBatch> batch = std::make_unique<MatchBatch>();
  std::vector<uint8_t> sink_bytes;
  static constexpr int32_t i = 100000;
  void SetUp() override {
    ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
    e->sink = ByteSink{&sink_bytes};
    start_encoding(e->cs, &e->sink);
  }
  void TearDown() override { vek_encoder_destroy(e); }

  void setup(const int (&hist_len)[5], const std::vector<std::pair<int, int>>& list, bool rolz_cheap) {
    uint8_t* w = e->window.base;
    for (int k = 0; k < 300; ++k) w[i + k] = uint8_t(1 + k % 200);  // never 0, no two alike nearby
    w[i - 1] = 'c';
    for (int j = 0; j < 5; ++j) {
      const int32_t d = 1000 * (j + 1);
      e->models.match_history[j] = d;
      std::memcpy(w + i - d, w + i, size_t(hist_len[j]));
      w[i - d + hist_len[j]] = 0xFF;  // the first byte that differs
    }
    batch->start = i;
    batch->end = i + 1;
    batch->count[0] = uint8_t(list.size());
    for (size_t n = 0; n < list.size(); ++n) {
      batch->list[0][n] = vek::Candidate{list[n].first, list[n].second, i - 7 - int32_t(n)};
    }
    uint16_t* f = kind_flags(e->models, 0, 'c');
    f[0] = 65535;                    // a literal (flag 0 = 0) costs 12 bits
    f[1] = rolz_cheap ? 16 : 65535;  // flag 1: 1 for history kinds, 0 for ROLZ
  }
  int32_t token_at(int len) const { return e->slice.nodes[len].token; }
  void parse() {
    EncoderParts parts{e->models, e->cs, e->slice, e->window.base};
    parse_slice(parts, *batch);
  }
};

constexpr int32_t kHist = kTokenLiteral;  // + kind

// Catches a history entry offering lengths an earlier entry offered, and list
// pairs offering other lengths than from the end of the previous pair.
TEST_F(ParseFixture, OffersOfTheExample) {
  const int hist_len[5] = {0, 5, 3, 9, 9};
  const std::vector<std::pair<int, int>> list = {{3, 11}, {7, 22}, {12, 33}};
  setup(hist_len, list, /*rolz_cheap=*/true);
  parse();
  for (int l = 1; l <= 12; ++l) EXPECT_EQ(token_at(l), l <= 3 ? 11 : l <= 7 ? 22 : 33) << l;
  setup(hist_len, list, /*rolz_cheap=*/false);
  parse();
  for (int l = 1; l <= 12; ++l) EXPECT_EQ(token_at(l), l <= 5 ? kHist + 3 : l <= 9 ? kHist + 5 : 33) << l;
}

// Catches ROLZ lengths offered after a history entry reached 255, and not
// offered for 255 after one reached 254.
TEST_F(ParseFixture, LongHistoryMatchesLimitTheList) {
  const std::vector<std::pair<int, int>> list = {{5, 11}, {255, 22}};
  const int full[5] = {255, 0, 0, 0, 0};
  setup(full, list, true);
  parse();
  for (int l : {1, 5, 100, 255}) EXPECT_EQ(token_at(l), kHist + 2) << l;
  const int almost[5] = {254, 0, 0, 0, 0};
  setup(almost, list, true);
  parse();
  for (int l : {1, 5, 254}) EXPECT_EQ(token_at(l), kHist + 2) << l;
  EXPECT_EQ(token_at(255), 22);
}

// Catches a later candidate of equal price replacing the first (a "<=" in a
// relax loop): a history match (relaxed first) and a ROLZ match of the same
// lengths whose prices differ only in flag 2's 0 against the index's five
// bits; the flag is set to cost exactly five bits, a step less or a step more.
TEST_F(ParseFixture, EqualPriceKeepsTheFirst) {
  const int hist_len[5] = {9, 0, 0, 0, 0};
  const std::vector<std::pair<int, int>> list = {{9, 11}};
  struct Case {
    uint16_t flag2;
    int32_t want;
  } cases[] = {{63488 - 16, kHist + 2}, {63488, kHist + 2}, {63488 + 16, 11}};
  for (const Case& c : cases) {
    setup(hist_len, list, true);
    uint16_t* f = kind_flags(e->models, 0, 'c');
    f[1] = 32768;  // the 0 of a ROLZ match and the 1 of a history match cost the same
    f[2] = c.flag2;
    if (c.flag2 == 63488) {
      // The tie is exact: flag 2's 0 and an index at the start trees cost the same.
      ASSERT_EQ(prob12_price(price_table(), f[2], 0), 5u * 32768u);
      ASSERT_EQ(value_price(price_table(), e->models.index_trees[uint8_t('c')], 11), 5u * 32768u);
    }
    parse();
    for (int l = 1; l <= 9; ++l) EXPECT_EQ(token_at(l), c.want) << c.flag2 << " length " << l;
  }
}

// Catches a literal of equal price replacing a match that already stands at
// the next node (a "<=" in the literal's relax): on a slice of two positions
// a history match of length 2 reaches node 2 from the start, and the literal
// at the second position reaches it after a history match of length 1. Every
// price is a whole number of bits, so the two paths' prices are set exactly:
// the match 7 bits plus K (the 0 that ends its length symbol), the other
// path 17 bits. K of 9, 10 and 11 bits: the match is cheaper, as dear, dearer.
TEST_F(ParseFixture, EqualPriceLiteralKeepsTheStandingMatch) {
  const int hist_len[5] = {2, 0, 0, 0, 0};
  constexpr uint16_t kHalf = 2048 << 4;
  struct Case {
    int zero_bits;  // K
    int32_t want;
  } cases[] = {{9, kHist + 2}, {10, kHist + 2}, {11, kTokenLiteral}};
  for (const Case& c : cases) {
    setup(hist_len, {}, /*rolz_cheap=*/false);
    batch->end = i + 2;
    batch->count[1] = 0;
    LiteralModel& lm = e->models.literal;
    for (int32_t& p : lm.prob) p = 2048 << 12;  // a literal costs 8 bits, matched or not
    uint16_t* f = kind_flags(e->models, 0, 'c');
    f[0] = f[1] = f[2] = kHalf;  // literal flag 1 bit, history entry 0 3 bits
    uint16_t* g = kind_flags(e->models, kStateAfterHistoryMatch[0], e->window.base[i]);
    g[0] = kHalf;  // the second literal's flag 1 bit
    g[1] = 16;     // a history match at the second position: 12 bits more
    uint16_t* row = e->models.length_trees[kHistoryLengthRow + 0];
    for (int n = 1; n < 32; ++n) row[n] = kHalf;  // length 1: 5 bits, length 2: 4 bits + K
    row[17] = uint16_t((4096 - (4096 >> c.zero_bits)) << 4);
    ASSERT_EQ(bit_price(price_table(), row[17] >> 4, 0), uint32_t(c.zero_bits) * 32768u);
    parse();
    EXPECT_EQ(e->slice.price[2], (c.want == kTokenLiteral ? 17u : 7u + unsigned(c.zero_bits)) * 32768u)
        << c.zero_bits;
    EXPECT_EQ(token_at(2), c.want) << c.zero_bits;
    EXPECT_EQ(e->slice.nodes[2].length, c.want == kTokenLiteral ? 1 : 2) << c.zero_bits;
  }
}

// Catches a token that crosses the slice end: a history match of 200 bytes
// at the first of ten positions offers every length up to 200; the path to
// the end node takes the one of length 10, the writer codes it and leaves
// the state and history of that node, not of a node past the end.
TEST_F(ParseFixture, NoTokenCrossesTheSliceEnd) {
  const int hist_len[5] = {200, 0, 0, 0, 0};
  setup(hist_len, {}, /*rolz_cheap=*/false);
  batch->end = i + 10;
  for (int k = 1; k < 10; ++k) batch->count[k] = 0;
  parse();
  EXPECT_EQ(token_at(10), kHist + 2);
  EXPECT_EQ(e->slice.nodes[10].length, 10);
  EXPECT_EQ(token_at(200), kHist + 2);  // offered past the end, never taken
  EncoderParts parts{e->models, e->cs, e->slice, e->window.base};
  write_slice(parts, batch->start, batch->end);
  EXPECT_EQ(e->models.coding_state, kStateAfterHistoryMatch[0]);
  EXPECT_EQ(e->models.match_history[0], 1000);
  EXPECT_EQ(e->slice.nodes[0].length, 10) << "one token over the whole slice";
}

// Catches a vector kernel that parts from the portable one (a tail lane not
// masked off, a signed compare, a lane skipped): every kernel the processor
// has parses each slice of mixed data to the same prices and nodes. The
// data has matches of every length up to 255 and runs past the slice ends.
TEST(ParseKernels, EveryKernelLeavesTheSameNodes) {
  std::vector<uint8_t> data = test::text_bytes(20000, 1);
  const std::vector<uint8_t> noise = test::random_bytes(6000, 2);
  for (int copy = 0; copy < 3; ++copy) {
    std::vector<uint8_t> edited(data.begin(), data.begin() + 9000);
    for (size_t k = 0; k < edited.size(); k += 37 + 53 * size_t(copy)) edited[k] ^= 0x20;
    data.insert(data.end(), edited.begin(), edited.end());
    data.insert(data.end(), noise.begin() + 2000 * copy, noise.begin() + 2000 * (copy + 1));
  }
  data.insert(data.end(), 5000, 0);
  vek_encoder* e = nullptr;
  ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
  ASSERT_TRUE(init_context_trees(e->finders.trees));
  std::memcpy(e->window.base, data.data(), data.size());
  std::vector<uint8_t> sink_bytes;
  e->sink = ByteSink{&sink_bytes};
  start_encoding(e->cs, &e->sink);
  EncoderParts parts{e->models, e->cs, e->slice, e->window.base};
  auto batch = std::make_unique<MatchBatch>();
  auto want = std::make_unique<ParseScratch>();
  int kernels = 0;
  for (int32_t s = 0; s < int32_t(data.size()); s += kSliceSize) {
    const int32_t end = std::min(int32_t(data.size()), s + kSliceSize);
    find_slice(e->finders.trees, e->window.base, s, end, *batch);
    batch->start = s;
    batch->end = end;
    // Cleared before each parse: a node a kernel fails to reach must show.
    std::memset(e->slice.nodes, 0, sizeof e->slice.nodes);
    parse_slice_with_kernel(ParseKernel::portable, parts, *batch);
    std::memcpy(want->price, e->slice.price, sizeof want->price);
    std::memcpy(want->nodes, e->slice.nodes, sizeof want->nodes);
    kernels = 0;
    for (ParseKernel k : {ParseKernel::sse2, ParseKernel::avx2, ParseKernel::avx512}) {
      if (!parse_kernel_available(k)) continue;
      ++kernels;
      std::memset(e->slice.nodes, 0, sizeof e->slice.nodes);
      parse_slice_with_kernel(k, parts, *batch);
      EXPECT_EQ(std::memcmp(want->price, e->slice.price, sizeof want->price), 0) << int(k) << " at " << s;
      EXPECT_EQ(std::memcmp(want->nodes, e->slice.nodes, sizeof want->nodes), 0) << int(k) << " at " << s;
    }
    write_slice(parts, s, end);
  }
  vek_encoder_destroy(e);
#if defined(__x86_64__)
  EXPECT_GE(kernels, 1) << "every x86-64 processor has the SSE2 kernel";
#endif
}

// Catches short history matches left on where a float grid's literals cost
// well below their price (the grid came out larger than the lazy parse's),
// turned off elsewhere (random bytes cost what they were priced; text is
// cheap), or offered by the parse while off.
TEST(DenseData, ShortHistoryMatchesGoOffOnlyOnAFloatGrid) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool off;
  };
  const Case cases[] = {{"float grid", test::float_grid_bytes(40, 1024, 0.1f), true},
                        {"random", test::random_bytes(40 * kSliceSize, 3), false},
                        {"text", test::text_bytes(40 * kSliceSize, 4), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vek_encoder* e = nullptr;
    ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
    ASSERT_TRUE(init_context_trees(e->finders.trees));
    std::memcpy(e->window.base, c.data.data(), c.data.size());
    std::vector<uint8_t> sink_bytes;
    e->sink = ByteSink{&sink_bytes};
    start_encoding(e->cs, &e->sink);
    e->slice.flat_shift = level_params(5).flat_shift;
    EncoderParts parts{e->models, e->cs, e->slice, e->window.base};
    auto batch = std::make_unique<MatchBatch>();
    int slices_off = 0, short_taken = 0;
    for (int32_t s = 0; s < int32_t(c.data.size()); s += kSliceSize) {
      const int32_t end = s + kSliceSize;
      find_slice(e->finders.trees, e->window.base, s, end, *batch);
      batch->start = s;
      batch->end = end;
      const bool off = e->slice.history_from > 2;
      parse_slice(parts, *batch);
      for (int k = kSliceSize; k > 0; k -= e->slice.nodes[k].length) {
        const ParseNode& n = e->slice.nodes[k];
        if (n.token > kTokenLiteral && n.length <= 2) {
          EXPECT_FALSE(off) << "at " << s;
          ++short_taken;
        }
      }
      slices_off += off;
      write_slice(parts, s, end);
    }
    EXPECT_EQ(slices_off > 0, c.off) << slices_off;
    if (c.off) {
      EXPECT_GT(short_taken, 0) << "the grid has short history matches while they are on";
    }
    vek_encoder_destroy(e);
  }
}

}  // namespace
}  // namespace vek
