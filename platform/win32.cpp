// The platform layer on Windows: the console's own colour attribute, FindFirstFile for
// the directory search, and DOS error codes straight from GetLastError.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "cp437.h"
#include "fault_injection.h"
#include "platform.h"
#include "typed_line.h"

namespace platform {

namespace {

int FromWindows(DWORD error) {
  switch (error) {
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    // Output nobody reads any more, as a closed pipe is on Linux.
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return kDiskWriteError;
    // Whatever stands in the way of a new file: nothing is replaced.
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return kAccessDenied;
    // A name no file can have (a wildcard, say) names no file, as DOS says.
    case ERROR_INVALID_NAME:
      return kFileNotFound;
    default:
      break;
  }
  // The device errors (write-protected 19 to general failure 31) as DOS reports them.
  if (error >= ERROR_WRITE_PROTECT && error <= ERROR_GEN_FAILURE)
    return static_cast<int>(error) + 131;
  if (error >= 1 && error <= 255) return static_cast<int>(error);
  return kGeneralFailure;
}

HANDLE Win(Handle file) { return reinterpret_cast<HANDLE>(file); }

// The fault hook's error names as Windows errors.
DWORD InjectedError(std::string_view name) {
  if (name == "EIO") return ERROR_GEN_FAILURE;
  if (name == "ENOSPC") return ERROR_DISK_FULL;
  if (name == "EACCES") return ERROR_ACCESS_DENIED;
  return ERROR_WRITE_PROTECT;
}

// Set on the thread Windows calls the console handler on, and seen by the one that acts
// on them, which may be either of the node log's two (logadder/turns.cpp).
std::atomic<bool> ctrl_c{false};      // acted on after a file operation or a console output
std::atomic<bool> ctrl_break{false};  // acted on after a console output only

std::string_view HandleName(Handle file) { return fault::HandleName(file); }

std::string CName(std::string_view name) { return std::string(name); }

bool HasNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

// An ordinary file: not a directory, not hidden, not a system file.
bool Ordinary(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                        FILE_ATTRIBUTE_DEVICE)) == 0;
}

int OpenWith(const char* kind, std::string_view name, DWORD access, DWORD disposition,
             Handle* file) {
  *file = kNoHandle;
  return Step(kind, name, [&] {
    if (HasNul(name)) return kPathNotFound;
    // The BBS may still have its log open: reading shares with its writing.
    const HANDLE h = CreateFileA(CName(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FromWindows(GetLastError());
    *file = reinterpret_cast<Handle>(h);
    fault::NameHandle(*file, name);
    return 0;
  });
}

// --- Console state --------------------------------------------------------------------

HANDLE out = INVALID_HANDLE_VALUE;
bool on_console = false;
WORD start_attribute = 0x07;
bool colour_changed = false;

// Writes bytes to standard output, all of them or a DOS code.
int WriteOut(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD done = 0;
    const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    if (!::WriteFile(out, data, chunk, &done, nullptr)) return FromWindows(GetLastError());
    if (done == 0) return kDiskWriteError;
    data += done;
    size -= done;
  }
  return 0;
}

int WriteWide(const std::wstring& text) {
  const wchar_t* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    DWORD done = 0;
    if (!WriteConsoleW(out, data, static_cast<DWORD>(size), &done, nullptr)) {
      return FromWindows(GetLastError());
    }
    if (done == 0) return kDiskWriteError;
    data += done;
    size -= done;
  }
  return 0;
}

std::wstring Widen(std::string_view text, UINT code_page) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

// Text for the console: UTF-16 to a real console, UTF-8 when redirected.
int Show(const std::wstring& text) {
  const int fault = FaultBefore("write", "console");
  if (fault > 0) return fault;
  int result;
  if (on_console) {
    result = WriteWide(fault == fault::kShortWrite ? text.substr(0, text.size() / 2) : text);
  } else {
    const std::string utf8 = Utf8(text);
    result = WriteOut(utf8.data(), fault == fault::kShortWrite ? utf8.size() / 2 : utf8.size());
  }
  // A write that stops short and gives no reason: the device is full.
  if (result == 0 && fault == fault::kShortWrite) result = kDiskWriteError;
  FaultAfter();
  return result;
}

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_BREAK_EVENT:
      ctrl_break.store(true);
      return TRUE;
    case CTRL_C_EVENT:
    case CTRL_CLOSE_EVENT:
      ctrl_c.store(true);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

