// Decoding through the C interface, the input handed over whole or a few
// bytes at a time, as from a slow pipe: in chunks, the tokens at each chunk's
// edge are decoded one by one and taken back when they ran past it, a path
// that a decoder given the whole input reaches only at its end and every
// 128 KiB. On the way the decoder's own counts must agree with what it took
// and handed out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "handles.h"
#include "vek/vek.h"

inline void decode_check(bool holds, const char* what, long long a, long long b) {
  if (holds) return;
  std::fprintf(stderr, "decode_in_chunks: %s (%lld vs %lld)\n", what, a, b);
  std::abort();
}

// What a decode answered besides the bytes: the status a whole-input decode
// gives (bytes after the stream's end are VEK_TRAILING_DATA; the C interface
// leaves them to the caller), the compressed bytes the decoder counts as
// used, and the error detail.
struct DecodeResult {
  bool ran = false;  // false: no decoder could be had (the machine, not the input)
  vek_status status = VEK_OK;
  int64_t in = 0;
  std::string detail;
};

// Appends what data restores to out, with room for `room` bytes (at most
// 131072) a call and stopping once out passes cap. chunk: input bytes a call
// (SIZE_MAX: the whole input). fresh: on a new decoder instead of the kept
// one (handles.h).
inline DecodeResult decode_in_chunks(const uint8_t* data, size_t size, size_t chunk, size_t room,
                                     std::vector<uint8_t>& out, size_t cap, bool fresh) {
  DecodeResult r;
  vek_decoder* const d = handle_take<vek_decoder>(fresh);
  if (d == nullptr) return r;
  r.ran = true;
  static uint8_t buf[size_t{1} << 17];
  if (room > sizeof buf) room = sizeof buf;
  size_t fed = 0;
  vek_progress p{};
  vek_decoder_progress(d, &p);
  decode_check(p.in == 0 && p.out == 0 && p.blocks == 0 && p.streams == 0,
               "a new or reset decoder's counts start above 0", p.blocks, p.out);
  vek_status s = VEK_OK;
  while (s == VEK_OK && out.size() <= cap) {
    const size_t n = chunk < size - fed ? chunk : size - fed;
    vek_in_buffer in{data + fed, n, 0};
    vek_out_buffer o{buf, room, 0};
    const int64_t blocks_before = p.blocks, in_before = p.in;
    s = vek_decompress_stream(d, &o, &in, fed + n == size ? VEK_FINISH : VEK_RUN);
    out.insert(out.end(), buf, buf + o.pos);
    fed += in.pos;
    decode_check(s != VEK_OK || fed < size || in.pos > 0 || o.pos > 0,
                 "no progress with the whole input given", 0, 0);
    if (s != VEK_OK && s != VEK_STREAM_END) break;
    vek_decoder_progress(d, &p);
    decode_check(p.in >= in_before, "progress in went backwards", p.in, in_before);
    decode_check(p.in <= int64_t(fed), "progress in beyond the input given", p.in, int64_t(fed));
    // Between blocks, with nothing held back, every byte restored is out.
    if ((p.blocks != blocks_before || s == VEK_STREAM_END) && vek_decoder_pending(d) == 0)
      decode_check(p.out == int64_t(out.size()), "progress out differs from bytes handed out", p.out,
                   int64_t(out.size()));
  }
  if (s == VEK_STREAM_END) {
    // The decoder stops right after the stream (its size counts the four
    // flush bytes it never reads), and a finished one reads no further.
    decode_check(p.in == int64_t(fed), "stream end elsewhere than where the input stops", p.in, int64_t(fed));
    vek_in_buffer rest{data + fed, size - fed, 0};
    vek_out_buffer o{buf, room, 0};
    const vek_status again = vek_decompress_stream(d, &o, &rest, VEK_FINISH);
    decode_check(again == VEK_STREAM_END && rest.pos == 0 && o.pos == 0, "a finished decoder reads on", again,
                 (long long)rest.pos);
    if (fed < size) s = VEK_TRAILING_DATA;
  }
  const char* detail = vek_decoder_error_detail(d);
  decode_check(detail != nullptr, "null error detail", s, 0);
  r.status = s;
  r.in = p.in;
  r.detail = detail;
  handle_done(d);
  return r;
}
