// Which KESTRIX.DAT lines COLLECT counts as calls, and as which date and hour: every form
// the parser takes, and every near miss it must refuse.
#include "reports/call_line.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/test_files.h"

namespace kestrix {
namespace {

using testing::Escaped;

// Built by brace lists such as Call{1994, 1, 3, 7}, so the field order is part of every table
// below. Month and day are unsigned because std::chrono::month and day are made from unsigned
// values, and because the loops pass unsigned variables, which braces would refuse to narrow to
// int.
struct Call {
  int year;
  unsigned month, day;
  int hour;
};

struct LineCase {
  const char* name;
  // A std::string rather than a C string, because some rejected lines hold a NUL byte and their
  // length must count it.
  std::string line;
  std::optional<Call> call;  // nullopt: rejected
};

// All the tests here end in this check. The parser must agree with the case on whether the line is
// a call at all, and only then are the date and hour compared.
void ExpectParsed(const LineCase& c) {
  // The cases run in loops that share these few assertions, so without the trace a failure would
  // not tell which line caused it.
  SCOPED_TRACE(std::string(c.name) + ": " + Escaped(c.line));
  const std::optional<CallTime> got = ParseCallLine(c.line);
  // ASSERT rather than EXPECT: c.call is dereferenced below, which is valid only once both sides
  // are known to hold a value. A failure leaves this function only, so the caller's loop still
  // goes on to its next case.
  ASSERT_EQ(got.has_value(), c.call.has_value());
  // Both are empty here, as the assertion above made them agree: a line rightly refused has
  // nothing more to compare.
  if (!got) return;
  EXPECT_EQ(got->date, (Date{std::chrono::year{c.call->year}, std::chrono::month{c.call->month},
                             std::chrono::day{c.call->day}}));
  EXPECT_EQ(got->hour, c.call->hour);
}

TEST(ParseCallLine, AcceptedForms) {
  const std::vector<LineCase> cases = {
      {"two-digit month and day", "01/03/1994,07", Call{1994, 1, 3, 7}},
      {"month name in lower case, space-digit day and hour", "jan/ 3/1994, 7", Call{1994, 1, 3, 7}},
      {"month name in capitals", "JAN/03/1994,07", Call{1994, 1, 3, 7}},
      {"month name in mixed case", "dEc/31/1999,23", Call{1999, 12, 31, 23}},
      {"leap day of a leap year", "02/29/1992,00", Call{1992, 2, 29, 0}},
      {"leap day of a century leap year", "Feb/29/2000,12", Call{2000, 2, 29, 12}},
      {"leap day of a year divisible by 400", "02/29/2400,01", Call{2400, 2, 29, 1}},
      {"hour zero as space-digit", "09/30/1994, 0", Call{1994, 9, 30, 0}},
      {"the first day of 1900", "01/01/1900,00", Call{1900, 1, 1, 0}},
      {"the last day of 9999", "12/31/9999,23", Call{9999, 12, 31, 23}},
      {"space-digit day 9", "11/ 9/1994,10", Call{1994, 11, 9, 10}},
      {"space-digit hour 9", "11/09/1994, 9", Call{1994, 11, 9, 9}},
      {"hour 10 after the space-digit hours", "11/09/1994,10", Call{1994, 11, 9, 10}},
      {"month 10, the first of two digits", "10/31/1994,12", Call{1994, 10, 31, 12}},
      {"the last day of a month of 30 days", "11/30/1994,12", Call{1994, 11, 30, 12}},
      {"the last day of a month of 31 days", "08/31/1994,12", Call{1994, 8, 31, 12}},
      {"February 28 of a common year", "02/28/1900,05", Call{1900, 2, 28, 5}},
  };
  for (const LineCase& c : cases) ExpectParsed(c);
}

TEST(ParseCallLine, EveryMonthByNameInAnyCase) {
  const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};
  for (unsigned month = 1; month <= 12; ++month) {
    std::string lower = names[month - 1];
    std::string upper = lower;
    // Shifts a small letter to its capital by their fixed distance in ASCII: 'j' is 106, and 106 -
    // 97 + 65 gives 74, 'J'. It holds only for a to z, which is all the names contain.
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    // Every mix of capitals and small letters: bit i set makes letter i a capital.
    for (int mix = 0; mix < 8; ++mix) {
      // Starts again from small letters for each mix, so that no capital is left over from the one
      // before. For January, mix 5 is binary 101, which raises letters 0 and 2 and gives "JaN";
      // mix 0 leaves "jan" and mix 7 gives "JAN".
      std::string name = lower;
      for (int i = 0; i < 3; ++i) {
        if ((mix >> i & 1) != 0) name[i] = upper[i];
      }
      ExpectParsed({"by name", name + "/01/1994,13", Call{1994, month, 1, 13}});
    }
    // The line takes 13 characters and its closing NUL, so 14 of the 16 bytes are used.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02u/01/1994,13", month);
    ExpectParsed({"by number", digits, Call{1994, month, 1, 13}});
  }
}

TEST(ParseCallLine, EveryHourAndNoOther) {
  // All the two-digit hours there are: 00 to 23 must be taken, and the 76 from 24 to 99 refused.
  for (int hour = 0; hour <= 99; ++hour) {
    char line[16];
    std::snprintf(line, sizeof line, "03/15/1994,%02d", hour);
    // The optional is spelled out because a plain Call and std::nullopt have no common type for
    // the conditional operator.
    ExpectParsed({"two digits", line,
                  hour <= 23 ? std::optional<Call>(Call{1994, 3, 15, hour}) : std::nullopt});
  }
  // Stops at 9, since an hour of two digits leaves no room for the blank.
  for (int hour = 0; hour <= 9; ++hour) {
    std::string line = "03/15/1994, ";
    line += std::to_string(hour);
    ExpectParsed({"space and digit", line, Call{1994, 3, 15, hour}});
  }
}

// The Gregorian rule, written out here rather than asked of <chrono>, which the parser uses.
unsigned DaysIn(int year, unsigned month) {
  // A century is a leap year only when 400 divides it: 1900 and 2100 give 28, 2000 and 2400 give
  // 29, and 1996 gives 29 by the first half of the test.
  if (month == 2) return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
  // Any other number gives 31, even month 0 or 13, so the caller must check the month's range
  // itself.
  return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

// Days 00 to 32 of months 00 to 13, in the form kstadd writes, in years on each side of the
// 1900 floor and of every leap-year rule: the parser takes exactly the dates the calendar
// has, from 1900 on.
TEST(ParseCallLine, ExactlyTheRealDatesFrom1900) {
  // 1899 must be refused for every day, being below the floor. 1900 and 2100 are century common
  // years, 2000 and 2400 century leap years, 1992 and 1996 ordinary leap years. With 14 months and
  // 33 days each, the 11 years make 5082 lines.
  for (int year : {1899, 1900, 1901, 1992, 1993, 1996, 2000, 2001, 2100, 2400, 2401}) {
    for (unsigned month = 0; month <= 13; ++month) {
      for (unsigned day = 0; day <= 32; ++day) {
        char line[16];
        std::snprintf(line, sizeof line, "%02u/%02u/%04d,12", month, day, year);
        // The month's range is tested before DaysIn is asked, as DaysIn would give months 00 and
        // 13 a length of 31 days.
        const bool real =
            year >= 1900 && month >= 1 && month <= 12 && day >= 1 && day <= DaysIn(year, month);
        ExpectParsed({"a date", line,
                      real ? std::optional<Call>(Call{year, month, day, 12}) : std::nullopt});
      }
    }
  }
}

TEST(ParseCallLine, RejectedForms) {
  // Lines with a NUL inside give their length, 13, since a string made from the literal alone
  // would end at the NUL. One such literal is split in two because "\03" would be read as a single
  // octal escape, the byte 3. In the 300-character line the first 13 characters are a valid call
  // by themselves, so the parser must judge the whole line and not just its start.
  const std::vector<LineCase> cases = {
      {"empty line", "", std::nullopt},
      {"month 13", "13/01/1994,01", std::nullopt},
      {"month 00", "00/01/1994,01", std::nullopt},
      {"day 00", "01/00/1994,01", std::nullopt},
      {"day 0 as space-digit", "01/ 0/1994,01", std::nullopt},
      {"day 32", "01/32/1994,01", std::nullopt},
      {"February 30", "02/30/1994,01", std::nullopt},
      {"leap day of a common year", "02/29/1993,01", std::nullopt},
      {"leap day of a century common year", "02/29/1900,01", std::nullopt},
      {"leap day of 2100", "Feb/29/2100,01", std::nullopt},
      {"the last day before 1900", "12/31/1899,23", std::nullopt},
      {"year 0000", "01/01/0000,05", std::nullopt},
      {"April 31", "04/31/1994,01", std::nullopt},
      {"June 31", "jun/31/1994,01", std::nullopt},
      {"September 31", "09/31/1994,01", std::nullopt},
      {"November 31", "11/31/1994,01", std::nullopt},
      {"one-digit month", "1/03/1994,01", std::nullopt},
      {"space-digit month", " 1/03/1994,01", std::nullopt},
      {"digit-space month", "1 /03/1994,01", std::nullopt},
      {"three-digit month", "001/03/1994,01", std::nullopt},
      {"one-digit day", "01/3/1994,01", std::nullopt},
      {"digit-space day", "01/3 /1994,01", std::nullopt},
      {"two blanks for a day", "01/  /1994,01", std::nullopt},
      {"two-digit year", "01/03/94,01", std::nullopt},
      {"five-digit year", "01/03/01994,01", std::nullopt},
      {"a letter in the year", "01/03/199x,01", std::nullopt},
      {"space in the year", "01/03/ 994,01", std::nullopt},
      {"hour 24", "01/03/1994,24", std::nullopt},
      {"one-digit hour", "01/03/1994,1", std::nullopt},
      {"three-digit hour", "01/03/1994,007", std::nullopt},
      {"digit-space hour", "01/03/1994,1 ", std::nullopt},
      {"two blanks for an hour", "01/03/1994,  ", std::nullopt},
      {"negative hour", "01/03/1994,-1", std::nullopt},
      {"hour with a plus sign", "01/03/1994,+1", std::nullopt},
      {"no hour", "01/03/1994,", std::nullopt},
      {"no comma and hour", "01/03/1994", std::nullopt},
      {"unknown month name", "xyz/03/1994,01", std::nullopt},
      {"short month name", "ja/03/1994,01", std::nullopt},
      {"full month name", "January/03/1994,01", std::nullopt},
      {"four-letter month name", "Sept/03/1994,01", std::nullopt},
      {"month name with a digit", "j4n/03/1994,01", std::nullopt},
      {"month name and a blank", "Jan 03/1994,01", std::nullopt},
      {"month name with a high byte", "J\xC1N/03/1994,01", std::nullopt},
      {"trailing space", "01/03/1994,01 ", std::nullopt},
      {"leading space", " 01/03/1994,01", std::nullopt},
      {"hyphens", "01-03-1994,01", std::nullopt},
      {"a hyphen after the month", "01-03/1994,01", std::nullopt},
      {"a hyphen after the day", "01/03-1994,01", std::nullopt},
      {"semicolon", "01/03/1994;01", std::nullopt},
      {"a full stop before the hour", "01/03/1994.01", std::nullopt},
      {"the date as the database keeps it", "1994-01-03,01", std::nullopt},
      {"a NUL byte", std::string("\0", 1), std::nullopt},
      {"a NUL inside a call", std::string("01/03/1994,0\0", 13), std::nullopt},
      {"a NUL for the day's blank",
       std::string("01/\0"
                   "3/1994,01",
                   13),
       std::nullopt},
      {"a 0xFF byte", "\xFF", std::nullopt},
      {"a tab", "01/03/1994,\t7", std::nullopt},
      {"a CR at the end", "01/03/1994,01\r", std::nullopt},
      {"a Ctrl-Z at the end", "01/03/1994,01\x1A", std::nullopt},
      {"a 300-character line", "01/03/1994,07" + std::string(287, 'L'), std::nullopt},
  };
  for (const LineCase& c : cases) ExpectParsed(c);
}

}  // namespace
}  // namespace kestrix
