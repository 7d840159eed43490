#include "driver.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <variant>

#include "calendar.h"
#include "collect.h"
#include "common/console.h"
#include "common/counted.h"
#include "common/data_lock.h"
#include "common/dos_text.h"
#include "common/exit_status.h"
#include "check.h"
#include "database.h"
#include "explain.h"
#include "locations.h"
#include "platform/platform.h"
#include "report.h"
#include "settings.h"
#include "zap.h"

namespace kestrix {

namespace {

using namespace std::chrono;

constexpr Console kConsole{kConsoleWrite};
constexpr char kNoData[] = "No data collected yet. Run KESTRIX COLLECT first.";
// Anything larger is not a settings file.
constexpr std::size_t kMaxSettingsSize = 64 * 1024;

enum class Command { kCollect, kZap, kRebuild, kCheck, kDaily, kMonthly, kHourly, kHelp };

// What a command takes beyond the loaded program, with room to spare: REBUILD and ZAP
// check or copy the whole database. A COLLECT of years at once takes more, and is taken
// back when it runs short. KESTRIX.DOC (4.15) and bench/README.md tell how it was measured.
std::size_t MemoryFor(Command command) {
  const bool whole_database = command == Command::kRebuild || command == Command::kZap;
  return (whole_database ? 2560 : 1536) * std::size_t{1024};
}

enum class Span { kDay, kWeek, kMonth, kAll, kQuery };

struct Request {
  Command command;
  Span span = Span::kDay;
  std::optional<Date> today;
  std::optional<std::pair<Date, Date>> range;  // HOURLY QUERY's dates, when given
};

// What was wrong with the command line: the argument as typed, and why.
struct ArgumentError {
  std::string argument;
  std::string reason;
};

std::string Upper(std::string word) {
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return word;
}

// The dates of HOURLY QUERY FROM TO.
std::variant<std::pair<Date, Date>, ArgumentError> QueryRange(const std::string& from,
                                                              const std::string& to) {
  for (const std::string* text : {&from, &to}) {
    if (std::string problem = UsDateProblem(*text); !problem.empty()) {
      return ArgumentError{*text, problem};
    }
  }
  const Date first = *ParseUsDate(from);
  const Date last = *ParseUsDate(to);
  if (last < first) return ArgumentError{from + " " + to, "the start date is after the end date"};
  return std::pair{first, last};
}

std::variant<Request, ArgumentError> ParseArguments(const std::vector<std::string>& args) {
  // Whoever asks for the list gets it, whatever else the line holds.
  for (const std::string& arg : args) {
    if (arg == "/?" || arg == "--help" || arg == "-h") {
      return Request{Command::kHelp, Span::kDay, std::nullopt, std::nullopt};
    }
  }
  std::vector<std::string> words;
  std::optional<Date> today;
  for (const std::string& arg : args) {
    if (arg.rfind("--today=", 0) == 0) {
      // Two dates would leave the reader to guess which one the reports are of.
      if (today) return ArgumentError{arg, "--today is given twice"};
      const std::string_view date = std::string_view(arg).substr(8);
      if (std::string problem = IsoDateProblem(date); !problem.empty()) {
        return ArgumentError{arg, problem};
      }
      today = ParseIsoDate(date);
    } else if (arg.rfind("--today", 0) == 0) {
      return ArgumentError{arg, "the date goes after an equals sign: --today=YYYY-MM-DD"};
    } else if (arg.rfind("-", 0) == 0) {
      return ArgumentError{arg, "unknown option"};
    } else {
      words.push_back(arg);
    }
  }
  Request request{Command::kCollect, Span::kDay, today, std::nullopt};
  if (words.empty()) {
    if (today) return ArgumentError{args.front(), "a command must be given too"};
    return ArgumentError{};  // told by the syntax list alone
  }
  const std::string word = Upper(words[0]);
  const auto too_many = [&](std::size_t allowed) -> std::optional<ArgumentError> {
    if (words.size() <= allowed) return std::nullopt;
    return ArgumentError{words[allowed], "one word too many after " + Upper(words[allowed - 1])};
  };
  if (word == "HOURLY") {
    request.command = Command::kHourly;
    if (words.size() < 2) {
      return ArgumentError{words[0], "a range must follow: DAY, WEEK, MONTH, ALL or QUERY"};
    }
    const std::string span = Upper(words[1]);
    if (span == "DAY") request.span = Span::kDay;
    else if (span == "WEEK") request.span = Span::kWeek;
    else if (span == "MONTH") request.span = Span::kMonth;
    else if (span == "ALL") request.span = Span::kAll;
    else if (span == "QUERY") request.span = Span::kQuery;
    else return ArgumentError{words[1], "no such range; DAY, WEEK, MONTH, ALL or QUERY"};
    if (request.span == Span::kQuery && words.size() > 2) {
      if (words.size() == 3) {
        return ArgumentError{words[2], "HOURLY QUERY takes two dates, the start and the end"};
      }
      if (auto error = too_many(4)) return *error;
      auto range = QueryRange(words[2], words[3]);
      if (auto* wrong = std::get_if<ArgumentError>(&range)) return *wrong;
      request.range = std::get<std::pair<Date, Date>>(range);
      return request;
    }
    if (auto error = too_many(2)) return *error;
    return request;
  }
  if (word == "COLLECT") request.command = Command::kCollect;
  else if (word == "ZAP") request.command = Command::kZap;
  else if (word == "REBUILD") request.command = Command::kRebuild;
  else if (word == "CHECK") request.command = Command::kCheck;
  else if (word == "DAILY") request.command = Command::kDaily;
  else if (word == "MONTHLY") request.command = Command::kMonthly;
  else return ArgumentError{words[0], "no such command"};
  if (auto error = too_many(1)) return *error;
  return request;
}

void Syntax() {
  kConsole.EndLine();
  kConsole.Colour(kYellow);
  kConsole.Line("Syntax: KESTRIX <COMMAND> [--today=YYYY-MM-DD]");
  for (const char* line : {
           "  COLLECT       collect new data from KESTRIX.DAT",
           "  ZAP           erase all accumulated data",
           "  REBUILD       rebuild the index and check the database",
           "  CHECK         check the settings and files, and say what is waiting",
           "  DAILY         call activity for the last 24 days, starting yesterday",
           "  MONTHLY       call activity for the last 24 months, to yesterday",
           "  HOURLY DAY    calls by hour for yesterday",
           "  HOURLY WEEK   calls by hour for the last 7 days, starting yesterday",
           "  HOURLY MONTH  calls by hour for the month that holds yesterday, to yesterday",
           "  HOURLY ALL    calls by hour for all data collected",
           "  HOURLY QUERY  calls by hour for a date range you enter, or give:",
           "                HOURLY QUERY MM/DD/YYYY MM/DD/YYYY",
           "  /? or --help  this list",
       }) {
    kConsole.Line(line);
  }
  kConsole.Colour(kLightGrey);
}

// The wrong argument and why, then the syntax list.
void Refused(const ArgumentError& error) {
  if (error.argument.empty()) {
    Syntax();
    return;
  }
  kConsole.EndLine();
  kConsole.Colour(kLightRed);
  kConsole.WriteTyped(error.argument);
  kConsole.Line(": " + error.reason + ".");
  kConsole.Colour(kLightGrey);
  Syntax();
}

// Reads KESTRIX.INI whole; its settings, or the message that stops the run.
std::variant<Settings, std::string> LoadSettings() {
  platform::File file;
  CheckFile(platform::OpenForReading(kSettingsFileName, file.Out()), kOpenSettings);
  std::string text;
  char buffer[4096];
  for (;;) {
    std::size_t got = 0;
    CheckFile(platform::ReadFile(file.get(), buffer, sizeof buffer, &got), kReadSettings);
    if (got == 0) break;
    text.append(buffer, got);
    if (text.size() > kMaxSettingsSize) {
      return std::string(kSettingsFileName) + ": larger than 64 KiB, not a settings file";
    }
  }
  CheckFile(file.Close(), kCloseSettings);
  auto parsed = ParseSettings(text);
  if (auto* error = std::get_if<SettingsError>(&parsed)) return Describe(*error);
  return std::get<Settings>(parsed);
}

// A ReportDir that is not there is a wrong setting, told as one before anything is
// written, rather than a run-time error once the report is made.
std::optional<std::string> ReportDirProblem(const Settings& settings) {
  if (platform::PathIsDirectory(settings.report_dir)) return std::nullopt;
  const char* what = platform::PathIsFile(settings.report_dir) ? "is a file, not a directory"
                                                                : "does not exist";
  return Describe({settings.report_dir_line, "ReportDir " + settings.report_dir + " " + what});
}

// --- Reports ----------------------------------------------------------------------------

// The files on one line where they fit; else broken between names, the later lines
// indented, and a name too long for an indented line on one of its own.
void Announce(const std::vector<std::string>& names) {
  constexpr std::string_view kIndent = "  ";
  std::vector<std::string> words{"Report written to"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    words.push_back((last && i > 0 ? "and " : "") + names[i] +
                    (last ? "." : i + 2 == names.size() ? "" : ","));
  }
  std::string line = words.front();
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (line.size() + 1 + words[i].size() <= kMaxLineWidth) {
      line += " " + words[i];
      continue;
    }
    kConsole.Line(line);
    line = (kIndent.size() + words[i].size() <= kMaxLineWidth ? std::string(kIndent) : "") +
           words[i];
  }
  kConsole.Line(line);
}

// A clock set wrong (a DOS date of 1980, an emulator's host clock) would else give
// reports of nothing without a word.
void SayCallsAfterToday(Database& db, const Settings& settings, Date today) {
  const std::int64_t later = db.CallsAfter(today);
  if (later == 0) return;
  kConsole.Line(settings.database + " holds " + Counted(later, "call", "calls") + " dated after today (" + UsDate(today) +
                "): is the system date right?");
}

// A report of nothing from a database that holds calls: the dates it holds, so that the
// operator need not guess whether the dates asked or the data are wrong.
void SayIfNoneCounted(Database& db, const Settings& settings, const Report& report) {
  if (TotalCalls(report) != 0) return;
  const auto held = db.CollectedRange(Date{year{9999}, month{12}, day{31}});
  if (!held) return;
  const auto [first, last] = *held;
  kConsole.Line(settings.database + " holds calls " +
                (first == last ? "of " + UsDate(first) + " only"
                               : "from " + UsDate(first) + " to " + UsDate(last)) +
                "; this report counts none of them.");
}

void Publish(Database& db, const Settings& settings, const Report& report,
             const ReportStyle& style) {
  SayIfNoneCounted(db, settings, report);
  Announce(WriteReport(report, style, settings.report_dir));
}

Report Daily(Database& db, const Settings& settings, Date today) {
  const Date newest = AddDays(today, -1);
  const Date oldest = AddDays(newest, -23);
  const auto calls = db.CallsPerDay(oldest, newest);
  Report report{"DAILY", settings.bbs_name + " - daily call activity",
                "24 days, " + UsDate(oldest) + " to " + UsDate(newest), "Date", "day", {}};
  for (int i = 0; i < 24; ++i) {
    const Date date = AddDays(newest, -i);
    const auto found = calls.find(IsoDate(date));
    report.rows.push_back({UsDate(date) + " " + std::string(WeekdayName(date)),
                           found == calls.end() ? 0 : found->second});
  }
  return report;
}

Report Monthly(Database& db, const Settings& settings, Date today) {
  // Run after midnight, as the nightly event is, the first row is the month just ended.
  const Date yesterday = AddDays(today, -1);
  const year_month newest = yesterday.year() / yesterday.month();
  const year_month oldest = newest - months{23};
  const auto calls = db.CallsPerMonth(Date{oldest / day{1}}, yesterday);
  Report report{"MONTHLY", settings.bbs_name + " - monthly call activity",
                "24 months, " + UsMonth(oldest) + " to " + UsMonth(newest) + ", counted to " +
                    UsDate(yesterday),
                "Month", "month", {}};
  for (int i = 0; i < 24; ++i) {
    const year_month month = newest - months{i};
    const auto found = calls.find(IsoMonth(month));
    std::string label = UsMonth(month) + " " + std::string(MonthName(month.month()));
    report.rows.push_back({label, found == calls.end() ? 0 : found->second});
  }
  return report;
}

// Asks for one date until it gets one; nullopt when the input ends.
std::optional<Date> AskDate(const char* prompt) {
  for (;;) {
    kConsole.Colour(kWhite);
    kConsole.Write(prompt);
    kConsole.Colour(kLightGrey);
    std::string answer;
    bool ended = false;
    CheckConsole(platform::ReadConsoleLine(&answer, &ended), kConsoleRead);
    if (ended) {
      kConsole.EndLine();
      return std::nullopt;
    }
    if (const auto date = ParseUsDate(answer)) return date;
    kConsole.Line("Please enter a date as MM/DD/YYYY, for example 12/31/1994.");
  }
}

std::optional<std::pair<Date, Date>> AskRange() {
  for (;;) {
    const auto first = AskDate("Start date (MM/DD/YYYY): ");
    if (!first) return std::nullopt;
    const auto last = AskDate("End date (MM/DD/YYYY): ");
    if (!last) return std::nullopt;
    if (*first <= *last) return std::pair{*first, *last};
    kConsole.Line("The start date is after the end date; please enter both again.");
  }
}

struct HourlyKind {
  const char* base_name;
  const char* covers;
};

std::optional<Report> Hourly(Database& db, const Settings& settings, Date today,
                             const Request& request) {
  const Span span = request.span;
  static constexpr HourlyKind kKinds[] = {{"HOURDAY", "yesterday"},
                                          {"HOURWEEK", "the last 7 days"},
                                          {"HOURMON", "the month that holds yesterday, to yesterday"},
                                          {"HOURALL", "all data collected"},
                                          {"HOURQRY", "the dates asked for"}};
  const HourlyKind& kind = kKinds[static_cast<int>(span)];
  Date first = today;
  Date last = today;
  switch (span) {
    case Span::kDay:
      first = last = AddDays(today, -1);
      break;
    case Span::kWeek:
      last = AddDays(today, -1);
      first = AddDays(last, -6);
      break;
    case Span::kMonth:
      last = AddDays(today, -1);
      first = Date{last.year() / last.month() / day{1}};
      break;
    case Span::kAll: {
      const auto range = db.CollectedRange(today);
      if (!range) return std::nullopt;
      std::tie(first, last) = *range;
      break;
    }
    case Span::kQuery: {
      const auto range = request.range ? request.range : AskRange();
      if (!range) return std::nullopt;
      std::tie(first, last) = *range;
      break;
    }
  }
  std::string covers = "Covers " + std::string(kind.covers);
  // Dates asked for past today: no report counts a call dated after today, and the title
  // shows the dates counted, where there are any.
  std::vector<std::int64_t> calls(24, 0);
  if (today < first) {
    covers += ", all after today";
  } else {
    if (today < last) {
      last = today;
      covers += ", to today";
    }
    calls = db.CallsPerHour(first, last);
  }
  const std::string dates = first == last ? UsDate(first) : UsDate(first) + " to " + UsDate(last);
  std::string title = settings.bbs_name + " - calls by hour, " + dates;
  // The name and the dates always show; the words give way to a long name.
  if (title.size() > kMaxLineWidth) title = settings.bbs_name + " - " + dates;
  Report report{kind.base_name, title, covers + ".", "Hour", "hour", {}};
  for (int hour = 0; hour < 24; ++hour) {
    char label[8];
    std::snprintf(label, sizeof label, "%02d:00", hour);
    report.rows.push_back({label, calls[static_cast<std::size_t>(hour)]});
  }
  return report;
}

// --- Database upkeep ------------------------------------------------------------------

int Reindex(Database& db, const Settings& settings) {
  Database::Transaction reindexing(db);
  const bool totals_wrong = db.Reindex();
  reindexing.Commit();
  if (totals_wrong) kConsole.Line("The monthly totals did not match the counts; they are rebuilt.");
  const std::int64_t dates = db.DatesHeld();
  const std::int64_t calls = db.TotalCalls();
  kConsole.Line("Index rebuilt; " + settings.database + " holds " + Counted(dates, "date", "dates") + " and " +
                Counted(calls, "call", "calls") + ".");
  return kExitSuccess;
}

int Damaged(const Settings& settings, const std::string& damage) {
  kConsole.Line(settings.database + " is damaged: " + damage);
  return kExitDatabaseError;
}

// Whatever SQLite finds wrong with the file, from its header to its tables and whether
// on opening it or in the check, is named as damage. A database that is only busy or out
// of reach is not damaged: that is the usual database message.
int Rebuild(const Settings& settings) {
  std::string damage;
  try {
    Database db(settings.database, /*create=*/false);
    if (const auto unformed = db.Unformed()) return Damaged(settings, *unformed);
    SayIfUpgraded(db, settings.database);
    const auto problem = db.IntegrityProblem();
    if (!problem) return Reindex(db, settings);
    damage = *problem;
  } catch (const DatabaseError& error) {
    if (!error.damage) throw;
    damage = error.message;
  }
  return Damaged(settings, damage);
}

int Run(const Request& request, const Settings& settings, Date today, const ReportStyle& style) {
  // A setting that leaves the database no place stops COLLECT as well as the rest.
  if (const auto problem = DatabasePlaceProblem(settings.database)) {
    kConsole.Line(*problem);
    return kExitRefused;
  }
  if (request.command == Command::kCollect) {
    // Held to the end, so that kstadd never adds to a KESTRIX.DAT being taken away, and a
    // second COLLECT here waits for the first.
    const DataFileLock lock(kDataLockUnit, kConsole);
    Collect(settings.database, today);
    return kExitSuccess;
  }
  if (!platform::PathIsFile(settings.database)) {
    kConsole.Line(kNoData);
    return kExitRefused;
  }
  if (request.command == Command::kRebuild) return Rebuild(settings);
  // A file that is not a database, or an empty one, is named as damaged; what opening
  // finds otherwise is the usual database message.
  std::optional<Database> opened;
  try {
    opened.emplace(settings.database, /*create=*/false);
  } catch (const DatabaseError& error) {
    if (!error.damage) throw;
    return Damaged(settings, error.message);
  }
  Database& db = *opened;
  if (const auto unformed = db.Unformed()) return Damaged(settings, *unformed);
  SayIfUpgraded(db, settings.database);
  switch (request.command) {
    case Command::kZap:
      Zap(db, settings);
      return kExitSuccess;
    case Command::kDaily:
      SayCallsAfterToday(db, settings, today);
      Publish(db, settings, Daily(db, settings, today), style);
      return kExitSuccess;
    case Command::kMonthly:
      SayCallsAfterToday(db, settings, today);
      Publish(db, settings, Monthly(db, settings, today), style);
      return kExitSuccess;
    case Command::kHourly:
    case Command::kCollect:
    case Command::kRebuild:
    case Command::kCheck:
    case Command::kHelp:
      break;
  }
  // Before HOURLY QUERY asks for its dates: a wrong clock is worth knowing before answering.
  SayCallsAfterToday(db, settings, today);
  const auto report = Hourly(db, settings, today, request);
  if (!report) {
    kConsole.Line(request.span == Span::kAll ? kNoData : "No dates given; no report written.");
    return kExitRefused;
  }
  Publish(db, settings, *report, style);
  return kExitSuccess;
}

// The run from its banner on; what it learns of the settings goes into `context`, for
// telling its failures.
int Reports(const std::vector<std::string>& args, RunContext& context) {
  kConsole.EndLine();
  kConsole.BannerLine("Kestrix Reports");
  kConsole.Colour(kLightGrey);
  const auto parsed = ParseArguments(args);
  if (const auto* wrong = std::get_if<ArgumentError>(&parsed)) {
    Refused(*wrong);
    return kExitRefused;
  }
  const Request* request = &std::get<Request>(parsed);
  if (request->command == Command::kHelp) {
    Syntax();
    return kExitSuccess;
  }
  NeedMemory(MemoryFor(request->command));
  if (!platform::OrdinaryFileExists(kSettingsFileName)) {
    kConsole.Fatal("KESTRIX.INI file missing. File must be in current directory.");
    return kExitRefused;
  }
  auto loaded = LoadSettings();
  if (auto* message = std::get_if<std::string>(&loaded)) {
    kConsole.Line(*message);
    return kExitRefused;
  }
  const Settings& settings = std::get<Settings>(loaded);
  context = {settings.report_dir, settings.report_dir_line, settings.database};
  if (request->command == Command::kCheck) return Check(settings);
  if (const auto problem = ReportDirProblem(settings)) {
    kConsole.Line(*problem);
    return kExitRefused;
  }
  // The clock is read once: the day of the reports and the time their web pages show.
  const platform::LocalTime now = platform::LocalNow();
  const Date today = request->today.value_or(
      Date{year{now.year}, month{now.month}, day{now.day}});
  ReportStyle style{settings.bar_width, settings.web_page, {}, settings.bbs_name};
  style.made = {static_cast<int>(today.year()), static_cast<unsigned>(today.month()),
                static_cast<unsigned>(today.day()), !request->today, now.hour, now.minute};
  return Run(*request, settings, today, style);
}

// kestrix's failures beside those every run has: a failed database, named, and after a
// run-time error what it was on.
OwnFailures ReportsFailures(const RunContext& context) {
  return {[&context]() -> int {
            try {
              throw;
            } catch (const DatabaseError& error) {
              // Nothing is half-done: every change to the database runs in a transaction.
              kConsole.Line(context.database + ": " + error.message);
              return kExitDatabaseError;
            }
          },
          [&context](const RunError& error) { return Explanation(error, context); }};
}

}  // namespace

int RunReports(const std::vector<std::string>& args) {
  RunContext context;
  return ExitStatusOf(kConsole, [&] { return Reports(args, context); }, ReportsFailures(context));
}

}  // namespace kestrix
