// SQLite's file layer on DOS (SQLite built with SQLITE_OS_OTHER): DOS's own calls, as
// the platform layer makes them, with 8.3 names for the journal (SQLITE_ENABLE_8_3_NAMES).
// DOS runs one program at a time, so there are no locks: the programs take turns by
// KESTRIX.LCK, and an operator runs the reports one after another.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dos_calls.h"

namespace {

namespace dos = platform::dos;

struct DosFile {
  sqlite3_file base;
  int handle;  // -1 once a sync could not open the file again
  // Valid until the close, as SQLite promises: the sync opens the file again by it.
  const char* name;
  unsigned mode;
  // How long the file must be: the furthest end written, or where a truncate left it.
  std::uint32_t length;
};

DosFile* Of(sqlite3_file* file) { return reinterpret_cast<DosFile*>(file); }

int Close(sqlite3_file* file) {
  const int handle = Of(file)->handle;
  return handle < 0 || dos::Close(handle) == 0 ? SQLITE_OK : SQLITE_IOERR_CLOSE;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (offset < 0 || offset + amount > 0xFFFFFFFFll) return SQLITE_IOERR_READ;
  const int handle = Of(file)->handle;
  std::size_t got = 0;
  if (dos::SeekTo(handle, static_cast<std::uint32_t>(offset)) != 0 ||
      dos::Read(handle, static_cast<char*>(buffer), static_cast<std::size_t>(amount), &got) != 0) {
    return SQLITE_IOERR_READ;
  }
  if (got == static_cast<std::size_t>(amount)) return SQLITE_OK;
  // SQLite asks for the rest to be zeros when the file ends first.
  std::memset(static_cast<char*>(buffer) + got, 0, static_cast<std::size_t>(amount) - got);
  return SQLITE_IOERR_SHORT_READ;
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  if (offset < 0 || offset + amount > 0xFFFFFFFFll) return SQLITE_FULL;
  const int handle = Of(file)->handle;
  std::size_t done = 0;
  if (dos::SeekTo(handle, static_cast<std::uint32_t>(offset)) != 0 ||
      dos::Write(handle, static_cast<const char*>(data), static_cast<std::size_t>(amount), &done) !=
          0) {
    return SQLITE_IOERR_WRITE;
  }
  // DOS says no more than that it wrote fewer bytes: the disk is full.
  if (done != static_cast<std::size_t>(amount)) return SQLITE_FULL;
  const auto end = static_cast<std::uint32_t>(offset + amount);
  if (end > Of(file)->length) Of(file)->length = end;
  return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (size < 0 || size > 0xFFFFFFFFll) return SQLITE_IOERR_TRUNCATE;
  const int handle = Of(file)->handle;
  if (dos::SeekTo(handle, static_cast<std::uint32_t>(size)) != 0 || dos::CutHere(handle) != 0) {
    return SQLITE_IOERR_TRUNCATE;
  }
  Of(file)->length = static_cast<std::uint32_t>(size);
  return SQLITE_OK;
}

// A disk may take writes and drop them when the file is closed (DOSBox on a full host
// disk, whose commit does nothing): only the file closed and opened again by its name
// shows what the disk kept. SQLite moves on to the next step of a commit only on SQLITE_OK.
int Sync(sqlite3_file* file, int) {
  DosFile* const synced = Of(file);
  if (synced->handle < 0) return SQLITE_IOERR_FSYNC;
  const int committed = dos::Commit(synced->handle);
  const int closed = dos::Close(synced->handle);
  synced->handle = -1;
  if (dos::Open(synced->name, synced->mode, &synced->handle) != 0) {
    synced->handle = -1;
    return SQLITE_IOERR_FSYNC;
  }
  std::uint32_t kept = 0;
  if (committed != 0 || closed != 0 || dos::SeekToEnd(synced->handle, &kept) != 0) {
    return SQLITE_IOERR_FSYNC;
  }
  return kept < synced->length ? SQLITE_FULL : SQLITE_OK;
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  std::uint32_t length = 0;
  if (dos::SeekToEnd(Of(file)->handle, &length) != 0) return SQLITE_IOERR_FSTAT;
  *size = length;
  return SQLITE_OK;
}

int Lock(sqlite3_file*, int) { return SQLITE_OK; }
int Unlock(sqlite3_file*, int) { return SQLITE_OK; }
int CheckReservedLock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}
int FileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int SectorSize(sqlite3_file*) { return 512; }
int DeviceCharacteristics(sqlite3_file*) { return 0; }

