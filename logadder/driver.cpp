#include "driver.h"

#include <cstdint>
#include <optional>
#include <string>

#include "append.h"
#include "common/console.h"
#include "common/counted.h"
#include "common/exit_status.h"
#include "common/run_error.h"
#include "locations.h"
#include "platform/colour.h"
#include "platform/platform.h"
#include "scanner.h"

namespace kestrix {

namespace {

// The name the node's log is looked for and opened by; empty when the node names a path,
// as it may not: the log is a file of the current directory. DOS opens only the first 79
// characters of a longer name, so a long node finds the file those characters name, and
// the look and the open must cut alike or a run would open another file than it found.
// The `/` test reads the whole name, so that no cut hides a path.
std::string_view OpenedLogName(std::string_view log_name) {
  constexpr std::size_t kOpenableName = 79;
  if (log_name.find('/') != std::string_view::npos) return {};
  return log_name.substr(0, kOpenableName);
}

constexpr Console kConsole{kConsoleOutput};

// What a run takes beyond the loaded program, with room to spare; KESTRIX.DOC (3.14) and
// bench/README.md tell how it was measured.
constexpr std::size_t kRunMemory = 2048 * 1024;

void Banner() {
  kConsole.EndLine();
  kConsole.BannerLine("Kestrix Log Adder");
  kConsole.EndLine();
  kConsole.Colour(kYellow);
  kConsole.Line("Syntax: KSTADD <NODE>");
  kConsole.Line("Example to process node 1 log file, VERI_1.LOG: \"KSTADD 1\"");
}

void Adding(std::string_view node) {
  kConsole.EndLine();
  kConsole.Colour(kWhite);
  kConsole.WriteTyped("Adding new data from veri VERI_" + std::string(node) + ".LOG file...");
  kConsole.Colour(kLightGrey);
}

// `unread`: the bytes of the log after the Ctrl-Z that ended it. The node event deletes
// the log after a run that went well, so the operator hears of them here or never.
void ClosingLines(std::string_view log_name, std::int64_t unread) {
  kConsole.Colour(kWhite);
  kConsole.Line("finished!");
  kConsole.EndLine();
  kConsole.Colour(kLightRed);
  kConsole.Line("Be sure to run \"KESTRIX COLLECT\" to add data from KESTRIX.DAT");
  kConsole.Line("to the Kestrix database.  See KESTRIX.DOC for further information.");
  kConsole.Colour(kLightGrey);
  kConsole.EndLine();
  if (unread <= 0) return;
  const std::string text =
      ": " + Counted(unread, "byte after its Ctrl-Z was", "bytes after its Ctrl-Z were") +
      " not read.";
  kConsole.WriteTyped(log_name);
  kConsole.Line(text);
  kConsole.EndLine();
}

}  // namespace

ShortString<255> NodeArgument(std::string_view command_tail) {
  const auto is_separator = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t first = 0;
  while (first < command_tail.size() && is_separator(command_tail[first])) ++first;
  std::size_t last = first;
  while (last < command_tail.size() && !is_separator(command_tail[last])) ++last;
  return ShortString<255>(command_tail.substr(first, last - first));
}

int RunLogAdder(std::string_view command_tail) {
  return ExitStatusOf(kConsole, [&]() -> int {
    Banner();
    NeedMemory(kRunMemory);
    const ShortString<255> node = NodeArgument(command_tail);
    const ShortString<255> log_name("VERI_" + std::string(node.View()) + ".LOG");
    const std::string_view opened_log_name = OpenedLogName(log_name.View());
    if (opened_log_name.empty() || !platform::OrdinaryFileExists(opened_log_name)) {
      kConsole.Fatal(std::string(log_name.View()) +
                     " file missing. File must be in current directory.");
      return kExitRefused;
    }
    Adding(node.View());
    platform::File node_log;
    CheckFile(platform::OpenForReading(opened_log_name, node_log.Out()), kOpenNodeLog);
    DataFileAppend append(kConsole);
    const std::optional<std::int64_t> ctrl_z = ScanNodeLog(node_log.get(), append.Records());
    // Only where a Ctrl-Z ended the scan: what lies past it is never read, only measured.
    std::int64_t unread = 0;
    if (ctrl_z) {
      std::int64_t length = 0;
      CheckFile(platform::FileLength(node_log.get(), &length), kNodeLogLength);
      unread = length - (*ctrl_z + 1);
    }
    CheckFile(node_log.Close(), kCloseNodeLog);
    append.Commit();
    // The append, and with it the lock, outlives them: the outcome is final only once they
    // are shown (append rules 4 and 6 in logadder/append.h).
    ClosingLines(log_name.View(), unread);
    return kExitSuccess;
  });
}

}  // namespace kestrix
