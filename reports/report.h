// A call-activity report and its files: .TXT (7-bit ASCII), .ASC (code page 437 block
// bars), .ANS (the .ASC text with ANSI colours) and, when the settings ask for it, .HTM
// (a web page, see web_page.h).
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

// A bar's colour class by its share of the busiest row, the same in every coloured form.
enum class Share { kBelowQuarter, kQuarter, kHalf, kThreeQuarters };
Share ShareOf(std::int64_t calls, std::int64_t most);

std::int64_t TotalCalls(const Report& report);

// "Total calls: 33", "Average per day: 1.4", "Busiest day: ... with 7 calls".
std::vector<std::string> SummaryLines(const Report& report);

// The whole file: CR LF line ends, at most 79 visible characters a line.
std::string Render(const Report& report, int bar_width, Flavour flavour);

// When a report was made, as its web page says.
struct Stamp {
  int year = 1900;
  unsigned month = 1;  // 1-12
  unsigned day = 1;    // 1-31
  // The local time of the run. A run made as of a given day (--today) has none: a time
  // of that day would be made up.
  bool has_time = false;
  unsigned hour = 0;
  unsigned minute = 0;
};

// What a report's files are made with.
struct ReportStyle {
  int bar_width = 50;     // of the text forms
  bool web_page = false;  // NAME.HTM and INDEX.HTM too
  Stamp made;             // shown on the web pages
  std::string bbs_name;   // heads INDEX.HTM
};

// Writes the files into `dir`, all of them or none: whatever stops the run before all are
// in place leaves the old ones as they were, and no temporary file. With the web page,
// INDEX.HTM is one of them, listing the pages `dir` holds. Returns their names as the
// console shows them.
std::vector<std::string> WriteReport(const Report& report, const ReportStyle& style,
                                     const std::string& dir);

}  // namespace kestrix
