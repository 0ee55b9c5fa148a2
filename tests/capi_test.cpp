// The C interface as a caller sees it (vek.h only): streaming in chunks of
// every size, the end of a stream inside larger input, fixed buffers,
// reuse, and argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "test_util.h"
#include "vek/vek.h"

namespace {

using Bytes = std::vector<uint8_t>;

using vek::test::Chunking;
using vek::test::compress_chunked;
using vek::test::stream_through;

Bytes whole(const Bytes& src, int level = 9) {
  Bytes out(vek_compress_bound(src.size()));
  size_t n = 0;
  EXPECT_EQ(vek_compress(out.data(), out.size(), &n, src.data(), src.size(), 1, level), VEK_OK);
  out.resize(n);
  return out;
}

struct Case {
  std::string name;
  Bytes input;
  Bytes packed;  // the program's bytes
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const auto& v : vek::test::golden_vectors()) {
    if (v.dir != VEK_TEST_VECTORS) continue;  // the in-tree set: small enough for 1-byte chunks
    out.push_back({v.name, vek::test::vector_input(v), vek::test::read_file(v.dir + "/" + v.name + ".vek")});
  }
  // Synthetic: three blocks of text, and random bytes just past one block.
  Bytes text = vek::test::text_bytes(300000, 7), noise = vek::test::random_bytes(131100, 8);
  out.push_back({"text-300000", text, whole(text)});
  out.push_back({"random-131100", noise, whole(noise)});
  return out;
}

const Chunking kChunkings[] = {{1, 1}, {7, 3}, {65536, 1}, {1, 65536}, {1000, 13}, {SIZE_MAX, 65536}};

// Catches output that depends on how the caller cuts the input or the
// output, in either direction, and decoders that read past a stream's end.
TEST(CApi, EveryChunkingGivesTheProgramsBytes) {
  vek_encoder* e = nullptr;
  vek_decoder* d = nullptr;
  ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
  ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
  for (const Case& k : cases()) {
    for (const Chunking& c : kChunkings) {
      SCOPED_TRACE(k.name + " in " + std::to_string(c.in) + " out " + std::to_string(c.out));
      ASSERT_EQ(vek_encoder_reset(e), VEK_OK);
      EXPECT_TRUE(compress_chunked(e, k.input, c) == k.packed) << "compressed bytes differ";
      ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
      Bytes back;
      size_t used = 0;
      ASSERT_EQ(stream_through(d, k.packed, c, back, &used), VEK_STREAM_END);
      EXPECT_EQ(used, k.packed.size());
      EXPECT_TRUE(back == k.input) << "restored bytes differ";
    }
  }
  vek_encoder_destroy(e);
  vek_decoder_destroy(d);
}

// Catches a decoder that swallows the bytes behind its stream, at any chunking.
TEST(CApi, StopsAtTheEndOfTheStreamAndReportsWhatItUsed) {
  const Bytes text = vek::test::text_bytes(200000, 3);
  const Bytes a = whole(text), b = whole(Bytes(text.begin(), text.begin() + 999));
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  joined.insert(joined.end(), {'t', 'a', 'i', 'l'});
  vek_decoder* d = nullptr;
  ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
  for (const Chunking& c : kChunkings) {
    SCOPED_TRACE("in " + std::to_string(c.in) + " out " + std::to_string(c.out));
    ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
    Bytes back;
    size_t used = 0;
    ASSERT_EQ(stream_through(d, joined, c, back, &used), VEK_STREAM_END);
    EXPECT_EQ(used, a.size());
    EXPECT_TRUE(back == text);
    // The next stream starts where the first stopped, on the same tables.
    ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
    const Bytes rest(joined.begin() + long(used), joined.end());
    size_t used2 = 0;
    ASSERT_EQ(stream_through(d, rest, c, back, &used2), VEK_STREAM_END);
    EXPECT_EQ(used2, b.size());
    EXPECT_TRUE(back == Bytes(text.begin(), text.begin() + 999));
  }
  // Whole-buffer decompression still refuses what follows.
  Bytes out(text.size());
  size_t n = 0;
  EXPECT_EQ(vek_decompress(out.data(), out.size(), &n, joined.data(), joined.size()), VEK_TRAILING_DATA);
  vek_decoder_destroy(d);
}

// Feeds src to a concatenated decoder in pieces of c.in bytes; the status
// of the last call, what came out and the error detail.
struct Joined {
  vek_status status;
  Bytes out;
  size_t used;
  std::string detail;
};
Joined decode_concatenated(vek_decoder* d, const Bytes& src, Chunking c) {
  Joined r{};
  EXPECT_EQ(vek_decoder_reset(d), VEK_OK);
  r.status = stream_through(d, src, c, r.out, &r.used);
  r.detail = vek_decoder_error_detail(d);
  return r;
}

