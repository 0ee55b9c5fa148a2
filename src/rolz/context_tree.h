// The encoder's match finder. Each context byte has a tree of
// ContextTreeNodes: its positions sorted by the strings that start there, the
// newest on top, with one node per ring slot, and a row of heads that gives
// the top node for each two-byte key.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/window.h"
#include "rolz/slots.h"

namespace vek {

#pragma pack(push, 1)
struct ContextTreeNode {
  uint32_t position;
  uint16_t smaller;  // slot of the subtree of smaller strings; 0 = none
  uint16_t greater;
  uint16_t key;  // the two bytes at position, first in the low half
};
#pragma pack(pop)
static_assert(sizeof(ContextTreeNode) == 10);

inline constexpr uint32_t kMaxRolzDistance = 0x3FA0000;  // window less three blocks
inline constexpr int kLongMatch = 64;                    // stop the walk at this many
inline constexpr int kWalkBudget = 33;                   // compare at most 32 nodes
inline constexpr int kMaxCandidates = 32;

struct ContextTrees {
  void* memory = nullptr;
  ContextTreeNode* nodes = nullptr;  // [256][65536]
  uint16_t* heads = nullptr;         // [256][65536]
  int32_t last_slot[256];
  uint8_t generation[256];
  int walk_budget = kWalkBudget;  // fewer for the faster levels
};

bool init_context_trees(ContextTrees& t);
void context_trees_release(ContextTrees& t);
// Back to the state init_context_trees leaves, rewriting only the nodes used
// and the heads that name them.
void context_trees_clear(ContextTrees& t);

// (length, index) pairs, lengths strictly increasing from 3, ended by length 0.
struct CandidateList {
  int32_t word[2 * kMaxCandidates + 2];
};

// Inserts p into the tree of c (the byte before p) and lists its candidates.
void find_matches(ContextTrees& t, const uint8_t* base, int32_t p, uint8_t c, CandidateList& out);

// find_matches(p1) and then find_matches(p2), for two positions of different
// context bytes (c1 != c2): their trees are apart, so the two walks take
// turns, and each waits for its cache misses while the other works.
void find_matches_two(ContextTrees& t, const uint8_t* base, int32_t p1, uint8_t c1, CandidateList& out1,
                      int32_t p2, uint8_t c2, CandidateList& out2);

// Called before find_matches(p): starts fetching what the next three calls
// will read first (of the positions whose context byte c has owned[c] set,
// or all). No effect on results. Reads at most two bytes past p + 3,
// which the window's zero bytes behind its end cover.
void prefetch_matches(const ContextTrees& t, const uint8_t* base, int32_t p, const bool* owned = nullptr);

inline uint32_t position_of_index(const ContextTrees& t, int c, int32_t index) {
  return t.nodes[c * kRingSlots + slot_of_index(t.last_slot[c], index)].position;
}

// How far the bytes at offsets a and b agree, from k on, up to limit.
inline int match_length(const uint8_t* base, uint32_t a, uint32_t b, int k, int limit) {
  while (k + 8 <= limit) {
    const uint64_t diff = load_le64(base + a + k) ^ load_le64(base + b + k);
    if (diff != 0) return k + (__builtin_ctzll(diff) >> 3);
    k += 8;
  }
  while (k < limit && base[a + k] == base[b + k]) ++k;
  return k;
}

}  // namespace vek
