// kestrix CHECK: the settings in force, whether ReportDir and the database will do, and
// what stopped runs left waiting; and that it changes nothing, whatever it finds.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestrix_support.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

using testing::Escaped;
using testing::kKestrix;
using testing::kReportsBanner;
using testing::kTestIni;
using testing::Listing;
using testing::ReadBytes;
using testing::RunResult;
using testing::TempDir;
using testing::WriteBytes;

RunResult Check(const TempDir& dir, bool unprivileged = false) {
  return testing::Run(kKestrix,
                      {.dir = dir.path(), .args = {"check"}, .unprivileged = unprivileged});
}

// Every file's bytes, to show that CHECK changed none; the test's own dot files aside (an
// unprivileged run's copy of the program).
std::map<std::string, std::optional<std::string>> Contents(const fs::path& dir) {
  // Keyed by name, so a file that appears or vanishes makes two snapshots differ just as changed
  // bytes do. An entry that is not a regular file is kept with nullopt: its presence is compared,
  // not what it holds.
  std::map<std::string, std::optional<std::string>> contents;
  for (const std::string& name : Listing(dir)) {
    if (name.starts_with(".")) continue;
    contents[name] = fs::is_regular_file(dir / name) ? ReadBytes(dir / name) : std::nullopt;
  }
  return contents;
}

// The names, for a message: the bytes can be a database.
std::string Names(const std::map<std::string, std::optional<std::string>>& contents) {
  std::string names;
  for (const auto& [name, bytes] : contents) names += " " + name;
  return names;
}

// Replaces KESTRIX.DAT with dat and runs a real COLLECT on it. ASSERT_EQ needs a void function,
// and when it fails it returns from this helper only; the calling test goes on.
void Collect(const TempDir& dir, const std::string& dat) {
  WriteBytes(dir / "KESTRIX.DAT", dat);
  const RunResult run = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});
  ASSERT_EQ(run.exit_status, 0) << Escaped(run.output);
}

TEST(KestrixCheck, AllIsWell) {
  TempDir dir;
  fs::create_directory(dir / "out");
  WriteBytes(dir / "KESTRIX.INI", kTestIni + "ReportDir=out\r\nWebPage=Yes\r\n");
  // Two of the three records share 01/03/1994, hence "3 calls on 2 dates" below.
  Collect(dir, "01/03/1994,07\r\n01/03/1994,08\r\n02/10/1994,23\r\n");
  // Taken after Collect, which changes the directory itself; from here on only CHECK runs.
  const auto before = Contents(dir.path());

  const RunResult run = Check(dir);

  EXPECT_EQ(run.exit_status, 0);
  // The whole output is compared here, so a change of wording, order or spacing fails this test;
  // the other tests look for parts of it.
  EXPECT_EQ(run.output, kReportsBanner +
                            "Settings in force (KESTRIX.INI):\n"
                            "  BBSName    Test BBS\n"
                            "  Database   KESTRIX.DB\n"
                            "  ReportDir  out\n"
                            "  BarWidth   20\n"
                            "  WebPage    Yes\n"
                            "\n"
                            "ReportDir out (KESTRIX.INI line 4) exists and can be written.\n"
                            "KESTRIX.DB opens and holds 3 calls on 2 dates, 01/03/1994 to "
                            "02/10/1994.\n"
                            "Nothing is waiting from a stopped run.\n"
                            "\n"
                            "All is well.\n")
      << Escaped(run.output);
  // EXPECT_TRUE on == rather than EXPECT_EQ, which would print both maps, database bytes included,
  // on a failure.
  EXPECT_TRUE(Contents(dir.path()) == before) << Names(Contents(dir.path()));
  // The snapshot holds no bytes for a directory, so out is looked into separately: finding out
  // whether it can be written must leave no file there.
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(KestrixCheck, BeforeTheFirstCollect) {
  TempDir dir;
  WriteBytes(dir / "KESTRIX.INI", kTestIni);
  const RunResult run = Check(dir);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_NE(run.output.find("\nReportDir . exists and can be written.\n"
                            "KESTRIX.DB does not exist yet; the first COLLECT makes it.\n"),
            std::string::npos)
      << Escaped(run.output);
  EXPECT_TRUE(run.output.ends_with("\nAll is well.\n")) << Escaped(run.output);
  // A CHECK that created the database while looking for it would fail here.
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"KESTRIX.INI"});
}

