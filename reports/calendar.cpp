/*
 * Reads dates from two written forms, says why a text is not a date, and writes dates, months and
 * times back as text. Each reader first splits its text into Fields; DateOf then makes the date
 * and ProblemOf the explanation, both through Problem, so their verdicts agree. The exception is
 * ParseIsoDate, which leaves out the kFirstYear limit that IsoDateProblem applies.
 */
#include "calendar.h"

#include <array>
#include <cstdio>

#include "text.h"

namespace kestrix {

namespace {

using namespace std::chrono;

// Digits only, one to `most` of them.
std::optional<int> Number(std::string_view text, std::size_t most) {
  // The limit on length also keeps the sum below from overflowing, as callers ask for 4 digits at
  // most. Signs and blanks fail the digit test.
  if (text.empty() || text.size() > most) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Why these fields are no date the reports can show; empty when they are one.
std::string Problem(int y, int m, int d, bool floor = true) {
  // The month is tested first because MonthName, used below, indexes its table with it.
  if (m < 1 || m > 12) return "there is no month " + std::to_string(m);
  const Date date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // Leap years are settled here: 02/29/1900 gives "February 1900 has no day 29".
  if (!date.ok()) {
    return std::string(MonthName(month{static_cast<unsigned>(m)})) + " " + std::to_string(y) +
           " has no day " + std::to_string(d);
  }
  if (floor && date.year() < kFirstYear) return "no date before the year 1900 is counted";
  return {};
}

// A field is empty when its text was not a number of the allowed length. Whole() thus tells a text
// of the wrong form from a well-formed date that does not exist.
struct Fields {
  std::optional<int> y, m, d;
  bool Whole() const { return y && m && d; }
};

Fields UsFields(std::string_view text) {
  text = Trim(text);
  const auto first = text.find('/');
  // When there is no first slash, the search starts at npos and finds nothing; npos + 1 would wrap
  // round to 0.
  const auto second = text.find('/', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return {};
  const std::string_view year_text = text.substr(second + 1);
  // A two-digit year is refused rather than read as a year of the first century. A third slash
  // fails here too, since it makes this part longer than four characters or leaves a non-digit for
  // Number to refuse.
  if (year_text.size() != 4) return {};
  return {Number(year_text, 4), Number(text.substr(0, first), 2),
          Number(text.substr(first + 1, second - first - 1), 2)};
}

// Unlike UsFields, this trims nothing and wants both digits of month and day. The length is tested
// first, so the fixed positions exist.
Fields IsoFields(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return {};
  return {Number(text.substr(0, 4), 4), Number(text.substr(5, 2), 2), Number(text.substr(8, 2), 2)};
}

std::optional<Date> DateOf(const Fields& fields, bool floor = true) {
  if (!fields.Whole() || !Problem(*fields.y, *fields.m, *fields.d, floor).empty()) {
    return std::nullopt;
  }
  return Date{year{*fields.y}, month{static_cast<unsigned>(*fields.m)},
              day{static_cast<unsigned>(*fields.d)}};
}

std::string ProblemOf(const Fields& fields, const char* form) {
  if (!fields.Whole()) return std::string("not a date of the form ") + form;
  return Problem(*fields.y, *fields.m, *fields.d);
}

}  // namespace

std::optional<Date> ParseUsDate(std::string_view text) { return DateOf(UsFields(text)); }

// Dates before kFirstYear are returned as well; a caller that must refuse them asks IsoDateProblem
// first.
std::optional<Date> ParseIsoDate(std::string_view text) {
  return DateOf(IsoFields(text), /*floor=*/false);
}

std::string UsDateProblem(std::string_view text) { return ProblemOf(UsFields(text), "MM/DD/YYYY"); }

std::string IsoDateProblem(std::string_view text) {
  return ProblemOf(IsoFields(text), "YYYY-MM-DD");
}

std::string UsDate(Date date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u/%02u/%04d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
  return text;
}

// Fixed widths with the year first make these texts sort in date order for years 0 to 9999.
std::string IsoDate(Date date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string UsMonth(year_month month) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u/%04d", static_cast<unsigned>(month.month()),
                static_cast<int>(month.year()));
  return text;
}

std::string IsoMonth(year_month month) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u", static_cast<int>(month.year()),
                static_cast<unsigned>(month.month()));
  return text;
}

// The values are not checked, only padded: 9 and 5 give "09:05". The buffer has room for the
// longest unsigned numbers.
std::string ClockTime(unsigned hour, unsigned minute) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u", hour, minute);
  return text;
}

std::string_view WeekdayName(Date date) {
  static constexpr std::array<std::string_view, 7> kNames = {"Sun", "Mon", "Tue", "Wed",
                                                             "Thu", "Fri", "Sat"};
  // c_encoding counts from Sunday as 0 to Saturday as 6, hence the order of the names.
  return kNames[weekday{sys_days{date}}.c_encoding()];
}

std::string_view FullWeekdayName(weekday day) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return kNames[day.c_encoding()];
}

// The month must be 1 to 12, as it indexes the table unchecked. The view returned points to a
// literal and stays valid.
std::string_view MonthName(month m) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  return kNames[static_cast<unsigned>(m) - 1];
}

}  // namespace kestrix
