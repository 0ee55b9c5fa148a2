// The rules of files.h with the means Windows has. A new output is a hidden
// temporary beside its name, flushed to disk and moved into place only when
// the run succeeds; without permission to replace, the move itself refuses an
// existing name. Ctrl-C, Ctrl-Break and closing the console remove the
// temporary; a process killed outright may leave it. Names are taken in the
// system's ANSI code page, as the C library takes them.
#include "cli/files.h"

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vek::cli {

namespace {

// The temporary being written, for the console handler, which runs on a
// thread of its own. The name is registered before the file is created.
wchar_t g_temp_path[32768];
volatile LONG g_temp_live = 0;
bool g_closed[3] = {false, false, false};

void remove_temp_now() {
  SetFileAttributesW(g_temp_path, FILE_ATTRIBUTE_NORMAL);  // a read-only file cannot be deleted
  DeleteFileW(g_temp_path);
}

BOOL WINAPI on_console_event(DWORD /*event*/) {
  // The file is opened to allow this while it is being written; it goes when
  // the process ends.
  if (InterlockedExchange(&g_temp_live, 0) != 0) remove_temp_now();
  return FALSE;  // the system's handler ends the process, as it would have
}

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return EINVAL;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EIO;
  }
}

bool fail(OutputFile& out, Refusal why) {
  out.refusal = why;
  return false;
}

// The refusal for the system call that just failed, with errno set from it.
bool fail_system(OutputFile& out) {
  errno = errno_of(GetLastError());
  return fail(out, Refusal::system);
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

bool is_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

// The folder part of path with its separator ("" for a bare name; "C:" stays
// a drive's current folder), and the last name.
size_t base_start(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !is_separator(path[i - 1])) --i;
  return i;
}

