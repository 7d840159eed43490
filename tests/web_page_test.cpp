// The report as a web page (WebPage=Yes): written beside the three text files and with
// them, the same numbers as the .TXT report, valid and self-contained HTML5, text from
// KESTRIX.INI shown as typed; and in a real browser, Debian's chromium-headless-shell, the
// chart and the table as they are shown, and the page printed on one sheet.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrix_support.h"
#include "test_support.h"
#include "web_page_support.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::Browser;
using testing::Escaped;
using testing::HtmlNode;
using testing::kReportsBanner;
using testing::Listing;
using testing::ReadBytes;
using testing::Rgb;
using testing::RunResult;
using testing::TempDir;
using testing::WriteBytes;

using testing::kKestrix;
const fs::path kExamples = fs::path(KESTRIX_FIXTURES).parent_path().parent_path() / "examples";

const char kIni[] = "KESTRIX.INI";
const std::string kWebIni =
    "[Kestrix]\r\nBBSName=Test BBS\r\nBarWidth=20\r\nWebPage=Yes\r\n";

RunResult Kestrix(const TempDir& dir, std::vector<std::string> args,
                  std::optional<std::string> input = std::nullopt) {
  return testing::Run(
      kKestrix, {.dir = dir.path(), .args = std::move(args), .stdin_bytes = std::move(input)});
}

std::string Written(const std::string& base, bool page) {
  return page ? "Report written to " + base + ".TXT, " + base + ".ASC, " + base + ".ANS, " +
                    base + ".HTM and INDEX.HTM.\n"
              : "Report written to " + base + ".TXT, " + base + ".ASC and " + base + ".ANS.\n";
}

// A page's outline with `from` in its texts and attributes given as `to`: what a page
// written with the name `to` holds if the name adds nothing to it.
std::vector<std::string> OutlineNamed(const std::string& bytes, const std::string& from,
                                      const std::string& to) {
  std::vector<std::string> outline = testing::ElementOutline(testing::ParseHtml(bytes).root);
  for (std::string& line : outline) {
    for (std::size_t at = 0; (at = line.find(from, at)) != std::string::npos; at += to.size()) {
      line.replace(at, from.size(), to);
    }
  }
  return outline;
}

std::string Lines(std::int64_t count, const std::string& line) {
  std::string lines;
  for (std::int64_t i = 0; i < count; ++i) lines += line + "\r\n";
  return lines;
}

// Calls from 01/01/1994 to two days past 03/10/1994, the day the tests take as today:
// some days and hours with none, the others with one to four.
std::string SeventyDays() {
  using namespace std::chrono;
  std::string dat;
  for (int d = 0; d < 71; ++d) {
    const year_month_day date{sys_days{1994y / 1 / 1} + days{d}};
    for (int hour = 0; hour < 24; ++hour) {
      const int calls = (d * 13 + hour * 7) % 9 - 4;
      char line[32];
      std::snprintf(line, sizeof line, "%02u/%02u/%04d,%02d", static_cast<unsigned>(date.month()),
                    static_cast<unsigned>(date.day()), static_cast<int>(date.year()), hour);
      dat += Lines(calls, line);
    }
  }
  return dat;
}

// A directory with these settings and calls collected.
void Collected(const TempDir& dir, const std::string& dat, const std::string& ini = kWebIni) {
  WriteBytes(dir / kIni, ini);
  WriteBytes(dir / "KESTRIX.DAT", dat);
  const RunResult run = Kestrix(dir, {"COLLECT", "--today=1994-03-10"});
  ASSERT_EQ(run.exit_status, 0) << Escaped(run.output);
}

// --- The report as the .TXT and .ANS files show it ------------------------------------------

struct Row {
  std::string label;
  long long calls = -1;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.label << " = " << row.calls;
}

struct TextReport {
  std::string title, covers;
  std::vector<Row> rows;
  std::vector<std::string> summary;
  std::vector<std::string> colours;  // each row's bar colour in the .ANS, "" for none
};

