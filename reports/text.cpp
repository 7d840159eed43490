/*
 * Trims and quotes pieces of text for messages; Trim returns a view into its argument's bytes,
 * which must outlive it.
 */
#include "text.h"

namespace kestrix {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Shown(std::string_view text, std::size_t most) {
  std::string shown;
  // As unsigned char, c >> 4 stays within 0 to 15 and can index kHex: byte 0x9C gives \x9C.
  for (const unsigned char c : text.substr(0, most)) {
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    }
  }
  if (text.size() > most) shown += "...";
  return shown;
}

}  // namespace kestrix
