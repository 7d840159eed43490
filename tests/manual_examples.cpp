/*
 * Checks the examples printed in a text manual against what real runs of the programs show. The
 * manual is cut into paragraphs, and those laid out like output become blocks, while quotation
 * marks in the remaining prose are collected separately. A Quote names one block by section, first
 * line and position; one lookup serves both the check that no block is unlisted and the check that
 * no quote is stale. To test a quote, the named run is fetched from a cache kept for the whole
 * process, its text is put into the manual's spelling and split into lines, and the block is
 * matched against them, allowing for placeholders and folded lines.
 */
#include "manual_examples.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "testkit/test_files.h"

namespace kestrix::testing {
namespace {

// Accepts both LF and CRLF endings. Text after the last newline is kept as a line, but a closing
// newline adds no empty one, so index plus one is the line number in the manual.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Counts leading spaces only, so a tab counts as text. A line of nothing but spaces gives its full
// length, which is how Blank recognises it.
std::size_t Indent(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? line.size() : first;
}

bool Blank(const std::string& line) { return Indent(line) == line.size(); }

// Removes the indentation the lines share and keeps what is relative: indents of 4, 6 and 4 become
// 0, 2 and 0. Blank lines do not take part in the minimum and come out empty, so the npos start
// value is never used as a cut.
std::vector<std::string> Dedented(const std::vector<std::string>& lines) {
  std::size_t least = std::string::npos;
  for (const auto& line : lines)
    if (!Blank(line)) least = std::min(least, Indent(line));
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::string cut = Blank(line) ? std::string() : line.substr(least);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    out.push_back(cut);
  }
  return out;
}

// "3.9" of "3.9  Messages", "4" of "4.  THE REPORT PROGRAM"; empty for other lines.
std::string SectionOf(const std::string& line) {
  // The digits must stand in the first column, so an indented numbered step does not change the
  // section.
  static const std::regex heading(R"(^(\d+)\.(\d+)? +\S.*$)");
  std::smatch match;
  if (!std::regex_match(line, match, heading)) return {};
  return match[2].matched ? match[1].str() + "." + match[2].str() : match[1].str();
}

}  // namespace

