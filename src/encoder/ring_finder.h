// The ring finder, the match finder of levels 1 to 6: it finds ROLZ
// candidates without the trees. It keeps the decoder's own rings (the same
// insertion code, so a slot holds on both sides the same position) and two
// hash tables of positions, one keyed by the context byte and the next three
// bytes (recent, short matches), one by the context byte and the next seven
// (long matches from further back). Each entry also records the slot and lap
// its position took, so the finder knows whether the ring still holds it,
// and the index names exactly what the decoder finds there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// One hash table: [1 << bits][ways] entries, newest first. Its memory holds
// 1 << max_bits buckets; a stream starts with fewer in use and grows them
// as its position passes thresholds (ring_finder_fit).
struct SlotBuckets {
  SlotEntry* entry = nullptr;
  int ways = 0;
  int bits = 0;
  int max_bits = 0;
  bool small_pages = false;  // the stream's table was too small for huge ones
};

struct RingFinder {
  OffsetRings rings;
  uint16_t lap[256];      // per context byte: wraps of its slots so far
  SlotBuckets short_key;  // the byte before p and three from p
  SlotBuckets long_key;   // the byte before p and seven from p
  int short_shift = 0;    // LevelParams::short_shift
};

// All 1 << hash_bits buckets of each table in use.
bool ring_finder_obtain(RingFinder& f, int ways, int long_ways, int hash_bits);
void ring_finder_release(RingFinder& f);
// Empty again for a new stream, with the fewest buckets in use.
void ring_finder_clear(RingFinder& f);
// Grows the tables in use (keeping their entries) to the size for a stream
// whose positions so far end before end: a small input touches small
// tables. The size follows from end alone, so the bytes do not depend on
// how the input was handed over. Called between blocks, no finder running.
void ring_finder_fit(RingFinder& f, const uint8_t* base, int32_t end);
// Drops every hashed entry of one part, keeping the rings (when a lap count
// of one of its contexts wraps).
void ring_finder_forget(RingFinder& f, int part);

// Each table is cut into kRingParts parts by the context byte's low bits, the
// same whatever the thread count: a part sees only its own contexts'
// positions, so finders that take whole parts never share an entry.
inline constexpr int kRingPartBits = 2;
inline constexpr int kRingParts = 1 << kRingPartBits;
inline int ring_part(uint8_t c) { return c & (kRingParts - 1); }

// The bucket numbers of p in a table of 1 << table_bits buckets. The hash's
// top bits pick the bucket, so bucket k of a table splits into buckets
// k << g .. ((k + 1) << g) - 1 of one with g more bits.
inline size_t short_index(const uint8_t* base, int32_t p, int table_bits) {
  const uint32_t v = load_le32(base + int32_t(window_offset(p)) - 1);
  const int bits = table_bits - kRingPartBits;
  return (size_t(ring_part(uint8_t(v))) << bits) + ((v * 2654435761u) >> (32 - bits));
}

