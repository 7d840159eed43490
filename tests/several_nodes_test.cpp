// Several nodes and the report program at work in one directory at once. Every node's
// kstadd, every COLLECT and every ZAP takes the lock on KESTRIX.DAT: runs started together
// must give what the same runs give one after another, and a program that finds the lock
// held must wait for it, or give up after KESTRIX_LOCK_WAIT seconds having changed nothing.
// The interleavings are fixed with the test build's PAUSE, which holds a run after a chosen
// operation for as long as a file of the test's is there.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "held_run.h"
#include "kestrix_support.h"
#include "kstadd_console.h"
#include "test_support.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::Calls;
using testing::Escaped;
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
using testing::Running;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::WriteBytes;
using Operation = testing::TracedOperation;
using testing::kPause;
using testing::kReached;
using testing::Resume;
using testing::StartPaused;
using testing::StartUntil;
using testing::WaitUntil;
using Names = std::set<std::string>;

using testing::kKestrix;
using testing::kKestrixFaulty;
using testing::kKstadd;
using testing::kKstaddFaulty;
const std::string kNoNewData = kReportsBanner + "No new data in KESTRIX.DAT.\n";
const std::string kKstaddTimedOut = "Runtime error 005 at 0004:0020.\n";
// kestrix says after the error line how to wait longer.
std::string KestrixTimedOut(int seconds) {
  return "Runtime error 005 at 0008:0020.\nKESTRIX.LCK: another run held the lock for " +
         std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
         ". Let it finish, or set KESTRIX_LOCK_WAIT to the seconds to wait (up to 3600).\n";
}
const std::string kKestrixTimedOut = KestrixTimedOut(1);
// Shown once by a run that has waited a second for the lock.
const std::string kWaitLine = "Waiting for another run to finish with KESTRIX.DAT...\n";
// kstadd shows it after its progress line, ended there; kestrix after the banner.
std::string KstaddWaited(const std::string& output) {
  const std::string progress = "file...";
  const std::size_t at = output.find(progress);
  if (at == std::string::npos) return output;
  return output.substr(0, at + progress.size()) + "\n" + kWaitLine +
         output.substr(at + progress.size());
}
std::string KestrixWaited(const std::string& output) {
  return kReportsBanner + kWaitLine + output.substr(kReportsBanner.size());
}
// What a run said, less the wait line, which a run that waited on a slow machine shows and
// one on a quick machine does not.
std::string Said(const RunResult& run) {
  std::string output = run.output;
  const std::string after_progress = "file...\n" + kWaitLine;
  if (const std::size_t at = output.find(after_progress); at != std::string::npos) {
    return output.replace(at, after_progress.size(), "file...");
  }
  if (const std::size_t at = output.find(kWaitLine); at != std::string::npos) {
    output.erase(at, kWaitLine.size());
  }
  return output;
}
// The lock is a deny-all open, which DOS refuses another program only with SHARE loaded
// or on a network drive; each DOSBox is a DOS of its own and has no SHARE.
constexpr char kNoLockInDosbox[] =
    "DOSBox refuses no open, so nothing holds a lock against another run";

std::string LogName(int node) { return "VERI_" + std::to_string(node) + ".LOG"; }

std::string Converted(int node) {
  return testing::KstaddProgress(std::to_string(node)) +
         "finished!\n"
         "\n"
         "Be sure to run \"KESTRIX COLLECT\" to add data from KESTRIX.DAT\n"
         "to the Kestrix database.  See KESTRIX.DOC for further information.\n"
         "\n";
}

// --- The nodes ------------------------------------------------------------------------

// A node's log of about `bytes`, and the records it stands for. Each node's calls fall
// in a year of its own (1970 + node), so that every record tells which node added it.
struct GeneratedLog {
  std::string log;
  std::string records;
};

GeneratedLog Generate(int node, std::size_t bytes) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  // Activity with single hyphens and runs shorter than ten, which are no separators.
  static const char* const kActivity[] = {"  Read 3 messages in area 2 - General\r\n",
                                          "  Downloaded KESTRIX.ZIP (42 KiB) -- 14400 bps\r\n",
                                          "  Paged the sysop - no answer\r\n",
                                          "  --------- end of bulletin 4 ---------\r\n",
                                          "  Uploaded NEWGAME.ARJ\r\n",
                                          "  Time left: 41 minutes\r\n"};
  std::mt19937 random(static_cast<unsigned>(node));
  GeneratedLog made;
  made.log = "Node " + std::to_string(node) + " log opened\r\n";
  const int year = 1970 + node;
  for (long caller = 1; made.log.size() < bytes; ++caller) {
    const int month = static_cast<int>(random() % 12), day = static_cast<int>(random() % 28) + 1;
    const int hour = static_cast<int>(random() % 24);
    char text[128];
    // Day at characters 17-18, month at 20-22, year at 24-27; the hour at 3-4 below.
    std::snprintf(text, sizeof text, "----------  %s %02d %s %04d ----------\r\n",
                  kDays[random() % 7], day, kMonths[month], year);
    made.log += text;
    std::snprintf(text, sizeof text, "  %02d:%02d:%02d  Caller #%ld connected at 14400 bps\r\n",
                  hour, static_cast<int>(random() % 60), static_cast<int>(random() % 60), caller);
    made.log += text;
    for (unsigned i = 0, lines = random() % 5; i < lines; ++i) made.log += kActivity[random() % 6];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d,%02d\r\n", month + 1, day, year, hour);
    made.records += text;
  }
  return made;
}

