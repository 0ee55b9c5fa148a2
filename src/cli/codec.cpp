#include "cli/codec.h"

#include <algorithm>
#include <string>

namespace vek::cli {

// The affinity mask (taskset, cpusets), not the machine's count, so that a
// run confined to one core does not time-slice finder threads against the
// parser.
unsigned default_threads() { return std::min(unsigned(vek_usable_cores()), kDefaultThreads); }

Status codec_open(Codec& c, bool encoding, int threads, int level, std::FILE* in) {
  c = Codec{};
  c.encoding = encoding;
  c.in = in;
  if (encoding) {
    Status s = encoder_create(&c.encoder);
    if (s == Status::ok) s = encoder_set_threads(c.encoder, threads);
    return s != Status::ok ? s : encoder_set_level(c.encoder, level);
  }
  Status s = decoder_create(&c.decoder);
  if (s == Status::ok) s = decoder_begin(c.decoder, Input{in});
  // A directory or a failing device reads as no bytes: say why.
  return s == Status::empty_stream && std::ferror(in) ? Status::read_failed : s;
}

Status codec_begin_output(Codec& c, std::FILE* out) {
  c.out = out;
  return c.encoding ? encoder_begin(c.encoder, Input{c.in}, Output{out}) : Status::ok;
}

Status codec_step(Codec& c, Progress* p) {
  return c.encoding ? encoder_step(c.encoder, p) : decoder_step(c.decoder, Output{c.out}, p);
}

std::string codec_message(const Codec& c, Status s) {
  std::string text = status_message(s);
  if (s == Status::corrupt_stream && c.decoder != nullptr)
    text += std::string(" (") + decoder_error_detail(c.decoder) + ")";
  return text;
}

void codec_end(Codec& c) {
  if (c.encoder != nullptr) encoder_destroy(c.encoder);
  if (c.decoder != nullptr) decoder_destroy(c.decoder);
  c.encoder = nullptr;
  c.decoder = nullptr;
}

}  // namespace vek::cli
