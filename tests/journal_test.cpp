// A kstadd run stopped dead, and the journal that takes it back. Whoever takes the lock
// next (kstadd, COLLECT or ZAP) cuts KESTRIX.DAT back to the length the journal gives, so
// that what the operator naturally does next (run kstadd again unless it said
// "finished!", then COLLECT) counts every call exactly once.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestrix_support.h"
#include "kstadd_console.h"
#include "test_support.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::Calls;
using testing::EndsWithKestrixRunError;
using testing::Escaped;
using testing::Joined;
using testing::kData;
using testing::kDb;
using testing::kIni;
using testing::kLock;
using testing::kReportsBanner;
using testing::kTestIni;
using testing::Listing;
using testing::Merged;
using testing::ReadBytes;
using testing::ReadCalls;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::WriteBytes;
using Names = std::set<std::string>;
using Operation = testing::TracedOperation;

using testing::kKestrix;
using testing::kKestrixFaulty;
using testing::kKstadd;
using testing::kKstaddFaulty;

const char kLog[] = "VERI_1.LOG";
const char kJournal[] = "KESTRIX.JNL";
const char kJournalTemp[] = "KESTRIX.JN$";
// A database's first batch, and the work file COLLECT names after it.
const char kFirstWork[] = "K0000001.WRK";

const std::string kConverted =
    testing::KstaddProgress("1") +
    "finished!\n"
    "\n"
    "Be sure to run \"KESTRIX COLLECT\" to add data from KESTRIX.DAT\n"
    "to the Kestrix database.  See KESTRIX.DOC for further information.\n"
    "\n";

// The line of a run that cuts KESTRIX.DAT back to `length` after a stopped run.
std::string CutLine(std::size_t cut, std::size_t length) {
  return "KESTRIX.DAT cut back by " + std::to_string(cut) + (cut == 1 ? " byte" : " bytes") +
         " to " + std::to_string(length) + ": a run that was stopped had added them.\n";
}

// The line the next run in `dir` shows before anything else it does, or "" when it cuts
// nothing: its journal gives a length that KESTRIX.DAT has grown past.
std::string NextCutLine(const TempDir& dir) {
  const std::optional<std::string> journal = ReadBytes(dir / "KESTRIX.JNL");
  const std::optional<std::string> data = ReadBytes(dir / "KESTRIX.DAT");
  const std::string prefix = "KESTRIX.DAT=";
  if (!journal || !data || !journal->starts_with(prefix)) return "";
  const std::size_t length = std::stoull(journal->substr(prefix.size()));
  return data->size() > length ? CutLine(data->size() - length, length) : "";
}

// kstadd's console, run in `dir` as it stands now.
std::string ConvertedIn(const TempDir& dir) {
  const std::string cut = NextCutLine(dir);
  if (cut.empty()) return kConverted;
  const std::string progress = testing::KstaddProgress("1");
  return progress + "\n" + cut + kConverted.substr(progress.size());
}
const std::string kNoNewData = kReportsBanner + "No new data in KESTRIX.DAT.\n";
// Fatal() starts a line of its own.
const std::string kDamaged =
    "\n* FATAL ERROR *  KESTRIX.JNL is damaged. KESTRIX.DAT was left as it is; see "
    "KESTRIX.DOC.\n";
constexpr int kDamagedStatus = 13;

// --- What the node has ------------------------------------------------------------------

// A node log whose records come to just over 64 KiB, the buffer KESTRIX.DAT is written
// through, so that a run writes it twice; and the calls it holds.
struct NodeLog {
  std::string text;
  Calls calls;
};

const NodeLog& TheLog() {
  static const NodeLog log = [] {
    NodeLog made{"Node 1 log opened\r\n", {}};
    for (int i = 0; i < 4500; ++i) {
      const int day = i % 28 + 1, hour = i * 7 % 24;
      char call[128], date[16];
      std::snprintf(call, sizeof call,
                    "----------  Thu %02d Mar 1994 ----------\r\n  %02d:15:00  Caller #%d on\r\n"
                    "  Logged off\r\n",
                    day, hour, i);
      made.text += call;
      std::snprintf(date, sizeof date, "1994-03-%02d", day);
      ++made.calls[{date, hour}];
    }
    return made;
  }();
  return log;
}

const std::string kRecords = "02/28/1994,23\r\n03/01/1994,00\r\n";
const Calls kRecordCalls = {{{"1994-02-28", 23}, 1}, {{"1994-03-01", 0}, 1}};

// KESTRIX.DAT as an earlier run left it, and the calls in it.
struct Prior {
  const char* name;
  std::optional<std::string> dat;
  Calls calls;
};

std::vector<Prior> PriorCases() {
  return {
      {"no KESTRIX.DAT", std::nullopt, {}},
      // Were the Ctrl-Z and the junk after it not cut off again after a take-back, COLLECT
      // would reject the line that holds them to KESTRIX.BAD.
      {"records, then a Ctrl-Z and junk in the last 128 bytes", kRecords + "\x1A" + "old junk\r\n",
       kRecordCalls},
      {"records", kRecords, kRecordCalls},
      {"records, the last without CR LF", kRecords + "03/01/1994,01",
       Merged(kRecordCalls, {{{"1994-03-01", 1}, 1}})},
  };
}

// The node's directory: its log, KESTRIX.INI, and KESTRIX.DAT as before.
void Prepare(const TempDir& dir, const std::optional<std::string>& dat) {
  WriteBytes(dir / kLog, TheLog().text);
  WriteBytes(dir / kIni, kTestIni);
  if (dat) WriteBytes(dir / kData, *dat);
}

// --- Running the programs ---------------------------------------------------------------

RunResult Kstadd(const TempDir& dir) {
  return testing::Run(kKstadd, {.dir = dir.path(), .args = {"1"}});
}

RunResult Kestrix(const TempDir& dir, const std::string& command) {
  return testing::Run(kKestrix, {.dir = dir.path(), .args = {command}});
}

RunResult RunFaulty(const std::string& program, const TempDir& dir,
                    const std::vector<std::string>& args, const std::string& fault,
                    std::size_t at) {
  return testing::Run(
      program, {.dir = dir.path(),
                .args = args,
                .env = {{"KESTRIX_FAULT", fault}, {"KESTRIX_FAULT_AT", std::to_string(at)}}});
}