struct Node {
  int number = 0;
  std::string log;
  std::string records;  // what kstadd adds to KESTRIX.DAT for it, run alone
  std::string output;   // its console text then
};

// Node `number`, its log of a few MiB run through kstadd alone in a directory of its own
// once per test program, for what it must add in company.
const Node& TheNode(int number) {
  static std::map<int, Node> nodes;
  if (const auto known = nodes.find(number); known != nodes.end()) return known->second;
  const GeneratedLog made = Generate(number, (2u << 20) + static_cast<std::size_t>(number) * 65536);
  Node node{number, made.log, "", ""};
  TempDir alone;
  WriteBytes(alone / LogName(number), node.log);
  const RunResult run =
      testing::Run(kKstadd, {.dir = alone.path(), .args = {std::to_string(number)}});
  EXPECT_EQ(run.exit_status, 0) << "node " << number << " alone: " << Escaped(run.output);
  EXPECT_EQ(run.output, Converted(number)) << Escaped(run.output);
  node.output = run.output;
  node.records = ReadBytes(alone / kData).value_or("(no KESTRIX.DAT)");
  EXPECT_TRUE(node.records == made.records)
      << "node " << number << " alone did not add the records its log stands for";
  return nodes.emplace(number, std::move(node)).first->second;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + " (no line end)");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The calls that records stand for, as COLLECT counts them.
Calls CallsOf(const std::string& records) {
  Calls calls;
  for (const std::string& line : LinesOf(records)) {
    EXPECT_EQ(line.size(), 13u) << "not a record: " << Escaped(line);
    if (line.size() != 13) continue;
    const std::string day = line.substr(6, 4) + "-" + line.substr(0, 2) + "-" + line.substr(3, 2);
    ++calls[{day, std::stoi(line.substr(11, 2))}];
  }
  return calls;
}

// What COLLECT shows when it takes in `records`, each one a good call, as batch `batch`.
std::string CollectedText(const std::string& records, int batch) {
  const Calls calls = CallsOf(records);
  long long lines = 0;
  for (const auto& [key, count] : calls) lines += count;
  const auto us = [](const std::string& iso) {
    return iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(0, 4);
  };
  const std::string n = std::to_string(lines);
  char work[16];
  std::snprintf(work, sizeof work, "K%07d.WRK", batch);
  return kReportsBanner + "Collecting " + work + " (the lines of KESTRIX.DAT)...\n  " + n +
         " lines read, " + n + " accepted, 0 rejected\n  Calls from " +
         us(calls.begin()->first.first) + " to " + us(calls.rbegin()->first.first) +
         " collected.\n";
}

// KESTRIX.DAT after the nodes ran at once: what it kept from before, then every node's
// records. Each run holds the lock from its first record to its last, so each node's
// records must also lie together and whole, the nodes in any order.
void ExpectEveryNodeOnce(const std::string& data, const std::string& kept,
                         const std::vector<int>& nodes) {
  ASSERT_TRUE(data.starts_with(kept))
      << "what was there before is gone; KESTRIX.DAT begins " << Escaped(data.substr(0, 80));
  // As multisets of lines, each sorted.
  std::vector<std::string> got = LinesOf(data.substr(kept.size())), want;
  for (int n : nodes) {
    for (std::string& line : LinesOf(TheNode(n).records)) want.push_back(std::move(line));
  }
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  std::vector<std::string> extra, missing;
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                      std::back_inserter(missing));
  EXPECT_TRUE(extra.empty() && missing.empty())
      << got.size() << " lines after what was kept, " << want.size() << " expected; "
      << extra.size() << " too many, such as " << Escaped(extra.empty() ? "" : extra.front())
      << "; " << missing.size() << " missing, such as "
      << Escaped(missing.empty() ? "" : missing.front());

  std::set<int> seen;
  std::size_t at = kept.size();
  while (at < data.size()) {
    int found = 0;
    for (int n : nodes) {
      const std::string& records = TheNode(n).records;
      if (!seen.contains(n) && data.compare(at, records.size(), records) == 0) found = n;
    }
    if (found == 0) {
      ADD_FAILURE() << "no node's records, whole and in order, begin at byte " << at << ": "
                    << Escaped(data.substr(at, 60));
      return;
    }
    seen.insert(found);
    at += TheNode(found).records.size();
  }
  EXPECT_EQ(seen.size(), nodes.size());
}

// --- Programs held at a point -----------------------------------------------------------

// The trace names each operation as it begins (Windows ends its lines with CR LF).
bool AtTheLock(const fs::path& trace) {
  return ReadBytes(trace).value_or("").find(" lock KESTRIX.LCK") != std::string::npos;
}

// A test build's run that has come to the lock and is trying to take it: its trace names
// the operation as it begins.
std::optional<Running> StartWaiting(const std::string& program, const TempDir& dir,
                                    std::vector<std::string> args, const fs::path& trace) {
  return StartUntil(
      program,
      {.dir = dir.path(),
       .args = std::move(args),
       .stderr_path = trace.string(),
       .env = {{"KESTRIX_FAULT_TRACE", "1"}}},
      [&trace] { return AtTheLock(trace); }, "to the lock");
}

