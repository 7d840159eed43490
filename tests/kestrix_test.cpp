// The built kestrix, run in a fresh directory: the report files against hand-written
// ones, the console, KESTRIX.INI, the lines COLLECT takes or rejects, ZAP and REBUILD, and
// a damaged database. Every run names its day with --today=, never the clock's.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "earlier_layouts.h"
#include "kestrix_support.h"
#include "report_files.h"
#include "stopped_runs.h"
#include "test_support.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::Calls;
using testing::EndsWithKestrixRunError;
using testing::Escaped;
using testing::EscapedFile;
using testing::ExpectDosLines;
using testing::Fixture;
using testing::kBad;
using testing::kData;
using testing::kDb;
using testing::kEarlierCalls;
using testing::kFirstLayout;
using testing::kFixtures;
using testing::kIni;
using testing::kReportsBanner;
using testing::kSecondLayout;
using testing::kTestIni;
using testing::Lines;
using testing::Listing;
using testing::ReadBytes;
using testing::ReadCalls;
using testing::ReadReport;
using testing::ReportFiles;
using testing::RowOf;
using testing::RunResult;
using testing::TempDir;
using testing::WithoutColours;
using testing::WriteBytes;

using testing::kKestrix;
using testing::kKestrixFaulty;
// Two parents above kFixtures, then examples. parent_path only cuts text, so a slash at the end of
// kFixtures would count as one of the two levels. VERI_1.LOG is taken from here and copied into a
// test's directory for kstadd.
const fs::path kExamples = kFixtures.parent_path().parent_path() / "examples";

// The whole console output of a help run, compared byte for byte, so a change to the program's
// list must be made here too. It starts with the banner because that is how a run prints it;
// Refusal cuts the banner off again by its length. kReportsBanner is an inline variable defined
// earlier in this translation unit, so it is initialised before this string is built from it.
const std::string kSyntax =
    kReportsBanner +
    "\n"
    "Syntax: KESTRIX <COMMAND> [--today=YYYY-MM-DD]\n"
    "  COLLECT       collect new data from KESTRIX.DAT\n"
    "  ZAP           erase all accumulated data\n"
    "  REBUILD       rebuild the index and check the database\n"
    "  CHECK         check the settings and files, and say what is waiting\n"
    "  DAILY         call activity for the last 24 days, starting yesterday\n"
    "  MONTHLY       call activity for the last 24 months, to yesterday\n"
    "  YEARLY        calls per year for the last 10 years, to yesterday\n"
    "  WEEKDAY       calls by day of the week over the last 52 weeks\n"
    "  BUSY          a map of the week's busy hours over the last 52 weeks\n"
    "  EXPORT        the calls of every date collected, as KESTRIX.CSV\n"
    "  HOURLY DAY    calls by hour for yesterday\n"
    "  HOURLY WEEK   calls by hour for the last 7 days, starting yesterday\n"
    "  HOURLY MONTH  calls by hour for the month that holds yesterday, to yesterday\n"
    "  HOURLY ALL    calls by hour for all data collected\n"
    "  HOURLY QUERY  calls by hour for a date range you enter, or give:\n"
    "                HOURLY QUERY MM/DD/YYYY MM/DD/YYYY\n"
    "  /? or --help  this list\n";
// A wrong argument named, with the reason, before the syntax list.
std::string Refusal(const std::string& reason) {
  // The reason comes between the banner and the list, so the banner is cut from kSyntax to keep it
  // from appearing twice. What is left of kSyntax begins with a line end: "REPORT: no such
  // command" gives the banner, an empty line, the reason with a full stop, an empty line and the
  // list. Callers pass the reason without its full stop.
  return kReportsBanner + "\n" + reason + ".\n" + kSyntax.substr(kReportsBanner.size());
}
// The same text is expected when a directory stands under the name KESTRIX.INI, which RefusedRuns
// tries as well.
const std::string kMissingIni =
    kReportsBanner +
    "\n* FATAL ERROR *  KESTRIX.INI file missing. File must be in current directory.\n";
// Expected with exit status 0: nothing to collect is no failure, unlike a report without a
// database, which ends with 1.
const std::string kNoNewData = kReportsBanner + "No new data in KESTRIX.DAT.\n";

std::string Written(const std::string& base) {
  // Gives the unbroken form, which holds while the line stays within 79 columns.
  // Written("out/DAILY") still fits; the ReportDir tests spell out the broken forms for longer
  // names themselves.
  return "Report written to " + base + ".TXT, " + base + ".ASC and " + base + ".ANS.\n";
}

// The line of a report run whose database holds calls dated after `today` (MM/DD/YYYY).
std::string AfterToday(long long calls, const std::string& today,
                       const std::string& database = kDb) {
  // One call takes the singular: AfterToday(1, "03/01/1994") begins "KESTRIX.DB holds 1 call
  // dated". The database is named as KESTRIX.INI writes it, so a test that sets Database passes
  // that text along. The count takes in calls from the day after today on; today's own are not in
  // it.
  return database + " holds " + std::to_string(calls) + (calls == 1 ? " call" : " calls") +
         " dated after today (" + today + "): is the system date right?\n";
}

// Runs the shipped program in the test's own directory, which becomes its current directory, so
// KESTRIX.INI and the other names are found there. Nothing is added to args: a test that depends
// on the day has to pass --today itself. The output is compared from its first byte, banner
// included.
RunResult Kestrix(const TempDir& dir, std::vector<std::string> args,
                  std::optional<std::string> input = std::nullopt) {
  return testing::Run(
      kKestrix, {.dir = dir.path(), .args = std::move(args), .stdin_bytes = std::move(input)});
}

std::string Repeat(const std::string& line, int times) {
  std::string lines;
  // Each copy gets its own CR LF, so `line` must come without one; zero times gives an empty
  // string. Text cut from a buffer that already ends in CR LF has to lose it first, as in
  // SameBytesAsTheLinuxBuild.
  for (int i = 0; i < times; ++i) lines += line + "\r\n";
  return lines;
}

// A directory with the settings and the calls of `dat` collected.
void Collected(const TempDir& dir, const std::string& dat, const std::string& ini = kTestIni) {
  // The settings must be in place before the run, because COLLECT stops at a missing or malformed
  // KESTRIX.INI and would leave no database. For the same reason a caller whose settings name a
  // ReportDir or a directory for the database creates it before calling this.
  WriteBytes(dir / kIni, ini);
  WriteBytes(dir / kData, dat);
  // The day given does not limit which calls are taken: CollectOnce passes the same one and has a
  // call of 12/31/9999 accepted. So the data may hold dates later than the day of the report that
  // follows, which several tests rely on.
  const RunResult run = Kestrix(dir, {"COLLECT", "--today=2000-01-01"});
  // An ASSERT needs a function that returns void and leaves only that function. The test that
  // called goes on after a failure here, so its later failures may simply follow from this one.
  ASSERT_EQ(run.exit_status, 0) << Escaped(run.output);
}

// --- Report files -----------------------------------------------------------------------

std::size_t CountOf(const std::string& text, char c) {
  // std::count gives a signed number; the cast lets the result be compared with sizes and unsigned
  // literals without mixing signs.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

// --- Collected data for the reports -----------------------------------------------------

// For DAILY as of 01/03/1994: 24 days from 12/10/1993 to 01/02/1994.
std::string DailyDat() {
  // The window holds 26 calls: 4 on 01/02, 8 on 01/01, 1 on 12/31, 8 on 12/25, 3 on 12/24 and 2 on
  // 12/10. Calls just outside either end, 3 today and 5 on 12/09, would show a window off by one
  // day, and the 2 of 01/02/1993 one that ignores the year. January 1 and December 25 tie for the
  // busiest day with 8. The four lines of 01/02 use different spellings of month, day and hour.
  return Repeat("01/03/1994,10", 3) +  // today, not in the report
         "01/02/1994,00\r\n01/02/1994,09\r\njan/02/1994, 9\r\n01/ 2/1994,23\r\n" +
         Repeat("01/01/1994,00", 3) + Repeat("JAN/01/1994,01", 2) + Repeat("01/01/1994,23", 3) +
         "12/31/1993,23\r\n" + Repeat("Dec/25/1993,12", 8) + Repeat("12/24/1993,20", 3) +
         "12/10/1993,00\r\n12/10/1993,01\r\n" +
         Repeat("12/09/1993,05", 5) +  // the day before the oldest
         Repeat("01/02/1993,05", 2) +  // a year before
         "12/32/1993,01\r\n";          // rejected
}

// For MONTHLY as of 01/15/1994: 24 months from 02/1992 to 01/1994.
std::string MonthlyDat() {
  // None of these 12 calls is in the report, which counts to yesterday. The first two groups, 7
  // and 2, make the 9 that the console reports as dated after 01/15/1994; today's 3 are neither
  // counted nor reported.
  std::string dat = Repeat("02/01/1994,00", 7) +  // next month
                    Repeat("01/31/1994,23", 2) +  // later this month: not yet
                    Repeat("01/15/1994,08", 3);   // today: counted from tomorrow on
  // Adds `calls` lines of 1993, walking through the month's days and through the hours at once.
  // For "12", 31, 1000 the last line has i = 999: day 999 % 31 + 1 = 8 and hour 999 % 24 = 15, so
  // "12/08/1993,15". `days` must not pass the month's length, or lines would be rejected and the
  // totals fall short.
  const auto month = [&dat](const char* name, int days, int calls) {
    for (int i = 0; i < calls; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "%s/%02d/1993,%02d\r\n", name, i % days + 1, i % 24);
      dat += line;
    }
  };
  // December and June both get 1000 calls, so the busiest month is a tie. The names mix numbers
  // with month names in different cases, so one month total has to come out right whichever way
  // the lines are written.
  month("12", 31, 1000);
  month("11", 30, 500);
  month("Oct", 31, 125);
  month("sep", 30, 250);
  month("06", 30, 1000);
  // Inside the window these add 3 calls for February 1993 and the leap day's single one for
  // February 1992, its oldest month. With the 2875 made above, the report counts 2879. The line of
  // 02/29/1993 is no date and goes to KESTRIX.BAD; the 5 of January 1992 lie one month too early.
  return dat + Repeat("02/28/1993,12", 3) + "02/29/1993,12\r\n" + "02/29/1992,10\r\n" +
         Repeat("01/31/1992,10", 5);  // the month before the oldest
}

// For the hourly reports as of 03/02/1994.
std::string HourlyDat() {
  // Fourteen calls, placed at the edges of the ranges. For the 7 days before 03/02/1994 the range
  // is 02/23 to 03/01: the 5 calls of 02/22 at 07 lie one day too early, and the one of 03/02 at
  // 12 one day too late, so a range off by a day changes the count at 07 or 12. The lone call of
  // January 1993 sets where "all data" starts.
  return "03/01/1994,00\r\n" + Repeat("03/01/1994,23", 2) + Repeat("02/28/1994,13", 3) +
         "02/23/1994,07\r\n" + Repeat("02/22/1994,07", 5) + "03/02/1994,12\r\n" +
         "01/15/1993,05\r\n";
}

// One report checked in full against files kept with the tests. `base` is the name of the files
// the program writes, `fixture` the name, without extension, of the files they must equal; the day
// is part of the fixture's name because another day gives another report.
struct FixtureCase {
  const char* name;
  std::string dat;
  std::vector<std::string> args;
  std::string base;
  std::string fixture;
  std::string bad;        // KESTRIX.BAD after COLLECT
  std::string said = "";  // on the console before the files are named
};

TEST(KestrixReports, AgainstHandWrittenFiles) {
  // The commands are written in capitals, small letters and both, so the cases also show that case
  // does not matter in a command or a range. The monthly case is the one that expects a line
  // before the file names, for its 9 calls after today.
  const std::vector<FixtureCase> cases = {
      {"daily across a month end and a year end",
       DailyDat(),
       {"DAILY", "--today=1994-01-03"},
       "DAILY",
       "daily_1994-01-03",
       "12/32/1993,01\r\n"},
      {"monthly across a year end, with a leap day",
       MonthlyDat(),
       {"monthly", "--today=1994-01-15"},
       "MONTHLY",
       "monthly_1994-01-15",
       "02/29/1993,12\r\n",
       AfterToday(9, "01/15/1994")},
      {"hourly for the last 7 days",
       HourlyDat(),
       {"Hourly", "week", "--today=1994-03-02"},
       "HOURWEEK",
       "hourweek_1994-03-02",
       ""},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Collected(dir, c.dat);
    // An empty expectation stands for no KESTRIX.BAD: value_or turns a file that is not there into
    // the same empty string.
    EXPECT_EQ(ReadBytes(dir / kBad).value_or(""), c.bad);
    // Taken after COLLECT and before the report, so the comparison at the end covers the report
    // run alone.
    const std::optional<std::string> db_before = ReadBytes(dir / kDb);

    const RunResult run = Kestrix(dir, c.args);

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kReportsBanner + c.said + Written(c.base)) << Escaped(run.output);
    const ReportFiles files = ReadReport(dir.path(), c.base);
    const std::string txt = Fixture(c.fixture + ".txt");
    const std::string asc = Fixture(c.fixture + ".asc");
    EXPECT_EQ(files.txt, txt) << "got:\n" << Escaped(files.txt) << "\nexpected:\n" << Escaped(txt);
    EXPECT_EQ(files.asc, asc) << "got:\n" << Escaped(files.asc) << "\nexpected:\n" << Escaped(asc);
    // The .ANS fixture is optional, and a case without one checks only .TXT and .ASC. A new case
    // can start that way, but its colours are then not compared.
    if (fs::exists(kFixtures / (c.fixture + ".ans"))) {
      const std::string ans = Fixture(c.fixture + ".ans");
      EXPECT_EQ(files.ans, ans) << "got:\n"
                                << Escaped(files.ans) << "\nexpected:\n"
                                << Escaped(ans);
    }
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two whole
    // database files. The same form is used below wherever large or binary contents are compared.
    EXPECT_TRUE(ReadBytes(dir / kDb) == db_before) << "a report changed the database";
  }
}

// One HOURLY run: its arguments, the answers typed, and what must come of it. `calls` lists the
// hours that have calls, and the test derives the expected total from it, so a case need not state
// the sum.
struct HourlyCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> input;
  std::string console;  // after the banner
  std::string base;
  std::string title;
  std::string covers;
  std::map<int, long long> calls;  // hours not named have none
};

TEST(KestrixReports, HourlyRanges) {
  // Both prompts stand on one line because the answers come from a redirected input: nothing
  // echoes them or their line ends, and the program prints no line end of its own after a valid
  // answer.
  const std::string asked = "Start date (MM/DD/YYYY): End date (MM/DD/YYYY): ";
  // All cases use the 14 calls of HourlyDat. As of 01/16/1993 one call lies before today, so 13
  // are reported as dated after it; as of 03/01/1994 only the call of 03/02 is. With 03/02/1994 as
  // today nothing is later, and no such line is expected. A range of one day shows a single date
  // in the title instead of "to" between two equal ones.
  const std::vector<HourlyCase> cases = {
      {"yesterday",
       {"HOURLY", "DAY", "--today=1994-03-02"},
       std::nullopt,
       Written("HOURDAY"),
       "HOURDAY",
       "Test BBS - calls by hour, 03/01/1994",
       "Covers yesterday.",
       {{0, 1}, {23, 2}}},
      {"yesterday, a year back",
       {"hourly", "day", "--today=1993-01-16"},
       std::nullopt,
       AfterToday(13, "01/16/1993") + Written("HOURDAY"),
       "HOURDAY",
       "Test BBS - calls by hour, 01/15/1993",
       "Covers yesterday.",
       {{5, 1}}},
      {"the last 7 days",
       {"HOURLY", "WEEK", "--today=1994-03-02"},
       std::nullopt,
       Written("HOURWEEK"),
       "HOURWEEK",
       "Test BBS - calls by hour, 02/23/1994 to 03/01/1994",
       "Covers the last 7 days.",
       {{0, 1}, {7, 1}, {13, 3}, {23, 2}}},
      {"the month to yesterday, today's calls not yet",
       {"HOURLY", "MONTH", "--today=1994-03-02"},
       std::nullopt,
       Written("HOURMON"),
       "HOURMON",
       "Test BBS - calls by hour, 03/01/1994",
       "Covers the month that holds yesterday, to yesterday.",
       {{0, 1}, {23, 2}}},
      {"run on the 1st: all of the month just ended",
       {"HOURLY", "MONTH", "--today=1994-03-01"},
       std::nullopt,
       AfterToday(1, "03/01/1994") + Written("HOURMON"),
       "HOURMON",
       "Test BBS - calls by hour, 02/01/1994 to 02/28/1994",
       "Covers the month that holds yesterday, to yesterday.",
       {{7, 6}, {13, 3}}},
      {"mid-month: from the 1st to yesterday",
       {"HOURLY", "MONTH", "--today=1993-01-16"},
       std::nullopt,
       AfterToday(13, "01/16/1993") + Written("HOURMON"),
       "HOURMON",
       "Test BBS - calls by hour, 01/01/1993 to 01/15/1993",
       "Covers the month that holds yesterday, to yesterday.",
       {{5, 1}}},
      {"all data collected",
       {"HOURLY", "ALL", "--today=1994-03-02"},
       std::nullopt,
       Written("HOURALL"),
       "HOURALL",
       "Test BBS - calls by hour, 01/15/1993 to 03/02/1994",
       "Covers all data collected.",
       {{0, 1}, {5, 1}, {7, 6}, {12, 1}, {13, 3}, {23, 2}}},
      {"dates asked for",
       {"HOURLY", "QUERY", "--today=1994-03-02"},
       "02/22/1994\n02/28/1994\n",
       asked + Written("HOURQRY"),
       "HOURQRY",
       "Test BBS - calls by hour, 02/22/1994 to 02/28/1994",
       "Covers the dates asked for.",
       {{7, 6}, {13, 3}}},
      {"dates with one-digit parts, blanks and CR LF",
       {"HOURLY", "QUERY", "--today=1994-03-02"},
       " 2/22/1994 \r\n2/28/1994\r\n",
       asked + Written("HOURQRY"),
       "HOURQRY",
       "Test BBS - calls by hour, 02/22/1994 to 02/28/1994",
       "Covers the dates asked for.",
       {{7, 6}, {13, 3}}},
      {"the last answer without a line end",
       {"HOURLY", "QUERY", "--today=1994-03-02"},
       "02/22/1994\n02/28/1994",
       asked + Written("HOURQRY"),
       "HOURQRY",
       "Test BBS - calls by hour, 02/22/1994 to 02/28/1994",
       "Covers the dates asked for.",
       {{7, 6}, {13, 3}}},
      {"dates given as arguments",
       {"HOURLY", "QUERY", "02/22/1994", "2/28/1994", "--today=1994-03-02"},
       std::nullopt,
       Written("HOURQRY"),
       "HOURQRY",
       "Test BBS - calls by hour, 02/22/1994 to 02/28/1994",
       "Covers the dates asked for.",
       {{7, 6}, {13, 3}}},
      {"dates given reaching past today",
       {"hourly", "query", "03/01/1994", "12/31/1994", "--today=1994-03-02"},
       std::nullopt,
       Written("HOURQRY"),
       "HOURQRY",
       "Test BBS - calls by hour, 03/01/1994 to 03/02/1994",
       "Covers the dates asked for, to today.",
       {{0, 1}, {12, 1}, {23, 2}}},
      {"one day asked for",
       {"HOURLY", "QUERY", "--today=1994-03-02"},
       "02/28/1994\n02/28/1994\n",
       asked + Written("HOURQRY"),
       "HOURQRY",
       "Test BBS - calls by hour, 02/28/1994",
       "Covers the dates asked for.",
       {{13, 3}}},
      {"bad dates are asked again",
       {"HOURLY", "QUERY", "--today=1994-03-02"},
       "02/30/1994\n\n02/22/94\n02/22/1994\n13/01/1994\nsoon\n02/28/1994\n",
       "Start date (MM/DD/YYYY): "
       "Please enter a date as MM/DD/YYYY, for example 12/31/1994.\n"
       "Start date (MM/DD/YYYY): "
       "Please enter a date as MM/DD/YYYY, for example 12/31/1994.\n"
       "Start date (MM/DD/YYYY): "
       "Please enter a date as MM/DD/YYYY, for example 12/31/1994.\n"
       "Start date (MM/DD/YYYY): End date (MM/DD/YYYY): "
       "Please enter a date as MM/DD/YYYY, for example 12/31/1994.\n"
       "End date (MM/DD/YYYY): "
       "Please enter a date as MM/DD/YYYY, for example 12/31/1994.\n"
       "End date (MM/DD/YYYY): " +
           Written("HOURQRY"),
       "HOURQRY",
       "Test BBS - calls by hour, 02/22/1994 to 02/28/1994",
       "Covers the dates asked for.",
       {{7, 6}, {13, 3}}},
      {"a start after the end asks for both again",
       {"HOURLY", "QUERY", "--today=1994-03-02"},
       "02/28/1994\n02/22/1994\n02/23/1994\n03/01/1994\n",
       asked + "The start date is after the end date; please enter both again.\n" + asked +
           Written("HOURQRY"),
       "HOURQRY",
       "Test BBS - calls by hour, 02/23/1994 to 03/01/1994",
       "Covers the dates asked for.",
       {{0, 1}, {7, 1}, {13, 3}, {23, 2}}},
  };
  // A fresh directory and database for each case: the check at the end, that no other range's file
  // exists, would otherwise meet the files of earlier cases.
  for (const HourlyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Collected(dir, HourlyDat());

    const RunResult run = Kestrix(dir, c.args, c.input);

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kReportsBanner + c.console) << Escaped(run.output);
    const ReportFiles files = ReadReport(dir.path(), c.base);
    const std::vector<std::string> lines = Lines(files.txt);
    // The report has 32 lines: title, range covered, two lines of heading, the 24 rows at 4 to 27,
    // an empty line, then total, average and busiest hour at 29 to 31. The assertion also guards
    // the indexing that follows.
    ASSERT_EQ(lines.size(), 32u) << Escaped(files.txt);
    EXPECT_EQ(lines[0], c.title);
    EXPECT_EQ(lines[1], c.covers);
    long long total = 0;
    for (int hour = 0; hour < 24; ++hour) {
      char label[8];
      std::snprintf(label, sizeof label, "%02d:00", hour);
      // Reads just the label and the count; the bar after them is left to other tests. A row that
      // ends after its label leaves `shown` at -1, which matches no count, so a missing number is
      // not taken for zero.
      std::istringstream row(lines[4 + static_cast<std::size_t>(hour)]);
      std::string shown_label;
      long long shown = -1;
      row >> shown_label >> shown;
      const auto expected = c.calls.find(hour);
      // An hour that the case does not name must be shown with 0, so a call landing in a wrong
      // hour fails twice: there, and at the hour it is missing from.
      const long long calls = expected == c.calls.end() ? 0 : expected->second;
      EXPECT_EQ(shown_label, label);
      EXPECT_EQ(shown, calls) << "at " << label;
      total += calls;
    }
    EXPECT_EQ(lines[29], "Total calls: " + std::to_string(total));
    // Each range writes under a base name of its own, so a WEEK report does not replace
    // yesterday's DAY report. Looking for the other four .TXT files catches a report written under
    // the wrong name.
    for (const std::string other : {"HOURDAY", "HOURWEEK", "HOURMON", "HOURALL", "HOURQRY"}) {
      if (other != c.base) {
        EXPECT_FALSE(fs::exists(dir / (other + ".TXT"))) << other;
      }
    }
  }
}

