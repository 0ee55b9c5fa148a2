// The executable-code filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "filter/x86_filter.h"
#include "test_util.h"

namespace vek {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes transformed(Bytes block, int32_t base, FilterDirection direction = FilterDirection::apply,
                  int32_t* base_after = nullptr) {
  X86Filter f;
  f.filter_position_base = base;
  x86_transform(f, block.data(), int32_t(block.size()), direction);
  if (base_after != nullptr) *base_after = f.filter_position_base;
  return block;
}

Bytes padded(Bytes head, size_t at, size_t size) {
  Bytes b(size, 0x90);
  std::copy(head.begin(), head.end(), b.begin() + long(at));
  return b;
}

// Catches wrong arithmetic, byte order or scan steps of the transform.
TEST(X86Filter, ReferenceExamples) {
  struct Case {
    const char* name;
    Bytes in;
    size_t at;
    int32_t base;
    Bytes want;
  } cases[] = {
      {"call at offset 0", {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00}, 0, 0, {0x90, 0xE8, 0x00, 0x00, 0x10, 0x00}},
      {"second block, offset 0x100",
       {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00},
       0x100,
       131072,
       {0x90, 0xE8, 0x02, 0x01, 0x10, 0x00}},
      {"implausible top byte, scan still moves by 4",
       {0x90, 0xE8, 0x10, 0x00, 0x00, 0x12, 0xE8, 0x00},
       0,
       0,
       {0x90, 0xE8, 0x10, 0x00, 0x00, 0x12, 0xE8, 0x00}},
      {"conditional jump",
       {0x0F, 0x85, 0x01, 0x00, 0x00, 0xFF},
       0x10,
       0,
       {0x0F, 0x85, 0x00, 0x00, 0x11, 0xFF}},
      {"MZ without 8 skips 8 bytes",
       {'M', 'Z', 0x90, 0xE8, 1, 0, 0, 0, 7, 0},
       0,
       0,
       {'M', 'Z', 0x90, 0xE8, 1, 0, 0, 0, 7, 0}},
      {"MZ without 8 skips its 8th byte too: a call opcode there is not read",
       {'M', 'Z', 0, 0, 0, 0, 0, 0x90, 0xE8, 0x10, 0, 0, 0},
       0,
       0,
       {'M', 'Z', 0, 0, 0, 0, 0, 0x90, 0xE8, 0x10, 0, 0, 0}},
      {"the scan resumes right after the skip",
       {'M', 'Z', 0, 0, 0, 0, 0, 0, 0xE8, 0xE8, 0x10, 0, 0, 0},
       0,
       0,
       {'M', 'Z', 0, 0, 0, 0, 0, 0, 0xE8, 0xE8, 0, 0, 0x18, 0}},
      {"a qualifying MZ makes the next call's value relative to it",
       {'M', 'Z', 0, 0, 0, 0, 0, 0, 8, 0, 0x90, 0xE8, 0x10, 0, 0, 0},
       0x40,
       5000,
       {'M', 'Z', 0, 0, 0, 0, 0, 0, 8, 0, 0x90, 0xE8, 0, 0, 0x1A, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes out = transformed(padded(c.in, c.at, 1024), c.base);
    EXPECT_EQ(Bytes(out.begin() + long(c.at), out.begin() + long(c.at + c.want.size())), c.want);
  }
}

// Catches an off-by-one in the last examined offset: an opcode at length - 10
// is the last one examined, at length - 9 it is not.
TEST(X86Filter, LastExaminedOffset) {
  for (int32_t back : {10, 9}) {
    Bytes b(64, 0x90);
    const size_t op = size_t(64 - back);
    b[op] = 0xE8;
    b[op + 1] = 0x05;
    b[op + 4] = 0x00;  // plausible top byte
    const Bytes out = transformed(b, 0);
    EXPECT_EQ(out != b, back == 10) << back;
  }
}

// Catches a qualifying MZ header not resetting the base, or one without the 8.
TEST(X86Filter, MzHeaderResetsTheBase) {
  Bytes b = padded({'M', 'Z', 0, 0, 0, 0, 0, 0, 8, 0}, 0x40, 256);
  int32_t after = 0;
  transformed(b, 5000, FilterDirection::apply, &after);
  EXPECT_EQ(after, -0x40);
  for (uint8_t low : {7, 8}) {  // a value of 7, and of 0x108: only 8 itself qualifies
    b[0x48] = low;
    b[0x49] = low == 8 ? 1 : 0;
    transformed(b, 5000, FilterDirection::apply, &after);
    EXPECT_EQ(after, 5000) << int(low);
  }
}

// Catches a detection threshold off by one candidate, and blocks too short.
TEST(X86Filter, Detection) {
  auto block_with = [](int candidates) {
    Bytes b(131072, 0x90);
    for (int k = 0; k < candidates; ++k) {
      b[size_t(k) * 8 + 1] = 0xE8;
      b[size_t(k) * 8 + 5] = 0x00;
    }
    return b;
  };
  EXPECT_FALSE(detect_x86(block_with(655).data(), 131072));
  EXPECT_TRUE(detect_x86(block_with(656).data(), 131072));
  // Exactly one candidate per 200 bytes is not enough; the last offset that
  // counts is length - 7.
  for (int32_t len : {1000, 999}) {
    Bytes b(size_t(len), 0x90);
    for (int k = 0; k < 5; ++k) b[size_t(k) * 8 + 1] = 0xE8, b[size_t(k) * 8 + 5] = 0x00;
    EXPECT_EQ(detect_x86(b.data(), len), len == 999) << len;
  }
  for (int32_t at : {57, 58}) {  // one candidate at length - 7 counts, at length - 6 not
    Bytes edge(64, 0x90);
    edge[size_t(at) + 1] = 0xE8;
    edge[size_t(at) + 5] = 0x00;
    EXPECT_EQ(detect_x86(edge.data(), 64), at == 57) << at;
  }
  Bytes dense(64, 0);
  for (size_t i = 0; i + 6 <= 64; i += 6) dense[i + 1] = 0xE8;
  for (int32_t len : {63, 64}) {
    X86Filter f;
    Bytes b(dense.begin(), dense.begin() + len);
    EXPECT_EQ(filter_block_for_encoding(f, b.data(), len), len == 64) << len;
    EXPECT_EQ(f.filter_position_base, len == 64 ? 131072 : 0) << len;
  }
}

// Catches a wide scan that miscounts: a lane that wraps past 255 hits, a
// missed tail, an opcode or top byte tested wrongly. Each block holds exactly
// the threshold's candidates, or one fewer, at random offsets, next to ones
// whose top byte does not count, and one at length - 6, past the last
// offset that counts.
TEST(X86Filter, DetectionCountsEveryOffset) {
  std::mt19937 rng(7);
  for (int32_t len : {21, 22, 23, 200, 401, 4101, 4111, 65537, 131072}) {
    for (int fewer : {0, 1}) {
      Bytes b(size_t(len), 0x90);
      b[size_t(len) - 5] = 0xE8;
      b[size_t(len) - 1] = 0x00;
      const int32_t slots = len / 8, need = len / 200 + 1 - fewer;
      std::vector<int32_t> at(static_cast<size_t>(slots));
      for (int32_t k = 0; k < slots; ++k) at[size_t(k)] = k * 8 + int32_t(rng() % 2);
      std::shuffle(at.begin(), at.end(), rng);
      int32_t placed = 0;
      for (int32_t i : at) {
        if (i > len - 12) continue;  // clear of the one at length - 6
        const bool counts = placed < need;
        placed += counts;
        switch (rng() % 3) {
          case 0: b[size_t(i) + 1] = 0xE8; break;
          case 1: b[size_t(i) + 1] = 0xE9; break;
          default: b[size_t(i)] = 0x0F, b[size_t(i) + 1] = uint8_t(0x80 + rng() % 16);
        }
        b[size_t(i) + 5] = counts ? (rng() % 2 ? 0x00 : 0xFF) : uint8_t(1 + rng() % 254);
      }
      if (placed < need) continue;  // too short to hold them
      EXPECT_EQ(detect_x86(b.data(), len), fewer == 0) << len << " " << fewer;
    }
  }
}

// Catches a transform that the inverse does not undo exactly, on random and
// real code, and a base left differently by the two directions.
TEST(X86Filter, InverseRestores) {
  std::vector<std::pair<std::string, Bytes>> cases;
  cases.emplace_back("random", test::random_bytes(131072, 5));
  Bytes calls(131072);
  std::mt19937 rng(2);
  for (auto& x : calls) {
    const uint32_t r = rng() % 8;
    x = r == 0   ? 0xE8
        : r == 1 ? 0x00
        : r == 2 ? 0xFF
        : r == 3 ? 0x0F
        : r == 4 ? 'M'
        : r == 5 ? 'Z'
                 : uint8_t(rng());
  }
  cases.emplace_back("dense candidates", calls);
  cases.emplace_back("generated code", test::x86_bytes(131072, 4));
  EXPECT_TRUE(detect_x86(cases.back().second.data(), 131072)) << "generated code is filtered";
  for (const auto& [name, block] : cases) {
    for (int32_t base : {0, 131072, -77, 0x7FF00000}) {
      int32_t b1 = 0, b2 = 0;
      const Bytes there = transformed(block, base, FilterDirection::apply, &b1);
      const Bytes back = transformed(there, base, FilterDirection::undo, &b2);
      EXPECT_TRUE(back == block) << name << " " << base;
      EXPECT_EQ(b1, b2) << name;
    }
  }
}

}  // namespace
}  // namespace vek
