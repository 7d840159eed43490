// A call-activity report and its three files: .TXT (7-bit ASCII), .ASC (code page 437
// block bars) and .ANS (the .ASC text with ANSI colours).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrix {

struct ReportRow {
  std::string label;  // "12/21/2026 Mon", "12/2026 December", "14:00"
  std::int64_t calls = 0;
};

struct Report {
  std::string base_name;  // DAILY, MONTHLY, HOURDAY, ...
  std::string title;      // "Night Owl BBS - daily call activity"
  std::string covers;     // "24 days, 11/28/2026 to 12/21/2026"
  std::string column;     // heading of the label column
  std::string row_noun;   // "day", "month", "hour"
  std::vector<ReportRow> rows;
};

enum class Flavour { kText, kCp437, kAnsi };

inline constexpr std::size_t kMaxLineWidth = 79;

// The whole file: CR LF line ends, at most 79 visible characters a line.
std::string Render(const Report& report, int bar_width, Flavour flavour);

// Writes the three files into `dir`, all three or none of them: whatever stops the run
// before all are in place leaves the old ones as they were, and no temporary file. Returns
// their names as the console shows them.
std::vector<std::string> WriteReport(const Report& report, int bar_width, const std::string& dir);

}  // namespace kestrix
