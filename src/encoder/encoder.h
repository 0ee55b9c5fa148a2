// The encoder: a shortest-path parse of each slice (up to 4096 positions),
// then the token writer, which codes the path it found.
//
// Costs are in 1/32768 bit, added up unsigned in 32 bits. The parse prices
// everything with the models frozen as the slice began; only the writer
// moves them, once the slice is parsed. Each node records the best way found
// so far to reach its position: the price, the last token (65536 for a
// literal, a ROLZ index 0..65535, or 65536 + kind for a history match), its
// length, and the coding state and history left behind, because later
// tokens' prices depend on them.
//
// Ties go to whoever came first. Positions are relaxed in order; within one
// position the literal goes first, then the five history entries in order,
// then the ROLZ list, each over its lengths from short to long, and a node changes
// only for a strictly lower price. A given length is offered once per
// position by history (its lowest entry that reaches it) and once by the
// list (its first pair that reaches it).
#pragma once

#include <cstdint>

#include "coder/coded_stream.h"
#include "format/token_models.h"
#include "format/value_prices.h"
#include "model/prices.h"
#include "rolz/context_tree.h"

namespace vek {

inline constexpr int32_t kTokenLiteral = 65536;
// A history match this long or longer leaves the ROLZ matches only the
// lengths past it (shorter ones are offered from 1 up, whatever history
// offers).
inline constexpr int kRolzAfterHistory = kMaxMatch - 1;
inline constexpr int kParseNodes = kSliceSize + kMaxMatch;  // tokens may reach past the slice end
// The relax loops compare a whole vector of lengths at a time and may read
// this many entries past the last length of a price row or node array.
inline constexpr int kRelaxPadding = 16;

// A node's price lives apart from the rest (ParseScratch::price), so that the
// relax loops compare a vector of prices at a time.
struct ParseNode {
  int32_t token;
  int16_t length;  // back-link; the writer turns it into the forward length
  int16_t state;
  int32_t history[kHistoryEntries];
};
static_assert(sizeof(ParseNode) == 28);

// The kind flags' prices under one (coding state, context byte), by kind.
struct KindPrices {
  uint32_t by_kind[kKinds];
  uint32_t serial;
};

// The models do not change while a slice is parsed, so every price table row
// is computed at most once per slice, the first time the slice needs it (a
// row is current when its serial equals the slice's).
struct ParseScratch {
  uint32_t price[kParseNodes + kRelaxPadding];  // 0xFFFFFFFF: not reached yet
  ParseNode nodes[kParseNodes];
  uint32_t length_price[kLengthRows][256 + kRelaxPadding];  // by length
  uint32_t length_row_serial[kLengthRows];
  int16_t length_row_filled[kLengthRows];  // lengths 1 .. this are current
  KindPrices kind_prices[kCodingStates][256];
  uint32_t index_symbol_price[256][32];  // tree price of each index symbol
  uint32_t index_symbol_serial[256][32];
  uint32_t serial = 0;  // the current slice's number, from 1
  // Against matches on near-incompressible data (optimal_parse.cpp), set per
  // stream: 0 turns it off (level 9).
  int flat_shift = 0;
  bool first_slice = true;  // of the stream
  bool flat_next = false;   // the last slice's matches saved next to nothing
  uint32_t match_bias = 0;  // added to every match's length price in this slice
  // With flat_shift, against short history matches on dense numeric data
  // (optimal_parse.cpp): the slices in a row that looked so, and the
  // shortest history match priced as usual.
  int dense_slices = 0;
  int history_from = 1;
};

// One ROLZ candidate as the parser takes it: the index is what the token
// codes, the source is where its bytes come from.
struct Candidate {
  int32_t length;
  int32_t index;
  int32_t source;
};

// The ROLZ candidates of every position of one slice with their source
// positions. The match finders depend only on the window and their own
// tables, never on the models, so a slice's candidates can be found before
// it is parsed (or while another thread parses the slice before it) without
// changing anything. Each context byte's candidates come only from the
// positions that follow that byte, so contexts can also be split among
// several finders: every position's list has a fixed place of its own.

struct MatchBatch {
  int32_t start;
  int32_t end;
  uint8_t count[kSliceSize];  // pairs found at each position
  Candidate list[kSliceSize][kMaxCandidates];
};

struct EncoderParts {
  TokenModels& models;
  RangeEncoder& cs;
  ParseScratch& slice;
  uint8_t* base;  // the window
};

void parse_slice(EncoderParts& e, const MatchBatch& matches);

// The relax loops compare a vector of lengths at a time, in the widest
// registers the processor has (picked once per process); every kernel
// leaves the same nodes. The portable one runs anywhere.
enum class ParseKernel : uint8_t { portable, sse2, avx2, avx512 };
bool parse_kernel_available(ParseKernel k);
void parse_slice_with_kernel(ParseKernel k, EncoderParts& e, const MatchBatch& matches);
// The one parse_slice uses unless told otherwise.
ParseKernel widest_parse_kernel();
// For tests only (the library never calls it): from now on every parse_slice
// in the process uses kernel k, which must be available, so that whole
// streams can be written with each kernel.
void use_parse_kernel(ParseKernel k);
void write_slice(EncoderParts& e, int32_t start, int32_t end);
// After the writer coded the n positions of a slice: what the coder spent
// on them (in bits) and how many ROLZ matches it coded.
void note_coded(ParseScratch& ps, int64_t spent_bits, int n, int rolz_matches);

inline void encode_slice(EncoderParts& e, const MatchBatch& matches) {
  parse_slice(e, matches);
  write_slice(e, matches.start, matches.end);
}

}  // namespace vek
