// COLLECT exactly once. The test-only build fails, breaks or stops dead at the operation
// it is told to; for every operation of a run, one run is stopped there and the shipped
// program is then run again, twice. Whatever stopped it, every accepted call is counted
// once, every rejected line is in KESTRIX.BAD once and in order, and KESTRIX.DAT and the
// work file are gone.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_locations.h"
#include "kestrix_support.h"
#include "test_support.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::Calls;
using testing::EndsWithKestrixRunError;
using testing::Escaped;
using testing::kBad;
using testing::kData;
using testing::kDb;
using testing::kIni;
using testing::kReportsBanner;
using testing::kTestIni;
using testing::Listing;
using testing::Merged;
using testing::ReadBytes;
using testing::ReadCalls;
using testing::RunResult;
using testing::TempDir;
using testing::WriteBytes;

using testing::kKestrix;
using testing::kKestrixFaulty;
// Any work file, K0000012.WRK say, as the tests below name it.
const char kWork[] = "K???????.WRK";
const std::string kNoNewData = kReportsBanner + "No new data in KESTRIX.DAT.\n";

// The lines of one KESTRIX.DAT, and what collecting them must add.
struct Batch {
  std::string dat;
  Calls calls;
  std::string rejected;  // as KESTRIX.BAD gets them
};

class BatchWriter {
 public:
  void Call(const std::string& line, const std::string& day, int hour) {
    batch_.dat += line + "\r\n";
    ++batch_.calls[{day, hour}];
  }
  void Reject(const std::string& line) {
    batch_.dat += line + "\r\n";
    batch_.rejected += line + "\r\n";
  }
  Batch Done() { return batch_; }

 private:
  Batch batch_;
};

Batch FirstBatch() {
  BatchWriter b;
  b.Call("01/03/1994,07", "1994-01-03", 7);
  b.Call("jan/ 3/1994, 7", "1994-01-03", 7);
  b.Call("Feb/28/1994,23", "1994-02-28", 23);
  b.Call("02/29/1992,00", "1992-02-29", 0);
  b.Reject("02/29/1993,00");
  b.Call("12/31/1993,23", "1993-12-31", 23);
  b.Reject("not a call");
  b.Reject("");
  // Enough rejected text to fill the buffer KESTRIX.BAD is written through (64 KiB) once
  // and then some, so that a run can stop between two writes.
  for (int i = 0; i < 350; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "rejected %03d ", i);
    b.Reject(text + std::string(200, 'x'));
    if (i < 300) {
      const int month = i % 12 + 1, day = i % 28 + 1, hour = i % 24;
      char line[32], date[32];
      std::snprintf(line, sizeof line, "%02d/%02d/1993,%02d", month, day, hour);
      std::snprintf(date, sizeof date, "1993-%02d-%02d", month, day);
      b.Call(line, date, hour);
    }
  }
  return b.Done();
}

Batch SecondBatch() {
  BatchWriter b;
  b.Call("03/01/1994,01", "1994-03-01", 1);
  b.Reject("second batch, not a call");
  b.Call("Mar/01/1994,01", "1994-03-01", 1);
  b.Call("01/03/1994,07", "1994-01-03", 7);
  return b.Done();
}

// KESTRIX.BAD before: a Ctrl-Z and an unended last line. It is only ever added to: the
// Ctrl-Z stays, and the last line gets its line end.
const std::string kBadBefore =
    "kept from before\r\n\x1A"
    "unended";
const std::string kBadKept = kBadBefore + "\r\n";

using Operation = testing::TracedOperation;

// The operations of a COLLECT in `dir` by the test build, which must succeed.
std::vector<Operation> TracedCollect(const TempDir& dir) {
  const testing::TracedRun run =
      testing::RunTraced(kKestrixFaulty, dir.path(), {"COLLECT", "--today=1994-03-02"});
  EXPECT_EQ(run.result.exit_status, 0) << Escaped(run.result.output);
  // Not one of the files the directory is checked for afterwards.
  fs::remove(dir / "trace");
  return run.ops;
}

