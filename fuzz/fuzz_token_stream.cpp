// The decoder must accept every stream the format allows, not only the ones
// our parser happens to choose. This target writes streams the parser never
// would: the fuzzer input is read as a list of decisions (token kinds,
// literal bytes, ROLZ indices, lengths), each turned into a token that is
// valid where it stands, and coded with the same primitives the encoder uses.
// The decoder then has to restore exactly the bytes the generator meant,
// whether it gets the stream whole or a few bytes at a time.
//
// The generator keeps its own copy of the intended output, laid out as the
// decoder's window is (offsets masked to 2^26, 64 zero bytes in front, 255
// behind), and builds every match byte by byte from it. It keeps its own
// rings too, written from the slot rule's description rather than from the
// decoder's code, so a fault in how the decoder stores or names positions
// shows up as a difference instead of being mirrored.
//
// Past the end of the input every decision reads as 0; generation stops at a
// token boundary once the input is used up, or when kMaxBlocks are full.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "chunked_decode.h"
#include "coder/coded_stream.h"
#include "common/io.h"
#include "common/window.h"
#include "driver/driver.h"
#include "format/token_models.h"
#include "handles.h"
#include "model/literal_model.h"

namespace {

using namespace vek;

// The generator's bookkeeping, run for every byte it writes, is left out of
// the coverage: its branches (a ring's wrap, a match's copy) are events the
// decoder's own edges mark as well, and tracing its comparisons took a third
// of each run.
#if defined(__clang__)
#define VEK_FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define VEK_FUZZ_UNTRACED
#endif

constexpr int32_t kMaxBlocks = 8;
constexpr int32_t kLongTokens = 1;  // at most, per run
// Streams whose output is at most this long are also checked cut short and
// with a byte appended, when the input's size is a multiple of 3; the two
// extra decodes cost too much on long ones, and on every input they were a
// third of the time (the end is checked the same way whatever came before).
constexpr size_t kEndChecksUpTo = 65536;
// Streams up to this size are also decoded from small chunks of input
// (1 + (size / 4) mod 61 bytes each), when the input's size is a multiple of
// 4: on every input that took a quarter of the time.
constexpr size_t kChunkedUpTo = 1024;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_token_stream: %s\n", what);
  std::abort();
}

void require_that(bool cond, const char* what) {
  if (!cond) fail(what);
}

