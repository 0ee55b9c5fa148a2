// Arbitrary bytes through the step decoder. Any status is an acceptable
// answer to garbage; what is not acceptable is a fault, a leak, the
// decoder's own bookkeeping contradicting what it handed out, or another
// answer when the same bytes arrive a few at a time.
//
// A valid stream may restore a thousand times its size (runs of zeros cost a
// few bits per 255 bytes), so the output is capped: past kOutputCap the run
// stops without judging the rest, instead of being reported as a timeout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chunked_decode.h"
#include "cli/file_stream.h"
#include "handles.h"

static constexpr size_t kOutputCap = size_t{8} << 20;

// Inputs up to this size whose last byte b is 1 mod 4 are decoded a second
// time from small chunks, of 1 + (b / 4) mod 61 bytes. The last byte, since
// a stream's last four bytes are never decoded: any valid stream takes any
// chunk size. Chunked decoding on every input was most of the time of a
// small one; on one input in four (0, the most frequent last byte, not
// among them) the path stays as reachable and costs a quarter.
static constexpr size_t kChunkedUpTo = 16384;

static bool chunked_wanted(const uint8_t* data, size_t size, size_t& chunk) {
  if (size == 0 || size > kChunkedUpTo || data[size - 1] % 4 != 1) return false;
  chunk = 1 + data[size - 1] / 4 % 61;
  return true;
}

static void fail(const char* what, long long a, long long b) {
  std::fprintf(stderr, "fuzz_decode: %s (%lld vs %lld)\n", what, a, b);
  std::abort();
}

// What a whole-input decode answered, for comparing a kept decoder with a new one.
struct Decoded {
  bool ran = false;  // false: no decoder could be had
  vek::Status status = vek::Status::ok;
  int64_t in = 0;
  std::vector<uint8_t>* out = nullptr;  // buffers kept for the process (buffer_for)
  std::string detail;
};

// Output buffers kept for the process, emptied for each input: grown anew,
// every input's output cost large blocks mapped, faulted in and unmapped.
static std::vector<uint8_t>& buffer_for(int use) {
  static std::vector<uint8_t> buffers[3];  // kept decoder, new decoder, chunks
  buffers[use].clear();
  return buffers[use];
}

// Runs every check on one input; fresh: on new decoders (handles.h).
static Decoded decode(const uint8_t* data, size_t size, bool fresh) {
  Decoded r;
  vek::Decoder* const d = handle_take<vek::Decoder>(fresh);
  // The tables are obtained before any input is seen; failing here is the
  // machine, not the input.
  if (d == nullptr) return r;
  r.ran = true;

  std::vector<uint8_t>& out = buffer_for(fresh ? 1 : 0);
  r.out = &out;
  vek::Status s = vek::decoder_begin(d, vek::Input{nullptr, data, size});
  if (size == 0 && s != vek::Status::empty_stream) fail("empty input not reported as empty", int(s), 0);
  vek::Progress p{};
  int64_t last_in = 0;
  while (s == vek::Status::ok && !p.done) {
    s = vek::decoder_step(d, vek::Output{nullptr, &out}, &p);
    if (s != vek::Status::ok) break;
    if (p.out != int64_t(out.size()))
      fail("progress out differs from bytes written", p.out, int64_t(out.size()));
    if (p.in < last_in) fail("progress in went backwards", p.in, last_in);
    // A step that needed bytes the input does not have must have failed.
    if (p.in > int64_t(size)) fail("progress in beyond the input", p.in, int64_t(size));
    last_in = p.in;
    if (out.size() > kOutputCap) break;
  }
  r.status = s;
  r.in = last_in;
  if (s == vek::Status::ok && p.done) {
    // A whole-input decode ends exactly at the input's end (the stream's
    // size counts the four flush bytes the decoder never reads).
    if (p.in != int64_t(size)) fail("accepted stream with wrong length", p.in, int64_t(size));
    // A finished decoder refuses further steps instead of reading on.
    if (vek::decoder_step(d, vek::Output{nullptr, &out}, &p) != vek::Status::bad_argument)
      fail("step after the end not refused", 0, 0);
  }
  if (vek::status_message(s) == nullptr) fail("null status message", int(s), 0);
  const char* detail = vek::decoder_error_detail(d);
  if (detail == nullptr) fail("null error detail", int(s), 0);
  r.detail = detail;
  handle_done(d);

  size_t chunk = 0;
  if (chunked_wanted(data, size, chunk) && out.size() <= kOutputCap) {
    std::vector<uint8_t>& chunked = buffer_for(2);
    const vek_status c = decode_in_chunks(data, size, chunk, chunked, kOutputCap, fresh);
    if (c == VEK_OUT_OF_MEMORY) return r;
    const vek_status whole = s == vek::Status::ok && p.done ? VEK_STREAM_END : vek_status(s);
    if (chunked.size() <= kOutputCap) {
      if (c != whole) fail("chunked input ends with another status", c, whole);
      // The decoder hands bytes out as it decodes, so a stream that fails
      // may have given more of its start in chunks than whole, or less;
      // what both gave must agree, and a stream that ends, all of it.
      const size_t common = std::min(chunked.size(), out.size());
      if ((whole == VEK_STREAM_END && chunked.size() != out.size()) ||
          !std::equal(chunked.begin(), chunked.begin() + std::ptrdiff_t(common), out.begin()))
        fail("chunked input restores other bytes", (long long)chunked.size(), (long long)out.size());
    }
  }
  return r;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  record_input(data, size);
  const Decoded kept = decode(data, size, false);
  if (kept.ran && cross_check_due()) {
    const Decoded fresh = decode(data, size, true);
    if (!fresh.ran) return 0;
    if (fresh.status != kept.status)
      fail("a reset decoder ends with another status", int(kept.status), int(fresh.status));
    if (fresh.in != kept.in) fail("a reset decoder reads another length", kept.in, fresh.in);
    if (*fresh.out != *kept.out)
      fail("a reset decoder restores other bytes", (long long)kept.out->size(), (long long)fresh.out->size());
    if (fresh.detail != kept.detail) fail("a reset decoder gives another error detail", 0, 0);
  }
  return 0;
}
