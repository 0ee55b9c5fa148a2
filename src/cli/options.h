// The conventional command line, as users of xz, zstd, gzip and bzip2 type
// it: `vek [OPTION]... [FILE]...`. One table lists the options; a new one
// is a row there and a case in apply_option.
#pragma once

#include <string>
#include <vector>

namespace vek::cli {

enum class Action { compress, decompress, test, list };

struct Options {
  Action action = Action::compress;
  bool to_stdout = false;        // -c
  bool force = false;            // -f
  bool remove_input = false;     // --rm
  bool quiet = false;            // -q
  bool verbose = false;          // -v
  bool help = false;             // -h
  bool version = false;          // -V
  int threads = -1;              // -T N; -1: the program's own choice, 0: every usable core
  int level = 9;                 // -1 .. -9, --fast, --best
  const char* output = nullptr;  // -o OUT
  std::vector<const char*> files;
};

// The defaults the program's own name sets: `unvek` restores, `vekcat`
// restores to standard output, as unxz and xzcat do; options still apply.
Options defaults_for_name(const char* argv0);

// Reads argv[1..argc-1]. False with a message (without the program name)
// when the command line is wrong.
bool parse_options(int argc, char** argv, Options& o, std::string& error);

// The --help text.
const char* help_text();

}  // namespace vek::cli
