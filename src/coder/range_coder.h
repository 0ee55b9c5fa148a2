// The binary range coder's shared terms: what the encoder half
// (range_encoder.h) and the decoder half (range_decoder.h) must agree on.
//
// Each coded bit comes with a 12-bit chance that it is 1 (p12, 1..4095);
// ones get the bottom (range >> 12) * p12 of the interval, zeros the rest.
//
// How the registers line up with the file: low keeps 31 bits and a carry
// above them, and a renormalisation writes out low's bits 23..30, so the
// file's bytes sit one bit lower than a 32-bit register would put them. The
// decoder therefore keeps code one bit to the left: code >> 1 is the distance
// from the interval's bottom on range's scale, and its bit 0 already belongs
// to the next byte; a zero moves code down by twice the bound. The stream
// opens with the encoder's starting cache byte, 0x00, which a carry can never
// change; kPrimingBytes bytes push it out of the decoder's code again.
#pragma once

#include <cstdint>

namespace vek {

inline constexpr int kProbBits = 12;                  // p12's scale
inline constexpr uint32_t kHalfP12 = 2048;            // direct bits
inline constexpr uint32_t kStartRange = 0x80000000u;  // both halves start here
inline constexpr uint32_t kRenormBelow = 1u << 23;    // a byte moves while range is below
inline constexpr int kPrimingBytes = 5;               // the decoder's code starts with these
// The final flush: 16 one bits and 16 zero bits that no decoder reads, then
// the held bytes.
inline constexpr int kFlushOnes = 16;
inline constexpr int kFlushZeros = 16;

// Both halves' buffer of coded bytes.
inline constexpr int32_t kCodedBufferSize = 131072;

inline uint32_t split_bound(uint32_t range, uint32_t p12) { return (range >> kProbBits) * p12; }

}  // namespace vek
