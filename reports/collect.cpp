#include "collect.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "call_line.h"
#include "common/console.h"
#include "common/counted.h"
#include "common/dos_text.h"
#include "common/on_failure.h"
#include "locations.h"
#include "platform/platform.h"
#include "text.h"
#include "work_lines.h"

namespace kestrix {

namespace {

constexpr Console kConsole{kConsoleWrite};
// As much of a rejected line as the console shows: it fits one line with its number.
constexpr std::size_t kShownLength = 50;
constexpr std::size_t kReadBuffer = 128 * 1024;

constexpr char kWorkPattern[] = "K???????.WRK";
constexpr std::int64_t kLastBatch = 9999999;
constexpr char kEarlierWorkName[] = "KESTRIX.WRK";

std::string WorkName(std::int64_t batch) {
  char name[32];
  std::snprintf(name, sizeof name, "K%07lld.WRK", static_cast<long long>(batch));
  return name;
}

// The batch a work file's name carries, or 0.
std::int64_t BatchOf(std::string_view name) {
  if (name.size() != 12 || (name[0] != 'K' && name[0] != 'k')) return 0;
  std::int64_t batch = 0;
  for (char c : name.substr(1, 7)) {
    if (c < '0' || c > '9') return 0;
    batch = batch * 10 + (c - '0');
  }
  std::string extension(name.substr(8));
  for (char& c : extension) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return extension == ".WRK" ? batch : 0;
}

// Reads a work file to its last byte, its lines by LineSplitter's rules, into `sink`.
template <typename Sink>
void ReadLines(const std::string& name, Sink& sink) {
  platform::File work;
  CheckFile(platform::OpenForReading(name, work.Out()), kOpenWork);
  PageBuffer buffer(kReadBuffer);
  LineSplitter<Sink> lines(sink);
  for (;;) {
    std::size_t got = 0;
    CheckFile(platform::ReadFile(work.get(), buffer.get(), kReadBuffer, &got), kReadWork);
    if (got == 0) break;
    lines.Feed(std::string_view(buffer.get(), got));
  }
  lines.Finish();
  CheckFile(work.Close(), kCloseWork);
}

// The second pass, only for a batch with rejected lines: appends them to KESTRIX.BAD.
void WriteRejected(DosTextAppender& bad, const std::string& name) {
  RejectedLines rejected(bad);
  ReadLines(name, rejected);
  // On the disk before the batch is marked done (collect rule 5).
  bad.Close(/*sync=*/true);
}

void TellCounts(std::int64_t lines, std::int64_t accepted, std::int64_t rejected) {
  kConsole.Line("  " + Counted(lines, "line", "lines") + " read, " + std::to_string(accepted) +
                " accepted, " + std::to_string(rejected) + " rejected" +
                (rejected > 0 ? " to KESTRIX.BAD" : ""));
}

void Tell(CallTally& tally) {
  TellCounts(tally.Lines(), tally.Accepted(), tally.Rejected());
  for (const CallTally::RejectedLine& r : tally.FirstRejected()) {
    kConsole.Line("  rejected line " + std::to_string(r.line_number) + ": \"" +
                  Shown(r.text, kShownLength) + "\"");
  }
  const auto shown = static_cast<std::int64_t>(tally.FirstRejected().size());
  if (tally.Rejected() > shown) {
    kConsole.Line("  ... and " + std::to_string(tally.Rejected() - shown) + " more in KESTRIX.BAD");
  }
  const std::vector<DateCalls>& dates = tally.Dates();
  if (!dates.empty()) {
    kConsole.Line("  Calls from " + UsDate(DateOfDayNumber(dates.front().day)) + " to " +
                  UsDate(DateOfDayNumber(dates.back().day)) + " collected.");
  }
}

// KESTRIX.BAD is only ever added to: nothing in it is cut, not even a Ctrl-Z, but what a
// stopped run wrote after `from` (collect rules 5 and 6).
void OpenBad(DosTextAppender& bad, std::int64_t from) {
  if (platform::OrdinaryFileExists(kBadName)) {
    bad.OpenCutAt(kBadName, from);
  } else {
    bad.Open(kBadName);
  }
}

// Finishes a work file whose batch is counted: its rejected lines, then the file itself
// (collect rule 5).
void Finish(Database& db, const Batch& batch, const std::string& name, DosTextAppender& bad,
            bool bad_open) {
  if (!batch.bad_done) {
    if (!bad_open) OpenBad(bad, batch.bad_length);
    WriteRejected(bad, name);
    db.MarkBadDone(batch.id);
  }
  CheckFile(platform::RemoveFile(name), kRemoveWork);
  CheckFile(platform::SyncDirectoryOf(name), kSyncDirectory);
}

// Counts a work file whose batch is reserved, and finishes it.
void CountWork(Database& db, const WorkFile& work, Date today) {
  kConsole.Line("Collecting " + work.name + " (the lines of KESTRIX.DAT)...");
  CallTally tally;
  ReadLines(work.name, tally);
  Batch batch;
  batch.id = work.batch;
  batch.lines = tally.Lines();
  batch.accepted = tally.Accepted();
  batch.rejected = tally.Rejected();
  batch.bad_done = tally.Rejected() == 0;
  DosTextAppender bad(kBadFileUnit);
  if (tally.Rejected() > 0) {
    // Opened first, so the batch records where its lines will begin (collect rule 4).
    OpenBad(bad, std::numeric_limits<std::int64_t>::max());
    batch.bad_length = bad.BaseLength();
  }
  {
    // The calls and the batch's figures together, or neither (collect rule 4).
    Database::Transaction counting(db);
    db.CountBatch(batch, IsoDate(today));
    db.AddCalls(tally.Dates());
    counting.Commit();
  }
  Tell(tally);
  Finish(db, batch, work.name, bad, tally.Rejected() > 0);
}

// Names a file anew after a batch reserved for it now (collect rule 3).
WorkFile NewBatchFor(Database& db, const std::string& name, Date today, Location rename_at) {
  WorkFile work{"", db.ReserveBatch(IsoDate(today))};
  // A number no work file carries would stay reserved for ever. One that a file already
  // has (the rename found it in the way) is that file's, and the next COLLECT counts it.
  const OnFailure unreserve([&db, &work] {
    if (!platform::OrdinaryFileExists(WorkName(work.batch))) db.DropReserved(work.batch);
  });
  // An eighth digit would not fit the name, and a work file of that name would never be
  // found again.
  if (work.batch > kLastBatch) {
    throw DatabaseContentError{{"no batch number is left (the last is 9999999)"}};
  }
  work.name = WorkName(work.batch);
  // A file from elsewhere may already carry the very number given now.
  if (work.name == name) return work;
  CheckFile(platform::RenameToNew(name, work.name), rename_at);
  // The rename must be on disk before the batch that names the work file is counted
  // (collect rule 3).
  CheckFile(platform::SyncDirectoryOf(work.name), kSyncDirectory);
  return work;
}

// The operator sees that a stopped run is finished, and which batch it was.
void SayFinishing(std::int64_t batch, const std::string& name) {
  kConsole.Line("Finishing batch " + std::to_string(batch) + ", left by a run that was stopped (" +
                name + ").");
}

// What a work file left by an earlier COLLECT still needs (collect rule 6).
void TakeUp(Database& db, const WorkFile& work, Date today) {
  const std::optional<Batch> batch = work.batch > 0 ? db.FindBatch(work.batch) : std::nullopt;
  if (!batch) {
    // Not this database's batch (it was erased, or the file came from elsewhere): its
    // calls are counted in none of ours.
    const WorkFile renamed = NewBatchFor(db, work.name, today, kRenameWork);
    kConsole.Line("Collecting " + work.name + ", left by a run that was stopped, as new batch " +
                  std::to_string(renamed.batch) + ".");
    CountWork(db, renamed, today);
  } else if (!batch->counted) {
    SayFinishing(work.batch, work.name);
    CountWork(db, work, today);
  } else {
    SayFinishing(work.batch, work.name);
    TellCounts(batch->lines, batch->accepted, batch->rejected);
    DosTextAppender bad(kBadFileUnit);
    Finish(db, *batch, work.name, bad, false);
  }
}

// True when KESTRIX.DAT holds at least one line: a byte that is not a Ctrl-Z (collect
// rule 1). Read under the lock, after any stopped kstadd was taken back (lock rule 3): no
// record that is not final is counted.
bool HasNewData() {
  if (!platform::OrdinaryFileExists(kDataFileName)) return false;
  platform::File data;
  CheckFile(platform::OpenForReading(kDataFileName, data.Out()), kOpenData);
  char block[512];
  bool found = false;
  for (;;) {
    std::size_t got = 0;
    CheckFile(platform::ReadFile(data.get(), block, sizeof block, &got), kReadData);
    if (got == 0) break;
    found = std::any_of(block, block + got, [](char c) { return c != kCtrlZ; });
    if (found) break;
  }
  CheckFile(data.Close(), kCloseData);
  return found;
}

}  // namespace

std::vector<WorkFile> WorkFilesHere() {
  std::vector<WorkFile> found;
  for (std::string& name : platform::OrdinaryFilesMatching(kWorkPattern)) {
    if (const std::int64_t batch = BatchOf(name); batch > 0)
      found.push_back({std::move(name), batch});
  }
  std::sort(found.begin(), found.end(),
            [](const WorkFile& a, const WorkFile& b) { return a.batch < b.batch; });
  if (platform::OrdinaryFileExists(kEarlierWorkName)) found.push_back({kEarlierWorkName, 0});
  return found;
}

void SayIfUpgraded(const Database& db, const std::string& database) {
  if (!db.Upgraded()) return;
  kConsole.WriteName(database);
  kConsole.Line(" upgraded to the new layout.");
}

void FinishRecordedWork(Database& db) {
  for (const WorkFile& work : WorkFilesHere()) {
    const std::optional<Batch> batch = work.batch > 0 ? db.FindBatch(work.batch) : std::nullopt;
    if (batch && batch->counted) {
      SayFinishing(work.batch, work.name);
      DosTextAppender bad(kBadFileUnit);
      Finish(db, *batch, work.name, bad, false);
    }
  }
}

void Collect(const std::string& database, Date today) {
  const std::vector<WorkFile> left = WorkFilesHere();
  const bool new_data = HasNewData();
  if (left.empty() && !new_data) {
    // Nothing is made for nothing: no database either.
    kConsole.Line("No new data in KESTRIX.DAT.");
    return;
  }
  Database db(database, /*create=*/true);
  SayIfUpgraded(db, database);
  // The stopped runs' batches first (collect rule 2).
  for (const WorkFile& work : left) TakeUp(db, work, today);
  // Renamed under the lock, which is on KESTRIX.LCK and so stays put (lock rule 1); the
  // next kstadd makes a new KESTRIX.DAT.
  if (new_data) CountWork(db, NewBatchFor(db, kDataFileName, today, kRenameData), today);
}

}  // namespace kestrix
