#include "check.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "collect.h"
#include "common/console.h"
#include "common/counted.h"
#include "common/data_lock.h"
#include "common/exit_status.h"
#include "common/paths.h"
#include "database.h"
#include "export.h"
#include "failures.h"
#include "locations.h"
#include "platform/platform.h"
#include "web_page.h"
#include "work_lines.h"

namespace kestrix {

namespace {

constexpr Console kConsole{kConsoleWrite};
// Made and removed at once, to learn whether ReportDir takes a new file.
constexpr char kProbeName[] = "KESTRIX.CK$";

// `name` when the value names a file or a directory.
void Setting(const char* key, const std::string& value, bool name = false) {
  std::string line = "  ";
  line += key;
  line.append(13 - line.size(), ' ');
  kConsole.Line(name ? NamedLine{}.Own(line).Name(value) : NamedLine{}.Own(line + value));
}

// Why nothing can be written in `dir`, or empty when a file can be made there.
std::string WhyNotWritable(const std::string& dir) {
  const std::string probe = JoinPath(dir, kProbeName);
  // Left by a check that was stopped.
  if (platform::PathIsFile(probe)) (void)platform::RemoveFile(probe);
  platform::File file;
  if (const int code = platform::CreateNew(probe, file.Out()); code != 0) return CodeMeaning(code);
  const int closed = file.Close();
  const int removed = platform::RemoveFile(probe);
  if (closed != 0) return CodeMeaning(closed);
  if (removed != 0) return CodeMeaning(removed);
  return {};
}

// ReportDir: a problem when reports cannot be written there.
bool ReportDirWillDo(const Settings& settings) {
  NamedLine where = NamedLine{}.Own("ReportDir ").Name(settings.report_dir);
  if (settings.report_dir_line != 0) {
    where.Own(std::string(" (KESTRIX.INI line ") + std::to_string(settings.report_dir_line) + ")");
  }
  if (!platform::PathIsDirectory(settings.report_dir)) {
    kConsole.Line(where.Own(platform::PathIsFile(settings.report_dir)
                                ? " is a file, not a directory."
                                : " does not exist."));
    return false;
  }
  if (const std::string why = WhyNotWritable(settings.report_dir); !why.empty()) {
    kConsole.Line(where.Own(std::string(" cannot be written: ") + why + "."));
    return false;
  }
  kConsole.Line(where.Own(" exists and can be written."));
  return true;
}

// The length of the file at `name`; nullopt when it cannot be read.
std::optional<std::int64_t> LengthOf(const std::string& name) {
  platform::File file;
  std::int64_t length = 0;
  if (platform::OpenForReading(name, file.Out()) != 0 ||
      platform::FileLength(file.get(), &length) != 0 || file.Close() != 0) {
    return std::nullopt;
  }
  return length;
}

// What the database is, for the room the next COLLECT needs beside it.
struct DatabaseFile {
  bool will_do = false;
  std::int64_t size = 0;           // 0 before the first COLLECT
  std::int64_t page_size = 4096;   // SQLite's own for a new database
  std::int64_t export_length = 0;  // of the KESTRIX.CSV an EXPORT would write now
};

// The database: a problem when it is there and cannot be read whole as ours, or when
// there is no place for it.
DatabaseFile DatabaseWillDo(const Settings& settings) {
  const std::string& name = settings.database;
  // Every line here starts with the database's name.
  const auto say = [&name](const std::string& rest) {
    kConsole.WriteName(name);
    kConsole.Line(rest);
  };
  DatabaseFile file;
  if (const auto problem = DatabasePlaceProblem(name)) {
    kConsole.Line(*problem);
    return file;
  }
  if (!platform::PathIsFile(name)) {
    say(" does not exist yet; the first COLLECT makes it.");
    file.will_do = true;
    return file;
  }
  const auto damaged = [&say](const std::string& why) {
    say(std::string(" is damaged: ") + why + ". See REBUILD in KESTRIX.DOC.");
  };
  const auto length = LengthOf(name);
  if (!length) {
    say(" cannot be read.");
    return file;
  }
  file.size = *length;
  try {
    Database db(name, Database::ReadOnly{});
    if (const auto unformed = db.Unformed()) {
      damaged(*unformed);
      return file;
    }
    file.page_size = db.PageSize();
    // A page overwritten in the middle spoils only the reports that read it: the check
    // reads them all.
    if (const auto problem = db.PageProblem()) {
      damaged(*problem);
      return file;
    }
    file.will_do = true;
    if (db.Outdated()) {
      say(" is of an earlier version's layout; the next run upgrades it.");
      return file;
    }
    file.export_length = ExportLength(db);
    const std::int64_t calls = db.TotalCalls();
    std::string line = std::string(" opens and holds ") + Counted(calls, "call", "calls");
    if (const auto range = db.CollectedRange(Date{std::chrono::year{9999} / 12 / 31})) {
      line += " on " + Counted(db.DatesHeld(), "date", "dates") + ", " + UsDate(range->first) +
              " to " + UsDate(range->second);
    }
    say(line + ".");
  } catch (const DatabaseFailure& error) {
    file.will_do = false;
    if (error.damage) {
      damaged(error.message);
    } else {
      say(std::string(" cannot be opened: ") + error.message + ".");
    }
  }
  return file;
}

// KESTRIX.JNL read as the lock reads it: a damaged one stops every KSTADD and COLLECT.
bool JournalWillDo() {
  // The longest line FormatJournal writes.
  constexpr std::size_t kLongestJournal = 40;
  char text[kLongestJournal + 1];
  std::size_t n = 0;
  platform::File journal;
  int code = platform::OpenForReading(kJournalName, journal.Out());
  while (code == 0 && n < sizeof text) {
    std::size_t got = 0;
    code = platform::ReadFile(journal.get(), text + n, sizeof text - n, &got);
    if (got == 0) break;
    n += got;
  }
  if (code == 0) code = journal.Close();
  if (code != 0) {
    kConsole.Line(std::string(kJournalName) + " cannot be read: " + CodeMeaning(code) + ".");
    return false;
  }
  std::int64_t length = 0;
  if (n > kLongestJournal || !ParseJournal({text, n}, &length)) {
    kConsole.Line(std::string(kJournalName) +
                  " is damaged: KSTADD and COLLECT stop until it is put right; see KESTRIX.DOC.");
    return false;
  }
  kConsole.Line(std::string(kJournalName) +
                ": left by a KSTADD that was stopped; the next run "
                "cuts " +
                kDataFileName + " back to where that run began.");
  return true;
}

// What the waiting lines come to in the next COLLECT: its dates, its months, and the
// lines it rejects.
struct WaitingLines {
  std::int64_t bytes = 0;
  std::int64_t files = 0;
  std::int64_t rejected = 0;
  std::int64_t dates = 0;
  std::int64_t months = 0;
};

// Reads a waiting file as COLLECT does, into `tally`; false when it cannot be read.
bool Tally(const std::string& name, CallTally& tally, WaitingLines& waiting) {
  platform::File file;
  if (platform::OpenForReading(name, file.Out()) != 0) return false;
  LineSplitter<CallTally> lines(tally);
  char buffer[8192];
  for (;;) {
    std::size_t got = 0;
    if (platform::ReadFile(file.get(), buffer, sizeof buffer, &got) != 0) return false;
    if (got == 0) break;
    waiting.bytes += static_cast<std::int64_t>(got);
    lines.Feed(std::string_view(buffer, got));
  }
  lines.Finish();
  ++waiting.files;
  return file.Close() == 0;
}

// What stopped runs left, for the next run to finish: never a problem in itself, but a
// damaged journal or a waiting file that cannot be read is; returns those problems.
int Waiting(WaitingLines& lines) {
  int problems = 0;
  int waiting = 0;
  const auto say = [&waiting](const std::string& line) {
    kConsole.Line(line);
    ++waiting;
  };
  CallTally tally;
  const auto read = [&](const std::string& name) {
    if (Tally(name, tally, lines)) return true;
    say(name + " cannot be read.");
    ++problems;
    return false;
  };
  if (platform::OrdinaryFileExists(kDataFileName)) {
    const std::int64_t before = lines.bytes;
    if (read(kDataFileName) && lines.bytes > before) {
      say(std::string(kDataFileName) + ": " + Counted(lines.bytes - before, "byte", "bytes") +
          " waiting for COLLECT.");
    }
  }
  if (platform::OrdinaryFileExists(kJournalName)) {
    ++waiting;
    if (!JournalWillDo()) ++problems;
  }
  if (platform::OrdinaryFileExists(kJournalTempName)) {
    say(std::string(kJournalTempName) +
        ": left by a KSTADD stopped before it added anything; the next run removes it.");
  }
  if (platform::OrdinaryFileExists(kDataCopyName)) {
    // Alone, it is all of KESTRIX.DAT there is (common/data_lock.h).
    const std::string next = platform::OrdinaryFileExists(kDataFileName)
                                 ? "removes it."
                                 : "puts it in place of " + std::string(kDataFileName) + ".";
    say(std::string(kDataCopyName) + ": left by a take-back that was stopped; the next run " +
        next);
  }
  for (const WorkFile& work : WorkFilesHere()) {
    if (read(work.name)) {
      say(work.name + ": left by a COLLECT that was stopped; the next COLLECT finishes it.");
    }
  }
  platform::Handle lock = platform::kNoHandle;
  bool held = false;
  if (platform::TakeLock(kLockFileName, 0, &lock, &held) == 0) {
    if (lock != platform::kNoHandle) platform::ReleaseLock(kLockFileName, lock);
  } else if (held) {
    say(std::string(kLockFileName) + ": held by a run working now.");
  }
  if (waiting == 0) kConsole.Line("Nothing is waiting from a stopped run.");
  lines.rejected = tally.Rejected();
  std::set<std::int32_t> months;
  for (const DateCalls& date : tally.Dates()) {
    const Date day = DateOfDayNumber(date.day);
    months.insert(static_cast<int>(day.year()) * 12 + static_cast<int>(unsigned(day.month())));
  }
  lines.dates = static_cast<std::int64_t>(tally.Dates().size());
  lines.months = static_cast<std::int64_t>(months.size());
  return problems;
}

// Room for the counts of a date or a month: its row is at most 232 bytes (the date, and
// 24 counts of up to 8 bytes each), on pages that splits may leave half full.
constexpr std::int64_t kRowRoom = 512;
// For the batch's record and the pages a growing table adds above its rows.
constexpr std::int64_t kPagesMore = 8;
// A report's text form: some 40 lines of at most 79 characters and their colours. Each
// web page, INDEX.HTM among them, is at most kMaxPageSize.
constexpr std::int64_t kTextFormRoom = 8 * 1024;

// `bytes` in whole units of a disk, as a file takes them.
std::int64_t InUnits(std::int64_t bytes, std::int64_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// The bytes the next COLLECT writes at most, in a disk's units: a journal holding every
// page it changes (each with 8 bytes of its own, and a header), the new dates' and
// months' rows, and the rejected lines in KESTRIX.BAD, each with a CR LF that it may not
// have had.
std::int64_t CollectNeeds(const DatabaseFile& db, const WaitingLines& lines, std::int64_t unit) {
  if (lines.files == 0) return 0;
  const std::int64_t pages = db.size / db.page_size;
  const std::int64_t journal = db.size + 8 * pages + db.page_size;
  const std::int64_t growth = (lines.dates + lines.months) * kRowRoom + kPagesMore * db.page_size;
  const std::int64_t bad = lines.bytes + 2 * lines.rejected;
  return InUnits(journal, unit) + InUnits(growth, unit) + InUnits(bad, unit);
}

// A date's line of KESTRIX.CSV at most: the date and 25 counts of up to 19 digits.
constexpr std::int64_t kCsvLineRoom = 512;

// The bytes the largest report run and an EXPORT write, in a disk's units: each of their
// files new beside a copy of the old one, kept until all the new ones stand.
std::int64_t ReportsNeed(const Settings& settings, const DatabaseFile& db,
                         const WaitingLines& lines, std::int64_t unit) {
  std::vector<const char*> extensions = {".TXT", ".ASC", ".ANS"};
  if (settings.web_page) extensions.push_back(".HTM");
  const auto copy = [&](const std::string& name) {
    return InUnits(LengthOf(JoinPath(settings.report_dir, name)).value_or(0), unit);
  };
  const std::int64_t index_copy =
      settings.web_page ? copy(std::string(kIndexBaseName) + ".HTM") : 0;
  std::int64_t largest_copies = 0;
  for (const char* base : kIndexedPages) {
    std::int64_t copies = index_copy;
    for (const char* extension : extensions) copies += copy(std::string(base) + extension);
    largest_copies = std::max(largest_copies, copies);
  }
  const std::int64_t pages =
      settings.web_page ? 2 * InUnits(static_cast<std::int64_t>(kMaxPageSize), unit) : 0;
  const std::int64_t reports = 3 * InUnits(kTextFormRoom, unit) + pages + largest_copies;
  // The dates the next COLLECT adds make the file longer.
  const std::int64_t csv = InUnits(db.export_length + lines.dates * kCsvLineRoom, unit) +
                           copy(std::string(kExportBaseName) + ".CSV");
  // A report run may add its files for good before EXPORT runs: the two together.
  return reports + csv;
}

// Every disk the next runs write on must have room for all they write: where the database
// lives, where the reports go, and the current directory, for KESTRIX.BAD.
int RoomProblems(const Settings& settings, const DatabaseFile& db, const WaitingLines& lines) {
  struct Place {
    std::string dir;
    std::string what;
  };
  std::vector<Place> places;
  const auto add = [&places](const std::string& dir, const char* what) {
    for (Place& place : places) {
      if (place.dir == dir) {
        place.what += std::string(", ") + what;
        return;
      }
    }
    places.push_back({dir, what});
  };
  add(DirectoryOf(settings.database), "the database");
  add(settings.report_dir, "ReportDir");
  add(".", kBadName);
  int problems = 0;
  for (const Place& place : places) {
    // A place that is not there is told already.
    if (!platform::PathIsDirectory(place.dir)) continue;
    platform::DiskRoom room;
    if (const int code = platform::FreeSpace(place.dir, &room); code != 0) {
      kConsole.Line(NamedLine{}
                        .Own("The free space in ")
                        .Name(place.dir)
                        .Own(std::string(" (") + place.what +
                             ") cannot be learnt: " + CodeMeaning(code) + "."));
      ++problems;
      continue;
    }
    const std::int64_t need =
        CollectNeeds(db, lines, room.unit) + ReportsNeed(settings, db, lines, room.unit);
    if (room.free < need) {
      kConsole.Line(NamedLine{}
                        .Own("Not enough room in ")
                        .Name(place.dir)
                        .Own(std::string(" (") + place.what +
                             "): " + Counted(room.free, "byte", "bytes") + " free, " +
                             std::to_string(need) + " needed by the next COLLECT and reports."));
      ++problems;
    }
  }
  return problems;
}

}  // namespace

int Check(const Settings& settings) {
  kConsole.Line(std::string("Settings in force (") + kSettingsFileName + "):");
  Setting("BBSName", settings.bbs_name);
  Setting("Database", settings.database, true);
  Setting("ReportDir", settings.report_dir, true);
  Setting("BarWidth", std::to_string(settings.bar_width));
  Setting("WebPage", settings.web_page ? "Yes" : "No");
  kConsole.EndLine();
  int problems = 0;
  if (!ReportDirWillDo(settings)) ++problems;
  const DatabaseFile db = DatabaseWillDo(settings);
  if (!db.will_do) ++problems;
  WaitingLines lines;
  problems += Waiting(lines);
  problems += RoomProblems(settings, db, lines);
  kConsole.EndLine();
  if (problems == 0) {
    kConsole.Line("All is well.");
    return kExitSuccess;
  }
  kConsole.Line(Counted(problems, "problem", "problems") + " to put right before the next run.");
  return kExitRefused;
}

}  // namespace kestrix