Bytes join(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

// Catches a concatenated decoder that stops after one stream, drops or
// repeats bytes at a stream's edge (at every chunking, so the edge falls
// inside a call and between calls), ends before its caller says no input
// follows, or passes junk after the last stream without naming where it
// began.
TEST(CApi, ConcatenatedStreamsRestoreOneAfterTheOther) {
  const Bytes a = vek::test::text_bytes(140000, 21), b = vek::test::x86_bytes(3000, 22), e;
  const Bytes pa = whole(a), pb = whole(b), pe = whole(e);
  const Bytes ab = join({&a, &b}), abab = join({&a, &b, &a, &b});
  const Bytes cut(pb.begin(), pb.end() - 1), zeros(12, 0), ones(12, 0xFF), tail = {'t', 'a', 'i', 'l'};
  struct JoinCase {
    const char* name;
    Bytes packed;
    vek_status want;
    Bytes restored;     // when want is VEK_STREAM_END
    const char* where;  // the detail's offset, when an error
  };
  const std::string at_b = std::to_string(pa.size());
  const JoinCase joins[] = {
      {"one stream", pa, VEK_STREAM_END, a, nullptr},
      {"two", join({&pa, &pb}), VEK_STREAM_END, ab, nullptr},
      {"an empty stream between", join({&pa, &pe, &pb}), VEK_STREAM_END, ab, nullptr},
      {"four", join({&pa, &pb, &pa, &pb}), VEK_STREAM_END, abab, nullptr},
      {"empty streams only", join({&pe, &pe}), VEK_STREAM_END, {}, nullptr},
      {"text after the last", join({&pa, &tail}), VEK_TRUNCATED_STREAM, {}, "byte "},
      {"a cut stream after the last", join({&pa, &cut}), VEK_TRUNCATED_STREAM, {}, "byte "},
      {"zero bytes after the last", join({&pa, &zeros}), VEK_CORRUPT_STREAM, {}, "byte "},
      {"0xFF bytes after the last", join({&pa, &ones}), VEK_CORRUPT_STREAM, {}, "byte "},
      {"a damaged first stream", Bytes(pa.begin(), pa.end() - 3), VEK_TRUNCATED_STREAM, {}, "byte 0"},
  };
  vek_decoder* d = nullptr;
  ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
  ASSERT_EQ(vek_decoder_set_concatenated(d, 1), VEK_OK);
  for (const JoinCase& k : joins) {
    for (const Chunking& c : kChunkings) {
      SCOPED_TRACE(std::string(k.name) + " in " + std::to_string(c.in) + " out " + std::to_string(c.out));
      const Joined r = decode_concatenated(d, k.packed, c);  // also: the setting outlives the reset
      EXPECT_EQ(r.status, k.want) << r.detail;
      if (k.want == VEK_STREAM_END) {
        EXPECT_EQ(r.used, k.packed.size());
        EXPECT_TRUE(r.out == k.restored) << "restored bytes differ";
      } else {
        const std::string where = std::string(k.where) + (k.where[5] == '\0' ? at_b : "");
        EXPECT_NE(r.detail.find("in the stream that begins at " + where), std::string::npos) << r.detail;
      }
    }
  }
  // Without VEK_FINISH it waits at the end of each stream for more.
  ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
  uint8_t buf[1 << 16];
  for (const Bytes* part : {&pa, &pb}) {
    vek_in_buffer in{part->data(), part->size(), 0};
    vek_status s = VEK_OK;
    for (int i = 0; i < 8 && in.pos < in.size; ++i) {
      vek_out_buffer out{buf, sizeof buf, 0};
      s = vek_decompress_stream(d, &out, &in, VEK_RUN);
    }
    EXPECT_EQ(s, VEK_OK);
    EXPECT_EQ(in.pos, in.size);
  }
  vek_in_buffer none{nullptr, 0, 0};
  vek_out_buffer out{buf, sizeof buf, 0};
  EXPECT_EQ(vek_decompress_stream(d, &out, &none, VEK_FINISH), VEK_STREAM_END);
  // The output limit counts every stream.
  ASSERT_EQ(vek_decoder_set_output_limit(d, ab.size() - 1), VEK_OK);
  EXPECT_EQ(decode_concatenated(d, join({&pa, &pb}), {SIZE_MAX, 65536}).status, VEK_OUTPUT_LIMIT);
  vek_decoder_destroy(d);

  // Whole buffers: only the concatenated call takes more than one stream.
  const Bytes two = join({&pa, &pb});
  Bytes back(ab.size() + 8);
  size_t n = 0;
  EXPECT_EQ(vek_decompress(back.data(), back.size(), &n, two.data(), two.size()), VEK_TRAILING_DATA);
  ASSERT_EQ(vek_decompress_concatenated(back.data(), back.size(), &n, two.data(), two.size()), VEK_OK);
  EXPECT_EQ(n, ab.size());
  EXPECT_TRUE(std::equal(ab.begin(), ab.end(), back.begin()));
  EXPECT_EQ(vek_decompress_concatenated(back.data(), ab.size() - 1, &n, two.data(), two.size()),
            VEK_OUTPUT_TOO_SMALL);
  const Bytes junk = join({&pa, &tail});
  EXPECT_EQ(vek_decompress_concatenated(back.data(), back.size(), &n, junk.data(), junk.size()),
            VEK_TRUNCATED_STREAM);
  EXPECT_EQ(vek_decompress_concatenated(back.data(), back.size(), &n, nullptr, 0), VEK_EMPTY_STREAM);
  EXPECT_EQ(vek_decoder_set_concatenated(nullptr, 1), VEK_BAD_ARGUMENT);
}

// Catches a stream count that misses a stream (an empty one, the last, one
// ended by the size limit or a flush), counts one that has not ended, or
// survives a reset: what a listing of joined streams reports.
TEST(CApi, ProgressCountsTheStreamsEnded) {
  const Bytes a = vek::test::text_bytes(140000, 23), b = vek::test::text_bytes(3000, 24), e;
  const Bytes pa = whole(a), pb = whole(b), pe = whole(e);
  struct CountCase {
    const char* name;
    Bytes packed;
    bool concatenated;
    int64_t streams;
  };
  const CountCase counts[] = {
      {"one", pa, false, 1},
      {"one, concatenated", pa, true, 1},
      {"three with an empty one", join({&pa, &pe, &pb}), true, 3},
      {"a cut second one is not counted", join({&pa, &pb}), true, 1},
  };
  vek_decoder* d = nullptr;
  ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
  uint8_t buf[1 << 16];
  for (const CountCase& k : counts) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
    ASSERT_EQ(vek_decoder_set_concatenated(d, k.concatenated), VEK_OK);
    const bool cut = k.streams == 1 && k.packed.size() > pa.size();
    vek_in_buffer in{k.packed.data(), k.packed.size() - (cut ? 2 : 0), 0};
    vek_status s = VEK_OK;
    while (s == VEK_OK) {
      vek_out_buffer out{buf, sizeof buf, 0};
      s = vek_decompress_stream(d, &out, &in, in.pos == in.size || !cut ? VEK_FINISH : VEK_RUN);
    }
    EXPECT_EQ(s, cut ? VEK_TRUNCATED_STREAM : VEK_STREAM_END);
    vek_progress p{};
    ASSERT_EQ(vek_decoder_progress(d, &p), VEK_OK);
    EXPECT_EQ(p.streams, k.streams);
  }
  ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
  vek_progress p{};
  ASSERT_EQ(vek_decoder_progress(d, &p), VEK_OK);
  EXPECT_EQ(p.streams, 0);
  vek_decoder_destroy(d);

  // Compressing: a stream counts once its end is coded.
  vek_encoder* enc = nullptr;
  ASSERT_EQ(vek_encoder_create(&enc), VEK_OK);
  const std::pair<vek_action, int64_t> steps[] = {{VEK_RUN, 0}, {VEK_FLUSH, 1}, {VEK_FINISH, 2}};
  for (const auto& [action, streams] : steps) {
    vek_in_buffer in{b.data(), b.size(), 0};
    vek_status s = VEK_OK;
    do {
      vek_out_buffer out{buf, sizeof buf, 0};
      s = vek_compress_stream(enc, &out, &in, action);
    } while (s == VEK_OK && action != VEK_RUN);
    ASSERT_EQ(vek_encoder_progress(enc, &p), VEK_OK);
    EXPECT_EQ(p.streams, streams) << "after action " << int(action);
  }
  ASSERT_EQ(vek_encoder_reset(enc), VEK_OK);
  ASSERT_EQ(vek_encoder_progress(enc, &p), VEK_OK);
  EXPECT_EQ(p.streams, 0);
  vek_encoder_destroy(enc);
}

