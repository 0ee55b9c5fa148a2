/*
 * Implements the one-shot C calls on top of the streaming encoder and decoder, along with the
 * status texts, the version and the size bound. A one-shot call checks its arguments, creates a
 * handle, runs the whole buffer through it and destroys it on success and failure alike. The count
 * in written is zeroed early and set only on full success, so a failed call may leave bytes in dst
 * yet reports 0.
 */
#include <algorithm>

#include "driver/driver.h"

using namespace vek;

extern "C" {

// There is no default label, so compilers can warn about an unlisted status; values outside the
// enum reach the last return.
const char* vek_status_message(vek_status s) {
  switch (s) {
    case VEK_OK: return "Success";
    case VEK_STREAM_END: return "End of stream";
    case VEK_EMPTY_STREAM: return "Empty file, not a compressed stream";
    case VEK_CORRUPT_STREAM: return "Corrupt stream";
    case VEK_TRUNCATED_STREAM: return "Truncated stream";
    case VEK_TRAILING_DATA: return "Data after the end of the stream";
    case VEK_INPUT_TOO_LARGE: return "Input too large";
    case VEK_READ_FAILED: return "Read error";
    case VEK_WRITE_FAILED: return "Write error";
    case VEK_OUT_OF_MEMORY: return "Out of memory";
    case VEK_BAD_ARGUMENT: return "Bad argument";
    case VEK_OUTPUT_TOO_SMALL: return "Output too small";
    case VEK_OUTPUT_LIMIT: return "Output limit exceeded";
  }
  return "Unknown error";
}

unsigned vek_version_number(void) { return VEK_VERSION_NUMBER; }
const char* vek_version_string(void) { return VEK_VERSION_STRING; }

size_t vek_compress_bound(size_t size) {
  // Rounds up to whole pieces of VEK_MAX_INPUT_SIZE, and counts at least one so that empty input
  // still gets its slack.
  const uint64_t streams =
      std::max<uint64_t>(1, (uint64_t(size) + VEK_MAX_INPUT_SIZE - 1) / VEK_MAX_INPUT_SIZE);
  size_t growth = 0, bound = 0;
  // A bound that does not fit in size_t is reported as 0.
  if (__builtin_add_overflow(size / kBoundDivisor, streams * kBoundSlack, &growth) ||
      __builtin_add_overflow(size, growth, &bound))
    return 0;
  return bound;
}

vek_status vek_compress(void* dst, size_t capacity, size_t* written, const void* src, size_t size,
                        int threads, int level) {
  if (written == nullptr) return VEK_BAD_ARGUMENT;
  *written = 0;
  if ((dst == nullptr && capacity > 0) || (src == nullptr && size > 0)) return VEK_BAD_ARGUMENT;
  vek_encoder* e = nullptr;
  vek_status s = vek_encoder_create(&e);
  // Each step runs only while s is VEK_OK, so the first failure is the status returned.
  if (s == VEK_OK) s = vek_encoder_set_threads(e, threads);
  if (s == VEK_OK) s = vek_encoder_set_level(e, level);
  vek_out_buffer out{dst, capacity, 0};
  vek_in_buffer in{src, size, 0};
  if (s == VEK_OK) s = compress_whole(e, out, in);
  vek_encoder_destroy(e);
  if (s != VEK_OK) return s;
  *written = out.pos;
  return VEK_OK;
}

}  // extern "C"

namespace {

vek_status decompress_whole(void* dst, size_t capacity, size_t* written, const void* src, size_t size,
                            bool concatenated) {
  if (written == nullptr) return VEK_BAD_ARGUMENT;
  *written = 0;
  if ((dst == nullptr && capacity > 0) || (src == nullptr && size > 0)) return VEK_BAD_ARGUMENT;
  vek_decoder* d = nullptr;
  vek_status s = vek_decoder_create(&d);
  if (s == VEK_OK) s = vek_decoder_set_concatenated(d, concatenated);
  vek_out_buffer out{dst, capacity, 0};
  vek_in_buffer in{src, size, 0};
  // Each call returns after a block; it stopped for room when output waits.
  while (s == VEK_OK) {
    s = vek_decompress_stream(d, &out, &in, VEK_FINISH);
    // The only way out of the loop with s still VEK_OK, which the check after the destroy turns
    // into VEK_OUTPUT_TOO_SMALL.
    if (s == VEK_OK && vek_decoder_pending(d) > 0) break;
  }
  vek_decoder_destroy(d);
  if (s == VEK_OK) return VEK_OUTPUT_TOO_SMALL;
  if (s != VEK_STREAM_END) return s;
  // Leftover input fails the call even though dst already holds the decoded data.
  if (in.pos < in.size) return VEK_TRAILING_DATA;
  *written = out.pos;
  return VEK_OK;
}

}  // namespace

extern "C" {

vek_status vek_decompress(void* dst, size_t capacity, size_t* written, const void* src, size_t size) {
  return decompress_whole(dst, capacity, written, src, size, false);
}

vek_status vek_decompress_concatenated(void* dst, size_t capacity, size_t* written, const void* src,
                                       size_t size) {
  return decompress_whole(dst, capacity, written, src, size, true);
}

}  // extern "C"
