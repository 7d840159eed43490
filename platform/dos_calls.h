// DOS's own file calls (int 21h), through DJGPP's transfer buffer: names, share modes and
// error codes exactly as DOS has them. The platform layer and the database's file layer
// on DOS both stand on these; each returns 0 or DOS's error code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::dos {

// Open modes (int 21h, 3Dh): access in the low bits, sharing above.
inline constexpr unsigned kRead = 0x00;
inline constexpr unsigned kReadWrite = 0x02;
inline constexpr unsigned kDenyAll = 0x10;
inline constexpr unsigned kDenyNone = 0x40;

// Attributes of a directory entry.
inline constexpr unsigned kReadOnly = 0x01;
inline constexpr unsigned kHidden = 0x02;
inline constexpr unsigned kSystem = 0x04;
inline constexpr unsigned kVolume = 0x08;
inline constexpr unsigned kDirectory = 0x10;

// DOS's error codes that the callers tell apart.
inline constexpr int kInvalidFunction = 1;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kAccessDenied = 5;
inline constexpr int kSharingViolation = 32;
inline constexpr int kLockViolation = 33;
inline constexpr int kFileExists = 80;
// A device error (a write-protected disk, a drive not ready) is a critical error, which
// DOS would put to the user as "Abort, Retry, Fail?". The DPMI host (CWSDPMI, or DJGPP's
// own handler under another host) answers "fail" at once, and the call returns this.
inline constexpr int kFailedOnCriticalError = 83;
// The codes 19 to 31 stand for the critical errors 0 (write-protected) to 12 (general
// failure).
inline constexpr int kWriteProtected = 19;
inline constexpr int kGeneralFailure = 31;

// A name DOS can be given: at most this many bytes, and no NUL in it.
inline constexpr std::size_t kLongestName = 127;

int Open(const char* name, unsigned mode, int* handle);
// Fails with kFileExists when anything stands at that name.
int CreateNew(const char* name, int* handle);
// Reads until `size` bytes are in or DOS gives fewer than asked (the end of the file).
int Read(int handle, char* buffer, std::size_t size, std::size_t* got);
// *done may be less than size with no error: the disk is full.
int Write(int handle, const char* data, std::size_t size, std::size_t* done);
int SeekTo(int handle, std::uint32_t position);
int SeekToEnd(int handle, std::uint32_t* length);
// The file ends where it stands now (a write of no bytes).
int CutHere(int handle);
int Close(int handle);
// On the disk, not in DOS's buffers: "commit file", or before DOS 3.3 a duplicate handle
// closed.
int Commit(int handle);
// Fails with kAccessDenied when `to` is taken.
int Rename(const char* from, const char* to);
int Remove(const char* name);
int Attributes(const char* name, unsigned* attributes);
// The free bytes of a drive (0: the current one, 1: A:), by its free clusters, and the
// bytes of a cluster; fails with kInvalidDrive for a drive that does not exist.
inline constexpr int kInvalidDrive = 15;
int FreeSpace(unsigned drive, std::uint64_t* bytes, std::uint32_t* cluster);
// Writes out every buffer DOS holds, directory sectors with the rest.
void ResetDisk();

// Waits about that long, giving the time to a multitasker or an emulator meanwhile.
// DJGPP's usleep does not wait at all below a tick of its clock (about 0.1 s).
void Wait(unsigned microseconds);

// A directory search: DOS's own state between the calls, and the entry last found.
struct Search {
  unsigned char dta[43];
  unsigned Attributes() const { return dta[21]; }
  const char* Name() const { return reinterpret_cast<const char*>(dta + 30); }
};
// `attributes` are the special entries to match besides ordinary files (0: none).
int FindFirst(const char* pattern, unsigned attributes, Search* search);
int FindNext(Search* search);

}  // namespace platform::dos
