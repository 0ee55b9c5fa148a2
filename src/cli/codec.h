// One compression or restoration from a descriptor to a FILE*, step by step,
// so that each command-line form prints its own progress between the steps.
// Input is read as it comes (a pipe gives what it has), and whenever the
// input runs dry what was made so far goes out: a reader at the other end
// sees the data of a stream that is still arriving.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "vek/vek.hpp"

namespace vek::cli {

// Compressing uses this many threads unless told otherwise, no more than
// the cores this process may run on.
inline constexpr unsigned kDefaultThreads = 4;
unsigned default_threads();

// What the steps have done so far. Compressing: in = input bytes done, out =
// compressed bytes made. Restoring: in = compressed bytes read, out = bytes
// restored.
struct Progress {
  int64_t in = 0;
  int64_t out = 0;
  int64_t streams = 0;  // streams ended (restoring)
  bool done = false;    // set by the step that ends the run
  bool block = false;   // the step finished a data block (not only the end)
};

struct Codec {
  bool encoding = true;
  bool concatenated = false;  // restoring: every stream one after the other
  EncoderHandle encoder;
  DecoderHandle decoder;
  int in_fd = -1;
  std::FILE* out = nullptr;
  std::unique_ptr<uint8_t[]> chunk, made;
  vek_in_buffer in{nullptr, 0, 0};
  bool input_done = false;
  bool dry = false;   // the last read gave less than asked: the next may wait
  int64_t read = 0;   // bytes read from the input
  int64_t ended = 0;  // streams ended so far
};

// A job of either command-line form, in this order: codec_open, then the
// form's own checks and the opening of the output, codec_begin_output, and
// codec_step until done.
//
// Obtains the tables (threads and level: compressing only); restoring reads
// the start of the compressed input here, so that an empty one is reported
// before any output exists. concatenated: restoring takes every stream of
// the input; otherwise exactly one, and any byte after it is trailing data.
Status codec_open(Codec& c, bool encoding, int threads, int level, bool concatenated, std::FILE* in);
// The output: null writes nothing (a test or a listing).
Status codec_begin_output(Codec& c, std::FILE* out);
// Codes one block; p.done is set by the step that ends the run.
Status codec_step(Codec& c, Progress* p);
// The status text, with the decoder's reason for a corrupt stream.
std::string codec_message(const Codec& c, Status s);
void codec_end(Codec& c);

}  // namespace vek::cli
