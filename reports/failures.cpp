/*
 * Finds the words for kestrix's own failures and the exit status of a failed or damaged database.
 * A failed operation is looked up by its location in kFailedOn, whose row gives the file's name
 * and the kind of advice; Explanation joins these with the meaning of the error code and what the
 * run's context says of the directories. Database failures and damage are printed straight to the
 * console. ReportsFailures packs the two ways of telling into the pair of functions that
 * ExitStatusOf is given.
 */
#include "failures.h"

#include <algorithm>
#include <cstdint>

#include "collect.h"
#include "common/console.h"
#include "common/counted.h"
#include "common/data_lock.h"
#include "common/exit_status.h"
#include "common/paths.h"
#include "database.h"
#include "locations.h"
#include "platform/platform.h"
#include "settings.h"

namespace kestrix {

namespace {

constexpr Console kConsole{kConsoleWrite};

// What the operator is asked to check after a failed operation.
enum class Advice {
  kNone,              // the console failed, and could not show it
  kCurrentDirectory,  // the file is in the current directory
  kSettingsFile,
  kReportDir,
  kDatabaseDir,  // the file is beside the database
  kLockWait,
};

// A site of 0 stands for every site of the unit: no site is 0000.
constexpr std::uint16_t kEverySite = 0;

// What a failed operation was on, by where it failed.
struct FailedOn {
  Location where;
  // Null in the console's row alone, whose advice returns before the name is used. A row with
  // other advice needs a name, since Explanation makes a std::string of it.
  const char* what;
  Advice advice;
};

using Lock = DataFileLock;

constexpr char kCurrentDirectory[] = "The current directory";
constexpr char kWorkFile[] = "COLLECT's work file (K*.WRK)";

// kestrix writes no journal (the lock's sites from kCreateJournal on are kstadd's).
constexpr FailedOn kFailedOn[] = {
    {{kConsoleWrite.unit, kEverySite}, nullptr, Advice::kNone},
    {{kBadFileUnit, kEverySite}, kBadName, Advice::kCurrentDirectory},
    {{kOpenSettings.unit, kEverySite}, kSettingsFileName, Advice::kSettingsFile},
    {kOpenData, kDataFileName, Advice::kCurrentDirectory},
    {kReadData, kDataFileName, Advice::kCurrentDirectory},
    {kCloseData, kDataFileName, Advice::kCurrentDirectory},
    {kRenameData, kDataFileName, Advice::kCurrentDirectory},
    {kSyncDirectory, kCurrentDirectory, Advice::kCurrentDirectory},
    {kOpenWork, kWorkFile, Advice::kCurrentDirectory},
    {kReadWork, kWorkFile, Advice::kCurrentDirectory},
    {kCloseWork, kWorkFile, Advice::kCurrentDirectory},
    {kRemoveWork, kWorkFile, Advice::kCurrentDirectory},
    {kRenameWork, kWorkFile, Advice::kCurrentDirectory},
    {{kCreateReport.unit, kEverySite}, "A report file", Advice::kReportDir},
    {{kRemoveOldBackup.unit, kEverySite}, "KESTRIX.BAK", Advice::kDatabaseDir},
    {{kDataLockUnit, Lock::kTakeLock}, kLockFileName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kWaitForLock}, kLockFileName, Advice::kLockWait},
    {{kDataLockUnit, Lock::kOpenJournal}, kJournalName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kReadJournal}, kJournalName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kCloseJournal}, kJournalName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kOpenData}, kDataFileName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kDataLength}, kDataFileName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kCutData}, kDataFileName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kSyncData}, kDataFileName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kCloseData}, kDataFileName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kRemoveJournal}, kJournalName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kSyncDirectory}, kCurrentDirectory, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kRemoveCopy}, kDataCopyName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kCreateCopy}, kDataCopyName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kReadData}, kDataFileName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kWriteCopy}, kDataCopyName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kSyncCopy}, kDataCopyName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kCloseCopy}, kDataCopyName, Advice::kCurrentDirectory},
    {{kDataLockUnit, Lock::kRenameCopy}, kDataCopyName, Advice::kCurrentDirectory},
};

// The table is read by its keys alone, never by its order: no location is in it twice,
// and a unit has a row for every site or rows for some, not both.
constexpr bool KeyedOnce() {
  // Each pair is met in both orders, so it is enough to test `a` for kEverySite: where `b` has it,
  // the swapped pair finds it.
  for (const FailedOn& a : kFailedOn) {
    for (const FailedOn& b : kFailedOn) {
      if (&a == &b || a.where.unit != b.where.unit) continue;
      // A row for 0006:0020 beside the every-site row of unit 0006 would fail here, as both would
      // match the same location.
      if (a.where.site == b.where.site || a.where.site == kEverySite) return false;
    }
  }
  return true;
}
// A repeated or overlapping row stops the build, so rows can be added or moved without thought for
// their order.
static_assert(KeyedOnce());