// The input runs out at each point where the dialogue can stand. `console` is what is printed up
// to then; the line end after the last prompt comes from the program, which closes the open line
// before its message. The status is 1, so a batch file can tell that no report was made.
TEST(KestrixReports, QueryWithoutAnswersWritesNothing) {
  const struct {
    const char* name;
    std::string input;
    std::string console;
  } cases[] = {
      {"no input at all", "", "Start date (MM/DD/YYYY): \n"},
      {"input ending after the start date", "02/22/1994\n",
       "Start date (MM/DD/YYYY): End date (MM/DD/YYYY): \n"},
      {"input ending after a bad date", "02/30/1994\n",
       "Start date (MM/DD/YYYY): Please enter a date as MM/DD/YYYY, for example 12/31/1994.\n"
       "Start date (MM/DD/YYYY): \n"},
      {"input ending after a start after the end", "02/28/1994\n02/22/1994\n",
       "Start date (MM/DD/YYYY): End date (MM/DD/YYYY): "
       "The start date is after the end date; please enter both again.\n"
       "Start date (MM/DD/YYYY): \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Collected(dir, HourlyDat());
    // Taken after the collection, so it holds the settings and the database; equal again after the
    // run, it shows that not even a temporary file was left behind.
    const auto before = Listing(dir.path());

    const RunResult run = Kestrix(dir, {"HOURLY", "QUERY", "--today=1994-03-02"}, c.input);

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, kReportsBanner + c.console + "No dates given; no report written.\n")
        << Escaped(run.output);
    EXPECT_EQ(Listing(dir.path()), before) << testing::Joined(Listing(dir.path()));
  }
}

// A report of nothing from a database that holds calls says which dates it holds.
TEST(KestrixReports, EmptyRanges) {
  // These are the dates of the earliest and the latest call of HourlyDat, whatever range the
  // report asked for. The line is only expected where the report counts nothing while the database
  // holds calls.
  const std::string kHeld =
      "KESTRIX.DB holds calls from 01/15/1993 to 03/02/1994; this report counts none of them.\n";
  // The ranges miss the data in different ways: long after it, between its two groups of calls,
  // and wholly after today. As of 02/01/1994, 13 of the 14 calls lie after today and the remaining
  // one, of January 1993, is not yesterday's, so both lines are said, the one about later calls
  // first.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string base;
    std::string noun;
    std::string said;  // on the console before the files are named
  } cases[] = {
      {"daily", {"DAILY", "--today=2000-01-01"}, std::nullopt, "DAILY", "day", kHeld},
      {"monthly", {"MONTHLY", "--today=1999-06-10"}, std::nullopt, "MONTHLY", "month", kHeld},
      {"hourly for yesterday",
       {"HOURLY", "DAY", "--today=1994-02-01"},
       std::nullopt,
       "HOURDAY",
       "hour",
       AfterToday(13, "02/01/1994") + kHeld},
      {"hourly for dates asked for, all after today",
       {"HOURLY", "QUERY", "--today=1994-03-02"},
       "06/01/1994\n06/30/1994\n",
       "HOURQRY",
       "hour",
       "Start date (MM/DD/YYYY): End date (MM/DD/YYYY): " + kHeld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Collected(dir, HourlyDat());

    const RunResult run = Kestrix(dir, c.args, c.input);

    // A report of nothing is still a report: the status is 0 and the files are written, unlike a
    // run that finds no database.
    EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
    EXPECT_EQ(run.output, kReportsBanner + c.said + Written(c.base)) << Escaped(run.output);
    const ReportFiles files = ReadReport(dir.path(), c.base);
    const std::vector<std::string> lines = Lines(files.txt);
    ASSERT_EQ(lines.size(), 32u) << Escaped(files.txt);
    for (std::size_t i = 4; i < 28; ++i) {
      EXPECT_TRUE(lines[i].ends_with("     0")) << Escaped(lines[i]);
      EXPECT_EQ(lines[i].find('#'), std::string::npos) << Escaped(lines[i]);
    }
    // 0xDB is the full block and 0xDD the left half block of code page 437, the characters the
    // .ASC bars are drawn with; a count of zero must draw neither.
    EXPECT_EQ(CountOf(files.asc, '\xDB') + CountOf(files.asc, '\xDD'), 0u);
    EXPECT_EQ(lines[28], "");
    EXPECT_EQ(lines[29], "Total calls: 0");
    // With no calls there is nothing to divide and no busiest row, so the report shows an average
    // of 0.0 and says "none, no calls" instead of naming the first row.
    EXPECT_EQ(lines[30], "Average per " + c.noun + ": 0.0");
    EXPECT_EQ(lines[31], "Busiest " + c.noun + ": none, no calls");
  }
}

// The bars of every width and count are in report_render_test.cpp; here, the default
// width, and the widest against the labels the program makes.
TEST(KestrixReports, BusiestBarFillsTheWidthWithinTheLine) {
  // Four calls against one give the smaller bar a quarter of the larger. With 50 columns that is
  // 12.5, shown as 13 characters in .TXT and as 12 full blocks and a half block in .ASC.
  const std::string dat = Repeat("01/02/1994,10", 4) + "01/01/1994,11\r\n";
  // In the second case a width of 60 does not fit: 79 columns less the 21 of label and count leave
  // 58. The bar of one call is then 58 / 4 = 14.5, so 15 characters in .TXT, or 14 blocks and a
  // half. The expected lengths thus also show that the small bar is scaled from the shortened
  // width, not from 60, which would give 15 full blocks.
  const struct {
    const char* name;
    std::string bar_width;  // "" leaves it to the default, 50
    std::string dat;
    std::vector<std::string> args;
    std::string base;
    std::string busiest;  // the label of its row
    std::size_t bar;      // its length in characters
    // A row with a single call out of four or more: its label, and its bar in .TXT
    // characters and in .ASC full blocks and a half block.
    std::string one_call;
    std::size_t one_hashes, one_full;
    bool one_half;
  } cases[] = {
      {"the default width",
       "",
       dat,
       {"DAILY", "--today=1994-01-03"},
       "DAILY",
       "01/02/1994 Sun",
       50,
       "01/01/1994 Sat",
       13,
       12,
       true},
      // The label and count columns of a daily row take 21 characters, of a monthly one 24.
      {"the widest daily bar stops at the line's end",
       "60",
       dat,
       {"DAILY", "--today=1994-01-03"},
       "DAILY",
       "01/02/1994 Sun",
       58,
       "01/01/1994 Sat",
       15,
       14,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Without a width in the case, the BarWidth line is left out altogether instead of being
    // written empty, because the default is meant to apply when the key is not there.
    Collected(dir, c.dat,
              "[Kestrix]\r\nBBSName=Test BBS\r\n" +
                  (c.bar_width.empty() ? "" : "BarWidth=" + c.bar_width + "\r\n"));

    const RunResult run = Kestrix(dir, c.args);

    EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
    const ReportFiles files = ReadReport(dir.path(), c.base);
    const std::string txt_row = RowOf(files.txt, c.busiest);
    const std::string asc_row = RowOf(files.asc, c.busiest);
    // Counting the marks and checking how the row ends are both needed: the count shows that there
    // is no stray mark elsewhere, and the ending, with its blank, that the bar is one unbroken run
    // up to the end of the line.
    EXPECT_EQ(CountOf(txt_row, '#'), c.bar) << txt_row;
    EXPECT_TRUE(txt_row.ends_with(std::string(" ").append(c.bar, '#'))) << txt_row;
    EXPECT_TRUE(asc_row.ends_with(std::string(" ").append(c.bar, '\xDB'))) << Escaped(asc_row);
    // The row with one call keeps a bar, however short.
    if (!c.one_call.empty()) {
      const std::string one = RowOf(files.txt, c.one_call);
      EXPECT_TRUE(one.ends_with("     1 " + std::string(c.one_hashes, '#'))) << one;
      const std::string one_asc = RowOf(files.asc, c.one_call);
      EXPECT_TRUE(one_asc.ends_with("     1 " + std::string(c.one_full, '\xDB') +
                                    (c.one_half ? "\xDD" : "")))
          << Escaped(one_asc);
    }
  }
}

// No report counts a call dated after today, be it later today's month or in another year:
// every report counts its rows up to today at most.
TEST(KestrixReports, NoCallAfterToday) {
  // 31 calls: 16 last month, 1 yesterday, 2 today, 4 later this month and 8 next year. The group
  // sizes differ so that a wrong total tells which group slipped in: reports to yesterday count
  // 17, those that may include today 19, and 12 are always reported as later than 03/15.
  const std::string dat = Repeat("02/20/1994,09", 16) +  // last month
                          "03/14/1994,10\r\n" +          // yesterday
                          Repeat("03/15/1994,11", 2) +   // today
                          Repeat("03/20/1994,12", 4) +   // later this month
                          Repeat("01/10/1995,13", 8);    // next year
  const std::string today = "--today=1994-03-15";
  const std::string query = "Test BBS - calls by hour, ";
  // `total` is 17 where the range ends yesterday and 19 where it may reach today; March up to
  // today gives 1 + 2 = 3. A query whose end is cut back to today says so in its second line,
  // while one that ends on today of itself does not. One that starts after today is not cut: it
  // keeps its dates in the title and counts 0.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string base;
    long long total;
    std::string title;  // "" where the report's own test covers it and the next line
    std::string covers;
  } cases[] = {
      {"daily", {"DAILY", today}, std::nullopt, "DAILY", 17, "", ""},
      {"monthly, counted to yesterday", {"MONTHLY", today}, std::nullopt, "MONTHLY", 17, "", ""},
      {"hourly for yesterday", {"HOURLY", "DAY", today}, std::nullopt, "HOURDAY", 1, "", ""},
      {"hourly for the last 7 days",
       {"HOURLY", "WEEK", today},
       std::nullopt,
       "HOURWEEK",
       1,
       "",
       ""},
      {"hourly for the month to yesterday",
       {"HOURLY", "MONTH", today},
       std::nullopt,
       "HOURMON",
       1,
       query + "03/01/1994 to 03/14/1994",
       "Covers the month that holds yesterday, to yesterday."},
      {"hourly for all data",
       {"HOURLY", "ALL", today},
       std::nullopt,
       "HOURALL",
       19,
       query + "02/20/1994 to 03/15/1994",
       "Covers all data collected."},
      {"hourly for dates to the end of the year",
       {"HOURLY", "QUERY", today},
       "02/01/1994\n12/31/1994\n",
       "HOURQRY",
       19,
       query + "02/01/1994 to 03/15/1994",
       "Covers the dates asked for, to today."},
      {"hourly for this whole month",
       {"HOURLY", "QUERY", today},
       "03/01/1994\n03/31/1994\n",
       "HOURQRY",
       3,
       query + "03/01/1994 to 03/15/1994",
       "Covers the dates asked for, to today."},
      {"hourly for two whole years",
       {"HOURLY", "QUERY", today},
       "01/01/1994\n12/31/1995\n",
       "HOURQRY",
       19,
       query + "01/01/1994 to 03/15/1994",
       "Covers the dates asked for, to today."},
      {"hourly for dates up to today",
       {"HOURLY", "QUERY", today},
       "03/15/1994\n03/15/1994\n",
       "HOURQRY",
       2,
       query + "03/15/1994",
       "Covers the dates asked for."},
      {"hourly for dates all after today",
       {"HOURLY", "QUERY", today},
       "03/16/1994\n01/31/1995\n",
       "HOURQRY",
       0,
       query + "03/16/1994 to 01/31/1995",
       "Covers the dates asked for, all after today."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Collected(dir, dat);

    const RunResult run = Kestrix(dir, c.args, c.input);

    EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
    // Only the start and the end of the output are compared, because QUERY prints its prompts
    // between them, and the query without calls also the line about the dates the database holds.
    EXPECT_TRUE(run.output.starts_with(kReportsBanner + AfterToday(12, "03/15/1994")))
        << Escaped(run.output);
    EXPECT_TRUE(run.output.ends_with(Written(c.base))) << Escaped(run.output);
    const ReportFiles files = ReadReport(dir.path(), c.base);
    EXPECT_EQ(RowOf(files.txt, "Total calls:"), "Total calls: " + std::to_string(c.total));
    const std::vector<std::string> lines = Lines(files.txt);
    // Guards the two lines looked at next; a case with an empty title leaves them to the test of
    // that report.
    ASSERT_GE(lines.size(), 2u);
    if (!c.title.empty()) {
      EXPECT_EQ(lines[0], c.title);
      EXPECT_EQ(lines[1], c.covers);
    }
  }

  // Calls only after today are no data yet for HOURLY ALL.
  TempDir later;
  // As of 02/19/1994 all 31 calls lie in the future. HOURLY ALL takes its range from the data, so
  // with none up to today it has no range to show and ends like a run without a database, after
  // first saying how many later calls there are.
  Collected(later, dat);
  const RunResult all = Kestrix(later, {"HOURLY", "ALL", "--today=1994-02-19"});
  EXPECT_EQ(all.exit_status, 1);
  // kNoDataYet starts with the banner, which the run prints once, so it is cut off here.
  EXPECT_EQ(all.output, kReportsBanner + AfterToday(31, "02/19/1994") +
                            testing::kNoDataYet.substr(kReportsBanner.size()))
      << Escaped(all.output);
  EXPECT_FALSE(fs::exists(later / "HOURALL.TXT"));
}

// A wrong clock (DOSBox's host clock, a dead CMOS battery's 1980) is said in one line on
// every report run, and a report of nothing from a database of calls says which dates it
// holds; neither changes the exit status.
TEST(KestrixReports, DatesTheDatabaseHolds) {
  // Eight calls in all. As of 01/03/1994 the 3 of 01/04 and the one of 1995 are later, 4 in total;
  // as of 01/04/1980 all 8 are.
  const std::string dat = Repeat("01/02/1994,10", 2) + Repeat("01/03/1994,11", 2) +  // today
                          Repeat("01/04/1994,12", 3) + "02/01/1995,13\r\n";
  const std::string held =
      "KESTRIX.DB holds calls from 01/02/1994 to 02/01/1995; this report counts none of them.\n";
  // The two lines are independent: a wrong clock in the past gives both, a day long after the
  // calls only the second, and a day among them only the first. Each names the dates differently
  // from the other, so the texts in `said` also pin their order.
  const struct {
    const char* name;
    std::string ini;
    std::string dat;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string said;  // on the console before the files are named
    std::string base;
  } cases[] = {
      {"calls after today",
       kTestIni,
       dat,
       {"DAILY", "--today=1994-01-03"},
       std::nullopt,
       AfterToday(4, "01/03/1994"),
       "DAILY"},
      {"one call after today, the database named as set",
       kTestIni + "Database=data/CALLS.DB\r\n",
       "01/02/1994,10\r\n01/05/1994,10\r\n",
       {"MONTHLY", "--today=1994-01-03"},
       std::nullopt,
       AfterToday(1, "01/03/1994", "data/CALLS.DB"),
       "MONTHLY"},
      {"today's calls are not after today",
       kTestIni,
       Repeat("01/03/1994,11", 2),
       {"HOURLY", "ALL", "--today=1994-01-03"},
       std::nullopt,
       "",
       "HOURALL"},
      {"before the dates are asked for",
       kTestIni,
       dat,
       {"HOURLY", "QUERY", "--today=1994-01-03"},
       "01/01/1994\n01/03/1994\n",
       AfterToday(4, "01/03/1994") + "Start date (MM/DD/YYYY): End date (MM/DD/YYYY): ",
       "HOURQRY"},
      {"a clock of 1980: every call after today, none in the report",
       kTestIni,
       dat,
       {"DAILY", "--today=1980-01-04"},
       std::nullopt,
       AfterToday(8, "01/04/1980") + held,
       "DAILY"},
      {"a report of nothing long after the calls",
       kTestIni,
       dat,
       {"HOURLY", "WEEK", "--today=1996-06-01"},
       std::nullopt,
       held,
       "HOURWEEK"},
      {"calls of one date only",
       kTestIni,
       Repeat("01/02/1994,10", 2),
       {"DAILY", "--today=1995-01-03"},
       std::nullopt,
       "KESTRIX.DB holds calls of 01/02/1994 only; this report counts none of them.\n",
       "DAILY"},
      {"a database without calls says nothing of dates",
       kTestIni,
       "not a call\r\n",
       {"DAILY", "--today=1994-01-03"},
       std::nullopt,
       "",
       "DAILY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Made for each case, although only one keeps its database there, because COLLECT refuses to
    // run when the directory named for the database does not exist.
    fs::create_directory(dir / "data");
    Collected(dir, c.dat, c.ini);

    const RunResult run = Kestrix(dir, c.args, c.input);

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kReportsBanner + c.said + Written(c.base)) << Escaped(run.output);
    EXPECT_TRUE(fs::exists(dir / (c.base + ".TXT")));
  }
}

// A BBS name of the longest kind still leaves the dates of an hourly report in its title.
TEST(KestrixReports, LongNameKeepsTheDatesInTheTitle) {
  // Forty characters is the most BBSName may have. The usual hourly title would then take 40 for
  // the name, 18 for the words between and 24 for the dates, 82 in all and so past 79 columns. The
  // test asks only that the name opens the title and the dates are in it whole, and leaves open
  // how the words between give way.
  const std::string name(40, 'N');
  for (const auto& [args, dates] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"HOURLY", "WEEK", "--today=1994-03-02"}, "02/23/1994 to 03/01/1994"},
           {{"HOURLY", "ALL", "--today=1994-03-02"}, "01/15/1993 to 03/02/1994"}}) {
    SCOPED_TRACE(args[1]);
    TempDir dir;
    Collected(dir, HourlyDat(), "[Kestrix]\r\nBBSName=" + name + "\r\n");
    const RunResult run = Kestrix(dir, args);
    EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
    const std::string base = args[1] == "WEEK" ? "HOURWEEK" : "HOURALL";
    const ReportFiles files = ReadReport(dir.path(), base);
    const std::string title = Lines(files.txt).at(0);
    EXPECT_TRUE(title.starts_with(name)) << title;
    EXPECT_NE(title.find(dates), std::string::npos) << "title: " << title;
  }
}

