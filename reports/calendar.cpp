#include "calendar.h"

#include <array>
#include <cstdio>

#include "text.h"

namespace kestrix {

namespace {

using namespace std::chrono;

// Digits only, one to `most` of them.
std::optional<int> Number(std::string_view text, std::size_t most) {
  if (text.empty() || text.size() > most) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<Date> Make(std::optional<int> y, std::optional<int> m, std::optional<int> d) {
  if (!y || !m || !d) return std::nullopt;
  const Date date{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

std::optional<Date> ParseUsDate(std::string_view text) {
  text = Trim(text);
  const auto first = text.find('/');
  const auto second = text.find('/', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  const std::string_view year_text = text.substr(second + 1);
  if (year_text.size() != 4) return std::nullopt;
  const auto date = Make(Number(year_text, 4), Number(text.substr(0, first), 2),
                         Number(text.substr(first + 1, second - first - 1), 2));
  if (date && date->year() < kFirstYear) return std::nullopt;
  return date;
}

std::optional<Date> ParseIsoDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  return Make(Number(text.substr(0, 4), 4), Number(text.substr(5, 2), 2),
              Number(text.substr(8, 2), 2));
}

std::string UsDate(Date date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u/%02u/%04d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
  return text;
}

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

std::string_view WeekdayName(Date date) {
  static constexpr std::array<std::string_view, 7> kNames = {"Sun", "Mon", "Tue", "Wed",
                                                             "Thu", "Fri", "Sat"};
  return kNames[weekday{sys_days{date}}.c_encoding()];
}

std::string_view MonthName(month m) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  return kNames[static_cast<unsigned>(m) - 1];
}

}  // namespace kestrix
