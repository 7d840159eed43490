#include "web_page.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "bar_colours.h"
#include "calendar.h"
#include "common/counted.h"

namespace kestrix {

namespace {

// The chart in SVG user units: it scales with the page, text and all. The labels are in a
// monospaced font, whose advance (about 0.6 of the size) tells how wide a column they need.
constexpr int kChartWidth = 400;
constexpr int kHeadRoom = 26;  // the column headings above the first row
constexpr int kRowPitch = 22;
constexpr int kBarTop = 4;  // within a row
constexpr int kBarHeight = 14;
constexpr int kBaseline = 16;  // of a row's text, within the row
constexpr int kFootRoom = 6;
constexpr int kCharTenths = 85;         // a character of the 14-unit font, with room to spare
// In hundredths of a unit, as Units takes them: 200 is a bar 2 units wide.
constexpr int kMinBarHundredths = 200;  // a row with calls never shows an empty bar

int TextWidth(std::size_t characters) {
  // Adding 9 before the division rounds up, so a column is not cut short: 15 characters give 1275
  // tenths, and 1284 / 10 is 128 units.
  return (static_cast<int>(characters) * kCharTenths + 9) / 10;
}

// A length in hundredths of a unit, as few digits as it needs: integer arithmetic, so that
// every build writes the same bytes.
std::string Units(std::int64_t hundredths) {
  std::string text = std::to_string(hundredths / 100);
  const std::int64_t fraction = hundredths % 100;
  // The fraction is padded to two digits before its last zero is dropped, so 1205 gives 12.05,
  // 1250 gives 12.5 and 1200 gives 12. The length must not be negative.
  if (fraction != 0) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02d", static_cast<int>(fraction));
    text += '.';
    text += digits[0];
    if (digits[1] != '0') text += digits[1];
  }
  return text;
}

Date DayOf(const Stamp& made) {
  return Date{std::chrono::year{made.year}, std::chrono::month{made.month},
              std::chrono::day{made.day}};
}

// "1994-02-02" or "1994-02-02T13:28", as <time datetime> and the page's facts give it.
std::string MachineStamp(const Stamp& made) {
  std::string machine = IsoDate(DayOf(made));
  if (made.has_time) {
    machine += 'T';
    machine += ClockTime(made.hour, made.minute);
  }
  return machine;
}

// "02/02/1994", or "02/02/1994 13:28" with the time of the run, in a <time> element.
std::string MadeAt(const Stamp& made) {
  std::string shown = UsDate(DayOf(made));
  if (made.has_time) {
    shown += ' ';
    shown += ClockTime(made.hour, made.minute);
  }
  return "<time datetime=\"" + MachineStamp(made) + "\">" + shown + "</time>";
}

// The class of a share's dot in the key: k0 for the least.
std::string KeyClass(Share share) {
  std::string name = "k";
  name += std::to_string(static_cast<int>(share));
  return name;
}

// The dots' colours, the greatest share first.
std::string KeyStyle() {
  std::string style;
  for (auto colour = std::rbegin(kBarColours); colour != std::rend(kBarColours); ++colour) {
    style += '.';
    style += KeyClass(colour->share);
    style += std::string("{background:") + colour->html + "}";
  }
  return style;
}

// The style of the reports' pages, KeyStyle() between its two parts.
constexpr char kStyleBeforeKeys[] =
    ":root{color-scheme:light dark}\r\n"
    "body{margin:0;padding:1rem;color:#1b1b1b;background:#fff;"
    "font:1rem/1.45 system-ui,\"Segoe UI\",Roboto,\"DejaVu Sans\",sans-serif}\r\n"
    "main{max-width:38rem;margin:0 auto}\r\n"
    "h1{font-size:1.4rem;line-height:1.2;margin:0 0 .25rem}\r\n"
    ".covers{margin:0 0 1rem;color:#555}\r\n"
    "figure{margin:0 0 1rem}\r\n"
    "svg{display:block;width:100%;height:auto}\r\n"
    "svg text{fill:currentColor;font-size:14px;"
    "font-family:\"DejaVu Sans Mono\",\"Liberation Mono\",Menlo,Consolas,monospace}\r\n"
    "svg .head{font-weight:bold}\r\n"
    "figcaption{margin-top:.5rem;font-size:.875rem;color:#555}\r\n"
    ".key{display:inline-block;width:.7em;height:.7em;border-radius:50%;"
    "-webkit-print-color-adjust:exact;print-color-adjust:exact}\r\n";
constexpr char kStyleAfterKeys[] =
    ".keyed{white-space:nowrap}\r\n"
    "table{width:100%;max-width:22rem;border-collapse:collapse;"
    "font-variant-numeric:tabular-nums;margin:0 0 1rem}\r\n"
    "caption{text-align:left;font-weight:bold;padding-bottom:.25rem}\r\n"
    "th,td{padding:.05rem 1.5rem .05rem 0;text-align:left;font-weight:normal}\r\n"
    "thead th{font-weight:bold;border-bottom:1px solid #888}\r\n"
    "td,th.n{text-align:right;padding-right:0}\r\n"
    ".summary{list-style:none;margin:0 0 1rem;padding:0}\r\n"
    "footer{font-size:.875rem;color:#555}\r\n"
    "@media (prefers-color-scheme:dark){body{color:#e8e8e8;background:#15171a}"
    ".covers,figcaption,footer{color:#aaa}}\r\n"
    "@media (min-width:64rem){main{max-width:60rem}"
    ".report{display:grid;grid-template-columns:3fr 2fr;gap:2rem;align-items:start}}\r\n"
    "@media print{body{padding:0;font-size:10pt;color:#000;background:#fff}"
    "main{max-width:none}"
    ".report{display:grid;grid-template-columns:3fr 2fr;gap:1.5rem;align-items:start}"
    "table{font-size:9pt}}\r\n";

// What the index page adds to the style of the reports' pages.
constexpr char kIndexStyle[] =
    "h2{font-size:1.1rem;line-height:1.3;margin:0}\r\n"
    ".pages{list-style:none;margin:1rem 0;padding:0}\r\n"
    ".pages li{margin:0 0 1rem}\r\n"
    ".pages p{margin:0}\r\n"
    "a{color:#0b57d0}\r\n"
    "@media (prefers-color-scheme:dark){a{color:#8ab4f8}}\r\n"
    "@media print{a{color:#000;text-decoration:none}}\r\n";

// ReadPageFacts wants these as the first bytes of a page. The closing CR LF lets the next tag
// start a line, which the searches in the head depend on.
constexpr char kPageOpening[] =
    "<!DOCTYPE html>\r\n<html lang=\"en\">\r\n<head>\r\n<meta charset=\"utf-8\">\r\n";
// Looked for as a whole line, so pages written with another text here are no longer read.
constexpr char kGenerator[] = "<meta name=\"generator\" content=\"Kestrix Reports v1.00\">";
// ReadPageFacts wants these as the last bytes, which turns away a page that was cut short. It
// closes the footer that ClosePage opens and the main and body that OpenPage opens.
constexpr char kPageEnd[] = "</footer>\r\n</main>\r\n</body>\r\n</html>\r\n";
// Each fact is a line of its own in the head: <meta name="kestrix-KEY" content="VALUE">.
constexpr char kFactPrefix[] = "kestrix-";

// The value is plain text: OpenPage escapes it, and escaping it before would do so twice. The key
// goes out as it is.
struct Fact {
  const char* key;
  std::string value;
};

// Every page up to its heading: the head, with `facts` and the style of the reports'
// pages and `more_style`, and the opening of its body.
void OpenPage(std::string& out, const std::string& title, std::initializer_list<Fact> facts,
              const char* more_style) {
  const std::string heading = HtmlEscaped(title);
  out += kPageOpening;
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n";
  out += kGenerator;
  out += "\r\n";
  for (const Fact& fact : facts) {
    out += "<meta name=\"" + std::string(kFactPrefix) + fact.key + "\" content=\"" +
           HtmlEscaped(fact.value) + "\">\r\n";
  }
  out += "<title>" + heading + "</title>\r\n";
  out += "<style>\r\n";
  out += kStyleBeforeKeys;
  out += KeyStyle();
  out += kStyleAfterKeys;
  out += more_style;
  out += "</style>\r\n</head>\r\n<body>\r\n<main>\r\n";
  out += "<h1>" + heading + "</h1>\r\n";
}

void ClosePage(std::string& out, const Stamp& made) {
  out += "<footer>\r\n<p>Made " + MadeAt(made) + " by Kestrix Reports v1.00.</p>\r\n";
  out += kPageEnd;
}

// The one line of the head that gives `key`, its entities undone; nullopt unless there is
// exactly one and it holds only what HtmlEscaped writes of printable ASCII.
std::optional<std::string> FactIn(std::string_view head, std::string_view key) {
  const std::string opening =
      "\r\n<meta name=\"" + std::string(kFactPrefix) + std::string(key) + "\" content=\"";
  const std::size_t at = head.find(opening);
  if (at == std::string_view::npos || head.find(opening, at + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t start = at + opening.size();
  const std::size_t end = head.find("\">\r\n", start);
  if (end == std::string_view::npos) return std::nullopt;
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string value;
  for (std::size_t i = start; i < end;) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c == '&') {
      const auto* entity = std::find_if(
          std::begin(kEntities), std::end(kEntities),
          [&](const auto& known) { return head.substr(i, known.first.size()) == known.first; });
      if (entity == std::end(kEntities)) return std::nullopt;
      value += entity->second;
      i += entity->first.size();
      continue;
    }
    if (c < 0x20 || c > 0x7E || c == '<' || c == '>' || c == '"' || c == '\'') return std::nullopt;
    value += static_cast<char>(c);
    ++i;
  }
  return value;
}

// Digits only, at most `most` of them.
std::optional<std::int64_t> Number(std::string_view text, std::size_t most) {
  // The limit on length is also what prevents overflow: 18 nines still fit in 64 bits. Leading
  // zeros pass, as the 02 of a month must.
  if (text.empty() || text.size() > most) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// As MachineStamp writes it.
std::optional<Stamp> StampOf(std::string_view text) {
  if ((text.size() != 10 && text.size() != 16) || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  const auto year = Number(text.substr(0, 4), 4);
  const auto month = Number(text.substr(5, 2), 2);
  const auto day = Number(text.substr(8, 2), 2);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  Stamp made{static_cast<int>(*year),
             static_cast<unsigned>(*month),
             static_cast<unsigned>(*day),
             false,
             0,
             0};
  if (text.size() == 16) {
    const auto hour = Number(text.substr(11, 2), 2);
    const auto minute = Number(text.substr(14, 2), 2);
    if (text[10] != 'T' || text[13] != ':' || !hour || !minute || *hour > 23 || *minute > 59) {
      return std::nullopt;
    }
    made.has_time = true;
    made.hour = static_cast<unsigned>(*hour);
    made.minute = static_cast<unsigned>(*minute);
  }
  return made;
}

}  // namespace

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the & of an entity just written is not escaped again: <b> gives
  // &lt;b&gt;. Other bytes, control characters among them, go through unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

void Line(std::string& out, const std::string& text) {
  out += text;
  out += "\r\n";
}

// Where the chart puts its parts, from the longest label and the largest count.
struct ChartLayout {
  std::int64_t most = 0;  // the busiest row's calls: its bar fills the room
  int label_end = 0;      // the labels end here, right-aligned
  int bar_x = 0;          // where the bars begin
  std::int64_t bar_room = 0;
  int height = 0;
};

ChartLayout LayoutOf(const Report& report) {
  ChartLayout chart;
  std::size_t label_length = report.column.size();
  for (const ReportRow& row : report.rows) {
    chart.most = std::max(chart.most, row.calls);
    label_length = std::max(label_length, row.label.size());
  }
  chart.label_end = 4 + TextWidth(label_length);
  chart.bar_x = chart.label_end + 8;
  const int count_room = 10 + TextWidth(std::to_string(chart.most).size());
  chart.bar_room = kChartWidth - chart.bar_x - count_room;
  chart.height = kHeadRoom + static_cast<int>(report.rows.size()) * kRowPitch + kFootRoom;
  return chart;
}

// The i-th row's label, its bar when it has calls, and its count after the bar.
void AddChartRow(std::string& out, const ChartLayout& chart, const ReportRow& row, std::size_t i) {
  const int top = kHeadRoom + static_cast<int>(i) * kRowPitch;
  const std::string label = HtmlEscaped(row.label);
  const std::string baseline = std::to_string(top + kBaseline);
  Line(out, "<text x=\"" + std::to_string(chart.label_end) + "\" y=\"" + baseline +
                "\" text-anchor=\"end\">" + label + "</text>");
  std::int64_t bar = 0;
  if (row.calls > 0 && chart.most > 0) {
    bar = std::max(kMinBarHundredths * std::int64_t{1},
                   (row.calls * chart.bar_room * 200 + chart.most) / (chart.most * 2));
    Line(out, "<rect x=\"" + std::to_string(chart.bar_x) + "\" y=\"" +
                  std::to_string(top + kBarTop) + "\" width=\"" + Units(bar) + "\" height=\"" +
                  std::to_string(kBarHeight) + "\" fill=\"" +
                  BarColourOf(ShareOf(row.calls, chart.most)).html +
                  "\" shape-rendering=\"crispEdges\"><title>" + label + ": " +
                  Counted(row.calls, "call", "calls") + "</title></rect>");
  }
  Line(out, "<text x=\"" + Units(chart.bar_x * 100 + bar + 500) + "\" y=\"" + baseline + "\">" +
                std::to_string(row.calls) + "</text>");
}

// The bars as an SVG image: the headings, the axis and a row for each of the report's.
void AddChart(std::string& out, const Report& report, const std::string& noun) {
  const ChartLayout chart = LayoutOf(report);
  const std::string axis_x = Units(chart.bar_x * 100 - 50);
  Line(out, "<svg viewBox=\"0 0 " + std::to_string(kChartWidth) + " " +
                std::to_string(chart.height) + "\" width=\"" + std::to_string(kChartWidth) +
                "\" height=\"" + std::to_string(chart.height) +
                "\" role=\"img\" aria-label=\"Bar chart of the calls per " + noun +
                "; the table holds the same numbers\">");
  Line(out, "<line x1=\"" + axis_x + "\" y1=\"" + std::to_string(kHeadRoom) + "\" x2=\"" + axis_x +
                "\" y2=\"" + std::to_string(chart.height - kFootRoom) +
                "\" stroke=\"#888\" stroke-width=\"1\"/>");
  Line(out, "<text class=\"head\" x=\"" + std::to_string(chart.label_end) + "\" y=\"" +
                std::to_string(kBaseline) + "\" text-anchor=\"end\">" + HtmlEscaped(report.column) +
                "</text>");
  Line(out, "<text class=\"head\" x=\"" + std::to_string(chart.bar_x) + "\" y=\"" +
                std::to_string(kBaseline) + "\">Calls</text>");
  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    AddChartRow(out, chart, report.rows[i], i);
  }
  Line(out, "</svg>");
}

// What each colour of the bars means, the greatest share first.
void AddKey(std::string& out, const std::string& noun) {
  std::string key;
  for (auto colour = std::rbegin(kBarColours); colour != std::rend(kBarColours); ++colour) {
    if (!key.empty()) key += ", ";
    // Each colour stays on one line with its words.
    key += "<span class=\"keyed\"><span class=\"key ";
    key += KeyClass(colour->share);
    key += std::string("\"></span> ") + colour->key + "</span>";
  }
  Line(out, "<figcaption>Bars by share of the busiest " + noun + ": " + key + ".</figcaption>");
}

// The numbers of the chart, for readers that do without it.
void AddTable(std::string& out, const Report& report, const std::string& noun) {
  Line(out, "<table>");
  Line(out, "<caption>Calls per " + noun + "</caption>");
  Line(out, "<thead>");
  const bool more = !report.more_column.empty();
  Line(out, "<tr><th scope=\"col\">" + HtmlEscaped(report.column) +
                "</th><th scope=\"col\" class=\"n\">Calls</th>" +
                (more ? "<th scope=\"col\" class=\"n\">" + HtmlEscaped(report.more_column) + "</th>"
                      : std::string()) +
                "</tr>");
  Line(out, "</thead>");
  Line(out, "<tbody>");
  for (const ReportRow& row : report.rows) {
    Line(out, "<tr><th scope=\"row\">" + HtmlEscaped(row.label) + "</th><td>" +
                  std::to_string(row.calls) + "</td>" +
                  (more ? "<td>" + HtmlEscaped(row.more) + "</td>" : std::string()) + "</tr>");
  }
  Line(out, "</tbody>");
  Line(out, "</table>");
}

void AddSummary(std::string& out, const Report& report) {
  Line(out, "<ul class=\"summary\">");
  for (const std::string& summary : SummaryLines(report)) {
    Line(out, "<li>" + HtmlEscaped(summary) + "</li>");
  }
  Line(out, "</ul>");
}

// What the map's page adds to the style of the reports' pages: cells of a fixed size that
// keep their colours in print, an outline on the busiest, and room to scroll sideways on a
// narrow screen rather than cells too small to see. A fixed table takes its columns' widths
// from its first row: the corner cell keeps the weekdays' room. The scroll box holds the
// cells' texts for screen readers too, which would otherwise widen the page itself.
constexpr char kMapStyle[] =
    ".scroll{overflow-x:auto;position:relative}\r\n"
    "table.map{width:100%;min-width:34rem;max-width:none;table-layout:fixed;"
    "border-collapse:separate;border-spacing:2px;margin:0}\r\n"
    ".map th{padding:0;font-size:.75rem;text-align:center;font-weight:normal}\r\n"
    ".map thead th{border:0}\r\n"
    ".map td.corner{width:2.5rem;border:0}\r\n"
    ".map tbody th{text-align:left;width:2.5rem;font-size:.875rem}\r\n"
    ".map td{height:1.5rem;padding:0;border:1px solid #8886;border-radius:2px;"
    "-webkit-print-color-adjust:exact;print-color-adjust:exact}\r\n"
    ".map td.top{outline:2px solid currentColor;outline-offset:1px}\r\n"
    ".hidden{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);"
    "white-space:nowrap}\r\n"
    ".top-key{display:inline-block;width:.7em;height:.7em;border:1px solid #8886;"
    "outline:2px solid currentColor;outline-offset:1px;margin:0 .2rem}\r\n";

// The week's map: a table of 7 weekdays by 24 hours, each cell coloured as its share of
// the busiest, its count shown on hover and read out by a screen reader.
void AddWeekMap(std::string& out, const Report& report) {
  std::int64_t most = 0;
  const ReportRow* busiest = nullptr;
  for (const ReportRow& row : report.rows) {
    // The first of equally busy cells is the one marked, as the summary names it.
    if (row.calls > most) {
      most = row.calls;
      busiest = &row;
    }
  }
  Line(out, "<div class=\"scroll\">");
  Line(out, "<table class=\"map\">");
  Line(out, "<caption>Calls by weekday and hour</caption>");
  std::string hours = "<thead><tr><td class=\"corner\"></td>";
  for (std::size_t hour = 0; hour < kHours; ++hour) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(hour));
    hours += std::string("<th scope=\"col\">") + text + "</th>";
  }
  Line(out, hours + "</tr></thead>");
  Line(out, "<tbody>");
  for (std::size_t day = 0; day * kHours < report.rows.size(); ++day) {
    const std::string& first = report.rows[day * kHours].label;
    Line(out, "<tr><th scope=\"row\">" + HtmlEscaped(first.substr(0, 3)) + "</th>");
    for (std::size_t hour = 0; hour < kHours && day * kHours + hour < report.rows.size(); ++hour) {
      const ReportRow& cell = report.rows[day * kHours + hour];
      const int level = LevelOf(cell.calls, most);
      std::string classes = level == 0 ? "" : KeyClass(static_cast<Share>(level - 1));
      if (&cell == busiest) classes += " top";
      const std::string said = HtmlEscaped(cell.label) + ": " +
                               Counted(cell.calls, "call", "calls") +
                               (&cell == busiest ? ", the busiest" : "");
      Line(out, "<td" + (classes.empty() ? std::string() : " class=\"" + classes + "\"") +
                    " title=\"" + said + "\"><span class=\"hidden\">" + said + "</span></td>");
    }
    Line(out, "</tr>");
  }
  Line(out, "</tbody>");
  Line(out, "</table>");
  Line(out, "</div>");
  std::string key;
  for (auto colour = std::rbegin(kBarColours); colour != std::rend(kBarColours); ++colour) {
    key += "<span class=\"keyed\"><span class=\"key ";
    key += KeyClass(colour->share);
    key += std::string("\"></span> ") + colour->key + "</span>, ";
  }
  Line(out, "<figcaption>Cells by share of the busiest hour: " + key +
                "<span class=\"keyed\">blank: none</span>; <span class=\"keyed\"><span "
                "class=\"top-key\"></span> the busiest</span>. Each cell gives its count on "
                "hover.</figcaption>");
}

}  // namespace

