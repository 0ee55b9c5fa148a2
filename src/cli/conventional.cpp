#include "cli/conventional.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/codec.h"
#include "cli/files.h"
#include "cli/options.h"

#ifndef VEK_VERSION
#error "VEK_VERSION must be defined by the build"
#endif

namespace vek::cli {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSuffix = ".vek";
constexpr size_t kSuffixLength = 4;

// The one progress line on a terminal: redrawn at most four times a second,
// and wiped before any other text.
struct Meter {
  bool enabled = false;
  size_t width = 0;
  Clock::time_point last{};
};
Meter g_meter;

void meter_clear() {
  if (g_meter.width == 0) return;
  std::fprintf(stderr, "\r%*s\r", int(g_meter.width), "");
  g_meter.width = 0;
}

std::string human(int64_t n) {
  char buf[32];
  if (n < 10240)
    std::snprintf(buf, sizeof buf, "%lld B", (long long)n);
  else if (n < (int64_t{10} << 20))
    std::snprintf(buf, sizeof buf, "%.1f KiB", double(n) / 1024);
  else if (n < (int64_t{10} << 30))
    std::snprintf(buf, sizeof buf, "%.1f MiB", double(n) / 1048576);
  else
    std::snprintf(buf, sizeof buf, "%.1f GiB", double(n) / 1073741824);
  return buf;
}

void meter_show(const std::string& name, int64_t total, const Progress& p) {
  if (!g_meter.enabled) return;
  const Clock::time_point now = Clock::now();
  if (now - g_meter.last < std::chrono::milliseconds(250)) return;
  g_meter.last = now;
  // Compressing, in counts the plain bytes; restoring, the compressed ones:
  // either way the share of the input done.
  std::string line = name + ": ";
  if (total > 0) {
    char pct[16];
    std::snprintf(pct, sizeof pct, "%.1f%% ", 100.0 * double(p.in) / double(total));
    line += pct;
  }
  line += human(p.in) + " -> " + human(p.out);
  const size_t width = line.size();
  if (width < g_meter.width) line.append(g_meter.width - width, ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  g_meter.width = std::max(width, g_meter.width);
}

void report(const std::string& name, const std::string& text) {
  meter_clear();
  std::fprintf(stderr, "vek: %s: %s\n", name.c_str(), text.c_str());
}

bool ends_with_suffix(const std::string& s) {
  return s.size() >= kSuffixLength && s.compare(s.size() - kSuffixLength, kSuffixLength, kSuffix) == 0;
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A read or write failure says what the system said.
std::string failure_text(const Codec& c, Status s, int err) {
  std::string text = codec_message(c, s);
  if ((s == Status::read_failed || s == Status::write_failed) && err != 0)
    text += std::string(": ") + std::strerror(err);
  return text;
}

enum class Dest { file, standard_output, nothing };

struct Job {
  const Options& o;
  const char* path = "-";
  bool from_stdin = true;
  bool encoding = true;
  std::string shown{};  // the input's name as printed
  Dest dest = Dest::file;
  std::string out_path{};  // when dest is file
  std::string out_shown{};
  std::FILE* in = nullptr;
  struct stat in_st {};
  OutputFile out{};
  Codec codec{};
};

// More threads than the library can use are taken as its most, as xz and
// zstd cap theirs.
int thread_count(const Options& o) {
  const unsigned wanted = o.threads == 0  ? unsigned(vek_usable_cores())
                          : o.threads < 0 ? default_threads()
                                          : unsigned(o.threads);
  return int(std::min(wanted, unsigned(VEK_MAX_THREADS)));
}

// Said once, and only when asked for (-v): the run goes on with the most.
void note_thread_cap(const Options& o) {
  if (o.verbose && o.action == Action::compress && o.threads > VEK_MAX_THREADS)
    std::fprintf(stderr, "vek: -T %d: at most %d threads are used\n", o.threads, VEK_MAX_THREADS);
}

// Decides where the job's output goes; false (reported) when it cannot.
bool choose_output(Job& j) {
  const Options& o = j.o;
  if (o.action == Action::test || o.action == Action::list) {
    j.dest = Dest::nothing;
  } else if (o.output != nullptr && std::strcmp(o.output, "-") != 0) {
    j.out_path = o.output;
  } else if (o.output != nullptr || o.to_stdout || j.from_stdin) {
    j.dest = Dest::standard_output;
  } else if (j.encoding) {
    if (ends_with_suffix(j.path)) {
      report(j.shown, "already has the .vek suffix, skipped");
      return false;
    }
    j.out_path = std::string(j.path) + kSuffix;
  } else {
    const std::string base = base_name(j.path);
    if (!ends_with_suffix(base) || base.size() == kSuffixLength) {
      report(j.shown, "name does not end in .vek (name the output with -o, or use -c)");
      return false;
    }
    j.out_path = std::string(j.path, std::strlen(j.path) - kSuffixLength);
  }
  j.out_shown = j.dest == Dest::file ? printable(j.out_path.c_str()) : "(stdout)";
  return true;
}

bool open_input(Job& j) {
  if (names_closed_stream(j.path, 0)) {
    report(j.shown, failure_text(j.codec, Status::read_failed, EBADF));
    return false;
  }
  if (!j.encoding && j.from_stdin && !j.o.force && is_terminal(0)) {
    report(j.shown, "compressed data is not read from a terminal (use -f to force)");
    return false;
  }
  // A device or a pipe by name goes only where the user sends it explicitly.
  const bool regular_only = !j.from_stdin && j.o.output == nullptr && j.dest == Dest::file && !j.o.force;
  // A link, symbolic or hard, is not taken to a new file without -f: --rm
  // would remove only the name given, and the data may belong elsewhere.
  const bool no_links = !j.from_stdin && j.dest == Dest::file && !j.o.force;
  const char* const link_skipped = "is a symbolic link, skipped (use -f or -c)";
  // Looked at by name first, so that a pipe with no writer is skipped rather
  // than waited on in open(); what was opened is looked at again below.
  struct stat named;
  const char* const skipped = "not a regular file, skipped (use -f, -c or -o)";
  if (no_links && ::lstat(j.path, &named) == 0 && S_ISLNK(named.st_mode)) {
    report(j.shown, link_skipped);
    return false;
  }
  if (regular_only && ::stat(j.path, &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
    report(j.shown, skipped);
    return false;
  }
  if (!j.from_stdin) {
    // O_NOFOLLOW: a link swapped in after the look above is refused too.
    const int fd = ::open(j.path, O_RDONLY | O_NOCTTY | O_CLOEXEC | (no_links ? O_NOFOLLOW : 0));
    if (fd < 0 && errno == ELOOP && no_links) {
      report(j.shown, link_skipped);
      return false;
    }
    if (fd >= 0 && (j.in = ::fdopen(fd, "rb")) == nullptr) ::close(fd);
  } else {
    j.in = stdin;
  }
  if (j.in == nullptr || ::fstat(fileno(j.in), &j.in_st) != 0) {
    report(j.shown, std::strerror(errno));
    return false;
  }
  if (S_ISDIR(j.in_st.st_mode)) {
    report(j.shown, std::strerror(EISDIR));
    return false;
  }
  if (regular_only && !S_ISREG(j.in_st.st_mode)) {
    report(j.shown, skipped);
    return false;
  }
  if (no_links && S_ISREG(j.in_st.st_mode) && j.in_st.st_nlink > 1) {
    report(j.shown, "has more than one hard link, skipped (use -f or -c)");
    return false;
  }
  return true;
}

// Refusals made before the output is touched.
bool output_allowed(Job& j) {
  if (j.dest == Dest::nothing) return true;
  const FileId in_id = id_of_fd(fileno(j.in));
  const FileId out_id = j.dest == Dest::standard_output ? id_of_fd(1) : id_of_path(j.out_path.c_str());
  if (same_regular_file(in_id, out_id)) {
    report(j.shown, "input and output are the same file");
    return false;
  }
  return true;
}

// Says why output_open or output_commit refused.
void report_output_failure(const Job& j, Status s, int err) {
  const std::string name = printable(j.out.target.c_str());
  switch (j.out.refusal) {
    case Refusal::exists: report(j.out_shown, "already exists (use -f to replace it)"); return;
    case Refusal::foreign_link:
      report(name, "a symbolic link another user owns in a shared folder, not followed");
      return;
    case Refusal::foreign_pipe:
      report(name, "a named pipe another user owns in a shared folder, not written");
      return;
    case Refusal::none:
    case Refusal::system: break;
  }
  // A descriptor that cannot take data fails as a write to it would.
  report(j.out_shown, err == EBADF      ? failure_text(j.codec, Status::write_failed, err)
                      : s == Status::ok ? std::string(std::strerror(err))
                                        : failure_text(j.codec, s, err));
}

// A test or a listing opens nothing: the codec writes nowhere.
bool open_output(Job& j) {
  if (j.dest == Dest::nothing) return true;
  OutputRules rules;
  rules.replace = j.o.force;
  rules.mode = S_ISREG(j.in_st.st_mode) && !j.from_stdin ? j.in_st.st_mode & 0777 : default_file_mode();
  if (!output_open(j.out, j.dest == Dest::file ? j.out_path.c_str() : "-", rules)) {
    report_output_failure(j, Status::ok, errno);
    return false;
  }
  if (j.encoding && !j.o.force && is_terminal(fileno(j.out.file))) {
    output_discard(j.out);
    report(j.out_shown, "compressed data is not written to a terminal (use -f to force)");
    return false;
  }
  return true;
}

void print_summary(const Job& j, const Progress& p, Clock::time_point start) {
  const int64_t in = p.in;
  const int64_t plain = j.encoding ? in : p.out, packed = j.encoding ? p.out : in;
  const double seconds = std::max(std::chrono::duration<double>(Clock::now() - start).count(), 1e-6);
  char ratio[32] = "";
  if (plain > 0) std::snprintf(ratio, sizeof ratio, " (%.2f%%)", 100.0 * double(packed) / double(plain));
  meter_clear();
  std::fprintf(stderr, "%s: %lld -> %lld bytes%s, %.1f MB/s\n", j.shown.c_str(), (long long)in,
               (long long)p.out, ratio, double(plain) / seconds / 1e6);
}

// What -l prints: one row a file, and a total for several.
struct Listing {
  bool header_shown = false;
  int files = 0;
  Progress total{};
};
Listing g_listing;

std::string list_size(const Options& o, int64_t n) { return o.verbose ? std::to_string(n) : human(n); }

void print_list_row(const Options& o, const Progress& p, const std::string& name) {
  char ratio[16] = "---";
  if (p.out > 0) std::snprintf(ratio, sizeof ratio, "%.3f", double(p.in) / double(p.out));
  std::printf("%7lld  %12s  %12s  %5s  %s\n", (long long)p.streams, list_size(o, p.in).c_str(),
              list_size(o, p.out).c_str(), ratio, name.c_str());
}

void list_file(const Options& o, const Progress& p, const std::string& name) {
  meter_clear();
  if (!g_listing.header_shown)
    std::printf("%7s  %12s  %12s  %5s  %s\n", "Streams", "Compressed", "Restored", "Ratio", "Filename");
  g_listing.header_shown = true;
  print_list_row(o, p, name);
  ++g_listing.files;
  g_listing.total.streams += p.streams;
  g_listing.total.in += p.in;
  g_listing.total.out += p.out;
}

void list_total(const Options& o) {
  if (g_listing.files < 2) return;
  std::printf("%s\n", std::string(56, '-').c_str());
  print_list_row(o, g_listing.total, std::to_string(g_listing.files) + " files");
}

// Runs the codec over the job's files; false (reported) on any failure.
bool transcode(Job& j) {
  const Clock::time_point start = Clock::now();
  if (!output_allowed(j)) return false;
  errno = 0;
  Status s = codec_open(j.codec, j.encoding, thread_count(j.o), j.o.level, true, j.in);
  if (s == Status::ok && !open_output(j)) return false;
  if (s == Status::ok) s = codec_begin_output(j.codec, j.out.file);  // null for nothing
  Progress p{};
  const int64_t total = S_ISREG(j.in_st.st_mode) ? int64_t(j.in_st.st_size) : 0;
  while (s == Status::ok && !p.done) {
    s = codec_step(j.codec, &p);
    if (s == Status::ok) meter_show(j.shown, total, p);
  }
  if (s != Status::ok) {
    const int err = errno;
    output_discard(j.out);
    report(s == Status::write_failed ? j.out_shown : j.shown, failure_text(j.codec, s, err));
    return false;
  }
  if (j.dest == Dest::nothing) {
    if (j.o.action == Action::list) list_file(j.o, p, j.shown);
    if (j.o.action == Action::test && (j.o.verbose || g_meter.enabled)) print_summary(j, p, start);
    meter_clear();
    return true;
  }
  const bool keep_times = j.dest == Dest::file && !j.from_stdin && S_ISREG(j.in_st.st_mode);
  const bool committed = output_commit(j.out, keep_times ? &j.in_st : nullptr);
  const int err = errno;
  if (!j.o.quiet)  // as with xz and zstd, -q hides warnings, not errors
    for (const std::string& w : j.out.warnings) report(j.out_shown, w);
  if (!committed) {
    report_output_failure(j, Status::write_failed, err);
    return false;
  }
  if (j.o.verbose || g_meter.enabled) print_summary(j, p, start);
  meter_clear();
  return true;
}

bool process(const Options& o, const char* path) {
  if (*path == '\0') {  // a glob or a variable that came out empty
    meter_clear();
    std::fputs("vek: empty file name, skipped\n", stderr);
    return false;
  }
  Job j{o};
  j.path = path;
  j.from_stdin = std::strcmp(path, "-") == 0;
  j.encoding = o.action == Action::compress;
  j.shown = j.from_stdin ? "(stdin)" : printable(path);
  bool ok = choose_output(j) && open_input(j) && transcode(j);
  codec_end(j.codec);
  if (j.out.file != nullptr) output_discard(j.out);
  const FileId read_id = j.in != nullptr ? id_of_fd(fileno(j.in)) : FileId{};
  if (j.in != nullptr && j.in != stdin) std::fclose(j.in);
  // Only data that now sits in a regular file this run wrote lets the input
  // go, and only while its name still leads to the file that was read.
  if (ok && o.remove_input && j.out.committed) {
    const FileId now = id_of_path(path);
    if (!now.exists || now.dev != read_id.dev || now.ino != read_id.ino) {
      report(j.shown, "not removed: the name no longer leads to the file that was read");
      ok = false;
    } else if (::unlink(path) != 0) {
      report(j.shown, std::string("not removed: ") + std::strerror(errno));
      ok = false;
    }
  }
  return ok;
}

// Text asked for on standard output (the usage, the version, a listing) that
// cannot go there fails as data would, saying why.
bool text_written() {
  const bool closed = names_closed_stream("-", 1);
  errno = 0;
  if (!closed && std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  const int err = closed ? EBADF : errno;
  std::string text = status_message(Status::write_failed);
  if (err != 0) text += std::string(": ") + std::strerror(err);
  report("(stdout)", text);
  return false;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "vek: %s\nTry 'vek --help' for more information.\n", message.c_str());
  return 2;
}

}  // namespace

int conventional_main(int argc, char** argv, const Options& defaults) {
  Options o = defaults;
  std::string error;
  if (!parse_options(argc, argv, o, error)) return usage_error(error);
  if (o.help) {
    std::fputs(help_text(), stdout);
    return text_written() ? 0 : 1;
  }
  if (o.version) {
    std::printf("vek %s\n", VEK_VERSION);
    return text_written() ? 0 : 1;
  }
  // Nothing named and nothing to read but a terminal: typing data into a
  // compressor is rarely meant (-f reads it).
  if (o.files.empty() && o.action == Action::compress && !o.force && is_terminal(0)) {
    std::fprintf(stderr,
                 "vek: no FILE named, and standard input is a terminal (use -f to read it)\n"
                 "Try 'vek --help' for more information.\n");
    return 1;
  }
  if (o.files.empty()) o.files.push_back("-");
  if (o.output != nullptr && o.files.size() > 1)
    return usage_error("-o names the output of one input FILE only");
  if (o.output != nullptr && o.to_stdout) return usage_error("-c and -o cannot be combined");
  // An empty name can never be made: say so before the work, not after it.
  if (o.output != nullptr && *o.output == '\0') return usage_error("-o needs a file name");
  g_meter.enabled = !o.quiet && is_terminal(2);
  bool all_ok = true;
  note_thread_cap(o);
  for (const char* f : o.files) all_ok = process(o, f) && all_ok;
  if (o.action == Action::list) {
    list_total(o);
    if (!text_written()) all_ok = false;
  }
  return all_ok ? 0 : 1;
}

}  // namespace vek::cli
