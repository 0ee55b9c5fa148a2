// The original form, `vek c|d INPUT OUTPUT`, whose console texts (banner, mode
// line, progress, ", done.", "[ERROR] ...!") stay exactly as they always were.
#pragma once

namespace vek::cli {

// Prints the banner and the usage text; the exit status for it.
int classic_usage();
// One run of the form; returns the exit status (or exits with 1).
int classic_main(const char* mode_arg, const char* in_path, const char* out_path);

}  // namespace vek::cli
