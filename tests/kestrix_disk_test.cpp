// What kestrix counts as written is what the disk shows back. A disk may take a write and
// drop it when the file is closed (DOSBox on a full host disk does): the test build's LOST
// fault does the same to one write, and a small tmpfs fills up for real, under DOSBox as
// well, where the drop is DOSBox's own.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "held_run.h"
#include "kestrix_support.h"
#include "test_support.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::Calls;
using testing::EndsWithKestrixRunError;
using testing::Escaped;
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

const char kBackup[] = "KESTRIX.BAK";
const char kCopy[] = "ZAPCOPY.BK$";
const std::string kWebIni = kTestIni + "WebPage=Yes\r\n";

// `count` calls, one a day from 1 January 1990 on at 10:00, and what they count.
std::string CallsFrom(int first_day, int count, Calls* calls) {
  std::string dat;
  for (int i = first_day; i < first_day + count; ++i) {
    const int year = 1990 + i / 336, month = i / 28 % 12 + 1, day = i % 28 + 1;
    char line[32], date[32];
    std::snprintf(line, sizeof line, "%02d/%02d/%04d,10\r\n", month, day, year);
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
    dat += line;
    ++(*calls)[{date, 10}];
  }
  return dat;
}

RunResult Kestrix(const fs::path& dir, std::vector<std::string> args) {
  return testing::Run(kKestrix, {.dir = dir, .args = std::move(args)});
}

// Every file of a directory, with its bytes.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : Listing(dir)) files[name] = ReadBytes(dir / name).value_or("");
  return files;
}

// The settings `ini`, the calls of `dat` collected, and an older report of every file a
// DAILY run writes.
void ReadyForDaily(const fs::path& dir, const std::string& ini, const std::string& dat) {
  WriteBytes(dir / kIni, ini);
  WriteBytes(dir / kData, dat);
  const RunResult collect = Kestrix(dir, {"COLLECT", "--today=2000-01-01"});
  ASSERT_EQ(collect.exit_status, 0) << Escaped(collect.output);
  for (const char* name : {"DAILY.TXT", "DAILY.ASC", "DAILY.ANS", "DAILY.HTM", "INDEX.HTM"}) {
    WriteBytes(dir / name, std::string("an older report, ") + name + "\r\n");
  }
}

// A write lost anywhere in a report's files fails the run as a full disk, before any file
// is replaced: the new files as the disk shows them are short, and a short copy could not
// put an old file back.
TEST(KestrixDisk, LostWriteOfAReportFileFailsTheRun) {
  Calls calls;
  const std::string dat = CallsFrom(0, 40, &calls);
  TempDir traced;
  ReadyForDaily(traced.path(), kWebIni, dat);
  const testing::TracedRun traced_run =
      testing::RunTraced(kKestrixFaulty, traced.path(), {"DAILY", "--today=1990-02-03"});
  ASSERT_EQ(traced_run.result.exit_status, 0) << Escaped(traced_run.result.output);
  const std::vector<testing::TracedOperation>& ops = traced_run.ops;
  int lost = 0;
  std::set<std::string> copies, temporaries;
  for (std::size_t n = 1; n <= ops.size(); ++n) {
    const testing::TracedOperation& op = ops[n - 1];
    if (op.kind != "write" || op.target == "console") continue;
    const bool copy = op.target.ends_with("~");
    ASSERT_TRUE(copy || op.target.ends_with("$")) << op.target;
    (copy ? copies : temporaries).insert(op.target);
    SCOPED_TRACE("LOST at operation " + std::to_string(n) + ": " + op.kind + " " + op.target);
    TempDir dir;
    ReadyForDaily(dir.path(), kWebIni, dat);
    const std::map<std::string, std::string> before = Contents(dir.path());
    const RunResult run =
        testing::Run(kKestrixFaulty,
                     {.dir = dir.path(),
                      .args = {"DAILY", "--today=1990-02-03"},
                      .env = {{"KESTRIX_FAULT", "LOST"}, {"KESTRIX_FAULT_AT", std::to_string(n)}}});
    ++lost;
    EXPECT_EQ(run.exit_status, 101) << Escaped(run.output);
    const std::string line =
        std::string("Runtime error 101 at ") + (copy ? "0006:00C0" : "0006:0040") + ".\n";
    EXPECT_TRUE(EndsWithKestrixRunError(run.output, line)) << "expected " << line << "output:\n"
                                                           << Escaped(run.output);
    EXPECT_TRUE(Contents(dir.path()) == before)
        << "the old report files are not as they were, or a file was left: "
        << testing::Joined(Listing(dir.path()));
  }
  // Every file of the report, new and kept, was written and lost once.
  EXPECT_EQ(temporaries, (std::set<std::string>{"DAILY.TX$", "DAILY.AS$", "DAILY.AN$", "DAILY.HT$",
                                                "INDEX.HT$"}));
  EXPECT_EQ(copies, (std::set<std::string>{"DAILY.TX~", "DAILY.AS~", "DAILY.AN~", "DAILY.HT~",
                                           "INDEX.HT~"}));
  std::cout << "lost writes of report files: " << lost << "\n";
}