// A run that has waited for the lock long enough to say so has said it, and is trying
// again: its trace names the lock a second time.
bool SaidItWaits(const fs::path& trace) {
  const std::string text = ReadBytes(trace).value_or("");
  const std::size_t first = text.find(" lock KESTRIX.LCK");
  return first != std::string::npos &&
         text.find(" lock KESTRIX.LCK", first + 1) != std::string::npos;
}

// Until a run at the lock has been refused it and said that it waits, however long the
// machine takes: then it has had the time to do whatever it must not while the lock is
// held. False, and a failure named after `who`, when it ended first or never said it.
bool SaysItWaits(const Running& run, const fs::path& trace, const std::string& who) {
  if (WaitUntil(run, [&trace] { return SaidItWaits(trace); })) return true;
  ADD_FAILURE() << who << " never said that it waits" << (run.HasEnded() ? ": it ended" : "");
  return false;
}

using Files = std::map<std::string, std::string>;

void Put(const TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) WriteBytes(dir / name, bytes);
}

// The operations of a run from `files`, for where to hold one.
std::vector<Operation> Traced(const std::string& program, const Files& files,
                              const std::vector<std::string>& args) {
  TempDir dir;
  Put(dir, files);
  const testing::TracedRun run = testing::RunTraced(program, dir.path(), args);
  EXPECT_EQ(run.result.exit_status, 0) << "the traced run: " << Escaped(run.result.output);
  return run.ops;
}

// The number (from 1) of the first operation `kind` on `target`; 0 when there is none.
std::size_t Find(const std::vector<Operation>& ops, const std::string& kind,
                 const std::string& target) {
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == kind && ops[i].target == target) return i + 1;
  }
  return 0;
}

// A database made by COLLECT from `records`, as its bytes.
std::string DatabaseOf(const std::string& records) {
  TempDir dir;
  Put(dir, {{kIni, kTestIni}, {kData, records}});
  const RunResult run = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});
  EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
  return ReadBytes(dir / kDb).value_or("");
}

const std::string kEarlier = "02/01/1994,00\r\n01/03/1994,07\r\n01/03/1994,07\r\n";
const std::string kBefore = "01/02/1993,04\r\n02/14/1993,19\r\n11/30/1993,00\r\n";
// `kstadd N` started in `dir` on `files` (KESTRIX.DAT holding kBefore) and held right
// after its first write to KESTRIX.DAT, halfway through the node's records; `held` gets
// what the data file holds then.
std::optional<Running> StartHalfway(const Node& node, const std::string& number, const Files& files,
                                    const TempDir& dir, std::string* held) {
  const std::size_t first_write = Find(Traced(kKstaddFaulty, files, {number}), "write", kData);
  if (first_write == 0) {
    ADD_FAILURE() << "kstadd " << number << " never writes KESTRIX.DAT";
    return std::nullopt;
  }
  Put(dir, files);
  std::optional<Running> run = StartPaused(kKstaddFaulty, dir, {number}, first_write);
  if (!run) return run;
  *held = ReadBytes(dir / kData).value_or("");
  EXPECT_GT(held->size(), kBefore.size()) << "node " << number << " has written nothing yet";
  EXPECT_LT(held->size(), kBefore.size() + node.records.size())
      << "node " << number << " wrote all its records at once: its log is too small";
  EXPECT_TRUE((kBefore + node.records).starts_with(*held)) << "a record was torn";
  return run;
}

// A database's first batch; DatabaseOf(kEarlier) holds it, so a COLLECT there counts the
// second, and the one after that the third.
constexpr int kFirstBatch = 1;
constexpr int kSecondBatch = 2;
constexpr int kThirdBatch = 3;

// --- Nodes started together -----------------------------------------------------------

// Each of `runs` is node nodes[i]: it must end as it does alone.
void FinishNodes(std::vector<Running>& runs, const std::vector<int>& nodes, const TempDir& dir) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const int n = nodes[i];
    RunResult run = runs[i].Finish();
    // Wine now and then fails to start a program at all; that one runs again after the
    // others, and its records must then follow theirs just as whole.
    if (testing::UnderEmulator() && run.exit_status == 1 && run.output.empty()) {
      std::fprintf(stderr, "test: node %d did not start under the emulator; again\n", n);
      run = testing::Run(kKstadd, {.dir = dir.path(), .args = {std::to_string(n)}});
    }
    EXPECT_EQ(run.exit_status, 0) << "node " << n << ": " << Escaped(run.output);
    EXPECT_EQ(Said(run), TheNode(n).output) << "node " << n << ": " << Escaped(run.output);
  }
}

