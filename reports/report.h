// A call-activity report and its files: .TXT (7-bit ASCII), .ASC (code page 437 block
// bars), .ANS (the .ASC text with ANSI colours) and, when the settings ask for it, .HTM
// (a web page, see web_page.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

struct ReportRow {
  std::string label;  // "12/21/2026 Mon", "12/2026 December", "14:00"
  std::int64_t calls = 0;
  std::string more = {};  // the row's entry in the report's `more` column, if it has one
};

// How the rows are drawn: a bar each, or BUSY's map of the week, 7 weekdays (Monday
// first) by 24 hours, its rows in that order, the hours of Monday first.
enum class Layout { kBars, kWeekMap };

inline constexpr std::size_t kWeekdays = 7;
inline constexpr std::size_t kHours = 24;

struct Report {
  std::string base_name;  // DAILY, MONTHLY, HOURDAY, ...
  std::string title;      // "Night Owl BBS - daily call activity"
  std::string covers;     // "24 days, 11/28/2026 to 12/21/2026"
  std::string column;     // heading of the label column
  std::string row_noun;   // "day", "month", "hour"
  std::vector<ReportRow> rows;
  // A column between the calls and the bars: YEARLY's change, WEEKDAY's average per day.
  std::string more_column = {};
  Layout layout = Layout::kBars;
};

enum class Flavour { kText, kCp437, kAnsi };

inline constexpr std::size_t kMaxLineWidth = 79;

// A bar's colour class by its share of the busiest row, the same in every coloured form.
enum class Share { kBelowQuarter, kQuarter, kHalf, kThreeQuarters };
Share ShareOf(std::int64_t calls, std::int64_t most);

std::int64_t TotalCalls(const Report& report);

// `total` / `parts` to one decimal, rounded half up: "1.4".
std::string Tenths(std::int64_t total, std::int64_t parts);

// The change from `before` to `now` as a signed percentage to one decimal ("+12.5%",
// "-100.0%", "0.0%"); empty when `before` has no calls to compare with.
std::string Change(std::int64_t now, std::int64_t before);

// The level of a cell of the week's map: 0 for no calls, then 1 to 4 by its share of the
// busiest cell (below a quarter, a quarter, a half, three quarters or more).
int LevelOf(std::int64_t calls, std::int64_t most);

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

// Writes the files into `dir`, all of them or none. With the web page, INDEX.HTM is one of
// them, listing the pages `dir` holds. Returns their names as the console shows them. The
// rules it keeps, cited as "report rule N" (DAILY.TXT stands for each file):
//
//  1. Left over from a stopped run, a DAILY.TX$ or DAILY.TX~ is never a report anyone
//     reads: each is removed first, a web page's too when the page is no longer asked
//     for; INDEX.HTM's only by a run that writes the index.
//  2. Every new file is written whole to its DAILY.TX$, synced, closed and its length read
//     back (a disk may take the bytes and drop them), before any takes a report's name.
//  3. Each old file is copied to DAILY.TX~, synced and its length read back, before any
//     new file takes its name: the copy is what the old report comes back from.
//  4. Then the new files are renamed into place, and the copies removed. Once every one
//     is in place the report stands: a terminal, or the web page beside it, never shows
//     a report part old and part new, nor the index another page than the one beside it.
//  5. A failure or a break before that puts each old file back from its copy, removes a
//     new file that had no old one, and leaves no DAILY.TX$ or DAILY.TX~; a copy that
//     cannot be renamed back stays, as it holds the only old bytes left. After it, a copy
//     that cannot be removed fails the run with the new report standing.
//  6. A run stopped dead takes nothing back: the files renamed so far are new and the
//     rest old, each whole, with what is left over for the next run (rule 1), which
//     writes every file anew.
std::vector<std::string> WriteReport(const Report& report, const ReportStyle& style,
                                     const std::string& dir);

// A file's bytes, given in pieces to `put`, so that a long file need not be held whole.
using Put = std::function<void(std::string_view)>;
using Contents = std::function<void(const Put&)>;

// Writes NAME.CSV into `dir` by the same rules, whole or not at all, with NAME.CS$ and
// NAME.CS~; returns its name as the console shows it.
std::string WriteCsv(const std::string& dir, const std::string& base_name,
                     const Contents& contents);

}  // namespace kestrix