inline size_t long_index(const uint8_t* base, int32_t p, int table_bits) {
  const uint64_t v = load_le64(base + int32_t(window_offset(p)) - 1);
  const int bits = table_bits - kRingPartBits;
  return (size_t(ring_part(uint8_t(v))) << bits) + size_t((v * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

inline SlotEntry* short_bucket(const RingFinder& f, const uint8_t* base, int32_t p) {
  return f.short_key.entry + short_index(base, p, f.short_key.bits) * size_t(f.short_key.ways);
}

inline SlotEntry* long_bucket(const RingFinder& f, const uint8_t* base, int32_t p) {
  return f.long_key.entry + long_index(base, p, f.long_key.bits) * size_t(f.long_key.ways);
}

// The levels' two bucket widths get fixed-size moves (through a copy, which
// the compiler keeps in registers): a move of a run-time width was a library
// call on every hashed position.
template <int kWays>
inline void shift_bucket(SlotEntry* b) {
  SlotEntry kept[kWays - 1];
  std::memcpy(kept, b, sizeof kept);
  std::memcpy(b + 1, kept, sizeof kept);
}

inline void bucket_push(SlotEntry* b, int ways, SlotEntry e) {
  if (ways == 8) {
    shift_bucket<8>(b);
  } else if (ways == 4) {
    shift_bucket<4>(b);
  } else {
    for (int w = ways - 1; w > 0; --w) b[w] = b[w - 1];
  }
  b[0] = e;
}

// Starts fetching p's buckets; no effect on results. Returns p's short
// bucket, for a caller that keeps it.
inline SlotEntry* ring_finder_prefetch(const RingFinder& f, const uint8_t* base, int32_t p) {
  SlotEntry* const b = short_bucket(f, base, p);
  prefetch(b);
  if (f.long_key.ways > 0) prefetch(long_bucket(f, base, p));
  return b;
}

// Starts fetching the sources p's buckets name now (a hint: insertions on
// the way to p may still change them). Here and below, short_at is p's
// short bucket where the caller kept it (finding it is most of a hashed
// insertion's work), else null.
inline void ring_finder_prefetch_sources(const RingFinder& f, const uint8_t* base, int32_t p,
                                         const SlotEntry* short_at = nullptr) {
  auto one = [&](const SlotEntry* b, int ways) {
    for (int w = 0; w < ways; ++w) prefetch(base + int32_t(window_offset(b[w].position1 - 1)) - 1);
  };
  one(short_at != nullptr ? short_at : short_bucket(f, base, p), f.short_key.ways);
  if (f.long_key.ways > 0) one(long_bucket(f, base, p), f.long_key.ways);
}

// Stores p in its ring (and, if hashed, its buckets); p is the next position
// in stream order.
inline void ring_finder_insert(RingFinder& f, const uint8_t* base, int32_t p, bool hashed,
                               SlotEntry* short_at = nullptr) {
  const uint8_t c = byte_before(base, p);
  const int32_t slot = f.rings.next_slot[c];
  if (hashed) {
    const SlotEntry e{p + 1, uint16_t(slot), f.lap[c]};
    bucket_push(short_at != nullptr ? short_at : short_bucket(f, base, p), f.short_key.ways, e);
    if (f.long_key.ways > 0) bucket_push(long_bucket(f, base, p), f.long_key.ways, e);
  }
  ring_insert(f.rings, base, p);
  // A lap count that comes round again could pass a stale entry as current.
  if (f.rings.next_slot[c] < slot && ++f.lap[c] == 0) ring_finder_forget(f, ring_part(c));
}

// Stores from .. to - 1 in their rings alone, as ring_finder_insert does
// unhashed. A run inside a long match does nothing else, so it would wait
// on each ring's every fresh line: the lines 32 slots on are fetched ahead
// (past a ring's last slot that is the next ring's, and only a hint). Most
// of level 1's time on redundant data is here: the context bytes are read
// in a row and only a slot that needs a second look goes the long way
// (the whole log 4% fewer instructions).
inline void ring_finder_fill(RingFinder& f, const uint8_t* base, int32_t from, int32_t to) {
  for (int32_t p = from; p < to;) {
    // The context bytes in a row, up to where the window wraps.
    const uint32_t off = window_offset(p);
    const uint8_t* before = base + off - 1;
    for (const int32_t stop = int32_t(std::min<int64_t>(to, int64_t{p} + (kWindowSize - off))); p < stop;
         ++p) {
      const uint8_t c = *before++;
      const int32_t s = f.rings.next_slot[c];
      prefetch(f.rings.slots + c * kRingSlots + s + 32);
      if (__builtin_expect(slot_after_is_next(s), 1)) {
        ring_insert_in(f.rings, c, p);
      } else {  // the ring may skip a slot or wrap, and a lap end
        ring_finder_insert(f, base, p, false);
      }
    }
  }
}

// The candidates of p (lengths strictly increasing from 3, or from min_len
// if more, each the first bucket entry to reach its length), then inserts
// p. Returns the count.
int ring_find(RingFinder& f, const uint8_t* base, int32_t p, Candidate* out, SlotEntry* short_at = nullptr,
              int min_len = 0);

// The ring finder's find_slice, for levels 5 and 6 (the optimal parse): finds
// the positions of the slice whose context's part is set in parts (bit k:
// part k), in order.
inline constexpr unsigned kAllRingParts = (1u << kRingParts) - 1;
void ring_find_slice(RingFinder& f, const uint8_t* base, int32_t start, int32_t end, MatchBatch& out,
                     unsigned parts = kAllRingParts);

}  // namespace vek
