#include "model/literal_model.h"

#include <cstring>

namespace vek {

void init_literal_model(LiteralModel& m) {
  std::memset(m.order, 0, sizeof m.order);  // state 0 is the pair (1, 1)
  // Joint entry: orders 1, 2 and 3 vote with weights 4, 2 and 1, mapped onto
  // 1/51 .. 50/51; order 4 picks an entry but adds nothing to its start.
  for (int j = 0; j < kJointEntries; ++j) {
    const int b1 = j & 7, b2 = (j >> 3) & 7, b3 = (j >> 6) & 7;
    m.prob[j] = int32_t((int64_t(4 * b1 + 2 * b2 + b3 + 1) << 24) / 51);
  }
  // Matched entry 16 i + 8 pb + b1: (2 b1 + pb + 1) / 17, for every bit position.
  for (int k = 0; k < 128; ++k) {
    m.prob[kMatchedBase + k] = int32_t((int64_t(2 * (k & 7) + ((k >> 3) & 1) + 1) << 24) / 17);
  }
}

}  // namespace vek
