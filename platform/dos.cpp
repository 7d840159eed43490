// The platform layer on MS-DOS, built with DJGPP: DOS's own calls for the files, so that
// names, attributes, share modes and error codes are DOS's, and the text screen itself
// for the colours.
#include <crt0.h>
#include <dos.h>
#include <dpmi.h>
#include <go32.h>
#include <pc.h>
#include <signal.h>
#include <sys/farptr.h>
#include <sys/movedata.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "dos_calls.h"
#include "fault_injection.h"
#include "platform.h"
#include "typed_line.h"

// DJGPP's start-up code would expand wildcards and @response files in the arguments:
// the command line is taken as it was typed.
extern "C" char** __crt0_glob_function(char*) { return nullptr; }
int _crt0_startup_flags = _CRT0_FLAG_DISALLOW_RESPONSE_FILES | _CRT0_FLAG_NO_LFN;

namespace platform {

namespace {

int FromDos(int error) {
  switch (error) {
    case 0:
      return 0;
    // Whatever stands in the way of a new file: nothing is replaced.
    case dos::kFileExists:
      return kAccessDenied;
    // "Insufficient disk space", which later versions report for some calls.
    case 39:
      return kDiskWriteError;
    default:
      break;
  }
  // The device errors (write-protected 19 to general failure 31) as the run-time error
  // line reports them.
  if (error >= dos::kWriteProtected && error <= dos::kGeneralFailure) return error + 131;
  if (error >= 1 && error <= 255) return error;
  return kGeneralFailure;
}

int Dos(Handle file) { return static_cast<int>(file); }

std::string_view HandleName(Handle file) { return fault::HandleName(file); }

// A name DOS takes: NUL-terminated, at most 127 bytes; false when it cannot be one.
struct CName {
  explicit CName(std::string_view name) {
    ok = name.size() <= dos::kLongestName && name.find('\0') == std::string_view::npos;
    if (!ok) return;
    std::memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
  }
  char text[dos::kLongestName + 1] = {};
  bool ok;
};

// A name here is a name in the current directory, never a path.
bool InThisDirectory(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos;
}

bool Ordinary(unsigned attributes) {
  return (attributes & (dos::kDirectory | dos::kHidden | dos::kSystem | dos::kVolume)) == 0;
}

int OpenWith(const char* kind, std::string_view name, unsigned mode, Handle* file) {
  *file = kNoHandle;
  return Step(kind, name, [&] {
    const CName path(name);
    if (!path.ok) return kPathNotFound;
    int handle = -1;
    if (const int error = dos::Open(path.text, mode, &handle); error != 0) return FromDos(error);
    *file = handle;
    fault::NameHandle(*file, name);
    return 0;
  });
}

// All of data, or the DOS code; fewer bytes than asked and no error is a full disk.
int WriteAllNow(int handle, const char* data, std::size_t size) {
  std::size_t done = 0;
  if (const int error = dos::Write(handle, data, size, &done); error != 0) return FromDos(error);
  return done == size ? 0 : kDiskWriteError;
}

volatile sig_atomic_t ctrl_c = 0;      // acted on after a file operation or a console output
volatile sig_atomic_t ctrl_break = 0;  // acted on after a console output only

extern "C" void OnCtrlC(int) { ctrl_c = 1; }

// --- The screen -------------------------------------------------------------------------

// Standard output on the console goes to the text screen with the colours; otherwise it
// is written through DOS as plain text.
struct Screen {
  bool on = false;
  unsigned char start = 0x07;      // the attribute at the cursor, without its blink bit
  unsigned char attribute = 0x07;  // what is written now
  unsigned long video = 0;         // linear address of the page shown
  int page = 0;
  int columns = 80;
  int rows = 25;
};

Screen screen;

constexpr int kStandardOutput = 1;

bool StandardOutputIsTheConsole() {
  __dpmi_regs r{};
  r.x.ax = 0x4400;
  r.x.bx = kStandardOutput;
  __dpmi_int(0x21, &r);
  // A character device that is the console's output, not a file, NUL or a printer.
  return (r.x.flags & 1) == 0 && (r.x.dx & 0x82) == 0x82;
}

void Video(__dpmi_regs& r) { __dpmi_int(0x10, &r); }

void Cursor(int* column, int* row) {
  __dpmi_regs r{};
  r.h.ah = 0x03;
  r.h.bh = static_cast<unsigned char>(screen.page);
  Video(r);
  *column = r.h.dl;
  *row = r.h.dh;
}

void PlaceCursor(int column, int row) {
  __dpmi_regs r{};
  r.h.ah = 0x02;
  r.h.bh = static_cast<unsigned char>(screen.page);
  r.h.dl = static_cast<unsigned char>(column);
  r.h.dh = static_cast<unsigned char>(row);
  Video(r);
}

void ScrollUp() {
  __dpmi_regs r{};
  r.x.ax = 0x0601;
  r.h.bh = screen.attribute;
  r.x.cx = 0;
  r.h.dh = static_cast<unsigned char>(screen.rows - 1);
  r.h.dl = static_cast<unsigned char>(screen.columns - 1);
  Video(r);
}

// Bytes at the cursor in the attribute set now, the way DOS's console moves the cursor:
// CR, LF, backspace and tab move it, a bell sounds nowhere, every other byte is the
// code-page-437 character it stands for.
void Show(std::string_view text) {
  int column = 0;
  int row = 0;
  Cursor(&column, &row);
  const auto next_line = [&] {
    if (++row < screen.rows) return;
    row = screen.rows - 1;
    ScrollUp();
  };
  for (const char c : text) {
    switch (c) {
      case '\r':
        column = 0;
        break;
      case '\n':
        next_line();
        break;
      case '\b':
        if (column > 0) --column;
        break;
      case '\a':
        break;
      case '\t':
        do {
          _farpokew(_dos_ds, screen.video + 2 * (row * screen.columns + column),
                    static_cast<unsigned short>(' ' | screen.attribute << 8));
        } while (++column % 8 != 0 && column < screen.columns);
        break;
      default:
        _farpokew(
            _dos_ds, screen.video + 2 * (row * screen.columns + column),
            static_cast<unsigned short>(static_cast<unsigned char>(c) | screen.attribute << 8));
        ++column;
        break;
    }
    if (column >= screen.columns) {
      column = 0;
      next_line();
    }
  }
  PlaceCursor(column, row);
}

// Console text, all of it or a DOS code, through the fault hook.
int WriteConsole(std::string_view text) {
  const int fault = FaultBefore("write", "console");
  if (fault > 0) return fault;
  const std::string_view shown =
      fault == fault::kShortWrite ? text.substr(0, text.size() / 2) : text;
  int result = 0;
  if (screen.on) {
    Show(shown);
  } else {
    result = WriteAllNow(kStandardOutput, shown.data(), shown.size());
  }
  // A write that stops short and gives no reason: the device is full.
  if (result == 0 && fault == fault::kShortWrite) result = kDiskWriteError;
  FaultAfter();
  return result;
}

}  // namespace

namespace fault {

// DOS's own codes: general failure, a full disk, access denied, a write-protected disk.
int InjectedCode(std::string_view error) {
  if (error == "EIO") return FromDos(dos::kGeneralFailure);
  if (error == "ENOSPC") return kDiskWriteError;
  if (error == "EACCES") return FromDos(dos::kAccessDenied);
  return FromDos(dos::kWriteProtected);
}
void InjectBreak() { raise(SIGINT); }
// 137, the status a shell shows for a process killed by SIGKILL. DOS closes the files
// as any program's end does; nothing of the run's own is done.
void InjectKill() { _exit(137); }
// What the keyboard's Ctrl-Break comes to; DOSBox cannot be sent the key.
void InjectCtrlBreak() { ctrl_break = 1; }
void Nap() { dos::Wait(5 * 1000); }

}  // namespace fault

// --- Files ----------------------------------------------------------------------------

std::vector<std::string> OrdinaryFilesMatching(std::string_view pattern) {
  std::vector<std::string> names;
  if (!InThisDirectory(pattern)) return names;
  const CName text(pattern);
  if (!text.ok) return names;
  // Searched for ordinary files alone: DOS passes over hidden and system files,
  // directories and the volume label.
  dos::Search search;
  for (int error = dos::FindFirst(text.text, 0, &search); error == 0;
       error = dos::FindNext(&search)) {
    if (Ordinary(search.Attributes())) names.emplace_back(search.Name());
  }
  return names;
}

bool OrdinaryFileExists(std::string_view name) { return !OrdinaryFilesMatching(name).empty(); }

bool PathIsFile(std::string_view path) {
  const CName name(path);
  unsigned attributes = 0;
  return name.ok && dos::Attributes(name.text, &attributes) == 0 &&
         (attributes & (dos::kDirectory | dos::kVolume)) == 0;
}

bool PathIsDirectory(std::string_view path) {
  const CName name(path);
  unsigned attributes = 0;
  if (!name.ok) return false;
  if (dos::Attributes(name.text, &attributes) == 0) return (attributes & dos::kDirectory) != 0;
  // DOS gives no attributes for ".", ".." or a drive's root: a search inside it tells.
  // "No more files" (18) is a directory with nothing in it, as an empty root is.
  std::string pattern(path);
  if (pattern.empty() || pattern.find_last_of("/\\:") != pattern.size() - 1) pattern += '\\';
  pattern += "*.*";
  const CName inside(pattern);
  dos::Search search;
  const int error =
      inside.ok
          ? dos::FindFirst(inside.text, dos::kDirectory | dos::kHidden | dos::kSystem, &search)
          : dos::kPathNotFound;
  constexpr int kNoMoreFiles = 18;
  return error == 0 || error == dos::kFileNotFound || error == kNoMoreFiles;
}

int FreeSpace(std::string_view dir, DiskRoom* room) {
  unsigned drive = 0;  // the current one
  if (dir.size() >= 2 && dir[1] == ':') {
    const unsigned letter = static_cast<unsigned char>(dir[0]) | 0x20;
    if (letter < 'a' || letter > 'z') return dos::kInvalidDrive;
    drive = letter - 'a' + 1;
  }
  std::uint64_t free = 0;
  std::uint32_t cluster = 0;
  if (const int error = dos::FreeSpace(drive, &free, &cluster); error != 0) return error;
  room->free = static_cast<std::int64_t>(free);
  room->unit = cluster > 0 ? cluster : 1;
  return 0;
}

// Sharing with everyone, as a file opened by any program on a network drive or under a
// multitasker must: the BBS may still have its log open, and KESTRIX.LCK keeps the
// programs that write KESTRIX.DAT apart.
int OpenForReading(std::string_view name, Handle* file) {
  return OpenWith("open", name, dos::kRead | dos::kDenyNone, file);
}

int CreateNew(std::string_view name, Handle* file) {
  *file = kNoHandle;
  return Step("create", name, [&] {
    const CName path(name);
    if (!path.ok) return kPathNotFound;
    int handle = -1;
    if (const int error = dos::CreateNew(path.text, &handle); error != 0) {
      // Whatever stands at the name is in the way, a directory too (which DOSBox calls
      // "file not found"): nothing is replaced.
      unsigned attributes = 0;
      return dos::Attributes(path.text, &attributes) == 0 ? kAccessDenied : FromDos(error);
    }
    *file = handle;
    fault::NameHandle(*file, name);
    return 0;
  });
}

int OpenForReadWrite(std::string_view name, Handle* file) {
  return OpenWith("open-rw", name, dos::kReadWrite | dos::kDenyNone, file);
}

int ReadFile(Handle file, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  return Step("read", HandleName(file),
              [&] { return FromDos(dos::Read(Dos(file), buffer, size, got)); });
}

int WriteFile(Handle file, const char* data, std::size_t size) {
  if (const int fault = FaultBefore("write", HandleName(file)); fault != 0) {
    if (fault > 0) return fault;
    if (fault == fault::kLostWrite) return 0;
    (void)WriteAllNow(Dos(file), data, size / 2);
    return kDiskWriteError;
  }
  const int result = WriteAllNow(Dos(file), data, size);
  FaultAfter();
  return result;
}

int FileLength(Handle file, std::int64_t* length) {
  return Step("length", HandleName(file), [&] {
    std::uint32_t end = 0;
    if (const int error = dos::SeekToEnd(Dos(file), &end); error != 0) return FromDos(error);
    *length = end;
    return 0;
  });
}

namespace {

// DOS positions are 32 bits wide.
bool Reachable(std::int64_t position) { return position >= 0 && position <= 0xFFFFFFFFll; }

}  // namespace

int SeekFile(Handle file, std::int64_t position) {
  return Step("seek", HandleName(file), [&] {
    if (!Reachable(position)) return kGeneralFailure;
    return FromDos(dos::SeekTo(Dos(file), static_cast<std::uint32_t>(position)));
  });
}

int CutFile(Handle file, std::int64_t length) {
  const int fault = FaultBefore("cut", HandleName(file));
  if (fault > 0) return fault;
  int result = 0;
  if (!Reachable(length)) {
    result = kGeneralFailure;
  } else {
    // DOS cuts a file where a write of no bytes is made; an injected NOCUT writes nothing
    // there, so the file stays as it is, as DOSBox's driver of an image's FAT leaves it.
    int error = dos::SeekTo(Dos(file), static_cast<std::uint32_t>(length));
    if (error == 0 && fault != fault::kNoCut) error = dos::CutHere(Dos(file));
    result = FromDos(error);
  }
  FaultAfter();
  return result;
}

int CloseFile(Handle file) {
  const int fault = FaultBefore("close", HandleName(file));
  // An injected fault closes the handle all the same, as a failed close does.
  const int result = FromDos(dos::Close(Dos(file)));
  FaultAfter();
  return fault > 0 ? fault : result;
}

PathRules SystemPaths() { return {'\\', "\\/", true}; }

namespace {

// The length of the file `name` as the directory has it now, read by opening it afresh.
int LengthByName(std::string_view name, std::int64_t* length) {
  const CName path(name);
  if (!path.ok) return kPathNotFound;
  int handle = -1;
  if (const int error = dos::Open(path.text, dos::kRead | dos::kDenyNone, &handle); error != 0) {
    return FromDos(error);
  }
  std::uint32_t end = 0;
  const int measured = dos::SeekToEnd(handle, &end);
  const int shut = dos::Close(handle);
  if (measured != 0) return FromDos(measured);
  if (shut != 0) return FromDos(shut);
  *length = end;
  return 0;
}

}  // namespace

int CloseWritten(Handle file, std::string_view name, std::int64_t length) {
  const int closed = CloseFile(file);
  if (closed != 0) return closed;
  // DOSBox takes a write to a full host disk and drops it at the close; only the file as
  // the directory has it now shows what the disk kept.
  return Step("confirm", name, [&] {
    std::int64_t kept = 0;
    if (const int error = LengthByName(name, &kept); error != 0) return error;
    return kept < length ? kDiskWriteError : 0;
  });
}

int CloseCut(Handle file, std::string_view name, std::int64_t length, bool* took) {
  *took = true;
  const int closed = CloseFile(file);
  if (closed != 0) return closed;
  // A cut, too, may be taken and then not made: DOSBox's driver of an image's FAT keeps
  // the file as long as it was.
  return Step("confirm", name, [&] {
    std::int64_t kept = 0;
    if (const int error = LengthByName(name, &kept); error != 0) return error;
    *took = kept == length;
    return 0;
  });
}

int SyncFile(Handle file) {
  return Step("sync", HandleName(file), [&] { return FromDos(dos::Commit(Dos(file))); });
}

int RenameFile(std::string_view from, std::string_view to) {
  return Step("rename", from, [&] {
    const CName source(from);
    const CName target(to);
    if (!source.ok || !target.ok) return kPathNotFound;
    int error = dos::Rename(source.text, target.text);
    // DOS renames only to a free name: the old file goes first, and a power cut between
    // the two leaves the new one under its own name.
    if (error == dos::kAccessDenied && PathIsFile(to)) {
      error = dos::Remove(target.text);
      if (error == 0) error = dos::Rename(source.text, target.text);
    }
    return FromDos(error);
  });
}

int RenameToNew(std::string_view from, std::string_view to) {
  return Step("rename", from, [&] {
    const CName source(from);
    const CName target(to);
    if (!source.ok || !target.ok) return kPathNotFound;
    return FromDos(dos::Rename(source.text, target.text));
  });
}

int RemoveFile(std::string_view name) {
  return Step("remove", name, [&] {
    const CName path(name);
    if (!path.ok) return kPathNotFound;
    return FromDos(dos::Remove(path.text));
  });
}

namespace {

long MillisecondsNow() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<long>(now.tv_sec) * 1000 + static_cast<long>(now.tv_usec) / 1000;
}

}  // namespace

