// The range coder and the block framing.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "coder/coded_stream.h"
#include "driver/driver.h"
#include "vek/vek.hpp"

namespace vek {
namespace {

struct MemStreams {
  std::vector<uint8_t> bytes;
  ByteSink sink{&bytes};
  ByteSource source;
  std::unique_ptr<RangeEncoder> enc = std::make_unique<RangeEncoder>();
  std::unique_ptr<CodedInput> dec = std::make_unique<CodedInput>();
  MemStreams() { start_encoding(*enc, &sink); }
  void finish() {
    finish_encoding(*enc);
    source = ByteSource{bytes.data(), bytes.size()};
    ASSERT_TRUE(start_decoding(*dec, &source));
  }
};

// Catches a wrong split, update or renormalisation step on the first decision.
TEST(RangeCoder, FirstDecisionHoldsTheFFByte) {
  MemStreams m;
  encode_bit(*m.enc, 0, 4095);
  EXPECT_EQ(m.enc->low, 0x78000000u);  // 0x7FF80000 after the split, shifted by one byte
  EXPECT_EQ(m.enc->range, 0x08000000u);
  EXPECT_EQ(m.enc->pending_ff, 1);
  EXPECT_EQ(m.enc->cursor, 0);  // nothing written: the held 0xFF may still carry
}

// Catches any asymmetry between encoder and decoder, carries lost across held
// 0xFF runs, and wrong bit order of direct bits.
TEST(RangeCoder, RandomDecisionsRoundTrip) {
  std::mt19937 rng(7);
  struct Step {
    int bit;
    uint32_t p12;
    int direct_n;
    uint32_t direct_v;
  };
  std::vector<Step> steps;
  for (int i = 0; i < 400000; ++i) {
    const int phase = (i / 5000) % 4;
    Step s{};
    if (phase == 0) {  // runs of the unlikely 0 at 4095 keep the top end fixed: long 0xFF runs
      s.p12 = 4095;
      s.bit = rng() % 32 == 0;
    } else if (phase == 1) {
      s.p12 = 1 + rng() % 4095;
      s.bit = int(rng() % 4096 < s.p12);
    } else if (phase == 2) {
      s.p12 = 1 + rng() % 4095;
      s.bit = int(rng() & 1);
    } else {
      s.direct_n = 1 + int(rng() % 17);
      s.direct_v = rng() & ((1u << s.direct_n) - 1);
    }
    steps.push_back(s);
  }
  MemStreams m;
  int max_pending = 0;
  int carries = 0;
  for (const Step& s : steps) {
    const uint32_t before = m.enc->low;
    if (s.direct_n)
      encode_direct_bits(*m.enc, s.direct_v, s.direct_n);
    else
      encode_bit(*m.enc, s.bit, s.p12);
    max_pending = std::max(max_pending, m.enc->pending_ff);
    carries += (before < 0x80000000u && m.enc->low >= 0x80000000u);
  }
  EXPECT_GE(max_pending, 3);
  EXPECT_GT(carries, 0);
  m.finish();
  RangeDecoder rd = load_decoder(*m.dec);
  for (const Step& s : steps) {
    if (s.direct_n)
      ASSERT_EQ(decode_direct_bits(rd, *m.dec, s.direct_n), s.direct_v);
    else
      ASSERT_EQ(decode_bit(rd, *m.dec, s.p12), s.bit);
  }
  store_decoder(*m.dec, rd);
  // The decoder never needs a byte beyond the file.
  EXPECT_LE(consumed_bytes(*m.dec), int64_t(m.bytes.size()));
}

// Catches a buffer written late (only when the next byte arrives) or twice.
TEST(RangeCoder, BufferGoesOutTheMomentItFills) {
  MemStreams m;
  std::mt19937 rng(3);
  while (m.enc->buffer_origin == 0) {
    encode_direct_bits(*m.enc, rng(), 16);
    if (m.enc->buffer_origin != 0) {
      EXPECT_EQ(m.enc->buffer_origin, kCodedBufferSize);
      EXPECT_EQ(m.bytes.size(), size_t(kCodedBufferSize));
    } else {
      EXPECT_EQ(m.bytes.size(), 0u);
    }
  }
}

// Catches a wrong header code for each kind of block length.
TEST(BlockFraming, HeadersRoundTrip) {
  const int32_t lengths[] = {1, 200, 131071, 131072, 0};
  MemStreams m;
  for (int32_t len : lengths) encode_block_header(*m.enc, len);
  m.finish();
  RangeDecoder rd = load_decoder(*m.dec);
  for (int32_t len : lengths) EXPECT_EQ(decode_block_header(rd, *m.dec), len);
}

// Catches any change to the end marker or the flush.
TEST(BlockFraming, EmptyInputIsTwelveBytes) {
  std::vector<uint8_t> out;
  ASSERT_EQ(compress(nullptr, 0, out), Status::ok);
  const std::vector<uint8_t> want = {0x00, 0xFF, 0xFF, 0xFF, 0xF8, 0x00, 0x07, 0xFF, 0xF8, 0x00, 0x00, 0x00};
  EXPECT_EQ(out, want);
  std::vector<uint8_t> back{1, 2, 3};
  ASSERT_EQ(decompress(out.data(), out.size(), back), Status::ok);
  EXPECT_TRUE(back.empty());
}

}  // namespace
}  // namespace vek
