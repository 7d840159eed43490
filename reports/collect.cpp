#include "collect.h"

#include <algorithm>
#include <string>
#include <vector>

#include "call_line.h"
#include "common/console.h"
#include "common/dos_text.h"
#include "locations.h"
#include "platform/platform.h"

namespace kestrix {

namespace {

constexpr Console kConsole{kConsoleWrite};
constexpr std::size_t kRejectsShown = 5;

struct Rejected {
  std::int64_t line_number;
  std::string text;
};

struct Tally {
  std::int64_t lines = 0;
  std::int64_t accepted = 0;
  std::int64_t rejected = 0;
  CallCounts counts;
  std::vector<Rejected> first_rejected;
  std::optional<Date> first;
  std::optional<Date> last;
};

// One pass over the work file: counts the calls, and hands each line that is not one
// to `reject`.
template <typename OnReject>
Tally ReadWork(OnReject reject) {
  platform::File work;
  CheckFile(platform::OpenForReading(kWorkName, work.Out()), kOpenWork);
  DosTextReader reader(work.get(), kReadWork);
  Tally tally;
  while (!reader.AtEnd()) {
    const std::string_view line = reader.ReadLine();
    ++tally.lines;
    if (const auto call = ParseCallLine(line)) {
      ++tally.accepted;
      ++tally.counts[{IsoDate(call->date), call->hour}];
      if (!tally.first || call->date < *tally.first) tally.first = call->date;
      if (!tally.last || call->date > *tally.last) tally.last = call->date;
    } else {
      ++tally.rejected;
      if (tally.first_rejected.size() < kRejectsShown) {
        tally.first_rejected.push_back({tally.lines, std::string(line)});
      }
      reject(line);
    }
  }
  CheckFile(work.Close(), kCloseWork);
  return tally;
}

// A rejected line as the console shows it: controls made visible, cut to fit the line.
std::string Shown(std::string_view line) {
  std::string shown;
  for (unsigned char c : line.substr(0, 50)) {
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    }
  }
  if (line.size() > 50) shown += "...";
  return shown;
}

void Tell(const Tally& tally) {
  kConsole.Line("  " + std::to_string(tally.lines) + " lines read, " +
                std::to_string(tally.accepted) + " accepted, " + std::to_string(tally.rejected) +
                " rejected" + (tally.rejected > 0 ? " to KESTRIX.BAD" : ""));
  for (const Rejected& r : tally.first_rejected) {
    kConsole.Line("  rejected line " + std::to_string(r.line_number) + ": \"" + Shown(r.text) +
                  "\"");
  }
  if (tally.rejected > static_cast<std::int64_t>(tally.first_rejected.size())) {
    kConsole.Line("  ... and " +
                  std::to_string(tally.rejected -
                                 static_cast<std::int64_t>(tally.first_rejected.size())) +
                  " more in KESTRIX.BAD");
  }
  if (tally.first) {
    kConsole.Line("  Calls from " + UsDate(*tally.first) + " to " + UsDate(*tally.last) +
                  " collected.");
  }
}

// Appends the batch's rejected lines to KESTRIX.BAD, starting where the batch found it.
void WriteRejected(DosTextAppender& bad, bool opened, std::int64_t bad_length) {
  if (!opened) {
    if (platform::OrdinaryFileExists(kBadName)) {
      bad.OpenCutAt(kBadName, bad_length);
    } else {
      bad.Open(kBadName);
    }
  }
  ReadWork([&bad](std::string_view line) {
    bad.Write(line);
    bad.Write("\r\n");
  });
  bad.Close(/*sync=*/true);
}

void CollectWork(Database& db, Date today) {
  std::string identity;
  {
    platform::File work;
    CheckFile(platform::OpenForReading(kWorkName, work.Out()), kOpenWork);
    CheckFile(platform::FileIdentity(work.get(), &identity), kIdentifyWork);
    CheckFile(work.Close(), kCloseWork);
  }
  DosTextAppender bad(kBadFileUnit);
  bool bad_open = false;
  std::optional<Batch> batch = db.FindBatch(identity);
  if (batch) {
    kConsole.Line("Finishing the batch collected earlier from " + std::string(kWorkName) + "...");
  } else {
    kConsole.Line("Collecting " + std::string(kWorkName) + " (the lines of KESTRIX.DAT)...");
    const Tally tally = ReadWork([](std::string_view) {});
    Batch fresh;
    fresh.work_identity = identity;
    fresh.lines = tally.lines;
    fresh.accepted = tally.accepted;
    fresh.rejected = tally.rejected;
    fresh.bad_done = tally.rejected == 0;
    if (tally.rejected > 0) {
      // Opened first, so the batch records where its lines will begin.
      bad.Open(kBadName);
      bad_open = true;
      fresh.bad_length = bad.BaseLength();
    }
    db.Begin();
    try {
      fresh.id = db.AddBatch(fresh, IsoDate(today));
      db.AddCalls(tally.counts);
      db.Commit();
    } catch (...) {
      db.Rollback();
      throw;
    }
    Tell(tally);
    batch = fresh;
  }
  if (!batch->bad_done) {
    WriteRejected(bad, bad_open, batch->bad_length);
    db.MarkBadDone(batch->id);
  }
  CheckFile(platform::RemoveFile(kWorkName), kRemoveWork);
  CheckFile(platform::SyncDirectoryOf(kWorkName), kSyncDirectory);
}

// True when KESTRIX.DAT holds at least one line.
bool HasNewData() {
  if (!platform::OrdinaryFileExists(kDataName)) return false;
  platform::File data;
  CheckFile(platform::OpenForReading(kDataName, data.Out()), kOpenData);
  DosTextReader reader(data.get(), kReadData);
  const bool empty = reader.AtEnd();
  CheckFile(data.Close(), kCloseData);
  return !empty;
}

}  // namespace

void Collect(Database& db, Date today) {
  bool collected = false;
  if (platform::OrdinaryFileExists(kWorkName)) {
    CollectWork(db, today);
    collected = true;
  }
  if (HasNewData()) {
    CheckFile(platform::RenameFile(kDataName, kWorkName), kRenameData);
    // The rename must be on disk before the batch that names the work file is.
    CheckFile(platform::SyncDirectoryOf(kWorkName), kSyncDirectory);
    CollectWork(db, today);
    collected = true;
  }
  if (!collected) kConsole.Line("No new data in KESTRIX.DAT.");
}

}  // namespace kestrix
