// A fault at every operation of a kstadd run, one run per operation, with the test-only
// build that fails the operation it is told to. No fault may lose, double or half-write a
// record, and each must be reported at the call site that failed.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_locations.h"
#include "test_support.h"

namespace kestrix {
namespace {

using testing::EscapedFile;
using testing::kData;
using testing::ReadBytes;
using testing::RunResult;
using testing::TempDir;
using testing::WriteBytes;

const std::string kShipped = testing::ProgramUnderTest("kstadd", KSTADD_PATH);
const std::string kFaulty =
    testing::ProgramUnderTest("kstadd_fault_injection", KSTADD_FAULT_INJECTION_PATH);
const char kLog[] = "VERI_1.LOG";

using Operation = testing::TracedOperation;

// Enough calls for several reads of the log and several writes of the data file.
std::string ManyCalls() {
  std::string log = "Node 1 log opened\r\n";
  for (int i = 0; i < 5000; ++i) {
    char call[160];
    std::snprintf(call, sizeof call,
                  "----------  Thu %02d Mar 1994 ----------\r\n  %02d:15:00  Caller #%d on\r\n"
                  "  Read 3 messages\r\n  Logged off\r\n",
                  i % 28 + 1, i % 24, i);
    log += call;
  }
  return log;
}

struct DataFileCase {
  const char* name;
  std::string data_before;
  std::string data_after_cut;  // the same records once the trailing Ctrl-Z is cut
};

std::vector<DataFileCase> DataFileCases() {
  const std::string records = "02/28/1994,23\r\n03/01/1994,00\r\n";
  return {
      {"data file with a Ctrl-Z in its last 128 bytes", records + "\x1A" + "old junk\r\n", records},
      {"data file without a final line end", records + "03/01/1994,01", records + "03/01/1994,01"},
      {"data file whose last 128 bytes start with a Ctrl-Z",
       records + "03/01/1994,01\x1A" + std::string(127, 'z'), records + "03/01/1994,01"},
  };
}

struct Fault {
  const char* name;  // as the test build reads it
  int code;          // what the run must exit with
};

// LOST: a write that reports success and writes nothing, as DOSBox takes a write to a
// full host disk; it shows when the file is closed and its length read back.
const Fault kFaults[] = {{"EIO", 162},   {"ENOSPC", 101}, {"EACCES", 5},
                         {"EROFS", 150}, {"SHORT", 101},  {"LOST", 101}};

// Whether `fault` does anything to `op`.
bool Faults(const Fault& fault, const Operation& op) {
  const std::string name = fault.name;
  if (name == "SHORT") return op.kind == "write";
  if (name == "LOST") return op.kind == "write" && op.target != "console";
  return true;
}

// The location the run-time error line must name when operation i fails, as the
// operator's table in the man page lists them. A run that starts with no journal has
// nothing to take back.
std::string LocationOf(const std::vector<Operation>& ops, std::size_t i) {
  static const testing::Sites kSites = {
      {{"write", "console"}, "0001:0010"},
      {{"open", kLog}, "0001:0020"},
      {{"close", kLog}, "0001:0030"},
      {{"read", kLog}, "0002:0010"},
      {{"lock", "KESTRIX.LCK"}, "0004:0010"},
      {{"create", "KESTRIX.JN$"}, "0004:00D0"},
      {{"remove", "KESTRIX.JN$"}, "0004:00D0"},
      {{"write", "KESTRIX.JN$"}, "0004:00E0"},
      {{"sync", "KESTRIX.JN$"}, "0004:00F0"},
      {{"close", "KESTRIX.JN$"}, "0004:0100"},
      {{"rename", "KESTRIX.JN$"}, "0004:0110"},
      {{"remove", "KESTRIX.JNL"}, "0004:00B0"},
      {{"sync-dir", "KESTRIX.JNL"}, "0004:00C0"},
      {{"confirm", "KESTRIX.JN$"}, "0004:0100"},
  };
  return testing::LocationOf(ops, i, kSites, kData, "0003");
}

// Where a lost write is found: the close of its file, which reads the length back.
std::string LostAt(const Operation& op) {
  return op.target == kData ? "0003:00B0" : op.target == "KESTRIX.JN$" ? "0004:0100" : "?";
}

// Where operation i fails on a file system that takes every cut and makes none: the copy
// through KESTRIX.DA$ that stands in for the Ctrl-Z cut, in the lock's unit.
std::string LocationWhereNoCutTakes(const std::vector<Operation>& ops, std::size_t i) {
  static const testing::Sites kCopy = {
      {{"create", "KESTRIX.DA$"}, "0004:0130"},
      {{"write", "KESTRIX.DA$"}, "0004:0150"},
      {{"sync", "KESTRIX.DA$"}, "0004:0160"},
      {{"close", "KESTRIX.DA$"}, "0004:0170"},
      {{"confirm", "KESTRIX.DA$"}, "0004:0170"},
      {{"rename", "KESTRIX.DA$"}, "0004:0180"},
      {{"open", kData}, "0004:0060"},
      {{"sync-dir", kData}, "0004:00C0"},
  };
  const Operation& op = ops[i];
  if (const auto site = kCopy.find({op.kind, op.target}); site != kCopy.end()) return site->second;
  // KESTRIX.DAT is read for the copy, and closed after it, between the copy's own steps;
  // closed before it, where the cut did not take.
  const bool in_copy = i > 0 && ops[i - 1].target == "KESTRIX.DA$";
  if (op.target == kData && op.kind == "read" && in_copy) return "0004:0140";
  if (op.target == kData && op.kind == "close" && in_copy) return "0004:00A0";
  if (op.target == kData && op.kind == "close" && i + 1 < ops.size() && ops[i + 1].kind == "open" &&
      ops[i + 1].target == kData) {
    return "0003:0060";
  }
  return LocationOf(ops, i);
}

RunResult RunFaulty(const TempDir& dir, const char* what, std::size_t at, bool no_cut = false) {
  const std::string errors = (dir / ".stderr").string();
  std::vector<std::pair<std::string, std::string>> env = {{"KESTRIX_FAULT", what},
                                                          {"KESTRIX_FAULT_AT", std::to_string(at)}};
  if (no_cut) env.emplace_back("KESTRIX_FAULT_NOCUT", "1");
  RunResult run =
      testing::Run(kFaulty, {.dir = dir.path(), .args = {"1"}, .stderr_path = errors, .env = env});
  const std::string said = ReadBytes(errors).value_or("");
  EXPECT_EQ(said, "") << "on standard error";
  return run;
}

TEST(KstaddEveryFault, NoFaultLosesOrDoublesARecord) {
  const std::string log = ManyCalls();
  long faults_exercised = 0;
  for (const DataFileCase& setup : DataFileCases()) {
    SCOPED_TRACE(setup.name);

    // What a run with no fault gives, and the operations it makes.
    TempDir clean;
    WriteBytes(clean / kLog, log);
    WriteBytes(clean / kData, setup.data_before);
    ASSERT_EQ(testing::Run(kShipped, {.dir = clean.path(), .args = {"1"}}).exit_status, 0);
    const std::string data_converted = *ReadBytes(clean / kData);

    TempDir traced;
    WriteBytes(traced / kLog, log);
    WriteBytes(traced / kData, setup.data_before);
    const std::string trace_file = (traced / "trace").string();
    const RunResult traced_run = testing::Run(kFaulty, {.dir = traced.path(),
                                                        .args = {"1"},
                                                        .stderr_path = trace_file,
                                                        .env = {{"KESTRIX_FAULT_TRACE", "1"}}});
    ASSERT_EQ(traced_run.exit_status, 0);
    ASSERT_EQ(ReadBytes(traced / kData), data_converted);
    const std::vector<Operation> ops = testing::ParseFaultTrace(*ReadBytes(trace_file));
    std::size_t data_writes = 0, log_reads = 0;
    for (const Operation& op : ops) {
      data_writes += op.target == kData && op.kind == "write";
      log_reads += op.target == kLog && op.kind == "read";
    }
    ASSERT_GE(data_writes, 2u) << "the log is too small to exercise the writer";
    ASSERT_GE(log_reads, 3u) << "the log is too small to exercise the reader";

    for (const Fault& fault : kFaults) {
      for (std::size_t n = 1; n <= ops.size() + 1; ++n) {
        const bool faults = n <= ops.size() && Faults(fault, ops[n - 1]);
        const bool lost = std::string(fault.name) == "LOST";
        SCOPED_TRACE(std::string(fault.name) + " at operation " + std::to_string(n) +
                     (n <= ops.size() ? ": " + ops[n - 1].kind + " " + ops[n - 1].target : ""));
        TempDir dir;
        WriteBytes(dir / kLog, log);
        WriteBytes(dir / kData, setup.data_before);
        const RunResult run = RunFaulty(dir, fault.name, n);
        const std::optional<std::string> data = ReadBytes(dir / kData);
        EXPECT_TRUE(ReadBytes(dir / kLog) == log) << "the node log was changed";
        if (!faults) {
          EXPECT_EQ(run.exit_status, 0);
          EXPECT_EQ(data, data_converted);
          continue;
        }
        ++faults_exercised;
        EXPECT_EQ(run.exit_status, fault.code) << "killed by signal " << run.signal;
        char line[64];
        std::snprintf(line, sizeof line, "Runtime error %03d at %s.\n", fault.code,
                      lost ? LostAt(ops[n - 1]).c_str() : LocationOf(ops, n - 1).c_str());
        EXPECT_TRUE(run.output.ends_with(line))
            << "expected " << line << "output ends: " << run.output.substr(run.output.size() - 40);
        EXPECT_TRUE(data == setup.data_before || data == setup.data_after_cut) << "KESTRIX.DAT:\n"
                                                                               << EscapedFile(data);
        if (!lost) continue;
        // Nothing was said to be done, nothing is left to take back, and the operator's
        // next run counts every call once.
        EXPECT_EQ(run.output.find("finished!"), std::string::npos);
        EXPECT_FALSE(ReadBytes(dir / "KESTRIX.JNL")) << "the journal was left";
        EXPECT_FALSE(ReadBytes(dir / "KESTRIX.JN$")) << "the journal's first copy was left";
        EXPECT_EQ(testing::Run(kShipped, {.dir = dir.path(), .args = {"1"}}).exit_status, 0);
        EXPECT_EQ(ReadBytes(dir / kData), data_converted);
      }
    }

    // Where no cut takes (DOSBox's driver of an imgmounted FAT image), the Ctrl-Z cut at
    // opening is made by the copy through KESTRIX.DA$: a failure at any of its steps, or
    // at any later operation, leaves the data file as before too.
    if (setup.data_before != setup.data_after_cut) {
      SCOPED_TRACE("no cut takes");
      TempDir cutless;
      WriteBytes(cutless / kLog, log);
      WriteBytes(cutless / kData, setup.data_before);
      const std::string cutless_trace = (cutless / "trace").string();
      const RunResult run = testing::Run(
          kFaulty, {.dir = cutless.path(),
                    .args = {"1"},
                    .stderr_path = cutless_trace,
                    .env = {{"KESTRIX_FAULT_TRACE", "1"}, {"KESTRIX_FAULT_NOCUT", "1"}}});
      ASSERT_EQ(run.exit_status, 0);
      ASSERT_EQ(ReadBytes(cutless / kData), data_converted);
      const std::vector<Operation> cutless_ops =
          testing::ParseFaultTrace(*ReadBytes(cutless_trace));
      bool copied = false;
      for (const Operation& op : cutless_ops)
        copied |= op.kind == "rename" && op.target == "KESTRIX.DA$";
      EXPECT_TRUE(copied) << "the Ctrl-Z cut was not made by a copy";
      for (std::size_t n = 1; n <= cutless_ops.size(); ++n) {
        SCOPED_TRACE("EIO at operation " + std::to_string(n) + ": " + cutless_ops[n - 1].kind +
                     " " + cutless_ops[n - 1].target);
        TempDir dir;
        WriteBytes(dir / kLog, log);
        WriteBytes(dir / kData, setup.data_before);
        const RunResult failed = RunFaulty(dir, "EIO", n, /*no_cut=*/true);
        ++faults_exercised;
        EXPECT_EQ(failed.exit_status, 162) << "killed by signal " << failed.signal;
        const std::string line =
            "Runtime error 162 at " + LocationWhereNoCutTakes(cutless_ops, n - 1) + ".\n";
        EXPECT_TRUE(failed.output.ends_with(line))
            << "expected " << line
            << "output ends: " << failed.output.substr(failed.output.size() - 40);
        const std::optional<std::string> data = ReadBytes(dir / kData);
        EXPECT_TRUE(data == setup.data_before || data == setup.data_after_cut) << "KESTRIX.DAT:\n"
                                                                               << EscapedFile(data);
      }
    }

    // A real break after each operation: "^C" after a console output, silence after a
    // file operation, and the data file as before either way.
    std::vector<std::string> output_after_break(ops.size() + 1);
    for (std::size_t n = 1; n <= ops.size(); ++n) {
      SCOPED_TRACE("SIGINT after operation " + std::to_string(n) + ": " + ops[n - 1].kind + " " +
                   ops[n - 1].target);
      TempDir dir;
      WriteBytes(dir / kLog, log);
      WriteBytes(dir / kData, setup.data_before);
      const RunResult run = RunFaulty(dir, "SIGINT", n);
      output_after_break[n] = run.output;
      ++faults_exercised;
      EXPECT_EQ(run.exit_status, 255) << "killed by signal " << run.signal;
      EXPECT_EQ(run.output.ends_with("^C\n"), ops[n - 1].target == "console");
      EXPECT_EQ(run.output.find("Runtime error"), std::string::npos);
      const std::optional<std::string> data = ReadBytes(dir / kData);
      EXPECT_TRUE(data == setup.data_before || data == setup.data_after_cut) << "KESTRIX.DAT:\n"
                                                                             << EscapedFile(data);
      EXPECT_TRUE(ReadBytes(dir / kLog) == log) << "the node log was changed";
    }

    // Ctrl-Break, which Windows and DOS have apart from Ctrl-C, waits for the next console
    // output: the run goes on through file operations and stops as a Ctrl-C would have at
    // that output. Neither Wine nor DOSBox can be sent the key, so the test build does what
    // the key does to the program's own handler; Linux has no such key.
    if (!testing::UnderEmulator()) continue;
    for (std::size_t n = 1; n <= ops.size(); ++n) {
      SCOPED_TRACE("Ctrl-Break after operation " + std::to_string(n) + ": " + ops[n - 1].kind +
                   " " + ops[n - 1].target);
      std::size_t next_output = n;
      while (next_output <= ops.size() && ops[next_output - 1].target != "console") ++next_output;
      ASSERT_LE(next_output, ops.size()) << "no console output after the break";
      TempDir dir;
      WriteBytes(dir / kLog, log);
      WriteBytes(dir / kData, setup.data_before);
      const RunResult run = RunFaulty(dir, "CTRLBREAK", n);
      ++faults_exercised;
      EXPECT_EQ(run.exit_status, 255) << "killed by signal " << run.signal;
      EXPECT_EQ(run.output, output_after_break[next_output]);
      EXPECT_TRUE(run.output.ends_with("^C\n"));
      const std::optional<std::string> data = ReadBytes(dir / kData);
      EXPECT_TRUE(data == setup.data_before || data == setup.data_after_cut) << "KESTRIX.DAT:\n"
                                                                             << EscapedFile(data);
    }
  }
  std::cout << "fault points exercised: " << faults_exercised << "\n";
  EXPECT_GT(faults_exercised, 0);
}

}  // namespace
}  // namespace kestrix
