// How a run fails, and how it ends then. Every run can fail four ways: a failed file or
// console operation, reported as "Runtime error CCC at XXXX:XXXX." with the code as exit
// status; a break; a damaged journal; too little memory. A program may add failures of
// its own (kestrix: a failed database).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kestrix {

struct Console;

// Identifies the failing call site; the values are listed for operators in the man pages
// and KESTRIX.DOC, so they never change once shipped.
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

// A journal that cannot be read as one: a person has to look at KESTRIX.DAT (lock rule 3
// in common/data_lock.h).
struct JournalDamaged {};
inline constexpr char kJournalDamagedText[] =
    "KESTRIX.JNL is damaged. KESTRIX.DAT was left as it is; see KESTRIX.DOC.";

// Runs out of memory: the run is taken back as after any other failure (on DOS a PC may
// well have too little).
inline constexpr char kOutOfMemoryText[] = "Not enough memory for this run. See KESTRIX.DOC.";

// Stops the run as too little memory, before it touches any file, where the PC cannot
// keep `bytes` more in its own memory (platform::MemoryLeft). A run that starts short
// would otherwise fail half-way, or, on DOS, page to disk and fault at exit after its
// work was done.
void NeedMemory(std::size_t bytes);

// What a program adds to the failures every run has.
struct OwnFailures {
  // Called while a failure is being handled: tells it on the console and returns its exit
  // status when it is one of the program's own, else throws it on (`throw;`).
  std::function<int()> tell;
  // A line after the run-time error line: what the failed operation was on and what to
  // check (empty: nothing added).
  std::function<std::string(const RunError&)> explain;
};

// Runs a program's `body` and returns its exit status: the body's own, or that of the
// failure that ended it, shown as above. A damaged journal and too little memory are
// fatal errors on `console`, and the program's own failures are told as `own` tells them;
// should the console fail meanwhile, that failure is what the run ends with.
int ExitStatusOf(const Console& console, const std::function<int()>& body,
                 const OwnFailures& own = {});

}  // namespace kestrix
