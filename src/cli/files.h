// The program's file handling, shared by both command-line forms: outputs
// that never destroy an existing file, the signals that end a run, and the
// identity checks that stop a run from overwriting its own input.
//
// A regular output is written to a hidden temporary file beside it and
// renamed over it only once it is complete and on disk; a failed or killed
// run removes only that temporary. A symbolic link at the output is kept and
// its target replaced in the same way. Anything else (a terminal, a pipe, a
// device, standard output, /proc/self/fd/N) is written where it stands and
// never removed or truncated.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace vek::cli {

// Start-up: descriptors 0 to 2 that are closed get /dev/null, so that no file
// the program opens can become its console; and the handlers for every signal
// that would end the process are installed, except those already ignored.
void prepare_process();

// The permission bits a new file gets when nothing else decides them.
mode_t default_file_mode();

struct FileId {
  bool exists = false;
  bool regular = false;
  dev_t dev = 0;
  ino_t ino = 0;
};
FileId id_of_fd(int fd);
FileId id_of_path(const char* path);  // follows links
// True when both name one regular file, which writing one would destroy.
bool same_regular_file(const FileId& a, const FileId& b);
// True when path is the file the process's standard output goes to.
bool is_standard_output(const char* path);

struct OutputFile {
  std::FILE* file = nullptr;
  bool in_place = false;  // written where it stands: never renamed or removed
  std::string target;     // the file a successful run replaces
};

// Where path would be written: false when it must be written in place.
bool output_is_replaced(const char* path);

// Opens path ("-" is standard output) for writing. A replaced output's new
// file gets the permission bits `mode`. On failure returns false with errno set.
bool output_open(OutputFile& out, const char* path, mode_t mode);
// Flushes and closes; a replaced output is synced, given the input's times
// (and owner, when run as root) if `from` is not null, and renamed over its
// target. False with errno set when any step fails (the temporary is gone).
bool output_commit(OutputFile& out, const struct stat* from);
// Closes and removes the temporary file of a failed run.
void output_discard(OutputFile& out);

// The name as it may be printed: control characters escaped.
std::string printable(const char* name);

}  // namespace vek::cli
