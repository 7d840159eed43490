// The report as a web page (WebPage=Yes): written beside the three text files and with
// them, the same numbers as the .TXT report, valid and self-contained HTML5, text from
// KESTRIX.INI shown as typed; and in a real browser, Debian's chromium-headless-shell, the
// chart and the table as they are shown, and the page printed on one sheet.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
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
using testing::kIni;
using testing::kReportsBanner;
using testing::Listing;
using testing::ReadBytes;
using testing::Rgb;
using testing::RunResult;
using testing::TempDir;
using testing::WriteBytes;

using testing::kKestrix;
const fs::path kExamples = fs::path(KESTRIX_FIXTURES).parent_path().parent_path() / "examples";

const std::string kWebIni = "[Kestrix]\r\nBBSName=Test BBS\r\nBarWidth=20\r\nWebPage=Yes\r\n";

RunResult Kestrix(const TempDir& dir, std::vector<std::string> args,
                  std::optional<std::string> input = std::nullopt) {
  return testing::Run(
      kKestrix, {.dir = dir.path(), .args = std::move(args), .stdin_bytes = std::move(input)});
}

// Five names pass 79 columns with any base name longer than YEARLY's: the index then goes
// on a line of its own.
std::string Written(const std::string& base, bool page) {
  if (!page) return "Report written to " + base + ".TXT, " + base + ".ASC and " + base + ".ANS.\n";
  return "Report written to " + base + ".TXT, " + base + ".ASC, " + base + ".ANS, " + base +
         ".HTM" + (base.size() <= 6 ? " " : "\n  ") + "and INDEX.HTM.\n";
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
    return static_cast<std::uint8_t>(
        std::stoi(fill.substr(static_cast<std::size_t>(at), 2), nullptr, 16));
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
      page.rows.push_back(
          {TextOf(First(*tr, "th")),
           calls.find_first_not_of("0123456789") == std::string::npos && !calls.empty()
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
    const double proportional = widest * static_cast<double>(bar.calls) / static_cast<double>(most);
    EXPECT_NEAR(bar.width, std::max(proportional, 2.0), 0.011);
  }
}

// --- The index as its page shows it --------------------------------------------------------

struct IndexEntry {
  std::string href, title, covers, total_and_made, made_datetime;
};

struct IndexPage {
  std::string title, heading;
  std::vector<IndexEntry> entries;
};

IndexPage ReadIndex(const HtmlNode& root) {
  IndexPage index;
  index.title = TextOf(First(root, "title"));
  index.heading = TextOf(First(root, "h1"));
  for (const HtmlNode* ul : root.All("ul")) {
    if (!HasClass(*ul, "pages")) continue;
    for (const HtmlNode* li : ul->All("li")) {
      IndexEntry entry;
      if (const HtmlNode* a = First(*li, "a")) {
        const std::string* href = a->Attribute("href");
        entry.href = href == nullptr ? "(none)" : *href;
        entry.title = a->Text();
      }
      for (const HtmlNode* p : li->All("p")) {
        if (HasClass(*p, "covers")) {
          entry.covers = p->Text();
        } else {
          entry.total_and_made = p->Text();
          if (const HtmlNode* time = First(*p, "time")) {
            const std::string* datetime = time->Attribute("datetime");
            entry.made_datetime = datetime == nullptr ? "" : *datetime;
          }
        }
      }
      index.entries.push_back(entry);
    }
  }
  return index;
}

std::vector<std::string> Hrefs(const IndexPage& index) {
  std::vector<std::string> hrefs;
  for (const IndexEntry& entry : index.entries) hrefs.push_back(entry.href);
  return hrefs;
}

// The index's entry against what the page it links to says of itself.
void ExpectEntryOf(const IndexEntry& entry, const PageReport& page) {
  SCOPED_TRACE(entry.href);
  EXPECT_EQ(entry.title, page.title);
  EXPECT_EQ(entry.covers, page.covers);
  ASSERT_FALSE(page.summary.empty());
  EXPECT_EQ(entry.total_and_made, page.summary[0] + ". Made " + page.made + ".");
  EXPECT_EQ(entry.made_datetime, page.made_datetime);
}

// The order the index keeps, whatever order the reports were run in.
const std::vector<std::string> kIndexOrder = {
    "DAILY.HTM",   "MONTHLY.HTM", "HOURDAY.HTM", "HOURWEEK.HTM", "HOURMON.HTM",
    "HOURALL.HTM", "HOURQRY.HTM", "YEARLY.HTM",  "WEEKDAY.HTM",  "BUSY.HTM"};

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
    const std::string older_index = "an older index\r\n";
    WriteBytes(dir / "INDEX.HTM", older_index);

    const RunResult run = Kestrix(dir, {"DAILY", "--today=1994-03-10"});

    EXPECT_EQ(run.exit_status, 0);
    // SeventyDays() reaches past the day of the run.
    EXPECT_EQ(run.output, kReportsBanner +
                              "KESTRIX.DB holds 52 calls dated after today (03/10/1994): is the "
                              "system date right?\n" +
                              Written("DAILY", c.page))
        << Escaped(run.output);
    EXPECT_EQ(fs::exists(dir / "DAILY.HTM"), c.page);
    // Without the pages the index is left as it was; with them it is this run's.
    const std::string index = ReadBytes(dir / "INDEX.HTM").value_or("");
    if (c.page) {
      EXPECT_EQ(testing::Html5IndexProblems(index), std::vector<std::string>{});
    } else {
      EXPECT_EQ(index, older_index);
    }
    EXPECT_EQ(Listing(dir.path()).count("INDEX.HT$") + Listing(dir.path()).count("INDEX.HT~"), 0u);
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

// A page broken in one way: `from`, its first place, becomes `to`, and the checker must
// name a problem holding `problem`.
struct Breakage {
  const char* name;
  std::string from, to;
  std::string problem;
};

void ExpectEachBreakageFound(const std::string& page, const std::vector<Breakage>& cases,
                             std::vector<std::string> (*checker)(std::string_view)) {
  for (const Breakage& c : cases) {
    SCOPED_TRACE(c.name);
    std::string broken = page;
    const std::size_t at = broken.find(c.from);
    ASSERT_NE(at, std::string::npos) << "no " << c.from << " in the page";
    broken.replace(at, c.from.size(), c.to);
    const std::vector<std::string> problems = checker(broken);
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                            [&c](const std::string& p) { return p.find(c.problem) != p.npos; }))
        << "expected a problem with \"" << c.problem
        << "\", got: " << testing::Joined({problems.begin(), problems.end()});
  }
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
  const std::string bar_title = page.substr(title, page.find("</title>", title) + 8 - title);
  const std::vector<Breakage> cases = {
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
      {"a background image", "background:#fff", "background:url(bg.png)", "url() or @import"},
      {"an imported style sheet", "<style>\r\n", "<style>\r\n@import \"more.css\";\r\n",
       "url() or @import"},
      {"no viewport", "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
       "", "viewport"},
      {"no charset", "<meta charset=\"utf-8\">\r\n", "", "<meta charset=\"utf-8\">"},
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
  ExpectEachBreakageFound(page, cases, testing::Html5Problems);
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

    // The index shows it as typed too, and is the plain one's with the name in it.
    const std::string index = ReadBytes(dir / "INDEX.HTM").value_or("");
    EXPECT_EQ(testing::Html5IndexProblems(index), std::vector<std::string>{});
    EXPECT_EQ(index.find(name), std::string::npos) << "the name stands in the index unescaped";
    const IndexPage shown = ReadIndex(testing::ParseHtml(index).root);
    EXPECT_EQ(shown.title, name + " - call reports");
    EXPECT_EQ(shown.heading, name + " - call reports");
    ASSERT_EQ(shown.entries.size(), 1u);
    EXPECT_EQ(shown.entries[0].title, name + " - daily call activity");
    EXPECT_EQ(testing::ElementOutline(testing::ParseHtml(index).root),
              OutlineNamed(ReadBytes(plain / "INDEX.HTM").value_or(""), "Plain BBS", name));
  }
}

