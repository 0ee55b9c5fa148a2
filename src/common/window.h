// The data window: 2^26 bytes; position p lives at p & kWindowMask. Zero
// bytes pad both ends and stay zero for good.
//
// Every layer reads it the same two ways. Context bytes are taken just below
// a position's offset, so at offset 0 they come from the front padding, not
// from the buffer's far end. A match run is read upward from the offset with
// no wrap, so one that runs off the end sees the back padding.
#pragma once

#include <cstdint>

namespace vek {

inline constexpr uint32_t kWindowSize = 1u << 26;
inline constexpr uint32_t kWindowMask = kWindowSize - 1;
inline constexpr uint32_t kWindowFront = 64;  // zero bytes before offset 0
inline constexpr uint32_t kWindowBack = 255;  // zero bytes after the last offset
inline constexpr int32_t kBlockSize = 131072;
inline constexpr int32_t kSliceSize = 4096;
inline constexpr int kMaxMatch = 255;

// base points at offset 0; base[-kWindowFront .. -1] and
// base[kWindowSize .. kWindowSize + kWindowBack - 1] are the zero areas.
struct DataWindow {
  uint8_t* base = nullptr;
  void* memory = nullptr;  // what was allocated (base - kWindowFront)
};

inline uint32_t window_offset(int32_t pos) { return uint32_t(pos) & kWindowMask; }

// The byte before pos (the order-1 context of everything coded at pos).
inline uint8_t byte_before(const uint8_t* base, int32_t pos) { return base[int32_t(window_offset(pos)) - 1]; }

bool window_obtain(DataWindow& w);
void window_release(DataWindow& w);

}  // namespace vek
