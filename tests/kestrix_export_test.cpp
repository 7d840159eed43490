// EXPORT end to end: calls collected from KESTRIX.DAT by the built kestrix, then
// KESTRIX.CSV read back against the database it came from, byte for byte where the case is
// small; where it goes and what the console says; the old file kept whole when a run fails
// or is stopped anywhere; and the file as two other programs' CSV readers take it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "kestrix_support.h"
#include "stopped_runs.h"
#include "test_support.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::Calls;
using testing::EndsWithKestrixRunError;
using testing::Escaped;
using testing::EscapedFile;
using testing::kData;
using testing::kDb;
using testing::kIni;
using testing::kKestrix;
using testing::kKestrixFaulty;
using testing::kReportsBanner;
using testing::kTestIni;
using testing::Listing;
using testing::ReadBytes;
using testing::ReadCalls;
using testing::RunResult;
using testing::TempDir;
using testing::WriteBytes;

constexpr char kCsv[] = "KESTRIX.CSV";
constexpr char kCsvTemporary[] = "KESTRIX.CS$";
constexpr char kCsvCopy[] = "KESTRIX.CS~";

const std::string kHeader =
    "date,calls,h00,h01,h02,h03,h04,h05,h06,h07,h08,h09,h10,h11,h12,h13,h14,h15,h16,h17,h18,"
    "h19,h20,h21,h22,h23\r\n";

RunResult Kestrix(const fs::path& dir, std::vector<std::string> args) {
  return testing::Run(kKestrix, {.dir = dir, .args = std::move(args)});
}

// "1994-03-02" as KESTRIX.DAT has it, "03/02/1994".
std::string UsDate(const std::string& iso) {
  return iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(0, 4);
}

// The lines of KESTRIX.DAT that hold these calls, the dates in no order of theirs.
std::string DatOf(const Calls& calls) {
  std::string dat;
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    char line[32];
    std::snprintf(line, sizeof line, "%s,%02d\r\n", UsDate(it->first.first).c_str(),
                  it->first.second);
    for (long long i = 0; i < it->second; ++i) dat += line;
  }
  return dat;
}

// A directory with these settings and the calls of `dat` collected by COLLECT.
void Collected(const fs::path& dir, const std::string& dat, const std::string& ini = kTestIni) {
  WriteBytes(dir / kIni, ini);
  WriteBytes(dir / kData, dat);
  const RunResult run = Kestrix(dir, {"COLLECT", "--today=2026-12-22"});
  ASSERT_EQ(run.exit_status, 0) << Escaped(run.output);
}

// The file such calls make, from the rules alone: the header, then each date with calls,
// oldest first (an ISO date sorts as its day does), its total and its 24 hours.
std::string CsvOf(const Calls& calls) {
  std::map<std::string, std::vector<long long>> dates;
  for (const auto& [key, count] : calls) {
    auto& hours = dates.try_emplace(key.first, 24, 0).first->second;
    hours[static_cast<std::size_t>(key.second)] += count;
  }
  std::string csv = kHeader;
  for (const auto& [date, hours] : dates) {
    long long total = 0;
    for (long long hour : hours) total += hour;
    if (total == 0) continue;
    csv += date + "," + std::to_string(total);
    for (long long hour : hours) {
      csv += ',';
      csv += std::to_string(hour);
    }
    csv += "\r\n";
  }
  return csv;
}

// An export of other calls, as an earlier EXPORT left it.
std::string OldCsv() { return CsvOf({{{"1980-01-01", 0}, 1}}); }

long long Total(const Calls& calls) {
  long long total = 0;
  for (const auto& [key, count] : calls) total += count;
  return total;
}

std::size_t DatesOf(const Calls& calls) {
  std::set<std::string> dates;
  for (const auto& [key, count] : calls) dates.insert(key.first);
  return dates.size();
}

std::string Counts(std::size_t dates, long long calls) {
  return std::to_string(dates) + (dates == 1 ? " date" : " dates") + " and " +
         std::to_string(calls) + (calls == 1 ? " call" : " calls") + " written to";
}

