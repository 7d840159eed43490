// What kstadd and kestrix return. A failed file or console operation returns its DOS
// error code instead (2 to 162, see run_error.h); the operator's list is in the man pages.
#pragma once

namespace kestrix {

enum ExitStatus : int {
  kExitSuccess = 0,
  // kstadd: the node log is missing. kestrix: syntax, settings, no data yet, or no answer
  // to a question.
  kExitRefused = 1,
  kExitDatabaseError = 3,    // kestrix: the database failed, or REBUILD found it damaged
  kExitOutOfMemory = 8,      // DOS's "insufficient memory"
  kExitJournalDamaged = 13,  // DOS's "invalid data"
  kExitBreak = 255,
};

}  // namespace kestrix