TEST(SeveralNodes, StartedTogetherAddEveryRecordOnce) {
  if (testing::OnDos()) GTEST_SKIP() << kNoLockInDosbox;
  const struct {
    const char* name;
    std::optional<std::string> before;
    std::string kept;  // what must stay of it, at the start of the file
  } priors[] = {
      {"no KESTRIX.DAT: the first node creates it", std::nullopt, ""},
      {"KESTRIX.DAT with a few records", kBefore, kBefore},
      {"KESTRIX.DAT ending in a Ctrl-Z", kBefore + "\x1A", kBefore},
      {"KESTRIX.DAT whose last line has no CR LF", kBefore + "12/31/1993,23",
       kBefore + "12/31/1993,23\r\n"},
  };
  for (int count : {8, 16}) {
    std::vector<int> nodes;
    for (int n = 1; n <= count; ++n) nodes.push_back(n);
    for (int n : nodes) ASSERT_FALSE(TheNode(n).records.empty());
    for (const auto& prior : priors) {
      SCOPED_TRACE(std::to_string(count) + " nodes, " + prior.name);
      TempDir dir;
      Names names = {kData};
      for (int n : nodes) {
        WriteBytes(dir / LogName(n), TheNode(n).log);
        names.insert(LogName(n));
      }
      if (prior.before) WriteBytes(dir / kData, *prior.before);

      std::vector<Running> runs;
      for (int n : nodes) {
        runs.emplace_back(
            testing::Start(kKstadd, {.dir = dir.path(), .args = {std::to_string(n)}}));
      }
      FinishNodes(runs, nodes, dir);

      ExpectEveryNodeOnce(ReadBytes(dir / kData).value_or(""), prior.kept, nodes);
      EXPECT_EQ(Listing(dir.path()), names) << testing::Joined(Listing(dir.path()));
    }
  }
}

// Sixteen nodes all at the lock while a seventeenth holds it: when it lets go they take
// turns, each taking the lock only on the lock file that has the name by then.
TEST(SeveralNodes, QueuedAtTheLockTakeTurns) {
  if (testing::OnDos()) GTEST_SKIP() << kNoLockInDosbox;
  const Node& holder = TheNode(17);
  const std::size_t locked =
      Find(Traced(kKstaddFaulty, {{LogName(17), holder.log}}, {"17"}), "lock", kLock);
  ASSERT_GT(locked, 0u);
  std::vector<int> nodes;
  for (int n = 1; n <= 16; ++n) nodes.push_back(n);
  for (int n : nodes) ASSERT_FALSE(TheNode(n).records.empty());
  const struct {
    const char* name;
    std::optional<std::string> before;
    std::string kept;
  } priors[] = {{"no KESTRIX.DAT", std::nullopt, ""},
                {"KESTRIX.DAT ending in a Ctrl-Z", kBefore + "\x1A", kBefore}};
  for (const auto& prior : priors) {
    SCOPED_TRACE(prior.name);
    TempDir dir, scratch;
    Names names = {kData, LogName(17)};
    WriteBytes(dir / LogName(17), holder.log);
    for (int n : nodes) {
      WriteBytes(dir / LogName(n), TheNode(n).log);
      names.insert(LogName(n));
    }
    if (prior.before) WriteBytes(dir / kData, *prior.before);

    std::optional<Running> holding = StartPaused(kKstaddFaulty, dir, {"17"}, locked);
    ASSERT_TRUE(holding);
    std::vector<Running> runs;
    const auto trace = [&scratch](int n) { return scratch / ("trace" + std::to_string(n)); };
    for (int n : nodes) {
      std::optional<Running> waiting =
          StartWaiting(kKstaddFaulty, dir, {std::to_string(n)}, trace(n));
      ASSERT_TRUE(waiting) << "node " << n;
      runs.push_back(std::move(*waiting));
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      ASSERT_TRUE(SaysItWaits(runs[i], trace(nodes[i]), "node " + std::to_string(nodes[i])));
    }
    EXPECT_TRUE(ReadBytes(dir / kData) == prior.before) << "KESTRIX.DAT changed while held";

    Resume(dir);
    const RunResult held = holding->Finish();
    EXPECT_EQ(held.exit_status, 0) << Escaped(held.output);
    FinishNodes(runs, nodes, dir);
    ExpectEveryNodeOnce(ReadBytes(dir / kData).value_or(""), prior.kept + holder.records, nodes);
    EXPECT_EQ(Listing(dir.path()), names) << testing::Joined(Listing(dir.path()));
  }
}

// --- Fixed interleavings --------------------------------------------------------------

// Node 1 holds the lock with its first records written: node 2 waits, adds nothing
// meanwhile, and follows once node 1 is done.
TEST(SeveralNodes, SecondNodeWaitsForTheFirst) {
  if (testing::OnDos()) GTEST_SKIP() << kNoLockInDosbox;
  const Node& one = TheNode(1);
  const Node& two = TheNode(2);
  const Files files = {{LogName(1), one.log}, {LogName(2), two.log}, {kData, kBefore}};
  TempDir dir, scratch;
  std::string held;
  std::optional<Running> first = StartHalfway(one, "1", files, dir, &held);
  ASSERT_TRUE(first);

  std::optional<Running> second = StartWaiting(kKstaddFaulty, dir, {"2"}, scratch / "trace");
  ASSERT_TRUE(second);
  ASSERT_TRUE(SaysItWaits(*second, scratch / "trace", "node 2"));
  EXPECT_FALSE(second->HasEnded()) << "node 2 did not wait for node 1";
  EXPECT_TRUE(ReadBytes(dir / kData) == held) << "KESTRIX.DAT changed while node 1 held it";

  Resume(dir);
  const RunResult first_run = first->Finish();
  const RunResult second_run = second->Finish();
  EXPECT_EQ(first_run.exit_status, 0) << Escaped(first_run.output);
  EXPECT_EQ(Said(first_run), one.output) << Escaped(first_run.output);
  EXPECT_EQ(second_run.exit_status, 0) << Escaped(second_run.output);
  EXPECT_EQ(second_run.output, KstaddWaited(two.output)) << Escaped(second_run.output);
  EXPECT_TRUE(ReadBytes(dir / kData) == kBefore + one.records + two.records)
      << "KESTRIX.DAT does not hold what was there, then node 1's records, then node 2's";
  EXPECT_EQ(Listing(dir.path()), (Names{LogName(1), LogName(2), kData}))
      << testing::Joined(Listing(dir.path()));
}