int TakeLock(std::string_view name, long wait_ms, Handle* lock, bool* timed_out) {
  *lock = kNoHandle;
  *timed_out = false;
  return Step("lock", name, [&] {
    const CName path(name);
    if (!path.ok) return kPathNotFound;
    const long start = MillisecondsNow();
    for (;;) {
      // Open and shared with nobody while it is held: with SHARE loaded, or on a network
      // drive, every other program's open fails until the holder's handle is closed,
      // also when the holder was stopped dead. Without SHARE nothing is shared anyway,
      // as DOS runs one program at a time.
      int handle = -1;
      const int error = dos::Open(path.text, dos::kRead | dos::kDenyAll, &handle);
      if (error == 0) {
        *lock = handle;
        return 0;
      }
      if (error == dos::kFileNotFound) {
        // Made for the lock; whoever makes it first, the open above decides who holds it.
        int made = -1;
        const int created = dos::CreateNew(path.text, &made);
        if (created == 0) {
          dos::Close(made);
          continue;
        }
        if (created != dos::kFileExists && created != dos::kAccessDenied) return FromDos(created);
        continue;
      }
      const bool held = (error == dos::kAccessDenied || error == dos::kSharingViolation ||
                         error == dos::kLockViolation) &&
                        PathIsFile(name);
      if (!held) return FromDos(error);
      if (ctrl_c != 0) return 0;
      if (MillisecondsNow() - start >= wait_ms) {
        *timed_out = true;
        return kAccessDenied;
      }
      // Often enough that a queue of nodes moves on at once.
      dos::Wait(10 * 1000);
    }
  });
}

