// COLLECT: takes KESTRIX.DAT into the database exactly once, whatever stops it midway.
// Its caller holds the lock of common/data_lock.h for the whole command: no kstadd adds
// to KESTRIX.DAT while it is taken away, a stopped kstadd's records are taken back before
// COLLECT reads a byte, and a second COLLECT waits for the first (lock rules 1, 3, 6).
// The rules it keeps, cited as "collect rule N":
//
//  1. Nothing is made for nothing: with no work file and no line in KESTRIX.DAT (a byte
//     that is not a Ctrl-Z), no database is opened or made.
//  2. The work files that stopped runs left are taken up first, oldest batch first, and
//     KESTRIX.DAT only after them.
//  3. A batch number is reserved in the database before KESTRIX.DAT is renamed, never
//     over a file, to the work file named after it (K0000012.WRK), and the rename is on
//     the disk before the batch is counted. A rename that fails gives the number back
//     unless a work file of that name is there, which it then belongs to; the database
//     never gives a number twice. No number passes 9999999, the most the name holds.
//  4. The count: the work file's calls and the batch's figures are committed in one
//     transaction, with KESTRIX.BAD's length before the batch's rejected lines (opened
//     first to know it).
//  5. Then the rejected lines go to KESTRIX.BAD and are synced, the batch is marked so,
//     and the work file is removed and the directory synced. KESTRIX.BAD is only ever
//     added to: nothing it held before the batch is cut, not even a Ctrl-Z.
//  6. A work file found is looked up by its number. Reserved, it is counted now (rules 4
//     and 5). Counted, only what is left of that batch is done: KESTRIX.BAD cut back to
//     where the batch's lines begin and written again, unless they are all there, then
//     the work file removed. Unknown to this database (erased by ZAP, from elsewhere, or
//     an earlier version's KESTRIX.WRK), it is named after a batch reserved now (rule 3)
//     and counted as one of its own.
//  7. ZAP, under the same lock, finishes every work file of a counted batch before it
//     erases the batches, so that the erase cannot make its calls count again.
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
// Opens (or makes) the database only when there is something to collect (collect rule
// 1). The caller holds DataFileLock.
void Collect(const std::string& database, Date today);
// Completes a work file whose batch is already recorded, so that erasing the batch
// records cannot make it count again (collect rule 7).
void FinishRecordedWork(Database& db);

}  // namespace kestrix
