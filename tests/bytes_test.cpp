// Loads of several bytes at once read the same numbers on every byte order,
// and the sites whose results the compressed bytes depend on read through them.
// (Run on a big-endian machine, the golden vectors are the proof; these pin
// the order here too.)
#include "common/bytes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "encoder/ring_finder.h"
#include "model/literal_model.h"
#include "rolz/context_tree.h"

namespace vek {
namespace {

// Catches a load in the machine's own order or a swapped lane, at any
// alignment.
TEST(Bytes, LoadsReadTheLowByteFirst) {
  uint8_t buf[16];
  for (int k = 0; k < 16; ++k) buf[k] = uint8_t(0x11 * (k + 1) ^ 0x80);
  for (int at = 0; at < 8; ++at) {
    SCOPED_TRACE(at);
    const uint8_t* p = buf + at;
    uint64_t want = 0;
    for (int k = 7; k >= 0; --k) want = want << 8 | p[k];
    EXPECT_EQ(load_le16(p), uint16_t(want));
    EXPECT_EQ(load_le32(p), uint32_t(want));
    EXPECT_EQ(load_le64(p), want);
    EXPECT_EQ(load_be32(p), uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
  }
  const uint16_t entries[5] = {0x0102, 0x1314, 0x2526, 0x3738, 0x494A};
  EXPECT_EQ(load_lanes16x2(entries + 1), 0x25261314u);
  EXPECT_EQ(load_lanes16x4(entries), 0x3738252613140102u);
  EXPECT_EQ(load_lanes16x4(entries + 1), 0x494A373825261314u);
}

// Catches a match length counted from the wrong end of a word: the copies
// agree for exactly d bytes (and differ in every byte after), from each
// start k and alignment.
TEST(Bytes, MatchLengthCountsFromTheFirstByte) {
  uint8_t buf[128] = {};
  for (int d = 0; d <= 40; ++d) {
    for (int k : {0, 3, 8}) {
      if (k > d) continue;
      SCOPED_TRACE(::testing::Message() << "agree " << d << " from " << k);
      for (int i = 0; i < 48; ++i) {
        buf[i] = uint8_t(i * 7 + 1);
        buf[i + 61] = i < d ? buf[i] : uint8_t(~buf[i]);
      }
      EXPECT_EQ(match_length(buf, 0, 61, k, 48), d);
    }
  }
}

// Catches a hash or a part chosen from the bytes read in the machine's
// order: the buckets of a position follow from its bytes, the byte before it
// first, and its part (which deals the tables out to the threads) from that
// byte alone.
TEST(Bytes, RingBucketsFollowTheBytesInOrder) {
  DataWindow w;
  ASSERT_TRUE(window_obtain(w));
  RingFinder f;
  ASSERT_TRUE(ring_finder_obtain(f, 4, 4, 12));
  for (int k = 0; k < 64; ++k) w.base[k] = uint8_t(k * 37 + 5);
  for (int32_t p = 1; p < 40; ++p) {
    SCOPED_TRACE(p);
    const uint8_t* at = w.base + p - 1;
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | at[k];
    const size_t part = size_t(ring_part(at[0]));
    const int sbits = f.short_key.bits - kRingPartBits, lbits = f.long_key.bits - kRingPartBits;
    const size_t s = (part << sbits) + ((uint32_t(v) * 2654435761u) >> (32 - sbits));
    const size_t l = (part << lbits) + size_t((v * 0x9E3779B97F4A7C15ull) >> (64 - lbits));
    EXPECT_EQ(short_bucket(f, w.base, p), f.short_key.entry + s * size_t(f.short_key.ways));
    EXPECT_EQ(long_bucket(f, w.base, p), f.long_key.entry + l * size_t(f.long_key.ways));
  }
  ring_finder_release(f);
  window_release(w);
}

// Catches the slot pair of the literal model read the other way round: the
// low byte is n's slot, the high byte n + 1's.
TEST(Bytes, LiteralSlotPairLowByteFirst) {
  uint8_t row[256];
  for (int k = 0; k < 256; ++k) row[k] = uint8_t(255 - k);
  for (uint32_t n : {0u, 1u, 2u, 101u, 254u})
    EXPECT_EQ(detail::load_pair(row, n), uint32_t(row[n]) | uint32_t(row[n + 1]) << 8) << n;
}

}  // namespace
}  // namespace vek
