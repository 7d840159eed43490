// Test builds can fail any one operation, to show that no fault loses or doubles a call.
// KESTRIX_FAULT_AT=N picks the N-th operation (counting from 1), KESTRIX_FAULT what
// happens to it: EIO, ENOSPC, EACCES or EROFS (each platform fails it with its own
// code for that), SHORT for a short write, SIGINT for a real break once it has
// completed, SIGKILL to stop dead after it, CTRLBREAK for the console's Ctrl-Break
// (Windows only: the program's own handler routine is called), or PAUSE to wait after it
// for as long as the file KESTRIX_FAULT_PAUSE names exists, having made NAME.reached to
// say that it waits. KESTRIX_FAULT_TRACE=1 lists every operation on standard error. The
// shipped programs are built without any of it.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::fault {

enum class Before { kGoOn, kFail, kShortWrite };
enum class After { kGoOn, kBreak, kKill, kCtrlBreak };

#ifdef KESTRIX_FAULT_INJECTION
// Counts the operation; kFail with *error set to the name of the error to report.
Before BeforeOperation(const char* kind, std::string_view target, std::string_view* error);
After AfterOperation();
void NameHandle(std::intptr_t handle, std::string_view name);
std::string_view HandleName(std::intptr_t handle);
#else
constexpr Before BeforeOperation(const char*, std::string_view, std::string_view*) {
  return Before::kGoOn;
}
constexpr After AfterOperation() { return After::kGoOn; }
constexpr void NameHandle(std::intptr_t, std::string_view) {}
constexpr std::string_view HandleName(std::intptr_t) { return {}; }
#endif

inline constexpr int kShortWrite = -1;

// What an operation is to do: 0 to go ahead, kShortWrite, or the DOS code it fails with,
// `code_for(name)` turning the hook's error name into the platform's code.
template <typename CodeFor>
int CodeBefore(const char* kind, std::string_view target, CodeFor code_for) {
  std::string_view error;
  switch (BeforeOperation(kind, target, &error)) {
    case Before::kGoOn:
      return 0;
    case Before::kShortWrite:
      return kShortWrite;
    case Before::kFail:
      return code_for(error);
  }
  return 0;
}

}  // namespace platform::fault