// The operations of a run of the test build that nothing stops.
std::vector<Operation> Trace(const std::string& program, const TempDir& dir,
                             const std::vector<std::string>& args) {
  const fs::path trace = dir / ".trace";
  const RunResult run = testing::Run(program, {.dir = dir.path(),
                                               .args = args,
                                               .stderr_path = trace.string(),
                                               .env = {{"KESTRIX_FAULT_TRACE", "1"}}});
  EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
  const std::vector<Operation> ops = testing::ParseFaultTrace(ReadBytes(trace).value_or(""));
  fs::remove(trace);
  return ops;
}

std::string Named(const Operation& op) { return op.kind + " " + op.target; }

// The number (from 1) of the first operation `kind` on `target` after operation `after`,
// or 0.
std::size_t Find(const std::vector<Operation>& ops, std::string_view kind, std::string_view target,
                 std::size_t after = 0) {
  for (std::size_t i = after; i < ops.size(); ++i) {
    if (ops[i].kind == kind && ops[i].target == target) return i + 1;
  }
  return 0;
}

std::size_t FindLast(const std::vector<Operation>& ops, std::string_view kind,
                     std::string_view target) {
  for (std::size_t i = ops.size(); i > 0; --i) {
    if (ops[i - 1].kind == kind && ops[i - 1].target == target) return i;
  }
  return 0;
}

// --- Checking the files -----------------------------------------------------------------

// How `got` differs from `want`: the lengths and the first bytes that differ.
std::string Difference(const std::optional<std::string>& got, const std::string& want) {
  if (!got) return "the file is not there";
  std::size_t at = 0;
  while (at < got->size() && at < want.size() && (*got)[at] == want[at]) ++at;
  return std::to_string(got->size()) + " bytes, expected " + std::to_string(want.size()) +
         "; from byte " + std::to_string(at) + ": \"" + Escaped(got->substr(at, 40)) +
         "\", expected \"" + Escaped(want.substr(at, 40)) + "\"";
}

void ExpectFile(const TempDir& dir, const char* name, const std::string& want) {
  const std::optional<std::string> got = ReadBytes(dir / name);
  EXPECT_TRUE(got == want) << name << ": " << Difference(got, want);
}

void ExpectListing(const TempDir& dir, const Names& want) {
  EXPECT_EQ(Listing(dir.path()), want) << Joined(Listing(dir.path()));
}

// COLLECT, and the database holding exactly `calls` with nothing else left behind.
void ExpectCollected(const TempDir& dir, const Calls& calls) {
  const RunResult collect = Kestrix(dir, "COLLECT");
  EXPECT_EQ(collect.exit_status, 0) << Escaped(collect.output);
  EXPECT_EQ(ReadCalls(dir / kDb), calls);
  ExpectListing(dir, {kLog, kIni, kDb});
}

// What a run from `dat` writes when nothing stops it.
std::optional<std::string> ConvertedData(const std::optional<std::string>& dat) {
  TempDir clean;
  Prepare(clean, dat);
  const RunResult run = Kstadd(clean);
  EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
  return ReadBytes(clean / kData);
}

// --- Killed at every operation ----------------------------------------------------------

TEST(JournalKilled, AtEveryOperationTheOperatorsNextRunsCountEveryCallOnce) {
  long kills = 0;
  for (const Prior& prior : PriorCases()) {
    SCOPED_TRACE(prior.name);
    const std::optional<std::string> converted = ConvertedData(prior.dat);
    ASSERT_TRUE(converted);
    const Calls all_calls = Merged(prior.calls, TheLog().calls);

    TempDir traced;
    Prepare(traced, prior.dat);
    const std::vector<Operation> ops = Trace(kKstaddFaulty, traced, {"1"});
    ExpectFile(traced, kData, *converted);
    // The points the journal is there for. It is in force from its rename.
    const std::size_t journal_made = Find(ops, "rename", kJournalTemp);
    const std::size_t first_write = Find(ops, "write", kData);
    const std::size_t last_write = FindLast(ops, "write", kData);
    const std::size_t journal_removed = Find(ops, "remove", kJournal, journal_made);
    ASSERT_GT(journal_made, 0u);
    ASSERT_LT(journal_made, first_write) << "no kill between the journal and the first write";
    ASSERT_LT(first_write, last_write) << "the log is too small for two writes of KESTRIX.DAT";
    ASSERT_LT(last_write, journal_removed)
        << "no kill between the last write and removing the journal";
    const std::vector<std::string> phases = {
        "before the journal", "between the journal and the first write", "between two writes",
        "between the last write and removing the journal", "after removing the journal"};
    const auto phase = [&](std::size_t n) -> std::size_t {
      if (n < journal_made) return 0;
      if (n < first_write) return 1;
      if (n < last_write) return 2;
      if (n < journal_removed) return 3;
      return 4;
    };

    std::vector<bool> printed(ops.size() + 1);
    std::vector<long> kills_in(phases.size());
    for (std::size_t n = 1; n <= ops.size(); ++n) {
      SCOPED_TRACE("killed after operation " + std::to_string(n) + " (" + Named(ops[n - 1]) +
                   "), " + phases[phase(n)]);
      ++kills_in[phase(n)];
      TempDir dir;
      Prepare(dir, prior.dat);
      const RunResult killed = RunFaulty(kKstaddFaulty, dir, {"1"}, "SIGKILL", n);
      ++kills;
      ASSERT_EQ(killed.signal, SIGKILL) << "exit status " << killed.exit_status;
      printed[n] = killed.output.find("finished!") != std::string::npos;
      EXPECT_EQ(fs::exists(dir / kJournal), n >= journal_made && n < journal_removed);

      // The run is complete once its journal is gone, said or not: running again then
      // would add its calls twice.
      const bool complete = n >= journal_removed;
      if (complete) {
        // On Linux the lock file stays after SIGKILL until the next taker (here COLLECT)
        // removes it; Wine removes it as it cleans up after the killed process, which may
        // be going on still. Either way it is no lock.
        Names left = Listing(dir.path());
        left.erase(kLock);
        EXPECT_EQ(left, (Names{kLog, kIni, kData})) << Joined(Listing(dir.path()));
      } else {
        EXPECT_FALSE(printed[n]) << Escaped(killed.output);
        const std::string expected = ConvertedIn(dir);
        const RunResult again = Kstadd(dir);
        EXPECT_EQ(again.exit_status, 0);
        EXPECT_EQ(again.output, expected) << Escaped(again.output);
        ExpectListing(dir, {kLog, kIni, kData});
      }
      ExpectFile(dir, kData, *converted);
      ExpectCollected(dir, all_calls);
    }

    // The one window the operator cannot see: the run is complete but has not said
    // "finished!". It must stay those two operations.
    std::size_t first_printed = 0;
    for (std::size_t n = 1; n <= ops.size() && first_printed == 0; ++n) {
      if (printed[n]) first_printed = n;
    }
    ASSERT_GT(first_printed, journal_removed);
    EXPECT_EQ(Named(ops[first_printed - 1]), "write console");
    for (std::size_t n = first_printed; n <= ops.size(); ++n) {
      EXPECT_TRUE(printed[n]) << "no \"finished!\" after operation " << n;
    }
    std::vector<std::string> window;
    for (std::size_t n = journal_removed; n < first_printed; ++n) {
      window.push_back(Named(ops[n - 1]));
    }
    EXPECT_EQ(window, (std::vector<std::string>{"remove KESTRIX.JNL", "sync-dir KESTRIX.JNL"}));
    std::cout << prior.name << ": " << ops.size() << " operations;";
    for (std::size_t p = 0; p < phases.size(); ++p) {
      std::cout << " " << kills_in[p] << " " << phases[p] << ";";
    }
    std::cout << " complete but not said:";
    for (std::size_t n = journal_removed; n < first_printed; ++n) {
      std::cout << " " << n << " " << Named(ops[n - 1]) << ";";
    }
    std::cout << " \"finished!\" at " << first_printed << "\n";
  }
  std::cout << "kills: " << kills << "\n";
}

