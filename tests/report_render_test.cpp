// A report's text in its three forms: the bars, rounded to half a character, the busiest
// row filling the width, no line past column 79, the colours by share, and the summary.
#include "reports/report.h"

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/test_files.h"

namespace kestrix {
namespace {

using testing::Escaped;

const std::string kFull(1, '\xDB');
const std::string kHalf(1, '\xDD');

std::string Blocks(std::size_t full, bool half) {
  std::string bar;
  for (std::size_t i = 0; i < full; ++i) bar += kFull;
  return half ? bar + kHalf : bar;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The line of `text` that starts with `label`, or "" when there is none.
std::string RowOf(const std::string& text, const std::string& label) {
  for (const std::string& line : LinesOf(text)) {
    if (line.starts_with(label)) return line;
  }
  return "";
}

// " 12 ####": how a row with `calls` and `bar` ends; no blank after the count without a bar.
std::string RowEnd(std::int64_t calls, const std::string& bar) {
  std::string end(1, ' ');
  end += std::to_string(calls);
  if (!bar.empty()) end.append(1, ' ').append(bar);
  return end;
}

std::string Visible(const std::string& ansi) {
  return std::regex_replace(ansi, std::regex("\x1B\\[[0-9;]*m"), "");
}

Report Hourly(std::vector<ReportRow> rows) {
  return {
      "HOURDAY",      "Test BBS - calls by hour, 03/01/1994", "Covers yesterday.", "Hour", "hour",
      std::move(rows)};
}

// One report written out by hand in each form: a bar in every colour, a row without calls.
TEST(Render, TheThreeForms) {
  const Report report =
      Hourly({{"00:00", 0}, {"01:00", 1}, {"02:00", 8}, {"03:00", 4}, {"04:00", 6}, {"05:00", 2}});
  EXPECT_EQ(Render(report, 10, Flavour::kText),
            "Test BBS - calls by hour, 03/01/1994\r\n"
            "Covers yesterday.\r\n"
            "\r\n"
            "Hour  Calls\r\n"
            "00:00     0\r\n"
            "01:00     1 ##\r\n"
            "02:00     8 ##########\r\n"
            "03:00     4 #####\r\n"
            "04:00     6 ########\r\n"
            "05:00     2 ###\r\n"
            "\r\n"
            "Total calls: 21\r\n"
            "Average per hour: 3.5\r\n"
            "Busiest hour: 02:00 with 8 calls\r\n");
  const std::string asc =
      "Test BBS - calls by hour, 03/01/1994\r\n"
      "Covers yesterday.\r\n"
      "\r\n"
      "Hour  Calls\r\n"
      "00:00     0\r\n"
      "01:00     1 " +
      Blocks(1, true) +
      "\r\n"
      "02:00     8 " +
      Blocks(10, false) +
      "\r\n"
      "03:00     4 " +
      Blocks(5, false) +
      "\r\n"
      "04:00     6 " +
      Blocks(7, true) +
      "\r\n"
      "05:00     2 " +
      Blocks(2, true) +
      "\r\n"
      "\r\n"
      "Total calls: 21\r\n"
      "Average per hour: 3.5\r\n"
      "Busiest hour: 02:00 with 8 calls\r\n";
  EXPECT_EQ(Render(report, 10, Flavour::kCp437), asc);
  const std::string grey = "\x1B[0;37m";
  const std::string ans =
      "\x1B[1;37mTest BBS - calls by hour, 03/01/1994\r\n" + grey +
      "Covers yesterday.\r\n"
      "\r\n"
      "\x1B[0;36mHour  Calls\r\n" +
      grey + "00:00     0\r\n" + grey + "01:00     1 \x1B[0;36m" + Blocks(1, true) + "\r\n" + grey +
      "02:00     8 \x1B[1;31m" + Blocks(10, false) + "\r\n" + grey + "03:00     4 \x1B[1;33m" +
      Blocks(5, false) + "\r\n" + grey + "04:00     6 \x1B[1;31m" + Blocks(7, true) + "\r\n" +
      grey + "05:00     2 \x1B[1;32m" + Blocks(2, true) + "\r\n" + grey +
      "\r\n"
      "Total calls: 21\r\n"
      "Average per hour: 3.5\r\n"
      "Busiest hour: 02:00 with 8 calls\r\n"
      "\x1B[0m";
  const std::string got = Render(report, 10, Flavour::kAnsi);
  EXPECT_EQ(got, ans) << Escaped(got);
  EXPECT_EQ(Visible(got), asc);
}

struct BarCase {
  const char* name;
  int bar_width;
  std::string busiest_label;
  std::int64_t most;
  std::size_t bar;  // the busiest row's, in characters
  // Another row: its calls, and its bar in .TXT characters and in .ASC full blocks and a
  // half block.
  std::int64_t calls;
  std::size_t hashes, full;
  bool half;
  std::string longest_label = "";  // of a row without calls, when wider than the others
};

// The busiest row fills the width; the others get their share rounded to the nearest half
// character (.TXT shows a half as a whole '#'), and one call is never less than a half.
TEST(Render, BarLengths) {
  const std::string day = "01/02/1994 Sun";
  const std::vector<BarCase> cases = {
      {"a quarter of the narrowest bar", 10, day, 4, 10, 1, 3, 2, true},
      {"a quarter of the default width", 50, day, 4, 50, 1, 13, 12, true},
      {"two fifths, whole", 10, day, 5, 10, 2, 4, 4, false},
      {"a third, rounded up to a half", 10, day, 3, 10, 1, 4, 3, true},
      {"a sixth, rounded down to a half", 10, day, 6, 10, 1, 2, 1, true},
      {"an eighth, half a step rounded up", 10, day, 8, 10, 1, 2, 1, true},
      {"a twelfth, rounded up to a whole", 10, day, 12, 10, 1, 1, 1, false},
      {"a ninth, rounded down to a whole", 10, day, 9, 10, 1, 1, 1, false},
      {"two ninths, rounded down", 10, day, 9, 10, 2, 2, 2, false},
      {"four ninths, rounded up", 10, day, 9, 10, 4, 5, 4, true},
      {"one in a thousand keeps a half", 10, day, 1000, 10, 1, 1, 0, true},
      {"a row as busy as the busiest", 20, day, 7, 20, 7, 20, 20, false},
      {"no calls, no bar", 20, day, 7, 20, 0, 0, 0, false},
      {"the widest bar where it fits", 60, "10:00", 4, 60, 1, 15, 15, false},
      // The label and count columns of a daily row take 21 characters, of a monthly one with
      // September's name 24.
      {"the widest daily bar stops at the line's end", 60, day, 4, 58, 1, 15, 14, true},
      {"the widest monthly bar stops at the line's end", 60, "01/1994 January", 4, 55, 1, 14, 14,
       false, "09/1993 September"},
      {"a six-digit count takes a character from the bar", 60, day, 123456, 57, 1, 1, 0, true},
      {"a seven-digit count takes two", 60, day, 1234567, 56, 617284, 28, 28, false},
      {"a narrow bar is not widened by the room left", 12, "10:00", 4, 12, 1, 3, 3, false},
  };
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ReportRow> rows = {{c.busiest_label, c.most}, {"other", c.calls}};
    if (!c.longest_label.empty()) rows.push_back({c.longest_label, 0});
    const Report report{"DAILY", "Title", "Covers", "Date", "day", rows};
    const std::string txt = Render(report, c.bar_width, Flavour::kText);
    const std::string asc = Render(report, c.bar_width, Flavour::kCp437);
    const std::string busiest = RowOf(txt, c.busiest_label);
    EXPECT_TRUE(busiest.ends_with(RowEnd(c.most, std::string(c.bar, '#')))) << busiest;
    const std::string busiest_asc = RowOf(asc, c.busiest_label);
    EXPECT_TRUE(busiest_asc.ends_with(RowEnd(c.most, Blocks(c.bar, false))))
        << Escaped(busiest_asc);
    const std::string other = RowOf(txt, "other");
    EXPECT_TRUE(other.ends_with(RowEnd(c.calls, std::string(c.hashes, '#')))) << other;
    const std::string other_asc = RowOf(asc, "other");
    EXPECT_TRUE(other_asc.ends_with(RowEnd(c.calls, Blocks(c.full, c.half)))) << Escaped(other_asc);
    for (const std::string& line : LinesOf(txt)) EXPECT_LE(line.size(), kMaxLineWidth) << line;
  }
}

// The columns: labels padded to the widest label or heading, counts right-aligned in five
// places or as many as the largest needs.
TEST(Render, Columns) {
  const Report narrow{"X",           "Title", "Covers",
                      "Hour of day", "hour",  {{"00:00", 3}, {"01:00", 0}, {"02:00", 12}}};
  const std::vector<std::string> lines = LinesOf(Render(narrow, 10, Flavour::kText));
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[3], "Hour of day Calls");
  EXPECT_EQ(lines[4], "00:00           3 ###");
  EXPECT_EQ(lines[5], "01:00           0");
  EXPECT_EQ(lines[6], "02:00          12 ##########");

