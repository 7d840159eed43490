// The reports' names and HOURLY's ranges, which the command line, the reports and the
// index all read from here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>

namespace kestrix {

inline constexpr char kDailyBaseName[] = "DAILY";
inline constexpr char kMonthlyBaseName[] = "MONTHLY";
inline constexpr char kYearlyBaseName[] = "YEARLY";
inline constexpr char kWeekdayBaseName[] = "WEEKDAY";
inline constexpr char kBusyBaseName[] = "BUSY";
// Not a report: EXPORT's one file, KESTRIX.CSV in the report directory.
inline constexpr char kExportBaseName[] = "KESTRIX";

// WEEKDAY and BUSY count the 52 whole weeks that end yesterday, so that each weekday
// counts as often as every other.
inline constexpr int kWeeksCounted = 52;
// YEARLY's rows.
inline constexpr int kYearsShown = 10;

enum class Span { kDay, kWeek, kMonth, kAll, kQuery };

// A range of HOURLY: the word that asks for it, the files of its report (HOURDAY.TXT ...),
// what the report says it covers, and its line of the syntax list.
struct HourlyRange {
  Span span;
  const char* word;
  const char* base_name;
  const char* covers;   // "yesterday": "Covers yesterday."
  const char* syntax;   // after "HOURLY DAY" in the list
  const char* example;  // a line under it, or nullptr
};

inline constexpr HourlyRange kHourlyRanges[] = {
    {Span::kDay, "DAY", "HOURDAY", "yesterday", "calls by hour for yesterday", nullptr},
    {Span::kWeek, "WEEK", "HOURWEEK", "the last 7 days",
     "calls by hour for the last 7 days, starting yesterday", nullptr},
    {Span::kMonth, "MONTH", "HOURMON", "the month that holds yesterday, to yesterday",
     "calls by hour for the month that holds yesterday, to yesterday", nullptr},
    {Span::kAll, "ALL", "HOURALL", "all data collected", "calls by hour for all data collected",
     nullptr},
    {Span::kQuery, "QUERY", "HOURQRY", "the dates asked for",
     "calls by hour for a date range you enter, or give:", "HOURLY QUERY MM/DD/YYYY MM/DD/YYYY"},
};

// RangeOf finds every span in the table, once.
inline constexpr bool EachSpanOnce() {
  for (const Span span : {Span::kDay, Span::kWeek, Span::kMonth, Span::kAll, Span::kQuery}) {
    int rows = 0;
    for (const HourlyRange& range : kHourlyRanges) rows += range.span == span ? 1 : 0;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(EachSpanOnce());

inline const HourlyRange& RangeOf(Span span) {
  return *std::find_if(std::begin(kHourlyRanges), std::end(kHourlyRanges),
                       [span](const HourlyRange& range) { return range.span == span; });
}

// The reports' pages in the order the index lists them.
inline constexpr auto kIndexedPages = [] {
  std::array<const char*, 5 + std::size(kHourlyRanges)> pages{kDailyBaseName, kMonthlyBaseName};
  std::size_t at = 2;
  for (const HourlyRange& range : kHourlyRanges) pages[at++] = range.base_name;
  for (const char* base : {kYearlyBaseName, kWeekdayBaseName, kBusyBaseName}) pages[at++] = base;
  return pages;
}();

}  // namespace kestrix
