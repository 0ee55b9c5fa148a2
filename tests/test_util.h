// Helpers shared by the tests: files, the real binary, the golden vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vek/vek.h"

// Defined under a sanitizer that reserves terabytes of shadow memory (address
// or thread), with which address-space limits cannot work.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEK_TEST_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VEK_TEST_SHADOW_MEMORY 1
#endif
#endif

// Defined under the thread sanitizer, which holds a signal back while the
// thread it lands on waits in read(): a run killed there never ends.
#if defined(__SANITIZE_THREAD__)
#define VEK_TEST_SIGNALS_HELD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEK_TEST_SIGNALS_HELD 1
#endif
#endif

namespace vek::test {

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& data);
bool file_exists(const std::string& path);

// A fresh empty directory for one test, removed at exit.
std::string temp_dir();

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};
// Runs the vek binary with the given arguments (no shell involved).
RunResult run_vek(const std::vector<std::string>& args, const std::string& stdin_file = "");

// Runs a command line through /bin/sh -c.
RunResult run_vek_shell(const std::string& command);

// Runs a shell command line in dir, with the program first on PATH as `vek`.
RunResult run_in(const std::string& dir, const std::string& command);

// Runs the vek binary with the standard descriptors named in tty_fds (bit 0
// standard input, bit 1 output, bit 2 error) on a pseudo-terminal, the others
// as run_vek does; what reached the terminal is in `tty`.
// In a child after fork: becomes program with args (argv[0] is program).
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args);

bool have_pty();  // false where pseudo-terminals cannot be opened
struct TtyResult {
  RunResult run;
  std::string tty;
};
TtyResult run_vek_tty(const std::vector<std::string>& args, int tty_fds, const std::string& stdin_file = "");

// Golden vectors: the copy kept in the tree, and the full set when present.
struct Vector {
  std::string name;
  std::string dir;
  bool has_input;  // false when the input is generated (zeros-300000)
};
std::vector<Vector> golden_vectors();
// Whether the full set beside the checkout was found.
bool full_vectors_present();
std::vector<uint8_t> vector_input(const Vector& v);

// The SHA-256 of data, in lowercase hex.
std::string sha256_hex(const std::vector<uint8_t>& data);

// Deterministic data for round trips.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);
std::vector<uint8_t> text_bytes(size_t n, uint32_t seed);
// Big-endian floats of a smooth field, rows of cols values whose swing grows
// by grow a row (like a geoid grid's, near-constant at the poles): the top
// bytes of neighbours agree often at first, then less and less.
std::vector<uint8_t> float_grid_bytes(int rows, int cols, float grow);
// Machine-code-like bytes: calls, jumps and conditional jumps to a few
// recurring targets among ordinary instructions, some displacements too far
// to qualify for the filter, and now and then an 'M' 'Z' header (with the
// value 8 or another). Dense enough in calls that every block is filtered.
std::vector<uint8_t> x86_bytes(size_t n, uint32_t seed);

// How a stream is fed to the C calls: c.in input bytes a call, room for c.out
// output bytes (at most 65536).
struct Chunking {
  size_t in;
  size_t out;
};
// Feeds src in pieces of c.in bytes (VEK_FINISH with the last) and takes the
// output c.out at a time, until a call returns other than VEK_OK: that
// status is returned, dst holds the output and *used (when given) the input
// taken. A thousand calls in a row that take and give nothing fail the test.
vek_status stream_through(vek_encoder* e, const std::vector<uint8_t>& src, Chunking c,
                          std::vector<uint8_t>& dst, size_t* used = nullptr);
vek_status stream_through(vek_decoder* d, const std::vector<uint8_t>& src, Chunking c,
                          std::vector<uint8_t>& dst, size_t* used = nullptr);
// A whole stream of src, fed as c says; a status other than VEK_STREAM_END
// fails the test.
std::vector<uint8_t> compress_chunked(vek_encoder* e, const std::vector<uint8_t>& src, Chunking c);

}  // namespace vek::test
