// VEK: reduced-offset LZ with optimal parsing and binary range coding.
//
// The library never prints, never exits and keeps no global state: every
// compression or decompression owns its tables, so several may run at once
// on different threads. Errors come back as a Status with a short message.
//
// Whole buffers:
//     std::vector<uint8_t> packed;
//     vek::Status s = vek::compress(data, size, packed);
//     if (s != vek::Status::ok) fprintf(stderr, "%s\n", vek::status_message(s));
//
// Streams larger than memory, one block at a time (the program prints its
// progress line between steps):
//     vek::Encoder* e = nullptr;
//     vek::Status s = vek::encoder_create(&e);
//     if (s == ok) s = vek::encoder_begin(e, vek::Input{in_file}, vek::Output{out_file});
//     vek::Progress p{};
//     while (s == ok && !p.done) s = vek::encoder_step(e, &p);
//     vek::encoder_destroy(e);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vek {

enum class Status : int {
  ok = 0,
  empty_stream,      // the compressed input holds no bytes at all
  corrupt_stream,    // the compressed data breaks the format
  truncated_stream,  // the compressed data ends early
  trailing_data,     // bytes follow the end of the compressed stream
  input_too_large,   // the input reaches 2^31 - 131072 bytes
  read_failed,       // the input could not be read
  write_failed,      // the output could not be written
  out_of_memory,     // the tables could not be obtained
  bad_argument,      // a null handle or a missing input or output
};

// Short text for a status, such as "Corrupt stream"; never null.
const char* status_message(Status status);

// The largest input the format can represent: positions are signed 32-bit
// and the encoder reads one block ahead.
inline constexpr int64_t max_input_size = (int64_t{1} << 31) - 131072 - 1;

// Where bytes come from: a FILE* opened for binary reading, or a buffer.
struct Input {
  std::FILE* file = nullptr;
  const void* data = nullptr;
  size_t size = 0;
};

// Where bytes go: a FILE* opened for binary writing, or a vector that grows.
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

struct Encoder;
struct Decoder;

// Obtain the tables (about 258 MiB of address space compressing, 130 MiB
// decompressing; pages become resident only as they are used).
Status encoder_create(Encoder** encoder);
Status decoder_create(Decoder** decoder);
void encoder_destroy(Encoder* encoder);
void decoder_destroy(Decoder* decoder);

// Compressing with several threads: match finders run one slice ahead of
// the parser on up to four more threads, splitting the context bytes among
// them. The bytes written are the same with any number of threads. Call
// before encoder_begin; 1 (the default) is one thread, 2 one finder beside
// the parser, and so on.
Status encoder_set_threads(Encoder* encoder, int threads);

// Compression level, 1 (fastest) to 9 (the default: the smallest output).
// Every level writes a stream any decoder restores; lower levels search and
// parse less. Levels 1 to 5 run on one thread whatever encoder_set_threads
// asked for, and take about half the memory. Call before encoder_begin;
// bad_argument outside 1..9.
Status encoder_set_level(Encoder* encoder, int level);

// Compressing: begin reads the first block; each step codes one block, and the
// last one writes the end of the stream and flushes.
Status encoder_begin(Encoder* encoder, Input input, Output output);
Status encoder_step(Encoder* encoder, Progress* progress);

// Decompressing: begin reads the start of the compressed stream (and reports
// empty_stream before any output exists); each step restores one block.
Status decoder_begin(Decoder* decoder, Input input);
Status decoder_step(Decoder* decoder, Output output, Progress* progress);

// A finer reason for the last corrupt_stream, such as "length 0"; never null.
const char* decoder_error_detail(const Decoder* decoder);

// Convenience: whole streams and whole buffers.
// threads as for encoder_set_threads (the bytes are the same for any count),
// level as for encoder_set_level.
Status compress_stream(Input input, Output output, int threads = 1, int level = 9);
Status decompress_stream(Input input, Output output);
Status compress(const void* data, size_t size, std::vector<uint8_t>& out, int threads = 1, int level = 9);
Status decompress(const void* data, size_t size, std::vector<uint8_t>& out);

}  // namespace vek
