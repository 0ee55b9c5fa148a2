// No file is ever lost, in either form of the command line: existing outputs
// survive failed and killed runs, outputs that are not regular files are
// written where they stand, a run never writes over its own input, and two
// runs on one output each leave a whole file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"
#include "vek/vek.hpp"

namespace vek::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

const std::vector<uint8_t> kPrecious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'};

// A directory with p (text), p.vek (its stream), cut.vek (the stream cut
// short), junk (not a stream), keep and target (precious) and link -> target.
struct Fixture {
  std::string dir;
  std::vector<uint8_t> plain, stream;
};
Fixture make_fixture() {
  Fixture f{temp_dir(), text_bytes(300000, 61), {}};
  EXPECT_EQ(compress(f.plain.data(), f.plain.size(), f.stream), Status::ok);
  write_file(f.dir + "/p", f.plain);
  write_file(f.dir + "/p.vek", f.stream);
  write_file(f.dir + "/cut.vek", std::vector<uint8_t>(f.stream.begin(), f.stream.end() - 300));
  write_file(f.dir + "/junk", text_bytes(5000, 62));
  write_file(f.dir + "/keep", kPrecious);
  write_file(f.dir + "/target", kPrecious);
  fs::create_symlink("target", f.dir + "/link");
  return f;
}

// Catches an existing output truncated, replaced or removed by a run that
// fails (or is killed by its own write), a symbolic link or its target
// damaged, a temporary file left behind, and a read error called something else.
TEST(CliSafety, FailingRunsKeepExistingOutputs) {
  struct Case {
    const char* name;
    const char* command;
    int status;
    const char* message;  // found in the console
  };
  const Case kCases[] = {
      {"restoring junk over a file", "vek d junk keep", 1, "[ERROR] Corrupt stream"},
      {"restoring a cut stream over a file", "vek d cut.vek keep", 1, "[ERROR] Truncated stream!"},
      {"restoring junk through a link", "vek d junk link", 1, "[ERROR] Corrupt stream"},
      {"restoring a directory", "mkdir dir && vek d dir keep; s=$?; rmdir dir; exit $s", 1,
       "[ERROR] Read error!"},
      {"restoring stdin from a directory", "mkdir dir && vek d - keep < dir; s=$?; rmdir dir; exit $s", 1,
       "[ERROR] Read error!"},
      {"a file size limit reached", "ulimit -f 1; vek c p keep", 128 + SIGXFSZ, ""},
      {"-d -f of a cut stream over a file", "vek -df -o keep cut.vek", 1, "vek: cut.vek: Truncated stream"},
      {"-d -f through a link", "vek -df -o link cut.vek", 1, "vek: cut.vek: Truncated stream"},
      {"-d without -f", "vek -d -o keep p.vek", 1, "vek: keep: already exists"},
      {"a file size limit with -f", "ulimit -f 1; vek -f -o link p", 128 + SIGXFSZ, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Fixture f = make_fixture();
    const std::set<std::string> before = names_in(f.dir);
    const RunResult r = run_in(f.dir, c.command);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_EQ(read_file(f.dir + "/keep"), kPrecious);
    EXPECT_EQ(read_file(f.dir + "/target"), kPrecious);
    EXPECT_TRUE(fs::is_symlink(f.dir + "/link"));
    EXPECT_EQ(names_in(f.dir), before) << "a file was added or removed";
  }
}

// Catches a successful run that breaks a link, gives the target the wrong
// mode, or leaves its temporary file.
TEST(CliSafety, SuccessThroughALinkReplacesTheTarget) {
  const char* const kCommands[] = {"vek c p link", "vek -f -o link p"};
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    const Fixture f = make_fixture();
    fs::permissions(f.dir + "/target", fs::perms(0640));
    const std::set<std::string> before = names_in(f.dir);
    ASSERT_EQ(run_in(f.dir, command).status, 0);
    EXPECT_TRUE(fs::is_symlink(f.dir + "/link"));
    EXPECT_TRUE(read_file(f.dir + "/target") == f.stream);
    EXPECT_EQ(names_in(f.dir), before);
    // The original form keeps the replaced file's mode; the other gives it the input's.
    const fs::perms want = command[4] == 'c' ? fs::perms(0640) : fs::status(f.dir + "/p").permissions();
    EXPECT_EQ(fs::status(f.dir + "/target").permissions(), want);
  }
}