std::vector<std::string> DosLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Title, what it covers, a blank line, the column headings, the rows, a blank line and the
// three summary lines.
TextReport ReadTextReport(const fs::path& dir, const std::string& base) {
  TextReport report;
  const std::vector<std::string> txt = DosLines(ReadBytes(dir / (base + ".TXT")).value_or(""));
  const std::vector<std::string> ans = DosLines(ReadBytes(dir / (base + ".ANS")).value_or(""));
  if (txt.size() < 8 || ans.size() != txt.size()) {
    ADD_FAILURE() << base << ".TXT or .ANS is not a report";
    return report;
  }
  report.title = txt[0];
  report.covers = txt[1];
  for (std::size_t i = 4; i + 4 < txt.size(); ++i) {
    std::string line = txt[i];
    while (!line.empty() && (line.back() == '#' || line.back() == ' ')) line.pop_back();
    const std::size_t space = line.rfind(' ');
    report.rows.push_back({line.substr(0, line.find_last_not_of(' ', space) + 1),
                           std::stoll(line.substr(space + 1))});
    // A bar's colour is the second colour of its line.
    const std::size_t first = ans[i].find("\x1B[");
    const std::size_t second = ans[i].find("\x1B[", first + 1);
    const std::size_t m = second == std::string::npos ? second : ans[i].find('m', second);
    report.colours.push_back(m == std::string::npos ? ""
                                                    : ans[i].substr(second + 2, m - second - 2));
  }
  report.summary.assign(txt.end() - 3, txt.end());
  return report;
}

// The page's fill for each .ANS bar colour: the same classes.
const std::map<std::string, std::string> kFillOfAnsiColour = {
    {"1;31", "#d32f2f"}, {"1;33", "#e6a100"}, {"1;32", "#2e9d3a"}, {"0;36", "#0097a7"}};

Rgb RgbOf(const std::string& fill) {
  const auto part = [&fill](int at) {
    return static_cast<std::uint8_t>(std::stoi(fill.substr(static_cast<std::size_t>(at), 2),
                                               nullptr, 16));
  };
  return {part(1), part(3), part(5)};
}

// --- The report as its page shows it --------------------------------------------------------

struct Bar {
  std::string label;
  long long calls = -1;
  bool has_rect = false;
  double width = 0;
  std::string fill;
  std::string title;  // the rect's
};

struct PageReport {
  std::string title, heading, covers, column;
  std::vector<Row> rows;  // the table's
  std::vector<Bar> bars;  // the chart's rows
  std::vector<std::string> summary;
  std::string made, made_datetime;
};

const HtmlNode* First(const HtmlNode& root, const std::string& name) {
  const auto all = root.All(name);
  return all.empty() ? nullptr : all[0];
}

std::string TextOf(const HtmlNode* node) { return node == nullptr ? "(none)" : node->Text(); }

bool HasClass(const HtmlNode& node, const std::string& name) {
  const std::string* classes = node.Attribute("class");
  return classes != nullptr && (" " + *classes + " ").find(" " + name + " ") != std::string::npos;
}

// Reads what the page says from its tree: the file's, or the DOM a browser made of it.
PageReport ReadPage(const HtmlNode& root) {
  PageReport page;
  page.title = TextOf(First(root, "title"));
  page.heading = TextOf(First(root, "h1"));
  for (const HtmlNode* p : root.All("p")) {
    if (HasClass(*p, "covers")) page.covers = p->Text();
  }
  if (const HtmlNode* head = First(root, "thead")) page.column = TextOf(First(*head, "th"));
  if (const HtmlNode* body = First(root, "tbody")) {
    for (const HtmlNode* tr : body->All("tr")) {
      const std::string calls = TextOf(First(*tr, "td"));
      page.rows.push_back({TextOf(First(*tr, "th")),
                           calls.find_first_not_of("0123456789") == std::string::npos &&
                                   !calls.empty()
                               ? std::stoll(calls)
                               : -1});
    }
  }
  if (const HtmlNode* svg = First(root, "svg")) {
    for (const HtmlNode* element : svg->ChildElements()) {
      if (element->name == "text" && !HasClass(*element, "head")) {
        const std::string* anchor = element->Attribute("text-anchor");
        if (anchor != nullptr && *anchor == "end") {
          Bar bar;
          bar.label = element->Text();
          page.bars.push_back(bar);
        } else if (!page.bars.empty()) {
          page.bars.back().calls = std::stoll(element->Text());
        }
      } else if (element->name == "rect" && !page.bars.empty()) {
        Bar& bar = page.bars.back();
        bar.has_rect = true;
        const std::string* width = element->Attribute("width");
        const std::string* fill = element->Attribute("fill");
        bar.width = width == nullptr ? -1 : std::stod(*width);
        bar.fill = fill == nullptr ? "" : *fill;
        bar.title = TextOf(First(*element, "title"));
      }
    }
  }
  for (const HtmlNode* ul : root.All("ul")) {
    if (!HasClass(*ul, "summary")) continue;
    for (const HtmlNode* li : ul->All("li")) page.summary.push_back(li->Text());
  }
  if (const HtmlNode* time = First(root, "time")) {
    page.made = time->Text();
    const std::string* datetime = time->Attribute("datetime");
    page.made_datetime = datetime == nullptr ? "" : *datetime;
  }
  return page;
}

