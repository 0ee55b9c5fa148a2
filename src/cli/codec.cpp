#include "cli/codec.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

namespace vek::cli {

namespace {

constexpr size_t kChunk = size_t{1} << 16;
constexpr size_t kMade = 8 * kChunk;  // more than one block makes

// Whatever the descriptor has, up to size bytes: a pipe's short read is not
// its end. -1 with errno on failure. The count fits an unsigned int, which
// is what Windows' read() takes.
long read_some(int fd, uint8_t* data, size_t size) {
  const unsigned count = unsigned(std::min(size, kChunk));
  for (;;) {
    const ssize_t n = ::read(fd, data, count);
    if (n >= 0 || errno != EINTR) return long(n);
  }
}

// Reads more once the last bytes are used; before a read that may wait, what
// was made goes out.
Status refill(Codec& c) {
  if (c.in.pos < c.in.size || c.input_done) return Status::ok;
  if (c.dry && c.out != nullptr && std::fflush(c.out) != 0) return Status::write_failed;
  const long n = read_some(c.in_fd, c.chunk.get(), kChunk);
  if (n < 0) return Status::read_failed;
  c.input_done = n == 0;
  c.dry = size_t(n) < kChunk;
  c.read += n;
  c.in = vek_in_buffer{c.chunk.get(), size_t(n), 0};
  return Status::ok;
}

Status code(Codec& c, vek_out_buffer& o, vek_action action) {
  return Status(c.encoding ? vek_compress_stream(c.encoder.get(), &o, &c.in, action)
                           : vek_decompress_stream(c.decoder.get(), &o, &c.in, action));
}

vek_progress counters(const Codec& c) {
  vek_progress p{};
  if (c.encoding)
    vek_encoder_progress(c.encoder.get(), &p);
  else
    vek_decoder_progress(c.decoder.get(), &p);
  return p;
}

size_t pending(const Codec& c) {
  return c.encoding ? vek_encoder_pending(c.encoder.get()) : vek_decoder_pending(c.decoder.get());
}

// One stream and nothing after it: a byte behind the end is trailing data.
Status check_nothing_follows(Codec& c) {
  if (c.in.pos < c.in.size) return Status::trailing_data;
  if (c.input_done) return Status::ok;
  uint8_t probe;
  const long n = read_some(c.in_fd, &probe, 1);
  return n < 0 ? Status::read_failed : n > 0 ? Status::trailing_data : Status::ok;
}

}  // namespace

// The affinity mask (taskset, cpusets), not the machine's count, so that a
// run confined to one core does not time-slice finder threads against the
// parser.
unsigned default_threads() { return std::min(unsigned(vek_usable_cores()), kDefaultThreads); }

Status codec_open(Codec& c, bool encoding, int threads, int level, bool concatenated, std::FILE* in) {
  c = Codec{};
  c.encoding = encoding;
  c.concatenated = concatenated;
  c.in_fd = fileno(in);
  c.chunk.reset(new (std::nothrow) uint8_t[kChunk]);
  c.made.reset(new (std::nothrow) uint8_t[kMade]);
  if (c.chunk == nullptr || c.made == nullptr) return Status::out_of_memory;
  if (encoding) {
    Status s = make_encoder(c.encoder);
    if (s == Status::ok) s = Status(vek_encoder_set_threads(c.encoder.get(), threads));
    return s != Status::ok ? s : Status(vek_encoder_set_level(c.encoder.get(), level));
  }
  Status s = make_decoder(c.decoder);
  if (s == Status::ok && concatenated) s = Status(vek_decoder_set_concatenated(c.decoder.get(), 1));
  if (s == Status::ok) s = refill(c);
  // A directory or a failing device fails its read: say so, not "empty".
  return s == Status::ok && c.input_done ? Status::empty_stream : s;
}

Status codec_begin_output(Codec& c, std::FILE* out) {
  c.out = out;
  return Status::ok;
}

Status codec_step(Codec& c, Progress* p) {
  const int64_t blocks_before = counters(c).blocks;
  for (;;) {
    Status s = refill(c);
    if (s != Status::ok) return s;
    vek_out_buffer o{c.made.get(), kMade, 0};
    s = code(c, o, c.input_done ? VEK_FINISH : VEK_RUN);
    if (s != Status::ok && s != Status::stream_end) return s;
    if (o.pos > 0 && c.out != nullptr && std::fwrite(c.made.get(), 1, o.pos, c.out) != o.pos)
      return Status::write_failed;
    const vek_progress now = counters(c);
    c.ended = now.streams;
    Progress r{};
    if (s == Status::stream_end) {
      if (!c.encoding && !c.concatenated && (s = check_nothing_follows(c)) != Status::ok) return s;
      if (c.out != nullptr && std::fflush(c.out) != 0) return Status::write_failed;
      r.done = true;
    } else if (now.blocks == blocks_before || pending(c) > 0) {
      continue;
    } else {
      r.block = true;
    }
    r.in = c.encoding ? now.in : c.read;
    r.out = now.out;
    r.streams = now.streams;
    *p = r;
    return Status::ok;
  }
}

std::string codec_message(const Codec& c, Status s) {
  std::string text = status_message(s);
  // A stream cut short is all the first one needs said; after a whole
  // stream, where it began tells junk from a damaged stream.
  const bool detailed = s == Status::corrupt_stream || (s == Status::truncated_stream && c.ended > 0);
  if (detailed && c.decoder != nullptr)
    text += std::string(" (") + vek_decoder_error_detail(c.decoder.get()) + ")";
  return text;
}

void codec_end(Codec& c) {
  c.encoder.reset();
  c.decoder.reset();
}

}  // namespace vek::cli