std::string RenderWebPage(const Report& report, const Stamp& made) {
  const PageFacts facts = FactsOf(report, made);
  const std::string noun = HtmlEscaped(report.row_noun);
  std::string out;
  OpenPage(out, report.title,
           {{"report", facts.base_name},
            {"title", facts.title},
            {"covers", facts.covers},
            {"total", std::to_string(facts.total)},
            {"made", MachineStamp(facts.made)}},
           report.layout == Layout::kWeekMap ? kMapStyle : "");
  Line(out, "<p class=\"covers\">" + HtmlEscaped(report.covers) + "</p>");
  if (report.layout == Layout::kWeekMap) {
    Line(out, "<figure>");
    AddWeekMap(out, report);
    Line(out, "</figure>");
    AddSummary(out, report);
    ClosePage(out, made);
    return out;
  }
  Line(out, "<div class=\"report\">");
  Line(out, "<figure>");
  AddChart(out, report, noun);
  AddKey(out, noun);
  Line(out, "</figure>");
  AddTable(out, report, noun);
  Line(out, "</div>");
  AddSummary(out, report);
  ClosePage(out, made);
  return out;
}

PageFacts FactsOf(const Report& report, const Stamp& made) {
  // RenderWebPage takes its facts from here too, so a list built from a report agrees with the
  // page. The first three values are all strings: swapped, they would still compile.
  return {report.base_name, report.title, report.covers, TotalCalls(report), made};
}

