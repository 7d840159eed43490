// The manuals' quoted output held against real runs: the blocks a manual quotes, the
// runs that show them, and how a block is read against what a run showed.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix::testing {

// A block the manual sets apart from its prose: its first line's number, and its lines
// without the indentation they share.
struct Block {
  std::string section;  // "3.9", or a man page's section name
  int line = 0;
  std::vector<std::string> lines;
  // Words the manual sets in italics, which stand for a value (a man page's).
  std::vector<std::string> placeholders{};
};

// KESTRIX.DOC's blocks, from its first chapter on: a paragraph whose lines are all
// indented by 4 or more (but not by 6 at the least, the indentation of an entry's
// description), in the two lists of messages each message paragraph at 2, and a screen
// shown from the first column, whose lines after the first are all indented. Paragraphs of one
// indentation with one empty line between them are one block, outside those lists.
std::vector<Block> TextManualBlocks(std::string_view text);

// A text KESTRIX.DOC's prose quotes in double quotes, and the line it starts on. In a
// table (a paragraph whose lines have columns) a quote is read within its line.
struct InlineQuote {
  int line = 0;
  std::string text;
};
std::vector<InlineQuote> TextManualInlineQuotes(std::string_view text);

// A man page's blocks, as a reader sees them: every .nf display, the tags of each entry
// of DIAGNOSTICS (its forms after .PD 0 one a line; not the tags of its tables of codes,
// set in by .RS), and every bold macro line with a quoted text that holds a space, from
// its first bold or italic part to its last. Italic words are placeholders.
std::vector<Block> ManPageBlocks(std::string_view troff);

// What a run showed and left: each program start's console (LF line ends, as the tests
// capture it) and the files it was asked to keep, by name.
struct Shown {
  std::vector<std::string> screens;
  std::map<std::string, std::string> files;
};

// The runs the manuals quote, each made once in a fresh directory of its own, by name.
using RunTable = std::vector<std::pair<std::string, std::function<Shown()>>>;
const Shown& RunOf(const std::string& name);
// The runs of KESTRIX.DOC and of the man pages, which RunOf() looks up.
RunTable TextManualRuns();
RunTable ManPageRuns();

// How a block stands for a run's output. In every way but kProse a line of the screen may
// be folded over several lines of the block at its spaces, and a placeholder of the quote
// stands for any text within one line.
enum class How {
  kScreen,     // consecutive lines of one of the run's consoles
  kLines,      // each line (folded or not) one line of any of the run's consoles
  kFragments,  // each line a part of one line of the run's consoles
  kFile,       // consecutive lines of the file
  kWholeFile,  // the whole file, but for empty lines at its start and end
  kCsv,        // a CSV file's first and last lines, each shown in two, "..." between
  kProse,      // on purpose no program output: typed input, a format, a table
};

struct Quote {
  std::string name{};     // the test's name
  std::string section{};  // where it is found: its section, its first line as the manual
  std::string first{};    // has it, and which of the blocks of that section and first line
  int nth = 0;
  How how = How::kProse;
  std::string run{};                        // whose output it quotes
  std::string file{};                       // for kFile, kWholeFile and kCsv
  std::vector<std::string> placeholders{};  // words of the quote that stand for a value
  // A remark after two or more spaces in brackets, as "(KSTADD)", is the manual's own.
  bool remarks = false;
  // Only the lines at the block's own indentation are quoted; deeper ones explain them.
  bool shallow_only = false;
  // The manual shows the DOS names of a run made on Linux: a / of the run is read as \.
  bool dos_names = false;
  // Its run needs root: to run as another user, or to mount a small disk.
  bool needs_root = false;
  // Lines of the block that only the Windows and DOS programs show, left out on Linux.
  std::vector<std::string> elsewhere{};
  std::string why{};  // for kProse: what the block is instead
};

// A quote as the test's name shows it.
inline void PrintTo(const Quote& quote, std::ostream* out) { *out << quote.name; }

// Fails the test, saying what differs, unless `block` stands for the output of the
// quote's run as `quote` says. `gamma` is how the manual writes the banner's gamma.
void ExpectQuoteHolds(const Quote& quote, const Block& block, std::string_view gamma);

// The quotes of `blocks` that no entry of `quotes` names, and the entries that name no
// block, as lines for a failure message.
std::vector<std::string> Unlisted(const std::vector<Block>& blocks,
                                  const std::vector<Quote>& quotes);
std::vector<std::string> Stale(const std::vector<Block>& blocks, const std::vector<Quote>& quotes);
// The block an entry names; nullptr if none.
const Block* BlockOf(const std::vector<Block>& blocks, const Quote& quote);

}  // namespace kestrix::testing
