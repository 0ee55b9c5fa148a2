// The literal model: a byte goes out as eight decisions, top bit first. Four
// contexts (the last one to four bytes) each keep a bit-history state for
// every node of the byte's bit tree; the four states' buckets together pick
// the one probability of the joint table (LiteralModel::prob) a decision
// uses.
//
// After a match the byte that would have extended it is a strong guess. Bits
// are coded against the guess's bits (the matched entries from kMatchedBase, by bit number,
// guessed bit and order-1 bucket, moving only the order-1 state) as long as
// they keep agreeing; the first bit that differs is still coded that way, and
// every bit after it goes the plain way.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "coder/coded_stream.h"
#include "common/bytes.h"
#include "common/window.h"
#include "model/bit_history.h"
#include "model/probability.h"

namespace vek {

#if defined(__GNUC__)
#define VEK_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VEK_ALWAYS_INLINE inline
#endif

// Bit-tree node numbering: nodes 0..14 are the high nibble's tree, blocks of
// 15 nodes starting at 15 * k (k = (h ^ 1) + 1 for high nibble h) the low
// nibble's trees. With r = j mod 15: r <= 6 gives children j + r + 1 and
// j + r + 2; r >= 7 leads to the block roots 30 (r - 6) and 30 (r - 6) - 15.
struct NodeSuccessorTable {
  std::array<std::array<uint8_t, 2>, 256> next{};
};

constexpr NodeSuccessorTable build_node_successors() {
  NodeSuccessorTable t{};
  for (int j = 0; j < 255; ++j) {
    const int r = j % 15;
    if (r <= 6) {
      t.next[j][0] = uint8_t(j + r + 1);
      t.next[j][1] = uint8_t(j + r + 2);
    } else {
      t.next[j][0] = uint8_t(30 * (r - 6));
      t.next[j][1] = uint8_t(30 * (r - 6) - 15);
    }
  }
  return t;
}

inline constexpr NodeSuccessorTable kNodeSuccessors = build_node_successors();

inline constexpr int kJointEntries = 4096;
inline constexpr int kMatchedBase = 4096;  // the matched entries follow the joint table

struct LiteralModel {
  uint8_t order[4][65536];            // state slot (see SlotCode) per (context byte, node)
  int32_t prob[kJointEntries + 128];  // the joint table, then the matched entries
};

void init_literal_model(LiteralModel& m);

// The contexts of a literal at pos: the four row bases, fixed for the byte.
// Byte is uint8_t for coding and const uint8_t for pricing.
template <class Byte>
struct LiteralRowsOf {
  Byte* r1;
  Byte* r2;
  Byte* r3;
  Byte* r4;
};
using LiteralRows = LiteralRowsOf<uint8_t>;

template <class Model>
inline auto literal_rows(Model& m, const uint8_t* base, int32_t pos) {
  const int32_t off = int32_t(window_offset(pos));
  using Byte = std::remove_reference_t<decltype(m.order[0][0])>;
  return LiteralRowsOf<Byte>{m.order[0] + base[off - 1] * 256, m.order[1] + base[off - 2] * 256,
                             m.order[2] + base[off - 3] * 256, m.order[3] + base[off - 4] * 256};
}

// The four orders' slots at one node, read once: a byte store may alias
// anything, so slots read again after one (the entry's update, the coder's)
// would come from memory again.
struct NodeSlots {
  uint8_t s1, s2, s3, s4;
};
template <class Byte>
inline NodeSlots node_slots(const LiteralRowsOf<Byte>& rows, uint32_t node) {
  return NodeSlots{rows.r1[node], rows.r2[node], rows.r3[node], rows.r4[node]};
}

inline int joint_index(const NodeSlots& n) {
  const auto& w = kBucketWeight.weight;
  return w[0][n.s1] + w[1][n.s2] + w[2][n.s3] + w[3][n.s4];
}

template <class Byte>
inline int joint_index(const LiteralRowsOf<Byte>& rows, int node) {
  return joint_index(node_slots(rows, uint32_t(node)));
}

inline int matched_index(int i, int pb, uint8_t s1) {
  return kMatchedBase + 16 * i + 8 * pb + slot_bucket(s1);
}

inline void next_state(uint8_t& slot, int y) { slot = kNextSlot.next[y][slot]; }

// What a plain decision y at node moves: its joint entry p and the four
// orders' slots at the node, which held was.
inline void plain_update(int32_t& p, const LiteralRows& rows, uint32_t node, const NodeSlots& was, int y) {
  update_prob24(p, y);
  const uint8_t* next = kNextSlot.next[y].data();
  rows.r1[node] = next[was.s1];
  rows.r2[node] = next[was.s2];
  rows.r3[node] = next[was.s3];
  rows.r4[node] = next[was.s4];
}

inline void plain_update(int32_t& p, const LiteralRows& rows, uint32_t node, int y) {
  plain_update(p, rows, node, node_slots(rows, node), y);
}

// What a matched decision y moves: its matched entry p and the order-1 slot
// s1 only; orders 2 to 4 and the joint table stay as they are.
inline void matched_update(int32_t& p, uint8_t& s1, int y) {
  update_prob24(p, y);
  next_state(s1, y);
}

// The node of bit i (7 .. 0) on byte's path. Each nibble's tree is numbered
// like a heap within its block (root 0, children 2 n + 1 and 2 n + 2), so
// the bits above i in the nibble name the node.
inline uint32_t node_of_bit(int byte, int i) {
  const uint32_t b = uint32_t(byte);
  if (i >= 4) return ((0x100u | b) >> (i + 1)) - 1;
  return 15 * (((b >> 4) ^ 1) + 1) + ((0x10u | (b & 15)) >> (i + 1)) - 1;
}

// One plain decision y of a byte being coded, at node.
template <class Bits>
VEK_ALWAYS_INLINE void code_plain_at(LiteralModel& m, Bits& bits, const LiteralRows& rows, uint32_t node,
                                     int y) {
  const NodeSlots was = node_slots(rows, node);
  int32_t& p = m.prob[joint_index(was)];
  bits.code(y, uint32_t(p >> 12));
  plain_update(p, rows, node, was, y);
}

// Bit I of byte, at the node its bits above it name.
template <int I, class Bits>
VEK_ALWAYS_INLINE void code_plain_bit(LiteralModel& m, Bits& bits, const LiteralRows& rows, int byte) {
  code_plain_at(m, bits, rows, node_of_bit(byte, I), (byte >> I) & 1);
}

// Codes the literal byte at pos through bits, which codes the bit it is
// given (BitEncoder, HeldBitEncoder, or a stand-in that prices); predicted
// is the byte a match would have gone on with, or -1 when there is none.
// Returns the byte coded. Decoding runs the same steps in decode_literal /
// decode_matched_literal below.
template <class Bits>
inline int code_literal(LiteralModel& m, Bits& bits, const uint8_t* base, int32_t pos, int byte,
                        int predicted) {
  assert(predicted >= -1 && predicted <= 255 && byte >= 0 && byte <= 255);
  const LiteralRows rows = literal_rows(m, base, pos);
  if (predicted < 0) {
    // Without a guess the path is the byte's own, known ahead: unrolled,
    // each node is a shift by a constant, no bit waits on the walk (10%
    // faster on plain literals than the loop below).
    code_plain_bit<7>(m, bits, rows, byte);
    code_plain_bit<6>(m, bits, rows, byte);
    code_plain_bit<5>(m, bits, rows, byte);
    code_plain_bit<4>(m, bits, rows, byte);
    code_plain_bit<3>(m, bits, rows, byte);
    code_plain_bit<2>(m, bits, rows, byte);
    code_plain_bit<1>(m, bits, rows, byte);
    code_plain_bit<0>(m, bits, rows, byte);
    return byte;
  }
  int node = 0;
  int out = 0;
  int i = 7;
  for (;;) {
    const int pb = (predicted >> i) & 1;
    uint8_t& s1 = rows.r1[node];
    int32_t& p = m.prob[matched_index(i, pb, s1)];
    const int y = bits.code((byte >> i) & 1, uint32_t(p >> 12));
    matched_update(p, s1, y);
    out = 2 * out + y;
    --i;
    if (y != pb) {
      node = kNodeSuccessors.next[node][y];
      break;
    }
    // Staying matched, the next node follows the predicted bit, which is
    // known before the decoded one.
    node = kNodeSuccessors.next[node][pb];
    if (i < 0) break;
  }
  for (; i >= 0; --i) {
    const int y = (byte >> i) & 1;
    code_plain_at(m, bits, rows, uint32_t(node), y);
    node = kNodeSuccessors.next[node][y];
    out = 2 * out + y;
  }
  return out;
}

// The probability entries one literal changed and their old values, kept so
// that the literal can be taken back (a literal moves at most eight). Put
// back in reverse, an entry moved twice ends with its first old value.
struct ProbJournal {
  int count;
  int32_t* entry[8];
  int32_t old[8];
  void keep(int32_t& p) {
    entry[count] = &p;
    old[count++] = p;
  }
  void undo() const {
    for (int i = count; i-- > 0;) *entry[i] = old[i];
  }
};
// What the bulk loop keeps: nothing.
struct NoJournal {
  void keep(int32_t&) {}
};

// ---- decoding ------------------------------------------------------------------
//
// The decoder cannot know a bit before it is decoded, so each step loads the
// states of both children while the bit is being decoded (their slots are not
// the ones this bit updates) and forms both children's joint indices; once
// the bit is known, the taken child's index is a select away. Within a nibble's block the two
// children are adjacent (node + r + 1 and node + r + 2, r the node's number
// within its block), so one 16-bit load per order fetches both states. The
// high nibble's last bit leads to two block roots instead, whose indices are
// both formed ahead; a byte's last bit leads nowhere. The steps are unrolled
// by bit position, which fixes each one's kind at compile time.

namespace detail {

// The joint index of n0 or n1 = n0 + 1 from each order's 16-bit load at n0
// (low byte n0's slot, high byte n1's). The four loads side by side put each
// slot's bucket bits (xor 4) at 5..7 (n0) and 13..15 (n1) of a 16-bit lane;
// after a shift by 5 or 13 and the lane mask, one multiply gathers the four
// 3-bit fields into bits 48..59 (in the order b1 + 8 b2 + 64 b3 + 512 b4), and
// its other products stay below bit 44. Xor 0x924 undoes the xor 4 per order.
inline constexpr uint64_t kLaneBuckets = 0x0007000700070007u;
inline constexpr uint64_t kGatherBuckets = (1ull << 48) + (1ull << 35) + (1ull << 22) + (1ull << 9);
inline constexpr int kBucketXor = 4 | 4 << 3 | 4 << 6 | 4 << 9;
inline uint64_t side_by_side(uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4) {
  return uint64_t(v1) | uint64_t(v2) << 16 | uint64_t(v3) << 32 | uint64_t(v4) << 48;
}
inline uint32_t gather_joint_index(uint64_t lanes) {
  return uint32_t((lanes * kGatherBuckets) >> 48) ^ uint32_t(kBucketXor);
}

inline uint32_t load_pair(const uint8_t* row, uint32_t n) { return load_le16(row + n); }

// Makes the compiler form v here, in a register: without it the loads get
// sunk past the decision and spilled term by term, and the decided bit is
// formed anew from the flags for each of its uses.
template <class T>
inline void materialize(T& v) {
#if defined(__GNUC__)
  asm("" : "+r"(v));
#endif
}

// Everything here is forced inline and the coder's registers are held by
// value: the slot stores are byte stores, which may alias anything reached
// through a pointer, so anything not in a register would be stored and
// reloaded around each of them.

// The byte whose path ends at node (numbered within its block) with last bit
// y: the block gives the high nibble, the node's place in its last level the
// low one.
inline int byte_at_path_end(uint32_t block, uint32_t node, int y) {
  const int high = int(block / 15 - 1) ^ 1;
  return high << 4 | int(node - 7) << 1 | y;
}

template <class Journal>
struct LiteralDecoding {
  LiteralModel& m;
  Journal& journal;
  RangeDecoder rd;
  // In the low nibble the rows start at the block's first node, so that a
  // node's children are 2 node + 1 and 2 node + 2 in both nibbles.
  LiteralRows rows;
  // Unsigned, so that indexing needs no sign extension.
  uint32_t node;   // the node of the bit being decoded, within its block
  uint32_t block;  // first node of its 15-node block (0 in the high nibble)
  uint32_t j;      // its joint index

