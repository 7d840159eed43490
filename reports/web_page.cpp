#include "web_page.h"

#include <algorithm>
#include <cstdio>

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
constexpr int kCharTenths = 85;  // a character of the 14-unit font, with room to spare
constexpr int kMinBarHundredths = 200;  // a row with calls never shows an empty bar

// The colours of the .ANS form's classes, dark enough to stand out on white.
const char* BarFill(Share share) {
  switch (share) {
    case Share::kThreeQuarters:
      return "#d32f2f";
    case Share::kHalf:
      return "#e6a100";
    case Share::kQuarter:
      return "#2e9d3a";
    case Share::kBelowQuarter:
      break;
  }
  return "#0097a7";
}

int TextWidth(std::size_t characters) {
  return (static_cast<int>(characters) * kCharTenths + 9) / 10;
}

// A length in hundredths of a unit, as few digits as it needs: integer arithmetic, so that
// every build writes the same bytes.
std::string Units(std::int64_t hundredths) {
  std::string text = std::to_string(hundredths / 100);
  const std::int64_t fraction = hundredths % 100;
  if (fraction != 0) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02d", static_cast<int>(fraction));
    text += '.';
    text += digits[0];
    if (digits[1] != '0') text += digits[1];
  }
  return text;
}

std::string Calls(std::int64_t calls) {
  return std::to_string(calls) + (calls == 1 ? " call" : " calls");
}

std::string TwoDigits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

// "02/02/1994", or "02/02/1994 13:28" with the time of the run, in a <time> element.
std::string MadeAt(const Stamp& made) {
  const std::string year = std::to_string(made.year);
  std::string machine = year + "-" + TwoDigits(made.month) + "-" + TwoDigits(made.day);
  std::string shown = TwoDigits(made.month) + "/" + TwoDigits(made.day) + "/" + year;
  if (made.has_time) {
    const std::string time = TwoDigits(made.hour) + ":" + TwoDigits(made.minute);
    machine += "T" + time;
    shown += " " + time;
  }
  return "<time datetime=\"" + machine + "\">" + shown + "</time>";
}

constexpr char kStyle[] =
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
    "-webkit-print-color-adjust:exact;print-color-adjust:exact}\r\n"
    ".k3{background:#d32f2f}.k2{background:#e6a100}.k1{background:#2e9d3a}"
    ".k0{background:#0097a7}.keyed{white-space:nowrap}\r\n"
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

}  // namespace

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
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

