// The vek program seen from outside: its console texts, exit statuses and the
// files it leaves behind, and the golden vectors through the real binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"
#include "vek/vek.hpp"

namespace vek::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kBlock = 131072;

const std::string kUsage =
    "Info: VEK is a ROLZ-based compression scheme using 'optimal' parsing.\n\n"
    "Syntax: VEK [c|d] (input) (output)\n"
    "\tc: Encode input to output.\n"
    "\td: Decode input to output.\n"
    "\n";

const std::vector<uint8_t> kEmptyStream = {0x00, 0xFF, 0xFF, 0xFF, 0xF8, 0x00,
                                           0x07, 0xFF, 0xF8, 0x00, 0x00, 0x00};

std::string mode_line(bool encoding, const std::string& path) {
  return encoding ? "Encoding '" + path + "' (using 258M memory)\n\n"
                  : "Decoding '" + path + "' (using 130M memory)\n\n";
}

// Checks the banner every run opens with and returns the console text after it.
std::string after_banner(const std::string& console) {
  static const std::regex banner(
      "\n-{79}\n"
      " VEK file compressor \\([A-Z][a-z]{2} [ 123][0-9] [0-9]{4}\\)\n"
      " Test build: this version may still contain faults\\.\n"
      "-{79}\n\n");
  std::smatch m;
  if (!std::regex_search(console, m, banner, std::regex_constants::match_continuous)) {
    ADD_FAILURE() << "the console does not open with the banner:\n" << console;
    return console;
  }
  return m.suffix().str();
}

// Removes an expected prefix; false (and a failure) when it is not there.
bool consume(std::string& text, const std::string& prefix) {
  if (text.compare(0, prefix.size(), prefix) != 0) {
    ADD_FAILURE() << "expected\n" << prefix << "\nat the start of\n" << text;
    return false;
  }
  text.erase(0, prefix.size());
  return true;
}

// The count the program knows after each block: min(131072 * k, size).
std::vector<int64_t> block_ends(int64_t size) {
  std::vector<int64_t> ends;
  for (int64_t e = kBlock; e - kBlock < size; e += kBlock) ends.push_back(e < size ? e : size);
  return ends;
}

// Checks the progress lines "\r%ikb -> %ikb (%ib, %6.2f%%)", one per block.
// ends[i] is the count known exactly after block i (the input bytes when
// encoding, the output bytes when decoding); the other count (compressed bytes)
// is read back and must grow, stay within the compressed file and agree with
// the kb field and the percentage.
void check_progress(const std::string& text, bool encoding, const std::vector<int64_t>& ends,
                    int64_t compressed_size) {
  static const std::regex line("\r([0-9]+)kb -> ([0-9]+)kb \\(([0-9]+)b, ( *[0-9]+\\.[0-9][0-9])%\\)");
  size_t pos = 0, i = 0;
  int64_t prev = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it, ++i) {
    const std::smatch& m = *it;
    SCOPED_TRACE("progress line " + std::to_string(i) + ": " + m.str().substr(1));
    ASSERT_EQ(size_t(m.position()), pos) << "stray text between progress lines: " << text;
    ASSERT_LT(i, ends.size()) << "more progress lines than blocks";
    pos += size_t(m.length());
    const int64_t a_kb = std::stoll(m[1]), b_kb = std::stoll(m[2]), b = std::stoll(m[3]);
    const std::string percent = m[4];
    char want[64];
    if (encoding) {
      EXPECT_EQ(a_kb, ends[i] >> 10);
      EXPECT_EQ(b_kb, b >> 10);
      EXPECT_GE(b, prev);
      EXPECT_LE(b, compressed_size);
      std::snprintf(want, sizeof want, "%6.2f", 100.0 * double(b) / double(ends[i]));
      EXPECT_EQ(percent, want);
      prev = b;
    } else {
      EXPECT_EQ(b, ends[i]);
      EXPECT_EQ(b_kb, ends[i] >> 10);
      EXPECT_GE(a_kb, prev);
      EXPECT_LE(a_kb << 10, compressed_size);
      // Only the kb of the bytes consumed is shown: the percentage must fit some
      // count inside that kb, and keep the %6.2f width.
      const double p = std::stod(percent);
      const double lo = 100.0 * double(ends[i]) / double((a_kb << 10) + 1023);
      EXPECT_GE(p, lo - 0.005);
      if (a_kb > 0) {
        EXPECT_LE(p, 100.0 * double(ends[i]) / double(a_kb << 10) + 0.005);
      }
      std::snprintf(want, sizeof want, "%6.2f", p);
      EXPECT_EQ(percent, want);
      prev = a_kb;
    }
  }
  EXPECT_EQ(pos, text.size()) << "unparsed console text: " << text.substr(pos);
  EXPECT_EQ(i, ends.size()) << "progress lines missing";
}

