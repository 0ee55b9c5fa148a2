// The ring levels' match finder.
#include "encoder/ring_finder.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>

#include "common/memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vek {

// The fewest buckets a table has in use. A stream shorter than a block
// (known at its first block, whose length is the stream's) has an eighth of
// the buckets for every 2^17 positions, a bucket a position for the large
// tables; any other stream has them all from its start. Grown further in,
// the tables cost a pass each time (10-20% slower on 1 MiB inputs), and
// their smaller first block changed the corpus totals by chance, up and
// down by up to 0.6% a file (one early choice changes every later one).
constexpr int kFewestBucketBits = 12;
constexpr int kAllBucketsFrom = 20;

static size_t bucket_bytes(const SlotBuckets& b, int bits) {
  return (size_t{1} << bits) * size_t(b.ways) * sizeof(SlotEntry);
}

static bool obtain_buckets(SlotBuckets& b, int ways, int bits) {
  b.ways = ways;
  b.bits = b.max_bits = bits;
  if (ways == 0) return true;
  b.entry = static_cast<SlotEntry*>(obtain_zeroed_dense(bucket_bytes(b, bits)));
  return b.entry != nullptr;
}

static void release_buckets(SlotBuckets& b) {
  if (b.entry != nullptr) release_zeroed(b.entry, bucket_bytes(b, b.max_bits));
  b.entry = nullptr;
}

// Moves every entry of a table of b.bits buckets to where a table of bits
// buckets puts it, in place: bucket k's entries go to buckets k << g and up,
// so walking k downwards reads each bucket before anything lands on it. A
// bucket's entries stay newest first, and no more than one bucket's can
// land in one.
static void grow_buckets(SlotBuckets& b, const uint8_t* base, int bits, bool long_key) {
  constexpr int kMaxWays = 8;
  const int ways = b.ways, g = bits - b.bits;
  if (ways == 0 || g <= 0) return;
  const size_t buckets = size_t{1} << b.bits;
  for (size_t k = buckets; k-- > 0;) {
    SlotEntry old[kMaxWays];
    std::copy_n(b.entry + k * size_t(ways), ways, old);
    // Past the buckets in use every entry is still empty.
    if ((k << g) < buckets)
      std::fill_n(b.entry + (k << g) * size_t(ways),
                  (std::min(buckets, (k + 1) << g) - (k << g)) * size_t(ways), SlotEntry{});
    for (int w = 0; w < ways && old[w].position1 != 0; ++w) {
      const int32_t p = old[w].position1 - 1;
      const size_t at = long_key ? long_index(base, p, bits) : short_index(base, p, bits);
      if ((at >> g) != k) continue;  // never: the entry's bytes are as they were hashed
      SlotEntry* to = b.entry + at * size_t(ways);
      while (to->position1 != 0) ++to;
      *to = old[w];
    }
  }
  b.bits = bits;
}

static int bits_for(const SlotBuckets& b, int32_t end, int short_shift) {
  if (end >= kBlockSize) return b.max_bits;
  const int short_of = kAllBucketsFrom - int(std::bit_width(uint32_t(std::max(end, 2) - 1))) + short_shift;
  return std::clamp(b.max_bits - std::max(short_of, 0), std::min(kFewestBucketBits, b.max_bits), b.max_bits);
}

bool ring_finder_obtain(RingFinder& f, int ways, int long_ways, int hash_bits) {
  std::fill(std::begin(f.lap), std::end(f.lap), uint16_t{0});
  if (rings_obtain(f.rings) && obtain_buckets(f.short_key, ways, hash_bits) &&
      obtain_buckets(f.long_key, long_ways, hash_bits))
    return true;
  ring_finder_release(f);
  return false;
}

void ring_finder_release(RingFinder& f) {
  release_buckets(f.short_key);
  release_buckets(f.long_key);
  if (f.rings.slots != nullptr) rings_release(f.rings);
}

void ring_finder_forget(RingFinder& f, int part) {
  for (SlotBuckets* b : {&f.short_key, &f.long_key}) {
    if (b->entry == nullptr) continue;
    const size_t n = bucket_bytes(*b, b->bits) / kRingParts;
    rezero(reinterpret_cast<uint8_t*>(b->entry) + size_t(part) * n, n);
  }
}

void ring_finder_clear(RingFinder& f) {
  rings_clear(f.rings);
  std::fill(std::begin(f.lap), std::end(f.lap), uint16_t{0});
  for (int part = 0; part < kRingParts; ++part) ring_finder_forget(f, part);
  for (SlotBuckets* b : {&f.short_key, &f.long_key}) b->bits = std::min(kFewestBucketBits, b->max_bits);
}

void ring_finder_fit(RingFinder& f, const uint8_t* base, int32_t end) {
  // A short stream's tables take small pages where huge ones would be
  // mostly empty: at the levels that shrink them, and elsewhere where the
  // part in use is 256 KiB or less (a larger part faults in faster in huge
  // pages: 64 KiB at level 3, 1.23x the time in small ones). Switched only
  // while nothing is inserted (at a stream's first block): the switch drops
  // the pages' contents. Huge pages again once a stream is not short.
  constexpr size_t kMostlyEmpty = size_t{256} << 10;
  bool empty = true;
  for (int c = 0; c < 256; ++c) empty &= f.rings.next_slot[c] == 1 && f.rings.generation[c] == 0;
  for (auto [b, long_key] : {std::pair{&f.short_key, false}, std::pair{&f.long_key, true}}) {
    const int bits = bits_for(*b, end, f.short_shift);
    const bool small = end < kBlockSize && (f.short_shift > 0 || bucket_bytes(*b, bits) <= kMostlyEmpty);
    if (b->ways > 0 && empty && small != b->small_pages) {
      if (small)
        use_small_pages(b->entry, bucket_bytes(*b, b->max_bits), bucket_bytes(*b, bits));
      else
        use_huge_pages(b->entry, bucket_bytes(*b, b->max_bits));
      b->small_pages = small;
    }
    grow_buckets(*b, base, bits, long_key);
  }
}

namespace {

struct Found {
  int32_t index;
  int32_t source;
};

// Appends the entries of one bucket that the ring of context c still holds,
// with their indices. An entry of another context (a hash collision) is
// left out: its slot is in another ring.
inline int gather(const SlotEntry* b, int ways, const uint8_t* base, const RingFinder& f, uint8_t c,
                  Found* out, int n) {
  const int32_t own = f.rings.next_slot[c];
  const uint16_t lap = f.lap[c];
  for (int w = 0; w < ways && b[w].position1 != 0; ++w) {
    const SlotEntry e = b[w];
    // Written this lap below own, or the lap before at or above it (own is
    // not yet rewritten).
    const bool held = e.lap == lap ? e.slot < own : uint16_t(e.lap + 1) == lap && e.slot >= own;
    if (held && byte_before(base, e.position1 - 1) == c)
      out[n++] = Found{slot_of_index(own, e.slot), e.position1 - 1};
  }
  return n;
}

}  // namespace

// How far the bytes at offsets a and b agree, up to kMaxMatch, 16 bytes a
// step where the processor has them.
static inline int wide_match_length(const uint8_t* base, uint32_t a, uint32_t b) {
#if defined(__SSE2__)
  int k = 0;
  for (; k + 16 <= kMaxMatch; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + b + k));
    const unsigned differ = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
    if (differ != 0) return k + __builtin_ctz(differ);
  }
  return match_length(base, a, b, k, kMaxMatch);
#else
  return match_length(base, a, b, 0, kMaxMatch);
#endif
}

// Cheapest index first, so each length is listed with the smallest index
// that reaches it. A bucket is newest first, so its entries of one ring come
// in index order already: the two lists are walked in that order as they
// stand, and an entry both buckets hold is checked once. Only a source that
// agrees on the four bytes up to the one past the best can beat it, so those
// are compared before the whole length is measured.
int ring_find(RingFinder& f, const uint8_t* base, int32_t p, Candidate* out, SlotEntry* short_at,
              int min_len) {
  const uint8_t c = byte_before(base, p);
  const uint32_t off = window_offset(p);
  Found a[kMaxCandidates], b[kMaxCandidates];
  if (short_at == nullptr) short_at = short_bucket(f, base, p);
  const int na = gather(short_at, f.short_key.ways, base, f, c, a, 0);
  // A level without the long table skips its hash too.
  const int nb = f.long_key.ways > 0 ? gather(long_bucket(f, base, p), f.long_key.ways, base, f, c, b, 0) : 0;
  int n = 0, best = std::clamp(min_len - 1, 2, kMaxMatch);
  for (int x = 0, y = 0; x < na || y < nb;) {
    Found e;
    if (y == nb || (x < na && a[x].index < b[y].index)) {
      e = a[x++];
    } else {
      x += x < na && a[x].index == b[y].index;
      e = b[y++];
    }
    if (uint32_t(p - e.source) > kMaxRolzDistance) continue;
    // best - 3 is at least the context byte, which every entry shares.
    const uint32_t from = window_offset(e.source);
    if (load_le32(base + off + best - 3) != load_le32(base + from + best - 3)) continue;
    const int len = wide_match_length(base, off, from);
    if (len <= best) continue;
    out[n++] = Candidate{len, e.index, e.source};
    best = len;
    if (len == kMaxMatch) break;
  }
  ring_finder_insert(f, base, p, true, short_at);
  return n;
}

void ring_find_slice(RingFinder& f, const uint8_t* base, int32_t start, int32_t end, MatchBatch& out,
                     unsigned parts) {
  auto ours = [&](int32_t p) { return (parts >> ring_part(byte_before(base, p)) & 1) != 0; };
  // Every position of ours is searched, so the two dependent misses of a
  // search (bucket, source) are started that many positions ahead. Only
  // our buckets are read: other parts may be another finder's.
  for (int32_t i = start; i < end; ++i) {
    if (ours(i + 16)) ring_finder_prefetch(f, base, i + 16);
    if (ours(i + 8)) ring_finder_prefetch_sources(f, base, i + 8);
    if (ours(i)) out.count[i - start] = uint8_t(ring_find(f, base, i, out.list[i - start]));
  }
}

}  // namespace vek
