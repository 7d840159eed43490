#include "run_error.h"

#include <cstdio>
#include <new>

#include "console.h"
#include "exit_status.h"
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

void NeedMemory(std::size_t bytes) {
  if (platform::MemoryLeft() < bytes) throw std::bad_alloc();
}

namespace {

// Writes the run-time error line where the cursor stands; returns the exit status.
int ShowRunError(const RunError& error) {
  // The line may itself fail to appear (the console is what failed); the status still tells.
  if (platform::WriteStandardOutput(RunErrorText(error)) == 0) (void)platform::EndConsoleLine();
  return error.code;
}

// "^C" after discarding typed-ahead keys when the break came at a console output;
// returns the exit status.
int ShowBreak(const BreakRequest& request) {
  if (request.at_console) {
    platform::DiscardConsoleInput();
    if (platform::WriteConsoleTyped("^C") == 0) (void)platform::EndConsoleLine();
  }
  return kExitBreak;
}

}  // namespace

int ExitStatusOf(const Console& console, const std::function<int()>& body, const OwnFailures& own) {
  // Inmost first: the program's own failures, then a damaged journal and too little
  // memory, told in words; what fails in the telling, like any other failed operation or
  // break, is shown without them.
  try {
    try {
      try {
        return body();
      } catch (...) {
        if (!own.tell) throw;
        return own.tell();
      }
    } catch (const JournalDamaged&) {
      console.Fatal(kJournalDamagedText);
      return kExitJournalDamaged;
    } catch (const std::bad_alloc&) {
      // Everything the run held is freed by now, so there is room to say it.
      console.Fatal(kOutOfMemoryText);
      return kExitOutOfMemory;
    }
  } catch (const RunError& error) {
    const int status = ShowRunError(error);
    // The error line first and alone, as scripts read it; the words after it are extra.
    if (own.explain) {
      try {
        const std::string words = own.explain(error);
        if (!words.empty() && platform::WriteStandardOutput(words) == 0) {
          (void)platform::EndConsoleLine();
        }
      } catch (const std::bad_alloc&) {
        // The status tells without them.
      }
    }
    return status;
  } catch (const BreakRequest& request) {
    return ShowBreak(request);
  } catch (const std::bad_alloc&) {
    return kExitOutOfMemory;  // not even the message would fit
  }
}

}  // namespace kestrix