// Checks the whole console of a successful run of `size` data bytes.
void check_success_console(const std::string& console, bool encoding, const std::string& in_path,
                           int64_t size, int64_t compressed_size) {
  std::string rest = after_banner(console);
  if (!consume(rest, mode_line(encoding, in_path))) return;
  const std::string done = ", done.\n\n";
  ASSERT_GE(rest.size(), done.size()) << rest;
  ASSERT_EQ(rest.substr(rest.size() - done.size()), done);
  check_progress(rest.substr(0, rest.size() - done.size()), encoding, block_ends(size), compressed_size);
}

enum class Kind { text, random, zeros };

std::vector<uint8_t> make_data(Kind kind, size_t size) {
  switch (kind) {
    case Kind::text: return text_bytes(size, 11);
    case Kind::random: return random_bytes(size, 12);
    case Kind::zeros: break;
  }
  return std::vector<uint8_t>(size, 0);
}

int64_t file_size_of(const std::string& path) { return int64_t(fs::file_size(path)); }

std::vector<uint8_t> compressed(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  EXPECT_EQ(compress(data.data(), data.size(), out), Status::ok);
  return out;
}

// Checks a failed run: the mode line, the progress lines if any, a line break
// ending them, then "[ERROR] message!" matching message_regex; status 1.
enum class Shown { none, some, either };
void check_failure(const RunResult& r, bool encoding, const std::string& in_path,
                   const std::string& message_regex, Shown shown) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  std::string rest = after_banner(r.out);
  if (!consume(rest, mode_line(encoding, in_path))) return;
  static const std::regex tail("((?:\r[^\r\n]+)+\n)?\\[ERROR\\] ([^\n]*)!\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(rest, m, tail)) << "not a progress part and one error line: " << rest;
  EXPECT_TRUE(std::regex_match(m[2].str(), std::regex(message_regex))) << "message: " << m[2];
  if (shown == Shown::none) {
    EXPECT_FALSE(m[1].matched) << "progress before the error: " << rest;
  } else if (shown == Shown::some) {
    EXPECT_TRUE(m[1].matched) << "no progress before the error: " << rest;
  }
}

// Catches a wrong block count, a swapped or mis-shifted field, a wrong
// percentage or its width, and text out of place, both ways, for short, exact,
// multi-block, incompressible and very compressible inputs.
TEST(CliConsole, ProgressAndDoneLines) {
  struct Case {
    const char* name;
    Kind kind;
    size_t size;
  };
  const Case kCases[] = {
      {"one byte", Kind::text, 1},
      {"exactly one block", Kind::text, 131072},
      {"one block and one byte", Kind::text, 131073},
      {"three blocks of text", Kind::text, 300000},
      {"random: output larger than input", Kind::random, 200000},
      {"zeros: under 1 kb consumed per block", Kind::zeros, 300000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = temp_dir(), plain = dir + "/in", packed = dir + "/in.vek", back = dir + "/back";
    const std::vector<uint8_t> data = make_data(c.kind, c.size);
    write_file(plain, data);

    const RunResult enc = run_vek({"c", plain, packed});
    EXPECT_EQ(enc.status, 0);
    EXPECT_EQ(enc.err, "");
    ASSERT_TRUE(file_exists(packed));
    check_success_console(enc.out, true, plain, int64_t(c.size), file_size_of(packed));

    const RunResult dec = run_vek({"d", packed, back});
    EXPECT_EQ(dec.status, 0);
    EXPECT_EQ(dec.err, "");
    ASSERT_TRUE(file_exists(back));
    EXPECT_TRUE(read_file(back) == data) << "the round trip changed the data";
    check_success_console(dec.out, false, packed, int64_t(c.size), file_size_of(packed));
  }
}

// Catches a progress line printed for an empty input, a wrong empty stream,
// and a decoder that leaves no file (or a non-empty one) for it.
TEST(CliConsole, EmptyInputExactly) {
  const std::string dir = temp_dir(), plain = dir + "/empty", packed = dir + "/empty.vek",
                    back = dir + "/back";
  write_file(plain, {});
  const RunResult enc = run_vek({"c", plain, packed});
  EXPECT_EQ(enc.status, 0);
  EXPECT_EQ(after_banner(enc.out), mode_line(true, plain) + ", done.\n\n");
  EXPECT_EQ(read_file(packed), kEmptyStream);

  const RunResult dec = run_vek({"d", packed, back});
  EXPECT_EQ(dec.status, 0);
  EXPECT_EQ(after_banner(dec.out), mode_line(false, packed) + ", done.\n\n");
  ASSERT_TRUE(file_exists(back));
  EXPECT_EQ(read_file(back).size(), 0u);
}

// Catches the original usage lost to the conventional form (a lone mode word,
// or no arguments with nothing but a terminal to read), usage text on the
// wrong stream, a wrong exit status, and a run that touches files first.
TEST(CliConsole, UsageForALoneModeWord) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool stdin_terminal;
  };
  const Case kCases[] = {
      {"no arguments, standard input a terminal", {}, true},
      {"mode c only", {"c"}, false},
      {"mode d only", {"d"}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.stdin_terminal && !have_pty()) continue;
    const std::string dir = temp_dir(), in = dir + "/IN";
    const std::vector<uint8_t> data = text_bytes(1000, 3);
    write_file(in, data);
    const RunResult r = c.stdin_terminal ? run_vek_tty(c.args, 1).run : run_vek(c.args, in);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_banner(r.out), kUsage);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"IN"});
    EXPECT_EQ(read_file(in), data);
  }
}

