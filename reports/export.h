// EXPORT: the calls of every date collected, as KESTRIX.CSV in the report directory, for
// spreadsheets and plots.
#pragma once

#include <cstdint>

#include "database.h"
#include "settings.h"

namespace kestrix {

// Writes the file whole, a header and a line for each date with calls, oldest first
// (RFC 4180: CR LF, no quoting needed), and says how many dates and calls it holds.
void Export(Database& db, const Settings& settings);

// The length of the file an EXPORT would write now, for the room it needs.
std::int64_t ExportLength(Database& db);

}  // namespace kestrix