std::string Calls(long long calls) {
  return std::to_string(calls) + (calls == 1 ? " call" : " calls");
}

// The page against the text report: title, rows, bars, colours and summary.
void ExpectSameReport(const PageReport& page, const TextReport& text) {
  EXPECT_EQ(page.title, text.title);
  EXPECT_EQ(page.heading, text.title);
  EXPECT_EQ(page.covers, text.covers);
  EXPECT_EQ(page.rows, text.rows);
  EXPECT_EQ(page.summary, text.summary);
  ASSERT_EQ(page.bars.size(), text.rows.size());
  long long most = 0;
  double widest = 0;
  for (const Bar& bar : page.bars) {
    most = std::max(most, bar.calls);
    widest = std::max(widest, bar.width);
  }
  for (std::size_t i = 0; i < page.bars.size(); ++i) {
    const Bar& bar = page.bars[i];
    SCOPED_TRACE(text.rows[i].label);
    EXPECT_EQ((Row{bar.label, bar.calls}), text.rows[i]);
    EXPECT_EQ(bar.has_rect, text.rows[i].calls > 0) << "a bar exactly where the row has calls";
    if (!bar.has_rect) continue;
    EXPECT_EQ(bar.title, text.rows[i].label + ": " + Calls(text.rows[i].calls));
    const auto fill = kFillOfAnsiColour.find(text.colours[i]);
    EXPECT_TRUE(fill != kFillOfAnsiColour.end() && bar.fill == fill->second)
        << "fill " << bar.fill << ", .ANS colour " << text.colours[i];
    // In proportion to the busiest, to the hundredth of a unit, and never too thin to see.
    const double proportional = widest * static_cast<double>(bar.calls) /
                                static_cast<double>(most);
    EXPECT_NEAR(bar.width, std::max(proportional, 2.0), 0.011);
  }
}

// --- When the page is written ---------------------------------------------------------------

TEST(KestrixWebPage, OnlyWhenAskedFor) {
  const std::string plain = "[Kestrix]\r\nBBSName=Test BBS\r\nBarWidth=20\r\n";
  const std::optional<std::string> example = ReadBytes(kExamples / kIni);
  ASSERT_TRUE(example.has_value());
  const struct {
    const char* name;
    std::string ini;
    bool page;
  } cases[] = {
      {"not set", plain, false},
      {"No", plain + "WebPage=No\r\n", false},
      {"Yes", plain + "WebPage=Yes\r\n", true},
      {"any case, blanks around", plain + " webpage =  yES \r\n", true},
      {"no, in small letters", "[Kestrix]\r\nwebpage=no\r\nBBSName=Test BBS\r\nBarWidth=20\r\n",
       false},
      {"the example settings file", *example, false},
  };
  TempDir reference;
  Collected(reference, SeventyDays(), plain);
  ASSERT_EQ(Kestrix(reference, {"DAILY", "--today=1994-03-10"}).exit_status, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Collected(dir, SeventyDays(), c.ini);

    const RunResult run = Kestrix(dir, {"DAILY", "--today=1994-03-10"});

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, kReportsBanner + Written("DAILY", c.page)) << Escaped(run.output);
    EXPECT_EQ(fs::exists(dir / "DAILY.HTM"), c.page);
    // The text forms stay exactly as they were; the example has its own name in them.
    if (c.ini == *example) continue;
    for (const char* name : {"DAILY.TXT", "DAILY.ASC", "DAILY.ANS"}) {
      EXPECT_TRUE(ReadBytes(dir / name) == ReadBytes(reference / name)) << name;
    }
  }
}

