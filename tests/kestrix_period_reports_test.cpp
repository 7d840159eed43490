// YEARLY, WEEKDAY and BUSY end to end: the built kestrix over a database that COLLECT made
// from chosen lines. Each date holds a count of its own, so that every sum shows which
// dates it took in: the ends of a year, a leap day, the first and last of the 364 days and
// the days just outside them, today and the days after it.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestrix_support.h"
#include "report_files.h"
#include "test_support.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::Escaped;
using testing::Fixture;
using testing::kData;
using testing::kDb;
using testing::kFixtures;
using testing::kIni;
using testing::kKestrix;
using testing::kReportsBanner;
using testing::kTestIni;
using testing::Lines;
using testing::Listing;
using testing::ReadBytes;
using testing::ReadReport;
using testing::ReportFiles;
using testing::RowOf;
using testing::RunResult;
using testing::TempDir;
using testing::WriteBytes;

RunResult Kestrix(const TempDir& dir, std::vector<std::string> args) {
  return testing::Run(kKestrix, {.dir = dir.path(), .args = std::move(args)});
}

// `count` calls of `date` (MM/DD/YYYY) at `hour`, as kstadd writes them.
std::string CallsAt(const std::string& date, int hour, int count) {
  std::string lines;
  std::string hh = std::to_string(hour);
  if (hour < 10) hh.insert(hh.begin(), '0');
  for (int i = 0; i < count; ++i) lines += date + "," + hh + "\r\n";
  return lines;
}

// A directory with the settings and the calls of `dat` collected, every line taken.
void Collected(const TempDir& dir, const std::string& dat) {
  WriteBytes(dir / kIni, kTestIni);
  WriteBytes(dir / kData, dat);
  const RunResult run = Kestrix(dir, {"COLLECT", "--today=2000-01-01"});
  ASSERT_EQ(run.exit_status, 0) << Escaped(run.output);
  ASSERT_NE(run.output.find(" 0 rejected"), std::string::npos) << Escaped(run.output);
}

std::string Written(const std::string& base) {
  return "Report written to " + base + ".TXT, " + base + ".ASC and " + base + ".ANS.\n";
}

std::string AfterToday(int calls, const std::string& today) {
  return std::string(kDb) + " holds " + std::to_string(calls) + " calls dated after today (" +
         today + "): is the system date right?\n";
}

std::string NoneCounted(const std::string& first, const std::string& last) {
  return std::string(kDb) + " holds calls from " + first + " to " + last +
         "; this report counts none of them.\n";
}

// One run of a report over the directory's database.
struct PeriodCase {
  const char* name;
  std::string today;                // --today=
  std::string said;                 // on the console before the files are named
  std::string fixture;              // hand-written files of the whole report, or ""
  std::vector<std::string> lines;   // else lines the .TXT holds, whole
  std::vector<std::string> absent;  // and the starts of lines it must not hold
};

// Runs each case over the calls of `dat`: the console exactly, the three files whole and
// the same report, against the fixtures where a case has them, and the database as it was.
void ExpectReports(const std::string& base, const std::string& dat,
                   const std::vector<PeriodCase>& cases) {
  TempDir dir;
  Collected(dir, dat);
  const std::optional<std::string> db_before = ReadBytes(dir / kDb);
  ASSERT_TRUE(db_before);
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Kestrix(dir, {base, "--today=" + c.today});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kReportsBanner + c.said + Written(base)) << Escaped(run.output);
    const ReportFiles files = ReadReport(dir.path(), base);
    if (!c.fixture.empty()) {
      for (const auto& [extension, got] :
           {std::pair{".txt", &files.txt}, {".asc", &files.asc}, {".ans", &files.ans}}) {
        const std::string expected = Fixture(c.fixture + extension);
        EXPECT_EQ(*got, expected) << extension << " got:\n"
                                  << Escaped(*got) << "\nexpected:\n"
                                  << Escaped(expected);
      }
    }
    const std::vector<std::string> lines = Lines(files.txt);
    for (const std::string& line : c.lines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
          << "no line \"" << line << "\" in:\n"
          << Escaped(files.txt);
    }
    for (const std::string& start : c.absent) {
      EXPECT_EQ(RowOf(files.txt, start), "") << "a line starts \"" << start << "\"";
    }
    EXPECT_TRUE(ReadBytes(dir / kDb) == db_before) << "a report changed the database";
    EXPECT_EQ(Listing(dir.path()),
              (std::set<std::string>{kIni, kDb, base + ".TXT", base + ".ASC", base + ".ANS"}));
  }
}

