// VEK for C++: a thin layer over the C interface in vek.h, with handles that
// free themselves, one shape of call for both directions, and std::vector
// results.
//
//     std::vector<uint8_t> packed, restored;
//     vek::Status s = vek::compress(data, size, packed);
//     if (s == vek::Status::ok) s = vek::decompress(packed.data(), packed.size(), restored);
//     if (s != vek::Status::ok) std::fprintf(stderr, "%s\n", vek::status_message(s));
//
// Streams over caller buffers, either direction the same way:
//     vek::EncoderHandle e;
//     vek::Status s = vek::make_encoder(e);
//     while (s == vek::Status::ok) {
//       vek_out_buffer out{buf, sizeof buf, 0};
//       s = vek::code(e, out, in, VEK_FINISH);
//       fwrite(buf, 1, out.pos, file);
//     }
//     // s == vek::Status::stream_end: done
//
// Threads: one handle is used by one thread at a time; separate handles run
// on any threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "vek/vek.h"

namespace vek {

enum class Status : int {
  ok = VEK_OK,
  stream_end = VEK_STREAM_END,
  empty_stream = VEK_EMPTY_STREAM,
  corrupt_stream = VEK_CORRUPT_STREAM,
  truncated_stream = VEK_TRUNCATED_STREAM,
  trailing_data = VEK_TRAILING_DATA,
  input_too_large = VEK_INPUT_TOO_LARGE,
  read_failed = VEK_READ_FAILED,
  write_failed = VEK_WRITE_FAILED,
  out_of_memory = VEK_OUT_OF_MEMORY,
  bad_argument = VEK_BAD_ARGUMENT,
  output_too_small = VEK_OUTPUT_TOO_SMALL,
  output_limit = VEK_OUTPUT_LIMIT,
};

inline const char* status_message(Status s) { return vek_status_message(vek_status(s)); }

inline constexpr int64_t max_input_size = VEK_MAX_INPUT_SIZE;

// Handles that free themselves.
struct EncoderDeleter {
  void operator()(vek_encoder* e) const { vek_encoder_destroy(e); }
};
struct DecoderDeleter {
  void operator()(vek_decoder* d) const { vek_decoder_destroy(d); }
};
using EncoderHandle = std::unique_ptr<vek_encoder, EncoderDeleter>;
using DecoderHandle = std::unique_ptr<vek_decoder, DecoderDeleter>;

inline Status make_encoder(EncoderHandle& out) {
  vek_encoder* e = nullptr;
  const Status s = Status(vek_encoder_create(&e));
  out.reset(e);
  return s;
}
inline Status make_decoder(DecoderHandle& out) {
  vek_decoder* d = nullptr;
  const Status s = Status(vek_decoder_create(&d));
  out.reset(d);
  return s;
}

// One call of either direction, as vek_compress_stream and
// vek_decompress_stream.
inline Status code(const EncoderHandle& e, vek_out_buffer& out, vek_in_buffer& in, vek_action action) {
  return Status(vek_compress_stream(e.get(), &out, &in, action));
}
inline Status code(const DecoderHandle& d, vek_out_buffer& out, vek_in_buffer& in, vek_action action) {
  return Status(vek_decompress_stream(d.get(), &out, &in, action));
}

namespace detail {

// Grows out so that at least want bytes lie free behind pos.
inline Status make_room(std::vector<uint8_t>& out, size_t pos, size_t want) {
  if (out.size() - pos >= want) return Status::ok;
  try {
    out.resize(pos + want + out.size() / 2);
  } catch (...) {
    return Status::out_of_memory;
  }
  return Status::ok;
}

}  // namespace detail

// Whole buffers into a vector (threads and level as for
// vek_encoder_set_threads and vek_encoder_set_level).
inline Status compress(const void* data, size_t size, std::vector<uint8_t>& out, int threads = 1,
                       int level = VEK_LEVEL_DEFAULT) {
  out.clear();
  EncoderHandle e;
  Status s = make_encoder(e);
  if (s == Status::ok) s = Status(vek_encoder_set_threads(e.get(), threads));
  if (s == Status::ok) s = Status(vek_encoder_set_level(e.get(), level));
  vek_in_buffer in{data, size, 0};
  size_t pos = 0;
  while (s == Status::ok) {
    s = detail::make_room(out, pos, size / 4 + 4096);
    if (s != Status::ok) break;
    vek_out_buffer o{out.data(), out.size(), pos};
    s = code(e, o, in, VEK_FINISH);
    pos = o.pos;
  }
  out.resize(s == Status::stream_end ? pos : 0);
  return s == Status::stream_end ? Status::ok : s;
}

// A whole stream, and nothing after it, into a vector; concatenated: one or
// more streams one after the other (as vek_decoder_set_concatenated).
inline Status decompress(const void* data, size_t size, std::vector<uint8_t>& out,
                         bool concatenated = false) {
  out.clear();
  DecoderHandle d;
  Status s = make_decoder(d);
  if (s == Status::ok) s = Status(vek_decoder_set_concatenated(d.get(), concatenated));
  vek_in_buffer in{data, size, 0};
  size_t pos = 0;
  while (s == Status::ok) {
    s = detail::make_room(out, pos, size_t{1} << 17);
    if (s != Status::ok) break;
    vek_out_buffer o{out.data(), out.size(), pos};
    s = code(d, o, in, VEK_FINISH);
    pos = o.pos;
  }
  if (s == Status::stream_end && in.pos < in.size) s = Status::trailing_data;
  out.resize(s == Status::stream_end ? pos : 0);
  return s == Status::stream_end ? Status::ok : s;
}

}  // namespace vek
