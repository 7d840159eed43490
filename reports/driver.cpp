#include "driver.h"

#include <optional>
#include <variant>

#include "arguments.h"
#include "calendar.h"
#include "check.h"
#include "collect.h"
#include "common/console.h"
#include "common/data_lock.h"
#include "common/exit_status.h"
#include "database.h"
#include "export.h"
#include "failures.h"
#include "locations.h"
#include "period_reports.h"
#include "platform/platform.h"
#include "rebuild.h"
#include "report.h"
#include "settings.h"
#include "settings_file.h"
#include "zap.h"

namespace kestrix {

namespace {

using namespace std::chrono;

constexpr Console kConsole{kConsoleWrite};

// What a command takes beyond the loaded program, with room to spare: REBUILD and ZAP
// check or copy the whole database. A COLLECT of years at once takes more, and is taken
// back when it runs short. KESTRIX.DOC (4.15) and bench/README.md tell how it was measured.
std::size_t MemoryFor(Command command) {
  const bool whole_database = command == Command::kRebuild || command == Command::kZap;
  return (whole_database ? 2560 : 1536) * std::size_t{1024};
}

int Run(const Request& request, const Settings& settings, Date today, const ReportStyle& style) {
  // A setting that leaves the database no place stops COLLECT as well as the rest.
  if (const auto problem = DatabasePlaceProblem(settings.database)) {
    kConsole.Line(*problem);
    return kExitRefused;
  }
  if (request.command == Command::kCollect) {
    // Held to the end, so that kstadd never adds to a KESTRIX.DAT being taken away, and a
    // second COLLECT here waits for the first (lock rules 1, 3, 6; collect.h).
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
  } catch (const DatabaseFailure& error) {
    if (!error.damage) throw;
    return Damaged(settings.database, error.message);
  }
  Database& db = *opened;
  if (const auto unformed = db.Unformed()) return Damaged(settings.database, *unformed);
  SayIfUpgraded(db, settings.database);
  if (request.command == Command::kZap) {
    Zap(db, settings);
    return kExitSuccess;
  }
  if (request.command == Command::kExport) {
    Export(db, settings);
    return kExitSuccess;
  }
  return WritePeriodReport(db, settings, request, today, style);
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
  const Date today = request->today.value_or(Date{year{now.year}, month{now.month}, day{now.day}});
  ReportStyle style{settings.bar_width, settings.web_page, {}, settings.bbs_name};
  style.made = {static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()),
                static_cast<unsigned>(today.day()),
                !request->today,
                now.hour,
                now.minute};
  return Run(*request, settings, today, style);
}

}  // namespace

int RunReports(const std::vector<std::string>& args) {
  RunContext context;
  return ExitStatusOf(
      kConsole, [&] { return Reports(args, context); }, ReportsFailures(context));
}

}  // namespace kestrix