// A database of many dates, made by the program under test, whose pages are a few dozen.
void CollectManyDates(const fs::path& dir) {
  std::string dat;
  for (int year = 1990; year < 1994; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= 28; ++day) {
        for (int hour = 0; hour < 24; hour += 3) {
          char line[32];
          std::snprintf(line, sizeof line, "%02d/%02d/%d,%02d\r\n", month, day, year, hour);
          dat += line;
        }
      }
    }
  }
  WriteBytes(dir / "KESTRIX.DAT", dat);
  const RunResult run = testing::Run(kKestrix, {.dir = dir, .args = {"COLLECT"}});
  ASSERT_EQ(run.exit_status, 0) << Escaped(run.output);
}

// One page in the middle of the database, a page of a table or of an index, overwritten
// with bytes that are no page: only the reports that read it would fail.
void OverwriteMiddlePage(const fs::path& db) {
  ASSERT_EQ(testing::SqlRows(db, "PRAGMA freelist_count"), std::vector<std::string>{"0"});
  std::string bytes = ReadBytes(db).value();
  constexpr std::size_t kPage = 4096;
  const std::size_t pages = bytes.size() / kPage;
  ASSERT_GE(pages, 8u) << "too small a database to damage in the middle";
  for (std::size_t i = pages / 2 * kPage; i < (pages / 2 + 1) * kPage; ++i) {
    bytes[i] = static_cast<char>(0x5A ^ (i % 7));
  }
  WriteBytes(db, bytes);
}

// Whether `text` is `pattern`, where a `*` in it stands for any text (SQLite's words, a
// figure).
bool Matches(std::string_view text, std::string_view pattern) {
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return text == pattern;
  if (!text.starts_with(pattern.substr(0, star))) return false;
  for (std::size_t at = star; at <= text.size(); ++at) {
    if (Matches(text.substr(at), pattern.substr(star + 1))) return true;
  }
  return false;
}

// Whether a whole line of `output` is `pattern`.
bool HasLine(const std::string& output, const std::string& pattern) {
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    if (Matches(std::string_view(output).substr(start, end - start), pattern)) return true;
  }
  return false;
}

// The figures of CHECK's line on the room: the bytes free and those needed.
std::pair<long long, long long> RoomFigures(const std::string& output) {
  const std::string marker = "): ";
  const std::size_t at = output.find("Not enough room in ");
  const std::size_t figures = at == std::string::npos ? at : output.find(marker, at);
  long long free = -1;
  long long need = -1;
  if (figures == std::string::npos ||
      std::sscanf(output.c_str() + figures + marker.size(), "%lld bytes free, %lld needed", &free,
                  &need) != 2) {
    return {-1, -1};
  }
  return {free, need};
}

