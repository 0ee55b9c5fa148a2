/*
 * Turns one slice of input into coded tokens in three steps that share the node array in e.slice.
 * find_slice gathers the match candidates at each position, parse_slice runs a forward
 * shortest-path search over them with prices from the models, and write_slice walks the cheapest
 * path and codes it. Node k stands for the point k bytes into the slice and holds the cheapest
 * known way to reach it. The steps must run in that order, and a slice must be written before the
 * next is parsed, because writing updates the models and the starting state that parsing reads.
 */
#include <cstring>

#include "encoder/encoder.h"

namespace vek {

static inline void relax(ParseNode& m, uint32_t price, int32_t token, int len, int state,
                         const int32_t* history) {
  // Strictly lower, so on a tie the candidate tried first stays.
  if (price < m.price) {
    m.price = price;
    m.token = token;
    m.length = int16_t(len);
    m.state = int16_t(state);
    std::memcpy(m.history, history, sizeof m.history);
  }
}

void find_slice(ContextTrees& trees, const uint8_t* base, int32_t start, int32_t end, MatchBatch& out) {
  CandidateList list;
  out.start = start;
  out.end = end;
  uint32_t n = 0;
  for (int32_t i = start; i < end; ++i) {
    // Position k's candidates occupy words first[k] up to first[k + 1], three words each: length,
    // index, source position.
    out.first[i - start] = n;
    const uint8_t c = byte_before(base, i);
    prefetch_matches(trees, base, i);
    find_matches(trees, base, i, c, list);
    for (const int32_t* w = list.word; w[0] != 0; w += 2) {
      out.words[n] = w[0];
      out.words[n + 1] = w[1];
      out.words[n + 2] = int32_t(position_of_index(trees, c, w[1]));
      n += 3;
    }
  }
  // The closing bound lets the last position find its end through first[k + 1] like the others.
  out.first[end - start] = n;
}

void parse_slice(EncoderParts& e, const MatchBatch& matches) {
  const int32_t start = matches.start, end = matches.end;
  const PriceTable& pt = price_table();
  TokenModels& t = e.models;
  SliceCoder& sc = e.slice;
  const uint8_t* const base = e.base;
  ParseNode* const nodes = sc.nodes;

  build_length_prices(pt, t, sc.length_prices);
  // All ones makes every price 0xFFFFFFFF, so the first candidate to reach a node wins.
  std::memset(nodes, 0xFF, sizeof sc.nodes);
  nodes[0].price = 0;
  nodes[0].state = int16_t(t.coding_state);
  std::memcpy(nodes[0].history, t.match_history, sizeof nodes[0].history);

  for (int32_t i = start; i < end; ++i) {
    const int k = i - start;
    const uint32_t off = window_offset(i);
    // The signed cast makes offset 0 read base[-1]; unsigned, the subtraction would wrap to 2^32 -
    // 1.
    const uint8_t c = base[int32_t(off) - 1];

    // Tokens only lead forward, so node k's price, state and history are final by now.
    const uint32_t price = nodes[k].price;
    const int s = nodes[k].state;
    int32_t h[5];
    std::memcpy(h, nodes[k].history, sizeof h);
    const uint16_t* f = kind_flags(t, s, c);

    // Literal.
    const int predicted = s >= 8 ? base[window_offset(i - h[0])] : -1;
    relax(nodes[k + 1],
          price + prob12_price(pt, f[0], 0) + literal_price(pt, t.literal, base, i, predicted),
          kTokenLiteral, 1, kStateAfterLiteral[s], h);

    // History matches: each entry offers only the lengths beyond the ones an
    // earlier entry offered.
    const uint32_t* const hist_len_price = sc.length_prices.price[kHistoryLengthRow + s];
    const int hist_state = kStateAfterHistoryMatch[s];
    int lo = 1;
    uint32_t ones = prob12_price(pt, f[0], 1);  // flags 0 .. kind - 1, all 1
    for (int j = 0; j < 5; ++j) {
      const int kind = j + kHistoryMatch0;
      // Added before the length test, since later entries pay for this flag even when this one is
      // skipped.
      ones += prob12_price(pt, f[j + 1], 1);
      const int len = match_length(base, off, window_offset(i - h[j]), 0, kMaxMatch);
      if (len < lo) continue;
      // The last kind, 6, has no closing 0 flag: six 1s already identify it.
      const uint32_t head = price + ones + (kind <= 5 ? prob12_price(pt, f[kind], 0) : 0);
      int32_t hh[5];
      std::memcpy(hh, h, sizeof hh);
      history_promote(hh, j);
      for (int l = lo; l <= len; ++l)
        relax(nodes[k + l], head + hist_len_price[kLengthSlotMap[l]], kTokenLiteral + kind, l,
              hist_state, hh);
      // If entry 0 matches 5 bytes and entry 1 matches 8, entry 1 offers only lengths 6 to 8.
      lo = len + 1;
    }

    // ROLZ matches: from length 1 up unless a history entry reached 254 or more.
    int lo2 = lo > 254 ? lo : 1;
    const uint32_t* const rolz_len_price = sc.length_prices.price[c];
    const int rolz_state = kStateAfterRolzMatch[s];
    const uint32_t rolz_head = price + prob12_price(pt, f[0], 1) + prob12_price(pt, f[1], 0);
    const int32_t* const w_end = matches.words + matches.first[k + 1];
    for (const int32_t* w = matches.words + matches.first[k]; w != w_end; w += 3) {
      const int len = w[0];
      const int32_t index = w[1];
      if (len < lo2) continue;
      const uint32_t head = rolz_head + value_price(pt, t.index_trees[c], index);
      int32_t hh[5];
      std::memcpy(hh, h, sizeof hh);
      history_push(hh, i - w[2]);
      for (int l = lo2; l <= len; ++l)
        relax(nodes[k + l], head + rolz_len_price[kLengthSlotMap[l]], index, l, rolz_state, hh);
      lo2 = len + 1;
    }
  }
}

void write_slice(EncoderParts& e, int32_t start, int32_t end) {
  TokenModels& t = e.models;
  ParseNode* const nodes = e.slice.nodes;
  const uint8_t* const base = e.base;
  BitEncoder bits{e.cs};

  // Back-links to forward lengths along the chosen path.
  const int last = end - start;
  // Parsing left each node the length of the token arriving there; this changes it to the length
  // of the token leaving. With tokens of 3 and 5 bytes, node 8 holds 5 and node 3 holds 3;
  // afterwards node 3 holds 5 and node 0 holds 3.
  int k = last;
  int l = nodes[last].length;
  while (k > 0) {
    k -= l;
    const int back = nodes[k].length;
    nodes[k].length = int16_t(l);
    l = back;
  }

  for (int32_t p = start; p < end;) {
    const uint32_t off = window_offset(p);
    const uint8_t c = base[int32_t(off) - 1];
    const ParseNode& n = nodes[p - start];
    const int len = n.length;
    const int s = n.state;
    // Only lengths were moved, so the token is still read from the node where it ends, while state
    // and history come from where it starts.
    const int32_t token = nodes[p - start + len].token;
    uint16_t* f = kind_flags(t, s, c);
    if (token == kTokenLiteral) {
      code_token_kind(f, bits, kLiteral);
      const int predicted = s >= 8 ? base[window_offset(p - n.history[0])] : -1;
      code_literal(t.literal, bits, base, p, base[off], predicted);
    } else if (token < kTokenLiteral) {
      code_token_kind(f, bits, kRolzMatch);
      encode_value<kLengthShift>(e.cs, t.length_trees[c], len);
      encode_value<kIndexShift>(e.cs, t.index_trees[c], token);
    } else {
      code_token_kind(f, bits, token - kTokenLiteral);
      encode_value<kLengthShift>(e.cs, t.length_trees[kHistoryLengthRow + s], len);
    }
    p += len;
  }

  // The next slice's node 0 starts from these.
  t.coding_state = nodes[last].state;
  std::memcpy(t.match_history, nodes[last].history, sizeof t.match_history);
}

}  // namespace vek