// Catches a decoder that holds restored bytes back until a block is done
// (half of a one-block stream then gives nothing), or that hands out bytes
// of a filtered block before its filter is undone there. Fed one byte at a
// time: at every step the bytes handed out are the input's start, all that
// is decoded for plain data and all but the undoing's ten for code.
TEST(CApi, BytesComeOutAsTheyAreDecoded) {
  struct Kind {
    const char* name;
    Bytes data;
    int64_t held;  // the most bytes decoded but not yet handed out
  };
  const Kind kinds[] = {{"text", vek::test::text_bytes(120000, 31), 0},
                        {"x86 code", vek::test::x86_bytes(120000, 32), 10}};
  vek_decoder* d = nullptr;
  ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const Bytes packed = whole(k.data);
    ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
    Bytes got;
    uint8_t buf[4096];
    int64_t most_held = 0;
    bool half_gave = false;
    for (size_t fed = 0; fed < packed.size(); ++fed) {
      vek_in_buffer in{packed.data() + fed, 1, 0};
      vek_status s = VEK_OK;
      while (s == VEK_OK && (in.pos < in.size || vek_decoder_pending(d) > 0)) {
        vek_out_buffer out{buf, sizeof buf, 0};
        s = vek_decompress_stream(d, &out, &in, fed + 1 == packed.size() ? VEK_FINISH : VEK_RUN);
        got.insert(got.end(), buf, buf + out.pos);
      }
      ASSERT_TRUE(s == VEK_OK || s == VEK_STREAM_END) << s;
      vek_progress p{};
      ASSERT_EQ(vek_decoder_progress(d, &p), VEK_OK);
      if (s == VEK_OK) most_held = std::max(most_held, p.out - int64_t(got.size()));
      if (fed == packed.size() / 2) half_gave = got.size() > k.data.size() / 4;
    }
    EXPECT_TRUE(half_gave) << "half the stream gave " << got.size() << " bytes";
    EXPECT_LE(most_held, k.held);
    if (k.held > 0) {
      EXPECT_GT(most_held, 0) << "the block was not filtered";
    }
    EXPECT_TRUE(got == k.data);
  }
  vek_decoder_destroy(d);
}

