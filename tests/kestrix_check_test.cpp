// kestrix CHECK: the settings in force, whether ReportDir and the database will do, and
// what stopped runs left waiting; and that it changes nothing, whatever it finds.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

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

// Hands the whole run result back, so each test judges status and output itself. The command goes
// in lower case here and in upper case in Collect, so the tests use both spellings.
RunResult Check(const TempDir& dir, bool unprivileged = false) {
  return testing::Run(kKestrix, {.dir = dir.path(), .args = {"check"}, .unprivileged = unprivileged});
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

// Each thing that would stop the next run is named, with the setting's line, and CHECK
// ends with status 1 having changed nothing.
TEST(KestrixCheck, ProblemsAreNamed) {
  const struct {
    const char* name;
    std::string ini_extra;
    std::function<void(const TempDir&)> setup;
    std::string line;
    // Set where the case depends on permission bits, which do not hold back a superuser.
    bool unprivileged = false;
  } cases[] = {
      {"ReportDir missing", "ReportDir=reports\r\n", nullptr,
       "ReportDir reports (KESTRIX.INI line 4) does not exist.\n"},
      {"ReportDir a file", "ReportDir=reports\r\n",
       [](const TempDir& d) { WriteBytes(d / "reports", "not a directory"); },
       "ReportDir reports (KESTRIX.INI line 4) is a file, not a directory.\n"},
      {"ReportDir that may not be written", "ReportDir=reports\r\n",
       [](const TempDir& d) {
         fs::create_directory(d / "reports");
         // Only the write bits go; the directory can still be found and read, so the failure is
         // about writing and not about a missing directory.
         fs::permissions(d / "reports", fs::perms::owner_write | fs::perms::group_write |
                                            fs::perms::others_write,
                         fs::perm_options::remove);
       },
       "ReportDir reports (KESTRIX.INI line 4) cannot be written: access denied (read-only, in "
       "use, or not allowed to this user).\n",
       true},
      {"a database that is not one", "",
       [](const TempDir& d) { WriteBytes(d / "KESTRIX.DB", std::string(4096, 'x')); },
       "KESTRIX.DB cannot be opened: file is not a database.\n"},
      {"a database in a directory that is not there", "Database=data/KESTRIX.DB\r\n", nullptr,
       "Database data/KESTRIX.DB: its directory does not exist.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unprivileged && (testing::OnWindows() || testing::OnDos())) continue;
    TempDir dir;
    WriteBytes(dir / "KESTRIX.INI", kTestIni + c.ini_extra);
    // A case with nullptr has nothing to prepare, and calling an empty std::function would throw.
    if (c.setup) c.setup(dir);
    const auto before = Contents(dir.path());

    const RunResult run = Check(dir, c.unprivileged);
    // Gives back the write bits the setup took, before TempDir goes out of scope. The test for a
    // directory passes over cases where reports is missing or a plain file. Contents records no
    // permissions, so the comparison below is not affected.
    if (fs::is_directory(dir / "reports")) fs::permissions(dir / "reports", fs::perms::all);

    EXPECT_EQ(run.exit_status, 1);
    // The leading newline ties the message to the start of a line.
    EXPECT_NE(run.output.find("\n" + c.line), std::string::npos) << Escaped(run.output);
    // Each case must raise exactly one problem; a second one would change the count and fail here.
    EXPECT_TRUE(run.output.ends_with("\n1 problem to put right before the next run.\n"))
        << Escaped(run.output);
    EXPECT_TRUE(Contents(dir.path()) == before) << Names(Contents(dir.path()));
  }
}

// What stopped runs left is told, for the next run to finish; it stops nothing.
TEST(KestrixCheck, WhatStoppedRunsLeft) {
  TempDir dir;
  WriteBytes(dir / "KESTRIX.INI", kTestIni);
  // Comes before the leftovers are written, since a COLLECT run after them could act on them.
  Collect(dir, "01/03/1994,07\r\n");
  // Each record is 13 characters plus CR and LF, 15 bytes, so two give the 30 bytes reported.
  WriteBytes(dir / "KESTRIX.DAT", "01/04/1994,07\r\n01/04/1994,08\r\n");
  // 15 is the end of the first record. CHECK must still report all 30 bytes, as the cutting back
  // is left to the next run.
  WriteBytes(dir / "KESTRIX.JNL", "KESTRIX.DAT=15\r\n");
  // Ends partway through the file name, as a write that was cut short would.
  WriteBytes(dir / "KESTRIX.JN$", "KESTRIX.DA");
  WriteBytes(dir / "K0000007.WRK", "01/02/1994,07\r\n");
  const auto before = Contents(dir.path());

  const RunResult run = Check(dir);

  EXPECT_EQ(run.exit_status, 0);
  // One unbroken string, so the four lines must come in this order with nothing between them and
  // "All is well."
  EXPECT_NE(run.output.find(
                "\nKESTRIX.DAT: 30 bytes waiting for COLLECT.\n"
                "KESTRIX.JNL: left by a KSTADD that was stopped; the next run cuts KESTRIX.DAT "
                "back to where that run began.\n"
                "KESTRIX.JN$: left by a KSTADD stopped before it added anything; the next run "
                "removes it.\n"
                "K0000007.WRK: left by a COLLECT that was stopped; the next COLLECT finishes "
                "it.\n\nAll is well.\n"),
            std::string::npos)
      << Escaped(run.output);
  EXPECT_TRUE(Contents(dir.path()) == before) << Names(Contents(dir.path()));
}

}  // namespace
}  // namespace kestrix