// Each thing that would stop the next run is named in a line of its own, with the
// setting's line, and CHECK ends with status 1 having changed nothing.
TEST(KestrixCheck, ProblemsAreNamed) {
  const bool drives = testing::OnWindows() || testing::OnDos();
  const std::string sep = drives ? "\\" : "/";
  const struct {
    const char* name;
    std::string ini_extra;
    std::function<void(const fs::path&)> setup;
    std::string line;  // `*` for any text
    bool unprivileged = false;
    bool full_disk = false;      // the directory is a small disk, filled up
    const char* skip = nullptr;  // why this system cannot make the state
    // How the run ends: a wrong setting stops every run, CHECK too, before anything else.
    std::string ending = "\n1 problem to put right before the next run.\n";
  } cases[] = {
      {"a wrong setting", "BarWidth=wide\r\n", nullptr,
       "KESTRIX.INI line 4: BarWidth must be a whole number from 10 to 60, found wide", false,
       false, nullptr,
       kReportsBanner +
           "KESTRIX.INI line 4: BarWidth must be a whole number from 10 to 60, found wide\n"},
      {"ReportDir missing", "ReportDir=reports\r\n", nullptr,
       "ReportDir reports (KESTRIX.INI line 4) does not exist."},
      {"ReportDir a file", "ReportDir=reports\r\n",
       [](const fs::path& d) { WriteBytes(d / "reports", "not a directory"); },
       "ReportDir reports (KESTRIX.INI line 4) is a file, not a directory."},
      {"ReportDir that may not be written", "ReportDir=reports\r\n",
       [](const fs::path& d) {
         fs::create_directory(d / "reports");
         fs::permissions(d / "reports",
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       "ReportDir reports (KESTRIX.INI line 4) cannot be written: access denied (read-only, in "
       "use, or not allowed to this user).",
       true, false, drives ? "Wine and DOSBox run as the user that runs the tests" : nullptr},
      {"a database that is not one", "",
       [](const fs::path& d) { WriteBytes(d / "KESTRIX.DB", std::string(4096, 'x')); },
       "KESTRIX.DB is damaged: file is not a database. See REBUILD in KESTRIX.DOC."},
      {"an empty database", "", [](const fs::path& d) { WriteBytes(d / "KESTRIX.DB", ""); },
       "KESTRIX.DB is damaged: the file is empty. See REBUILD in KESTRIX.DOC."},
      {"a newer version's database", "",
       [](const fs::path& d) { testing::ExecSql(d / "KESTRIX.DB", "PRAGMA user_version = 4"); },
       "KESTRIX.DB cannot be opened: made by a newer version of Kestrix (schema 4)."},
      {"another program's database", "",
       [](const fs::path& d) {
         testing::ExecSql(d / "KESTRIX.DB", "CREATE TABLE messages (text TEXT)");
       },
       "KESTRIX.DB cannot be opened: not a Kestrix database."},
      {"a database with a page overwritten", "",
       [](const fs::path& d) {
         CollectManyDates(d);
         OverwriteMiddlePage(d / "KESTRIX.DB");
       },
       "KESTRIX.DB is damaged: *. See REBUILD in KESTRIX.DOC."},
      {"Database naming a directory", "Database=data\r\n",
       [](const fs::path& d) { fs::create_directory(d / "data"); },
       "Database data is a directory, not a file."},
      {"a database in a directory that is not there", "Database=data" + sep + "KESTRIX.DB\r\n",
       nullptr, "Database data" + sep + "KESTRIX.DB: the directory data does not exist."},
      {"a database on a drive that is not there", "Database=Q:\\KESTRIX.DB\r\n", nullptr,
       "Database Q:\\KESTRIX.DB: the drive Q: does not exist.", false, false,
       drives ? nullptr : "Linux has no drives"},
      {"a damaged KESTRIX.JNL", "",
       [](const fs::path& d) { WriteBytes(d / "KESTRIX.JNL", "KESTRIX.DAT=12x\r\n"); },
       "KESTRIX.JNL is damaged: KSTADD and COLLECT stop until it is put right; see KESTRIX.DOC."},
      {"a full disk", "",
       [](const fs::path& d) { WriteBytes(d / "KESTRIX.DAT", "01/03/1994,07\r\n"); },
       "Not enough room in . (the database, ReportDir, KESTRIX.BAD): * bytes free, * needed by "
       "the next COLLECT and reports.",
       false, true,
       testing::OnDos() ? "DOSBox tells a DOS program the free space of its own MOUNT (250 MB "
                          "unless -freesize is given), never what the host disk has left"
                        : nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unprivileged && !testing::RunningAsRoot()) {
      std::cout << "not tested: " << c.name << ": the tests do not run as root\n";
      continue;
    }
    if (c.skip) {
      std::cout << "not tested: " << c.name << ": " << c.skip << "\n";
      continue;
    }
    std::optional<TempDir> temp;
    std::optional<testing::SmallFileSystem> disk;
    fs::path dir;
    if (c.full_disk) {
      disk.emplace(1024);
      if (!disk->mounted()) {
        std::cout << "not tested: " << c.name << ": cannot mount a tmpfs (root only)\n";
        continue;
      }
      dir = disk->path();
    } else {
      dir = temp.emplace().path();
    }
    WriteBytes(dir / "KESTRIX.INI", kTestIni + c.ini_extra);
    if (c.setup) c.setup(dir);
    if (c.full_disk) disk->FillLeaving(8192);
    const auto before = Contents(dir);

    const RunResult run =
        testing::Run(kKestrix, {.dir = dir, .args = {"check"}, .unprivileged = c.unprivileged});
    if (fs::is_directory(dir / "reports")) fs::permissions(dir / "reports", fs::perms::all);

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(HasLine(run.output, c.line)) << c.line << "\n" << Escaped(run.output);
    EXPECT_TRUE(run.output.ends_with(c.ending)) << Escaped(run.output);
    EXPECT_TRUE(Contents(dir) == before) << Names(Contents(dir));
    if (c.full_disk) {
      // Both figures: what the disk has left, and more than that.
      const auto [free, need] = RoomFigures(run.output);
      EXPECT_GE(free, 0) << Escaped(run.output);
      EXPECT_LE(free, 8192 + 4096);
      EXPECT_GT(need, free);
    }
  }
}

// Why the room that CHECK asks for cannot be tried on `disk`, or nullptr when it can.
const char* NoRoomToMeasure(const testing::SmallFileSystem& disk) {
  if (testing::OnDos()) {
    return "DOSBox tells a DOS program the free space of its own MOUNT, never what the host "
           "disk has left";
  }
  return disk.mounted() ? nullptr : "cannot mount a tmpfs (root only)";
}

// What CHECK asks to be free is enough: on a disk with that room and no more, the next
// COLLECT and the largest report run that follows it both succeed.
TEST(KestrixCheck, TheRoomItAsksForIsEnough) {
  testing::SmallFileSystem disk(4096);
  if (const char* why = NoRoomToMeasure(disk)) GTEST_SKIP() << why;
  const fs::path dir = disk.path();
  WriteBytes(dir / "KESTRIX.INI", kTestIni + "WebPage=Yes\r\n");
  CollectManyDates(dir);
  // The old reports, which are kept while the new ones are written.
  ASSERT_EQ(
      testing::Run(kKestrix, {.dir = dir, .args = {"DAILY", "--today=1994-01-01"}}).exit_status, 0);
  // New dates, months and rejected lines all waiting.
  std::string dat;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= 28; ++day) {
      char line[32];
      std::snprintf(line, sizeof line, "%02d/%02d/1994,%02d\r\n", month, day, day % 24);
      dat += line;
      dat += "not a call\n";
    }
  }
  WriteBytes(dir / "KESTRIX.DAT", dat);

  disk.FillLeaving(0);
  const RunResult full = testing::Run(kKestrix, {.dir = dir, .args = {"CHECK"}});
  EXPECT_EQ(full.exit_status, 1);
  const auto [free, need] = RoomFigures(full.output);
  ASSERT_GT(need, 0) << Escaped(full.output);
  EXPECT_LT(free, 4096);

  disk.FillLeaving(static_cast<std::size_t>(need));
  const RunResult enough = testing::Run(kKestrix, {.dir = dir, .args = {"CHECK"}});
  EXPECT_EQ(enough.exit_status, 0) << Escaped(enough.output);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"COLLECT", "--today=1995-01-01"},
        std::vector<std::string>{"DAILY", "--today=1995-01-01"}}) {
    const RunResult run = testing::Run(kKestrix, {.dir = dir, .args = args});
    EXPECT_EQ(run.exit_status, 0) << args[0] << ": " << Escaped(run.output);
  }
}