// Each report's page holds the numbers of its .TXT: the title, what it covers, every row in
// the table and in the chart, the bars in proportion and in the .ANS form's colours, and
// the summary; and it is valid HTML5 by the checker's rules.
TEST(KestrixWebPage, SameNumbersAsTheTextReport) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string base;
  } cases[] = {
      {{"DAILY"}, std::nullopt, "DAILY"},
      {{"MONTHLY"}, std::nullopt, "MONTHLY"},
      {{"HOURLY", "DAY"}, std::nullopt, "HOURDAY"},
      {{"HOURLY", "WEEK"}, std::nullopt, "HOURWEEK"},
      {{"HOURLY", "MONTH"}, std::nullopt, "HOURMON"},
      {{"HOURLY", "ALL"}, std::nullopt, "HOURALL"},
      {{"HOURLY", "QUERY"}, "01/30/1994\n02/02/1994\n", "HOURQRY"},
  };
  TempDir dir;
  Collected(dir, SeventyDays());
  std::set<std::string> colours;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    std::vector<std::string> args = c.args;
    args.push_back("--today=1994-03-10");

    const RunResult run = Kestrix(dir, args, c.input);

    ASSERT_EQ(run.exit_status, 0) << Escaped(run.output);
    EXPECT_TRUE(run.output.ends_with(Written(c.base, true))) << Escaped(run.output);
    const std::string bytes = ReadBytes(dir / (c.base + ".HTM")).value_or("");
    const std::vector<std::string> problems = testing::Html5Problems(bytes);
    EXPECT_TRUE(problems.empty()) << testing::Joined({problems.begin(), problems.end()});
    const testing::HtmlDocument doc = testing::ParseHtml(bytes);
    const PageReport page = ReadPage(doc.root);
    const TextReport text = ReadTextReport(dir.path(), c.base);
    ExpectSameReport(page, text);
    EXPECT_EQ(page.made, "03/10/1994");
    EXPECT_EQ(page.made_datetime, "1994-03-10");
    colours.insert(text.colours.begin(), text.colours.end());
    // CR LF, as every file Kestrix writes.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'),
              static_cast<std::ptrdiff_t>(DosLines(bytes).size()));
    EXPECT_TRUE(bytes.ends_with("</html>\r\n"));
  }
  // The data gives bars of every colour and rows without any.
  EXPECT_EQ(colours, (std::set<std::string>{"", "1;31", "1;33", "1;32", "0;36"}));
}

// A run as of no given day shows its local date and time; one as of --today only that day,
// as the test above shows.
TEST(KestrixWebPage, MadeAtTheTimeOfTheRun) {
  const auto now = [] {
    const std::time_t clock = std::time(nullptr);
    std::tm local{};
    localtime_r(&clock, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &local);
    return std::string(text);
  };
  TempDir dir;
  Collected(dir, SeventyDays());
  const std::string before = now();
  const RunResult run = Kestrix(dir, {"DAILY"});
  const std::string after = now();
  ASSERT_EQ(run.exit_status, 0) << Escaped(run.output);
  const PageReport page =
      ReadPage(testing::ParseHtml(ReadBytes(dir / "DAILY.HTM").value_or("")).root);
  EXPECT_TRUE(before <= page.made_datetime && page.made_datetime <= after)
      << page.made_datetime << " is not between " << before << " and " << after;
  const std::string& at = page.made_datetime;
  EXPECT_EQ(page.made, at.size() == 16 ? at.substr(5, 2) + "/" + at.substr(8, 2) + "/" +
                                             at.substr(0, 4) + " " + at.substr(11)
                                       : "a date and a time");
}