// --- On a file system that takes a cut and does not make it ----------------------------

const char kDataCopy[] = "KESTRIX.DA$";

// A run of the test build on a file system that takes every cut and leaves the file as
// long as it was, as DOSBox's driver of an imgmounted FAT image does; with `fault` at
// operation `at` besides, when one is given.
RunResult RunNoCut(const std::string& program, const TempDir& dir,
                   const std::vector<std::string>& args, const std::string& fault = "",
                   std::size_t at = 0, const std::string& trace = "") {
  RunOptions options{.dir = dir.path(), .args = args, .env = {{"KESTRIX_FAULT_NOCUT", "1"}}};
  if (!fault.empty()) {
    options.env.emplace_back("KESTRIX_FAULT", fault);
    options.env.emplace_back("KESTRIX_FAULT_AT", std::to_string(at));
  }
  if (!trace.empty()) {
    options.env.emplace_back("KESTRIX_FAULT_TRACE", "1");
    options.stderr_path = trace;
  }
  return testing::Run(program, options);
}

std::vector<Operation> TraceNoCut(const std::string& program, const TempDir& dir,
                                  const std::vector<std::string>& args) {
  const fs::path trace = dir / ".trace";
  const RunResult run = RunNoCut(program, dir, args, "", 0, trace.string());
  EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
  const std::vector<Operation> ops = testing::ParseFaultTrace(ReadBytes(trace).value_or(""));
  fs::remove(trace);
  return ops;
}

// --- A run killed after its first write, taken back by the next program ---------------

class JournalStoppedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> converted = ConvertedData(kRecords);
    ASSERT_TRUE(converted);
    converted_ = *converted;
    TempDir traced;
    Prepare(traced, kRecords);
    const std::size_t first_write = Find(Trace(kKstaddFaulty, traced, {"1"}), "write", kData);
    ASSERT_GT(first_write, 0u);

    TempDir killed;
    Prepare(killed, kRecords);
    const RunResult run = RunFaulty(kKstaddFaulty, killed, {"1"}, "SIGKILL", first_write);
    ASSERT_EQ(run.signal, SIGKILL) << "exit status " << run.exit_status;
    for (const std::string& name : Listing(killed.path())) state_[name] = *ReadBytes(killed / name);
    ASSERT_EQ(state_.count(kJournal), 1u);
    ASSERT_EQ(state_[kJournal], "KESTRIX.DAT=" + std::to_string(kRecords.size()) + "\r\n");
    ASSERT_GT(state_[kData].size(), kRecords.size());
    ASSERT_TRUE(state_[kData].starts_with(kRecords));
  }

  // The directory as the killed run left it (on Linux with its lock file, too).
  void CopyState(const TempDir& dir) const {
    for (const auto& [name, bytes] : state_) WriteBytes(dir / name, bytes);
  }
  const std::string& KilledData() const { return state_.at(kData); }

  // Stops `program` at every operation up to the end of its take-back: "EIO" fails it,
  // to be reported at the site `site` gives; "SIGKILL" kills the run after it. Then
  // kstadd (and COLLECT too when `collects`) must count every call once. Both on a file
  // system that cuts and on one that takes every cut and makes none, where the take-back
  // is the copy through KESTRIX.DA$.
  template <typename Site>
  void StopEachUpToTheTakeBack(const std::string& program, const std::vector<std::string>& args,
                               const std::string& fault, Site site, bool collects) {
    for (const bool no_cut : {false, true}) {
      SCOPED_TRACE(no_cut ? "no cut takes" : "cuts take");
      StopEachUpToTheTakeBack(program, args, fault, site, collects, no_cut);
    }
  }

  template <typename Site>
  void StopEachUpToTheTakeBack(const std::string& program, const std::vector<std::string>& args,
                               const std::string& fault, Site site, bool collects, bool no_cut) {
    TempDir traced;
    CopyState(traced);
    const std::vector<Operation> ops =
        no_cut ? TraceNoCut(program, traced, args) : Trace(program, traced, args);
    const std::size_t locked = Find(ops, "lock", kLock);
    const std::size_t taken_back = Find(ops, "sync-dir", kJournal, locked);
    ASSERT_GT(locked, 0u);
    ASSERT_GT(taken_back, 0u);
    Names take_back;
    for (std::size_t n = locked + 1; n <= taken_back; ++n) take_back.insert(Named(ops[n - 1]));
    const Names journal_read = {
        "open KESTRIX.JNL",    "read KESTRIX.JNL",   "close KESTRIX.JNL",
        "open-rw KESTRIX.DAT", "length KESTRIX.DAT", "cut KESTRIX.DAT",
        "close KESTRIX.DAT",   "remove KESTRIX.JNL", "sync-dir KESTRIX.JNL"};
    Names want = journal_read;
    const Names steps =
        no_cut ? Names{"open KESTRIX.DAT",    "create KESTRIX.DA$", "read KESTRIX.DAT",
                       "write KESTRIX.DA$",   "sync KESTRIX.DA$",   "close KESTRIX.DA$",
                       "confirm KESTRIX.DA$", "rename KESTRIX.DA$", "sync-dir KESTRIX.DAT"}
               : Names{"sync KESTRIX.DAT", "confirm KESTRIX.DAT"};
    want.insert(steps.begin(), steps.end());
    EXPECT_EQ(take_back, want) << Joined(take_back);

    long faults = 0;
    for (std::size_t n = 1; n <= taken_back; ++n) {
      SCOPED_TRACE(fault + " at operation " + std::to_string(n) + " (" + Named(ops[n - 1]) + ")");
      TempDir dir;
      CopyState(dir);
      const RunResult run =
          no_cut ? RunNoCut(program, dir, args, fault, n) : RunFaulty(program, dir, args, fault, n);
      ++faults;
      const bool killed = fault == "SIGKILL";
      if (killed) {
        EXPECT_EQ(run.signal, SIGKILL) << "exit status " << run.exit_status;
      } else {
        EXPECT_EQ(run.exit_status, 162) << "killed by signal " << run.signal;
        const std::string line = "Runtime error 162 at " + site(ops[n - 1]) + ".\n";
        // kestrix says after it what to check; kstadd keeps to the line alone.
        EXPECT_TRUE(program == kKestrixFaulty ? EndsWithKestrixRunError(run.output, line)
                                              : run.output.ends_with(line))
            << "expected " << line << Escaped(run.output);
      }

      // As the killed run left it, with its journal; or cut back, the journal gone or not.
      const std::optional<std::string> data = ReadBytes(dir / kData);
      const std::optional<std::string> journal = ReadBytes(dir / kJournal);
      const bool as_killed = data == KilledData(), cut_back = data == kRecords;
      EXPECT_TRUE(as_killed || cut_back) << Difference(data, kRecords);
      if (journal) {
        EXPECT_EQ(*journal, state_.at(kJournal)) << "the journal was changed";
      } else {
        EXPECT_TRUE(cut_back) << "the journal is gone, KESTRIX.DAT not cut back";
      }
      // The lock file the killed run left stays only while nobody has taken the lock (or
      // the taker was killed too).
      const Names left = Listing(dir.path());
      if (!killed) {
        EXPECT_EQ(left.count(kLock), n <= locked ? state_.count(kLock) : 0u) << Joined(left);
      }
      // Nothing made besides: no KESTRIX.JN$, database, work file or KESTRIX.BAD; a copy
      // stopped in the middle, or not yet renamed, for the next run to remove.
      Names allowed = {kLog, kIni, kData, kJournal, kLock};
      if (no_cut) allowed.insert(kDataCopy);
      for (const std::string& name : left) {
        EXPECT_TRUE(allowed.contains(name)) << Joined(left);
      }

      const std::string expected = ConvertedIn(dir);
      const RunResult again = no_cut ? RunNoCut(kKstaddFaulty, dir, {"1"}) : Kstadd(dir);
      EXPECT_EQ(again.exit_status, 0);
      EXPECT_EQ(again.output, expected) << Escaped(again.output);
      ExpectFile(dir, kData, converted_);
      ExpectListing(dir, {kLog, kIni, kData});
      if (collects) ExpectCollected(dir, Merged(kRecordCalls, TheLog().calls));
    }
    std::cout << (no_cut ? "no cut takes" : "cuts take") << ": faults: " << faults << "\n";
  }

  std::string converted_;
  std::map<std::string, std::string> state_;
};

// COLLECT takes KESTRIX.DAT away, so it must cut it back first: the killed run's records
// must never reach the database, or kstadd's next run would add them a second time.
TEST_F(JournalStoppedRun, CollectTakesItBackBeforeCollecting) {
  TempDir dir;
  CopyState(dir);
  const std::string cut = NextCutLine(dir);
  ASSERT_NE(cut, "");
  const RunResult collect = Kestrix(dir, "COLLECT");
  EXPECT_EQ(collect.exit_status, 0) << Escaped(collect.output);
  EXPECT_EQ(collect.output, kReportsBanner + cut + "Collecting " + kFirstWork +
                                " (the lines of KESTRIX.DAT)...\n"
                                "  2 lines read, 2 accepted, 0 rejected\n"
                                "  Calls from 02/28/1994 to 03/01/1994 collected.\n")
      << Escaped(collect.output);
  EXPECT_EQ(ReadCalls(dir / kDb), kRecordCalls);
  ExpectListing(dir, {kLog, kIni, kDb});

  const RunResult again = Kstadd(dir);
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.output, kConverted) << Escaped(again.output);
  ExpectFile(dir, kData, converted_.substr(kRecords.size()));
  ExpectCollected(dir, Merged(kRecordCalls, TheLog().calls));
}

// ZAP holds the lock too, and takes the run back before it erases anything.
TEST_F(JournalStoppedRun, ZapTakesItBack) {
  TempDir dir;
  WriteBytes(dir / kIni, kTestIni);
  WriteBytes(dir / kData, "01/03/1994,07\r\n");
  ASSERT_EQ(Kestrix(dir, "COLLECT").exit_status, 0);
  CopyState(dir);

  const std::string cut = NextCutLine(dir);
  ASSERT_NE(cut, "");
  const RunResult zap = Kestrix(dir, "ZAP");
  EXPECT_EQ(zap.exit_status, 0) << Escaped(zap.output);
  EXPECT_EQ(zap.output, kReportsBanner + cut + "Database copied to KESTRIX.BAK.\n1 call erased.\n")
      << Escaped(zap.output);
  ExpectFile(dir, kData, kRecords);
  ExpectListing(dir, {kLog, kIni, kDb, "KESTRIX.BAK", kData});

  const RunResult collect = Kestrix(dir, "COLLECT");
  EXPECT_EQ(collect.exit_status, 0) << Escaped(collect.output);
  EXPECT_EQ(ReadCalls(dir / kDb), kRecordCalls);
  const RunResult again = Kstadd(dir);
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.output, kConverted) << Escaped(again.output);
  const RunResult last = Kestrix(dir, "COLLECT");
  EXPECT_EQ(last.exit_status, 0) << Escaped(last.output);
  EXPECT_EQ(ReadCalls(dir / kDb), Merged(kRecordCalls, TheLog().calls));
}

