// The calls per hour of a range of dates, as HOURLY reports them: the whole months of the
// range come from the monthly totals and the days around them from the counts, and
// together they must give the calls of exactly the days from the first to the last.
#include <array>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reports/calendar.h"
#include "reports/call_line.h"
#include "reports/database.h"
#include "testkit/test_files.h"

namespace kestrix {
namespace {

using namespace std::chrono;
using testing::TempDir;

Date D(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, day{d}}; }

struct Call {
  Date date;
  int hour;
  std::int64_t count;
};

// As COLLECT adds a batch: each date once, with its hours.
void AddBatch(Database& db, const std::vector<Call>& calls) {
  std::map<std::int32_t, std::array<std::int64_t, 24>> days;
  for (const Call& call : calls) {
    days[DayNumber(call.date)][static_cast<std::size_t>(call.hour)] += call.count;
  }
  std::vector<DateCalls> dates;
  for (const auto& [day_number, hours] : days) dates.push_back(DateCalls{day_number, hours});
  Database::Transaction add(db);
  db.AddCalls(dates);
  add.Commit();
}

// Each count a power of two of its own, so that a sum tells which calls it holds.
const std::vector<Call> kFirstBatch = {
    {D(1994, 1, 31), 23, 1}, {D(1994, 2, 1), 0, 2},  {D(1994, 2, 14), 7, 4},
    {D(1994, 2, 28), 23, 8}, {D(1994, 3, 1), 0, 16},
};
const std::vector<Call> kSecondBatch = {
    {D(1994, 2, 14), 23, 32},   {D(1994, 3, 15), 12, 64},  {D(1994, 3, 31), 23, 128},
    {D(1994, 4, 1), 0, 256},    {D(1994, 12, 31), 5, 512}, {D(1995, 1, 1), 5, 1024},
    {D(1996, 2, 29), 23, 2048}, {D(1996, 3, 1), 0, 4096},
};

struct HoursCase {
  const char* name;
  Date first, last;
  std::map<int, std::int64_t> calls;  // by hour; the other hours have none
};

TEST(CallsPerHour, ExactlyTheDaysOfTheRange) {
  TempDir dir;
  Database db((dir / "KESTRIX.DB").string(), /*create=*/true);
  AddBatch(db, kFirstBatch);
  AddBatch(db, kSecondBatch);

  const std::vector<HoursCase> cases = {
      {"one day with calls", D(1994, 2, 14), D(1994, 2, 14), {{7, 4}, {23, 32}}},
      {"one day without calls", D(1994, 2, 15), D(1994, 2, 15), {}},
      {"days inside a month, its first and last left out",
       D(1994, 2, 2),
       D(1994, 2, 27),
       {{7, 4}, {23, 32}}},
      {"a month's first day to a day inside it",
       D(1994, 2, 1),
       D(1994, 2, 14),
       {{0, 2}, {7, 4}, {23, 32}}},
      {"a day inside a month to its last day", D(1994, 2, 14), D(1994, 2, 28), {{7, 4}, {23, 40}}},
      {"one whole month", D(1994, 2, 1), D(1994, 2, 28), {{0, 2}, {7, 4}, {23, 40}}},
      {"a whole month and the day on each side",
       D(1994, 1, 31),
       D(1994, 3, 1),
       {{0, 18}, {7, 4}, {23, 41}}},
      {"the day after a month's first to the end of the next month",
       D(1994, 2, 2),
       D(1994, 3, 31),
       {{0, 16}, {7, 4}, {12, 64}, {23, 168}}},
      {"a whole month to the day before the next one's last",
       D(1994, 2, 1),
       D(1994, 3, 30),
       {{0, 18}, {7, 4}, {12, 64}, {23, 40}}},
      {"two whole months", D(1994, 2, 1), D(1994, 3, 31), {{0, 18}, {7, 4}, {12, 64}, {23, 168}}},
      {"across a year's end", D(1994, 12, 31), D(1995, 1, 1), {{5, 1536}}},
      {"two whole years",
       D(1994, 1, 1),
       D(1995, 12, 31),
       {{0, 274}, {5, 1536}, {7, 4}, {12, 64}, {23, 169}}},
      {"whole years before any call", D(1990, 1, 1), D(1993, 12, 31), {}},
      {"a whole month after every call", D(1997, 1, 1), D(1997, 1, 31), {}},
      {"a leap day alone", D(1996, 2, 29), D(1996, 2, 29), {{23, 2048}}},
      {"a leap year's whole February", D(1996, 2, 1), D(1996, 2, 29), {{23, 2048}}},
      {"a leap year's February less its leap day", D(1996, 2, 1), D(1996, 2, 28), {}},
      {"a leap day and the day after", D(1996, 2, 29), D(1996, 3, 1), {{0, 4096}, {23, 2048}}},
  };
  for (const HoursCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + IsoDate(c.first) + " to " + IsoDate(c.last));
    std::vector<std::int64_t> expected(24, 0);
    for (const auto& [hour, count] : c.calls) expected[static_cast<std::size_t>(hour)] = count;
    EXPECT_EQ(db.CallsPerHour(c.first, c.last), expected);
  }
}

}  // namespace
}  // namespace kestrix
