// A line typed at the console, gathered a byte at a time from whatever the operating
// system reads: the same rules on every platform.
#pragma once

#include <string>

namespace platform {

// `read_byte(&c)` gives 1 for a byte, 0 at the end of input, or a DOS code below 0
// (negated). Returns 0 or the DOS code; *ended is set when the input ended before any
// byte of the line.
template <typename ReadByte>
int ReadTypedLine(ReadByte read_byte, std::string* line, bool* ended) {
  line->clear();
  *ended = false;
  for (;;) {
    char c;
    const int got = read_byte(&c);
    if (got < 0) return -got;
    if (got == 0) {
      *ended = line->empty();
      return 0;
    }
    if (c == '\n') break;
    // A typed line is short; a longer one is cut, never stored whole.
    if (line->size() < 256) *line += c;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return 0;
}

}  // namespace platform
