/*
 * Lays out a call record as the bytes of its output line and turns an English month abbreviation
 * into two digits; formatting copies the month as it stands, so a caller wanting numbers replaces
 * the name first.
 */
#include "call_record.h"

#include <array>
#include <cstring>

namespace kestrix {

namespace {

std::size_t Put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return text.size();
}

}  // namespace

// No terminator is written and the room in `out` is not checked. "Jan/05/2026,13" takes 3+2+4+2
// characters plus 5 for separators and CR LF: 16, the maximum.
std::size_t FormatRecordLine(const CallRecord& record, char* out) {
  std::size_t n = 0;
  n += Put(out + n, record.month.View());
  out[n++] = '/';
  n += Put(out + n, record.day.View());
  out[n++] = '/';
  n += Put(out + n, record.year.View());
  out[n++] = ',';
  n += Put(out + n, record.hour.View());
  out[n++] = '\r';
  out[n++] = '\n';
  return n;
}

void ReplaceMonthName(ShortString<3>& month) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr std::array<std::string_view, 12> kNumbers = {
      "01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (month.View() == kNames[i]) {
      month.Assign(kNumbers[i]);
      return;
    }
  }
}

}  // namespace kestrix
