/*
 * Finds the directory part of a path and puts a name after a directory by working on the text
 * alone, without asking the disk. The rules passed in decide what separates and whether drives
 * count.
 */
#include "paths.h"

namespace kestrix {

namespace {

bool Separates(char c, const platform::PathRules& rules) {
  return rules.separators.find(c) != std::string_view::npos;
}

// "C:" at the start, where the system has drives.
std::size_t DriveLength(std::string_view path, const platform::PathRules& rules) {
  if (!rules.drives || path.size() < 2 || path[1] != ':') return 0;
  const char letter = path[0];
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z') ? 2 : 0;
}

}  // namespace

std::string DirectoryOf(std::string_view path, const platform::PathRules& rules) {
  const std::size_t drive = DriveLength(path, rules);
  std::size_t end = path.size();
  while (end > drive && !Separates(path[end - 1], rules)) --end;
  if (end == drive) return drive == 0 ? std::string(".") : std::string(path.substr(0, drive));
  // The separators before the name go, but for the one that stands for the root.
  while (end > drive + 1 && Separates(path[end - 2], rules)) --end;
  // Past a root, the last separator goes too: "/a/b" stops at end 3 and gives "/a", while "/b"
  // stops at 1 and keeps "/".
  if (end > drive + 1) --end;
  return std::string(path.substr(0, end));
}

std::string JoinPath(std::string_view dir, std::string_view name,
                     const platform::PathRules& rules) {
  if (dir.empty() || dir == ".") return std::string(name);
  std::string joined(dir);
  // A bare "C:" takes no separator: "C:X" is relative to the drive's current directory, "C:\X" to
  // its root.
  const bool drive_alone = DriveLength(dir, rules) == dir.size();
  if (!drive_alone && !Separates(dir.back(), rules)) joined += rules.separator;
  return joined.append(name);
}

std::string Beside(std::string_view path, std::string_view name, const platform::PathRules& rules) {
  return JoinPath(DirectoryOf(path, rules), name, rules);
}

}  // namespace kestrix
