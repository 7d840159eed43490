#include "report.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "bar_colours.h"
#include "common/counted.h"
#include "common/on_failure.h"
#include "common/paths.h"
#include "common/run_error.h"
#include "locations.h"
#include "platform/platform.h"
#include "web_page.h"

namespace kestrix {

namespace {

constexpr char kFullBlock = '\xDB';
constexpr char kHalfBlock = '\xDD';

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// Bar length in half characters: the busiest row fills the width, any row with calls
// shows at least a half step.
std::int64_t HalfSteps(std::int64_t calls, std::int64_t most, std::size_t width) {
  if (calls <= 0 || most <= 0) return 0;
  const std::int64_t full = static_cast<std::int64_t>(width) * 2;
  // Rounded to the nearest half step.
  const std::int64_t halves = (calls * full * 2 + most) / (most * 2);
  return std::max<std::int64_t>(halves, 1);
}

std::string Bar(std::int64_t halves, Flavour flavour) {
  if (flavour == Flavour::kText)
    return std::string(static_cast<std::size_t>((halves + 1) / 2), '#');
  std::string bar(static_cast<std::size_t>(halves / 2), kFullBlock);
  if (halves % 2 != 0) bar += kHalfBlock;
  return bar;
}

}  // namespace

Share ShareOf(std::int64_t calls, std::int64_t most) {
  if (calls * 4 >= most * 3) return Share::kThreeQuarters;
  if (calls * 2 >= most) return Share::kHalf;
  if (calls * 4 >= most) return Share::kQuarter;
  return Share::kBelowQuarter;
}

std::string Tenths(std::int64_t total, std::int64_t parts) {
  char text[32];
  const std::int64_t tenths = parts <= 0 ? 0 : (total * 10 + parts / 2) / parts;
  std::snprintf(text, sizeof text, "%lld.%lld", static_cast<long long>(tenths / 10),
                static_cast<long long>(tenths % 10));
  return text;
}

std::string Change(std::int64_t now, std::int64_t before) {
  if (before <= 0) return "";
  const std::int64_t difference = now - before;
  const std::int64_t size = difference < 0 ? -difference : difference;
  // Rounded half away from zero, so that a rise and a fall of the same size read alike.
  const std::int64_t tenths = (size * 1000 + before / 2) / before;
  char text[48];
  std::snprintf(text, sizeof text, "%s%lld.%lld%%",
                tenths == 0      ? ""
                : difference < 0 ? "-"
                                 : "+",
                static_cast<long long>(tenths / 10), static_cast<long long>(tenths % 10));
  return text;
}

int LevelOf(std::int64_t calls, std::int64_t most) {
  if (calls <= 0 || most <= 0) return 0;
  return 1 + static_cast<int>(ShareOf(calls, most));
}

std::int64_t TotalCalls(const Report& report) {
  std::int64_t total = 0;
  for (const ReportRow& row : report.rows) total += row.calls;
  return total;
}

std::vector<std::string> SummaryLines(const Report& report) {
  const std::int64_t total = TotalCalls(report);
  const ReportRow* busiest = nullptr;
  for (const ReportRow& row : report.rows) {
    // The first of equally busy rows is named.
    if (row.calls > 0 && (busiest == nullptr || row.calls > busiest->calls)) busiest = &row;
  }
  std::vector<std::string> lines = {
      "Total calls: " + std::to_string(total),
      "Average per " + report.row_noun + ": " +
          Tenths(total, static_cast<std::int64_t>(report.rows.size()))};
  if (busiest == nullptr) {
    lines.push_back("Busiest " + report.row_noun + ": none, no calls");
  } else {
    lines.push_back("Busiest " + report.row_noun + ": " + busiest->label + " with " +
                    Counted(busiest->calls, "call", "calls"));
  }
  return lines;
}

namespace {

// Every report's first lines: the title, what it covers, and a blank line.
std::string Head(const Report& report, bool ansi) {
  std::string out;
  if (ansi) out += "\x1b[1;37m";
  out += report.title.substr(0, kMaxLineWidth) + "\r\n";
  if (ansi) out += "\x1b[0;37m";
  out += report.covers.substr(0, kMaxLineWidth) + "\r\n\r\n";
  return out;
}

// The map's glyph for each level, twice to a cell, in .TXT and in .ASC and .ANS.
constexpr char kTextLevels[] = " .:o#";
constexpr char kCp437Levels[] = " \xB0\xB1\xB2\xDB";
constexpr char kWeekdayLabels[kWeekdays][4] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

char LevelGlyph(int level, Flavour flavour) {
  return (flavour == Flavour::kText ? kTextLevels : kCp437Levels)[level];
}

// The title, the header of hours, a line of cells for each weekday, the legend and the
// summary.
std::string RenderWeekMap(const Report& report, Flavour flavour) {
  const bool ansi = flavour == Flavour::kAnsi;
  std::int64_t most = 0;
  for (const ReportRow& row : report.rows) most = std::max(most, row.calls);
  std::string out = Head(report, ansi);
  const auto line = [&out](const std::string& text) { out += text + "\r\n"; };
  const auto colour = [&](const char* code) { return ansi ? std::string(code) : std::string(); };
  std::string hours = colour("\x1b[0;36m") + "   ";
  for (std::size_t hour = 0; hour < kHours; ++hour) {
    char text[8];
    std::snprintf(text, sizeof text, " %02u", static_cast<unsigned>(hour));
    hours += text;
  }
  line(hours);
  for (std::size_t day = 0; day < kWeekdays && day * kHours < report.rows.size(); ++day) {
    std::string text = colour("\x1b[0;37m") + kWeekdayLabels[day];
    std::size_t shown = text.size();  // up to the last cell with calls: no trailing blanks
    for (std::size_t hour = 0; hour < kHours; ++hour) {
      const std::size_t at = day * kHours + hour;
      const std::int64_t calls = at < report.rows.size() ? report.rows[at].calls : 0;
      const int level = LevelOf(calls, most);
      text += ' ';
      if (level == 0) {
        text += "  ";
        continue;
      }
      text += colour(BarColourOf(ShareOf(calls, most)).ansi);
      text.append(2, LevelGlyph(level, flavour));
      shown = text.size();
    }
    text.resize(shown);
    line(text);
  }
  std::string legend = colour("\x1b[0;37m") + "Share of the busiest hour:";
  for (int level = 1; level <= 4; ++level) {
    static constexpr const char* kWords[] = {"", "less", "25%+", "50%+", "75%+"};
    legend += level == 1 ? " " : "  ";
    legend += colour(BarColourOf(static_cast<Share>(level - 1)).ansi);
    legend.append(2, LevelGlyph(level, flavour));
    legend += colour("\x1b[0;37m") + " " + kWords[level];
  }
  line(legend + "  blank: none");
  line("");
  for (const std::string& summary : SummaryLines(report)) line(summary);
  if (ansi) out += "\x1b[0m";
  return out;
}

}  // namespace

std::string Render(const Report& report, int bar_width, Flavour flavour) {
  if (report.layout == Layout::kWeekMap) return RenderWeekMap(report, flavour);
  const bool ansi = flavour == Flavour::kAnsi;
  std::int64_t most = 0;
  std::size_t label_width = report.column.size();
  std::size_t more_width = report.more_column.size();
  for (const ReportRow& row : report.rows) {
    most = std::max(most, row.calls);
    label_width = std::max(label_width, row.label.size());
    more_width = std::max(more_width, row.more.size());
  }
  const std::size_t calls_width = std::max<std::size_t>(5, std::to_string(most).size());
  const std::size_t more_room = more_width == 0 ? 0 : 1 + more_width;
  const std::size_t prefix = label_width + 1 + calls_width + more_room + 1;
  // A wide count column takes its room from the bars, never from the line limit.
  const std::size_t width = std::min<std::size_t>(
      static_cast<std::size_t>(bar_width), prefix < kMaxLineWidth ? kMaxLineWidth - prefix : 0);

  std::string out = Head(report, ansi);
  const auto line = [&out](const std::string& text) { out += text + "\r\n"; };
  const auto colour = [&](const char* code) { return ansi ? std::string(code) : std::string(); };
  const auto more = [&](const std::string& text) {
    std::string column;
    if (more_room == 0) return column;
    column += ' ';
    column += RightAligned(text, more_width);
    return column;
  };
  line(colour("\x1b[0;36m") + Pad(report.column, label_width) + " " +
       RightAligned("Calls", calls_width) + more(report.more_column));
  for (const ReportRow& row : report.rows) {
    std::string text = colour("\x1b[0;37m") + Pad(row.label, label_width) + " " +
                       RightAligned(std::to_string(row.calls), calls_width) + more(row.more);
    const std::int64_t halves = HalfSteps(row.calls, most, width);
    if (halves > 0) {
      text += ' ';
      text += colour(BarColourOf(ShareOf(row.calls, most)).ansi);
      text += Bar(halves, flavour);
    } else {
      // A blank change ends a row without a bar: no trailing blanks.
      text.erase(text.find_last_not_of(' ') + 1);
    }
    line(text);
  }
  line(colour("\x1b[0;37m"));
  for (const std::string& summary : SummaryLines(report)) line(summary);
  if (ansi) out += "\x1b[0m";
  return out;
}

namespace {

// One of the files a report run writes (the three text forms, and with the web page that
// page and INDEX.HTM), and the names it goes by while they are written.
struct ReportFile {
  std::string name;       // DAILY.TXT
  std::string temporary;  // DAILY.TX$: the new file until it is renamed into place
  std::string copy;       // DAILY.TX~: the old file's bytes until the new report stands
  bool written = false;   // the temporary is there
  bool copied = false;    // the copy is there
  bool kept = false;      // the copy is whole: the old file can be put back from it
  bool placed = false;    // the temporary has become the report file
};

// Writes the new file in the pieces `contents` gives.
void WriteTemporary(ReportFile& part, const Contents& contents) {
  platform::File file;
  const int created = platform::CreateNew(part.temporary, file.Out());
  // Ours from the moment it exists, even when a break stops the run right here.
  part.written = created == 0;
  CheckFile(created, kCreateReport);
  std::int64_t length = 0;
  contents([&](std::string_view bytes) {
    CheckFile(platform::WriteFile(file.get(), bytes.data(), bytes.size()), kWriteReport);
    length += static_cast<std::int64_t>(bytes.size());
  });
  CheckFile(platform::SyncFile(file.get()), kSyncReport);
  // A disk may take the bytes and drop them at the close: only the length the closed file
  // shows makes it a report (report rule 2).
  CheckFile(file.CloseWritten(part.temporary, length), kCloseReport);
}

// Copies the old report file, whose name the new one is about to take.
void KeepOld(ReportFile& part) {
  platform::File old;
  CheckFile(platform::OpenForReading(part.name, old.Out()), kOpenOldReport);
  platform::File copy;
  const int created = platform::CreateNew(part.copy, copy.Out());
  part.copied = created == 0;
  CheckFile(created, kCreateCopy);
  char buffer[4096];
  std::int64_t length = 0;
  for (;;) {
    std::size_t got = 0;
    CheckFile(platform::ReadFile(old.get(), buffer, sizeof buffer, &got), kReadOldReport);
    if (got == 0) break;
    CheckFile(platform::WriteFile(copy.get(), buffer, got), kWriteCopy);
    length += static_cast<std::int64_t>(got);
  }
  CheckFile(platform::SyncFile(copy.get()), kSyncCopy);
  // The copy is what the old report comes back from: whole, or the run fails (report
  // rule 3).
  CheckFile(copy.CloseWritten(part.copy, length), kCloseCopy);
  part.kept = true;
  CheckFile(old.Close(), kCloseOldReport);
}

// After a failure or a break: the old report back where any of the new one had taken its
// place, and no temporary file or copy left (report rule 5). Nothing here can be reported
// any more.
void TakeBack(const std::vector<ReportFile*>& parts) {
  const bool all_placed =
      std::all_of(parts.begin(), parts.end(), [](const ReportFile* part) { return part->placed; });
  for (ReportFile* each : parts) {
    ReportFile& part = *each;
    // Once all are new the report stands; before that none of it may (report rule 4).
    if (part.placed && !all_placed) {
      if (!part.kept) {
        (void)platform::RemoveFile(part.name);
      } else if (platform::RenameFile(part.copy, part.name) == 0) {
        part.copied = false;
      } else {
        continue;  // the copy holds the only old bytes left: better there than gone
      }
    }
    if (part.written && !part.placed) (void)platform::RemoveFile(part.temporary);
    if (part.copied) (void)platform::RemoveFile(part.copy);
  }
}

// A web page of `dir`, for the index to read its facts from: no more than one read past
// the largest page of ours, which is then none of them.
std::string ReadPage(const std::string& name) {
  platform::File file;
  CheckFile(platform::OpenForReading(name, file.Out()), kOpenOldReport);
  std::string bytes;
  char buffer[4096];
  while (bytes.size() <= kMaxPageSize) {
    std::size_t got = 0;
    CheckFile(platform::ReadFile(file.get(), buffer, sizeof buffer, &got), kReadOldReport);
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  CheckFile(file.Close(), kCloseOldReport);
  return bytes;
}

// What the index lists: the page of this run as it is about to be, the others as their
// files in `dir` say they are, in the index's own order.
std::vector<PageFacts> IndexedPages(const std::string& dir, const Report& report,
                                    const Stamp& made) {
  std::vector<PageFacts> pages;
  for (const char* base : kIndexedPages) {
    if (report.base_name == base) {
      pages.push_back(FactsOf(report, made));
      continue;
    }
    const std::string name = JoinPath(dir, std::string(base) + ".HTM");
    if (!platform::PathIsFile(name)) continue;
    // A page that is not ours, or is damaged, is left out rather than trusted.
    if (auto facts = ReadPageFacts(ReadPage(name), base)) pages.push_back(std::move(*facts));
  }
  return pages;
}

// The names a file goes by: its own, while new, and its old bytes' copy.
struct Output {
  const char* extension;
  const char* temporary;
  const char* copy;
};
constexpr Output kText = {".TXT", ".TX$", ".TX~"};
constexpr Output kCp437 = {".ASC", ".AS$", ".AS~"};
constexpr Output kAnsi = {".ANS", ".AN$", ".AN~"};
constexpr Output kWeb = {".HTM", ".HT$", ".HT~"};
constexpr Output kCsv = {".CSV", ".CS$", ".CS~"};

// A file about to be written, and what it holds.
struct NewFile {
  ReportFile part;
  Contents contents;
};

NewFile FileOf(const std::string& stem, const Output& output, Contents contents) {
  return {{stem + output.extension, stem + output.temporary, stem + output.copy},
          std::move(contents)};
}

Contents Text(std::string text) {
  return [text = std::move(text)](const Put& put) { put(text); };
}

// Left over from a run that was stopped: never a file anyone reads (report rule 1).
void RemoveLeftOvers(const std::string& stem, std::initializer_list<Output> outputs) {
  for (const Output& output : outputs) {
    (void)platform::RemoveFile(stem + output.temporary);
    (void)platform::RemoveFile(stem + output.copy);
  }
}

// Puts the files in place, all of them or none (report rules 2 to 5), and returns their
// names.
std::vector<std::string> ReplaceWhole(std::vector<NewFile>& files) {
  std::vector<ReportFile*> parts;
  for (NewFile& file : files) parts.push_back(&file.part);
  // All the files are written before any is put in place, and the old ones are kept until
  // all the new ones are there.
  const OnFailure take_back([&parts] { TakeBack(parts); });
  for (NewFile& file : files) WriteTemporary(file.part, file.contents);
  for (ReportFile* part : parts) {
    if (platform::PathIsFile(part->name)) KeepOld(*part);
  }
  for (ReportFile* part : parts) {
    const int renamed = platform::RenameFile(part->temporary, part->name);
    part->placed = renamed == 0;
    CheckFile(renamed, kRenameReport);
  }
  for (ReportFile* part : parts) {
    if (!part->copied) continue;
    const int removed = platform::RemoveFile(part->copy);
    part->copied = removed != 0;
    CheckFile(removed, kRemoveCopy);
  }
  std::vector<std::string> names;
  for (const ReportFile* part : parts) names.push_back(part->name);
  return names;
}

}  // namespace

std::vector<std::string> WriteReport(const Report& report, const ReportStyle& style,
                                     const std::string& dir) {
  const std::string base = JoinPath(dir, report.base_name);
  const std::string index = JoinPath(dir, kIndexBaseName);
  // A web page's leftovers too, when the page is no longer asked for; but without the
  // pages the index is not this run's to touch (report rule 1).
  RemoveLeftOvers(base, {kText, kCp437, kAnsi, kWeb});
  std::vector<NewFile> files;
  files.push_back(FileOf(base, kText, Text(Render(report, style.bar_width, Flavour::kText))));
  files.push_back(FileOf(base, kCp437, Text(Render(report, style.bar_width, Flavour::kCp437))));
  files.push_back(FileOf(base, kAnsi, Text(Render(report, style.bar_width, Flavour::kAnsi))));
  if (style.web_page) {
    files.push_back(FileOf(base, kWeb, Text(RenderWebPage(report, style.made))));
    RemoveLeftOvers(index, {kWeb});
    files.push_back(FileOf(
        index, kWeb,
        Text(RenderIndexPage(style.bbs_name, IndexedPages(dir, report, style.made), style.made))));
  }
  return ReplaceWhole(files);
}

std::string WriteCsv(const std::string& dir, const std::string& base_name,
                     const Contents& contents) {
  const std::string stem = JoinPath(dir, base_name);
  RemoveLeftOvers(stem, {kCsv});
  std::vector<NewFile> files;
  files.push_back(FileOf(stem, kCsv, contents));
  return ReplaceWhole(files).front();
}

}  // namespace kestrix
