#include "data_file.h"

namespace kestrix {

void WriteCallRecord(DosTextAppender& data_file, const CallRecord& record) {
  char line[kMaxRecordLine];
  data_file.Write({line, FormatRecordLine(record, line)});
}

}  // namespace kestrix
