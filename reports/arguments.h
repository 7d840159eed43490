// kestrix's command line: its commands, and the syntax list that shows them and the
// ranges of HOURLY.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "calendar.h"
#include "ranges.h"

namespace kestrix {

enum class Command {
  kCollect,
  kZap,
  kRebuild,
  kCheck,
  kDaily,
  kMonthly,
  kYearly,
  kWeekday,
  kBusy,
  kExport,
  kHourly,
  kHelp
};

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