  const Report wide{"X",    "Title", "Covers",
                    "Date", "day",   {{"01/02/1994 Sun", 1234567}, {"01/01/1994 Sat", 5}}};
  const std::vector<std::string> wide_lines = LinesOf(Render(wide, 10, Flavour::kText));
  EXPECT_EQ(wide_lines[3], "Date             Calls");
  EXPECT_EQ(wide_lines[4], "01/02/1994 Sun 1234567 ##########");
  EXPECT_EQ(wide_lines[5], "01/01/1994 Sat       5 #");
}

// A title or a range longer than a line is cut at column 79, in every form; no line of
// any form shows more.
TEST(Render, NothingPastColumn79) {
  const std::string title(100, 'T');
  const std::string covers(85, 'C');
  Report report{"DAILY", title, covers, "Date", "day", {}};
  for (int i = 0; i < 24; ++i) {
    report.rows.push_back({"12/2" + std::to_string(i % 10) + "/1993 Mon", 999999 - i * 40000});
  }
  for (const Flavour flavour : {Flavour::kText, Flavour::kCp437, Flavour::kAnsi}) {
    SCOPED_TRACE(static_cast<int>(flavour));
    const std::string text = Render(report, 60, flavour);
    const std::vector<std::string> lines = LinesOf(Visible(text));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], title.substr(0, 79));
    EXPECT_EQ(lines[1], covers.substr(0, 79));
    std::size_t longest = 0;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    // The busiest row reaches the limit exactly: 14 + 1 + 6 + 1 + 57.
    EXPECT_EQ(longest, 79u) << Escaped(text);
  }
}