// The checker itself finds what makes a page invalid or not self-contained: each case
// breaks a real page in one way.
TEST(KestrixWebPage, CheckerFindsWhatIsWrong) {
  TempDir dir;
  Collected(dir, SeventyDays());
  ASSERT_EQ(Kestrix(dir, {"DAILY", "--today=1994-03-10"}).exit_status, 0);
  const std::string page = ReadBytes(dir / "DAILY.HTM").value_or("");
  ASSERT_EQ(testing::Html5Problems(page), std::vector<std::string>{});
  const std::size_t rect = page.find("<rect");
  const std::size_t title = page.find("<title>", rect);
  ASSERT_NE(rect, std::string::npos);
  const std::string bar_title =
      page.substr(title, page.find("</title>", title) + 8 - title);
  const struct {
    const char* name;
    std::string from, to;
    std::string problem;  // part of the problem named
  } cases[] = {
      {"no doctype", "<!DOCTYPE html>\r\n", "", "DOCTYPE"},
      {"a script", "<main>", "<main><script>alert(1)</script>", "<script>"},
      {"a list item left open", "</li>", "", "closes <li>"},
      {"an element closed by its parent's end", "</main>", "", "closes <main> too"},
      {"the page cut short", "</body>\r\n</html>\r\n", "", "<html> is never closed"},
      {"a bar without its title", bar_title, "", "without a <title>"},
      {"an image from elsewhere", "<main>", "<main><img src=\"http://example.com/a.png\" alt=\"\">",
       "loads from elsewhere"},
      {"a style sheet of its own", "<style>", "<link rel=\"stylesheet\" href=\"r.css\"><style>",
       "loads from elsewhere"},
      {"a background image", "background:#fff", "background:url(bg.png)",
       "url() or @import"},
      {"an imported style sheet", "<style>\r\n", "<style>\r\n@import \"more.css\";\r\n",
       "url() or @import"},
      {"no viewport", "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
       "", "viewport"},
      {"no charset", "<meta charset=\"utf-8\">\r\n", "",
       "<meta charset=\"utf-8\">"},
      {"another charset", "charset=\"utf-8\"", "charset=\"windows-1252\"",
       "<meta charset=\"utf-8\">"},
      {"no lang", "<html lang=\"en\">", "<html>", "lang"},
      {"a bare ampersand", "<h1>Test BBS", "<h1>Tom & Jerry BBS", "bare &"},
      {"a bare less-than", "<h1>Test BBS", "<h1>1 < 2 BBS", "bare <"},
      {"a block in a paragraph", "<p class=\"covers\">", "<p class=\"covers\"><div>x</div>",
       "<div> inside <p>"},
      {"an event handler", "<body>", "<body onload=\"go()\">", "event handler"},
      {"text in a table row", "<tr><th scope=\"row\">", "<tr>x<th scope=\"row\">",
       "text directly in <tr>"},
      {"an attribute in no quotes", "<th scope=\"row\">", "<th scope=row>", "double quotes"},
      {"an attribute twice", "<th scope=\"row\">", "<th scope=\"row\" scope=\"col\">", "twice"},
      {"a byte that is no UTF-8", "<h1>Test BBS", "<h1>Caf\xE9 BBS", "UTF-8"},
      {"the same id twice", "<main>", "<main><span id=\"a\"></span><span id=\"a\"></span>",
       "id a twice"},
      {"an unknown element", "<main>", "<main><marquee>hi</marquee>", "<marquee>"},
      {"an HTML element in the chart", "</svg>", "<p>x</p></svg>", "<p> inside <svg>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string broken = page;
    const std::size_t at = broken.find(c.from);
    ASSERT_NE(at, std::string::npos) << "no " << c.from << " in the page";
    broken.replace(at, c.from.size(), c.to);
    const std::vector<std::string> problems = testing::Html5Problems(broken);
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                            [&c](const std::string& p) { return p.find(c.problem) != p.npos; }))
        << "expected a problem with \"" << c.problem << "\", got: "
        << testing::Joined({problems.begin(), problems.end()});
  }
}

const std::vector<std::string> kHostileNames = {
    "<script>alert(\"pwned\")</script>",
    "Tom & Jerry's \"Board\" <b>",
    "</title><h1>&amp;&lt;x</h1>",
    "' onload='alert(1)' x=\"",
};

