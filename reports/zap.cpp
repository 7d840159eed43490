#include "zap.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "collect.h"
#include "common/console.h"
#include "common/counted.h"
#include "common/data_lock.h"
#include "common/on_failure.h"
#include "common/paths.h"
#include "locations.h"
#include "platform/platform.h"

namespace kestrix {

namespace {

constexpr Console kConsole{kConsoleWrite};

// The length of the database file SQLite wrote, as its first page says: page size times
// page count. 0 when the page is not there, or not as SQLite writes it; a whole copy has
// at least its schema's page.
std::int64_t WrittenLength(platform::Handle copy) {
  unsigned char header[100];
  std::size_t have = 0;
  while (have < sizeof header) {
    std::size_t got = 0;
    CheckFile(platform::ReadFile(copy, reinterpret_cast<char*>(header) + have, sizeof header - have,
                                 &got),
              kReadZapCopy);
    if (got == 0) return 0;
    have += got;
  }
  const auto number = [&header](std::size_t at, std::size_t bytes) {
    std::int64_t value = 0;
    for (std::size_t i = at; i < at + bytes; ++i) value = value * 256 + header[i];
    return value;
  };
  if (std::memcmp(header, "SQLite format 3", 16) != 0) return 0;
  const std::int64_t page_size = number(16, 2) == 1 ? 65536 : number(16, 2);
  // The count holds only where SQLite wrote it with the change it counts.
  if (number(24, 4) != number(92, 4)) return 0;
  return page_size * number(28, 4);
}

// VACUUM INTO leaves the copy to the operating system's buffers: it must be on the disk
// before its name can stand for the only backup, and as long as SQLite made it, since a
// disk may take the bytes and drop them at the close (DOSBox on a full host disk).
void SyncCopy(const std::string& copy) {
  platform::File file;
  CheckFile(platform::OpenForReadWrite(copy, file.Out()), kOpenZapCopy);
  const std::int64_t length = WrittenLength(file.get());
  CheckFile(length > 0 ? 0 : platform::kDiskWriteError, kReadZapCopy);
  CheckFile(platform::SyncFile(file.get()), kSyncZapCopy);
  CheckFile(file.CloseWritten(copy, length), kCloseZapCopy);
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
  // The work file is COLLECT's: not to be finished under a COLLECT running now. Held to
  // the end, and a stopped kstadd taken back first (lock rules 1, 3 and 6).
  const DataFileLock lock(kDataLockUnit, kConsole);
  // A copy of nothing would take the place of the backup of every call erased before.
  if (db.TotalCalls() == 0) {
    kConsole.WriteName(settings.database);
    kConsole.Write(" holds no calls: nothing erased, ");
    if (platform::PathIsFile(backup)) {
      kConsole.WriteName(backup);
      kConsole.Line(" kept as it is.");
    } else {
      kConsole.Line("no backup made.");
    }
    return;
  }
  // Before the erase, or a counted batch would count again (collect rule 7).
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
  kConsole.Write("Database copied to ");
  kConsole.WriteName(backup);
  kConsole.Line(".");
  Database::Transaction erasing(db);
  const std::int64_t erased = db.Erase();
  erasing.Commit();
  kConsole.Line(Counted(erased, "call", "calls") + " erased.");
}

}  // namespace kestrix