  void enter_block(uint32_t first) {
    block = first;
    rows.r1 += first;
    rows.r2 += first;
    rows.r3 += first;
    rows.r4 += first;
  }

  // Bit I (7 .. 0) at node; the last one returns the byte.
  template <int I>
  VEK_ALWAYS_INLINE int step() {
    // The 0-child n0; the 1-child is n0 - 15 after the high nibble, else n0 + 1.
    uint32_t n0 = 0, j0 = 0, j1 = 0;
    if constexpr (I == 4) {
      n0 = 30 * (node - 6);  // the block roots that follow the high nibble
      j0 = joint_index(rows, n0);
      j1 = joint_index(rows, n0 - 15);
      materialize(j0);
      materialize(j1);
    } else if constexpr (I != 0) {
      n0 = 2 * node + 1;
      const uint64_t w = side_by_side(load_pair(rows.r1, n0), load_pair(rows.r2, n0), load_pair(rows.r3, n0),
                                      load_pair(rows.r4, n0));
      // Both children's indices before the bit is known: after it, a select.
      j0 = gather_joint_index((w >> 5) & kLaneBuckets);
      j1 = gather_joint_index((w >> 13) & kLaneBuckets);
      materialize(j0);
      materialize(j1);
    }
    int32_t& p = m.prob[j];
    int y = decode_bit_ahead(rd, uint32_t(p >> 12));
    materialize(y);  // one register for every use of the bit, not the flags recomputed
    journal.keep(p);
    plain_update(p, rows, node, y);
    if constexpr (I == 0) {
      return byte_at_path_end(block, node, y);
    } else if constexpr (I == 4) {
      const uint32_t pick = 0u - uint32_t(y);  // selects without a branch
      j = j0 ^ ((j0 ^ j1) & pick);
      enter_block(n0 - (15 & pick));
      node = 0;
      return 0;
    } else {
      node = n0 + uint32_t(y);
      j = j0 ^ ((j0 ^ j1) & (0u - uint32_t(y)));
      return 0;
    }
  }

