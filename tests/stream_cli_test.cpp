// The vek program on standard input and output ("-") and in shell pipelines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"
#include "vek/vek.hpp"

namespace vek::test {
namespace {

namespace fs = std::filesystem;

std::string to_string(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

// Starts a child with the given argv and standard streams; returns its pid.
pid_t spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
            const std::string& err) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open(in.c_str(), O_RDONLY), 0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int w = 0;
  ::waitpid(pid, &w, 0);
  return WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
}

// Runs a command line through /bin/sh -c; VEK in it stands for the program.
RunResult sh(const std::string& command) {
  const std::string dir = temp_dir();
  const std::string cmd = replace_all(command, "VEK", std::string("'") + VEK_BINARY + "'");
  RunResult r;
  r.status = wait_status(spawn({"/bin/sh", "-c", cmd}, "/dev/null", dir + "/stdout", dir + "/stderr"));
  r.out = to_string(read_file(dir + "/stdout"));
  r.err = to_string(read_file(dir + "/stderr"));
  return r;
}

// Catches console text mixed into data on standard output, data or console on
// the wrong stream, and "-" read or written differently from a file: every
// run must write the same bytes and the same console as the file-to-file run.
TEST(CliStreams, DashPathsCarryTheData) {
  struct Case {
    const char* name;
    char mode;
    bool in_dash, out_dash;
  };
  const Case kCases[] = {
      {"encode stdin to a file", 'c', true, false},  {"encode a file to stdout", 'c', false, true},
      {"encode stdin to stdout", 'c', true, true},   {"decode stdin to a file", 'd', true, false},
      {"decode a file to stdout", 'd', false, true}, {"decode stdin to stdout", 'd', true, true},
  };
  for (const size_t size : {size_t(0), size_t(300000)}) {
    const std::string dir = temp_dir(), plain = dir + "/plain", packed = dir + "/plain.vek";
    write_file(plain, text_bytes(size, 21));
    // The file-to-file runs, whose bytes and console every case must reproduce.
    const RunResult ref_c = run_vek({"c", plain, packed});
    const RunResult ref_d = run_vek({"d", packed, dir + "/back"});
    ASSERT_EQ(ref_c.status, 0);
    ASSERT_EQ(ref_d.status, 0);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
      const std::string in = c.mode == 'c' ? plain : packed, out = dir + "/out";
      const std::string data = to_string(read_file(c.mode == 'c' ? packed : plain));
      std::string console = (c.mode == 'c' ? ref_c : ref_d).out;
      if (c.in_dash) console = replace_all(console, "'" + in + "'", "'-'");
      fs::remove(out);

      const RunResult r = run_vek({std::string(1, c.mode), c.in_dash ? "-" : in, c.out_dash ? "-" : out},
                                  c.in_dash ? in : "");
      EXPECT_EQ(r.status, 0);
      if (c.out_dash) {
        EXPECT_TRUE(r.out == data) << "standard output is not exactly the data";
        EXPECT_EQ(r.err, console);
        EXPECT_FALSE(file_exists(out));
      } else {
        ASSERT_TRUE(file_exists(out));
        EXPECT_TRUE(to_string(read_file(out)) == data) << "the file differs";
        EXPECT_EQ(r.out, console);
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

// Catches an error message sent to the data stream, a wrong status, and data
// on standard output that is not a prefix of the true data.
TEST(CliStreams, ErrorsWithDashPaths) {
  struct Case {
    const char* name;
    const char* command;  // P plain, Z its stream, T truncated, X trailing, E empty, S small, O output
    bool console_on_stderr;
    const char* last_line;
  };
  const Case kCases[] = {
      {"truncated stream through a pipe", "cat T | VEK d - -", true, "[ERROR] Truncated stream!\n"},
      {"bytes after the stream through a pipe", "cat X | VEK d - -", true,
       "[ERROR] Data after the end of the stream!\n"},
      {"empty stdin to a file", "VEK d - O < E", false, "[ERROR] Zero file!\n"},
      {"stdout is a full device", "VEK c P - > /dev/full", true, "[ERROR] Write error!\n"},
      {"data within one buffer to a full stdout", "VEK c S - > /dev/full", true, "[ERROR] Write error!\n"},
  };
  const std::string dir = temp_dir();
  const std::vector<uint8_t> plain = text_bytes(300000, 22);
  write_file(dir + "/P", plain);
  ASSERT_EQ(run_vek({"c", dir + "/P", dir + "/Z"}).status, 0);
  std::vector<uint8_t> stream = read_file(dir + "/Z");
  stream.pop_back();
  write_file(dir + "/T", stream);
  stream.push_back(0);
  stream.push_back(0);
  write_file(dir + "/X", stream);
  write_file(dir + "/E", {});
  write_file(dir + "/S", text_bytes(200, 23));  // written only by the final flush
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = sh("cd '" + dir + "' && " + c.command);
    EXPECT_EQ(r.status, 1);
    const std::string& console = c.console_on_stderr ? r.err : r.out;
    EXPECT_TRUE(console.ends_with(c.last_line)) << "console: " << console;
    EXPECT_TRUE(console.starts_with("\n" + std::string(79, '-') + "\n VEK file compressor ("))
        << "no banner on the console stream: " << console;
    if (c.console_on_stderr) {
      EXPECT_TRUE(r.out == to_string(plain).substr(0, r.out.size()))
          << "standard output is not a prefix of the data";
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(file_exists(dir + "/O"));
  }
}

// Catches short pipe reads taken for the end of the input, and data or console
// text lost or mixed when both ends of the program are pipes.
TEST(CliStreams, TarPipeline) {
  const std::string dir = temp_dir();
  fs::create_directories(dir + "/tree/sub");
  write_file(dir + "/tree/prose.txt", text_bytes(250000, 31));
  write_file(dir + "/tree/sub/noise.bin", random_bytes(150000, 32));
  write_file(dir + "/tree/sub/tiny", {'x'});
  const std::string in_dir = "cd '" + dir + "' && ";
  ASSERT_EQ(sh(in_dir + "tar cf ref.tar tree").status, 0);

  const RunResult pack = sh(in_dir + "tar cf - tree | VEK c - out.vek");
  EXPECT_EQ(pack.status, 0);
  EXPECT_NE(pack.out.find("Encoding '-' (using 258M memory)"), std::string::npos) << pack.out;

  const RunResult list = sh(in_dir + "VEK d out.vek - | tar tf -");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, sh(in_dir + "tar tf ref.tar").out);
  EXPECT_NE(list.err.find("Decoding 'out.vek' (using 130M memory)"), std::string::npos) << list.err;

  // Every end a pipe: decode, encode again and decode again, then compare.
  const RunResult chain =
      sh(in_dir + "VEK d out.vek - 2>/dev/null | VEK c - - 2>/dev/null | VEK d - - | cmp - ref.tar");
  EXPECT_EQ(chain.status, 0) << chain.out;
  EXPECT_EQ(chain.out, "");
}

// Reads from fd until at least want bytes are in got or it ends; each wait
// is bounded, so a program that holds its output back fails instead of hanging.
void read_at_least(int fd, size_t want, std::string& got) {
  char buf[65536];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1) << "no output after " << got.size() << " bytes";
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ASSERT_GE(n, 0);
    if (n == 0) return;
    got.append(buf, size_t(n));
  }
}

// Catches a restore that waits for a whole block, for its output buffer to
// fill or for the end of its input before writing: with part of a stream in
// the pipe and the writer still there, the part's data must reach the reader.
TEST(CliStreams, AHalfFedPipeGivesItsData) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    size_t size;        // of the data; each stream holds it once
    bool whole_before;  // a whole stream comes before the half one
  };
  const Case kCases[] = {
      {"half a stream smaller than a stdio buffer", {"-dc"}, 3000, false},
      {"half a one-block stream", {"-dc"}, 120000, false},
      {"a stream and half the next", {"-dc"}, 3000, true},
      {"the original form", {"d", "-", "-"}, 3000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data = text_bytes(c.size, 33);
    std::vector<uint8_t> stream;
    ASSERT_EQ(compress(data.data(), data.size(), stream), Status::ok);
    const std::string plain = to_string(data), packed = to_string(stream);
    const std::string given = (c.whole_before ? packed : "") + packed.substr(0, packed.size() / 2);
    const std::string rest = packed.substr(packed.size() / 2);
    const size_t want = (c.whole_before ? c.size : 0) + c.size / 4;  // before the rest is given
    const std::string whole = c.whole_before ? plain + plain : plain;
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(::open("/dev/null", O_WRONLY), 2);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      exec_program(VEK_BINARY, c.args);
    }
    ::close(in[0]);
    ::close(out[1]);
    std::string got;
    ASSERT_EQ(::write(in[1], given.data(), given.size()), ssize_t(given.size()));
    read_at_least(out[0], want, got);
    EXPECT_GE(got.size(), want);
    EXPECT_TRUE(got == whole.substr(0, got.size())) << "not the data's start";
    ASSERT_EQ(::write(in[1], rest.data(), rest.size()), ssize_t(rest.size()));
    ::close(in[1]);
    read_at_least(out[0], SIZE_MAX, got);
    ::close(out[0]);
    EXPECT_EQ(wait_status(pid), 0);
    EXPECT_TRUE(got == whole) << got.size() << " bytes";
  }
}

}  // namespace
}  // namespace vek::test