// --- The index, INDEX.HTM -------------------------------------------------------------------

// Every report run writes the index anew: each page of the directory in the index's own
// order, whatever the order of the runs, with what that page says of itself; the page of
// the run with its new facts, not those of the file it replaces.
TEST(KestrixWebIndex, ListsThePagesInItsOwnOrder) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string page;
  } runs[] = {
      {{"HOURLY", "QUERY", "--today=1994-03-10"}, "01/30/1994\n02/02/1994\n", "HOURQRY.HTM"},
      {{"BUSY", "--today=1994-03-10"}, std::nullopt, "BUSY.HTM"},
      {{"MONTHLY", "--today=1994-03-10"}, std::nullopt, "MONTHLY.HTM"},
      {{"YEARLY", "--today=1994-03-10"}, std::nullopt, "YEARLY.HTM"},
      {{"DAILY", "--today=1994-03-10"}, std::nullopt, "DAILY.HTM"},
      {{"HOURLY", "WEEK", "--today=1994-03-10"}, std::nullopt, "HOURWEEK.HTM"},
      {{"DAILY", "--today=1994-02-20"}, std::nullopt, "DAILY.HTM"},
      {{"HOURLY", "ALL", "--today=1994-03-10"}, std::nullopt, "HOURALL.HTM"},
      {{"HOURLY", "DAY", "--today=1994-03-10"}, std::nullopt, "HOURDAY.HTM"},
      {{"HOURLY", "MONTH", "--today=1994-03-10"}, std::nullopt, "HOURMON.HTM"},
      {{"WEEKDAY", "--today=1994-03-10"}, std::nullopt, "WEEKDAY.HTM"},
      {{"BUSY", "--today=1994-02-20"}, std::nullopt, "BUSY.HTM"},
  };
  TempDir dir;
  Collected(dir, SeventyDays());
  std::set<std::string> written;
  std::set<std::string> daily_covers, busy_covers;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args[0] + " " + run.args[1]);
    const RunResult result = Kestrix(dir, run.args, run.input);
    ASSERT_EQ(result.exit_status, 0) << Escaped(result.output);
    const std::string base = run.page.substr(0, run.page.size() - 4);
    EXPECT_TRUE(result.output.ends_with(Written(base, true))) << Escaped(result.output);
    written.insert(run.page);

    const std::string bytes = ReadBytes(dir / "INDEX.HTM").value_or("");
    EXPECT_EQ(testing::Html5IndexProblems(bytes), std::vector<std::string>{});
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'),
              static_cast<std::ptrdiff_t>(DosLines(bytes).size()));
    const IndexPage index = ReadIndex(testing::ParseHtml(bytes).root);
    EXPECT_EQ(index.title, "Test BBS - call reports");
    EXPECT_EQ(index.heading, "Test BBS - call reports");
    std::vector<std::string> expected;
    for (const std::string& page : kIndexOrder) {
      if (written.contains(page)) expected.push_back(page);
    }
    ASSERT_EQ(Hrefs(index), expected);
    for (const IndexEntry& entry : index.entries) {
      ExpectEntryOf(entry,
                    ReadPage(testing::ParseHtml(ReadBytes(dir / entry.href).value_or("")).root));
      if (entry.href == "DAILY.HTM") daily_covers.insert(entry.covers);
      if (entry.href == "BUSY.HTM") busy_covers.insert(entry.covers);
    }
  }
  // The second DAILY and BUSY runs' pages cover other days than the first's, and the index
  // says so.
  EXPECT_EQ(daily_covers.size(), 2u);
  EXPECT_EQ(busy_covers.size(), 2u);
}

