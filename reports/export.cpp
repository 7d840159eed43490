#include "export.h"

#include <string>

#include "common/console.h"
#include "common/counted.h"
#include "locations.h"
#include "ranges.h"
#include "report.h"

namespace kestrix {

namespace {

constexpr Console kConsole{kConsoleWrite};

// Written in pieces of about this size: 30 years of dates need not be held at once.
constexpr std::size_t kPiece = 32 * 1024;

std::string Header() {
  std::string header = "date,calls";
  for (int hour = 0; hour < 24; ++hour) {
    header += hour < 10 ? ",h0" : ",h";
    header += std::to_string(hour);
  }
  return header + "\r\n";
}

}  // namespace

void Export(Database& db, const Settings& settings) {
  std::int64_t dates = 0;
  std::int64_t calls = 0;
  const std::string name = WriteCsv(settings.report_dir, kExportBaseName, [&](const Put& put) {
    // Counted afresh by each writing, so that the figures are those of the file.
    dates = calls = 0;
    std::string piece = Header();
    db.ForEachDate(Date{kFirstYear / 1 / 1}, Date{std::chrono::year{9999} / 12 / 31},
                   [&](const Database::DateHours& date) {
                     std::int64_t total = 0;
                     for (const std::int64_t hour : date.hours) total += hour;
                     piece += IsoDate(date.date) + "," + std::to_string(total);
                     for (const std::int64_t hour : date.hours) {
                       piece += ',';
                       piece += std::to_string(hour);
                     }
                     piece += "\r\n";
                     ++dates;
                     calls += total;
                     if (piece.size() >= kPiece) {
                       put(piece);
                       piece.clear();
                     }
                   });
    put(piece);
  });
  const std::string counts =
      Counted(dates, "date", "dates") + " and " + Counted(calls, "call", "calls") + " written to";
  // The name on a line of its own where both do not fit on one.
  if (counts.size() + 1 + name.size() + 1 <= kMaxLineWidth) {
    kConsole.Line(counts + " " + name + ".");
  } else {
    kConsole.Line(counts);
    kConsole.Line("  " + name + ".");
  }
}

}  // namespace kestrix
