// The ring levels' match finder and the level table.
#include <utility>

#include "common/memory.h"
#include "encoder/levels.h"

namespace vek {

static constexpr LevelParams kLevels[kMaxLevel] = {
    // Levels 1 up, a row each (the last, the default, writes fixed bytes):
    // search, parse, walk budget, ways, long ways, history tests, hash
    // inside, literal, skip
    {MatchSearch::rings, Parse::greedy, 0, 4, 0, 5, true, 24, 32},
    {MatchSearch::rings, Parse::lazy, 0, 4, 0, 5, true, 32, 32},
    {MatchSearch::rings, Parse::lazy, 0, 4, 4, 5, true, 32, 32},
    {MatchSearch::rings, Parse::lazy, 0, 8, 8, 5, true, 32, 32},
    {MatchSearch::trees, Parse::optimal, 9, 0, 0, 5, true, 0, 0},
    {MatchSearch::trees, Parse::optimal, 12, 0, 0, 5, true, 0, 0},
    {MatchSearch::trees, Parse::optimal, 15, 0, 0, 5, true, 0, 0},
    {MatchSearch::trees, Parse::optimal, 20, 0, 0, 5, true, 0, 0},
    {MatchSearch::trees, Parse::optimal, kWalkBudget, 0, 0, 5, true, 0, 0},
};
const LevelParams& level_params(int level) { return kLevels[level - kMinLevel]; }

static size_t bucket_bytes(int ways) { return (size_t{1} << kHashBits) * size_t(ways) * sizeof(uint16_t); }

static bool obtain_buckets(SlotBuckets& b, int ways) {
  b.ways = ways;
  if (ways == 0) return true;
  b.slot = static_cast<uint16_t*>(obtain_zeroed(bucket_bytes(ways)));
  return b.slot != nullptr;
}

static void release_buckets(SlotBuckets& b) {
  if (b.slot != nullptr) release_zeroed(b.slot, bucket_bytes(b.ways));
  b.slot = nullptr;
}

bool ring_finder_obtain(RingFinder& f, int ways, int long_ways) {
  if (rings_obtain(f.rings) && obtain_buckets(f.short_key, ways) && obtain_buckets(f.long_key, long_ways))
    return true;
  ring_finder_release(f);
  return false;
}

void ring_finder_release(RingFinder& f) {
  release_buckets(f.short_key);
  release_buckets(f.long_key);
  if (f.rings.slots != nullptr) rings_release(f.rings);
}

void ring_finder_clear(RingFinder& f) {
  rings_clear(f.rings);
  if (f.short_key.slot != nullptr) rezero(f.short_key.slot, bucket_bytes(f.short_key.ways));
  if (f.long_key.slot != nullptr) rezero(f.long_key.slot, bucket_bytes(f.long_key.ways));
}

namespace {

struct Found {
  int32_t index;
  int32_t slot;
};

// Appends the usable slots of one bucket with their indices.
inline int gather(const uint16_t* b, int ways, int32_t own, Found* out, int n) {
  for (int w = 0; w < ways && b[w] != 0; ++w) out[n++] = Found{slot_of_index(own, b[w]), b[w]};
  return n;
}

}  // namespace

int ring_find(RingFinder& f, const uint8_t* base, int32_t p, Candidate* out) {
  const uint8_t c = byte_before(base, p);
  const uint32_t off = window_offset(p);
  const int32_t own = f.rings.next_slot[c];  // the slot p is about to take
  const int32_t* const ring = f.rings.slots + c * kRingSlots;
  // Index and slot are the same distance counted either way, so
  // slot_of_index also turns a slot into its index.
  Found found[2 * kMaxCandidates];
  int m = gather(short_bucket(f, base, p), f.short_key.ways, own, found, 0);
  if (f.long_key.ways > 0) m = gather(long_bucket(f, base, p), f.long_key.ways, own, found, m);
  // Nearly every ring slot and source is a cache miss: start them all
  // before waiting for any.
  for (int k = 0; k < m; ++k) __builtin_prefetch(&ring[found[k].slot]);
  // Cheapest index first, so each length is listed with the smallest index
  // that reaches it.
  for (int a = 1; a < m; ++a)
    for (int b = a; b > 0 && found[b].index < found[b - 1].index; --b) std::swap(found[b], found[b - 1]);
  int32_t source[2 * kMaxCandidates];
  for (int k = 0; k < m; ++k) {
    source[k] = ring[found[k].slot] - 1;  // -1: never written
    __builtin_prefetch(base + window_offset(source[k]));
  }
  int n = 0, best = 2;
  for (int k = 0; k < m; ++k) {
    const int32_t q = source[k];
    if (q < 0 || uint32_t(p - q) > kMaxRolzDistance) continue;
    const int len = match_length(base, off, window_offset(q), 0, kMaxMatch);
    if (len <= best) continue;
    out[n++] = Candidate{len, found[k].index, q};
    best = len;
    if (len == kMaxMatch) break;
  }
  ring_finder_insert(f, base, p, true);
  return n;
}

void ring_find_slice(RingFinder& f, const uint8_t* base, int32_t start, int32_t end, MatchBatch& out) {
  for (int32_t i = start; i < end; ++i)
    out.count[i - start] = uint8_t(ring_find(f, base, i, out.list[i - start]));
}

}  // namespace vek
