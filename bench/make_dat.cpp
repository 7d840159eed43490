// make_dat: writes an invented KESTRIX.DAT of a given number of calls, for benchmarking
// the report program's COLLECT and its reports.
//
//   make_dat LINES [YEARS] > KESTRIX.DAT      YEARS 1 to 100, default 2
//
// Each line is one call, "MM/DD/YYYY,HH" and CR LF, as kstadd writes them. The calls
// run day by day in time order over YEARS years ending on Wednesday 15 December 1999
// (two years: 16 December 1997 to 15 December 1999; `make_dat 10000000 30` spreads ten
// million calls over 16 December 1969 to 15 December 1999). The day after the end,
// 1999-12-16, is the --today= that makes every report cover collected days, HOURLY MONTH
// included.
//
// How many calls a day gets is the day's weight over the weight of all days, rounded so
// that the days add up to exactly LINES: weekends and Fridays are busier, winter more
// than summer, the board grows from 60 % of its final traffic to all of it over the
// years, each day varies by +-25 % and about one day in a hundred gets 0 to 10 % of its
// share (the board was down). Within a day the calls are in hour order and drawn from a
// table that peaks at 21:00 and is lowest at 05:00. Everything comes from a fixed-seed
// generator and integer arithmetic, so the same arguments always give the same bytes;
// different LINES or YEARS give different files (a smaller file is not a prefix of a
// larger one).

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "generate.h"

namespace {

__extension__ typedef unsigned __int128 Wide;

// --- Output -----------------------------------------------------------------------

class Output : public bench::BufferedOutput {
 public:
  explicit Output(int fd) : BufferedOutput(fd, "make_dat") {}
};

// --- Seeded generator (splitmix64, as make_log) -------------------------------------

using bench::Random;

// --- Calendar -----------------------------------------------------------------------

struct Date {
  int year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t DayNumber(Date d) {
  const int y = d.year - (d.month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Date FromDayNumber(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const int year =
      static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400) + (month <= 2 ? 1 : 0);
  return Date{year, month, day};
}

// 0 = Sunday; 1970-01-01 was a Thursday.
unsigned Weekday(std::int64_t day_number) {
  return static_cast<unsigned>(((day_number % 7) + 7 + 4) % 7);
}

constexpr Date kLastDay{1999, 12, 15};

// --- Weights ------------------------------------------------------------------------

// Percent of an ordinary weekday's calls, Sunday first.
constexpr unsigned kWeekdayWeight[7] = {125, 95, 95, 100, 100, 115, 130};
// Percent by month, January first: more calls in the long evenings of winter.
constexpr unsigned kMonthWeight[12] = {115, 112, 105, 98, 92, 85, 82, 85, 95, 102, 108, 112};
// Relative calls by hour of the day: quiet before dawn, busy in the evening.
constexpr unsigned kHourWeight[24] = {40, 28, 18, 12, 8,  6,  8,  12, 16, 20,  24, 26,
                                      30, 30, 32, 36, 44, 52, 64, 80, 92, 100, 90, 64};

bool ParseCount(const char* text, std::uint64_t max, std::uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v > max) return false;
  *value = v;
  return true;
}

void Two(char* at, unsigned v) {
  at[0] = static_cast<char>('0' + v / 10 % 10);
  at[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t lines = 0;
  std::uint64_t years = 2;
  if (argc < 2 || argc > 3 || !ParseCount(argv[1], 10'000'000'000u, &lines) ||
      (argc == 3 && (!ParseCount(argv[2], 100, &years) || years == 0))) {
    std::fprintf(stderr,
                 "usage: make_dat LINES [YEARS] > KESTRIX.DAT   (YEARS 1-100, default 2)\n");
    return 2;
  }

  const std::int64_t last = DayNumber(kLastDay);
  const std::int64_t first =
      DayNumber(Date{kLastDay.year - static_cast<int>(years), kLastDay.month, kLastDay.day}) + 1;
  const std::size_t days = static_cast<std::size_t>(last - first + 1);

  Random rng(0x4B45535452495844u);  // fixed seed: the same arguments give the same file

  // Each day's weight, from integers only so that every machine gives the same file.
  std::vector<std::uint64_t> weight(days);
  for (std::size_t i = 0; i < days; ++i) {
    const std::int64_t n = first + static_cast<std::int64_t>(i);
    const Date date = FromDayNumber(n);
    const std::uint64_t growth = 600 + 400 * i / (days > 1 ? days - 1 : 1);  // per mille
    std::uint64_t w =
        kWeekdayWeight[Weekday(n)] * kMonthWeight[date.month - 1] * growth * rng.Range(75, 125);
    if (rng.Range(0, 99) == 0) w = w * rng.Range(0, 10) / 100;  // the board was down
    weight[i] = w;
  }
  Wide total = 0;
  for (const std::uint64_t w : weight) total += w;
  if (total == 0) total = 1;

  unsigned hour_cumulative[24];
  unsigned hour_total = 0;
  for (int h = 0; h < 24; ++h) hour_cumulative[h] = hour_total += kHourWeight[h];

  static Output out(STDOUT_FILENO);
  Wide running = 0;
  std::uint64_t given = 0;
  char line[15] = {'M', 'M', '/', 'D', 'D', '/', 'Y', 'Y', 'Y', 'Y', ',', 'H', 'H', '\r', '\n'};
  for (std::size_t i = 0; i < days; ++i) {
    // Calls up to the end of this day: lines * (weight so far) / (all weight), so the
    // last day ends at exactly `lines`.
    running += weight[i];
    const std::uint64_t upto =
        static_cast<std::uint64_t>(static_cast<Wide>(lines) * running / total);
    const std::uint64_t today = upto - given;
    given = upto;
    if (today == 0) continue;

    std::uint64_t per_hour[24] = {};
    for (std::uint64_t c = 0; c < today; ++c) {
      const unsigned r = static_cast<unsigned>(rng.Next() % hour_total);
      int h = 0;
      while (r >= hour_cumulative[h]) ++h;
      ++per_hour[h];
    }
    const Date date = FromDayNumber(first + static_cast<std::int64_t>(i));
    Two(line, date.month);
    Two(line + 3, date.day);
    Two(line + 6, static_cast<unsigned>(date.year) / 100);
    Two(line + 8, static_cast<unsigned>(date.year) % 100);
    for (unsigned h = 0; h < 24; ++h) {
      Two(line + 11, h);
      for (std::uint64_t c = 0; c < per_hour[h]; ++c) out.Put(line, sizeof line);
    }
  }
  out.Flush();
  return 0;
}
