// One compression or restoration from a FILE* to a FILE*, step by step, so
// that each command-line form prints its own progress between the steps.
#pragma once

#include <cstdio>
#include <string>

#include "cli/file_stream.h"

namespace vek::cli {

// Compressing uses this many threads unless told otherwise, no more than
// the cores this process may run on.
inline constexpr unsigned kDefaultThreads = 4;
unsigned default_threads();

struct Codec {
  bool encoding = true;
  Encoder* encoder = nullptr;
  Decoder* decoder = nullptr;
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
};

// A job of either command-line form, in this order: codec_open, then the
// form's own checks and the opening of the output, codec_begin_output, and
// codec_step until done.
//
// Obtains the tables (threads and level: compressing only); restoring reads
// the start of the compressed input here, so that an empty one is reported
// before any output exists.
Status codec_open(Codec& c, bool encoding, int threads, int level, std::FILE* in);
// Compressing reads its first block here.
Status codec_begin_output(Codec& c, std::FILE* out);
// Codes one block; p.done is set by the step that ends the stream.
Status codec_step(Codec& c, Progress* p);
// The status text, with the decoder's reason for a corrupt stream.
std::string codec_message(const Codec& c, Status s);
void codec_end(Codec& c);

}  // namespace vek::cli
