// The reports of a period ending yesterday: DAILY, MONTHLY and HOURLY, made from the
// database, written and announced.
#pragma once

#include "arguments.h"
#include "database.h"
#include "report.h"
#include "settings.h"

namespace kestrix {

inline constexpr char kNoData[] = "No data collected yet. Run KESTRIX COLLECT first.";

// Writes the report `request` asks for, of the day before `today`'s and earlier, and
// returns the exit status: refused when HOURLY ALL finds no data, or HOURLY QUERY no dates.
int WritePeriodReport(Database& db, const Settings& settings, const Request& request, Date today,
                      const ReportStyle& style);

}  // namespace kestrix