// Reads the file as its rules say it is, a failure for each line that is not: CR LF after
// every line and nowhere else, the header, then 26 fields of digits a line, the date as
// YYYY-MM-DD, each date after the one before, the calls column the sum of the hours and
// never 0. Its calls, as ReadCalls gives a database's.
Calls ReadCsv(const std::string& csv) {
  Calls calls;
  EXPECT_TRUE(csv.starts_with(kHeader)) << Escaped(csv.substr(0, 200));
  EXPECT_TRUE(csv.ends_with("\r\n"));
  std::string last;
  std::size_t number = 1;
  for (std::size_t at = kHeader.size(), end; at < csv.size(); at = end + 2) {
    ++number;
    end = csv.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "line " << number << " does not end with CR LF";
      break;
    }
    const std::string line = csv.substr(at, end - at);
    SCOPED_TRACE("line " + std::to_string(number) + ": " + Escaped(line));
    EXPECT_EQ(line.find_first_of("\r\n\""), std::string::npos);
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    if (fields.size() != 26) {
      ADD_FAILURE() << fields.size() << " fields";
      continue;
    }
    const std::string& date = fields[0];
    EXPECT_TRUE(date.size() == 10 && date[4] == '-' && date[7] == '-' &&
                date.find_first_not_of("0123456789-") == std::string::npos)
        << date;
    EXPECT_LT(last, date) << "dates out of order";
    last = date;
    bool counts = true;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      const std::string& field = fields[i];
      // Digits, and no leading zero.
      if (field.empty() || field.size() > 18 ||
          field.find_first_not_of("0123456789") != std::string::npos ||
          (field.size() > 1 && field[0] == '0')) {
        ADD_FAILURE() << "field " << i + 1 << " is no count: " << field;
        counts = false;
      }
    }
    if (!counts) continue;
    long long sum = 0;
    for (std::size_t i = 2; i < fields.size(); ++i) {
      const long long count = std::stoll(fields[i]);
      sum += count;
      if (count != 0) calls[{date, static_cast<int>(i - 2)}] = count;
    }
    EXPECT_EQ(std::stoll(fields[1]), sum) << "the calls column is not the sum of the hours";
    EXPECT_GT(sum, 0) << "a date without calls";
  }
  return calls;
}

// Calls on `dates` dates one after another from 01/01/1990, leaving out every seventh
// date, at hours and in numbers that vary from date to date; the busiest hour has 40 calls.
Calls ManyDates(int dates) {
  Calls calls;
  for (int d = 0; d < dates; ++d) {
    if (d % 7 == 3) continue;
    char date[32];
    // The civil date of a day count, so as to need no calendar here.
    const long z = 7305 + d + 719468;  // 1990-01-01 is day 7305 after 1970-01-01
    const long era = z / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    std::snprintf(date, sizeof date, "%04ld-%02ld-%02ld", year, month, day);
    for (int hour = 0; hour < 24; ++hour) {
      const int count = (d * 7 + hour * 5) % 41 - 30;
      if (count > 0) calls[{date, hour}] = count;
    }
    if (d % 5 == 0) calls[{date, 23}] += 1;
  }
  return calls;
}

// --- What the file holds ----------------------------------------------------------------

