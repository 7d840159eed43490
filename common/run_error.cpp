#include "run_error.h"

#include <cstdio>

#include "platform/platform.h"

namespace kestrix {

void CheckFile(int code, Location where) {
  if (code != 0) throw RunError{code, where};
  if (platform::BreakAfterFileOperation()) throw BreakRequest{false};
}

void CheckConsole(int code, Location where) {
  if (code != 0) throw RunError{code, where};
  if (platform::BreakAfterConsoleOutput()) throw BreakRequest{true};
}

std::string RunErrorText(const RunError& error) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.", error.code % 1000,
                static_cast<unsigned>(error.where.unit), static_cast<unsigned>(error.where.site));
  return text;
}

}  // namespace kestrix