// COLLECT while kstadd holds the lock halfway through its records: with a short wait it
// gives up and changes nothing; with the default wait it takes in KESTRIX.DAT once
// kstadd is done, every record whole.
TEST(SeveralNodes, CollectWaitsForKstadd) {
  if (testing::OnDos()) GTEST_SKIP() << kNoLockInDosbox;
  const Node& node = TheNode(3);
  const std::string db = DatabaseOf(kEarlier);
  const Files files = {{kIni, kTestIni}, {kDb, db}, {kData, kBefore}, {LogName(3), node.log}};
  TempDir dir, scratch;
  std::string held;
  std::optional<Running> kstadd = StartHalfway(node, "3", files, dir, &held);
  ASSERT_TRUE(kstadd);

  const RunResult impatient = testing::Run(
      kKestrix, {.dir = dir.path(), .args = {"COLLECT"}, .env = {{"KESTRIX_LOCK_WAIT", "1"}}});
  EXPECT_EQ(impatient.exit_status, 5);
  EXPECT_EQ(impatient.output, kReportsBanner + kKestrixTimedOut) << Escaped(impatient.output);
  EXPECT_TRUE(ReadBytes(dir / kDb) == db) << "the database was changed";
  EXPECT_TRUE(ReadBytes(dir / kData) == held) << "KESTRIX.DAT was changed";
  EXPECT_EQ(Listing(dir.path()),
            (Names{kIni, kDb, kData, LogName(3), kLock, "KESTRIX.JNL", kPause, kReached}))
      << testing::Joined(Listing(dir.path()));

  std::optional<Running> collect =
      StartWaiting(kKestrixFaulty, dir, {"COLLECT"}, scratch / "trace");
  ASSERT_TRUE(collect);
  ASSERT_TRUE(SaysItWaits(*collect, scratch / "trace", "COLLECT"));
  EXPECT_FALSE(collect->HasEnded()) << "COLLECT did not wait for kstadd";
  EXPECT_TRUE(ReadBytes(dir / kData) == held) << "KESTRIX.DAT changed while kstadd held it";
  // No work file either, nor a batch reserved for one.
  EXPECT_TRUE(testing::WorkFiles(dir.path()).empty()) << testing::Joined(Listing(dir.path()));
  EXPECT_TRUE(ReadBytes(dir / kDb) == db) << "the database changed while kstadd held the lock";

  Resume(dir);
  const RunResult kstadd_run = kstadd->Finish();
  const RunResult collect_run = collect->Finish();
  EXPECT_EQ(kstadd_run.exit_status, 0) << Escaped(kstadd_run.output);
  EXPECT_EQ(kstadd_run.output, node.output) << Escaped(kstadd_run.output);
  EXPECT_EQ(collect_run.exit_status, 0) << Escaped(collect_run.output);
  EXPECT_EQ(collect_run.output, KestrixWaited(CollectedText(kBefore + node.records, kSecondBatch)))
      << Escaped(collect_run.output);

  const RunResult next = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});
  EXPECT_EQ(next.exit_status, 0);
  EXPECT_EQ(next.output, kNoNewData) << Escaped(next.output);
  EXPECT_EQ(ReadCalls(dir / kDb), Merged(CallsOf(kEarlier), CallsOf(kBefore + node.records)));
  EXPECT_EQ(Listing(dir.path()), (Names{kIni, kDb, LogName(3)}))
      << testing::Joined(Listing(dir.path()));
}

