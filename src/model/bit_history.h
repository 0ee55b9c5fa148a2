// Bit-history states: 102 bounded count pairs (n0, n1), numbered depth-first
// from (1, 1) with the 0-successor's subtree first. A bit grows its own count
// up to 31 and halves the other, rounding up. The bucket quantises the share
// of ones into 0..7; the copies scaled by 8, 64 and 512 place orders 2 to 4
// in the joint index ahead of time, so the coding loop only adds.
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

// The order tables hold a state as a slot byte: its bucket xor 4 in the top
// three bits and its rank among the bucket's states (in state order) below.
// The start state is rank 0 of bucket 4, so zeroed tables hold it, and a
// slot's bucket is a shift away: the decoder forms joint indices from slot
// bytes with shifts, masks and one multiply.
struct SlotCode {
  std::array<uint8_t, 128> slot_of_state{};
  std::array<uint8_t, 256> state_of_slot{};
};
constexpr SlotCode build_slot_code() {
  SlotCode c{};
  int rank[8] = {};
  for (int s = 0; s < kBitHistoryStates; ++s) {
    const int b = kBitHistory.state[s].bucket;
    c.slot_of_state[s] = uint8_t(((b ^ 4) << 5) | rank[b]++);
  }
  for (int s = 0; s < kBitHistoryStates; ++s) c.state_of_slot[c.slot_of_state[s]] = uint8_t(s);
  return c;
}
inline constexpr SlotCode kSlotCode = build_slot_code();
static_assert(kSlotCode.slot_of_state[0] == 0, "zeroed tables must hold the start state");

inline constexpr int slot_bucket(uint8_t slot) { return (slot >> 5) ^ 4; }

// Slot successors as [bit][slot] bytes, for branch-free stepping: the bit
// picks the row once for all four orders.
struct NextSlotTable {
  std::array<std::array<uint8_t, 256>, 2> next{};
};
constexpr NextSlotTable build_next_slots() {
  NextSlotTable t{};
  for (int s = 0; s < kBitHistoryStates; ++s) {
    const uint8_t slot = kSlotCode.slot_of_state[s];
    t.next[0][slot] = kSlotCode.slot_of_state[kBitHistory.state[s].next0];
    t.next[1][slot] = kSlotCode.slot_of_state[kBitHistory.state[s].next1];
  }
  return t;
}
inline constexpr NextSlotTable kNextSlot = build_next_slots();

// Each order's bucket weight (bucket, bucket8, bucket64, bucket512) by slot.
struct BucketWeightTable {
  std::array<std::array<uint16_t, 256>, 4> weight{};
};
constexpr BucketWeightTable build_bucket_weights() {
  BucketWeightTable t{};
  for (int s = 0; s < kBitHistoryStates; ++s) {
    const BitHistoryState& st = kBitHistory.state[s];
    const uint8_t slot = kSlotCode.slot_of_state[s];
    t.weight[0][slot] = uint16_t(st.bucket);
    t.weight[1][slot] = uint16_t(st.bucket8);
    t.weight[2][slot] = uint16_t(st.bucket64);
    t.weight[3][slot] = uint16_t(st.bucket512);
  }
  return t;
}
inline constexpr BucketWeightTable kBucketWeight = build_bucket_weights();

}  // namespace vek
