#include "driver/driver.h"

namespace vek {

const char* status_message(Status s) {
  switch (s) {
    case Status::ok: return "Success";
    case Status::empty_stream: return "Zero file";
    case Status::corrupt_stream: return "Corrupt stream";
    case Status::truncated_stream: return "Truncated stream";
    case Status::trailing_data: return "Data after the end of the stream";
    case Status::input_too_large: return "Input too large";
    case Status::read_failed: return "Read error";
    case Status::write_failed: return "Write error";
    case Status::out_of_memory: return "Out of memory";
    case Status::bad_argument: return "Bad argument";
  }
  return "Unknown error";
}

Status compress_stream(Input input, Output output, int threads, int level) {
  Encoder* e = nullptr;
  Status s = encoder_create(&e);
  if (s == Status::ok) s = encoder_set_level(e, level);
  if (s == Status::ok) s = encoder_set_threads(e, threads);
  if (s == Status::ok) s = encoder_begin(e, input, output);
  Progress p{};
  while (s == Status::ok && !p.done) s = encoder_step(e, &p);
  encoder_destroy(e);
  return s;
}

Status decompress_stream(Input input, Output output) {
  Decoder* d = nullptr;
  Status s = decoder_create(&d);
  if (s == Status::ok) s = decoder_begin(d, input);
  Progress p{};
  while (s == Status::ok && !p.done) s = decoder_step(d, output, &p);
  decoder_destroy(d);
  return s;
}

Status compress(const void* data, size_t size, std::vector<uint8_t>& out, int threads, int level) {
  out.clear();
  if (int64_t(size) > max_input_size) return Status::input_too_large;
  return compress_stream(Input{nullptr, data, size}, Output{nullptr, &out}, threads, level);
}

Status decompress(const void* data, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  return decompress_stream(Input{nullptr, data, size}, Output{nullptr, &out});
}

}  // namespace vek
