// The man pages' quoted output, held against real runs as KESTRIX.DOC's is.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "manual_examples.h"
#include "manual_scene.h"

namespace kestrix::testing {
namespace {

// A piece of a line as the reader sees it, in one font.
struct Piece {
  // UTF-8 bytes. It may be empty, because a font change opens a new piece whether or not text
  // follows it.
  std::string text;
  char font = 'R';  // R, B or I
};

// The text of troff source `text`, its font changes (\fI..\fP) made pieces of their own.
std::vector<Piece> Rendered(std::string_view text, char font) {
  // One empty piece in the caller's font comes first, so pieces.back() is valid from the start and
  // an empty text still yields one piece. In font B, \fIday\fP gives an empty B piece, "day" in I,
  // and an empty B piece again.
  std::vector<Piece> pieces{{"", font}};
  // The font that \fP goes back to. Until the first change it is the font the text began in.
  char previous = font;
  const auto add = [&pieces](std::string_view s) { pieces.back().text += s; };
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A backslash that ends the text has no letter after it to read, so it is kept as an ordinary
    // character.
    if (text[at] != '\\' || at + 1 == text.size()) {
      pieces.back().text += text[at];
      continue;
    }
    // From here `at` stands on the character after the backslash. \&, \c and \% have an empty
    // branch of their own below: they show nothing, and without it they would fall through to the
    // last branch and be printed.
    const char c = text[++at];
    const std::string_view rest = text.substr(at + 1);
    // Takes `name` only if it comes next, and then leaves `at` on its last character, since the
    // loop's own ++at steps past it. A failed try moves nothing, which is what lets the tries
    // below be chained with ||.
    const auto named = [&](std::string_view name) {
      if (!rest.starts_with(name)) return false;
      at += name.size();
      return true;
    };
    // \- becomes the plain ASCII hyphen and an escaped space a plain one, so that the text can
    // equal what a program prints.
    if (c == '-' || c == ' ') {
      add(std::string(1, c == '-' ? '-' : ' '));
    } else if (c == 'e') {
      add("\\");
    } else if (c == '&' || c == 'c' || c == '%') {
    } else if (c == '*' && named("(Gm")) {
      // The string \*(Gm is the Greek capital gamma, given here as its two UTF-8 bytes. No .ds
      // line is looked up for it; another \* string goes to the last branch.
      add("\xCE\x93");
    } else if (c == '(' && (named("rs") || named("lq") || named("rq") || named("dq") ||
                            named("aq") || named("en") || named("bu"))) {
      // `named` has moved `at` to the second letter of the name, so the two letters begin one
      // back. The left, right and double quotes (lq, rq, dq) all end as the plain " at the bottom
      // of the chain.
      const std::string_view name = text.substr(at - 1, 2);
      add(name == "rs"   ? "\\"
          : name == "aq" ? "'"
          : name == "en" ? "\xE2\x80\x93"
          : name == "bu" ? "\xE2\x80\xA2"
                         : "\"");
    } else if (c == 'f' && at + 1 < text.size()) {
      // Font names are read as one letter. An \f with nothing after it fails the test above and is
      // shown as written.
      const char to = text[++at];
      const char now = to == 'P' ? previous : to;
      previous = pieces.back().font;
      pieces.push_back({"", now == 'I' || now == 'B' ? now : 'R'});
    } else {
      // Shown as written, so that a test names what it cannot read.
      add(text.substr(at - 1, 2));
    }
  }
  return pieces;
}

// The arguments of a macro line: words, or double-quoted texts.
std::vector<std::string> Arguments(std::string_view line, std::vector<bool>* quoted) {
  // `args` and `*quoted` grow together, one entry each per argument, so quoted[i] speaks of
  // args[i]. That holds only if the caller hands in an empty `quoted`.
  std::vector<std::string> args;
  for (std::size_t at = 0; at < line.size();) {
    // Spaces between arguments only separate them, however many there are; those inside quotes are
    // never seen here, because the branch below jumps to the closing quote.
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    std::string arg;
    if (line[at] == '"') {
      const std::size_t end = line.find('"', at + 1);
      // Outer spaces inside the quotes are kept, as they are part of what is shown: "Busiest hour:
      // " keeps its last space and joins the next argument correctly. A quote that is never closed
      // runs to the end of the line.
      arg = line.substr(at + 1, (end == std::string_view::npos ? line.size() : end) - at - 1);
      at = end == std::string_view::npos ? line.size() : end + 1;
      quoted->push_back(true);
    } else {
      // std::min turns the npos of a last word into the line's size, so that both the length and
      // the next position stay in range.
      const std::size_t end = std::min(line.find(' ', at), line.size());
      arg = line.substr(at, end - at);
      at = end;
      quoted->push_back(false);
    }
    args.push_back(arg);
  }
  return args;
}

// What a font macro line shows, piece by piece, and whether one of its quoted arguments
// holds a space inside its text.
std::vector<Piece> MacroLine(const std::string& line, bool* quotes_text) {
  // Expects a line FontMacro has accepted: a dot, one or two letters and a space. For ".RB ( x"
  // the space is at 3, so two characters are taken from 1, giving "RB".
  const std::string macro = line.substr(1, line.find(' ') - 1);
  std::vector<bool> quoted;
  // The 2 skips the dot and the space after the name. The size test keeps substr from being asked
  // for a position past the end, which would throw. Arguments returns strings of its own, so
  // nothing points into the temporary line once this statement is over.
  const std::vector<std::string> args =
      Arguments(line.size() > macro.size() + 1 ? line.substr(macro.size() + 2) : "", &quoted);
  std::vector<Piece> pieces;
  *quotes_text = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // .B and .I set their words in one font, a space between; the others alternate two.
    const char font = macro.size() == 1 ? macro[0] : macro[i % 2];
    // A separate piece, so that `.I` words stay single placeholders: `.I a b` gives "a", " " and
    // "b", and Append passes over the blank one. The two-letter macros join their arguments with
    // nothing between.
    if (macro.size() == 1 && i > 0) pieces.push_back({" ", font});
    // Each argument starts afresh in its macro's font; an \f change left open in one does not
    // carry over to the next.
    for (auto& piece : Rendered(args[i], font)) pieces.push_back(piece);
    // Outer spaces are cut off first, because they are only there for joining. ", " comes down to
    // a lone comma and does not count, while "Busiest hour: " still has a space inside and does.
    // An argument of nothing but spaces has no first character and is passed over.
    const std::size_t first = args[i].find_first_not_of(' ');
    const std::size_t last = args[i].find_last_not_of(' ');
    if (quoted[i] && first != std::string::npos &&
        args[i].substr(first, last - first + 1).find(' ') != std::string::npos)
      *quotes_text = true;
  }
  return pieces;
}