// Catches a flush that leaves input unwritten, that writes bytes other than
// the two streams the pieces make alone, that adds a stream where nothing
// was given, or that forgets level and threads.
TEST(CApi, FlushEndsAStreamAndTheNextGoesOn) {
  const Bytes a = vek::test::text_bytes(300000, 41), b = vek::test::text_bytes(5000, 42), none;
  struct FlushCase {
    const char* name;
    std::vector<std::pair<const Bytes*, vek_action>> calls;
    std::vector<const Bytes*> streams;  // what the output must be, stream by stream
  };
  const FlushCase flushes[] = {
      {"a flush between", {{&a, VEK_FLUSH}, {&b, VEK_FINISH}}, {&a, &b}},
      {"flushes with nothing new",
       {{&a, VEK_FLUSH}, {&none, VEK_FLUSH}, {&b, VEK_RUN}, {&none, VEK_FINISH}},
       {&a, &b}},
      {"a finish after a flush", {{&a, VEK_RUN}, {&b, VEK_FLUSH}, {&none, VEK_FINISH}}, {nullptr}},
      {"a flush before anything", {{&none, VEK_FLUSH}, {&b, VEK_FINISH}}, {&b}},
      {"nothing at all", {{&none, VEK_FLUSH}, {&none, VEK_FINISH}}, {&none}},
  };
  for (int threads : {1, 3}) {
    for (int level : {9, 2}) {
      vek_encoder* e = nullptr;
      ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
      ASSERT_EQ(vek_encoder_set_threads(e, threads), VEK_OK);
      ASSERT_EQ(vek_encoder_set_level(e, level), VEK_OK);
      const Bytes ab = join({&a, &b});
      auto alone = [&](const Bytes* x) {
        Bytes out(vek_compress_bound(x->size()));
        size_t n = 0;
        EXPECT_EQ(vek_compress(out.data(), out.size(), &n, x->data(), x->size(), threads, level), VEK_OK);
        out.resize(n);
        return out;
      };
      for (const FlushCase& k : flushes) {
        SCOPED_TRACE(std::string(k.name) + " threads " + std::to_string(threads) + " level " +
                     std::to_string(level));
        ASSERT_EQ(vek_encoder_reset(e), VEK_OK);
        Bytes packed, flushed_so_far;
        for (const auto& [input, action] : k.calls) {
          vek_in_buffer in{input->data(), input->size(), 0};
          vek_status s = VEK_OK;
          uint8_t buf[1000];
          do {
            vek_out_buffer out{buf, sizeof buf, 0};
            s = vek_compress_stream(e, &out, &in, action);
            packed.insert(packed.end(), buf, buf + out.pos);
          } while (s == VEK_OK && (action != VEK_RUN || in.pos < in.size || vek_encoder_pending(e) > 0));
          EXPECT_EQ(s, action == VEK_RUN ? VEK_OK : VEK_STREAM_END);
          EXPECT_EQ(in.pos, in.size);
          if (action == VEK_FLUSH && flushed_so_far.empty()) flushed_so_far = packed;
        }
        Bytes want;
        if (k.streams[0] == nullptr) {  // one stream of both: the finish adds nothing
          want = alone(&ab);
        } else {
          for (const Bytes* x : k.streams) {
            const Bytes px = alone(x);
            want.insert(want.end(), px.begin(), px.end());
          }
        }
        EXPECT_TRUE(packed == want) << packed.size() << " bytes, not " << want.size();
        // What the first flush handed out restores on its own.
        if (!flushed_so_far.empty()) {
          Bytes back(ab.size());
          size_t n = 0;
          EXPECT_EQ(
              vek_decompress(back.data(), back.size(), &n, flushed_so_far.data(), flushed_so_far.size()),
              VEK_OK);
        }
      }
      vek_encoder_destroy(e);
    }
  }
}

