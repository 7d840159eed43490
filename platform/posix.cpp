// The platform layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "cp437.h"
#include "platform.h"

namespace platform {

namespace {

int FromErrno(int error) {
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
    case EEXIST:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EPIPE:
      return kDiskWriteError;
    case EROFS:
      return kWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kDriveNotReady;
    default:
      return kGeneralFailure;
  }
}

int Fd(Handle file) { return static_cast<int>(file); }

// The OS wants a NUL-terminated path; names here are at most 255 bytes.
struct CName {
  explicit CName(std::string_view name) {
    size = name.size() < sizeof text ? name.size() : sizeof text - 1;
    std::memcpy(text, name.data(), size);
    text[size] = '\0';
    truncated = size != name.size() || std::memchr(name.data(), '\0', name.size()) != nullptr;
  }
  char text[PATH_MAX];
  std::size_t size;
  bool truncated;
};

bool IsRegular(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// Only `*` and `?` are wildcards, as on DOS: brackets and backslashes match themselves.
std::string DosPattern(std::string_view name) {
  std::string pattern;
  for (char c : name) {
    if (c == '[' || c == ']' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

bool AnyRegularMatch(const char* pattern) {
  DIR* dir = opendir(".");
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    found = fnmatch(pattern, entry->d_name, 0) == 0 && IsRegular(entry->d_name);
  }
  closedir(dir);
  return found;
}

int OpenWith(std::string_view name, int flags, Handle* file) {
  *file = kNoHandle;
  const CName path(name);
  if (path.truncated) return kPathNotFound;
  int fd;
  do {
    fd = open(path.text, flags | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FromErrno(errno);
  *file = fd;
  return 0;
}

// Writes all of data to fd; a write that stops short is the DOS disk write error.
int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno(errno);
    }
    if (n == 0) return kDiskWriteError;
    if (static_cast<std::size_t>(n) < size) return kDiskWriteError;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

volatile sig_atomic_t break_pending = 0;

extern "C" void OnBreak(int) { break_pending = 1; }

bool console_colours = false;
bool colour_changed = false;

}  // namespace

// --- Files ----------------------------------------------------------------------------

bool OrdinaryFileExists(std::string_view name) {
  const CName path(name);
  if (path.truncated || path.size == 0) return false;
  if (std::memchr(path.text, '/', path.size) != nullptr) return false;
  if (std::strpbrk(path.text, "*?") == nullptr) return IsRegular(path.text);
  return AnyRegularMatch(DosPattern(name).c_str());
}

int OpenForReading(std::string_view name, Handle* file) { return OpenWith(name, O_RDONLY, file); }

int CreateNew(std::string_view name, Handle* file) {
  return OpenWith(name, O_RDWR | O_CREAT | O_EXCL, file);
}

int OpenForReadWrite(std::string_view name, Handle* file) { return OpenWith(name, O_RDWR, file); }

int ReadFile(Handle file, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  ssize_t n;
  do {
    n = read(Fd(file), buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FromErrno(errno);
  *got = static_cast<std::size_t>(n);
  return 0;
}

int WriteFile(Handle file, const char* data, std::size_t size) {
  return WriteAll(Fd(file), data, size);
}

int FileLength(Handle file, std::int64_t* length) {
  const off_t end = lseek(Fd(file), 0, SEEK_END);
  if (end < 0) return FromErrno(errno);
  *length = end;
  return 0;
}

int SeekFile(Handle file, std::int64_t position) {
  if (lseek(Fd(file), static_cast<off_t>(position), SEEK_SET) < 0) return FromErrno(errno);
  return 0;
}

int CutFile(Handle file, std::int64_t length) {
  int rc;
  do {
    rc = ftruncate(Fd(file), static_cast<off_t>(length));
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? FromErrno(errno) : 0;
}

int CloseFile(Handle file) {
  // The descriptor is gone even when close reports an error, so it is never retried.
  if (close(Fd(file)) < 0 && errno != EINTR) return FromErrno(errno);
  return 0;
}

// --- Console ----------------------------------------------------------------------------

void StartConsole() {
  // The terminal's default colours are the starting colour; there is no video mode to set.
  console_colours = isatty(STDOUT_FILENO) == 1;
  colour_changed = false;
}

int SetConsoleColour(kestrix::Colour colour) {
  if (!console_colours) return 0;
  // PC colour order is blue-green-red, ANSI's red-green-blue.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const unsigned fg = kestrix::Foreground(colour);
  const int code = (fg < 8 ? 30 : 90) + kAnsi[fg & 7];
  char sgr[16];
  const int n = std::snprintf(sgr, sizeof sgr, "\x1b[%s;%dm",
                              kestrix::Blinks(colour) ? "5" : "25", code);
  colour_changed = true;
  return WriteAll(STDOUT_FILENO, sgr, static_cast<std::size_t>(n));
}

int WriteConsole(std::string_view text) { return WriteAll(STDOUT_FILENO, text.data(), text.size()); }

int WriteConsoleCp437(std::string_view text) {
  const std::string utf8 = Cp437ToUtf8(text);
  return WriteAll(STDOUT_FILENO, utf8.data(), utf8.size());
}

int EndConsoleLine() { return WriteAll(STDOUT_FILENO, "\n", 1); }

void DiscardConsoleInput() {
  if (isatty(STDIN_FILENO) == 1) tcflush(STDIN_FILENO, TCIFLUSH);
}

void RestoreConsole() {
  // Nothing can be reported any more at exit; the exit status already says how the run went.
  if (console_colours && colour_changed) (void)WriteAll(STDOUT_FILENO, "\x1b[39;25m", 8);
}

// --- Process ------------------------------------------------------------------------------

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

void InstallBreakHandler() {
  struct sigaction action {};
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  // A closed pipe is a failed console write like any other, not a silent death mid-run.
  signal(SIGPIPE, SIG_IGN);
}

bool BreakPending() { return break_pending != 0; }

int WriteStandardOutput(std::string_view text) {
  return WriteAll(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace platform