// A header and a line for each date with calls, oldest first, whatever order COLLECT took
// them in and however many batches added to a date; calls dated after today too, without
// the reports' warning, since the file holds every date collected and no period ending today. The
// console says how many, one date and one call without a plural.
TEST(KestrixExport, TheFileByteForByte) {
  const struct {
    const char* name;
    std::vector<std::string> batches;  // KESTRIX.DAT for each COLLECT
    std::string csv;
    std::string console;
  } cases[] = {
      {"one call",
       {"12/31/1999,23\r\n"},
       kHeader + "1999-12-31,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1\r\n",
       "1 date and 1 call written to KESTRIX.CSV.\n"},
      {"year ends, a leap day, two batches on one date, a date after today",
       {"01/01/2000,00\r\n02/29/2000,12\r\n12/31/1999,23\r\n02/29/2000,12\r\n",
        "02/29/2000,00\r\nJAN/01/2030,07\r\n12/31/1999,23\r\n12/31/1999,22\r\n"},
       kHeader + "1999-12-31,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,2\r\n"
                 "2000-01-01,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n"
                 "2000-02-29,3,1,0,0,0,0,0,0,0,0,0,0,0,2,0,0,0,0,0,0,0,0,0,0,0\r\n"
                 "2030-01-01,1,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n",
       "4 dates and 8 calls written to KESTRIX.CSV.\n"},
      {"counts of more than one digit",
       {[] {
         std::string dat;
         for (int i = 0; i < 1234; ++i) dat += "06/15/1994,09\r\n";
         for (int i = 0; i < 10; ++i) dat += "06/15/1994,10\r\n";
         return dat;
       }()},
       kHeader + "1994-06-15,1244,0,0,0,0,0,0,0,0,0,1234,10,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n",
       "1 date and 1244 calls written to KESTRIX.CSV.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / kIni, kTestIni);
    for (const std::string& dat : c.batches) {
      WriteBytes(dir / kData, dat);
      ASSERT_EQ(Kestrix(dir.path(), {"COLLECT", "--today=2026-12-22"}).exit_status, 0);
    }
    const auto before = Listing(dir.path());

    const RunResult run = Kestrix(dir.path(), {"EXPORT", "--today=2026-12-22"});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kReportsBanner + c.console) << Escaped(run.output);
    const std::optional<std::string> csv = ReadBytes(dir / kCsv);
    EXPECT_TRUE(csv == c.csv) << EscapedFile(csv);
    // Read back, it is the database's calls table, and the rules' file of those calls.
    const std::optional<Calls> in_db = ReadCalls(dir / kDb);
    ASSERT_TRUE(in_db.has_value());
    EXPECT_EQ(ReadCsv(csv.value_or("")), *in_db);
    EXPECT_EQ(CsvOf(*in_db), c.csv);
    // Nothing else is made, and the database is left as it was.
    std::set<std::string> after = before;
    after.insert(kCsv);
    EXPECT_EQ(Listing(dir.path()), after) << testing::Joined(Listing(dir.path()));
    EXPECT_EQ(ReadCalls(dir / kDb), in_db);
  }
}

// Thousands of dates, written in many pieces: every one of them read back equal to the
// database, and an EXPORT run again replaces the file with the same bytes.
TEST(KestrixExport, ManyDatesReadBackEqualToTheDatabase) {
  TempDir dir;
  const Calls calls = ManyDates(4000);
  Collected(dir.path(), DatOf(calls));
  const std::optional<Calls> in_db = ReadCalls(dir / kDb);
  ASSERT_TRUE(in_db.has_value());
  ASSERT_EQ(*in_db, calls);
  const std::string expected_line = Counts(DatesOf(calls), Total(calls)) + " KESTRIX.CSV.\n";
  for (int run_number = 1; run_number <= 2; ++run_number) {
    SCOPED_TRACE("run " + std::to_string(run_number));
    const RunResult run = Kestrix(dir.path(), {"EXPORT", "--today=2026-12-22"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kReportsBanner + expected_line) << Escaped(run.output);
    const std::string csv = ReadBytes(dir / kCsv).value_or("");
    // Far more than one piece of 32 KiB.
    EXPECT_GT(csv.size(), 4u * 32 * 1024);
    EXPECT_EQ(ReadCsv(csv), *in_db);
    EXPECT_TRUE(csv == CsvOf(calls)) << "the file differs from the rules' own";
  }
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kDb, kCsv}));
}

// No database yet: the reports' message and exit status, and no file; an old file stays.
// A database that holds no calls (erased by ZAP) gives the header alone.
TEST(KestrixExport, NoDatabaseAndAnEmptyOne) {
  {
    SCOPED_TRACE("no database");
    TempDir dir;
    WriteBytes(dir / kIni, kTestIni);
    const RunResult run = Kestrix(dir.path(), {"EXPORT", "--today=2026-12-22"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, testing::kNoDataYet) << Escaped(run.output);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{kIni});
    WriteBytes(dir / kCsv, "an older export\r\n");
    EXPECT_EQ(Kestrix(dir.path(), {"EXPORT"}).output, testing::kNoDataYet);
    EXPECT_EQ(ReadBytes(dir / kCsv), "an older export\r\n");
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kCsv}));
  }
  {
    SCOPED_TRACE("a zapped database");
    TempDir dir;
    Collected(dir.path(), "03/02/1994,10\r\n03/02/1994,10\r\n");
    ASSERT_EQ(Kestrix(dir.path(), {"EXPORT"}).exit_status, 0);
    ASSERT_NE(ReadBytes(dir / kCsv), kHeader);
    ASSERT_EQ(Kestrix(dir.path(), {"ZAP"}).exit_status, 0);
    const RunResult run = Kestrix(dir.path(), {"EXPORT", "--today=2026-12-22"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kReportsBanner + "0 dates and 0 calls written to KESTRIX.CSV.\n")
        << Escaped(run.output);
    EXPECT_EQ(ReadBytes(dir / kCsv), kHeader);
  }
}