// Catches input taken after VEK_FINISH (or VEK_FLUSH) and then missing from
// the stream: until the action completes, only its unread rest, with the
// same action, is accepted; nothing refused is taken, and a reset starts
// over.
TEST(CApi, AfterAFinishOnlyTheSameInputIsTaken) {
  const Bytes a = vek::test::text_bytes(400000, 51), more = vek::test::text_bytes(100, 52);
  struct AfterCase {
    const char* name;
    vek_action first;
    vek_action then;
    int extra;  // bytes the second call adds to (+) or leaves off (-) the rest
    bool other_buffer;
  };
  const AfterCase afters[] = {
      {"run after a finish", VEK_FINISH, VEK_RUN, 0, false},
      {"run with new input after a finish", VEK_FINISH, VEK_RUN, 100, false},
      {"finish with more input", VEK_FINISH, VEK_FINISH, 100, false},
      {"finish with less input", VEK_FINISH, VEK_FINISH, -1, false},
      {"finish on another buffer", VEK_FINISH, VEK_FINISH, 0, true},
      {"flush after a finish", VEK_FINISH, VEK_FLUSH, 0, false},
      {"finish after a flush", VEK_FLUSH, VEK_FINISH, 0, false},
      {"run with new input after a flush", VEK_FLUSH, VEK_RUN, 100, false},
  };
  vek_encoder* e = nullptr;
  ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
  Bytes joined = a;
  joined.insert(joined.end(), more.begin(), more.end());
  const Bytes copy = joined;
  for (const AfterCase& k : afters) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(vek_encoder_reset(e), VEK_OK);
    // The first call codes one block and leaves the rest unread.
    vek_in_buffer in{joined.data(), a.size(), 0};
    uint8_t buf[1 << 16];
    vek_out_buffer out{buf, sizeof buf, 0};
    ASSERT_EQ(vek_compress_stream(e, &out, &in, k.first), VEK_OK);
    ASSERT_LT(in.pos, in.size);
    Bytes packed(buf, buf + out.pos);
    vek_in_buffer bad{(k.other_buffer ? copy : joined).data(), size_t(int64_t(a.size()) + k.extra), in.pos};
    out.pos = 0;
    EXPECT_EQ(vek_compress_stream(e, &out, &bad, k.then), VEK_BAD_ARGUMENT);
    EXPECT_EQ(bad.pos, in.pos);
    EXPECT_EQ(out.pos, 0u);
    // The first action, completed as it should be, gives the whole stream.
    vek_status s;
    do {
      out.pos = 0;
      s = vek_compress_stream(e, &out, &in, k.first);
      packed.insert(packed.end(), buf, buf + out.pos);
    } while (s == VEK_OK);
    EXPECT_EQ(s, VEK_STREAM_END);
    EXPECT_TRUE(packed == whole(a));
  }
  // After the end, new input is refused until a reset.
  vek_in_buffer in{more.data(), more.size(), 0};
  uint8_t buf[1 << 16];
  vek_out_buffer out{buf, sizeof buf, 0};
  vek_status s;
  do s = vek_compress_stream(e, &out, &in, VEK_FINISH);
  while (s == VEK_OK);
  ASSERT_EQ(s, VEK_STREAM_END);
  vek_in_buffer again{a.data(), a.size(), 0};
  EXPECT_EQ(vek_compress_stream(e, &out, &again, VEK_RUN), VEK_BAD_ARGUMENT);
  ASSERT_EQ(vek_encoder_reset(e), VEK_OK);
  EXPECT_EQ(vek_compress_stream(e, &out, &again, VEK_RUN), VEK_OK);
  vek_encoder_destroy(e);

  // The decoder keeps the same rule for VEK_FINISH.
  vek_decoder* d = nullptr;
  ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
  const Bytes packed = whole(a);
  vek_in_buffer din{packed.data(), packed.size(), 0};
  out.pos = 0;
  ASSERT_EQ(vek_decompress_stream(d, &out, &din, VEK_FINISH), VEK_OK);
  vek_in_buffer same{packed.data(), packed.size(), din.pos};
  EXPECT_EQ(vek_decompress_stream(d, &out, &same, VEK_RUN), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_decompress_stream(d, &out, &same, VEK_FINISH), VEK_OK);
  vek_decoder_destroy(d);
}