void ReleaseLock(std::string_view name, Handle lock) {
  dos::Close(Dos(lock));
  // Another program may hold it already, and then it stays: SHARE refuses to remove an
  // open file.
  const CName path(name);
  if (path.ok) (void)dos::Remove(path.text);
}

bool FileOperationsMayInterleave() { return !fault::kCounted; }

std::size_t MemoryLeft() {
  // The DPMI host's free physical pages. CWSDPMI counts its swap file in the other
  // figures, and a PC without extended memory leaves it only conventional memory for
  // pages: a program that ran there finished its work and then faulted at exit.
  __dpmi_free_mem_info info{};
  unsigned long page = 0;
  if (__dpmi_get_free_memory_information(&info) != 0 || __dpmi_get_page_size(&page) != 0) {
    return SIZE_MAX;
  }
  const unsigned long pages = info.total_number_of_free_pages;
  if (pages == 0xFFFFFFFFul || page == 0) return SIZE_MAX;  // the host does not say
  return static_cast<std::size_t>(pages) * page;
}

int SyncDirectoryOf(std::string_view name) {
  // DOS keeps directory sectors in its buffers with the rest; a disk reset writes them.
  return Step("sync-dir", name, [] {
    dos::ResetDisk();
    return 0;
  });
}

// SQLite's file layer here is DOS's own calls (dos_sqlite.cpp), which take the bytes.
std::string SqliteFileName(std::string_view name) { return std::string(name); }

