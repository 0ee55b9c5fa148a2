// VEK for C++: a thin layer over the C interface in vek.h, with
// std::vector results, handles that free themselves, and the step-by-step
// streaming between FILE*s or buffers the program uses.
//
//     std::vector<uint8_t> packed, restored;
//     vek::Status s = vek::compress(data, size, packed);
//     if (s == vek::Status::ok) s = vek::decompress(packed.data(), packed.size(), restored);
//     if (s != vek::Status::ok) std::fprintf(stderr, "%s\n", vek::status_message(s));
//
// Streams one block at a time (the program prints progress between steps):
//     vek::Encoder* e = nullptr;
//     vek::Status s = vek::encoder_create(&e);
//     if (s == vek::Status::ok) s = vek::encoder_begin(e, vek::Input{in_file}, vek::Output{out_file});
//     vek::Progress p{};
//     while (s == vek::Status::ok && !p.done) s = vek::encoder_step(e, &p);
//     vek::encoder_destroy(e);
//
// Threads: one handle is used by one thread at a time; separate handles run
// on any threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
    s = Status(vek_compress_stream(e.get(), &o, &in, VEK_FINISH));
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
    s = Status(vek_decompress_stream(d.get(), &o, &in, VEK_FINISH));
    pos = o.pos;
  }
  if (s == Status::stream_end && in.pos < in.size) s = Status::trailing_data;
  out.resize(s == Status::stream_end ? pos : 0);
  return s == Status::stream_end ? Status::ok : s;
}

// ---- block-by-block streaming between FILE*s or buffers -----------------------

// Where bytes come from: a FILE* opened for binary reading, or a buffer
// (not both).
struct Input {
  std::FILE* file = nullptr;
  const void* data = nullptr;
  size_t size = 0;
};

// Where bytes go: a FILE* opened for binary writing, or a vector that grows
// (not both).
struct Output {
  std::FILE* file = nullptr;
  std::vector<uint8_t>* buffer = nullptr;
};

// What one step did. Compressing: in = input bytes done, out = compressed
// bytes produced. Decompressing: in = compressed bytes consumed, out = bytes
// restored. done is set by the step that ends the stream.
struct Progress {
  int64_t in = 0;
  int64_t out = 0;
  bool done = false;
  bool block = false;  // the step finished a data block (not only the end)
};

namespace detail {

inline constexpr size_t kChunk = size_t{1} << 16;

// Bytes always written before they are read, left uninitialised: zeroing
// them first would make every page resident, used or not (output room for
// eight chunks, where a short stream fills a page).
struct Room {
  std::unique_ptr<uint8_t[]> bytes;
  size_t length = 0;
  uint8_t* data() { return bytes.get(); }
  size_t size() const { return length; }
  void resize(size_t n) {
    bytes = std::make_unique_for_overwrite<uint8_t[]>(n);
    length = n;
  }
};

// A source read in chunks and a sink written as output comes.
struct Pipe {
  Input input;
  Output output;
  Room chunk;  // the file's bytes being fed
  vek_in_buffer in{nullptr, 0, 0};
  bool input_done = false;
  Room made;  // room for output
  bool begun = false;
  bool finished = false;
};

inline bool valid(const Input& i) {
  return !(i.file != nullptr && i.data != nullptr) && (i.file != nullptr || i.data != nullptr || i.size == 0);
}
inline bool valid(const Output& o) { return (o.file != nullptr) != (o.buffer != nullptr); }

// Makes the next input available once the last is used.
inline Status refill(Pipe& p) {
  if (p.in.pos < p.in.size || p.input_done) return Status::ok;
  if (p.input.file == nullptr) {
    p.in = vek_in_buffer{p.input.data, p.input.size, 0};
    p.input_done = true;
    return Status::ok;
  }
  const size_t n = std::fread(p.chunk.data(), 1, p.chunk.size(), p.input.file);
  if (n == 0) {
    if (std::ferror(p.input.file)) return Status::read_failed;
    p.input_done = true;
  }
  p.in = vek_in_buffer{p.chunk.data(), n, 0};
  return Status::ok;
}

inline Status emit(const Output& o, const uint8_t* data, size_t n) {
  if (n == 0) return Status::ok;
  if (o.file != nullptr) return std::fwrite(data, 1, n, o.file) == n ? Status::ok : Status::write_failed;
  try {
    o.buffer->insert(o.buffer->end(), data, data + n);
  } catch (...) {
    return Status::out_of_memory;
  }
  return Status::ok;
}

inline Status prepare(Pipe& p, Input input, Output output) {
  if (p.begun || !valid(input)) return Status::bad_argument;
  p.begun = true;
  p.input = input;
  p.output = output;
  try {
    if (input.file != nullptr) p.chunk.resize(kChunk);
    p.made.resize(8 * kChunk);  // more than one block can make
  } catch (...) {
    return Status::out_of_memory;
  }
  return Status::ok;
}

}  // namespace detail