// Text from outside, here the BBS name, shows as typed and adds nothing to the page.
TEST(KestrixWebPage, HostileNameIsEscaped) {
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    TempDir dir;
    Collected(dir, SeventyDays(), "[Kestrix]\r\nBBSName=" + name + "\r\nWebPage=Yes\r\n");
    ASSERT_EQ(Kestrix(dir, {"DAILY", "--today=1994-03-10"}).exit_status, 0);
    const std::string bytes = ReadBytes(dir / "DAILY.HTM").value_or("");
    const std::vector<std::string> problems = testing::Html5Problems(bytes);
    EXPECT_TRUE(problems.empty()) << testing::Joined({problems.begin(), problems.end()});
    EXPECT_EQ(bytes.find(name), std::string::npos) << "the name stands in the page unescaped";
    const PageReport page = ReadPage(testing::ParseHtml(bytes).root);
    EXPECT_EQ(page.title, name + " - daily call activity");
    EXPECT_EQ(page.heading, name + " - daily call activity");
    // What the name would have added, were it not escaped: its facts for the index hold
    // the name, as they should, and nothing else differs.
    TempDir plain;
    Collected(plain, SeventyDays(), "[Kestrix]\r\nBBSName=Plain BBS\r\nWebPage=Yes\r\n");
    ASSERT_EQ(Kestrix(plain, {"DAILY", "--today=1994-03-10"}).exit_status, 0);
    EXPECT_EQ(testing::ElementOutline(testing::ParseHtml(bytes).root),
              OutlineNamed(ReadBytes(plain / "DAILY.HTM").value_or(""), "Plain BBS", name));
  }
}

// --- In a real browser ----------------------------------------------------------------------

#define SKIP_WITHOUT_BROWSER()                                                            \
  if (!Browser::Installed())                                                             \
  GTEST_SKIP() << testing::kBrowserPath                                                   \
               << " is not installed (Debian package chromium-headless-shell; .ci/run "   \
                  "installs it)"

// Calls per hour giving bars of every colour, the busiest 40: 30 and more red, 20 and more
// amber, 10 and more green, less cyan.
const long long kHourCalls[24] = {0,  1,  3,  5, 8,  12, 20, 40, 7,  0,  10, 39,
                                  30, 21, 19, 9, 11, 2,  0,  4,  15, 25, 33, 6};

std::string HourlyDat() {
  std::string dat;
  for (int hour = 0; hour < 24; ++hour) {
    char line[32];
    std::snprintf(line, sizeof line, "03/0%d/1994,%02d", 1 + hour % 5, hour);
    dat += Lines(kHourCalls[hour], line);
  }
  return dat;
}