// What an operation works on, with every work file named kWork.
std::string TargetOf(const Operation& op) {
  return testing::IsWorkName(op.target) ? kWork : op.target;
}

// The location the run-time error line names when operation i fails, as the operator's
// table of call sites lists them.
std::string LocationOf(const std::vector<Operation>& ops, std::size_t i) {
  static const testing::Sites kSites = {
      {{"write", "console"}, "0001:0010"},
      {{"read", "console"}, "0001:0020"},
      {{"open", "KESTRIX.INI"}, "0004:0010"},
      {{"read", "KESTRIX.INI"}, "0004:0020"},
      {{"close", "KESTRIX.INI"}, "0004:0030"},
      {{"open", "KESTRIX.DAT"}, "0005:0010"},
      {{"read", "KESTRIX.DAT"}, "0005:0020"},
      {{"close", "KESTRIX.DAT"}, "0005:0030"},
      {{"rename", "KESTRIX.DAT"}, "0005:0040"},
      {{"sync-dir", kWork}, "0005:0050"},
      {{"open", kWork}, "0005:0060"},
      {{"read", kWork}, "0005:0080"},
      {{"close", kWork}, "0005:0090"},
      {{"remove", kWork}, "0005:00A0"},
      // A work file of a batch this database does not know, named after a new batch.
      {{"rename", kWork}, "0005:00C0"},
      {{"rename", "KESTRIX.WRK"}, "0005:00C0"},
      {{"lock", "KESTRIX.LCK"}, "0008:0010"},
  };
  std::vector<Operation> named = ops;
  for (Operation& op : named) op.target = TargetOf(op);
  return testing::LocationOf(named, i, kSites, kBad, "0003");
}

// The work files that a COLLECT's console says it took up from a stopped run, once for
// each line that says so.
std::multiset<std::string> TakenUp(const std::string& output) {
  static const std::regex kLine(
      R"((?:Finishing batch [0-9]+, left by a run that was stopped \((\S+)\)\.)"
      R"(|Collecting (\S+), left by a run that was stopped, as new batch [0-9]+\.))");
  std::multiset<std::string> names;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (std::regex_match(line, found, kLine)) names.insert(found[1].matched ? found[1] : found[2]);
  }
  return names;
}

