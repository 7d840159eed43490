/*
 * Turns the text of an INI file into a Settings value, or into the first problem found and its
 * line number. ParseSettings hands each line to ReadSection or ReadSetting, which share one
 * Reading. ReadSetting looks the key up in kKeys and calls its setter, which checks the value
 * before storing it. The section line must come before the settings, and the disk is not touched
 * here.
 */
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <optional>
#include <utility>

#include "text.h"

namespace kestrix {

namespace {

constexpr std::size_t kMaxBbsName = 40;
// The most of the offending line a message quotes.
constexpr std::size_t kShownLength = 40;

// Ignores case. The sizes are compared first because std::equal reads as many characters of `b` as
// `a` has.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for a negative char, which a byte above 0x7F can be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Printable 7-bit text, so that every report file can show it.
bool Printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Looser than Printable: bytes from 0x80 up pass, so a path may hold non-ASCII names.
bool NoControls(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

// The next line of `text`, which loses it and its end: CR LF, CR or LF.
std::string_view NextLine(std::string_view& text) {
  const std::size_t end = text.find_first_of("\r\n");
  const std::string_view line = text.substr(0, end);
  if (end == std::string_view::npos) {
    text = {};
  } else {
    // CR LF counts as one end; taken as two it would add an empty line and put the later line
    // numbers out.
    text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
  }
  return line;
}

// Why a value cannot be the key's, or nullopt once it is in `settings`.
using Problem = std::optional<std::string>;

Problem SetBbsName(std::string_view value, int, Settings& settings) {
  // Refused here, so that an empty bbs_name at the end of ParseSettings means the key never
  // appeared.
  if (value.empty()) return "BBSName is empty";
  if (value.size() > kMaxBbsName) return "BBSName is longer than 40 characters";
  if (!Printable(value)) return "BBSName may hold only plain ASCII characters";
  settings.bbs_name = value;
  return std::nullopt;
}

// A file or directory name, whose key is `key`.
Problem PathProblem(const char* key, std::string_view value) {
  if (value.empty()) return std::string(key) + " is empty";
  if (!NoControls(value)) return std::string(key) + " holds a control character";
  return std::nullopt;
}

Problem SetDatabase(std::string_view value, int, Settings& settings) {
  if (auto problem = PathProblem("Database", value)) return problem;
  settings.database = value;
  return std::nullopt;
}

Problem SetReportDir(std::string_view value, int number, Settings& settings) {
  if (auto problem = PathProblem("ReportDir", value)) return problem;
  settings.report_dir = value;
  // Kept for ReportDirProblem, which looks at the disk only after parsing and still has to name
  // the line.
  settings.report_dir_line = number;
  return std::nullopt;
}

Problem SetBarWidth(std::string_view value, int, Settings& settings) {
  int width = 0;
  const char* const end = value.data() + value.size();
  const auto [end_of_number, error] = std::from_chars(value.data(), end, width);
  // from_chars stops at the first character that cannot belong to the number, so "50x" leaves
  // end_of_number short of `end` and is refused. So are "+50", an empty value and a number too
  // large for int.
  if (error != std::errc{} || end_of_number != end || width < 10 || width > 60) {
    return "BarWidth must be a whole number from 10 to 60, found " + Shown(value, kShownLength);
  }
  settings.bar_width = width;
  return std::nullopt;
}

Problem SetWebPage(std::string_view value, int, Settings& settings) {
  if (SameWord(value, "Yes")) {
    settings.web_page = true;
  } else if (SameWord(value, "No")) {
    settings.web_page = false;
  } else {
    return "WebPage must be Yes or No, found " + Shown(value, kShownLength);
  }
  return std::nullopt;
}

struct Key {
  const char* name;
  Problem (*set)(std::string_view value, int number, Settings& settings);
};

// A key's position here is also its index in Reading::seen.
constexpr Key kKeys[] = {{"BBSName", SetBbsName},
                         {"Database", SetDatabase},
                         {"ReportDir", SetReportDir},
                         {"BarWidth", SetBarWidth},
                         {"WebPage", SetWebPage}};

// What the lines so far have said.
struct Reading {
  Settings settings;
  bool in_section = false;  // the [Kestrix] line has been read
  bool seen[std::size(kKeys)] = {};
};

// A line that opens a section, `number` in the file.
std::optional<SettingsError> ReadSection(std::string_view line, int number, Reading& reading) {
  // A lone "[" is refused here too, so the line below has at least two characters and size() - 2
  // cannot wrap around.
  if (line.back() != ']') return SettingsError{number, "a section name must end with ]"};
  const std::string_view name = Trim(line.substr(1, line.size() - 2));
  if (!SameWord(name, "Kestrix")) {
    return SettingsError{number, "unknown section [" + Shown(name, kShownLength) + "]"};
  }
  if (reading.in_section) return SettingsError{number, "the [Kestrix] section appears twice"};
  reading.in_section = true;
  return std::nullopt;
}

// A Key=Value line, `number` in the file.
std::optional<SettingsError> ReadSetting(std::string_view line, int number, Reading& reading) {
  // Only the first = splits the line: "Database=A=B.DB" gives the value "A=B.DB".
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    return SettingsError{number, "expected Key=Value, found " + Shown(line, kShownLength)};
  }
  if (!reading.in_section) return SettingsError{number, "a setting before the [Kestrix] section"};
  const std::string_view key = Trim(line.substr(0, equals));
  const auto known = std::find_if(std::begin(kKeys), std::end(kKeys),
                                  [key](const Key& k) { return SameWord(key, k.name); });
  if (known == std::end(kKeys)) {
    return SettingsError{number, "unknown key " + Shown(key, kShownLength)};
  }
  // The setter runs before the check for a repeated key, so a second value that is also invalid is
  // reported as invalid. A valid repeat overwrites the first value, but the error then discards
  // the whole Reading.
  if (Problem problem = known->set(Trim(line.substr(equals + 1)), number, reading.settings)) {
    return SettingsError{number, std::move(*problem)};
  }
  bool& seen = reading.seen[known - std::begin(kKeys)];
  if (seen) return SettingsError{number, std::string(key) + " is set twice"};
  seen = true;
  return std::nullopt;
}

}  // namespace

std::variant<Settings, SettingsError> ParseSettings(std::string_view text) {
  // Windows editors put a UTF-8 byte-order mark in front of what they save; only there.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The cut comes before the split into lines, so text in front of Ctrl-Z on the same line still
  // counts.
  if (const auto z = text.find('\x1A'); z != std::string_view::npos) text = text.substr(0, z);
  Reading reading;
  // Blank and comment lines advance the number too, so a message gives the line's true place in
  // the file.
  for (int number = 1; !text.empty(); ++number) {
    const std::string_view line = Trim(NextLine(text));
    if (line.empty() || line.front() == ';') continue;
    const std::optional<SettingsError> error = line.front() == '['
                                                   ? ReadSection(line, number, reading)
                                                   : ReadSetting(line, number, reading);
    if (error) return *error;
  }
  // A file that is empty or all comments ends up here as well, since no single line of it was
  // wrong.
  if (reading.settings.bbs_name.empty()) return SettingsError{0, "BBSName is not set"};
  return reading.settings;
}

std::string Describe(const SettingsError& error) {
  std::string text = kSettingsFileName;
  if (error.line > 0) text += " line " + std::to_string(error.line);
  return text + ": " + error.problem;
}

}  // namespace kestrix