  // Bits i .. 0, from node; returns the byte.
  VEK_ALWAYS_INLINE int plain_from(int i) {
    if (i >= 4) {
      block = 0;
    } else {
      enter_block(node - node % 15);
      node %= 15;
    }
    j = joint_index(rows, node);
    switch (i) {
      case 7: step<7>(); [[fallthrough]];
      case 6: step<6>(); [[fallthrough]];
      case 5: step<5>(); [[fallthrough]];
      case 4: step<4>(); [[fallthrough]];
      case 3: step<3>(); [[fallthrough]];
      case 2: step<2>(); [[fallthrough]];
      case 1: step<1>(); [[fallthrough]];
      default: return step<0>();
    }
  }
};

}  // namespace detail

// Decodes a plain literal at pos and returns it; the caller stores it and has
// made sure of the read-ahead (ensure_read_ahead). The entries it moves go
// into journal (a ProbJournal, or NoJournal).
template <class Journal = NoJournal>
VEK_ALWAYS_INLINE int decode_literal(LiteralModel& m, RangeDecoder& rd, const uint8_t* base, int32_t pos,
                                     Journal&& journal = {}) {
  detail::LiteralDecoding<std::remove_reference_t<Journal>> d{m, journal, rd, literal_rows(m, base, pos),
                                                              0, 0,       0};
  const int byte = d.plain_from(7);
  rd = d.rd;
  return byte;
}

// Decodes a literal against the predicted byte: matched steps while the bits
// agree with it (the next node follows the predicted bit, known before the
// decoded one), plain steps after the first disagreeing bit.
template <class Journal = NoJournal>
VEK_ALWAYS_INLINE int decode_matched_literal(LiteralModel& m, RangeDecoder& rd, const uint8_t* base,
                                             int32_t pos, int predicted, Journal&& journal = {}) {
  detail::LiteralDecoding<std::remove_reference_t<Journal>> d{m, journal, rd, literal_rows(m, base, pos),
                                                              0, 0,       0};
  int byte = predicted;
  for (int i = 7; i >= 0; --i) {
    const int pb = (predicted >> i) & 1;
    uint8_t& s1 = d.rows.r1[d.node];
    int32_t& p = m.prob[matched_index(i, pb, s1)];
    const int y = decode_bit_ahead(d.rd, uint32_t(p >> 12));
    journal.keep(p);
    matched_update(p, s1, y);
    if (y != pb) {
      d.node = kNodeSuccessors.next[d.node][y];
      byte = i > 0 ? d.plain_from(i - 1) : predicted ^ 1;
      break;
    }
    d.node = kNodeSuccessors.next[d.node][pb];
  }
  rd = d.rd;
  return byte;
}

}  // namespace vek