// What every run starts from: a database holding earlier calls, KESTRIX.BAD as above and
// the first batch in KESTRIX.DAT.
class CollectOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    TempDir earlier;
    WriteBytes(earlier / kIni, kTestIni);
    WriteBytes(earlier / kData,
               "01/03/1994,07\r\n01/03/1994,07\r\n01/03/1994,07\r\n02/01/1994,00\r\n");
    ASSERT_EQ(testing::Run(kKestrix, {.dir = earlier.path(), .args = {"COLLECT"}}).exit_status, 0);
    prior_db_ = ReadBytes(earlier / kDb).value();
    ASSERT_EQ(ReadCalls(earlier / kDb), prior_calls_);
  }

  // The starting files, then the runs stopped dead at each of `kills`.
  void Prepare(const TempDir& dir, const std::vector<std::size_t>& kills) {
    WriteBytes(dir / kIni, kTestIni);
    WriteBytes(dir / kDb, prior_db_);
    WriteBytes(dir / kBad, kBadBefore);
    WriteBytes(dir / (foreign_work_.empty() ? kData : foreign_work_), first_.dat);
    for (std::size_t at : kills) {
      const RunResult run = RunFaulty(dir, "SIGKILL", at);
      ASSERT_EQ(run.signal, SIGKILL)
          << "a run to be stopped at operation " << at << " ended with " << run.exit_status;
    }
  }

  static RunResult RunFaulty(const TempDir& dir, const std::string& fault, std::size_t at) {
    return testing::Run(kKestrixFaulty, {.dir = dir.path(),
                                         .args = {"COLLECT", "--today=1994-03-02"},
                                         .env = {{"KESTRIX_FAULT", fault},
                                                 {"KESTRIX_FAULT_AT", std::to_string(at)}}});
  }

  // The operations of a COLLECT from the state that `kills` leave.
  std::vector<Operation> Traced(const std::vector<std::size_t>& kills) {
    TempDir dir;
    Prepare(dir, kills);
    const std::vector<Operation> ops = TracedCollect(dir);
    ExpectCollectedOnce(dir, false);
    return ops;
  }

  // The database, KESTRIX.BAD and the directory once everything has been collected.
  void ExpectCollectedOnce(const TempDir& dir, bool with_second) {
    Calls calls = Merged(prior_calls_, first_.calls);
    std::string bad = kBadKept + first_.rejected;
    if (with_second) {
      calls = Merged(calls, second_.calls);
      bad += second_.rejected;
    }
    EXPECT_EQ(ReadCalls(dir / kDb), calls);
    const std::string got = ReadBytes(dir / kBad).value_or("(no file)");
    std::size_t differs = 0;
    while (differs < got.size() && differs < bad.size() && got[differs] == bad[differs]) ++differs;
    EXPECT_TRUE(got == bad) << "KESTRIX.BAD has " << got.size() << " bytes, expected " << bad.size()
                            << "; they differ from byte " << differs << ": "
                            << Escaped(got.substr(differs, 80))
                            << "\nexpected: " << Escaped(bad.substr(differs, 80));
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kDb, kBad}))
        << testing::Joined(Listing(dir.path()));
    // With no work file left, a batch still reserved would be reserved for ever.
    EXPECT_EQ(testing::SqlRows(dir / kDb, "SELECT id FROM batches WHERE counted = 0"),
              std::vector<std::string>{});
  }

  // The shipped program finishes what was stopped, saying so once for each work file it
  // takes up; a second run finds nothing left. (Where only one is run, the directory's
  // listing shows that nothing is left.)
  void Finish(const TempDir& dir, bool twice = true) {
    std::multiset<std::string> left;
    for (const std::string& name : Listing(dir.path())) {
      if (testing::IsWorkName(name) || name == "KESTRIX.WRK") left.insert(name);
    }
    const RunResult first = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});
    EXPECT_EQ(first.exit_status, 0) << Escaped(first.output);
    EXPECT_EQ(TakenUp(first.output), left) << Escaped(first.output);
    if (!twice) return;
    const RunResult second = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});
    EXPECT_EQ(second.exit_status, 0);
    EXPECT_EQ(second.output, kNoNewData) << Escaped(second.output);
  }

  // The index (from 1) of the first operation of `kind` on `target` after operation
  // `after`, or 0.
  static std::size_t Find(const std::vector<Operation>& ops, const std::string& kind,
                          const std::string& target, std::size_t after = 0) {
    for (std::size_t i = after; i < ops.size(); ++i) {
      if (ops[i].kind == kind && TargetOf(ops[i]) == target) return i + 1;
    }
    return 0;
  }

  // The kills that leave a run stopped right after its batch was committed, before
  // KESTRIX.BAD got any line: the next run finishes a recorded batch.
  std::vector<std::size_t> Committed() {
    const std::vector<Operation> ops = Traced({});
    // The batch is committed between opening KESTRIX.BAD and telling what was collected.
    const std::size_t committed = Find(ops, "write", "console", Find(ops, "open-rw", kBad));
    EXPECT_GT(committed, 0u);
    return {committed};
  }

  // Stops a run from `kills` at every operation with `fault`, checks each stopped run with
  // `check`, then finishes and checks what was collected; returns the fault points. With
  // `more_data`, the second batch arrives in KESTRIX.DAT between the two.
  template <typename Check>
  long AtEveryOperation(const std::vector<std::size_t>& kills, const std::string& fault,
                        Check check, bool finish_twice = true, bool more_data = false) {
    long faults = 0;
    const std::vector<Operation> ops = Traced(kills);
    for (std::size_t n = 1; n <= ops.size(); ++n) {
      SCOPED_TRACE(fault + " at operation " + std::to_string(n) + ": " + ops[n - 1].kind + " " +
                   ops[n - 1].target);
      TempDir dir;
      Prepare(dir, kills);
      const RunResult run = RunFaulty(dir, fault, n);
      ++faults;
      check(run, ops, n - 1);
      if (more_data) WriteBytes(dir / kData, ReadBytes(dir / kData).value_or("") + second_.dat);
      Finish(dir, finish_twice);
      ExpectCollectedOnce(dir, more_data);
    }
    std::cout << "fault points exercised: " << faults << "\n";
    return faults;
  }

  static void ExpectKilled(const RunResult& run, const std::vector<Operation>&, std::size_t) {
    EXPECT_EQ(run.signal, SIGKILL) << "exit status " << run.exit_status;
  }

  static void ExpectFailed(const RunResult& run, const std::vector<Operation>& ops, std::size_t i) {
    EXPECT_EQ(run.exit_status, 162) << "killed by signal " << run.signal;
    const std::string line = "Runtime error 162 at " + LocationOf(ops, i) + ".\n";
    EXPECT_TRUE(EndsWithKestrixRunError(run.output, line)) << "expected " << line << "output:\n"
                                                           << Escaped(run.output);
  }

  std::string prior_db_;  // its one batch is number 1
  // When set, the first batch waits in a work file of this name, of no batch of prior_db_'s.
  std::string foreign_work_;
  const Calls prior_calls_ = {{{"1994-01-03", 7}, 3}, {{"1994-02-01", 0}, 1}};
  const Batch first_ = FirstBatch();
  const Batch second_ = SecondBatch();
};

