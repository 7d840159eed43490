// The report program's readers of outside text: KESTRIX.DAT, KESTRIX.INI, the dates of
// the command line and of HOURLY QUERY, and the report pages the index reads. Any bytes
// must give an answer, never a crash, and every answer must hold what the program then
// relies on. The record read whole and the work file's lines and tally are compared with
// the full rules, written plainly here.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "reports/calendar.h"
#include "reports/call_line.h"
#include "reports/settings.h"
#include "reports/web_page.h"
#include "reports/work_lines.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s for input of %zu bytes\n", what, input.size());
  std::abort();
}

void CheckCallLine(std::string_view line) {
  const auto call = kestrix::ParseCallLine(line);
  if (!call) return;
  if (!call->date.ok()) Fail("accepted a date that does not exist", line);
  if (call->date.year() < kestrix::kFirstYear) Fail("accepted a year before 1900", line);
  if (call->hour < 0 || call->hour > 23) Fail("accepted an hour out of range", line);
  if (line.size() != 13 && line.size() != 14) Fail("accepted a line of the wrong length", line);
  // The accepted call in the log adder's normal form reads back as the same call.
  char normal[32];
  std::snprintf(normal, sizeof normal, "%s,%02d", kestrix::UsDate(call->date).c_str(), call->hour);
  const auto again = kestrix::ParseCallLine(normal);
  if (!again || again->date != call->date || again->hour != call->hour) {
    Fail("the normal form of an accepted line does not read back", line);
  }
}

// The name as a web page holds it: nothing in it that HTML would read as markup, and
// what a browser decodes is the name as typed.
void CheckEscaped(const std::string& name) {
  const std::string escaped = kestrix::HtmlEscaped(name);
  std::string decoded;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == '<' || c == '>' || c == '"' || c == '\'') Fail("markup left in an escaped name", name);
    if (c != '&') {
      decoded += c;
      continue;
    }
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    bool known = false;
    for (const auto& [entity, character] : kEntities) {
      if (std::string_view(escaped).substr(i, entity.size()) == entity) {
        decoded += character;
        i += entity.size() - 1;
        known = true;
        break;
      }
    }
    if (!known) Fail("a bare & in an escaped name", name);
  }
  if (decoded != name) Fail("an escaped name that does not read back", name);
}

// At every place of the input, the record read whole against the full rules: the bytes
// are a record exactly when they are digits and separators in its form, CR LF, and the
// line before the CR is a call.
void CheckRecords(std::string_view input) {
  static constexpr std::string_view kForm = "00/00/0000,00\r\n";
  for (std::size_t at = 0; at + kestrix::kRecordLength <= input.size(); ++at) {
    const std::string_view bytes = input.substr(at, kestrix::kRecordLength);
    bool in_form = true;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
      in_form =
          in_form && (kForm[i] == '0' ? bytes[i] >= '0' && bytes[i] <= '9' : bytes[i] == kForm[i]);
    }
    std::optional<kestrix::CallSlot> expected;
    if (in_form) {
      if (const auto call = kestrix::ParseCallLine(bytes.substr(0, 13))) {
        expected = kestrix::CallSlot{kestrix::DayNumber(call->date), call->hour};
      }
    }
    const std::optional<kestrix::CallSlot> read = kestrix::ParseRecord(bytes.data());
    if (read.has_value() != expected.has_value() ||
        (read && (read->day != expected->day || read->hour != expected->hour))) {
      Fail("a record read whole is not what the full rules make of it", input);
    }
  }
}

// KESTRIX.BAD's text, in memory.
struct TextOut {
  std::string text;
  void Write(std::string_view bytes) { text.append(bytes); }
};