struct Encoder {
  EncoderHandle handle;
  detail::Pipe pipe;
};

struct Decoder {
  DecoderHandle handle;
  detail::Pipe pipe;
};

// Obtain the tables (about 258 MiB of address space compressing, 130 MiB
// decompressing; pages become resident only as they are used).
inline Status encoder_create(Encoder** out) {
  if (out == nullptr) return Status::bad_argument;
  *out = nullptr;
  Encoder* e = new (std::nothrow) Encoder();
  if (e == nullptr) return Status::out_of_memory;
  const Status s = make_encoder(e->handle);
  if (s != Status::ok) {
    delete e;
    return s;
  }
  *out = e;
  return Status::ok;
}
inline Status decoder_create(Decoder** out) {
  if (out == nullptr) return Status::bad_argument;
  *out = nullptr;
  Decoder* d = new (std::nothrow) Decoder();
  if (d == nullptr) return Status::out_of_memory;
  const Status s = make_decoder(d->handle);
  if (s != Status::ok) {
    delete d;
    return s;
  }
  *out = d;
  return Status::ok;
}
inline void encoder_destroy(Encoder* e) { delete e; }
inline void decoder_destroy(Decoder* d) { delete d; }

// 1..VEK_MAX_THREADS, or 0 for the cores the process may use; before
// encoder_begin. The bytes written are the same with any number of threads.
inline Status encoder_set_threads(Encoder* e, int threads) {
  if (e == nullptr || e->pipe.begun) return Status::bad_argument;
  return Status(vek_encoder_set_threads(e->handle.get(), threads));
}

// 1 (fastest) to 9, or 0 for the default, 9: the smallest output; before
// encoder_begin. Every level's stream restores with any decoder.
inline Status encoder_set_level(Encoder* e, int level) {
  if (e == nullptr || e->pipe.begun) return Status::bad_argument;
  return Status(vek_encoder_set_level(e->handle.get(), level));
}

// Compressing: begin takes the input and output; each step codes one block,
// and the last one writes the end of the stream and flushes.
inline Status encoder_begin(Encoder* e, Input input, Output output) {
  if (e == nullptr || !detail::valid(output)) return Status::bad_argument;
  return detail::prepare(e->pipe, input, output);
}

inline Status encoder_step(Encoder* e, Progress* progress) {
  if (e == nullptr || !e->pipe.begun || e->pipe.finished) return Status::bad_argument;
  detail::Pipe& p = e->pipe;
  vek_progress before{};
  vek_encoder_progress(e->handle.get(), &before);
  for (;;) {
    Status s = detail::refill(p);
    if (s != Status::ok) return s;
    vek_out_buffer o{p.made.data(), p.made.size(), 0};
    s = Status(vek_compress_stream(e->handle.get(), &o, &p.in, p.input_done ? VEK_FINISH : VEK_RUN));
    const Status w = detail::emit(p.output, p.made.data(), o.pos);
    if (s != Status::ok && s != Status::stream_end) return s;
    if (w != Status::ok) return w;
    vek_progress now{};
    vek_encoder_progress(e->handle.get(), &now);
    Progress r{};
    if (s == Status::stream_end) {
      if (p.output.file != nullptr && std::fflush(p.output.file) != 0) return Status::write_failed;
      p.finished = true;
      r.done = true;
    } else if (now.blocks == before.blocks || vek_encoder_pending(e->handle.get()) > 0) {
      continue;
    } else {
      r.block = true;
    }
    r.in = now.in;
    r.out = now.out;
    if (progress != nullptr) *progress = r;
    return Status::ok;
  }
}