// A report is replaced whole or not at all. Whatever fails or breaks a run, its files (the
// three text files, and with the web page its page and INDEX.HTM) are all old or all new,
// and no temporary file or copy is left; killed dead, a run leaves each file old or new. A
// later run writes the report anew over whatever was left. The other files stay as they
// are: with the web page, another report's page that the index reads; without it, an
// INDEX.HTM of an earlier run.
TEST(KestrixReports, AStoppedRunLeavesNoPartFile) {
  const std::string web = kTestIni + "WebPage=Yes\r\n";
  // `files` lists the names in the order in which the run renames them into place; the test pairs
  // the n-th rename with the n-th name. INDEX.HTM must stay last in the forms with a web page,
  // because news.back() is taken for the index.
  const struct {
    const char* name;
    std::string report;  // the command, and the files' base name
    std::string ini;
    std::vector<std::string> files;
    bool keep_monthly_page;  // else an older INDEX.HTM stands by
  } forms[] = {
      {"the text files", "DAILY", kTestIni, {"DAILY.TXT", "DAILY.ASC", "DAILY.ANS"}, false},
      {"with the web page",
       "DAILY",
       web,
       {"DAILY.TXT", "DAILY.ASC", "DAILY.ANS", "DAILY.HTM", "INDEX.HTM"},
       true},
      // A report with a column more, and the week's map, are written the same way.
      {"YEARLY's text files",
       "YEARLY",
       kTestIni,
       {"YEARLY.TXT", "YEARLY.ASC", "YEARLY.ANS"},
       false},
      {"BUSY with the web page",
       "BUSY",
       web,
       {"BUSY.TXT", "BUSY.ASC", "BUSY.ANS", "BUSY.HTM", "INDEX.HTM"},
       true},
  };
  long faults = 0;
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const std::size_t parts = form.files.size();
    // An undisturbed run makes the contents that count as new. They depend only on the database,
    // the settings and the day, which is why the same bytes can be demanded of each later run with
    // the same three.
    TempDir clean;
    Collected(clean, DailyDat(), form.ini);
    // Run before the report under test: with WebPage set it leaves MONTHLY.HTM, which the later
    // run's index then reads and links to. In the opposite order the index kept as the expected
    // one would have been written by MONTHLY.
    ASSERT_EQ(Kestrix(clean, {"MONTHLY", "--today=1994-01-03"}).exit_status, 0);
    ASSERT_EQ(Kestrix(clean, {form.report, "--today=1994-01-03"}).exit_status, 0);
    ReadReport(clean.path(), form.report);
    std::vector<std::string> news, olds;
    // `tidy` becomes the full list of names allowed in the directory after a run: settings,
    // database, the report's own files and the bystanders. MONTHLY's text files are left out,
    // since prepare does not copy them.
    std::set<std::string> tidy = {kIni, kDb};
    for (const std::string& name : form.files) {
      news.push_back(ReadBytes(clean / name).value_or(""));
      // Each older file names itself, so a file that ends up under another's name is noticed as
      // well as one that is changed.
      olds.push_back("an older report, " + name + "\r\n");
      tidy.insert(name);
    }
    std::map<std::string, std::string> bystanders;
    if (form.keep_monthly_page) {
      bystanders["MONTHLY.HTM"] = ReadBytes(clean / "MONTHLY.HTM").value_or("");
      // The index it is to be lists the page it reads.
      ASSERT_NE(news.back().find("href=\"MONTHLY.HTM\""), std::string::npos);
    } else {
      bystanders["INDEX.HTM"] = "an older index\r\n";
    }
    for (const auto& [name, bytes] : bystanders) tidy.insert(name);

    // Builds the same starting state for the traced run and for each faulted one. They must agree
    // exactly: operation n of a faulted run is only known to be ops[n - 1] as long as both runs do
    // the same things in the same order up to there.
    const auto prepare = [&](const TempDir& dir) {
      for (const char* name : {kIni, kDb}) fs::copy_file(clean / name, dir / name);
      for (std::size_t i = 0; i < parts; ++i) WriteBytes(dir / form.files[i], olds[i]);
      for (const auto& [name, bytes] : bystanders) WriteBytes(dir / name, bytes);
    };
    TempDir traced;
    prepare(traced);
    // The build that can fail an operation also lists those it performs. This first run gets no
    // fault, must succeed, and supplies the numbers at which the loops below stop the later ones.
    const testing::TracedRun traced_run =
        testing::RunTraced(kKestrixFaulty, traced.path(), {form.report, "--today=1994-01-03"});
    ASSERT_EQ(traced_run.result.exit_status, 0);
    const std::vector<testing::TracedOperation>& ops = traced_run.ops;
    // Operations are counted from 1: the renames that put the new files in place, and the
    // first file made (what comes before it only tidies up, or reads).
    std::vector<std::size_t> renames;
    std::size_t first_made = 0;
    bool page_read = false;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].kind == "rename") renames.push_back(i + 1);
      if (ops[i].kind == "create" && first_made == 0) first_made = i + 1;
      page_read = page_read || (ops[i].kind == "read" && ops[i].target == "MONTHLY.HTM");
    }
    // One rename for each file, no more and no fewer; the loop below indexes renames by file and
    // would pair the wrong ones otherwise.
    ASSERT_EQ(renames.size(), parts);
    ASSERT_GT(first_made, 0u);
    // The run must read MONTHLY.HTM exactly when an index is made from it. If it did not, a fault
    // at that read would go untested without anyone noticing.
    EXPECT_EQ(page_read, form.keep_monthly_page);

    for (const std::string fault : {"EIO", "SIGINT", "SIGKILL"}) {
      // Goes through each operation of the traced run, one fresh directory and one fault at a
      // time, so the number of runs is three times the number of operations for each form.
      for (std::size_t n = 1; n <= ops.size(); ++n) {
        const testing::TracedOperation& op = ops[n - 1];
        SCOPED_TRACE(fault + " at operation " + std::to_string(n) + ": " + op.kind + " " +
                     op.target);
        TempDir dir;
        prepare(dir);
        const RunResult run = testing::Run(
            kKestrixFaulty,
            {.dir = dir.path(),
             .args = {form.report, "--today=1994-01-03"},
             .env = {{"KESTRIX_FAULT", fault}, {"KESTRIX_FAULT_AT", std::to_string(n)}}});
        ++faults;
        // A remove before the first file is made clears away what an earlier run may have left.
        // The fault lands before any report file is touched, and the two helpers are told so,
        // because it is judged differently from a fault in the writing itself.
        const bool tidying = op.kind == "remove" && n < first_made;
        testing::ExpectStoppedRunEnds(run, fault, op, tidying);
        for (std::size_t i = 0; i < parts; ++i) {
          // Takes both the file's own rename and the last one: a killed run may leave some files
          // new and others old, each depending on its own rename, while after an error or an
          // interrupt the files must agree, so there the state of the whole set decides.
          const bool is_new = testing::NewAfterStop(fault, n, tidying, renames[i], renames.back());
          const std::optional<std::string> now = ReadBytes(dir / form.files[i]);
          EXPECT_TRUE(now == (is_new ? news[i] : olds[i]))
              << form.files[i] << " should be " << (is_new ? "new" : "old") << ":\n"
              << EscapedFile(now);
        }
        for (const auto& [name, bytes] : bystanders) {
          EXPECT_TRUE(ReadBytes(dir / name) == bytes) << name << " has changed";
        }
        // A killed process cannot clean up after itself, so temporary files may remain after
        // SIGKILL; the run further down has to remove them.
        if (fault != "SIGKILL") {
          EXPECT_EQ(Listing(dir.path()), tidy) << testing::Joined(Listing(dir.path()));
        }
        // Uses the shipped program, with no fault, in the directory as the stopped run left it. It
        // has to bring the files to the new contents and the listing back to the tidy one,
        // whatever was lying about.
        const RunResult again = Kestrix(dir, {form.report, "--today=1994-01-03"});
        EXPECT_EQ(again.exit_status, 0) << Escaped(again.output);
        EXPECT_EQ(Listing(dir.path()), tidy) << testing::Joined(Listing(dir.path()));
        for (std::size_t i = 0; i < parts; ++i) {
          EXPECT_TRUE(ReadBytes(dir / form.files[i]) == news[i]) << form.files[i];
        }
      }
    }
  }
  std::cout << "report fault points exercised: " << faults << "\n";
  // Keeps the test from passing without having tried a single fault, as it would if the trace came
  // back empty.
  EXPECT_GT(faults, 0);
}

// One setting of ReportDir. `report_dir` is the text in KESTRIX.INI, `where` the directory it
// means in the form std::filesystem takes here; they differ in the cases with backslashes or a
// separator at the end.
struct ReportDirCase {
  const char* name;
  std::string report_dir;
  std::string where;        // the directory the files go to, "" for the current one
  std::string console;      // after the banner
  bool long_names = false;  // a name passes 79 columns: its line is the only one that may
};

// ReportDir's case run as DAILY: the files in their place, the console line as expected,
// and no line past 79 columns but one that holds a single name too long for any.
void ExpectReportsIn(const ReportDirCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  // Made before the collection, not just before the report, since COLLECT too stops when ReportDir
  // names a directory that is not there.
  if (!c.where.empty()) fs::create_directories(dir / c.where);
  Collected(dir, DailyDat(), kTestIni + "ReportDir=" + c.report_dir + "\r\n");
  const RunResult run = Kestrix(dir, {"DAILY", "--today=1994-01-03"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, kReportsBanner + c.console) << Escaped(run.output);
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // A line holds one name when it has no blank at all, or only the one after a leading "and".
    // With 70 letters for the directory, the last such line has 4 + 70 + 1 + 10 = 85 characters
    // and is allowed; a longer line with two names on it is not.
    const bool one_name = line.find(' ') == std::string::npos ||
                          (line.starts_with("and ") && line.find(' ', 4) == std::string::npos);
    EXPECT_TRUE(line.size() <= 79 || (c.long_names && one_name)) << line;
  }
  const fs::path where = c.where.empty() ? dir.path() : dir / c.where;
  EXPECT_EQ(ReadReport(where, "DAILY").txt, Fixture("daily_1994-01-03.txt"));
  if (!c.where.empty()) {
    // Looks only at the test's own directory, not below it: the files must be in ReportDir and not
    // also where the program was started.
    for (const std::string& name : Listing(dir.path())) {
      EXPECT_EQ(name.find("DAILY"), std::string::npos) << name << " in the current directory";
    }
  }
}

// Report files go into ReportDir with or without a separator at its end, and the console
// names them joined by the system's own separator, broken between names where a line would
// pass 79 columns.
TEST(KestrixReports, ReportDirectory) {
  const std::string sep(1, testing::ShownSeparator());
  const std::string deep = "WEBSITE/BBS/STATS/CALLS";
  // The stem of `deep` has 24 characters, so each name has 33. The first line up to its comma
  // takes 18 + 33 + 1 = 52, and another name would bring it to 86, past 79. The second line fits
  // with 2 + 33 + 5 + 33 + 1 = 74.
  const auto broken = [](const std::string& stem) {
    return "Report written to " + stem + "DAILY.TXT,\n  " + stem + "DAILY.ASC and " + stem +
           "DAILY.ANS.\n";
  };
  // A separator written in the setting is kept and no second one added; without one, the system's
  // is put in. The current directory as "." adds nothing to the names, while "./" is shown as it
  // was written.
  const std::vector<ReportDirCase> cases = {
      {"a subdirectory", "out", "out", Written("out" + sep + "DAILY")},
      {"a subdirectory with a slash", "out/", "out", Written("out/DAILY")},
      {"the current directory", ".", "", Written("DAILY")},
      {"the current directory with a slash", "./", "", Written("./DAILY")},
      {"deep: the line broken after a name", deep, deep, broken(deep + sep)},
      {"deep, with a slash at its end", deep + "/", deep, broken(deep + "/")},
  };
  for (const ReportDirCase& c : cases) ExpectReportsIn(c);
}

TEST(KestrixReports, ReportDirectoryWrittenWithBackslashes) {
  if (!testing::OnWindows() && !testing::OnDos()) {
    GTEST_SKIP() << "a backslash is no separator on Linux, but a character of a name";
  }
  const std::string deep = "WEBSITE\\BBS\\STATS\\CALLS";
  // In the last case the separators are shown as written, even doubled. Each name has 23
  // characters, so two of them fit on the first line, 66 columns, and the line breaks before "and"
  // instead of after the first name as in the case above it.
  const std::vector<ReportDirCase> cases = {
      {"a backslash at its end", "OUT\\", "OUT", Written("OUT\\DAILY")},
      {"backslashes, and none at its end", deep, "WEBSITE/BBS/STATS/CALLS",
       "Report written to " + deep + "\\DAILY.TXT,\n  " + deep + "\\DAILY.ASC and " + deep +
           "\\DAILY.ANS.\n"},
      {"both separators, doubled", "WEBSITE/\\BBS\\\\", "WEBSITE/BBS",
       "Report written to WEBSITE/\\BBS\\\\DAILY.TXT, WEBSITE/\\BBS\\\\DAILY.ASC\n"
       "  and WEBSITE/\\BBS\\\\DAILY.ANS.\n"},
  };
  for (const ReportDirCase& c : cases) ExpectReportsIn(c);
}

// A name longer than a console line has a line of its own.
TEST(KestrixReports, ReportDirectoryLongerThanALine) {
  if (testing::OnDos()) GTEST_SKIP() << "DOS takes no name longer than 8.3 characters";
  const std::string sep(1, testing::ShownSeparator());
  // With a separator and "DAILY.TXT" the name has 80 characters, one more than a line may have, so
  // no break can bring it within 79 columns.
  const std::string name = std::string(70, 'R');
  const std::string stem = name + sep;
  ExpectReportsIn({"one name a line", name, name,
                   "Report written to\n" + stem + "DAILY.TXT,\n" + stem + "DAILY.ASC\nand " + stem +
                       "DAILY.ANS.\n",
                   true});
}

// A ReportDir that is not there is told as the setting it is, before a report is made.
TEST(KestrixReports, ReportDirectoryMissing) {
  TempDir dir;
  // Collects with plain settings first and only then writes the ones that name a missing
  // directory; COLLECT would refuse those, and the reports would find no database.
  Collected(dir, DailyDat());
  WriteBytes(dir / kIni, kTestIni + "; where the web server looks\r\nReportDir=www/bbs\r\n");
  const auto before = Listing(dir.path());
  // The line in the message counts comments too: three lines of kTestIni, the remark, and
  // ReportDir as the fifth. Two commands are run because the check comes before any report is
  // chosen or read.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"DAILY", "--today=1994-01-03"}, {"HOURLY", "ALL"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult run = Kestrix(dir, args);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, kReportsBanner + "KESTRIX.INI line 5: ReportDir www/bbs does not exist\n")
        << Escaped(run.output);
    EXPECT_EQ(Listing(dir.path()), before);
  }
}

TEST(KestrixReports, ReportDirectoryNotWritable) {
  if (testing::OnDos()) {
    GTEST_SKIP() << "DOS has no directories that a user may not write to, and DOSBox calls "
                    "the file it cannot make there missing (002)";
  }
  TempDir dir;
  fs::create_directory(dir / "out");
  Collected(dir, DailyDat(), kTestIni + "ReportDir=out\r\n");
  WriteBytes(dir / "out" / "DAILY.TXT", "an older report\r\n");
  using fs::perms;
  // Read and search permission stay, so the directory and the old report can still be looked at;
  // without write permission no file in it can be made, renamed or removed. The old file is
  // written before this, while that is still possible.
  fs::permissions(dir / "out", perms::owner_read | perms::owner_exec | perms::group_read |
                                   perms::group_exec | perms::others_read | perms::others_exec);
  // Run unprivileged because a root user is not held back by permission bits, and tests are often
  // run as root in a container.
  const RunResult run = testing::Run(
      kKestrix, {.dir = dir.path(), .args = {"DAILY", "--today=1994-01-03"}, .unprivileged = true});
  // Given back before the checks, so that a failing one does not leave a directory that cannot be
  // emptied.
  fs::permissions(dir / "out", fs::perms::all);
  EXPECT_EQ(run.exit_status, 5);
  EXPECT_EQ(run.output, kReportsBanner +
                            "Runtime error 005 at 0006:0010.\n"
                            "A report file in out: access denied (read-only, in use, or not "
                            "allowed to this user). Check that ReportDir (KESTRIX.INI line 4) "
                            "names a directory that can be written, with room on its disk.\n")
      << Escaped(run.output);
  // The temporary file could not be made, so the older report is still there, whole, and nothing
  // else beside it.
  EXPECT_EQ(Listing(dir / "out"), std::set<std::string>{"DAILY.TXT"});
  EXPECT_EQ(ReadBytes(dir / "out" / "DAILY.TXT"), "an older report\r\n");
}

// --- What COLLECT takes -----------------------------------------------------------------

struct LineCase {
  // A line for COLLECT and its fate. `call` is the key under which Calls counts it, date and hour;
  // without one the line must turn up in KESTRIX.BAD, either as it is or as in_bad gives it.
  const char* name;
  std::string line;
  std::optional<std::pair<std::string, int>> call;   // nullopt: rejected
  std::optional<std::string> in_bad = std::nullopt;  // when rejected, if not the line itself
};

