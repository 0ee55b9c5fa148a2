// The executable-code filter: for blocks that look like x86 code, the low 24
// bits of each plausible call/jump displacement become a position-based value
// (displacement + position relative to the last MZ header), stored with its
// outer bytes swapped, so that calls to one target repeat as byte strings.
#pragma once

#include <cstdint>

namespace vek {

struct X86Filter {
  // Current block start minus the position of the last qualifying MZ header
  // met in a filtered block (0 if none), outside a block's scan.
  int32_t filter_position_base = 0;
  bool flag = false;  // the current block's filter flag
};

// More than one qualifying candidate per 200 bytes.
bool detect_x86(const uint8_t* block, int32_t length);
// direction 0 applies the transform, 1 undoes it; in place.
void x86_transform(X86Filter& f, uint8_t* block, int32_t length, int direction);
// Decides the flag of a block just read and filters it in place.
void filter_block_for_encoding(X86Filter& f, uint8_t* block, int32_t length);
// For a flagged block, writes the unfiltered copy to out and returns true.
bool unfilter_block_for_decoding(X86Filter& f, const uint8_t* block, int32_t length, uint8_t* out);

}  // namespace vek