// --- A fault at every operation of the take-back ------------------------------------------

// Where a failed operation of a take-back is reported, in the lock's `unit`.
std::string TakeBackSite(const Operation& op, const std::string& unit) {
  static const std::map<std::string, std::string> kSites = {
      {"lock KESTRIX.LCK", "0010"},
      {"open KESTRIX.JNL", "0030"},
      {"read KESTRIX.JNL", "0040"},
      {"close KESTRIX.JNL", "0050"},
      {"open-rw KESTRIX.DAT", "0060"},
      {"length KESTRIX.DAT", "0070"},
      {"cut KESTRIX.DAT", "0080"},
      {"sync KESTRIX.DAT", "0090"},
      {"close KESTRIX.DAT", "00A0"},
      {"confirm KESTRIX.DAT", "00A0"},
      {"remove KESTRIX.JNL", "00B0"},
      {"sync-dir KESTRIX.JNL", "00C0"},
      // The copy where the cut did not take.
      {"open KESTRIX.DAT", "0060"},
      {"sync-dir KESTRIX.DAT", "00C0"},
      {"create KESTRIX.DA$", "0130"},
      {"read KESTRIX.DAT", "0140"},
      {"write KESTRIX.DA$", "0150"},
      {"sync KESTRIX.DA$", "0160"},
      {"close KESTRIX.DA$", "0170"},
      {"confirm KESTRIX.DA$", "0170"},
      {"rename KESTRIX.DA$", "0180"},
  };
  const auto site = kSites.find(Named(op));
  return site == kSites.end() ? "unknown operation " + Named(op) : unit + ":" + site->second;
}

TEST_F(JournalStoppedRun, KstaddTakeBackFailsAtEveryOperation) {
  const auto site = [](const Operation& op) -> std::string {
    if (op.target == "console") return "0001:0010";
    if (Named(op) == "open VERI_1.LOG") return "0001:0020";
    return TakeBackSite(op, "0004");
  };
  StopEachUpToTheTakeBack(kKstaddFaulty, {"1"}, "EIO", site, /*collects=*/false);
}

// Stopped dead while taking a run back, the next taker takes it back again.
TEST_F(JournalStoppedRun, KstaddKilledAtEveryOperationOfTheTakeBack) {
  StopEachUpToTheTakeBack(kKstaddFaulty, {"1"}, "SIGKILL", Named, /*collects=*/false);
}

TEST_F(JournalStoppedRun, CollectTakeBackFailsAtEveryOperation) {
  const auto site = [](const Operation& op) -> std::string {
    if (op.target == "console") return "0001:0010";
    if (Named(op) == "open KESTRIX.INI") return "0004:0010";
    if (Named(op) == "read KESTRIX.INI") return "0004:0020";
    if (Named(op) == "close KESTRIX.INI") return "0004:0030";
    return TakeBackSite(op, "0008");
  };
  StopEachUpToTheTakeBack(kKestrixFaulty, {"COLLECT"}, "EIO", site, /*collects=*/true);
}

// --- A cut the file system takes and does not make -------------------------------------

// The take-back's cut alone does not take (NOCUT), or every cut (kstadd's and COLLECT's):
// KESTRIX.DAT is put back by a copy, and the cut-back line is said once it is done.
TEST_F(JournalStoppedRun, ACutThatDoesNotTakeIsMadeByACopy) {
  TempDir traced;
  CopyState(traced);
  const std::size_t cut = Find(Trace(kKstaddFaulty, traced, {"1"}), "cut", kData);
  ASSERT_GT(cut, 0u);
  {
    SCOPED_TRACE("NOCUT at the take-back's cut");
    TempDir dir;
    CopyState(dir);
    const std::string expected = ConvertedIn(dir);
    const fs::path trace = dir / ".trace";
    const RunResult run =
        testing::Run(kKstaddFaulty, {.dir = dir.path(),
                                     .args = {"1"},
                                     .stderr_path = trace.string(),
                                     .env = {{"KESTRIX_FAULT", "NOCUT"},
                                             {"KESTRIX_FAULT_AT", std::to_string(cut)},
                                             {"KESTRIX_FAULT_TRACE", "1"}}});
    const std::vector<Operation> ops = testing::ParseFaultTrace(ReadBytes(trace).value_or(""));
    fs::remove(trace);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, expected) << Escaped(run.output);
    const std::size_t renamed = Find(ops, "rename", kDataCopy);
    EXPECT_GT(Find(ops, "create", kDataCopy), cut) << "no copy made";
    EXPECT_GT(renamed, cut) << "the copy was not put in place";
    EXPECT_GT(Find(ops, "remove", kJournal, cut), renamed) << "the journal went before the copy";
    ExpectFile(dir, kData, converted_);
    ExpectListing(dir, {kLog, kIni, kData});
    ExpectCollected(dir, Merged(kRecordCalls, TheLog().calls));
  }
  {
    SCOPED_TRACE("COLLECT, where no cut takes");
    TempDir dir;
    CopyState(dir);
    const std::string line = NextCutLine(dir);
    const RunResult collect = RunNoCut(kKestrixFaulty, dir, {"COLLECT"});
    EXPECT_EQ(collect.exit_status, 0) << Escaped(collect.output);
    EXPECT_TRUE(collect.output.starts_with(kReportsBanner + line + "Collecting "))
        << Escaped(collect.output);
    EXPECT_EQ(ReadCalls(dir / kDb), kRecordCalls);
    ExpectListing(dir, {kLog, kIni, kDb});
  }
}

