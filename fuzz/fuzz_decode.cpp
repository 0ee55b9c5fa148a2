// Arbitrary bytes through the C decoder. Any status is an acceptable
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
  DecodeResult result;
  std::vector<uint8_t>* out = nullptr;  // buffers kept for the process (buffer_for)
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
  std::vector<uint8_t>& out = buffer_for(fresh ? 1 : 0);
  // Room for a whole block, so that a call ending one hands all of it out.
  r.result = decode_in_chunks(data, size, SIZE_MAX, size_t{1} << 17, out, kOutputCap, fresh);
  if (!r.result.ran) return r;
  r.out = &out;
  const vek_status s = r.result.status;
  if (size == 0 && s != VEK_EMPTY_STREAM) fail("empty input not reported as empty", s, 0);
  if (vek_status_message(s) == nullptr) fail("null status message", s, 0);

  size_t chunk = 0;
  if (chunked_wanted(data, size, chunk) && out.size() <= kOutputCap) {
    std::vector<uint8_t>& chunked = buffer_for(2);
    const DecodeResult c = decode_in_chunks(data, size, chunk, 4096, chunked, kOutputCap, fresh);
    if (!c.ran) return r;
    if (chunked.size() <= kOutputCap) {
      if (c.status != s) fail("chunked input ends with another status", c.status, s);
      // The decoder hands bytes out as it decodes, so a stream that fails
      // may have given more of its start in chunks than whole, or less;
      // what both gave must agree, and a stream that ends, all of it.
      const size_t common = std::min(chunked.size(), out.size());
      if ((s == VEK_STREAM_END && chunked.size() != out.size()) ||
          !std::equal(chunked.begin(), chunked.begin() + std::ptrdiff_t(common), out.begin()))
        fail("chunked input restores other bytes", (long long)chunked.size(), (long long)out.size());
    }
  }
  return r;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  record_input(data, size);
  const Decoded kept = decode(data, size, false);
  if (kept.result.ran && cross_check_due()) {
    const Decoded fresh = decode(data, size, true);
    if (!fresh.result.ran) return 0;
    if (fresh.result.status != kept.result.status)
      fail("a reset decoder ends with another status", kept.result.status, fresh.result.status);
    if (fresh.result.in != kept.result.in)
      fail("a reset decoder reads another length", kept.result.in, fresh.result.in);
    if (*fresh.out != *kept.out)
      fail("a reset decoder restores other bytes", (long long)kept.out->size(), (long long)fresh.out->size());
    if (fresh.result.detail != kept.result.detail) fail("a reset decoder gives another error detail", 0, 0);
  }
  return 0;
}
