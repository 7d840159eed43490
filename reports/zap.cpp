#include "zap.h"

#include <string>

#include "collect.h"
#include "common/console.h"
#include "common/data_lock.h"
#include "common/on_failure.h"
#include "common/paths.h"
#include "locations.h"
#include "platform/platform.h"

namespace kestrix {

namespace {

constexpr Console kConsole{kConsoleWrite};

// VACUUM INTO leaves the copy to the operating system's buffers: it must be on the disk
// before its name can stand for the only backup.
void SyncCopy(const std::string& copy) {
  platform::File file;
  CheckFile(platform::OpenForReadWrite(copy, file.Out()), kOpenZapCopy);
  CheckFile(platform::SyncFile(file.get()), kSyncZapCopy);
  CheckFile(file.Close(), kCloseZapCopy);
}

// A copy left by a stopped ZAP. Where a rename cannot replace a file (DOS), the backup
// is removed before the copy takes its name, so a stop between the two leaves the copy
// as the only backup there is: it becomes KESTRIX.BAK. Any other is of no use.
void TakeUpLeftCopy(const std::string& left, const std::string& backup) {
  if (!platform::PathIsFile(left)) return;
  if (!platform::PathIsFile(backup) && IsWholeDatabase(left)) {
    CheckFile(platform::RenameToNew(left, backup), kRenameLeftCopy);
    CheckFile(platform::SyncDirectoryOf(backup), kSyncBackupDirectory);
  } else {
    CheckFile(platform::RemoveFile(left), kRemoveOldBackup);
  }
}

}  // namespace

void Zap(Database& db, const Settings& settings) {
  const std::string backup = Beside(settings.database, "KESTRIX.BAK");
  // Named apart from KESTRIX.*: with 8.3 names (DOS) a database's journal is its own base
  // name with ".NAL", so the copy's journal would be KESTRIX.NAL, the database's, and one
  // left by a stopped ZAP would be played back into the database.
  const std::string copy = Beside(settings.database, "ZAPCOPY.BK$");
  // An earlier version wrote its copy under this name.
  const std::string earlier_copy = Beside(settings.database, "KESTRIX.BK$");
  // The work file is COLLECT's: not to be finished under a COLLECT running now.
  const DataFileLock lock(kDataLockUnit, kConsole);
  // A copy of nothing would take the place of the backup of every call erased before.
  if (db.TotalCalls() == 0) {
    kConsole.Line(settings.database + " holds no calls: nothing erased, " +
                  (platform::PathIsFile(backup) ? backup + " kept as it is."
                                                : std::string("no backup made.")));
    return;
  }
  FinishRecordedWork(db);
  for (const std::string& left : {copy, earlier_copy}) TakeUpLeftCopy(left, backup);
  {
    bool whole = false;
    // A copy that did not become the backup is no use to anyone, unless a rename that
    // removes the backup first (DOS) failed halfway: then it is the only backup left.
    const OnFailure remove_copy([&] {
      if (!whole || platform::PathIsFile(backup)) (void)platform::RemoveFile(copy);
    });
    db.CopyTo(copy);
    SyncCopy(copy);
    whole = true;
    CheckFile(platform::RenameFile(copy, backup), kRenameBackup);
    // On the disk before the erase is: else a power cut could keep the erase and lose the
    // rename, and the next ZAP would take the new backup for a copy of no use.
    CheckFile(platform::SyncDirectoryOf(backup), kSyncBackupDirectory);
  }
  kConsole.Line("Database copied to " + backup + ".");
  Database::Transaction erasing(db);
  const std::int64_t erased = db.Erase();
  erasing.Commit();
  kConsole.Line(std::to_string(erased) + (erased == 1 ? " call erased." : " calls erased."));
}

}  // namespace kestrix
