// Compression levels: every level's stream restores exactly and passes the
// decoder's checks; the fast levels' ring indices name what the decoder's
// rings hold; threads and memory by level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "driver/driver.h"
#include "encoder/fast_parse.h"
#include "test_util.h"
#include "vek/vek.hpp"

namespace vek {
namespace {

std::vector<uint8_t> packed_at(const std::vector<uint8_t>& data, int level, int threads = 1) {
  std::vector<uint8_t> out;
  EXPECT_EQ(compress(data.data(), data.size(), out, threads, level), Status::ok);
  return out;
}

struct Case {
  const char* name;
  std::vector<uint8_t> data;
};

// Inputs where a fast parse may go wrong: nothing, one byte, the edges of a
// block, long runs (matches reaching the slice and block ends), repeats far
// and near, incompressible bytes and machine code (filtered blocks).
std::vector<Case> edge_cases() {
  std::vector<uint8_t> runs(300000, 0);
  for (size_t k = 100000; k < runs.size(); ++k) runs[k] = uint8_t(k / 5000);
  std::vector<uint8_t> repeats = test::text_bytes(40000, 3);
  const std::vector<uint8_t> unit = repeats;
  for (int k = 0; k < 6; ++k) {
    repeats.insert(repeats.end(), unit.begin() + 7 * k, unit.end());
    repeats.push_back(uint8_t(k));
  }
  std::vector<uint8_t> mixed = test::text_bytes(150000, 5);
  const std::vector<uint8_t> exe = test::x86_bytes(400000, 11);
  mixed.insert(mixed.end(), exe.begin(), exe.end());
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"block minus one", test::text_bytes(kBlockSize - 1, 1)},
      {"block", test::text_bytes(kBlockSize, 1)},
      {"block plus one", test::text_bytes(kBlockSize + 1, 1)},
      {"runs", runs},
      {"repeats", repeats},
      {"random", test::random_bytes(70000, 4)},
      {"text then code", mixed},
  };
}

struct Levels : ::testing::TestWithParam<int> {};

