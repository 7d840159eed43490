/*
 * Makes the one report a request asks for out of the database's call counts, writes it and says
 * where it went. WritePeriodReport picks the maker by command; the maker turns counts into a
 * Report with a row for each period, those without calls included, and Publish writes and
 * announces it. Hourly serves what the table of commands does not, and may ask the operator for
 * dates first. The makers take `today` as given and do not read the clock, so one run keeps to one
 * day throughout.
 */
#include "period_reports.h"

#include <array>
#include <cstdio>
#include <map>
#include <string_view>
#include <tuple>

#include "common/console.h"
#include "common/counted.h"
#include "common/exit_status.h"
#include "common/run_error.h"
#include "locations.h"
#include "platform/platform.h"

namespace kestrix {

namespace {

using namespace std::chrono;

constexpr Console kConsole{kConsoleWrite};

// The files on one line where they fit; else broken between names, the later lines
// indented, and a name too long for an indented line on one of its own.
void Announce(const std::vector<std::string>& names) {
  constexpr std::string_view kIndent = "  ";
  // Each entry is kept whole when lines are broken: a name together with its "and " and its comma
  // or full stop. Three names give "A,", "B" and "and C.", so no comma comes before the "and".
  std::vector<NamedLine> words{NamedLine{}.Own("Report written to")};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    words.push_back(NamedLine{}
                        .Own(last && i > 0 ? "and " : "")
                        .Name(names[i])
                        .Own(last                    ? "."
                             : i + 2 == names.size() ? ""
                                                     : ","));
  }
  NamedLine line = words.front();
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::size_t bytes = words[i].Bytes();
    // The 1 is the space that joins the entry to the line.
    if (line.Bytes() + 1 + bytes <= kMaxLineWidth) {
      line.Own(" ");
    } else {
      kConsole.Line(line);
      // The indent is dropped when it would push the entry past the width; the name itself is not
      // cut.
      line = NamedLine{}.Own(kIndent.size() + bytes <= kMaxLineWidth ? kIndent : "");
    }
    // Pieces are copied as they are, not joined into text, so that names stay marked as names when
    // the line is printed.
    line.pieces.insert(line.pieces.end(), words[i].pieces.begin(), words[i].pieces.end());
  }
  kConsole.Line(line);
}

// A clock set wrong (a DOS date of 1980, an emulator's host clock) would else give
// reports of nothing without a word.
void SayCallsAfterToday(Database& db, const Settings& settings, Date today) {
  const std::int64_t later = db.CallsAfter(today);
  // Nothing is said on the usual run, where no call is dated after today.
  if (later == 0) return;
  kConsole.WriteName(settings.database);
  kConsole.Line(std::string(" holds ") + Counted(later, "call", "calls") + " dated after today (" +
                UsDate(today) + "): is the system date right?");
}

// A report of nothing from a database that holds calls: the dates it holds, so that the
// operator need not guess whether the dates asked or the data are wrong.
void SayIfNoneCounted(Database& db, const Settings& settings, const Report& report) {
  if (TotalCalls(report) != 0) return;
  // Asks up to the last date of year 9999, not up to today, so that calls with dates in the future
  // are told of too. An empty database has no range, and nothing is said.
  const auto held = db.CollectedRange(Date{year{9999}, month{12}, day{31}});
  if (!held) return;
  const auto [first, last] = *held;
  kConsole.WriteName(settings.database);
  kConsole.Line(std::string(" holds calls ") +
                (first == last ? "of " + UsDate(first) + " only"
                               : "from " + UsDate(first) + " to " + UsDate(last)) +
                "; this report counts none of them.");
}

void Publish(Database& db, const Settings& settings, const Report& report,
             const ReportStyle& style) {
  // Comes before the writing, so the operator reads why the report is empty ahead of the names of
  // its files.
  SayIfNoneCounted(db, settings, report);
  // The names are those WriteReport returns, so a report whose writing throws is not announced.
  Announce(WriteReport(report, style, settings.report_dir));
}