// A file of a page's name that Kestrix did not write as it stands, or that holds anything
// but its own report's facts, is left out of the index; what a page of ours says is shown
// as text, whatever it holds. The page itself is left alone.
TEST(KestrixWebIndex, LeavesOutWhatIsNotAPageOfOurs) {
  TempDir reference;
  Collected(reference, SeventyDays());
  ASSERT_EQ(Kestrix(reference, {"MONTHLY", "--today=1994-03-10"}).exit_status, 0);
  ASSERT_EQ(Kestrix(reference, {"DAILY", "--today=1994-03-10"}).exit_status, 0);
  const std::string monthly = ReadBytes(reference / "MONTHLY.HTM").value_or("");
  const std::string daily = ReadBytes(reference / "DAILY.HTM").value_or("");
  const std::string title_line =
      "<meta name=\"kestrix-title\" content=\"Test BBS - monthly call activity\">\r\n";
  ASSERT_NE(monthly.find(title_line), std::string::npos);
  const auto changed = [&monthly](const std::string& from, const std::string& to) {
    std::string page = monthly;
    const std::size_t at = page.find(from);
    EXPECT_NE(at, std::string::npos) << "no " << from << " in the page";
    if (at != std::string::npos) page.replace(at, from.size(), to);
    return page;
  };
  std::string without_facts = monthly;
  for (std::size_t at; (at = without_facts.find("<meta name=\"kestrix-")) != std::string::npos;) {
    without_facts.erase(at, without_facts.find("\r\n", at) + 2 - at);
  }
  const std::string forged_title = "<script>alert(1)</script> & \"Friends\"";
  // Only the form is checked: a page edited by hand that keeps it is listed as it says.
  std::string edited = monthly;
  const std::string total_opening = "name=\"kestrix-total\" content=\"";
  const std::size_t total_at = edited.find(total_opening) + total_opening.size();
  edited.replace(total_at, edited.find('"', total_at) - total_at, "12345");
  edited.replace(edited.find("<main>"), 6, "<main>\r\n<p>Edited by hand.</p>");
  const struct {
    const char* name;
    std::string page;
    bool listed;
    std::string title = "Test BBS - monthly call activity";
    std::string total = "";  // the index's total line, where it is not the page's own
  } cases[] = {
      {"the page as it was written", monthly, true},
      {"another program's page",
       "<!DOCTYPE html>\r\n<html lang=\"en\">\r\n<head>\r\n<meta charset=\"utf-8\">\r\n"
       "<title>Monthly</title>\r\n</head>\r\n<body>\r\n<p>Hello</p>\r\n</body>\r\n</html>\r\n",
       false},
      {"an empty file", "", false},
      {"cut short", monthly.substr(0, monthly.size() / 2), false},
      {"another report's page", daily, false},
      {"a page of an earlier version, without the facts", without_facts, false},
      {"a total that is no number",
       changed("name=\"kestrix-total\" content=\"", "name=\"kestrix-total\" content=\"x"), false},
      {"a total too large to count",
       changed("name=\"kestrix-total\" content=\"",
               "name=\"kestrix-total\" content=\"9999999999999999999"),
       false},
      {"a day that does not exist", changed("content=\"1994-03-10\">", "content=\"1994-13-10\">"),
       false},
      {"a fact given twice", changed(title_line, title_line + title_line), false},
      {"a fact holding a byte that is not ASCII",
       changed("monthly call activity\">", "monthly call activit\xC3\xA9\">"), false},
      {"a fact holding a bare ampersand",
       changed("monthly call activity\">", "monthly & call activity\">"), false},
      {"larger than any page of ours", changed("</main>", std::string(70000, ' ') + "</main>"),
       false},
      {"a page of ours with markup in its facts, escaped",
       changed("content=\"Test BBS - monthly call activity\"",
               "content=\"&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;Friends&quot;\""),
       true, forged_title},
      {"a page edited by hand, its form kept", edited, true, "Test BBS - monthly call activity",
       "Total calls: 12345."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Collected(dir, SeventyDays());
    WriteBytes(dir / "MONTHLY.HTM", c.page);

    const RunResult run = Kestrix(dir, {"DAILY", "--today=1994-03-10"});

    ASSERT_EQ(run.exit_status, 0) << Escaped(run.output);
    const std::string bytes = ReadBytes(dir / "INDEX.HTM").value_or("");
    EXPECT_EQ(testing::Html5IndexProblems(bytes), std::vector<std::string>{});
    const IndexPage index = ReadIndex(testing::ParseHtml(bytes).root);
    const std::vector<std::string> expected =
        c.listed ? std::vector<std::string>{"DAILY.HTM", "MONTHLY.HTM"}
                 : std::vector<std::string>{"DAILY.HTM"};
    ASSERT_EQ(Hrefs(index), expected);
    if (c.listed) {
      EXPECT_EQ(index.entries[1].title, c.title);
      if (!c.total.empty()) {
        EXPECT_TRUE(index.entries[1].total_and_made.starts_with(c.total))
            << index.entries[1].total_and_made;
      }
    }
    EXPECT_EQ(bytes.find("<script"), std::string::npos);
    EXPECT_TRUE(ReadBytes(dir / "MONTHLY.HTM") == c.page);
  }
  // Nor is a directory of that name a page.
  TempDir dir;
  Collected(dir, SeventyDays());
  fs::create_directory(dir / "MONTHLY.HTM");
  ASSERT_EQ(Kestrix(dir, {"DAILY", "--today=1994-03-10"}).exit_status, 0);
  EXPECT_EQ(Hrefs(ReadIndex(testing::ParseHtml(ReadBytes(dir / "INDEX.HTM").value_or("")).root)),
            std::vector<std::string>{"DAILY.HTM"});
}

// The index in ReportDir links the pages beside it, and the console names it there.
TEST(KestrixWebIndex, InTheReportDirectory) {
  TempDir dir;
  fs::create_directory(dir / "out");
  Collected(dir, SeventyDays(), kWebIni + "ReportDir=out\r\n");
  ASSERT_EQ(Kestrix(dir, {"MONTHLY", "--today=1994-03-10"}).exit_status, 0);
  const RunResult run = Kestrix(dir, {"DAILY", "--today=1994-03-10"});
  const std::string out = std::string("out") + testing::ShownSeparator();
  EXPECT_TRUE(run.output.ends_with("Report written to " + out + "DAILY.TXT, " + out +
                                   "DAILY.ASC, " + out + "DAILY.ANS, " + out + "DAILY.HTM\n  and " +
                                   out + "INDEX.HTM.\n"))
      << Escaped(run.output);
  EXPECT_FALSE(fs::exists(dir / "INDEX.HTM"));
  const IndexPage index =
      ReadIndex(testing::ParseHtml(ReadBytes(dir / "out" / "INDEX.HTM").value_or("")).root);
  ASSERT_EQ(Hrefs(index), (std::vector<std::string>{"DAILY.HTM", "MONTHLY.HTM"}));
  for (const IndexEntry& entry : index.entries) {
    ExpectEntryOf(
        entry, ReadPage(testing::ParseHtml(ReadBytes(dir / "out" / entry.href).value_or("")).root));
  }
}

// The index checker allows a link to a page beside the index and nothing else; the report
// pages' checker not even that. Each case breaks a real index in one way.
TEST(KestrixWebIndex, CheckerFindsWhatIsWrong) {
  TempDir dir;
  Collected(dir, SeventyDays());
  ASSERT_EQ(Kestrix(dir, {"DAILY", "--today=1994-03-10"}).exit_status, 0);
  const std::string index = ReadBytes(dir / "INDEX.HTM").value_or("");
  ASSERT_EQ(testing::Html5IndexProblems(index), std::vector<std::string>{});
  const std::vector<std::string> as_report = testing::Html5Problems(index);
  EXPECT_TRUE(std::any_of(as_report.begin(), as_report.end(), [](const std::string& p) {
    return p.find("href=\"DAILY.HTM\" on <a> loads from elsewhere") != p.npos;
  })) << testing::Joined({as_report.begin(), as_report.end()});
  const std::string link = "href=\"DAILY.HTM\"";
  const std::vector<Breakage> cases = {
      {"a link to the network", link, "href=\"http://example.com/DAILY.HTM\"", "elsewhere"},
      {"a link up a directory", link, "href=\"../DAILY.HTM\"", "elsewhere"},
      {"a link into a directory", link, "href=\"out/DAILY.HTM\"", "elsewhere"},
      {"a link from the root", link, "href=\"/DAILY.HTM\"", "elsewhere"},
      {"a script link", link, "href=\"javascript:alert(1)\"", "elsewhere"},
      {"a link to a hidden file", link, "href=\".DAILY.HTM\"", "elsewhere"},
      {"an escaped link", link, "href=\"%2e%2e/DAILY.HTM\"", "elsewhere"},
      {"a link without an href", link, "", "without an href"},
      {"a sibling loaded as an image", "<main>", "<main><img src=\"DAILY.HTM\" alt=\"\">",
       "elsewhere"},
      {"a link in the head", "<title>", "<a href=\"DAILY.HTM\">x</a><title>", "<a> inside <head>"},
      {"a script", "<main>", "<main><script>alert(1)</script>", "<script>"},
  };
  ExpectEachBreakageFound(index, cases, testing::Html5IndexProblems);
}

// --- In a real browser ----------------------------------------------------------------------

#define SKIP_WITHOUT_BROWSER()                                                          \
  if (!Browser::Installed())                                                            \
  GTEST_SKIP() << testing::kBrowserPath                                                 \
               << " is not installed (Debian package chromium-headless-shell; .ci/run " \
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
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{390, 1100}, {1280, 1200}}) {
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
    const testing::Box& busiest =
        boxes[static_cast<std::size_t>(std::find(rows.begin(), rows.end(), 7) - rows.begin())];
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

    const fs::path index_file = dir / "INDEX.HTM";
    const testing::HtmlDocument index_shown = testing::ParseHtml(Browser::DumpDom(index_file));
    const IndexPage index = ReadIndex(index_shown.root);
    EXPECT_EQ(index.title, name + " - call reports");
    EXPECT_EQ(index.heading, name + " - call reports");
    ASSERT_EQ(index.entries.size(), 1u);
    EXPECT_EQ(index.entries[0].title, name + " - daily call activity");
    EXPECT_TRUE(index_shown.root.All("script").empty());
    EXPECT_EQ(testing::ElementOutline(index_shown.root),
              testing::ElementOutline(testing::ParseHtml(ReadBytes(index_file).value_or("")).root));
  }
}

