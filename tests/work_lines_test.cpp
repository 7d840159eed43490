// A work file's lines as COLLECT splits them, read in pieces of any size: the same lines
// wherever a read of the file ends, whether the sink takes kstadd's records at once or
// gathers every line byte by byte.
#include "reports/work_lines.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/test_files.h"

namespace kestrix {
namespace {

using testing::Escaped;
using Lines = std::vector<std::string>;

// Every line given to it, whole; with `takes_records`, the records offered at a line's
// start are taken as lines of their own, as the tally takes them.
struct LineSink {
  bool takes_records = false;
  Lines lines;
  std::string line;

  // Returns the first byte not taken; returning `p` unmoved takes nothing. The length test comes
  // before `ParseRecord`, so a record cut short by `stop` is left where it is.
  const char* Records(const char* p, const char* stop) {
    if (!takes_records) return p;
    while (static_cast<std::size_t>(stop - p) >= kRecordLength && ParseRecord(p)) {
      // Drops the record's CR LF, so the line equals what `Bytes` and `End` would have gathered
      // for it.
      lines.emplace_back(p, kRecordLength - 2);
      p += kRecordLength;
    }
    return p;
  }
  // Appends, because one line may arrive in several calls.
  void Bytes(std::string_view bytes) { line += bytes; }
  void End() {
    lines.push_back(line);
    line.clear();
  }
};

// Each call has its own sink and splitter, so no state passes from one way of cutting the input to
// the next. The pieces are views: their bytes must outlive the call.
Lines Split(const std::vector<std::string_view>& pieces, bool takes_records) {
  LineSink sink;
  sink.takes_records = takes_records;
  LineSplitter<LineSink> splitter(sink);
  for (const std::string_view piece : pieces) splitter.Feed(piece);
  // Only here can the splitter know that nothing follows, which settles an unended last line and
  // any closing Ctrl-Zs.
  splitter.Finish();
  // `End` empties `line`, so bytes left here had no `End` after them and would be missing from
  // `lines`.
  EXPECT_EQ(sink.line, "") << "bytes given after the last line's end";
  return sink.lines;
}

// The brackets make empty lines countable: {"one", ""} gives "[one][]", while no lines at all give
// "".
std::string Shown(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += '[';
    text += Escaped(line);
    text += ']';
  }
  return text;
}

struct SplitCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

// Parentheses matter: braces would make a string of two characters, 40 and Ctrl-Z.
const std::string kZs(40, '\x1A');  // more Ctrl-Zs than the splitter gives at once
const std::string kLong(1000, 'x');

TEST(LineSplitter, LinesWhereverTheReadsEnd) {
  // The expected lines hold for both kinds of sink. Ctrl-Zs are dropped only where they end the
  // input; elsewhere they stay in the line. Some literals are split in two because a hex escape
  // runs on through hex digits: "\x1Ab" would be read as one escape.
  const std::vector<SplitCase> cases = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"a lone CR", "one\rtwo\r", {"one", "two"}},
      {"a lone LF", "one\ntwo\n", {"one", "two"}},
      {"LF CR is two line ends", "one\n\rtwo\n", {"one", "", "two"}},
      {"CR CR LF is two line ends", "one\r\r\ntwo\r\n", {"one", "", "two"}},
      {"every line end mixed", "a\r\nb\rc\nd\n\re\r\n", {"a", "b", "c", "d", "", "e"}},
      {"empty lines", "\r\n\r\n\n\r", {"", "", "", ""}},
      {"an empty input", "", {}},
      {"a last line without a line end", "one\r\ntwo", {"one", "two"}},
      {"a Ctrl-Z ending the input", "one\r\n\x1A", {"one"}},
      {"Ctrl-Zs ending an unended last line", "one\r\ntwo\x1A\x1A", {"one", "two"}},
      {"Ctrl-Zs alone", "\x1A\x1A\x1A", {}},
      {"a Ctrl-Z with more of the file after it",
       "a\x1A"
       "b\r\n",
       {"a\x1A"
        "b"}},
      {"Ctrl-Zs before a line end", "one\x1A\x1A\r\ntwo", {"one\x1A\x1A", "two"}},
      {"a line of Ctrl-Zs only", "\x1A\r\n\x1A", {"\x1A"}},
      {"a long run of Ctrl-Zs inside a line", "a" + kZs + "b\r\n" + kZs, {"a" + kZs + "b"}},
      {"a long run of Ctrl-Zs opening the last line",
       "one\r\n" + kZs + "two",
       {"one", kZs + "two"}},
      {"records",
       "01/03/1994,07\r\n01/03/1994,07\r\n02/28/1994,23\r\n",
       {"01/03/1994,07", "01/03/1994,07", "02/28/1994,23"}},
      {"records among other lines",
       "x\r\n01/03/1994,07\r\nJan/03/1994,07\r\n01/03/1994,07\r\n",
       {"x", "01/03/1994,07", "Jan/03/1994,07", "01/03/1994,07"}},
      {"a record's bytes after a line's start", "x01/03/1994,07\r\n", {"x01/03/1994,07"}},
      {"a record after a Ctrl-Z",
       "\x1A"
       "01/03/1994,07\r\n",
       {"\x1A"
        "01/03/1994,07"}},
      {"a record, then a lone LF", "01/03/1994,07\r\n\n", {"01/03/1994,07", ""}},
      {"a record ended by a lone CR", "01/03/1994,07\rnext", {"01/03/1994,07", "next"}},
      {"a record without its line end", "01/03/1994,07", {"01/03/1994,07"}},
      {"a record cut by a Ctrl-Z", "01/03/1994,07\x1A\x1A", {"01/03/1994,07"}},
      {"a line longer than any record or run of Ctrl-Zs",
       "a\r\n" + kLong + kZs + kLong + "\rb",
       {"a", kLong + kZs + kLong, "b"}},
  };
  for (const SplitCase& c : cases) {
    for (const bool takes_records : {false, true}) {
      // Cut to 60 bytes, since the longest input has over 2000.
      SCOPED_TRACE(std::string(c.name) + (takes_records ? ", records taken" : ", none taken") +
                   ": " + Escaped(c.bytes.substr(0, 60)));
      // The views cut from this point into `c.bytes`, which outlives every `Split` below.
      const std::string_view bytes = c.bytes;
      EXPECT_EQ(Shown(Split({bytes}, takes_records)), Shown(c.lines)) << "fed whole";
      std::vector<std::string_view> singles;
      // An empty input gives no pieces, so `Split` goes straight to `Finish`.
      for (std::size_t i = 0; i < bytes.size(); ++i) singles.push_back(bytes.substr(i, 1));
      EXPECT_EQ(Shown(Split(singles, takes_records)), Shown(c.lines)) << "fed byte by byte";
      // Both ends are included, so an empty first or second piece is tried too. With
      // "one\r\ntwo\r\n", `at` = 4 parts the CR from its LF, which must not add an empty line.
      for (std::size_t at = 0; at <= bytes.size(); ++at) {
        const Lines lines = Split({bytes.substr(0, at), bytes.substr(at)}, takes_records);
        if (lines != c.lines) {
          ADD_FAILURE() << "fed in two pieces, the second from byte " << at << ": " << Shown(lines)
                        << "\nexpected: " << Shown(c.lines);
          // One failing cut is reported for each case and sink; otherwise a long input could
          // repeat the failure thousands of times.
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrix
