// The ring levels' match finder.
#include "encoder/ring_finder.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/memory.h"

namespace vek {

static size_t bucket_bytes(const SlotBuckets& b) {
  return (size_t{1} << b.bits) * size_t(b.ways) * sizeof(SlotEntry);
}

static bool obtain_buckets(SlotBuckets& b, int ways, int bits) {
  b.ways = ways;
  b.bits = bits;
  if (ways == 0) return true;
  b.entry = static_cast<SlotEntry*>(obtain_zeroed_dense(bucket_bytes(b)));
  return b.entry != nullptr;
}

static void release_buckets(SlotBuckets& b) {
  if (b.entry != nullptr) release_zeroed(b.entry, bucket_bytes(b));
  b.entry = nullptr;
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
    const size_t n = bucket_bytes(*b) / kRingParts;
    rezero(reinterpret_cast<uint8_t*>(b->entry) + size_t(part) * n, n);
  }
}

void ring_finder_clear(RingFinder& f) {
  rings_clear(f.rings);
  std::fill(std::begin(f.lap), std::end(f.lap), uint16_t{0});
  for (int part = 0; part < kRingParts; ++part) ring_finder_forget(f, part);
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

int ring_find(RingFinder& f, const uint8_t* base, int32_t p, Candidate* out) {
  const uint8_t c = byte_before(base, p);
  const uint32_t off = window_offset(p);
  // Cheapest index first, so each length is listed with the smallest index
  // that reaches it. A bucket is newest first, so its entries of one ring
  // come in index order already: the two buckets' lists are merged.
  Found a[kMaxCandidates], b[kMaxCandidates], found[2 * kMaxCandidates];
  const int na = gather(short_bucket(f, base, p), f.short_key.ways, base, f, c, a, 0);
  const int nb = f.long_key.ways > 0 ? gather(long_bucket(f, base, p), f.long_key.ways, base, f, c, b, 0) : 0;
  int m = 0;
  for (int x = 0, y = 0; x < na || y < nb;)
    found[m++] = y == nb || (x < na && a[x].index <= b[y].index) ? a[x++] : b[y++];
  int n = 0, best = 2;
  for (int k = 0; k < m; ++k) {
    const int32_t q = found[k].source;
    if (uint32_t(p - q) > kMaxRolzDistance) continue;
    // Only a source that also agrees at the byte past the best can beat it.
    if (base[off + best] != base[window_offset(q) + best]) continue;
    const int len = match_length(base, off, window_offset(q), 0, kMaxMatch);
    if (len <= best) continue;
    out[n++] = Candidate{len, found[k].index, q};
    best = len;
    if (len == kMaxMatch) break;
  }
  ring_finder_insert(f, base, p, true);
  return n;
}

namespace {

// Starts fetching the sources p's buckets name now (a hint: insertions on
// the way to p may still change them).
inline void prefetch_sources(const RingFinder& f, const uint8_t* base, int32_t p) {
  auto one = [&](const SlotEntry* b, int ways) {
    for (int w = 0; w < ways; ++w) prefetch(base + int32_t(window_offset(b[w].position1 - 1)) - 1);
  };
  one(short_bucket(f, base, p), f.short_key.ways);
  if (f.long_key.ways > 0) one(long_bucket(f, base, p), f.long_key.ways);
}

}  // namespace

void ring_find_slice(RingFinder& f, const uint8_t* base, int32_t start, int32_t end, MatchBatch& out,
                     unsigned parts) {
  auto ours = [&](int32_t p) { return (parts >> ring_part(byte_before(base, p)) & 1) != 0; };
  // Every position of ours is searched, so the two dependent misses of a
  // search (bucket, source) are started that many positions ahead. Only
  // our buckets are read: other parts may be another finder's.
  for (int32_t i = start; i < end; ++i) {
    if (ours(i + 16)) ring_finder_prefetch(f, base, i + 16);
    if (ours(i + 8)) prefetch_sources(f, base, i + 8);
    if (ours(i)) out.count[i - start] = uint8_t(ring_find(f, base, i, out.list[i - start]));
  }
}

}  // namespace vek