// Per year, with the change from the year before: 2026 is the year that holds yesterday,
// 2023 is empty, 2024 and 2020 are leap years, 2016 is the year before the oldest shown.
std::string YearlyDat() {
  return CallsAt("12/31/2015", 12, 10) + CallsAt("12/31/2016", 23, 8) +
         CallsAt("01/01/2017", 0, 4) + CallsAt("07/04/2018", 12, 5) + CallsAt("12/31/2019", 23, 6) +
         CallsAt("02/29/2020", 10, 1) + CallsAt("12/31/2020", 23, 15) +
         CallsAt("06/15/2021", 15, 12) + CallsAt("01/01/2022", 0, 4) +
         CallsAt("12/31/2022", 23, 8) + CallsAt("02/29/2024", 12, 12) +
         CallsAt("01/01/2025", 0, 6) + CallsAt("12/31/2025", 23, 2) + CallsAt("01/01/2026", 0, 1) +
         CallsAt("12/21/2026", 23, 8) + CallsAt("12/22/2026", 0, 20) + CallsAt("12/23/2026", 0, 40);
}

TEST(KestrixPeriodReports, Yearly) {
  ExpectReports(
      "YEARLY", YearlyDat(),
      {
          // 2026 is 1 + 8, the 20 of today and the 40 after it not yet; 2017's change is
          // from 2016's 8, and the 10 of 2015 are in no sum.
          {"counted to yesterday, every change rounded",
           "2026-12-22",
           AfterToday(40, "12/22/2026"),
           "yearly_2026-12-22",
           {},
           {"2016"}},
          // The whole of 2026 once yesterday is its last day.
          {"the year ended yesterday",
           "2027-01-01",
           "",
           "",
           {"10 years, 2017 to 2026, counted to 12/31/2026",
            "2026    69 +762.5% ####################", "Total calls: 144",
            "Busiest year: 2026 with 69 calls"},
           {"2027"}},
          // 2016 is shown, its change from 2015's 10; 01/01/2026 is today.
          {"the year of yesterday ended yesterday, the new one not counted",
           "2026-01-01",
           AfterToday(68, "01/01/2026"),
           "",
           {"10 years, 2016 to 2025, counted to 12/31/2025", "2025     8  -33.3% ##########",
            "2016     8  -20.0% ##########", "Total calls: 83"},
           {"2026", "2015"}},
          {"a year of one day",
           "2026-01-02",
           AfterToday(68, "01/02/2026"),
           "",
           {"10 years, 2017 to 2026, counted to 01/01/2026", "2026     1  -87.5% ##",
            "Total calls: 76"},
           {}},
          // Every call of the database is after this today.
          {"a clock set years back",
           "2015-01-01",
           AfterToday(162, "01/01/2015") + NoneCounted("12/31/2015", "12/23/2026"),
           "",
           {"10 years, 2005 to 2014, counted to 12/31/2014", "Total calls: 0"},
           {"2015"}},
          {"ten years without calls",
           "2040-06-01",
           NoneCounted("12/31/2015", "12/23/2026"),
           "",
           {"10 years, 2031 to 2040, counted to 05/31/2040", "2040     0", "2031     0",
            "Total calls: 0", "Average per year: 0.0", "Busiest year: none, no calls"},
           {"2030"}},
      });
}

// By weekday over the 364 days that end yesterday: as of 12/22/2026 (a Tuesday) those are
// Tuesday 12/23/2025 to Monday 12/21/2026.
std::string WeekdayDat() {
  std::string friday;
  for (int i = 0; i < 78; ++i) friday += CallsAt("01/02/2026", i % 24, 1);
  return CallsAt("12/22/2025", 12, 64) +   // Monday, the day before the first
         CallsAt("12/23/2025", 0, 1) +     // Tuesday, the first day
         CallsAt("12/24/2025", 8, 4) +     // Wednesday
         CallsAt("01/01/2026", 0, 8) +     // Thursday
         friday +                          // Friday
         CallsAt("12/19/2026", 20, 13) +   // Saturday: 0.25 a day
         CallsAt("12/21/2026", 23, 2) +    // Monday, yesterday
         CallsAt("12/22/2026", 10, 128) +  // Tuesday, today
         CallsAt("12/23/2026", 0, 256);    // Wednesday, after today
}