// In the browser, the index made by a DAILY run and then a MONTHLY run lists both, and each
// of its links, taken relative to the index as the browser takes it, opens the page it
// names, whose own total, coverage and date are the ones the index shows.
TEST(KestrixWebIndex, BrowserFollowsEveryLink) {
  SKIP_WITHOUT_BROWSER();
  TempDir dir;
  Collected(dir, SeventyDays());
  ASSERT_EQ(Kestrix(dir, {"DAILY", "--today=1994-03-10"}).exit_status, 0);
  ASSERT_EQ(Kestrix(dir, {"MONTHLY", "--today=1994-03-10"}).exit_status, 0);
  const fs::path file = dir / "INDEX.HTM";
  const testing::HtmlDocument shown = testing::ParseHtml(Browser::DumpDom(file));
  EXPECT_EQ(shown.problems, std::vector<std::string>{});
  EXPECT_EQ(testing::ElementOutline(shown.root),
            testing::ElementOutline(testing::ParseHtml(ReadBytes(file).value_or("")).root));
  const IndexPage index = ReadIndex(shown.root);
  ASSERT_EQ(Hrefs(index), (std::vector<std::string>{"DAILY.HTM", "MONTHLY.HTM"}));
  std::set<std::string> totals;
  for (const IndexEntry& entry : index.entries) {
    SCOPED_TRACE(entry.href);
    // A relative reference without a directory or scheme: the file beside the index.
    ASSERT_EQ(entry.href.find_first_of("/\\:?#%"), std::string::npos);
    const fs::path target = file.parent_path() / entry.href;
    ASSERT_TRUE(fs::is_regular_file(target));
    const testing::HtmlDocument page = testing::ParseHtml(Browser::DumpDom(target));
    EXPECT_EQ(page.problems, std::vector<std::string>{});
    const PageReport report = ReadPage(page.root);
    ExpectEntryOf(entry, report);
    EXPECT_EQ(report.title, entry.href == "DAILY.HTM" ? "Test BBS - daily call activity"
                                                      : "Test BBS - monthly call activity");
    totals.insert(entry.total_and_made);
  }
  // Two reports of other spans: the index did not show one total twice.
  EXPECT_EQ(totals.size(), 2u);
}

