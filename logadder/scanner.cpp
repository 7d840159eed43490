#include "scanner.h"

#include "data_file.h"
#include "locations.h"

namespace kestrix {

namespace {

constexpr std::string_view kSeparator = "----------";

}  // namespace

void ScanNodeLog(platform::Handle node_log, DosTextAppender& data_file, std::size_t buffer_size) {
  DosTextReader log(node_log, kReadNodeLog, buffer_size);
  std::string_view line;
  while (log.NextLineWith(kSeparator, &line)) {
    CallRecord call;
    call.day.Assign(Field(line, 17, 2));
    call.month.Assign(Field(line, 20, 3));
    call.year.Assign(Field(line, 24, 4));
    // The hour line is taken whatever it holds, even at the end of the log.
    line = log.ReadLine();
    call.hour.Assign(Field(line, 3, 2));
    ReplaceMonthName(call.month);
    WriteCallRecord(data_file, call);
  }
}

}  // namespace kestrix
