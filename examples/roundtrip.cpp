// Compresses a file in memory with the installed library and restores it.
//   vek_example FILE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>
#include <vek/vek.hpp>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vek_example FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  // The default-constructed iterator made by {} marks the end of the stream, so the vector takes
  // every byte up to there.
  const std::vector<uint8_t> data(std::istreambuf_iterator<char>(in), {});
  std::vector<uint8_t> packed, restored;
  vek::Status s = vek::compress(data.data(), data.size(), packed);
  // Runs only on a successful compress, so s keeps the first failure for the message below.
  if (s == vek::Status::ok) s = vek::decompress(packed.data(), packed.size(), restored);
  if (s != vek::Status::ok) {
    std::fprintf(stderr, "vek_example: %s\n", vek::status_message(s));
    return 1;
  }
  std::printf("%zu -> %zu bytes, restored %s\n", data.size(), packed.size(),
              restored == data ? "identical" : "DIFFERENT");
  // Exits with 0 only when both vectors match in length and content.
  return restored == data ? 0 : 1;
}