// A run stopped at every operation, from each state in the table: every call counted once
// all the same.
struct StoppedCase {
  const char* name;
  const char* fault;         // SIGKILL, or EIO for a failure
  bool committed;            // from a run stopped once its batch was committed
  const char* foreign_work;  // the first batch waits in this work file, of no batch here
};

// The case as the test's name shows it.
void PrintTo(const StoppedCase& c, std::ostream* out) { *out << c.name; }

class CollectOnceStopped : public CollectOnce, public ::testing::WithParamInterface<StoppedCase> {};

TEST_P(CollectOnceStopped, AtEveryOperation) {
  const StoppedCase& c = GetParam();
  foreign_work_ = c.foreign_work;
  if (!foreign_work_.empty()) {
    // It is named after a batch of its own first, and then counted.
    const std::vector<Operation> ops = Traced({});
    EXPECT_EQ(ops.at(Find(ops, "rename", kWork) - 1).target, foreign_work_);
  }
  const std::vector<std::size_t> kills = c.committed ? Committed() : std::vector<std::size_t>{};
  const bool killed = std::string(c.fault) == "SIGKILL";
  EXPECT_GT(AtEveryOperation(kills, c.fault, killed ? ExpectKilled : ExpectFailed), 0);
}

const StoppedCase kStoppedCases[] = {
    {"Killed", "SIGKILL", false, ""},
    {"Failed", "EIO", false, ""},
    {"KilledFinishingACommittedBatch", "SIGKILL", true, ""},
    {"FailedFinishingACommittedBatch", "EIO", true, ""},
    {"KilledTakingUpAWorkFileOfNoBatchHere", "SIGKILL", false, "K0000009.WRK"},
    {"FailedTakingUpAWorkFileOfNoBatchHere", "EIO", false, "K0000009.WRK"},
};
INSTANTIATE_TEST_SUITE_P(Collect, CollectOnceStopped, ::testing::ValuesIn(kStoppedCases));

// The node's next calls arrive while the work file of a stopped run waits: kstadd adds
// them to KESTRIX.DAT, or makes a new one once the first has become the work file.
TEST_F(CollectOnce, KilledThenMoreDataArrives) {
  EXPECT_GT(AtEveryOperation({}, "SIGKILL", ExpectKilled, /*finish_twice=*/false,
                             /*more_data=*/true),
            0);
}

