#include "dos_calls.h"

#include <dpmi.h>
#include <go32.h>
#include <sys/farptr.h>
#include <sys/movedata.h>

#include <cstring>

namespace platform::dos {

namespace {

// The transfer buffer lies in conventional memory, where DOS can reach it: names and
// data pass through it.
unsigned long Buffer() { return __tb; }
std::size_t BufferSize() { return __tb_size; }
unsigned short Segment(unsigned long linear) { return static_cast<unsigned short>(linear >> 4); }
unsigned short Offset(unsigned long linear) { return static_cast<unsigned short>(linear & 15); }

// The device error behind a call that was failed on a critical error, as DOS's extended
// error says it; a general failure where it no longer says.
int DeviceError() {
  __dpmi_regs r{};
  r.x.ax = 0x5900;
  r.x.bx = 0;
  __dpmi_int(0x21, &r);
  return r.x.ax >= kWriteProtected && r.x.ax <= kGeneralFailure ? r.x.ax : kGeneralFailure;
}

int Call(__dpmi_regs& r) {
  __dpmi_int(0x21, &r);
  if ((r.x.flags & 1) == 0) return 0;
  return r.x.ax == kFailedOnCriticalError ? DeviceError() : r.x.ax;
}

// Puts a name at `at` in the transfer buffer; false when DOS cannot be given it.
bool PutName(const char* name, unsigned long at) {
  const std::size_t length = std::strlen(name);
  if (length > kLongestName) return false;
  dosmemput(name, length + 1, at);
  return true;
}

// A call that takes one name in DS:DX.
int NameCall(const char* name, __dpmi_regs& r) {
  if (!PutName(name, Buffer())) return kPathNotFound;
  r.x.ds = Segment(Buffer());
  r.x.dx = Offset(Buffer());
  return Call(r);
}

// DOS moves at most 0xFFFF bytes a call, and no more than the transfer buffer holds.
std::size_t Chunk(std::size_t size) {
  const std::size_t most = BufferSize() < 0xFFF0 ? BufferSize() : 0xFFF0;
  return size < most ? size : most;
}

}  // namespace

int Open(const char* name, unsigned mode, int* handle) {
  __dpmi_regs r{};
  r.x.ax = static_cast<unsigned short>(0x3D00 | (mode & 0xFF));
  const int error = NameCall(name, r);
  *handle = error == 0 ? r.x.ax : -1;
  return error;
}

int CreateNew(const char* name, int* handle) {
  __dpmi_regs r{};
  r.h.ah = 0x5B;
  r.x.cx = 0;  // an ordinary file
  const int error = NameCall(name, r);
  *handle = error == 0 ? r.x.ax : -1;
  return error;
}

namespace {

// Read (3Fh) or write (40h) `count` bytes between the handle and the transfer buffer;
// *moved is how many DOS moved.
int Transfer(unsigned char function, int handle, std::size_t count, std::size_t* moved) {
  __dpmi_regs r{};
  r.h.ah = function;
  r.x.bx = static_cast<unsigned short>(handle);
  r.x.cx = static_cast<unsigned short>(count);
  r.x.ds = Segment(Buffer());
  r.x.dx = Offset(Buffer());
  const int error = Call(r);
  *moved = error == 0 ? r.x.ax : 0;
  return error;
}

constexpr unsigned char kReadHandle = 0x3F;
constexpr unsigned char kWriteHandle = 0x40;

}  // namespace

int Read(int handle, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  while (*got < size) {
    const std::size_t ask = Chunk(size - *got);
    std::size_t moved = 0;
    if (const int error = Transfer(kReadHandle, handle, ask, &moved); error != 0) return error;
    dosmemget(Buffer(), moved, buffer + *got);
    *got += moved;
    if (moved < ask) break;
  }
  return 0;
}

int Write(int handle, const char* data, std::size_t size, std::size_t* done) {
  *done = 0;
  while (*done < size) {
    const std::size_t ask = Chunk(size - *done);
    dosmemput(data + *done, ask, Buffer());
    std::size_t moved = 0;
    if (const int error = Transfer(kWriteHandle, handle, ask, &moved); error != 0) return error;
    *done += moved;
    if (moved < ask) break;
  }
  return 0;
}

int SeekTo(int handle, std::uint32_t position) {
  __dpmi_regs r{};
  r.x.ax = 0x4200;
  r.x.bx = static_cast<unsigned short>(handle);
  r.x.cx = static_cast<unsigned short>(position >> 16);
  r.x.dx = static_cast<unsigned short>(position & 0xFFFF);
  return Call(r);
}

int SeekToEnd(int handle, std::uint32_t* length) {
  __dpmi_regs r{};
  r.x.ax = 0x4202;
  r.x.bx = static_cast<unsigned short>(handle);
  const int error = Call(r);
  *length = error == 0 ? (static_cast<std::uint32_t>(r.x.dx) << 16) | r.x.ax : 0;
  return error;
}

int CutHere(int handle) {
  std::size_t moved = 0;
  return Transfer(kWriteHandle, handle, 0, &moved);
}

int Close(int handle) {
  __dpmi_regs r{};
  r.h.ah = 0x3E;
  r.x.bx = static_cast<unsigned short>(handle);
  return Call(r);
}

int Commit(int handle) {
  __dpmi_regs r{};
  r.h.ah = 0x68;
  r.x.bx = static_cast<unsigned short>(handle);
  const int error = Call(r);
  if (error != kInvalidFunction) return error;
  // Closing a duplicate writes out what DOS holds of the file, as commit does.
  __dpmi_regs dup{};
  dup.h.ah = 0x45;
  dup.x.bx = static_cast<unsigned short>(handle);
  if (const int failed = Call(dup); failed != 0) return failed;
  return Close(dup.x.ax);
}

int Rename(const char* from, const char* to) {
  const unsigned long second = Buffer() + kLongestName + 1;
  if (!PutName(from, Buffer()) || !PutName(to, second)) return kPathNotFound;
  __dpmi_regs r{};
  r.h.ah = 0x56;
  r.x.ds = Segment(Buffer());
  r.x.dx = Offset(Buffer());
  r.x.es = Segment(second);
  r.x.di = Offset(second);
  return Call(r);
}

int Remove(const char* name) {
  __dpmi_regs r{};
  r.h.ah = 0x41;
  return NameCall(name, r);
}

int Attributes(const char* name, unsigned* attributes) {
  __dpmi_regs r{};
  r.x.ax = 0x4300;
  const int error = NameCall(name, r);
  *attributes = error == 0 ? r.x.cx : 0;
  return error;
}

namespace {

// The search state lives in DOS's disk transfer area, set here to the transfer buffer
// past the name and copied out, so that other calls in between cannot disturb it.
constexpr unsigned long kDtaOffset = kLongestName + 1;

void SetDta() {
  __dpmi_regs r{};
  r.h.ah = 0x1A;
  r.x.ds = Segment(Buffer() + kDtaOffset);
  r.x.dx = Offset(Buffer() + kDtaOffset);
  __dpmi_int(0x21, &r);
}

}  // namespace

int FindFirst(const char* pattern, unsigned attributes, Search* search) {
  if (!PutName(pattern, Buffer())) return kPathNotFound;
  SetDta();
  __dpmi_regs r{};
  r.h.ah = 0x4E;
  r.x.cx = static_cast<unsigned short>(attributes);
  r.x.ds = Segment(Buffer());
  r.x.dx = Offset(Buffer());
  if (const int error = Call(r); error != 0) return error;
  dosmemget(Buffer() + kDtaOffset, sizeof search->dta, search->dta);
  search->dta[sizeof search->dta - 1] = 0;
  return 0;
}

int FindNext(Search* search) {
  dosmemput(search->dta, sizeof search->dta, Buffer() + kDtaOffset);
  SetDta();
  __dpmi_regs r{};
  r.h.ah = 0x4F;
  if (const int error = Call(r); error != 0) return error;
  dosmemget(Buffer() + kDtaOffset, sizeof search->dta, search->dta);
  search->dta[sizeof search->dta - 1] = 0;
  return 0;
}

void Wait(unsigned microseconds) {
  // The BIOS's wait (AT and later), which DOSBox and multitaskers spend idle.
  __dpmi_regs r{};
  r.h.ah = 0x86;
  r.x.cx = static_cast<unsigned short>(microseconds >> 16);
  r.x.dx = static_cast<unsigned short>(microseconds & 0xFFFF);
  __dpmi_int(0x15, &r);
  if ((r.x.flags & 1) == 0) return;
  // Else the timer's ticks, 18.2 a second, at 0040:006C.
  const unsigned ticks = microseconds / 54925 + 1;
  const unsigned long start = _farpeekl(_dos_ds, 0x46C);
  while (_farpeekl(_dos_ds, 0x46C) - start < ticks) __dpmi_yield();
}

int FreeSpace(unsigned drive, std::uint64_t* bytes, std::uint32_t* cluster) {
  // "Get disk free space": no carry flag, AX FFFFh for a drive that is not there.
  __dpmi_regs r{};
  r.h.ah = 0x36;
  r.h.dl = static_cast<unsigned char>(drive);
  __dpmi_int(0x21, &r);
  if (r.x.ax == 0xFFFF) return kInvalidDrive;
  *cluster = std::uint32_t{r.x.ax} * r.x.cx;
  *bytes = std::uint64_t{*cluster} * r.x.bx;
  return 0;
}

void ResetDisk() {
  __dpmi_regs r{};
  r.h.ah = 0x0D;
  __dpmi_int(0x21, &r);
}

}  // namespace platform::dos
