// Test builds can fail any one operation, to show that no fault loses or doubles a call.
// KESTRIX_FAULT_AT=N picks the N-th operation (counting from 1), KESTRIX_FAULT what
// happens to it: EIO, ENOSPC, EACCES or EROFS (each platform fails it with its own
// code for that), SHORT for a short write, LOST for a
// write to a file that reports success and writes nothing (as DOSBox does on a full host
// disk), NOCUT for a cut of a file that reports success and leaves the file as it was (as
// DOSBox's driver of an image's FAT does), SIGINT for a real break once it has
// completed, SIGKILL to stop dead after it, CTRLBREAK for the console's Ctrl-Break
// (Windows only: the program's own handler routine is called), or PAUSE to wait after it
// for as long as the file KESTRIX_FAULT_PAUSE names exists, having made NAME.reached to
// say that it waits (and NAME.break once a break has come meanwhile). KESTRIX_FAULT_TRACE=1
// lists every operation on standard error. KESTRIX_FAULT_NOCUT=1 makes every cut do what
// NOCUT does, as on a file system that never cuts, whatever KESTRIX_FAULT does besides.
// The shipped programs are built without any of it.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::fault {

enum class Before { kGoOn, kFail, kShortWrite, kLostWrite, kNoCut };
enum class After { kGoOn, kBreak, kKill, kCtrlBreak };

#ifdef KESTRIX_FAULT_INJECTION
// The operations are counted, and so made in the order the program asks for them.
inline constexpr bool kCounted = true;
// Counts the operation; kFail with *error set to the name of the error to report.
Before BeforeOperation(const char* kind, std::string_view target, std::string_view* error);
After AfterOperation();
void NameHandle(std::intptr_t handle, std::string_view name);
std::string_view HandleName(std::intptr_t handle);
#else
inline constexpr bool kCounted = false;
constexpr Before BeforeOperation(const char*, std::string_view, std::string_view*) {
  return Before::kGoOn;
}
constexpr After AfterOperation() { return After::kGoOn; }
constexpr void NameHandle(std::intptr_t, std::string_view) {}
constexpr std::string_view HandleName(std::intptr_t) { return {}; }
#endif

inline constexpr int kShortWrite = -1;
inline constexpr int kLostWrite = -2;
inline constexpr int kNoCut = -3;

// What a fault comes to on each platform, defined by each platform layer (and never
// called in the shipped programs).
int InjectedCode(std::string_view error);  // its DOS code for EIO, ENOSPC, EACCES or EROFS
void InjectBreak();                        // a break request, as Ctrl-C makes one
void InjectKill();                         // the process ends at once, as at a power cut
void InjectCtrlBreak();                    // the console's Ctrl-Break, where it has one
void Nap();                                // a few milliseconds' wait, for the pause

}  // namespace platform::fault

namespace platform {

// What an operation is to do: 0 to go ahead, fault::kShortWrite, fault::kLostWrite,
// fault::kNoCut, or the DOS code it fails with.
inline int FaultBefore(const char* kind, std::string_view target) {
  std::string_view error;
  switch (fault::BeforeOperation(kind, target, &error)) {
    case fault::Before::kGoOn:
      return 0;
    case fault::Before::kShortWrite:
      return fault::kShortWrite;
    case fault::Before::kLostWrite:
      return fault::kLostWrite;
    case fault::Before::kNoCut:
      return fault::kNoCut;
    case fault::Before::kFail:
      return fault::InjectedCode(error);
  }
  return 0;
}

// Once an operation is done.
inline void FaultAfter() {
  switch (fault::AfterOperation()) {
    case fault::After::kGoOn:
      break;
    case fault::After::kBreak:
      fault::InjectBreak();
      break;
    case fault::After::kKill:
      fault::InjectKill();
      break;
    case fault::After::kCtrlBreak:
      fault::InjectCtrlBreak();
      break;
  }
}

// Runs one operation through the fault hook; `operation` returns 0 or a DOS code.
template <typename Operation>
int Step(const char* kind, std::string_view target, Operation operation) {
  if (const int fault = FaultBefore(kind, target); fault > 0) return fault;
  const int result = operation();
  FaultAfter();
  return result;
}

}  // namespace platform