// Printed, every report's page fits one sheet of the browser's paper, and so does the index.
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
  for (const char* base : {"DAILY", "MONTHLY", "HOURWEEK", "INDEX"}) {
    SCOPED_TRACE(base);
    const std::string pdf = Browser::PrintToPdf(dir / (std::string(base) + ".HTM"));
    ASSERT_TRUE(pdf.starts_with("%PDF-"));
    EXPECT_EQ(testing::PdfPageCount(pdf), 1);
  }
}

// --- The week's map, and the tables of YEARLY and WEEKDAY ------------------------------------

// The report day of the map's tests, a Tuesday: the 364 days counted run from Tuesday
// 12/23/2025 to Monday 12/21/2026.
constexpr char kMapToday[] = "--today=2026-12-22";
const std::vector<std::string> kWeekdays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                            "Friday", "Saturday", "Sunday"};

// A busy week's calls by weekday (Monday first) and hour: quiet nights, busier evenings
// and weekends, the busiest 100 on Monday at 20:00 and again on Saturday then, and a cell
// on each side of every level's edge (75, 50 and 25 of the busiest).
std::vector<std::vector<long long>> BusyWeek() {
  std::vector<std::vector<long long>> cells(7, std::vector<long long>(24, 0));
  for (std::size_t day = 0; day < 7; ++day) {
    for (std::size_t hour = 8; hour < 24; ++hour) {
      cells[day][hour] = static_cast<long long>((day * 5 + hour * 11) % 60 + (day >= 5 ? 10 : 0));
    }
  }
  cells[0][20] = 100;
  cells[5][20] = 100;
  cells[0][0] = 75;
  cells[1][0] = 74;
  cells[2][0] = 50;
  cells[3][0] = 49;
  cells[4][0] = 25;
  cells[5][0] = 24;
  cells[6][0] = 1;
  cells[6][23] = 99;
  return cells;
}

// The calls of BusyWeek() spread over the 52 weeks before kMapToday, as KESTRIX.DAT holds
// them, and a call on the report day itself, which the map leaves out.
std::string BusyWeekDat() {
  using namespace std::chrono;
  const sys_days first{2025y / 12 / 23};  // a Tuesday
  const auto cells = BusyWeek();
  std::string dat;
  for (std::size_t day = 0; day < 7; ++day) {
    for (std::size_t hour = 0; hour < 24; ++hour) {
      for (long long call = 0; call < cells[day][hour]; ++call) {
        // Monday is 6 days after the first Tuesday, Tuesday none.
        const year_month_day date{first + days{static_cast<int>((day + 6) % 7) + 7 * (call % 52)}};
        char line[32];
        std::snprintf(line, sizeof line, "%02u/%02u/%04d,%02zu\r\n",
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(date.year()), hour);
        dat += line;
      }
    }
  }
  return dat + "12/22/2026,20\r\n";
}

// A cell's level by its share of the busiest, as the rules give it: 0 without calls, then
// 1 below a quarter, 2 from a quarter, 3 from a half, 4 from three quarters.
int LevelOf(long long calls, long long most) {
  if (calls <= 0) return 0;
  if (calls * 4 >= most * 3) return 4;
  if (calls * 2 >= most) return 3;
  if (calls * 4 >= most) return 2;
  return 1;
}

// The levels the .TXT map shows, by weekday and hour: ` .:o#` doubled in each cell.
std::vector<std::vector<int>> TextMapLevels(const fs::path& dir) {
  const std::vector<std::string> lines = DosLines(ReadBytes(dir / "BUSY.TXT").value_or(""));
  std::vector<std::vector<int>> levels;
  for (const std::string& line : lines) {
    const bool a_day = std::any_of(kWeekdays.begin(), kWeekdays.end(), [&line](const auto& day) {
      return line.starts_with(day.substr(0, 3));
    });
    if (!a_day) continue;
    std::string padded = line;
    padded.resize(3 + 24 * 3, ' ');
    std::vector<int> row;
    for (std::size_t hour = 0; hour < 24; ++hour) {
      const char glyph = padded[3 + hour * 3 + 1];
      EXPECT_EQ(padded[3 + hour * 3 + 2], glyph) << line;
      row.push_back(static_cast<int>(std::string(" .:o#").find(glyph)));
    }
    levels.push_back(row);
  }
  return levels;
}

struct MapCell {
  std::string title, classes, said;  // said: the text a screen reader reads
};

// The map's cells as the page's tree holds them, by weekday and hour, and the row labels.
std::vector<std::vector<MapCell>> MapCells(const HtmlNode& root, std::vector<std::string>* labels) {
  std::vector<std::vector<MapCell>> rows;
  for (const HtmlNode* table : root.All("table")) {
    if (!HasClass(*table, "map")) continue;
    const HtmlNode* body = First(*table, "tbody");
    if (body == nullptr) break;
    for (const HtmlNode* tr : body->All("tr")) {
      labels->push_back(TextOf(First(*tr, "th")));
      std::vector<MapCell> row;
      for (const HtmlNode* td : tr->All("td")) {
        const std::string* title = td->Attribute("title");
        const std::string* classes = td->Attribute("class");
        row.push_back({title ? *title : "(none)", classes ? *classes : "", td->Text()});
      }
      rows.push_back(row);
    }
  }
  return rows;
}

