// The tables the format fixes and the models both directions adapt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "driver/driver.h"
#include "format/value_prices.h"
#include "model/bit_history.h"
#include "model/literal_model.h"
#include "model/prices.h"
#include "rolz/offset_ring.h"

namespace vek {
namespace {

// Catches any change to the numbering or the transition rule of the states.
TEST(BitHistory, ReferenceRows) {
  struct Row {
    int state, n0, n1, next0, next1, bucket;
  } rows[] = {{0, 1, 1, 1, 101, 4},   {1, 2, 1, 2, 101, 3},   {2, 3, 1, 3, 41, 3},     {30, 31, 1, 30, 31, 0},
              {31, 16, 2, 16, 32, 1}, {32, 8, 3, 33, 80, 3},  {40, 1, 4, 41, 43, 4},   {41, 2, 2, 2, 42, 4},
              {89, 1, 31, 90, 89, 7}, {90, 2, 16, 87, 61, 6}, {100, 10, 2, 10, 34, 2}, {101, 1, 2, 1, 42, 4}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    const BitHistoryState& s = kBitHistory.state[r.state];
    EXPECT_EQ(kBitHistory.pair[2 * r.state], r.n0);
    EXPECT_EQ(kBitHistory.pair[2 * r.state + 1], r.n1);
    EXPECT_EQ(s.next0, r.next0);
    EXPECT_EQ(s.next1, r.next1);
    EXPECT_EQ(s.bucket, r.bucket);
    EXPECT_EQ(s.bucket512, r.bucket * 512);
  }
  int per_bucket[8] = {};
  for (int s = 0; s < kBitHistoryStates; ++s) per_bucket[kBitHistory.state[s].bucket]++;
  const int want[8] = {16, 10, 9, 14, 18, 7, 11, 17};
  for (int b = 0; b < 8; ++b) EXPECT_EQ(per_bucket[b], want[b]) << "bucket " << b;
  // Only 102 states: every successor stays inside.
  for (int s = 0; s < kBitHistoryStates; ++s) {
    EXPECT_LT(kBitHistory.state[s].next0, kBitHistoryStates);
    EXPECT_LT(kBitHistory.state[s].next1, kBitHistoryStates);
  }
}

// Catches a slot code that loses a state, a bucket or a successor, and a
// multiply gather that differs from the joint index by table lookups.
TEST(BitHistory, SlotCodeAndGatheredJointIndex) {
  for (int s = 0; s < kBitHistoryStates; ++s) {
    const uint8_t slot = kSlotCode.slot_of_state[s];
    ASSERT_EQ(kSlotCode.state_of_slot[slot], s);
    EXPECT_EQ(slot_bucket(slot), kBitHistory.state[s].bucket);
    EXPECT_EQ(kSlotCode.state_of_slot[kNextSlot.next[0][slot]], kBitHistory.state[s].next0);
    EXPECT_EQ(kSlotCode.state_of_slot[kNextSlot.next[1][slot]], kBitHistory.state[s].next1);
  }
  std::mt19937 rng(7);
  uint8_t rows[4][256] = {};
  const LiteralRowsOf<const uint8_t> r{rows[0], rows[1], rows[2], rows[3]};
  for (int trial = 0; trial < 20000; ++trial) {
    const uint32_t n0 = rng() % 254;
    for (auto& row : rows) {
      row[n0] = kSlotCode.slot_of_state[rng() % kBitHistoryStates];
      row[n0 + 1] = kSlotCode.slot_of_state[rng() % kBitHistoryStates];
    }
    using namespace detail;
    const uint64_t w = side_by_side(load_pair(rows[0], n0), load_pair(rows[1], n0), load_pair(rows[2], n0),
                                    load_pair(rows[3], n0));
    ASSERT_EQ(int(gather_joint_index((w >> 5) & kLaneBuckets)), joint_index(r, int(n0)));
    ASSERT_EQ(int(gather_joint_index((w >> 13) & kLaneBuckets)), joint_index(r, int(n0 + 1)));
  }
}

// Catches a wrong successor rule in either nibble's tree.
TEST(LiteralModel, NodePaths) {
  struct Path {
    int byte;
    int nodes[8];
  } paths[] = {{0x00, {0, 1, 3, 7, 30, 31, 33, 37}},      {0x0F, {0, 1, 3, 7, 30, 32, 36, 44}},
               {0x10, {0, 1, 3, 7, 15, 16, 18, 22}},      {0x41, {0, 1, 4, 9, 90, 91, 93, 97}},
               {0x80, {0, 2, 5, 11, 150, 151, 153, 157}}, {0xFF, {0, 2, 6, 14, 225, 227, 231, 239}}};
  for (const Path& p : paths) {
    int node = 0;
    for (int i = 7; i >= 0; --i) {
      EXPECT_EQ(node, p.nodes[7 - i]) << "byte " << p.byte << " bit " << i;
      node = kNodeSuccessors.next[node][(p.byte >> i) & 1];
    }
  }
}

struct ModelFixture : ::testing::Test {
  std::unique_ptr<TokenModels> models = std::make_unique<TokenModels>();
  std::vector<uint8_t> window_mem = std::vector<uint8_t>(kWindowFront + 64 + kWindowBack, 0);
  uint8_t* base = window_mem.data() + kWindowFront;  // enough window for position 0 and a few more
  std::vector<uint8_t> sink_bytes;
  ByteSink sink{&sink_bytes};
  std::unique_ptr<RangeEncoder> cs = std::make_unique<RangeEncoder>();
  void SetUp() override {
    init_token_models(*models);
    start_encoding(*cs, &sink);
  }
  int code(int byte, int predicted, int32_t pos = 0) {
    base[pos] = uint8_t(byte);
    BitEncoder bits{*cs};
    return code_literal(models->literal, bits, base, pos, byte, predicted);
  }
};

// Catches wrong initial joint and matched probabilities.
TEST_F(ModelFixture, InitialTables) {
  const LiteralModel& m = models->literal;
  EXPECT_EQ(m.prob[0], 328965);
  EXPECT_EQ(m.prob[kJointEntries - 1], 16448250);
  EXPECT_EQ(m.prob[2340], 9539985);
  EXPECT_EQ(m.prob[kMatchedBase + 0], 986895);
  EXPECT_EQ(m.prob[kMatchedBase + 15], 15790320);
  EXPECT_EQ(m.prob[kMatchedBase + 4], 8882055);
  EXPECT_EQ(m.prob[kMatchedBase + 12], 9868950);
  EXPECT_EQ(m.prob[kMatchedBase + 16 * 7 + 12], 9868950);  // same for every bit position
}

// Catches a wrong joint index at position 0, a wrong update, or updating the
// slots off the byte's path.
TEST_F(ModelFixture, PlainLiteralAtPositionZero) {
  struct Case {
    int byte, joint_after, state_after;
    int nodes[8];
  } cases[] = {{0x00, 9246028, 1, {0, 1, 3, 7, 30, 31, 33, 37}},
               {0xFF, 9763078, 101, {0, 2, 6, 14, 225, 227, 231, 239}}};
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(code(c.byte, -1), c.byte);
    EXPECT_EQ(models->literal.prob[2340], c.joint_after);
    int changed = 0;
    for (int k = 0; k < 4; ++k)
      for (int n = 0; n < 65536; ++n) changed += models->literal.order[k][n] != 0;
    EXPECT_EQ(changed, 32);
    for (int k = 0; k < 4; ++k)
      for (int n : c.nodes) EXPECT_EQ(kSlotCode.state_of_slot[models->literal.order[k][n]], c.state_after);
  }
}

// Catches matched-mode bits touching orders 2..4 or the joint table, and a
// wrong switch to plain mode.
TEST_F(ModelFixture, MatchedLiteralTouchesOnlyOrderOneWhileItAgrees) {
  struct Case {
    int byte, predicted, matched_bits;
  } cases[] = {{0x41, 0x41, 8}, {0x41, 0xC1, 1}, {0x41, 0x40, 8}, {0x41, 0x51, 4}};
  for (const Case& c : cases) {
    SetUp();
    const auto before = std::make_unique<TokenModels>(*models);
    EXPECT_EQ(code(c.byte, c.predicted), c.byte);
    int matched_changed = 0, joint_changed = 0, higher_changed = 0, o1_changed = 0;
    for (int j = 0; j < kJointEntries; ++j)
      joint_changed += before->literal.prob[j] != models->literal.prob[j];
    for (int j = kMatchedBase; j < kMatchedBase + 128; ++j)
      matched_changed += before->literal.prob[j] != models->literal.prob[j];
    for (int k = 1; k < 4; ++k)
      for (int n = 0; n < 65536; ++n)
        higher_changed += before->literal.order[k][n] != models->literal.order[k][n];
    for (int n = 0; n < 65536; ++n) o1_changed += before->literal.order[0][n] != models->literal.order[0][n];
    const int plain_bits = 8 - c.matched_bits;
    EXPECT_EQ(matched_changed, c.matched_bits) << c.predicted;
    EXPECT_EQ(higher_changed, 3 * plain_bits) << c.predicted;
    EXPECT_EQ(o1_changed, 8) << c.predicted;
    EXPECT_EQ(joint_changed > 0, plain_bits > 0) << c.predicted;
  }
}

// Catches symbol or escape-bit errors of the value code, at every boundary.
TEST(ValueCode, SymbolsAndEscapes) {
  struct Case {
    int value, symbol, escape_bits, escape;
  } cases[] = {{0, 0, 0, 0},           {17, 17, 0, 0},        {18, 18, 2, 0},    {21, 18, 2, 3},
               {22, 19, 3, 0},         {269, 23, 7, 127},     {255, 23, 7, 113}, {40000, 31, 15, 7218},
               {65535, 31, 15, 32753}, {65549, 31, 15, 32767}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<uint8_t> bytes;
    ByteSink sink{&bytes};
    auto cs = std::make_unique<RangeEncoder>();
    start_encoding(*cs, &sink);
    uint16_t row[32];
    for (auto& p : row) p = kProb12Initial;
    encode_value<kLengthShift>(*cs, row, c.value);
    // Only the symbol's five nodes may move.
    int node = 1, moved = 0;
    for (int k = 4; k >= 0; --k) {
      EXPECT_NE(row[node], kProb12Initial);
      node = 2 * node + ((c.symbol >> k) & 1);
    }
    for (auto p : row) moved += p != kProb12Initial;
    EXPECT_EQ(moved, 5);
    finish_encoding(*cs);
    ByteSource src{bytes.data(), bytes.size()};
    auto dc = std::make_unique<CodedInput>();
    ASSERT_TRUE(start_decoding(*dc, &src));
    RangeDecoder rd = load_decoder(*dc);
    uint16_t drow[32];
    for (auto& p : drow) p = kProb12Initial;
    BitDecoder<> bits{rd, *dc};
    EXPECT_EQ(code_tree_symbol<kLengthShift>(drow, bits, 0), c.symbol);
    if (c.escape_bits) {
      EXPECT_EQ(int(decode_direct_bits(rd, *dc, c.escape_bits)), c.escape);
    }
  }
}

// Catches a transition table entry typed wrong.
TEST(CodingState, Transitions) {
  const int after_literal[14] = {1, 2, 3, 3, 5, 6, 7, 7, 0, 0, 0, 4, 4, 4};
  const int after_rolz[14] = {8, 8, 8, 8, 8, 8, 8, 8, 9, 10, 10, 8, 8, 8};
  const int after_history[14] = {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 12, 13, 13};
  for (int s = 0; s < 14; ++s) {
    EXPECT_EQ(kStateAfterLiteral[s], after_literal[s]);
    EXPECT_EQ(kStateAfterRolzMatch[s], after_rolz[s]);
    EXPECT_EQ(kStateAfterHistoryMatch[s], after_history[s]);
  }
}

// Catches a wrong skip, wrap or generation step of the slot rule.
TEST(Slots, SequenceAndGenerations) {
  uint8_t gen = 0;
  int32_t s = 0;
  std::vector<int32_t> seq;
  int per_gen[4] = {};
  for (int n = 0; n < 64767 + 3 * 64768; ++n) {
    s = slot_after(s, gen);
    if (n < 300) seq.push_back(s);
    per_gen[n < 64767 ? 0 : 1 + (n - 64767) / 64768] += 1;
    ASSERT_NE(s, 0);
    if ((s & 63) == 0) {
      ASSERT_EQ(s & 255, gen) << "slot " << s;  // skipped slots are never used
    }
  }
  EXPECT_EQ(seq[62], 63);
  EXPECT_EQ(seq[63], 65);  // 64 skipped in generation 0
  EXPECT_NE(std::find(seq.begin(), seq.end(), 256), seq.end());
  EXPECT_EQ(std::find(seq.begin(), seq.end(), 320), seq.end());
  EXPECT_EQ(gen, 192);
  EXPECT_EQ(s, 65535);  // the last slot of generation 192
  s = slot_after(s, gen);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(gen, 0);  // four generations later it is back at 0
}

// Catches a wrong index-to-slot mapping around a skipped slot and a wrap.
TEST(Slots, RingLookupAroundSkipsAndWraps) {
  OffsetRings r{};
  ASSERT_TRUE(rings_obtain(r));
  std::vector<uint8_t> mem(kWindowFront + 8, 0);
  const uint8_t* base = mem.data() + kWindowFront;  // every position below has context 0
  for (int i = 0; i < 63; ++i) ring_insert(r, base, 0);
  EXPECT_EQ(r.next_slot[0], 65);
  EXPECT_EQ(ring_lookup(r, 0, 0), 0);  // slot 64: never written
  EXPECT_EQ(ring_lookup(r, 0, 1), 0 + 1);
  r.next_slot[0] = 65535;
  ring_insert(r, base, 0);  // fills slot 65535 and wraps
  EXPECT_EQ(r.next_slot[0], 1);
  EXPECT_EQ(r.generation[0], 64);
  EXPECT_EQ(ring_lookup(r, 0, 0), 0);      // slot 0: never written
  EXPECT_EQ(ring_lookup(r, 0, 1), 0 + 1);  // slot 65535
  rings_release(r);
}

// Catches wrong shifting in the history operations.
TEST(MatchHistory, PushAndPromote) {
  struct Case {
    int op, arg;  // op 0 push, 1 promote
    int32_t want[5];
  } cases[] = {{0, 9, {9, 1, 2, 3, 4}}, {1, 0, {1, 2, 3, 4, 5}}, {1, 1, {2, 1, 3, 4, 5}},
               {1, 2, {3, 1, 2, 4, 5}}, {1, 3, {4, 1, 2, 3, 5}}, {1, 4, {5, 1, 2, 3, 4}}};
  for (const Case& c : cases) {
    int32_t h[5] = {1, 2, 3, 4, 5};
    if (c.op == 0)
      history_push(h, c.arg);
    else
      history_promote(h, c.arg);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(h[k], c.want[k]) << c.op << " " << c.arg;
  }
  int32_t h[5] = {1, 2, 3, 4, 5};
  history_promote(h, 1);
  history_promote(h, 1);
  EXPECT_EQ(h[0], 1);
  EXPECT_EQ(h[1], 2);
}

// Catches a price table off by a rounding step.
TEST(Prices, ReferenceValues) {
  const PriceTable& pt = price_table();
  struct Case {
    uint32_t p, one, zero;
  } cases[] = {{2048, 32768, 32768}, {1, 393216, 12}, {1024, 65536, 13600}, {4095, 12, 393216}};
  for (const Case& c : cases) {
    EXPECT_EQ(bit_price(pt, c.p, 1), c.one) << c.p;
    EXPECT_EQ(bit_price(pt, c.p, 0), c.zero) << c.p;
  }
  EXPECT_EQ(pt.cost[4659], 26690u);
  EXPECT_EQ(pt.cost[4658], 39745u);
}

// Catches a bound below the dearest bit (the parser leaves a literal unpriced
// where even that bound cannot make its sum wrap).
TEST(Prices, DearestBitIsTheBound) {
  const PriceTable& pt = price_table();
  uint32_t most = 0;
  for (uint32_t p = 1; p < 4096; ++p) most = std::max({most, bit_price(pt, p, 0), bit_price(pt, p, 1)});
  EXPECT_EQ(most, kMaxBitPrice);
  EXPECT_EQ(kMaxLiteralPrice, 8 * most);
}

// Catches wrong length slots or tree prices.
TEST_F(ModelFixture, InitialLengthPrices) {
  const PriceTable& pt = price_table();
  for (int r : {0, 255, 256, 269}) {
    const uint16_t* row = models->length_trees[r];
    for (int j = 0; j <= 16; ++j) EXPECT_EQ(length_slot_price(pt, row, j), 163840u);
    EXPECT_EQ(length_slot_price(pt, row, 17), 229376u);
    EXPECT_EQ(length_slot_price(pt, row, 22), 393216u);
  }
  EXPECT_EQ(kLengthSlotMap[17], 16);
  EXPECT_EQ(kLengthSlotMap[18], 17);
  EXPECT_EQ(kLengthSlotMap[21], 17);
  EXPECT_EQ(kLengthSlotMap[22], 18);
  EXPECT_EQ(kLengthSlotMap[255], 22);
  EXPECT_EQ(length_slot_price(pt, models->length_trees[3], kLengthSlotMap[18]),
            length_slot_price(pt, models->length_trees[3], kLengthSlotMap[21]));
}

// Catches a literal price that walks other nodes than the coder, or that
// changes the model.
TEST_F(ModelFixture, LiteralPriceMatchesCodingAndChangesNothing) {
  base[0] = 0x00;
  EXPECT_EQ(literal_price(price_table(), models->literal, base, 0, -1), 317960u);
  // Prime the model with some bytes, then compare prices with and without a prediction.
  for (int i = 0; i < 40; ++i) code((i * 37) & 0xFF, i % 3 ? -1 : (i * 11) & 0xFF, 4 + i % 8);
  const auto before = std::make_unique<TokenModels>(*models);
  base[5] = 0x5A;
  const uint32_t plain = literal_price(price_table(), models->literal, base, 5, -1);
  const uint32_t matched = literal_price(price_table(), models->literal, base, 5, 0x5B);
  EXPECT_NE(plain, matched);
  EXPECT_EQ(std::memcmp(before.get(), models.get(), sizeof(TokenModels)), 0);
}

}  // namespace
}  // namespace vek
