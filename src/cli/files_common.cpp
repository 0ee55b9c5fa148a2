// The parts of files.h that are the same on every system.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/files.h"

namespace vek::cli {

// The regular flag matters because a console or pipe may carry zeros for dev and ino, and two of
// those would otherwise compare equal.
bool same_regular_file(const FileId& a, const FileId& b) {
  return a.exists && b.exists && a.regular && a.dev == b.dev && a.ino == b.ino;
}

bool is_standard_output(const char* path) {
  if (std::strcmp(path, "-") == 0) return true;
  const FileId out = id_of_fd(1), named = id_of_path(path);
  return out.exists && named.exists && out.dev == named.dev && out.ino == named.ino;
}

// Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable, while an escape byte 0x1B
// becomes the four characters \x1b.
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

// Clearing out.file first makes a second call skip the stream. Standard output is only flushed,
// since the process still owns it.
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

}  // namespace vek::cli