// Returns the blocks in manual order, each with the section it stands in and its 1-based first
// line. Nothing is taken before the heading of section 1.
std::vector<Block> TextManualBlocks(std::string_view text) {
  const std::vector<std::string> lines = SplitLines(text);
  std::vector<Block> blocks;
  std::string section;
  bool started = false;
  std::size_t last_indent = 0;
  int last_end = -2;  // the index of the line after the last block's
  for (std::size_t at = 0; at < lines.size();) {
    if (Blank(lines[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < lines.size() && !Blank(lines[end])) ++end;
    if (const std::string heading = SectionOf(lines[at]); !heading.empty()) {
      section = heading;
      started = started || heading == "1";
    }
    // The smallest indent of the paragraph decides, so a first line set deeper than the rest does
    // not change how it is classed.
    std::size_t indent = Indent(lines[at]);
    for (std::size_t i = at; i < end; ++i) indent = std::min(indent, Indent(lines[i]));
    // In these two sections an indent of 2 is enough to make a block, and each paragraph stays a
    // block of its own instead of joining the one before.
    const bool messages = section == "3.9" || section == "4.10";
    // A screen shown from its first column: the lines after the first all indented.
    bool hanging = indent == 0 && end - at > 1;
    for (std::size_t i = at + 1; i < end; ++i) hanging = hanging && Indent(lines[i]) >= 2;
    // Ordinary blocks are indented by 4 or more; 6 is excluded, and so is a paragraph that opens
    // with a "- " bullet.
    const bool quoted = started &&
                        ((indent >= 4 && indent != 6) || (indent == 2 && messages) || hanging) &&
                        lines[at].compare(indent, 2, "- ") != 0;
    if (quoted) {
      std::vector<std::string> paragraph(lines.begin() + at, lines.begin() + end);
      // Joins paragraphs of one example split by a single blank line. If the last block ended
      // before index 12, that blank line is 12 and the next paragraph must start at 13. The equal
      // indent keeps columns aligned after each part is dedented separately.
      if (!messages && !blocks.empty() && last_end + 1 == static_cast<int>(at) &&
          last_indent == indent && blocks.back().section == section) {
        // Exactly one empty line stands for the one blank line skipped, so line i of a block is
        // still manual line block.line + i. TextManualInlineQuotes depends on this when it marks
        // the lines that blocks cover.
        blocks.back().lines.push_back("");
        for (auto& line : Dedented(paragraph)) blocks.back().lines.push_back(line);
      } else {
        blocks.push_back({section, static_cast<int>(at) + 1, Dedented(paragraph)});
      }
      last_indent = indent;
      last_end = static_cast<int>(end);
    }
    at = end;
  }
  return blocks;
}

// Collects the text between double quotes in prose, leaving out lines that belong to a block. Each
// quote carries the manual line on which its opening mark stands.
std::vector<InlineQuote> TextManualInlineQuotes(std::string_view text) {
  const std::vector<std::string> lines = SplitLines(text);
  std::vector<InlineQuote> quotes;
  const auto add = [&quotes](const std::string& joined, const std::vector<int>& starts, int first) {
    static const std::regex quoted(R"re("([^"]*)")re");
    for (std::sregex_iterator it(joined.begin(), joined.end(), quoted), end; it != end; ++it) {
      const auto at = static_cast<std::size_t>(it->position(0));
      int line = first;
      for (std::size_t i = 0; i < starts.size(); ++i)
        if (static_cast<std::size_t>(starts[i]) <= at) line = first + static_cast<int>(i);
      quotes.push_back({line, (*it)[1]});
    }
  };
  const std::vector<Block> blocks = TextManualBlocks(text);
  std::vector<bool> in_block(lines.size() + 1, false);
  for (const auto& block : blocks)
    for (std::size_t i = 0; i < block.lines.size(); ++i)
      in_block[static_cast<std::size_t>(block.line) - 1 + i] = true;
  bool started = false;
  for (std::size_t at = 0; at < lines.size();) {
    if (Blank(lines[at]) || in_block[at]) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < lines.size() && !Blank(lines[end]) && !in_block[end]) ++end;
    started = started || SectionOf(lines[at]) == "1";
    if (started) {
      bool table = false;
      // Three spaces in a row after the first word mark a table. Its lines are searched one by
      // one, since joining them would run the cells of different columns together.
      for (std::size_t i = at; i < end; ++i) {
        const std::size_t first = lines[i].find_first_not_of(' ');
        table = table || lines[i].find("   ", first) != std::string::npos;
      }
      if (table) {
        for (std::size_t i = at; i < end; ++i) add(lines[i], {0}, static_cast<int>(i) + 1);
      } else {
        // Prose is joined with single spaces, so a quotation broken at the end of a line is found
        // whole.
        std::string joined;
        std::vector<int> starts;
        for (std::size_t i = at; i < end; ++i) {
          if (!joined.empty()) joined += ' ';
          starts.push_back(static_cast<int>(joined.size()));
          joined += lines[i].substr(Indent(lines[i]));
        }
        add(joined, starts, static_cast<int>(at) + 1);
      }
    }
    at = end;
  }
  return quotes;
}

namespace {

// A regular expression for one screen line that the manual's text `line` stands for.
std::string Pattern(const std::string& line, const std::vector<std::string>& placeholders) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string pattern;
  for (std::size_t at = 0; at < line.size();) {
    bool held = false;
    // The first placeholder that fits wins, so list order matters where one begins another. None
    // may be empty, because its first and last characters are read. One that begins or ends with a
    // letter or digit must stand as a whole word: with placeholder N, "N of NAME" becomes "(.+?)
    // of NAME".
    for (const auto& word : placeholders) {
      if (line.compare(at, word.size(), word) != 0) continue;
      const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)); };
      const bool alnum = word_char(word.front()) || word_char(word.back());
      const std::size_t after = at + word.size();
      if (alnum &&
          ((at > 0 && word_char(line[at - 1])) || (after < line.size() && word_char(line[after]))))
        continue;
      pattern += "(.+?)";
      at = after;
      held = true;
      break;
    }
    if (held) continue;
    if (special.find(line[at]) != std::string::npos) pattern += '\\';
    pattern += line[at++];
  }
  return pattern;
}

// Matches manual lines against shown lines. It only refers to the placeholders, so the vector must
// outlive it.
struct Reading {
  const std::vector<std::string>& placeholders;

  bool Same(const std::string& quoted, const std::string& shown) const {
    return std::regex_match(shown, std::regex(Pattern(quoted, placeholders)));
  }
  bool Within(const std::string& quoted, const std::string& shown) const {
    return std::regex_search(shown, std::regex(Pattern(quoted, placeholders)));
  }

