#include "collect.h"

#include <algorithm>
#include <cstdio>
#include <limits>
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
  bool after_ctrl_z = false;  // bytes after a Ctrl-Z, kept whole as one rejected item
  CallCounts counts;
  std::vector<Rejected> first_rejected;
  std::optional<Date> first;
  std::optional<Date> last;
};

std::string Count(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One pass over the work file: counts the calls, hands each line that is not one to
// `reject`, and anything after a Ctrl-Z, a block at a time, to `keep`.
template <typename Reject, typename Keep>
Tally ReadWork(Reject reject, Keep keep) {
  platform::File work;
  CheckFile(platform::OpenForReading(kWorkName, work.Out()), kOpenWork);
  DosTextReader reader(work.get(), kReadWork);
  Tally tally;
  // Calls come in runs of the same date and hour: the last count found is kept at hand.
  std::int64_t last_key = 0;
  std::int64_t* last_count = nullptr;
  while (!reader.AtEnd()) {
    const std::string_view line = reader.ReadLine();
    ++tally.lines;
    if (const auto call = ParseCallLine(line)) {
      ++tally.accepted;
      const std::int64_t key = CallKey(call->date, call->hour);
      if (last_count == nullptr || key != last_key) {
        last_key = key;
        last_count = &tally.counts[key];
      }
      ++*last_count;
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
  // The text rules end the file at a Ctrl-Z, but the work file is removed afterwards:
  // what follows one is kept, not lost.
  char last = '\n';
  for (std::string_view block = reader.RawBlock(); !block.empty(); block = reader.RawBlock()) {
    tally.after_ctrl_z = true;
    keep(block);
    last = block.back();
  }
  if (tally.after_ctrl_z) {
    ++tally.rejected;
    if (last != '\r' && last != '\n') keep("\r\n");
  }
  CheckFile(work.Close(), kCloseWork);
  return tally;
}

// A hash of a file's bytes, eight at a time, whatever blocks they are read in: the same
// file must give the same value in every later run.
class ContentHash {
 public:
  void Add(std::string_view bytes) {
    while (held_ != 0 && !bytes.empty()) {
      Hold(bytes.front());
      bytes.remove_prefix(1);
    }
    for (; bytes.size() >= sizeof(std::uint64_t); bytes.remove_prefix(sizeof(std::uint64_t))) {
      // Little end first on every machine, as Hold() builds them.
      std::uint64_t word = 0;
      for (std::size_t i = 0; i < sizeof word; ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
      }
      Mix(word);
    }
    for (char c : bytes) Hold(c);
  }
  std::uint64_t Value() {
    if (held_ != 0) Mix(pending_ ^ held_);
    held_ = 0;
    pending_ = 0;
    return hash_;
  }

 private:
  // Bytes that do not fill a word yet, little end first.
  void Hold(char c) {
    pending_ |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * held_);
    if (++held_ == sizeof pending_) {
      Mix(pending_);
      held_ = 0;
      pending_ = 0;
    }
  }
  void Mix(std::uint64_t word) {
    hash_ = (hash_ ^ word) * 0x100000001B3u;  // the FNV-1a prime
    hash_ ^= hash_ >> 29;
  }
  std::uint64_t hash_ = 0xCBF29CE484222325u;
  std::uint64_t pending_ = 0;
  std::size_t held_ = 0;
};

// The work file's identity: its size, time of last write and a hash of its bytes.
std::string WorkIdentity() {
  platform::File work;
  CheckFile(platform::OpenForReading(kWorkName, work.Out()), kOpenWork);
  std::string identity;
  CheckFile(platform::FileIdentity(work.get(), &identity), kIdentifyWork);
  DosTextReader reader(work.get(), kHashWork);
  ContentHash hash;
  for (std::string_view block = reader.RawBlock(); !block.empty(); block = reader.RawBlock()) {
    hash.Add(block);
  }
  CheckFile(work.Close(), kCloseWork);
  char text[24];
  std::snprintf(text, sizeof text, ":%016llx", static_cast<unsigned long long>(hash.Value()));
  return identity + text;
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

void TellCounts(std::int64_t lines, std::int64_t accepted, std::int64_t rejected) {
  kConsole.Line("  " + Count(lines, "line", "lines") + " read, " + std::to_string(accepted) +
                " accepted, " + std::to_string(rejected) + " rejected" +
                (rejected > 0 ? " to KESTRIX.BAD" : ""));
}

void Tell(const Tally& tally) {
  TellCounts(tally.lines, tally.accepted, tally.rejected);
  for (const Rejected& r : tally.first_rejected) {
    kConsole.Line("  rejected line " + std::to_string(r.line_number) + ": \"" + Shown(r.text) +
                  "\"");
  }
  const auto shown = static_cast<std::int64_t>(tally.first_rejected.size()) + tally.after_ctrl_z;
  if (tally.rejected > shown) {
    kConsole.Line("  ... and " + std::to_string(tally.rejected - shown) + " more in KESTRIX.BAD");
  }
  if (tally.after_ctrl_z) {
    kConsole.Line("  The text after a Ctrl-Z following line " + std::to_string(tally.lines) +
                  " is kept in KESTRIX.BAD.");
  }
  if (tally.first) {
    kConsole.Line("  Calls from " + UsDate(*tally.first) + " to " + UsDate(*tally.last) +
                  " collected.");
  }
}

// KESTRIX.BAD is only ever added to: nothing in it is cut, not even a Ctrl-Z.
void OpenBad(DosTextAppender& bad, std::int64_t from) {
  if (platform::OrdinaryFileExists(kBadName)) {
    bad.OpenCutAt(kBadName, from);
  } else {
    bad.Open(kBadName);
  }
}

// Appends the batch's rejected lines to KESTRIX.BAD, starting where the batch found it.
void WriteRejected(DosTextAppender& bad) {
  ReadWork(
      [&bad](std::string_view line) {
        bad.Write(line);
        bad.Write("\r\n");
      },
      [&bad](std::string_view block) { bad.Write(block); });
  bad.Close(/*sync=*/true);
}

// Finishes a work file whose batch is already in the database.
void Finish(Database& db, const Batch& batch, DosTextAppender& bad, bool bad_open) {
  if (!batch.bad_done) {
    if (!bad_open) OpenBad(bad, batch.bad_length);
    WriteRejected(bad);
    db.MarkBadDone(batch.id);
  }
  CheckFile(platform::RemoveFile(kWorkName), kRemoveWork);
  CheckFile(platform::SyncDirectoryOf(kWorkName), kSyncDirectory);
}

void CollectWork(Database& db, Date today) {
  const std::string identity = WorkIdentity();
  DosTextAppender bad(kBadFileUnit);
  if (const std::optional<Batch> batch = db.FindBatch(identity)) {
    kConsole.Line("Finishing the batch collected earlier from " + std::string(kWorkName) + ":");
    TellCounts(batch->lines, batch->accepted, batch->rejected);
    Finish(db, *batch, bad, false);
    return;
  }
  kConsole.Line("Collecting " + std::string(kWorkName) + " (the lines of KESTRIX.DAT)...");
  const Tally tally = ReadWork([](std::string_view) {}, [](std::string_view) {});
  Batch batch;
  batch.work_identity = identity;
  batch.lines = tally.lines;
  batch.accepted = tally.accepted;
  batch.rejected = tally.rejected;
  batch.bad_done = tally.rejected == 0;
  if (tally.rejected > 0) {
    // Opened first, so the batch records where its lines will begin.
    OpenBad(bad, std::numeric_limits<std::int64_t>::max());
    batch.bad_length = bad.BaseLength();
  }
  db.Begin();
  try {
    batch.id = db.AddBatch(batch, IsoDate(today));
    db.AddCalls(tally.counts);
    db.Commit();
  } catch (...) {
    db.Rollback();
    throw;
  }
  Tell(tally);
  Finish(db, batch, bad, tally.rejected > 0);
}

// True when KESTRIX.DAT holds at least one line.
bool HasNewData() {
  if (!platform::OrdinaryFileExists(kDataFileName)) return false;
  platform::File data;
  CheckFile(platform::OpenForReading(kDataFileName, data.Out()), kOpenData);
  DosTextReader reader(data.get(), kReadData);
  const bool empty = reader.AtEnd();
  CheckFile(data.Close(), kCloseData);
  return !empty;
}

}  // namespace

void FinishRecordedWork(Database& db) {
  if (!platform::OrdinaryFileExists(kWorkName)) return;
  if (const std::optional<Batch> batch = db.FindBatch(WorkIdentity())) {
    DosTextAppender bad(kBadFileUnit);
    Finish(db, *batch, bad, false);
  }
}

void Collect(Database& db, Date today) {
  bool collected = false;
  if (platform::OrdinaryFileExists(kWorkName)) {
    CollectWork(db, today);
    collected = true;
  }
  if (HasNewData()) {
    CheckFile(platform::RenameToNew(kDataFileName, kWorkName), kRenameData);
    // The rename must be on disk before the batch that names the work file is.
    CheckFile(platform::SyncDirectoryOf(kWorkName), kSyncDirectory);
    CollectWork(db, today);
    collected = true;
  }
  if (!collected) kConsole.Line("No new data in KESTRIX.DAT.");
}

}  // namespace kestrix
