#include "rebuild.h"

#include <cstdint>
#include <string>

#include "collect.h"
#include "common/console.h"
#include "common/counted.h"
#include "common/exit_status.h"
#include "database.h"
#include "failures.h"
#include "locations.h"

namespace kestrix {

namespace {

constexpr Console kConsole{kConsoleWrite};

int Reindex(Database& db, const Settings& settings) {
  Database::Transaction reindexing(db);
  const bool totals_wrong = db.Reindex();
  reindexing.Commit();
  if (totals_wrong) kConsole.Line("The monthly totals did not match the counts; they are rebuilt.");
  const std::int64_t dates = db.DatesHeld();
  const std::int64_t calls = db.TotalCalls();
  kConsole.Write("Index rebuilt; ");
  kConsole.WriteName(settings.database);
  kConsole.Line(std::string(" holds ") + Counted(dates, "date", "dates") + " and " +
                Counted(calls, "call", "calls") + ".");
  return kExitSuccess;
}

}  // namespace

// Whatever SQLite or kestrix finds wrong with the file, from its header to its tables and
// whether on opening it or in the check, is named as damage. A database that is only busy
// or out of reach is not damaged: that is the usual database message.
int Rebuild(const Settings& settings) {
  std::string damage;
  try {
    Database db(settings.database, /*create=*/false);
    if (const auto unformed = db.Unformed()) return Damaged(settings.database, *unformed);
    SayIfUpgraded(db, settings.database);
    const auto problem = db.IntegrityProblem();
    if (!problem) return Reindex(db, settings);
    damage = *problem;
  } catch (const DatabaseFailure& error) {
    if (!error.damage) throw;
    damage = error.message;
  }
  return Damaged(settings.database, damage);
}

}  // namespace kestrix
