// vek [OPTION]... [FILE]...   the conventional form (see --help and vek(1))
// vek c|d INPUT OUTPUT        the original form: exactly three arguments, the
//                             first one character long, not '-', and the
//                             name of no existing file
//
// Exit status: 0 success, 1 after an error, 2 for a wrong command line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "cli/classic.h"
#include "cli/conventional.h"
#include "cli/files.h"

namespace {

// A mode of the original form: one character, which no file is named. So
// `vek *.txt` matching three files never replaces the third.
bool is_mode_word(const char* arg) {
  struct stat st;
  return arg[0] != '\0' && arg[0] != '-' && arg[1] == '\0' && ::lstat(arg, &st) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  vek::cli::prepare_process();
  if (argc == 4 && is_mode_word(argv[1])) return vek::cli::classic_main(argv[1], argv[2], argv[3]);
  // A lone mode word, or nothing to read but a terminal: the original usage.
  const bool mode_word = argc == 2 && (std::strcmp(argv[1], "c") == 0 || std::strcmp(argv[1], "d") == 0) &&
                         is_mode_word(argv[1]);
  if (mode_word || (argc == 1 && vek::cli::is_terminal(0))) return vek::cli::classic_usage();
  return vek::cli::conventional_main(argc, argv);
}
