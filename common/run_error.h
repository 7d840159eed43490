// The one way a run fails: a failed operation, reported as
// "Runtime error CCC at XXXX:XXXX." with the code as exit status, or a break.
#pragma once

#include <cstdint>
#include <string>

namespace kestrix {

// Identifies the failing call site; the values are listed for operators in the README,
// so they never change once shipped.
struct Location {
  std::uint16_t unit;
  std::uint16_t site;
};

struct RunError {
  int code;
  Location where;
};

struct BreakRequest {
  bool at_console;  // true: "^C" is shown; false: ends silently after a file operation
};

// Throws RunError when code is not 0, then BreakRequest when a break is pending.
void CheckFile(int code, Location where);
void CheckConsole(int code, Location where);

// "Runtime error 005 at 0003:0020." without the line end.
std::string RunErrorText(const RunError& error);

}  // namespace kestrix
