// The ring finder, the match finder of levels 1 to 6: it finds ROLZ
// candidates without the trees. It keeps the decoder's own rings (the same
// insertion code, so a slot holds on both sides the same position) and two
// hash tables of positions, one keyed by the context byte and the next three
// bytes (recent, short matches), one by the context byte and the next seven
// (long matches from further back). Each entry also records the slot and lap
// its position took, so the finder knows whether the ring still holds it,
// and the index names exactly what the decoder finds there.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/memory.h"
#include "encoder/encoder.h"
#include "rolz/offset_ring.h"

namespace vek {

// A hashed position with where its own ring put it: the slot, and which lap
// of that ring (a context's slots wrap every 65536). With both the finder
// knows, without reading the ring, whether the slot still holds the position.
struct SlotEntry {
  int32_t position1;  // position + 1; 0 = empty
  uint16_t slot;
  uint16_t lap;
};
static_assert(sizeof(SlotEntry) == 8);

// One hash table: [1 << bits][ways] entries, newest first.
struct SlotBuckets {
  SlotEntry* entry = nullptr;
  int ways = 0;
  int bits = 0;
};

struct RingFinder {
  OffsetRings rings;
  uint16_t lap[256];      // per context byte: wraps of its slots so far
  SlotBuckets short_key;  // the byte before p and three from p
  SlotBuckets long_key;   // the byte before p and seven from p
};

bool ring_finder_obtain(RingFinder& f, int ways, int long_ways, int hash_bits);
void ring_finder_release(RingFinder& f);
// Empty again, as obtained, for a new stream.
void ring_finder_clear(RingFinder& f);
// Drops every hashed entry of one part, keeping the rings (when a lap count
// of one of its contexts wraps).
void ring_finder_forget(RingFinder& f, int part);

// Each table is cut into kRingParts parts by the context byte's low bits, the
// same whatever the thread count: a part sees only its own contexts'
// positions, so finders that take whole parts never share an entry.
inline constexpr int kRingPartBits = 2;
inline constexpr int kRingParts = 1 << kRingPartBits;
inline int ring_part(uint8_t c) { return c & (kRingParts - 1); }

inline SlotEntry* short_bucket(const RingFinder& f, const uint8_t* base, int32_t p) {
  const uint32_t v = load_le32(base + int32_t(window_offset(p)) - 1);
  const int bits = f.short_key.bits - kRingPartBits;
  const size_t at = (size_t(ring_part(uint8_t(v))) << bits) + ((v * 2654435761u) >> (32 - bits));
  return f.short_key.entry + at * size_t(f.short_key.ways);
}

inline SlotEntry* long_bucket(const RingFinder& f, const uint8_t* base, int32_t p) {
  const uint64_t v = load_le64(base + int32_t(window_offset(p)) - 1);
  const int bits = f.long_key.bits - kRingPartBits;
  const size_t at =
      (size_t(ring_part(uint8_t(v))) << bits) + size_t((v * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  return f.long_key.entry + at * size_t(f.long_key.ways);
}

inline void bucket_push(SlotEntry* b, int ways, SlotEntry e) {
  for (int w = ways - 1; w > 0; --w) b[w] = b[w - 1];
  b[0] = e;
}

// Starts fetching p's buckets; no effect on results.
inline void ring_finder_prefetch(const RingFinder& f, const uint8_t* base, int32_t p) {
  prefetch(short_bucket(f, base, p));
  if (f.long_key.ways > 0) prefetch(long_bucket(f, base, p));
}

// Stores p in its ring (and, if hashed, its buckets); p is the next position
// in stream order.
inline void ring_finder_insert(RingFinder& f, const uint8_t* base, int32_t p, bool hashed) {
  const uint8_t c = byte_before(base, p);
  const int32_t slot = f.rings.next_slot[c];
  if (hashed) {
    const SlotEntry e{p + 1, uint16_t(slot), f.lap[c]};
    bucket_push(short_bucket(f, base, p), f.short_key.ways, e);
    if (f.long_key.ways > 0) bucket_push(long_bucket(f, base, p), f.long_key.ways, e);
  }
  ring_insert(f.rings, base, p);
  // A lap count that comes round again could pass a stale entry as current.
  if (f.rings.next_slot[c] < slot && ++f.lap[c] == 0) ring_finder_forget(f, ring_part(c));
}

// The candidates of p (lengths strictly increasing from 3, each the first
// bucket entry to reach its length), then inserts p. Returns the count.
int ring_find(RingFinder& f, const uint8_t* base, int32_t p, Candidate* out);

// The ring finder's find_slice, for levels 5 and 6 (the optimal parse): finds
// the positions of the slice whose context's part is set in parts (bit k:
// part k), in order.
inline constexpr unsigned kAllRingParts = (1u << kRingParts) - 1;
void ring_find_slice(RingFinder& f, const uint8_t* base, int32_t start, int32_t end, MatchBatch& out,
                     unsigned parts = kAllRingParts);

}  // namespace vek