// What a stopped copy can leave, made by hand: on DOS the rename removes KESTRIX.DAT
// before it renames, so a copy may be found alone (whole: it is renamed only then), or
// beside KESTRIX.DAT (perhaps half made), with the journal or after it.
TEST(JournalCopy, ALeftOverCopyIsFinishedOrRemoved) {
  const std::optional<std::string> converted = ConvertedData(kRecords);
  ASSERT_TRUE(converted);
  const std::string journal = "KESTRIX.DAT=" + std::to_string(kRecords.size()) + "\r\n";
  const struct {
    const char* name;
    std::optional<std::string> dat;
    bool journal;
  } cases[] = {
      {"alone, with the journal", std::nullopt, true},
      {"alone, the journal gone", std::nullopt, false},
      {"beside KESTRIX.DAT, half made, with the journal", kRecords + "03/01/1994,05\r\n", true},
      {"beside KESTRIX.DAT, half made", kRecords, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Prepare(dir, c.dat);
    WriteBytes(dir / kDataCopy, c.dat ? kRecords.substr(0, 9) : kRecords);
    if (c.journal) WriteBytes(dir / kJournal, journal);
    const std::string expected = ConvertedIn(dir);
    const RunResult again = Kstadd(dir);
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_EQ(again.output, expected) << Escaped(again.output);
    ExpectFile(dir, kData, *converted);
    ExpectListing(dir, {kLog, kIni, kData});
    ExpectCollected(dir, Merged(kRecordCalls, TheLog().calls));
  }
}

// A failed run's own take-back, and the Ctrl-Z cut at opening, where no cut takes.
TEST(JournalCopy, EveryCutOfKestrixDatIsCopiedWhereItDoesNotTake) {
  {
    SCOPED_TRACE("a run whose last write is lost");
    TempDir traced;
    Prepare(traced, kRecords);
    const std::size_t last_write =
        FindLast(TraceNoCut(kKstaddFaulty, traced, {"1"}), "write", kData);
    ASSERT_GT(last_write, Find(TraceNoCut(kKstaddFaulty, traced, {"1"}), "write", kData))
        << "the log is too small for two writes of KESTRIX.DAT";
    TempDir dir;
    Prepare(dir, kRecords);
    const RunResult run = RunNoCut(kKstaddFaulty, dir, {"1"}, "LOST", last_write);
    EXPECT_EQ(run.exit_status, 101) << "killed by signal " << run.signal;
    EXPECT_EQ(run.output, testing::KstaddProgress("1") + "Runtime error 101 at 0003:00B0.\n")
        << Escaped(run.output);
    ExpectFile(dir, kData, kRecords);
    ExpectListing(dir, {kLog, kIni, kData});
  }
  for (const Prior& prior : PriorCases()) {
    SCOPED_TRACE(prior.name);
    const std::optional<std::string> converted = ConvertedData(prior.dat);
    TempDir dir;
    Prepare(dir, prior.dat);
    const RunResult run = RunNoCut(kKstaddFaulty, dir, {"1"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kConverted) << Escaped(run.output);
    EXPECT_EQ(ReadBytes(dir / kData), converted);
    ExpectListing(dir, {kLog, kIni, kData});
  }
}

// --- On DOSBox's own driver of FAT -----------------------------------------------------

// A FAT floppy image that a DOS run has as its drive (dosbox_run's KESTRIX_DOSBOX_IMAGE),
// its files put and got with mtools.
class FatImage {
 public:
  explicit FatImage(const TempDir& dir) : path_((dir / "DISK.IMG").string()) {
    made_ = Shell("mkfs.fat -C " + testing::ShellQuoted(path_) + " 1440 > /dev/null");
  }
  bool made() const { return made_; }
  const std::string& path() const { return path_; }
  void Put(const TempDir& from, const std::string& name) const {
    EXPECT_TRUE(Shell("mcopy -o -i " + testing::ShellQuoted(path_) + " " +
                      testing::ShellQuoted((from / name).string()) + " ::" + name))
        << "mcopy " << name;
  }
  std::optional<std::string> Get(const TempDir& to, const std::string& name) const {
    const fs::path got = to / ("got." + name);
    fs::remove(got);
    if (!Shell("mcopy -n -i " + testing::ShellQuoted(path_) + " ::" + name + " " +
               testing::ShellQuoted(got.string()) + " 2> /dev/null")) {
      return std::nullopt;
    }
    return ReadBytes(got);
  }
  Names Files() const {
    Names names;
    const std::string list = (fs::path(path_).parent_path() / "dir.txt").string();
    if (!Shell("mdir -b -i " + testing::ShellQuoted(path_) + " :: > " +
               testing::ShellQuoted(list))) {
      return names;
    }
    std::istringstream lines(ReadBytes(list).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("::/")) names.insert(line.substr(3));
    }
    return names;
  }

 private:
  static bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }
  std::string path_;
  bool made_ = false;
};

// The case: DOSBox's driver of an imgmounted FAT image takes the "write no bytes"
// that cuts a DOS file and leaves the file as long as it was. A run stopped after its
// writes is taken back by the next run through the copy: the node's calls once.
TEST(JournalOnAFatImage, AStoppedRunIsTakenBackWhereTheCutDoesNotTake) {
  if (!testing::OnDos()) GTEST_SKIP() << "a FAT image is imgmounted by DOSBox alone";
  TempDir dir, scratch;
  FatImage image(dir);
  if (!image.made()) GTEST_SKIP() << "no mkfs.fat here (Debian's dosfstools and mtools)";
  const std::optional<std::string> converted = ConvertedData(kRecords);
  ASSERT_TRUE(converted);
  Prepare(scratch, kRecords);
  for (const char* name : {kLog, kData}) image.Put(scratch, name);
  const std::vector<std::pair<std::string, std::string>> on_image = {
      {"KESTRIX_DOSBOX_IMAGE", image.path()}};

  // The traced run, on a copy of the image, for where the writes end.
  const fs::path traced_image = scratch / "TRACED.IMG";
  fs::copy_file(image.path(), traced_image);
  const fs::path trace = scratch / "trace";
  const RunResult traced = testing::Run(
      kKstaddFaulty,
      {.dir = dir.path(),
       .args = {"1"},
       .stderr_path = trace.string(),
       .env = {{"KESTRIX_DOSBOX_IMAGE", traced_image.string()}, {"KESTRIX_FAULT_TRACE", "1"}}});
  ASSERT_EQ(traced.exit_status, 0) << Escaped(traced.output);
  const std::vector<Operation> ops = testing::ParseFaultTrace(ReadBytes(trace).value_or(""));
  const std::size_t removed = Find(ops, "remove", kJournal, Find(ops, "write", kData));
  ASSERT_GT(removed, 1u);

  const RunResult killed =
      testing::Run(kKstaddFaulty, {.dir = dir.path(),
                                   .args = {"1"},
                                   .env = {{"KESTRIX_DOSBOX_IMAGE", image.path()},
                                           {"KESTRIX_FAULT", "SIGKILL"},
                                           {"KESTRIX_FAULT_AT", std::to_string(removed - 1)}}});
  ASSERT_EQ(killed.signal, SIGKILL) << "exit status " << killed.exit_status;
  ASSERT_EQ(image.Get(scratch, kJournal),
            "KESTRIX.DAT=" + std::to_string(kRecords.size()) + "\r\n");
  const std::optional<std::string> stopped = image.Get(scratch, kData);
  ASSERT_TRUE(stopped == converted)
      << "the stopped run wrote every record: " << Difference(stopped, *converted);

  const std::string progress = testing::KstaddProgress("1");
  const RunResult again =
      testing::Run(kKstadd, {.dir = dir.path(), .args = {"1"}, .env = on_image});
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.output, progress + "\n" +
                              CutLine(converted->size() - kRecords.size(), kRecords.size()) +
                              kConverted.substr(progress.size()))
      << Escaped(again.output);
  const std::optional<std::string> after = image.Get(scratch, kData);
  EXPECT_TRUE(after == converted) << "the calls of one run, none twice: "
                                  << Difference(after, *converted);
  EXPECT_EQ(image.Files(), (Names{kLog, kData}));
}

