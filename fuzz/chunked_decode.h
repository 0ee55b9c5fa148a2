// Decoding through the C interface with the input handed over a few bytes at
// a time, as from a slow pipe: the tokens at each chunk's edge are decoded
// one by one and taken back when they ran past it, a path that a decoder
// given the whole input reaches only at its end and every 128 KiB.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "handles.h"
#include "vek/vek.h"

// Appends what data restores to out, stopping once out passes cap, and
// returns the status a whole-input decode gives: bytes after the stream's end
// are VEK_TRAILING_DATA (the C interface leaves them to the caller). fresh:
// on a new decoder instead of the kept one (handles.h).
inline vek_status decode_in_chunks(const uint8_t* data, size_t size, size_t chunk, std::vector<uint8_t>& out,
                                   size_t cap, bool fresh) {
  vek_decoder* const d = handle_take<vek_decoder>(fresh);
  if (d == nullptr) return VEK_OUT_OF_MEMORY;
  uint8_t buf[4096];
  size_t fed = 0;
  vek_status s = VEK_OK;
  while (s == VEK_OK && out.size() <= cap) {
    const size_t n = chunk < size - fed ? chunk : size - fed;
    vek_in_buffer in{data + fed, n, 0};
    vek_out_buffer o{buf, sizeof buf, 0};
    s = vek_decompress_stream(d, &o, &in, fed + n == size ? VEK_FINISH : VEK_RUN);
    out.insert(out.end(), buf, buf + o.pos);
    fed += in.pos;
    if (s == VEK_OK && fed == size && in.pos == 0 && o.pos == 0) {
      std::fprintf(stderr, "decode_in_chunks: no progress with the whole input given\n");
      std::abort();
    }
  }
  handle_done(d);
  if (s == VEK_STREAM_END && fed < size) return VEK_TRAILING_DATA;
  return s;
}
