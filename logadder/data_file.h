// KESTRIX.DAT: one line month/day/year,hour per call, appended in DOS text form. The
// record's layout, its month numbers and its writer live here together.
#pragma once

#include <cstddef>

#include "common/dos_text.h"
#include "common/short_string.h"

namespace kestrix {

// One call as the scanner found it in a node log.
struct CallRecord {
  ShortString<3> month;
  ShortString<2> day;
  ShortString<4> year;
  ShortString<2> hour;
};

// Longest line form: month/day/year,hour (14) and CR LF.
inline constexpr std::size_t kMaxRecordLine = 16;

// The length of the record's line: month "/" day "/" year "," hour and CR LF.
inline std::size_t RecordLineSize(const CallRecord& record) {
  return record.month.length + record.day.length + record.year.length + record.hour.length + 5u;
}

// Writes the record's line, RecordLineSize bytes, to out; returns the bytes written.
std::size_t FormatRecordLine(const CallRecord& record, char* out);

// "Jan".."Dec" become "01".."12", compared exactly; any other text is kept.
void ReplaceMonthName(ShortString<3>& month);

// Appends the record's line to KESTRIX.DAT.
void WriteCallRecord(DosTextAppender& data_file, const CallRecord& record);

}  // namespace kestrix
