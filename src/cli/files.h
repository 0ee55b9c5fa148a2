// The program's file handling, shared by both command-line forms: outputs
// that never destroy a file they should not, the signals that end a run, and
// the identity checks that stop a run from overwriting its own input.
//
// A regular output is written to a file with no name (or, where the file
// system cannot do that, a hidden temporary beside it), synced, and only then
// linked into place: without permission to replace, the link itself refuses
// an existing name, so no check can be raced. A killed run leaves nothing, or
// at worst the hidden temporary. Anything that is not a regular file (a
// terminal, a pipe, a device, a descriptor by name) is written where it
// stands and never removed or truncated.
//
// files.cpp implements this on POSIX systems, files_windows.cpp on Windows,
// where the same rules hold as far as the system has the means (README, "On
// Windows"); files_common.cpp holds what both share.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vek::cli {

// Start-up: descriptors 0 to 2 that are closed get /dev/null, so that no file
// the program opens can become its console, and are remembered as closed; the
// handlers for every signal that would end the process are installed, except
// those already ignored; SIGXFSZ is ignored, so that a file size limit is a
// write error rather than a silent death.
void prepare_process();

// True when path ("-" stands for dash_fd) names standard input, output or
// error and that descriptor was closed when the program started: its data
// would silently be /dev/null's.
bool names_closed_stream(const char* path, int dash_fd);

// True when fd is a terminal (on Windows a console, not any character device).
bool is_terminal(int fd);

// The permission bits a new file gets when nothing else decides them.
mode_t default_file_mode();

struct FileId {
  bool exists = false;
  bool regular = false;
  uint64_t dev = 0;  // Windows: the volume's serial number
  uint64_t ino = 0;  // Windows: the file's index on it
};
FileId id_of_fd(int fd);
FileId id_of_path(const char* path);  // follows links
// True when both name one regular file, which writing one would destroy.
bool same_regular_file(const FileId& a, const FileId& b);
// True when path is the file the process's standard output goes to.
bool is_standard_output(const char* path);

struct OutputRules {
  bool replace = false;  // an existing name may be replaced or written (-f, the original form)
  mode_t mode = 0600;    // the permission bits of a new file; set-id bits are never given
};

enum class Refusal {
  none,
  system,        // errno says why
  exists,        // the name exists and may not be replaced
  foreign_link,  // a link another user planted in a shared sticky folder
  foreign_pipe,  // a named pipe planted likewise
};

struct OutputFile {
  std::FILE* file = nullptr;
  bool in_place = false;   // written where it stands: never linked, renamed or removed
  bool unnamed = false;    // a file with no name until it is committed
  bool replace = false;    // from OutputRules
  bool committed = false;  // a regular file this run wrote now stands at target
  mode_t mode = 0;
  std::string target;  // the name a successful run writes
  Refusal refusal = Refusal::none;
  std::vector<std::string> warnings;  // attributes the commit could not carry over
};

// Opens path ("-" is standard output) for writing, checking everything that
// can be checked before any work: the name's length, an existing name, a
// planted link, a read-only file. On failure returns false with out.refusal
// (and errno) set; out.target is then the name refused.
bool output_open(OutputFile& out, const char* path, const OutputRules& rules);
// Flushes and closes; a new file is synced, given `from`'s owner, group,
// permission bits and times when `from` is not null (else the rules' mode),
// and linked into place. False with out.refusal set when any step fails
// (nothing is left behind). Attributes that could not be set are warnings.
bool output_commit(OutputFile& out, const struct stat* from);
// Closes and forgets the new file of a failed run.
void output_discard(OutputFile& out);
// Removes the hidden temporary of the output being written, if there is one
// (also from a signal handler).
void remove_temp();

// The name as it may be printed: control characters escaped.
std::string printable(const char* name);

// Where output that is thrown away goes.
#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

}  // namespace vek::cli

#ifdef _WIN32
// The few POSIX names the two forms use that Windows lacks, with the meaning
// they can have there: its C library sees no symbolic links (stat follows
// them), and its descriptors are never inherited by a program started here.
#ifndef S_ISLNK
#define S_ISLNK(m) false
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
inline int lstat(const char* path, struct stat* st) { return stat(path, st); }
#endif