// --- Where it goes ----------------------------------------------------------------------

// Into ReportDir, with or without a separator at its end, the console naming it joined by
// the system's own separator; where the counts and the name pass 79 columns together, the
// name on a line of its own.
TEST(KestrixExport, IntoTheReportDirectory) {
  const std::string sep(1, testing::ShownSeparator());
  // "2 dates and 3 calls written to" and a blank are 31 columns, the name's full stop one:
  // a name of 47 characters just fits, one of 48 does not. Names of 8.3 characters, for DOS.
  const std::string fits = "WEBSITE/BBS/STATS/CALLS/EXPORTED/AB";  // and "/KESTRIX.CSV": 47
  const std::string over = fits + "C";
  ASSERT_EQ(fits.size() + 1 + 11, 47u);
  const std::string counts = "2 dates and 3 calls written to";
  const struct {
    const char* name;
    std::string report_dir;
    std::string where;  // "" for the current directory
    std::string console;
  } cases[] = {
      {"a subdirectory", "out", "out", counts + " out" + sep + "KESTRIX.CSV.\n"},
      {"a subdirectory with a slash", "out/", "out", counts + " out/KESTRIX.CSV.\n"},
      {"the current directory", ".", "", counts + " KESTRIX.CSV.\n"},
      {"the current directory with a slash", "./", "", counts + " ./KESTRIX.CSV.\n"},
      {"deep, just on one line", fits, fits, counts + " " + fits + sep + "KESTRIX.CSV.\n"},
      {"deeper: the name on a line of its own", over, over,
       counts + "\n  " + over + sep + "KESTRIX.CSV.\n"},
      {"deeper, with a slash at its end", over + "/", over,
       counts + "\n  " + over + "/KESTRIX.CSV.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.where.empty()) fs::create_directories(dir / c.where);
    Collected(dir.path(), "03/02/1994,10\r\n03/02/1994,10\r\n03/03/1994,11\r\n",
              kTestIni + "ReportDir=" + c.report_dir + "\r\n");
    const RunResult run = Kestrix(dir.path(), {"EXPORT", "--today=2026-12-22"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kReportsBanner + c.console) << Escaped(run.output);
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
    const fs::path where = c.where.empty() ? dir.path() : dir / c.where;
    EXPECT_EQ(ReadCsv(ReadBytes(where / kCsv).value_or("")), ReadCalls(dir / kDb).value());
    if (!c.where.empty()) {
      EXPECT_FALSE(fs::exists(dir / kCsv)) << "in the current directory";
    }
  }
}

// --- Whole or not at all ----------------------------------------------------------------

// What a failed run must leave: the old file as it was, no temporary file or copy, and the
// run-time error line and its advice.
void ExpectOldFileKept(const fs::path& out, const RunResult& run, int status,
                       const std::string& error_line, const std::string& old_csv) {
  EXPECT_EQ(run.exit_status, status) << "signal " << run.signal << "\n" << Escaped(run.output);
  EXPECT_TRUE(EndsWithKestrixRunError(run.output, error_line))
      << "expected " << error_line << "output:\n"
      << Escaped(run.output);
  EXPECT_EQ(ReadBytes(out / kCsv), old_csv);
  EXPECT_FALSE(fs::exists(out / kCsvTemporary));
  EXPECT_FALSE(fs::exists(out / kCsvCopy));
}

// A directory where the new file, its temporary name or the old file's copy would go: the
// run fails before anything is replaced, and a later run, the way cleared, writes the file.
TEST(KestrixExport, DirectoryInTheWay) {
  const Calls calls = ManyDates(40);
  const std::string old_csv = "date,calls\r\nan older export\r\n";
  const struct {
    const char* name;
    const char* in_the_way;
    const char* location;
    bool old_file;  // an old KESTRIX.CSV beside it
  } cases[] = {
      {"the temporary file's name", kCsvTemporary, "0006:0010", true},
      {"the old file's copy", kCsvCopy, "0006:0090", true},
      {"the file's own name", kCsv, "0006:0050", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir / "out");
    Collected(dir.path(), DatOf(calls), kTestIni + "ReportDir=out\r\n");
    if (c.old_file) WriteBytes(dir / "out" / kCsv, old_csv);
    fs::create_directory(dir / "out" / c.in_the_way);

    const RunResult run = Kestrix(dir.path(), {"EXPORT", "--today=2026-12-22"});

    EXPECT_EQ(run.exit_status, 5) << Escaped(run.output);
    EXPECT_TRUE(EndsWithKestrixRunError(run.output,
                                        "Runtime error 005 at " + std::string(c.location) + ".\n"))
        << Escaped(run.output);
    EXPECT_NE(run.output.find("ReportDir (KESTRIX.INI line 4)"), std::string::npos)
        << Escaped(run.output);
    std::set<std::string> left = {c.in_the_way};
    if (c.old_file) left.insert(kCsv);
    EXPECT_EQ(Listing(dir / "out"), left) << testing::Joined(Listing(dir / "out"));
    if (c.old_file) {
      EXPECT_EQ(ReadBytes(dir / "out" / kCsv), old_csv);
    }
    EXPECT_TRUE(fs::is_directory(dir / "out" / c.in_the_way));

    fs::remove(dir / "out" / c.in_the_way);
    ASSERT_EQ(Kestrix(dir.path(), {"EXPORT"}).exit_status, 0);
    EXPECT_EQ(ReadBytes(dir / "out" / kCsv), CsvOf(calls));
    EXPECT_EQ(Listing(dir / "out"), std::set<std::string>{kCsv});
  }
}

TEST(KestrixExport, ReportDirectoryNotWritable) {
  if (testing::OnDos()) {
    GTEST_SKIP() << "DOS has no directories that a user may not write to, and DOSBox calls "
                    "the file it cannot make there missing (002)";
  }
  TempDir dir;
  fs::create_directory(dir / "out");
  Collected(dir.path(), DatOf(ManyDates(40)), kTestIni + "ReportDir=out\r\n");
  const std::string old_csv = "an older export\r\n";
  WriteBytes(dir / "out" / kCsv, old_csv);
  using fs::perms;
  fs::permissions(dir / "out", perms::owner_read | perms::owner_exec | perms::group_read |
                                   perms::group_exec | perms::others_read | perms::others_exec);
  const RunResult run =
      testing::Run(kKestrix, {.dir = dir.path(), .args = {"EXPORT"}, .unprivileged = true});
  fs::permissions(dir / "out", perms::all);
  EXPECT_EQ(run.exit_status, 5);
  EXPECT_EQ(run.output, kReportsBanner +
                            "Runtime error 005 at 0006:0010.\n"
                            "A report file in out: access denied (read-only, in use, or not "
                            "allowed to this user). Check that ReportDir (KESTRIX.INI line 4) "
                            "names a directory that can be written, with room on its disk.\n")
      << Escaped(run.output);
  EXPECT_EQ(Listing(dir / "out"), std::set<std::string>{kCsv});
  EXPECT_EQ(ReadBytes(dir / "out" / kCsv), old_csv);
}

// A disk that fills up, as a file-size limit makes it: before the first byte, after the
// first pieces, or one byte short of the whole file; and the next run with room writes it.
TEST(KestrixExport, FullDiskKeepsTheOldFile) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "a file-size limit is no Windows or DOS fault, and Wine and dosbox_run "
                    "cannot pass one on; AStoppedRunLeavesTheOldFileOrTheNew fails each write";
  }
  const Calls calls = ManyDates(1500);
  const std::string new_csv = CsvOf(calls);
  ASSERT_GT(new_csv.size(), 2u * 32 * 1024);
  const std::string old_csv = OldCsv();
  const struct {
    const char* name;
    rlim_t limit;
  } cases[] = {
      {"no room at all", 0},
      {"room for the first piece and some", 40 * 1024},
      {"one byte short", new_csv.size() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Collected(dir.path(), DatOf(calls));
    WriteBytes(dir / kCsv, old_csv);
    const RunResult run =
        testing::Run(kKestrix, {.dir = dir.path(), .args = {"EXPORT"}, .file_size_limit = c.limit});
    ExpectOldFileKept(dir.path(), run, 101, "Runtime error 101 at 0006:0020.\n", old_csv);
    EXPECT_NE(run.output.find("the disk is full"), std::string::npos) << Escaped(run.output);
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kDb, kCsv}));
  }
  {
    // The run takes the signal as the failed write it stands for.
    SCOPED_TRACE("SIGXFSZ on, as a shell's ulimit leaves it");
    TempDir dir;
    Collected(dir.path(), DatOf(calls));
    WriteBytes(dir / kCsv, old_csv);
    const RunResult run = testing::Run(kKestrix, {.dir = dir.path(),
                                                  .args = {"EXPORT"},
                                                  .file_size_limit = 40 * 1024,
                                                  .ignore_sigxfsz = false});
    ExpectOldFileKept(dir.path(), run, 101, "Runtime error 101 at 0006:0020.\n", old_csv);
    const RunResult again = Kestrix(dir.path(), {"EXPORT"});
    EXPECT_EQ(again.exit_status, 0) << Escaped(again.output);
    EXPECT_TRUE(ReadBytes(dir / kCsv) == new_csv);
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kDb, kCsv}));
  }
}

