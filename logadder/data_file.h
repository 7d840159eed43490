// KESTRIX.DAT: one line month/day/year,hour per call, appended in DOS text form. The
// record's layout, its month numbers and its writer live here together.
#pragma once

#include <algorithm>
#include <cstddef>

#include "common/dos_text.h"
#include "common/short_string.h"

namespace kestrix {

// The node log's side of a call: a line with kMarkerLength marker bytes in a row within
// the characters it keeps is a separator line, which holds the call's date; the line
// after it holds the hour.
inline constexpr char kMarkerByte = '-';
inline constexpr std::size_t kMarkerLength = 10;

// Where a field lies in its line: from `column` (counted from 1), `width` characters, or
// fewer where the line ends before.
struct LogField {
  std::size_t column;
  std::size_t width;
  constexpr std::size_t End() const { return column + width - 1; }
};

inline constexpr LogField kDayField{17, 2};    // in the separator line
inline constexpr LogField kMonthField{20, 3};  // in the separator line
inline constexpr LogField kYearField{24, 4};   // in the separator line
inline constexpr LogField kHourField{3, 2};    // in the line after it

// As much of each line as its fields need.
inline constexpr std::size_t kSeparatorKept =
    std::max({kDayField.End(), kMonthField.End(), kYearField.End()});
inline constexpr std::size_t kHourKept = kHourField.End();

// One call as the scanner found it in a node log.
struct CallRecord {
  ShortString<kMonthField.width> month;
  ShortString<kDayField.width> day;
  ShortString<kYearField.width> year;
  ShortString<kHourField.width> hour;
};

// Longest line form: month/day/year,hour and CR LF.
inline constexpr std::size_t kMaxRecordLine =
    kMonthField.width + kDayField.width + kYearField.width + kHourField.width + 5;

// The length of the record's line: month "/" day "/" year "," hour and CR LF.
inline std::size_t RecordLineSize(const CallRecord& record) {
  return record.month.length + record.day.length + record.year.length + record.hour.length + 5u;
}

// Writes the record's line, RecordLineSize bytes, to out; returns the bytes written.
std::size_t FormatRecordLine(const CallRecord& record, char* out);

// "Jan".."Dec" become "01".."12", compared exactly; any other text is kept.
void ReplaceMonthName(ShortString<kMonthField.width>& month);

// Appends the record's line to KESTRIX.DAT.
void WriteCallRecord(DosTextAppender& data_file, const CallRecord& record);

}  // namespace kestrix