// Ends the current stream with the input read so far (VEK_FLUSH), writes it
// out and flushes a FILE*: everything written so far restores. The next
// step goes on in a new stream. Only before the end of the input is read
// (a buffer input is read at the first step).
inline Status encoder_flush(Encoder* e) {
  if (e == nullptr || !e->pipe.begun || e->pipe.finished || e->pipe.input_done) return Status::bad_argument;
  detail::Pipe& p = e->pipe;
  Status s = Status::ok;
  while (s == Status::ok) {
    vek_out_buffer o{p.made.data(), p.made.size(), 0};
    s = Status(vek_compress_stream(e->handle.get(), &o, &p.in, VEK_FLUSH));
    const Status w = detail::emit(p.output, p.made.data(), o.pos);
    if (w != Status::ok && (s == Status::ok || s == Status::stream_end)) s = w;
  }
  if (s != Status::stream_end) return s;
  if (p.output.file != nullptr && std::fflush(p.output.file) != 0) return Status::write_failed;
  return Status::ok;
}

// Concatenated input (vek_decoder_set_concatenated): the steps restore
// every stream one after the other. Before decoder_begin.
inline Status decoder_set_concatenated(Decoder* d, bool on) {
  if (d == nullptr || d->pipe.begun) return Status::bad_argument;
  return Status(vek_decoder_set_concatenated(d->handle.get(), on));
}

// Decompressing: begin reads the start of the compressed stream (and reports
// empty_stream before any output exists); each step restores one block.
inline Status decoder_begin(Decoder* d, Input input) {
  if (d == nullptr) return Status::bad_argument;
  detail::Pipe& p = d->pipe;
  Status s = detail::prepare(p, input, Output{});
  if (s == Status::ok) s = detail::refill(p);
  if (s == Status::ok && p.in.size == 0) s = Status::empty_stream;
  return s;
}

inline Status decoder_step(Decoder* d, Output output, Progress* progress) {
  if (d == nullptr || !d->pipe.begun || d->pipe.finished || !detail::valid(output))
    return Status::bad_argument;
  detail::Pipe& p = d->pipe;
  for (;;) {
    Status s = detail::refill(p);
    if (s != Status::ok) return s;
    vek_out_buffer o{p.made.data(), p.made.size(), 0};
    const int64_t blocks_before = [&] {
      vek_progress b{};
      vek_decoder_progress(d->handle.get(), &b);
      return b.blocks;
    }();
    s = Status(vek_decompress_stream(d->handle.get(), &o, &p.in, p.input_done ? VEK_FINISH : VEK_RUN));
    const Status w = detail::emit(output, p.made.data(), o.pos);
    if (s != Status::ok && s != Status::stream_end) return s;
    if (w != Status::ok) return w;
    vek_progress now{};
    vek_decoder_progress(d->handle.get(), &now);
    Progress r{};
    if (s == Status::stream_end) {
      // The program and whole streams take nothing after the end.
      if (p.in.pos < p.in.size) return Status::trailing_data;
      if (p.input.file != nullptr && !p.input_done) {
        uint8_t probe;
        if (std::fread(&probe, 1, 1, p.input.file) == 1) return Status::trailing_data;
        if (std::ferror(p.input.file)) return Status::read_failed;
      }
      if (output.file != nullptr && std::fflush(output.file) != 0) return Status::write_failed;
      p.finished = true;
      r.done = true;
    } else if (now.blocks == blocks_before || vek_decoder_pending(d->handle.get()) > 0) {
      continue;
    } else {
      r.block = true;
    }
    r.in = now.in;
    r.out = now.out;
    if (progress != nullptr) *progress = r;
    return Status::ok;
  }
}

// A finer reason for the last corrupt_stream, such as "match of length 0";
// never null.
inline const char* decoder_error_detail(const Decoder* d) {
  return vek_decoder_error_detail(d == nullptr ? nullptr : d->handle.get());
}

// Whole streams: threads and level as for encoder_set_threads and
// encoder_set_level.
inline Status compress_stream(Input input, Output output, int threads = 1, int level = VEK_LEVEL_DEFAULT) {
  Encoder* e = nullptr;
  Status s = encoder_create(&e);
  if (s == Status::ok) s = encoder_set_threads(e, threads);
  if (s == Status::ok) s = encoder_set_level(e, level);
  if (s == Status::ok) s = encoder_begin(e, input, output);
  Progress p{};
  while (s == Status::ok && !p.done) s = encoder_step(e, &p);
  encoder_destroy(e);
  return s;
}

inline Status decompress_stream(Input input, Output output) {
  Decoder* d = nullptr;
  Status s = decoder_create(&d);
  if (s == Status::ok) s = decoder_begin(d, input);
  Progress p{};
  while (s == Status::ok && !p.done) s = decoder_step(d, output, &p);
  decoder_destroy(d);
  return s;
}

}  // namespace vek
