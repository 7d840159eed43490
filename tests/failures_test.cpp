// The line kestrix adds after a run-time error line, for every location it can show: the
// file or directory the failed operation was on, and what the operator should check.
#include "reports/failures.h"

#include <string>

#include <gtest/gtest.h>

#include "common/counted.h"
#include "common/data_lock.h"
#include "reports/locations.h"

namespace kestrix {
namespace {

// Every composed expectation below holds these words, because the cases built on them all fail
// with code 5. EachCodeInWords spells the same words out again for code 5, so a new wording has to
// be made in both places. This must stay above the other constants: those that use it are built at
// start-up in the order they stand here.
const std::string kDenied = "access denied (read-only, in use, or not allowed to this user)";

// For whatever lies in the current directory: Here("KESTRIX.DAT") gives "KESTRIX.DAT: access
// denied (...). Check that the current directory can be read and written, with room on its disk."
std::string Here(const std::string& what) {
  return what + ": " + kDenied +
         ". Check that the current directory can be read and written, with room on its disk.";
}

// The settings are only read, so this advice asks for neither write access nor disk room, and
// Here() does not fit.
const std::string kSettings =
    "KESTRIX.INI: " + kDenied + ". Check that it can be read in the current directory.";
const std::string kReportHere = Here("A report file in the current directory");
// The directory and the line number must match the RunContext in
// AReportFileIsNamedInTheReportDirectorySet, which gives C:\STATS and 7.
const std::string kReportSet = "A report file in C:\\STATS: " + kDenied +
                               ". Check that ReportDir (KESTRIX.INI line 7) names a directory "
                               "that can be written, with room on its disk.";
const std::string kBackup = "KESTRIX.BAK: " + kDenied +
                            ". Check that the database's directory can be written, with room "
                            "on its disk.";

// One failed location and the whole text expected for it; empty words mean that no explanation may
// be given.
struct Case {
  Location where;
  std::string words;  // with ReportDir not set
};

TEST(Failures, EveryLocationNamesWhatItWasOn) {
  using Lock = DataFileLock;
  const std::string data = Here("KESTRIX.DAT");
  const std::string work = Here("COLLECT's work file (K*.WRK)");
  const std::string directory = Here("The current directory");
  const std::string copy = Here("KESTRIX.DA$");
  const std::string journal = Here("KESTRIX.JNL");
  // Names without Lock:: are other locations than the lock's own: plain kRemoveCopy is explained
  // as a report file, Lock::kRemoveCopy as KESTRIX.DA$. Locations in different units may share a
  // text, as kOpenData and Lock::kOpenData do. The last case leaves out the access-denied words
  // although its code is 5 too, and takes its seconds from LockWaitMilliseconds(), so that it
  // follows the wait in force.
  const Case cases[] = {
      // The console failed: it could not show another line.
      {kConsoleWrite, ""},
      {kConsoleRead, ""},
      {kOpenSettings, kSettings},
      {kReadSettings, kSettings},
      {kCloseSettings, kSettings},
      {kOpenData, data},
      {kReadData, data},
      {kCloseData, data},
      {kRenameData, data},
      {kSyncDirectory, directory},
      {kOpenWork, work},
      {kReadWork, work},
      {kCloseWork, work},
      {kRemoveWork, work},
      {kRenameWork, work},
      {{kBadFileUnit, 0x0010}, Here("KESTRIX.BAD")},
      {{kBadFileUnit, 0x00C0}, Here("KESTRIX.BAD")},
      {kCreateReport, kReportHere},
      {kWriteReport, kReportHere},
      {kRenameReport, kReportHere},
      {kOpenOldReport, kReportHere},
      {kRemoveCopy, kReportHere},
      {kRemoveOldBackup, kBackup},
      {kRenameBackup, kBackup},
      {kOpenZapCopy, kBackup},
      {kRenameLeftCopy, kBackup},
      {kReadZapCopy, kBackup},
      {{kDataLockUnit, Lock::kTakeLock}, Here("KESTRIX.LCK")},
      {{kDataLockUnit, Lock::kOpenJournal}, journal},
      {{kDataLockUnit, Lock::kReadJournal}, journal},
      {{kDataLockUnit, Lock::kCloseJournal}, journal},
      {{kDataLockUnit, Lock::kOpenData}, data},
      {{kDataLockUnit, Lock::kDataLength}, data},
      {{kDataLockUnit, Lock::kCutData}, data},
      {{kDataLockUnit, Lock::kSyncData}, data},
      {{kDataLockUnit, Lock::kCloseData}, data},
      {{kDataLockUnit, Lock::kRemoveJournal}, journal},
      {{kDataLockUnit, Lock::kSyncDirectory}, directory},
      {{kDataLockUnit, Lock::kRemoveCopy}, copy},
      {{kDataLockUnit, Lock::kCreateCopy}, copy},
      {{kDataLockUnit, Lock::kReadData}, data},
      {{kDataLockUnit, Lock::kWriteCopy}, copy},
      {{kDataLockUnit, Lock::kSyncCopy}, copy},
      {{kDataLockUnit, Lock::kCloseCopy}, copy},
      {{kDataLockUnit, Lock::kRenameCopy}, copy},
      {{kDataLockUnit, Lock::kWaitForLock},
       "KESTRIX.LCK: another run held the lock for " +
           Counted(LockWaitMilliseconds() / 1000, "second", "seconds") +
           ". Let it finish, or set KESTRIX_LOCK_WAIT to the seconds to wait (up to 3600)."},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and RunErrorText tells which location failed.
  for (const Case& c : cases) {
    const RunError error{5, c.where};
    EXPECT_EQ(Explanation(error, RunContext{}), c.words) << RunErrorText(error);
  }
}

TEST(Failures, AReportFileIsNamedInTheReportDirectorySet) {
  const RunContext set{"C:\\STATS", 7, "KESTRIX.DB"};
  // The same code 5 as in the table above, so that only the context changes the text:
  // kCreateReport now gives kReportSet instead of kReportHere.
  for (const Location where : {kCreateReport, kWriteReport, kSyncReport, kCloseReport,
                               kRenameReport, kOpenOldReport, kReadOldReport, kCloseOldReport,
                               kCreateCopy, kWriteCopy, kSyncCopy, kCloseCopy, kRemoveCopy}) {
    const RunError error{5, where};
    EXPECT_EQ(Explanation(error, set), kReportSet) << RunErrorText(error);
  }
  // The backup is beside the database, wherever the reports go.
  EXPECT_EQ(Explanation(RunError{5, kSyncZapCopy}, set), kBackup);
  // A report directory must not alter the advice for a file that has nothing to do with reports.
  EXPECT_EQ(Explanation(RunError{5, kOpenSettings}, set), kSettings);
}

TEST(Failures, EachCodeInWords) {
  // Codes without words of their own fall back to their number: 162 still has words, while 163
  // gives "error 163".
  const std::pair<int, const char*> codes[] = {
      {2, "not found"},
      {3, "the directory does not exist"},
      {4, "too many files are open (on DOS, raise FILES= in CONFIG.SYS)"},
      {5, "access denied (read-only, in use, or not allowed to this user)"},
      {101, "the disk is full or could not be written"},
      {150, "the disk is write-protected"},
      {151, "the drive failed"},
      {152, "the drive is not ready"},
      {153, "the drive failed"},
      {162, "the drive failed"},
      {163, "error 163"},
      {32, "error 32"},
  };
  for (const auto& [code, words] : codes) EXPECT_EQ(CodeMeaning(code), words) << code;
  // The code picks the words in the middle and the location those around them: 101 replaces only
  // the access-denied part of what Here("KESTRIX.DAT") gives.
  EXPECT_EQ(Explanation(RunError{101, kOpenData}, RunContext{}),
            "KESTRIX.DAT: the disk is full or could not be written. Check that the current "
            "directory can be read and written, with room on its disk.");
}

}  // namespace
}  // namespace kestrix
