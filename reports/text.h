// Text as the report program's messages quote it: trimmed of blanks, and a piece of a
// line shown whatever bytes it holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix {

// Without the blanks and tabs around it.
std::string_view Trim(std::string_view text);

// At most `most` characters of `text`, then "..." where there was more: printable ASCII
// as it is, any other byte as \xHH, so that the console shows what the file holds.
std::string Shown(std::string_view text, std::size_t most);

}  // namespace kestrix