// The browser's DOM of the page is the tree written, element for element, and holds the
// numbers of the .TXT report; its screenshots, on a phone's width and a wide screen's, show
// one bar for each row with calls, at its row, in its colour, as long as its count makes it.
TEST(KestrixWebPage, BrowserShowsTheChartAndTheTable) {
  SKIP_WITHOUT_BROWSER();
  TempDir dir;
  Collected(dir, HourlyDat());
  ASSERT_EQ(Kestrix(dir, {"HOURLY", "ALL", "--today=1994-03-10"}).exit_status, 0);
  const fs::path file = dir / "HOURALL.HTM";
  const TextReport text = ReadTextReport(dir.path(), "HOURALL");
  ASSERT_EQ(text.rows.size(), 24u);
  for (int hour = 0; hour < 24; ++hour) {
    ASSERT_EQ(text.rows[static_cast<std::size_t>(hour)].calls, kHourCalls[hour]);
  }

  const testing::HtmlDocument shown = testing::ParseHtml(Browser::DumpDom(file));
  EXPECT_EQ(shown.problems, std::vector<std::string>{});
  EXPECT_EQ(testing::ElementOutline(shown.root),
            testing::ElementOutline(testing::ParseHtml(ReadBytes(file).value_or("")).root));
  ExpectSameReport(ReadPage(shown.root), text);

  std::vector<Rgb> fills;
  for (const auto& [ansi, fill] : kFillOfAnsiColour) fills.push_back(RgbOf(fill));
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{390, 1100},
                                                                        {1280, 1200}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::optional<testing::Image> image = Browser::Screenshot(file, width, height);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, width);
    // Bars are several pixels tall, and all start at the chart's axis.
    std::vector<testing::Box> boxes = SolidBoxes(*image, fills, 5);
    std::map<int, int> lefts;
    for (const testing::Box& box : boxes) ++lefts[box.left];
    const int axis = std::max_element(lefts.begin(), lefts.end(), [](auto a, auto b) {
                       return a.second < b.second;
                     })->first;
    std::erase_if(boxes, [axis](const testing::Box& box) { return box.left != axis; });
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < text.rows.size(); ++i) {
      if (text.rows[i].calls > 0) rows.push_back(i);
    }
    ASSERT_EQ(boxes.size(), rows.size());
    const testing::Box& busiest = boxes[static_cast<std::size_t>(
        std::find(rows.begin(), rows.end(), 7) - rows.begin())];
    const double pitch = static_cast<double>(boxes.back().top - boxes.front().top) /
                         static_cast<double>(rows.back() - rows.front());
    for (std::size_t k = 0; k < boxes.size(); ++k) {
      const testing::Box& box = boxes[k];
      const std::size_t row = rows[k];
      SCOPED_TRACE(text.rows[row].label);
      EXPECT_EQ(box.colour, RgbOf(kFillOfAnsiColour.at(text.colours[row])));
      EXPECT_NEAR(box.top - boxes.front().top, pitch * static_cast<double>(row - rows.front()),
                  1.0);
      EXPECT_NEAR(box.height(), busiest.height(), 1);  // edges at whole pixels
      EXPECT_NEAR(box.width(), busiest.width() * static_cast<double>(text.rows[row].calls) / 40.0,
                  1.5);
    }
    // Wide enough to read, and all of it within the window.
    EXPECT_GE(busiest.width(), width / 3);
    EXPECT_LT(busiest.right, width);
    EXPECT_LT(boxes.back().bottom, height);
  }
}

TEST(KestrixWebPage, BrowserShowsHostileNameAsTyped) {
  SKIP_WITHOUT_BROWSER();
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    TempDir dir;
    Collected(dir, SeventyDays(), "[Kestrix]\r\nBBSName=" + name + "\r\nWebPage=Yes\r\n");
    ASSERT_EQ(Kestrix(dir, {"DAILY", "--today=1994-03-10"}).exit_status, 0);
    const fs::path file = dir / "DAILY.HTM";
    const testing::HtmlDocument shown = testing::ParseHtml(Browser::DumpDom(file));
    const PageReport page = ReadPage(shown.root);
    EXPECT_EQ(page.title, name + " - daily call activity");
    EXPECT_EQ(page.heading, name + " - daily call activity");
    EXPECT_TRUE(shown.root.All("script").empty());
    EXPECT_EQ(testing::ElementOutline(shown.root),
              testing::ElementOutline(testing::ParseHtml(ReadBytes(file).value_or("")).root));
  }
}

// Printed, every report's page fits one sheet of the browser's paper.
TEST(KestrixWebPage, BrowserPrintsOnOnePage) {
  SKIP_WITHOUT_BROWSER();
  TempDir dir;
  Collected(dir, SeventyDays(),
            "[Kestrix]\r\nBBSName=" + std::string(40, 'W') + "\r\nWebPage=Yes\r\n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"DAILY"}, {"MONTHLY"}, {"HOURLY", "WEEK"}}) {
    std::vector<std::string> run = args;
    run.push_back("--today=1994-03-10");
    ASSERT_EQ(Kestrix(dir, run).exit_status, 0);
  }
  for (const char* base : {"DAILY", "MONTHLY", "HOURWEEK"}) {
    SCOPED_TRACE(base);
    const std::string pdf = Browser::PrintToPdf(dir / (std::string(base) + ".HTM"));
    ASSERT_TRUE(pdf.starts_with("%PDF-"));
    EXPECT_EQ(testing::PdfPageCount(pdf), 1);
  }
}

}  // namespace
}  // namespace kestrix