namespace fault {

int InjectedCode(std::string_view error) { return FromWindows(InjectedError(error)); }
void InjectBreak() { ctrl_c.store(true); }
// 137, the status a shell shows for a process killed by SIGKILL.
void InjectKill() { TerminateProcess(GetCurrentProcess(), 137); }
// What the console would call; Wine cannot send the key.
void InjectCtrlBreak() { OnControl(CTRL_BREAK_EVENT); }
void Nap() { Sleep(5); }

}  // namespace fault

// --- Files ----------------------------------------------------------------------------

bool OrdinaryFileExists(std::string_view name) {
  if (name.empty() || HasNul(name)) return false;
  // A name here is a name in the current directory, never a path.
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(CName(name).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool ordinary = Ordinary(found.dwFileAttributes);
  while (!ordinary && FindNextFileA(search, &found)) ordinary = Ordinary(found.dwFileAttributes);
  FindClose(search);
  return ordinary;
}

std::vector<std::string> OrdinaryFilesMatching(std::string_view pattern) {
  std::vector<std::string> names;
  if (pattern.empty() || HasNul(pattern) ||
      pattern.find_first_of("/\\:") != std::string_view::npos) {
    return names;
  }
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(CName(pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (Ordinary(found.dwFileAttributes)) names.emplace_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

bool PathIsFile(std::string_view path) {
  if (HasNul(path)) return false;
  const DWORD attributes = GetFileAttributesA(CName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool PathIsDirectory(std::string_view path) {
  if (HasNul(path)) return false;
  const DWORD attributes = GetFileAttributesA(CName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int FreeSpace(std::string_view dir, DiskRoom* room) {
  constexpr auto kMostBytes =
      static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (HasNul(dir)) return kPathNotFound;
  // The caller's share, as quotas leave it.
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(CName(dir).c_str(), &available, nullptr, nullptr)) {
    return FromWindows(GetLastError());
  }
  room->free = available.QuadPart > kMostBytes ? std::numeric_limits<std::int64_t>::max()
                                               : static_cast<std::int64_t>(available.QuadPart);
  // The cluster: the older call gives it, of a disk named by its root.
  char root[MAX_PATH];
  if (!GetVolumePathNameA(CName(dir).c_str(), root, sizeof root)) {
    return FromWindows(GetLastError());
  }
  DWORD sectors = 0;
  DWORD sector_bytes = 0;
  DWORD free_clusters = 0;
  DWORD clusters = 0;
  if (!GetDiskFreeSpaceA(root, &sectors, &sector_bytes, &free_clusters, &clusters)) {
    return FromWindows(GetLastError());
  }
  room->unit = sectors * sector_bytes > 0 ? std::int64_t{sectors} * sector_bytes : 1;
  return 0;
}

int OpenForReading(std::string_view name, Handle* file) {
  return OpenWith("open", name, GENERIC_READ, OPEN_EXISTING, file);
}

int CreateNew(std::string_view name, Handle* file) {
  return OpenWith("create", name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, file);
}

int OpenForReadWrite(std::string_view name, Handle* file) {
  return OpenWith("open-rw", name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, file);
}

int ReadFile(Handle file, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  return Step("read", HandleName(file), [&] {
    DWORD done = 0;
    const DWORD ask = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!::ReadFile(Win(file), buffer, ask, &done, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
      return FromWindows(error);
    }
    *got = done;
    return 0;
  });
}

int WriteFile(Handle file, const char* data, std::size_t size) {
  if (const int fault = FaultBefore("write", HandleName(file)); fault != 0) {
    if (fault > 0) return fault;
    if (fault == fault::kLostWrite) return 0;
    DWORD done = 0;
    ::WriteFile(Win(file), data, static_cast<DWORD>(size / 2), &done, nullptr);
    return kDiskWriteError;
  }
  int result = 0;
  while (size > 0) {
    DWORD done = 0;
    const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (!::WriteFile(Win(file), data, chunk, &done, nullptr)) {
      result = FromWindows(GetLastError());
      break;
    }
    // Fewer bytes than asked, and no reason given: the disk is full.
    if (done < chunk) {
      result = kDiskWriteError;
      break;
    }
    data += done;
    size -= done;
  }
  FaultAfter();
  return result;
}

int FileLength(Handle file, std::int64_t* length) {
  return Step("length", HandleName(file), [&] {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(Win(file), &size)) return FromWindows(GetLastError());
    LARGE_INTEGER at;
    at.QuadPart = 0;
    if (!SetFilePointerEx(Win(file), at, nullptr, FILE_END)) return FromWindows(GetLastError());
    *length = size.QuadPart;
    return 0;
  });
}

int SeekFile(Handle file, std::int64_t position) {
  return Step("seek", HandleName(file), [&] {
    LARGE_INTEGER at;
    at.QuadPart = position;
    if (!SetFilePointerEx(Win(file), at, nullptr, FILE_BEGIN)) return FromWindows(GetLastError());
    return 0;
  });
}

int CutFile(Handle file, std::int64_t length) {
  const int fault = FaultBefore("cut", HandleName(file));
  if (fault > 0) return fault;
  int result = 0;
  // An injected NOCUT reports success and leaves the file as it is.
  if (fault != fault::kNoCut) {
    LARGE_INTEGER at;
    at.QuadPart = length;
    if (!SetFilePointerEx(Win(file), at, nullptr, FILE_BEGIN) || !SetEndOfFile(Win(file))) {
      result = FromWindows(GetLastError());
    }
  }
  FaultAfter();
  return result;
}

int CloseFile(Handle file) {
  const int fault = FaultBefore("close", HandleName(file));
  const int result = CloseHandle(Win(file)) ? 0 : FromWindows(GetLastError());
  FaultAfter();
  return fault > 0 ? fault : result;
}

PathRules SystemPaths() { return {'\\', "\\/", true}; }

int CloseWritten(Handle file, std::string_view name, std::int64_t length) {
  const int measured = Step("confirm", name, [&] {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(Win(file), &size)) return FromWindows(GetLastError());
    return size.QuadPart < length ? kDiskWriteError : 0;
  });
  const int closed = CloseFile(file);
  return measured != 0 ? measured : closed;
}

int CloseCut(Handle file, std::string_view name, std::int64_t length, bool* took) {
  *took = true;
  const int measured = Step("confirm", name, [&] {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(Win(file), &size)) return FromWindows(GetLastError());
    *took = size.QuadPart == length;
    return 0;
  });
  const int closed = CloseFile(file);
  return measured != 0 ? measured : closed;
}

int SyncFile(Handle file) {
  return Step("sync", HandleName(file),
              [&] { return FlushFileBuffers(Win(file)) ? 0 : FromWindows(GetLastError()); });
}

int RenameFile(std::string_view from, std::string_view to) {
  return Step("rename", from, [&] {
    if (HasNul(from) || HasNul(to)) return kPathNotFound;
    // Write-through: the rename is on disk when this returns.
    if (!MoveFileExA(CName(from).c_str(), CName(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return FromWindows(GetLastError());
    }
    return 0;
  });
}

int RenameToNew(std::string_view from, std::string_view to) {
  return Step("rename", from, [&] {
    if (HasNul(from) || HasNul(to)) return kPathNotFound;
    // Without MOVEFILE_REPLACE_EXISTING a name that is taken makes it fail.
    if (!MoveFileExA(CName(from).c_str(), CName(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
      return FromWindows(GetLastError());
    }
    return 0;
  });
}

int RemoveFile(std::string_view name) {
  return Step("remove", name, [&] {
    if (HasNul(name)) return kPathNotFound;
    return DeleteFileA(CName(name).c_str()) ? 0 : FromWindows(GetLastError());
  });
}

int TakeLock(std::string_view name, long wait_ms, Handle* lock, bool* timed_out) {
  *lock = kNoHandle;
  *timed_out = false;
  return Step("lock", name, [&] {
    if (HasNul(name)) return kPathNotFound;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      // Shared with nobody: while one program has it open, the others wait. It goes when
      // its holder's handle closes, also when the holder is killed.
      const HANDLE h =
          CreateFileA(CName(name).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        *lock = reinterpret_cast<Handle>(h);
        return 0;
      }
      const DWORD error = GetLastError();
      // Held, or still being removed by the holder before.
      const bool held = error == ERROR_SHARING_VIOLATION ||
                        (error == ERROR_ACCESS_DENIED &&
                         GetFileAttributesA(CName(name).c_str()) != INVALID_FILE_ATTRIBUTES);
      if (!held) return FromWindows(error);
      if (ctrl_c.load()) return 0;
      if (GetTickCount64() - start >= static_cast<ULONGLONG>(wait_ms)) {
        *timed_out = true;
        return kAccessDenied;
      }
      // Often enough that a queue of nodes moves on at once, seldom enough to cost nothing.
      Sleep(10);
    }
  });
}

void ReleaseLock(std::string_view, Handle lock) { CloseHandle(Win(lock)); }

bool FileOperationsMayInterleave() { return !fault::kCounted; }

std::size_t MemoryLeft() { return SIZE_MAX; }

int SyncDirectoryOf(std::string_view name) {
  // Windows keeps no separate directory to flush; MoveFileEx wrote through already.
  return Step("sync-dir", name, [] { return 0; });
}

// The file calls here take names in the ANSI code page (the -A calls); SQLite's take UTF-8.
std::string SqliteFileName(std::string_view name) { return Utf8(Widen(name, CP_ACP)); }

// --- Console --------------------------------------------------------------------------

void StartConsole() {
  out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  on_console = GetConsoleMode(out, &mode) && GetConsoleScreenBufferInfo(out, &info);
  colour_changed = false;
  if (!on_console) return;
  // Bit 7 is the blink bit here, which the starting colour goes without; a Windows
  // console shows it as a bright background.
  start_attribute = static_cast<WORD>(info.wAttributes & 0x7F);
  if (start_attribute != (info.wAttributes & 0xFF)) {
    colour_changed = SetConsoleTextAttribute(out, start_attribute) != 0;
  }
}

int SetConsoleColour(kestrix::Colour colour) {
  if (!on_console) return 0;
  return Step("write", "console", [&] {
    // The background as found; the foreground and the blink bit as asked.
    const WORD attribute =
        static_cast<WORD>((start_attribute & 0x70) | kestrix::Foreground(colour) |
                          (kestrix::Blinks(colour) ? 0x80 : 0));
    colour_changed = true;
    return SetConsoleTextAttribute(out, attribute) ? 0 : FromWindows(GetLastError());
  });
}

int WriteConsoleTyped(std::string_view text) { return Show(Widen(text, CP_ACP)); }

int WriteConsoleCp437(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (char c : text) wide += static_cast<wchar_t>(Cp437ToUnicode(static_cast<unsigned char>(c)));
  return Show(wide);
}

// The names are read in the ANSI code page and the console's own text is in the OEM one;
// a name is shown as it always has been, as the program's own text.
int WriteConsoleName(std::string_view name) { return WriteConsoleCp437(name); }

int EndConsoleLine() { return Show(L"\r\n"); }

void DiscardConsoleInput() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(in, &mode)) FlushConsoleInputBuffer(in);
}

void RestoreConsole() {
  // Nothing can be reported any more at exit; the exit status already says how it went.
  if (on_console && colour_changed) SetConsoleTextAttribute(out, start_attribute);
}

int ReadConsoleLine(std::string* line, bool* ended) {
  return Step("read", "console", [&] {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    return ReadTypedLine(
        [in](char* c) {
          DWORD got = 0;
          if (::ReadFile(in, c, 1, &got, nullptr)) return static_cast<int>(got);
          const DWORD error = GetLastError();
          return error == ERROR_BROKEN_PIPE ? 0 : -FromWindows(error);
        },
        line, ended);
  });
}

// --- Process --------------------------------------------------------------------------

std::string CommandTail(int, char**) {
  // The command line as typed, less the program's name (quoted or up to a blank).
  const char* p = GetCommandLineA();
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p != '\0' && static_cast<unsigned char>(*p) > 0x20) ++p;
  }
  return p;
}

void InstallBreakHandler() { SetConsoleCtrlHandler(OnControl, TRUE); }

bool BreakAfterFileOperation() { return ctrl_c.load(); }
bool BreakAfterConsoleOutput() { return ctrl_c.load() || ctrl_break.load(); }

// The words after the error line may hold a name: shown as every other console text is.
int WriteStandardOutput(std::string_view text) { return WriteConsoleCp437(text); }

LocalTime LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute};
}

}  // namespace platform