// --- Console --------------------------------------------------------------------------

void StartConsole() {
  screen = Screen{};
  screen.on = StandardOutputIsTheConsole();
  if (!screen.on) return;
  __dpmi_regs mode{};
  mode.h.ah = 0x0F;
  Video(mode);
  // Any screen but a text one is first made the 80 x 25 colour text screen.
  if (mode.h.al > 3 && mode.h.al != 7) {
    __dpmi_regs reset{};
    reset.x.ax = 0x0003;
    Video(reset);
    mode.h.al = 3;
  }
  screen.page = _farpeekb(_dos_ds, 0x462);
  screen.columns = _farpeekw(_dos_ds, 0x44A);
  const int last_row = _farpeekb(_dos_ds, 0x484);
  screen.rows = last_row > 0 ? last_row + 1 : 25;
  const unsigned page_size = _farpeekw(_dos_ds, 0x44C);
  screen.video = (mode.h.al == 7 ? 0xB0000 : 0xB8000) + screen.page * page_size;
  __dpmi_regs at_cursor{};
  at_cursor.h.ah = 0x08;
  at_cursor.h.bh = static_cast<unsigned char>(screen.page);
  Video(at_cursor);
  screen.start = at_cursor.h.ah & 0x7F;
  screen.attribute = screen.start;
}

