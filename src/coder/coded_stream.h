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
};

template <bool kAhead = false>
struct BitDecoder {
  RangeDecoder& rd;
  CodedInput& cs;
  int code(int /*bit*/, uint32_t p12) { return kAhead ? decode_bit_ahead(rd, p12) : decode_bit(rd, cs, p12); }
};

}  // namespace vek