// The space at the end of each name keeps out longer macros that begin alike and a macro with no
// arguments. MacroLine counts on that space to find where the name ends.
bool FontMacro(const std::string& line) {
  for (const char* macro : {".B ", ".I ", ".BI ", ".IB ", ".BR ", ".RB ", ".IR ", ".RI "})
    if (line.starts_with(macro)) return true;
  return false;
}

// A block of `pieces`, from `from` to `to`, with its italic words as placeholders.
void Append(Block* block, const std::vector<Piece>& pieces, std::size_t from, std::size_t to) {
  // One call makes one line of the block. `to` is not included, so a caller can cut off pieces at
  // either end without copying them.
  std::string line;
  for (std::size_t i = from; i < to; ++i) {
    line += pieces[i].text;
    // An italic stop or comma is the sentence's, no placeholder.
    const bool word = std::any_of(pieces[i].text.begin(), pieces[i].text.end(), [](char c) {
      // The cast is needed: the text holds UTF-8 bytes, which may be negative as char, and
      // std::isalnum is undefined for those.
      return std::isalnum(static_cast<unsigned char>(c));
    });
    // The whole piece becomes the placeholder, and each text is listed once however often the
    // block repeats it. The list belongs to the block, so a tag's second form adds to the first
    // form's words: "path", then "N".
    if (pieces[i].font == 'I' && word &&
        std::find(block->placeholders.begin(), block->placeholders.end(), pieces[i].text) ==
            block->placeholders.end())
      block->placeholders.push_back(pieces[i].text);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // Spaces at the end are gone by now, but those at the start stay, as in "  N lines read, A
  // accepted, R rejected to KESTRIX.BAD". A line that shows nothing is still added, so a display
  // keeps its empty lines.
  block->lines.push_back(line);
}

std::string SectionName(const std::string& line) {
  // The four characters skipped are ".SH ". A heading may stand in quotes, which are taken off, so
  // that .SH "EXIT STATUS" and an entry's "EXIT STATUS" are equal. The size test below keeps a
  // lone quote mark from being taken for a pair.
  std::string name = line.size() > 4 ? line.substr(4) : "";
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
    name = name.substr(1, name.size() - 2);
  return name;
}

}  // namespace