// --- The journal's one line -------------------------------------------------------------

// Anything but exactly "KESTRIX.DAT=<length>" CR LF is no journal a program wrote: a
// person must look before KESTRIX.DAT is cut. A lax reading shows: a journal taken as read
// is removed, and most of these hold a number under the 30 bytes of KESTRIX.DAT.
TEST(JournalDamaged, StopsKstaddAndCollectChangingNothing) {
  const std::string digits64(64, '1');
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no digits", "KESTRIX.DAT=\r\n"},
      {"no digits and no line end", "KESTRIX.DAT="},
      {"a leading zero", "KESTRIX.DAT=012\r\n"},
      {"zero with a leading zero", "KESTRIX.DAT=00\r\n"},
      {"a plus sign", "KESTRIX.DAT=+12\r\n"},
      {"a minus sign", "KESTRIX.DAT=-12\r\n"},
      {"a blank before the digits", "KESTRIX.DAT= 12\r\n"},
      {"a blank after the digits", "KESTRIX.DAT=12 \r\n"},
      {"LF only", "KESTRIX.DAT=12\n"},
      {"CR only", "KESTRIX.DAT=12\r"},
      {"CR CR LF", "KESTRIX.DAT=12\r\r\n"},
      {"no line end", "KESTRIX.DAT=12"},
      {"junk after the line", "KESTRIX.DAT=12\r\njunk"},
      {"the line twice", "KESTRIX.DAT=12\r\nKESTRIX.DAT=12\r\n"},
      {"a Ctrl-Z after the line", "KESTRIX.DAT=12\r\n\x1A"},
      {"a line of 64 digits", "KESTRIX.DAT=" + digits64 + "\r\n"},
      {"a 64-byte line", "KESTRIX.DAT=" + digits64.substr(0, 50) + "\r\n"},
      {"2^63", "KESTRIX.DAT=9223372036854775808\r\n"},
      {"2^64 + 12", "KESTRIX.DAT=18446744073709551628\r\n"},
      {"hexadecimal", "KESTRIX.DAT=0xC\r\n"},
      {"the name in lower case", "kestrix.dat=12\r\n"},
      {"another file's name", "KESTRIX.BAD=12\r\n"},
      {"a blank before the =", "KESTRIX.DAT =12\r\n"},
      {"a NUL among the digits", std::string("KESTRIX.DAT=1\0"
                                             "2\r\n",
                                             17)},
      {"binary bytes", std::string("\xFF\xFE\x00\x01\x1A\r\n\x80", 8)},
  };
  const auto expect_stopped = [](const std::optional<std::string>& dat, const std::string& text) {
    TempDir dir;
    Prepare(dir, dat);
    WriteBytes(dir / kJournal, text);
    Names listing = {kLog, kIni, kJournal};
    if (dat) listing.insert(kData);

    const RunResult kstadd = Kstadd(dir);
    EXPECT_EQ(kstadd.exit_status, kDamagedStatus) << "killed by signal " << kstadd.signal;
    EXPECT_EQ(kstadd.output, testing::KstaddProgress("1") + kDamaged) << Escaped(kstadd.output);
    if (dat) ExpectFile(dir, kData, *dat);
    ExpectFile(dir, kJournal, text);
    ExpectListing(dir, listing);

    // No database either: COLLECT stops before it makes one.
    const RunResult collect = Kestrix(dir, "COLLECT");
    EXPECT_EQ(collect.exit_status, kDamagedStatus) << "killed by signal " << collect.signal;
    EXPECT_EQ(collect.output, kReportsBanner + kDamaged) << Escaped(collect.output);
    if (dat) ExpectFile(dir, kData, *dat);
    ExpectFile(dir, kJournal, text);
    ExpectListing(dir, listing);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_stopped(kRecords, c.text);
  }
  // Nor is a KESTRIX.DAT made where there was none.
  SCOPED_TRACE("no KESTRIX.DAT");
  expect_stopped(std::nullopt, "KESTRIX.DAT=0\n");
}

// The fatal message is console output like any other: a failure or a break while it is
// shown ends the run as at any console output, and still nothing is changed.
TEST(JournalDamaged, FailingToShowItEndsTheRunAsAtAnyConsoleOutput) {
  const std::string damaged = "KESTRIX.DAT=\r\n";
  const struct {
    const char* fault;
    int status;
    std::string end;  // how the console output ends
  } faults[] = {
      {"EIO", 162, "Runtime error 162 at 0001:0010.\n"},
      {"SIGINT", 255, "^C\n"},
  };
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  } programs[] = {
      {"kstadd", kKstaddFaulty, {"1"}},
      {"kestrix COLLECT", kKestrixFaulty, {"COLLECT"}},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    TempDir traced;
    Prepare(traced, kRecords);
    WriteBytes(traced / kJournal, damaged);
    const fs::path trace = traced / ".trace";
    const RunResult run = testing::Run(p.program, {.dir = traced.path(),
                                                   .args = p.args,
                                                   .stderr_path = trace.string(),
                                                   .env = {{"KESTRIX_FAULT_TRACE", "1"}}});
    ASSERT_EQ(run.exit_status, kDamagedStatus) << Escaped(run.output);
    const std::vector<Operation> ops = testing::ParseFaultTrace(ReadBytes(trace).value_or(""));
    std::vector<std::size_t> writes;
    for (std::size_t at = Find(ops, "read", kJournal); at > 0;) {
      at = Find(ops, "write", "console", at);
      if (at > 0) writes.push_back(at);
    }
    ASSERT_EQ(writes.size(), 4u) << "a line end, the heading, the text and a line end";
    for (const std::size_t at : writes) {
      for (const auto& f : faults) {
        SCOPED_TRACE(std::string(f.fault) + " at operation " + std::to_string(at));
        TempDir dir;
        Prepare(dir, kRecords);
        WriteBytes(dir / kJournal, damaged);

        const RunResult failed = RunFaulty(p.program, dir, p.args, f.fault, at);

        EXPECT_EQ(failed.exit_status, f.status) << "killed by signal " << failed.signal;
        EXPECT_TRUE(failed.output.ends_with(f.end)) << Escaped(failed.output);
        ExpectFile(dir, kData, kRecords);
        ExpectFile(dir, kJournal, damaged);
        ExpectListing(dir, {kLog, kIni, kData, kJournal});
      }
    }
  }
}