// Catches a device node removed by a failing run, console text spliced into
// data written to standard output by another name, and outputs that are not
// regular files replaced instead of written.
TEST(CliSafety, OutputsThatAreNotRegularFiles) {
  struct Case {
    const char* name;
    const char* command;
    int status;
    const char* check;  // shell commands that must succeed afterwards
  };
  const Case kCases[] = {
      {"a failing run to /dev/stdout", "vek d junk /dev/stdout > out", 1,
       "test -e /dev/stdout && test ! -s out"},
      {"/dev/stdout is the data alone", "vek c p /dev/stdout > out", 0, "cmp out p.vek"},
      {"/dev/stdout appended", "cp junk out; vek c p /dev/stdout >> out", 0, "cat junk p.vek | cmp - out"},
      {"/proc/self/fd/N", "vek c p /proc/self/fd/3 3> out", 0, "cmp out p.vek && test ! -e .out.*"},
      {"-o /dev/stdout", "vek -o /dev/stdout p > out", 0, "cmp out p.vek"},
      {"a named pipe", "mkfifo fifo; cat fifo > out & vek c p fifo; s=$?; wait; exit $s", 0,
       "test -p fifo && cmp out p.vek"},
      {"a named pipe with -f", "mkfifo fifo; cat fifo > out & vek -f -o fifo p; s=$?; wait; exit $s", 0,
       "test -p fifo && cmp out p.vek"},
      {"/dev/null without -f", "vek -o /dev/null p", 0, "test -c /dev/null"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Fixture f = make_fixture();
    const RunResult r = run_in(f.dir, c.command);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(run_in(f.dir, c.check).status, 0) << "check failed: " << c.check;
  }
  // The console of the original form moves to standard error as it does for "-".
  const Fixture f = make_fixture();
  const RunResult dash = run_in(f.dir, "vek c p - > out");
  const RunResult named = run_in(f.dir, "vek c p /dev/stdout > out");
  EXPECT_EQ(named.err, dash.err);
  EXPECT_NE(named.err.find("Encoding 'p'"), std::string::npos);
}

// Catches the same-file refusal missing for standard input or output (the
// input destroyed, or the run compressing its own output without end) and
// console text written into the data when descriptors start closed.
TEST(CliSafety, StandardStreamsAndTheSameFile) {
  struct Case {
    const char* name;
    const char* command;
    int status;
    const char* check;
  };
  const Case kCases[] = {
      {"compressing stdin into itself", "vek c - p < p", 1, "cmp p p.orig"},
      {"restoring stdin into itself", "vek d - p.vek < p.vek", 1, "cmp p.vek p.vek.orig"},
      {"compressing into stdout appended to the input", "vek c p - >> p", 1, "cmp p p.orig"},
      {"-c appended to the input", "vek -c p >> p", 1, "cmp p p.orig"},
      {"-f -o of standard input", "vek -d -f -o p.vek < p.vek", 1, "cmp p.vek p.vek.orig"},
      {"standard output closed", "vek c - out.vek < p >&-", 0, "cmp out.vek p.vek"},
      {"standard output and error closed", "vek c p out.vek >&- 2>&-", 0, "cmp out.vek p.vek"},
      {"conventional, error closed", "vek -o out.vek p 2>&-", 0, "cmp out.vek p.vek"},
      {"standard input closed", "vek -d -o out p.vek <&-", 0, "cmp out p"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Fixture f = make_fixture();
    fs::copy_file(f.dir + "/p", f.dir + "/p.orig");
    fs::copy_file(f.dir + "/p.vek", f.dir + "/p.vek.orig");
    const RunResult r = run_in(f.dir, c.command);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 1) {
      EXPECT_NE((r.out + r.err).find("same file"), std::string::npos) << r.out << r.err;
    }
    EXPECT_EQ(run_in(f.dir, c.check).status, 0) << "check failed: " << c.check;
  }
}

// Catches two runs on one output that interleave their bytes or leave a
// temporary file: each writes a whole stream and the last rename wins.
TEST(CliSafety, RunsRacingOnOneOutput) {
  const Fixture f = make_fixture();
  std::vector<std::vector<uint8_t>> streams;
  for (int i = 0; i < 4; ++i) {
    const std::vector<uint8_t> data = text_bytes(200000 + size_t(i) * 1000, uint32_t(70 + i));
    write_file(f.dir + "/in" + std::to_string(i), data);
    streams.emplace_back();
    ASSERT_EQ(compress(data.data(), data.size(), streams.back()), Status::ok);
  }
  const std::set<std::string> before = names_in(f.dir);
  for (const char* form : {"vek c in%d out", "vek -f -o out in%d"}) {
    SCOPED_TRACE(form);
    std::string command;
    for (int i = 0; i < 4; ++i) {
      char one[64];
      std::snprintf(one, sizeof one, form, i);
      command += std::string(one) + " > /dev/null & p" + std::to_string(i) + "=$!; ";
    }
    command += "wait $p0 && wait $p1 && wait $p2 && wait $p3";
    const RunResult r = run_in(f.dir, command);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> out = read_file(f.dir + "/out");
    bool whole = false;
    for (const auto& s : streams) whole = whole || out == s;
    EXPECT_TRUE(whole) << "the output is not one run's whole stream";
    std::set<std::string> after = names_in(f.dir);
    after.erase("out");
    EXPECT_EQ(after, before);
  }
}

// Starts the program with standard input a pipe the test writes; its other
// descriptors go to /dev/null. ignored: a signal set to be ignored first.
pid_t spawn_on_pipe(const std::vector<std::string>& args, int& pipe_write, int ignored) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[0], 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(fds[1]);
    if (ignored != 0) std::signal(ignored, SIG_IGN);
    exec_program(VEK_BINARY, args);
  }
  ::close(fds[0]);
  pipe_write = fds[1];
  return pid;
}

