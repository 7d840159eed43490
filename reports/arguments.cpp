/*
 * Turns the words of the command line into a Request or an ArgumentError, and writes the syntax
 * list. ParseArguments looks for a call for help first, then sorts options from words, and last
 * matches the words against HOURLY's ranges or the table of one-word commands. That table and
 * kHourlyRanges also feed Syntax, so a row added to either is both understood and listed. Refused
 * shows an ArgumentError and ends with the same list.
 */
#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

#include "common/console.h"
#include "locations.h"

namespace kestrix {

namespace {

constexpr Console kConsole{kConsoleWrite};

// The commands of one word, in the order the syntax list shows them.
struct CommandWord {
  Command command;
  // Kept in capitals, because what is typed goes through Upper before the comparison.
  const char* word;
  const char* syntax;
};

// HOURLY and the calls for help have no row here: ParseArguments handles them itself and Syntax
// writes their lines apart.
constexpr CommandWord kCommands[] = {
    {Command::kCollect, "COLLECT", "collect new data from KESTRIX.DAT"},
    {Command::kZap, "ZAP", "erase all accumulated data"},
    {Command::kRebuild, "REBUILD", "rebuild the index and check the database"},
    {Command::kCheck, "CHECK", "check the settings and files, and say what is waiting"},
    {Command::kDaily, "DAILY", "call activity for the last 24 days, starting yesterday"},
    {Command::kMonthly, "MONTHLY", "call activity for the last 24 months, to yesterday"},
    {Command::kYearly, "YEARLY", "calls per year for the last 10 years, to yesterday"},
    {Command::kWeekday, "WEEKDAY", "calls by day of the week over the last 52 weeks"},
    {Command::kBusy, "BUSY", "a map of the week's busy hours over the last 52 weeks"},
    {Command::kExport, "EXPORT", "the calls of every date collected, as KESTRIX.CSV"},
};

// Works on a copy, so an error can still quote the word as it was typed. The lambda takes unsigned
// char because std::toupper is undefined for negative values other than EOF.
std::string Upper(std::string word) {
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return word;
}

// "DAY, WEEK, MONTH, ALL or QUERY"
std::string RangeWords() {
  std::string words;
  const std::size_t count = std::size(kHourlyRanges);
  for (std::size_t i = 0; i < count; ++i) {
    // The last word is joined by "or", the ones between by a comma; the first gets nothing before
    // it.
    if (i > 0) words += i + 1 == count ? " or " : ", ";
    words += kHourlyRanges[i].word;
  }
  return words;
}

// The dates of HOURLY QUERY FROM TO.
std::variant<std::pair<Date, Date>, ArgumentError> QueryRange(const std::string& from,
                                                              const std::string& to) {
  // Both dates are checked before either is parsed, and the start is blamed first when both are
  // wrong.
  for (const std::string* text : {&from, &to}) {
    if (std::string problem = UsDateProblem(*text); !problem.empty()) {
      return ArgumentError{*text, problem};
    }
  }
  // Safe to dereference: UsDateProblem and ParseUsDate apply the same tests, so no problem means
  // there is a date.
  const Date first = *ParseUsDate(from);
  const Date last = *ParseUsDate(to);
  // Equal dates pass and make a range of one day.
  if (last < first) return ArgumentError{from + " " + to, "the start date is after the end date"};
  return std::pair{first, last};
}

// A line of the syntax list: what to type, then what it does.
void SyntaxLine(const std::string& typed, const std::string& does) {
  constexpr std::size_t kTypedWidth = 14;
  std::string line = "  " + typed;
  // Descriptions start at column 16: two blanks and 14 places. Typed text of 14 characters or more
  // widens its own line instead, so one blank still parts it from the description.
  line.resize(2 + std::max(kTypedWidth, typed.size() + 1), ' ');
  kConsole.Line(line + does);
}

}  // namespace

std::variant<Request, ArgumentError> ParseArguments(const std::vector<std::string>& args) {
  // Whoever asks for the list gets it, whatever else the line holds.
  for (const std::string& arg : args) {
    if (arg == "/?" || arg == "--help" || arg == "-h") {
      return Request{Command::kHelp, Span::kDay, std::nullopt, std::nullopt};
    }
  }
  std::vector<std::string> words;
  std::optional<Date> today;
  for (const std::string& arg : args) {
    // The three tests go from the longest prefix to the shortest. With "-" first,
    // --today=2026-12-21 would be refused as an unknown option.
    if (arg.rfind("--today=", 0) == 0) {
      // Two dates would leave the reader to guess which one the reports are of.
      if (today) return ArgumentError{arg, "--today is given twice"};
      // Skips the 8 characters of "--today=".
      const std::string_view date = std::string_view(arg).substr(8);
      // This check also keeps out years before kFirstYear, which ParseIsoDate alone would accept.
      if (std::string problem = IsoDateProblem(date); !problem.empty()) {
        return ArgumentError{arg, problem};
      }
      today = ParseIsoDate(date);
    } else if (arg.rfind("--today", 0) == 0) {
      return ArgumentError{arg, "the date goes after an equals sign: --today=YYYY-MM-DD"};
    } else if (arg.rfind("-", 0) == 0) {
      return ArgumentError{arg, "unknown option"};
    } else {
      words.push_back(arg);
    }
  }
  Request request{Command::kCollect, Span::kDay, today, std::nullopt};
  if (words.empty()) {
    // With no words and one date, that option is the only argument, so front() is the one to
    // quote.
    if (today) return ArgumentError{args.front(), "a command must be given too"};
    return ArgumentError{};  // told by the syntax list alone
  }
  const std::string word = Upper(words[0]);
  // Blames the first word beyond those allowed: for "daily 5 6" with 1 allowed, it quotes "5" and
  // says "one word too many after DAILY". `allowed` must be at least 1, as the word before the
  // surplus one is read too.
  const auto too_many = [&](std::size_t allowed) -> std::optional<ArgumentError> {
    if (words.size() <= allowed) return std::nullopt;
    return ArgumentError{words[allowed], "one word too many after " + Upper(words[allowed - 1])};
  };
  if (word == "HOURLY") {
    request.command = Command::kHourly;
    if (words.size() < 2) return ArgumentError{words[0], "a range must follow: " + RangeWords()};
    const std::string span = Upper(words[1]);
    const auto range = std::find_if(std::begin(kHourlyRanges), std::end(kHourlyRanges),
                                    [&span](const HourlyRange& r) { return span == r.word; });
    if (range == std::end(kHourlyRanges)) {
      return ArgumentError{words[1], "no such range; " + RangeWords()};
    }
    request.span = range->span;
    // QUERY without dates is a valid request: it falls through to the check below and leaves
    // request.range empty. One date alone is an error, and two fill the range.
    if (request.span == Span::kQuery && words.size() > 2) {
      if (words.size() == 3) {
        return ArgumentError{words[2], "HOURLY QUERY takes two dates, the start and the end"};
      }
      if (auto error = too_many(4)) return *error;
      auto dates = QueryRange(words[2], words[3]);
      if (auto* wrong = std::get_if<ArgumentError>(&dates)) return *wrong;
      request.range = std::get<std::pair<Date, Date>>(dates);
      return request;
    }
    if (auto error = too_many(2)) return *error;
    return request;
  }
  const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&word](const CommandWord& c) { return word == c.word; });
  // An unknown command is reported before any surplus words, so a misspelt command is what gets
  // quoted.
  if (command == std::end(kCommands)) return ArgumentError{words[0], "no such command"};
  request.command = command->command;
  if (auto error = too_many(1)) return *error;
  return request;
}

void Syntax() {
  kConsole.EndLine();
  kConsole.Colour(kYellow);
  kConsole.Line("Syntax: KESTRIX <COMMAND> [--today=YYYY-MM-DD]");
  for (const CommandWord& command : kCommands) SyntaxLine(command.word, command.syntax);
  for (const HourlyRange& range : kHourlyRanges) {
    SyntaxLine(std::string("HOURLY ") + range.word, range.syntax);
    // With nothing typed, the example is padded to the same column and stands under the range's
    // description.
    if (range.example) SyntaxLine("", range.example);
  }
  SyntaxLine("/? or --help", "this list");
  kConsole.Colour(kLightGrey);
}

void Refused(const ArgumentError& error) {
  // An empty argument is how ParseArguments says that nothing was typed, so the list appears
  // without a complaint.
  if (error.argument.empty()) {
    Syntax();
    return;
  }
  kConsole.EndLine();
  kConsole.Colour(kLightRed);
  kConsole.WriteTyped(error.argument);
  kConsole.Line(": " + error.reason + ".");
  kConsole.Colour(kLightGrey);
  Syntax();
}

}  // namespace kestrix