// Catches a mode decided case-insensitively, or only 'd' taken to restore.
// (A mode is one character: longer words and an empty one are the
// conventional form's files, see conventional_cli_test.)
TEST(CliConsole, FirstCharacterChoosesTheMode) {
  struct Case {
    const char* mode;
    bool encodes;
  };
  const Case kCases[] = {{"c", true}, {"d", false}, {"x", false}, {"C", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("mode '") + c.mode + "'");
    // A valid empty stream: it decodes to nothing and encodes to a stream of 12 bytes.
    const std::string dir = temp_dir(), in = dir + "/in", out = dir + "/out";
    write_file(in, kEmptyStream);
    const RunResult r = run_vek({c.mode, in, out});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(file_exists(out));
    check_success_console(r.out, c.encodes, in, c.encodes ? 12 : 0, file_size_of(c.encodes ? out : in));
    const std::vector<uint8_t> written = read_file(out);
    if (c.encodes) {
      std::vector<uint8_t> restored;
      EXPECT_EQ(decompress(written.data(), written.size(), restored), Status::ok);
      EXPECT_EQ(restored, kEmptyStream);
    } else {
      EXPECT_EQ(written.size(), 0u);
    }
  }
}

// Catches a wrong message or exit status for each fatal error, a missing line
// break after a progress line, and an output file left behind by a failed run
// (or a device removed because writing to it failed).
TEST(CliFiles, FatalErrors) {
  enum class In { missing, empty, plain, stream, truncated, trailing, corrupt_first, corrupt_later };
  enum class Out { fresh, in_missing_dir, dev_full };
  struct Case {
    const char* name;
    char mode;
    In in;
    Out out;
    const char* message;  // a regular expression
    Shown progress;
  };
  const Case kCases[] = {
      {"encoding a missing input", 'c', In::missing, Out::fresh, "Access denied", Shown::none},
      {"decoding a missing input", 'd', In::missing, Out::fresh, "Access denied", Shown::none},
      {"encoding into a missing directory", 'c', In::plain, Out::in_missing_dir, "Access denied",
       Shown::none},
      {"decoding into a missing directory", 'd', In::stream, Out::in_missing_dir, "Access denied",
       Shown::none},
      {"an empty compressed file", 'd', In::empty, Out::fresh, "Zero file", Shown::none},
      {"corrupt in the first block", 'd', In::corrupt_first, Out::fresh, "Corrupt stream \\([a-z0-9 ]+\\)",
       Shown::none},
      {"corrupt in the last block", 'd', In::corrupt_later, Out::fresh, "Corrupt stream \\([a-z0-9 ]+\\)",
       Shown::some},
      {"the last byte cut off", 'd', In::truncated, Out::fresh, "Truncated stream", Shown::either},
      {"one byte after the end", 'd', In::trailing, Out::fresh, "Data after the end of the stream",
       Shown::some},
      {"encoding into a full device", 'c', In::plain, Out::dev_full, "Write error", Shown::either},
      {"decoding into a full device", 'd', In::stream, Out::dev_full, "Write error", Shown::either},
  };
  const std::vector<uint8_t> plain = text_bytes(300000, 5);  // three blocks
  const std::vector<uint8_t> stream = compressed(plain);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = temp_dir(), in = dir + "/in";
    std::vector<uint8_t> bytes = c.in == In::plain ? plain : stream;
    switch (c.in) {
      case In::missing: break;
      case In::empty: bytes.clear(); break;
      case In::truncated: bytes.pop_back(); break;
      case In::trailing: bytes.push_back(0); break;
      case In::corrupt_first: bytes[8] ^= 0xFF; break;
      case In::corrupt_later: bytes[bytes.size() * 3 / 4] ^= 0xFF; break;
      case In::plain:
      case In::stream: break;
    }
    if (c.in != In::missing) write_file(in, bytes);
    std::string out = dir + "/out";
    if (c.out == Out::in_missing_dir) out = dir + "/missing/out";
    // Through a link, so that even a faulty removal cannot delete the device.
    if (c.out == Out::dev_full) fs::create_symlink("/dev/full", out);

    const RunResult r = run_vek({std::string(1, c.mode), in, out});
    check_failure(r, c.mode == 'c', in, c.message, c.progress);
    if (c.out == Out::dev_full) {
      EXPECT_TRUE(fs::is_symlink(out));
      EXPECT_TRUE(fs::is_character_file("/dev/full"));
    } else {
      EXPECT_FALSE(file_exists(out)) << "a failed run left its output";
    }
    if (c.in != In::missing) {
      EXPECT_EQ(read_file(in), bytes) << "the input was changed";
    }
  }
}

