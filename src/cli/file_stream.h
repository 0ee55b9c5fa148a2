// Streaming between FILE*s (or buffers), one block a step, over the public
// C++ layer: one stream, nothing after it. The tests and fuzz targets drive
// it; the program has its own loop (codec.h), which reads what a pipe has
// and writes what it made whenever its input pauses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "vek/vek.hpp"

namespace vek {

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

namespace detail {

inline Status make_handle(EncoderHandle& h) { return make_encoder(h); }
inline Status make_handle(DecoderHandle& h) { return make_decoder(h); }

template <class T>
Status create(T** out) {
  if (out == nullptr) return Status::bad_argument;
  *out = nullptr;
  T* t = new (std::nothrow) T();
  if (t == nullptr) return Status::out_of_memory;
  const Status s = make_handle(t->handle);
  if (s != Status::ok) {
    delete t;
    return s;
  }
  *out = t;
  return Status::ok;
}

}  // namespace detail

// Obtain the tables (about 258 MiB of address space compressing, 130 MiB
// decompressing; pages become resident only as they are used).
inline Status encoder_create(Encoder** out) { return detail::create(out); }
inline Status decoder_create(Decoder** out) { return detail::create(out); }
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
    s = code(e->handle, o, p.in, p.input_done ? VEK_FINISH : VEK_RUN);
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
    s = code(e->handle, o, p.in, VEK_FLUSH);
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
    s = code(d->handle, o, p.in, p.input_done ? VEK_FINISH : VEK_RUN);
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

// A whole stream, and nothing after it, from input to output.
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
