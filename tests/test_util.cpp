#include "test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vek::test {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

namespace {
struct TempDirs {
  std::vector<std::string> dirs;
  ~TempDirs() {
    std::error_code ec;
    for (auto& d : dirs) fs::remove_all(d, ec);
  }
} g_temp_dirs;

std::string slurp_fd(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, size_t(n));
  }
  return s;
}
}  // namespace

std::string temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "vek-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  g_temp_dirs.dirs.push_back(tmpl);
  return tmpl;
}

static RunResult run_program(const std::string& prog, const std::vector<std::string>& args,
                             const std::string& stdin_file);

RunResult run_vek(const std::vector<std::string>& args, const std::string& stdin_file) {
  return run_program(VEK_BINARY, args, stdin_file);
}

RunResult run_vek_shell(const std::string& command) { return run_program("/bin/sh", {"-c", command}, ""); }

RunResult run_in(const std::string& dir, const std::string& command) {
  const std::string bin = fs::path(VEK_BINARY).parent_path().string();
  return run_vek_shell("cd '" + dir + "' || exit 99\nPATH='" + bin + "':\"$PATH\"\n" + command);
}

static RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& stdin_file) {
  const std::string dir = temp_dir();
  const std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(stdin_file.empty() ? "/dev/null" : stdin_file.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    std::string prog = program;
    argv.push_back(prog.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  int fd = ::open(out_path.c_str(), O_RDONLY);
  r.out = slurp_fd(fd);
  ::close(fd);
  fd = ::open(err_path.c_str(), O_RDONLY);
  r.err = slurp_fd(fd);
  ::close(fd);
  return r;
}

bool have_pty() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  const bool ok = ::grantpt(master) == 0 && ::unlockpt(master) == 0 && ::ptsname(master) != nullptr;
  ::close(master);
  return ok;
}

TtyResult run_vek_tty(const std::vector<std::string>& args, int tty_fds, const std::string& stdin_file) {
  const std::string dir = temp_dir();
  const std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
  const std::string slave_name = ::ptsname(master);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    termios t{};
    ::tcgetattr(slave, &t);
    t.c_oflag &= ~tcflag_t(OPOST);  // the bytes as written, no \n to \r\n
    ::tcsetattr(slave, TCSANOW, &t);
    const int files[3] = {::open(stdin_file.empty() ? "/dev/null" : stdin_file.c_str(), O_RDONLY),
                          ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                          ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
    for (int fd = 0; fd < 3; ++fd) ::dup2((tty_fds >> fd & 1) ? slave : files[fd], fd);
    std::vector<std::string> copy = args;
    std::string prog = VEK_BINARY;
    std::vector<char*> argv{prog.data()};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  TtyResult r;
  int wstatus = 0;
  bool exited = false;
  for (;;) {
    pollfd pfd{master, POLLIN, 0};
    if (::poll(&pfd, 1, exited ? 0 : 20) > 0 && (pfd.revents & POLLIN)) {
      char buf[65536];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        r.tty.append(buf, size_t(n));
        continue;
      }
    }
    if (exited) break;
    exited = ::waitpid(pid, &wstatus, WNOHANG) == pid;
  }
  ::close(master);
  r.run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  const std::vector<uint8_t> out = read_file(out_path), err = read_file(err_path);
  r.run.out.assign(out.begin(), out.end());
  r.run.err.assign(err.begin(), err.end());
  return r;
}

std::vector<Vector> golden_vectors() {
  std::vector<Vector> out;
  std::set<std::string> seen;
  for (const std::string& dir : {std::string(VEK_SHARED_VECTORS), std::string(VEK_TEST_VECTORS)}) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      if (n.size() > 4 && n.substr(n.size() - 4) == ".vek") names.push_back(n.substr(0, n.size() - 4));
    }
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      if (!seen.insert(n).second) continue;
      out.push_back({n, dir, fs::exists(dir + "/" + n)});
    }
  }
  return out;
}

std::vector<uint8_t> vector_input(const Vector& v) {
  if (v.has_input) return read_file(v.dir + "/" + v.name);
  if (v.name == "zeros-300000") return std::vector<uint8_t>(300000, 0);
  throw std::runtime_error("no input for vector " + v.name);
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

std::vector<uint8_t> text_bytes(size_t n, uint32_t seed) {
  static const char* const words[] = {"the ",    "quick ",       "brown ",  "fox ",   "jumps ",  "over ",
                                      "a ",      "lazy ",        "dog, ",   "and ",   "then ",   "runs ",
                                      "away.\n", "compression ", "window ", "match ", "literal "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  v.reserve(n + 16);
  while (v.size() < n) {
    const char* w = words[rng() % (sizeof words / sizeof *words)];
    while (*w && v.size() < n) v.push_back(uint8_t(*w++));
  }
  return v;
}

}  // namespace vek::test