const sqlite3_io_methods kFileMethods = {1,
                                         Close,
                                         Read,
                                         Write,
                                         Truncate,
                                         Sync,
                                         FileSize,
                                         Lock,
                                         Unlock,
                                         CheckReservedLock,
                                         FileControl,
                                         SectorSize,
                                         DeviceCharacteristics,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  DosFile* const opened = Of(file);
  opened->base.pMethods = nullptr;
  // Temporary files are kept in memory (SQLITE_TEMP_STORE=3); a nameless one is never asked
  // for.
  if (name == nullptr) return SQLITE_CANTOPEN;
  const bool write = (flags & SQLITE_OPEN_READWRITE) != 0;
  int handle = -1;
  int error = 0;
  if ((flags & SQLITE_OPEN_EXCLUSIVE) != 0) {
    error = dos::CreateNew(name, &handle);
  } else {
    error = dos::Open(name, (write ? dos::kReadWrite : dos::kRead) | dos::kDenyNone, &handle);
    if (error == dos::kFileNotFound && (flags & SQLITE_OPEN_CREATE) != 0) {
      error = dos::CreateNew(name, &handle);
    }
  }
  bool read_only = !write;
  // A read-only file is opened for reading, as SQLite's other layers do.
  if (error == dos::kAccessDenied && write && (flags & SQLITE_OPEN_CREATE) == 0) {
    error = dos::Open(name, dos::kRead | dos::kDenyNone, &handle);
    read_only = true;
  }
  if (error != 0) return SQLITE_CANTOPEN;
  opened->handle = handle;
  opened->name = name;
  opened->mode = (read_only ? dos::kRead : dos::kReadWrite) | dos::kDenyNone;
  opened->length = 0;
  opened->base.pMethods = &kFileMethods;
  if (out_flags != nullptr) {
    *out_flags = read_only ? (flags & ~SQLITE_OPEN_READWRITE) | SQLITE_OPEN_READONLY : flags;
  }
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int sync_directory) {
  const int error = dos::Remove(name);
  if (error == dos::kFileNotFound) return SQLITE_IOERR_DELETE_NOENT;
  if (error != 0) return SQLITE_IOERR_DELETE;
  if (sync_directory != 0) dos::ResetDisk();
  return SQLITE_OK;
}

int Access(sqlite3_vfs*, const char* name, int what, int* result) {
  unsigned attributes = 0;
  const bool there = dos::Attributes(name, &attributes) == 0;
  *result = there && (what != SQLITE_ACCESS_READWRITE || (attributes & dos::kReadOnly) == 0);
  return SQLITE_OK;
}

// The whole path, so that the journal is found beside the database whatever the current
// directory: DJGPP's _fixpath adds the drive and directory and resolves . and ..
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  char full[FILENAME_MAX];
  _fixpath(name, full);
  if (std::strlen(full) >= static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
  std::strcpy(out, full);
  return SQLITE_OK;
}

int Randomness(sqlite3_vfs*, int size, char* out) {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::uint32_t state =
      static_cast<std::uint32_t>(now.tv_sec) * 1000003u ^ static_cast<std::uint32_t>(now.tv_usec);
  for (int i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    out[i] = static_cast<char>(state >> 24);
  }
  return size;
}

int Sleep(sqlite3_vfs*, int microseconds) {
  dos::Wait(static_cast<unsigned>(microseconds));
  return microseconds;
}

int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
  // Milliseconds since noon, 24 November 4714 BC, as SQLite counts them.
  constexpr sqlite3_int64 kUnixEpoch = 24405875 * static_cast<sqlite3_int64>(8640000);
  timeval time{};
  gettimeofday(&time, nullptr);
  *now = kUnixEpoch + static_cast<sqlite3_int64>(time.tv_sec) * 1000 + time.tv_usec / 1000;
  return SQLITE_OK;
}

int CurrentTime(sqlite3_vfs* vfs, double* now) {
  sqlite3_int64 milliseconds = 0;
  CurrentTimeInt64(vfs, &milliseconds);
  *now = static_cast<double>(milliseconds) / 86400000.0;
  return SQLITE_OK;
}

int GetLastError(sqlite3_vfs*, int, char*) { return 0; }

sqlite3_vfs dos_vfs = {
    2,           sizeof(DosFile), FILENAME_MAX,     nullptr, "dos",   nullptr, Open,       Delete,
    Access,      FullPathname,    nullptr,          nullptr, nullptr, nullptr, Randomness, Sleep,
    CurrentTime, GetLastError,    CurrentTimeInt64, nullptr, nullptr, nullptr};

}  // namespace

extern "C" int sqlite3_os_init() { return sqlite3_vfs_register(&dos_vfs, 1); }
extern "C" int sqlite3_os_end() { return SQLITE_OK; }
