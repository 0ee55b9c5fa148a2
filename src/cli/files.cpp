#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vek::cli {

namespace {

// The temporary file of the output being written, for the signal handler:
// a fixed buffer and a flag, as nothing else is safe to touch there. The name
// is registered before the file is created, so no moment exists in which a
// signal could leave it behind.
char g_temp_path[PATH_MAX + 32];
volatile std::sig_atomic_t g_temp_live = 0;
mode_t g_umask = 022;

extern "C" void on_fatal_signal(int sig) {
  if (g_temp_live) ::unlink(g_temp_path);
  // Die of the same signal, so that the caller sees how the run ended.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Every signal whose default action ends the process and that can be sent
// to it or raised by its own writes.
const int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXFSZ};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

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

// Names under /proc (such as /dev/stdout or /proc/self/fd/3) stand for open
// descriptors: replacing them by rename would be wrong or impossible.
bool names_a_descriptor(const char* path) {
  struct stat ls;
  if (::lstat(path, &ls) == 0 && S_ISLNK(ls.st_mode)) {
    char link[PATH_MAX];
    const ssize_t n = ::readlink(path, link, sizeof link - 1);
    if (n > 0 && starts_with(std::string(link, size_t(n)), "/proc/")) return true;
  }
  return starts_with(resolved(parent_of(path)), "/proc/");
}

// A fresh hidden name beside target; the pid and the clock make it unique
// between runs, O_EXCL settles the rest.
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

int open_temp(const std::string& target) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temp_name(target, attempt);
    if (name.size() >= sizeof g_temp_path) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(g_temp_path, name.c_str(), name.size() + 1);
    g_temp_live = 1;
    const int fd = ::open(g_temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    g_temp_live = 0;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void remove_temp() {
  if (!g_temp_live) return;
  const int saved = errno;
  ::unlink(g_temp_path);
  g_temp_live = 0;
  errno = saved;
}

}  // namespace

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() returns the lowest free descriptor: this one.
      const int got = ::open("/dev/null", O_RDWR);
      if (got != fd && got >= 0) ::close(got);
    }
  }
  g_umask = ::umask(0);
  ::umask(g_umask);
  for (const int sig : kFatalSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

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

bool same_regular_file(const FileId& a, const FileId& b) {
  return a.exists && b.exists && a.regular && a.dev == b.dev && a.ino == b.ino;
}

bool is_standard_output(const char* path) {
  if (std::strcmp(path, "-") == 0) return true;
  const FileId out = id_of_fd(1), named = id_of_path(path);
  return out.exists && named.exists && out.dev == named.dev && out.ino == named.ino;
}

bool output_is_replaced(const char* path) {
  if (std::strcmp(path, "-") == 0 || names_a_descriptor(path)) return false;
  struct stat st;
  return ::stat(path, &st) != 0 || S_ISREG(st.st_mode);
}

bool output_open(OutputFile& out, const char* path, mode_t mode) {
  out = OutputFile{};
  if (!output_is_replaced(path)) {
    out.in_place = true;
    out.target = path;
    if (is_standard_output(path)) {
      out.file = stdout;
      return true;
    }
    const int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    out.file = ::fdopen(fd, "wb");
    if (out.file == nullptr) ::close(fd);
    return out.file != nullptr;
  }
  out.target = path;
  struct stat ls;
  if (::lstat(path, &ls) == 0 && S_ISLNK(ls.st_mode)) {
    // The link stays; what it points to is replaced. A dangling link has
    // nothing to replace and is refused.
    out.target = resolved(path);
    if (out.target.empty()) return false;
  }
  const int fd = open_temp(out.target);
  if (fd < 0) return false;
  if (::fchmod(fd, mode & 07777) != 0 || (out.file = ::fdopen(fd, "wb")) == nullptr) {
    ::close(fd);
    remove_temp();
    return false;
  }
  return true;
}

bool output_commit(OutputFile& out, const struct stat* from) {
  std::FILE* f = out.file;
  out.file = nullptr;
  if (f == stdout) return std::fflush(f) == 0;
  if (out.in_place) return std::fclose(f) == 0;
  bool ok = std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
  if (ok && from != nullptr) {
    const int fd = fileno(f);
    // The owner first: changing it may clear the set-id bits the mode restores.
    if (::geteuid() == 0 && ::fchown(fd, from->st_uid, from->st_gid) != 0) ok = false;
    const timespec times[2] = {from->st_atim, from->st_mtim};
    if (ok && (::fchmod(fd, from->st_mode & 0777) != 0 || ::futimens(fd, times) != 0)) ok = false;
  }
  if (std::fclose(f) != 0) ok = false;
  if (ok && ::rename(g_temp_path, out.target.c_str()) != 0) ok = false;
  if (ok) {
    g_temp_live = 0;
  } else {
    remove_temp();
  }
  return ok;
}

void output_discard(OutputFile& out) {
  std::FILE* f = out.file;
  out.file = nullptr;
  if (f == nullptr) return;
  if (f == stdout) {
    std::fflush(f);
  } else {
    std::fclose(f);
  }
  if (!out.in_place) remove_temp();
}

std::string printable(const char* name) {
  std::string s;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7F) {
      s += char(c);
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\t') {
      s += "\\t";
    } else if (c == '\r') {
      s += "\\r";
    } else {
      static const char kHex[] = "0123456789abcdef";
      s += "\\x";
      s += kHex[c >> 4];
      s += kHex[c & 15];
    }
  }
  return s;
}

}  // namespace vek::cli