// kstadd while COLLECT holds the lock, before it takes KESTRIX.DAT away: kstadd waits,
// then makes a new KESTRIX.DAT of its own records, which the next COLLECT counts.
TEST(SeveralNodes, KstaddWaitsForCollect) {
  if (testing::OnDos()) GTEST_SKIP() << kNoLockInDosbox;
  const Node& node = TheNode(4);
  const std::string db = DatabaseOf(kEarlier);
  const Files files = {{kIni, kTestIni}, {kDb, db}, {kData, kBefore}, {LogName(4), node.log}};
  const std::vector<Operation> ops = Traced(kKestrixFaulty, files, {"COLLECT"});
  const std::size_t locked = Find(ops, "lock", kLock);
  const std::size_t renamed = Find(ops, "rename", kData);
  ASSERT_GT(locked, 0u);
  ASSERT_GT(renamed, locked + 1);
  const struct {
    const char* name;
    std::size_t at;
  } holds[] = {{"COLLECT held right after taking the lock", locked},
               {"COLLECT held right before renaming KESTRIX.DAT", renamed - 1}};
  for (const auto& hold : holds) {
    SCOPED_TRACE(hold.name);
    TempDir dir, scratch;
    Put(dir, files);
    std::optional<Running> collect = StartPaused(kKestrixFaulty, dir, {"COLLECT"}, hold.at);
    ASSERT_TRUE(collect);
    std::optional<Running> kstadd = StartWaiting(kKstaddFaulty, dir, {"4"}, scratch / "trace");
    ASSERT_TRUE(kstadd);
    ASSERT_TRUE(SaysItWaits(*kstadd, scratch / "trace", "kstadd"));
    EXPECT_FALSE(kstadd->HasEnded()) << "kstadd did not wait for COLLECT";
    EXPECT_TRUE(ReadBytes(dir / kData) == kBefore) << "KESTRIX.DAT changed while COLLECT held it";
    EXPECT_EQ(Listing(dir.path()), (Names{kIni, kDb, kData, LogName(4), kLock, kPause, kReached}))
        << testing::Joined(Listing(dir.path()));

    Resume(dir);
    const RunResult collect_run = collect->Finish();
    const RunResult kstadd_run = kstadd->Finish();
    EXPECT_EQ(collect_run.exit_status, 0) << Escaped(collect_run.output);
    EXPECT_EQ(collect_run.output, CollectedText(kBefore, kSecondBatch))
        << Escaped(collect_run.output);
    EXPECT_EQ(kstadd_run.exit_status, 0) << Escaped(kstadd_run.output);
    EXPECT_EQ(kstadd_run.output, KstaddWaited(node.output)) << Escaped(kstadd_run.output);
    EXPECT_TRUE(ReadBytes(dir / kData) == node.records)
        << "KESTRIX.DAT is not a new file of kstadd's records alone";
    EXPECT_EQ(ReadCalls(dir / kDb), Merged(CallsOf(kEarlier), CallsOf(kBefore)));

    const RunResult next = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});
    EXPECT_EQ(next.exit_status, 0);
    EXPECT_EQ(next.output, CollectedText(node.records, kThirdBatch)) << Escaped(next.output);
    const RunResult last = testing::Run(kKestrix, {.dir = dir.path(), .args = {"COLLECT"}});
    EXPECT_EQ(last.output, kNoNewData) << Escaped(last.output);
    EXPECT_EQ(ReadCalls(dir / kDb),
              Merged(Merged(CallsOf(kEarlier), CallsOf(kBefore)), CallsOf(node.records)));
    EXPECT_EQ(Listing(dir.path()), (Names{kIni, kDb, LogName(4)}))
        << testing::Joined(Listing(dir.path()));
  }
}

// A second COLLECT waits for the first and finds nothing left of what the first took.
TEST(SeveralNodes, SecondCollectWaitsForTheFirst) {
  if (testing::OnDos()) GTEST_SKIP() << kNoLockInDosbox;
  const std::string db = DatabaseOf(kEarlier);
  const Files files = {{kIni, kTestIni}, {kDb, db}, {kData, kBefore}};
  const std::size_t locked = Find(Traced(kKestrixFaulty, files, {"COLLECT"}), "lock", kLock);
  ASSERT_GT(locked, 0u);

  TempDir dir, scratch;
  Put(dir, files);
  std::optional<Running> first = StartPaused(kKestrixFaulty, dir, {"COLLECT"}, locked);
  ASSERT_TRUE(first);
  std::optional<Running> second = StartWaiting(kKestrixFaulty, dir, {"COLLECT"}, scratch / "trace");
  ASSERT_TRUE(second);
  ASSERT_TRUE(SaysItWaits(*second, scratch / "trace", "the second COLLECT"));
  EXPECT_FALSE(second->HasEnded()) << "the second COLLECT did not wait for the first";
  EXPECT_TRUE(ReadBytes(dir / kData) == kBefore);
  EXPECT_TRUE(ReadBytes(dir / kDb) == db) << "the database changed while the first held the lock";

  Resume(dir);
  const RunResult first_run = first->Finish();
  const RunResult second_run = second->Finish();
  EXPECT_EQ(first_run.exit_status, 0) << Escaped(first_run.output);
  EXPECT_EQ(Said(first_run), CollectedText(kBefore, kSecondBatch)) << Escaped(first_run.output);
  EXPECT_EQ(second_run.exit_status, 0) << Escaped(second_run.output);
  EXPECT_EQ(second_run.output, KestrixWaited(kNoNewData)) << Escaped(second_run.output);
  EXPECT_EQ(ReadCalls(dir / kDb), Merged(CallsOf(kEarlier), CallsOf(kBefore)));
  EXPECT_EQ(Listing(dir.path()), (Names{kIni, kDb})) << testing::Joined(Listing(dir.path()));
}

