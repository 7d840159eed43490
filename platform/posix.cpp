// The platform layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cp437.h"
#include "fault_injection.h"
#include "platform.h"
#include "typed_line.h"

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

// The fault hook's error names as errno values.
int InjectedErrno(std::string_view name) {
  if (name == "EIO") return EIO;
  if (name == "ENOSPC") return ENOSPC;
  if (name == "EACCES") return EACCES;
  return EROFS;
}

std::string_view HandleName(int fd) {
  if (fd == STDOUT_FILENO) return "console";
  return fault::HandleName(fd);
}

void NameHandle(int fd, std::string_view name) { fault::NameHandle(fd, name); }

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

int OpenWith(const char* kind, std::string_view name, int flags, Handle* file) {
  *file = kNoHandle;
  return Step(kind, name, [&] {
    const CName path(name);
    if (path.truncated) return kPathNotFound;
    int fd;
    do {
      fd = open(path.text, flags | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FromErrno(errno);
    NameHandle(fd, name);
    *file = fd;
    return 0;
  });
}

int WriteAllNow(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno(errno);
    }
    // A write that stops short is retried for the rest, which then reports why.
    if (n == 0) return kDiskWriteError;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes all of data to fd; a write that stops short is the DOS disk write error.
int WriteAll(int fd, const char* data, std::size_t size) {
  if (const int fault = FaultBefore("write", HandleName(fd)); fault != 0) {
    if (fault > 0) return fault;
    if (fault == fault::kLostWrite) return 0;
    (void)!write(fd, data, size / 2);
    return kDiskWriteError;
  }
  const int result = WriteAllNow(fd, data, size);
  FaultAfter();
  return result;
}

// Set by whichever thread the signal lands on, and seen by the one that acts on it.
std::atomic<bool> break_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free,
              "a signal handler may set only a lock-free flag");

extern "C" void OnBreak(int) { break_pending.store(true); }

// Only a signal that cannot be caught makes sigaction fail, and each one here can: a
// failure is a fault in this program, stopped before the run touches a file.
void SetAction(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(sig, &action, nullptr) != 0) {
    std::perror("sigaction");
    std::abort();
  }
}

bool console_colours = false;
bool colour_changed = false;

}  // namespace

