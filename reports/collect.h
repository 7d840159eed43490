// COLLECT: takes KESTRIX.DAT into the database exactly once, whatever stops it midway.
//
// A batch number is reserved in the database first, and KESTRIX.DAT is renamed to a
// work file named after it (K0000012.WRK). Its calls are counted and committed together
// with the batch's figures; the lines that are not calls then go to KESTRIX.BAD, the
// batch is marked so, and the work file is removed. A later COLLECT that finds a work
// file looks its number up: reserved, it is counted now; counted, only what is left of
// that batch is done; unknown to this database, it is counted as a batch of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calendar.h"
#include "common/data_lock.h"
#include "database.h"

namespace kestrix {

inline constexpr char kBadName[] = "KESTRIX.BAD";

// A work file, named after the batch its lines are counted in.
struct WorkFile {
  std::string name;
  std::int64_t batch;  // 0: no batch of this database's (an earlier version's KESTRIX.WRK)
};

// The work files that stopped runs left here, oldest batch first.
std::vector<WorkFile> WorkFilesHere();

// Says on the console, on the one run that did it, that opening the database upgraded it
// from an earlier layout.
void SayIfUpgraded(const Database& db, const std::string& database);
// Opens (or makes) the database only when there is something to collect.
void Collect(const std::string& database, Date today);
// Completes a work file whose batch is already recorded, so that erasing the batch
// records cannot make it count again.
void FinishRecordedWork(Database& db);

}  // namespace kestrix
