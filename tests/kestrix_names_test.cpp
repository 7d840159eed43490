// Names of files and directories that come from KESTRIX.INI or the file system, on the
// console: as the file system names them, not as the program's own text in code page 437.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrix_support.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::Escaped;
using testing::kData;
using testing::kIni;
using testing::kKestrix;
using testing::kReportsBanner;
using testing::kTestIni;
using testing::RunResult;
using testing::TempDir;
using testing::WriteBytes;

struct NameCase {
  const char* what;
  std::string bytes;  // as KESTRIX.INI holds it
  // Its bytes as code page 437 shows them (here in UTF-8): what DOS's screen shows, and
  // what the Windows program shows of any name, as it always has.
  std::string cp437;
  // Where the Windows program's name is on the Linux disk under Wine: its bytes read in
  // the ANSI code page, 1252 in the C.UTF-8 locale the runs are given, then in UTF-8.
  std::string under_wine;
  // "Report written to ..." with @ for the directory and / for the system's separator.
  std::string written;
  // DOSBox takes in a name only a few bytes above 0x7F (0xE5 among them) and calls any
  // other a path not found, where DOS takes them all.
  bool dosbox_takes = false;
};

// `text` with every @ made `name` and every / made `sep`.
std::string Filled(const std::string& text, const std::string& name, char sep) {
  std::string filled;
  for (const char c : text) {
    if (c == '@') {
      filled += name;
    } else {
      filled += c == '/' ? sep : c;
    }
  }
  return filled;
}

RunResult Kestrix(const TempDir& dir, std::vector<std::string> args) {
  // Wine takes the ANSI code page from the locale.
  return testing::Run(kKestrix, {.dir = dir.path(),
                                 .args = std::move(args),
                                 .env = {{"LC_ALL", "C.UTF-8"}, {"LANG", "C.UTF-8"}}});
}

