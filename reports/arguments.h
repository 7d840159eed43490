// kestrix's command line: its commands, the ranges of HOURLY, and the syntax list that
// shows them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "calendar.h"

namespace kestrix {

enum class Command { kCollect, kZap, kRebuild, kCheck, kDaily, kMonthly, kHourly, kHelp };

enum class Span { kDay, kWeek, kMonth, kAll, kQuery };

// A range of HOURLY: the word that asks for it, the files of its report (HOURDAY.TXT ...),
// what the report says it covers, and its line of the syntax list.
struct HourlyRange {
  Span span;
  const char* word;
  const char* base_name;
  const char* covers;   // "yesterday": "Covers yesterday."
  const char* syntax;   // after "HOURLY DAY" in the list
  const char* example;  // a line under it, or nullptr
};

inline constexpr HourlyRange kHourlyRanges[] = {
    {Span::kDay, "DAY", "HOURDAY", "yesterday", "calls by hour for yesterday", nullptr},
    {Span::kWeek, "WEEK", "HOURWEEK", "the last 7 days",
     "calls by hour for the last 7 days, starting yesterday", nullptr},
    {Span::kMonth, "MONTH", "HOURMON", "the month that holds yesterday, to yesterday",
     "calls by hour for the month that holds yesterday, to yesterday", nullptr},
    {Span::kAll, "ALL", "HOURALL", "all data collected", "calls by hour for all data collected",
     nullptr},
    {Span::kQuery, "QUERY", "HOURQRY", "the dates asked for",
     "calls by hour for a date range you enter, or give:",
     "HOURLY QUERY MM/DD/YYYY MM/DD/YYYY"},
};

const HourlyRange& RangeOf(Span span);

struct Request {
  Command command;
  Span span = Span::kDay;
  std::optional<Date> today;
  std::optional<std::pair<Date, Date>> range;  // HOURLY QUERY's dates, when given
};

// What was wrong with the command line: the argument as typed, and why. Empty when there
// was nothing to read, which the syntax list alone tells.
struct ArgumentError {
  std::string argument;
  std::string reason;
};

// `args` are the words after the program's name.
std::variant<Request, ArgumentError> ParseArguments(const std::vector<std::string>& args);

// The syntax list, on the console.
void Syntax();

// The wrong argument and why, then the syntax list.
void Refused(const ArgumentError& error);

}  // namespace kestrix
