// What the runs that the manuals quote are made of: a BBS directory of their own, the
// example settings, and the programs' output as the manuals show it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestrix_support.h"
#include "manual_examples.h"
#include "test_support.h"
#include "testkit/test_files.h"

namespace kestrix::testing {

namespace fs = std::filesystem;

inline std::string SourceFile(const std::string& path) {
  const auto bytes = ReadBytes(fs::path(KESTRIX_SOURCE_DIR) / path);
  EXPECT_TRUE(bytes.has_value()) << "cannot read " << path;
  return bytes.value_or("");
}

// The example KESTRIX.INI without its comments and empty lines, as 4.5 lists it, with
// the settings of `changes` in place of its own.
inline std::string ExampleIni(
    const std::vector<std::pair<std::string, std::string>>& changes = {}) {
  std::istringstream in(SourceFile("examples/KESTRIX.INI"));
  std::string ini;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == ';') continue;
    for (const auto& [key, value] : changes)
      if (line.rfind(key + "=", 0) == 0) line = key + "=" + value;
    ini += line + "\r\n";
  }
  return ini;
}

inline std::string PageText(const std::string& html);

// What a run has beside its arguments.
struct With {
  bool unprivileged = false;
  std::vector<std::pair<std::string, std::string>> env{};
  std::optional<std::string> stdin_bytes{};
};

// A BBS directory of its own for one run: what its programs show, and the files kept.
class Scene {
 public:
  explicit Scene(const std::string& ini = ExampleIni()) {
    if (!ini.empty()) Put(kIni, ini);
  }
  const fs::path& path() const { return dir_.path(); }
  fs::path operator/(std::string_view name) const { return dir_ / name; }

  void Put(std::string_view name, std::string_view bytes) const { WriteBytes(dir_ / name, bytes); }
  void SampleLog() const { Put("VERI_1.LOG", SourceFile("examples/VERI_1.LOG")); }

  RunResult Kstadd(std::vector<std::string> args, const With& with = {}) {
    return Start(kKstadd, std::move(args), with);
  }
  RunResult Kestrix(std::vector<std::string> args, const With& with = {}) {
    return Start(kKestrix, std::move(args), with);
  }
  RunResult Start(const std::string& program, std::vector<std::string> args, const With& with) {
    RunOptions options{.dir = dir_.path(), .args = std::move(args)};
    options.unprivileged = with.unprivileged;
    options.env = with.env;
    options.stdin_bytes = with.stdin_bytes;
    RunResult run = Run(program, options);
    shown_.screens.push_back(run.output);
    return run;
  }
  // The sample collected as of the day after its last call.
  void SampleCollected() {
    SampleLog();
    Kstadd({"1"});
    Kestrix({"COLLECT", "--today=1994-02-02"});
  }
  // The file `name`, kept as `as` (itself when empty).
  void Keep(const std::string& name, std::string as = "") {
    if (as.empty()) as = name;
    const auto bytes = ReadBytes(dir_ / name);
    EXPECT_TRUE(bytes.has_value()) << "the run left no " << name;
    if (name.ends_with(".HTM")) {
      // As a browser shows it, and its source with what shows only on pointing.
      shown_.files[as] = PageText(bytes.value_or(""));
      shown_.files[as + " source"] = bytes.value_or("");
    } else {
      shown_.files[as] = bytes.value_or("");
    }
  }
  // What a screen shows of a run whose answers were typed: each question, then the
  // answer and its line end as the console echoes them.
  void Typed(const std::vector<std::string>& answers) {
    std::string& screen = shown_.screens.back();
    std::size_t next = 0;
    for (std::size_t at = 0; next < answers.size();) {
      const std::size_t question = screen.find("(MM/DD/YYYY): ", at);
      if (question == std::string::npos) break;
      const std::size_t after = question + std::string_view("(MM/DD/YYYY): ").size();
      screen.insert(after, answers[next] + "\n");
      at = after + answers[next++].size() + 1;
    }
  }
  void Shows(std::string screen) { shown_.screens.push_back(std::move(screen)); }
  Shown Done() { return std::move(shown_); }

 private:
  TempDir dir_;
  Shown shown_;
};

// KESTRIX.LCK held as another node's run holds it.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& dir)
      : fd_(open((dir / kLock).c_str(), O_CREAT | O_RDWR, 0644)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

// The block of KESTRIX.DOC that shows a typical call of a node log, as its log.
inline std::string TypicalCallLog() {
  const std::vector<Block> blocks = TextManualBlocks(SourceFile("KESTRIX.DOC"));
  for (const auto& block : blocks) {
    if (block.lines.empty() || block.lines.front().find("----------  Mon") != 0) continue;
    std::string log;
    for (const auto& line : block.lines) log += line + "\r\n";
    return log;
  }
  ADD_FAILURE() << "KESTRIX.DOC shows no typical call";
  return {};
}

// The index of the operation of `kind` on `target` in a traced COLLECT of `dir`'s copy.
inline std::size_t OperationAt(const Scene& scene, const std::string& kind,
                               const std::string& target) {
  TempDir copy;
  fs::copy(scene.path(), copy.path(), fs::copy_options::recursive);
  const TracedRun traced =
      RunTraced(kKestrixFaulty, copy.path(), {"COLLECT", "--today=1994-02-02"});
  for (std::size_t i = 0; i < traced.ops.size(); ++i)
    if (traced.ops[i].kind == kind && traced.ops[i].target == target) return i + 1;
  ADD_FAILURE() << "a COLLECT does no " << kind << " of " << target;
  return 0;
}

// The text a browser shows of a page's body, a line for each of its blocks.
inline std::string PageText(const std::string& html) {
  static const std::regex block_tag(R"(</?(p|li|ul|h1|h2|main|footer|br)\b[^>]*>)");
  static const std::regex other_tag(R"(<[^>]*>)");
  const std::size_t body = html.find("<body>");
  std::string text =
      std::regex_replace(html.substr(body == std::string::npos ? 0 : body), block_tag, "\n");
  text = std::regex_replace(text, other_tag, "");
  for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
    for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
      text.replace(at, entity.size(), c);
  std::string lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line.erase(0, line.find_first_not_of(" \r\t"));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines += line + "\n";
  }
  return lines;
}

// What several runs showed, as one.
inline Shown AllOf(const std::vector<std::string>& runs) {
  Shown all;
  for (const auto& name : runs) {
    const Shown& shown = RunOf(name);
    all.screens.insert(all.screens.end(), shown.screens.begin(), shown.screens.end());
    all.files.insert(shown.files.begin(), shown.files.end());
  }
  return all;
}

}  // namespace kestrix::testing
