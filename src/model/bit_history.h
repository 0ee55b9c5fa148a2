// Bit-history states: 102 bounded count pairs (n0, n1), numbered depth-first
// from (1, 1) with the 0-successor's subtree first. A bit grows its own count
// up to 31 and halves the other, rounding up. The bucket quantises the share
// of ones into 0..7; the scaled copies are the weights with which orders 2, 3
// and 4 enter the joint index, so the coding loop only adds.
#pragma once

#include <array>
#include <cstdint>

namespace vek {

struct BitHistoryState {
  int32_t next0;
  int32_t next1;
  int16_t bucket;
  int16_t bucket8;
  int16_t bucket64;
  int16_t bucket512;
};

inline constexpr int kBitHistoryStates = 102;

struct BitHistoryTable {
  std::array<BitHistoryState, 128> state{};
  std::array<uint8_t, 2 * 128> pair{};  // (n0, n1) of each state, for tests
};

namespace detail {

inline constexpr uint8_t kBucketMap[16] = {0, 1, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 6, 7};

struct BitHistoryBuilder {
  BitHistoryTable table{};
  uint8_t count_grid[32 * 32]{};
  int counter = 0;

  constexpr int visit(int n0, int n1) {
    uint8_t& cell = count_grid[n0 + 32 * n1];
    if (cell != 255) return cell;
    const int s = counter++;
    cell = uint8_t(s);
    const int next0 = visit(n0 + 1 < 31 ? n0 + 1 : 31, (n1 + 1) >> 1);
    const int next1 = visit((n0 + 1) >> 1, n1 + 1 < 31 ? n1 + 1 : 31);
    const int16_t bucket = kBucketMap[16 * n1 / (n0 + n1)];
    table.state[s] = {next0, next1, bucket, int16_t(bucket * 8), int16_t(bucket * 64), int16_t(bucket * 512)};
    table.pair[2 * s] = uint8_t(n0);
    table.pair[2 * s + 1] = uint8_t(n1);
    return s;
  }
};

constexpr BitHistoryTable build_bit_history() {
  BitHistoryBuilder b{};
  for (auto& cell : b.count_grid) cell = 255;
  b.visit(1, 1);
  return b.table;
}

}  // namespace detail

inline constexpr BitHistoryTable kBitHistory = detail::build_bit_history();

// The successors again as [state][bit] bytes, for branch-free stepping.
struct NextStateTable {
  std::array<std::array<uint8_t, 2>, 128> next{};
};
constexpr NextStateTable build_next_states() {
  NextStateTable t{};
  for (int s = 0; s < 128; ++s) {
    t.next[s][0] = uint8_t(kBitHistory.state[s].next0);
    t.next[s][1] = uint8_t(kBitHistory.state[s].next1);
  }
  return t;
}
inline constexpr NextStateTable kNextState = build_next_states();

// Each order's bucket weight (bucket, bucket8, bucket64, bucket512) by state,
// as compact tables for the joint index.
struct BucketWeightTable {
  std::array<std::array<uint16_t, 128>, 4> weight{};
};
constexpr BucketWeightTable build_bucket_weights() {
  BucketWeightTable t{};
  for (int s = 0; s < 128; ++s) {
    t.weight[0][s] = uint16_t(kBitHistory.state[s].bucket);
    t.weight[1][s] = uint16_t(kBitHistory.state[s].bucket8);
    t.weight[2][s] = uint16_t(kBitHistory.state[s].bucket64);
    t.weight[3][s] = uint16_t(kBitHistory.state[s].bucket512);
  }
  return t;
}
inline constexpr BucketWeightTable kBucketWeight = build_bucket_weights();

}  // namespace vek
