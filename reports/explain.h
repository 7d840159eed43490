// The line kestrix adds after a run-time error line: what the failed operation was on, in
// words, and what the operator should check.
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

// "KESTRIX.DAT: access denied; check that ...". Empty for a failed console, which could
// not show it.
std::string Explanation(const RunError& error, const RunContext& context);

}  // namespace kestrix
