#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vek::cli {

namespace {

// The hidden temporary of the output being written, for the signal handler:
// a fixed buffer and a flag, as nothing else is safe to touch there. The name
// is registered before the file is created, so no moment exists in which a
// signal could leave it behind.
char g_temp_path[PATH_MAX + 32];
volatile std::sig_atomic_t g_temp_live = 0;
mode_t g_umask = 022;
bool g_closed[3] = {false, false, false};

extern "C" void on_fatal_signal(int sig) {
  if (g_temp_live) ::unlink(g_temp_path);
  // Die of the same signal, so that the caller sees how the run ended.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Every signal whose default action ends the process and that can be sent to
// it or raised by its own writes (SIGXFSZ is ignored instead).
const int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2};

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// The descriptor a name under /dev/fd or /proc stands for, read from the
// name itself: -1 when it is not one of this process's.
int fd_number(const std::string& p) {
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                  "/proc/" + std::to_string(::getpid()) + "/fd/"};
  for (const std::string& prefix : prefixes) {
    if (!starts_with(p, prefix) || p.size() == prefix.size() || p.size() > prefix.size() + 7) continue;
    int n = 0;
    for (size_t i = prefix.size(); i < p.size(); ++i) {
      if (p[i] < '0' || p[i] > '9') return -1;
      n = n * 10 + (p[i] - '0');
    }
    return n;
  }
  return -1;
}

// The descriptor path stands for, following the links (/dev/stdout and the
// like) that lead to one; -1 when it names a file.
int descriptor_named(const char* path) {
  std::string p = path;
  for (int hop = 0; hop < 8; ++hop) {
    const int n = fd_number(p);
    if (n >= 0) return n;
    char link[PATH_MAX];
    const ssize_t len = ::readlink(p.c_str(), link, sizeof link - 1);
    if (len <= 0) return -1;
    const std::string next(link, size_t(len));
    p = next[0] == '/' ? next : parent_of(p) + "/" + next;
  }
  return -1;
}

// Writing to the null device loses nothing, whatever name leads there.
bool is_null_device(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

bool fail(OutputFile& out, Refusal why) {
  out.refusal = why;
  return false;
}

// A fresh hidden name beside target; the pid and the clock make it unique
// between runs, O_EXCL (or the link) settles the rest.
std::string temp_name(const std::string& target, unsigned attempt) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long v = (unsigned long long)(now.tv_nsec) * 2654435761u ^
                         (unsigned long long)(::getpid()) << 20 ^ attempt * 40503u;
  std::string suffix;
  for (int i = 0; i < 8; ++i, v /= 36) suffix += kDigits[v % 36];
  std::string base = base_of(target);
  if (base.size() > 200) base.resize(200);  // stay within NAME_MAX
  return parent_of(target) + "/." + base + "." + suffix;
}