// Every kind of line that names the database or ReportDir: CHECK's, the reports',
// EXPORT's, REBUILD's and ZAP's, the database's messages, a ReportDir that is not there,
// and the words after a run-time error.
TEST(KestrixNames, ShownAsTheFileSystemNamesThem) {
  const NameCase cases[] = {
      {"UTF-8",
       "Donn\xC3\xA9"
       "es",
       "Donn\xE2\x94\x9C\xE2\x8C\x90"
       "es",
       "Donn\xC3\x83\xC2\xA9"
       "es",
       "Report written to @/DAILY.TXT, @/DAILY.ASC\n  and @/DAILY.ANS.\n"},
      {"a byte that is not UTF-8", "Caf\xE9", "Caf\xCE\x98", "Caf\xC3\xA9",
       "Report written to @/DAILY.TXT, @/DAILY.ASC and @/DAILY.ANS.\n"},
      {"a byte that DOSBox takes", "Caf\xE5", "Caf\xCF\x83", "Caf\xC3\xA5",
       "Report written to @/DAILY.TXT, @/DAILY.ASC and @/DAILY.ANS.\n", true},
  };
  const char sep = testing::ShownSeparator();
  for (const NameCase& c : cases) {
    if (testing::OnDos() && !c.dosbox_takes) {
      std::cout << "Not on DOS (" << c.what
                << "): DOSBox calls the name a path not found, though DOS takes it.\n";
      continue;
    }
    SCOPED_TRACE(c.what);
    // Linux passes the bytes through both ways; DOS writes them to its screen as they are.
    const std::string& shown = testing::OnWindows() || testing::OnDos() ? c.cp437 : c.bytes;
    const std::string& on_disk = testing::OnWindows() ? c.under_wine : c.bytes;
    const std::string database = shown + "/CALLS.DB";
    TempDir dir;
    fs::create_directory(dir / on_disk);
    WriteBytes(dir / kIni,
               kTestIni + "Database=" + c.bytes + "/CALLS.DB\r\nReportDir=" + c.bytes + "\r\n");
    const std::string settings = kReportsBanner + "Settings in force (KESTRIX.INI):\n" +
                                 "  BBSName    Test BBS\n" + "  Database   " + database + "\n" +
                                 "  ReportDir  " + shown + "\n" +
                                 "  BarWidth   20\n"
                                 "  WebPage    No\n"
                                 "\n";
    const std::string report_dir = "ReportDir " + shown + " (KESTRIX.INI line 5)";

    RunResult run = Kestrix(dir, {"CHECK"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, settings + report_dir + " exists and can be written.\n" + database +
                              " does not exist yet; the first COLLECT makes it.\n"
                              "Nothing is waiting from a stopped run.\n"
                              "\n"
                              "All is well.\n")
        << Escaped(run.output);

    WriteBytes(dir / kData, "01/02/1994,07\r\n01/02/1994,08\r\n02/10/1994,23\r\n");
    run = Kestrix(dir, {"COLLECT", "--today=1994-03-01"});
    ASSERT_EQ(run.exit_status, 0) << Escaped(run.output);
    run = Kestrix(dir, {"CHECK"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_NE(run.output.find("\n" + database +
                              " opens and holds 3 calls on 2 dates, 01/02/1994 to 02/10/1994.\n"),
              std::string::npos)
        << Escaped(run.output);

    run = Kestrix(dir, {"DAILY", "--today=1994-01-03"});
    EXPECT_EQ(run.exit_status, 0);
    const std::string after_today =
        database + " holds 1 call dated after today (01/03/1994): is the system date right?\n";
    EXPECT_EQ(run.output, kReportsBanner + after_today + Filled(c.written, shown, sep))
        << Escaped(run.output);
    EXPECT_TRUE(fs::is_regular_file(dir / on_disk / "DAILY.TXT"));

    // A directory where the report's new file goes: the run fails making it.
    fs::create_directory(dir / on_disk / "DAILY.TX$");
    run = Kestrix(dir, {"DAILY", "--today=1994-01-03"});
    fs::remove(dir / on_disk / "DAILY.TX$");
    EXPECT_EQ(run.exit_status, 5);
    EXPECT_EQ(run.output, kReportsBanner + after_today +
                              "Runtime error 005 at 0006:0010.\nA report file in " + shown +
                              ": access denied (read-only, in use, or not allowed to this "
                              "user). Check that ReportDir (KESTRIX.INI line 5) names a "
                              "directory that can be written, with room on its disk.\n")
        << Escaped(run.output);

    run = Kestrix(dir, {"EXPORT"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output,
              kReportsBanner + "2 dates and 3 calls written to " + shown + sep + "KESTRIX.CSV.\n")
        << Escaped(run.output);
    run = Kestrix(dir, {"REBUILD"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output,
              kReportsBanner + "Index rebuilt; " + database + " holds 2 dates and 3 calls.\n")
        << Escaped(run.output);

    run = Kestrix(dir, {"ZAP"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kReportsBanner + "Database copied to " + shown + sep +
                              "KESTRIX.BAK.\n3 calls erased.\n")
        << Escaped(run.output);

    const fs::path db = dir / on_disk / "CALLS.DB";
    testing::ExecSql(db, "PRAGMA user_version = 99");
    run = Kestrix(dir, {"DAILY", "--today=1994-01-03"});
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(run.output,
              kReportsBanner + database + ": made by a newer version of Kestrix (schema 99)\n")
        << Escaped(run.output);

    WriteBytes(db, std::string(8192, 'x'));
    run = Kestrix(dir, {"DAILY", "--today=1994-01-03"});
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_TRUE(run.output.starts_with(kReportsBanner + database + " is damaged: "))
        << Escaped(run.output);

    fs::remove_all(dir / on_disk);
    run = Kestrix(dir, {"DAILY", "--today=1994-01-03"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output,
              kReportsBanner + "KESTRIX.INI line 5: ReportDir " + shown + " does not exist\n")
        << Escaped(run.output);
    run = Kestrix(dir, {"CHECK"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, settings + report_dir + " does not exist.\nDatabase " + database +
                              ": the directory " + shown +
                              " does not exist.\n"
                              "Nothing is waiting from a stopped run.\n"
                              "\n"
                              "2 problems to put right before the next run.\n")
        << Escaped(run.output);
  }
}

}  // namespace
}  // namespace kestrix
