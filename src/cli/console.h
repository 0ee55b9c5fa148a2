// The program's console texts. Everything goes to one stream: standard output,
// or standard error when the data itself goes to standard output.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vek::cli {

void print_banner(std::FILE* con);
void print_usage(std::FILE* con);
void print_mode_line(std::FILE* con, bool encoding, const char* input_path);
void print_progress(std::FILE* con, int64_t a, int64_t b);
void print_done(std::FILE* con);
void print_fatal(std::FILE* con, const char* message);

}  // namespace vek::cli