// The Windows or DOS program against this build's, run for run: the same console text
// (after CR LF), the same report files, web pages and KESTRIX.BAD, byte for byte, and the
// same calls counted.
TEST(KestrixReports, SameBytesAsTheLinuxBuild) {
  if (!testing::UnderEmulator()) {
    GTEST_SKIP() << "compares the Windows or DOS programs with this build";
  }
  // Two years of calls around a leap day and a year end, some lines rejected, a line
  // holding a Ctrl-Z and Ctrl-Zs at the end.
  std::string dat;
  // Makes 267 dates, with the day of the month held to 1 to 28 so that each is valid. Day 3 gives
  // "01/04/1995,03", written 1 + 3 = 4 times. Month and year turn at different points: days 732 to
  // 741 come out as December 1997, later than the 03/02/1997 of the runs, so calls after today are
  // in the comparison too.
  for (int day = 0; day < 800; day += 3) {
    const int month = day / 31 % 12 + 1, mday = day % 28 + 1, year = 1995 + day / 366;
    char line[32];
    std::snprintf(line, sizeof line, "%02d/%02d/%04d,%02d\r\n", month, mday, year, day % 24);
    // Takes the 13 characters of the call and drops the CR LF that snprintf wrote, because Repeat
    // adds one to each copy.
    dat += Repeat(std::string(line, 13), 1 + day % 5);
  }
  // The first of these is a real leap day and is accepted; the other four are rejected for the
  // day, the month, the hour and the form.
  dat += "02/29/1996,23\r\n02/29/1997,01\r\n13/01/1996,00\r\n01/01/1996,24\r\nrubbish\r\n";
  // The text after the Ctrl-Z is a string of its own because a hexadecimal escape takes in as many
  // hex digits as follow: "\x1A" directly before "after" would swallow the "af" as well.
  dat += "12/31/1996,23\r\n\x1A" + std::string("after a Ctrl-Z\r\n12/30/1996,22\r\n\x1A\x1A");
  // The order matters: the first COLLECT makes the database that the others read, the second finds
  // nothing new, and HOURLY without a range compares a refusal. REBUILD and the reports after it
  // work on the same database.
  const std::vector<std::vector<std::string>> runs = {
      {"COLLECT", "--today=1997-03-02"},        {"DAILY", "--today=1997-03-02"},
      {"MONTHLY", "--today=1997-03-02"},        {"HOURLY", "DAY", "--today=1997-01-01"},
      {"HOURLY", "WEEK", "--today=1996-03-02"}, {"HOURLY", "MONTH", "--today=1996-02-29"},
      {"HOURLY", "ALL", "--today=1997-03-02"},  {"COLLECT", "--today=1997-03-02"},
      {"REBUILD", "--today=1997-03-02"},        {"HOURLY"},
      {"YEARLY", "--today=1997-03-02"},         {"WEEKDAY", "--today=1997-01-01"},
      {"BUSY", "--today=1996-03-02"},           {"EXPORT", "--today=1997-03-02"},
  };
  TempDir on_linux, on_other;
  for (const TempDir* dir : {&on_linux, &on_other}) {
    WriteBytes(*dir / kIni, kTestIni + "WebPage=Yes\r\n");
    WriteBytes(*dir / kData, dat);
  }
  for (const std::vector<std::string>& args : runs) {
    std::string command;
    for (const std::string& arg : args) command += arg + " ";
    SCOPED_TRACE(command);
    // This build is run natively, without the emulator that the other program needs, so the two
    // runs differ in nothing but the program.
    const RunResult linux_run =
        testing::Run(KESTRIX_PATH, {.dir = on_linux.path(), .args = args, .native = true});
    const RunResult other_run = testing::Run(kKestrix, {.dir = on_other.path(), .args = args});
    EXPECT_EQ(other_run.exit_status, linux_run.exit_status);
    EXPECT_EQ(other_run.output, linux_run.output);
  }
  // The databases are SQLite's files of two SQLite versions: their calls are compared.
  const std::set<std::string> written = Listing(on_linux.path());
  for (const char* name :
       {"DAILY.TXT", "MONTHLY.ANS", "HOURALL.ASC", "DAILY.HTM", "MONTHLY.HTM", "HOURDAY.HTM",
        "HOURWEEK.HTM", "HOURMON.HTM", "HOURALL.HTM", "YEARLY.ANS", "WEEKDAY.TXT", "BUSY.ANS",
        "YEARLY.HTM", "WEEKDAY.HTM", "BUSY.HTM", "INDEX.HTM", "KESTRIX.CSV", kBad}) {
    EXPECT_EQ(written.count(name), 1u) << "no " << name << " among " << testing::Joined(written);
  }
  EXPECT_EQ(Listing(on_other.path()), written);
  for (const std::string& name : written) {
    if (name == kDb) continue;
    EXPECT_TRUE(ReadBytes(on_other / name) == ReadBytes(on_linux / name)) << name << " differs";
  }
  const std::optional<Calls> other_calls = ReadCalls(on_other / kDb);
  const std::optional<Calls> linux_calls = ReadCalls(on_linux / kDb);
  // Without this, two databases that could not be read, or that hold nothing, would count as
  // equal; it also allows linux_calls to be dereferenced at the end.
  ASSERT_TRUE(linux_calls && !linux_calls->empty());
  EXPECT_EQ(other_calls, linux_calls);

  // Each build's database serves the other: swapped, both take the same new lines in and
  // write the same report from them.
  const std::string linux_db = ReadBytes(on_linux / kDb).value_or("");
  WriteBytes(on_linux / kDb, ReadBytes(on_other / kDb).value_or(""));
  WriteBytes(on_other / kDb, linux_db);
  // The same new call goes to both. COLLECT then has to write to a database that the other build
  // made, not just read it, and the last comparison expects the earlier calls with this one added.
  for (const TempDir* dir : {&on_linux, &on_other}) WriteBytes(*dir / kData, "03/01/1997,05\r\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"COLLECT", "--today=1997-03-02"},
        std::vector<std::string>{"HOURLY", "ALL", "--today=1997-03-02"}}) {
    SCOPED_TRACE("with the other build's database: " + args[0]);
    const RunResult linux_run =
        testing::Run(KESTRIX_PATH, {.dir = on_linux.path(), .args = args, .native = true});
    const RunResult other_run = testing::Run(kKestrix, {.dir = on_other.path(), .args = args});
    EXPECT_EQ(linux_run.exit_status, 0) << Escaped(linux_run.output);
    EXPECT_EQ(other_run.exit_status, 0) << Escaped(other_run.output);
    EXPECT_EQ(other_run.output, linux_run.output);
  }
  EXPECT_TRUE(ReadBytes(on_other / "HOURALL.TXT") == ReadBytes(on_linux / "HOURALL.TXT"));
  const std::optional<Calls> after = ReadCalls(on_linux / kDb);
  EXPECT_EQ(ReadCalls(on_other / kDb), after);
  EXPECT_EQ(after, testing::Merged(*linux_calls, Calls{{{"1997-03-01", 5}, 1}}));
}

// call_line_test.cpp has every form of a call line; here, a call of each length, a refused
// date, and the lines whose bytes COLLECT itself must carry to KESTRIX.BAD.
TEST(KestrixCollect, EachLineTakenOrRejectedUnchanged) {
  // Thirteen characters that would be a valid call by themselves, then 287 more, 300 in all: a
  // rule that looked only at the front of the line would accept it.
  const std::string long_line = "01/03/1994,07" + std::string(287, 'L');
  std::string many_z;
  for (int i = 0; i < 40; ++i) many_z += "^Z";
  // The line with a NUL is built with its length given, since a plain literal would end at the NUL
  // and lose it. A Ctrl-Z followed by a digit is written as two literals, so that the digit does
  // not become part of the escape.
  const std::vector<LineCase> cases = {
      {"two-digit month and day", "01/03/1994,07", std::pair{"1994-01-03", 7}},
      {"month name in lower case, space-digit day and hour", "jan/ 3/1994, 7",
       std::pair{"1994-01-03", 7}},
      {"February 30", "02/30/1994,01", std::nullopt},
      {"a NUL inside a call", std::string("01/03/1994,0\0", 13), std::nullopt},
      // KESTRIX.BAD gets a line whole, however long, and shows a Ctrl-Z in it as ^Z.
      {"a 300-character line", long_line, std::nullopt},
      {"a line longer than any read of the file", std::string(300000, 'L') + "01/03/1994,07",
       std::nullopt},
      {"a Ctrl-Z alone", "\x1A", std::nullopt, "^Z"},
      {"a call after a Ctrl-Z",
       "\x1A"
       "01/03/1994,07",
       std::nullopt, "^Z01/03/1994,07"},
      {"a Ctrl-Z inside a call", "01/03/1994\x1A,07", std::nullopt, "01/03/1994^Z,07"},
      {"a call and a Ctrl-Z", "01/03/1994,07\x1A", std::nullopt, "01/03/1994,07^Z"},
      {"Ctrl-Zs in a long line", "\x1A\x1A" + long_line + "\x1A", std::nullopt,
       "^Z^Z" + long_line + "^Z"},
      {"a run of Ctrl-Zs", std::string(40, '\x1A') + "z", std::nullopt, many_z + "z"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + Escaped(c.line.substr(0, 80)));
    TempDir dir;
    WriteBytes(dir / kIni, kTestIni);
    // The line under test stands between two good calls. Both must be counted whatever happens to
    // it, which shows that it is read as exactly one line and neither ends the file nor takes a
    // neighbour with it.
    WriteBytes(dir / kData, "01/01/1994,00\r\n" + c.line + "\r\n01/02/1994,01\r\n");

    const RunResult run = Kestrix(dir, {"COLLECT", "--today=1994-02-01"});

    EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
    Calls calls = {{{"1994-01-01", 0}, 1}, {{"1994-01-02", 1}, 1}};
    // Adds to the two calls around it. A case whose call had the date and hour of a neighbour
    // would raise that count to 2 instead of adding an entry.
    if (c.call) ++calls[*c.call];
    EXPECT_EQ(ReadCalls(dir / kDb), calls);
    const std::optional<std::string> bad = ReadBytes(dir / kBad);
    if (c.call) {
      EXPECT_EQ(bad, std::nullopt) << EscapedFile(bad);
      EXPECT_NE(run.output.find("  3 lines read, 3 accepted, 0 rejected\n"), std::string::npos)
          << Escaped(run.output);
    } else {
      const std::string expected = c.in_bad.value_or(c.line) + "\r\n";
      EXPECT_TRUE(bad == expected)
          << "KESTRIX.BAD has " << bad.value_or("").size() << " bytes, expected " << expected.size()
          << ": " << EscapedFile(bad).substr(0, 300);
      // Compared only up to the opening quote, because the console shows the line escaped and cut
      // short. The complete bytes are checked through KESTRIX.BAD just above.
      EXPECT_NE(run.output.find("  3 lines read, 2 accepted, 1 rejected to KESTRIX.BAD\n"
                                "  rejected line 2: \""),
                std::string::npos)
          << Escaped(run.output);
    }
    // KESTRIX.DAT and the work file are gone in either case: a rejected line is kept in
    // KESTRIX.BAD and needs no second copy.
    EXPECT_EQ(Listing(dir.path()),
              (c.call ? std::set<std::string>{kIni, kDb} : std::set<std::string>{kIni, kDb, kBad}));
  }
}

// A KESTRIX.DAT as COLLECT sees it: the lines of `body` with `end` after each, and the
// calls, KESTRIX.BAD and console that come of it.
struct Collection {
  // What one COLLECT left behind, read out before its directory is removed, so that two runs can
  // be compared side by side.
  RunResult run;
  std::optional<Calls> calls;
  std::optional<std::string> bad;
};

// Always starts without a database, so the batch has the number 1 and the console texts of two
// runs can be compared directly, work file name included.
Collection CollectOnce(const std::string& dat) {
  TempDir dir;
  WriteBytes(dir / kIni, kTestIni);
  WriteBytes(dir / kData, dat);
  Collection made;
  made.run = Kestrix(dir, {"COLLECT", "--today=2000-01-01"});
  EXPECT_EQ(made.run.exit_status, 0) << Escaped(made.run.output);
  made.calls = ReadCalls(dir / kDb);
  made.bad = ReadBytes(dir / kBad);
  return made;
}

// A record as kstadd writes it, "MM/DD/YYYY,HH" and CR LF, is read whole; the lines that
// only look like one are left to the full rules. Each line below comes after a record of
// another date and then twice in a row, in a KESTRIX.DAT of CR LF line ends and in one of
// LF ends, where no line is in the record's form: both give what the rules say.
TEST(KestrixCollect, LinesThatLookLikeARecord) {
  // Most lines differ from "01/03/1994,07" in one place: a field just inside or outside its range,
  // a byte next to the digits in ASCII, a character with its top bit set, or a length of one more
  // or less. `end` replaces the line end of the file for the cases that are about the line end
  // itself.
  const struct {
    const char* name;
    std::string line;
    std::optional<std::pair<std::string, int>> call;   // nullopt: rejected
    std::optional<std::string> in_bad = std::nullopt;  // when rejected, if not the line itself
    const char* end = nullptr;                         // the line end, if not the file's
  } cases[] = {
      {"a record", "01/03/1994,07", std::pair{"1994-01-03", 7}},
      {"a space-digit day", "01/ 3/1994,07", std::pair{"1994-01-03", 7}},
      {"a space-digit hour", "01/03/1994, 7", std::pair{"1994-01-03", 7}},
      {"a space-digit month", " 1/03/1994,07", std::nullopt},
      {"a month name, 16 bytes with CR LF", "Jan/03/1994,07", std::pair{"1994-01-03", 7}},
      {"a month name in mixed case", "dEC/31/1999,23", std::pair{"1999-12-31", 23}},
      {"02/29 of a common year", "02/29/1995,10", std::nullopt},
      {"02/29 of a leap year", "02/29/1996,10", std::pair{"1996-02-29", 10}},
      {"02/29 of a century common year", "02/29/1900,10", std::nullopt},
      {"02/29 of a century leap year", "02/29/2000,10", std::pair{"2000-02-29", 10}},
      {"hour 24", "01/03/1994,24", std::nullopt},
      {"hour 23", "01/03/1994,23", std::pair{"1994-01-03", 23}},
      {"year 1899", "12/31/1899,23", std::nullopt},
      {"the first day of 1900", "01/01/1900,00", std::pair{"1900-01-01", 0}},
      {"year 9999", "12/31/9999,23", std::pair{"9999-12-31", 23}},
      {"month 00", "00/03/1994,07", std::nullopt},
      {"month 13", "13/03/1994,07", std::nullopt},
      {"day 00", "01/00/1994,07", std::nullopt},
      {"day 32", "01/32/1994,07", std::nullopt},
      {"April 31", "04/31/1994,07", std::nullopt},
      {"CR without LF", "01/03/1994,07", std::pair{"1994-01-03", 7}, std::nullopt, "\r"},
      {"LF alone", "01/03/1994,07", std::pair{"1994-01-03", 7}, std::nullopt, "\n"},
      {"a Ctrl-Z after it, 16 bytes with CR LF", "01/03/1994,07\x1A", std::nullopt,
       "01/03/1994,07^Z"},
      {"a Ctrl-Z for the last digit", "01/03/1994,0\x1A", std::nullopt, "01/03/1994,0^Z"},
      {"a Ctrl-Z in the year",
       "01/03/19\x1A"
       "4,07",
       std::nullopt, "01/03/19^Z4,07"},
      {"a digit more, 16 bytes with CR LF", "01/03/1994,071", std::nullopt},
      {"a digit more at the front", "001/03/1994,07", std::nullopt},
      {"a digit less, 14 bytes with CR LF", "01/03/1994,7", std::nullopt},
      {"two records in one line", "01/03/1994,0701/03/1994,07", std::nullopt},
      {"the byte after '9'", "01/03/199:,07", std::nullopt},
      {"the byte before '0'", "01/03/199/,07", std::nullopt},
      {"a digit with the top bit set", "01/03/1994,0\xB7", std::nullopt},
      {"a slash with the top bit set",
       "01\xAF"
       "03/1994,07",
       std::nullopt},
      {"a comma with the top bit set",
       "01/03/1994\xAC"
       "07",
       std::nullopt},
      {"a full stop for the comma", "01/03/1994.07", std::nullopt},
      {"a hyphen for a slash", "01-03/1994,07", std::nullopt},
      {"a NUL for the CR", std::string("01/03/1994,07\0", 14), std::nullopt,
       std::string("01/03/1994,07\0", 14), "\n"},
  };
  for (const char* file_end : {"\r\n", "\n"}) {
    SCOPED_TRACE(std::string("lines ended by ") + Escaped(file_end));
    std::string dat;
    Calls calls;
    std::string bad;
    long long lines = 0, rejected = 0;
    for (const auto& c : cases) {
      const std::string end = c.end ? c.end : file_end;
      // Four lines for each case: a known good record, then the line three times. The first copy
      // follows a record of another date, the next two follow their like, so a reader that
      // remembers the last record has to get both situations right.
      dat += "01/01/1994,00" + std::string(file_end) + c.line + end + c.line + end + c.line + end;
      ++calls[{"1994-01-01", 0}];
      lines += 4;
      if (c.call) {
        // Adds instead of setting, because several cases share a date and hour, such as the forms
        // of 01/03/1994 at 07.
        calls[*c.call] += 3;
      } else {
        rejected += 3;
        for (int i = 0; i < 3; ++i) bad += c.in_bad.value_or(c.line) + "\r\n";
      }
    }
    // A record as the file's last 15 bytes.
    dat += "12/31/1999,23" + std::string(file_end);
    ++calls[{"1999-12-31", 23}];
    ++lines;

    const Collection made = CollectOnce(dat);

    EXPECT_EQ(made.calls, calls);
    EXPECT_TRUE(made.bad == bad) << EscapedFile(made.bad);
    EXPECT_NE(made.run.output.find("  " + std::to_string(lines) + " lines read, " +
                                   std::to_string(lines - rejected) + " accepted, " +
                                   std::to_string(rejected) + " rejected to KESTRIX.BAD\n"),
              std::string::npos)
        << Escaped(made.run.output);
    // The dates came in no order.
    EXPECT_TRUE(made.run.output.ends_with("  Calls from 01/01/1900 to 12/31/9999 collected.\n"))
        << Escaped(made.run.output);
  }
}

// Every record changed in one byte, each twice in a row: with CR LF line ends COLLECT
// reads the record's form where it finds it, with LF ends it never does; the same lines
// must give the same calls, the same KESTRIX.BAD and the same console.
TEST(KestrixCollect, EveryOneByteChangeOfARecord) {
  std::string with_cr_lf, with_lf;
  // Two records so that changes start from different dates: a leap day, where a changed year digit
  // may make the date invalid, and the end of January in 1900, the first year that is counted.
  for (const std::string record : {"02/29/1996,23", "01/31/1900,09"}) {
    for (std::size_t at = 0; at < record.size(); ++at) {
      // Includes the byte that is already there, so the unchanged record is among the lines, once
      // for each position. With 13 positions, 256 values and one left out, each record gives 3327
      // variants.
      for (int value = 0; value < 256; ++value) {
        std::string line = record;
        line[at] = static_cast<char>(value);
        // A CR as the last byte would end the line by itself before the LF of the one file
        // and make CR LF of the other.
        if (at + 1 == record.size() && line[at] == '\r') continue;
        with_cr_lf += line + "\r\n" + line + "\r\n";
        with_lf += line + "\n" + line + "\n";
      }
    }
  }
  with_cr_lf += "12/31/1999,23\r\n";
  with_lf += "12/31/1999,23\n";

  // The expected result is not written down but taken from the second run: the rules applied to
  // lines that end in LF are the reference for the shorter way taken with CR LF.
  const Collection read_whole = CollectOnce(with_cr_lf);
  const Collection by_the_rules = CollectOnce(with_lf);

  // Two runs that both rejected everything, or left no readable database, would agree as well;
  // more than ten different dates and hours show that the reference really counted calls.
  ASSERT_TRUE(by_the_rules.calls && by_the_rules.calls->size() > 10);
  EXPECT_EQ(read_whole.calls, by_the_rules.calls);
  EXPECT_TRUE(read_whole.bad == by_the_rules.bad)
      << EscapedFile(read_whole.bad).substr(0, 2000) << "\n"
      << EscapedFile(by_the_rules.bad).substr(0, 2000);
  EXPECT_EQ(read_whole.run.output, by_the_rules.run.output);
}