Report Daily(Database& db, const Settings& settings, Date today) {
  const Date newest = AddDays(today, -1);
  // Both ends are counted, so 23 days back makes 24 days: with today 01/25, the report runs from
  // 01/01 to 01/24.
  const Date oldest = AddDays(newest, -23);
  const auto calls = db.CallsPerDay(oldest, newest);
  Report report{kDailyBaseName,
                settings.bbs_name + " - daily call activity",
                "24 days, " + UsDate(oldest) + " to " + UsDate(newest),
                "Date",
                "day",
                {}};
  for (int i = 0; i < 24; ++i) {
    const Date date = AddDays(newest, -i);
    const auto found = calls.find(IsoDate(date));
    // A day missing from the result had no calls and still gets its row, with 0.
    report.rows.push_back({UsDate(date) + " " + std::string(WeekdayName(date)),
                           found == calls.end() ? 0 : found->second});
  }
  return report;
}

Report Monthly(Database& db, const Settings& settings, Date today) {
  // Run after midnight, as the nightly event is, the first row is the month just ended.
  const Date yesterday = AddDays(today, -1);
  const year_month newest = yesterday.year() / yesterday.month();
  // Counted in whole months, so the length of a month plays no part. On 03/01/1995 yesterday is
  // 02/28/1995, the newest row is 02/1995 and the oldest 03/1993.
  const year_month oldest = newest - months{23};
  const auto calls = db.CallsPerMonth(Date{oldest / day{1}}, yesterday);
  Report report{kMonthlyBaseName,
                settings.bbs_name + " - monthly call activity",
                "24 months, " + UsMonth(oldest) + " to " + UsMonth(newest) + ", counted to " +
                    UsDate(yesterday),
                "Month",
                "month",
                {}};
  for (int i = 0; i < 24; ++i) {
    const year_month month = newest - months{i};
    const auto found = calls.find(IsoMonth(month));
    std::string label = UsMonth(month) + " " + std::string(MonthName(month.month()));
    report.rows.push_back({label, found == calls.end() ? 0 : found->second});
  }
  return report;
}

Report Yearly(Database& db, const Settings& settings, Date today) {
  const Date yesterday = AddDays(today, -1);
  const year newest = yesterday.year();
  const year oldest = newest - years{kYearsShown - 1};
  // One year more than shown, for the oldest row's change.
  const year before = oldest - years{1};
  std::map<int, std::int64_t> per_year;
  for (const auto& [month, calls] : db.CallsPerMonth(Date{before / January / 1}, yesterday)) {
    // The keys begin with the four digits of the year, so the months of one year add up under one
    // number.
    per_year[std::stoi(month.substr(0, 4))] += calls;
  }
  const auto calls_of = [&per_year](year y) {
    // Looks up without adding: a year with no calls reads as 0.
    const auto found = per_year.find(static_cast<int>(y));
    return found == per_year.end() ? std::int64_t{0} : found->second;
  };
  Report report{kYearlyBaseName,
                settings.bbs_name + " - yearly call activity",
                std::to_string(kYearsShown) + " years, " + std::to_string(int{oldest}) + " to " +
                    std::to_string(int{newest}) + ", counted to " + UsDate(yesterday),
                "Year",
                "year",
                {},
                "Change"};
  for (int i = 0; i < kYearsShown; ++i) {
    const year shown = newest - years{i};
    // Each year is set against the one before it. For the oldest row shown that is `before`, which
    // is why the query starts a year early.
    report.rows.push_back({std::to_string(int{shown}), calls_of(shown),
                           Change(calls_of(shown), calls_of(shown - years{1}))});
  }
  return report;
}

// The 52 weeks that end yesterday: every weekday in them 52 times.
std::pair<Date, Date> WeeksCounted(Date today) {
  const Date newest = AddDays(today, -1);
  // Yesterday is itself one of the days, hence the 1 taken off: 52 weeks go 363 days back and
  // cover 364 days.
  return {AddDays(newest, -(7 * kWeeksCounted - 1)), newest};
}

std::string WeeksCovered(std::pair<Date, Date> weeks) {
  return std::to_string(kWeeksCounted) + " weeks, " + UsDate(weeks.first) + " to " +
         UsDate(weeks.second);
}

// Monday 0 to Sunday 6.
std::size_t WeekdayIndex(Date date) { return weekday{sys_days{date}}.iso_encoding() - 1; }

