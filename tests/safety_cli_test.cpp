// No file is ever lost, in either form of the command line: existing outputs
// survive failed and killed runs, outputs that are not regular files are
// written where they stand (with -f, or in the original form), a run never
// writes over its own input, a run without -f never replaces a file, and
// links planted by other users lead nowhere.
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
      {"a file size limit reached", "ulimit -f 1; vek c p keep", 1, "[ERROR] Write error!"},
      {"-d -f of a cut stream over a file", "vek -df -o keep cut.vek", 1, "vek: cut.vek: Truncated stream"},
      {"-d -f through a link", "vek -df -o link cut.vek", 1, "vek: cut.vek: Truncated stream"},
      {"-d without -f", "vek -d -o keep p.vek", 1, "vek: keep: already exists"},
      {"a file size limit with -f", "ulimit -f 1; vek -f -o link p", 1,
       "vek: link: Write error: File too large\n"},
      {"a file size limit, a new output", "ulimit -f 1; vek -o new p", 1,
       "vek: new: Write error: File too large\n"},
      {"a name too long for its output, refused first",
       "n=$(printf '%0252d' 0); cp p $n; vek $n; s=$?; rm $n; exit $s", 1, ".vek: File name too long\n"},
      {"the original form, a name too long", "vek c p $(printf '%0256d' 0)", 1, "[ERROR] Access denied!"},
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
// data written to standard output by another name, outputs that are not
// regular files replaced instead of written, such outputs written without
// -f, a descriptor by name written from its start instead of as opened, and
// an input removed when its data did not reach a regular file.
TEST(CliSafety, OutputsThatAreNotRegularFiles) {
  struct Case {
    const char* name;
    const char* command;
    int status;
    const char* check;    // shell commands that must succeed afterwards
    const char* message;  // found in the console
  };
  const Case kCases[] = {
      {"a failing run to /dev/stdout", "vek d junk /dev/stdout > out", 1,
       "test -e /dev/stdout && test ! -s out", ""},
      {"/dev/stdout is the data alone", "vek c p /dev/stdout > out", 0, "cmp out p.vek", ""},
      {"/dev/stdout appended", "cp junk out; vek c p /dev/stdout >> out", 0, "cat junk p.vek | cmp - out",
       ""},
      {"/proc/self/fd/N", "vek c p /proc/self/fd/3 3> out", 0, "cmp out p.vek && test ! -e .out.*", ""},
      {"/proc/self/fd/N appended", "cp junk log; vek d p.vek /proc/self/fd/3 3>> log", 0,
       "cat junk p | cmp - log", ""},
      {"/dev/fd/N appended, with -f", "cp junk log; vek -d -f -o /dev/fd/3 p.vek 3>> log", 0,
       "cat junk p | cmp - log", ""},
      {"-f -o /dev/stdout", "vek -f -o /dev/stdout p > out", 0, "cmp out p.vek", ""},
      {"-o /dev/stdout without -f", "vek -o /dev/stdout p > out", 1, "test ! -s out",
       "vek: /dev/stdout: already exists (use -f to replace it)\n"},
      {"a named pipe", "mkfifo fifo; cat fifo > out & vek c p fifo; s=$?; wait; exit $s", 0,
       "test -p fifo && cmp out p.vek", ""},
      {"a named pipe with -f", "mkfifo fifo; cat fifo > out & vek -f -o fifo p; s=$?; wait; exit $s", 0,
       "test -p fifo && cmp out p.vek", ""},
      {"a named pipe without -f: refused, not waited on", "mkfifo fifo; timeout 20 vek -o fifo p", 1,
       "test -p fifo", "vek: fifo: already exists"},
      {"a link to a device without -f", "ln -s /dev/full full; vek -o full p", 1, "test -L full",
       "vek: full: already exists"},
      {"a file under /proc without -f", "vek -o /proc/self/comm p", 1, "true",
       "vek: /proc/self/comm: already exists"},
      {"/dev/null without -f", "vek -o /dev/null p", 0, "test -c /dev/null", ""},
      {"--rm to /dev/null keeps the input", "vek --rm -o /dev/null p", 0, "cmp p.vek.orig p.vek && test -f p",
       ""},
      {"--rm to -f -o /dev/stdout keeps the input", "vek --rm -f -o /dev/stdout p > out", 0,
       "test -f p && cmp out p.vek", ""},
      {"--rm to a named pipe keeps the input",
       "mkfifo fifo; cat fifo > out & vek --rm -f -o fifo p; s=$?; wait; exit $s", 0,
       "test -f p && cmp out p.vek", ""},
      {"--rm to a new file removes the input", "vek --rm -o new p", 0, "test ! -e p && cmp new p.vek", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Fixture f = make_fixture();
    fs::copy_file(f.dir + "/p.vek", f.dir + "/p.vek.orig");
    const RunResult r = run_in(f.dir, c.command);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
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
// input destroyed, or the run compressing its own output without end),
// console text written into the data when descriptors start closed, and data
// or a listing silently sent to or taken from /dev/null in place of a closed
// stream, or lost to a full one without a word.
TEST(CliSafety, StandardStreamsAndTheSameFile) {
  struct Case {
    const char* name;
    const char* command;
    int status;
    const char* check;
    const char* message;  // found in the console
  };
  const char* const same = "same file";
  const char* const out_closed = "vek: (stdout): Write error: Bad file descriptor\n";
  const Case kCases[] = {
      {"compressing stdin into itself", "vek c - p < p", 1, "cmp p p.orig", same},
      {"restoring stdin into itself", "vek d - p.vek < p.vek", 1, "cmp p.vek p.vek.orig", same},
      {"compressing into stdout appended to the input", "vek c p - >> p", 1, "cmp p p.orig", same},
      {"-c appended to the input", "vek -c p >> p", 1, "cmp p p.orig", same},
      {"-f -o of standard input", "vek -d -f -o p.vek < p.vek", 1, "cmp p.vek p.vek.orig", same},
      {"standard output closed", "vek c - out.vek < p >&-", 0, "cmp out.vek p.vek", ""},
      {"standard output and error closed", "vek c p out.vek >&- 2>&-", 0, "cmp out.vek p.vek", ""},
      {"conventional, error closed", "vek -o out.vek p 2>&-", 0, "cmp out.vek p.vek", ""},
      {"standard input closed", "vek -d -o out p.vek <&-", 0, "cmp out p", ""},
      {"-c to a closed standard output", "vek -c p >&-", 1, "cmp p p.orig", out_closed},
      {"--rm -f -o /dev/stdout, closed", "vek --rm -f -o /dev/stdout p >&-", 1, "cmp p p.orig",
       "vek: /dev/stdout: Write error: Bad file descriptor\n"},
      {"no FILE, standard input closed", "vek <&- > out.vek", 1, "test ! -s out.vek",
       "vek: (stdin): Read error: Bad file descriptor\n"},
      {"/dev/stdin by name, closed", "vek -dc /dev/stdin <&- > out", 1, "test ! -s out",
       "vek: /dev/stdin: Read error: Bad file descriptor\n"},
      {"-l to a closed standard output", "vek -l p.vek >&-", 1, "true", out_closed},
      {"--version to a closed standard output", "vek --version >&-", 1, "true", out_closed},
      {"-l to a full device", "vek -l p.vek > /dev/full", 1, "true",
       "vek: (stdout): Write error: No space left on device\n"},
      {"the original form to a closed standard output", "vek c p - >&-", 1, "cmp p p.orig",
       "[ERROR] Write error!"},
      {"the original form from a closed standard input", "vek c - out <&-", 1, "test ! -e out",
       "[ERROR] Read error!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Fixture f = make_fixture();
    fs::copy_file(f.dir + "/p", f.dir + "/p.orig");
    fs::copy_file(f.dir + "/p.vek", f.dir + "/p.vek.orig");
    const RunResult r = run_in(f.dir, c.command);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_EQ(run_in(f.dir, c.check).status, 0) << "check failed: " << c.check;
  }
}

// Catches two runs on one output that interleave their bytes or leave a
// temporary file, and runs without -f that replace each other: with leave
// to replace, each writes a whole stream and the last wins; without, one wins
// and the others refuse.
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
  struct Form {
    const char* command;
    int winners;
  };
  for (const Form form :
       {Form{"vek c in%d out", 4}, Form{"vek -f -o out in%d", 4}, Form{"vek -o out in%d", 1}}) {
    SCOPED_TRACE(form.command);
    std::string command = "rm -f out; ";
    for (int i = 0; i < 4; ++i) {
      char one[64];
      std::snprintf(one, sizeof one, form.command, i);
      command += std::string(one) + " > /dev/null & p" + std::to_string(i) + "=$!; ";
    }
    command += "n=0; for p in $p0 $p1 $p2 $p3; do wait $p && n=$((n + 1)); done; exit $n";
    const RunResult r = run_in(f.dir, command);
    EXPECT_EQ(r.status, form.winners) << r.err;
    const std::vector<uint8_t> out = read_file(f.dir + "/out");
    bool whole = false;
    for (const auto& s : streams) whole = whole || out == s;
    EXPECT_TRUE(whole) << "the output is not one run's whole stream";
    std::set<std::string> after = names_in(f.dir);
    after.erase("out");
    EXPECT_EQ(after, before);
  }
}

// How a run is started: directly, or as nobody with /proc hidden, where the
// program cannot link a file with no name and writes a hidden named
// temporary instead (as on file systems without unnamed files).
enum class Launch { direct, named_temporary };

bool named_temporary_possible() {
#if defined(VEK_TEST_SHADOW_MEMORY)
  return false;  // the sanitizers' runtime needs /proc
#endif
  return ::geteuid() == 0 && run_vek_shell(
                                 "unshare -m sh -c 'mount -t tmpfs none /proc && exec setpriv --reuid=nobody "
                                 "--regid=nogroup --clear-groups test ! -e /proc/self/fd' 2>/dev/null")
                                     .status == 0;
}

std::vector<Launch> launches() {
  if (named_temporary_possible()) return {Launch::direct, Launch::named_temporary};
  std::fprintf(stderr,
               "(the hidden named temporary is not tried: it needs root, mount namespaces and no "
               "sanitizer)\n");
  return {Launch::direct};
}

// A directory the run may write in either launch, holding out (precious).
std::string output_dir(Launch launch) {
  const std::string dir = temp_dir();
  write_file(dir + "/out", kPrecious);
  if (launch == Launch::named_temporary) {
    fs::permissions(dir, fs::perms(0777));
    EXPECT_EQ(::chown((dir + "/out").c_str(), 65534, 65534), 0);
  }
  return dir;
}

// Starts the program with standard input a pipe the test writes; its other
// descriptors go to /dev/null. ignored: a signal set to be ignored first.
pid_t spawn_on_pipe(const std::vector<std::string>& args, int& pipe_write, int ignored,
                    Launch launch = Launch::direct) {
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
    if (launch == Launch::direct) exec_program(VEK_BINARY, args);
    // Each shell execs the next, so the pid the test holds is the program's.
    std::vector<std::string> shell = {"-c",
                                      "exec unshare -m sh -c 'mount -t tmpfs none /proc && exec setpriv "
                                      "--reuid=nobody --regid=nogroup --clear-groups \"$0\" \"$@\"' \"$@\"",
                                      "sh", VEK_BINARY};
    shell.insert(shell.end(), args.begin(), args.end());
    exec_program("/bin/sh", shell);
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

// Waits until the run has a file in dir open, named or not.
bool output_opened(pid_t pid, const std::string& dir) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int i = 0; i < 5000; ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fds, ec)) {
      const fs::path to = fs::read_symlink(e.path(), ec);
      if (!ec && to.string().rfind(dir + "/", 0) == 0) return true;
    }
    ::usleep(1000);
  }
  return false;
}

