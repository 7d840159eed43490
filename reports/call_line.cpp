#include "call_line.h"

#include <array>

namespace kestrix {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int Digit(char c) { return c - '0'; }

// Two characters: two digits, or a space and a digit; -1 for anything else.
int TwoPlaces(const char* p) {
  if (!IsDigit(p[1])) return -1;
  if (p[0] == ' ') return Digit(p[1]);
  return IsDigit(p[0]) ? Digit(p[0]) * 10 + Digit(p[1]) : -1;
}

// 1-12 from two digits or an English three-letter name in any case; 0 for anything else
// (a month 00 or 13 is caught with the date).
unsigned MonthNumber(std::string_view text) {
  if (text.size() == 2) {
    return IsDigit(text[0]) && IsDigit(text[1])
               ? static_cast<unsigned>(Digit(text[0]) * 10 + Digit(text[1]))
               : 0;
  }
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
  return 0;
}

}  // namespace

std::optional<CallTime> ParseCallLine(std::string_view line) {
  // A month of two or three characters, then "/DD/YYYY,HH".
  if (line.size() != 13 && line.size() != 14) return std::nullopt;
  const char* const rest = line.data() + line.size() - 11;
  if (rest[0] != '/' || rest[3] != '/' || rest[8] != ',') return std::nullopt;
  if (!IsDigit(rest[4]) || !IsDigit(rest[5]) || !IsDigit(rest[6]) || !IsDigit(rest[7])) {
    return std::nullopt;
  }
  const unsigned month = MonthNumber(line.substr(0, line.size() - 11));
  const int day = TwoPlaces(rest + 1);
  const int hour = TwoPlaces(rest + 9);
  if (month == 0 || day < 0 || hour < 0 || hour > 23) return std::nullopt;
  const int year =
      Digit(rest[4]) * 1000 + Digit(rest[5]) * 100 + Digit(rest[6]) * 10 + Digit(rest[7]);
  const Date date{std::chrono::year{year}, std::chrono::month{month},
                  std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok() || date.year() < kFirstYear) return std::nullopt;
  return CallTime{date, hour};
}

}  // namespace kestrix
