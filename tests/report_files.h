// The report files as the suites read them: the hand-written ones under tests/kestrix, and
// the rules every written report keeps.
#pragma once

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrix::testing {

inline const std::filesystem::path kFixtures = KESTRIX_FIXTURES;

// Expected report files are written by hand under tests/kestrix: LF stands for CR LF,
// "█" for the full block 0xDB, "▌" for the half block 0xDD, "░", "▒" and "▓" for the
// shades 0xB0, 0xB1 and 0xB2, and "\e" for ESC; the last line of a .ans file, the colour
// reset, has no line end.
inline std::string Fixture(const std::string& name) {
  const std::optional<std::string> text = ReadBytes(kFixtures / name);
  if (!text) {
    ADD_FAILURE() << "no fixture " << name;
    return "";
  }
  static constexpr struct {
    std::string_view drawn;
    char byte;
  } kGlyphs[] = {{"\xE2\x96\x88", '\xDB'},
                 {"\xE2\x96\x8C", '\xDD'},
                 {"\xE2\x96\x91", '\xB0'},
                 {"\xE2\x96\x92", '\xB1'},
                 {"\xE2\x96\x93", '\xB2'}};
  std::string out;
  for (std::size_t i = 0; i < text->size(); ++i) {
    const std::string_view rest = std::string_view(*text).substr(i);
    bool drawn = false;
    for (const auto& glyph : kGlyphs) {
      if (!rest.starts_with(glyph.drawn)) continue;
      out += glyph.byte;
      i += glyph.drawn.size() - 1;
      drawn = true;
      break;
    }
    if (drawn) continue;
    if (rest.starts_with("\\e")) {
      out += '\x1B';
      i += 1;
    } else if (rest[0] == '\n') {
      out += "\r\n";
    } else if (rest[0] != '\r') {
      out += rest[0];
    }
  }
  if (name.ends_with(".ans") && out.ends_with("\r\n")) out.resize(out.size() - 2);
  return out;
}

// Drops the colour sequences ESC [ digits and semicolons m.
inline std::string WithoutColours(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1B' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) {
        ++j;
      }
      if (j < text.size() && text[j] == 'm') {
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

inline std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string_view::npos;
       start = end + 2) {
    lines.emplace_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// Line ends are CR LF and nothing else, the text ends with one, and no line shows more
// than 79 characters.
inline void ExpectDosLines(const std::string& what, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << what << ": a CR alone at " << i;
    } else if (text[i] == '\n') {
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << what << ": an LF alone at " << i;
    }
  }
  EXPECT_TRUE(text.ends_with("\r\n")) << what << " does not end with CR LF";
  for (const std::string& line : Lines(text)) {
    EXPECT_LE(line.size(), 79u) << what << ": " << Escaped(line);
  }
}

struct ReportFiles {
  std::string txt, asc, ans;
};

// Reads NAME.TXT, .ASC and .ANS and checks what holds for every report: 7-bit text, the
// .ASC in the report's own code page 437 characters (BUSY's map the shades and the full
// block, every other report's bars the full and the half block), the .ASC the .ANS without
// its colours, CR LF line ends, 79 characters a line, and the .ANS ending by resetting the
// colours.
inline ReportFiles ReadReport(const std::filesystem::path& dir, const std::string& base) {
  SCOPED_TRACE(base);
  const std::optional<std::string> txt = ReadBytes(dir / (base + ".TXT"));
  const std::optional<std::string> asc = ReadBytes(dir / (base + ".ASC"));
  const std::optional<std::string> ans = ReadBytes(dir / (base + ".ANS"));
  EXPECT_TRUE(txt && asc && ans) << "a report file is missing";
  ReportFiles files{txt.value_or(""), asc.value_or(""), ans.value_or("")};
  for (unsigned char c : files.txt) EXPECT_LT(c, 0x80) << ".TXT holds a byte that is not 7-bit";
  const std::string_view drawn = base == "BUSY" ? "\xB0\xB1\xB2\xDB" : "\xDB\xDD";
  for (const char c : files.asc) {
    EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80 || drawn.find(c) != std::string_view::npos)
        << ".ASC holds byte " << int{static_cast<unsigned char>(c)};
  }
  const std::string shown = WithoutColours(files.ans);
  EXPECT_EQ(shown, files.asc) << ".ANS without colours:\n"
                              << Escaped(shown) << "\n.ASC:\n"
                              << Escaped(files.asc);
  EXPECT_EQ(shown.find('\x1B'), std::string::npos) << ".ANS holds an escape that is not a colour";
  EXPECT_TRUE(files.ans.ends_with("\r\n\x1B[0m")) << ".ANS does not end by resetting the colours";
  ExpectDosLines(".TXT", files.txt);
  ExpectDosLines(".ASC", files.asc);
  ExpectDosLines(".ANS without colours", shown);
  return files;
}

// The line of a report that starts with `label`, or "" when there is none.
inline std::string RowOf(const std::string& report, const std::string& label) {
  for (const std::string& line : Lines(report)) {
    if (line.starts_with(label)) return line;
  }
  return "";
}

}  // namespace kestrix::testing