// The run after one stopped once its batch was counted names the work file it finishes.
TEST_F(CollectOnce, FinishingACountedBatchNamesItsWorkFile) {
  TempDir dir;
  Prepare(dir, Committed());
  ASSERT_EQ(testing::WorkFiles(dir.path()), std::set<std::string>{"K0000002.WRK"});
  long long lines = 0, accepted = 0;
  for (std::size_t at = 0; (at = first_.dat.find("\r\n", at)) != std::string::npos; at += 2) {
    ++lines;
  }
  for (const auto& [key, count] : first_.calls) accepted += count;
  const RunResult run = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output,
            kReportsBanner +
                "Finishing batch 2, left by a run that was stopped (K0000002.WRK).\n  " +
                std::to_string(lines) + " lines read, " + std::to_string(accepted) + " accepted, " +
                std::to_string(lines - accepted) + " rejected to KESTRIX.BAD\n")
      << Escaped(run.output);
  ExpectCollectedOnce(dir, false);
}

// The batch is reserved in the database right before KESTRIX.DAT is renamed after it; the
// fault build has no operation between the two. A rename that fails takes its number
// back, which no work file carries, and leaves KESTRIX.DAT as it was; the number is not
// given again.
TEST_F(CollectOnce, FailedRenameOfTheDataFileLeavesNoBatchReserved) {
  const std::vector<Operation> ops = Traced({});
  const std::size_t rename = Find(ops, "rename", kData);
  ASSERT_GT(rename, 0u);
  TempDir dir;
  Prepare(dir, {});
  const RunResult stopped = RunFaulty(dir, "EIO", rename);
  EXPECT_EQ(stopped.exit_status, 162) << Escaped(stopped.output);
  EXPECT_EQ(testing::SqlRows(dir / kDb, "SELECT id, counted FROM batches ORDER BY id"),
            (std::vector<std::string>{"1|1"}));
  EXPECT_EQ(ReadBytes(dir / kData), first_.dat);
  EXPECT_EQ(testing::WorkFiles(dir.path()), std::set<std::string>{});

  const RunResult collect = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});

  EXPECT_EQ(collect.exit_status, 0) << Escaped(collect.output);
  EXPECT_NE(collect.output.find("Collecting K"), std::string::npos) << Escaped(collect.output);
  EXPECT_EQ(collect.output.find("Finishing"), std::string::npos) << Escaped(collect.output);
  const RunResult again = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});
  EXPECT_EQ(again.output, kNoNewData) << Escaped(again.output);
  ExpectCollectedOnce(dir, false);
  EXPECT_EQ(testing::SqlRows(dir / kDb, "SELECT id, counted FROM batches ORDER BY id"),
            (std::vector<std::string>{"1|1", "3|1"}));
}

// A work file whose batch the database does not know holds calls counted in none of its
// batches: it is collected as new, under the name of a batch of its own.
TEST_F(CollectOnce, WorkFileOfABatchThisDatabaseDoesNotKnow) {
  const std::size_t renamed = Find(Traced({}), "rename", kData);
  ASSERT_GT(renamed, 0u);
  const struct {
    const char* name;
    std::function<void(const TempDir&)> setup;  // from the files of Prepare()
    bool prior_calls;                           // still in the database
    std::string left_as, collected_as;
  } cases[] = {
      {"a run stopped before counting it, then ZAP",
       [&](const TempDir& dir) {
         ASSERT_EQ(RunFaulty(dir, "SIGKILL", renamed).signal, SIGKILL);
         ASSERT_EQ(testing::WorkFiles(dir.path()), std::set<std::string>{"K0000002.WRK"});
         ASSERT_EQ(testing::Run(kKestrix, {.dir = dir.path(), .args = {"ZAP"}}).exit_status, 0);
       },
       false, "K0000002.WRK", "K0000003.WRK"},
      {"from another database, of a number this one has not given",
       [](const TempDir& dir) { fs::rename(dir / kData, dir / "K0000009.WRK"); }, true,
       "K0000009.WRK", "K0000002.WRK"},
      {"an earlier version's work file",
       [](const TempDir& dir) { fs::rename(dir / kData, dir / "KESTRIX.WRK"); }, true,
       "KESTRIX.WRK", "K0000002.WRK"},
      {"moved to a directory that has no database yet",
       [](const TempDir& dir) {
         fs::remove(dir / kDb);
         fs::rename(dir / kData, dir / "K0000002.WRK");
       },
       false, "K0000002.WRK", "K0000001.WRK"},
      {"of the number a new database gives first",
       [](const TempDir& dir) {
         fs::remove(dir / kDb);
         fs::rename(dir / kData, dir / "K0000001.WRK");
       },
       false, "K0000001.WRK", "K0000001.WRK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Prepare(dir, {});
    c.setup(dir);
    ASSERT_FALSE(fs::exists(dir / kData));
    std::set<std::string> left;  // what was there, but the work file, and the database
    for (const std::string& name : Listing(dir.path())) {
      if (!testing::IsWorkName(name) && name != "KESTRIX.WRK") left.insert(name);
    }
    left.insert(kDb);

    const RunResult collect = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});

    EXPECT_EQ(collect.exit_status, 0) << Escaped(collect.output);
    const std::string batch = std::to_string(std::stoi(c.collected_as.substr(1, 7)));
    EXPECT_TRUE(collect.output.starts_with(kReportsBanner + "Collecting " + c.left_as +
                                           ", left by a run that was stopped, as new batch " +
                                           batch + ".\nCollecting " + c.collected_as +
                                           " (the lines of KESTRIX.DAT)...\n"))
        << Escaped(collect.output);
    EXPECT_EQ(ReadCalls(dir / kDb), Merged(c.prior_calls ? prior_calls_ : Calls{}, first_.calls));
    EXPECT_TRUE(ReadBytes(dir / kBad) == kBadKept + first_.rejected)
        << "KESTRIX.BAD does not hold each rejected line once";
    EXPECT_EQ(Listing(dir.path()), left) << testing::Joined(Listing(dir.path()));
    const RunResult again = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});
    EXPECT_EQ(again.output, kNoNewData) << Escaped(again.output);
  }
}

