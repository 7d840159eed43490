// Paths as the operator's system writes them: the one place that says where a path's
// directory ends and how a name is put after a directory.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kestrix {

// The directory that holds `path`, as written there: "." for a bare name, the drive for
// "C:NAME", the root for "\NAME"; never with a separator at its end but for a root.
std::string DirectoryOf(std::string_view path,
                        const platform::PathRules& rules = platform::SystemPaths());

// `name` in `dir`, with the system's separator where `dir` ends without one; `name` alone
// in ".".
std::string JoinPath(std::string_view dir, std::string_view name,
                     const platform::PathRules& rules = platform::SystemPaths());

// `name` in the directory that holds `path`.
std::string Beside(std::string_view path, std::string_view name,
                   const platform::PathRules& rules = platform::SystemPaths());

}  // namespace kestrix