// Line ends are CR LF alone; .TXT is 7-bit; .ASC adds only the two blocks; the .ANS
// ends by putting the colours back.
TEST(Render, BytesOfEachForm) {
  const Report report = Hourly({{"00:00", 5}, {"01:00", 3}, {"02:00", 1}, {"03:00", 0}});
  for (const Flavour flavour : {Flavour::kText, Flavour::kCp437, Flavour::kAnsi}) {
    SCOPED_TRACE(static_cast<int>(flavour));
    std::string text = Render(report, 33, flavour);
    if (flavour == Flavour::kAnsi) {
      ASSERT_TRUE(text.ends_with("\r\n\x1B[0m")) << Escaped(text);
      text = Visible(text);
      EXPECT_EQ(text.find('\x1B'), std::string::npos) << Escaped(text);
    }
    ASSERT_TRUE(text.ends_with("\r\n"));
    for (std::size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\r') {
        EXPECT_EQ(text[i + 1], '\n') << "a CR alone at " << i;
      } else if (c == '\n') {
        EXPECT_EQ(text[i - 1], '\r') << "an LF alone at " << i;
      }
      if (flavour == Flavour::kText) {
        EXPECT_LT(c, 0x80) << "at " << i;
      } else {
        EXPECT_TRUE(c < 0x80 || c == 0xDB || c == 0xDD) << "byte " << int{c} << " at " << i;
      }
    }
  }
}