TEST_F(CollectOnce, BreakAfterEveryOperation) {
  const auto check = [](const RunResult& run, const std::vector<Operation>& ops, std::size_t i) {
    EXPECT_EQ(run.exit_status, 255) << "killed by signal " << run.signal;
    // "^C" after a console output, silence after a file operation.
    EXPECT_EQ(run.output.ends_with("^C\n"), ops[i].target == "console") << Escaped(run.output);
    EXPECT_EQ(run.output.find("Runtime error"), std::string::npos);
  };
  EXPECT_GT(AtEveryOperation({}, "SIGINT", check, /*finish_twice=*/false), 0);
}

// Ctrl-Break, a Windows and DOS key apart from Ctrl-C, waits for the next console output;
// after the last one it is never acted on. Neither Wine nor DOSBox can be sent the key, so
// the test build does what the key does to the program's own handler.
TEST_F(CollectOnce, CtrlBreakAfterEveryOperation) {
  if (!testing::UnderEmulator()) GTEST_SKIP() << "for the Windows and DOS programs";
  const auto check = [](const RunResult& run, const std::vector<Operation>& ops, std::size_t i) {
    bool output_follows = false;
    for (std::size_t j = i; j < ops.size(); ++j) output_follows |= ops[j].target == "console";
    EXPECT_EQ(run.exit_status, output_follows ? 255 : 0) << "killed by signal " << run.signal;
    EXPECT_EQ(run.output.ends_with("^C\n"), output_follows) << Escaped(run.output);
    EXPECT_EQ(run.output.find("Runtime error"), std::string::npos);
  };
  EXPECT_GT(AtEveryOperation({}, "CTRLBREAK", check, /*finish_twice=*/false), 0);
}

