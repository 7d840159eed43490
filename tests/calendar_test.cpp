// The dates of the report program: the MM/DD/YYYY an operator types for HOURLY QUERY, the
// YYYY-MM-DD of --today and of the database, and the names and sums the reports show.
#include "reports/calendar.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/test_files.h"

namespace kestrix {
namespace {

using namespace std::chrono;
using testing::Escaped;

// Nothing is checked here: D(1994, 2, 30) would compile and hold a date that does not exist, so
// the expected values must be real dates.
Date D(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, day{d}}; }

// One row of the two parser tests; the name says what the row is about and appears only in the
// failure trace.
struct ParseCase {
  const char* name;
  std::string text;
  std::optional<Date> date;  // nullopt: refused
};

// The rows pin the form down from both sides: one or two digits for month and day, exactly four
// for the year, blanks and tabs dropped at the ends but refused inside, and years from 1900 to
// 9999.
TEST(ParseUsDate, EveryFormAndEveryRefusal) {
  // Some refusals differ from an accepted row in one point only. 02/29/1900 fails because 1900
  // divides by 100 but not by 400, while 2/29/2000 passes; 12/31/1899 is a real date and fails for
  // its year alone.
  const std::vector<ParseCase> cases = {
      {"two-digit month and day", "02/22/1994", D(1994, 2, 22)},
      {"one-digit month and day", "2/3/1994", D(1994, 2, 3)},
      {"one-digit month", "2/22/1994", D(1994, 2, 22)},
      {"one-digit day", "12/3/1994", D(1994, 12, 3)},
      {"blanks around", "  2/22/1994 ", D(1994, 2, 22)},
      {"tabs around", "\t02/22/1994\t", D(1994, 2, 22)},
      {"the leap day of a leap year", "02/29/1996", D(1996, 2, 29)},
      {"the leap day of 2000", "2/29/2000", D(2000, 2, 29)},
      {"the first day of 1900", "01/01/1900", D(1900, 1, 1)},
      {"the last day of 9999", "12/31/9999", D(9999, 12, 31)},
      {"nothing", "", std::nullopt},
      {"blanks only", "   ", std::nullopt},
      {"a word", "soon", std::nullopt},
      {"one slash", "02/1994", std::nullopt},
      {"no month", "/22/1994", std::nullopt},
      {"no day", "02//1994", std::nullopt},
      {"no year", "02/22/", std::nullopt},
      {"February 30", "02/30/1994", std::nullopt},
      {"April 31", "4/31/1994", std::nullopt},
      {"the leap day of a common year", "02/29/1993", std::nullopt},
      {"the leap day of 1900", "02/29/1900", std::nullopt},
      {"month 13", "13/01/1994", std::nullopt},
      {"month 00", "00/01/1994", std::nullopt},
      {"day 00", "01/00/1994", std::nullopt},
      {"day 32", "01/32/1994", std::nullopt},
      {"a three-digit month", "002/22/1994", std::nullopt},
      {"a three-digit day", "02/022/1994", std::nullopt},
      {"a two-digit year", "02/22/94", std::nullopt},
      {"a five-digit year", "02/22/01994", std::nullopt},
      {"the last day before 1900", "12/31/1899", std::nullopt},
      {"year 0000", "01/01/0000", std::nullopt},
      {"a blank inside", "02 /22/1994", std::nullopt},
      {"a blank before the year", "02/22/ 1994", std::nullopt},
      {"a third slash", "02/22/1994/", std::nullopt},
      {"a sign", "+2/22/1994", std::nullopt},
      {"a letter in the year", "02/22/19x4", std::nullopt},
      {"hyphens", "02-22-1994", std::nullopt},
      {"the database's form", "1994-02-22", std::nullopt},
      {"a CR left at the end", "02/22/1994\r", std::nullopt},
      {"a month name", "Feb/22/1994", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    // Escaped shows the tabs and the CR that some rows carry, which would otherwise be invisible
    // or spoil the message.
    SCOPED_TRACE(std::string(c.name) + ": " + Escaped(c.text));
    // Optionals are compared, so a refused good date and an accepted bad one both fail. EXPECT
    // lets the remaining rows run.
    EXPECT_EQ(ParseUsDate(c.text), c.date);
  }
}

// The year's floor is for the callers to apply: --today and the database both read this
// form, and only --today refuses a year before 1900.
TEST(ParseIsoDate, EveryFormAndEveryRefusal) {
  // Unlike the operator's form, this one takes no blanks around it and no short fields. Several
  // refused rows, such as "1994-1-030", "-994-01-03" and "1994-01-+3", are ten characters long
  // like a good date, so a check of the length alone would let them through to the digits.
  const std::vector<ParseCase> cases = {
      {"a date", "1994-01-03", D(1994, 1, 3)},
      {"the leap day of 2000", "2000-02-29", D(2000, 2, 29)},
      {"the first day of 1900", "1900-01-01", D(1900, 1, 1)},
      {"a year before 1900", "1899-12-31", D(1899, 12, 31)},
      {"the last day of 9999", "9999-12-31", D(9999, 12, 31)},
      {"nothing", "", std::nullopt},
      {"a day that does not exist", "1994-02-30", std::nullopt},
      {"the leap day of 1900", "1900-02-29", std::nullopt},
      {"the leap day of a common year", "1993-02-29", std::nullopt},
      {"month 13", "1994-13-01", std::nullopt},
      {"month 00", "1994-00-10", std::nullopt},
      {"day 00", "1994-01-00", std::nullopt},
      {"day 32", "1994-01-32", std::nullopt},
      {"a one-digit month", "1994-1-03", std::nullopt},
      {"a one-digit month, made up to length", "1994-1-030", std::nullopt},
      {"a two-digit year", "94-01-03", std::nullopt},
      {"the operator's form", "01/03/1994", std::nullopt},
      {"slashes", "1994/01/03", std::nullopt},
      {"a slash for the first hyphen", "1994/01-03", std::nullopt},
      {"a slash for the second hyphen", "1994-01/03", std::nullopt},
      {"a blank before", " 1994-01-03", std::nullopt},
      {"a blank after", "1994-01-03 ", std::nullopt},
      {"a letter in the year", "19a4-01-03", std::nullopt},
      {"a letter in the month", "1994-0a-03", std::nullopt},
      {"a negative year", "-994-01-03", std::nullopt},
      {"a sign before the day", "1994-01-+3", std::nullopt},
      {"a time after the date", "1994-01-03T10", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + Escaped(c.text));
    EXPECT_EQ(ParseIsoDate(c.text), c.date);
  }
}

// The expected texts are written out rather than computed, so a mistake shared by the functions
// cannot hide. The rows include both ends of the accepted years and two leap days, where a weekday
// count is most easily a day off.
TEST(Calendar, DatesAndMonthsAsShown) {
  const struct {
    Date date;
    std::string us, iso, us_month, iso_month, weekday, month_name;
  } cases[] = {
      {D(1900, 1, 1), "01/01/1900", "1900-01-01", "01/1900", "1900-01", "Mon", "January"},
      {D(1970, 1, 1), "01/01/1970", "1970-01-01", "01/1970", "1970-01", "Thu", "January"},
      {D(1994, 1, 3), "01/03/1994", "1994-01-03", "01/1994", "1994-01", "Mon", "January"},
      {D(1996, 2, 29), "02/29/1996", "1996-02-29", "02/1996", "1996-02", "Thu", "February"},
      {D(2000, 2, 29), "02/29/2000", "2000-02-29", "02/2000", "2000-02", "Tue", "February"},
      {D(2026, 12, 21), "12/21/2026", "2026-12-21", "12/2026", "2026-12", "Mon", "December"},
      {D(9999, 12, 31), "12/31/9999", "9999-12-31", "12/9999", "9999-12", "Fri", "December"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iso);
    EXPECT_EQ(UsDate(c.date), c.us);
    EXPECT_EQ(IsoDate(c.date), c.iso);
    // The slash is the chrono operator that joins a year and a month into one value, not a
    // division.
    EXPECT_EQ(UsMonth(c.date.year() / c.date.month()), c.us_month);
    EXPECT_EQ(IsoMonth(c.date.year() / c.date.month()), c.iso_month);
    EXPECT_EQ(WeekdayName(c.date), c.weekday);
    EXPECT_EQ(MonthName(c.date.month()), c.month_name);
  }
  const char* const names[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
  // Months count from 1 and the array from 0: month 1 is names[0], "January".
  for (unsigned m = 1; m <= 12; ++m) EXPECT_EQ(MonthName(month{m}), names[m - 1]);
  // A week from a Sunday names each day once, in order.
  const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // January 2, 1994 is the Sunday before the Monday in the table above; i = 6 reaches January 8, a
  // Saturday.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(WeekdayName(AddDays(D(1994, 1, 2), i)), days[i]);
}

// Every date the reports can show reads back as itself in both forms, and each form is
// ten characters: the columns of the reports and the database's text order rely on it.
TEST(Calendar, EveryDateReadsBack) {
  // The span holds 1900 and 2100, which have no leap day, and 2000, which has one: 73,414 dates in
  // all. The walk itself leans on AddDays, so a step that skipped dates would leave them untried
  // here; the tests of AddDays below guard that.
  for (Date date = D(1900, 1, 1); date <= D(2100, 12, 31); date = AddDays(date, 1)) {
    const std::string us = UsDate(date);
    const std::string iso = IsoDate(date);
    // The length needs its own check, because ParseUsDate also takes 2/3/1994: a date written
    // without its zeros would still read back. ASSERT ends the test at the first bad date instead
    // of reporting thousands.
    ASSERT_EQ(us.size(), 10u) << us;
    ASSERT_EQ(iso.size(), 10u) << iso;
    // A refusal fails here too, since an empty optional equals no date.
    ASSERT_EQ(ParseUsDate(us), date) << us;
    ASSERT_EQ(ParseIsoDate(iso), date) << iso;
  }
}

// Hour and minute are both padded to two digits on a 24-hour clock, from midnight as 00:00 to
// 23:59.
TEST(Calendar, ClockTimes) {
  EXPECT_EQ(ClockTime(0, 0), "00:00");
  EXPECT_EQ(ClockTime(9, 5), "09:05");
  EXPECT_EQ(ClockTime(13, 28), "13:28");
  EXPECT_EQ(ClockTime(23, 59), "23:59");
}

// Steps are tried over a year's end in both directions, over the end of February with and without
// a leap day, and with zero, which must give the same date back.
TEST(Calendar, DaysAddedAndMonthEnds) {
  EXPECT_EQ(AddDays(D(1993, 12, 31), 1), D(1994, 1, 1));
  EXPECT_EQ(AddDays(D(1994, 1, 1), -1), D(1993, 12, 31));
  EXPECT_EQ(AddDays(D(1996, 2, 28), 1), D(1996, 2, 29));
  EXPECT_EQ(AddDays(D(1900, 2, 28), 1), D(1900, 3, 1));
  // A longer step back over the year's end: 3 days from January 3 reach December 31, and the other
  // 21 reach December 10.
  EXPECT_EQ(AddDays(D(1994, 1, 3), -24), D(1993, 12, 10));
  EXPECT_EQ(AddDays(D(1994, 3, 2), 0), D(1994, 3, 2));
  // February appears under each leap year rule: 1993 is common, 1996 divides by 4, 1900 by 100 and
  // 2000 by 400. The four months of 30 days follow, with January and December for 31; December is
  // the month whose successor lies in the next year.
  const struct {
    int year;
    unsigned month, last;
  } ends[] = {{1900, 2, 28}, {1996, 2, 29}, {2000, 2, 29}, {1993, 2, 28},  {1994, 1, 31},
              {1994, 4, 30}, {1994, 6, 30}, {1994, 9, 30}, {1994, 11, 30}, {1994, 12, 31}};
  for (const auto& e : ends) {
    // The rows have no name, so the month and year are added to the message to tell which one
    // failed.
    EXPECT_EQ(LastDayOf(year{e.year} / month{e.month}), D(e.year, e.month, e.last))
        << e.month << "/" << e.year;
  }
}

}  // namespace
}  // namespace kestrix
