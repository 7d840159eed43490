// kestrix from its banner to its exit status.
#pragma once

#include <string>
#include <vector>

namespace kestrix {

enum ReportsExit : int {
  kReportsDone = 0,
  kReportsRefused = 1,  // syntax, settings, no data yet, or no answer to a question
  kReportsDatabaseError = 3,
};

// `args` are the words after the program's name.
int RunReports(const std::vector<std::string>& args);

}  // namespace kestrix