// Reads the page in one pass, line by line. Three things become blocks: a display between .nf and
// .fi in any section, a .TP tag of DIAGNOSTICS outside any .RS, and elsewhere a font macro line
// that quotes text with a space in it. Other text only moves the state along. The order of the
// branches matters, since a tag line is usually a font macro line as well.
std::vector<Block> ManPageBlocks(std::string_view troff) {
  std::vector<std::string> lines;
  // The lines are copied without their newlines. A newline at the very end adds no empty line,
  // because `at` then equals the size and the loop stops.
  for (std::size_t at = 0; at < troff.size();) {
    const std::size_t end = std::min(troff.find('\n', at), troff.size());
    lines.emplace_back(troff.substr(at, end - at));
    at = end + 1;
  }
  std::vector<Block> blocks;
  std::string section;
  int inset = 0;           // how deep in .RS the text stands
  bool tag_next = false;   // the next line is a .TP's tag
  bool more_tags = false;  // .PD 0 right after a tag: the next tag is another form of it
  // Index in `lines` of the latest tag taken as a block. 0 can stand for none yet, as a tag has
  // its .TP line before it and so is never the first line.
  std::size_t last_tag = 0;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    // Counted from 1, as editors do, since the tests print it to lead to the place in the page.
    const int number = static_cast<int>(at) + 1;
    if (line.starts_with(".SH ")) {
      section = SectionName(line);
      // A new section starts at the margin, so an .RS left open in the one before cannot hide the
      // tags of this one.
      inset = 0;
    } else if (line == ".RS" || line.starts_with(".RS ")) {
      ++inset;
    } else if (line == ".RE") {
      --inset;
    } else if (line == ".nf") {
      // The block's line is the first one displayed, the one after .nf.
      Block block{section, number + 1, {}};
      // Moves the outer loop's own index, so the displayed lines are not read a second time as
      // macros or text. It stops on .fi, which the outer ++at then steps over. With no .fi the
      // display runs to the end of the page.
      for (++at; at < lines.size() && lines[at] != ".fi"; ++at) {
        bool unused = false;
        // Inside a display only the font macros are carried out; any other line is rendered as
        // roman text, whatever it starts with.
        const std::vector<Piece> pieces =
            FontMacro(lines[at]) ? MacroLine(lines[at], &unused) : Rendered(lines[at], 'R');
        Append(&block, pieces, 0, pieces.size());
      }
      blocks.push_back(block);
    } else if (line == ".TP" || line.starts_with(".TP ")) {
      // Only remembered here. Of the lines after it, the .PD, .RS and .RE ones leave the flag
      // standing, so the tag may come a few lines later.
      tag_next = true;
    } else if (line == ".PD 0") {
      // Counts only when it stands on the line right after a tag. In the test below, .PD 0 follows
      // the .BI line at once, so the .IB tag after it joins the same block. A .PD 0 that comes
      // after the tag's description, as the one inside .RS there, joins nothing. Once set, the
      // flag lasts until .PD, so a third form joins too.
      more_tags = more_tags || (last_tag > 0 && last_tag + 1 == at);
    } else if (line == ".PD") {
      more_tags = false;
    } else if (tag_next && section == "DIAGNOSTICS" && inset == 0) {
      // Reached before the general font macro branch, because in DIAGNOSTICS a tag is a message
      // whether or not it is quoted: `.B ^C` has no quoted space and would be dropped there. Tags
      // inside .RS, such as a list of error numbers, go on to the branches below.
      tag_next = false;
      bool unused = false;
      const std::vector<Piece> pieces =
          FontMacro(line) ? MacroLine(line, &unused) : Rendered(line, 'R');
      // Another form of the same message adds a line to the block already there. `more_tags` is
      // set only after a tag has been stored, so blocks.back() exists when this is skipped. The
      // block keeps the line number of its first form.
      if (!more_tags) blocks.push_back({section, number, {}});
      Append(&blocks.back(), pieces, 0, pieces.size());
      // Noted for the .PD 0 test, which compares it with the index of its own line.
      last_tag = at;
    } else if (FontMacro(line)) {
      tag_next = false;
      bool quotes_text = false;
      const std::vector<Piece> pieces = MacroLine(line, &quotes_text);
      // Lines that are italic, or italic and roman, are not taken as program output even when
      // quoted. The bold mixtures, .IB among them, go on. A bold line without a quoted space is
      // taken as plain emphasis.
      if (!quotes_text || line.starts_with(".I ") || line.starts_with(".IR ") ||
          line.starts_with(".RI "))
        continue;
      // The quote runs from its first bold or italic piece to its last.
      std::size_t from = 0, to = pieces.size();
      while (from < to && pieces[from].font == 'R') ++from;
      while (to > from && pieces[to - 1].font == 'R') --to;
      // Roman pieces at the ends belong to the sentence around the quote and have been cut off: in
      // the test's .RB line, the "(" and the ").". Roman pieces between bold ones stay, like the
      // comma in "HOURLY ALL, ALL .. QUERY".
      Block block{section, number, {}};
      Append(&block, pieces, from, to);
      blocks.push_back(block);
    } else {
      // Ordinary text uses up a pending tag as well; otherwise a plain tag inside .RS would leave
      // the flag set for some later line.
      tag_next = false;
    }
  }
  return blocks;
}

RunTable ManPageRuns() {
  return {
      {"HOURLY QUERY past today",
       [] {
         Scene scene;
         scene.SampleCollected();
         // The reports' text as screens: the man page quotes words of their second line.
         for (const char* start : {"01/30/1994", "02/03/1994"}) {
           // With today at 02/01 and the end at 02/05, a start of 01/30 lies before today and one
           // of 02/03 after it. That gives the two wordings the page quotes, "to today" and "all
           // after today", one from each run.
           scene.Kestrix({"HOURLY", "QUERY", start, "02/05/1994", "--today=1994-02-01"});
           // Read inside the loop, since both runs leave their report under this one name.
           const auto report = ReadBytes(scene / "HOURQRY.TXT");
           EXPECT_TRUE(report.has_value()) << "the run left no HOURQRY.TXT";
           // A missing report has already failed the test above; the empty text only lets the
           // scene go on to its end.
           scene.Shows(report.value_or(""));
         }
         return scene.Done();
       }},
      {"HOURLY QUERY without answers",
       [] {
         Scene scene;
         scene.SampleCollected();
         // No dates on the command line this time, unlike the run above, so the command has to ask
         // for them.
         scene.Kestrix({"HOURLY", "QUERY", "--today=1994-02-02"}, {.stdin_bytes = ""});
         return scene.Done();
       }},
  };
}

}  // namespace kestrix::testing

