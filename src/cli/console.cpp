/*
 * Writes the classic form's console texts to the stream its caller picks, keeping no state between
 * calls, so the caller must order them: banner, mode line, progress, then done or error.
 */
#include "cli/console.h"

namespace vek::cli {

static const char kRule[] =
    "-------------------------------------------------------------------------------\n";

void print_banner(std::FILE* con) {
  std::fputs("\n", con);
  std::fputs(kRule, con);
  // __DATE__ is the eleven-character "Mmm dd yyyy".
  std::fprintf(con, " VEK file compressor (%s)\n", __DATE__);
  std::fputs(" Test build: this version may still contain faults.\n", con);
  std::fputs(kRule, con);
  std::fputs("\n", con);
}

void print_usage(std::FILE* con) {
  std::fputs(
      "Info: VEK is a ROLZ-based compression scheme using 'optimal' parsing.\n\n"
      "Syntax: VEK [c|d] (input) (output)\n"
      "\tc: Encode input to output.\n"
      "\td: Decode input to output.\n",
      con);
  std::fputs("\n", con);
}

void print_mode_line(std::FILE* con, bool encoding, const char* input_path) {
  if (encoding)
    std::fprintf(con, "Encoding '%s' (using 258M memory)\n\n", input_path);
  else
    std::fprintf(con, "Decoding '%s' (using 130M memory)\n\n", input_path);
}

void print_progress(std::FILE* con, int64_t a, int64_t b) {
  // The product first, in double precision.
  const double percent = 100.0 * double(b) / double(a);
  // The \r without a newline redraws one line in place; a = 1048576 and b = 262144 show 1024kb ->
  // 256kb and 25.00%.
  std::fprintf(con, "\r%lldkb -> %lldkb (%lldb, %6.2f%%)", (long long)(a >> 10), (long long)(b >> 10),
               (long long)b, percent);
  // With no newline, buffered text might not appear until later.
  std::fflush(con);
}

void print_done(std::FILE* con) {
  // Continues the progress line, which was left open.
  std::fputs(", done.\n", con);
  std::fputs("\n", con);
}

// Adds the "!" itself; the caller must first end an open progress line.
void print_fatal(std::FILE* con, const char* message) { std::fprintf(con, "[ERROR] %s!\n", message); }

}  // namespace vek::cli
