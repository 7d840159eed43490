#include "export.h"

#include <string>
#include <string_view>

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

// What a file written holds.
struct Exported {
  std::int64_t dates = 0;
  std::int64_t calls = 0;
  std::int64_t bytes = 0;
};

// The file's bytes, to `put` in pieces.
Exported WriteCsvText(Database& db, const Put& put) {
  Exported exported;
  std::string piece = Header();
  const auto flush = [&] {
    put(piece);
    exported.bytes += static_cast<std::int64_t>(piece.size());
    piece.clear();
  };
  db.ForEachDate(Date{kFirstYear / 1 / 1}, Date{std::chrono::year{9999} / 12 / 31},
                 [&](const Database::DateHours& date) {
                   std::int64_t total = 0;
                   for (const std::int64_t hour : date.hours) total += hour;
                   piece += IsoDate(date.date);
                   piece += ',';
                   piece += std::to_string(total);
                   for (const std::int64_t hour : date.hours) {
                     piece += ',';
                     piece += std::to_string(hour);
                   }
                   piece += "\r\n";
                   ++exported.dates;
                   exported.calls += total;
                   if (piece.size() >= kPiece) flush();
                 });
  flush();
  return exported;
}

}  // namespace

std::int64_t ExportLength(Database& db) {
  return WriteCsvText(db, [](std::string_view) {}).bytes;
}

void Export(Database& db, const Settings& settings) {
  Exported exported;
  // The figures are those of the file as it was written, however often that took.
  const std::string name = WriteCsv(settings.report_dir, kExportBaseName,
                                    [&](const Put& put) { exported = WriteCsvText(db, put); });
  const std::string counts = Counted(exported.dates, "date", "dates") + " and " +
                             Counted(exported.calls, "call", "calls") + " written to";
  // The name on a line of its own where both do not fit on one.
  if (counts.size() + 1 + name.size() + 1 <= kMaxLineWidth) {
    kConsole.Write(counts + " ");
  } else {
    kConsole.Line(counts);
    kConsole.Write("  ");
  }
  kConsole.WriteName(name);
  kConsole.Line(".");
}

}  // namespace kestrix
