// KESTRIX.INI read from the current directory, and the settings checked against the disk
// before a run relies on them.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "common/console.h"
#include "settings.h"

namespace kestrix {

// Reads KESTRIX.INI whole; its settings, or the message that stops the run.
std::variant<Settings, std::string> LoadSettings();

// A ReportDir that is not there is a wrong setting, told as one before anything is
// written, rather than a run-time error once the report is made.
std::optional<NamedLine> ReportDirProblem(const Settings& settings);

}  // namespace kestrix