// A range without calls still lists its rows, with no bar and no blank after the count.
TEST(Render, RowsWithNoCalls) {
  const Report report = Hourly({{"00:00", 0}, {"01:00", 0}, {"02:00", 0}});
  for (const Flavour flavour : {Flavour::kText, Flavour::kCp437}) {
    EXPECT_EQ(Render(report, 50, flavour),
              "Test BBS - calls by hour, 03/01/1994\r\n"
              "Covers yesterday.\r\n"
              "\r\n"
              "Hour  Calls\r\n"
              "00:00     0\r\n"
              "01:00     0\r\n"
              "02:00     0\r\n"
              "\r\n"
              "Total calls: 0\r\n"
              "Average per hour: 0.0\r\n"
              "Busiest hour: none, no calls\r\n");
  }
  const Report empty{"X", "Title", "Covers", "Date", "day", {}};
  EXPECT_EQ(Render(empty, 50, Flavour::kText),
            "Title\r\nCovers\r\n\r\nDate Calls\r\n\r\n"
            "Total calls: 0\r\nAverage per day: 0.0\r\nBusiest day: none, no calls\r\n");
}

TEST(Render, ColourByShareOfTheBusiest) {
  const struct {
    std::int64_t calls, most;
    Share share;
  } cases[] = {
      {1, 1, Share::kThreeQuarters},
      {75, 100, Share::kThreeQuarters},
      {74, 100, Share::kHalf},
      {3, 4, Share::kThreeQuarters},
      {50, 100, Share::kHalf},
      {49, 100, Share::kQuarter},
      {25, 100, Share::kQuarter},
      {24, 100, Share::kBelowQuarter},
      {1, 4, Share::kQuarter},
      {1, 5, Share::kBelowQuarter},
      {0, 4, Share::kBelowQuarter},
      {5, 8, Share::kHalf},
      {1234567, 1234567, Share::kThreeQuarters},
      {308642, 1234567, Share::kQuarter},  // a quarter is 308641.75
      {308641, 1234567, Share::kBelowQuarter},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShareOf(c.calls, c.most), c.share) << c.calls << " of " << c.most;
  }
}