Report Weekdays(Database& db, const Settings& settings, Date today) {
  const auto weeks = WeeksCounted(today);
  // Starts at zero, as ForEachDate only adds to it; a weekday without calls stays 0.
  std::array<std::int64_t, kWeekdays> calls{};
  db.ForEachDate(weeks.first, weeks.second, [&calls](const Database::DateHours& date) {
    for (const std::int64_t hour : date.hours) calls[WeekdayIndex(date.date)] += hour;
  });
  Report report{kWeekdayBaseName,
                settings.bbs_name + " - calls by weekday",
                WeeksCovered(weeks),
                "Weekday",
                "weekday",
                {},
                "Per day"};
  for (std::size_t day = 0; day < kWeekdays; ++day) {
    // Index 0 becomes weekday 1, Monday. Index 6 becomes 7, which std::chrono takes as Sunday,
    // just as it does 0. The average divides by the weeks because each weekday comes once in each:
    // 130 calls on Mondays are 2.5 a Monday.
    report.rows.push_back({std::string(FullWeekdayName(weekday{static_cast<unsigned>(day + 1)})),
                           calls[day], Tenths(calls[day], kWeeksCounted)});
  }
  return report;
}

Report Busy(Database& db, const Settings& settings, Date today) {
  const auto weeks = WeeksCounted(today);
  // One flat array, all hours of Monday first, then Tuesday's and so on. Tuesday 05:00 is cell 1 *
  // 24 + 5 = 29.
  std::array<std::int64_t, kWeekdays * kHours> cells{};
  db.ForEachDate(weeks.first, weeks.second, [&cells](const Database::DateHours& date) {
    for (std::size_t hour = 0; hour < kHours; ++hour) {
      cells[WeekdayIndex(date.date) * kHours + hour] += date.hours[hour];
    }
  });
  Report report{kBusyBaseName,
                settings.bbs_name + " - busy hours of the week",
                WeeksCovered(weeks),
                "Hour",
                "hour",
                {},
                "",
                Layout::kWeekMap};
  // Takes the index apart again: cell 29 gives hour 29 % 24 = 5 and weekday 29 / 24 + 1 = 2,
  // Tuesday. The rows keep the array's order, so a change to the order above changes the report.
  for (std::size_t cell = 0; cell < cells.size(); ++cell) {
    char hour[8];
    std::snprintf(hour, sizeof hour, "%02u:00", static_cast<unsigned>(cell % kHours));
    report.rows.push_back(
        {std::string(FullWeekdayName(weekday{static_cast<unsigned>(cell / kHours + 1)})) + " " +
             hour,
         cells[cell]});
  }
  return report;
}

// Asks for one date until it gets one; nullopt when the input ends.
std::optional<Date> AskDate(const char* prompt) {
  for (;;) {
    kConsole.Colour(kWhite);
    kConsole.Write(prompt);
    kConsole.Colour(kLightGrey);
    std::string answer;
    bool ended = false;
    // A failed read is dealt with before `ended` and `answer` are looked at.
    CheckConsole(platform::ReadConsoleLine(&answer, &ended), kConsoleRead);
    if (ended) {
      // The prompt is still open on the line when the input ends, so the line is finished before
      // anything else is printed.
      kConsole.EndLine();
      return std::nullopt;
    }
    if (const auto date = ParseUsDate(answer)) return date;
    kConsole.Line("Please enter a date as MM/DD/YYYY, for example 12/31/1994.");
  }
}

// Returns a range whose start is not after its end; one and the same day for both is accepted.
// Input that ends at either question gives nullopt, and a start already typed is dropped.
std::optional<std::pair<Date, Date>> AskRange() {
  for (;;) {
    const auto first = AskDate("Start date (MM/DD/YYYY): ");
    if (!first) return std::nullopt;
    const auto last = AskDate("End date (MM/DD/YYYY): ");
    if (!last) return std::nullopt;
    if (*first <= *last) return std::pair{*first, *last};
    kConsole.Line("The start date is after the end date; please enter both again.");
  }
}