// Catches a token the decoder reads differently from what the fast parse
// meant (a ring index off by a slot, a match past the slice end, a state or
// history the writer and the decoder disagree on): the restored bytes differ
// or the decoder rejects the stream.
TEST_P(Levels, RoundTripsEdgeCasesAndVectors) {
  const int level = GetParam();
  std::vector<Case> cases = edge_cases();
  const std::vector<test::Vector> vectors = test::golden_vectors();  // the names stay alive
  for (const auto& v : vectors) cases.push_back(Case{v.name.c_str(), test::vector_input(v)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> packed = packed_at(c.data, level);
    std::vector<uint8_t> back;
    ASSERT_EQ(decompress(packed.data(), packed.size(), back), Status::ok);
    EXPECT_TRUE(back == c.data);
  }
}

// Catches finder threads changing a level's bytes (or a ring level that
// would split its shared buckets among threads).
TEST_P(Levels, ThreadsGiveTheSameBytes) {
  const int level = GetParam();
  std::vector<uint8_t> data = test::text_bytes(200000, 12);
  const std::vector<uint8_t> exe = test::x86_bytes(200000, 13);
  data.insert(data.end(), exe.begin(), exe.end());
  const std::vector<uint8_t> ref = packed_at(data, level);
  for (int threads : {2, 4}) EXPECT_TRUE(packed_at(data, level, threads) == ref) << threads << " threads";
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, Levels, ::testing::Range(kMinLevel, kMaxLevel));

// Catches a level that is ignored or mapped to another: the levels give
// different bytes (but 8, which is 9's search), 9 is the default, and size
// does not grow with the level on text.
TEST(LevelChoice, LevelsDifferAndNineIsTheDefault) {
  const std::vector<uint8_t> data = test::text_bytes(400000, 7);
  std::vector<uint8_t> def;
  ASSERT_EQ(compress(data.data(), data.size(), def), Status::ok);
  EXPECT_TRUE(packed_at(data, 9) == def);
  std::vector<std::vector<uint8_t>> by_level;
  for (int level = kMinLevel; level <= kMaxLevel; ++level) by_level.push_back(packed_at(data, level));
  // Level 8 searches as the default does; every other pair differs.
  for (size_t a = 0; a < by_level.size(); ++a)
    for (size_t b = a + 1; b < by_level.size(); ++b)
      EXPECT_EQ(by_level[a] == by_level[b], a + 1 == 8 && b + 1 == 9)
          << "levels " << a + 1 << " and " << b + 1;
  EXPECT_LT(by_level.back().size(), by_level.front().size());
}

// Catches a change of the fast levels' output where none was meant (a speed
// trick in the finder or the parse that alters what they choose: a bucket
// taken for the wrong position, a candidate or history source skipped): the
// golden vectors pin only the default. Text, code, noise (long literal runs,
// where the parse stops searching) and runs (long matches, hashed at their
// ends), each level's stream digest as recorded; a deliberate change of a
// level's bytes rewrites its line.
TEST(LevelChoice, EachLevelKeepsItsBytes) {
  std::vector<uint8_t> data = test::text_bytes(120000, 31);
  for (const std::vector<uint8_t>& part : {test::x86_bytes(120000, 32), test::random_bytes(30000, 33),
                                           std::vector<uint8_t>(20000, 7), test::text_bytes(60000, 31)})
    data.insert(data.end(), part.begin(), part.end());
  const char* const kDigests[] = {
      "f6d340a5f6f8cef0cc023f65235ca0b2d83f8539d6ec53afc3ccaaba17bf298e",
      "c2c9eb15eda96c3afaf751352214f1aaf52af9858bb1f1059c7e6f530d2f4cbd",
      "631b31974163f54b44f26d96f04105a0a02e2677740a931a7a39b47e40d49d5d",
      "f98f04311737f81a59d6c1caf1fa88b06dca7c71c7f888a1f72121200e9742de",
      "db6ad82ec53312a84eb285a96e3eff75399412b198fd03bde7f1fa071f807cdb",
      "a1363cd582f9de9ac25766d43e69bc2a69dbe789ac6f84b2d330144cc25159a0",
      "a38c8be34268288e803f221f5071942ecccd5d76196ee878d8ec39ca98b3389d",
      "5cbdcfcadda80f3748659451f3181096bff90bf74f077d4eae3d399072abe66a",
      "5cbdcfcadda80f3748659451f3181096bff90bf74f077d4eae3d399072abe66a",
  };
  for (int level = kMinLevel; level <= kMaxLevel; ++level)
    EXPECT_EQ(test::sha256_hex(packed_at(data, level)), kDigests[level - kMinLevel]) << "level " << level;
}

// Catches the optimal parse taking matches that the frozen prices make look
// a little cheaper than literals where nearly nothing repeats: its output
// came out larger than the lazy parse's there. Level 9 may still be larger.
TEST(LevelChoice, OptimalParseNoLargerThanLazyOnNoise) {
  std::vector<uint8_t> narrow = test::random_bytes(140000, 21), ramp = test::random_bytes(140000, 22);
  for (uint8_t& b : narrow) b &= 0x3F;  // six bits a byte: more short repeats
  for (size_t k = 0; k < ramp.size(); ++k)
    ramp[k] = uint8_t(k / 97 + (ramp[k] & 0x1F));  // like a photo's noise
  const Case cases[] = {{"random", test::random_bytes(70000, 4)}, {"six bits", narrow}, {"ramp", ramp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t lazy = packed_at(c.data, 4).size(), five = packed_at(c.data, 5).size();
    EXPECT_LE(five, lazy);
    EXPECT_LE(packed_at(c.data, 6).size(), five);
  }
}

// Catches an unchecked level and one changed after the stream began.
TEST(LevelChoice, SetterValidates) {
  EncoderHandle e;
  ASSERT_EQ(make_encoder(e), Status::ok);
  for (int bad : {-1, 10}) EXPECT_EQ(vek_encoder_set_level(e.get(), bad), VEK_BAD_ARGUMENT) << bad;
  EXPECT_EQ(vek_encoder_set_level(nullptr, 5), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_encoder_set_level(e.get(), 1), VEK_OK);
  uint8_t room[64];
  vek_in_buffer in{"abc", 3, 0};
  vek_out_buffer out{room, sizeof room, 0};
  ASSERT_EQ(code(e, out, in, VEK_RUN), Status::ok);
  EXPECT_EQ(vek_encoder_set_level(e.get(), 9), VEK_BAD_ARGUMENT);
  std::vector<uint8_t> packed, def;
  EXPECT_EQ(compress("abc", 3, packed, 1, 10), Status::bad_argument);
  ASSERT_EQ(compress("abc", 3, packed, 1, 0), Status::ok);  // 0: the default
  ASSERT_EQ(compress("abc", 3, def), Status::ok);
  EXPECT_EQ(packed, def);
}

// Catches a level obtaining a finder it does not use (the trees are the
// largest table; the ring levels must do without them).
TEST(LevelChoice, OnlyTheLevelsFinderIsObtained) {
  for (int level = kMinLevel; level <= kMaxLevel; ++level) {
    SCOPED_TRACE(level);
    vek_encoder* e = nullptr;
    ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
    EXPECT_EQ(e->finders.trees.memory, nullptr);
    ASSERT_EQ(vek_encoder_set_level(e, level), VEK_OK);
    uint8_t out[64];
    vek_in_buffer in{"abc", 3, 0};
    vek_out_buffer o{out, sizeof out, 0};
    ASSERT_EQ(compress_whole(e, o, in), VEK_OK);
    const bool trees = level_params(level).search == MatchSearch::trees;
    EXPECT_EQ(e->finders.trees.memory != nullptr, trees);
    EXPECT_EQ(e->finders.rings.rings.slots != nullptr, !trees);
    vek_encoder_destroy(e);
  }
}

// Catches an index computed from the wrong slot (after the position's own
// insertion, or across the skipped slots and the wrap) and an entry taken
// from a slot rewritten since, or from another context's ring: a second set
// of rings, fed only by the decoder's insertion, must hold every listed
// source at the listed index.
TEST(RingFinder, IndicesNameTheDecodersSlots) {
  // Few context bytes, so each context's slots wrap within the data; and
  // one context whose keys come back about once a lap, so that entries near
  // a lap old are looked at.
  const int32_t n = 1 << 19;
  for (const bool lap_old : {false, true}) {
    SCOPED_TRACE(lap_old ? "entries a lap old" : "three letters");
    DataWindow window;
    ASSERT_TRUE(window_obtain(window));
    RingFinder f;
    // Small tables for the three letters, so that contexts share buckets;
    // large ones for the other, so that entries live a lap.
    ASSERT_TRUE(ring_finder_obtain(f, 4, 4, lap_old ? 20 : 12));
    OffsetRings decoder_rings;
    ASSERT_TRUE(rings_obtain(decoder_rings));
    uint32_t x = 1;
    for (int32_t k = 0; k < n; ++k) {
      x = x * 1103515245u + 12345u;
      window.base[k] = lap_old ? (k % 2 == 0 ? 'a' : uint8_t(x >> 24)) : uint8_t('a' + (x >> 28) % 3);
    }
    Candidate cands[kMaxCandidates];
    int64_t listed = 0;
    for (int32_t p = 0; p < n; ++p) {
      const int count = ring_find(f, window.base, p, cands);
      const uint8_t c = byte_before(window.base, p);
      for (int k = 0; k < count; ++k) {
        ASSERT_GE(cands[k].length, 3);
        if (k > 0) {
          ASSERT_GT(cands[k].length, cands[k - 1].length);
        }
        ASSERT_EQ(ring_lookup(decoder_rings, c, cands[k].index), cands[k].source + 1) << "at " << p;
        ASSERT_EQ(std::memcmp(window.base + cands[k].source, window.base + p,
                              size_t(std::min(cands[k].length, n - p))),
                  0);
      }
      listed += count;
      ring_insert(decoder_rings, window.base, p);
    }
    EXPECT_GT(listed, n / 16);          // the test saw candidates at all
    EXPECT_GT(f.lap[uint8_t('a')], 1);  // and slots past a wrap
    rings_release(decoder_rings);
    ring_finder_release(f);
    window_release(window);
  }
}

// Entries carry a 16-bit lap count; once a context's count comes round
// again an entry 65536 laps old would look current, so the wrap must drop
// every entry of that context's part of the tables (the rings stay, and so
// do the other parts, which may be another finder's).
TEST(RingFinder, LapCountWrapDropsItsPartsEntries) {
  DataWindow window;
  ASSERT_TRUE(window_obtain(window));
  RingFinder f;
  ASSERT_TRUE(ring_finder_obtain(f, 4, 4, 12));
  std::fill(std::begin(f.lap), std::end(f.lap), uint16_t{0xFFFF});
  std::memset(window.base, 'a', 1 << 17);
  auto entries = [&] {
    int64_t n = 0;
    for (const SlotBuckets* b : {&f.short_key, &f.long_key})
      for (size_t k = 0; k < (size_t{1} << b->bits) * size_t(b->ways); ++k) n += b->entry[k].position1 != 0;
    return n;
  };
  // Position 0 follows the zero padding: context 0, another part than 'a'.
  ASSERT_NE(ring_part(0), ring_part('a'));
  int32_t p = 0;
  while (f.lap[uint8_t('a')] == 0xFFFF) ring_finder_insert(f, window.base, p++, true);
  EXPECT_GT(p, 60000);      // a whole lap went by
  EXPECT_EQ(entries(), 2);  // position 0's two, in its own part
  EXPECT_EQ(f.rings.next_slot[uint8_t('a')], 1);
  ring_finder_insert(f, window.base, p, true);
  EXPECT_EQ(entries(), 4);  // hashing goes on after the wrap
  ring_finder_release(f);
  window_release(window);
}

// A bucket keeps the newest of its key's positions, newest first, at each
// width a level uses and at any other (the widths of the levels get their
// own moves). Catches a move of the wrong length: it keeps an older entry in
// place of a newer one, still in order, and only the fast levels' bytes
// would show it.
TEST(RingFinder, BucketKeepsItsNewestPositionsInOrder) {
  DataWindow window;
  ASSERT_TRUE(window_obtain(window));
  std::memset(window.base, 'a', 64);  // one context and one key at every position from 1 on
  for (const int ways : {4, 8, 6}) {
    SCOPED_TRACE(ways);
    RingFinder f;
    ASSERT_TRUE(ring_finder_obtain(f, ways, ways, 12));
    ring_finder_clear(f);
    const int32_t last = 20;
    for (int32_t p = 0; p <= last; ++p) ring_finder_insert(f, window.base, p, true);
    for (const SlotEntry* b : {short_bucket(f, window.base, last), long_bucket(f, window.base, last)})
      for (int w = 0; w < ways; ++w) EXPECT_EQ(b[w].position1, last + 1 - w) << w;
    ring_finder_release(f);
  }
  window_release(window);
}

// A stream's tables grow in place as its position passes thresholds; an
// entry the small table held must be where the grown one looks for it (or a
// small input's matches would be lost past the first block, silently: the
// bytes would only grow). Catches a walk that lands on buckets not yet read,
// entries put in the wrong order (a bucket is newest first) or with gaps (a
// search stops at the first empty entry).
TEST(RingFinder, GrownTablesKeepEveryEntryWhereItsKeyLeads) {
  DataWindow window;
  ASSERT_TRUE(window_obtain(window));
  RingFinder f;
  ASSERT_TRUE(ring_finder_obtain(f, 4, 8, 16));
  ring_finder_clear(f);
  ASSERT_EQ(f.short_key.bits, 12);  // the fewest in use
  const int32_t n = 40000;          // more than the small tables hold: some entries were pushed out
  uint32_t x = 7;
  for (int32_t k = 0; k < n + 8; ++k) {
    x = x * 1103515245u + 12345u;
    window.base[k] = uint8_t(x >> 24) % 16;
  }
  for (int32_t p = 0; p < n; ++p) ring_finder_insert(f, window.base, p, true);
  auto held = [](const SlotBuckets& b) {
    std::vector<int32_t> all;
    for (size_t k = 0; k < (size_t{1} << b.bits) * size_t(b.ways); ++k)
      if (b.entry[k].position1 != 0) all.push_back(b.entry[k].position1);
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<int32_t> short_held = held(f.short_key), long_held = held(f.long_key);
  for (const int32_t end : {(1 << 16) + 1, 1 << 17}) {  // one bit more, then all 16 (a block)
    SCOPED_TRACE(end);
    ring_finder_fit(f, window.base, end);
    EXPECT_EQ(f.short_key.bits, end == 1 << 17 ? 16 : 13);
    EXPECT_EQ(held(f.short_key), short_held);
    EXPECT_EQ(held(f.long_key), long_held);
    for (const bool is_long : {false, true}) {
      const SlotBuckets& b = is_long ? f.long_key : f.short_key;
      for (size_t k = 0; k < size_t{1} << b.bits; ++k) {
        const SlotEntry* e = b.entry + k * size_t(b.ways);
        for (int w = 0; w < b.ways && e[w].position1 != 0; ++w) {
          const int32_t p = e[w].position1 - 1;
          ASSERT_EQ(is_long ? long_bucket(f, window.base, p) : short_bucket(f, window.base, p), e);
          if (w > 0) {
            ASSERT_LT(e[w].position1, e[w - 1].position1);
          }
        }
        for (int w = 1; w < b.ways; ++w) ASSERT_TRUE(e[w - 1].position1 != 0 || e[w].position1 == 0);
      }
    }
  }
  ring_finder_release(f);
  window_release(window);
}

// The greedy parse on a hand-made slice: a history match where no ROLZ
// candidate exists, and the look past a ROLZ match at a recent distance
// repeating from the next byte. Catches a chooser that skips the history
// when the finder lists nothing, and a level 1 that takes the short ROLZ
// match over the long repeat one byte on.
TEST(FastParse, TakesTheHistoryMatchesItShould) {
  struct Setup {
    const char* name;
    int32_t rolz_len;  // a ROLZ source agreeing this far at i (0: none)
    int32_t from;      // where the history repeat starts, i or i + 1
    int32_t literals;  // literals coded before the history match
  };
  constexpr int32_t i = 100000, d = 1000, kRepeat = 60;
  for (const Setup c : {Setup{"history alone", 0, i, 0}, Setup{"a ROLZ match, then a repeat", 6, i + 1, 1}}) {
    SCOPED_TRACE(c.name);
    vek_encoder* e = nullptr;
    ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
    uint8_t* w = e->window.base;
    for (int k = 0; k < 300; ++k) w[i + k] = uint8_t(1 + k % 200);  // never 0, no two alike nearby
    w[i - 1] = 'c';
    // Entry 0 repeats kRepeat bytes from c.from on, and not the byte before;
    // the other entries point at zeros.
    for (int j = 0; j < kHistoryEntries; ++j) e->models.match_history[j] = d * (j + 1);
    std::memcpy(w + c.from - d, w + c.from, size_t(kRepeat));
    w[c.from - d - 1] = 0xFF;
    RingFinder f;
    ASSERT_TRUE(ring_finder_obtain(f, 4, 0, 12));
    if (c.rolz_len > 0) {
      const int32_t q = i - 500;
      std::memcpy(w + q - 1, w + i - 1, size_t(c.rolz_len) + 1);
      w[q + c.rolz_len] = 0xFF;
      ring_finder_insert(f, w, q, true);
    }
    EncoderParts parts{e->models, e->cs, e->slice, w};
    fast_parse_slice(parts, f, level_params(1), i, i + 200, i + 200);
    const ParseNode* n = e->slice.nodes;
    for (int k = 1; k <= c.literals; ++k) EXPECT_EQ(n[k].token, kTokenLiteral) << k;
    const int32_t end = c.from - i + kRepeat;
    EXPECT_EQ(n[end].token, kTokenLiteral + kHistoryMatch0);
    EXPECT_EQ(n[end].length, kRepeat);
    ring_finder_release(f);
    vek_encoder_destroy(e);
  }
}

// A slice at kAt for fast_parse_slice: bytes 1 + k % 200 with 'c' before
// them, a history that points at zeros, an empty finder.
struct HandSlice {
  static constexpr int32_t kAt = 100000;
  vek_encoder* e = nullptr;
  uint8_t* w = nullptr;
  RingFinder f;

  HandSlice() {
    EXPECT_EQ(vek_encoder_create(&e), VEK_OK);
    w = e->window.base;
    for (int k = 0; k < 300; ++k) w[kAt + k] = uint8_t(1 + k % 200);
    w[kAt - 1] = 'c';
    for (int j = 0; j < kHistoryEntries; ++j) e->models.match_history[j] = 1000 * (j + 1);
    EXPECT_TRUE(ring_finder_obtain(f, 4, 0, 12));
  }
  ~HandSlice() {
    ring_finder_release(f);
    vek_encoder_destroy(e);
  }
  // A ROLZ source at q for position p: the byte before p and len bytes
  // from p, then a byte that differs.
  void source(int32_t q, int32_t p, int32_t len) {
    std::memcpy(w + q - 1, w + p - 1, size_t(len) + 1);
    w[q + len] = 0xFF;
    ring_finder_insert(f, w, q, true);
  }
  // The same, agreeing again for more bytes past the one that differs.
  void resuming_source(int32_t q, int32_t p, int32_t len, int32_t more) {
    std::memcpy(w + q + len + 1, w + p + len + 1, size_t(more));
    w[q + len + 1 + more] = 0xFE;
    source(q, p, len);
  }
  const ParseNode* parse(int level) {
    parse(level, kAt, kAt + 200, kAt + 200);
    return e->slice.nodes;
  }
  // Where the path of a slice start .. end, which may run on to limit, ends.
  int32_t parse(int level, int32_t start, int32_t end, int32_t limit) {
    EncoderParts parts{e->models, e->cs, e->slice, w};
    return fast_parse_slice(parts, f, level_params(level), start, end, limit);
  }
};

// Two ROLZ sources at i: a newer one agreeing 8 bytes that goes on for 60
// more past one changed byte, and an older one agreeing 10. Every fast level
// takes the newer (then a literal and the repeat of its distance); a parse
// that counts only the match's own bytes takes the 10.
TEST(FastParse, PrefersTheSourceThatGoesOnPastAChangedByte) {
  constexpr int32_t i = HandSlice::kAt, kShort = 8, kLong = 10, kMore = 60;
  for (int level = 1; level <= 4; ++level) {
    SCOPED_TRACE(level);
    HandSlice h;
    h.source(i - 800, i, kLong);
    h.resuming_source(i - 500, i, kShort, kMore);
    const ParseNode* n = h.parse(level);
    EXPECT_LT(n[kShort].token, kTokenLiteral);
    EXPECT_EQ(n[kShort].length, kShort);
    EXPECT_EQ(n[kShort + 1].token, kTokenLiteral);
    EXPECT_EQ(n[kShort + 1 + kMore].token, kTokenLiteral + kHistoryMatch0);
    EXPECT_EQ(n[kShort + 1 + kMore].length, kMore);
  }
}

// A ROLZ source agreeing 10 bytes at i, and from i + 1 on one agreeing 7
// that goes on for 60 more past one changed byte. The lazy levels keep the
// 10 at i: the one at i + 1 saves more only with its credit, and a literal
// first would give up a match for it.
TEST(FastParse, LazyStepWeighsMatchesByTheirOwnBytes) {
  constexpr int32_t i = HandSlice::kAt, kLong = 10, kShort = 7, kMore = 60;
  for (int level = 2; level <= 4; ++level) {
    SCOPED_TRACE(level);
    HandSlice h;
    h.source(i - 800, i, kLong);
    h.resuming_source(i - 500, i + 1, kShort, kMore);
    const ParseNode* n = h.parse(level);
    EXPECT_LT(n[kLong].token, kTokenLiteral);
    EXPECT_EQ(n[kLong].length, kLong);
  }
}

// Level 1 looks one position past a ROLZ match of 16 bytes or more, as the
// lazy levels do past every match: with a source agreeing 80 bytes from
// i + 1 on, a literal comes first. Past a shorter match it tests only the
// history there and keeps the match.
TEST(FastParse, LevelOneLooksPastLongMatchesOnly) {
  constexpr int32_t i = 10, kLater = 80;  // from the slice start
  struct Setup {
    int level;
    int32_t first;  // the ROLZ match at i
    bool literal_first;
  };
  for (const Setup c : {Setup{1, 16, true}, Setup{1, 15, false}, Setup{2, 15, true}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << ", " << c.first << " bytes at i");
    HandSlice h;
    h.source(HandSlice::kAt - 800, HandSlice::kAt + i, c.first);
    h.source(HandSlice::kAt - 500, HandSlice::kAt + i + 1, kLater);
    const ParseNode* n = h.parse(c.level);
    if (c.literal_first) {
      EXPECT_EQ(n[i + 1].token, kTokenLiteral);
      EXPECT_LT(n[i + 1 + kLater].token, kTokenLiteral);
      EXPECT_EQ(n[i + 1 + kLater].length, kLater);
    } else {
      EXPECT_LT(n[i + c.first].token, kTokenLiteral);
      EXPECT_EQ(n[i + c.first].length, c.first);
    }
  }
}

// Catches a slice that cuts its last token at its end, and one that drops
// the choice put off there (the lazy parse found the position at the end and
// took a literal before it): a slice of 10 positions that may run on for
// 100 more.
TEST(FastParse, LastTokenRunsIntoTheNextSlice) {
  constexpr int32_t kStart = HandSlice::kAt + 190, kEnd = kStart + 10, kLimit = kEnd + 100;
  struct Setup {
    const char* name;
    int level;
    int32_t at, len;  // the match that runs on
    bool put_off;     // a shorter one just before the end
  };
  for (const Setup c : {Setup{"a match through the end", 1, kEnd - 5, 100, false},
                        Setup{"a match past a literal at the end", 2, kEnd, 60, true}}) {
    SCOPED_TRACE(c.name);
    HandSlice h;
    if (c.put_off) h.source(HandSlice::kAt - 3000, kEnd - 1, 8);
    h.source(HandSlice::kAt - 2000, c.at, c.len);
    const int32_t stop = h.parse(c.level, kStart, kEnd, kLimit);
    EXPECT_EQ(stop, c.at + c.len);
    const ParseNode* n = h.e->slice.nodes;
    EXPECT_LT(n[stop - kStart].token, kTokenLiteral);
    EXPECT_EQ(n[stop - kStart].length, c.len);
    if (c.put_off) {
      EXPECT_EQ(n[kEnd - kStart].token, kTokenLiteral);
    }
  }
}

}  // namespace
}  // namespace vek
