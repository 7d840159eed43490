// The DOS text reading rules, on real files, through buffers of every awkward size.
#include "common/dos_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "test_files.h"

namespace kestrix {
namespace {

using testing::Escaped;
using testing::TempDir;
using testing::WriteBytes;

// The expected lines stand without their line ends, and cut to 255 characters where the input line
// is longer.
struct ReadCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};

// As long as a line can be before the reader drops characters, so anything appended to it tests
// the cut.
const std::string k255(255, 'x');

// Both tests below share these cases, so reading line by line and searching by marker are held to
// the same rules. Literals are split after \x1A where a hex digit such as c follows, since the
// escape would otherwise swallow it.
std::vector<ReadCase> ReadCases() {
  return {
      {"empty file", "", {}},
      {"last line without line end", "abc", {"abc"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"CR alone", "a\rb\r", {"a", "b"}},
      {"LF alone ends a line too", "a\nb\n", {"a", "b"}},
      {"LF then CR is two line ends", "a\n\rb", {"a", "", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"Ctrl-Z mid-line ends the file", "ab\x1A" "cd\r\nef\r\n", {"ab"}},
      {"Ctrl-Z first", "\x1A" "abc\r\n", {}},
      {"Ctrl-Z on its own line", "a\r\n\x1A\r\nb\r\n", {"a"}},
      {"255 characters fit", k255 + "\r\nnext", {k255, "next"}},
      {"256th character dropped", k255 + "y\r\nnext", {k255, "next"}},
      {"long line skipped to its CR", k255 + std::string(300, 'z') + "\r\nnext", {k255, "next"}},
      {"long line skipped to its LF", k255 + std::string(300, 'z') + "\nnext", {k255, "next"}},
      {"skipping stops at a Ctrl-Z", k255 + "zz\x1A\r\nafter\r\n", {k255}},
      {"separator lines among others",
       "a\r\nzz----------x\r\n  14\r\n----------\r\n----------\r\nb\n----------",
       {"a", "zz----------x", "  14", "----------", "----------", "b", "----------"}},
      {"separator beyond character 255", k255 + "----------\r\n----------\r\n",
       {k255, "----------"}},
      {"other bytes kept as they are", std::string("\0\xFF\x1B\t\x7F", 5) + "\r\n",
       {std::string("\0\xFF\x1B\t\x7F", 5)}},
  };
}

// Opens and closes the handle itself; the reader only reads from it. The checks after the loop
// make sure that reading past the end leaves the reader at the end.
std::vector<std::string> ReadAll(const std::string& path, std::size_t buffer_size) {
  platform::Handle file = platform::kNoHandle;
  EXPECT_EQ(platform::OpenForReading(path, &file), 0);
  // The {0, 0} is the location a RunError would report; no read is expected to fail here.
  DosTextReader reader(file, {0, 0}, buffer_size);
  // Holds copies, so the lines do not depend on the reader's storage.
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.emplace_back(reader.ReadLine());
  // Reading at the end is no error and gives an empty line.
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(platform::CloseFile(file), 0);
  return lines;
}

TEST(DosTextReader, LinesAcrossEveryBufferBoundary) {
  TempDir dir;
  const std::string path = (dir / "TEXT").string();
  for (const ReadCase& c : ReadCases()) {
    WriteBytes(path, c.input);
    // Size 1 puts the CR and LF of every pair in different buffers. Size 2 splits "a\r\nb\r\n"
    // into "a\r", "\nb" and "\r\n", so only the first pair is parted. Sizes 254 to 257 set a
    // boundary around the 255-character limit, and 65536 holds any of the inputs whole.
    for (std::size_t buffer_size : {1, 2, 3, 7, 254, 255, 256, 257, 65536}) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer_size) +
                   ", input:\n" + Escaped(c.input));
      EXPECT_EQ(ReadAll(path, buffer_size), c.lines);
    }
  }
}

// A scan as the log adder makes it: find a line with the marker, then take the next line
// whatever it holds.
std::vector<std::string> FindAll(const std::string& path, std::size_t buffer_size,
                                 std::string_view marker) {
  platform::Handle file = platform::kNoHandle;
  EXPECT_EQ(platform::OpenForReading(path, &file), 0);
  DosTextReader reader(file, {0, 0}, buffer_size);
  std::vector<std::string> found;
  std::string_view line;
  while (reader.NextLineWith(marker, &line)) {
    // Copied before ReadLine moves the reader on.
    found.emplace_back(line);
    // When the marker is in the last line, ReadLine gives an empty line and the entry is just
    // "next: ".
    found.push_back("next: " + std::string(reader.ReadLine()));
  }
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(platform::CloseFile(file), 0);
  return found;
}

TEST(DosTextReader, FindingLinesWithAMarker) {
  TempDir dir;
  const std::string path = (dir / "TEXT").string();
  for (const ReadCase& c : ReadCases()) {
    WriteBytes(path, c.input);
    for (std::string_view marker : {"----------", "x", "b", "\xFF"}) {
      // Expected: the case's own lines, walked as the scan walks them.
      std::vector<std::string> expected;
      // In the separator case with ten hyphens as marker, index 1 is found and 2 taken as its
      // next, 3 is found and 4 taken, 5 has no marker, and 6 is found with an empty next.
      for (std::size_t i = 0; i < c.lines.size(); ++i) {
        if (c.lines[i].find(marker) == std::string::npos) continue;
        expected.push_back(c.lines[i]);
        expected.push_back("next: " + (i + 1 < c.lines.size() ? c.lines[i + 1] : ""));
        // Steps over the line just taken as next, so it is not searched even if it holds the
        // marker.
        ++i;
      }
      // Below 10 the hyphen marker cannot fit in one buffer and has to be found across several; 11
      // is just above its length.
      for (std::size_t buffer_size : {1, 2, 3, 7, 11, 254, 255, 256, 257, 65536}) {
        SCOPED_TRACE(std::string(c.name) + ", marker " + std::string(marker) + ", buffer " +
                     std::to_string(buffer_size) + ", input:\n" + Escaped(c.input));
        EXPECT_EQ(FindAll(path, buffer_size, marker), expected);
      }
    }
  }
}

}  // namespace
}  // namespace kestrix
