// The console dialogue both programs share: checked writes in PC colours, the banner
// line and the fatal error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/colour.h"
#include "run_error.h"

namespace kestrix {

// A line of the program's own text with names in it (of files and directories, from the
// settings or the file system), each shown as Console::WriteName shows it.
struct NamedLine {
  struct Piece {
    std::string text;
    bool name = false;
  };
  std::vector<Piece> pieces;

  NamedLine& Own(std::string_view cp437) {
    pieces.push_back({std::string(cp437), false});
    return *this;
  }
  NamedLine& Name(std::string_view name) {
    pieces.push_back({std::string(name), true});
    return *this;
  }
  std::size_t Bytes() const;
};

// Every console write is checked at `where` and then for a pending break.
struct Console {
  Location where;

  void Colour(kestrix::Colour colour) const;
  void Write(std::string_view cp437) const;      // the program's own text
  void WriteTyped(std::string_view text) const;  // text as the operating system gave it
  void WriteName(std::string_view name) const;   // a name, as the file system names it
  void Write(const NamedLine& line) const;
  void EndLine() const;
  void Line(std::string_view cp437) const {
    Write(cp437);
    EndLine();
  }
  void Line(const NamedLine& line) const {
    Write(line);
    EndLine();
  }

  // "<program> v1.00", the code-page-437 byte 0xE2, " - " and the maker's notice, in
  // light green.
  void BannerLine(std::string_view program) const;
  // "* FATAL ERROR *  " blinking, then `what` in white; ends in light grey.
  void Fatal(std::string_view what) const;
};

}  // namespace kestrix