// BUSY's files of BusyWeekDat(), written in `dir`.
bool WroteBusyMap(const TempDir& dir) {
  Collected(dir, BusyWeekDat());
  const RunResult run = Kestrix(dir, {"BUSY", kMapToday});
  EXPECT_EQ(run.exit_status, 0) << Escaped(run.output);
  return run.exit_status == 0;
}

// The map's page in the browser: 7 rows of 24 cells, each giving its count on hover (its
// title) and to a screen reader, coloured by its level as the .TXT map shows it, the first
// of the busiest cells marked; the page otherwise valid HTML5 with the .TXT's summary.
TEST(KestrixWebPage, BrowserShowsTheWeekMapCells) {
  SKIP_WITHOUT_BROWSER();
  TempDir dir;
  Collected(dir, BusyWeekDat());
  const RunResult run = Kestrix(dir, {"BUSY", kMapToday});
  ASSERT_EQ(run.exit_status, 0) << Escaped(run.output);
  EXPECT_TRUE(run.output.ends_with(Written("BUSY", true))) << Escaped(run.output);
  const fs::path file = dir / "BUSY.HTM";
  const std::string bytes = ReadBytes(file).value_or("");
  const std::vector<std::string> problems = testing::Html5Problems(bytes);
  EXPECT_TRUE(problems.empty()) << testing::Joined({problems.begin(), problems.end()});

  const testing::HtmlDocument shown = testing::ParseHtml(Browser::DumpDom(file));
  EXPECT_EQ(shown.problems, std::vector<std::string>{});
  EXPECT_EQ(testing::ElementOutline(shown.root),
            testing::ElementOutline(testing::ParseHtml(bytes).root));
  std::vector<std::string> labels;
  const auto cells = MapCells(shown.root, &labels);
  const auto calls = BusyWeek();
  const auto text_levels = TextMapLevels(dir.path());
  ASSERT_EQ(text_levels.size(), 7u);
  ASSERT_EQ(cells.size(), 7u);
  std::map<int, int> per_level;
  int marked = 0;
  for (std::size_t day = 0; day < 7; ++day) {
    EXPECT_EQ(labels[day], kWeekdays[day].substr(0, 3));
    ASSERT_EQ(cells[day].size(), 24u) << kWeekdays[day];
    for (std::size_t hour = 0; hour < 24; ++hour) {
      const MapCell& cell = cells[day][hour];
      const long long count = calls[day][hour];
      const bool busiest = day == 0 && hour == 20;
      char at[16];
      std::snprintf(at, sizeof at, " %02zu:00: ", hour);
      const std::string title =
          kWeekdays[day] + at + Calls(count) + (busiest ? ", the busiest" : "");
      SCOPED_TRACE(title);
      EXPECT_EQ(cell.title, title);
      EXPECT_EQ(cell.said, title);
      const int level = LevelOf(count, 100);
      EXPECT_EQ(text_levels[day][hour], level) << "the .TXT map";
      std::string classes;
      if (level > 0) classes.append("k").append(std::to_string(level - 1));
      if (busiest) classes += classes.empty() ? "top" : " top";
      EXPECT_EQ(cell.classes, classes);
      ++per_level[level];
      marked += cell.classes.find("top") != std::string::npos ? 1 : 0;
    }
  }
  EXPECT_EQ(marked, 1);
  // Every level is there, the edges' both sides.
  EXPECT_EQ(per_level.size(), 5u);
  // The summary is the .TXT's.
  std::vector<std::string> summary;
  for (const HtmlNode* ul : shown.root.All("ul")) {
    if (!HasClass(*ul, "summary")) continue;
    for (const HtmlNode* li : ul->All("li")) summary.push_back(li->Text());
  }
  const std::vector<std::string> txt = DosLines(ReadBytes(dir / "BUSY.TXT").value_or(""));
  ASSERT_GE(txt.size(), 3u);
  EXPECT_EQ(summary, std::vector<std::string>(txt.end() - 3, txt.end()));
  EXPECT_EQ(summary.at(2), "Busiest hour: Monday 20:00 with 100 calls");
}