// Catches a bound smaller than what incompressible input really takes, and
// whole-buffer calls that write past the caller's capacity.
TEST(CApi, BoundAndFixedBuffers) {
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{100}, size_t{1000}, size_t{65536}, size_t{131073}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    const Bytes data = vek::test::random_bytes(size, uint32_t(size) + 1);
    const size_t bound = vek_compress_bound(size);
    Bytes packed(bound + 16, 0xA5);
    size_t n = 0;
    ASSERT_EQ(vek_compress(packed.data(), bound, &n, data.data(), data.size(), 1, 9), VEK_OK);
    EXPECT_LE(n, bound);
    EXPECT_TRUE(std::all_of(packed.begin() + long(bound), packed.end(), [](uint8_t b) { return b == 0xA5; }));
    if (size == 0) {
      EXPECT_EQ(n, 12u);
    }
    // One byte less than needed: refused, nothing written past it.
    Bytes small(n + 15, 0x5A);
    size_t m = 1;
    EXPECT_EQ(vek_compress(small.data(), n - 1, &m, data.data(), data.size(), 1, 9), VEK_OUTPUT_TOO_SMALL);
    EXPECT_EQ(m, 0u);
    EXPECT_TRUE(std::all_of(small.begin() + long(n - 1), small.end(), [](uint8_t b) { return b == 0x5A; }));
    Bytes back(size + 16, 0x5A);
    ASSERT_EQ(vek_decompress(back.data(), size, &m, packed.data(), n), VEK_OK);
    EXPECT_EQ(m, size);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    if (size > 0) {
      back.assign(size + 16, 0x5A);
      EXPECT_EQ(vek_decompress(back.data(), size - 1, &m, packed.data(), n), VEK_OUTPUT_TOO_SMALL);
      EXPECT_EQ(back[size - 1], 0x5A);
    }
  }
  // Past one stream's limit every further stream adds its own slack; a bound
  // past what size_t holds is 0.
  struct BoundCase {
    uint64_t size;
    uint64_t want;
  };
  const uint64_t max = uint64_t(VEK_MAX_INPUT_SIZE);
  for (BoundCase b : {BoundCase{max, max + max / 8 + 256},
                      {max + 1, max + 1 + (max + 1) / 8 + 2 * 256},
                      {3 * max, 3 * max + 3 * max / 8 + 3 * 256},
                      {3 * max + 1, 3 * max + 1 + (3 * max + 1) / 8 + 4 * 256},
                      {uint64_t(SIZE_MAX), 0}}) {
    if (b.size > SIZE_MAX) continue;
    EXPECT_EQ(vek_compress_bound(size_t(b.size)), size_t(b.want)) << b.size;
  }
}

// Catches a reset that leaves anything of the last stream behind (window,
// trees, rings, models, finder threads, and at level 5 the parse's view of
// the last slice).
TEST(CApi, ResetAndReuseGiveWhatFreshHandlesGive) {
  const Bytes a = vek::test::text_bytes(140000, 11), b = vek::test::random_bytes(5000, 12);
  const Bytes c = vek::test::text_bytes(1000, 13);
  for (auto [threads, level] : {std::pair{1, 9}, {3, 9}, {1, 5}}) {
    SCOPED_TRACE(threads);
    SCOPED_TRACE(level);
    vek_encoder* e = nullptr;
    vek_decoder* d = nullptr;
    ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
    ASSERT_EQ(vek_encoder_set_threads(e, threads), VEK_OK);
    ASSERT_EQ(vek_encoder_set_level(e, level), VEK_OK);
    ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
    for (const Bytes* input : {&a, &b, &c, &a, &c}) {
      const Bytes packed = compress_chunked(e, *input, {4096, 65536});
      EXPECT_TRUE(packed == whole(*input, level));
      Bytes back;
      EXPECT_EQ(stream_through(d, packed, {65536, 65536}, back, nullptr), VEK_STREAM_END);
      EXPECT_TRUE(back == *input);
      ASSERT_EQ(vek_encoder_reset(e), VEK_OK);
      ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
    }
    // A reset in the middle of a stream.
    vek_in_buffer in{a.data(), 70000, 0};
    uint8_t buf[4096];
    vek_out_buffer out{buf, sizeof buf, 0};
    EXPECT_EQ(vek_compress_stream(e, &out, &in, VEK_RUN), VEK_OK);
    ASSERT_EQ(vek_encoder_reset(e), VEK_OK);
    EXPECT_TRUE(compress_chunked(e, c, {SIZE_MAX, 65536}) == whole(c, level));
    vek_encoder_destroy(e);
    vek_decoder_destroy(d);
  }
}

