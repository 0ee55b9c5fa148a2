#include "test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vek::test {

void exec_program(const std::string& program, const std::vector<std::string>& args) {
  std::string prog = program;
  std::vector<std::string> copy = args;
  std::vector<char*> argv{prog.data()};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(prog.c_str(), argv.data());
  ::_exit(127);
}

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
    exec_program(program, args);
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

bool full_vectors_present() { return fs::exists(std::string(VEK_SHARED_VECTORS) + "/MANIFEST.tsv"); }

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
    exec_program(VEK_BINARY, args);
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

std::string sha256_hex(const std::vector<uint8_t>& data) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<uint8_t> m = data;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  const uint64_t bits = uint64_t(data.size()) * 8;
  for (int i = 7; i >= 0; --i) m.push_back(uint8_t(bits >> (8 * i)));
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t at = 0; at < m.size(); at += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(m[at + 4 * i]) << 24 | uint32_t(m[at + 4 * i + 1]) << 16 |
             uint32_t(m[at + 4 * i + 2]) << 8 | m[at + 4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  std::string out;
  char buf[9];
  for (uint32_t x : h) {
    std::snprintf(buf, sizeof buf, "%08x", x);
    out += buf;
  }
  return out;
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

std::vector<uint8_t> float_grid_bytes(int rows, int cols, float grow) {
  std::vector<uint8_t> v;
  v.reserve(size_t(rows) * size_t(cols) * 4);
  for (int r = 0; r < rows; ++r) {
    const float swing = grow * float(r);
    for (int c = 0; c < cols; ++c) {
      const float x = 6.2831853f * float(c) / float(cols);
      const float f =
          -30.0f + swing * (std::sin(3 * x + float(r) * 0.05f) + 0.5f * std::cos(7 * x - float(r) * 0.03f) +
                            0.25f * std::sin(13 * x + float(r) * 0.11f));
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      for (int b = 3; b >= 0; --b) v.push_back(uint8_t(bits >> (8 * b)));
    }
  }
  return v;
}

std::vector<uint8_t> x86_bytes(size_t n, uint32_t seed) {
  static const std::vector<std::vector<uint8_t>> plain = {{0x55},
                                                          {0x48, 0x89, 0xE5},
                                                          {0x48, 0x83, 0xEC, 0x20},
                                                          {0x8B, 0x45, 0xF8},
                                                          {0x89, 0xC7},
                                                          {0x31, 0xC0},
                                                          {0xC3},
                                                          {0x90},
                                                          {0x48, 0x8D, 0x05},
                                                          {0x0F, 0x1F, 0x00},
                                                          {0x5D},
                                                          {0x41, 0x54}};
  std::mt19937 rng(seed);
  int32_t targets[16];
  for (auto& t : targets) t = int32_t(rng() % 200000);
  std::vector<uint8_t> v;
  v.reserve(n + 16);
  auto put32 = [&](uint32_t x) {
    for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
  };
  while (v.size() < n) {
    const uint32_t r = rng() % 100;
    const int32_t here = int32_t(v.size());
    if (r < 22) {  // call or jump to a recurring target
      v.push_back(r < 16 ? 0xE8 : 0xE9);
      put32(uint32_t(targets[rng() % 16] - (here + 5)));
    } else if (r < 28) {  // conditional jump nearby
      v.push_back(0x0F);
      v.push_back(uint8_t(0x80 + rng() % 16));
      put32(uint32_t(int32_t(rng() % 512) - 256));
    } else if (r < 30) {  // a displacement that does not qualify
      v.push_back(0xE8);
      put32(rng() | 0x01000000u);
    } else if (r == 30 && rng() % 8 == 0) {  // a header, qualifying or not
      const uint8_t value = rng() % 2 ? 8 : uint8_t(rng());
      for (uint8_t b : {uint8_t('M'), uint8_t('Z'), uint8_t(0x90), uint8_t(0), uint8_t(3), uint8_t(0),
                        uint8_t(0), uint8_t(0), value, uint8_t(0)})
        v.push_back(b);
    } else {
      const auto& ins = plain[rng() % plain.size()];
      v.insert(v.end(), ins.begin(), ins.end());
    }
  }
  v.resize(n);
  return v;
}

namespace {

template <class Handle, class Call>
vek_status feed(Handle* h, Call call, const std::vector<uint8_t>& src, Chunking c, std::vector<uint8_t>& dst,
                size_t* used) {
  dst.clear();
  size_t fed = 0;
  uint8_t buf[1 << 16];
  const size_t out_size = std::min(c.out, sizeof buf);
  vek_status s = VEK_OK;
  int idle = 0;
  while (s == VEK_OK) {
    const size_t n = std::min(c.in, src.size() - fed);
    const vek_action a = fed + n == src.size() ? VEK_FINISH : VEK_RUN;
    vek_in_buffer in{src.data() + fed, n, 0};
    vek_out_buffer out{buf, out_size, 0};
    s = call(h, &out, &in, a);
    dst.insert(dst.end(), buf, buf + out.pos);
    fed += in.pos;
    // A call may code a block whose bytes the coder still holds, but not a
    // thousand in a row.
    idle = in.pos == 0 && out.pos == 0 ? idle + 1 : 0;
    if (s == VEK_OK && idle == 1000) {
      ADD_FAILURE() << "no progress with the whole input given";
      break;
    }
  }
  if (used != nullptr) *used = fed;
  return s;
}

}  // namespace

vek_status stream_through(vek_encoder* e, const std::vector<uint8_t>& src, Chunking c,
                          std::vector<uint8_t>& dst, size_t* used) {
  return feed(e, vek_compress_stream, src, c, dst, used);
}

vek_status stream_through(vek_decoder* d, const std::vector<uint8_t>& src, Chunking c,
                          std::vector<uint8_t>& dst, size_t* used) {
  return feed(d, vek_decompress_stream, src, c, dst, used);
}

std::vector<uint8_t> compress_chunked(vek_encoder* e, const std::vector<uint8_t>& src, Chunking c) {
  std::vector<uint8_t> out;
  EXPECT_EQ(stream_through(e, src, c, out), VEK_STREAM_END);
  return out;
}

}  // namespace vek::test