// ZAP erases what was collected. A batch that a stopped COLLECT had already counted is
// part of that: the next COLLECT must neither count it again nor add its rejected lines
// to KESTRIX.BAD a second time.
TEST_F(CollectOnce, ZapAfterAStoppedRunErasesItsBatchForGood) {
  const std::vector<Operation> ops = Traced({});
  const std::size_t bad_closed = Find(ops, "close", kBad);
  const std::size_t work_removed = Find(ops, "remove", kWork);
  const std::size_t committed = Find(ops, "write", "console", Find(ops, "open-rw", kBad));
  ASSERT_GT(bad_closed, 0u);
  ASSERT_GT(work_removed, 0u);
  const struct {
    const char* name;
    const char* fault;
    std::size_t at;
  } cases[] = {
      {"killed once the batch was committed", "SIGKILL", committed},
      {"killed once KESTRIX.BAD was written", "SIGKILL", bad_closed},
      {"the work file could not be removed", "EIO", work_removed},
  };
  long long all_calls = 0;
  for (const auto& [key, count] : Merged(prior_calls_, first_.calls)) all_calls += count;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Prepare(dir, {});
    const RunResult stopped = RunFaulty(dir, c.fault, c.at);
    EXPECT_TRUE(stopped.signal == SIGKILL || stopped.exit_status == 162) << Escaped(stopped.output);
    ASSERT_EQ(testing::WorkFiles(dir.path()).size(), 1u) << testing::Joined(Listing(dir.path()));
    const RunResult zap = testing::Run(kKestrix, {.dir = dir.path(), .args = {"ZAP"}});
    EXPECT_EQ(zap.exit_status, 0);
    EXPECT_EQ(zap.output, kReportsBanner +
                              "Finishing batch 2, left by a run that was stopped (K0000002.WRK).\n"
                              "Database copied to KESTRIX.BAK.\n" +
                              std::to_string(all_calls) + " calls erased.\n")
        << Escaped(zap.output);

    const RunResult collect = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});

    EXPECT_EQ(collect.exit_status, 0) << Escaped(collect.output);
    EXPECT_EQ(ReadCalls(dir / kDb), Calls{}) << "calls erased by ZAP were counted again";
    const std::string bad = ReadBytes(dir / kBad).value_or("");
    EXPECT_EQ(bad.size(), (kBadKept + first_.rejected).size());
    EXPECT_TRUE(bad == kBadKept + first_.rejected)
        << "KESTRIX.BAD does not hold each rejected line once";
    EXPECT_EQ(testing::WorkFiles(dir.path()), std::set<std::string>{});
  }
}

// The work file is read once to count it, and once more only to write its rejected lines.
TEST(CollectReads, WorkFileOnceToCountItAndAgainForRejectedLines) {
  for (const bool rejected : {false, true}) {
    SCOPED_TRACE(rejected ? "a rejected line" : "calls only");
    TempDir dir;
    WriteBytes(dir / kIni, kTestIni);
    WriteBytes(dir / kData, std::string("01/03/1994,07\r\n") + (rejected ? "no call\r\n" : ""));
    std::vector<std::string> work_file;  // what was done to it, in order
    for (const Operation& op : TracedCollect(dir)) {
      if (testing::IsWorkName(op.target) && op.kind != "read") work_file.push_back(op.kind);
    }
    std::vector<std::string> expected = {"sync-dir", "open", "close"};
    if (rejected) expected.insert(expected.end(), {"open", "close"});
    expected.insert(expected.end(), {"remove", "sync-dir"});
    EXPECT_EQ(work_file, expected);
  }
}

// A PC with too little memory for what KESTRIX.DAT holds: the run says so and keeps
// every line for the next one, which counts each once. Thirty years of dates fill the
// tally of one batch past what 8 MiB leave; DOSBox gives the DOS program exactly that.
TEST(CollectMemory, TooLittleLosesNoCall) {
  if (!testing::OnDos()) GTEST_SKIP() << "on DOS, where a PC may have too little memory";
  using namespace std::chrono;
  BatchWriter b;
  for (int day = 0; day < 30 * 365; ++day) {
    const year_month_day date{sys_days{year{1980} / January / 1} + days{day}};
    const int y = static_cast<int>(date.year()), hour = day % 24;
    const unsigned m = static_cast<unsigned>(date.month()), d = static_cast<unsigned>(date.day());
    char line[32], iso[32];
    std::snprintf(line, sizeof line, "%02u/%02u/%04d,%02d", m, d, y, hour);
    std::snprintf(iso, sizeof iso, "%04d-%02u-%02u", y, m, d);
    b.Call(line, iso, hour);
  }
  const Batch batch = b.Done();
  TempDir dir;
  WriteBytes(dir / kIni, kTestIni);
  WriteBytes(dir / kData, batch.dat);

  const RunResult small = testing::Run(
      kKestrix, {.dir = dir.path(), .args = {"COLLECT"}, .env = {{"KESTRIX_DOSBOX_MEMORY", "8"}}});
  EXPECT_EQ(small.exit_status, 8) << Escaped(small.output);
  EXPECT_EQ(small.output,
            kReportsBanner +
                "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...\n"
                "\n* FATAL ERROR *  Not enough memory for this run. See KESTRIX.DOC.\n")
      << Escaped(small.output);
  EXPECT_EQ(ReadBytes(dir / "K0000001.WRK"), batch.dat) << "the lines are not kept";
  EXPECT_EQ(ReadCalls(dir / kDb), Calls{});

  const RunResult enough = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});
  EXPECT_EQ(enough.exit_status, 0) << Escaped(enough.output);
  EXPECT_EQ(ReadCalls(dir / kDb), batch.calls);
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{kIni, kDb}))
      << testing::Joined(Listing(dir.path()));
}

