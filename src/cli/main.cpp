// vek c input output   compress
// vek d input output   restore
// A path of "-" is standard input or standard output; when the data goes to
// standard output the console texts go to standard error.
//
// Exit status: 0 success, 1 after any fatal error, 2 after the usage text.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "cli/console.h"
#include "vek/vek.hpp"

namespace {

namespace fs = std::filesystem;
using vek::Status;

// The cores this process may run on: its affinity mask (taskset, cpusets),
// not the machine's count, so that a run confined to one core does not
// time-slice finder threads against the parser.
unsigned usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
#endif
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// The output file this run created, removed again if the run fails or is
// interrupted, so that nothing half-written is left behind.
char g_output_path[4096];
volatile std::sig_atomic_t g_output_created = 0;

void remove_output() {
  if (g_output_created) {
    g_output_created = 0;
    std::remove(g_output_path);
  }
}

extern "C" void on_signal(int sig) {
  if (g_output_created) std::remove(g_output_path);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

struct Run {
  std::FILE* con = stdout;
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  bool progress_shown = false;
};

[[noreturn]] void fatal(Run& run, const char* message) {
  if (run.progress_shown) std::fputs("\n", run.con);  // end the progress line first
  vek::cli::print_fatal(run.con, message);
  std::fflush(run.con);
  if (run.out != nullptr && run.out != stdout) std::fclose(run.out);
  remove_output();
  std::exit(1);
}

[[noreturn]] void fatal_status(Run& run, Status s, const char* detail = nullptr) {
  if (detail == nullptr) fatal(run, vek::status_message(s));
  const std::string text = std::string(vek::status_message(s)) + " (" + detail + ")";
  fatal(run, text.c_str());
}

bool is_stdio(const char* path) { return std::strcmp(path, "-") == 0; }

std::FILE* open_input(Run& run, const char* path) {
  if (is_stdio(path)) return stdin;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) fatal(run, "Access denied");
  return f;
}

// Refuses before anything is truncated: an output that is the input itself
// (by any path or link) would destroy it.
void refuse_same_file(Run& run, const char* in_path, const char* out_path) {
  if (is_stdio(in_path) || is_stdio(out_path)) return;
  std::error_code ec;
  if (fs::equivalent(in_path, out_path, ec)) fatal(run, "Input and output are the same file");
}

std::FILE* create_output(Run& run, const char* path) {
  if (is_stdio(path)) return stdout;
  std::error_code ec;
  // Only a file this run makes (or a regular file it truncates) is removed
  // on failure; a device such as /dev/null never is. The path is registered
  // before the file is opened, so that a signal in between still removes it.
  const bool removable = !fs::exists(path, ec) || fs::is_regular_file(path, ec);
  if (removable && std::strlen(path) < sizeof g_output_path) {
    std::snprintf(g_output_path, sizeof g_output_path, "%s", path);
    g_output_created = 1;
  }
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    g_output_created = 0;
    fatal(run, "Access denied");
  }
  return f;
}

void close_output(Run& run) {
  std::FILE* f = run.out;
  run.out = nullptr;
  if (f == stdout) {
    if (std::fflush(f) != 0) fatal_status(run, Status::write_failed);
  } else if (std::fclose(f) != 0) {
    fatal_status(run, Status::write_failed);
  }
  g_output_created = 0;
}

void encode(Run& run, const char* in_path, const char* out_path) {
  vek::cli::print_mode_line(run.con, true, in_path);
  run.in = open_input(run, in_path);
  std::error_code ec;
  if (!is_stdio(in_path) && fs::is_regular_file(in_path, ec)) {
    const auto size = fs::file_size(in_path, ec);
    if (!ec && size > uint64_t(vek::max_input_size)) fatal_status(run, Status::input_too_large);
  }
  vek::Encoder* e = nullptr;
  Status s = vek::encoder_create(&e);
  if (s != Status::ok) fatal_status(run, s);
  // Other cores find matches one slice ahead; the output is the same.
  vek::encoder_set_threads(e, int(std::min(usable_cores(), 4u)));
  refuse_same_file(run, in_path, out_path);
  run.out = create_output(run, out_path);
  s = vek::encoder_begin(e, vek::Input{run.in}, vek::Output{run.out});
  vek::Progress p{};
  while (s == Status::ok && !p.done) {
    s = vek::encoder_step(e, &p);
    if (s == Status::ok && p.block) {
      vek::cli::print_progress(run.con, p.in, p.out);
      run.progress_shown = true;
    }
  }
  if (s != Status::ok) fatal_status(run, s);
  vek::encoder_destroy(e);
  close_output(run);
  if (run.in != stdin) std::fclose(run.in);
}

void decode(Run& run, const char* in_path, const char* out_path) {
  vek::cli::print_mode_line(run.con, false, in_path);
  run.in = open_input(run, in_path);
  vek::Decoder* d = nullptr;
  Status s = vek::decoder_create(&d);
  if (s != Status::ok) fatal_status(run, s);
  s = vek::decoder_begin(d, vek::Input{run.in});
  if (s != Status::ok) fatal_status(run, s);
  refuse_same_file(run, in_path, out_path);
  run.out = create_output(run, out_path);
  vek::Progress p{};
  while (s == Status::ok && !p.done) {
    s = vek::decoder_step(d, vek::Output{run.out}, &p);
    if (s == Status::ok && p.block) {
      vek::cli::print_progress(run.con, p.in, p.out);
      run.progress_shown = true;
    }
  }
  if (s == Status::corrupt_stream) fatal_status(run, s, vek::decoder_error_detail(d));
  if (s != Status::ok) fatal_status(run, s);
  vek::decoder_destroy(d);
  close_output(run);
  if (run.in != stdin) std::fclose(run.in);
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  // Console texts stay off a data stream on standard output.
  if (argc == 4 && is_stdio(argv[3])) run.con = stderr;
  vek::cli::print_banner(run.con);
  if (argc != 4) {
    vek::cli::print_usage(run.con);
    return 2;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  if (argv[1][0] == 'c')
    encode(run, argv[2], argv[3]);
  else
    decode(run, argv[2], argv[3]);
  vek::cli::print_done(run.con);
  return 0;
}