// The copy ZAP makes goes through SQLite's own file layer, beyond the test build's faults:
// here it is cut short behind the program's back, once VACUUM INTO has made it.
TEST(KestrixDisk, ZapCopyCutShortFailsTheRun) {
  if (testing::OnDos()) {
    GTEST_SKIP() << "DOSBox does not see a file changed behind its back while a program runs; "
                    "ZapOnAFullDisk has DOSBox drop the copy for real";
  }
  Calls calls;
  const std::string dat = CallsFrom(0, 400, &calls);
  const struct {
    const char* name;
    std::size_t keep;  // bytes of the copy left; 0: half of it
    const char* location;
  } cases[] = {
      {"its last pages gone", 0, "0007:0050"},
      {"its first page cut", 50, "0007:0080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / kIni, kTestIni);
    WriteBytes(dir / kData, dat);
    ASSERT_EQ(Kestrix(dir.path(), {"COLLECT"}).exit_status, 0);
    WriteBytes(dir / kBackup, "an older backup");
    const std::map<std::string, std::string> before = Contents(dir.path());
    // Held once the copy is opened, before the program reads it.
    TempDir traced;
    for (const auto& [name, bytes] : before) WriteBytes(traced / name, bytes);
    const testing::TracedRun traced_run =
        testing::RunTraced(kKestrixFaulty, traced.path(), {"ZAP"});
    ASSERT_EQ(traced_run.result.exit_status, 0) << Escaped(traced_run.result.output);
    const std::vector<testing::TracedOperation>& ops = traced_run.ops;
    std::size_t opened = 0;
    for (std::size_t i = 0; i < ops.size() && opened == 0; ++i) {
      if (ops[i].kind == "open-rw" && ops[i].target == kCopy) opened = i + 1;
    }
    ASSERT_GT(opened, 0u) << "ZAP never opened its copy";
    std::optional<testing::Running> held =
        testing::StartPaused(kKestrixFaulty, dir, {"ZAP"}, opened);
    ASSERT_TRUE(held);
    const std::uintmax_t size = fs::file_size(dir / kCopy);
    ASSERT_GT(size, 4096u * 4) << "the copy is too small to lose pages";
    fs::resize_file(dir / kCopy, c.keep == 0 ? size / 2 : c.keep);
    testing::Resume(dir);
    const RunResult run = held->Finish();
    EXPECT_EQ(run.exit_status, 101) << Escaped(run.output);
    const std::string line = std::string("Runtime error 101 at ") + c.location + ".\n";
    EXPECT_TRUE(EndsWithKestrixRunError(run.output, line)) << "expected " << line << "output:\n"
                                                           << Escaped(run.output);
    std::cout << c.name << ":\n" << run.output;
    EXPECT_TRUE(Contents(dir.path()) == before)
        << "the database or the backup changed, or the copy was left: "
        << testing::Joined(Listing(dir.path()));
    const RunResult again = Kestrix(dir.path(), {"ZAP"});
    EXPECT_EQ(again.exit_status, 0) << Escaped(again.output);
    EXPECT_EQ(ReadCalls(dir / kBackup), calls);
  }
}

// --- A disk that really fills up ------------------------------------------------------

// What a run on a full disk showed, for the operator's manual to quote.
void Show(const char* what, const RunResult& run) {
  std::cout << what << " (exit status " << run.exit_status << "):\n" << run.output;
}

TEST(KestrixDisk, ReportOnAFullDisk) {
  Calls calls;
  const std::string dat = CallsFrom(0, 40, &calls);
  // The disk's pages the new files take, as a run with room writes them.
  std::size_t new_pages = 0;
  {
    TempDir roomy;
    ReadyForDaily(roomy.path(), kWebIni, dat);
    const std::map<std::string, std::string> old = Contents(roomy.path());
    ASSERT_EQ(Kestrix(roomy.path(), {"DAILY", "--today=1990-02-03"}).exit_status, 0);
    for (const auto& [name, bytes] : Contents(roomy.path())) {
      if (bytes != old.at(name)) new_pages += (bytes.size() + 4095) / 4096;
    }
    ASSERT_GE(new_pages, 5u) << "five new files take a page each at least";
  }
  // Elsewhere the write fails; DOSBox takes it and drops it at the close, where the length
  // read back shows it.
  const struct {
    const char* name;
    std::size_t room;
    const char* location;
    const char* in_dosbox;
  } cases[] = {
      {"no room at all", 0, "0006:0020", "0006:0040"},
      {"room for the new files, none for the copies of the old", new_pages * 4096, "0006:00A0",
       "0006:00C0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SmallFileSystem disk(1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    ReadyForDaily(disk.path(), kWebIni, dat);
    disk.FillLeaving(c.room);
    const std::map<std::string, std::string> before = Contents(disk.path());
    const RunResult run = Kestrix(disk.path(), {"DAILY", "--today=1990-02-03"});
    Show(c.name, run);
    EXPECT_EQ(run.exit_status, 101) << "killed by signal " << run.signal;
    const std::string line = std::string("Runtime error 101 at ") +
                             (testing::OnDos() ? c.in_dosbox : c.location) + ".\n";
    EXPECT_TRUE(EndsWithKestrixRunError(run.output, line)) << "expected " << line << "output:\n"
                                                           << Escaped(run.output);
    EXPECT_TRUE(Contents(disk.path()) == before)
        << "the old report files are not as they were, or a file was left: "
        << testing::Joined(Listing(disk.path()));
  }
}

TEST(KestrixDisk, CollectOnAFullDisk) {
  struct Case {
    const char* name;
    std::size_t room;  // bytes left on the disk, in whole pages
  };
  for (const Case& c : {Case{"no room at all", 0}, Case{"room for the journal", 16384},
                        Case{"room for part of the new pages", 65536}}) {
    SCOPED_TRACE(c.name);
    testing::SmallFileSystem disk(1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    Calls held;
    WriteBytes(disk / kIni, kTestIni);
    WriteBytes(disk / kData, CallsFrom(0, 10, &held));
    ASSERT_EQ(Kestrix(disk.path(), {"COLLECT"}).exit_status, 0);
    // New dates, each a row of its own: the database must grow by many pages.
    Calls added;
    const std::string dat = CallsFrom(10, 3000, &added);
    WriteBytes(disk / kData, dat);
    disk.FillLeaving(c.room);
    const std::string db_before = ReadBytes(disk / kDb).value_or("");

    const RunResult run = Kestrix(disk.path(), {"COLLECT"});
    Show(c.name, run);
    EXPECT_EQ(run.exit_status, 3) << Escaped(run.output);
    EXPECT_TRUE(run.output.ends_with("\nKESTRIX.DB: database or disk is full\n"))
        << Escaped(run.output);
    const std::optional<Calls> now = ReadCalls(disk / kDb);
    const bool counted = now == testing::Merged(held, added);
    EXPECT_TRUE(now == held || counted) << "the database is neither as before nor whole";
    // Only calls that are in the database may be told as collected.
    EXPECT_EQ(run.output.find("collected.") != std::string::npos, counted) << Escaped(run.output);
    if (!counted) {
      // The lines wait in KESTRIX.DAT, or in the work file the next COLLECT takes up.
      const std::set<std::string> work = testing::WorkFiles(disk.path());
      const std::optional<std::string> left =
          work.empty() ? ReadBytes(disk / kData) : ReadBytes(disk / *work.begin());
      EXPECT_TRUE(left == dat) << "the lines of KESTRIX.DAT are lost";
    }

    fs::remove(disk / ".filler");
    const RunResult again = Kestrix(disk.path(), {"COLLECT"});
    EXPECT_EQ(again.exit_status, 0) << Escaped(again.output);
    EXPECT_EQ(ReadCalls(disk / kDb), testing::Merged(held, added)) << "a call lost or doubled";
    EXPECT_FALSE(fs::exists(disk / kData));
    EXPECT_TRUE(testing::WorkFiles(disk.path()).empty());
  }
}

TEST(KestrixDisk, ZapOnAFullDisk) {
  testing::SmallFileSystem disk(1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  Calls calls;
  WriteBytes(disk / kIni, kTestIni);
  WriteBytes(disk / kData, CallsFrom(0, 400, &calls));
  ASSERT_EQ(Kestrix(disk.path(), {"COLLECT"}).exit_status, 0);
  WriteBytes(disk / kBackup, "an older backup");
  disk.FillLeaving(0);
  const std::map<std::string, std::string> before = Contents(disk.path());
  const RunResult run = Kestrix(disk.path(), {"ZAP"});
  Show("ZAP on a full disk", run);
  EXPECT_EQ(run.exit_status, 3) << Escaped(run.output);
  EXPECT_EQ(run.output, kReportsBanner + "KESTRIX.DB: database or disk is full\n")
      << Escaped(run.output);
  EXPECT_TRUE(Contents(disk.path()) == before)
      << "the database or the backup changed, or the copy was left: "
      << testing::Joined(Listing(disk.path()));
}

}  // namespace
}  // namespace kestrix
