// The operating system as the programs see it: a console with PC colours, the files of
// the current directory, and the process. One implementation per operating system;
// nothing here names a type of either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colour.h"

namespace platform {

// Error codes are DOS's: 0 is success.
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kDiskWriteError = 101;  // also a write that wrote fewer bytes than asked
inline constexpr int kWriteProtected = 150;
inline constexpr int kDriveNotReady = 152;
inline constexpr int kGeneralFailure = 162;

using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// --- Files of the current directory -------------------------------------------------

// Directory search for an ordinary file: directories and special files do not match, and
// neither does a name that would leave the current directory. `*` and `?` match as
// wildcards. Any failure of the search counts as absence.
bool OrdinaryFileExists(std::string_view name);

// The names of the ordinary files of the current directory that `pattern` matches, as
// the directory search matches them; none when the search fails.
std::vector<std::string> OrdinaryFilesMatching(std::string_view pattern);

// An ordinary file at `path`, which may name another directory.
bool PathIsFile(std::string_view path);
// A directory at `path` (".", a drive's root and the like included).
bool PathIsDirectory(std::string_view path);

int OpenForReading(std::string_view name, Handle* file);
// Never replaces anything: whatever stands at that name makes it fail.
int CreateNew(std::string_view name, Handle* file);
int OpenForReadWrite(std::string_view name, Handle* file);
// *got is 0 at the end of the file.
int ReadFile(Handle file, char* buffer, std::size_t size, std::size_t* got);
// Writes all of it or fails; a short write is kDiskWriteError.
int WriteFile(Handle file, const char* data, std::size_t size);
int FileLength(Handle file, std::int64_t* length);
int SeekFile(Handle file, std::int64_t position);
int CutFile(Handle file, std::int64_t length);
int CloseFile(Handle file);
// Closes a file this run has written and confirms that it holds `length` bytes. Where a
// write can be taken and then dropped when the file is closed (DOS, above all DOSBox on a
// full host disk), the length is read back by `name` once the file is closed; elsewhere
// it is read from the open file. A shorter file is kDiskWriteError. The file is closed
// whatever the outcome.
int CloseWritten(Handle file, std::string_view name, std::int64_t length);
// Closes a file this run has cut to `length` and confirms that it holds that length, as
// CloseWritten reads it back: *took is false when it holds another length, as where the
// cut was taken and ignored (DOSBox's driver of an image's FAT). The file is closed
// whatever the outcome.
int CloseCut(Handle file, std::string_view name, std::int64_t length, bool* took);
// Makes what was written to the file survive a power cut.
int SyncFile(Handle file);
// Puts `from` in place of whatever file stands at `to`, in one step.
int RenameFile(std::string_view from, std::string_view to);
// Renames `from` to `to` only where nothing stands at `to`: kAccessDenied otherwise.
int RenameToNew(std::string_view from, std::string_view to);
int RemoveFile(std::string_view name);
// Makes renames and removals in the directory holding `name` survive a power cut.
int SyncDirectoryOf(std::string_view name);
// The room on the disk that holds the directory `dir`: the bytes this program may still
// write there, and the unit a file takes them in (its cluster, or block).
struct DiskRoom {
  std::int64_t free = 0;
  std::int64_t unit = 1;
};
int FreeSpace(std::string_view dir, DiskRoom* room);

// `name` as SQLite takes a file's name, in UTF-8: where the system's own calls take names
// in another code page (Windows, the ANSI one), converted, so that SQLite and the program
// name one file; elsewhere as it is.
std::string SqliteFileName(std::string_view name);

// How the system writes paths: the separator it puts between a directory and a name,
// every byte that separates, and whether a path may start with a drive ("C:").
struct PathRules {
  char separator;
  std::string_view separators;
  bool drives;
};
PathRules SystemPaths();

// Takes the lock that the file `name` stands for, waiting up to `wait_ms` for its holder
// to let go: kAccessDenied with *timed_out set when it is held all that time. The file
// is made for the lock and goes with it. The lock dies with its holder however that
// ends; a file it leaves is no lock, and the next one to take the lock removes it. A
// break request ends the wait early with no lock, for the caller's check to act on.
int TakeLock(std::string_view name, long wait_ms, Handle* lock, bool* timed_out);
// Lets go of a lock from TakeLock; there is nothing to report.
void ReleaseLock(std::string_view name, Handle lock);

// Whether file operations may come from two threads, in an order the program does not
// fix: not in the test build that counts them, where they must come in the order the
// program asks for them.
bool FileOperationsMayInterleave();

// Owns an open file. A finished run closes it with Close() and checks the result; the
// destructor only tidies up after a failure.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Discard();
      handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
  }
  ~File() { Discard(); }

  Handle* Out() {
    Discard();
    return &handle_;
  }
  Handle get() const { return handle_; }
  bool IsOpen() const { return handle_ != kNoHandle; }
  int Close() { return CloseFile(std::exchange(handle_, kNoHandle)); }
  int CloseWritten(std::string_view name, std::int64_t length) {
    return platform::CloseWritten(std::exchange(handle_, kNoHandle), name, length);
  }
  int CloseCut(std::string_view name, std::int64_t length, bool* took) {
    return platform::CloseCut(std::exchange(handle_, kNoHandle), name, length, took);
  }

 private:
  void Discard() {
    if (IsOpen()) CloseFile(std::exchange(handle_, kNoHandle));
  }
  Handle handle_ = kNoHandle;
};

// --- Console ------------------------------------------------------------------------

// Takes the starting colour from the console. Colours are shown only on a real console;
// redirected output is plain text.
void StartConsole();
int SetConsoleColour(kestrix::Colour colour);
// Text as the operating system gave it (command-line arguments).
int WriteConsoleTyped(std::string_view text);
// The program's own text in code page 437.
int WriteConsoleCp437(std::string_view text);
// A name from the settings or the file system: its bytes as they are where the console's
// code page is the file system's (Linux, DOS), so that it shows as the file system names
// it; on Windows as the program's own text.
int WriteConsoleName(std::string_view name);
int EndConsoleLine();
// Keys typed ahead are dropped, as after a break.
void DiscardConsoleInput();
// Puts back the console's own colours; called once at exit.
void RestoreConsole();

// A line typed at the console, without its line end; *ended is set at the end of input.
int ReadConsoleLine(std::string* line, bool* ended);

// --- Process ------------------------------------------------------------------------

struct LocalTime {
  int year;
  unsigned month;   // 1-12
  unsigned day;     // 1-31
  unsigned hour;    // 0-23
  unsigned minute;  // 0-59
};
// The system clock in local time.
LocalTime LocalNow();

// The program's arguments as one line, as a DOS command tail.
std::string CommandTail(int argc, char** argv);
// Break requests (Ctrl-C, Ctrl-Break, termination) only set a flag. Some are acted on
// after the next file operation, all of them after the next console output.
void InstallBreakHandler();
bool BreakAfterFileOperation();
bool BreakAfterConsoleOutput();
// Standard output, for the run-time error line.
int WriteStandardOutput(std::string_view text);

// The memory the program may still take and keep in the PC's own memory, not in a swap
// file: what a run's need is weighed against before it touches any file. Where the system
// pages to disk as a matter of course (Linux, Windows) or does not say, no limit.
std::size_t MemoryLeft();

}  // namespace platform