// Registers a new hidden name for the signal handler; false when too long.
bool register_temp(const std::string& target, unsigned attempt) {
  const std::string name = temp_name(target, attempt);
  if (name.size() >= sizeof g_temp_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(g_temp_path, name.c_str(), name.size() + 1);
  g_temp_live = 1;
  return true;
}

// An unnamed file in the target's folder, when the file system makes them and
// the program can link one (through /proc, or by the privileged empty path);
// else a hidden named one. -1 with errno set when neither can be created.
int create_new_file(OutputFile& out) {
  const std::string dir = parent_of(out.target);
  if (::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      out.unnamed = true;
      return fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    if (!register_temp(out.target, attempt)) return -1;
    const int fd = ::open(g_temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    g_temp_live = 0;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Gives an unnamed file the name `name`.
bool link_unnamed(int fd, const char* name) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return true;
  return errno == ENOENT && ::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0;
}

// Puts the finished file at out.target. Without permission to replace, the
// call that names it refuses an existing name itself.
bool place(OutputFile& out, int fd) {
  const char* target = out.target.c_str();
  if (out.unnamed && !out.replace) {
    if (link_unnamed(fd, target)) return true;
    return fail(out, errno == EEXIST ? Refusal::exists : Refusal::system);
  }
  if (out.unnamed) {  // linked to a hidden name, then renamed over the target
    bool linked = false;
    for (unsigned attempt = 0; attempt < 100 && !linked; ++attempt) {
      if (!register_temp(out.target, attempt)) return fail(out, Refusal::system);
      linked = link_unnamed(fd, g_temp_path);
      if (!linked) g_temp_live = 0;
      if (!linked && errno != EEXIST) return fail(out, Refusal::system);
    }
    if (!linked) return fail(out, Refusal::system);
  }
  if (!out.replace) {
    bool placed = ::renameat2(AT_FDCWD, g_temp_path, AT_FDCWD, target, RENAME_NOREPLACE) == 0;
    if (!placed && (errno == EINVAL || errno == ENOSYS) && ::link(g_temp_path, target) == 0) {
      placed = true;
      ::unlink(g_temp_path);
    }
    if (placed) g_temp_live = 0;
    if (!placed) {
      const Refusal why = errno == EEXIST ? Refusal::exists : Refusal::system;
      remove_temp();
      return fail(out, why);
    }
    return true;
  }
  if (::rename(g_temp_path, target) != 0) {
    remove_temp();
    return fail(out, Refusal::system);
  }
  g_temp_live = 0;
  return true;
}

void warn(OutputFile& out, const char* what) {
  out.warnings.push_back(std::string(what) + ": " + std::strerror(errno));
}

// The owner and group of `from` where the caller may give them, its
// permission bits without set-id bits, and its times. When the group cannot
// be given, group and others get only what both had, so that the file is
// shown to no one the input was hidden from.
bool set_attributes(OutputFile& out, int fd, const struct stat* from) {
  mode_t mode = out.mode;
  if (from != nullptr) {
    mode = from->st_mode & 0777;
    // Only root expects to give a file away: a user's failure here is normal.
    if (::fchown(fd, from->st_uid, gid_t(-1)) != 0 && ::geteuid() == 0)
      warn(out, "Cannot set the file owner");
    struct stat now;
    if (::fstat(fd, &now) == 0 && now.st_gid != from->st_gid && ::fchown(fd, uid_t(-1), from->st_gid) != 0) {
      warn(out, "Cannot set the file group");
      const mode_t shared = (from->st_mode >> 3 & 07) & (from->st_mode & 07);
      mode = (from->st_mode & 0700) | shared << 3 | shared;
    }
  }
  if (::fchmod(fd, mode) != 0) return false;
  if (from == nullptr) return true;
  const timespec times[2] = {from->st_atim, from->st_mtim};
  return ::futimens(fd, times) == 0;
}

// The kernel's protection of shared folders: in a sticky folder anyone may
// write, what neither the caller nor the folder's owner owns may have been
// planted there for the caller to use.
bool planted(const std::string& path, uid_t owner) {
  struct stat ds;
  return ::stat(parent_of(path).c_str(), &ds) == 0 &&
         (ds.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && owner != ::geteuid() &&
         owner != ds.st_uid;
}

// A link at the output is followed only where the kernel would let an open
// follow it (whatever the kernel is set to do): the program resolves the link
// itself, so it applies the rule itself.
bool follow_links(OutputFile& out, std::string& p) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat ls;
    if (::lstat(p.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return true;
    const std::string dir = parent_of(p);
    if (planted(p, ls.st_uid)) {
      out.target = p;
      return fail(out, Refusal::foreign_link);
    }
    char link[PATH_MAX];
    const ssize_t len = ::readlink(p.c_str(), link, sizeof link - 1);
    if (len <= 0) return fail(out, Refusal::system);
    const std::string next(link, size_t(len));
    p = next[0] == '/' ? next : dir + "/" + next;
  }
  errno = ELOOP;
  return fail(out, Refusal::system);
}

// Writes through a descriptor of this process, as it was opened: an
// appending one appends.
bool open_descriptor(OutputFile& out, int n) {
  out.in_place = true;
  const int flags = ::fcntl(n, F_GETFL);
  if ((n <= 2 && g_closed[n]) || flags == -1 || (flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return fail(out, Refusal::system);
  }
  if (n == 1) {
    out.file = stdout;
    return true;
  }
  const int fd = ::fcntl(n, F_DUPFD_CLOEXEC, 3);
  if (fd < 0 || (out.file = ::fdopen(fd, "wb")) == nullptr) {
    if (fd >= 0) ::close(fd);
    return fail(out, Refusal::system);
  }
  return true;
}

bool open_in_place(OutputFile& out) {
  out.in_place = true;
  const int fd = ::open(out.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || (out.file = ::fdopen(fd, "wb")) == nullptr) {
    if (fd >= 0) ::close(fd);
    return fail(out, Refusal::system);
  }
  return true;
}

}  // namespace

void remove_temp() {
  if (!g_temp_live) return;
  const int saved = errno;
  ::unlink(g_temp_path);
  g_temp_live = 0;
  errno = saved;
}

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      g_closed[fd] = true;
      // open() returns the lowest free descriptor: this one.
      const int got = ::open("/dev/null", O_RDWR);
      if (got != fd && got >= 0) ::close(got);
    }
  }
  g_umask = ::umask(0);
  ::umask(g_umask);
  std::signal(SIGXFSZ, SIG_IGN);
  for (const int sig : kFatalSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

bool names_closed_stream(const char* path, int dash_fd) {
  const int n = std::strcmp(path, "-") == 0 ? dash_fd : descriptor_named(path);
  return n >= 0 && n <= 2 && g_closed[n];
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

mode_t default_file_mode() { return 0666 & ~g_umask; }

FileId id_of_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  return {true, S_ISREG(st.st_mode), st.st_dev, st.st_ino};
}

FileId id_of_path(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return {};
  return {true, S_ISREG(st.st_mode), st.st_dev, st.st_ino};
}

bool output_open(OutputFile& out, const char* path, const OutputRules& rules) {
  out = OutputFile{};
  out.replace = rules.replace;
  out.mode = rules.mode & 0777;
  out.target = path;
  const bool dash = std::strcmp(path, "-") == 0;
  struct stat ls;
  const bool exists = !dash && ::lstat(path, &ls) == 0;
  // A name too long, a folder that is a file, a loop: known now, not after the work.
  if (!dash && !exists && errno != ENOENT) return fail(out, Refusal::system);
  if (exists && !rules.replace && !is_null_device(path)) return fail(out, Refusal::exists);
  const int n = dash ? 1 : descriptor_named(path);
  if (n >= 0) return open_descriptor(out, n);
  std::string target = path;
  if (exists && S_ISLNK(ls.st_mode) && !follow_links(out, target)) return false;
  out.target = target;
  if (exists) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return fail(out, Refusal::system);  // a dangling link
    // A pipe another user planted would hand them the data (a file is
    // replaced, never written, so one planted is harmless).
    if (S_ISFIFO(st.st_mode) && planted(target, st.st_uid)) return fail(out, Refusal::foreign_pipe);
    // Files under /proc cannot be replaced, only written.
    if (!S_ISREG(st.st_mode) || starts_with(resolved(parent_of(target)), "/proc/")) return open_in_place(out);
    // A file the caller could not open for writing is not replaced either.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(out, Refusal::system);
  }
  const int fd = create_new_file(out);
  if (fd < 0) return fail(out, Refusal::system);
  if ((out.file = ::fdopen(fd, "wb")) == nullptr) {
    ::close(fd);
    remove_temp();
    return fail(out, Refusal::system);
  }
  return true;
}

bool output_commit(OutputFile& out, const struct stat* from) {
  std::FILE* f = out.file;
  out.file = nullptr;
  if (f == stdout) return std::fflush(f) == 0 || fail(out, Refusal::system);
  if (out.in_place) return std::fclose(f) == 0 || fail(out, Refusal::system);
  const int fd = fileno(f);
  bool ok = std::fflush(f) == 0 && ::fsync(fd) == 0 && set_attributes(out, fd, from);
  if (!ok) out.refusal = Refusal::system;
  ok = ok && place(out, fd);
  const int saved = errno;
  // The data is on disk: a late close error changes nothing.
  std::fclose(f);
  errno = saved;
  if (!ok) remove_temp();
  out.committed = ok;
  return ok;
}

}  // namespace vek::cli
