#include "rolz/context_tree.h"

#include "common/memory.h"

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

void context_trees_clear(ContextTrees& t) {
  for (int c = 0; c < 256; ++c) {
    ContextTreeNode* const nodes = t.nodes + c * kRingSlots;
    uint16_t* const heads = t.heads + c * kRingSlots;
    // The generation is 0 again after every fourth wrap: then the slot to
    // be written next still holds a node of an earlier lap.
    uint8_t generation = t.generation[c];
    const int32_t next = slot_after(t.last_slot[c], generation);
    if (generation == t.generation[c] && generation == 0 && nodes[next].position == 0) {
      // Before the first wrap the slots used are 1 .. last_slot, and a head
      // names a node only under that node's own key.
      for (int32_t s = 1; s <= t.last_slot[c]; ++s) heads[nodes[s].key] = 0;
      rezero(nodes + 1, size_t(t.last_slot[c]) * sizeof(ContextTreeNode));
    } else {
      rezero(heads, kRingSlots * sizeof(uint16_t));
      rezero(nodes, kRingSlots * sizeof(ContextTreeNode));
    }
    nodes[0].position = 0xFFFFFFFFu;
    t.last_slot[c] = 0;
    t.generation[c] = 0;
  }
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
    const uint8_t c = byte_before(base, p + ahead);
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

// Each walk makes p the new root: the nodes it passes are cut into those
// whose strings sort above p's (hung on p's greater side) and the rest (on
// its smaller side). Positions strictly decrease along the walk (the
// ceiling), which also cuts off links into slots reused since they were made.
//
// A walk is a small record stepped one node at a time, so that the walks of
// two positions in different trees can take turns and wait for their cache
// misses together.
namespace {

struct MatchWalk {
  ContextTreeNode* nodes;
  uint32_t pos;
  uint32_t offset;   // pos in the window
  int32_t own_slot;  // pos's slot
  uint16_t key;
  int best, len_smaller, len_greater, budget;
  uint32_t ceiling;
  uint32_t next;  // the slot to visit next
  uint16_t* smaller_at;
  uint16_t* greater_at;
  int32_t* out;  // where the next (length, index) pair goes
};

inline void walk_begin(MatchWalk& walk, ContextTrees& t, const uint8_t* base, int32_t p, uint8_t c,
                       CandidateList& out) {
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
  walk.nodes = nodes;
  walk.pos = uint32_t(p);
  walk.offset = pa;
  walk.own_slot = d;
  walk.key = key;
  walk.best = walk.len_smaller = walk.len_greater = 2;
  walk.budget = t.walk_budget;
  walk.ceiling = 0xFFFFFFFFu;
  walk.next = (h == d) ? 0 : h;  // p just took over the old root's slot
  walk.smaller_at = &self.smaller;
  walk.greater_at = &self.greater;
  walk.out = out.word;
}

// Visits one node; false once the walk has ended and its list is closed.
inline bool walk_step(MatchWalk& walk, const uint8_t* base) {
  ContextTreeNode* const nodes = walk.nodes;
  ContextTreeNode& q = nodes[walk.next];
  if (q.position >= walk.ceiling || q.key != walk.key || walk.pos - q.position > kMaxRolzDistance ||
      --walk.budget == 0) {
    *walk.smaller_at = 0;
    *walk.greater_at = 0;
    *walk.out = 0;
    return false;
  }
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
  const int from = walk.len_smaller < walk.len_greater ? walk.len_smaller : walk.len_greater;
  const int len = match_length(base, walk.offset, qa, from, kMaxMatch);
  if (len > walk.best) {
    walk.out[0] = len;
    walk.out[1] = (walk.own_slot - 1 - int32_t(walk.next)) & 0xFFFF;
    walk.out += 2;
    if (len >= kLongMatch) {
      // q agrees on 64 bytes or more: p takes its place in the tree.
      *walk.smaller_at = q.smaller;
      *walk.greater_at = q.greater;
      if (nodes[*walk.smaller_at].position >= q.position || nodes[*walk.smaller_at].key != walk.key)
        *walk.smaller_at = 0;
      if (nodes[*walk.greater_at].position >= q.position || nodes[*walk.greater_at].key != walk.key)
        *walk.greater_at = 0;
      *walk.out = 0;
      return false;
    }
    walk.best = len;
  }
  walk.ceiling = q.position;
  if (base[qa + len] > base[walk.offset + len]) {
    *walk.greater_at = uint16_t(walk.next);
    walk.greater_at = &q.smaller;
    walk.len_greater = len;
    walk.next = q.smaller;
  } else {
    *walk.smaller_at = uint16_t(walk.next);
    walk.smaller_at = &q.greater;
    walk.len_smaller = len;
    walk.next = q.greater;
  }
  return true;
}

}  // namespace

void find_matches(ContextTrees& t, const uint8_t* base, int32_t p, uint8_t c, CandidateList& out) {
  MatchWalk walk;
  walk_begin(walk, t, base, p, c, out);
  while (walk_step(walk, base)) {
  }
}

void find_matches_two(ContextTrees& t, const uint8_t* base, int32_t p1, uint8_t c1, CandidateList& out1,
                      int32_t p2, uint8_t c2, CandidateList& out2) {
  MatchWalk walk1, walk2;
  walk_begin(walk1, t, base, p1, c1, out1);
  walk_begin(walk2, t, base, p2, c2, out2);
  bool more1 = true, more2 = true;
  while (more1 && more2) {
    more1 = walk_step(walk1, base);
    more2 = walk_step(walk2, base);
  }
  while (more1) more1 = walk_step(walk1, base);
  while (more2) more2 = walk_step(walk2, base);
}

}  // namespace vek
