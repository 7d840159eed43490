// Real faults around a kstadd run. Whatever goes wrong, KESTRIX.DAT afterwards holds
// exactly what it held before (only a Ctrl-Z that was cut may be gone), so running
// again neither loses nor doubles a call.
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "held_run.h"
#include "kstadd_support.h"

namespace kestrix::kstadd_tests {
namespace {

const char kLog[] = "VERI_1.LOG";
const std::string kFaulty =
    testing::ProgramUnderTest("kstadd_fault_injection", KSTADD_FAULT_INJECTION_PATH);

const std::string kProgress = testing::KstaddProgress("1");

const std::string kPrior = "12/31/1993,23\r\n01/01/1994,00\r\n";

// One call with the activity lines a BBS writes around it, about 1 KiB.
std::string CallBlock(int day) {
  char separator[64];
  std::snprintf(separator, sizeof separator, "----------  Sat %02d Jan 1994 ----------\r\n",
                day % 28 + 1);
  std::string block = separator;
  block += "  14:02:11  Caller #4711 connected at 14400 bps\r\n";
  for (int i = 0; i < 24; ++i) block += "  14:02:30  Read message 1234 in area General Chat\r\n";
  return block;
}

std::string LogOfCalls(int calls) {
  std::string log;
  for (int i = 0; i < calls; ++i) log += CallBlock(i);
  return log;
}

// A run's directory: the node log, and KESTRIX.DAT when there is one before the run.
void Put(const TempDir& dir, const std::string& log, const std::optional<std::string>& data) {
  WriteBytes(dir / kLog, log);
  if (data) WriteBytes(dir / kData, *data);
}

// Checks what every failed run must leave behind.
void ExpectUnchanged(const TempDir& dir, const std::optional<std::string>& data_before,
                     const std::string& log) {
  const std::optional<std::string> data = ReadBytes(dir / kData);
  EXPECT_EQ(data, data_before) << "KESTRIX.DAT:\n" << EscapedFile(data);
  EXPECT_TRUE(ReadBytes(dir / kLog) == log) << "the node log was changed";
}

TEST(KstaddFaults, DirectoryInTheWayOfTheDataFile) {
  TempDir dir;
  WriteBytes(dir / kLog, CallBlock(1));
  fs::create_directory(dir / kData);
  const RunResult run = testing::Run(kProgram, {.dir = dir.path(), .args = {"1"}});
  EXPECT_EQ(run.exit_status, 5);
  EXPECT_EQ(run.output, kProgress + "Runtime error 005 at 0003:0010.\n");
  EXPECT_TRUE(fs::is_directory(dir / kData));
  EXPECT_TRUE(fs::is_empty(dir / kData));
}

TEST(KstaddFaults, ReadOnlyDataFile) {
  TempDir dir;
  const std::string log = LogOfCalls(3);
  Put(dir, log, kPrior);
  fs::permissions(dir / kData,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const RunResult run =
      testing::Run(kProgram, {.dir = dir.path(), .args = {"1"}, .unprivileged = true});
  EXPECT_EQ(run.exit_status, 5);
  EXPECT_EQ(run.output, kProgress + "Runtime error 005 at 0003:0020.\n");
  ExpectUnchanged(dir, kPrior, log);
}

TEST(KstaddFaults, UnreadableNodeLog) {
  if (testing::OnDos()) {
    GTEST_SKIP() << "DOS has no files that a user may not read, and DOSBox calls one missing (002)";
  }
  TempDir dir;
  const std::string log = LogOfCalls(3);
  WriteBytes(dir / kLog, log);
  fs::permissions(dir / kLog, fs::perms::none);
  const RunResult run =
      testing::Run(kProgram, {.dir = dir.path(), .args = {"1"}, .unprivileged = true});
  EXPECT_EQ(run.exit_status, 5);
  EXPECT_EQ(run.output, kProgress + "Runtime error 005 at 0001:0020.\n");
  EXPECT_FALSE(fs::exists(dir / kData));
  fs::permissions(dir / kLog, fs::perms::owner_read);
  EXPECT_TRUE(ReadBytes(dir / kLog) == log);
}

TEST(KstaddFaults, FullDisk) {
  // RLIMIT_FSIZE stands in for the disk: a write past it stops short or fails with EFBIG.
  if (testing::OnWindows()) {
    GTEST_SKIP() << "Wine reports EFBIG as a general failure, and cannot ignore SIGXFSZ for a "
                    "Windows program, which has no such limit; see ReallyFullDisk";
  }
  if (testing::OnDos()) {
    GTEST_SKIP() << "a DOS program has no such limit, and it stops dosbox_run, which copies the "
                    "programs into DOSBox's reach; see ReallyFullDisk";
  }
  struct FullDiskCase {
    const char* name;
    int calls;
    std::optional<std::string> prior;  // KESTRIX.DAT before
    rlim_t limit;                      // RLIMIT_FSIZE
    bool ignore_sigxfsz;
    std::string kept;  // KESTRIX.DAT after
  };
  // The first three leave KESTRIX.DAT room to grow by 1000, 20 and no bytes. `ulimit -f`
  // leaves SIGXFSZ on, which would kill the run at the first write past the limit; the
  // last limit falls exactly on a buffer's end.
  const std::string with_ctrl_z = kPrior + "\x1A";
  for (const FullDiskCase& c :
       {FullDiskCase{"while the buffer fills", 2000, with_ctrl_z, kPrior.size() + 1000, true,
                     kPrior},
        FullDiskCase{"while the last records are written", 5, with_ctrl_z, kPrior.size() + 20, true,
                     kPrior},
        FullDiskCase{"with no room at all", 5, with_ctrl_z, kPrior.size(), true, kPrior},
        FullDiskCase{"a limit from the shell, on a buffer's end", 20000, std::nullopt, 64 * 1024,
                     false, ""}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string log = LogOfCalls(c.calls);
    Put(dir, log, c.prior);
    const RunResult run = testing::Run(kProgram, {.dir = dir.path(),
                                                  .args = {"1"},
                                                  .file_size_limit = c.limit,
                                                  .ignore_sigxfsz = c.ignore_sigxfsz});
    EXPECT_EQ(run.exit_status, 101) << "killed by signal " << run.signal;
    EXPECT_EQ(run.output, kProgress + "Runtime error 101 at 0003:00A0.\n");
    ExpectUnchanged(dir, c.kept, log);
  }
}

TEST(KstaddFaults, ReallyFullDisk) {
  // Records of 15 bytes each: 4096 of them fill 15 pages of the tmpfs exactly, so that not
  // one more fits in KESTRIX.DAT's own pages.
  std::string whole_pages;
  for (int i = 0; i < 4096; ++i) whole_pages += "12/31/1993,23\r\n";
  struct Case {
    const char* name;
    std::string prior;     // KESTRIX.DAT before
    int calls;             // in the log
    std::size_t room;      // bytes left on the disk, in whole pages
    const char* location;  // where it fills up
    const char* on_dos;    // where DOSBox, which takes small writes and drops them, finds it
  };
  // With no room at all the journal, written before any record, is what fails. DOSBox
  // keeps a small write in its own buffer and drops it when the file is closed, saying
  // nothing: the length read back after the close shows it.
  for (const Case& c :
       {Case{"no room at all", kPrior, 5, 0, "0004:00E0", "0004:0100"},
        Case{"room for the journal, not for a few records", whole_pages, 5, 4096, "0003:00A0",
             "0003:00B0"},
        Case{"room for part of the records", kPrior, 4000, 8192, "0003:00A0", "0003:00A0"}}) {
    SCOPED_TRACE(c.name);
    testing::SmallFileSystem disk(1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Short calls, so that the records outweigh the room left by far.
    std::string log;
    for (int i = 0; i < c.calls; ++i) {
      log += "----------  Sat 01 Jan 1994 ----------\r\n  14:02:11\r\n";
    }
    WriteBytes(disk / kLog, log);
    WriteBytes(disk / kData, c.prior);
    disk.FillLeaving(c.room);
    const RunResult run = testing::Run(kProgram, {.dir = disk.path(), .args = {"1"}});
    EXPECT_EQ(run.exit_status, 101) << "killed by signal " << run.signal;
    EXPECT_EQ(run.output, kProgress + "Runtime error 101 at " +
                              (testing::OnDos() ? c.on_dos : c.location) + ".\n");
    EXPECT_EQ(ReadBytes(disk / kData), c.prior);
    EXPECT_FALSE(ReadBytes(disk / "KESTRIX.JNL")) << "the journal was left behind";
    EXPECT_FALSE(ReadBytes(disk / "KESTRIX.JN$")) << "the journal's first copy was left behind";
    EXPECT_TRUE(ReadBytes(disk / kLog) == log) << "the node log was changed";

    // With room made, the operator's next run counts every call once.
    fs::remove(disk / ".filler");
    const RunResult again = testing::Run(kProgram, {.dir = disk.path(), .args = {"1"}});
    EXPECT_EQ(again.exit_status, 0) << Escaped(again.output);
    std::string records;
    for (int i = 0; i < c.calls; ++i) records += "01/01/1994,14\r\n";
    EXPECT_TRUE(ReadBytes(disk / kData) == c.prior + records) << "KESTRIX.DAT after the rerun";
  }
}

TEST(KstaddFaults, ConsoleThatCannotBeWritten) {
  if (testing::OnDos()) {
    GTEST_SKIP() << "in DOSBox standard output is a file that dosbox_run passes on after the run";
  }
  const struct {
    const char* name;
    std::optional<std::string> stdout_path;
    bool close_stdout_reader;
  } cases[] = {
      {"a full device", "/dev/full", false},
      {"a pipe nobody reads", std::nullopt, true},
  };
  TempDir dir;
  const std::string log = LogOfCalls(3);
  Put(dir, log, kPrior);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = testing::Run(kProgram, {.dir = dir.path(),
                                                  .args = {"1"},
                                                  .stdout_path = c.stdout_path,
                                                  .close_stdout_reader = c.close_stdout_reader});
    EXPECT_EQ(run.exit_status, 101) << "killed by signal " << run.signal;
    ExpectUnchanged(dir, kPrior, log);
  }
}

TEST(KstaddFaults, ConsoleFailsAfterTheDataFileWasClosed) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP()
        << "a file-size limit is no Windows or DOS fault; KstaddEveryFault fails that write";
  }
  // Standard output is a file that may hold the progress line and no more, so "finished!"
  // fails when the records are already on disk and closed: they must be taken back.
  TempDir dir;
  const std::string log = LogOfCalls(3);
  WriteBytes(dir / kLog, log);
  const fs::path console = dir / "console.txt";
  const RunResult run = testing::Run(kProgram, {.dir = dir.path(),
                                                .args = {"1"},
                                                .file_size_limit = kProgress.size(),
                                                .stdout_path = console.string()});
  EXPECT_EQ(run.exit_status, 101);
  EXPECT_EQ(ReadBytes(console), kProgress);
  ExpectUnchanged(dir, "", log);
}

// DOSBox can be sent neither a signal for the program nor a key; the test build's breaks
// stand in (KstaddEveryFault).
constexpr char kNoBreakInDosbox[] = "DOSBox takes no signal or key for the program";

// The operations of a test build's run on this log and data file, for where to hold one.
std::vector<testing::TracedOperation> Traced(const std::string& log, const std::string& data) {
  TempDir dir;
  Put(dir, log, data);
  const testing::TracedRun run = testing::RunTraced(kFaulty, dir.path(), {"1"});
  EXPECT_EQ(run.result.exit_status, 0) << "the traced run: " << Escaped(run.result.output);
  return run.ops;
}

// The log's length is taken once a Ctrl-Z has ended the scan, for the line that tells
// the bytes after it; that line is one of the closing lines. A failure at either is the
// run's, and takes back its records.
TEST(KstaddFaults, TellingTheBytesAfterTheCtrlZFails) {
  const std::string log = LogOfCalls(3) + "\x1A" + LogOfCalls(2);
  const std::vector<testing::TracedOperation> ops = Traced(log, kPrior);
  std::size_t length = 0, last_output = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == "length" && ops[i].target == kLog) {
      EXPECT_EQ(length, 0u) << "the log's length is taken more than once";
      length = i + 1;
    }
    if (ops[i].target == "console") last_output = i + 1;
  }
  ASSERT_GT(length, 0u) << "the log's length is not taken";
  ASSERT_GT(last_output, length);
  for (const auto& [at, location] :
       {std::pair{length, "0001:0040"}, std::pair{last_output, "0001:0010"}}) {
    SCOPED_TRACE("EIO at operation " + std::to_string(at) + ": " + ops[at - 1].kind + " " +
                 ops[at - 1].target);
    TempDir dir;
    Put(dir, log, kPrior);
    const RunResult run = testing::Run(
        kFaulty, {.dir = dir.path(),
                  .args = {"1"},
                  .env = {{"KESTRIX_FAULT", "EIO"}, {"KESTRIX_FAULT_AT", std::to_string(at)}}});
    EXPECT_EQ(run.exit_status, 162);
    EXPECT_TRUE(run.output.ends_with("Runtime error 162 at " + std::string(location) + ".\n"))
        << Escaped(run.output);
    ExpectUnchanged(dir, kPrior, log);
  }
  // Without a Ctrl-Z the length is never taken.
  for (const testing::TracedOperation& op : Traced(LogOfCalls(3), kPrior)) {
    EXPECT_FALSE(op.kind == "length" && op.target == kLog);
  }
}

