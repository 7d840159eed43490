// The console dialogue both programs share: checked writes in PC colours, the banner
// line and the fatal error.
#pragma once

#include <string_view>

#include "platform/colour.h"
#include "run_error.h"

namespace kestrix {

// Every console write is checked at `where` and then for a pending break.
struct Console {
  Location where;

  void Colour(kestrix::Colour colour) const;
  void Write(std::string_view cp437) const;      // the program's own text
  void WriteTyped(std::string_view text) const;  // text as the operating system gave it
  void EndLine() const;
  void Line(std::string_view cp437) const {
    Write(cp437);
    EndLine();
  }

  // "<program> v1.00", the code-page-437 byte 0xE2, " - " and the maker's notice, in
  // light green.
  void BannerLine(std::string_view program) const;
  // "* FATAL ERROR *  " blinking, then `what` in white; ends in light grey.
  void Fatal(std::string_view what) const;
};

}  // namespace kestrix
