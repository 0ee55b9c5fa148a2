// The one bit interface the models code through, over the range coder's two
// halves.
//
// The models are written once, as templates over these two: code(bit, p12)
// codes the given bit (encoder) or returns the decoded one (decoder, which
// ignores its argument). Both do exactly one range-coder decision.
#pragma once

#include <cstdint>

#include "coder/range_decoder.h"
#include "coder/range_encoder.h"

namespace vek {

struct BitEncoder {
  RangeEncoder& cs;
  int code(int bit, uint32_t p12) {
    encode_bit(cs, bit, p12);
    return bit;
  }
  void direct(uint32_t value, int n) { encode_direct_bits(cs, value, n); }
};

// BitEncoder with the registers held here, by value, for a run of decisions
// (the token writer's slice): the models' byte stores may alias anything
// reached through a pointer, so low and range left in cs would be stored
// and reloaded around each of them. put_back() hands them back to cs before
// anything else codes through it.
struct HeldBitEncoder {
  RangeEncoder& cs;
  uint32_t low;
  uint32_t range;
  int code(int bit, uint32_t p12) {
    encode_bit_on(cs, low, range, bit, p12);
    return bit;
  }
  void direct(uint32_t value, int n) { encode_direct_bits_on(cs, low, range, value, n); }
  void put_back() {
    cs.low = low;
    cs.range = range;
  }
};
inline HeldBitEncoder hold_encoder(RangeEncoder& cs) { return HeldBitEncoder{cs, cs.low, cs.range}; }

template <bool kAhead = false>
struct BitDecoder {
  RangeDecoder& rd;
  CodedInput& cs;
  int code(int /*bit*/, uint32_t p12) { return kAhead ? decode_bit_ahead(rd, p12) : decode_bit(rd, cs, p12); }
};

}  // namespace vek