// Failed, broken or killed at any of its file operations, with a file of more than one
// piece: afterwards KESTRIX.CSV is the old file or the whole new one, never a part; a
// failure or a break leaves no temporary file or copy; and a later EXPORT writes the new
// file over whatever was left.
TEST(KestrixExport, AStoppedRunLeavesTheOldFileOrTheNew) {
  const Calls calls = ManyDates(800);
  TempDir clean;
  Collected(clean.path(), DatOf(calls));
  const std::string new_csv = CsvOf(calls);
  ASSERT_GT(new_csv.size(), 32u * 1024);
  const std::string old_csv = OldCsv();
  const std::set<std::string> tidy = {kIni, kDb, kCsv};
  const auto prepare = [&](const TempDir& dir) {
    for (const char* name : {kIni, kDb}) fs::copy_file(clean / name, dir / name);
    WriteBytes(dir / kCsv, old_csv);
  };
  TempDir traced;
  prepare(traced);
  const testing::TracedRun traced_run =
      testing::RunTraced(kKestrixFaulty, traced.path(), {"EXPORT"});
  ASSERT_EQ(traced_run.result.exit_status, 0) << Escaped(traced_run.result.output);
  ASSERT_TRUE(ReadBytes(traced / kCsv) == new_csv);
  const std::vector<testing::TracedOperation>& ops = traced_run.ops;
  std::size_t rename = 0, first_made = 0, writes = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == "rename") {
      EXPECT_EQ(rename, 0u) << "a second rename";
      rename = i + 1;
    }
    if (ops[i].kind == "create" && first_made == 0) first_made = i + 1;
    if (ops[i].kind == "write" && ops[i].target == kCsvTemporary) ++writes;
  }
  ASSERT_GT(rename, 0u);
  ASSERT_GT(first_made, 0u);
  EXPECT_GE(writes, 2u) << "the file was written in one piece";

  long faults = 0;
  for (const std::string fault : {"EIO", "SIGINT", "SIGKILL"}) {
    for (std::size_t n = 1; n <= ops.size(); ++n) {
      const testing::TracedOperation& op = ops[n - 1];
      SCOPED_TRACE(fault + " at operation " + std::to_string(n) + ": " + op.kind + " " + op.target);
      TempDir dir;
      prepare(dir);
      const RunResult run = testing::Run(
          kKestrixFaulty,
          {.dir = dir.path(),
           .args = {"EXPORT"},
           .env = {{"KESTRIX_FAULT", fault}, {"KESTRIX_FAULT_AT", std::to_string(n)}}});
      ++faults;
      const bool tidying = op.kind == "remove" && n < first_made;
      testing::ExpectStoppedRunEnds(run, fault, op, tidying);
      const bool is_new = testing::NewAfterStop(fault, n, tidying, rename, rename);
      const std::optional<std::string> now = ReadBytes(dir / kCsv);
      EXPECT_TRUE(now == (is_new ? new_csv : old_csv))
          << "KESTRIX.CSV should be " << (is_new ? "new" : "old") << ", is "
          << (now ? std::to_string(now->size()) + " bytes" : "missing");
      if (fault != "SIGKILL") {
        EXPECT_EQ(Listing(dir.path()), tidy) << testing::Joined(Listing(dir.path()));
      }
      const RunResult again = Kestrix(dir.path(), {"EXPORT"});
      EXPECT_EQ(again.exit_status, 0) << Escaped(again.output);
      EXPECT_TRUE(ReadBytes(dir / kCsv) == new_csv);
      EXPECT_EQ(Listing(dir.path()), tidy) << testing::Joined(Listing(dir.path()));
    }
  }
  std::cout << "export fault points exercised: " << faults << "\n";
}