TEST(SummaryLines, TotalAverageAndBusiest) {
  const struct {
    const char* name;
    std::vector<std::int64_t> calls;
    std::vector<std::string> lines;
    std::size_t rows_without_calls = 0;  // after those of `calls`
  } cases[] = {
      {"no rows", {}, {"Total calls: 0", "Average per day: 0.0", "Busiest day: none, no calls"}},
      {"no calls",
       {0, 0},
       {"Total calls: 0", "Average per day: 0.0", "Busiest day: none, no calls"}},
      {"one call",
       {0, 1, 0},
       {"Total calls: 1", "Average per day: 0.3", "Busiest day: row 2 with 1 call"}},
      {"the first of equally busy rows",
       {2, 5, 5, 1},
       {"Total calls: 13", "Average per day: 3.3", "Busiest day: row 2 with 5 calls"}},
      {"a quarter rounded up",
       {1, 0, 0, 0},
       {"Total calls: 1", "Average per day: 0.3", "Busiest day: row 1 with 1 call"}},
      {"three quarters rounded up",
       {3, 0, 0, 0},
       {"Total calls: 3", "Average per day: 0.8", "Busiest day: row 1 with 3 calls"}},
      {"half a tenth rounded up",
       {1},
       {"Total calls: 1", "Average per day: 0.1", "Busiest day: row 1 with 1 call"},
       19},
      {"less than half a tenth",
       {1},
       {"Total calls: 1", "Average per day: 0.0", "Busiest day: row 1 with 1 call"},
       20},
      {"a whole average",
       {4, 4, 4},
       {"Total calls: 12", "Average per day: 4.0", "Busiest day: row 1 with 4 calls"}},
      {"more than an int holds",
       {3000000000, 3000000001},
       {"Total calls: 6000000001", "Average per day: 3000000000.5",
        "Busiest day: row 2 with 3000000001 calls"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Report report{"DAILY", "Title", "Covers", "Date", "day", {}};
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      report.rows.push_back({"row " + std::to_string(i + 1), c.calls[i]});
    }
    report.rows.resize(report.rows.size() + c.rows_without_calls, {"no calls", 0});
    EXPECT_EQ(SummaryLines(report), c.lines);
  }
}

// YEARLY's change: rounded to a tenth half away from zero, signed but for no change at
// all, and blank where the year before has nothing to compare with.
TEST(Change, SignedPercentageToATenth) {
  const struct {
    std::int64_t now, before;
    const char* change;
  } cases[] = {
      {9, 8, "+12.5%"},
      {2, 3, "-33.3%"},
      {1, 3, "-66.7%"},
      {16, 6, "+166.7%"},
      {5, 5, "0.0%"},
      {10001, 10000, "0.0%"},  // a rise too small to show has no sign
      {9999, 10000, "0.0%"},
      {17, 16, "+6.3%"},  // 6.25
      {15, 16, "-6.3%"},  // the same size down reads alike
      {0, 12, "-100.0%"},
      {69, 8, "+762.5%"},
      {12, 0, ""},
      {0, 0, ""},
      {3000000000, 1, "+299999999900.0%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Change(c.now, c.before), c.change) << c.now << " after " << c.before;
  }
}

// WEEKDAY's average per day and every summary's average: a tenth, rounded half up.
TEST(Tenths, RoundedHalfUp) {
  const struct {
    std::int64_t total, parts;
    const char* tenths;
  } cases[] = {
      {13, 52, "0.3"},  // 0.25
      {12, 52, "0.2"},  // 0.2307...
      {2, 52, "0.0"},  {78, 52, "1.5"}, {52, 52, "1.0"}, {0, 52, "0.0"},        {106, 7, "15.1"},
      {5, 0, "0.0"},   {1, 20, "0.1"},  {1, 21, "0.0"},  {52000, 52, "1000.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tenths(c.total, c.parts), c.tenths) << c.total << " / " << c.parts;
  }
}

// The map's five levels: none, then each share of the busiest cell, its edges exact.
TEST(LevelOf, FiveLevelsByShare) {
  const struct {
    std::int64_t calls, most;
    int level;
  } cases[] = {
      {0, 100, 0},  {1, 100, 1},  {24, 100, 1}, {25, 100, 2},  {49, 100, 2},
      {50, 100, 3}, {74, 100, 3}, {75, 100, 4}, {100, 100, 4}, {1, 1, 4},
      {0, 0, 0},    {1, 7, 1},    {2, 7, 2},    {3, 7, 2},     {4, 7, 3},
      {5, 7, 3},    {6, 7, 4},    {1, 3, 2},    {2, 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelOf(c.calls, c.most), c.level) << c.calls << " of " << c.most;
  }
}

// A column between the calls and the bars, right-aligned under its heading; a row with
// neither an entry there nor a bar ends at its count.
TEST(Render, MoreColumn) {
  Report report{
      "YEARLY", "Title",
      "Covers", "Year",
      "year",   {{"2026", 8, "+100.0%"}, {"2025", 4, ""}, {"2024", 0, "-100.0%"}, {"2023", 0, ""}},
      "Change"};
  EXPECT_EQ(Render(report, 4, Flavour::kText),
            "Title\r\nCovers\r\n\r\n"
            "Year Calls  Change\r\n"
            "2026     8 +100.0% ####\r\n"
            "2025     4         ##\r\n"
            "2024     0 -100.0%\r\n"
            "2023     0\r\n"
            "\r\n"
            "Total calls: 12\r\nAverage per year: 3.0\r\nBusiest year: 2026 with 8 calls\r\n");
}

// BUSY's map from a report's 168 rows, Monday 00:00 first: the cell of row `day` * 24 +
// `hour`, each filled as `calls` says.
Report WeekMap(const std::vector<std::tuple<std::size_t, std::size_t, std::int64_t>>& calls,
               std::string title = "Test BBS - busy hours of the week") {
  static constexpr const char* kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};
  Report report{"BUSY", std::move(title), "52 weeks", "Hour", "hour", {}, "", Layout::kWeekMap};
  for (std::size_t cell = 0; cell < kWeekdays * kHours; ++cell) {
    const std::size_t hour = cell % kHours;
    report.rows.push_back({std::string(kDays[cell / kHours]) + (hour < 10 ? " 0" : " ") +
                               std::to_string(hour) + ":00",
                           0});
  }
  for (const auto& [day, hour, count] : calls) report.rows[day * kHours + hour].calls = count;
  return report;
}

const std::string kHoursHeader =
    "    00 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18 19 20 21 22 23";

// Weekdays down, hours across, two characters a cell at its level, no blanks after the
// last cell with calls; the same map in each form, whatever the bar width.
TEST(Render, WeekMap) {
  // The corners, and a cell at each level: 8 is the busiest.
  const Report report = WeekMap({{0, 0, 8}, {0, 23, 6}, {2, 11, 1}, {6, 0, 4}, {6, 23, 2}});
  const std::string gap(66, ' ');
  // The map's text with `glyphs`, the five levels' characters.
  const auto map = [&gap](const std::string& glyphs) {
    const auto cell = [&glyphs](int level) { return std::string(2, glyphs[level]); };
    return "Test BBS - busy hours of the week\r\n52 weeks\r\n\r\n" + kHoursHeader + "\r\n" +
           "Mon " + cell(4) + gap + " " + cell(4) + "\r\nTue\r\nWed" + std::string(33, ' ') + " " +
           cell(1) + "\r\nThu\r\nFri\r\nSat\r\nSun " + cell(3) + gap + " " + cell(2) +
           "\r\nShare of the busiest hour: " + cell(1) + " less  " + cell(2) + " 25%+  " + cell(3) +
           " 50%+  " + cell(4) +
           " 75%+  blank: none\r\n\r\n"
           "Total calls: 21\r\nAverage per hour: 0.1\r\nBusiest hour: Monday 00:00 with 8 "
           "calls\r\n";
  };
  const std::string text = map(" .:o#");
  for (const int bar_width : {10, 60}) EXPECT_EQ(Render(report, bar_width, Flavour::kText), text);
  const std::string asc = map(" \xB0\xB1\xB2\xDB");
  EXPECT_EQ(Render(report, 10, Flavour::kCp437), asc);
  const std::string ans = Render(report, 10, Flavour::kAnsi);
  EXPECT_EQ(Visible(ans), asc);
  EXPECT_NE(ans.find("\x1B[0;37mSun \x1B[1;33m\xB2\xB2" + gap + " \x1B[1;32m\xB1\xB1\r\n"),
            std::string::npos)
      << Escaped(ans);
  EXPECT_NE(ans.find("\x1B[0;37mWed" + std::string(33, ' ') + " \x1B[0;36m\xB0\xB0\r\n"),
            std::string::npos)
      << Escaped(ans);
  EXPECT_TRUE(ans.ends_with("\r\n\x1B[0m"));
}

// A map without calls: the weekdays alone, the legend, and no busiest hour; a title too
// long for a line is cut at column 79.
TEST(Render, WeekMapWithoutCalls) {
  const Report report = WeekMap({}, std::string(90, 'T'));
  const std::vector<std::string> lines = LinesOf(Render(report, 50, Flavour::kCp437));
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], std::string(79, 'T'));
  EXPECT_EQ(lines[3], kHoursHeader);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 11),
            (std::vector<std::string>{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 13, lines.end()),
            (std::vector<std::string>{"Total calls: 0", "Average per hour: 0.0",
                                      "Busiest hour: none, no calls"}));
}

}  // namespace
}  // namespace kestrix
