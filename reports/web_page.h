// A report as a web page, NAME.HTM: one HTML5 file in UTF-8 that needs nothing else to be
// shown (no script, no style sheet, font or image of its own), with the bars as inline
// SVG, the numbers as a table and the summary lines of the text forms. Beside the pages,
// INDEX.HTM links them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ranges.h"
#include "report.h"

namespace kestrix {

// Text made safe to stand in HTML, in an element or in a quoted attribute.
std::string HtmlEscaped(std::string_view text);

// The whole page, CR LF line ends. Its head carries the page's facts (below), for the
// index.
std::string RenderWebPage(const Report& report, const Stamp& made);

// --- The index --------------------------------------------------------------------------

inline constexpr char kIndexBaseName[] = "INDEX";

// A page larger than this is none of ours: the index reads no more of it.
inline constexpr std::size_t kMaxPageSize = 64 * 1024;

// What a report's page says of itself, as the index shows it.
struct PageFacts {
  std::string base_name;  // DAILY: the page is DAILY.HTM
  std::string title;
  std::string covers;
  std::int64_t total = 0;  // calls
  Stamp made;
};

PageFacts FactsOf(const Report& report, const Stamp& made);

// The facts of a page as RenderWebPage writes it, `bytes` being the whole file; nullopt
// when it is not such a page of the report `base_name`, or is damaged, or its facts are
// not the plain ASCII that Kestrix writes there.
std::optional<PageFacts> ReadPageFacts(std::string_view bytes, std::string_view base_name);

// INDEX.HTM: the BBS's name and each of `pages`, in their order, linked by its file name.
std::string RenderIndexPage(std::string_view bbs_name, const std::vector<PageFacts>& pages,
                            const Stamp& made);

}  // namespace kestrix