TEST(KestrixCollect, TextRulesOfTheDataAndBadFiles) {
  // The console text is compared whole, and the work file is K0000001.WRK in each case because
  // each starts without a database. The line about the dates collected is missing wherever no line
  // was accepted. Of the rejected lines the first five are shown, each cut to 50 characters with
  // "..." after them, and the rest are given as a number.
  const struct {
    const char* name;
    std::string dat;
    std::optional<std::string> bad_before;
    Calls calls;
    std::optional<std::string> bad_after;
    std::string console;  // after the banner
  } cases[] = {
      {"CR, LF and no line end at the end",
       "01/03/1994,07\r01/04/1994,08\n01/05/1994,09",
       std::nullopt,
       {{{"1994-01-03", 7}, 1}, {{"1994-01-04", 8}, 1}, {{"1994-01-05", 9}, 1}},
       std::nullopt,
       "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...\n"
       "  3 lines read, 3 accepted, 0 rejected\n"
       "  Calls from 01/03/1994 to 01/05/1994 collected.\n"},
      // kstadd keeps a Ctrl-Z that stands before the last 128 bytes and adds after it.
      {"a Ctrl-Z does not end the lines: the line holding it is rejected",
       "01/03/1994,07\r\n\x1A"
       "01/04/1994,08\r\n01/05/1994,09\r\n",
       std::nullopt,
       {{{"1994-01-03", 7}, 1}, {{"1994-01-05", 9}, 1}},
       "^Z01/04/1994,08\r\n",
       "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...\n"
       "  3 lines read, 2 accepted, 1 rejected to KESTRIX.BAD\n"
       "  rejected line 2: \"\\x1A01/04/1994,08\"\n"
       "  Calls from 01/03/1994 to 01/05/1994 collected.\n"},
      {"a KESTRIX.DAT that starts with a Ctrl-Z",
       "\x1A"
       "01/03/1994,07\r\n",
       std::nullopt,
       {},
       "^Z01/03/1994,07\r\n",
       "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...\n"
       "  1 line read, 0 accepted, 1 rejected to KESTRIX.BAD\n"
       "  rejected line 1: \"\\x1A01/03/1994,07\"\n"},
      {"Ctrl-Zs inside a line are shown, those at the end of the file are not part of it",
       "x\r\n01/03/1994,07\x1A"
       "more\x1A\x1A",
       std::nullopt,
       {},
       "x\r\n01/03/1994,07^Zmore\r\n",
       "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...\n"
       "  2 lines read, 0 accepted, 2 rejected to KESTRIX.BAD\n"
       "  rejected line 1: \"x\"\n"
       "  rejected line 2: \"01/03/1994,07\\x1Amore\"\n"},
      {"a Ctrl-Z after the last line end",
       "01/03/1994,07\r\n\x1A",
       std::nullopt,
       {{{"1994-01-03", 7}, 1}},
       std::nullopt,
       "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...\n"
       "  1 line read, 1 accepted, 0 rejected\n"
       "  Calls from 01/03/1994 to 01/03/1994 collected.\n"},
      {"a Ctrl-Z right after an unended last line",
       "01/03/1994,07\r\n01/04/1994,08\x1A",
       std::nullopt,
       {{{"1994-01-03", 7}, 1}, {{"1994-01-04", 8}, 1}},
       std::nullopt,
       "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...\n"
       "  2 lines read, 2 accepted, 0 rejected\n"
       "  Calls from 01/03/1994 to 01/04/1994 collected.\n"},
      {"a Ctrl-Z between CR and LF is a line of its own",
       "01/03/1994,07\r\x1A\n01/04/1994,08\r\n",
       std::nullopt,
       {{{"1994-01-03", 7}, 1}, {{"1994-01-04", 8}, 1}},
       "^Z\r\n",
       "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...\n"
       "  3 lines read, 2 accepted, 1 rejected to KESTRIX.BAD\n"
       "  rejected line 2: \"\\x1A\"\n"
       "  Calls from 01/03/1994 to 01/04/1994 collected.\n"},
      {"LF CR is two line ends",
       "01/03/1994,07\n\r01/04/1994,08\r\n",
       std::nullopt,
       {{{"1994-01-03", 7}, 1}, {{"1994-01-04", 8}, 1}},
       "\r\n",
       "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...\n"
       "  3 lines read, 2 accepted, 1 rejected to KESTRIX.BAD\n"
       "  rejected line 2: \"\"\n"
       "  Calls from 01/03/1994 to 01/04/1994 collected.\n"},
      {"rejected lines are added after an unended last line",
       "x1\r\n01/03/1994,07\r\nx2",
       "older",
       {{{"1994-01-03", 7}, 1}},
       "older\r\nx1\r\nx2\r\n",
       "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...\n"
       "  3 lines read, 1 accepted, 2 rejected to KESTRIX.BAD\n"
       "  rejected line 1: \"x1\"\n"
       "  rejected line 3: \"x2\"\n"
       "  Calls from 01/03/1994 to 01/03/1994 collected.\n"},
      {"KESTRIX.BAD is only added to, a Ctrl-Z in it kept",
       "x1\r\n",
       "older\r\n\x1Ajunk\r\n",
       {},
       "older\r\n\x1Ajunk\r\nx1\r\n",
       "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...\n"
       "  1 line read, 0 accepted, 1 rejected to KESTRIX.BAD\n"
       "  rejected line 1: \"x1\"\n"},
      {"the console shows five rejected lines, controls made visible",
       "a\r\n\x01\x7F\xFF\r\nc\r\nd\r\n" + std::string(60, 'e') + "\r\nf\r\ng\r\n",
       std::nullopt,
       {},
       "a\r\n\x01\x7F\xFF\r\nc\r\nd\r\n" + std::string(60, 'e') + "\r\nf\r\ng\r\n",
       "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...\n"
       "  7 lines read, 0 accepted, 7 rejected to KESTRIX.BAD\n"
       "  rejected line 1: \"a\"\n"
       "  rejected line 2: \"\\x01\\x7F\\xFF\"\n"
       "  rejected line 3: \"c\"\n"
       "  rejected line 4: \"d\"\n"
       "  rejected line 5: \"" +
           std::string(50, 'e') +
           "...\"\n"
           "  ... and 2 more in KESTRIX.BAD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / kIni, kTestIni);
    WriteBytes(dir / kData, c.dat);
    // Written only where the case has an older KESTRIX.BAD, so the others also show that the file
    // is created when the first line is rejected and not before.
    if (c.bad_before) WriteBytes(dir / kBad, *c.bad_before);

    const RunResult run = Kestrix(dir, {"COLLECT", "--today=1994-02-01"});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kReportsBanner + c.console) << Escaped(run.output);
    EXPECT_EQ(ReadCalls(dir / kDb), c.calls);
    EXPECT_EQ(ReadBytes(dir / kBad), c.bad_after) << EscapedFile(ReadBytes(dir / kBad));
    // KESTRIX.BAD may be there only if the case expects it, and KESTRIX.DAT must be gone, its
    // lines having gone into the database or into KESTRIX.BAD.
    EXPECT_EQ(Listing(dir.path()), (c.bad_after ? std::set<std::string>{kIni, kDb, kBad}
                                                : std::set<std::string>{kIni, kDb}))
        << testing::Joined(Listing(dir.path()));
  }
}

TEST(KestrixCollect, NothingToCollect) {
  // A file made up of Ctrl-Zs counts as empty, since those at its end are not part of its lines.
  // The 600 are more than one 512-byte disk sector, so the run of them is long as well as
  // complete.
  const struct {
    const char* name;
    std::optional<std::string> dat;
  } cases[] = {{"no KESTRIX.DAT", std::nullopt},
               {"an empty KESTRIX.DAT", ""},
               {"a KESTRIX.DAT of a Ctrl-Z", "\x1A"},
               {"a KESTRIX.DAT of Ctrl-Zs", std::string(600, '\x1A')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / kIni, kTestIni);
    if (c.dat) WriteBytes(dir / kData, *c.dat);
    const auto before = Listing(dir.path());
    const RunResult run = Kestrix(dir, {"COLLECT", "--today=1994-02-01"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kNoNewData) << Escaped(run.output);
    // Nothing is made for nothing, not even the database.
    EXPECT_EQ(Listing(dir.path()), before) << testing::Joined(Listing(dir.path()));
    // ReadBytes gives no value for a file that is not there, which equals the case without a
    // KESTRIX.DAT; so this line also checks that none was created.
    EXPECT_EQ(ReadBytes(dir / kData), c.dat) << "KESTRIX.DAT was changed";
    // Since no database was made, the reports must say that no data has been collected and end
    // with 1, which would not hold if COLLECT had left an empty database.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"HOURLY", "ALL", "--today=1994-02-01"},
          std::vector<std::string>{"DAILY", "--today=1994-02-01"}}) {
      const RunResult report = Kestrix(dir, args);
      EXPECT_EQ(report.exit_status, 1) << args[0];
      EXPECT_EQ(report.output, testing::kNoDataYet) << Escaped(report.output);
    }
    EXPECT_EQ(Listing(dir.path()), before) << testing::Joined(Listing(dir.path()));

    // With a database made, nothing to collect leaves it as it was.
    WriteBytes(dir / kData, "01/03/1994,07\r\n");
    ASSERT_EQ(Kestrix(dir, {"COLLECT", "--today=1994-02-01"}).exit_status, 0);
    const std::optional<std::string> db = ReadBytes(dir / kDb);
    // The COLLECT just before took KESTRIX.DAT away, so the case's own file has to be put back; in
    // the case without one there is nothing to write and the file is already missing.
    if (c.dat) WriteBytes(dir / kData, *c.dat);
    const RunResult again = Kestrix(dir, {"COLLECT", "--today=1994-02-01"});
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_EQ(again.output, kNoNewData) << Escaped(again.output);
    EXPECT_TRUE(ReadBytes(dir / kDb) == db) << "the database was changed";
    EXPECT_EQ(ReadCalls(dir / kDb), (Calls{{{"1994-01-03", 7}, 1}}));
    EXPECT_EQ(ReadBytes(dir / kData), c.dat) << "KESTRIX.DAT was changed";
  }
}

// The work file is read in blocks, so a line, a line end or a run of Ctrl-Zs may stand
// across the end of one. A unit of an odd number of bytes, repeated over as many blocks as
// it has bytes, puts each of its bytes at the end of a block, for blocks of any power of two
// up to 128 KiB.
TEST(KestrixCollect, LinesAcrossReadBlocks) {
  // Thirty-five bytes with three lines, one for each kind of line end: a call with CR LF, a
  // rejected line with LF that holds two Ctrl-Zs, and a call with CR alone, which the digit
  // starting the next unit follows.
  const std::string unit =
      "01/03/1994,07\r\n"
      "z\x1A\x1Az\n"
      "Jan/04/1994,08\r";
  // The odd length is what makes the method work: it shares no factor with a power of two, so 35
  // blocks in a row end at 35 different places of the unit. Whoever changes the unit must keep its
  // length odd.
  ASSERT_EQ(unit.size() % 2, 1u);
  // For the largest block, 131072 bytes, 35 blocks are 4,587,520 bytes; 131073 units make
  // 4,587,555, just enough for the last of those block ends to fall inside the data. Smaller
  // blocks pass through the 35 places many times over.
  const long long units = 128 * 1024 + 1;
  std::string dat;
  for (long long i = 0; i < units; ++i) dat += unit;
  TempDir dir;
  WriteBytes(dir / kIni, kTestIni);
  WriteBytes(dir / kData, dat);

  const RunResult run = Kestrix(dir, {"COLLECT", "--today=1994-02-01"});

  EXPECT_EQ(run.exit_status, 0);
  const std::string counted = "  " + std::to_string(3 * units) + " lines read, " +
                              std::to_string(2 * units) + " accepted, " + std::to_string(units) +
                              " rejected to KESTRIX.BAD\n  rejected line 2: \"z\\x1A\\x1Az\"\n"
                              "  rejected line 5: \"z\\x1A\\x1Az\"\n";
  EXPECT_NE(run.output.find(counted), std::string::npos) << Escaped(run.output);
  EXPECT_EQ(ReadCalls(dir / kDb), (Calls{{{"1994-01-03", 7}, units}, {{"1994-01-04", 8}, units}}));
  std::string bad;
  for (long long i = 0; i < units; ++i) bad += "z^Z^Zz\r\n";
  const std::optional<std::string> got = ReadBytes(dir / kBad);
  // With about a megabyte on each side, only the two sizes are printed when the contents differ.
  EXPECT_TRUE(got == bad) << "KESTRIX.BAD has " << got.value_or("").size() << " bytes, expected "
                          << bad.size();
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kDb, kBad}));
}

// kstadd keeps a Ctrl-Z that stands more than 128 bytes before the end of KESTRIX.DAT, and
// adds its records after it: they are calls all the same.
TEST(KestrixCollect, RecordsAfterACtrlZThatKstaddKept) {
  const std::string& kstadd = testing::kKstadd;
  TempDir dir;
  WriteBytes(dir / kIni, kTestIni);
  fs::copy_file(kExamples / "VERI_1.LOG", dir / "VERI_1.LOG");
  // 203 bytes with the Ctrl-Z as the very first, well over 128 bytes from the end, so kstadd has
  // to keep it and write after it instead of taking it for the end of the file.
  const std::string before = "\x1A" + std::string(200, 'x') + "\r\n";
  WriteBytes(dir / kData, before);
  const RunResult add = testing::Run(kstadd, {.dir = dir.path(), .args = {"1"}});
  ASSERT_EQ(add.exit_status, 0) << Escaped(add.output);
  const std::string dat = ReadBytes(dir / kData).value_or("");
  // Checks the premise of the test: had kstadd dropped or overwritten the old line, what follows
  // would be about something else.
  ASSERT_TRUE(dat.starts_with(before)) << EscapedFile(dat.substr(0, 300));
  // Its records, MM/DD/YYYY,HH CR LF, are what COLLECT must count.
  Calls calls;
  long long records = 0;
  // Steps through the rest in records of 15 bytes. The check inside fails on a short piece at the
  // end or on a record out of step, so an expectation is not built from misread text.
  for (std::size_t at = before.size(); at < dat.size(); at += 15, ++records) {
    const std::string record = dat.substr(at, 15);
    ASSERT_TRUE(record.size() == 15 && record.ends_with("\r\n")) << Escaped(record);
    // Rearranges MM/DD/YYYY,HH into the key of Calls: year from position 6, month from 0, day from
    // 3 and hour from 11, so "01/31/1994,23" becomes 1994-01-31 and 23.
    ++calls[{record.substr(6, 4) + "-" + record.substr(0, 2) + "-" + record.substr(3, 2),
             std::stoi(record.substr(11, 2))}];
  }
  ASSERT_EQ(records, 33);

  const RunResult run = Kestrix(dir, {"COLLECT", "--today=1994-02-02"});

  EXPECT_EQ(run.exit_status, 0);
  EXPECT_NE(run.output.find("  34 lines read, 33 accepted, 1 rejected to KESTRIX.BAD\n"
                            "  rejected line 1: \"\\x1A" +
                            std::string(49, 'x') + "...\"\n"),
            std::string::npos)
      << Escaped(run.output);
  EXPECT_EQ(ReadCalls(dir / kDb), calls);
  EXPECT_EQ(ReadBytes(dir / kBad), "^Z" + std::string(200, 'x') + "\r\n");
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kDb, kBad, "VERI_1.LOG"}));
}

// --- Batches ----------------------------------------------------------------------------

// What COLLECT says of a batch of one call on 01/03/1994 at 07.
std::string OneCallCollected(int batch) {
  // The number of the batch, padded to seven digits, is the name of its work file: batch 2 gives
  // K0000002.WRK. The name takes 12 characters and the closing NUL, which fit in the 16.
  char work[16];
  std::snprintf(work, sizeof work, "K%07d.WRK", batch);
  return kReportsBanner + "Collecting " + work + " (the lines of KESTRIX.DAT)...\n" +
         "  1 line read, 1 accepted, 0 rejected\n"
         "  Calls from 01/03/1994 to 01/03/1994 collected.\n";
}

// Nodes that share one database may well send the same line in the same second: each is a
// call of its own. So is the same line sent again later with the same time stamp.
TEST(KestrixCollect, SameBytesAndTimeAreTwoBatches) {
  const std::string line = "01/03/1994,07\r\n";
  // Thirty hours back and taken once, so both files carry the very same time. Files written one
  // after the other would differ by a little, and the case meant here would not arise.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(30);
  const auto write_data = [&](const fs::path& dir) {
    WriteBytes(dir / kData, line);
    fs::last_write_time(dir / kData, stamp);
    // A file system may keep times more coarsely than the clock gives them. Both files would then
    // still agree, but the test insists on the exact stamp so that the premise is beyond doubt.
    ASSERT_EQ(fs::last_write_time(dir / kData), stamp);
  };
  const auto collect = [](const fs::path& dir, int batch) {
    const RunResult run =
        testing::Run(kKestrix, {.dir = dir, .args = {"COLLECT", "--today=1994-02-01"}});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, OneCallCollected(batch)) << Escaped(run.output);
  };
  {
    SCOPED_TRACE("two directories, one database");
    TempDir root;
    for (const char* node : {"NODE1", "NODE2"}) {
      fs::create_directory(root / node);
      // The path is relative to the node's own directory, where the run starts, so both nodes
      // reach the same file one level up.
      WriteBytes(root / node / kIni, kTestIni + "Database=../SHARED.DB\r\n");
      write_data(root / node);
    }
    // The second node gets batch 2, although its own directory has not seen a batch before: the
    // numbers come from the shared database. Two runs giving out the same number would name their
    // work files alike.
    collect(root / "NODE1", 1);
    collect(root / "NODE2", 2);
    EXPECT_EQ(ReadCalls(root / "SHARED.DB"), (Calls{{{"1994-01-03", 7}, 2}}));
    for (const char* node : {"NODE1", "NODE2"}) {
      EXPECT_EQ(Listing(root / node), std::set<std::string>{kIni}) << node;
    }
  }
  {
    SCOPED_TRACE("one directory, twice");
    TempDir dir;
    WriteBytes(dir / kIni, kTestIni);
    // `batch` serves as the expected number in the work file's name and as the expected count,
    // since each round adds one call at the same hour. KESTRIX.DAT is written anew in each round
    // because COLLECT takes it away.
    for (int batch = 1; batch <= 2; ++batch) {
      write_data(dir.path());
      collect(dir.path(), batch);
      EXPECT_EQ(ReadCalls(dir / kDb), (Calls{{{"1994-01-03", 7}, batch}}));
      EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kDb}));
    }
  }
}

// A run in one node's directory stopped once it has taken KESTRIX.DAT; the other node's
// batch, of the same bytes and time, comes in between; the first is then finished.
TEST(KestrixCollect, StoppedBatchOfOneNodeFinishedAfterAnothersBatch) {
  // A trial run in a directory of its own finds the number of the operation that renames
  // KESTRIX.DAT. Its settings differ in the database's path; the work file found after the real
  // stop confirms that the number fits there too.
  TempDir traced;
  WriteBytes(traced / kIni, kTestIni);
  WriteBytes(traced / kData, "01/03/1994,07\r\n");
  const testing::TracedRun traced_run =
      testing::RunTraced(kKestrixFaulty, traced.path(), {"COLLECT", "--today=1994-02-01"});
  ASSERT_EQ(traced_run.result.exit_status, 0);
  const std::vector<testing::TracedOperation>& ops = traced_run.ops;
  std::size_t renamed = 0;
  // Stops at the first rename whose target is KESTRIX.DAT, or at the end of the list, which the
  // assertion below takes for a failure. `renamed` counts from 0, the fault variable from 1, hence
  // the + 1 further down.
  while (renamed < ops.size() && !(ops[renamed].kind == "rename" && ops[renamed].target == kData)) {
    ++renamed;
  }
  ASSERT_LT(renamed, ops.size()) << "no rename of KESTRIX.DAT";

  TempDir root;
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(30);
  for (const char* node : {"NODE1", "NODE2"}) {
    fs::create_directory(root / node);
    WriteBytes(root / node / kIni, kTestIni + "Database=../SHARED.DB\r\n");
    WriteBytes(root / node / kData, "01/03/1994,07\r\n");
    fs::last_write_time(root / node / kData, stamp);
  }
  const RunResult stopped = testing::Run(
      kKestrixFaulty,
      {.dir = root / "NODE1",
       .args = {"COLLECT", "--today=1994-02-01"},
       .env = {{"KESTRIX_FAULT", "SIGKILL"}, {"KESTRIX_FAULT_AT", std::to_string(renamed + 1)}}});
  ASSERT_EQ(stopped.signal, SIGKILL);
  // The kill came with the rename done: the calls are in the work file and not yet in the
  // database. That is the state in which another node's identical batch could be mistaken for this
  // one.
  ASSERT_EQ(testing::WorkFiles(root / "NODE1"), std::set<std::string>{"K0000001.WRK"});
  // The other node gets batch 2, because number 1 was already entered in the shared database
  // before the first run was stopped. It must neither finish the other's batch nor take its
  // number.
  const RunResult other =
      testing::Run(kKestrix, {.dir = root / "NODE2", .args = {"COLLECT", "--today=1994-02-01"}});
  EXPECT_EQ(other.exit_status, 0);
  EXPECT_EQ(other.output, OneCallCollected(2)) << Escaped(other.output);
  const RunResult finished =
      testing::Run(kKestrix, {.dir = root / "NODE1", .args = {"COLLECT", "--today=1994-02-01"}});
  EXPECT_EQ(finished.exit_status, 0);
  // The work file is recognised by its number, so the batch is announced as left over and then
  // collected as number 1. After that come the usual lines, here without their banner, which was
  // printed before the announcement.
  EXPECT_EQ(finished.output,
            kReportsBanner + "Finishing batch 1, left by a run that was stopped (K0000001.WRK).\n" +
                OneCallCollected(1).substr(kReportsBanner.size()))
      << Escaped(finished.output);
  // Both calls count, though the two files had the same bytes and the same time: the first batch
  // is neither lost nor taken for a repeat of the second.
  EXPECT_EQ(ReadCalls(root / "SHARED.DB"), (Calls{{{"1994-01-03", 7}, 2}}));
  for (const char* node : {"NODE1", "NODE2"}) {
    EXPECT_EQ(Listing(root / node), std::set<std::string>{kIni}) << node;
  }
}

