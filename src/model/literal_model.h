// The literal model: a byte is eight decisions, most significant bit first.
// Each decision's probability is one JointTable entry, chosen by the buckets
// of four bit-history states: one per context (the 1, 2, 3 and 4 bytes before
// the position), each kept per node of the byte's bit tree.
//
// A literal right after a match is first coded against the predicted byte
// (the one that would have continued the match): while the coded bits agree
// with it, a MatchedLiteralTable entry chosen by bit position, predicted bit
// and order-1 bucket is used and only the order-1 state moves; from the first
// disagreeing bit on (that bit itself coded matched), coding is plain.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "driver/window.h"
#include "model/bit_history.h"
#include "model/probability.h"

namespace vek {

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
inline constexpr int kMatchedBase = 4096;  // MatchedLiteralTable follows the joint table

struct LiteralModel {
  uint8_t order[4][65536];            // BitHistoryState per (context byte, node)
  int32_t prob[kJointEntries + 128];  // JointTable, then MatchedLiteralTable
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

template <class Byte>
inline int joint_index(const LiteralRowsOf<Byte>& rows, int node) {
  const auto& w = kBucketWeight.weight;
  return w[0][rows.r1[node]] + w[1][rows.r2[node]] + w[2][rows.r3[node]] + w[3][rows.r4[node]];
}

inline int matched_index(int i, int pb, uint8_t s1) {
  return kMatchedBase + 16 * i + 8 * pb + kBitHistory.state[s1].bucket;
}

inline void next_state(uint8_t& slot, int y) { slot = kNextState.next[slot][y]; }

// Codes one literal at pos through bits (see BitEncoder / BitDecoder); byte
// is the value to encode (ignored when decoding), predicted is -1 for a plain
// literal or the predicted byte. Returns the byte coded.
template <class Bits>
inline int code_literal(LiteralModel& m, Bits& bits, const uint8_t* base, int32_t pos, int byte,
                        int predicted) {
  const LiteralRows rows = literal_rows(m, base, pos);
  int node = 0;
  int out = 0;
  int i = 7;
  if (predicted >= 0) {
    for (;;) {
      const int pb = (predicted >> i) & 1;
      uint8_t& s1 = rows.r1[node];
      int32_t& p = m.prob[matched_index(i, pb, s1)];
      const int y = bits.code((byte >> i) & 1, uint32_t(p >> 12));
      update_prob24(p, y);
      next_state(s1, y);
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
  }
  if constexpr (Bits::kDecoding) {
    // The decoded bit comes late: the joint indices of both children are
    // formed while it is decoded (their slots are not the ones this bit
    // updates), which takes the state and bucket loads off the chain from
    // one decision to the next.
    if (i < 0) return out;
    int j = joint_index(rows, node);
    for (; i >= 0; --i) {
      const int n0 = kNodeSuccessors.next[node][0], n1 = kNodeSuccessors.next[node][1];
      const int j0 = joint_index(rows, n0), j1 = joint_index(rows, n1);
      int32_t& p = m.prob[j];
      const int y = bits.code(0, uint32_t(p >> 12));
      update_prob24(p, y);
      next_state(rows.r1[node], y);
      next_state(rows.r2[node], y);
      next_state(rows.r3[node], y);
      next_state(rows.r4[node], y);
      node = y ? n1 : n0;
      j = y ? j1 : j0;
      out = 2 * out + y;
    }
    return out;
  }
  for (; i >= 0; --i) {
    const int j = joint_index(rows, node);
    int32_t& p = m.prob[j];
    const int y = bits.code((byte >> i) & 1, uint32_t(p >> 12));
    update_prob24(p, y);
    next_state(rows.r1[node], y);
    next_state(rows.r2[node], y);
    next_state(rows.r3[node], y);
    next_state(rows.r4[node], y);
    node = kNodeSuccessors.next[node][y];
    out = 2 * out + y;
  }
  return out;
}

}  // namespace vek
