// Real files in a fresh directory, for every test, the fuzz target and dosbox_run;
// nothing here is Linux's own, so the Windows and DOS builds' tests use it too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::testing {

// A fresh directory, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteBytes(const std::filesystem::path& file, std::string_view bytes);
// nullopt when the file does not exist.
std::optional<std::string> ReadBytes(const std::filesystem::path& file);

// Bytes with CR, LF, Ctrl-Z and other controls made visible, for failure messages.
std::string Escaped(std::string_view bytes);
std::string EscapedFile(const std::optional<std::string>& bytes);

}  // namespace kestrix::testing