// --- KESTRIX.INI --------------------------------------------------------------------------

// One file for each message, as the console shows it; settings_test.cpp has every way to
// come to each.
TEST(KestrixSettings, MalformedFileStopsTheRun) {
  // Exactly as long as a name may be; the case adds one letter to pass the limit by one.
  const std::string name40(40, 'N');
  // The line in a message counts empty lines and comments, and a key that is missing altogether
  // has no line to name. A bad value is repeated as the file spells it, such as "barwidth" in
  // small letters. The oversized file has 700 lines of 102 bytes, 71400 in all, against a limit of
  // 65536.
  const struct {
    const char* name;
    std::string ini;
    std::string message;
  } cases[] = {
      {"unknown key", "[Kestrix]\r\nBBSName=Test BBS\r\nColour=Red\r\n",
       "KESTRIX.INI line 3: unknown key Colour"},
      {"BarWidth below 10", "[Kestrix]\r\nBBSName=Test BBS\r\nBarWidth=9\r\n",
       "KESTRIX.INI line 3: BarWidth must be a whole number from 10 to 60, found 9"},
      {"key before the section", "; settings\r\nBBSName=Test BBS\r\n[Kestrix]\r\n",
       "KESTRIX.INI line 2: a setting before the [Kestrix] section"},
      {"unknown section", "[Kestrix]\r\nBBSName=Test BBS\r\n\r\n[Colours]\r\n",
       "KESTRIX.INI line 4: unknown section [Colours]"},
      {"section without its bracket", "[Kestrix\r\nBBSName=Test BBS\r\n",
       "KESTRIX.INI line 1: a section name must end with ]"},
      {"section twice", "[Kestrix]\r\nBBSName=Test BBS\r\n[Kestrix]\r\n",
       "KESTRIX.INI line 3: the [Kestrix] section appears twice"},
      {"missing '='", "[Kestrix]\r\nBBSName Test BBS\r\n",
       "KESTRIX.INI line 2: expected Key=Value, found BBSName Test BBS"},
      {"BBSName missing", "[Kestrix]\r\nBarWidth=20\r\n", "KESTRIX.INI: BBSName is not set"},
      {"BBSName empty", "[Kestrix]\r\nBBSName=  \r\n", "KESTRIX.INI line 2: BBSName is empty"},
      {"BBSName too long", "[Kestrix]\r\nBBSName=" + name40 + "N\r\n",
       "KESTRIX.INI line 2: BBSName is longer than 40 characters"},
      {"BBSName not plain ASCII", "[Kestrix]\r\nBBSName=Caf\x82 BBS\r\n",
       "KESTRIX.INI line 2: BBSName may hold only plain ASCII characters"},
      {"duplicate key", "[Kestrix]\r\nBBSName=Test BBS\r\nBarWidth=20\r\nbarwidth=30\r\n",
       "KESTRIX.INI line 4: barwidth is set twice"},
      {"Database empty", "[Kestrix]\r\nBBSName=Test BBS\r\nDatabase=\r\n",
       "KESTRIX.INI line 3: Database is empty"},
      {"WebPage neither Yes nor No", "[Kestrix]\r\nBBSName=Test BBS\r\nWebPage=Maybe\r\n",
       "KESTRIX.INI line 3: WebPage must be Yes or No, found Maybe"},
      {"ReportDir that does not exist", "[Kestrix]\r\nBBSName=Test BBS\r\nReportDir=web\r\n",
       "KESTRIX.INI line 3: ReportDir web does not exist"},
      {"ReportDir that is a file", "[Kestrix]\r\nBBSName=Test BBS\r\n\r\nReportDir=KESTRIX.DAT\r\n",
       "KESTRIX.INI line 4: ReportDir KESTRIX.DAT is a file, not a directory"},
      {"larger than a settings file",
       "[Kestrix]\r\nBBSName=Test BBS\r\n" + Repeat("; " + std::string(98, '-'), 700),
       "KESTRIX.INI: larger than 64 KiB, not a settings file"},
  };
  // Holds a good and a bad line, so a COLLECT that went on despite its settings would show itself
  // twice: in a database and in a KESTRIX.BAD.
  const std::string dat = "01/03/1994,07\r\nbad\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / kIni, c.ini);
    WriteBytes(dir / kData, dat);

    const RunResult run = Kestrix(dir, {"COLLECT", "--today=1994-02-01"});

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, kReportsBanner + c.message + "\n") << Escaped(run.output);
    // The run must stop before it takes the data: KESTRIX.DAT is still there under its own name,
    // with no work file beside it. One case even names it as ReportDir, as an example of a file
    // where a directory belongs.
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kData}));
    EXPECT_EQ(ReadBytes(dir / kData), dat);
    EXPECT_EQ(ReadBytes(dir / kIni), c.ini);
  }
}

// Every form of the file is in settings_test.cpp; here, that the settings reach the run.
TEST(KestrixSettings, AcceptedFiles) {
  // The first file puts blanks in each place where they are allowed and sets BarWidth to 60 in a
  // comment, which must have no effect; the second gives the keys in another order and leaves
  // BarWidth at its default of 50.
  const struct {
    const char* name;
    std::string ini;
    std::string bbs_name;
    std::size_t bar;
    std::string database;
  } cases[] = {
      {"comments, blank lines, any case, blanks around",
       "; Kestrix settings\r\n\r\n  [ kestrix ]  \r\n\t bbsname =  Night Owl BBS \t\r\n"
       "; BarWidth=60\r\nBARWIDTH = 10\r\n",
       "Night Owl BBS", 10, kDb},
      {"a database in a subdirectory",
       "[Kestrix]\r\nDatabase=data/CALLS.DB\r\nBBSName=Test BBS\r\n", "Test BBS", 50,
       "data/CALLS.DB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir / "data");
    Collected(dir, DailyDat(), c.ini);

    const RunResult run = Kestrix(dir, {"DAILY", "--today=1994-01-03"});

    EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
    const ReportFiles files = ReadReport(dir.path(), "DAILY");
    EXPECT_EQ(Lines(files.txt).at(0), c.bbs_name + " - daily call activity");
    // Saturday 01/01/1994 has 8 calls, the most of any day in the window, so its bar has the full
    // width and its length shows which BarWidth reached the report.
    EXPECT_EQ(CountOf(RowOf(files.txt, "01/01/1994 Sat"), '#'), c.bar);
    EXPECT_TRUE(ReadCalls(dir / c.database).has_value());
    // KESTRIX.DB exists only where it is the database in use; with another one set, none may be
    // made under the default name.
    EXPECT_EQ(fs::exists(dir / kDb), c.database == kDb);
  }
}

// --- The console ----------------------------------------------------------------------------

TEST(KestrixConsole, RefusedRuns) {
  // Each run must end with the text given and change nothing. `ini` tells whether a settings file
  // is written: wrong arguments are named with or without one, so they are looked at before the
  // settings are. `setup` prepares what a case needs beyond that.
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool ini;
    int status;
    std::string output;
    std::function<void(const TempDir&)> setup = nullptr;
  } cases[] = {
      {"no settings file", {"DAILY", "--today=1994-01-03"}, false, 1, kMissingIni},
      {"no settings file to collect with", {"COLLECT"}, false, 1, kMissingIni},
      {"a directory is not a settings file",
       {"COLLECT"},
       false,
       1,
       kMissingIni,
       [](const TempDir& d) { fs::create_directory(d / kIni); }},
      {"no command", {}, true, 1, kSyntax},
      {"only a date",
       {"--today=1994-01-03"},
       true,
       1,
       Refusal("--today=1994-01-03: a command must be given too")},
      {"an unknown command", {"REPORT"}, true, 1, Refusal("REPORT: no such command")},
      {"an unknown command without a settings file",
       {"report"},
       false,
       1,
       Refusal("report: no such command")},
      {"HOURLY without a word",
       {"HOURLY"},
       true,
       1,
       Refusal("HOURLY: a range must follow: DAY, WEEK, MONTH, ALL or QUERY")},
      {"HOURLY with an unknown word",
       {"HOURLY", "YEAR"},
       true,
       1,
       Refusal("YEAR: no such range; DAY, WEEK, MONTH, ALL or QUERY")},
      {"HOURLY with two words",
       {"HOURLY", "DAY", "WEEK"},
       true,
       1,
       Refusal("WEEK: one word too many after DAY")},
      {"a word too many",
       {"DAILY", "MONTHLY"},
       true,
       1,
       Refusal("MONTHLY: one word too many after DAILY")},
      {"a word after COLLECT",
       {"COLLECT", "NOW"},
       true,
       1,
       Refusal("NOW: one word too many after COLLECT")},
      {"an unknown option", {"DAILY", "-v"}, true, 1, Refusal("-v: unknown option")},
      {"the date apart from --today",
       {"DAILY", "--today", "1994-02-03"},
       true,
       1,
       Refusal("--today: the date goes after an equals sign: --today=YYYY-MM-DD")},
      {"a date without leading zeros",
       {"DAILY", "--today=1994-2-3"},
       true,
       1,
       Refusal("--today=1994-2-3: not a date of the form YYYY-MM-DD")},
      {"a day the month does not have",
       {"DAILY", "--today=1994-02-30"},
       true,
       1,
       Refusal("--today=1994-02-30: February 1994 has no day 30")},
      {"a month that does not exist",
       {"DAILY", "--today=1994-13-01"},
       true,
       1,
       Refusal("--today=1994-13-01: there is no month 13")},
      {"a day before 1900",
       {"DAILY", "--today=1899-12-31"},
       true,
       1,
       Refusal("--today=1899-12-31: no date before the year 1900 is counted")},
      {"two days",
       {"DAILY", "--today=1994-01-03", "--today=1994-01-04"},
       true,
       1,
       Refusal("--today=1994-01-04: --today is given twice")},
      {"the same day twice",
       {"--today=1994-01-03", "DAILY", "--today=1994-01-03"},
       true,
       1,
       Refusal("--today=1994-01-03: --today is given twice")},
      {"QUERY with one date",
       {"HOURLY", "QUERY", "01/01/1994"},
       true,
       1,
       Refusal("01/01/1994: HOURLY QUERY takes two dates, the start and the end")},
      {"QUERY with a bad date",
       {"HOURLY", "QUERY", "01/01/1994", "02/29/1994"},
       true,
       1,
       Refusal("02/29/1994: February 1994 has no day 29")},
      {"QUERY with a date of another form",
       {"HOURLY", "QUERY", "1994-01-01", "01/02/1994"},
       true,
       1,
       Refusal("1994-01-01: not a date of the form MM/DD/YYYY")},
      {"QUERY with the dates reversed",
       {"HOURLY", "QUERY", "01/02/1994", "01/01/1994"},
       true,
       1,
       Refusal("01/02/1994 01/01/1994: the start date is after the end date")},
      {"QUERY with three dates",
       {"HOURLY", "QUERY", "01/01/1994", "01/02/1994", "01/03/1994"},
       true,
       1,
       Refusal("01/03/1994: one word too many after 01/02/1994")},
      {"no database for DAILY", {"DAILY", "--today=1994-01-03"}, true, 1, testing::kNoDataYet},
      {"no database for MONTHLY", {"MONTHLY", "--today=1994-01-03"}, true, 1, testing::kNoDataYet},
      {"no database for HOURLY ALL",
       {"HOURLY", "ALL", "--today=1994-01-03"},
       true,
       1,
       testing::kNoDataYet},
      {"no database for HOURLY QUERY: nothing asked",
       {"HOURLY", "QUERY", "--today=1994-01-03"},
       true,
       1,
       testing::kNoDataYet},
      {"no database for ZAP", {"ZAP"}, true, 1, testing::kNoDataYet},
      {"no database for REBUILD", {"rebuild"}, true, 1, testing::kNoDataYet},
      {"an empty database file",
       {"DAILY", "--today=1994-01-03"},
       true,
       3,
       kReportsBanner + "KESTRIX.DB is damaged: the file is empty\n",
       [](const TempDir& d) { WriteBytes(d / kDb, ""); }},
  };
  const std::string dat = "01/03/1994,07\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.ini) WriteBytes(dir / kIni, kTestIni);
    WriteBytes(dir / kData, dat);
    // Runs after the settings are written and before the listing is taken, so what it creates
    // belongs to the state that must be kept.
    if (c.setup) c.setup(dir);
    const auto before = Listing(dir.path());

    // Two valid dates are offered to each run, whether it should ask or not. An HOURLY QUERY that
    // wrongly went on to its prompts would get its answers, and the prompts would show in the
    // output, instead of the run ending quietly for lack of input.
    const RunResult run = Kestrix(dir, c.args, "01/01/1994\n01/02/1994\n");

    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.output, c.output) << Escaped(run.output);
    EXPECT_EQ(Listing(dir.path()), before) << testing::Joined(Listing(dir.path()));
    EXPECT_EQ(ReadBytes(dir / kData), dat);
    // Among the cases, only the empty database leaves a regular file of this name. It must still
    // be empty: naming the damage may not turn it into a fresh database.
    if (fs::is_regular_file(dir / kDb)) {
      EXPECT_EQ(ReadBytes(dir / kDb), "");
    }
  }
}

// Asked for, the syntax list is the whole answer: exit status 0, no settings needed,
// whatever else the line holds.
TEST(KestrixConsole, HelpShowsTheSyntax) {
  // The help option wins wherever it stands, even after a date that would be refused or a command
  // that does not exist. The directory is left without settings, so the answer cannot depend on
  // them.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/?"},
                                               {"--help"},
                                               {"-h"},
                                               {"DAILY", "/?"},
                                               {"--today=1994-02-30", "--help"},
                                               {"REPORT", "-h"}}) {
    SCOPED_TRACE(args.front());
    TempDir dir;
    const RunResult run = Kestrix(dir, args);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kSyntax) << Escaped(run.output);
    EXPECT_TRUE(Listing(dir.path()).empty()) << testing::Joined(Listing(dir.path()));
  }
}

// --- ZAP and REBUILD -------------------------------------------------------------------------

const std::string kSevenCalls =
    Repeat("01/03/1994,07", 3) + Repeat("01/04/1994,08", 2) + "Feb/01/1994,00\r\n02/01/1994, 0\r\n";
// Seven calls on three dates. The last two lines of the text spell the same date and hour in two
// ways and so fall into one entry with a count of 2.
const Calls kSeven = {{{"1994-01-03", 7}, 3}, {{"1994-01-04", 8}, 2}, {{"1994-02-01", 0}, 2}};

TEST(KestrixZap, BackupHoldsTheCallsAndTheDatabaseNone) {
  TempDir dir;
  Collected(dir, kSevenCalls);
  // Not a database at all, so the ZAP must replace the file without trying to read or add to it.
  WriteBytes(dir / "KESTRIX.BAK", "an older backup");
  ASSERT_EQ(ReadCalls(dir / kDb), kSeven);

  const RunResult zap = Kestrix(dir, {"ZAP"});

  EXPECT_EQ(zap.exit_status, 0);
  EXPECT_EQ(zap.output, kReportsBanner + "Database copied to KESTRIX.BAK.\n7 calls erased.\n")
      << Escaped(zap.output);
  // The backup must open as a database and hold the same counts, while the database itself keeps
  // its tables and loses only its calls; ReadCalls gives an empty map for it, not a missing value.
  EXPECT_EQ(ReadCalls(dir / "KESTRIX.BAK"), kSeven);
  EXPECT_EQ(ReadCalls(dir / kDb), Calls{});
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kDb, "KESTRIX.BAK"}));

  // The reports now count nothing; new calls count from zero.
  const RunResult daily = Kestrix(dir, {"DAILY", "--today=1994-01-05"});
  // An emptied database still exists, so DAILY writes a report of zeros and ends with 0 instead of
  // saying that no data has been collected.
  EXPECT_EQ(daily.exit_status, 0);
  EXPECT_EQ(RowOf(ReadReport(dir.path(), "DAILY").txt, "Total"), "Total calls: 0");
  WriteBytes(dir / kData, "01/03/1994,07\r\n");
  EXPECT_EQ(Kestrix(dir, {"COLLECT"}).exit_status, 0);
  EXPECT_EQ(ReadCalls(dir / kDb), (Calls{{{"1994-01-03", 7}, 1}}));

  // A second ZAP backs up what the first left, over the first backup, and a copy left by
  // a stopped ZAP, or by one of an earlier version, is no obstacle.
  WriteBytes(dir / "ZAPCOPY.BK$", "left by a stopped run");
  WriteBytes(dir / "KESTRIX.BK$", "left by a stopped run of an earlier version");
  const RunResult again = Kestrix(dir, {"zap"});
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.output, kReportsBanner + "Database copied to KESTRIX.BAK.\n1 call erased.\n")
      << Escaped(again.output);
  // Holds only the call collected in between: the second backup replaces the first and is not
  // merged with it.
  EXPECT_EQ(ReadCalls(dir / "KESTRIX.BAK"), (Calls{{{"1994-01-03", 7}, 1}}));
  EXPECT_EQ(ReadCalls(dir / kDb), Calls{});
  EXPECT_FALSE(fs::exists(dir / "ZAPCOPY.BK$"));
  EXPECT_FALSE(fs::exists(dir / "KESTRIX.BK$"));
}

TEST(KestrixZap, BackupBesideADatabaseElsewhere) {
  TempDir dir;
  fs::create_directory(dir / "data");
  Collected(dir, kSevenCalls, kTestIni + "Database=data/CALLS.DB\r\n");
  const RunResult zap = Kestrix(dir, {"ZAP"});
  EXPECT_EQ(zap.exit_status, 0);
  EXPECT_EQ(zap.output, kReportsBanner + "Database copied to data" + testing::ShownSeparator() +
                            "KESTRIX.BAK.\n7 calls erased.\n")
      << Escaped(zap.output);
  // The backup goes beside the database, not into the directory the program was started in, which
  // the last check confirms.
  EXPECT_EQ(ReadCalls(dir / "data" / "KESTRIX.BAK"), kSeven);
  EXPECT_EQ(ReadCalls(dir / "data" / "CALLS.DB"), Calls{});
  EXPECT_FALSE(fs::exists(dir / "KESTRIX.BAK"));
}

// A database that is always called KESTRIX.DB, at a path written in a certain way. `dir` is the
// same directory in the form std::filesystem takes here, so the test can find the files whatever
// separators the setting uses.
struct BesideCase {
  const char* name;
  std::string database;  // as set in KESTRIX.INI
  std::string dir;       // the directory that holds it, under the test's
  std::string shown;     // the backup as the console names it
};