  // How many lines of `shown` from `at` the block's lines from `from` stand for, or -1.
  long Consecutive(const std::vector<std::string>& block, std::size_t from,
                   const std::vector<std::string>& shown, std::size_t at) const {
    // Reaching the end of the block is success even if shown lines remain; a caller that wants the
    // whole text compares the count with its size.
    if (from == block.size()) return 0;
    if (at >= shown.size()) return -1;
    if (block[from].empty()) {
      if (!shown[at].empty()) return -1;
      const long rest = Consecutive(block, from + 1, shown, at + 1);
      return rest < 0 ? -1 : rest + 1;
    }
    std::string joined;
    // The manual may fold one shown line over several of its own, so ever longer joins are tried,
    // but never across an empty line. "Total of" and "7 calls" together match "Total of 7 calls"
    // and count as 1. If the rest then fails, a longer join is tried, as a placeholder may have
    // matched too early.
    for (std::size_t to = from; to < block.size() && !block[to].empty(); ++to) {
      if (to > from) joined += ' ';
      joined += block[to];
      if (!Same(joined, shown[at])) continue;
      const long rest = Consecutive(block, to + 1, shown, at + 1);
      if (rest >= 0) return rest + 1;
    }
    return -1;
  }

  // Whether each line of the block from `from`, folded or not, is a line (or with
  // `fragments`, part of one) of `shown`.
  bool EachShown(const std::vector<std::string>& block, std::size_t from,
                 const std::vector<std::string>& shown, bool fragments) const {
    // Unlike Consecutive, this ignores order and empty lines, and one shown line may serve several
    // lines of the block.
    if (from == block.size()) return true;
    if (block[from].empty()) return EachShown(block, from + 1, shown, fragments);
    std::string joined;
    for (std::size_t to = from; to < block.size() && !block[to].empty(); ++to) {
      if (to > from) joined += ' ';
      joined += block[to];
      const bool found = std::any_of(shown.begin(), shown.end(), [&](const std::string& line) {
        return fragments ? Within(joined, line) : Same(joined, line);
      });
      if (found && EachShown(block, to + 1, shown, fragments)) return true;
    }
    return false;
  }
};

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again.
std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The lines of a run's text as the manual shows them.
std::vector<std::string> AsShown(std::string text, const Quote& quote, std::string_view gamma) {
  text = Replaced(std::move(text), "\xCE\x93", gamma);
  // A / before a letter joins names; one between digits is a date's.
  if (quote.dos_names)
    for (std::size_t at = 0; at + 1 < text.size(); ++at)
      if (text[at] == '/' && std::isalpha(static_cast<unsigned char>(text[at + 1])))
        text[at] = '\\';
  return SplitLines(text);
}

// Drops or trims the lines of a block that the quote says are not the run's output. A "..." line
// goes only for kLines and kFragments; ExpectCsv needs it as the mark between head and tail.
std::vector<std::string> Quoted(const Quote& quote, const Block& block) {
  std::vector<std::string> lines;
  for (std::string line : block.lines) {
    if (quote.shallow_only && Indent(line) > 0 && !Blank(line)) continue;
    // A list of lines shown in part.
    if (line.find_first_not_of(' ') == line.find("...") && line.ends_with("...") &&
        line.size() == line.find("...") + 3 &&
        (quote.how == How::kLines || quote.how == How::kFragments))
      continue;
    // Compared before any remark is cut off, so an entry in elsewhere must include the remark as
    // the block has it.
    if (std::find(quote.elsewhere.begin(), quote.elsewhere.end(), line) != quote.elsewhere.end())
      continue;
    if (quote.remarks) {
      static const std::regex remark(R"( {2,}\([^()]*\)$)");
      line = std::regex_replace(line, remark, "");
    }
    lines.push_back(line);
  }
  return lines;
}

std::string Listing(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "  | " + line + "\n";
  return text;
}

void ExpectCsv(const std::vector<std::string>& block, const std::vector<std::string>& file) {
  // Each line of the file is two of the block, broken after a comma.
  std::vector<std::string> head, tail;
  bool after_gap = false;
  for (std::size_t at = 0; at < block.size(); ++at) {
    if (block[at] == "...") {
      after_gap = true;
      continue;
    }
    ASSERT_LT(at + 1, block.size()) << "a CSV line shown without its second half";
    (after_gap ? tail : head).push_back(block[at] + block[at + 1]);
    ++at;
  }
  ASSERT_TRUE(after_gap) << "no \"...\" between the first lines and the last";
  // Keeps head and tail from overlapping and the subtraction below from wrapping. The tail is
  // aligned with the end of the file: two tail lines of a ten-line file are compared with indexes
  // 8 and 9.
  ASSERT_GE(file.size(), head.size() + tail.size());
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(head[i], file[i]) << "line " << i + 1;
  for (std::size_t i = 0; i < tail.size(); ++i)
    EXPECT_EQ(tail[i], file[file.size() - tail.size() + i]) << "line " << file.size() - i;
}

}  // namespace

