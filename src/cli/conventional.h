// `vek [OPTION]... [FILE]...`: the command line of xz, zstd, gzip and bzip2.
// Every message goes to standard error as "vek: NAME: reason"; the data alone
// goes to standard output.
#pragma once

namespace vek::cli {

int conventional_main(int argc, char** argv);

}  // namespace vek::cli
