// The executable-code filter: for blocks that look like x86 code, the low 24
// bits of each plausible call/jump displacement become a position-based value
// (displacement + position relative to the last MZ header), stored with its
// outer bytes swapped, so that calls to one target repeat as byte strings.
#pragma once

#include <cstdint>

namespace vek {

// The only state the filter carries from block to block.
struct X86Filter {
  // The current block's start less the position of the newest MZ header
  // that reset it (0 before any); code positions are counted from there.
  int32_t filter_position_base = 0;
};

enum class FilterDirection { apply, undo };

// Code when plausible calls and jumps are denser than one per 200 bytes.
bool detect_x86(const uint8_t* block, int32_t length);
// In place.
void x86_transform(X86Filter& f, uint8_t* block, int32_t length, FilterDirection direction);
// The same from position i on, as far as the first avail bytes of the block
// decide: returns where it stopped. Every byte before that is final, and
// resuming there once more bytes are known gives what one whole pass gives.
int32_t x86_transform_part(X86Filter& f, uint8_t* block, int32_t i, int32_t length, int32_t avail,
                           FilterDirection direction);
// Decides whether a block just read is filtered, filters it in place if so,
// and returns that flag.
bool filter_block_for_encoding(X86Filter& f, uint8_t* block, int32_t length);
// For a block whose flag is set, writes the unfiltered copy to out. Every
// block passes through here, flagged or not, to keep the base in step.
void unfilter_block_for_decoding(X86Filter& f, bool flagged, const uint8_t* block, int32_t length,
                                 uint8_t* out);

// Undoing a block while it is decoded: bytes copied to out, and where the
// undoing resumes.
struct X86Unfilter {
  int32_t copied = 0;
  int32_t scan = 0;
};
// Takes block[0, avail) as decoded so far (avail grows call by call up to
// length) and returns how many leading bytes are final: block's own for an
// unflagged block, out's for a flagged one, whose undoing still waits on the
// ten bytes after its scan. The call that reaches length ends the block.
int32_t unfilter_block_part(X86Filter& f, X86Unfilter& u, bool flagged, const uint8_t* block, int32_t length,
                            int32_t avail, uint8_t* out);

}  // namespace vek