TEST(KstaddFaults, BreakAtAConsoleOutput) {
  if (testing::OnDos()) GTEST_SKIP() << kNoBreakInDosbox;
  const std::string log = LogOfCalls(3);
  if (testing::UnderEmulator()) {
    // Wine gives a Windows program SIGINT as Ctrl-C (and ends it on the others), in a
    // thread of its own: the test build is held right after its first console output
    // until the program has the break.
    const std::vector<testing::TracedOperation> ops = Traced(log, kPrior);
    ASSERT_FALSE(ops.empty());
    ASSERT_EQ(ops[0].kind + " " + ops[0].target, "write console");
    TempDir dir;
    Put(dir, log, kPrior);
    std::optional<testing::Running> held = testing::StartPaused(kFaulty, dir, {"1"}, 1);
    ASSERT_TRUE(held);
    ASSERT_TRUE(testing::BreakWhileHeld(*held, dir)) << "the program never got the break";
    testing::Resume(dir);
    const RunResult run = held->Finish();
    EXPECT_EQ(run.exit_status, 255) << "killed by signal " << run.signal;
    EXPECT_EQ(run.output, "\n^C\n") << Escaped(run.output);
    ExpectUnchanged(dir, kPrior, log);
    return;
  }
  // The first console write blocks on a full pipe, so the break is pending when it
  // completes: deterministic, whatever the machine's speed.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    Put(dir, log, kPrior);
    testing::Child child =
        testing::Start(kProgram, {.dir = dir.path(), .args = {"1"}, .fill_stdout_pipe = true});
    testing::WaitUntilBlockedOnStdout(child);
    ASSERT_EQ(kill(child.pid, sig), 0);
    const std::size_t prefilled = child.prefilled;
    const RunResult run = testing::Finish(child);
    EXPECT_EQ(run.exit_status, 255) << "killed by signal " << run.signal;
    ASSERT_GE(run.output.size(), prefilled);
    EXPECT_EQ(run.output.substr(prefilled), "\n^C\n") << Escaped(run.output.substr(prefilled));
    ExpectUnchanged(dir, kPrior, log);
  }
}

