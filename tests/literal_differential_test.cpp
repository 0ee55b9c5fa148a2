// The literal's three implementations against each other on random model
// states: the price against the bits the coder codes, and the decoder's fast
// path against the generic coding routine.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "model/literal_model.h"
#include "model/prices.h"

namespace vek {
namespace {

// Any reachable model: every slot holds some state, every probability lies
// well inside its range (so that each update moves it, which lets the
// pricing coder below see which entry a decision used).
void randomize(LiteralModel& m, std::mt19937& rng) {
  for (auto& order : m.order)
    for (auto& slot : order) slot = kSlotCode.slot_of_state[rng() % kBitHistoryStates];
  for (auto& p : m.prob) p = int32_t(65536 + rng() % ((1u << 24) - 2 * 65536));
}

// A coder that codes nothing but adds up, for each decision, the price of its
// bit under the probability the decision's entry had before the literal: the
// entry is the one the decision's update moved.
struct PricingBits {
  const PriceTable& pt;
  const int32_t* before;  // the probabilities before the literal
  const int32_t* live;    // the ones code_literal updates
  int32_t snapshot[kJointEntries + 128];
  int pending = -1;
  uint32_t cost = 0;
  int decisions = 0;

  PricingBits(const PriceTable& t, const int32_t* b, const int32_t* l) : pt(t), before(b), live(l) {
    std::memcpy(snapshot, live, sizeof snapshot);
  }
  int code(int bit, uint32_t /*p12*/) {
    settle();
    pending = bit;
    return bit;
  }
  void settle() {
    if (pending < 0) return;
    int moved = -1, count = 0;
    for (int j = 0; j < kJointEntries + 128; ++j)
      if (snapshot[j] != live[j]) moved = j, ++count;
    ASSERT_EQ(count, 1) << "one entry per decision";
    cost += bit_price(pt, uint32_t(before[moved] >> 12), pending);
    std::memcpy(snapshot, live, sizeof snapshot);
    pending = -1;
    ++decisions;
  }
};

struct Window {
  std::vector<uint8_t> mem = std::vector<uint8_t>(kWindowFront + 4096 + kWindowBack, 0);
  uint8_t* base = mem.data() + kWindowFront;
};

// The predicted byte for a trial: none, the byte itself, or the byte with one
// bit flipped (so the matched run ends at each bit position in turn).
int predicted_for(int byte, std::mt19937& rng) {
  const uint32_t r = rng() % 10;
  return r == 0 ? -1 : r == 1 ? byte : byte ^ (1 << (r - 2));
}

// Catches a price that walks other nodes, other entries or another switch
// from matched to plain mode than the coder: a price that stays matched past
// the first disagreeing bit, uses the joint table in matched mode, or reads
// the wrong context byte.
TEST(LiteralDifferential, PriceIsWhatTheCoderCodes) {
  std::mt19937 rng(12);
  const PriceTable& pt = price_table();
  auto model = std::make_unique<LiteralModel>();
  auto copy = std::make_unique<LiteralModel>();
  Window w;
  randomize(*model, rng);
  for (int trial = 0; trial < 2000; ++trial) {
    const int32_t pos = int32_t(rng() % 64);  // some positions see the zeros in front
    for (int32_t k = -4; k <= 0; ++k)
      if (pos + k >= 0) w.base[pos + k] = uint8_t(rng());
    // New states in the rows this literal reads, new probabilities.
    for (int k = 0; k < 4; ++k)
      for (int n = 0; n < 256; ++n)
        model->order[k][w.base[int32_t(window_offset(pos)) - 1 - k] * 256 + n] =
            kSlotCode.slot_of_state[rng() % kBitHistoryStates];
    for (auto& p : model->prob) p = int32_t(65536 + rng() % ((1u << 24) - 2 * 65536));
    const int byte = w.base[pos];
    const int predicted = predicted_for(byte, rng);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " byte " << byte << " predicted " << predicted);
    *copy = *model;
    PricingBits bits(pt, model->prob, copy->prob);
    code_literal(*copy, bits, w.base, pos, byte, predicted);
    bits.settle();
    ASSERT_EQ(bits.decisions, 8);
    const auto untouched = std::make_unique<LiteralModel>(*model);
    ASSERT_EQ(literal_price(pt, *model, w.base, pos, predicted), bits.cost);
    ASSERT_EQ(std::memcmp(untouched.get(), model.get(), sizeof(LiteralModel)), 0)
        << "the price changed the model";
  }
}

// Catches the decoder's unrolled literal steps parting from the coding
// routine: another byte, or any slot or probability updated differently
// (the whole model is compared after each run).
TEST(LiteralDifferential, FastDecoderFollowsTheCoder) {
  std::mt19937 rng(34);
  constexpr int32_t kLiterals = 3000;
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    auto start = std::make_unique<LiteralModel>();
    if (run == 0)
      init_literal_model(*start);
    else
      randomize(*start, rng);
    auto enc_model = std::make_unique<LiteralModel>(*start);
    auto dec_model = std::make_unique<LiteralModel>(*start);
    Window enc, dec;
    std::vector<int> predicted(kLiterals);
    std::vector<uint8_t> stream;
    ByteSink sink{&stream};
    auto cs = std::make_unique<RangeEncoder>();
    start_encoding(*cs, &sink);
    BitEncoder bits{*cs};
    for (int32_t pos = 0; pos < kLiterals; ++pos) {
      // Runs of repeats and fresh bytes, so that both modes see long runs.
      const int byte = pos > 8 && rng() % 3 ? enc.base[pos - 1 - int32_t(rng() % 8)] : int(rng() % 256);
      enc.base[pos] = uint8_t(byte);
      predicted[size_t(pos)] = predicted_for(byte, rng);
      code_literal(*enc_model, bits, enc.base, pos, byte, predicted[size_t(pos)]);
    }
    finish_encoding(*cs);

    ByteSource src{stream.data(), stream.size()};
    auto ds = std::make_unique<CodedInput>();
    ASSERT_TRUE(start_decoding(*ds, &src));
    RangeDecoder rd = load_decoder(*ds);
    for (int32_t pos = 0; pos < kLiterals; ++pos) {
      ensure_read_ahead(rd, *ds);
      const int p = predicted[size_t(pos)];
      const int byte = p < 0 ? decode_literal(*dec_model, rd, dec.base, pos)
                             : decode_matched_literal(*dec_model, rd, dec.base, pos, p);
      dec.base[pos] = uint8_t(byte);
      ASSERT_EQ(byte, enc.base[pos]) << "position " << pos;
    }
    EXPECT_EQ(std::memcmp(enc_model.get(), dec_model.get(), sizeof(LiteralModel)), 0);
  }
}

}  // namespace
}  // namespace vek
