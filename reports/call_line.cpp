#include "call_line.h"

#include <array>
#include <bit>
#include <cstring>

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

// A record is read as two overlapping words, bytes 0-7 and 7-14, each byte compared with
// what it must be at once: a digit position must hold 0-9 after XOR with '0', a
// separator position 0 after XOR with its separator.
using Word = std::uint64_t;
using WordBytes = std::array<unsigned char, 8>;

constexpr Word WordOf(std::string_view text) {
  WordBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(text[i]);
  return std::bit_cast<Word>(bytes);
}

// Per byte: 0x7F less the largest value the byte may have after the XOR, so that adding
// it sets the byte's top bit exactly when the value is larger.
constexpr Word LimitsOf(std::string_view pattern) {
  WordBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern[i] == '0' ? 0x7F - 9 : 0x7F;
  return std::bit_cast<Word>(bytes);
}

constexpr std::string_view kFirstHalf = "00/00/00";     // bytes 0-7: MM/DD/YY
constexpr std::string_view kSecondHalf = "000,00\r\n";  // bytes 7-14: YYY,HH CR LF
constexpr Word kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr Word kHigh = 0x8080808080808080ULL;

struct Half {
  Word pattern;
  Word limits;
};
constexpr Half kFirst{WordOf(kFirstHalf), LimitsOf(kFirstHalf)};
constexpr Half kSecond{WordOf(kSecondHalf), LimitsOf(kSecondHalf)};

// The word's bytes less the pattern's, or nullopt when one is out of its range.
std::optional<WordBytes> Values(const char* at, const Half& half) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  const Word x = word ^ half.pattern;
  // Bytes with the top bit set are caught by x itself; the rest cannot carry.
  if ((((x & kLow7) + half.limits) | x) & kHigh) return std::nullopt;
  return std::bit_cast<WordBytes>(x);
}

constexpr bool IsLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Days since 1970-01-01 of a date of the Gregorian calendar (H. Hinnant's algorithm).
constexpr std::int32_t DaysFromCivil(int year, unsigned month, unsigned day) {
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int32_t>(doe) - 719468;
}

}  // namespace

std::int32_t DayNumber(Date date) {
  return static_cast<std::int32_t>(std::chrono::sys_days{date}.time_since_epoch().count());
}

Date DateOfDayNumber(std::int32_t day) {
  return Date{std::chrono::sys_days{std::chrono::days{day}}};
}

std::optional<CallSlot> ParseRecord(const char* record) {
  const std::optional<WordBytes> first = Values(record, kFirst);
  if (!first) return std::nullopt;
  const std::optional<WordBytes> second = Values(record + 7, kSecond);
  if (!second) return std::nullopt;
  const WordBytes& a = *first;
  const WordBytes& b = *second;
  const unsigned month = a[0] * 10u + a[1];
  const unsigned day = a[3] * 10u + a[4];
  const int year = a[6] * 1000 + a[7] * 100 + b[1] * 10 + b[2];
  const int hour = b[4] * 10 + b[5];
  static constexpr unsigned char kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || hour > 23 || year < static_cast<int>(kFirstYear)) {
    return std::nullopt;
  }
  const unsigned days_in = kDaysIn[month - 1] + (month == 2 && IsLeap(year) ? 1u : 0u);
  if (day < 1 || day > days_in) return std::nullopt;
  return CallSlot{DaysFromCivil(year, month, day), hour};
}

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