// ZAP's backup, and the copy that becomes it, stand beside the database however its path
// is written: a copy a stopped ZAP left there is taken up, and one in the current
// directory is none of its business.
void ExpectBackupBeside(const BesideCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  fs::create_directories(dir / c.dir);
  Collected(dir, kSevenCalls, kTestIni + "Database=" + c.database + "\r\n");
  ASSERT_EQ(ReadCalls(dir / c.dir / "KESTRIX.DB"), kSeven);
  // Two files of the same name with different fates: the one beside the database must be gone
  // after the run, while the one in the current directory must keep its bytes.
  WriteBytes(dir / c.dir / "ZAPCOPY.BK$", "left by a stopped run");
  WriteBytes(dir / "ZAPCOPY.BK$", "not beside the database");

  // The build that can be made to fail is used only for its list of operations; no fault is set.
  // The files alone would not show that a wrong path was touched and then tidied up again.
  const testing::TracedRun traced = testing::RunTraced(kKestrixFaulty, dir.path(), {"ZAP"});
  const RunResult& zap = traced.result;

  EXPECT_EQ(zap.exit_status, 0);
  EXPECT_EQ(zap.output, kReportsBanner + "Database copied to " + c.shown + ".\n7 calls erased.\n")
      << Escaped(zap.output);
  EXPECT_EQ(ReadCalls(dir / c.dir / "KESTRIX.BAK"), kSeven);
  EXPECT_EQ(ReadCalls(dir / c.dir / "KESTRIX.DB"), Calls{});
  EXPECT_FALSE(fs::exists(dir / c.dir / "ZAPCOPY.BK$"));
  EXPECT_FALSE(fs::exists(dir / "KESTRIX.BAK"));
  EXPECT_EQ(ReadBytes(dir / "ZAPCOPY.BK$"), "not beside the database");
  // Every operation on the copy and the backup names them beside the database.
  std::size_t seen = 0;
  // What stands before the name in the backup's path as shown: "DATA/KESTRIX.BAK" leaves "DATA/".
  // With a drive in front, that stays in it as well.
  const std::string beside = c.shown.substr(0, c.shown.size() - std::string("KESTRIX.BAK").size());
  for (const testing::TracedOperation& op : traced.ops) {
    // Picks operations by the end of the name alone, so that one on a file in the wrong directory
    // is picked too and then fails the comparison with the full path.
    if (!op.target.ends_with("ZAPCOPY.BK$") && !op.target.ends_with("KESTRIX.BAK")) continue;
    ++seen;
    EXPECT_TRUE(op.target == beside + "ZAPCOPY.BK$" || op.target == beside + "KESTRIX.BAK")
        << op.kind << " " << op.target;
  }
  EXPECT_GT(seen, 0u) << "no operation on the copy or the backup traced";
}

TEST(KestrixZap, BackupBesideTheDatabaseWhateverItsPath) {
  const std::string sep(1, testing::ShownSeparator());
  const std::vector<BesideCase> cases = {
      {"a subdirectory", "DATA/KESTRIX.DB", "DATA", "DATA" + sep + "KESTRIX.BAK"},
      {"two levels down", "DATA/NODES/KESTRIX.DB", "DATA/NODES",
       "DATA/NODES" + sep + "KESTRIX.BAK"},
      {"a directory with a dot in its name", "DATA.OLD/KESTRIX.DB", "DATA.OLD",
       "DATA.OLD" + sep + "KESTRIX.BAK"},
  };
  for (const BesideCase& c : cases) ExpectBackupBeside(c);
}

TEST(KestrixZap, BackupBesideADatabaseWrittenWithBackslashes) {
  if (!testing::OnWindows() && !testing::OnDos()) {
    GTEST_SKIP() << "a backslash is no separator on Linux, but a character of a name";
  }
  // The drive of the current directory: Wine's Z:, the W: DOSBox mounts.
  const std::string drive = testing::OnDos() ? "W:" : "Z:";
  // Where the setting ends in a slash before the file name, as in the second case, the backup is
  // still shown with a backslash there, the system's own separator; what comes before it is kept
  // as written.
  const std::vector<BesideCase> cases = {
      {"a subdirectory", "DATA\\KESTRIX.DB", "DATA", "DATA\\KESTRIX.BAK"},
      {"both separators", "DATA\\NODES/KESTRIX.DB", "DATA/NODES", "DATA\\NODES\\KESTRIX.BAK"},
      {"after the drive", drive + "DATA\\KESTRIX.DB", "DATA", drive + "DATA\\KESTRIX.BAK"},
  };
  for (const BesideCase& c : cases) ExpectBackupBeside(c);
}

// Every file of a directory, with its bytes.
std::map<std::string, std::string> Contents(const TempDir& dir) {
  std::map<std::string, std::string> files;
  // value() throws if a listed name cannot be read, which ends the test with an error instead of
  // comparing an incomplete picture.
  for (const std::string& name : Listing(dir.path())) files[name] = ReadBytes(dir / name).value();
  return files;
}

// A ZAP with no call to erase would put a copy of nothing in place of the backup: the only
// one there is of the calls the last ZAP erased.
TEST(KestrixZap, NothingToEraseKeepsTheBackup) {
  // The message tells whether a backup exists: kept as it is, or none made. In the case with a
  // leftover copy, the comparison of the whole directory means that this file too stays untouched
  // when there is nothing to erase.
  const struct {
    const char* name;
    std::function<void(const TempDir&)> setup;  // leaves a database without calls
    std::string message;
  } cases[] = {
      {"a second ZAP",
       [](const TempDir& dir) {
         Collected(dir, kSevenCalls);
         ASSERT_EQ(Kestrix(dir, {"ZAP"}).exit_status, 0);
         ASSERT_EQ(ReadCalls(dir / "KESTRIX.BAK"), kSeven);
       },
       "KESTRIX.DB holds no calls: nothing erased, KESTRIX.BAK kept as it is.\n"},
      {"a second ZAP, and a copy a stopped one left",
       [](const TempDir& dir) {
         Collected(dir, kSevenCalls);
         ASSERT_EQ(Kestrix(dir, {"ZAP"}).exit_status, 0);
         WriteBytes(dir / "ZAPCOPY.BK$", "left by a stopped run");
       },
       "KESTRIX.DB holds no calls: nothing erased, KESTRIX.BAK kept as it is.\n"},
      {"only rejected lines collected, no backup yet",
       [](const TempDir& dir) { Collected(dir, "not a call\r\n"); },
       "KESTRIX.DB holds no calls: nothing erased, no backup made.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    const std::map<std::string, std::string> before = Contents(dir);

    const RunResult zap = Kestrix(dir, {"ZAP"});

    EXPECT_EQ(zap.exit_status, 0);
    // Ends with status 0: an empty database is not an error, so a ZAP run on a schedule does not
    // fail for lack of calls.
    EXPECT_EQ(zap.output, kReportsBanner + c.message) << Escaped(zap.output);
    EXPECT_TRUE(Contents(dir) == before) << testing::Joined(Listing(dir.path()));
  }
}

// True when SQLite finds the file at `path` a sound database.
bool SoundDatabase(const fs::path& path) {
  // quick_check gives the single row "ok" for a sound file and otherwise a row for each problem,
  // so any other list, an empty one included, counts as not sound.
  return testing::SqlRows(path, "PRAGMA quick_check") == std::vector<std::string>{"ok"};
}

// A ZAP stopped anywhere leaves a backup: the earlier one whole, or the new copy whole
// once the database is erased; the next ZAP completes. An earlier backup may still be
// the copy a ZAP stopped halfway through a rename that removes the backup first (DOS).
TEST(KestrixZap, StoppedAtEveryOperationKeepsAWholeBackup) {
  const Calls older = {{{"1993-05-05", 5}, 2}};
  TempDir made;
  Collected(made, Repeat("05/05/1993,05", 2));
  // The bytes of a real database with two calls of 1993. Its counts tell it apart from the backup
  // of the seven, so each later look at KESTRIX.BAK can say which of the two it holds.
  const std::string older_db = ReadBytes(made / kDb).value();
  const std::string cut_short = older_db.substr(0, older_db.size() / 2);
  // The four states cover a backup and a leftover copy being there or not, and the copy whole or
  // cut in half. In the second, the whole copy is the only place where the older calls still
  // exist, so the ZAP under test may not throw it away as rubbish.
  const struct {
    const char* name;
    std::optional<std::string> backup, left_copy;  // KESTRIX.BAK, ZAPCOPY.BK$
    bool earlier_backup;                           // older's backup is there
  } cases[] = {
      {"an earlier backup", older_db, std::nullopt, true},
      {"no backup, the copy of a ZAP stopped in its rename", std::nullopt, older_db, true},
      {"an earlier backup, a copy cut short", older_db, cut_short, true},
      {"no backup, a copy cut short", std::nullopt, cut_short, false},
  };
  long faults = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&](const TempDir& dir) {
      Collected(dir, kSevenCalls);
      if (c.backup) WriteBytes(dir / "KESTRIX.BAK", *c.backup);
      if (c.left_copy) WriteBytes(dir / "ZAPCOPY.BK$", *c.left_copy);
    };
    TempDir traced;
    prepare(traced);
    // Traced anew for each starting state, since a leftover copy changes which operations are done
    // and so what number each has.
    const testing::TracedRun traced_run =
        testing::RunTraced(kKestrixFaulty, traced.path(), {"ZAP"});
    ASSERT_EQ(traced_run.result.exit_status, 0);
    const std::vector<testing::TracedOperation>& ops = traced_run.ops;
    ASSERT_EQ(ReadCalls(traced / "KESTRIX.BAK"), kSeven);

    for (const std::string fault : {"EIO", "SIGINT", "SIGKILL"}) {
      for (std::size_t n = 1; n <= ops.size(); ++n) {
        SCOPED_TRACE(fault + " at operation " + std::to_string(n) + ": " + ops[n - 1].kind + " " +
                     ops[n - 1].target);
        TempDir dir;
        prepare(dir);
        const RunResult run = testing::Run(
            kKestrixFaulty,
            {.dir = dir.path(),
             .args = {"ZAP"},
             .env = {{"KESTRIX_FAULT", fault}, {"KESTRIX_FAULT_AT", std::to_string(n)}}});
        ++faults;
        if (fault == "SIGKILL") {
          // A killed run has no exit status of its own to compare; the signal that ended it is
          // checked. In the other two cases the program ends by itself, with a status that tells
          // an error from an interrupt.
          EXPECT_EQ(run.signal, SIGKILL) << run.exit_status;
        } else {
          EXPECT_EQ(run.exit_status, fault == "EIO" ? 162 : 255) << Escaped(run.output);
        }

        const std::optional<Calls> held = ReadCalls(dir / kDb);
        // Erasing must be all or nothing: a database with some of the seven calls left would match
        // neither side.
        EXPECT_TRUE(held == kSeven || held == Calls{}) << "the database is neither as it was "
                                                          "nor erased";
        const bool backup = fs::exists(dir / "KESTRIX.BAK");
        if (backup) {
          EXPECT_TRUE(SoundDatabase(dir / "KESTRIX.BAK")) << "KESTRIX.BAK is not whole";
          const std::optional<Calls> saved = ReadCalls(dir / "KESTRIX.BAK");
          // The earlier backup may stand only as long as the calls are still in the database. Once
          // they are erased, KESTRIX.BAK must hold them, or they would exist nowhere.
          EXPECT_TRUE(saved == kSeven || (saved == older && held == kSeven))
              << "KESTRIX.BAK holds neither the calls erased nor the earlier backup's";
        } else if (held == kSeven && c.earlier_backup) {
          // Not made the backup yet, the earlier backup is still the copy left.
          EXPECT_TRUE(ReadBytes(dir / "ZAPCOPY.BK$") == older_db) << "the earlier backup is lost";
        } else {
          // Reached without a KESTRIX.BAK, either because there was none to begin with or because
          // the calls are already erased. The second must not happen, so the database has to hold
          // its seven calls here.
          EXPECT_EQ(held, kSeven) << "the calls are erased without a backup";
        }

        // Two ways lead to the same end: if the calls were still there, this ZAP backs them up and
        // erases them; if they were gone, it finds nothing to erase and keeps the backup that the
        // stopped one had completed.
        const RunResult again = Kestrix(dir, {"ZAP"});
        EXPECT_EQ(again.exit_status, 0) << Escaped(again.output);
        EXPECT_EQ(ReadCalls(dir / kDb), Calls{});
        EXPECT_EQ(ReadCalls(dir / "KESTRIX.BAK"), kSeven);
        EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kDb, "KESTRIX.BAK"}))
            << testing::Joined(Listing(dir.path()));
      }
    }
  }
  std::cout << "ZAP fault points exercised: " << faults << "\n";
  EXPECT_GT(faults, 0);
}

// The number of dates is the number of rows, as the table has one row for each date: the seven
// calls fall on three. A database without calls is sound too, and gives zeros without any mention
// of damage.
TEST(KestrixRebuild, GoodDatabase) {
  const struct {
    const char* name;
    std::string dat;
    Calls calls;
    std::string message;
  } cases[] = {
      {"seven calls on three dates", kSevenCalls, kSeven,
       "Index rebuilt; KESTRIX.DB holds 3 dates and 7 calls."},
      // A database is made only by collecting a line.
      {"no calls", "not a call\r\n", {}, "Index rebuilt; KESTRIX.DB holds 0 dates and 0 calls."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Collected(dir, c.dat);
    const RunResult run = Kestrix(dir, {"REBUILD"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kReportsBanner + c.message + "\n") << Escaped(run.output);
    EXPECT_EQ(ReadCalls(dir / kDb), c.calls);
  }
}

// --- A damaged database ----------------------------------------------------------------------

// Calls on many dates, so that the calls table spans many pages.
std::string ManyDates() {
  // Two years of 12 months with 28 days each make 672 dates, and the six hours from 00 to 20 in
  // steps of 4 make 4032 calls, 168 a month. Stopping at day 28 keeps each date valid in February
  // as well. The tests on monthly totals use these numbers.
  std::string dat;
  for (int y = 1992; y < 1994; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= 28; ++d) {
        for (int h = 0; h < 24; h += 4) {
          char line[32];
          std::snprintf(line, sizeof line, "%02d/%02d/%d,%02d\r\n", m, d, y, h);
          dat += line;
        }
      }
    }
  }
  return dat;
}

void SetUserVersion(const fs::path& path, int version) {
  sqlite3* db = nullptr;
  // Opened without leave to create, so a wrong path fails here instead of making a new database
  // under that name.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::string sql = "PRAGMA user_version = " + std::to_string(version);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(KestrixDatabase, DamagedDatabaseIsNamedAndLeftAlone) {
  // `damaged` separates two kinds of refusal: a file that SQLite cannot read properly, and a sound
  // one that is not this program's or is of a later layout, here number 4 where the current one is
  // 3. REBUILD may call only the first kind damaged.
  const struct {
    const char* name;
    std::string database;  // as KESTRIX.INI names it
    std::function<void(const TempDir&, const fs::path&)> damage;
    bool damaged = true;  // REBUILD names it as damage
  } kinds[] = {
      {"a file that is not a database", kDb,
       [](const TempDir&, const fs::path& db) {
         WriteBytes(db, Repeat("These are not the calls you are looking for.", 200));
       }},
      {"cut short", kDb,
       [](const TempDir&, const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 3); }},
      {"middle pages overwritten", "CALLS.DB",
       [](const TempDir&, const fs::path& db) {
         std::string bytes = ReadBytes(db).value();
         const std::size_t page = 4096;
         ASSERT_GT(bytes.size(), 8 * page) << "the database is too small to damage";
         // Page 1 (the header and the schema) and the last page stay; every page between
         // them, the tables' roots among them, is overwritten.
         for (std::size_t i = page; i < bytes.size() - page; ++i) {
           bytes[i] = static_cast<char>(0x5A ^ (i % 7));
         }
         WriteBytes(db, bytes);
       }},
      {"made by a newer version", kDb,
       [](const TempDir&, const fs::path& db) { SetUserVersion(db, 4); }, false},
      {"another program's database", kDb,
       [](const TempDir&, const fs::path& db) {
         fs::remove(db);
         sqlite3* other = nullptr;
         ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(other, "CREATE TABLE messages (id INTEGER, text TEXT)", nullptr,
                                nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(other);
       },
       false},
  };
  // REBUILD and ZAP, which would write to the database, the reports, which only read it, and
  // COLLECT, which adds to it: each has to recognise the trouble by itself.
  const std::vector<std::vector<std::string>> commands = {{"REBUILD"},
                                                          {"DAILY", "--today=1993-06-01"},
                                                          {"MONTHLY", "--today=1993-06-01"},
                                                          {"HOURLY", "ALL", "--today=1993-06-01"},
                                                          {"ZAP"},
                                                          {"COLLECT", "--today=1993-06-01"}};
  const std::string dat = "01/03/1994,07\r\n";
  for (const auto& kind : kinds) {
    // One good database of this kind, copied for each command.
    TempDir made;
    Collected(made, ManyDates(), kTestIni + "Database=" + kind.database + "\r\n");
    kind.damage(made, made / kind.database);
    const std::optional<std::string> damaged = ReadBytes(made / kind.database);
    for (const auto& args : commands) {
      SCOPED_TRACE(std::string(kind.name) + ": " + args[0]);
      TempDir dir;
      fs::copy_file(made / kIni, dir / kIni);
      fs::copy_file(made / kind.database, dir / kind.database);
      WriteBytes(dir / kData, dat);
      const auto before = Listing(dir.path());

      const RunResult run = Kestrix(dir, args);

      EXPECT_EQ(run.exit_status, 3);
      ASSERT_TRUE(run.output.starts_with(kReportsBanner)) << Escaped(run.output);
      const std::string message = run.output.substr(kReportsBanner.size());
      // Commands may differ in how they find the trouble and what they call it, so both forms are
      // allowed here; the exact wording is asked only of REBUILD, just below.
      EXPECT_TRUE(message.starts_with(kind.database + ": ") ||
                  message.starts_with(kind.database + " is damaged: "))
          << Escaped(message);
      if (args[0] == "REBUILD") {
        EXPECT_EQ(message.starts_with(kind.database + " is damaged: "), kind.damaged)
            << Escaped(message);
      }
      EXPECT_TRUE(ReadBytes(dir / kind.database) == damaged) << "the database was changed";
      if (args[0] == "COLLECT") {
        // The calls wait, in KESTRIX.DAT or in the work file, for a later COLLECT.
        const std::set<std::string> work = testing::WorkFiles(dir.path());
        // Depending on how soon the trouble is met, the calls are still in KESTRIX.DAT or already
        // in the work file. Either will do, provided that the file holds them unchanged and, if it
        // is a work file, that there is only one.
        EXPECT_TRUE(ReadBytes(dir / kData) == dat ||
                    (work.size() == 1 && ReadBytes(dir / *work.begin()) == dat))
            << testing::Joined(Listing(dir.path()));
        EXPECT_FALSE(fs::exists(dir / kBad));
      } else {
        auto after = Listing(dir.path());
        // What a failed ZAP leaves has a test of its own, below.
        if (args[0] == "ZAP") after.erase("ZAPCOPY.BK$");
        EXPECT_EQ(after, before) << testing::Joined(after);
        EXPECT_EQ(ReadBytes(dir / kData), dat);
      }
    }
  }
}