int SetConsoleColour(kestrix::Colour colour) {
  if (!screen.on) return 0;
  // The background as found; the foreground and the blink bit as asked.
  screen.attribute = static_cast<unsigned char>(
      (screen.start & 0x70) | kestrix::Foreground(colour) | (kestrix::Blinks(colour) ? 0x80 : 0));
  return 0;
}

// Both are bytes of the DOS code page, which the screen shows as they are.
int WriteConsoleTyped(std::string_view text) { return WriteConsole(text); }
int WriteConsoleCp437(std::string_view text) { return WriteConsole(text); }
int WriteConsoleName(std::string_view name) { return WriteConsole(name); }

int EndConsoleLine() { return WriteConsole("\r\n"); }

void DiscardConsoleInput() {
  while (kbhit()) (void)getkey();
}

void RestoreConsole() {
  // What DOS writes next takes the colours that stand on the screen; nothing is kept.
  screen.attribute = screen.start;
}

int ReadConsoleLine(std::string* line, bool* ended) {
  return Step("read", "console", [&] {
    return ReadTypedLine(
        [](char* c) {
          std::size_t got = 0;
          if (const int error = dos::Read(0, c, 1, &got); error != 0) return -FromDos(error);
          // A Ctrl-Z ends typed input, as it ends a text file.
          if (got == 1 && *c == 0x1A) return 0;
          return static_cast<int>(got);
        },
        line, ended);
  });
}

