/*
 * Turns the bytes of a settings file into a Settings, or into a SettingsError for the first
 * problem met. ParseSettings takes its text from the front a line at a time and carries the line
 * number, the state of the section and the keys already set from one line to the next. A bad line
 * ends the parse at once, so half-read settings are not handed out. Describe makes one console
 * line of the error.
 */
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "text.h"

namespace kestrix {

namespace {

// ParseSettings spells this 40 out in its message, so the two must change together.
constexpr std::size_t kMaxBbsName = 40;
// The most of the offending line a message quotes.
constexpr std::size_t kShownLength = 40;

// The sizes must match first, as std::equal reads b for the length of a. Without the cast a
// negative char would be undefined for std::tolower.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Printable 7-bit text, so that every report file can show it.
bool Printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Looser than Printable: bytes from 0x80 up pass, so a path may hold non-ASCII letters, while a
// tab inside it is refused.
bool NoControls(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
  });
}

}  // namespace

std::variant<Settings, SettingsError> ParseSettings(std::string_view text) {
  // Windows editors put a UTF-8 byte-order mark in front of what they save; only there.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The first Ctrl-Z ends the text even in the middle of a line; what stands before it still
  // counts.
  if (const auto z = text.find('\x1A'); z != std::string_view::npos) text = text.substr(0, z);
  Settings settings;
  bool in_section = false;
  bool seen_section = false;
  bool seen[5] = {false, false, false, false, false};
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      // CR LF goes as one line end; taken as two it would add an empty line and throw the numbers
      // off.
      text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // A lone [ is refused here, so size() - 2 below can't wrap round.
      if (line.back() != ']') return SettingsError{number, "a section name must end with ]"};
      const std::string_view name = Trim(line.substr(1, line.size() - 2));
      if (!SameWord(name, "Kestrix")) {
        return SettingsError{number, "unknown section [" + Shown(name, kShownLength) + "]"};
      }
      if (seen_section) return SettingsError{number, "the [Kestrix] section appears twice"};
      in_section = seen_section = true;
      continue;
    }
    // The first = splits, so a value may hold more of them: BBSName=A=B gives A=B.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return SettingsError{number, "expected Key=Value, found " + Shown(line, kShownLength)};
    }
    if (!in_section) return SettingsError{number, "a setting before the [Kestrix] section"};
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    int which;
    if (SameWord(key, "BBSName")) {
      which = 0;
      if (value.empty()) return SettingsError{number, "BBSName is empty"};
      if (value.size() > kMaxBbsName) {
        return SettingsError{number, "BBSName is longer than 40 characters"};
      }
      if (!Printable(value)) {
        return SettingsError{number, "BBSName may hold only plain ASCII characters"};
      }
      settings.bbs_name = value;
    } else if (SameWord(key, "Database")) {
      which = 1;
      if (value.empty()) return SettingsError{number, "Database is empty"};
      if (!NoControls(value)) return SettingsError{number, "Database holds a control character"};
      settings.database = value;
    } else if (SameWord(key, "ReportDir")) {
      which = 2;
      if (value.empty()) return SettingsError{number, "ReportDir is empty"};
      if (!NoControls(value)) return SettingsError{number, "ReportDir holds a control character"};
      settings.report_dir = value;
      settings.report_dir_line = number;
    } else if (SameWord(key, "BarWidth")) {
      which = 3;
      int width = 0;
      const auto [end_of_number, error] = std::from_chars(value.data(), value.data() + value.size(), width);
      // from_chars stops at the first non-digit, so 50x is caught by the end pointer; a number too
      // big for int sets the error.
      if (error != std::errc{} || end_of_number != value.data() + value.size() || width < 10 ||
          width > 60) {
        return SettingsError{number, "BarWidth must be a whole number from 10 to 60, found " +
                                         Shown(value, kShownLength)};
      }
      settings.bar_width = width;
    } else if (SameWord(key, "WebPage")) {
      which = 4;
      if (SameWord(value, "Yes")) {
        settings.web_page = true;
      } else if (SameWord(value, "No")) {
        settings.web_page = false;
      } else {
        return SettingsError{number,
                             "WebPage must be Yes or No, found " + Shown(value, kShownLength)};
      }
    } else {
      return SettingsError{number, "unknown key " + Shown(key, kShownLength)};
    }
    // The value was checked first, so a bad second value is reported as bad, not as a repeat.
    if (seen[which]) return SettingsError{number, std::string(key) + " is set twice"};
    seen[which] = true;
  }
  // An empty value was refused above, so an empty name here means that no line set it, as in an
  // empty file.
  if (settings.bbs_name.empty()) return SettingsError{0, "BBSName is not set"};
  return settings;
}

std::string Describe(const SettingsError& error) {
  std::string text = kSettingsFileName;
  if (error.line > 0) text += " line " + std::to_string(error.line);
  return text + ": " + error.problem;
}

}  // namespace kestrix
