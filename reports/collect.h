// COLLECT: takes KESTRIX.DAT into the database exactly once, whatever stops it midway.
//
// KESTRIX.DAT is renamed to the work file KESTRIX.WRK first. Its calls are counted and
// committed together with a batch record that names the work file's identity; the
// lines that are not calls then go to KESTRIX.BAD, the batch is marked so, and the work
// file is removed. A later COLLECT that finds a work file looks its identity up: not
// recorded, it is counted now; recorded, only what is left of that batch is done.
#pragma once

#include "calendar.h"
#include "common/data_lock.h"
#include "database.h"

namespace kestrix {

inline constexpr char kWorkName[] = "KESTRIX.WRK";
inline constexpr char kBadName[] = "KESTRIX.BAD";

void Collect(Database& db, Date today);
// Completes a work file whose batch is already recorded, so that erasing the batch
// records cannot make it count again.
void FinishRecordedWork(Database& db);

}  // namespace kestrix