// The work file's rules written plainly: the Ctrl-Zs at the very end dropped, lines ended
// by CR LF, CR or LF, a last line without an end counted when it holds anything.
std::vector<std::string_view> ReferenceLines(std::string_view text) {
  while (!text.empty() && text.back() == kestrix::kCtrlZ) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Feeds `input` to a line splitter in pieces of `piece` bytes.
template <typename Sink>
void FeedInPieces(std::string_view input, std::size_t piece, Sink& sink) {
  kestrix::LineSplitter<Sink> lines(sink);
  for (std::size_t at = 0; at < input.size(); at += piece) lines.Feed(input.substr(at, piece));
  lines.Finish();
}

// The tally and KESTRIX.BAD of a work file, read in pieces of `piece` bytes, against the
// full rules line by line.
void CheckWorkFile(std::string_view input, std::size_t piece) {
  std::map<std::pair<std::int32_t, int>, std::int64_t> calls;
  std::int64_t rejected = 0;
  std::vector<std::pair<std::int64_t, std::string>> first_rejected;
  std::string bad;
  std::int64_t number = 0;
  for (const std::string_view line : ReferenceLines(input)) {
    ++number;
    const auto call =
        line.size() <= kestrix::kLongestCall ? kestrix::ParseCallLine(line) : std::nullopt;
    if (call) {
      ++calls[{kestrix::DayNumber(call->date), call->hour}];
      continue;
    }
    ++rejected;
    if (first_rejected.size() < kestrix::CallTally::kRejectsKept) {
      first_rejected.emplace_back(number, std::string(line.substr(0, 255)));
    }
    for (const char c : line) bad += c == kestrix::kCtrlZ ? std::string("^Z") : std::string(1, c);
    bad += "\r\n";
  }

  kestrix::CallTally tally;
  FeedInPieces(input, piece, tally);
  if (tally.Lines() != number || tally.Rejected() != rejected ||
      tally.Accepted() != number - rejected) {
    Fail("the tally counts other lines than the full rules", input);
  }
  if (tally.FirstRejected().size() != first_rejected.size()) {
    Fail("the tally keeps another number of rejected lines", input);
  }
  for (std::size_t i = 0; i < first_rejected.size(); ++i) {
    if (tally.FirstRejected()[i].line_number != first_rejected[i].first ||
        tally.FirstRejected()[i].text != first_rejected[i].second) {
      Fail("the tally keeps another rejected line", input);
    }
  }
  std::map<std::pair<std::int32_t, int>, std::int64_t> counted;
  const std::vector<kestrix::DateCalls>& dates = tally.Dates();
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (i > 0 && dates[i - 1].day >= dates[i].day) Fail("the dates are not in order", input);
    std::int64_t total = 0;
    for (int hour = 0; hour < 24; ++hour) {
      const std::int64_t n = dates[i].hours[static_cast<std::size_t>(hour)];
      if (n < 0) Fail("a negative count", input);
      if (n > 0) counted[{dates[i].day, hour}] = n;
      total += n;
    }
    if (total == 0) Fail("a date without calls", input);
  }
  if (counted != calls) Fail("the tally counts other calls than the full rules", input);

  TextOut out;
  kestrix::RejectedLines<TextOut> rejected_lines(out);
  FeedInPieces(input, piece, rejected_lines);
  if (out.text != bad) Fail("KESTRIX.BAD gets other lines than the full rules give", input);
}

void CheckSettings(std::string_view text) {
  const auto parsed = kestrix::ParseSettings(text);
  if (const auto* error = std::get_if<kestrix::SettingsError>(&parsed)) {
    if (error->line < 0) Fail("an error on a negative line", text);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\r' || c == '\n';
    if (static_cast<std::size_t>(error->line) > lines) Fail("an error past the last line", text);
    if (error->problem.empty() || kestrix::Describe(*error).empty()) Fail("an empty message", text);
    for (char c : kestrix::Describe(*error)) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
        Fail("a message with a control or non-ASCII byte", text);
      }
    }
    return;
  }
  const auto& settings = std::get<kestrix::Settings>(parsed);
  if (settings.bar_width < 10 || settings.bar_width > 60) Fail("a bar width out of range", text);
  if (settings.bbs_name.empty() || settings.bbs_name.size() > 40) Fail("a bad BBS name", text);
  for (char c : settings.bbs_name) {
    if (c < 0x20 || c > 0x7E) Fail("a BBS name that a .TXT report cannot show", text);
  }
  if (settings.database.empty() || settings.report_dir.empty()) Fail("an empty path", text);
  CheckEscaped(settings.bbs_name);
}

// A date as HOURLY QUERY and --today take it: it is read exactly when no problem is told,
// and what is read is a date of the reports.
void CheckDates(std::string_view text) {
  const auto us = kestrix::ParseUsDate(text);
  if (us.has_value() != kestrix::UsDateProblem(text).empty()) {
    Fail("a US date read and refused alike", text);
  }
  if (us && (!us->ok() || us->year() < kestrix::kFirstYear)) Fail("a US date read wrong", text);
  const auto iso = kestrix::ParseIsoDate(text);
  if (kestrix::IsoDateProblem(text).empty() && !iso) Fail("an ISO date refused untold", text);
  if (iso && !iso->ok()) Fail("an ISO date that does not exist", text);
}

// A report page found in ReportDir, which anyone may have written: what the index takes
// from it is plain text, shown escaped.
void CheckPageFacts(std::string_view bytes) {
  const auto facts = kestrix::ReadPageFacts(bytes, "DAILY");
  if (!facts) return;
  if (facts->base_name != "DAILY") Fail("the facts of another page", bytes);
  if (facts->total < 0) Fail("a negative total", bytes);
  for (const std::string* text : {&facts->title, &facts->covers}) {
    for (char c : *text) {
      if (c < 0x20 || c > 0x7E) Fail("facts that are not plain ASCII", bytes);
    }
  }
  const std::string index = kestrix::RenderIndexPage("Test BBS", {*facts}, facts->made);
  if (index.find(kestrix::HtmlEscaped(facts->title)) == std::string::npos) {
    Fail("a title the index does not show escaped", bytes);
  }
}

}  // namespace

// The first byte chooses: even, the rest is a KESTRIX.DAT line and a work file, read in
// pieces of 1 + (byte / 2) % 32 bytes and whole; odd, a KESTRIX.INI, a date typed or
// given, and a page of ReportDir.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    CheckCallLine(rest);
    CheckRecords(rest);
    CheckWorkFile(rest, 1 + (data[0] / 2u) % 32);
    CheckWorkFile(rest, rest.size() + 1);
  } else {
    CheckSettings(rest);
    CheckDates(rest);
    CheckPageFacts(rest);
  }
  return 0;
}
