// `vek [OPTION]... [FILE]...`: the command line of xz, zstd, gzip and bzip2.
// Every message goes to standard error as "vek: NAME: reason"; the data alone
// goes to standard output.
#pragma once

#include "cli/options.h"

namespace vek::cli {

// defaults: what the program's name implies (see defaults_for_name).
int conventional_main(int argc, char** argv, const Options& defaults);

}  // namespace vek::cli
