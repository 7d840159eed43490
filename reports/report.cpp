#include "report.h"

#include <algorithm>
#include <cstdio>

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

std::string Average(std::int64_t total, std::size_t rows) {
  char text[32];
  const std::int64_t tenths = rows == 0 ? 0
                                        : (total * 10 + static_cast<std::int64_t>(rows) / 2) /
                                              static_cast<std::int64_t>(rows);
  std::snprintf(text, sizeof text, "%lld.%lld", static_cast<long long>(tenths / 10),
                static_cast<long long>(tenths % 10));
  return text;
}

}  // namespace

Share ShareOf(std::int64_t calls, std::int64_t most) {
  if (calls * 4 >= most * 3) return Share::kThreeQuarters;
  if (calls * 2 >= most) return Share::kHalf;
  if (calls * 4 >= most) return Share::kQuarter;
  return Share::kBelowQuarter;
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
      "Average per " + report.row_noun + ": " + Average(total, report.rows.size())};
  if (busiest == nullptr) {
    lines.push_back("Busiest " + report.row_noun + ": none, no calls");
  } else {
    lines.push_back("Busiest " + report.row_noun + ": " + busiest->label + " with " +
                    Counted(busiest->calls, "call", "calls"));
  }
  return lines;
}

std::string Render(const Report& report, int bar_width, Flavour flavour) {
  const bool ansi = flavour == Flavour::kAnsi;
  std::int64_t most = 0;
  std::size_t label_width = report.column.size();
  for (const ReportRow& row : report.rows) {
    most = std::max(most, row.calls);
    label_width = std::max(label_width, row.label.size());
  }
  const std::size_t calls_width = std::max<std::size_t>(5, std::to_string(most).size());
  const std::size_t prefix = label_width + 1 + calls_width + 1;
  // A wide count column takes its room from the bars, never from the line limit.
  const std::size_t width = std::min<std::size_t>(
      static_cast<std::size_t>(bar_width), prefix < kMaxLineWidth ? kMaxLineWidth - prefix : 0);

  std::string out;
  const auto line = [&out](const std::string& text) { out += text + "\r\n"; };
  const auto colour = [&](const char* code) { return ansi ? std::string(code) : std::string(); };

  line(colour("\x1b[1;37m") + report.title.substr(0, kMaxLineWidth));
  line(colour("\x1b[0;37m") + report.covers.substr(0, kMaxLineWidth));
  line("");
  line(colour("\x1b[0;36m") + Pad(report.column, label_width) + " " +
       RightAligned("Calls", calls_width));
  for (const ReportRow& row : report.rows) {
    std::string text = colour("\x1b[0;37m") + Pad(row.label, label_width) + " " +
                       RightAligned(std::to_string(row.calls), calls_width);
    const std::int64_t halves = HalfSteps(row.calls, most, width);
    if (halves > 0) {
      text += ' ';
      text += colour(BarColourOf(ShareOf(row.calls, most)).ansi);
      text += Bar(halves, flavour);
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

void WriteTemporary(ReportFile& part, const std::string& text) {
  platform::File file;
  const int created = platform::CreateNew(part.temporary, file.Out());
  // Ours from the moment it exists, even when a break stops the run right here.
  part.written = created == 0;
  CheckFile(created, kCreateReport);
  CheckFile(platform::WriteFile(file.get(), text.data(), text.size()), kWriteReport);
  CheckFile(platform::SyncFile(file.get()), kSyncReport);
  // A disk may take the bytes and drop them at the close: only the length the closed file
  // shows makes it a report (report rule 2).
  CheckFile(file.CloseWritten(part.temporary, static_cast<std::int64_t>(text.size())),
            kCloseReport);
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
void TakeBack(std::vector<ReportFile>& parts) {
  const bool all_placed =
      std::all_of(parts.begin(), parts.end(), [](const ReportFile& part) { return part.placed; });
  for (ReportFile& part : parts) {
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

}  // namespace

std::vector<std::string> WriteReport(const Report& report, const ReportStyle& style,
                                     const std::string& dir) {
  struct Output {
    const char* extension;
    const char* temporary;
    const char* copy;
  };
  static constexpr Output kText = {".TXT", ".TX$", ".TX~"};
  static constexpr Output kCp437 = {".ASC", ".AS$", ".AS~"};
  static constexpr Output kAnsi = {".ANS", ".AN$", ".AN~"};
  static constexpr Output kWeb = {".HTM", ".HT$", ".HT~"};
  const std::string base = JoinPath(dir, report.base_name);
  const std::string index = JoinPath(dir, kIndexBaseName);
  std::vector<ReportFile> parts;
  std::vector<std::string> texts;
  const auto add = [&](const std::string& stem, const Output& output, std::string text) {
    parts.push_back({stem + output.extension, stem + output.temporary, stem + output.copy});
    texts.push_back(std::move(text));
  };
  add(base, kText, Render(report, style.bar_width, Flavour::kText));
  add(base, kCp437, Render(report, style.bar_width, Flavour::kCp437));
  add(base, kAnsi, Render(report, style.bar_width, Flavour::kAnsi));
  if (style.web_page) add(base, kWeb, RenderWebPage(report, style.made));
  // All the files are written before any is put in place, and the old ones are kept until
  // all the new ones are there (report rules 2 to 5).
  const OnFailure take_back([&parts] { TakeBack(parts); });
  // Left over from a run that was stopped: never a report anyone reads. A web page's
  // too, when the page is no longer asked for; but without the pages the index is not
  // this run's to touch (report rule 1).
  for (const Output& output : {kText, kCp437, kAnsi, kWeb}) {
    (void)platform::RemoveFile(base + output.temporary);
    (void)platform::RemoveFile(base + output.copy);
  }
  if (style.web_page) {
    (void)platform::RemoveFile(index + kWeb.temporary);
    (void)platform::RemoveFile(index + kWeb.copy);
    add(index, kWeb,
        RenderIndexPage(style.bbs_name, IndexedPages(dir, report, style.made), style.made));
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    WriteTemporary(parts[i], texts[i]);
  }
  for (ReportFile& part : parts) {
    if (platform::PathIsFile(part.name)) KeepOld(part);
  }
  for (ReportFile& part : parts) {
    const int renamed = platform::RenameFile(part.temporary, part.name);
    part.placed = renamed == 0;
    CheckFile(renamed, kRenameReport);
  }
  for (ReportFile& part : parts) {
    if (!part.copied) continue;
    const int removed = platform::RemoveFile(part.copy);
    part.copied = removed != 0;
    CheckFile(removed, kRemoveCopy);
  }
  std::vector<std::string> names;
  for (const ReportFile& part : parts) names.push_back(part.name);
  return names;
}

}  // namespace kestrix
