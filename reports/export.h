// EXPORT: the calls of every date collected, as KESTRIX.CSV in the report directory, for
// spreadsheets and plots.
#pragma once

#include "database.h"
#include "settings.h"

namespace kestrix {

// Writes the file whole, a header and a line for each date with calls, oldest first
// (RFC 4180: CR LF, no quoting needed), and says how many dates and calls it holds.
void Export(Database& db, const Settings& settings);

}  // namespace kestrix
