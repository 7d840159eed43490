// kestrix's failures beside those every run has (common/run_error.h), and how each is
// told: a failed database, a damaged one, and the line after a run-time error line that
// names what the failed operation was on and what the operator should check.
#pragma once

#include <string>

#include "common/run_error.h"

namespace kestrix {

// What the run's settings say of the files a failure can name.
struct RunContext {
  std::string report_dir = ".";
  int report_dir_line = 0;  // in KESTRIX.INI; 0 when ReportDir is not set there
  std::string database = "KESTRIX.DB";
};

// "access denied", "the disk is full or could not be written", ...
std::string CodeMeaning(int code);

// "KESTRIX.DAT: access denied. Check that ...". Empty for a failed console, which could
// not show it.
std::string Explanation(const RunError& error, const RunContext& context);

// Tells that the database is damaged, as `damage` says; returns the exit status.
int Damaged(const std::string& database, const std::string& damage);

// kestrix's own failures and its words after a run-time error, for ExitStatusOf.
// `context` is read when a failure is told, so it may be filled in as the run learns it.
OwnFailures ReportsFailures(const RunContext& context);

}  // namespace kestrix
