// The conventional command line (`vek [OPTION]... [FILE]...`) through the real
// binary: each option's main case and its error, the names of outputs, several
// files in one run, pipelines and tar, kept permissions and times, and what a
// terminal at either end changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "test_util.h"
#include "vek/vek.hpp"

namespace vek::test {
namespace {

// Every case starts in a fresh directory holding p (two blocks of text),
// p.vek (its stream, from the library) and the shell function `only NAME...`,
// true when the directory holds exactly those names.
std::string prepared_dir(const std::vector<uint8_t>& plain) {
  // The library writes p.vek, so a check such as cmp a.vek p.vek compares the program's output
  // with the library's output byte for byte. This function returns a value, so it uses EXPECT_EQ:
  // the ASSERT macros return without a value and compile only in void functions.
  const std::string dir = temp_dir();
  write_file(dir + "/p", plain);
  std::vector<uint8_t> packed;
  EXPECT_EQ(compress(plain.data(), plain.size(), packed), Status::ok);
  write_file(dir + "/p.vek", packed);
  return dir;
}

// Both sides are sorted and joined into one line, so the order of the arguments does not matter:
// `only p.vek p` builds "p p.vek " on each side. ls -A also lists names that begin with a dot, so
// a stray hidden file fails the check too. The text ends in "; " because the commands of a case
// are appended straight after it.
const char kOnly[] =
    "only() { [ \"$(ls -A | sort | tr '\\n' ' ')\" = \"$(printf '%s\\n' \"$@\" | sort | tr '\\n' ' ')\" ]; "
    "}; ";

// One row of a table for run_cases. The three command strings go to separate run_in calls in the
// same directory, so what setup leaves for command and check is files, not shell variables.
struct Case {
  const char* name;
  // The status of the whole string must be 0, which for commands joined by semicolons is the
  // status of the last one. An empty string is fine, since only the definition of `only` then
  // runs.
  const char* setup;    // shell commands run first
  const char* command;  // the run under test; vek is the program
  // The exit status of the whole command string, so in a chain joined by && it belongs to the last
  // program that ran. In these tables 1 goes with a file or stream that was refused or failed, and
  // 2 with a command line that was rejected.
  int status;
  // The expression has to cover the text from end to end, so an empty string demands silence. A
  // dot does not match a line break, so "Try .*\n" stands for exactly one line, and a second
  // unexpected message makes the match fail.
  const char* err;    // a regular expression for all of standard error
  // This runs even when the status or the error text was already wrong, so one failing case can
  // report several things. A case with nothing left to look at uses "true".
  const char* check;  // shell commands that must succeed afterwards
};

// Runs each case in a directory of its own, in the order setup, command, check. The `only`
// function is put in front of setup and check but not of command, so the command under test cannot
// use it. A wrong status, error text or check is recorded and the loop goes on, while a failed
// setup ends the function and the remaining rows of that table do not run.
void run_cases(const Case* begin, const Case* end) {
  // 150000 bytes make one full block of 131072 and a second of 18928. The tables repeat this size
  // in their expectations: 150000 in the -v summaries, 300000 and 450000 in the -l rows and total,
  // and 146.5 KiB (150000 / 1024 = 146.48) in the short listing. Changing it here means changing
  // those as well.
  const std::vector<uint8_t> plain = text_bytes(150000, 51);
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    const std::string dir = prepared_dir(plain);
    // ASSERT rather than EXPECT, because a command run on a half-prepared directory would only
    // give misleading failures.
    ASSERT_EQ(run_in(dir, std::string(kOnly) + c->setup).status, 0) << "setup failed";
    const RunResult r = run_in(dir, c->command);
    EXPECT_EQ(r.status, c->status) << r.err;
    // regex_match needs the whole of standard error to fit, where regex_search would accept the
    // expected message with other text around it.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c->err))) << "standard error: " << r.err;
    const RunResult check = run_in(dir, std::string(kOnly) + c->check);
    EXPECT_EQ(check.status, 0) << "check failed: " << c->check << "\n" << check.err;
  }
}

// Catches an option that is ignored, mistaken for another or for a file, an
// output named wrongly, an input removed when it should stay (or kept with
// --rm), a refusal that still touches a file, and wrong statuses.
TEST(CliConventional, OptionsAndTheirErrors) {
  // Names in the err column are regular expressions inside C++ strings, so a dot is written \\.
  // and a literal backslash takes four. The name holding a tab is expected as a\\\\tb, which
  // matches a backslash and a t, not a tab. In the long-name case the input has 252 characters,
  // and .vek makes 256, one above the usual Linux limit of 255, so the input can exist but its
  // output cannot. Comparisons with p.vek rely on the default level giving the same bytes for
  // every thread count, while -1 and -3 must give different ones.
  const Case kCases[] = {
      {"a FILE becomes FILE.vek and stays", "cp p a", "vek a", 0, "",
       "cmp a p && cmp a.vek p.vek && only a a.vek p p.vek"},
      {"-k keeps the input", "cp p a", "vek -k a", 0, "", "cmp a p && cmp a.vek p.vek"},
      {"--rm removes the input after success", "cp p a", "vek --rm a", 0, "",
       "only a.vek p p.vek && cmp a.vek p.vek"},
      {"--rm keeps the input of a failed run", "cp p a; echo old > a.vek", "vek --rm a", 1,
       "vek: a.vek: already exists \\(use -f to replace it\\)\n", "cmp a p && echo old | cmp - a.vek"},
      {"-z and --compress compress", "cp p a; cp p b", "vek -z a && vek --compress b", 0, "",
       "cmp a.vek p.vek && cmp b.vek p.vek"},
      {"-d restores FILE.vek to FILE", "cp p.vek a.vek", "vek -d a.vek", 0, "", "cmp a p && cmp a.vek p.vek"},
      {"--decompress --rm", "cp p.vek a.vek", "vek --decompress --rm a.vek", 0, "",
       "cmp a p && only a p p.vek"},
      {"--uncompress is -d", "cp p.vek a.vek", "vek --uncompress a.vek", 0, "", "cmp a p"},
      {"-d refuses a name without .vek", "cp p.vek a", "vek -d a", 1,
       "vek: a: name does not end in \\.vek \\(name the output with -o, or use -c\\)\n", "only a p p.vek"},
      {"-d refuses the bare name .vek", "cp p.vek .vek", "vek -d .vek", 1,
       "vek: \\.vek: name does not end.*\n", "only .vek p p.vek"},
      {"-dc restores any name to standard output", "cp p.vek a", "vek -dc a > out", 0, "",
       "cmp out p && only a out p p.vek"},
      {"-d -o names the output", "", "vek -d -o out p.vek", 0, "", "cmp out p && only out p p.vek"},
      {"-o OUT and --output=OUT compress", "", "vek -o out p && vek --output=out2 p", 0, "",
       "cmp out p.vek && cmp out2 p.vek"},
      {"-oOUT attached", "", "vek -oout p", 0, "", "cmp out p.vek"},
      {"-o - is standard output", "", "vek -o - p > out", 0, "", "cmp out p.vek && only out p p.vek"},
      {"-o with two inputs", "", "vek -o out p p.vek", 2,
       "vek: -o names the output of one input FILE only\nTry 'vek --help' for more information\\.\n",
       "only p p.vek"},
      {"-o without its value", "", "vek p -o", 2, "vek: option requires an argument -- 'o'\nTry .*\n",
       "only p p.vek"},
      {"-o with an empty name", "", "vek -o '' p", 2, "vek: -o needs a file name\nTry .*\n", "only p p.vek"},
      {"-c writes standard output and keeps the input", "", "vek -c p > out", 0, "",
       "cmp out p.vek && only out p p.vek"},
      {"--stdout with two files, neither restored nor removed", "cp p a.txt; cp p b.vek",
       "vek --stdout a.txt b.vek > out", 0, "", "cat p.vek p.vek | cmp - out && cmp a.txt p && cmp b.vek p"},
      {"-c --rm keeps the input", "", "vek -c --rm p > out", 0, "", "cmp out p.vek && only out p p.vek"},
      {"-c and -o together", "", "vek -c -o out p", 2, "vek: -c and -o cannot be combined\nTry .*\n",
       "only p p.vek"},
      {"an existing output is refused", "cp p a; echo old > a.vek", "vek a", 1,
       "vek: a\\.vek: already exists \\(use -f to replace it\\)\n", "echo old | cmp - a.vek && cmp a p"},
      {"an existing restored output is refused", "cp p.vek a.vek; echo old > a", "vek -d a.vek", 1,
       "vek: a: already exists.*\n", "echo old | cmp - a"},
      {"-f replaces an existing output", "cp p a; echo old > a.vek", "vek -f a", 0, "", "cmp a.vek p.vek"},
      {"--force with -o", "echo old > out", "vek --force -o out p", 0, "", "cmp out p.vek"},
      {"a file already ending in .vek is skipped", "", "vek p.vek", 1,
       "vek: p\\.vek: already has the \\.vek suffix, skipped\n", "only p p.vek"},
      {"-t accepts a whole stream and writes nothing", "", "vek -t p.vek", 0, "", "only p p.vek"},
      {"--test of several streams", "cp p.vek a.vek", "vek --test p.vek a.vek", 0, "", "only a.vek p p.vek"},
      {"-t rejects a cut stream", "head -c 2000 p.vek > cut.vek", "vek -t cut.vek", 1,
       "vek: cut\\.vek: Truncated stream\n", "only cut.vek p p.vek"},
      {"-t takes streams end to end", "cat p.vek p.vek > two.vek", "vek -t two.vek", 0, "",
       "only two.vek p p.vek"},
      {"-c of two files restores as both", "cp p a; printf tail > b",
       "vek -c a b > ab.vek && vek -dc ab.vek > out && vek -d ab.vek", 0, "",
       "cat a b | cmp - out && cmp ab out"},
      {"junk after the streams: its offset named, nothing left",
       "cat p.vek p.vek > j.vek; printf junk >> j.vek",
       "vek -d j.vek 2> err; s=$?; cat err >&2; grep -q \"begins at byte $(( $(wc -c < p.vek) * 2 )))\" err "
       "&& exit $s",
       1, "vek: j\\.vek: (Corrupt|Truncated) stream \\(.*, in the stream that begins at byte [0-9]+\\)\n",
       "only err j.vek p p.vek"},
      {"one zero byte after a stream is not dropped", "cp p.vek z.vek; printf '\\000' >> z.vek",
       "vek -t z.vek 2> err; s=$?; cat err >&2; grep -q \"begins at byte $(wc -c < p.vek))\" err && exit $s",
       1, "vek: z\\.vek: Truncated stream \\(.*\\)\n", "only err z.vek p p.vek"},
      {"0xFF bytes after a stream are junk, not an empty stream",
       "cp p.vek f.vek; printf '\\377\\377\\377\\377\\377\\377\\377\\377\\377\\377\\377\\377' >> f.vek",
       "vek -t f.vek", 1,
       "vek: f\\.vek: Corrupt stream \\(stream does not begin with a zero byte, in the stream that begins at "
       "byte [0-9]+\\)\n",
       "only f.vek p p.vek"},
      {"a damaged second stream names where it begins", "cp p.vek d.vek; head -c 3000 p.vek >> d.vek",
       "vek -t d.vek", 1,
       "vek: d\\.vek: Truncated stream \\(stream ends early, in the stream that begins at byte [0-9]+\\)\n",
       "only d.vek p p.vek"},
      {"unvek restores", "cp p.vek a.vek", "unvek a.vek", 0, "", "cmp a p && cmp a.vek p.vek"},
      {"unvek --rm", "cp p.vek a.vek", "unvek --rm a.vek", 0, "", "cmp a p && only a p p.vek"},
      {"vekcat restores every stream to standard output", "cat p.vek p.vek > two.vek",
       "vekcat two.vek > out && cat p.vek | vekcat > out2", 0, "",
       "cat p p | cmp - out && cmp out2 p && only out out2 p p.vek two.vek"},
      {"options after a companion's name apply: vekcat -t", "", "vekcat -t p.vek > out", 0, "",
       "[ ! -s out ]"},
      {"the companions take no original form", "cp p.vek IN.vek", "unvek c IN.vek OUT", 1,
       "vek: c: name does not end in \\.vek.*\nvek: OUT: name does not end in \\.vek.*\n",
       "cmp IN p && only IN IN.vek p p.vek"},
      {"-l: streams, sizes and ratio a file, and a total", "cat p.vek p.vek > two.vek",
       "vek -lv p.vek two.vek > out", 0, "",
       "awk -v n=$(wc -c < p.vek) 'NR==1 {ok += $1 == \"Streams\"} "
       "NR==2 {ok += $1 == 1 && $2 == n && $3 == 150000 && $4 == sprintf(\"%.3f\", n / 150000) && $5 == "
       "\"p.vek\"} "
       "NR==3 {ok += $1 == 2 && $2 == 2 * n && $3 == 300000 && $5 == \"two.vek\"} NR==4 {ok += $0 ~ /^-+$/} "
       "NR==5 {ok += $1 == 3 && $2 == 3 * n && $3 == 450000 && $5 \" \" $6 == \"2 files\"} END {exit !(ok == "
       "5 && NR == 5)}' out "
       "&& only out p p.vek two.vek"},
      {"--list of one file: no total, sizes for people", "", "vek --list p.vek > out", 0, "",
       "[ \"$(wc -l < out)\" = 2 ] && tail -n 1 out | grep -Eq '^ +1 +[0-9.]+ K?i?B +146\\.5 KiB "
       "+0\\.[0-9]{3}  p\\.vek$'"},
      {"-l of standard input, and of an empty stream", "vek -c < /dev/null > e.vek",
       "vek -l < p.vek > out && vek -l e.vek >> out", 0, "",
       "sed -n 2p out | grep -q ' (stdin)$' && sed -n 4p out | grep -Eq '^ +1 +12 B +0 B +---  e\\.vek$'"},
      {"-l of a cut stream: an error, no row", "head -c 2000 p.vek > cut.vek", "vek -l cut.vek p.vek > out",
       1, "vek: cut\\.vek: Truncated stream\n", "[ \"$(wc -l < out)\" = 2 ] && grep -q ' p\\.vek$' out"},
      {"-d of a corrupt stream leaves nothing", "head -c 2000 p.vek > cut.vek", "vek -d cut.vek", 1,
       "vek: cut\\.vek: Truncated stream\n", "only cut.vek p p.vek"},
      {"-d of an empty file", ": > e.vek", "vek -d e.vek", 1,
       "vek: e\\.vek: Empty file, not a compressed stream\n", "only e.vek p p.vek"},
      {"-v prints a summary", "cp p a", "vek -v a", 0,
       "a: 150000 -> [0-9]+ bytes \\([0-9]+\\.[0-9][0-9]%\\), [0-9]+\\.[0-9] MB/s\n", "cmp a.vek p.vek"},
      {"--verbose restoring", "cp p.vek a.vek", "vek -dv a.vek", 0,
       "a\\.vek: [0-9]+ -> 150000 bytes \\([0-9]+\\.[0-9][0-9]%\\), [0-9]+\\.[0-9] MB/s\n", "cmp a p"},
      {"-q keeps errors", "", "vek -q missing", 1, "vek: missing: No such file or directory\n",
       "only p p.vek"},
      {"-qv: the last wins", "cp p a", "vek -q -v a", 0, "a: 150000 -> .*\n", "cmp a.vek p.vek"},
      {"-T N gives the same bytes", "",
       "vek -T1 -c p > o1 && vek -T 3 -c p > o3 && vek --threads=2 -c p > o2", 0, "",
       "cmp o1 p.vek && cmp o2 p.vek && cmp o3 p.vek"},
      {"-T 0 is every usable core", "", "vek -cT0 p > out", 0, "", "cmp out p.vek"},
      {"-T above the most: said under -v", "", "vek -v -T 99 -c p > out && vek -T 99 -c p > out2", 0,
       "vek: -T 99: at most 5 threads are used\np: 150000 -> .*\n", "cmp out p.vek && cmp out2 p.vek"},
      {"-T at the most: nothing said", "", "vek -v -T 5 -c p > out", 0, "p: 150000 -> .*\n", "cmp out p.vek"},
      {"-1 and --fast: another stream that restores", "", "vek -1 -c p > o1 && vek --fast -c p > of", 0, "",
       "cmp o1 of && ! cmp -s o1 p.vek && vek -dc o1 | cmp - p"},
      {"-9, --best and the last level given are the default", "",
       "vek -9 -c p > o9 && vek --best -c p > ob && vek -1 -9 -c p > o19", 0, "",
       "cmp o9 p.vek && cmp ob p.vek && cmp o19 p.vek"},
      {"a level among other short options, threads alike", "", "vek -kc3T2 p > o3 && vek -3 -T1 -c p > o31",
       0, "", "cmp o3 o31 && ! cmp -s o3 p.vek && vek -dc o3 | cmp - p && only o3 o31 p p.vek"},
      {"-T with a bad count", "", "vek -T x p", 2, "vek: invalid thread count 'x'\nTry .*\n", "only p p.vek"},
      {"--threads with a negative count", "", "vek --threads=-1 p", 2,
       "vek: invalid thread count '-1'\nTry .*\n", "only p p.vek"},
      {"-h and --help: the usage on standard output", "", "vek -h > out && vek --help > out2", 0, "",
       "head -n 1 out | grep -qx 'Usage: vek \\[OPTION\\]\\.\\.\\. \\[FILE\\]\\.\\.\\.' && cmp out out2 && "
       "grep -q -- --threads out"},
      {"-V and --version", "", "vek -V > out && vek --version >> out", 0, "",
       "[ \"$(grep -cx 'vek [0-9][0-9]*\\.[0-9][0-9]*\\.[0-9][0-9]*' out)\" = 2 ]"},
      {"an unknown short option", "", "vek -x p", 2, "vek: invalid option -- 'x'\nTry .*\n", "only p p.vek"},
      {"an unknown long option", "", "vek --bogus p", 2, "vek: unrecognized option '--bogus'\nTry .*\n",
       "only p p.vek"},
      {"a long option abbreviated", "cp p.vek a.vek", "vek --decomp a.vek", 0, "", "cmp a p"},
      {"a long option that takes no value", "", "vek --keep=1 p", 2,
       "vek: option '--keep' takes no value\nTry .*\n", "only p p.vek"},
      {"-- ends the options", "cp p ./-v", "vek -- -v", 0, "", "cmp ./-v.vek p.vek"},
      {"several files: an error on one, the rest done", "cp p a; cp p b", "vek -k a missing b", 1,
       "vek: missing: No such file or directory\n",
       "cmp a.vek p.vek && cmp b.vek p.vek && only a a.vek b b.vek p p.vek"},
      {"a directory given to -d", "mkdir d.vek", "vek -d d.vek", 1, "vek: d\\.vek: Is a directory\n",
       "only d.vek p p.vek"},
      {"a device by name is not compressed beside itself", "", "vek /dev/null", 1,
       "vek: /dev/null: not a regular file, skipped \\(use -f, -c or -o\\)\n", "only p p.vek"},
      {"a device with -c", "", "vek -c /dev/null > out", 0, "", "[ \"$(wc -c < out)\" = 12 ]"},
      {"a named pipe with no writer is skipped, not waited on", "mkfifo f", "timeout 20 vek f", 1,
       "vek: f: not a regular file, skipped \\(use -f, -c or -o\\)\n", "only f p p.vek"},
      {"the input as its own output by standard output", "cp p a", "vek -c a >> a", 1,
       "vek: a: input and output are the same file\n", "cmp a p"},
      {"the input as its own -o", "cp p a", "vek -f -o a a", 1,
       "vek: a: input and output are the same file\n", "cmp a p"},
      {"three files are the conventional form", "cp p a; cp p b; cp p c", "vek a b c", 0, "",
       "cmp a.vek p.vek && cmp b.vek p.vek && cmp c p && cmp c.vek p.vek"},
      {"three streams are the conventional form", "cp p.vek a.vek; cp p.vek b.vek; echo old > c.vek",
       "vek a.vek b.vek c.vek", 1,
       "vek: a\\.vek: already has .*\nvek: b\\.vek: already has .*\nvek: c\\.vek: already has .*\n",
       "echo old | cmp - c.vek && cmp a.vek p.vek"},
      {"a one-letter first argument that names a file", "cp p c; cp p IN; echo old > OUT", "vek c IN OUT", 0,
       "", "cmp c.vek p.vek && cmp IN.vek p.vek && echo old | cmp - OUT && vek -dc OUT.vek | cmp - OUT"},
      {"-- before a mode letter", "cp p a", "vek -- c a out", 1,
       "vek: c: No such file or directory\nvek: out: No such file or directory\n", "cmp a.vek p.vek"},
      {"a mode word is not a mode letter", "cp p IN", "vek compress IN OUT", 1,
       "vek: compress: No such file or directory\nvek: OUT: No such file or directory\n", "cmp IN.vek p.vek"},
      {"an empty first argument", "cp p IN", "vek '' IN OUT", 1,
       "vek: empty file name, skipped\nvek: OUT: No such file or directory\n", "cmp IN.vek p.vek"},
      {"a hard-linked input is skipped", "cp p a; ln a b", "vek --rm a", 1,
       "vek: a: has more than one hard link, skipped \\(use -f or -c\\)\n",
       "cmp a p && cmp b p && only a b p p.vek"},
      {"a hard-linked input with -f", "cp p a; ln a b", "vek -f --rm a", 0, "",
       "cmp a.vek p.vek && only a.vek b p p.vek"},
      {"a hard-linked input with -c", "cp p a; ln a b", "vek -c a > out", 0, "", "cmp out p.vek"},
      {"a symbolic link input is skipped", "ln -s p lnk", "vek --rm lnk", 1,
       "vek: lnk: is a symbolic link, skipped \\(use -f or -c\\)\n", "test -L lnk && only lnk p p.vek"},
      {"a symbolic link to a stream is skipped", "ln -s p.vek l.vek", "vek -d l.vek", 1,
       "vek: l\\.vek: is a symbolic link, skipped.*\n", "test -L l.vek && only l.vek p p.vek"},
      {"a symbolic link input with -f", "ln -s p lnk", "vek -f lnk", 0, "",
       "test -L lnk && cmp lnk.vek p.vek"},
      {"a symbolic link input with -c", "ln -s p lnk", "vek -c lnk > out", 0, "", "cmp out p.vek"},
      {"a name too long for its output", "cp p $(printf '%0252d' 0)", "vek $(printf '%0252d' 0)", 1,
       "vek: 0+\\.vek: File name too long\n", "[ \"$(ls -A | wc -l)\" = 3 ]"},
      {"a lone mode letter that names a file", "cp p c", "vek c", 0, "", "cmp c.vek p.vek"},
      {"vek c IN: two files of the conventional form", "cp p IN", "vek c IN", 1,
       "vek: c: No such file or directory\n", "cmp IN.vek p.vek"},
      {"four arguments: the conventional form", "cp p IN", "vek c IN OUT x", 1,
       "vek: c: No such file or directory\nvek: OUT: No such file or directory\nvek: x: No such file or "
       "directory\n",
       "cmp IN.vek p.vek"},
      {"control characters in a name are escaped", "cp p.vek \"$(printf 'a\\tb')\"",
       "vek -d \"$(printf 'a\\tb')\"", 1, "vek: a\\\\tb: name does not end in .*\n", "true"},
  };
  // The tables differ in length, so run_cases takes a pointer to the first row and one past the
  // last; a new row needs no count changed.
  run_cases(std::begin(kCases), std::end(kCases));
}

// Catches pipelines broken by console text in the data, short pipe reads
// taken for the end, and an empty command line that does not filter.
TEST(CliConventional, PipesAndTar) {
  // The shell reports the status of the last program in a pipeline, so in `cat p | vek | vek -d |
  // cmp - p` the 0 comes from cmp and means the bytes agree. A complaint from an earlier stage
  // still shows, because standard error must be empty. GNU tar runs the given program without
  // arguments to compress and with -d to extract, so these rows depend on the form without
  // operands. The original tree is moved or removed before extraction, so the files compared
  // afterwards can only come from the archive.
  const Case kCases[] = {
      {"no operands: standard input to standard output", "", "vek < p > out", 0, "", "cmp out p.vek"},
      {"- is standard input", "", "vek - < p > out && vek -d - < out > back", 0, "",
       "cmp out p.vek && cmp back p"},
      {"-k alone filters", "", "vek -k < p > out", 0, "", "cmp out p.vek"},
      {"a round trip through pipes", "", "cat p | vek | vek -d | cmp - p", 0, "", "only p p.vek"},
      {"-dc of standard input", "", "cat p.vek | vek -dc | cmp - p", 0, "", "true"},
      {"tar -I vek, both ways", "mkdir t; cp p t/x; cp p.vek t/y",
       "tar -I vek -cf x.tar.vek t && mv t ref &&"
       " tar -I vek -xf x.tar.vek",
       0, "", "cmp t/x p && cmp t/y p.vek && vek -dc x.tar.vek | tar tf - > /dev/null"},
      {"tar --use-compress-program=vek", "mkdir t; cp p t/x",
       "tar --use-compress-program=vek -cf x.tar.vek t && rm -r t && tar --use-compress-program=vek -xf "
       "x.tar.vek",
       0, "", "cmp t/x p"},
      {"an error on standard input", "head -c 2000 p.vek > cut", "vek -d < cut > out", 1,
       "vek: \\(stdin\\): Truncated stream\n", "true"},
      {"streams joined by cat restore through a pipe", "", "cat p.vek p.vek | vek -d > out", 0, "",
       "cat p p | cmp - out"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

// Catches permissions or times not carried to the output (or carried from
// the wrong file), an executable that comes back without its x bits, and an
// owner lost when run as root.
TEST(CliConventional, PermissionsAndTimesKept) {
  // 981173106 is 2001-02-03 04:05:06 counted in UTC, so the expected value goes with a shell whose
  // time zone is UTC. Mode 6755 must lose its set-id bits and come out as 755. With standard input
  // there is no file to copy a mode from, so the umask decides: 666 without the bits of 027 is
  // 640. The owner row does its real comparison only as root; for other users the id test already
  // makes both setup and check succeed.
  const Case kCases[] = {
      {"mode and time carried both ways", "cp p a; chmod 640 a; touch -d '2001-02-03 04:05:06' a",
       "vek a && mv a orig && vek -d a.vek", 0, "",
       "[ \"$(stat -c '%a %Y' a.vek)\" = \"640 981173106\" ] && [ \"$(stat -c '%a %Y' a)\" = \"640 "
       "981173106\" ]"},
      {"an executable stays executable", "cp p a; chmod 755 a", "vek --rm a && vek -d --rm a.vek", 0, "",
       "test -x a && [ \"$(stat -c %a a)\" = 755 ] && cmp a p"},
      {"-o gets the input's mode too", "cp p a; chmod 600 a", "vek -o out a", 0, "",
       "[ \"$(stat -c %a out)\" = 600 ]"},
      {"the owner as root", "cp p a; [ \"$(id -u)\" != 0 ] || chown 1234:5678 a", "vek a", 0, "",
       "[ \"$(id -u)\" != 0 ] || [ \"$(stat -c %u:%g a.vek)\" = 1234:5678 ]"},
      {"no set-id bits from the input", "cp p a; chmod 6755 a", "vek a", 0, "",
       "[ \"$(stat -c %a a.vek)\" = 755 ]"},
      {"no set-id bits from a file the original form replaces", "cp p a; chmod 6755 a",
       "vek c p a > /dev/null", 0, "", "[ \"$(stat -c %a a)\" = 755 ] && cmp a p.vek"},
      {"standard input: the usual mode", "", "umask 027; vek -o out < p", 0, "",
       "[ \"$(stat -c %a out)\" = 640 ]"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

// Catches an output thrown away because its owner cannot be set (as root in
// a user namespace, or on a file system that refuses chown): it is kept with
// a warning, and its group and other bits are only those both had.
TEST(CliConventional, AnOwnerThatCannotBeSet) {
  // This probe runs a harmless command in a new user namespace. A kernel that forbids such
  // namespaces and a system without the unshare tool both give a nonzero status, and the test is
  // then skipped instead of failing in every row.
  if (run_vek_shell("unshare -r true").status != 0) GTEST_SKIP() << "no user namespaces here";
  // When root runs the tests, unshare -r maps only root into the namespace, so owner and group
  // 1000 have no counterpart inside and setting them fails with Invalid argument. The chown in
  // setup runs outside the namespace, where the ids are still valid. Mode 664 gives 644: the group
  // had read and write (6), others had read (4), and the bits common to both are 4. The status
  // stays 0 and --rm still removes the input, so the missing owner counts as a warning and not as
  // a failure.
  const Case kCases[] = {
      {"kept, with a warning", "cp p u; chmod 664 u; chown 1000:1000 u", "unshare -r vek --rm u", 0,
       "vek: u\\.vek: Cannot set the file owner: Invalid argument\n"
       "vek: u\\.vek: Cannot set the file group: Invalid argument\n",
       "cmp u.vek p.vek && [ \"$(stat -c %a u.vek)\" = 644 ] && only u.vek p p.vek"},
      {"-q keeps it without a word", "cp p u; chmod 664 u; chown 1000:1000 u", "unshare -r vek -q --rm u", 0,
       "", "cmp u.vek p.vek && [ \"$(stat -c %a u.vek)\" = 644 ] && only u.vek p p.vek"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

// Catches compressed data sent to a terminal, a refusal that -f does not
// lift, progress shown where it is not wanted (or missing on a terminal), and
// a progress line redrawn for every block.
TEST(CliConventional, Terminals) {
  if (!have_pty()) GTEST_SKIP() << "no pseudo-terminals here";
  // Arguments go to the program as a list and not through a shell in the directory, so the files
  // are named by full paths. Those paths also appear in the messages and have to be allowed for in
  // the expressions below.
  const std::string dir = temp_dir(), plain = dir + "/p", packed = dir + "/p.vek";
  const std::vector<uint8_t> data = text_bytes(300000, 52);
  write_file(plain, data);
  std::vector<uint8_t> stream;
  ASSERT_EQ(compress(data.data(), data.size(), stream), Status::ok);
  write_file(packed, stream);
  // Built from iterators and not from a C string, because compressed bytes may include zeros,
  // which would cut the text short.
  const std::string stream_text(stream.begin(), stream.end());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int tty_fds;  // 1 standard input, 2 output, 4 error
    // True connects the plain file to standard input; false passes an empty path to run_vek_tty.
    bool stdin_plain;
    int status;
    // "DATA" and "PLAIN" are markers and not expressions: the first stands for the compressed
    // stream, the second for the uncompressed input, and both are compared byte for byte.
    std::string tty;  // a regular expression for what reached the terminal; "DATA" the stream itself
    const char* err;
  };
  // The name here is only the last part of the path, although the program was given the full one.
  // In the row that uses it, the directory in front is taken up by the group (\r[^\r\n]*)*, which
  // accepts any text after a carriage return. The match therefore also needs at least one carriage
  // return before the summary, which is how that row proves that progress was drawn.
  const std::string summary =
      "p: 300000 -> " + std::to_string(stream.size()) + " bytes \\([0-9.]+%\\), [0-9.]+ MB/s\n";
  // When output goes to the terminal but errors do not, a refusal must leave the terminal text
  // empty and put its message in err. When errors go to the terminal, err must be empty instead. A
  // missing FILE with a terminal as standard input gives status 1 even though the Try line
  // follows, unlike the rejected options of the other table. The row with a mode letter begins its
  // expression with [\\s\\S]* because the text before the error spans several lines, which a dot
  // would not match.
  const Case kCases[] = {
      {"-c to a terminal",
       {"-c", plain},
       2,
       false,
       1,
       "",
       "vek: \\(stdout\\): compressed data is not written to a terminal \\(use -f to force\\)\n"},
      {"-fc to a terminal", {"-fc", plain}, 2, false, 0, "DATA", ""},
      {"standard input to a terminal",
       {},
       2,
       true,
       1,
       "",
       "vek: \\(stdout\\): compressed data is not written.*\n"},
      {"restoring to a terminal is fine", {"-dc", packed}, 2, false, 0, "PLAIN", ""},
      {"no operands, standard input a terminal",
       {},
       1,
       false,
       1,
       "",
       "vek: no FILE named, and standard input is a terminal \\(use -f to read it\\)\n"
       "Try 'vek --help' for more information\\.\n"},
      {"no operands but an option: the same", {"-k9"}, 1, false, 1, "", "vek: no FILE named.*\nTry .*\n"},
      {"-d reading a terminal",
       {"-d"},
       1,
       false,
       1,
       "",
       "vek: \\(stdin\\): compressed data is not read from a terminal.*\n"},
      {"the original form to a terminal",
       {"c", plain, "-"},
       2,
       false,
       1,
       "",
       "[\\s\\S]*\\[ERROR\\] Compressed data cannot be written to a terminal!\n"},
      {"a terminal for errors: progress and summary",
       {"-c", plain},
       4,
       false,
       0,
       "(\r[^\r\n]*)*(\r *\r)?" + summary,
       ""},
      {"-q on a terminal: nothing", {"-qc", plain}, 4, false, 0, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TtyResult r = run_vek_tty(c.args, c.tty_fds, c.stdin_plain ? plain : "");
    EXPECT_EQ(r.run.status, c.status) << r.run.err;
    if (c.tty == "DATA") {
      // Comparing inside EXPECT_TRUE keeps a failure to the short message; EXPECT_EQ would print
      // both binary strings.
      EXPECT_TRUE(r.tty == stream_text) << "the terminal did not get the stream";
    } else if (c.tty == "PLAIN") {
      EXPECT_TRUE(r.tty == std::string(data.begin(), data.end()));
    } else {
      EXPECT_TRUE(std::regex_match(r.tty, std::regex(c.tty))) << "terminal: " << r.tty;
    }
    // Checked for each row, also where the terminal received the errors, so a message sent to the
    // wrong place is caught from both sides.
    EXPECT_TRUE(std::regex_match(r.run.err, std::regex(c.err))) << "standard error: " << r.run.err;
  }
}

// Catches a progress line redrawn for every block instead of a few times a
// second, and one that is not wiped before the summary.
TEST(CliConventional, ProgressRedrawnAFewTimesASecond) {
  if (!have_pty()) GTEST_SKIP() << "no pseudo-terminals here";
  const std::string dir = temp_dir(), in = dir + "/big";
  write_file(in, text_bytes(4000000, 54));  // 31 blocks
  // A steady clock is not moved by changes to the system time. The interval includes starting the
  // program and collecting its output, so it is at least as long as the time in which progress
  // could be drawn, and the limit computed from it errs on the generous side.
  const auto start = std::chrono::steady_clock::now();
  const TtyResult r = run_vek_tty({"-c", in}, 4);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.run.status, 0);
  // The order is fixed: progress lines that each start with a carriage return and hold a
  // percentage, then a return, blanks and another return to wipe the line, then the summary.
  // Without the wipe, the end of a longer progress line would stay visible behind the summary.
  const std::regex shape("((?:\r[^\r\n]*[0-9.]+% [^\r\n]*)*)\r *\r" + dir +
                         "/big: 4000000 -> [0-9]+ bytes.*\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.tty, m, shape)) << r.tty;
  // Each redraw begins with one carriage return and the wipe adds two, so five returns mean three
  // redraws. The match above has already shown that the wipe is there, and the dot in its last
  // part accepts no carriage return, so the summary adds none to the count.
  const long redraws = std::count(r.tty.begin(), r.tty.end(), '\r') - 2;
  EXPECT_GE(redraws, 1);
  // The limit allows four redraws a second and two more for the ends of the run. A run of half a
  // second may show 4, while one redraw per block would give 31. That exceeds the limit for any
  // run shorter than 7.25 seconds (2 + 7.25 * 4 = 31), so a much slower run could no longer tell
  // the two apart.
  EXPECT_LE(double(redraws), 2 + seconds * 4) << "over " << seconds << " s";
}

// Catches progress written into a log: with standard error not a terminal,
// a long failing run prints its one error line and nothing else.
TEST(CliConventional, NoProgressIntoALog) {
  const std::string dir = temp_dir();
  // 3000000 bytes fill 22 blocks and part of a 23rd, so there are many points at which a progress
  // line could slip into the log before the error.
  const std::vector<uint8_t> data = text_bytes(3000000, 53);
  std::vector<uint8_t> stream;
  ASSERT_EQ(compress(data.data(), data.size(), stream), Status::ok);
  // Cutting the end instead of the start lets the decoder work through nearly the whole stream
  // before it fails. The stream has to be longer than 100 bytes, since the subtraction is unsigned
  // and would wrap around.
  stream.resize(stream.size() - 100);
  write_file(dir + "/cut.vek", stream);
  // The log is an ordinary file, so standard error is not a terminal here. The status is saved
  // before cat runs, because cat would replace it, and is then handed on as the status of the
  // whole command.
  const RunResult r = run_in(dir, "vek -d cut.vek 2> log; s=$?; cat log; exit $s");
  EXPECT_EQ(r.status, 1);
  // An exact comparison and not an expression, so a single carriage return or an extra line fails
  // it. The text holds the program's own standard output as well as the log, so stray text on
  // either stream is noticed.
  EXPECT_EQ(r.out, "vek: cut.vek: Truncated stream\n");
}

}  // namespace
}  // namespace vek::test