double Luminance(const Rgb& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// The map as it is seen, light and dark: a cell of its level's colour for every cell with
// calls, where that cell is in the grid, cells of one size; the busiest cell's outline in
// the text's colour, plain against the background, and none around the other cell as busy;
// the weekdays readable against the background.
TEST(KestrixWebPage, BrowserShowsTheWeekMapLightAndDark) {
  SKIP_WITHOUT_BROWSER();
  TempDir dir;
  ASSERT_TRUE(WroteBusyMap(dir));
  const auto calls = BusyWeek();
  const std::vector<Rgb> fills = {RgbOf("#0097a7"), RgbOf("#2e9d3a"), RgbOf("#e6a100"),
                                  RgbOf("#d32f2f")};  // k0 to k3, as the .ANS colours
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const std::optional<testing::Image> image =
        Browser::Screenshot(dir / "BUSY.HTM", 1280, 700, dark);
    ASSERT_TRUE(image.has_value());
    const Rgb background = image->at(2, 2);
    EXPECT_EQ(Luminance(background) < 60, dark) << "background " << int{background.r};
    // The cells of the map, not the key's dots: at least 10 pixels square.
    std::vector<testing::Box> boxes = SolidBoxes(*image, fills, 10);
    std::erase_if(boxes, [](const testing::Box& box) { return box.width() < 10; });
    int with_calls = 0;
    for (const auto& day : calls) {
      for (long long count : day) with_calls += count > 0 ? 1 : 0;
    }
    ASSERT_EQ(boxes.size(), static_cast<std::size_t>(with_calls));
    int left = image->width, right = 0, top = image->height, bottom = 0;
    for (const testing::Box& box : boxes) {
      left = std::min(left, box.left);
      right = std::max(right, box.left);
      top = std::min(top, box.top);
      bottom = std::max(bottom, box.top);
      EXPECT_NEAR(box.width(), boxes[0].width(), 1);
      EXPECT_NEAR(box.height(), boxes[0].height(), 1);
    }
    // Hours 00 and 23, Monday and Sunday all have cells with calls.
    const double pitch_x = (right - left) / 23.0;
    const double pitch_y = (bottom - top) / 6.0;
    EXPECT_GE(boxes[0].width(), 24) << "cells too small to see";
    EXPECT_GE(boxes[0].height(), 18) << "cells too small to see";
    const testing::Box* busiest = nullptr;
    const testing::Box* as_busy = nullptr;
    for (const testing::Box& box : boxes) {
      const auto hour = static_cast<std::size_t>(std::lround((box.left - left) / pitch_x));
      const auto day = static_cast<std::size_t>(std::lround((box.top - top) / pitch_y));
      ASSERT_LT(hour, 24u);
      ASSERT_LT(day, 7u);
      const long long count = calls[day][hour];
      SCOPED_TRACE(kWeekdays[day] + " " + std::to_string(hour));
      ASSERT_GT(count, 0) << "a coloured cell without calls";
      EXPECT_EQ(box.colour, fills[static_cast<std::size_t>(LevelOf(count, 100) - 1)]);
      if (day == 0 && hour == 20) busiest = &box;
      if (day == 5 && hour == 20) as_busy = &box;
    }
    ASSERT_TRUE(busiest != nullptr && as_busy != nullptr);
    // The pixels k steps out of a cell, on each side of it along its middle lines: its
    // border at 1, the outline's offset at 2, the outline at 3 and 4. The fill's edges are
    // followed from the middle, the rounded corners aside.
    const auto around = [&](const testing::Box& box, int k) {
      const int x = (box.left + box.right) / 2, y = (box.top + box.bottom) / 2;
      int left = x, right = x, up = y, down = y;
      while (image->at(left - 1, y) == box.colour) --left;
      while (image->at(right + 1, y) == box.colour) ++right;
      while (image->at(x, up - 1) == box.colour) --up;
      while (image->at(x, down + 1) == box.colour) ++down;
      return std::vector<Rgb>{image->at(left - k, y), image->at(right + k, y), image->at(x, up - k),
                              image->at(x, down + k)};
    };
    const auto contrast = [&](const Rgb& pixel) {
      return std::abs(Luminance(pixel) - Luminance(background));
    };
    for (const int k : {3, 4}) {
      for (const Rgb& pixel : around(*busiest, k)) {
        EXPECT_GT(contrast(pixel), 150)
            << "the busiest cell's outline is not plain: " << int{pixel.r} << "," << int{pixel.g}
            << "," << int{pixel.b};
      }
    }
    for (const Rgb& pixel : around(*as_busy, 3)) {
      EXPECT_LT(contrast(pixel), 40) << "an outline around a cell as busy as the busiest, later";
    }
    // The weekday labels, left of the first hour: text in strong contrast to the page.
    double strongest = 0;
    for (int y = top; y < bottom + boxes[0].height(); ++y) {
      for (int x = std::max(0, left - 45); x < left - 4; ++x) {
        strongest =
            std::max(strongest, std::abs(Luminance(image->at(x, y)) - Luminance(background)));
      }
    }
    EXPECT_GT(strongest, 170) << "the weekdays are hard to read";
  }
}

// Laid out in the browser, the map widens no page: on a wide screen it fits as it is, on a
// phone's width it scrolls within its own box, cells big enough to see and the weekdays
// within their column. A copy of the page with a script measures it.
TEST(KestrixWebPage, WeekMapFitsOrScrollsInItsBox) {
  SKIP_WITHOUT_BROWSER();
  TempDir dir;
  ASSERT_TRUE(WroteBusyMap(dir));
  std::string page = ReadBytes(dir / "BUSY.HTM").value_or("");
  const std::string measure =
      "<script>\r\n"
      "const root = document.documentElement, box = document.querySelector('.scroll');\r\n"
      "const cells = [...document.querySelectorAll('.map td[title]')].map(c => "
      "c.getBoundingClientRect());\r\n"
      "const days = [...document.querySelectorAll('.map tbody th')];\r\n"
      "document.body.setAttribute('data-measured', [root.scrollWidth, root.clientWidth, "
      "box.scrollWidth, box.clientWidth, Math.min(...cells.map(c => c.width)), "
      "Math.min(...cells.map(c => c.height)), Math.max(...days.map(d => d.scrollWidth - "
      "d.clientWidth))].map(Math.floor).join(' '));\r\n"
      "</script>\r\n";
  const std::size_t end = page.rfind("</body>");
  ASSERT_NE(end, std::string::npos);
  page.insert(end, measure);
  WriteBytes(dir / "MEASURED.HTM", page);
  for (const int width : {1280, 360}) {
    SCOPED_TRACE(std::to_string(width) + " pixels wide");
    const testing::HtmlDocument shown =
        testing::ParseHtml(Browser::DumpDom(dir / "MEASURED.HTM", width, 800));
    const HtmlNode* body = First(shown.root, "body");
    ASSERT_NE(body, nullptr);
    const std::string* measured = body->Attribute("data-measured");
    ASSERT_NE(measured, nullptr) << "the script did not run";
    std::istringstream in(*measured);
    int page_width, view_width, box_content, box_width, cell_width, cell_height, day_overflow;
    ASSERT_TRUE(in >> page_width >> view_width >> box_content >> box_width >> cell_width >>
                cell_height >> day_overflow)
        << *measured;
    EXPECT_EQ(view_width, width);
    EXPECT_LE(page_width, view_width) << "the page scrolls sideways";
    if (width == 1280) {
      EXPECT_LE(box_content, box_width) << "the map does not fit a wide screen";
      EXPECT_GE(cell_width, 30);
    } else {
      EXPECT_GT(box_content, box_width) << "the map does not scroll in its box";
      EXPECT_GE(cell_width, 16);
    }
    EXPECT_GE(cell_height, 20);
    EXPECT_LE(day_overflow, 0) << "a weekday passes its column";
  }
}

