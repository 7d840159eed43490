// Dates as the reports show them (MM/DD/YYYY) and as the database and the web pages' facts
// keep them (YYYY-MM-DD), and the time of day as the web pages show it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

using Date = std::chrono::year_month_day;

// No call, no answer to HOURLY QUERY and no --today is dated earlier: the reports reach two
// years back from today, and every date they show keeps four digits.
inline constexpr std::chrono::year kFirstYear{1900};

// "MM/DD/YYYY", also with one-digit month or day; surrounding blanks are ignored. The year
// is kFirstYear or later.
std::optional<Date> ParseUsDate(std::string_view text);
// "YYYY-MM-DD".
std::optional<Date> ParseIsoDate(std::string_view text);
// Why the text is no date of that form from kFirstYear on ("February 1994 has no day
// 30"); empty when it is one.
std::string UsDateProblem(std::string_view text);
std::string IsoDateProblem(std::string_view text);

std::string UsDate(Date date);                               // 12/21/2026
std::string IsoDate(Date date);                              // 2026-12-21
std::string UsMonth(std::chrono::year_month month);          // 12/2026
std::string IsoMonth(std::chrono::year_month month);         // 2026-12
std::string_view WeekdayName(Date date);                     // Mon
std::string_view FullWeekdayName(std::chrono::weekday day);  // Monday
std::string_view MonthName(std::chrono::month month);        // December
std::string ClockTime(unsigned hour, unsigned minute);       // 13:28

inline Date AddDays(Date date, int days) {
  return Date{std::chrono::sys_days{date} + std::chrono::days{days}};
}
inline Date LastDayOf(std::chrono::year_month month) { return Date{month / std::chrono::last}; }

}  // namespace kestrix