namespace kestrix::testing {
namespace {

// The page is read and parsed on the first call and kept, so the many tests share one parse, and a
// pointer to one of its blocks stays good from test to test.
const std::vector<Block>& ReportsPage() {
  static const std::vector<Block> blocks = ManPageBlocks(SourceFile("reports/kestrix.1"));
  return blocks;
}

const std::vector<Block>& AdderPage() {
  static const std::vector<Block> blocks = ManPageBlocks(SourceFile("logadder/kstadd.1"));
  return blocks;
}

// Has to be constructed before the tables below are first built. It is, as it stands ahead of the
// INSTANTIATE lines that ask for them.
const std::string kDiagnostics = "DIAGNOSTICS";

// One entry for each block of the page, in two kinds: an entry with .how and .run is compared with
// a real run, and one with .why gives the reason no run is compared. An entry finds its block by
// section and first line, so the same words may be listed again under another section, as "HOURLY
// QUERY" is under EXIT STATUS and DIAGNOSTICS. A change of wording in the page needs the same
// change here.
const std::vector<Quote>& ReportsPageQuotes() {
  // .first is the line as ManPageBlocks gives it, not the troff source: quotes plain, spaces at
  // the start kept, italic words spelled as the page has them. kFile entries also name their
  // .file. The fields of an entry must keep the order in which Quote declares them, or the table
  // does not compile. Each .name becomes part of a test's name, so it must be unique in its table
  // and made of letters, digits or underscores.
  static const std::vector<Quote> quotes = {
      // DESCRIPTION
      {.name = "ZapBackupInDirectory",
       .section = "DESCRIPTION",
       .first = "Database copied to DATA\\KESTRIX.BAK.",
       .how = How::kLines,
       .run = "ZAP of a database in DATA",
       .dos_names = true},
      {.name = "YearlySecondLine",
       .section = "DESCRIPTION",
       .first = "10 years, 1990 to 1999, counted to 12/15/1999",
       .how = How::kFile,
       .run = "the years' reports",
       .file = "YEARLY.TXT"},
      {.name = "BusiestHour",
       .section = "DESCRIPTION",
       .first = "Busiest hour: Friday 21:00 with 13 calls",
       .how = How::kFile,
       .run = "the years' reports",
       .file = "BUSY.TXT"},
      {.name = "QueryToToday",
       .section = "DESCRIPTION",
       .first = "to today",
       .how = How::kFragments,
       .run = "HOURLY QUERY past today"},
      {.name = "QueryAllAfterToday",
       .section = "DESCRIPTION",
       .first = "all after today",
       .how = How::kFragments,
       .run = "HOURLY QUERY past today"},
      {.name = "CheckNoDirectory",
       .section = "DESCRIPTION",
       .first = "Database DATA\\KESTRIX.DB: the directory DATA does not exist.",
       .how = How::kLines,
       .run = "CHECK's problems",
       .dos_names = true},
      {.name = "CheckDamagedDatabase",
       .section = "DESCRIPTION",
       .first = "KESTRIX.DB is damaged: problem. See REBUILD in KESTRIX.DOC.",
       .how = How::kLines,
       .run = "CHECK's problems"},
      {.name = "CheckDamagedJournal",
       .section = "DESCRIPTION",
       .first = "KESTRIX.JNL is damaged: KSTADD and COLLECT stop until it is put right; see "
                "KESTRIX.DOC.",
       .how = How::kLines,
       .run = "CHECK's problems"},
      {.name = "CheckTooLittleRoom",
       .section = "DESCRIPTION",
       .first = "Not enough room in dir (what): F bytes free, N needed by the next COLLECT and "
                "reports.",
       .how = How::kLines,
       .run = "CHECK's problems"},
      {.name = "LockWaiting",
       .section = "DESCRIPTION",
       .first = "Waiting for another run to finish with KESTRIX.DAT...",
       .how = How::kLines,
       .run = "the lock held throughout"},
      {.name = "LockHeldTooLong",
       .section = "DESCRIPTION",
       .first = "Runtime error 005 at 0008:0020.",
       .how = How::kLines,
       .run = "the lock held throughout"},
      {.name = "StoppedRunTakenBack",
       .section = "DESCRIPTION",
       .first = "KESTRIX.DAT cut back by N bytes to L: a run that was stopped had added them.",
       .how = How::kLines,
       .run = "a stopped run taken back"},
      {.name = "BusyCell",
       .section = "DESCRIPTION",
       .first = "Friday 21:00: 13 calls, the busiest",
       .how = How::kFile,
       .run = "the years' reports",
       .file = "BUSY.HTM"},
      // FILES, EXIT STATUS
      {.name = "Upgraded",
       .section = "FILES",
       .first = "KESTRIX.DB upgraded to the new layout.",
       .how = How::kLines,
       .run = "databases not of this version"},
      {.name = "QueryCommand",
       .section = "EXIT STATUS",
       .first = "HOURLY QUERY",
       .why = "a command's name, typed"},
      // DIAGNOSTICS
      {.name = "Banner",
       .section = kDiagnostics,
       .first = "Kestrix Reports v1.00\xCE\x93 - Copyright (c) 2026 The Kestrix Developers",
       .how = How::kLines,
       .run = "kestrix /?"},
      {.name = "WrongArgument",
       .section = kDiagnostics,
       .first = "argument: reason.",
       .how = How::kLines,
       .run = "wrong arguments"},
      {.name = "NoSuchCommand",
       .section = kDiagnostics,
       .first = "REPORT: no such command.",
       .how = How::kLines,
       .run = "wrong arguments"},
      {.name = "WordTooMany",
       .section = kDiagnostics,
       .first = "NOW: one word too many after COLLECT.",
       .how = How::kLines,
       .run = "wrong arguments"},
      {.name = "NoSuchDay",
       .section = kDiagnostics,
       .first = "--today=1994-02-30: February 1994 has no day 30.",
       .how = How::kLines,
       .run = "wrong arguments"},
      {.name = "StartAfterEnd",
       .section = kDiagnostics,
       .first = "01/02/1994 01/01/1994: the start date is after the end date.",
       .how = How::kLines,
       .run = "wrong arguments"},
      {.name = "CommandList",
       .section = kDiagnostics,
       .first = "Syntax: KESTRIX <COMMAND> [--today=YYYY-MM-DD]",
       .how = How::kLines,
       .run = "kestrix /?"},
      {.name = "SettingsMissing",
       .section = kDiagnostics,
       .first = "* FATAL ERROR *  KESTRIX.INI file missing. File must be in current directory.",
       .how = How::kLines,
       .run = "kestrix without KESTRIX.INI"},
      {.name = "SettingsWrong",
       .section = kDiagnostics,
       .first = "KESTRIX.INI line N: problem",
       .how = How::kLines,
       .run = "wrong settings"},
      {.name = "SettingsProblems",
       .section = kDiagnostics,
       .first = "a section name must end with ]",
       .how = How::kFragments,
       .run = "wrong settings"},
      {.name = "TooLittleMemory",
       .section = kDiagnostics,
       .first = "* FATAL ERROR *  Not enough memory for this run. See KESTRIX.DOC.",
       .why = "only the DOS program runs short of memory: the dos.* twins of "
              "CollectMemory.RunsAtTheLeastDocumentedAndStopsBelowItChangingNothing (at the "
              "start) and CollectMemory.TooLittleLosesNoCall (a COLLECT of years) compare this "
              "line"},
      {.name = "DamagedJournal",
       .section = kDiagnostics,
       .first = "* FATAL ERROR *  KESTRIX.JNL is damaged. KESTRIX.DAT was left as it is; see "
                "KESTRIX.DOC.",
       .how = How::kLines,
       .run = "a damaged journal"},
      {.name = "Collecting",
       .section = kDiagnostics,
       .first = "Collecting Knnnnnnn.WRK (the lines of KESTRIX.DAT)...",
       .how = How::kLines,
       .run = "COLLECT with rejected lines",
       .placeholders = {"Knnnnnnn"}},
      {.name = "CollectLines",
       .section = kDiagnostics,
       .first = "  N lines read, A accepted, R rejected to KESTRIX.BAD",
       .how = How::kLines,
       .run = "COLLECT with rejected lines"},
      {.name = "RejectedTo",
       .section = kDiagnostics,
       .first = "to KESTRIX.BAD",
       .how = How::kFragments,
       .run = "COLLECT with rejected lines"},
      {.name = "Waiting",
       .section = kDiagnostics,
       .first = "Waiting for another run to finish with KESTRIX.DAT...",
       .how = How::kLines,
       .run = "the lock held throughout"},
      {.name = "TookBack",
       .section = kDiagnostics,
       .first = "KESTRIX.DAT cut back by N bytes to L: a run that was stopped had added them.",
       .how = How::kLines,
       .run = "a stopped run taken back"},
      {.name = "FinishingBatch",
       .section = kDiagnostics,
       .first = "Finishing batch N, left by a run that was stopped (Knnnnnnn.WRK).",
       .how = How::kLines,
       .run = "stopped COLLECTs",
       .placeholders = {"Knnnnnnn"}},
      {.name = "NewBatch",
       .section = kDiagnostics,
       .first = "Collecting NAME, left by a run that was stopped, as new batch N.",
       .how = How::kLines,
       .run = "stopped COLLECTs"},
      {.name = "NoNewData",
       .section = kDiagnostics,
       .first = "No new data in KESTRIX.DAT.",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "NoDataYet",
       .section = kDiagnostics,
       .first = "No data collected yet. Run KESTRIX COLLECT first.",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "AllCommand",
       .section = kDiagnostics,
       .first = "HOURLY ALL",
       .why = "a command's name, typed"},
      {.name = "Zapped",
       .section = kDiagnostics,
       .first = "Database copied to KESTRIX.BAK.",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "ZappedNothing",
       .section = kDiagnostics,
       .first = "KESTRIX.DB holds no calls: nothing erased, KESTRIX.BAK kept as it is.",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "Rebuilt",
       .section = kDiagnostics,
       .first = "Index rebuilt; KESTRIX.DB holds D dates and C calls.",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "UpgradedOnce",
       .section = kDiagnostics,
       .first = "KESTRIX.DB upgraded to the new layout.",
       .how = How::kLines,
       .run = "databases not of this version"},
      {.name = "NoPlaceForTheDatabase",
       .section = kDiagnostics,
       .first = "Database path: the directory dir does not exist.",
       .how = How::kLines,
       .run = "no place for the database",
       .elsewhere = {"Database path: the drive X: does not exist."}},
      {.name = "Damaged",
       .section = kDiagnostics,
       .first = "KESTRIX.DB is damaged: problem",
       .how = How::kLines,
       .run = "databases not of this version"},
      {.name = "DamagedEmpty",
       .section = kDiagnostics,
       .first = "the file is empty",
       .how = How::kFragments,
       .run = "databases not of this version"},
      {.name = "DamagedNoTables",
       .section = kDiagnostics,
       .first = "it holds no tables",
       .how = How::kFragments,
       .run = "damaged databases"},
      {.name = "DamagedTableMissing",
       .section = kDiagnostics,
       .first = "the table name is missing",
       .how = How::kFragments,
       .run = "damaged databases"},
      {.name = "DamagedTableOfOtherColumns",
       .section = kDiagnostics,
       .first = "the table name has other columns than this version's",
       .how = How::kFragments,
       .run = "damaged databases"},
      {.name = "Written",
       .section = kDiagnostics,
       .first = "Report written to NAME.TXT, NAME.ASC and NAME.ANS.",
       .how = How::kLines,
       .run = "reports written"},
      {.name = "Exported",
       .section = kDiagnostics,
       .first = "N dates and N calls written to KESTRIX.CSV.",
       .how = How::kLines,
       .run = "the years' reports"},
      {.name = "CallsAfterToday",
       .section = kDiagnostics,
       .first = "KESTRIX.DB holds N calls dated after today (MM/DD/YYYY): is the system date "
                "right?",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "NoneCounted",
       .section = kDiagnostics,
       .first = "KESTRIX.DB holds calls from MM/DD/YYYY to MM/DD/YYYY; this report counts none "
                "of them.",
       .how = How::kLines,
       .run = "dates the reports count none of"},
      {.name = "QueryQuestions",
       .section = kDiagnostics,
       .first = "Start date (MM/DD/YYYY):",
       .how = How::kFragments,
       .run = "HOURLY QUERY asks"},
      {.name = "QueryCommandAsks",
       .section = kDiagnostics,
       .first = "HOURLY QUERY",
       .why = "a command's name, typed"},
      {.name = "QueryAnswerWrong",
       .section = kDiagnostics,
       .first = "Please enter a date as MM/DD/YYYY, for example 12/31/1994.",
       .how = How::kLines,
       .run = "HOURLY QUERY asks"},
      {.name = "QueryNoAnswers",
       .section = kDiagnostics,
       .first = "No dates given; no report written.",
       .how = How::kLines,
       .run = "HOURLY QUERY without answers"},
      {.name = "DatabaseFailed",
       .section = kDiagnostics,
       .first = "database: message",
       .how = How::kLines,
       .run = "databases not of this version"},
      {.name = "CannotOpen",
       .section = kDiagnostics,
       .first = "unable to open database file",
       .how = How::kFragments,
       .run = "what SQLite says"},
      {.name = "NotADatabase",
       .section = kDiagnostics,
       .first = "file is not a database",
       .how = How::kFragments,
       .run = "what SQLite says"},
      {.name = "NotKestrix",
       .section = kDiagnostics,
       .first = "not a Kestrix database",
       .how = How::kFragments,
       .run = "what SQLite says"},
      {.name = "Newer",
       .section = kDiagnostics,
       .first = "made by a newer version of Kestrix (schema 4)",
       .how = How::kFragments,
       .run = "what SQLite says"},
      {.name = "Locked",
       .section = kDiagnostics,
       .first = "database is locked",
       .how = How::kFragments,
       .run = "what SQLite says"},
      {.name = "Full",
       .section = kDiagnostics,
       .first = "database or disk is full",
       .how = How::kFragments,
       .run = "what SQLite says"},
      {.name = "RunError",
       .section = kDiagnostics,
       .first = "Runtime error CCC at UUUU:SSSS.",
       .how = How::kLines,
       .run = "an unwritable ReportDir"},
      {.name = "Break",
       .section = kDiagnostics,
       .first = "^C",
       .how = How::kLines,
       .run = "a break at a screen output"},
      {.name = "FileSizeLimit",
       .section = kDiagnostics,
       .first = "ulimit -f",
       .why = "what the operator types in a shell"},
  };
  return quotes;
}

// Built on the same rules as the table above, and names may repeat between the two because each
// table feeds a suite of its own. DIAGNOSTICS has two blocks that begin "Adding new data":
// WaitingBelow takes the first, and TookBackBelow the second with .nth = 1, as the count starts at
// 0. A new block with that first line above either of them would shift the count.
const std::vector<Quote>& AdderPageQuotes() {
  static const std::vector<Quote> quotes = {
      {.name = "SeparatorLine",
       .section = "DESCRIPTION",
       .first = "----------  Mon 31 Jan 1994 ----------",
       .why = "a line of a node log, the BBS's; the run \"kstadd on a typical call\" reads "
              "KESTRIX.DOC's copy of it"},
      {.name = "HourLine",
       .section = "DESCRIPTION",
       .first = "  22:10:49  Caller #4143 connected at 14400 bps",
       .why = "a line of a node log, the BBS's"},
      {.name = "LockHeldTooLong",
       .section = "DESCRIPTION",
       .first = "Runtime error 005 at 0004:0020.",
       .how = How::kLines,
       .run = "the lock held throughout"},
      {.name = "Banner",
       .section = kDiagnostics,
       .first = "Kestrix Log Adder v1.00\xCE\x93 - Copyright (c) 2026 The Kestrix Developers",
       .how = How::kScreen,
       .run = "kstadd on the sample"},
      {.name = "LogMissing",
       .section = kDiagnostics,
       .first = "* FATAL ERROR *  VERI_N.LOG file missing. File must be in current directory.",
       .how = How::kLines,
       .run = "kstadd without its log"},
      {.name = "DamagedJournal",
       .section = kDiagnostics,
       .first = "* FATAL ERROR *  KESTRIX.JNL is damaged. KESTRIX.DAT was left as it is; see "
                "KESTRIX.DOC.",
       .how = How::kLines,
       .run = "a damaged journal"},
      {.name = "TooLittleMemory",
       .section = kDiagnostics,
       .first = "* FATAL ERROR *  Not enough memory for this run. See KESTRIX.DOC.",
       .why = "only the DOS program counts its memory at the start: the dos.* twin of "
              "KstaddMemory.RunsAtTheLeastDocumentedAndStopsBelowItChangingNothing compares "
              "this line"},
      {.name = "Waiting",
       .section = kDiagnostics,
       .first = "Waiting for another run to finish with KESTRIX.DAT...",
       .how = How::kLines,
       .run = "the lock held throughout"},
      {.name = "WaitingBelow",
       .section = kDiagnostics,
       .first = "Adding new data",
       .how = How::kFragments,
       .run = "the lock held throughout"},
      {.name = "TookBack",
       .section = kDiagnostics,
       .first = "KESTRIX.DAT cut back by N bytes to L: a run that was stopped had added them.",
       .how = How::kLines,
       .run = "a stopped run taken back"},
      {.name = "TookBackBelow",
       .section = kDiagnostics,
       .first = "Adding new data",
       .nth = 1,
       .how = How::kFragments,
       .run = "a stopped run taken back"},
      {.name = "Finished",
       .section = kDiagnostics,
       .first = "Adding new data from veri VERI_N.LOG file...finished!",
       .how = How::kLines,
       .run = "kstadd on the sample"},
      {.name = "ClosingLines",
       .section = kDiagnostics,
       .first = "Be sure to run \"KESTRIX COLLECT\" to add data from KESTRIX.DAT",
       .how = How::kScreen,
       .run = "kstadd on the sample"},
      {.name = "BytesAfterCtrlZ",
       .section = kDiagnostics,
       .first = "VERI_N.LOG: B bytes after its Ctrl-Z were not read.",
       .how = How::kLines,
       .run = "bytes after a Ctrl-Z"},
      {.name = "ByteAfterCtrlZ",
       .section = kDiagnostics,
       .first = "1 byte after its Ctrl-Z was not read.",
       .how = How::kFragments,
       .run = "a byte after a Ctrl-Z"},
      {.name = "RunError",
       .section = kDiagnostics,
       .first = "Runtime error CCC at UUUU:SSSS.",
       .how = How::kFragments,
       .run = "a directory named KESTRIX.DAT"},
      {.name = "Break",
       .section = kDiagnostics,
       .first = "^C",
       .how = How::kLines,
       .run = "a break at a screen output"},
      {.name = "FileSizeLimit",
       .section = kDiagnostics,
       .first = "ulimit -f",
       .why = "what the operator types in a shell"},
      {.name = "DpmiLoadError",
       .section = "DOS",
       .first = "Load error: no DPMI memory",
       .why = "CWSDPMI's or DOS's own message on a PC with far too little memory, before the "
              "program runs; no Linux run can give it"},
  };
  return quotes;
}

// Each page's blocks and entries, and which of them do not meet.
void ExpectEveryBlockListed(const char* page, const std::vector<Block>& blocks,
                            const std::vector<Quote>& quotes) {
  // Page to table: a message added to the page, or one whose first line was reworded, shows up
  // here until it has an entry.
  const std::vector<std::string> unlisted = Unlisted(blocks, quotes);
  EXPECT_TRUE(unlisted.empty()) << "blocks of " << page << " that no entry names:\n"
                                << ::testing::PrintToString(unlisted);
  // Table to page: an entry left behind when its quote was changed or removed. Both checks are
  // EXPECTs, so a reworded quote is reported from both sides in one run, the new text above and
  // the old one here.
  const std::vector<std::string> stale = Stale(blocks, quotes);
  EXPECT_TRUE(stale.empty()) << "entries that name no block of " << page << ":\n"
                             << ::testing::PrintToString(stale);
}

TEST(KestrixManPage, EveryBlockIsListed) {
  ExpectEveryBlockListed("reports/kestrix.1", ReportsPage(), ReportsPageQuotes());
}

TEST(KstaddManPage, EveryBlockIsListed) {
  ExpectEveryBlockListed("logadder/kstadd.1", AdderPage(), AdderPageQuotes());
}

// What is read as a block: a display, a diagnostic's forms, a bold quote with its italic
// words, and troff's escapes as the reader sees them.
TEST(ManPageBlocks, AreWhatAReaderSees) {
  // Each line of this page tries one rule. The .B 1 under EXIT STATUS is a tag outside
  // DIAGNOSTICS, and the tags 2 and 3 stand inside .RS; none of them may become a block.
  const std::vector<Block> blocks = ManPageBlocks(
      ".SH DESCRIPTION\n"
      "It says\n"
      ".RB ( \"Busiest hour: \" \"\\fIday\\fP\" \" with \\(lq13\\(rq calls\" ).\n"
      ".BR \"HOURLY ALL\" \", \" ALL \" .. \" QUERY\n"
      ".RS\n.nf\nv1.00\\*(Gm \\- C:\\(rsDATA\\e\\&X\\%Y\n.fi\n.RE\n"
      ".SH \"EXIT STATUS\"\n"
      ".TP\n.B 1\nRefused.\n"
      ".SH DIAGNOSTICS\n"
      ".TP\n.BI \"Database \" path \" is a directory.\"\n.PD 0\n.TP\n.IB N \" calls.\"\n.PD\n"
      "Said once.\n"
      ".TP\n.B ^C\nBroken off.\n"
      ".RS\n.PD 0\n.TP 6\n.B 2\nENOENT\n.TP\n.B 3\nENOTDIR\n.PD\n.RE\n");
  // Two quotes, one display, one diagnostic in two forms, and ^C. An ASSERT, because the lines
  // below index into the vector and must not run if it is shorter.
  ASSERT_EQ(blocks.size(), 5u) << ::testing::PrintToString(blocks.size());
  EXPECT_EQ(blocks[0].section, "DESCRIPTION");
  // The .SH line is 1 and "It says" is 2, so the quote is on 3.
  EXPECT_EQ(blocks[0].line, 3);
  // The pieces between the roman "(" and ")." joined: the italic "day" stands in a roman argument
  // but lies between bold ones, so it stays, and \(lq and \(rq have become plain quote marks.
  EXPECT_EQ(blocks[0].lines, std::vector<std::string>{"Busiest hour: day with \"13\" calls"});
  EXPECT_EQ(blocks[0].placeholders, std::vector<std::string>{"day"});
  EXPECT_EQ(blocks[1].lines, std::vector<std::string>{"HOURLY ALL, ALL .. QUERY"});
  // \*(Gm, \-, \(rs and \e each give their character, while \& and \% leave nothing between the
  // last backslash, X and Y.
  EXPECT_EQ(blocks[2].lines, std::vector<std::string>{"v1.00\xCE\x93 - C:\\DATA\\XY"});
  EXPECT_EQ(blocks[3].section, "DIAGNOSTICS");
  // The .PD 0 right after the first tag puts both forms in one block, in the page's order.
  EXPECT_EQ(blocks[3].lines,
            (std::vector<std::string>{"Database path is a directory.", "N calls."}));
  EXPECT_EQ(blocks[3].placeholders, (std::vector<std::string>{"path", "N"}));
  // Taken although it is neither quoted nor holds a space, because it is a tag of DIAGNOSTICS. The
  // .PD before it has ended the joining, so it starts a block of its own.
  EXPECT_EQ(blocks[4].lines, std::vector<std::string>{"^C"});
}

// Adds nothing to the gtest base; it gives the suite its name and its parameter type, one Quote
// per test.
class KestrixManPageBlock : public ::testing::TestWithParam<Quote> {};

TEST_P(KestrixManPageBlock, ShowsARealRun) {
  // The test needs the block itself, not just the entry, for its placeholders and its line. An
  // entry that matches none stops here before the pointer is used; EveryBlockIsListed reports the
  // same entry among the stale ones.
  const Block* block = BlockOf(ReportsPage(), GetParam());
  ASSERT_NE(block, nullptr) << "no such block";
  SCOPED_TRACE("reports/kestrix.1 line " + std::to_string(block->line));
  // The last argument is the gamma of the version number in the same UTF-8 bytes that Rendered
  // gives for \*(Gm.
  ExpectQuoteHolds(GetParam(), *block, "\xCE\x93");
}

// One test per entry, named after it, so a failure points at the quote and a single quote can be
// run alone with a filter. gtest refuses names that are repeated or hold other characters.
INSTANTIATE_TEST_SUITE_P(Quotes, KestrixManPageBlock, ::testing::ValuesIn(ReportsPageQuotes()),
                         [](const auto& info) { return info.param.name; });

// A class of its own, so that names found in both tables, such as Banner or RunError, give
// different tests.
class KstaddManPageBlock : public ::testing::TestWithParam<Quote> {};

TEST_P(KstaddManPageBlock, ShowsARealRun) {
  const Block* block = BlockOf(AdderPage(), GetParam());
  ASSERT_NE(block, nullptr) << "no such block";
  // Added to each failure reported below it, so that the message leads to the quote's line in the
  // page.
  SCOPED_TRACE("logadder/kstadd.1 line " + std::to_string(block->line));
  ExpectQuoteHolds(GetParam(), *block, "\xCE\x93");
}

INSTANTIATE_TEST_SUITE_P(Quotes, KstaddManPageBlock, ::testing::ValuesIn(AdderPageQuotes()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrix::testing
