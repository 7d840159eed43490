/*
 * Reads the settings file in pieces, has ParseSettings interpret it, and checks the report
 * directory against the disk. File errors go through CheckFile, while faults in the contents come
 * back as a message.
 */
#include "settings_file.h"

#include <cstddef>

#include "common/run_error.h"
#include "locations.h"
#include "platform/platform.h"

namespace kestrix {

namespace {

// Anything larger is not a settings file.
constexpr std::size_t kMaxSettingsSize = 64 * 1024;

}  // namespace

std::variant<Settings, std::string> LoadSettings() {
  platform::File file;
  CheckFile(platform::OpenForReading(kSettingsFileName, file.Out()), kOpenSettings);
  std::string text;
  char buffer[4096];
  for (;;) {
    std::size_t got = 0;
    CheckFile(platform::ReadFile(file.get(), buffer, sizeof buffer, &got), kReadSettings);
    if (got == 0) break;
    text.append(buffer, got);
    // Tested after each piece, so `text` never grows more than one buffer past the limit; exactly
    // 64 KiB still passes.
    if (text.size() > kMaxSettingsSize) {
      return std::string(kSettingsFileName) + ": larger than 64 KiB, not a settings file";
    }
  }
  CheckFile(file.Close(), kCloseSettings);
  auto parsed = ParseSettings(text);
  if (auto* error = std::get_if<SettingsError>(&parsed)) return Describe(*error);
  return std::get<Settings>(parsed);
}

std::optional<NamedLine> ReportDirProblem(const Settings& settings) {
  if (platform::PathIsDirectory(settings.report_dir)) return std::nullopt;
  const char* what =
      platform::PathIsFile(settings.report_dir) ? " is a file, not a directory" : " does not exist";
  return NamedLine{}
      .Own(Describe({settings.report_dir_line, "ReportDir "}))
      .Name(settings.report_dir)
      .Own(what);
}

}  // namespace kestrix
