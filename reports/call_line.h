// A line of KESTRIX.DAT as COLLECT accepts it: M/D/Y,H.
#pragma once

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

}  // namespace kestrix
