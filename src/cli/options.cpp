/*
 * Turns the words of a command line into an Options value. The parser walks argv once from left to
 * right, finds each option's table row by letter or long name, and passes the row's id and value
 * on to be stored; level digits and file names it stores itself. Settings take effect as they are
 * read, so the later of two conflicting options wins. The first error ends the walk with a
 * message, and what was applied before it stays in the caller's Options.
 */
#include "cli/options.h"

#include <cstdlib>
#include <cstring>

namespace vek::cli {

namespace {

// Spellings with the same meaning share one id, as --stdout and --to-stdout do, so a single case
// in apply_option serves them all.
enum class Opt {
  compress,
  decompress,
  test,
  list,
  to_stdout,
  output,
  force,
  keep,
  remove,
  quiet,
  verbose,
  threads,
  fast,
  best,
  help,
  version
};

// takes_value is a promise to apply_option: its value is non-null for rows where this is true and
// null for the others, so only cases of such rows may read it.
struct OptionSpec {
  char short_name;  // 0: long form only
  const char* long_name;
  bool takes_value;
  Opt id;
};

// Each nonzero letter must be unique, because find_short stops at the first match. The digits 1 to
// 9 cannot be used as letters, since the parser takes them as levels before it looks here.
const OptionSpec kOptions[] = {
    {'z', "compress", false, Opt::compress},
    {'d', "decompress", false, Opt::decompress},
    {0, "uncompress", false, Opt::decompress},
    {'t', "test", false, Opt::test},
    {'l', "list", false, Opt::list},
    {'c', "stdout", false, Opt::to_stdout},
    {0, "to-stdout", false, Opt::to_stdout},
    {'o', "output", true, Opt::output},
    {'f', "force", false, Opt::force},
    {'k', "keep", false, Opt::keep},
    {0, "rm", false, Opt::remove},
    {'q', "quiet", false, Opt::quiet},
    {'v', "verbose", false, Opt::verbose},
    {'T', "threads", true, Opt::threads},
    {0, "fast", false, Opt::fast},
    {0, "best", false, Opt::best},
    {'h', "help", false, Opt::help},
    {'V', "version", false, Opt::version},
};

// Returns false only for a bad thread count, with error set and o.threads unchanged.
bool apply_option(Options& o, Opt id, const char* value, std::string& error) {
  switch (id) {
    case Opt::compress: o.action = Action::compress; break;
    case Opt::decompress: o.action = Action::decompress; break;
    case Opt::test: o.action = Action::test; break;
    case Opt::list: o.action = Action::list; break;
    case Opt::to_stdout: o.to_stdout = true; break;
    // Keeps the pointer, not a copy. It points into argv, which must outlive the Options.
    case Opt::output: o.output = value; break;
    case Opt::force: o.force = true; break;
    case Opt::keep: o.remove_input = false; break;
    case Opt::remove: o.remove_input = true; break;
    // Quiet and verbose clear each other, so both are never set by options: -qv ends verbose and
    // -vq ends quiet.
    case Opt::quiet: o.quiet = true, o.verbose = false; break;
    case Opt::verbose: o.verbose = true, o.quiet = false; break;
    case Opt::fast: o.level = 1; break;
    case Opt::best: o.level = 9; break;
    case Opt::help: o.help = true; break;
    case Opt::version: o.version = true; break;
    case Opt::threads: {
      char* end = nullptr;
      const long n = std::strtol(value, &end, 10);
      // The first character must be a digit because strtol would also accept leading spaces and a
      // sign. This also refuses an empty value and "-1", so -1 in o.threads still means that no
      // count was given. A number too large for long comes back as LONG_MAX and fails the 1024
      // limit; "4x" fails because end stops at the x.
      if (*value < '0' || *value > '9' || *end != '\0' || n > 1024) {
        error = std::string("invalid thread count '") + value + "'";
        return false;
      }
      o.threads = int(n);
      break;
    }
  }
  return true;
}

// Must not be called with '\0', which would match the long-only rows; the parser's loop ends
// before that character.
const OptionSpec* find_short(char c) {
  for (const OptionSpec& s : kOptions)
    if (s.short_name == c) return &s;
  return nullptr;
}

// A long option may be abbreviated to any prefix that names only one.
const OptionSpec* find_long(const std::string& name, std::string& error) {
  const OptionSpec* found = nullptr;
  for (const OptionSpec& s : kOptions) {
    // A full name wins at once, even if it is also the beginning of another name.
    if (name == s.long_name) return &s;
    if (std::strncmp(s.long_name, name.c_str(), name.size()) == 0) {
      // Only rows with different ids conflict, so aliases of one option may share a prefix. For
      // example, "ver" fits both verbose and version and is refused, while "vers" leaves only
      // version.
      if (found != nullptr && found->id != s.id) {
        error = "option '--" + name + "' is ambiguous";
        return nullptr;
      }
      found = &s;
    }
  }
  if (found == nullptr) error = "unrecognized option '--" + name + "'";
  return found;
}

}  // namespace

// Only the part after the last '/' counts, so /usr/bin/vekcat behaves as vekcat. The result is
// meant to be passed to parse_options, which changes it without resetting it: `vekcat -z`
// compresses, but still to standard output, as no option clears to_stdout.
Options defaults_for_name(const char* argv0) {
  const char* slash = std::strrchr(argv0, '/');
  const char* name = slash == nullptr ? argv0 : slash + 1;
  Options o;
  if (std::strcmp(name, "unvek") == 0 || std::strcmp(name, "vekcat") == 0) o.action = Action::decompress;
  if (std::strcmp(name, "vekcat") == 0) o.to_stdout = true;
  return o;
}

// File names are kept as pointers into argv, in the order given, and may stand before, between or
// after options.
bool parse_options(int argc, char** argv, Options& o, std::string& error) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" counts as a file name here, and so does every word once "--" has been seen.
    if (options_end || arg[0] != '-' || arg[1] == '\0') {
      o.files.push_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      if (arg[2] == '\0') {
        options_end = true;
        continue;
      }
      // The first '=' ends the name, so --output=a=b gives the value "a=b". With nothing after the
      // '=', the value is an empty string rather than null and still counts as given.
      const char* eq = std::strchr(arg + 2, '=');
      const std::string name = eq ? std::string(arg + 2, eq) : std::string(arg + 2);
      const OptionSpec* s = find_long(name, error);
      if (s == nullptr) return false;
      const char* value = eq ? eq + 1 : nullptr;
      if (s->takes_value && value == nullptr) {
        if (i + 1 == argc) return error = std::string("option '--") + s->long_name + "' needs a value", false;
        // The next word is taken whatever it looks like, even "--" or one that begins with '-',
        // and the loop then skips it.
        value = argv[++i];
      }
      if (!s->takes_value && value != nullptr)
        return error = std::string("option '--") + s->long_name + "' takes no value", false;
      if (!apply_option(o, s->id, value, error)) return false;
      continue;
    }
    // Short options, possibly several in one word (-dc); one that takes a
    // value takes the rest of the word (-T4) or the next argument (-T 4).
    for (const char* p = arg + 1; *p != '\0'; ++p) {
      // Digits are levels only where a letter could stand. In -kv3T2 the 3 sets the level, but the
      // 2 is the value of T. A 0 is no level and is reported as an invalid option.
      if (*p >= '1' && *p <= '9') {  // the level, as -1 .. -9
        o.level = *p - '0';
        continue;
      }
      const OptionSpec* s = find_short(*p);
      if (s == nullptr) return error = std::string("invalid option -- '") + *p + "'", false;
      const char* value = nullptr;
      if (s->takes_value) {
        // The rest of the word is used as it stands, so -T=4 passes "=4", which is refused as a
        // thread count.
        if (p[1] != '\0') {
          value = p + 1;
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return error = std::string("option requires an argument -- '") + *p + "'", false;
        }
      }
      if (!apply_option(o, s->id, value, error)) return false;
      // The value used up the rest of this word or the whole next one, so no letters remain to be
      // read here.
      if (value != nullptr) break;
    }
  }
  return true;
}