std::optional<PageFacts> ReadPageFacts(std::string_view bytes, std::string_view base_name) {
  if (bytes.size() > kMaxPageSize || !bytes.starts_with(kPageOpening) ||
      !bytes.ends_with(kPageEnd)) {
    return std::nullopt;
  }
  const std::size_t head_end = bytes.find("\r\n</head>\r\n");
  if (head_end == std::string_view::npos) return std::nullopt;
  const std::string_view head = bytes.substr(0, head_end + 2);
  if (head.find("\r\n" + std::string(kGenerator) + "\r\n") == std::string_view::npos) {
    return std::nullopt;
  }
  const auto report = FactIn(head, "report");
  const auto title = FactIn(head, "title");
  const auto covers = FactIn(head, "covers");
  const auto total_text = FactIn(head, "total");
  const auto made_text = FactIn(head, "made");
  if (!report || *report != base_name || !title || title->empty() || !covers || covers->empty() ||
      !total_text || !made_text) {
    return std::nullopt;
  }
  // Far more calls than a BBS could take, and no overflow.
  const auto total = Number(*total_text, 18);
  const auto made = StampOf(*made_text);
  if (!total || !made) return std::nullopt;
  return PageFacts{*report, *title, *covers, *total, *made};
}

std::string RenderIndexPage(std::string_view bbs_name, const std::vector<PageFacts>& pages,
                            const Stamp& made) {
  std::string out;
  OpenPage(out, std::string(bbs_name) + " - call reports", {}, kIndexStyle);
  Line(out, "<ul class=\"pages\">");
  for (const PageFacts& page : pages) {
    Line(out, "<li>");
    Line(out, "<h2><a href=\"" + HtmlEscaped(page.base_name) + ".HTM\">" + HtmlEscaped(page.title) +
                  "</a></h2>");
    Line(out, "<p class=\"covers\">" + HtmlEscaped(page.covers) + "</p>");
    Line(out,
         "<p>Total calls: " + std::to_string(page.total) + ". Made " + MadeAt(page.made) + ".</p>");
    Line(out, "</li>");
  }
  Line(out, "</ul>");
  ClosePage(out, made);
  return out;
}

}  // namespace kestrix
