// The report program's readers of outside text: a KESTRIX.DAT line and KESTRIX.INI.
// Any bytes must give an answer, never a crash, and every answer must hold what the
// program then relies on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "reports/calendar.h"
#include "reports/call_line.h"
#include "reports/settings.h"
#include "reports/web_page.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    CheckCallLine(rest);
  } else {
    CheckSettings(rest);
  }
  return 0;
}