// --- As other programs read it ----------------------------------------------------------

// `program` found on PATH, or "" when it is not there.
std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// Python's csv module with its default dialect, and sqlite3's .import, read the file as it
// is: the header's names, 26 fields a row, numbers that parse, the calls the sum of the
// hours, and the same calls as the database.
TEST(KestrixExport, SpreadsheetsTakeItAsItIs) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "python3 and sqlite3 are Linux programs here, and the file is the Linux "
                    "build's byte for byte (SameBytesAsTheLinuxBuild)";
  }
  const std::string python = OnPath("python3");
  const std::string sqlite = OnPath("sqlite3");
  if (python.empty() || sqlite.empty()) {
    GTEST_SKIP() << "python3 or sqlite3 is not installed (Debian packages python3 and sqlite3; "
                    ".ci/run installs them)";
  }
  TempDir dir;
  const Calls calls = ManyDates(1200);
  Collected(dir.path(), DatOf(calls));
  ASSERT_EQ(Kestrix(dir.path(), {"EXPORT"}).exit_status, 0);
  const std::optional<Calls> in_db = ReadCalls(dir / kDb);
  ASSERT_TRUE(in_db.has_value());

  // Python prints each hour with calls as "date hour count", then "rows N".
  const std::string script =
      "import csv, sys\n"
      "with open('KESTRIX.CSV', newline='') as f:\n"
      "    rows = list(csv.reader(f))\n"
      "head = ['date', 'calls'] + ['h%02d' % h for h in range(24)]\n"
      "if rows[0] != head: sys.exit('header %r' % rows[0])\n"
      "for row in rows[1:]:\n"
      "    if len(row) != 26: sys.exit('%d fields: %r' % (len(row), row))\n"
      "    hours = [int(x) for x in row[2:]]\n"
      "    if int(row[1]) != sum(hours): sys.exit('sum: %r' % row)\n"
      "    for h, n in enumerate(hours):\n"
      "        if n: print(row[0], h, n)\n"
      "print('rows', len(rows) - 1)\n";
  const RunResult py =
      testing::Run(python, {.dir = dir.path(), .args = {"-c", script}, .native = true});
  ASSERT_EQ(py.exit_status, 0) << py.output;
  Calls from_python;
  std::istringstream lines(py.output);
  long long rows = -1;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string date;
    int hour;
    long long count;
    if (line.starts_with("rows ")) {
      rows = std::stoll(line.substr(5));
    } else if (fields >> date >> hour >> count) {
      from_python[{date, hour}] = count;
    } else {
      ADD_FAILURE() << "python3 said: " << line;
    }
  }
  EXPECT_EQ(rows, static_cast<long long>(DatesOf(*in_db)));
  EXPECT_EQ(from_python, *in_db);

  // sqlite3 takes the header as the table's columns, and each row as the file has it.
  std::string select = "SELECT date";
  for (int hour = 0; hour < 24; ++hour) {
    char column[8];
    std::snprintf(column, sizeof column, "h%02d", hour);
    select += std::string(", ") + column;
  }
  select += " FROM t ORDER BY date;";
  const RunResult sq = testing::Run(
      sqlite,
      {.dir = dir.path(),
       .args = {":memory:", ".import --csv KESTRIX.CSV t",
                "SELECT count(*), sum(calls), sum(calls = h00+h01+h02+h03+h04+h05+h06+h07+h08+h09+"
                "h10+h11+h12+h13+h14+h15+h16+h17+h18+h19+h20+h21+h22+h23) FROM t;",
                select},
       .native = true});
  ASSERT_EQ(sq.exit_status, 0) << sq.output;
  std::istringstream out(sq.output);
  std::string totals;
  std::getline(out, totals);
  const std::string dates = std::to_string(DatesOf(*in_db));
  EXPECT_EQ(totals, dates + "|" + std::to_string(Total(*in_db)) + "|" + dates);
  Calls from_sqlite;
  for (std::string line; std::getline(out, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 25u) << line;
    for (int hour = 0; hour < 24; ++hour) {
      const long long count = std::stoll(fields[static_cast<std::size_t>(hour) + 1]);
      if (count != 0) from_sqlite[{fields[0], hour}] = count;
    }
  }
  EXPECT_EQ(from_sqlite, *in_db);
}

}  // namespace
}  // namespace kestrix