// The same for EXPORT, whose new file stands beside the old one's copy until it is whole:
// without web pages and with nothing waiting, that is the most any run writes.
TEST(KestrixCheck, TheRoomItAsksForIsEnoughForAnExport) {
  testing::SmallFileSystem disk(4096);
  if (const char* why = NoRoomToMeasure(disk)) GTEST_SKIP() << why;
  const fs::path dir = disk.path();
  WriteBytes(dir / "KESTRIX.INI", kTestIni);
  CollectManyDates(dir);
  ASSERT_EQ(testing::Run(kKestrix, {.dir = dir, .args = {"EXPORT"}}).exit_status, 0);
  const std::optional<std::string> old_csv = ReadBytes(dir / "KESTRIX.CSV");
  ASSERT_TRUE(old_csv && old_csv->size() > 64 * 1024);

  disk.FillLeaving(0);
  const auto [free, need] =
      RoomFigures(testing::Run(kKestrix, {.dir = dir, .args = {"CHECK"}}).output);
  EXPECT_GE(need, static_cast<long long>(2 * old_csv->size()));
  disk.FillLeaving(static_cast<std::size_t>(need));
  const RunResult enough = testing::Run(kKestrix, {.dir = dir, .args = {"CHECK"}});
  EXPECT_EQ(enough.exit_status, 0) << Escaped(enough.output);
  for (const char* command : {"DAILY", "EXPORT"}) {
    const RunResult run = testing::Run(kKestrix, {.dir = dir, .args = {command}});
    EXPECT_EQ(run.exit_status, 0) << command << ": " << Escaped(run.output);
  }
  EXPECT_TRUE(ReadBytes(dir / "KESTRIX.CSV") == old_csv);
}