TEST(KestrixPeriodReports, Weekday) {
  ExpectReports(
      "WEEKDAY", WeekdayDat(),
      {
          {"the 364 days to yesterday",
           "2026-12-22",
           AfterToday(256, "12/22/2026"),
           "weekday_2026-12-22",
           {},
           {}},
          // A day later: the first day is Wednesday 12/24/2025, and Tuesday holds only
          // yesterday's 128.
          {"a day later",
           "2026-12-23",
           "",
           "",
           {"52 weeks, 12/24/2025 to 12/22/2026", "Monday        2     0.0 #",
            "Tuesday     128     2.5 ####################", "Wednesday     4     0.1 #",
            "Friday       78     1.5 ############", "Sunday        0     0.0", "Total calls: 233",
            "Average per weekday: 33.3", "Busiest weekday: Tuesday with 128 calls"},
           {}},
          {"a year without calls",
           "2030-01-01",
           NoneCounted("12/22/2025", "12/23/2026"),
           "",
           {"52 weeks, 01/02/2029 to 12/31/2029", "Monday        0     0.0",
            "Sunday        0     0.0", "Total calls: 0", "Average per weekday: 0.0",
            "Busiest weekday: none, no calls"},
           {}},
      });
}

// The week's map as of 12/22/2026: a cell at every level, the levels' edges exactly, the
// first and last cells, the days just outside the 364 and a tie for the busiest.
std::string BusyDat() {
  return CallsAt("12/21/2026", 0, 64) + CallsAt("12/29/2025", 0, 36) +  // Mon 00: 100
         CallsAt("12/22/2025", 1, 50) +   // Mon 01, the day before the first
         CallsAt("12/23/2025", 0, 1) +    // Tue 00, the first day: below a quarter
         CallsAt("12/22/2026", 5, 90) +   // Tue 05, today
         CallsAt("12/23/2026", 6, 200) +  // Wed 06, after today
         CallsAt("12/24/2025", 12, 24) + CallsAt("12/24/2025", 13, 25) +  // Wed: 24 and 25
         CallsAt("01/01/2026", 12, 49) + CallsAt("01/01/2026", 13, 50) +  // Thu: 49 and 50
         CallsAt("01/02/2026", 12, 74) + CallsAt("01/02/2026", 13, 50) +
         CallsAt("12/18/2026", 13, 25) +   // Fri: 74 and 75
         CallsAt("12/19/2026", 23, 100) +  // Sat 23: as busy as Mon 00
         CallsAt("12/20/2026", 23, 75);    // Sun 23
}

TEST(KestrixPeriodReports, Busy) {
  const std::string blank(3, ' ');
  std::string tuesday = "Tue";
  for (int hour = 0; hour < 5; ++hour) tuesday += blank;
  ExpectReports("BUSY", BusyDat(),
                {
                    {"a cell at every level",
                     "2026-12-22",
                     AfterToday(200, "12/22/2026"),
                     "busy_2026-12-22",
                     {},
                     {}},
                    // The first day is now 12/24/2025; today's calls of 12/22/2026 count.
                    {"a day later",
                     "2026-12-23",
                     "",
                     "",
                     {"Mon ##", tuesday + " ##", "Total calls: 662",
                      "Busiest hour: Monday 00:00 with 100 calls"},
                     {}},
                    {"a year without calls",
                     "2030-01-01",
                     NoneCounted("12/22/2025", "12/23/2026"),
                     "",
                     {"52 weeks, 01/02/2029 to 12/31/2029", "Mon", "Sun",
                      "Share of the busiest hour: .. less  :: 25%+  oo 50%+  ## 75%+  blank: none",
                      "Total calls: 0", "Average per hour: 0.0", "Busiest hour: none, no calls"},
                     {}},
                });
}

// Without a database no report or export is written, with the web page asked for too.
TEST(KestrixPeriodReports, NoDatabaseYet) {
  for (const std::string command : {"YEARLY", "WEEKDAY", "BUSY", "EXPORT"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    WriteBytes(dir / kIni, kTestIni + "WebPage=Yes\r\n");
    const RunResult run = Kestrix(dir, {command, "--today=2026-12-22"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, testing::kNoDataYet) << Escaped(run.output);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{kIni});
  }
}

}  // namespace
}  // namespace kestrix
