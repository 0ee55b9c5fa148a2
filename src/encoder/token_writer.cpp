// The token writer: follows the chosen path of a parsed slice and codes its
// tokens, adapting the models exactly as the decoder does when it reads them.
#include <cstring>

#include "encoder/encoder.h"

namespace vek {

void write_slice(EncoderParts& e, int32_t start, int32_t end) {
  TokenModels& t = e.models;
  ParseNode* const nodes = e.slice.nodes;
  const uint8_t* const base = e.base;
  HeldBitEncoder bits = hold_encoder(e.cs);

  // Back-links to forward lengths along the chosen path.
  const int last = end - start;
  int k = last;
  int l = nodes[last].length;
  while (k > 0) {
    k -= l;
    const int back = nodes[k].length;
    nodes[k].length = int16_t(l);
    l = back;
  }

  const int64_t bits_before = coded_bits(e.cs);
  int rolz_matches = 0;
  for (int32_t p = start; p < end;) {
    const uint32_t off = window_offset(p);
    const uint8_t c = byte_before(base, p);
    const ParseNode& n = nodes[p - start];
    const int len = n.length;
    const int s = n.state;
    const int32_t token = nodes[p - start + len].token;
    uint16_t* f = kind_flags(t, s, c);
    if (token == kTokenLiteral) {
      code_token_kind(f, bits, kLiteral);
      const int predicted = literal_is_matched(s) ? base[window_offset(p - n.history[0])] : -1;
      code_literal(t.literal, bits, base, p, base[off], predicted);
    } else if (token < kTokenLiteral) {
      code_token_kind(f, bits, kRolzMatch);
      ++rolz_matches;
      encode_value<kLengthShift>(bits, t.length_trees[c], len);
      encode_value<kIndexShift>(bits, t.index_trees[c], token);
    } else {
      code_token_kind(f, bits, token - kTokenLiteral);
      encode_value<kLengthShift>(bits, t.length_trees[kHistoryLengthRow + s], len);
    }
    p += len;
  }
  bits.put_back();
  if (e.slice.flat_shift != 0) note_coded(e.slice, coded_bits(e.cs) - bits_before, last, rolz_matches);

  t.coding_state = nodes[last].state;
  std::memcpy(t.match_history, nodes[last].history, sizeof t.match_history);
}

}  // namespace vek
