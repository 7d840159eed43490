// KESTRIX.INI: a [Kestrix] section of Key=Value lines, ';' starting a comment line.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace kestrix {

inline constexpr char kSettingsFileName[] = "KESTRIX.INI";

struct Settings {
  std::string bbs_name;
  std::string database = "KESTRIX.DB";
  std::string report_dir = ".";
  int bar_width = 50;
  bool web_page = false;    // each report also as NAME.HTM
  int report_dir_line = 0;  // where ReportDir is set; 0 for the default
};

struct SettingsError {
  int line;  // 1-based; 0 when the problem is not on one line
  std::string problem;
};

// The bytes of the file, read by the DOS text rules (CR LF, CR or LF; Ctrl-Z ends it).
std::variant<Settings, SettingsError> ParseSettings(std::string_view text);

// "KESTRIX.INI line 3: unknown key Colour" or "KESTRIX.INI: BBSName is not set".
std::string Describe(const SettingsError& error);

}  // namespace kestrix
