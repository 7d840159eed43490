// One call as it travels from a node log to KESTRIX.DAT.
#pragma once

#include <cstddef>
#include <string_view>

#include "short_string.h"

namespace kestrix {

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

}  // namespace kestrix
