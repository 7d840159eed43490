#include "call_line.h"

#include <array>

namespace kestrix {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Two characters: two digits, or a space and a digit.
std::optional<unsigned> TwoPlaces(std::string_view text) {
  if (text.size() != 2 || !IsDigit(text[1])) return std::nullopt;
  if (text[0] == ' ') return static_cast<unsigned>(text[1] - '0');
  if (!IsDigit(text[0])) return std::nullopt;
  return static_cast<unsigned>((text[0] - '0') * 10 + (text[1] - '0'));
}

std::optional<unsigned> MonthNumber(std::string_view text) {
  if (text.size() == 2) {
    if (!IsDigit(text[0]) || !IsDigit(text[1])) return std::nullopt;
    return static_cast<unsigned>((text[0] - '0') * 10 + (text[1] - '0'));
  }
  if (text.size() != 3) return std::nullopt;
  static constexpr std::array<std::string_view, 12> kNames = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  char lower[3];
  for (int i = 0; i < 3; ++i) {
    const char c = text[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (unsigned i = 0; i < kNames.size(); ++i) {
    if (std::string_view(lower, 3) == kNames[i]) return i + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CallTime> ParseCallLine(std::string_view line) {
  // Fixed after the month: "/DD/YYYY,HH", 11 characters.
  const std::size_t slash = line.find('/');
  if (slash == std::string_view::npos || line.size() != slash + 11) return std::nullopt;
  const std::string_view rest = line.substr(slash);
  if (rest[3] != '/' || rest[8] != ',') return std::nullopt;
  for (std::size_t i = 4; i < 8; ++i) {
    if (!IsDigit(rest[i])) return std::nullopt;
  }
  const auto month = MonthNumber(line.substr(0, slash));
  const auto day = TwoPlaces(rest.substr(1, 2));
  const auto hour = TwoPlaces(rest.substr(9, 2));
  if (!month || !day || !hour || *hour > 23) return std::nullopt;
  const int year = (rest[4] - '0') * 1000 + (rest[5] - '0') * 100 + (rest[6] - '0') * 10 +
                   (rest[7] - '0');
  const Date date{std::chrono::year{year}, std::chrono::month{*month}, std::chrono::day{*day}};
  if (!date.ok()) return std::nullopt;
  return CallTime{date, static_cast<int>(*hour)};
}

}  // namespace kestrix
