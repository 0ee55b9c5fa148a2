// The block decoder on streams built token by token, and its checks on
// corrupt and truncated input.
#include <gtest/gtest.h>

#include <functional>

#include "driver/driver.h"
#include "test_util.h"
#include "token_script.h"

namespace vek {
namespace {

using test::TokenScript;

struct Decoded {
  Status status;
  std::vector<uint8_t> data;
  std::string detail;
};

// A whole stream, with nothing after it, through the C calls. first: the
// position the decoder takes the stream's first block to start at (the
// handle's own counter, set ahead to reach the size limit quickly).
Decoded decode_all(const std::vector<uint8_t>& stream, TokenModels* models_out = nullptr, int64_t first = 0) {
  DecoderHandle d;
  Decoded r{make_decoder(d), {}, {}};
  if (r.status != Status::ok) return r;
  d->start = first;
  size_t used = 0;
  const vek_status s = test::stream_through(d.get(), stream, {SIZE_MAX, 65536}, r.data, &used);
  r.status = s != VEK_STREAM_END ? Status(s) : used < stream.size() ? Status::trailing_data : Status::ok;
  r.detail = vek_decoder_error_detail(d.get());
  if (models_out != nullptr) std::memcpy(static_cast<void*>(models_out), &d->models, sizeof(TokenModels));
  return r;
}

// One token sequence per case; each is decoded and both sides' models compared.
struct ScriptCase {
  const char* name;
  int32_t length;  // the block's length
  std::function<void(TokenScript&)> tokens;
};

// Lengths far past the encoder's 255, as far as the code goes: a stream may
// carry them.
constexpr int32_t kLongTokensLength = 3 + 1000 + kMaxCodedValue + 1;
void long_tokens(TokenScript& t) {
  for (uint8_t b : {'a', 'b', 'a'}) t.literal(b);
  t.rolz(1000, 0);  // context 'a', index 0: distance 2, ababab...
  t.history(0, kMaxCodedValue);
  t.literal('z');
}

const ScriptCase kScripts[] = {
    {"plain and matched literals", 6,
     [](TokenScript& t) {
       for (uint8_t b : {'a', 'b'}) t.literal(b);
       t.history(0, 1);  // state 11: the next literal is matched
       for (uint8_t b : {'x', 'b', 'c'}) t.literal(b);
     }},
    {"history match at position 0 reads the zeros behind the window", 300,
     [](TokenScript& t) {
       t.history(0, 255);
       t.history(0, 45);
     }},
    {"distance 1 and 2 overlap their own output", 17,
     [](TokenScript& t) {
       t.literal('V');
       t.history(0, 5);  // distance 1: V five times
       for (uint8_t b : {'a', 'b', 'a'}) t.literal(b);
       t.rolz(7, 0);  // the newest position after an 'a' is 2 back: abababa
       t.literal('Z');
     }},
    {"every history kind", 41,
     [](TokenScript& t) {
       for (uint8_t b : {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b'}) t.literal(b);
       t.rolz(3, t.written_index(0));  // distances enter the history
       t.rolz(2, t.written_index(1));
       t.rolz(4, t.written_index(2));
       t.literal('q');
       for (int j = 0; j < 5; ++j) t.history(j, 1 + j);
       t.literal('r');
       t.history(4, 3);
       t.history(2, 4);
     }},
    {"lengths past 255", kLongTokensLength, long_tokens},
    {"state 13 uses the last length row", 19,
     [](TokenScript& t) {
       t.literal('k');
       for (int i = 0; i < 4; ++i) t.history(0, 2);
       t.rolz(3, 3);
       t.literal('m');
       t.history(1, 6);
     }},
};

// Catches any coded item read out of order or with another context than the
// encoder's, and any model that the two sides adapt differently.
TEST(BlockDecoder, TokenScriptsDecodeExactly) {
  for (const ScriptCase& sc : kScripts) {
    SCOPED_TRACE(sc.name);
    TokenScript t;
    t.block(sc.length);
    sc.tokens(t);
    ASSERT_EQ(t.pos, sc.length);
    const std::vector<uint8_t> stream = t.finish();
    auto decoded_models = std::make_unique<TokenModels>();
    const Decoded r = decode_all(stream, decoded_models.get());
    ASSERT_EQ(r.status, Status::ok) << r.detail;
    EXPECT_EQ(r.data, t.expected);
    EXPECT_EQ(std::memcmp(decoded_models.get(), t.models.get(), sizeof(TokenModels)), 0);
  }
}

// Everything a token may change, for comparing before and after.
struct DecoderState {
  std::unique_ptr<TokenModels> models = std::make_unique<TokenModels>();
  uint32_t code, range;
  int32_t cursor, x;
  int32_t next_slot[256];
  uint8_t generation[256];
  std::vector<int32_t> ring_row;  // the rows of the contexts the script uses
  std::vector<uint8_t> window;    // the block's bytes

  DecoderState(const vek_decoder& d, const uint8_t* contexts, int32_t x_now, int32_t end)
      : code(d.cs.code), range(d.cs.range), cursor(d.cs.cursor), x(x_now) {
    std::memcpy(static_cast<void*>(models.get()), &d.models, sizeof(TokenModels));
    std::memcpy(next_slot, d.rings.next_slot, sizeof next_slot);
    std::memcpy(generation, d.rings.generation, sizeof generation);
    for (const uint8_t* c = contexts; *c != 0; ++c)
      ring_row.insert(ring_row.end(), d.rings.slots + *c * kRingSlots, d.rings.slots + (*c + 1) * kRingSlots);
    window.assign(d.window.base, d.window.base + end);
  }
  bool operator==(const DecoderState& o) const {
    return std::memcmp(models.get(), o.models.get(), sizeof(TokenModels)) == 0 && code == o.code &&
           range == o.range && cursor == o.cursor && x == o.x &&
           std::memcmp(next_slot, o.next_slot, sizeof next_slot) == 0 &&
           std::memcmp(generation, o.generation, sizeof generation) == 0 && ring_row == o.ring_row &&
           window == o.window;
  }
};

// Catches a token that cannot be taken back exactly: a probability entry,
// slot, ring write, next slot or generation left as the token moved it, or an
// entry moved twice in one literal put back to its second old value. Every
// token is decoded, taken back, compared and decoded again.
TEST(BlockDecoder, EveryTokenTakenBackExactly) {
  struct UndoCase {
    const char* name;
    int32_t length;
    bool wraps;  // the ring of 'a' goes round
    std::function<void(TokenScript&)> tokens;
  };
  const UndoCase cases[] = {
      {"literals plain and matched, every match kind", 200, false,
       [](TokenScript& t) {
         for (int r = 0; r < 6; ++r)
           for (uint8_t b : {'a', 'b', 'a', 'c'}) t.literal(b);
         t.history(0, 4);  // matched literals follow
         for (uint8_t b : {'a', 'x', 'a', 'a', 'a', 'a'}) t.literal(b);
         t.rolz(5, t.written_index(2));
         t.literal('b');
         t.history(2, 3);
         while (t.pos < 200) t.literal(uint8_t('a' + t.pos % 3));
       }},
      {"a ring that wraps and moves to the next generation", 70000, true,
       [](TokenScript& t) {
         t.literal('a');
         t.literal('a');
         t.rolz(1, 0);  // context 'a', index 0: distance 1
         while (t.pos < 70000) t.history(0, std::min(255, 70000 - t.pos));
       }},
      // Taking a long token back must restore all it covered.
      {"tokens longer than the encoder writes", kLongTokensLength, false, long_tokens},
  };
  static const uint8_t kContexts[] = {'a', 'b', 'c', 'x', 0};
  for (const UndoCase& uc : cases) {
    SCOPED_TRACE(uc.name);
    TokenScript t;
    t.block(uc.length);
    uc.tokens(t);
    ASSERT_EQ(t.pos, uc.length);
    const std::vector<uint8_t> stream = t.finish();
    vek_decoder* d = nullptr;
    ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
    ByteSource src{stream.data(), stream.size()};
    ASSERT_TRUE(start_decoding(d->cs, &src));
    RangeDecoder rd = load_decoder(d->cs);
    ASSERT_EQ(decode_block_header(rd, d->cs), uc.length);
    decode_bit(rd, d->cs, 16);
    store_decoder(d->cs, rd);
    int32_t x = 0;
    int tokens = 0;
    while (x < uc.length) {
      const DecoderState before(*d, kContexts, x, uc.length);
      ASSERT_EQ(decode_token_undoable(d->models, d->cs, d->rings, d->window.base, x, uc.length, d->undo),
                DecodeCheck::ok);
      const DecoderState after(*d, kContexts, x, uc.length);
      undo_token(d->models, d->cs, d->rings, d->window.base, x, d->undo);
      ASSERT_TRUE(DecoderState(*d, kContexts, x, uc.length) == before) << "token " << tokens;
      ASSERT_EQ(decode_token_undoable(d->models, d->cs, d->rings, d->window.base, x, uc.length, d->undo),
                DecodeCheck::ok);
      ASSERT_TRUE(DecoderState(*d, kContexts, x, uc.length) == after) << "token " << tokens;
      ++tokens;
    }
    EXPECT_TRUE(std::vector<uint8_t>(d->window.base, d->window.base + uc.length) == t.expected);
    EXPECT_EQ(d->rings.generation[uint8_t('a')] != 0, uc.wraps);
    vek_decoder_destroy(d);
  }
}

// Catches a copy that wraps to the window's start instead of reading the
// zeros behind it, and context bytes read from the end of the buffer.
TEST(BlockDecoder, WindowEdges) {
  // 512 full blocks fill the window; the first token of block 513 (position
  // 2^26, masked offset 0, context byte 0 again) is a distance-1 history
  // match: its source is the window's last byte and then the zeros behind it.
  TokenScript t;
  const int32_t blocks = int32_t(kWindowSize / kBlockSize) + 1;
  for (int32_t b = 0; b < blocks; ++b) {
    t.block(kBlockSize);
    for (int32_t i = 0; i < kBlockSize;) {
      if (b == 0 && i < 4) {
        t.literal(uint8_t(0x11 * (i + 1)));
        ++i;
        continue;
      }
      if (b == blocks - 2 && i == kBlockSize - 4) {
        t.history(0, 4);  // positions 2^26 - 4 .. 2^26 - 1
        i += 4;
        continue;
      }
      const int len = std::min(255, kBlockSize - i);
      t.history(0, len);
      i += len;
    }
  }
  const std::vector<uint8_t> stream = t.finish();
  const Decoded r = decode_all(stream);
  ASSERT_EQ(r.status, Status::ok) << r.detail;
  ASSERT_EQ(r.data.size(), t.expected.size());
  EXPECT_TRUE(r.data == t.expected);
}

// A stream with one bad token, built by a script and a final hand-coded token.
struct CorruptCase {
  const char* name;
  std::function<void(TokenScript&)> tokens;
  Status status;
  const char* detail;
  int64_t first = 0;                                     // see decode_all
  std::function<void(std::vector<uint8_t>&)> edit = {};  // applied to the finished stream
};

void raw_rolz(TokenScript& t, int len, int index) {
  const uint8_t c = t.context();
  BitEncoder bits{*t.cs};
  code_token_kind(kind_flags(*t.models, t.state(), c), bits, kRolzMatch);
  encode_value<kLengthShift>(*t.cs, t.models->length_trees[c], len);
  encode_value<kIndexShift>(*t.cs, t.models->index_trees[c], index);
}

void raw_history(TokenScript& t, int entry, int len) {
  BitEncoder bits{*t.cs};
  code_token_kind(kind_flags(*t.models, t.state(), t.context()), bits, kHistoryMatch0 + entry);
  encode_value<kLengthShift>(*t.cs, t.models->length_trees[kHistoryLengthRow + t.state()], len);
}

// A full window: 0xAB at position 0 (so position 1 is the one position ever
// stored in the ring of context 0xAB), zeros up to 2^26, then the first
// block after the window's end, of the given length.
void window_then_block(TokenScript& t, int32_t last_block) {
  for (int32_t b = 0; b < int32_t(kWindowSize / kBlockSize); ++b) {
    t.block(kBlockSize);
    int32_t i = 0;
    if (b == 0) {
      t.literal(0xAB);
      t.literal(0);
      i = 2;
    }
    while (i < kBlockSize) {
      const int len = std::min(255, kBlockSize - i);
      t.history(0, len);  // distance 1: zeros
      i += len;
    }
  }
  t.block(last_block);
}

const CorruptCase kCorrupt[] = {
    {"length 0",
     [](TokenScript& t) {
       t.block(10);
       t.literal('a');
       raw_history(t, 0, 0);
     },
     Status::corrupt_stream, "match of length 0"},
    {"past the block end",
     [](TokenScript& t) {
       t.block(10);
       t.literal('a');
       raw_history(t, 0, 10);
     },
     Status::corrupt_stream, "match past the end of its block"},
    {"up to the block end",
     [](TokenScript& t) {
       t.block(10);
       t.literal('a');
       t.history(0, 9);
     },
     Status::ok, "no error"},
    {"never-written slot",
     [](TokenScript& t) {
       t.block(10);
       t.literal('a');
       raw_rolz(t, 3, 5);
     },
     Status::corrupt_stream, "match index names an empty slot"},
    {"index above 65535",
     [](TokenScript& t) {
       t.block(10);
       t.literal('a');
       raw_rolz(t, 3, 65536);
     },
     Status::corrupt_stream, "match index out of range"},
    {"source one past a window back",
     [](TokenScript& t) {
       window_then_block(t, 5);
       t.literal(0);
       t.literal(0xAB);
       raw_rolz(t, 3, 0);  // position 1, 2^26 + 1 back
     },
     Status::corrupt_stream, "match source beyond the window"},
    {"source exactly a window back",
     [](TokenScript& t) {
       window_then_block(t, 4);
       t.literal(0xAB);
       t.rolz(3, 0);  // position 1, 2^26 back
     },
     Status::ok, "no error"},
    {"long copy from the window's end",
     [](TokenScript& t) {
       t.block(kBlockSize);
       raw_history(t, 0, 300);
     },
     Status::corrupt_stream, "match source past the end of the window"},
    {"copy ending at the last zero behind the window",
     [](TokenScript& t) {
       t.block(256);
       t.history(0, 256);  // distance 1 at position 0: the window's last byte and the 255 zeros
     },
     Status::ok, "no error"},
    {"copy one past the zeros behind the window",
     [](TokenScript& t) {
       t.block(257);
       raw_history(t, 0, 257);
     },
     Status::corrupt_stream, "match source past the end of the window"},
    {"short block before the last",
     [](TokenScript& t) {
       t.block(1);
       t.literal('a');
       t.block(1);
       t.literal('b');
     },
     Status::corrupt_stream, "short block before the last"},
    {"a block past the size limit",
     [](TokenScript& t) {
       t.block(2);
       t.literal('a');
       t.literal('b');
     },
     Status::corrupt_stream, "data beyond the size limit", max_input_size - 1},
    {"a block up to the size limit",
     [](TokenScript& t) {
       t.block(2);
       t.literal('a');
       t.literal('b');
     },
     Status::ok, "no error", max_input_size - 2},
    {"one byte short",
     [](TokenScript& t) {
       t.block(3);
       for (uint8_t b : {'a', 'b', 'c'}) t.literal(b);
     },
     Status::truncated_stream, "stream ends early", 0, [](std::vector<uint8_t>& s) { s.pop_back(); }},
    {"one byte more",
     [](TokenScript& t) {
       t.block(3);
       for (uint8_t b : {'a', 'b', 'c'}) t.literal(b);
     },
     Status::trailing_data, "no error", 0,  // the stream itself decoded whole
     [](std::vector<uint8_t>& s) { s.push_back(0); }},
};

// Catches a decoder that loops, writes outside its block or reads outside the
// window on a corrupt stream, that reports it under the wrong reason, or whose
// bound is one off (each limit has a row just inside it that must decode).
TEST(BlockDecoder, CorruptStreamsAreRejected) {
  for (const CorruptCase& cc : kCorrupt) {
    SCOPED_TRACE(cc.name);
    TokenScript t;
    cc.tokens(t);
    std::vector<uint8_t> stream = t.finish();
    if (cc.edit) cc.edit(stream);
    const Decoded r = decode_all(stream, nullptr, cc.first);
    EXPECT_EQ(r.status, cc.status);
    EXPECT_EQ(r.detail, cc.detail);
    if (cc.status == Status::ok) {
      EXPECT_TRUE(r.data == t.expected);
    }
  }
}

// Catches truncation taken for the end of the data and trailing bytes
// accepted silently, at every cut of a real stream.
TEST(BlockDecoder, TruncatedAndTrailing) {
  const std::vector<uint8_t> data = test::text_bytes(5000, 1);
  std::vector<uint8_t> stream;
  ASSERT_EQ(compress(data.data(), data.size(), stream), Status::ok);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    const Decoded r = decode_all(std::vector<uint8_t>(stream.begin(), stream.begin() + long(cut)));
    ASSERT_EQ(r.status, Status::truncated_stream) << "cut " << cut;
    ASSERT_EQ(r.detail, "stream ends early") << "cut " << cut;
  }
  std::vector<uint8_t> longer = stream;
  longer.push_back(0);
  EXPECT_EQ(decode_all(longer).status, Status::trailing_data);
  EXPECT_EQ(decode_all({}).status, Status::empty_stream);
  const Decoded whole = decode_all(stream);
  EXPECT_EQ(whole.status, Status::ok);
  EXPECT_EQ(whole.data, data);
}

// Catches the decoder's read-ahead mishandling a compressed stream longer
// than its 131072-byte buffer: bytes lost or repeated where the unread tail
// slides to the front, or a cut near there or near the end going unnoticed.
TEST(BlockDecoder, StreamsPastTheInputBuffer) {
  const std::vector<uint8_t> data = test::random_bytes(200000, 3);  // barely compresses
  std::vector<uint8_t> stream;
  ASSERT_EQ(compress(data.data(), data.size(), stream), Status::ok);
  ASSERT_GT(stream.size(), 131072u + 4096u);
  const Decoded whole = decode_all(stream);
  ASSERT_EQ(whole.status, Status::ok);
  EXPECT_TRUE(whole.data == data);
  std::vector<size_t> cuts;
  for (size_t cut = 131072 - 300; cut < 131072 + 300; cut += 41) cuts.push_back(cut);
  for (size_t back = 1; back <= 9; ++back) cuts.push_back(stream.size() - back);
  for (size_t cut : cuts) {
    const Decoded r = decode_all(std::vector<uint8_t>(stream.begin(), stream.begin() + long(cut)));
    EXPECT_EQ(r.status, Status::truncated_stream) << "cut " << cut;
  }
  std::vector<uint8_t> longer = stream;
  longer.push_back(0);
  EXPECT_EQ(decode_all(longer).status, Status::trailing_data);
}

// Catches a match copy that writes past the match's end. The bytes after it
// belong to positions not yet decoded, but until then they still hold the
// data from one window earlier, and a later token may read them from up to
// 2^26 back. Here a ROLZ match in a context seen only once, a window ago,
// reads a byte 9 places past the end of a 3-byte match just before it.
TEST(BlockDecoder, SourceAWindowBackPastAShortMatch) {
  constexpr int32_t kOffset = 1000;  // window offset of the short match
  constexpr int32_t kShortMatch = int32_t(kWindowSize) + kOffset;
  TokenScript t;
  int32_t block_left = 0;
  auto token_room = [&](int32_t want) {
    if (block_left == 0) {  // full blocks, then a last one that ends with the test's tokens
      block_left = t.pos < int32_t(kWindowSize) ? kBlockSize : kOffset + 6;
      t.block(block_left);
    }
    return std::min(want, block_left);
  };
  auto literal = [&](uint8_t b) {
    token_room(1);
    t.literal(b);
    block_left -= 1;
  };
  // Zeros up to position end; the two bytes before the current one are zeros,
  // so index 0 of context 0 is the position right before (distance 1).
  auto zeros_to = [&](int32_t end) {
    bool first = true;
    while (t.pos < end) {
      const int len = int(token_room(std::min(end - t.pos, 255)));
      if (first || t.models->match_history[0] != 1)
        t.rolz(len, 0);
      else
        t.history(0, len);
      first = false;
      block_left -= len;
    }
  };
  literal(0);
  literal(0);
  zeros_to(kOffset + 8);
  literal(0xAB);  // the only 0xAB in the first window
  literal(0x5A);  // the byte the late ROLZ match reads
  literal(0);
  literal(0);
  zeros_to(kShortMatch);
  ASSERT_EQ(block_left, 6);
  t.rolz(3, 20);  // zeros from 21 back: a short match from well behind
  t.literal(0xAB);
  t.rolz(1, 0);  // context 0xAB, index 0: position kOffset + 9, 2^26 - 5 back
  t.literal(0);
  ASSERT_EQ(t.pos, kShortMatch + 6);
  ASSERT_EQ(t.expected[size_t(kShortMatch) + 4], 0x5A);
  const std::vector<uint8_t> stream = t.finish();
  const Decoded r = decode_all(stream);
  ASSERT_EQ(r.status, Status::ok) << r.detail << " after " << r.data.size() << " bytes";
  ASSERT_EQ(r.data.size(), t.expected.size());
  EXPECT_EQ(r.data[size_t(kShortMatch) + 4], 0x5A);
  EXPECT_TRUE(r.data == t.expected);
}

}  // namespace
}  // namespace vek
