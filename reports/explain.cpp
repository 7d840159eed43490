/*
 * Turns a run-time error's location and code into one line for the operator: the file or directory
 * concerned, what the code means and what to check. The location's unit picks the group of files;
 * for the data file and the lock, the site then picks the file within the group. CodeMeaning gives
 * the middle words, and the run's context gives the report directory and the database path. A
 * location that no test here matches gives an empty string.
 */
#include "explain.h"

#include "collect.h"
#include "common/counted.h"
#include "common/data_lock.h"
#include "common/paths.h"
#include "locations.h"
#include "platform/platform.h"
#include "settings.h"

namespace kestrix {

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
  // The switch comes first, so a code named there keeps its own words even where it falls in this
  // range.
  if (code > platform::kWriteProtected && code <= platform::kGeneralFailure) {
    return "the drive failed";
  }
  return "error " + std::to_string(code);
}

std::string Explanation(const RunError& error, const RunContext& context) {
  const std::uint16_t unit = error.where.unit;
  const std::uint16_t site = error.where.site;
  const std::string meaning = CodeMeaning(error.code);
  // Every file of these is in the current directory.
  const auto here = [&meaning](const std::string& what) {
    return what + ": " + meaning +
           ". Check that the current directory can be read and written, with room on its disk.";
  };
  if (unit == kConsoleWrite.unit) return {};
  // Has to stand before the general lock branch below, whose default would tell a wait that ran
  // out as trouble with the journal.
  if (unit == kDataLockUnit && site == DataFileLock::kWaitForLock) {
    // Whole seconds, rounded down: 2500 ms is told as 2 seconds.
    const long seconds = LockWaitMilliseconds() / 1000;
    return std::string(kLockFileName) + ": another run held the lock for " +
           Counted(seconds, "second", "seconds") +
           ". Let it finish, or set KESTRIX_LOCK_WAIT to the seconds to wait (up to "
           "3600).";
  }
  if (unit == kOpenSettings.unit) {
    return std::string(kSettingsFileName) + ": " + meaning +
           ". Check that it can be read in the current directory.";
  }
  // The unit alone decides, so creating, writing and renaming a report are all told alike.
  if (unit == kCreateReport.unit) {
    if (context.report_dir_line == 0) return here("A report file in the current directory");
    return "A report file in " + context.report_dir + ": " + meaning +
           ". Check that ReportDir (KESTRIX.INI line " + std::to_string(context.report_dir_line) +
           ") names a directory that can be written, with room on its disk.";
  }
  if (unit == kRemoveOldBackup.unit) {
    return Beside(context.database, "KESTRIX.BAK") + ": " + meaning +
           ". Check that the database's directory can be written, with room on its disk.";
  }
  if (unit == kBadFileUnit) return here(kBadName);
  if (unit == kOpenData.unit) {
    // The directory's site, 0050, is below kOpenWork's 0060, so it must be tested before the next
    // line, which would take it for the data file.
    if (site == kSyncDirectory.site) return here("The current directory");
    // Sites are split by number: kReadData at 0020 is the data file, kReadWork at 0080 the work
    // file. A new site in this unit must keep to that order.
    if (site < kOpenWork.site) return here(kDataFileName);
    return here("COLLECT's work file (K*.WRK)");
  }
  if (unit == kDataLockUnit) {
    // A site without a case is told as the journal's, so a new lock site on some other file needs
    // a case of its own.
    switch (site) {
      case DataFileLock::kTakeLock:
        return here(kLockFileName);
      case DataFileLock::kOpenData:
      case DataFileLock::kDataLength:
      case DataFileLock::kCutData:
      case DataFileLock::kSyncData:
      case DataFileLock::kCloseData:
      case DataFileLock::kReadData:
        return here(kDataFileName);
      case DataFileLock::kRemoveCopy:
      case DataFileLock::kCreateCopy:
      case DataFileLock::kWriteCopy:
      case DataFileLock::kSyncCopy:
      case DataFileLock::kCloseCopy:
      case DataFileLock::kRenameCopy:
        return here(kDataCopyName);
      case DataFileLock::kSyncDirectory:
        return here("The current directory");
      default:
        return here(kJournalName);
    }
  }
  return {};
}

}  // namespace kestrix