// Catches a reset that takes a context's ring (or tree) for unwrapped once its
// generation, which cycles through four values, is back to the first: 300000
// zeros wrap the ring of context 0 four times.
TEST(CApi, ResetForgetsARingThatWrappedFourTimes) {
  const Bytes zeros(300000, 0);
  Bytes text = vek::test::text_bytes(3000, 14);
  for (size_t i = 0; i < text.size(); i += 40) text[i] = 0;  // matches in context 0
  // A ROLZ match from a new decoder's empty ring of context 0 (found by
  // fuzz_decode's cross-check): corrupt, not a match into the last stream.
  const Bytes empty_slot_match = {0x00, 0x5f, 0x20, 0x00, 0x00, 0x5f, 0x94, 0x2d, 0x00};
  vek_decoder *d = nullptr, *fresh = nullptr;
  ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
  ASSERT_EQ(vek_decoder_create(&fresh), VEK_OK);
  Bytes back;
  ASSERT_EQ(stream_through(d, whole(zeros), {SIZE_MAX, 65536}, back, nullptr), VEK_STREAM_END);
  ASSERT_EQ(vek_decoder_reset(d), VEK_OK);
  const vek_status anew = stream_through(fresh, empty_slot_match, {SIZE_MAX, 65536}, back, nullptr);
  EXPECT_EQ(anew, VEK_CORRUPT_STREAM);
  EXPECT_EQ(stream_through(d, empty_slot_match, {SIZE_MAX, 65536}, back, nullptr), anew);
  EXPECT_STREQ(vek_decoder_error_detail(d), vek_decoder_error_detail(fresh));
  vek_decoder_destroy(d);
  vek_decoder_destroy(fresh);

  // The encoder's trees: context 0 wraps four times and its last, short lap
  // uses other two-byte keys than the lap before, so a reset that keeps the
  // older lap's nodes leaves heads that name them. The second stream reaches
  // those old positions with nearly no context-0 slots taken, then repeats
  // bytes that follow a 0 there: a kept node turns into a match whose slot
  // the decoder's ring does not hold.
  Bytes laps;
  uint32_t x = 1;
  for (int i = 0; i < 4 * 65535 + 3000; ++i) {
    x = x * 1103515245u + 12345u;
    laps.push_back(0);
    laps.push_back(uint8_t((i < 4 * 65535 - 6000 ? 1 : 101) + (x >> 16) % 100));
  }
  Bytes next(laps.begin(), laps.begin() + 530000);
  for (size_t i = 0; i < next.size(); ++i)
    if (next[i] == 0 && (i < 480000 || i > 480020)) next[i] = 255;
  next.insert(next.end(), laps.begin() + 479990, laps.begin() + 480030);
  next.insert(next.end(), laps.begin() + 470000, laps.begin() + 470400);

  for (int level : {1, 6, 7, 9}) {
    SCOPED_TRACE(level);
    for (const auto& [first, second] :
         {std::pair<const Bytes*, const Bytes*>{&zeros, &text}, {&laps, &next}}) {
      vek_encoder* e = nullptr;
      ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
      ASSERT_EQ(vek_encoder_set_level(e, level), VEK_OK);
      compress_chunked(e, *first, {SIZE_MAX, 65536});
      ASSERT_EQ(vek_encoder_reset(e), VEK_OK);
      Bytes expected(vek_compress_bound(second->size()));
      size_t n = 0;
      ASSERT_EQ(vek_compress(expected.data(), expected.size(), &n, second->data(), second->size(), 1, level),
                VEK_OK);
      expected.resize(n);
      EXPECT_TRUE(compress_chunked(e, *second, {SIZE_MAX, 65536}) == expected);
      vek_encoder_destroy(e);
    }
  }
}

// Catches setters and calls that accept what they should refuse.
TEST(CApi, BadArgumentsAreRefused) {
  vek_encoder* e = nullptr;
  vek_decoder* d = nullptr;
  ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
  ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
  struct IntCase {
    int value;
    vek_status want;
  };
  for (IntCase t : {IntCase{-1, VEK_BAD_ARGUMENT},
                    {INT_MIN, VEK_BAD_ARGUMENT},
                    {VEK_MAX_THREADS + 1, VEK_BAD_ARGUMENT},
                    {100, VEK_BAD_ARGUMENT},
                    {0, VEK_OK},
                    {1, VEK_OK},
                    {VEK_MAX_THREADS, VEK_OK},
                    {2, VEK_OK}}) {
    EXPECT_EQ(vek_encoder_set_threads(e, t.value), t.want) << "threads " << t.value;
  }
  for (IntCase t : {IntCase{-1, VEK_BAD_ARGUMENT},
                    {10, VEK_BAD_ARGUMENT},
                    {INT_MAX, VEK_BAD_ARGUMENT},
                    {1, VEK_OK},
                    {8, VEK_OK},
                    {0, VEK_OK},
                    {9, VEK_OK}}) {
    EXPECT_EQ(vek_encoder_set_level(e, t.value), t.want) << "level " << t.value;
  }
  EXPECT_EQ(vek_encoder_set_threads(nullptr, 1), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_encoder_set_level(nullptr, 9), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_decoder_set_output_limit(nullptr, 1), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_encoder_create(nullptr), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_decoder_create(nullptr), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_encoder_reset(nullptr), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_decoder_reset(nullptr), VEK_BAD_ARGUMENT);

  uint8_t src[4] = {1, 2, 3, 4}, dst[64];
  struct CallCase {
    const char* name;
    vek_in_buffer in;
    vek_out_buffer out;
    int action;
  };
  const CallCase calls[] = {
      {"input pos past size", {src, 4, 5}, {dst, 64, 0}, VEK_RUN},
      {"output pos past size", {src, 4, 0}, {dst, 64, 65}, VEK_RUN},
      {"null input with a size", {nullptr, 4, 0}, {dst, 64, 0}, VEK_RUN},
      {"null output with a size", {src, 4, 0}, {nullptr, 64, 0}, VEK_RUN},
      {"unknown action", {src, 4, 0}, {dst, 64, 0}, 7},
  };
  for (const CallCase& k : calls) {
    SCOPED_TRACE(k.name);
    vek_in_buffer in = k.in;
    vek_out_buffer out = k.out;
    EXPECT_EQ(vek_compress_stream(e, &out, &in, vek_action(k.action)), VEK_BAD_ARGUMENT);
    EXPECT_EQ(vek_decompress_stream(d, &out, &in, vek_action(k.action)), VEK_BAD_ARGUMENT);
  }
  vek_in_buffer in{src, 4, 0};
  vek_out_buffer out{dst, 64, 0};
  EXPECT_EQ(vek_compress_stream(nullptr, &out, &in, VEK_RUN), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_compress_stream(e, nullptr, &in, VEK_RUN), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_decompress_stream(d, &out, nullptr, VEK_RUN), VEK_BAD_ARGUMENT);
  // Settings belong before a stream's first call.
  EXPECT_EQ(vek_compress_stream(e, &out, &in, VEK_RUN), VEK_OK);
  EXPECT_EQ(vek_encoder_set_threads(e, 1), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_encoder_set_level(e, 9), VEK_BAD_ARGUMENT);
  // Whole-buffer calls.
  size_t n = 0;
  EXPECT_EQ(vek_compress(dst, 64, nullptr, src, 4, 1, 9), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_compress(dst, 64, &n, nullptr, 4, 1, 9), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_compress(dst, 64, &n, src, 4, -1, 9), VEK_BAD_ARGUMENT);
  EXPECT_EQ(vek_decompress(nullptr, 4, &n, src, 4), VEK_BAD_ARGUMENT);
  vek_encoder_destroy(e);
  vek_decoder_destroy(d);
}

