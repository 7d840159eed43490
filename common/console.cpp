/*
 * Passes text and colours to the platform console and turns a failing result code into an
 * exception carrying `where`. Longer output is built from these checked steps, so the first one
 * that throws ends the rest. The colour set last stays in force for later writes.
 */
#include "console.h"

#include <string>

#include "platform/platform.h"

namespace kestrix {

// Counts stored bytes, names included, without a line end: pieces "ab" and "cde" give 5.
std::size_t NamedLine::Bytes() const {
  std::size_t bytes = 0;
  for (const Piece& piece : pieces) bytes += piece.text.size();
  return bytes;
}

void Console::Colour(kestrix::Colour colour) const {
  // A colour change shows nothing, so a break waiting for console output waits on.
  if (const int code = platform::SetConsoleColour(colour); code != 0) throw RunError{code, where};
}
void Console::Write(std::string_view cp437) const {
  CheckConsole(platform::WriteConsoleCp437(cp437), where);
}
void Console::WriteTyped(std::string_view text) const {
  CheckConsole(platform::WriteConsoleTyped(text), where);
}
void Console::WriteName(std::string_view name) const {
  CheckConsole(platform::WriteConsoleName(name), where);
}
void Console::Write(const NamedLine& line) const {
  for (const NamedLine::Piece& piece : line.pieces) {
    // An empty piece makes no console call, so no break is noticed here either.
    if (piece.text.empty()) continue;
    if (piece.name) {
      WriteName(piece.text);
    } else {
      Write(piece.text);
    }
  }
}
void Console::EndLine() const { CheckConsole(platform::EndConsoleLine(), where); }

void Console::BannerLine(std::string_view program) const {
  Colour(kLightGreen);
  // The space after \xE2 ends the hex escape, which would otherwise take in any hex digits that
  // followed.
  Line(std::string(program) + " v1.00\xE2 - Copyright (c) 2026 The Kestrix Developers");
}

void Console::Fatal(std::string_view what) const {
  Colour(kBlinkingLightRed);
  // Ends whatever line the cursor is on, so the message starts at the left edge.
  EndLine();
  Write("* FATAL ERROR *  ");
  Colour(kWhite);
  WriteTyped(what);
  Colour(kLightGrey);
  EndLine();
}

}  // namespace kestrix
