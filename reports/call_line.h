// A line of KESTRIX.DAT as COLLECT accepts it: M/D/Y,H.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "calendar.h"

namespace kestrix {

struct CallTime {
  Date date;
  int hour;  // 0-23
};

// Month: two digits 01-12 or an English three-letter abbreviation in any case; day and
// hour: two characters, digits or a space and a digit; year: four digits, kFirstYear or
// later. The date must exist. Anything else is nullopt.
std::optional<CallTime> ParseCallLine(std::string_view line);

// A record as kstadd writes it, "MM/DD/YYYY,HH" and CR LF: nearly every line of a
// KESTRIX.DAT, so it is read without splitting it into fields first.
inline constexpr std::size_t kRecordLength = 15;

// A call as it is counted: days since 1970-01-01 and the hour.
struct CallSlot {
  std::int32_t day;
  int hour;  // 0-23
};

// The calls of one date, hour by hour.
struct DateCalls {
  std::int32_t day;  // DayNumber's days since 1970-01-01
  std::array<std::int64_t, 24> hours{};
};

// A date as a day of CallSlot and DateCalls, and back.
std::int32_t DayNumber(Date date);
Date DateOfDayNumber(std::int32_t day);

// The call in the kRecordLength bytes at `record` when they are exactly that form, all
// digits, and ParseCallLine accepts the line; nullopt for anything else, a line that may
// well be a call too (" 1", "Jan", no CR LF), which is ParseCallLine's to decide.
std::optional<CallSlot> ParseRecord(const char* record);

}  // namespace kestrix