// The text is a string literal, so the caller must not free it. It is not built from kOptions: a
// new or changed row needs its line here edited by hand.
const char* help_text() {
  return "Usage: vek [OPTION]... [FILE]...\n"
         "   or: vek c|d INPUT OUTPUT\n"
         "Compress FILEs to FILE.vek (or restore them with -d), keeping the originals.\n"
         "With no FILE, or when FILE is -, read standard input and write standard output.\n"
         "\n"
         "  -z, --compress      compress (the default)\n"
         "  -d, --decompress    restore FILE.vek to FILE\n"
         "  -t, --test          restore and check the streams, write nothing\n"
         "  -l, --list          streams, sizes and ratio of each FILE; found by restoring\n"
         "                      without writing, so it takes as long as -d (-v: bytes)\n"
         "  -c, --stdout        write to standard output, keep the input files\n"
         "  -o, --output=OUT    write the output of the one input FILE to OUT\n"
         "  -f, --force         replace or write into existing outputs; take links as input;\n"
         "                      write compressed data to a terminal\n"
         "  -k, --keep          keep the input files (the default)\n"
         "      --rm            remove each input file once its data is in a new regular file\n"
         "  -1 .. -9            compression level: -1 fastest, -9 smallest (the default)\n"
         "      --fast, --best  the same as -1 and -9\n"
         "  -T, --threads=N     compress with up to N threads (0: every usable core; at\n"
         "                      most 5, which -v says when N is more)\n"
         "  -q, --quiet         no progress, summary or warnings; errors are still shown\n"
         "  -v, --verbose       a summary line for every file\n"
         "  -h, --help          show this text and exit\n"
         "  -V, --version       show the version and exit\n"
         "      --              end of options: every argument after it is a FILE\n"
         "\n"
         "Every level's output restores with -d. Restoring takes every stream of a file\n"
         "in turn (joined files, or `vek -c a b`); bytes after the last that are not a\n"
         "stream are an error. An input past 2147352575 bytes goes on in a new stream.\n"
         "unvek is vek -d, vekcat is vek -dc. With no FILE and a terminal as input,\n"
         "compressing needs -f. Short options may be combined (-dc, -kv3T2). Without\n"
         "-f no existing name is replaced or written into (/dev/null excepted), and a\n"
         "FILE that is a symbolic link or has other hard links is skipped unless it\n"
         "goes to standard output.\n"
         "\n"
         "The original form is chosen only for exactly three arguments whose first is\n"
         "one character, not '-', and the name of no existing file: `vek c IN OUT`\n"
         "compresses IN into OUT at the default level, replacing OUT, and `vek d IN OUT`\n"
         "restores it (any character but 'c' restores). It takes one stream with\n"
         "nothing after it, and no input past one stream. Every other command line,\n"
         "such as `vek a b c` for three files or `vek -- c IN OUT`, is the form above.\n"
         "\n"
         "Exit status: 0 success, 1 an error with a file, 2 a wrong command line.\n";
}

}  // namespace vek::cli
