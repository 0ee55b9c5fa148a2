#include "cli/classic.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/codec.h"
#include "cli/console.h"
#include "cli/files.h"

namespace vek::cli {

namespace {

struct Run {
  std::FILE* con = stdout;
  OutputFile out;
  Codec codec;
  bool progress_shown = false;
};

[[noreturn]] void fatal(Run& run, const char* message) {
  if (run.progress_shown) std::fputs("\n", run.con);  // end the progress line first
  print_fatal(run.con, message);
  std::fflush(run.con);
  output_discard(run.out);
  codec_end(run.codec);  // the handles' memory is the system's, not the heap's: give it back
  std::exit(1);
}

// The form's own fixed texts, whatever the library calls the status.
void check(Run& run, Status s) {
  if (s == Status::empty_stream) fatal(run, "Zero file");
  if (s != Status::ok) fatal(run, codec_message(run.codec, s).c_str());
}

bool is_dash(const char* path) { return std::strcmp(path, "-") == 0; }

}  // namespace

int classic_usage() {
  print_banner(stdout);
  print_usage(stdout);
  return 2;
}

int classic_main(const char* mode_arg, const char* in_path, const char* out_path) {
  Run run;
  // Console texts stay off a data stream on standard output, by any name.
  if (is_standard_output(out_path)) run.con = stderr;
  print_banner(run.con);
  const bool encoding = mode_arg[0] == 'c';
  print_mode_line(run.con, encoding, printable(in_path).c_str());

  // Data from a stream closed at start would be /dev/null's.
  if (names_closed_stream(in_path, 0)) fatal(run, status_message(Status::read_failed));
  std::FILE* in = is_dash(in_path) ? stdin : std::fopen(in_path, "rb");
  if (in == nullptr) fatal(run, "Access denied");
  struct stat in_st {};
  const bool in_known = ::fstat(fileno(in), &in_st) == 0;
  if (in_known && S_ISDIR(in_st.st_mode)) fatal(run, status_message(Status::read_failed));
  if (encoding && in_known && S_ISREG(in_st.st_mode) && in_st.st_size > max_input_size)
    fatal(run, status_message(Status::input_too_large));

  // Other cores find matches one slice ahead; the output is the same.
  check(run, codec_open(run.codec, encoding, int(default_threads()), VEK_LEVEL_DEFAULT, false, in));
  // Refused before anything is written: the output would destroy the input.
  const FileId out_id = is_dash(out_path) ? id_of_fd(1) : id_of_path(out_path);
  if (same_regular_file(id_of_fd(fileno(in)), out_id)) fatal(run, "Input and output are the same file");

  // A file replaced keeps its permission bits, as writing into it did, but
  // never a set-id bit: the file now holds other data and the caller's owner.
  // The form always replaces its output; only what an open for writing would
  // refuse is refused (a read-only file, a link planted in a shared folder).
  struct stat old {};
  OutputRules rules;
  rules.replace = true;
  rules.mode = ::stat(out_path, &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 0777 : default_file_mode();
  if (names_closed_stream(out_path, 1)) fatal(run, status_message(Status::write_failed));
  if (!output_open(run.out, out_path, rules)) fatal(run, "Access denied");
  if (encoding && is_terminal(fileno(run.out.file)))
    fatal(run, "Compressed data cannot be written to a terminal");
  check(run, codec_begin_output(run.codec, run.out.file));
  Progress p{};
  while (!p.done) {
    check(run, codec_step(run.codec, &p));
    // The library goes on in a new stream past one stream's limit; this
    // form's restore takes one stream, so its input must fit in one.
    if (encoding && p.streams > 0 && !p.done) fatal(run, status_message(Status::input_too_large));
    if (p.block) {
      print_progress(run.con, p.in, p.out);
      run.progress_shown = true;
    }
  }
  codec_end(run.codec);
  if (!output_commit(run.out, nullptr)) fatal(run, status_message(Status::write_failed));
  if (in != stdin) std::fclose(in);
  print_done(run.con);
  return 0;
}

}  // namespace vek::cli