TEST(KstaddFaults, BreakDuringTheScan) {
  if (testing::OnDos()) GTEST_SKIP() << kNoBreakInDosbox;
  // Held right after its first write of records, with more of the log still to read, the
  // run is stopped halfway by a real break and has something to take back.
  const std::string log = LogOfCalls(6000);
  const std::vector<testing::TracedOperation> ops = Traced(log, kPrior);
  std::size_t halfway = 0;
  for (std::size_t i = 0; i < ops.size() && halfway == 0; ++i) {
    if (ops[i].kind != "write" || ops[i].target != kData) continue;
    for (std::size_t j = i + 1; j < ops.size(); ++j) {
      if (ops[j].kind == "read" && ops[j].target == kLog) halfway = i + 1;
    }
  }
  ASSERT_GT(halfway, 0u) << "the log is too small: every record is written once it is read";

  TempDir dir;
  Put(dir, log, kPrior);
  std::optional<testing::Running> held = testing::StartPaused(kFaulty, dir, {"1"}, halfway);
  ASSERT_TRUE(held);
  ASSERT_GT(ReadBytes(dir / kData).value_or("").size(), kPrior.size()) << "no record written yet";
  ASSERT_TRUE(testing::BreakWhileHeld(*held, dir)) << "the program never got the break";
  testing::Resume(dir);
  const RunResult run = held->Finish();
  EXPECT_EQ(run.exit_status, 255) << "killed by signal " << run.signal;
  EXPECT_EQ(run.output, kProgress) << Escaped(run.output);
  ExpectUnchanged(dir, kPrior, log);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{kLog, kData})) << "the lock or the journal was left";
}

}  // namespace
}  // namespace kestrix::kstadd_tests
