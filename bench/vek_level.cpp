// vek_level LEVEL IN OUT: compresses IN into OUT at LEVEL (1..9) on one
// thread, so that the benchmarks can run every level until the program
// itself takes a level. `vek d` restores the output.
#include <cstdio>
#include <cstdlib>

#include "vek/vek.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vek_level LEVEL IN OUT\n");
    return 2;
  }
  const int level = std::atoi(argv[1]);
  std::FILE* in = std::fopen(argv[2], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "vek_level: cannot open %s\n", argv[2]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "vek_level: cannot create %s\n", argv[3]);
    std::fclose(in);
    return 1;
  }
  const vek::Status s = vek::compress_stream(vek::Input{in}, vek::Output{out}, 1, level);
  std::fclose(in);
  const bool closed = std::fclose(out) == 0;
  if (s != vek::Status::ok || !closed) {
    std::fprintf(stderr, "vek_level: %s\n", s != vek::Status::ok ? vek::status_message(s) : "Write error");
    return 1;
  }
  return 0;
}
