// A report as a web page, NAME.HTM: one HTML5 file in UTF-8 that needs nothing else to be
// shown (no script, no style sheet, font or image of its own), with the bars as inline
// SVG, the numbers as a table and the summary lines of the text forms.
#pragma once

#include <string>
#include <string_view>

#include "report.h"

namespace kestrix {

// Text made safe to stand in HTML, in an element or in a quoted attribute.
std::string HtmlEscaped(std::string_view text);

// The whole page, CR LF line ends.
std::string RenderWebPage(const Report& report, const Stamp& made);

}  // namespace kestrix
