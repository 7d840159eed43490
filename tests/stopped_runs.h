// How a report run or an EXPORT stopped at one of its file operations must end, and what
// it must leave, by the fault build's three ways of stopping it: a failed operation (EIO),
// a break (SIGINT) and a kill (SIGKILL).
#pragma once

#include <csignal>
#include <cstddef>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "kestrix_support.h"
#include "test_support.h"

namespace kestrix::testing {

// The location the run-time error line names when a report run's or an EXPORT's
// operation fails, as the operator's table of call sites lists them: a page the index
// reads is an old report file, and KESTRIX.CSV is written as a report file is.
inline std::string ReportSite(const TracedOperation& op) {
  const bool temporary = op.target.ends_with("$");
  const bool copy = op.target.ends_with("~");
  // The old files, and the pages the index reads.
  bool old_file = false;
  for (const char* extension : {".TXT", ".ASC", ".ANS", ".HTM", ".CSV"}) {
    old_file = old_file || op.target.ends_with(extension);
  }
  const std::map<std::string, std::string> ini = {
      {"open", "0004:0010"}, {"read", "0004:0020"}, {"close", "0004:0030"}};
  const std::map<std::string, std::string> temporaries = {
      {"create", "0006:0010"}, {"write", "0006:0020"},   {"sync", "0006:0030"},
      {"close", "0006:0040"},  {"confirm", "0006:0040"}, {"rename", "0006:0050"}};
  const std::map<std::string, std::string> old = {
      {"open", "0006:0060"}, {"read", "0006:0070"}, {"close", "0006:0080"}};
  const std::map<std::string, std::string> copies = {
      {"create", "0006:0090"}, {"write", "0006:00A0"},   {"sync", "0006:00B0"},
      {"close", "0006:00C0"},  {"confirm", "0006:00C0"}, {"remove", "0006:00D0"}};
  const std::map<std::string, std::string>* sites = nullptr;
  if (op.target == "console" && op.kind == "write") return "0001:0010";
  if (op.target == kIni) sites = &ini;
  if (temporary) sites = &temporaries;
  if (old_file) sites = &old;
  if (copy) sites = &copies;
  if (sites != nullptr) {
    if (const auto site = sites->find(op.kind); site != sites->end()) return site->second;
  }
  return "unknown operation " + op.kind + " " + op.target;
}

// How the run stopped at `op` by `fault` ends: a failure with the run-time error line of
// the operation's site, unless the operation only tidied up what a stopped run had left,
// which is not checked (mostly there is none); a break with exit status 255, "^C" shown
// only where the break came at a console write, and no run-time error; a kill by its
// signal.
inline void ExpectStoppedRunEnds(const RunResult& run, const std::string& fault,
                                 const TracedOperation& op, bool tidying) {
  if (fault == "EIO") {
    EXPECT_EQ(run.exit_status, tidying ? 0 : 162) << Escaped(run.output);
    if (tidying) return;
    const std::string line = "Runtime error 162 at " + ReportSite(op) + ".\n";
    EXPECT_TRUE(EndsWithKestrixRunError(run.output, line)) << "expected " << line << "output:\n"
                                                           << Escaped(run.output);
  } else if (fault == "SIGINT") {
    EXPECT_EQ(run.exit_status, 255) << "killed by signal " << run.signal;
    EXPECT_EQ(run.output.ends_with("^C\n"), op.target == "console") << Escaped(run.output);
    EXPECT_EQ(run.output.find("Runtime error"), std::string::npos) << Escaped(run.output);
  } else {
    EXPECT_EQ(run.signal, SIGKILL) << "exit status " << run.exit_status;
  }
}

// Whether a file that the run replaces is the new one after the run stopped at operation
// `n` (counted from 1), its own rename being operation `own_rename` and the run's last
// `last_rename`: a failed run puts back what it had replaced, a break acts once its
// operation is done and a failure before it, and a kill leaves what the renames had done
// so far.
inline bool NewAfterStop(const std::string& fault, std::size_t n, bool tidying,
                         std::size_t own_rename, std::size_t last_rename) {
  if (fault == "SIGINT") return n >= last_rename;
  if (fault == "SIGKILL") return n >= own_rename;
  return tidying || n > last_rename;
}

}  // namespace kestrix::testing