class Decisions {
 public:
  Decisions(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool exhausted() const { return at_ >= size_; }
  uint32_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t u16() {
    const uint32_t hi = byte();
    return hi << 8 | byte();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Anonymous zero pages, resident only once written: the copy of the window
// and the rings are 64 MiB each but a run touches a few pages of them.
class ZeroPages {
 public:
  explicit ZeroPages(size_t size) : size_(size) {
    mem_ = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem_ == MAP_FAILED) fail("cannot map the generator's tables");
  }
  ~ZeroPages() { munmap(mem_, size_); }
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;
  uint8_t* bytes() const { return static_cast<uint8_t*>(mem_); }

 private:
  void* mem_;
  size_t size_;
};

// The generator's view of everything the decoder tracks.
struct Mirror {
  ZeroPages window_pages{size_t{kWindowFront} + kWindowSize + kWindowBack};
  ZeroPages ring_pages{size_t{256} * 65536 * sizeof(int32_t)};
  uint8_t* base = window_pages.bytes() + kWindowFront;              // offset 0
  int32_t* slots = reinterpret_cast<int32_t*>(ring_pages.bytes());  // position + 1; 0 never written
  int32_t own_slot[256];  // where the next position of each context goes
  uint8_t generation[256];
  int32_t inserted[256];  // positions stored per context, saturating
  bool wrapped[256];
  int state;
  int32_t history[5];
  int32_t tokens_of_kind[7];  // for VEK_FUZZ_TRACE
  int32_t matched_literals;
  int32_t long_tokens;  // lengths past 255 so far

  Mirror() { start(); }

  void start() {
    for (int c = 0; c < 256; ++c) {
      own_slot[c] = 1;
      generation[c] = 0;
      inserted[c] = 0;
      wrapped[c] = false;
    }
    state = 0;
    std::fill(std::begin(history), std::end(history), 1);
    std::fill(std::begin(tokens_of_kind), std::end(tokens_of_kind), 0);
    matched_literals = 0;
    long_tokens = 0;
  }

  // Back to a new Mirror's state for the next input, zeroing only what a run
  // that wrote bytes [0, written) touched: new pages would all have to be
  // faulted in again, which took a sixth of each run.
  void clear(int32_t written) {
    std::memset(base, 0, size_t(written));
    for (int c = 0; c < 256; ++c) {
      if (inserted[c] == 0) continue;
      std::memset(slots + c * 65536, 0, (wrapped[c] ? 65536 : size_t(own_slot[c])) * sizeof(int32_t));
    }
    start();
  }

  uint8_t context_of(int32_t x) const { return base[int32_t(window_offset(x)) - 1]; }

  // Slots 1..65535 in turn; a multiple of 64 is used only when its low byte
  // equals the context's generation, which steps by 64 at every wrap.
  VEK_FUZZ_UNTRACED static int32_t slot_after(int32_t s, uint8_t& gen) {
    int32_t n = s + 1;
    if (n % 64 == 0 && n % 256 != gen) ++n;
    if (n > 65535) {
      n = 1;
      gen = uint8_t(gen + 64);
    }
    return n;
  }

  VEK_FUZZ_UNTRACED void store(int32_t x) {
    const uint8_t c = context_of(x);
    slots[c * 65536 + own_slot[c]] = x + 1;
    const int32_t next = slot_after(own_slot[c], generation[c]);
    wrapped[c] = wrapped[c] || next < own_slot[c];
    own_slot[c] = next;
    if (inserted[c] < 65536) ++inserted[c];
  }

  // Index 0 is the slot just below the context's own one, and so on down.
  int32_t stored_at(uint8_t c, int32_t i) const {
    return slots[c * 65536 + ((own_slot[c] - 1 - i) & 0xFFFF)];
  }
};

struct Token {
  int32_t x;
  int kind;
  int state;  // the coding state the token is coded in
  uint8_t context;
  int predicted;  // literal: the matched-against byte, or -1
  int literal;
  int32_t length;
  int32_t index;
};

// A ROLZ index naming a written slot whose position is within the window, or
// false when the context has none.
bool choose_index(Mirror& m, Decisions& in, int32_t x, uint8_t c, int32_t& index, int32_t& distance) {
  const int32_t filled = m.inserted[c];
  if (filled == 0) return false;
  // Raw slots from the own slot back to the oldest written one: the written
  // ones plus the skipped multiples of 64 and slot 0 among them.
  const int32_t reach = std::min<int32_t>(65536, filled + filled / 63 + 2);
  const uint32_t b = in.byte();
  int32_t i = (b & 0x80) == 0 ? int32_t(b % uint32_t(reach))
                              : int32_t((((b & 0x7F) << 16) | in.u16()) % uint32_t(reach));
  // Walk toward the newest slot until one holds a position in reach.
  for (; i >= 0; --i) {
    const int32_t stored = m.stored_at(c, i);
    if (stored == 0) continue;
    const int32_t d = x - (stored - 1);
    require_that(d >= 1, "generator: a stored position is not behind the token");
    if (d > int32_t(kWindowSize)) continue;
    index = i;
    distance = d;
    return true;
  }
  return false;
}

// Writes the match into the copy one byte after the other, as the format
// defines it, and stores every covered position after the copy.
VEK_FUZZ_UNTRACED void apply_match(Mirror& m, int32_t x, int32_t distance, int32_t length) {
  const uint32_t p = window_offset(x);
  const uint32_t a = window_offset(x - distance);
  require_that(a + uint32_t(length) <= kWindowSize + kWindowBack,
               "generator: source run past the back zeros");
  for (int32_t i = 0; i < length; ++i) m.base[p + uint32_t(i)] = m.base[a + uint32_t(i)];
  for (int32_t i = 0; i < length; ++i) m.store(x + i);
}

int literal_value(Decisions& in, int predicted) {
  const uint32_t v = in.byte();
  if (predicted < 0 || (v & 0x80) == 0) return int(predicted < 0 ? v : v & 0x7F);
  // Agree with the predicted byte for the first n bits, so that the matched
  // part of the literal code runs for every length, all eight included.
  const int n = int(v & 0x0F);
  if (n >= 8) return predicted;
  const int flip = 0x80 >> n;
  return predicted ^ flip ^ int(in.byte() & uint32_t(flip - 1));
}

// Plans the tokens of the block at start, ending at block_end at the latest
// (earlier once the input runs out). Returns the block's end.
int32_t plan_block(Mirror& m, Decisions& in, int32_t start, int32_t block_end, std::vector<Token>& tokens) {
  int32_t x = start;
  while (x < block_end && !in.exhausted()) {
    Token t{};
    t.x = x;
    t.state = m.state;
    t.context = m.context_of(x);
    t.predicted = -1;
    const uint32_t pick = in.byte();
    t.kind = pick < 96 ? kLiteral : pick < 160 ? kRolzMatch : kHistoryMatch0 + int(pick - 160) % 5;
    int32_t distance = 0;
    if (t.kind == kRolzMatch && !choose_index(m, in, x, t.context, t.index, distance)) t.kind = kLiteral;

    ++m.tokens_of_kind[t.kind];
    if (t.kind == kLiteral) {
      if (m.state >= 8) t.predicted = m.base[window_offset(x - m.history[0])];
      t.literal = literal_value(in, t.predicted);
      if (t.predicted >= 0) ++m.matched_literals;
      m.base[window_offset(x)] = uint8_t(t.literal);
      m.store(x);
      m.state = kStateAfterLiteral[size_t(m.state)];
      tokens.push_back(t);
      ++x;
      continue;
    }

    if (t.kind == kRolzMatch) {
      m.state = kStateAfterRolzMatch[size_t(m.state)];
      history_push(m.history, distance);
    } else {
      const int j = t.kind - kHistoryMatch0;
      distance = m.history[j];
      m.state = kStateAfterHistoryMatch[size_t(m.state)];
      history_promote(m.history, j);
    }
    // Mostly the encoder's lengths (1..255); a few times a run one only the
    // code allows, up to its largest value (more would make every run long).
    // A source near the window's end may run only 255 bytes past it.
    const uint32_t l = in.byte();
    const bool longer = l >= 252 && m.long_tokens < kLongTokens;
    const int32_t length =
        longer ? 256 + int32_t(in.u16() % uint32_t(kMaxCodedValue - 255)) : int32_t(l % 255) + 1;
    m.long_tokens += longer;
    const int32_t source_room = int32_t(kWindowSize + kWindowBack - window_offset(x - distance));
    t.length = std::min({length, block_end - x, source_room});
    apply_match(m, x, distance, t.length);
    tokens.push_back(t);
    x += t.length;
  }
  return x;
}

void encode_tokens(TokenModels& models, RangeEncoder& cs, const Mirror& m, const std::vector<Token>& tokens) {
  BitEncoder bits{cs};
  for (const Token& t : tokens) {
    code_token_kind(kind_flags(models, t.state, t.context), bits, t.kind);
    if (t.kind == kLiteral) {
      // The bytes before t.x are final once the block is planned, and the
      // literal model reads nothing else from the window.
      const int coded = code_literal(models.literal, bits, m.base, t.x, t.literal, t.predicted);
      require_that(coded == t.literal, "generator: literal coded as another byte");
    } else if (t.kind == kRolzMatch) {
      encode_value<kLengthShift>(cs, models.length_trees[t.context], t.length);
      encode_value<kIndexShift>(cs, models.index_trees[t.context], t.index);
    } else {
      encode_value<kLengthShift>(cs, models.length_trees[kHistoryLengthRow + t.state], t.length);
    }
  }
}

// Decodes the whole stream through the C calls, on the kept decoder
// (handles.h: what it restores is checked against what the generator meant,
// so a reset that forgot something shows); fills out.
DecodeResult decode_stream(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out) {
  const DecodeResult r =
      decode_in_chunks(stream.data(), stream.size(), SIZE_MAX, size_t{1} << 17, out, SIZE_MAX, false);
  if (!r.ran) fail("cannot create a decoder");
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  record_input(data, size);
  Decisions in(data, size);
  // Kept for the process, like the decoder (handles.h).
  static const auto mirror = std::make_unique<Mirror>();
  static const auto models = std::make_unique<TokenModels>();
  static const auto cs = std::make_unique<RangeEncoder>();
  init_token_models(*models);
  std::vector<uint8_t> stream;
  ByteSink sink{&stream};
  start_encoding(*cs, &sink);

  std::vector<uint8_t> expected;
  std::vector<Token> tokens;
  int32_t start = 0;
  while (start < kMaxBlocks * kBlockSize && !in.exhausted()) {
    tokens.clear();
    const int32_t end = plan_block(*mirror, in, start, start + kBlockSize, tokens);
    if (end == start) break;
    encode_block_header(*cs, end - start);
    encode_bit(*cs, 0, 16);  // not filtered
    encode_tokens(*models, *cs, *mirror, tokens);
    const uint8_t* block = mirror->base + window_offset(start);
    expected.insert(expected.end(), block, block + (end - start));
    start = end;  // a short block leaves the input used up, so it is the last
  }
  encode_block_header(*cs, 0);
  finish_encoding(*cs);
  require_that(!sink.error, "generator: the stream could not be written");

  if (std::getenv("VEK_FUZZ_TRACE") != nullptr) {
    // What the input turned into, to see which parts of the format a corpus reaches.
    std::fprintf(stderr, "fuzz_token_stream: %zu input bytes -> %zu bytes in %d blocks, %zu-byte stream\n",
                 size, expected.size(), int((expected.size() + size_t(kBlockSize) - 1) / size_t(kBlockSize)),
                 stream.size());
    const Mirror& m = *mirror;
    std::fprintf(stderr, "  literals %d (%d matched), rolz %d, history %d %d %d %d %d\n", m.tokens_of_kind[0],
                 m.matched_literals, m.tokens_of_kind[1], m.tokens_of_kind[2], m.tokens_of_kind[3],
                 m.tokens_of_kind[4], m.tokens_of_kind[5], m.tokens_of_kind[6]);
  }

  mirror->clear(start);

  std::vector<uint8_t> restored;
  const DecodeResult whole = decode_stream(stream, restored);
  if (whole.status != VEK_STREAM_END) {
    std::fprintf(stderr, "fuzz_token_stream: valid stream of %zu bytes (%zu restored) rejected: %s (%s)\n",
                 stream.size(), expected.size(), vek_status_message(whole.status), whole.detail.c_str());
    std::abort();
  }
  if (restored.size() != expected.size()) {
    std::fprintf(stderr, "fuzz_token_stream: restored %zu bytes of %zu\n", restored.size(), expected.size());
    std::abort();
  }
  // One memcmp; a compare loop here would have every byte's comparison traced.
  if (restored != expected) {
    const auto diff = std::mismatch(restored.begin(), restored.end(), expected.begin());
    std::fprintf(stderr, "fuzz_token_stream: first difference at byte %td of %zu: %02x, meant %02x\n",
                 diff.first - restored.begin(), expected.size(), *diff.first, *diff.second);
    std::abort();
  }

  if (stream.size() <= kChunkedUpTo && size % 4 == 0) {
    restored.clear();
    if (decode_in_chunks(stream.data(), stream.size(), 1 + size / 4 % 61, 4096, restored, SIZE_MAX, false)
                .status != VEK_STREAM_END ||
        restored != expected)
      fail("the stream handed over in chunks restores differently");
  }

  if (expected.size() <= kEndChecksUpTo && size % 3 == 0) {
    // The last four bytes are never decoded, yet they must all be there, and
    // nothing may follow them.
    std::vector<uint8_t> cut(stream.begin(), stream.end() - 1);
    restored.clear();
    if (decode_stream(cut, restored).status != VEK_TRUNCATED_STREAM)
      fail("stream missing its last byte not reported as truncated");
    std::vector<uint8_t> longer = stream;
    longer.push_back(0);
    restored.clear();
    if (decode_stream(longer, restored).status != VEK_TRAILING_DATA)
      fail("stream with a byte appended not reported as trailing data");
  }
  return 0;
}