// Catches the check-then-rename race: a file created at the output while a
// run without -f is working must survive it, the run refusing at the end.
TEST(CliSafety, AFileCreatedDuringTheRunIsNotReplaced) {
  const std::vector<uint8_t> data = text_bytes(200000, 64);
  for (const Launch launch : launches()) {
    SCOPED_TRACE(launch == Launch::direct ? "a file with no name" : "a hidden named temporary");
    const std::string dir = output_dir(launch), out = dir + "/out";
    fs::remove(out);
    int pipe_write = -1;
    const pid_t pid = spawn_on_pipe({"-o", out}, pipe_write, 0, launch);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::write(pipe_write, data.data(), data.size()), ssize_t(data.size()));
    ASSERT_TRUE(output_opened(pid, dir));
    write_file(out, kPrecious);
    ::close(pipe_write);
    EXPECT_EQ(wait_status(pid), 1);
    EXPECT_EQ(read_file(out), kPrecious);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"out"});
  }
}

// Catches a signal that leaves the temporary file, one that damages the
// existing output, a handler that swallows the signal instead of ending the
// run by it, a signal ignored at start that the program stops ignoring,
// SIGXFSZ not ignored (a size limit must be a write error), and a run killed
// outright that leaves a hidden file behind where it could write a file
// with no name. Both ways of writing the new file are tried where possible.
// The input is a pipe held open, so the run waits for data at a known point.
TEST(CliSignals, FatalSignalsRemoveOnlyTheTemporary) {
#if defined(VEK_TEST_SIGNALS_HELD)
  GTEST_SKIP() << "the thread sanitizer delays signals that arrive during read()";
#endif
  const int kSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,
                          SIGTERM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGKILL};
  const std::vector<uint8_t> data = text_bytes(200000, 63);
  for (const Launch launch : launches())
    for (const bool classic : {true, false}) {
      for (const int sig : kSignals) {
        for (const bool ignored : {false, true}) {
          if (ignored && sig != SIGHUP && sig != SIGUSR1) continue;
          // Nothing can remove a named temporary after SIGKILL.
          if (sig == SIGKILL && launch == Launch::named_temporary) continue;
          const bool survives = ignored || sig == SIGXFSZ;
          SCOPED_TRACE(std::string(launch == Launch::direct ? "" : "a hidden named temporary, ") +
                       (classic ? "vek c - out, " : "vek -f -o out, ") + strsignal(sig) +
                       (ignored ? ", ignored at start" : ""));
          const std::string dir = output_dir(launch), out = dir + "/out";
          const std::vector<std::string> args =
              classic ? std::vector<std::string>{"c", "-", out} : std::vector<std::string>{"-f", "-o", out};
          int pipe_write = -1;
          const pid_t pid = spawn_on_pipe(args, pipe_write, ignored ? sig : 0, launch);
          ASSERT_GT(pid, 0);
          ASSERT_EQ(::write(pipe_write, data.data(), data.size()), ssize_t(data.size()));
          ASSERT_TRUE(output_opened(pid, dir));
          ::kill(pid, sig);
          if (survives) {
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

// Catches a link another user planted in a shared sticky folder followed to
// the file it names, the links the kernel would follow refused, a read-only
// file replaced, an output given the caller's group with the input's group
// bits, and a set-id bit carried to a file now holding other data. Runs as
// root, acting as `nobody` where another user is needed.
TEST(CliSafety, OtherUsersAndSharedFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as the user nobody";
  if (run_vek_shell("setpriv --reuid=nobody --regid=nogroup --clear-groups true").status != 0)
    GTEST_SKIP() << "setpriv cannot switch to the user nobody here";
  struct Case {
    const char* name;
    const char* setup;  // as root
    const char* command;
    int status;
    const char* message;  // found in the console
    const char* check;
  };
  const Case kCases[] = {
      {"-f through another user's link in a sticky shared folder",
       "chmod 1777 .; cp keep victim; as ln -s victim out", "vek -f -o out p", 1,
       "vek: out: a symbolic link another user owns in a shared folder, not followed\n",
       "cmp victim keep && test -L out"},
      {"the original form through that link", "chmod 1777 .; cp keep victim; as ln -s victim out",
       "vek c p out", 1, "[ERROR] Access denied!", "cmp victim keep && test -L out"},
      {"a link two hops away", "chmod 1777 .; cp keep victim; ln -s mid out; as ln -s victim mid",
       "vek c p out", 1, "[ERROR] Access denied!", "cmp victim keep"},
      {"the caller's own link there is followed", "chmod 1777 .; cp keep victim; ln -s victim out",
       "vek c p out", 0, "", "cmp victim p.vek && test -L out"},
      {"the folder owner's link there is followed",
       "chown nobody .; chmod 1777 .; cp keep victim; as ln -s victim out", "vek c p out", 0, "",
       "cmp victim p.vek"},
      {"a link in a folder that is not sticky is followed",
       "chmod 777 .; cp keep victim; as ln -s victim out", "vek -f -o out p", 0, "", "cmp victim p.vek"},
      {"another user's named pipe in a sticky shared folder", "chmod 1777 .; as mkfifo out",
       "timeout 20 vek -f -o out p", 1,
       "vek: out: a named pipe another user owns in a shared folder, not written\n", "test -p out"},
      {"the original form into that pipe", "chmod 1777 .; as mkfifo out", "timeout 20 vek c p out", 1,
       "[ERROR] Access denied!", "test -p out"},
      {"the original form into a pipe of the folder's owner", "chown nobody .; chmod 1777 .; as mkfifo fifo",
       "cat fifo > got & vek c p fifo; s=$?; wait; exit $s", 0, "", "cmp got p.vek"},
      {"the original form over another user's read-only file",
       "chmod 777 .; chown nobody keep; chmod 444 keep", "as vek c p keep", 1, "[ERROR] Access denied!",
       "test \"$(stat -c %a keep)\" = 444"},
      {"-f over a read-only file", "chmod 777 .; chown nobody keep; chmod 444 keep", "as vek -f -o keep p", 1,
       "vek: keep: Permission denied\n", "true"},
      {"the input's group, where the caller is a member",
       "chmod 777 .; cp p g; chown nobody:adm g; chmod 640 g",
       "setpriv --reuid=nobody --regid=users --groups=users,adm vek g", 0, "",
       "test \"$(stat -c %U:%G:%a g.vek)\" = nobody:adm:640"},
      {"no such group: group and others get what both had",
       "chmod 777 .; cp p g; chown nobody:adm g; chmod 640 g; cp p h; chown nobody:adm h; chmod 754 h",
       "setpriv --reuid=nobody --regid=users --groups=users vek g h", 0,
       "vek: g.vek: Cannot set the file group: Operation not permitted\n",
       "test \"$(stat -c %G:%a g.vek)\" = users:600 && test \"$(stat -c %G:%a h.vek)\" = users:744"},
      {"the original form over a setuid file of another user",
       "cp keep evil; chown nobody evil; chmod 6755 evil", "vek d p.vek evil", 0, "",
       "test \"$(stat -c %U:%a evil)\" = root:755 && cmp evil p"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Fixture f = make_fixture();
    const std::string as = "as() { setpriv --reuid=nobody --regid=nogroup --clear-groups \"$@\"; }; ";
    ASSERT_EQ(run_in(f.dir, as + c.setup).status, 0) << "setup failed";
    const RunResult r = run_in(f.dir, as + c.command);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_EQ(run_in(f.dir, c.check).status, 0) << "check failed: " << c.check;
  }
}

}  // namespace
}  // namespace vek::test