// A journal whose length KESTRIX.DAT does not exceed cuts nothing (the killed run's
// records cannot be in it); it is removed and the run goes on. With nothing to collect
// then, COLLECT makes no database.
TEST(JournalDamaged, NotWhenKestrixDatIsNoLongerThanItSays) {
  const struct {
    const char* name;
    std::optional<std::string> dat;
    std::string text;
    std::optional<Calls> calls;  // nullopt: no database
  } cases[] = {
      {"a byte longer than KESTRIX.DAT", kRecords,
       "KESTRIX.DAT=" + std::to_string(kRecords.size() + 1) + "\r\n", kRecordCalls},
      {"as long as KESTRIX.DAT", kRecords,
       "KESTRIX.DAT=" + std::to_string(kRecords.size()) + "\r\n", kRecordCalls},
      {"2^63 - 1", kRecords, "KESTRIX.DAT=9223372036854775807\r\n", kRecordCalls},
      {"0, no KESTRIX.DAT", std::nullopt, "KESTRIX.DAT=0\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> converted = ConvertedData(c.dat);
    ASSERT_TRUE(converted);
    TempDir dir;
    Prepare(dir, c.dat);
    WriteBytes(dir / kJournal, c.text);
    const RunResult kstadd = Kstadd(dir);
    EXPECT_EQ(kstadd.exit_status, 0);
    EXPECT_EQ(kstadd.output, kConverted) << Escaped(kstadd.output);
    ExpectFile(dir, kData, *converted);
    ExpectListing(dir, {kLog, kIni, kData});

    TempDir collected;
    Prepare(collected, c.dat);
    WriteBytes(collected / kJournal, c.text);
    const RunResult collect = Kestrix(collected, "COLLECT");
    EXPECT_EQ(collect.exit_status, 0) << Escaped(collect.output);
    if (c.calls) {
      EXPECT_TRUE(collect.output.starts_with(kReportsBanner + "Collecting " + kFirstWork))
          << Escaped(collect.output);
      EXPECT_EQ(ReadCalls(collected / kDb), c.calls);
      ExpectListing(collected, {kLog, kIni, kDb});
    } else {
      EXPECT_EQ(collect.output, kNoNewData) << Escaped(collect.output);
      ExpectListing(collected, {kLog, kIni});
    }
  }
}

// --- A journal that was never finished ----------------------------------------------------

// KESTRIX.JN$ is renamed into place only once it is whole, so a run killed while writing
// it had no journal in force and changed no record; the next run clears it away.
TEST(JournalTemporary, ALeftOverOneIsHarmless) {
  const std::optional<std::string> converted = ConvertedData(kRecords);
  ASSERT_TRUE(converted);
  TempDir traced;
  Prepare(traced, kRecords);
  const std::vector<Operation> ops = Trace(kKstaddFaulty, traced, {"1"});
  const std::size_t created = Find(ops, "create", kJournalTemp);
  const std::size_t renamed = Find(ops, "rename", kJournalTemp);
  ASSERT_GT(created, 0u);
  ASSERT_GT(renamed, created);

  // Killed with it in every state it can be left in, and a piece of one written by hand.
  std::vector<std::pair<std::string, std::size_t>> leftovers;
  for (std::size_t n = created; n < renamed; ++n) {
    leftovers.emplace_back("killed after " + Named(ops[n - 1]), n);
  }
  leftovers.emplace_back("half a journal", 0);
  for (const auto& [name, kill_at] : leftovers) {
    SCOPED_TRACE(name);
    TempDir dir;
    Prepare(dir, kRecords);
    if (kill_at == 0) {
      WriteBytes(dir / kJournalTemp, "KESTRIX.DAT=1");
    } else {
      const RunResult killed = RunFaulty(kKstaddFaulty, dir, {"1"}, "SIGKILL", kill_at);
      ASSERT_EQ(killed.signal, SIGKILL) << "exit status " << killed.exit_status;
      EXPECT_TRUE(fs::exists(dir / kJournalTemp));
      EXPECT_FALSE(fs::exists(dir / kJournal));
    }
    const RunResult again = Kstadd(dir);
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_EQ(again.output, kConverted) << Escaped(again.output);
    ExpectFile(dir, kData, *converted);
    ExpectListing(dir, {kLog, kIni, kData});
  }
}

// Every program that takes the lock clears one away, not kstadd alone: a KESTRIX.JN$ left
// for a COLLECT or ZAP to find is no journal, and is gone after either.
TEST(JournalTemporary, CollectAndZapClearItAwayToo) {
  for (const char* command : {"COLLECT", "ZAP"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    WriteBytes(dir / kIni, kTestIni);
    WriteBytes(dir / kData, kRecords);
    if (std::string(command) == "ZAP") {
      ASSERT_EQ(Kestrix(dir, "COLLECT").exit_status, 0);
    }
    WriteBytes(dir / kJournalTemp, "KESTRIX.DAT=1");
    const RunResult run = Kestrix(dir, command);
    EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
    EXPECT_FALSE(fs::exists(dir / kJournalTemp)) << Joined(Listing(dir.path()));
    EXPECT_EQ(ReadCalls(dir / kDb), std::string(command) == "ZAP" ? Calls{} : kRecordCalls);
  }
}

}  // namespace
}  // namespace kestrix
