#include "rolz/context_tree.h"

#include "driver/memory.h"

namespace vek {

static constexpr size_t kNodeBytes = size_t{256} * kRingSlots * sizeof(ContextTreeNode);
static constexpr size_t kHeadBytes = size_t{256} * kRingSlots * sizeof(uint16_t);

bool init_context_trees(ContextTrees& t) {
  const size_t node_bytes = kNodeBytes;
  // Zero pages from the system: only the slots and keys in use become resident.
  void* mem = obtain_zeroed(kNodeBytes + kHeadBytes);
  if (mem == nullptr) return false;
  t.memory = mem;
  t.nodes = static_cast<ContextTreeNode*>(mem);
  t.heads = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(mem) + node_bytes);
  for (int c = 0; c < 256; ++c) {
    // Every walk that follows a 0 link stops at slot 0: no ceiling is above it.
    t.nodes[c * kRingSlots].position = 0xFFFFFFFFu;
    t.last_slot[c] = 0;
    t.generation[c] = 0;
  }
  return true;
}

void context_trees_release(ContextTrees& t) {
  release_zeroed(t.memory, kNodeBytes + kHeadBytes);
  t.memory = nullptr;
  t.nodes = nullptr;
  t.heads = nullptr;
}

void prefetch_matches(const ContextTrees& t, const uint8_t* base, int32_t p, const bool* owned) {
  // A three-stage pipeline over the next positions' first misses: three
  // ahead the head entry and the node to fill, two ahead the root node,
  // one ahead the root's bytes and its children. Each stage reads only what
  // the stage before it fetched.
  for (int ahead = 1; ahead <= 3; ++ahead) {
    const uint32_t pa = window_offset(p + ahead);
    const uint8_t c = base[int32_t(pa) - 1];
    if (owned != nullptr && !owned[c]) continue;
    const uint16_t key = uint16_t(base[pa] | (base[pa + 1] << 8));
    const uint16_t* heads = t.heads + c * kRingSlots;
    const ContextTreeNode* nodes = t.nodes + c * kRingSlots;
    if (ahead == 3) {
      __builtin_prefetch(&heads[key]);
      __builtin_prefetch(&nodes[(t.last_slot[c] + 1) & 0xFFFF], 1);
    } else if (ahead == 2) {
      __builtin_prefetch(&nodes[heads[key]]);
    } else {
      const ContextTreeNode& root = nodes[heads[key]];
      __builtin_prefetch(base + window_offset(int32_t(root.position)));
      __builtin_prefetch(&nodes[root.smaller]);
      __builtin_prefetch(&nodes[root.greater]);
    }
  }
}

// The walk inserts p as the new root and splits the old tree along the search
// path: nodes whose string is greater than p's hang on p's greater side, the
// others on its smaller side. Positions strictly decrease along the walk (the
// ceiling), which also cuts off links into slots reused since they were made.
void find_matches(ContextTrees& t, const uint8_t* base, int32_t p, uint8_t c, CandidateList& out) {
  ContextTreeNode* const nodes = t.nodes + c * kRingSlots;
  uint16_t* const heads = t.heads + c * kRingSlots;
  const int32_t d = slot_after(t.last_slot[c], t.generation[c]);
  t.last_slot[c] = d;

  const uint32_t pa = window_offset(p);
  const uint16_t key = uint16_t(base[pa] | (base[pa + 1] << 8));
  ContextTreeNode& self = nodes[d];
  self.position = uint32_t(p);
  self.key = key;

  const uint16_t h = heads[key];
  heads[key] = uint16_t(d);
  uint32_t m = (h == d) ? 0 : h;  // the old root's slot is the one being reused

  int best = 2, len_smaller = 2, len_greater = 2;
  uint32_t ceiling = 0xFFFFFFFFu;
  int budget = kWalkBudget;
  uint16_t* smaller_at = &self.smaller;
  uint16_t* greater_at = &self.greater;
  int32_t* w = out.word;

  for (;;) {
    ContextTreeNode& q = nodes[m];
    if (q.position >= ceiling || q.key != key || uint32_t(p) - q.position > kMaxRolzDistance || --budget == 0)
      break;
    // The walk goes on to one of q's children. Their nodes were fetched one
    // step ago (as grandchildren); now fetch their bytes and their own
    // children, so that the next step finds both of its misses under way.
    {
      const ContextTreeNode& a = nodes[q.smaller];
      const ContextTreeNode& b = nodes[q.greater];
      __builtin_prefetch(base + window_offset(int32_t(a.position)));
      __builtin_prefetch(base + window_offset(int32_t(b.position)));
      __builtin_prefetch(&nodes[a.smaller]);
      __builtin_prefetch(&nodes[a.greater]);
      __builtin_prefetch(&nodes[b.smaller]);
      __builtin_prefetch(&nodes[b.greater]);
    }
    const uint32_t qa = window_offset(int32_t(q.position));
    const int k = len_smaller < len_greater ? len_smaller : len_greater;
    const int len = match_length(base, pa, qa, k, kMaxMatch);
    if (len > best) {
      w[0] = len;
      w[1] = (d - 1 - int32_t(m)) & 0xFFFF;
      w += 2;
      if (len >= kLongMatch) {
        // q agrees on 64 bytes or more: p takes its place in the tree.
        *smaller_at = q.smaller;
        *greater_at = q.greater;
        if (nodes[*smaller_at].position >= q.position || nodes[*smaller_at].key != key) *smaller_at = 0;
        if (nodes[*greater_at].position >= q.position || nodes[*greater_at].key != key) *greater_at = 0;
        *w = 0;
        return;
      }
      best = len;
    }
    ceiling = q.position;
    if (base[qa + len] > base[pa + len]) {
      *greater_at = uint16_t(m);
      greater_at = &q.smaller;
      len_greater = len;
      m = q.smaller;
    } else {
      *smaller_at = uint16_t(m);
      smaller_at = &q.greater;
      len_smaller = len;
      m = q.greater;
    }
  }
  *smaller_at = 0;
  *greater_at = 0;
  *w = 0;
}

}  // namespace vek