// Catches decoders that ignore the limit, or stop one byte early.
TEST(CApi, OutputLimit) {
  const Bytes text = vek::test::text_bytes(140000, 5), packed = whole(text);
  for (uint64_t limit :
       {uint64_t{1}, uint64_t{131072}, uint64_t{text.size() - 1}, uint64_t{text.size()}, uint64_t{0}}) {
    SCOPED_TRACE(limit);
    vek_decoder* d = nullptr;
    ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
    ASSERT_EQ(vek_decoder_set_output_limit(d, limit), VEK_OK);
    Bytes back;
    const vek_status s = stream_through(d, packed, {SIZE_MAX, 65536}, back, nullptr);
    EXPECT_EQ(s, limit == 0 || limit >= text.size() ? VEK_STREAM_END : VEK_OUTPUT_LIMIT);
    EXPECT_LE(back.size(), limit == 0 ? text.size() : limit);
    vek_decoder_destroy(d);
  }
}

// Catches a truncated, empty or damaged stream reported as something else.
TEST(CApi, DamagedStreams) {
  const Bytes text = vek::test::text_bytes(5000, 9), packed = whole(text);
  Bytes out(text.size() + 10);
  size_t n = 0;
  EXPECT_EQ(vek_decompress(out.data(), out.size(), &n, packed.data(), 0), VEK_EMPTY_STREAM);
  for (size_t cut : {size_t{1}, size_t{4}, size_t{5}, packed.size() / 2, packed.size() - 1}) {
    EXPECT_EQ(vek_decompress(out.data(), out.size(), &n, packed.data(), cut), VEK_TRUNCATED_STREAM) << cut;
    // Fed in pieces, without VEK_FINISH, it waits for more instead.
    vek_decoder* d = nullptr;
    ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
    vek_in_buffer in{packed.data(), cut, 0};
    vek_out_buffer o{out.data(), out.size(), 0};
    vek_status s = VEK_OK;
    for (int i = 0; i < 4 && s == VEK_OK; ++i) s = vek_decompress_stream(d, &o, &in, VEK_RUN);
    EXPECT_EQ(s, VEK_OK);
    EXPECT_EQ(in.pos, cut);
    vek_decoder_destroy(d);
  }
  Bytes bad = packed;
  bad[bad.size() / 2] ^= 0x40;
  const vek_status s = vek_decompress(out.data(), out.size(), &n, bad.data(), bad.size());
  EXPECT_TRUE(s == VEK_CORRUPT_STREAM || s == VEK_TRUNCATED_STREAM || s == VEK_TRAILING_DATA) << s;
  EXPECT_STRNE(vek_status_message(VEK_OUTPUT_TOO_SMALL), vek_status_message(VEK_BAD_ARGUMENT));
  EXPECT_STREQ(vek_decoder_error_detail(nullptr), "no decoder");
}

TEST(CApi, Version) {
  EXPECT_EQ(vek_version_number(), unsigned(VEK_VERSION_NUMBER));
  EXPECT_STREQ(vek_version_string(), VEK_VERSION_STRING);
  EXPECT_EQ(VEK_VERSION_NUMBER, VEK_VERSION_MAJOR * 10000 + VEK_VERSION_MINOR * 100 + VEK_VERSION_PATCH);
  const std::string dotted = std::to_string(VEK_VERSION_MAJOR) + "." + std::to_string(VEK_VERSION_MINOR) +
                             "." + std::to_string(VEK_VERSION_PATCH);
  EXPECT_EQ(dotted, vek_version_string());
}

#if defined(__linux__)
// Catches the machine's core count taken for the usable cores (a run under
// taskset would time-slice its threads): a thread confined to one core sees
// one.
TEST(CApi, UsableCoresFollowTheAffinity) {
  EXPECT_GE(vek_usable_cores(), 1);
  int seen = 0;
  std::thread([&] {
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &one);
        break;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    seen = vek_usable_cores();
  }).join();
  EXPECT_EQ(seen, 1);
}
#endif

}  // namespace