int wait_status(pid_t pid) {
  int w = 0;
  ::waitpid(pid, &w, 0);
  return WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
}

// Waits until the run's hidden temporary file exists.
bool temporary_appears(const std::string& dir) {
  for (int i = 0; i < 5000; ++i) {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string()[0] == '.') return true;
    ::usleep(1000);
  }
  return false;
}

// Catches a signal that leaves the temporary file, one that damages the
// existing output, a handler that swallows the signal instead of ending the
// run by it, and a signal ignored at start that the program stops ignoring.
// The input is a pipe held open, so the run waits for data at a known point.
TEST(CliSignals, FatalSignalsRemoveOnlyTheTemporary) {
#if defined(VEK_TEST_SIGNALS_HELD)
  GTEST_SKIP() << "the thread sanitizer delays signals that arrive during read()";
#endif
  const int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXFSZ};
  const std::vector<uint8_t> data = text_bytes(200000, 63);
  for (const bool classic : {true, false}) {
    for (const int sig : kSignals) {
      for (const bool ignored : {false, true}) {
        if (ignored && sig != SIGHUP && sig != SIGUSR1) continue;
        SCOPED_TRACE(std::string(classic ? "vek c - out, " : "vek -f -o out, ") + strsignal(sig) +
                     (ignored ? ", ignored at start" : ""));
        const std::string dir = temp_dir(), out = dir + "/out";
        write_file(out, kPrecious);
        const std::vector<std::string> args =
            classic ? std::vector<std::string>{"c", "-", out} : std::vector<std::string>{"-f", "-o", out};
        int pipe_write = -1;
        const pid_t pid = spawn_on_pipe(args, pipe_write, ignored ? sig : 0);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::write(pipe_write, data.data(), data.size()), ssize_t(data.size()));
        ASSERT_TRUE(temporary_appears(dir));
        ::kill(pid, sig);
        if (ignored) {
          ::close(pipe_write);
          EXPECT_EQ(wait_status(pid), 0);
          std::vector<uint8_t> expected;
          ASSERT_EQ(compress(data.data(), data.size(), expected), Status::ok);
          EXPECT_TRUE(read_file(out) == expected) << "the run did not finish its output";
        } else {
          EXPECT_EQ(wait_status(pid), 128 + sig);
          ::close(pipe_write);
          EXPECT_EQ(read_file(out), kPrecious) << "the existing output was changed";
        }
        EXPECT_EQ(names_in(dir), std::set<std::string>{"out"}) << "a temporary file was left";
      }
    }
  }
}

}  // namespace
}  // namespace vek::test
