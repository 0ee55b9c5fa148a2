// vek [OPTION]... [FILE]...   the conventional form (see --help and vek(1))
// vek c|d INPUT OUTPUT        the original form: exactly three arguments, the
//                             first not beginning with '-'
//
// Exit status: 0 success, 1 after an error, 2 for a wrong command line.
#include <unistd.h>

#include <cstring>

#include "cli/classic.h"
#include "cli/conventional.h"
#include "cli/files.h"

int main(int argc, char** argv) {
  vek::cli::prepare_process();
  if (argc == 4 && argv[1][0] != '-') return vek::cli::classic_main(argv[1], argv[2], argv[3]);
  // A lone mode word, or nothing to read but a terminal: the original usage.
  const bool mode_word = argc == 2 && (std::strcmp(argv[1], "c") == 0 || std::strcmp(argv[1], "d") == 0);
  if (mode_word || (argc == 1 && ::isatty(0))) return vek::cli::classic_usage();
  return vek::cli::conventional_main(argc, argv);
}