// Reports through test failures and returns nothing. Prose is settled before RunOf is called, so
// such a quote needs no run.
void ExpectQuoteHolds(const Quote& quote, const Block& block, std::string_view gamma) {
  if (quote.how == How::kProse) {
    EXPECT_FALSE(quote.why.empty()) << "a block left unchecked must say why";
    return;
  }
  const Shown& shown = RunOf(quote.run);
  const std::vector<std::string> lines = Quoted(quote, block);
  std::vector<std::string> placeholders = quote.placeholders;
  placeholders.insert(placeholders.end(), block.placeholders.begin(), block.placeholders.end());
  const Reading reading{placeholders};
  std::string seen;
  if (quote.how == How::kFile || quote.how == How::kWholeFile || quote.how == How::kCsv) {
    const auto file = shown.files.find(quote.file);
    ASSERT_NE(file, shown.files.end()) << "the run " << quote.run << " kept no " << quote.file;
    std::vector<std::string> text = AsShown(file->second, quote, gamma);
    if (quote.how == How::kCsv) return ExpectCsv(lines, text);
    // Blank lines around the file's text are ignored, then the match must use up every remaining
    // line; a mismatch gives -1, which no size equals.
    if (quote.how == How::kWholeFile) {
      while (!text.empty() && text.back().empty()) text.pop_back();
      while (!text.empty() && text.front().empty()) text.erase(text.begin());
      EXPECT_EQ(reading.Consecutive(lines, 0, text, 0), static_cast<long>(text.size()))
          << "the manual:\n"
          << Listing(lines) << quote.file << " of the run:\n"
          << Listing(text);
      return;
    }
    for (std::size_t at = 0; at < text.size(); ++at)
      if (reading.Consecutive(lines, 0, text, at) >= 0) return;
    ADD_FAILURE() << "the manual:\n"
                  << Listing(lines) << quote.file << " of the run:\n"
                  << Listing(text);
    return;
  }
  std::vector<std::string> all;
  for (const auto& screen : shown.screens) {
    const std::vector<std::string> text = AsShown(screen, quote, gamma);
    seen += Listing(text) + "  ----\n";
    // A screen quote must fit within a single screen, so each is tried alone. The other modes wait
    // until the lines of all screens are pooled, and may find their lines on different ones.
    if (quote.how == How::kScreen)
      for (std::size_t at = 0; at < text.size(); ++at)
        if (reading.Consecutive(lines, 0, text, at) >= 0) return;
    all.insert(all.end(), text.begin(), text.end());
  }
  if (quote.how != How::kScreen && reading.EachShown(lines, 0, all, quote.how == How::kFragments))
    return;
  ADD_FAILURE() << "the manual:\n"
                << Listing(lines) << "the run " << quote.run << " showed:\n"
                << seen;
}

// Here nth counts from 0 among blocks of the section with the same first line; the counter moves
// only when both match. The result points into blocks, so it lasts only while that vector is
// unchanged, and is null when nothing fits.
const Block* BlockOf(const std::vector<Block>& blocks, const Quote& quote) {
  int seen = 0;
  for (const auto& block : blocks)
    if (block.section == quote.section && !block.lines.empty() &&
        block.lines.front() == quote.first && seen++ == quote.nth)
      return &block;
  return nullptr;
}

// Compares addresses rather than text, so of two identical blocks the one no quote selects is
// still reported.
std::vector<std::string> Unlisted(const std::vector<Block>& blocks,
                                  const std::vector<Quote>& quotes) {
  std::vector<std::string> out;
  for (const auto& block : blocks) {
    const bool listed = std::any_of(quotes.begin(), quotes.end(), [&](const Quote& quote) {
      return BlockOf(blocks, quote) == &block;
    });
    if (!listed)
      out.push_back("line " + std::to_string(block.line) + " (" + block.section +
                    "): " + block.lines.front());
  }
  return out;
}

std::vector<std::string> Stale(const std::vector<Block>& blocks, const std::vector<Quote>& quotes) {
  std::vector<std::string> out;
  for (const auto& quote : quotes)
    if (BlockOf(blocks, quote) == nullptr)
      out.push_back(quote.name + " (" + quote.section + "): " + quote.first);
  return out;
}

// Each run is made at first use and then shared by every quote that names it. References stay
// valid as more runs are added, because a std::map does not move its elements.
const Shown& RunOf(const std::string& name) {
  static std::map<std::string, Shown> made;
  if (const auto found = made.find(name); found != made.end()) return found->second;
  for (const auto& table : {TextManualRuns(), ManPageRuns()})
    for (const auto& [run_name, run] : table)
      if (run_name == name) return made[name] = run();
  ADD_FAILURE() << "no run named " << name;
  return made[name];
}

}  // namespace kestrix::testing