// What a node adds while the first COLLECT runs is for the one after: kstadd waits for
// the first COLLECT, the second COLLECT for kstadd, and collects only kstadd's records.
TEST(SeveralNodes, CollectAfterANodeCollectsOnlyWhatIsNew) {
  if (testing::OnDos()) GTEST_SKIP() << kNoLockInDosbox;
  const Node& node = TheNode(5);
  const std::string db = DatabaseOf(kEarlier);
  const Files files = {{kIni, kTestIni}, {kDb, db}, {kData, kBefore}, {LogName(5), node.log}};
  const std::size_t locked = Find(Traced(kKestrixFaulty, files, {"COLLECT"}), "lock", kLock);
  // kstadd meets no KESTRIX.DAT then: the first COLLECT took it.
  const std::size_t first_write =
      Find(Traced(kKstaddFaulty, {{LogName(5), node.log}}, {"5"}), "write", kData);
  ASSERT_GT(locked, 0u);
  ASSERT_GT(first_write, 0u);

  TempDir dir, scratch;
  Put(dir, files);
  std::optional<Running> first = StartPaused(kKestrixFaulty, dir, {"COLLECT"}, locked);
  ASSERT_TRUE(first);
  // kstadd queues for the lock, to be held in its turn after its first write.
  WriteBytes(dir / ".kstadd", "");
  std::optional<Running> kstadd = StartUntil(
      kKstaddFaulty,
      {.dir = dir.path(),
       .args = {"5"},
       .stderr_path = (scratch / "kstadd").string(),
       .env = {{"KESTRIX_FAULT_TRACE", "1"},
               {"KESTRIX_FAULT", "PAUSE"},
               {"KESTRIX_FAULT_AT", std::to_string(first_write)},
               {"KESTRIX_FAULT_PAUSE", ".kstadd"}}},
      [&scratch] { return AtTheLock(scratch / "kstadd"); }, "to the lock");
  ASSERT_TRUE(kstadd);
  ASSERT_TRUE(SaysItWaits(*kstadd, scratch / "kstadd", "kstadd"));
  EXPECT_FALSE(kstadd->HasEnded()) << "kstadd did not wait for COLLECT";
  EXPECT_FALSE(fs::exists(dir / ".kstadd.reached")) << "kstadd took the lock COLLECT holds";

  Resume(dir);
  const RunResult first_run = first->Finish();
  EXPECT_EQ(first_run.exit_status, 0) << Escaped(first_run.output);
  EXPECT_EQ(Said(first_run), CollectedText(kBefore, kSecondBatch)) << Escaped(first_run.output);
  ASSERT_TRUE(WaitUntil(*kstadd, [&dir] { return fs::exists(dir / ".kstadd.reached"); }))
      << "kstadd never got to its first write";

  std::optional<Running> second = StartWaiting(kKestrixFaulty, dir, {"COLLECT"}, scratch / "trace");
  ASSERT_TRUE(second);
  ASSERT_TRUE(SaysItWaits(*second, scratch / "trace", "the second COLLECT"));
  EXPECT_FALSE(second->HasEnded()) << "the second COLLECT did not wait for kstadd";
  EXPECT_EQ(ReadCalls(dir / kDb), Merged(CallsOf(kEarlier), CallsOf(kBefore)));

  fs::remove(dir / ".kstadd");
  const RunResult kstadd_run = kstadd->Finish();
  const RunResult second_run = second->Finish();
  fs::remove(dir / ".kstadd.reached");
  EXPECT_EQ(kstadd_run.exit_status, 0) << Escaped(kstadd_run.output);
  EXPECT_EQ(kstadd_run.output, KstaddWaited(node.output)) << Escaped(kstadd_run.output);
  EXPECT_EQ(second_run.exit_status, 0) << Escaped(second_run.output);
  EXPECT_EQ(second_run.output, KestrixWaited(CollectedText(node.records, kThirdBatch)))
      << Escaped(second_run.output);
  EXPECT_EQ(ReadCalls(dir / kDb),
            Merged(Merged(CallsOf(kEarlier), CallsOf(kBefore)), CallsOf(node.records)));
  EXPECT_EQ(Listing(dir.path()), (Names{kIni, kDb, LogName(5)}))
      << testing::Joined(Listing(dir.path()));
}

// --- Giving up, and a holder that is gone ---------------------------------------------