// A file that is no database of ours is damaged, whichever command meets it, a sound one
// of a newer version or another program is named as such, and a database that has no
// place is named for what is missing; "No data collected yet" is
// only for a database file that is not there. Nothing is changed.
TEST(KestrixDatabase, NoDatabaseOfOursIsNamed) {
  const bool drives = testing::OnWindows() || testing::OnDos();
  // Used in the setting and in the message alike, because the program repeats the path as it was
  // written.
  const std::string sep = drives ? "\\" : "/";
  // `collect` is set where there is no usable place for a database, which COLLECT would otherwise
  // create itself. `skip` gives the reason why a kind cannot be tried on this system, and nullptr
  // runs it. The status is 1 for a place that the settings name wrongly, 3 for a file that is
  // there and cannot be used.
  const struct {
    const char* name;
    std::string database;  // as KESTRIX.INI names it
    std::function<void(const TempDir&)> setup;
    int status;
    std::string output;  // after the banner
    bool collect;        // COLLECT meets it too: it names no place for the database
    const char* skip = nullptr;
  } kinds[] = {
      {"an empty file", kDb, [](const TempDir& d) { WriteBytes(d / kDb, ""); }, 3,
       "KESTRIX.DB is damaged: the file is empty\n", false},
      {"a file that is not a database", kDb,
       [](const TempDir& d) { WriteBytes(d / kDb, Repeat("Not a database.", 300)); }, 3,
       "KESTRIX.DB is damaged: file is not a database\n", false},
      {"a directory that is not there", "DATA" + sep + kDb, nullptr, 1,
       "Database DATA" + sep + "KESTRIX.DB: the directory DATA does not exist.\n", true},
      {"a drive that is not there", "Q:\\STATS\\KESTRIX.DB", nullptr, 1,
       "Database Q:\\STATS\\KESTRIX.DB: the drive Q: does not exist.\n", true,
       drives ? nullptr : "Linux has no drives"},
      {"a directory in its place", "STATS",
       [](const TempDir& d) { fs::create_directory(d / "STATS"); }, 1,
       "Database STATS is a directory, not a file.\n", true},
      // Sound to SQLite, and still none of ours.
      {"a newer version's database", kDb,
       [](const TempDir& d) { testing::ExecSql(d / kDb, "PRAGMA user_version = 4"); }, 3,
       "KESTRIX.DB: made by a newer version of Kestrix (schema 4)\n", false},
      {"another program's database", kDb,
       [](const TempDir& d) { testing::ExecSql(d / kDb, "CREATE TABLE messages (text TEXT)"); }, 3,
       "KESTRIX.DB: not a Kestrix database\n", false},
  };
  const std::vector<std::vector<std::string>> commands = {{"REBUILD"},
                                                          {"DAILY", "--today=1994-01-05"},
                                                          {"MONTHLY", "--today=1994-01-05"},
                                                          {"HOURLY", "ALL", "--today=1994-01-05"},
                                                          {"ZAP"},
                                                          {"COLLECT", "--today=1994-01-05"}};
  const std::string dat = "01/03/1994,07\r\n";
  for (const auto& kind : kinds) {
    if (kind.skip) {
      std::cout << "not tested: " << kind.name << ": " << kind.skip << "\n";
      continue;
    }
    for (const auto& args : commands) {
      if (args[0] == "COLLECT" && !kind.collect) continue;
      SCOPED_TRACE(std::string(kind.name) + ": " + args[0]);
      TempDir dir;
      WriteBytes(dir / kIni, kTestIni + "Database=" + kind.database + "\r\n");
      WriteBytes(dir / kData, dat);
      if (kind.setup) kind.setup(dir);
      const auto before = Listing(dir.path());
      // No value if there is no such file, and the comparison after the run then also shows that
      // none was made. For the kinds that set another path, this is the default name that must
      // stay unused.
      const std::optional<std::string> db = ReadBytes(dir / kDb);

      const RunResult run = Kestrix(dir, args);

      EXPECT_EQ(run.exit_status, kind.status);
      EXPECT_EQ(run.output, kReportsBanner + kind.output) << Escaped(run.output);
      EXPECT_EQ(Listing(dir.path()), before) << testing::Joined(Listing(dir.path()));
      EXPECT_TRUE(ReadBytes(dir / kDb) == db) << "the database file was changed";
      EXPECT_EQ(ReadBytes(dir / kData), dat);
    }
  }

  // A database that COLLECT made and that holds no call is sound, not damaged.
  TempDir none;
  // A rejected line is enough for COLLECT to make the database, which gives one with all its
  // tables and no calls: the counterpart of the empty file above, which is called damaged.
  Collected(none, "not a call\r\n");
  ASSERT_EQ(ReadCalls(none / kDb), Calls{});
  const RunResult rebuild = Kestrix(none, {"REBUILD"});
  EXPECT_EQ(rebuild.exit_status, 0);
  EXPECT_EQ(rebuild.output,
            kReportsBanner + "Index rebuilt; KESTRIX.DB holds 0 dates and 0 calls.\n")
      << Escaped(rebuild.output);
  const RunResult daily = Kestrix(none, {"DAILY", "--today=1994-01-05"});
  EXPECT_EQ(daily.exit_status, 0) << Escaped(daily.output);
  // DAILY has its 24 days whether there are calls or not and reports zeros. HOURLY ALL takes its
  // dates from the data, has none, and therefore ends as if there were no database.
  const RunResult all = Kestrix(none, {"HOURLY", "ALL", "--today=1994-01-05"});
  EXPECT_EQ(all.exit_status, 1);
  EXPECT_EQ(all.output, testing::kNoDataYet) << Escaped(all.output);
}

const char kUpgraded[] = "KESTRIX.DB upgraded to the new layout.\n";

// A database of an earlier layout is upgraded by whichever run opens it first, COLLECT or
// a report, which says so; no later run does. Its calls, monthly totals and batches
// stay as they were, and the batches after its own follow their numbers.
TEST(KestrixDatabase, EarlierLayoutsAreUpgraded) {
  // The calls of the earlier layouts add up to 10, and the COLLECT below brings 2 more. In
  // `batches`, each row reads id, counted, lines, accepted, rejected and bad_done; "5|1|2|2|0|1"
  // is a finished batch of two accepted lines. A number that is reserved but not counted stays in
  // the table with zeros, and the next batch takes the one after it.
  const struct {
    const char* name;
    std::string sql;
    const char* version;
    std::vector<std::string> batches;  // after the COLLECT below
    const char* work;                  // that COLLECT's work file
  } layouts[] = {
      {"the first layout",
       kFirstLayout + kEarlierCalls + R"sql(
INSERT INTO batches VALUES (3, '1994-01-04', '40:757641600.000000000:00112233', 4, 3, 1, 0, 1);
INSERT INTO batches VALUES (4, '1994-02-01', '45:760060800.000000000:44556677', 3, 3, 0, -1, 1);
)sql",
       "1",
       {"3|1|4|3|1|1", "4|1|3|3|0|1", "5|1|2|2|0|1"},
       "K0000005.WRK"},
      // Batch 5 was reserved by a COLLECT stopped before it renamed KESTRIX.DAT.
      {"the second layout",
       kSecondLayout + kEarlierCalls + R"sql(
INSERT INTO batches VALUES (3, '1994-01-04', 1, 4, 3, 1, 0, 1),
                           (4, '1994-02-01', 1, 3, 3, 0, -1, 1);
INSERT INTO batches (id, collected_at) VALUES (5, '1994-02-02');
)sql",
       "2",
       {"3|1|4|3|1|1", "4|1|3|3|0|1", "5|0|0|0|0|0", "6|1|2|2|0|1"},
       "K0000006.WRK"},
  };
  for (const auto& layout : layouts) {
    // The upgrade has to work from either side: through a report, which otherwise only reads, and
    // through COLLECT. Which comes first decides which run prints the line about it.
    for (const bool report_first : {false, true}) {
      SCOPED_TRACE(std::string(layout.name) +
                   (report_first ? ", a report first" : ", COLLECT first"));
      TempDir dir;
      WriteBytes(dir / kIni, kTestIni);
      testing::ExecSql(dir / kDb, layout.sql);
      ASSERT_EQ(testing::SqlRows(dir / kDb, "PRAGMA user_version"),
                std::vector<std::string>{layout.version});
      // CHECK tells of the upgrade to come and leaves it to the next run.
      const std::optional<std::string> earlier = ReadBytes(dir / kDb);
      const RunResult check = Kestrix(dir, {"CHECK"});
      EXPECT_EQ(check.exit_status, 0) << Escaped(check.output);
      EXPECT_NE(check.output.find("\nKESTRIX.DB is of an earlier version's layout; the next run "
                                  "upgrades it.\n"),
                std::string::npos)
          << Escaped(check.output);
      EXPECT_TRUE(ReadBytes(dir / kDb) == earlier) << "CHECK changed the database";
      // Runs a report and gives back its line with the total. `before` is what the console shows
      // ahead of the file names: the upgrade line for the first run that opens the database, and
      // nothing for the later ones, which shows that the upgrade is not done twice.
      const auto total_of = [&dir](std::vector<std::string> args, const std::string& base,
                                   const std::string& before = "") {
        const RunResult run = Kestrix(dir, args);
        EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
        EXPECT_EQ(run.output, kReportsBanner + before + Written(base)) << Escaped(run.output);
        return RowOf(ReadReport(dir.path(), base).txt, "Total calls:");
      };
      if (report_first) {
        EXPECT_EQ(total_of({"HOURLY", "ALL", "--today=1994-02-02"}, "HOURALL", kUpgraded),
                  "Total calls: 10");
        EXPECT_EQ(ReadCalls(dir / kDb), (Calls{{{"1994-01-03", 7}, 3},
                                               {{"1994-01-03", 22}, 4},
                                               {{"1994-01-31", 23}, 2},
                                               {{"1994-02-01", 0}, 1}}));
      }
      WriteBytes(dir / kData, "02/01/1994,00\r\n02/02/1994,01\r\n");

      const RunResult run = Kestrix(dir, {"COLLECT", "--today=1994-02-02"});

      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.output, kReportsBanner + (report_first ? "" : kUpgraded) + "Collecting " +
                                layout.work +
                                " (the lines of KESTRIX.DAT)...\n"
                                "  2 lines read, 2 accepted, 0 rejected\n"
                                "  Calls from 02/01/1994 to 02/02/1994 collected.\n")
          << Escaped(run.output);
      EXPECT_EQ(testing::SqlRows(dir / kDb, "PRAGMA user_version"), std::vector<std::string>{"3"});
      EXPECT_EQ(testing::SqlRows(dir / kDb,
                                 "SELECT id, counted, lines, accepted, rejected, "
                                 "bad_done FROM batches ORDER BY id"),
                layout.batches);
      // The earlier entries are unchanged, except that 02/01 at 00 goes from 1 to 2 through the
      // new line; 02/02 at 01 is new. That makes 12 calls on 4 dates, the numbers REBUILD gives at
      // the end.
      EXPECT_EQ(ReadCalls(dir / kDb), (Calls{{{"1994-01-03", 7}, 3},
                                             {{"1994-01-03", 22}, 4},
                                             {{"1994-01-31", 23}, 2},
                                             {{"1994-02-01", 0}, 2},
                                             {{"1994-02-02", 1}, 1}}));
      // January keeps its 3, 4 and 2 at 07, 22 and 23. February has the older call and the new one
      // at 00 and one at 01, so a batch collected after the upgrade adds to the monthly totals
      // that were taken over.
      EXPECT_EQ(testing::SqlRows(dir / kDb,
                                 "SELECT month, h00, h01, h07, h22, h23 "
                                 "FROM month_hours ORDER BY month"),
                (std::vector<std::string>{"1994-01|0|0|3|4|2", "1994-02|2|1|0|0|0"}));
      std::set<std::string> left = {kIni, kDb};
      if (report_first) left.insert({"HOURALL.TXT", "HOURALL.ASC", "HOURALL.ANS"});
      EXPECT_EQ(Listing(dir.path()), left) << testing::Joined(Listing(dir.path()));
      EXPECT_EQ(total_of({"HOURLY", "ALL", "--today=1994-02-02"}, "HOURALL"), "Total calls: 12");
      EXPECT_EQ(total_of({"MONTHLY", "--today=1994-02-03"}, "MONTHLY"), "Total calls: 12");
      // 01/10/1994 to 02/02/1994.
      EXPECT_EQ(total_of({"DAILY", "--today=1994-02-03"}, "DAILY"), "Total calls: 5");
      // The monthly totals taken over agree with the calls taken over.
      const RunResult rebuild = Kestrix(dir, {"REBUILD"});
      EXPECT_EQ(rebuild.exit_status, 0);
      // There is no line here about totals that did not match: REBUILD compares the monthly totals
      // with the counts, so its silence is the proof that they agree.
      EXPECT_EQ(rebuild.output,
                kReportsBanner + "Index rebuilt; KESTRIX.DB holds 4 dates and 12 calls.\n")
          << Escaped(rebuild.output);
    }
  }
}

// The upgrade is one transaction: one that fails partway leaves the database as it was.
TEST(KestrixDatabase, FailedUpgradeChangesNothing) {
  TempDir dir;
  WriteBytes(dir / kIni, kTestIni);
  // The calls are taken over before the monthly totals, which are missing.
  testing::ExecSql(dir / kDb, kSecondLayout + kEarlierCalls + "DROP TABLE month_hours;");
  const std::optional<std::string> before = ReadBytes(dir / kDb);

  const RunResult run = Kestrix(dir, {"DAILY", "--today=1994-02-02"});

  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.output, kReportsBanner + "KESTRIX.DB: no such table: month_hours\n")
      << Escaped(run.output);
  // The bytes are compared, not just the calls: after the rollback even the version number in the
  // file's header must be the earlier one, so that a later run would see the old layout and try
  // again.
  EXPECT_TRUE(ReadBytes(dir / kDb) == before) << "the database was changed";
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kDb}))
      << testing::Joined(Listing(dir.path()));
}

void DropTable(const fs::path& path, const std::string& table) {
  sqlite3* db = nullptr;
  // Opened for writing but not for creating, like SetUserVersion, so that a wrong path is an error
  // and not a new file.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::string sql = "DROP TABLE " + table;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Whatever is wrong with the file, from its first byte to its tables, REBUILD names it in
// one line and leaves the file as it found it.
TEST(KestrixRebuild, EveryKindOfDamageIsNamed) {
  // Where `what` is given, the fault lies in the tables and the program has words of its own for
  // it. Where it is empty, the words come from SQLite and may vary with its version, so only their
  // form is checked. One cut falls after a whole number of 4096-byte pages, the other after half
  // the file and 1000 bytes more.
  const struct {
    const char* name;
    std::string database;  // as KESTRIX.INI names it
    std::function<void(const fs::path&)> damage;
    std::string what;  // "" where SQLite's own words say it
  } kinds[] = {
      {"cut short", kDb,
       [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2 + 1000); }, ""},
      {"cut short, elsewhere", "CALLS.DB",
       [](const fs::path& db) { fs::resize_file(db, 3 * 4096); }, ""},
      {"garbage in the middle", kDb,
       [](const fs::path& db) {
         std::string bytes = ReadBytes(db).value();
         for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i) {
           bytes[i] = static_cast<char>(0xA5 ^ (i % 13));
         }
         WriteBytes(db, bytes);
       },
       ""},
      {"the header overwritten", kDb,
       [](const fs::path& db) {
         std::string bytes = ReadBytes(db).value();
         bytes.replace(0, 100, std::string(100, 'H'));
         WriteBytes(db, bytes);
       },
       ""},
      {"not a database at all", kDb,
       [](const fs::path& db) { WriteBytes(db, Repeat("01/03/1994,07", 3000)); }, ""},
      {"the monthly totals' table missing", kDb,
       [](const fs::path& db) { DropTable(db, "month_hours"); },
       "the table month_hours is missing"},
      {"the counts' table missing", kDb, [](const fs::path& db) { DropTable(db, "calls"); },
       "the table calls is missing"},
      {"the counts' table of the earlier layout", kDb,
       [](const fs::path& db) {
         DropTable(db, "calls");
         testing::ExecSql(db,
                          "CREATE TABLE calls (day TEXT NOT NULL, hour INTEGER NOT NULL,"
                          " count INTEGER NOT NULL, PRIMARY KEY (day, hour)) WITHOUT ROWID");
       },
       "the table calls has other columns than this version's"},
      {"the monthly totals' table with a column more", kDb,
       [](const fs::path& db) { testing::ExecSql(db, "ALTER TABLE month_hours ADD COLUMN h24"); },
       "the table month_hours has other columns than this version's"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    Collected(dir, ManyDates(), kTestIni + "Database=" + kind.database + "\r\n");
    kind.damage(dir / kind.database);
    const std::optional<std::string> damaged = ReadBytes(dir / kind.database);
    const auto before = Listing(dir.path());

    const RunResult run = Kestrix(dir, {"REBUILD"});

    EXPECT_EQ(run.exit_status, 3);
    const std::string prefix = kReportsBanner + kind.database + " is damaged: ";
    EXPECT_TRUE(run.output.starts_with(prefix)) << Escaped(run.output);
    // substr throws when it starts past the end of the text. With the smaller of the two lengths,
    // an output that is too short gives an empty string, and the test reports the difference
    // instead of breaking off.
    const std::string what = run.output.substr(std::min(prefix.size(), run.output.size()));
    if (kind.what.empty()) {
      // More than the line end alone: there must be some explanation after "is damaged".
      EXPECT_GT(what.size(), 1u);
    } else {
      EXPECT_EQ(what, kind.what + "\n");
    }
    // Exactly one line end, and the next check puts it last, so the message is a single line even
    // when SQLite finds many problems in the file.
    EXPECT_EQ(CountOf(what, '\n'), 1u) << "not one line: " << Escaped(what);
    EXPECT_TRUE(what.ends_with("\n"));
    EXPECT_TRUE(ReadBytes(dir / kind.database) == damaged) << "the database was changed";
    EXPECT_EQ(Listing(dir.path()), before) << testing::Joined(Listing(dir.path()));
  }
}

// The monthly totals are kept beside the counts for the reports over whole months: REBUILD
// finds them wrong, says so and makes them again from the counts.
TEST(KestrixRebuild, WrongMonthlyTotalsAreMadeAgain) {
  TempDir dir;
  Collected(dir, ManyDates());
  // 28 days of 6 calls each month.
  testing::ExecSql(dir / kDb,
                   "UPDATE month_hours SET h04 = h04 + 5 WHERE month = '1993-05';"
                   "DELETE FROM month_hours WHERE month = '1992-02';");
  const auto monthly_total = [&dir] {
    const RunResult run = Kestrix(dir, {"MONTHLY", "--today=1993-12-31"});
    EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
    return RowOf(ReadReport(dir.path(), "MONTHLY").txt, "Total calls:");
  };
  // The wrong number has to appear first: it shows that MONTHLY really reads the kept totals and
  // not the counts, without which the rest of the test would prove nothing.
  ASSERT_EQ(monthly_total(), "Total calls: 3869");

  const RunResult run = Kestrix(dir, {"REBUILD"});

  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, kReportsBanner +
                            "The monthly totals did not match the counts; they are rebuilt.\n"
                            "Index rebuilt; KESTRIX.DB holds 672 dates and 4032 calls.\n")
      << Escaped(run.output);
  EXPECT_EQ(monthly_total(), "Total calls: 4032");
  // Both months must be back to 28 calls at each of the six hours: the one that was changed and
  // the one that was deleted.
  EXPECT_EQ(testing::SqlRows(dir / kDb,
                             "SELECT month, h00, h04, h08, h12, h16, h20 FROM "
                             "month_hours WHERE month IN ('1992-02', '1993-05')"),
            (std::vector<std::string>{"1992-02|28|28|28|28|28|28", "1993-05|28|28|28|28|28|28"}));
  // A second run finds nothing to correct, so the line about the totals is gone. This shows that
  // the corrected totals were written to the file and not only used in the run before.
  const RunResult again = Kestrix(dir, {"REBUILD"});
  EXPECT_EQ(again.output,
            kReportsBanner + "Index rebuilt; KESTRIX.DB holds 672 dates and 4032 calls.\n")
      << Escaped(again.output);
}

// A database that another run keeps busy is not damaged: REBUILD says what SQLite says.
TEST(KestrixRebuild, BusyDatabaseIsNotDamaged) {
  if (testing::OnDos()) GTEST_SKIP() << "DOS keeps no locks on the database (see kestrix(1), DOS)";
  TempDir dir;
  Collected(dir, kSevenCalls);
  const std::optional<std::string> held = ReadBytes(dir / kDb);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir / kDb).c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  // An exclusive transaction keeps other connections from reading as well as writing, so REBUILD
  // cannot get even as far as looking at the tables.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  const RunResult run = Kestrix(dir, {"REBUILD"});

  // Given up before the checks, so that a failing one leaves no lock on the file and no open
  // connection behind.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(run.exit_status, 3);
  // The message comes without "is damaged": a lock says nothing about the state of the file, and
  // an operator should not be led to throw away a good database.
  EXPECT_EQ(run.output, kReportsBanner + "KESTRIX.DB: database is locked\n") << Escaped(run.output);
  EXPECT_TRUE(ReadBytes(dir / kDb) == held);
}

TEST(KestrixDatabase, FailedZapLeavesNoPartialCopy) {
  TempDir dir;
  Collected(dir, ManyDates());
  std::string bytes = ReadBytes(dir / kDb).value();
  // Makes sure that there are enough pages between the first and the last for the overwriting to
  // hit the tables.
  ASSERT_GT(bytes.size(), 8u * 4096);
  // The first page, with the header and the schema, stays, so the database still opens as one of
  // this program's and the ZAP gets under way before it meets the trouble. The last page stays as
  // well.
  for (std::size_t i = 4096; i < bytes.size() - 4096; ++i) bytes[i] = 'Z';
  WriteBytes(dir / kDb, bytes);

  const RunResult run = Kestrix(dir, {"ZAP"});

  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.output, kReportsBanner + "KESTRIX.DB: database disk image is malformed\n")
      << Escaped(run.output);
  EXPECT_EQ(ReadBytes(dir / kDb), bytes);
  // Neither KESTRIX.BAK nor ZAPCOPY.BK$ is left: an incomplete copy could later be taken for a
  // backup of calls that it does not hold.
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kDb}))
      << testing::Joined(Listing(dir.path()));
}

}  // namespace
}  // namespace kestrix
