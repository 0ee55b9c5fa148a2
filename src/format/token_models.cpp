/*
 * Sets the state from which encoder and decoder must both start.
 */
#include "format/token_models.h"

namespace vek {

void init_token_models(TokenModels& t) {
  for (auto& p : t.kind_flag_probs) p = kProb12Initial;
  for (auto& row : t.length_trees)
    for (auto& p : row) p = kProb12Initial;
  for (auto& row : t.index_trees)
    for (auto& p : row) p = kProb12Initial;
  init_literal_model(t.literal);
  t.coding_state = 0;
  // A history match may name an entry before any push.
  for (auto& d : t.match_history) d = 1;
}

}  // namespace vek