// Printed, the map keeps its colours, each cell filled with its level's, and fits one
// sheet. (Chromium prints backgrounds to PDF whatever print-color-adjust says; a browser
// that leaves them out on paper by default keeps them for the style's "exact".)
TEST(KestrixWebPage, WeekMapPrintsInColourOnOnePage) {
  SKIP_WITHOUT_BROWSER();
  TempDir dir;
  ASSERT_TRUE(WroteBusyMap(dir));
  const std::string pdf = Browser::PrintToPdf(dir / "BUSY.HTM");
  ASSERT_TRUE(pdf.starts_with("%PDF-"));
  EXPECT_EQ(testing::PdfPageCount(pdf), 1);
  std::map<int, long> cells;
  for (const auto& day : BusyWeek()) {
    for (long long count : day) ++cells[LevelOf(count, 100)];
  }
  const std::vector<Rgb> filled = testing::PdfFillColours(pdf);
  const char* fills[] = {"#0097a7", "#2e9d3a", "#e6a100", "#d32f2f"};  // levels 1 to 4
  for (int level = 1; level <= 4; ++level) {
    const char* fill = fills[level - 1];
    // Each cell of the level, and the key's dot.
    const long times = std::count(filled.begin(), filled.end(), RgbOf(fill));
    EXPECT_GE(times, cells[level] + 1) << fill << " fills " << times << " shapes of the page";
  }
}

// A row of YEARLY's or WEEKDAY's .TXT: the label, the calls and the third column (blank
// where the row has none), the bar left out.
struct ThreeColumns {
  std::string label, calls, more;
  bool operator==(const ThreeColumns&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ThreeColumns& row) {
  return out << row.label << " | " << row.calls << " | " << row.more;
}

std::vector<ThreeColumns> TextRows(const fs::path& dir, const std::string& base,
                                   std::string* heading) {
  const std::vector<std::string> lines = DosLines(ReadBytes(dir / (base + ".TXT")).value_or(""));
  std::vector<ThreeColumns> rows;
  if (lines.size() < 9) {
    ADD_FAILURE() << base << ".TXT is not a report";
    return rows;
  }
  *heading = lines[3];
  for (std::size_t i = 4; i + 4 < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) {
      if (word.find_first_not_of('#') != std::string::npos) fields.push_back(word);
    }
    fields.resize(3);
    rows.push_back({fields[0], fields[1], fields[2]});
  }
  return rows;
}

// The tables of the YEARLY and WEEKDAY pages, in the browser, have the .TXT's columns: the
// change from the year before, and the average per day, blank where the text's is.
TEST(KestrixWebPage, YearlyAndWeekdayTablesAsTheText) {
  SKIP_WITHOUT_BROWSER();
  TempDir dir;
  // Years with calls and without, up and down; and the busy week's weekdays.
  std::string dat = BusyWeekDat();
  for (const auto& [year, calls] :
       std::vector<std::pair<int, int>>{{2017, 3}, {2018, 40}, {2019, 30}, {2021, 5}, {2022, 10}}) {
    char line[32];
    std::snprintf(line, sizeof line, "07/04/%04d,12", year);
    dat += Lines(calls, line);
  }
  Collected(dir, dat);
  for (const auto& [base, column] : std::vector<std::pair<std::string, std::string>>{
           {"YEARLY", "Change"}, {"WEEKDAY", "Per day"}}) {
    SCOPED_TRACE(base);
    const RunResult run = Kestrix(dir, {base, kMapToday});
    ASSERT_EQ(run.exit_status, 0) << Escaped(run.output);
    const fs::path file = dir / (base + ".HTM");
    const std::string bytes = ReadBytes(file).value_or("");
    const std::vector<std::string> problems = testing::Html5Problems(bytes);
    EXPECT_TRUE(problems.empty()) << testing::Joined({problems.begin(), problems.end()});
    const testing::HtmlDocument shown = testing::ParseHtml(Browser::DumpDom(file));
    std::string heading;
    const std::vector<ThreeColumns> text = TextRows(dir.path(), base, &heading);
    std::vector<ThreeColumns> page;
    std::vector<std::string> head;
    for (const HtmlNode* table : shown.root.All("table")) {
      if (const HtmlNode* thead = First(*table, "thead")) {
        for (const HtmlNode* th : thead->All("th")) head.push_back(th->Text());
      }
      if (const HtmlNode* tbody = First(*table, "tbody")) {
        for (const HtmlNode* tr : tbody->All("tr")) {
          const auto tds = tr->All("td");
          ASSERT_EQ(tds.size(), 2u);
          page.push_back({TextOf(First(*tr, "th")), tds[0]->Text(), tds[1]->Text()});
        }
      }
    }
    ASSERT_EQ(head.size(), 3u);
    EXPECT_EQ(head[2], column);
    std::istringstream words(heading);
    std::string text_head;
    for (std::string word; words >> word;) text_head += (text_head.empty() ? "" : " ") + word;
    EXPECT_EQ(head[0] + " " + head[1] + " " + head[2], text_head);
    EXPECT_EQ(page, text);
    if (base == "YEARLY") {
      // The data gives a rise, a fall and a year after one without calls.
      std::set<char> kinds;
      for (const ThreeColumns& row : text) kinds.insert(row.more.empty() ? ' ' : row.more[0]);
      EXPECT_EQ(kinds, (std::set<char>{' ', '+', '-'}));
    } else {
      // Each weekday comes 52 times: its calls over 52, to a tenth, halves up.
      for (const ThreeColumns& row : text) {
        const long long tenths = (std::stoll(row.calls) * 10 + 26) / 52;
        EXPECT_EQ(row.more, std::to_string(tenths / 10) + "." + std::to_string(tenths % 10))
            << row.label;
      }
    }
  }
}

}  // namespace
}  // namespace kestrix
