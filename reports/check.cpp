/*
 * Prints the settings, tries out the report directory and the database, and lists what stopped
 * runs left behind. The directory is tried by making and removing a probe file, the database by
 * opening it read-only. Each of these two tests prints its own line and returns false for a
 * problem; Check counts the problems and turns the count into the exit status. Waiting only
 * prints, so its findings leave the status alone.
 */
#include "check.h"

#include <string>

#include "collect.h"
#include "common/console.h"
#include "common/data_lock.h"
#include "common/exit_status.h"
#include "database.h"
#include "explain.h"
#include "locations.h"
#include "platform/platform.h"

namespace kestrix {

namespace {

constexpr Console kConsole{kConsoleWrite};
// Made and removed at once, to learn whether ReportDir takes a new file.
constexpr char kProbeName[] = "KESTRIX.CK$";

std::string Plural(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Values line up in column 14: "  ReportDir" is 11 characters and gets 2 blanks. A key may have at
// most 11 characters, since 13 - line.size() is unsigned and would wrap.
void Setting(const char* key, const std::string& value) {
  std::string line = "  ";
  line += key;
  line.append(13 - line.size(), ' ');
  kConsole.Line(line + value);
}

// Why nothing can be written in `dir`, or empty when a file can be made there.
std::string WhyNotWritable(const std::string& dir) {
  // The current directory needs no prefix, and a slash is added only where dir does not end in
  // one: "REPORTS" gives "REPORTS/KESTRIX.CK$". dir must not be empty, because back() reads its
  // last character.
  const std::string probe = (dir == "." ? "" : dir + (dir.back() == '/' ? "" : "/")) + kProbeName;
  // Left by a check that was stopped.
  if (platform::PathIsFile(probe)) (void)platform::RemoveFile(probe);
  platform::File file;
  if (const int code = platform::CreateNew(probe, file.Out()); code != 0) return CodeMeaning(code);
  const int closed = file.Close();
  // Tried before either code is looked at, so a failed close does not skip the removal; the close,
  // as the earlier failure, is the one reported.
  const int removed = platform::RemoveFile(probe);
  if (closed != 0) return CodeMeaning(closed);
  if (removed != 0) return CodeMeaning(removed);
  return {};
}

// ReportDir: a problem when reports cannot be written there.
bool ReportDirWillDo(const Settings& settings) {
  const std::string where =
      settings.report_dir_line == 0
          ? "ReportDir " + settings.report_dir
          : "ReportDir " + settings.report_dir + " (KESTRIX.INI line " +
                std::to_string(settings.report_dir_line) + ")";
  if (!platform::PathIsDirectory(settings.report_dir)) {
    kConsole.Line(where + (platform::PathIsFile(settings.report_dir)
                               ? " is a file, not a directory."
                               : " does not exist."));
    return false;
  }
  if (const std::string why = WhyNotWritable(settings.report_dir); !why.empty()) {
    kConsole.Line(where + " cannot be written: " + why + ".");
    return false;
  }
  kConsole.Line(where + " exists and can be written.");
  return true;
}

// The database: a problem when it is there and cannot be read as ours.
bool DatabaseWillDo(const Settings& settings) {
  const std::string& name = settings.database;
  if (!platform::PathIsFile(name)) {
    // The slash is kept in dir, so a file in the root gives "/" and not an empty name; a bare file
    // name means the current directory.
    const auto slash = name.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    if (!platform::PathIsDirectory(dir)) {
      kConsole.Line("Database " + name + ": its directory does not exist.");
      return false;
    }
    kConsole.Line(name + " does not exist yet; the first COLLECT makes it.");
    return true;
  }
  // A DatabaseError from the open or from a query becomes a problem line here, so Check still goes
  // on to Waiting.
  try {
    Database db(name, Database::ReadOnly{});
    // Layout and tables are asked about before the counts, so the queries further down run only on
    // a database that is not outdated and has its tables.
    if (db.Outdated()) {
      kConsole.Line(name + " is of an earlier version's layout; the next run upgrades it.");
      return true;
    }
    if (!db.HasTables()) {
      kConsole.Line(name + " holds no tables yet; the next COLLECT makes them.");
      return true;
    }
    const std::int64_t calls = db.TotalCalls();
    std::string line = name + " opens and holds " + Plural(calls, "call", "calls");
    if (const auto range = db.CollectedRange(Date{std::chrono::year{9999} / 12 / 31})) {
      line += " on " + Plural(db.DatesHeld(), "date", "dates") + ", " + UsDate(range->first) +
              " to " + UsDate(range->second);
    }
    kConsole.Line(line + ".");
    return true;
  } catch (const DatabaseError& error) {
    kConsole.Line(name + " cannot be opened: " + error.message + ".");
    return false;
  }
}

// What stopped runs left, for the next run to finish: never a problem in itself.
void Waiting() {
  int waiting = 0;
  const auto say = [&waiting](const std::string& line) {
    kConsole.Line(line);
    ++waiting;
  };
  if (platform::OrdinaryFileExists(kDataFileName)) {
    platform::File data;
    std::int64_t length = 0;
    if (platform::OpenForReading(kDataFileName, data.Out()) == 0 &&
        platform::FileLength(data.get(), &length) == 0 && length > 0) {
      say(std::string(kDataFileName) + ": " + Plural(length, "byte", "bytes") +
          " waiting for COLLECT.");
    }
  }
  if (platform::OrdinaryFileExists(kJournalName)) {
    say(std::string(kJournalName) + ": left by a KSTADD that was stopped; the next run cuts " +
        kDataFileName + " back to where that run began.");
  }
  if (platform::OrdinaryFileExists(kJournalTempName)) {
    say(std::string(kJournalTempName) +
        ": left by a KSTADD stopped before it added anything; the next run removes it.");
  }
  // WorkFilesHere sorts by batch number and puts KESTRIX.WRK last, the order in which Collect
  // takes them up.
  for (const WorkFile& work : WorkFilesHere()) {
    say(work.name + ": left by a COLLECT that was stopped; the next COLLECT finishes it.");
  }
  // The lock is taken only to learn whether another run has it, and given back at once so that the
  // next run finds it free. A failure without held set prints nothing.
  platform::Handle lock = platform::kNoHandle;
  bool held = false;
  if (platform::TakeLock(kLockFileName, 0, &lock, &held) == 0) {
    if (lock != platform::kNoHandle) platform::ReleaseLock(kLockFileName, lock);
  } else if (held) {
    say(std::string(kLockFileName) + ": held by a run working now.");
  }
  if (waiting == 0) kConsole.Line("Nothing is waiting from a stopped run.");
}

}  // namespace

int Check(const Settings& settings) {
  kConsole.Line(std::string("Settings in force (") + kSettingsFileName + "):");
  Setting("BBSName", settings.bbs_name);
  Setting("Database", settings.database);
  Setting("ReportDir", settings.report_dir);
  Setting("BarWidth", std::to_string(settings.bar_width));
  Setting("WebPage", settings.web_page ? "Yes" : "No");
  kConsole.EndLine();
  int problems = 0;
  // The database is tested whatever the first test finds, so one CHECK can tell of both problems.
  if (!ReportDirWillDo(settings)) ++problems;
  if (!DatabaseWillDo(settings)) ++problems;
  Waiting();
  kConsole.EndLine();
  if (problems == 0) {
    kConsole.Line("All is well.");
    return kExitSuccess;
  }
  kConsole.Line(Plural(problems, "problem", "problems") + " to put right before the next run.");
  return kExitRefused;
}

}  // namespace kestrix