// Gives nullopt in two cases: Span::kAll when the database has no range to give, and Span::kQuery
// when the input ends before both dates are in. WritePeriodReport tells them apart by the span.
std::optional<Report> Hourly(Database& db, const Settings& settings, Date today,
                             const Request& request) {
  const Span span = request.span;
  const HourlyRange& hourly = RangeOf(span);
  Date first = today;
  Date last = today;
  switch (span) {
    case Span::kDay:
      first = last = AddDays(today, -1);
      break;
    case Span::kWeek:
      last = AddDays(today, -1);
      // Seven days with both ends counted: with today 01/10, from 01/03 to 01/09.
      first = AddDays(last, -6);
      break;
    case Span::kMonth:
      last = AddDays(today, -1);
      // The month is yesterday's, so a run on March 1 covers the whole of February rather than an
      // empty March.
      first = Date{last.year() / last.month() / day{1}};
      break;
    case Span::kAll: {
      const auto range = db.CollectedRange(today);
      if (!range) return std::nullopt;
      std::tie(first, last) = *range;
      break;
    }
    case Span::kQuery: {
      // Dates that came with the request are used without asking.
      const auto range = request.range ? request.range : AskRange();
      if (!range) return std::nullopt;
      std::tie(first, last) = *range;
      break;
    }
  }
  std::string covers = "Covers " + std::string(hourly.covers);
  // Dates asked for past today: no report counts a call dated after today, and the title
  // shows the dates counted, where there are any.
  std::vector<std::int64_t> calls(24, 0);
  // A range wholly in the future is not looked up: the hours stay 0 and the title shows the dates
  // as asked.
  if (today < first) {
    covers += ", all after today";
  } else {
    if (today < last) {
      // Must come before the query and the title, which both use `last`. Asked for 01/01 to 12/31
      // on 06/15, the report counts and names 01/01 to 06/15.
      last = today;
      covers += ", to today";
    }
    calls = db.CallsPerHour(first, last);
  }
  const std::string dates = first == last ? UsDate(first) : UsDate(first) + " to " + UsDate(last);
  std::string title = settings.bbs_name + " - calls by hour, " + dates;
  // The name and the dates always show; the words give way to a long name.
  if (title.size() > kMaxLineWidth) title = settings.bbs_name + " - " + dates;
  Report report{hourly.base_name, title, covers + ".", "Hour", "hour", {}};
  for (int hour = 0; hour < 24; ++hour) {
    char label[8];
    std::snprintf(label, sizeof label, "%02d:00", hour);
    // Hours 0 to 23 are read, so CallsPerHour has to return at least 24 counts, as the zeros above
    // do.
    report.rows.push_back({label, calls[static_cast<std::size_t>(hour)]});
  }
  return report;
}

}  // namespace

// Returns the exit status: success once the report is written, refused when Hourly had no dates to
// work on. A database or file failure leaves as an exception instead.
int WritePeriodReport(Database& db, const Settings& settings, const Request& request, Date today,
                      const ReportStyle& style) {
  // Before HOURLY QUERY asks for its dates: a wrong clock is worth knowing before answering.
  SayCallsAfterToday(db, settings, today);
  // The reports that need nothing but the day.
  static constexpr struct {
    // To add a report that needs only the day, give it a row here; without one its command would
    // fall through to Hourly.
    Command command;
    Report (*make)(Database&, const Settings&, Date);
  } kOfTheDay[] = {{Command::kDaily, Daily},
                   {Command::kMonthly, Monthly},
                   {Command::kYearly, Yearly},
                   {Command::kWeekday, Weekdays},
                   {Command::kBusy, Busy}};
  for (const auto& report : kOfTheDay) {
    if (request.command != report.command) continue;
    Publish(db, settings, report.make(db, settings, today), style);
    return kExitSuccess;
  }
  // Any command without a row above ends here, so callers must have dealt with the commands that
  // are not reports, as Run in driver.cpp does.
  const auto report = Hourly(db, settings, today, request);
  if (!report) {
    // The spans that count back from yesterday always have dates, so a missing report that is not
    // Span::kAll comes from the questions of Span::kQuery.
    kConsole.Line(request.span == Span::kAll ? kNoData : "No dates given; no report written.");
    return kExitRefused;
  }
  Publish(db, settings, *report, style);
  return kExitSuccess;
}

}  // namespace kestrix