// The PC's memory in MiB that KESTRIX.DOC (4.15) gives: 5 for a COLLECT of a year and a
// report, 6 for ZAP and REBUILD, which at 5 stop before they touch a file.
TEST(CollectMemory, RunsAtTheLeastDocumentedAndStopsBelowItChangingNothing) {
  if (!testing::OnDos()) GTEST_SKIP() << "on DOS, where a run is given the PC's memory";
  using namespace std::chrono;
  // A year of calls, ten a day.
  BatchWriter b;
  for (int day = 0; day < 365; ++day) {
    const year_month_day date{sys_days{year{1993} / January / 1} + days{day}};
    const unsigned m = static_cast<unsigned>(date.month()), d = static_cast<unsigned>(date.day());
    char iso[32];
    std::snprintf(iso, sizeof iso, "1993-%02u-%02u", m, d);
    for (int call = 0; call < 10; ++call) {
      const int hour = (day + call * 5) % 24;
      char line[32];
      std::snprintf(line, sizeof line, "%02u/%02u/1993,%02d", m, d, hour);
      b.Call(line, iso, hour);
    }
  }
  const Batch batch = b.Done();
  TempDir dir;
  WriteBytes(dir / kIni, kTestIni);
  WriteBytes(dir / kData, batch.dat);
  const auto run = [&dir](const std::vector<std::string>& args, const char* mib) {
    return testing::Run(kKestrix,
                        {.dir = dir.path(), .args = args, .env = {{"KESTRIX_DOSBOX_MEMORY", mib}}});
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"COLLECT"}, {"DAILY", "--today=1994-01-01"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult enough = run(args, "5");
    EXPECT_EQ(enough.exit_status, 0) << Escaped(enough.output);
    EXPECT_EQ(ReadCalls(dir / kDb), batch.calls);
  }
  const auto files = [&dir] {
    std::map<std::string, std::optional<std::string>> bytes;
    for (const std::string& name : Listing(dir.path())) bytes[name] = ReadBytes(dir / name);
    return bytes;
  };
  const auto before = files();
  EXPECT_EQ(Listing(dir.path()),
            (std::set<std::string>{kIni, kDb, "DAILY.TXT", "DAILY.ASC", "DAILY.ANS"}))
      << testing::Joined(Listing(dir.path()));
  for (const char* command : {"ZAP", "REBUILD"}) {
    SCOPED_TRACE(command);
    const RunResult small = run({command}, "5");
    EXPECT_EQ(small.exit_status, 8) << Escaped(small.output);
    EXPECT_EQ(small.output, kReportsBanner +
                                "\n* FATAL ERROR *  Not enough memory for this "
                                "run. See KESTRIX.DOC.\n")
        << Escaped(small.output);
    EXPECT_EQ(files(), before) << testing::Joined(Listing(dir.path()));
  }
  const RunResult rebuilt = run({"REBUILD"}, "6");
  EXPECT_EQ(rebuilt.exit_status, 0) << Escaped(rebuilt.output);
  EXPECT_EQ(ReadCalls(dir / kDb), batch.calls);
}

}  // namespace
}  // namespace kestrix
