#include "driver.h"

#include <optional>
#include <string>

#include "common/colour.h"
#include "common/console.h"
#include "common/data_lock.h"
#include "common/dos_text.h"
#include "common/exit_status.h"
#include "common/run_error.h"
#include "data_file.h"
#include "locations.h"
#include "platform/platform.h"
#include "scanner.h"

namespace kestrix {

namespace {

// DOS opens only the first 79 characters of a longer name.
constexpr std::size_t kOpenableName = 79;

constexpr Console kConsole{kConsoleOutput};

void Banner() {
  kConsole.EndLine();
  kConsole.BannerLine("Kestrix Log Adder");
  kConsole.EndLine();
  kConsole.Colour(kYellow);
  kConsole.Line("Syntax: KSTADD <NODE>");
  kConsole.Line("Example to process node 1 log file, VERI_1.LOG: \"KSTADD 1\"");
}

void Convert(std::string_view node, std::string_view log_name, DosTextAppender& data_file,
             std::optional<DataFileLock>& lock) {
  kConsole.EndLine();
  kConsole.Colour(kWhite);
  kConsole.WriteTyped("Adding new data from veri VERI_" + std::string(node) + ".LOG file...");
  kConsole.Colour(kLightGrey);

  platform::File node_log;
  CheckFile(platform::OpenForReading(log_name.substr(0, kOpenableName), node_log.Out()),
            kOpenNodeLog);
  // Other nodes may be adding to KESTRIX.DAT, or COLLECT taking it away, right now.
  lock.emplace(kJournalUnit);
  data_file.Open(kDataFileName);
  lock->WriteJournal(data_file.BaseLength());
  ScanNodeLog(node_log.get(), data_file);
  CheckFile(node_log.Close(), kCloseNodeLog);
  data_file.Close(/*sync=*/true);
  // The run is done once its journal is gone: a run stopped dead after this keeps its
  // records, one stopped before loses them all.
  lock->RemoveJournal();

  kConsole.Colour(kWhite);
  kConsole.Line("finished!");
  kConsole.EndLine();
  kConsole.Colour(kLightRed);
  kConsole.Line("Be sure to run \"KESTRIX COLLECT\" to add data from KESTRIX.DAT");
  kConsole.Line("to the Kestrix database.  See KESTRIX.DOC for further information.");
  kConsole.Colour(kLightGrey);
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
  DosTextAppender data_file(kDataFileUnit);
  // Held until the outcome is final, so that taking a run back cuts no other run's records.
  std::optional<DataFileLock> lock;
  return ExitStatusOf(kConsole, [&]() -> int {
    Banner();
    const ShortString<255> node = NodeArgument(command_tail);
    const ShortString<255> log_name("VERI_" + std::string(node.View()) + ".LOG");
    // The node names a file here, never a path to somewhere else.
    const bool present = node.View().find('/') == std::string_view::npos &&
                         platform::OrdinaryFileExists(log_name.View().substr(0, kOpenableName));
    if (!present) {
      kConsole.Fatal(std::string(log_name.View()) +
                     " file missing. File must be in current directory.");
      return kExitRefused;
    }
    try {
      Convert(node.View(), log_name.View(), data_file, lock);
    } catch (...) {
      // A failed or broken-off run takes back every record it added, so that running
      // again neither loses nor doubles a call. Should that fail, the journal stays and
      // the next run takes them back.
      if (data_file.Undo() && lock) lock->DropJournal();
      throw;
    }
    return kExitSuccess;
  });
}

}  // namespace kestrix