// Each program that finds the lock held past KESTRIX_LOCK_WAIT ends with the run-time
// error of waiting for it and leaves every file as it was.
TEST(SeveralNodes, LockHeldTooLong) {
  if (testing::OnDos()) GTEST_SKIP() << kNoLockInDosbox;
  const Node& holder = TheNode(1);
  const std::string db = DatabaseOf(kEarlier);
  // A trailing Ctrl-Z, which a kstadd that went on would cut (a COLLECT would take the
  // whole file away).
  const Files files = {{kIni, kTestIni},
                       {kDb, db},
                       {kData, kBefore + "\x1A"},
                       {LogName(1), holder.log},
                       {LogName(2), TheNode(2).log}};
  const std::size_t locked = Find(Traced(kKstaddFaulty, files, {"1"}), "lock", kLock);
  ASSERT_GT(locked, 0u);

  TempDir dir;
  Put(dir, files);
  std::optional<Running> holding = StartPaused(kKstaddFaulty, dir, {"1"}, locked);
  ASSERT_TRUE(holding);
  const Names names = Listing(dir.path());
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    const char* wait;
    std::string output;
  } waiters[] = {
      {"kstadd 2", kKstadd, {"2"}, "1", testing::KstaddProgress("2") + kKstaddTimedOut},
      {"kstadd 2 that does not wait",
       kKstadd,
       {"2"},
       "0",
       testing::KstaddProgress("2") + kKstaddTimedOut},
      {"kstadd 2 that says it waits",
       kKstadd,
       {"2"},
       "2",
       KstaddWaited(testing::KstaddProgress("2") + kKstaddTimedOut)},
      {"kestrix COLLECT", kKestrix, {"COLLECT"}, "1", kReportsBanner + kKestrixTimedOut},
      {"kestrix COLLECT that says it waits",
       kKestrix,
       {"COLLECT"},
       "2",
       KestrixWaited(kReportsBanner + KestrixTimedOut(2))},
      {"kestrix ZAP", kKestrix, {"ZAP"}, "1", kReportsBanner + kKestrixTimedOut},
  };
  for (const auto& waiter : waiters) {
    SCOPED_TRACE(std::string(waiter.name) + " with KESTRIX_LOCK_WAIT=" + waiter.wait);
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = testing::Run(
        waiter.program,
        {.dir = dir.path(), .args = waiter.args, .env = {{"KESTRIX_LOCK_WAIT", waiter.wait}}});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exit_status, 5) << "killed by signal " << run.signal;
    EXPECT_EQ(run.output, waiter.output) << Escaped(run.output);
    // At least the wait asked for (give or take Windows's clock tick); no upper bound,
    // which a slow machine could pass.
    const auto tick = std::chrono::milliseconds(testing::UnderEmulator() ? 50 : 0);
    EXPECT_GE(waited, std::chrono::seconds(std::stoi(waiter.wait)) - tick);
    EXPECT_TRUE(ReadBytes(dir / kData) == kBefore + "\x1A") << "KESTRIX.DAT was changed";
    EXPECT_TRUE(ReadBytes(dir / kDb) == db) << "the database was changed";
    EXPECT_EQ(Listing(dir.path()), names) << testing::Joined(Listing(dir.path()));
    EXPECT_FALSE(holding->HasEnded());
  }
  // CHECK says who holds the lock, and neither waits for it nor takes it.
  const RunResult check = testing::Run(kKestrix, {.dir = dir.path(), .args = {"CHECK"}});
  EXPECT_EQ(check.exit_status, 0) << Escaped(check.output);
  EXPECT_NE(check.output.find("\nKESTRIX.LCK: held by a run working now.\n"), std::string::npos)
      << Escaped(check.output);
  EXPECT_EQ(Listing(dir.path()), names) << testing::Joined(Listing(dir.path()));
  EXPECT_FALSE(holding->HasEnded());

  Resume(dir);
  const RunResult held = holding->Finish();
  EXPECT_EQ(held.exit_status, 0) << Escaped(held.output);
  EXPECT_TRUE(ReadBytes(dir / kData) == kBefore + holder.records);
}

// A holder killed with the lock leaves none: the next program takes it at once.
TEST(SeveralNodes, KilledHolderLeavesNoLock) {
  const Node& node = TheNode(1);
  const Files files = {{kIni, kTestIni}, {kData, kBefore}, {LogName(1), node.log}};
  const struct {
    const char* name;
    std::string killed;  // a test build, killed right after it took the lock
    std::vector<std::string> killed_args;
    std::string next;
    std::vector<std::string> next_args;
    std::string output;
    std::optional<std::string> data;  // KESTRIX.DAT after the next run
  } cases[] = {
      {"kstadd killed, then kstadd",
       kKstaddFaulty,
       {"1"},
       kKstadd,
       {"1"},
       node.output,
       kBefore + node.records},
      {"kstadd killed, then COLLECT",
       kKstaddFaulty,
       {"1"},
       kKestrix,
       {"COLLECT"},
       CollectedText(kBefore, kFirstBatch),
       std::nullopt},
      {"COLLECT killed, then kstadd",
       kKestrixFaulty,
       {"COLLECT"},
       kKstadd,
       {"1"},
       node.output,
       kBefore + node.records},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t locked = Find(Traced(c.killed, files, c.killed_args), "lock", kLock);
    ASSERT_GT(locked, 0u);
    TempDir dir;
    Put(dir, files);
    const RunResult killed = testing::Run(
        c.killed,
        {.dir = dir.path(),
         .args = c.killed_args,
         .env = {{"KESTRIX_FAULT", "SIGKILL"}, {"KESTRIX_FAULT_AT", std::to_string(locked)}}});
    ASSERT_EQ(killed.signal, SIGKILL) << "exit status " << killed.exit_status;
    EXPECT_TRUE(ReadBytes(dir / kData) == kBefore);
    // Linux may keep the dead holder's file, empty and locked by nobody.
    EXPECT_EQ(ReadBytes(dir / kLock).value_or(""), "");

    const RunResult next = testing::Run(
        c.next, {.dir = dir.path(), .args = c.next_args, .env = {{"KESTRIX_LOCK_WAIT", "0"}}});
    EXPECT_EQ(next.exit_status, 0) << Escaped(next.output);
    EXPECT_EQ(next.output, c.output) << Escaped(next.output);
    EXPECT_EQ(ReadBytes(dir / kData), c.data);
    EXPECT_FALSE(fs::exists(dir / kLock)) << "the lock file stayed";
    if (!c.data) {
      EXPECT_EQ(ReadCalls(dir / kDb), CallsOf(kBefore));
    }
  }
}

}  // namespace
}  // namespace kestrix