HANDLE open_existing(const std::wstring& path) {
  // Folders open only with backup semantics; asking for no data leaves
  // every other user of the file undisturbed.
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FileId id_of_handle(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return {};
  BY_HANDLE_FILE_INFORMATION info;
  // A console or a pipe exists but has no identity a file could share.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return {true, false, 0, 0};
  return {true, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0, info.dwVolumeSerialNumber,
          uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// Writing to the null device loses nothing, whatever its name is spelled like.
bool is_null_device(const std::string& path, HANDLE h) {
  return GetFileType(h) == FILE_TYPE_CHAR && _stricmp(path.c_str() + base_start(path), "NUL") == 0;
}

// A fresh hidden name beside target; the process id and the clock make it
// unique between runs, CREATE_NEW settles the rest.
bool register_temp(const std::string& target, unsigned attempt) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  unsigned long long v = (unsigned long long)(now.QuadPart) * 2654435761u ^
                         (unsigned long long)(GetCurrentProcessId()) << 20 ^ attempt * 40503u;
  std::string suffix;
  for (int i = 0; i < 8; ++i, v /= 36) suffix += kDigits[v % 36];
  const size_t start = base_start(target);
  std::string base = target.substr(start);
  if (base.size() > 200) base.resize(200);  // stay within a name's length
  const std::wstring name = wide(target.substr(0, start) + "." + base + "." + suffix);
  if (name.size() >= sizeof g_temp_path / sizeof g_temp_path[0]) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(g_temp_path, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  InterlockedExchange(&g_temp_live, 1);
  return true;
}

bool create_temp(OutputFile& out) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    if (!register_temp(out.target, attempt)) return fail(out, Refusal::system);
    const HANDLE h = CreateFileW(g_temp_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      InterlockedExchange(&g_temp_live, 0);
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      SetLastError(error);
      return fail_system(out);
    }
    const int fd = _open_osfhandle(intptr_t(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    if (fd < 0 || (out.file = _fdopen(fd, "wb")) == nullptr) {
      if (fd >= 0) _close(fd);
      remove_temp();
      return fail(out, Refusal::system);
    }
    return true;
  }
  errno = EEXIST;
  return fail(out, Refusal::system);
}

bool open_in_place(OutputFile& out) {
  out.in_place = true;
  out.file = std::fopen(out.target.c_str(), "wb");
  return out.file != nullptr || fail(out, Refusal::system);
}

FILETIME file_time(time_t t) {
  // 100 ns units since 1601.
  const unsigned long long v = (unsigned long long)(t)*10000000u + 116444736000000000ull;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(v);
  ft.dwHighDateTime = DWORD(v >> 32);
  return ft;
}

// The times of `from`, to the second as its C library gives them.
void set_times(OutputFile& out, HANDLE h, const struct stat* from) {
  if (from == nullptr) return;
  const FILETIME access = file_time(from->st_atime), write = file_time(from->st_mtime);
  if (!SetFileTime(h, nullptr, &access, &write)) {
    errno = errno_of(GetLastError());
    out.warnings.push_back(std::string("Cannot set the file times: ") + std::strerror(errno));
  }
}

// Puts the finished temporary at out.target. Without permission to replace,
// the move refuses an existing name itself.
bool place(OutputFile& out) {
  const std::wstring target = wide(out.target);
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (out.replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(g_temp_path, target.c_str(), flags)) {
    const DWORD error = GetLastError();
    errno = errno_of(error);
    return fail(
        out, error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Refusal::exists : Refusal::system);
  }
  InterlockedExchange(&g_temp_live, 0);
  return true;
}

}  // namespace

void remove_temp() {
  if (InterlockedExchange(&g_temp_live, 0) == 0) return;
  const int saved = errno;
  remove_temp_now();
  errno = saved;
}

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    // A process started without a standard stream has no handle behind it.
    const intptr_t h = _get_osfhandle(fd);
    g_closed[fd] = h == -1 || h == -2;
    // NUL takes its place, so that no file the program opens becomes its
    // console.
    const int null_fd = g_closed[fd] ? _open("NUL", _O_RDWR) : -1;
    if (null_fd >= 0 && null_fd != fd) {
      _dup2(null_fd, fd);
      _close(null_fd);
    }
    // Data passes through the standard streams unchanged (no CR LF, no ^Z).
    _setmode(fd, _O_BINARY);
  }
  // Every file the program opens, by either form, reads and writes bytes.
  _fmode = _O_BINARY;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool names_closed_stream(const char* path, int dash_fd) {
  return std::strcmp(path, "-") == 0 && g_closed[dash_fd];
}

bool is_terminal(int fd) {
  // The C library's isatty says yes to NUL and every other character device.
  const HANDLE h = HANDLE(_get_osfhandle(fd));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

mode_t default_file_mode() { return 0666; }

FileId id_of_fd(int fd) { return id_of_handle(HANDLE(_get_osfhandle(fd))); }

FileId id_of_path(const char* path) {
  const HANDLE h = open_existing(wide(path));
  const FileId id = id_of_handle(h);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return id;
}

bool output_open(OutputFile& out, const char* path, const OutputRules& rules) {
  out = OutputFile{};
  out.replace = rules.replace;
  out.mode = rules.mode & 0777;
  out.target = path;
  if (std::strcmp(path, "-") == 0) {
    out.in_place = true;
    if (g_closed[1]) {
      errno = EBADF;
      return fail(out, Refusal::system);
    }
    out.file = stdout;
    return true;
  }
  const HANDLE probe = open_existing(wide(path));
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Anything but a missing name (a name too long, one the caller may not
    // look at) is known now, not after the work.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      if (!rules.replace && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION))
        return fail(out, Refusal::exists);
      return fail_system(out);
    }
    return create_temp(out);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = GetFileType(probe) == FILE_TYPE_DISK && GetFileInformationByHandle(probe, &info);
  const bool null_device = is_null_device(path, probe);
  CloseHandle(probe);
  if (!rules.replace && !null_device) return fail(out, Refusal::exists);
  // A console, a pipe, a device: written where it stands.
  if (!disk) return open_in_place(out);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    errno = EISDIR;
    return fail(out, Refusal::system);
  }
  // A read-only file is not replaced, as it could not be written.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    errno = EACCES;
    return fail(out, Refusal::system);
  }
  return create_temp(out);
}

bool output_commit(OutputFile& out, const struct stat* from) {
  std::FILE* f = out.file;
  out.file = nullptr;
  if (f == stdout) return std::fflush(f) == 0 || fail(out, Refusal::system);
  if (out.in_place) return std::fclose(f) == 0 || fail(out, Refusal::system);
  const HANDLE h = HANDLE(_get_osfhandle(_fileno(f)));
  bool ok = std::fflush(f) == 0;
  if (ok && !FlushFileBuffers(h)) ok = fail_system(out);
  if (ok) set_times(out, h, from);
  const int saved = errno;
  // The data is on disk: a late close error changes nothing.
  std::fclose(f);
  errno = saved;
  // The owner's write permission is the one bit Windows keeps: without it
  // the file is read-only. The temporary's hidden mark goes before the move.
  const mode_t mode = from != nullptr ? mode_t(from->st_mode) : out.mode;
  const DWORD attributes = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  if (ok && !SetFileAttributesW(g_temp_path, attributes)) ok = fail_system(out);
  if (!ok && out.refusal == Refusal::none) out.refusal = Refusal::system;
  ok = ok && place(out);
  if (!ok) remove_temp();
  out.committed = ok;
  return ok;
}

}  // namespace vek::cli