// --- Process --------------------------------------------------------------------------

std::string CommandTail(int argc, char** argv) {
  // The tail as DOS keeps it in the program's PSP, up to its CR: the command line as
  // typed, less the program's name.
  const unsigned long psp = _go32_info_block.linear_address_of_original_psp;
  char tail[128];
  const unsigned length = _farpeekb(_dos_ds, psp + 0x80) & 0x7F;
  dosmemget(psp + 0x81, length, tail);
  std::string text(tail, length);
  if (const auto cr = text.find('\r'); cr != std::string::npos) text.resize(cr);
  // Another DJGPP program passes its arguments apart from the tail ("!proxy"): they are
  // the command line then.
  const auto first = text.find_first_not_of(' ');
  if (first != std::string::npos && text.compare(first, 6, "!proxy") == 0) {
    text.clear();
    for (int i = 1; i < argc; ++i) {
      if (i > 1) text += ' ';
      text += argv[i];
    }
  }
  return text;
}

void InstallBreakHandler() {
  // Ctrl-C raises SIGINT, which only sets the flag; Ctrl-Break is only counted.
  signal(SIGINT, OnCtrlC);
  _go32_want_ctrl_break(1);
}

bool BreakAfterFileOperation() { return ctrl_c != 0; }

bool BreakAfterConsoleOutput() {
  if (_go32_was_ctrl_break_hit() != 0) ctrl_break = 1;
  return ctrl_c != 0 || ctrl_break != 0;
}

int WriteStandardOutput(std::string_view text) { return WriteConsole(text); }

LocalTime LocalNow() {
  // The date again after the time: a run at midnight gets the day its time belongs to.
  _dosdate_t date{};
  _dostime_t time{};
  _dos_getdate(&date);
  for (;;) {
    _dos_gettime(&time);
    _dosdate_t after{};
    _dos_getdate(&after);
    if (after.day == date.day && after.month == date.month && after.year == date.year) break;
    date = after;
  }
  return {date.year, date.month, date.day, time.hour, time.minute};
}

}  // namespace platform
