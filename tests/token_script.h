// Builds compressed streams token by token through the encoding primitives,
// keeping its own copy of the window, rings, state and history exactly as a
// decoder must, so that a test can name the tokens it wants decoded.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "driver/driver.h"
#include "vek/vek.hpp"

namespace vek::test {

struct TokenScript {
  std::unique_ptr<TokenModels> models = std::make_unique<TokenModels>();
  std::unique_ptr<RangeEncoder> cs = std::make_unique<RangeEncoder>();
  std::vector<uint8_t> bytes;
  ByteSink sink{&bytes};
  DataWindow window;
  OffsetRings rings{};
  int32_t pos = 0;
  std::vector<uint8_t> expected;  // the data the tokens stand for

  TokenScript() {
    window_obtain(window);
    rings_obtain(rings);
    init_token_models(*models);
    start_encoding(*cs, &sink);
  }
  ~TokenScript() {
    window_release(window);
    rings_release(rings);
  }

  uint8_t context() const { return byte_before(window.base, pos); }
  int state() const { return models->coding_state; }

  void block(int32_t length, bool filtered = false) {
    encode_block_header(*cs, length);
    encode_bit(*cs, filtered, 16);
  }
  void literal(uint8_t b) {
    const uint8_t c = context();
    const int s = state();
    BitEncoder bits{*cs};
    code_token_kind(kind_flags(*models, s, c), bits, kLiteral);
    const int predicted = s >= 8 ? window.base[window_offset(pos - models->match_history[0])] : -1;
    window.base[window_offset(pos)] = b;
    code_literal(models->literal, bits, window.base, pos, b, predicted);
    models->coding_state = kStateAfterLiteral[s];
    advance(1);
  }
  // A ROLZ match with a chosen index; the caller makes sure the slot is written.
  void rolz(int len, int index) {
    const uint8_t c = context();
    const int s = state();
    BitEncoder bits{*cs};
    code_token_kind(kind_flags(*models, s, c), bits, kRolzMatch);
    encode_value<kLengthShift>(*cs, models->length_trees[c], len);
    encode_value<kIndexShift>(*cs, models->index_trees[c], index);
    const int32_t q = ring_lookup(rings, c, index) - 1;
    history_push(models->match_history, pos - q);
    models->coding_state = kStateAfterRolzMatch[s];
    copy(pos - q, len);
  }
  // The index of the n-th newest written slot of the current context.
  int written_index(int n) const {
    for (int i = 0; i < 65536; ++i)
      if (ring_lookup(rings, context(), i) != 0 && n-- == 0) return i;
    return -1;
  }
  void history(int entry, int len) {
    const uint8_t c = context();
    const int s = state();
    BitEncoder bits{*cs};
    code_token_kind(kind_flags(*models, s, c), bits, kHistoryMatch0 + entry);
    encode_value<kLengthShift>(*cs, models->length_trees[kHistoryLengthRow + s], len);
    const int32_t d = models->match_history[entry];
    history_promote(models->match_history, entry);
    models->coding_state = kStateAfterHistoryMatch[s];
    copy(d, len);
  }
  std::vector<uint8_t> finish() {
    encode_block_header(*cs, 0);
    finish_encoding(*cs);
    return bytes;
  }

 private:
  void copy(int32_t d, int len) {
    const uint32_t p = window_offset(pos), a = window_offset(pos - d);
    for (int i = 0; i < len; ++i) window.base[p + i] = window.base[a + i];
    advance(len);
  }
  void advance(int n) {
    for (int i = 0; i < n; ++i) {
      expected.push_back(window.base[window_offset(pos)]);
      ring_insert(rings, window.base, pos);
      ++pos;
    }
  }
};

}  // namespace vek::test