const FailedOn* FailedOnAt(Location where) {
  // KeyedOnce makes the first match the only one. kWriteReport, 0006:0020, has no row of its own
  // and finds the every-site row of unit 0006; 0005:0070 finds nothing, because unit 0005 is
  // listed site by site.
  const auto found =
      std::find_if(std::begin(kFailedOn), std::end(kFailedOn), [where](const FailedOn& row) {
        return row.where.unit == where.unit &&
               (row.where.site == kEverySite || row.where.site == where.site);
      });
  return found == std::end(kFailedOn) ? nullptr : found;
}

}  // namespace

std::string CodeMeaning(int code) {
  switch (code) {
    case platform::kFileNotFound:
      return "not found";
    case platform::kPathNotFound:
      return "the directory does not exist";
    case platform::kTooManyOpenFiles:
      return "too many files are open (on DOS, raise FILES= in CONFIG.SYS)";
    case platform::kAccessDenied:
      return "access denied (read-only, in use, or not allowed to this user)";
    case platform::kDiskWriteError:
      return "the disk is full or could not be written";
    case platform::kWriteProtected:
      return "the disk is write-protected";
    case platform::kDriveNotReady:
      return "the drive is not ready";
    default:
      break;
  }
  // Write-protected has its own case above, so the range starts after it; general failure itself
  // is included.
  if (code > platform::kWriteProtected && code <= platform::kGeneralFailure) {
    return "the drive failed";
  }
  // A code without words keeps its number, so the operator still has something to look up.
  return "error " + std::to_string(code);
}

std::string Explanation(const RunError& error, const RunContext& context) {
  const FailedOn* on = FailedOnAt(error.where);
  // A location without a row gets no second line, rather than a guess at the file.
  if (on == nullptr) return {};
  const std::string meaning = CodeMeaning(error.code);
  switch (on->advice) {
    case Advice::kNone:
      return {};
    case Advice::kCurrentDirectory:
      break;
    case Advice::kSettingsFile:
      return std::string(on->what) + ": " + meaning +
             ". Check that it can be read in the current directory.";
    case Advice::kReportDir:
      // Leaves the switch for the shared ending, which tests the advice once more to add "in the
      // current directory" to the name.
      if (context.report_dir_line == 0) break;
      return std::string(on->what) + " in " + context.report_dir + ": " + meaning +
             ". Check that ReportDir (KESTRIX.INI line " + std::to_string(context.report_dir_line) +
             ") names a directory that can be written, with room on its disk.";
    case Advice::kDatabaseDir:
      // The row holds the bare name; the directory comes from the database's path in the context,
      // which is the default KESTRIX.DB until the settings are loaded.
      return Beside(context.database, on->what) + ": " + meaning +
             ". Check that the database's directory can be written, with room on its disk.";
    case Advice::kLockWait:
      // The error code's meaning is left out here: the line tells how long the run waited instead.
      return std::string(on->what) + ": another run held the lock for " +
             Counted(LockWaitMilliseconds() / 1000, "second", "seconds") +
             ". Let it finish, or set KESTRIX_LOCK_WAIT to the seconds to wait (up to 3600).";
  }
  // ReportDir not set: the reports go in the current directory.
  const std::string what = on->advice == Advice::kReportDir
                               ? std::string(on->what) + " in the current directory"
                               : std::string(on->what);
  // Reached by the current-directory advice and by a report file when ReportDir is not set.
  return what + ": " + meaning +
         ". Check that the current directory can be read and written, with room on its disk.";
}

// Gives the same exit status as a DatabaseFailure told below, so a script sees damage and other
// database errors alike. Run in driver.cpp returns it as its own status.
int Damaged(const std::string& database, const std::string& damage) {
  kConsole.WriteName(database);
  kConsole.Line(std::string(" is damaged: ") + damage);
  return kExitDatabaseError;
}

// Both functions hold `context` by reference, so it must outlive them. RunReports keeps it as a
// local until ExitStatusOf has returned.
OwnFailures ReportsFailures(const RunContext& context) {
  return {[&context]() -> int {
            try {
              // Throws again the exception being handled, to sort it by type. It must be called
              // from within a handler: with no exception in hand, this ends the program. A type
              // other than DatabaseFailure passes on to the caller.
              throw;
            } catch (const DatabaseFailure& error) {
              // Nothing is half-done: every change to the database runs in a transaction.
              kConsole.WriteName(context.database);
              kConsole.Line(std::string(": ") + error.message);
              return kExitDatabaseError;
            }
          },
          [&context](const RunError& error) { return Explanation(error, context); }};
}

}  // namespace kestrix
