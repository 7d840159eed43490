#include "data_file.h"

namespace kestrix {

void WriteCallRecord(DosTextAppender& data_file, const CallRecord& record) {
  // Made in the buffer itself: a record put together in one place and copied from there
  // makes the copy wait for each of its small stores.
  const std::size_t size = RecordLineSize(record);
  if (char* const out = data_file.Space(size)) {
    data_file.Added(FormatRecordLine(record, out));
    return;
  }
  char line[kMaxRecordLine];
  data_file.Write({line, FormatRecordLine(record, line)});
}

}  // namespace kestrix