std::string RenderWebPage(const Report& report, const Stamp& made) {
  std::int64_t most = 0;
  std::size_t label_length = report.column.size();
  for (const ReportRow& row : report.rows) {
    most = std::max(most, row.calls);
    label_length = std::max(label_length, row.label.size());
  }
  const int label_end = 4 + TextWidth(label_length);
  const int bar_x = label_end + 8;
  const int count_room = 10 + TextWidth(std::to_string(most).size());
  const std::int64_t bar_room = kChartWidth - bar_x - count_room;
  const int height = kHeadRoom + static_cast<int>(report.rows.size()) * kRowPitch + kFootRoom;

  std::string out;
  const auto line = [&out](const std::string& text) { out += text + "\r\n"; };
  const std::string title = HtmlEscaped(report.title);
  const std::string noun = HtmlEscaped(report.row_noun);

  line("<!DOCTYPE html>");
  line("<html lang=\"en\">");
  line("<head>");
  line("<meta charset=\"utf-8\">");
  line("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
  line("<meta name=\"generator\" content=\"Kestrix Reports v1.00\">");
  line("<title>" + title + "</title>");
  out += "<style>\r\n";
  out += kStyle;
  line("</style>");
  line("</head>");
  line("<body>");
  line("<main>");
  line("<h1>" + title + "</h1>");
  line("<p class=\"covers\">" + HtmlEscaped(report.covers) + "</p>");
  line("<div class=\"report\">");
  line("<figure>");
  line("<svg viewBox=\"0 0 " + std::to_string(kChartWidth) + " " + std::to_string(height) +
       "\" width=\"" + std::to_string(kChartWidth) + "\" height=\"" + std::to_string(height) +
       "\" role=\"img\" aria-label=\"Bar chart of the calls per " + noun +
       "; the table holds the same numbers\">");
  line("<line x1=\"" + Units(bar_x * 100 - 50) + "\" y1=\"" + std::to_string(kHeadRoom) +
       "\" x2=\"" + Units(bar_x * 100 - 50) + "\" y2=\"" + std::to_string(height - kFootRoom) +
       "\" stroke=\"#888\" stroke-width=\"1\"/>");
  line("<text class=\"head\" x=\"" + std::to_string(label_end) + "\" y=\"" +
       std::to_string(kBaseline) + "\" text-anchor=\"end\">" + HtmlEscaped(report.column) +
       "</text>");
  line("<text class=\"head\" x=\"" + std::to_string(bar_x) + "\" y=\"" +
       std::to_string(kBaseline) + "\">Calls</text>");
  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    const ReportRow& row = report.rows[i];
    const int top = kHeadRoom + static_cast<int>(i) * kRowPitch;
    const std::string label = HtmlEscaped(row.label);
    const std::string baseline = std::to_string(top + kBaseline);
    line("<text x=\"" + std::to_string(label_end) + "\" y=\"" + baseline +
         "\" text-anchor=\"end\">" + label + "</text>");
    std::int64_t bar = 0;
    if (row.calls > 0 && most > 0) {
      bar = std::max(kMinBarHundredths * std::int64_t{1},
                     (row.calls * bar_room * 200 + most) / (most * 2));
      line("<rect x=\"" + std::to_string(bar_x) + "\" y=\"" + std::to_string(top + kBarTop) +
           "\" width=\"" + Units(bar) + "\" height=\"" + std::to_string(kBarHeight) +
           "\" fill=\"" + BarFill(ShareOf(row.calls, most)) +
           "\" shape-rendering=\"crispEdges\"><title>" + label + ": " + Calls(row.calls) +
           "</title></rect>");
    }
    line("<text x=\"" + Units(bar_x * 100 + bar + 500) + "\" y=\"" + baseline +
         "\">" + std::to_string(row.calls) + "</text>");
  }
  line("</svg>");
  // Each colour stays on one line with its words.
  const auto key = [](const char* which, const char* share) {
    return std::string("<span class=\"keyed\"><span class=\"key ") + which + "\"></span> " +
           share + "</span>";
  };
  line("<figcaption>Bars by share of the busiest " + noun + ": " + key("k3", "75% or more") +
       ", " + key("k2", "50% or more") + ", " + key("k1", "25% or more") + ", " +
       key("k0", "less") + ".</figcaption>");
  line("</figure>");
  line("<table>");
  line("<caption>Calls per " + noun + "</caption>");
  line("<thead>");
  line("<tr><th scope=\"col\">" + HtmlEscaped(report.column) +
       "</th><th scope=\"col\" class=\"n\">Calls</th></tr>");
  line("</thead>");
  line("<tbody>");
  for (const ReportRow& row : report.rows) {
    line("<tr><th scope=\"row\">" + HtmlEscaped(row.label) + "</th><td>" +
         std::to_string(row.calls) + "</td></tr>");
  }
  line("</tbody>");
  line("</table>");
  line("</div>");
  line("<ul class=\"summary\">");
  for (const std::string& summary : SummaryLines(report)) {
    line("<li>" + HtmlEscaped(summary) + "</li>");
  }
  line("</ul>");
  line("<footer>");
  line("<p>Made " + MadeAt(made) + " by Kestrix Reports v1.00.</p>");
  line("</footer>");
  line("</main>");
  line("</body>");
  line("</html>");
  return out;
}

}  // namespace kestrix
