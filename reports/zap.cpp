#include "zap.h"

#include <string>

#include "collect.h"
#include "common/console.h"
#include "common/data_lock.h"
#include "common/on_failure.h"
#include "locations.h"
#include "platform/platform.h"

namespace kestrix {

namespace {

constexpr Console kConsole{kConsoleWrite};

std::string Beside(const std::string& path, const char* name) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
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
  const DataFileLock lock(kDataLockUnit);
  // A copy of nothing would take the place of the backup of every call erased before.
  if (db.TotalCalls() == 0) {
    kConsole.Line(settings.database + " holds no calls: nothing erased, " +
                  (platform::PathIsFile(backup) ? backup + " kept as it is."
                                                : std::string("no backup made.")));
    return;
  }
  FinishRecordedWork(db);
  // Left over from a ZAP that was stopped.
  for (const std::string& left : {copy, earlier_copy}) {
    if (platform::PathIsFile(left)) CheckFile(platform::RemoveFile(left), kRemoveOldBackup);
  }
  {
    // A copy that did not become the backup is no use to anyone.
    const OnFailure remove_copy([&copy] { (void)platform::RemoveFile(copy); });
    db.CopyTo(copy);
    CheckFile(platform::RenameFile(copy, backup), kRenameBackup);
  }
  kConsole.Line("Database copied to " + backup + ".");
  Database::Transaction erasing(db);
  const std::int64_t erased = db.Erase();
  erasing.Commit();
  kConsole.Line(std::to_string(erased) + (erased == 1 ? " call erased." : " calls erased."));
}

}  // namespace kestrix