// What stopped runs left is told, for the next run to finish; it stops nothing.
TEST(KestrixCheck, WhatStoppedRunsLeft) {
  TempDir dir;
  WriteBytes(dir / "KESTRIX.INI", kTestIni);
  Collect(dir, "01/03/1994,07\r\n");
  WriteBytes(dir / "KESTRIX.DAT", "01/04/1994,07\r\n01/04/1994,08\r\n");
  WriteBytes(dir / "KESTRIX.JNL", "KESTRIX.DAT=15\r\n");
  WriteBytes(dir / "KESTRIX.JN$", "KESTRIX.DA");
  WriteBytes(dir / "KESTRIX.DA$", "01/04/1994,07\r\n");
  WriteBytes(dir / "K0000007.WRK", "01/02/1994,07\r\n");
  const auto before = Contents(dir.path());

  const RunResult run = Check(dir);

  EXPECT_EQ(run.exit_status, 0);
  EXPECT_NE(run.output.find(
                "\nKESTRIX.DAT: 30 bytes waiting for COLLECT.\n"
                "KESTRIX.JNL: left by a KSTADD that was stopped; the next run cuts KESTRIX.DAT "
                "back to where that run began.\n"
                "KESTRIX.JN$: left by a KSTADD stopped before it added anything; the next run "
                "removes it.\n"
                "KESTRIX.DA$: left by a take-back that was stopped; the next run removes it.\n"
                "K0000007.WRK: left by a COLLECT that was stopped; the next COLLECT finishes "
                "it.\n\nAll is well.\n"),
            std::string::npos)
      << Escaped(run.output);
  EXPECT_TRUE(Contents(dir.path()) == before) << Names(Contents(dir.path()));

  // Alone, the copy is all of KESTRIX.DAT there is: the next run renames it into place.
  fs::remove(dir / "KESTRIX.DAT");
  const RunResult alone = Check(dir);
  EXPECT_EQ(alone.exit_status, 0);
  EXPECT_NE(alone.output.find("KESTRIX.DA$: left by a take-back that was stopped; the next run "
                              "puts it in place of KESTRIX.DAT.\n"),
            std::string::npos)
      << Escaped(alone.output);
}

}  // namespace
}  // namespace kestrix