// Catches an output opened (and truncated) before the same-file check, and a
// check that compares path strings instead of files.
TEST(CliFiles, InputAndOutputTheSameFile) {
  enum class Alias { same_path, dotted_path, hard_link, symlink };
  struct Case {
    const char* name;
    char mode;
    Alias alias;
  };
  const Case kCases[] = {
      {"encoding, the same path", 'c', Alias::same_path},
      {"encoding, a path through ./", 'c', Alias::dotted_path},
      {"encoding, a hard link", 'c', Alias::hard_link},
      {"encoding, a symbolic link", 'c', Alias::symlink},
      {"decoding, the same path", 'd', Alias::same_path},
      {"decoding, a path through ./", 'd', Alias::dotted_path},
      {"decoding, a hard link", 'd', Alias::hard_link},
      {"decoding, a symbolic link", 'd', Alias::symlink},
  };
  const std::vector<uint8_t> plain = text_bytes(200000, 8);
  const std::vector<uint8_t> stream = compressed(plain);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = temp_dir(), in = dir + "/a";
    const std::vector<uint8_t>& bytes = c.mode == 'c' ? plain : stream;
    write_file(in, bytes);
    std::string out = in;
    if (c.alias == Alias::dotted_path) out = dir + "/./a";
    if (c.alias == Alias::hard_link) fs::create_hard_link(in, out = dir + "/b");
    if (c.alias == Alias::symlink) fs::create_symlink(in, out = dir + "/b");

    const RunResult r = run_vek({std::string(1, c.mode), in, out});
    check_failure(r, c.mode == 'c', in, "Input and output are the same file", Shown::none);
    EXPECT_EQ(read_file(in), bytes) << "the input was damaged";
    EXPECT_TRUE(file_exists(out));
  }
}

// Catches any difference between the program's files and the golden vectors,
// in either direction, including faults only the program's own file handling
// would make (buffering, short reads, the final flush).
TEST(CliFiles, GoldenVectorsBothWays) {
  const std::vector<Vector> vectors = golden_vectors();
  ASSERT_FALSE(vectors.empty()) << "no golden vectors found";
  const std::string dir = temp_dir();
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    const std::string golden = v.dir + "/" + v.name + ".vek";
    std::string input = v.dir + "/" + v.name;
    if (!v.has_input) write_file(input = dir + "/" + v.name, vector_input(v));

    const std::string packed = dir + "/" + v.name + ".vek", back = dir + "/" + v.name + ".back";
    const RunResult enc = run_vek({"c", input, packed});
    EXPECT_EQ(enc.status, 0) << enc.out;
    EXPECT_TRUE(file_exists(packed) && read_file(packed) == read_file(golden)) << "compressed file differs";

    const RunResult dec = run_vek({"d", golden, back});
    EXPECT_EQ(dec.status, 0) << dec.out;
    EXPECT_TRUE(file_exists(back) && read_file(back) == vector_input(v)) << "restored file differs";
  }
}

// Catches the program's own thread choice going wrong when it may run on one
// core only (then it uses one thread, with the finder inline): the bytes
// must be the golden ones either way.
TEST(CliFiles, OneCoreGivesTheSameBytes) {
  const std::vector<Vector> vectors = golden_vectors();
  ASSERT_FALSE(vectors.empty()) << "no golden vectors found";
  const std::string dir = temp_dir();
  int checked = 0;
  for (const Vector& v : vectors) {
    if (!v.has_input) continue;
    SCOPED_TRACE(v.name);
    const std::string input = v.dir + "/" + v.name, packed = dir + "/" + v.name + ".vek";
    const RunResult r = run_vek_shell("exec taskset -c 0 '" + std::string(VEK_BINARY) + "' c '" + input +
                                      "' '" + packed + "' >/dev/null");
    if (r.status == 127) GTEST_SKIP() << "taskset is not available";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(packed) == read_file(v.dir + "/" + v.name + ".vek")) << "compressed file differs";
    if (++checked == 3) break;
  }
}

}  // namespace
}  // namespace vek::test