namespace fault {

int InjectedCode(std::string_view error) { return FromErrno(InjectedErrno(error)); }
void InjectBreak() { raise(SIGINT); }
// As a power cut or `kill -9` would: nothing after this operation happens.
void InjectKill() { raise(SIGKILL); }
void InjectCtrlBreak() {}  // no such key here
void Nap() {
  const timespec pause{0, 5 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

}  // namespace fault

// --- Files ----------------------------------------------------------------------------

bool OrdinaryFileExists(std::string_view name) {
  const CName path(name);
  if (path.truncated || path.size == 0) return false;
  if (std::memchr(path.text, '/', path.size) != nullptr) return false;
  if (std::strpbrk(path.text, "*?") == nullptr) return IsRegular(path.text);
  return AnyRegularMatch(DosPattern(name).c_str());
}

std::vector<std::string> OrdinaryFilesMatching(std::string_view pattern) {
  std::vector<std::string> names;
  const CName path(pattern);
  if (path.truncated || path.size == 0 || std::memchr(path.text, '/', path.size) != nullptr) {
    return names;
  }
  DIR* dir = opendir(".");
  if (dir == nullptr) return names;
  const std::string dos_pattern = DosPattern(pattern);
  while (const dirent* entry = readdir(dir)) {
    if (fnmatch(dos_pattern.c_str(), entry->d_name, 0) == 0 && IsRegular(entry->d_name)) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  return names;
}

bool PathIsFile(std::string_view path) {
  const CName name(path);
  return !name.truncated && IsRegular(name.text);
}

bool PathIsDirectory(std::string_view path) {
  const CName name(path);
  struct stat st;
  return !name.truncated && stat(name.text, &st) == 0 && S_ISDIR(st.st_mode);
}

int FreeSpace(std::string_view dir, DiskRoom* room) {
  constexpr auto kMostBytes =
      static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  const CName name(dir);
  if (name.truncated) return kPathNotFound;
  struct statvfs disk;
  if (statvfs(name.text, &disk) != 0) return FromErrno(errno);
  // What an unprivileged writer may use: the blocks kept for root are not free to it.
  const auto free = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
  room->free = free > kMostBytes ? std::numeric_limits<std::int64_t>::max()
                                 : static_cast<std::int64_t>(free);
  room->unit = disk.f_frsize > 0 ? static_cast<std::int64_t>(disk.f_frsize) : 1;
  return 0;
}

int OpenForReading(std::string_view name, Handle* file) {
  return OpenWith("open", name, O_RDONLY, file);
}

int CreateNew(std::string_view name, Handle* file) {
  return OpenWith("create", name, O_RDWR | O_CREAT | O_EXCL, file);
}

int OpenForReadWrite(std::string_view name, Handle* file) {
  return OpenWith("open-rw", name, O_RDWR, file);
}

int ReadFile(Handle file, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  return Step("read", HandleName(Fd(file)), [&] {
    ssize_t n;
    do {
      n = read(Fd(file), buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return FromErrno(errno);
    *got = static_cast<std::size_t>(n);
    return 0;
  });
}

int WriteFile(Handle file, const char* data, std::size_t size) {
  return WriteAll(Fd(file), data, size);
}

int FileLength(Handle file, std::int64_t* length) {
  return Step("length", HandleName(Fd(file)), [&] {
    const off_t end = lseek(Fd(file), 0, SEEK_END);
    if (end < 0) return FromErrno(errno);
    *length = end;
    return 0;
  });
}

int SeekFile(Handle file, std::int64_t position) {
  return Step("seek", HandleName(Fd(file)), [&] {
    if (lseek(Fd(file), static_cast<off_t>(position), SEEK_SET) < 0) return FromErrno(errno);
    return 0;
  });
}

int CutFile(Handle file, std::int64_t length) {
  const int fault = FaultBefore("cut", HandleName(Fd(file)));
  if (fault > 0) return fault;
  int result = 0;
  // An injected NOCUT reports success and leaves the file as it is.
  if (fault != fault::kNoCut) {
    int rc;
    do {
      rc = ftruncate(Fd(file), static_cast<off_t>(length));
    } while (rc < 0 && errno == EINTR);
    result = rc < 0 ? FromErrno(errno) : 0;
  }
  FaultAfter();
  return result;
}

int CloseFile(Handle file) {
  const std::string_view name = HandleName(Fd(file));
  const int fault = FaultBefore("close", name);
  // The descriptor is gone even when close reports an error, so it is never retried; an
  // injected fault closes it all the same.
  const int result = close(Fd(file)) < 0 && errno != EINTR ? FromErrno(errno) : 0;
  FaultAfter();
  return fault > 0 ? fault : result;
}

PathRules SystemPaths() { return {'/', "/", false}; }

int CloseWritten(Handle file, std::string_view name, std::int64_t length) {
  struct stat status {};
  const int measured = Step("confirm", name, [&] {
    if (fstat(Fd(file), &status) < 0) return FromErrno(errno);
    return status.st_size < length ? kDiskWriteError : 0;
  });
  const int closed = CloseFile(file);
  return measured != 0 ? measured : closed;
}

int CloseCut(Handle file, std::string_view name, std::int64_t length, bool* took) {
  *took = true;
  struct stat status {};
  const int measured = Step("confirm", name, [&] {
    if (fstat(Fd(file), &status) < 0) return FromErrno(errno);
    *took = status.st_size == length;
    return 0;
  });
  const int closed = CloseFile(file);
  return measured != 0 ? measured : closed;
}

int SyncFile(Handle file) {
  return Step("sync", HandleName(Fd(file)),
              [&] { return fsync(Fd(file)) < 0 ? FromErrno(errno) : 0; });
}

int RenameFile(std::string_view from, std::string_view to) {
  return Step("rename", from, [&] {
    const CName source(from);
    const CName target(to);
    if (source.truncated || target.truncated) return kPathNotFound;
    return rename(source.text, target.text) < 0 ? FromErrno(errno) : 0;
  });
}

int RenameToNew(std::string_view from, std::string_view to) {
  return Step("rename", from, [&] {
    const CName source(from);
    const CName target(to);
    if (source.truncated || target.truncated) return kPathNotFound;
    if (renameat2(AT_FDCWD, source.text, AT_FDCWD, target.text, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return FromErrno(errno);
    // A file system without the no-replace rename: a hard link fails as well when the
    // name is taken.
    if (link(source.text, target.text) == 0) {
      return unlink(source.text) < 0 ? FromErrno(errno) : 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return FromErrno(errno);
    // Nor links (FAT): the callers hold the data file's lock, so nobody else makes the
    // name between the test and the rename.
    struct stat st;
    if (lstat(target.text, &st) == 0) return kAccessDenied;
    return rename(source.text, target.text) < 0 ? FromErrno(errno) : 0;
  });
}

int RemoveFile(std::string_view name) {
  return Step("remove", name, [&] {
    const CName path(name);
    if (path.truncated) return kPathNotFound;
    return unlink(path.text) < 0 ? FromErrno(errno) : 0;
  });
}

int TakeLock(std::string_view name, long wait_ms, Handle* lock, bool* timed_out) {
  *lock = kNoHandle;
  *timed_out = false;
  return Step("lock", name, [&] {
    const CName path(name);
    if (path.truncated) return kPathNotFound;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int fd = -1;
    for (;;) {
      if (fd < 0) {
        do {
          fd = open(path.text, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return FromErrno(errno);
      }
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The holder before may have removed the file while this one waited on it: the
        // lock counts only on the file that has the name now.
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(path.text, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
          *lock = fd;
          return 0;
        }
        close(fd);
        fd = -1;
        continue;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        const int error = FromErrno(errno);
        close(fd);
        return error;
      }
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long waited =
          (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (break_pending || waited >= wait_ms) {
        close(fd);
        *timed_out = !break_pending;
        return break_pending ? 0 : kAccessDenied;
      }
      // Often enough that a queue of nodes moves on at once, seldom enough to cost nothing.
      const timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  });
}

void ReleaseLock(std::string_view name, Handle lock) {
  // Removed while still held, so that nobody takes a lock on a file without a name.
  const CName path(name);
  if (!path.truncated) unlink(path.text);
  close(Fd(lock));
}

bool FileOperationsMayInterleave() { return !fault::kCounted; }

std::size_t MemoryLeft() { return SIZE_MAX; }

int SyncDirectoryOf(std::string_view name) {
  return Step("sync-dir", name, [&] {
    const std::string_view::size_type slash = name.rfind('/');
    const std::string dir =
        slash == std::string_view::npos ? "." : std::string(name.substr(0, slash + 1));
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    const int result = fsync(fd) < 0 ? FromErrno(errno) : 0;
    close(fd);
    return result;
  });
}

std::string SqliteFileName(std::string_view name) { return std::string(name); }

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
  const int n =
      std::snprintf(sgr, sizeof sgr, "\x1b[%s;%dm", kestrix::Blinks(colour) ? "5" : "25", code);
  colour_changed = true;
  return WriteAll(STDOUT_FILENO, sgr, static_cast<std::size_t>(n));
}

int WriteConsoleTyped(std::string_view text) {
  return WriteAll(STDOUT_FILENO, text.data(), text.size());
}

int WriteConsoleCp437(std::string_view text) {
  const std::string utf8 = Cp437ToUtf8(text);
  return WriteAll(STDOUT_FILENO, utf8.data(), utf8.size());
}

int WriteConsoleName(std::string_view name) {
  return WriteAll(STDOUT_FILENO, name.data(), name.size());
}

int EndConsoleLine() { return WriteAll(STDOUT_FILENO, "\n", 1); }

void DiscardConsoleInput() {
  if (isatty(STDIN_FILENO) == 1) tcflush(STDIN_FILENO, TCIFLUSH);
}

void RestoreConsole() {
  // Nothing can be reported any more at exit; the exit status already says how the run went.
  if (console_colours && colour_changed) (void)WriteAll(STDOUT_FILENO, "\x1b[39;25m", 8);
}

int ReadConsoleLine(std::string* line, bool* ended) {
  return Step("read", "console", [&] {
    return ReadTypedLine(
        [](char* c) {
          for (;;) {
            const ssize_t n = read(STDIN_FILENO, c, 1);
            if (n >= 0) return static_cast<int>(n);
            // A break ends the question; the caller sees it pending.
            if (errno == EINTR && break_pending) return 0;
            if (errno != EINTR) return -FromErrno(errno);
          }
        },
        line, ended);
  });
}

// --- Process ------------------------------------------------------------------------------

LocalTime LocalNow() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
          static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
          static_cast<unsigned>(local.tm_min)};
}

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

void InstallBreakHandler() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) SetAction(sig, OnBreak);
  // A closed pipe or a file-size limit is a failed write like any other, not a silent
  // death mid-run.
  for (int sig : {SIGPIPE, SIGXFSZ}) SetAction(sig, SIG_IGN);
}

bool BreakAfterFileOperation() { return break_pending.load(); }
bool BreakAfterConsoleOutput() { return break_pending.load(); }

int WriteStandardOutput(std::string_view text) {
  return WriteAll(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace platform
