// The node log scan on real files, by every way this machine can scan (the vector units
// and the portable code) and through read buffers of every awkward size: the same
// KESTRIX.DAT from each, and the one the plain reference in testkit/ works out.
#include "logadder/scanner.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/run_error.h"
#include "logadder/block_marks.h"
#include "logadder/locations.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "testkit/kstadd_reference.h"
#include "testkit/test_files.h"

namespace kestrix {
namespace {

using testing::Escaped;
using testing::EscapedFile;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Around a block (64), the history kept in front of the buffer (512) and a line's 255.
const std::size_t kBufferSizes[] = {
    1, 2, 3, 7, 63, 64, 65, 127, 128, 255, 256, 257, 511, 512, 513, 4096, kNodeLogBufferSize};

std::string Scanned(const TempDir& dir, const std::string& log, std::size_t buffer_size,
                    const ScanPath& path, TurnsAfter turns = kTurnsFromTheStart) {
  const std::filesystem::path log_path = dir / "VERI_1.LOG";
  const std::filesystem::path data_path = dir / "KESTRIX.DAT";
  WriteBytes(log_path, log);
  std::filesystem::remove(data_path);
  platform::File file;
  EXPECT_EQ(platform::OpenForReading(log_path.string(), file.Out()), 0);
  DosTextAppender data_file(0x0003);
  data_file.Open(data_path.string());
  const std::optional<std::int64_t> ctrl_z =
      ScanNodeLog(file.get(), data_file, buffer_size, path, turns);
  // The offset the run counts the unread bytes from: the log's first Ctrl-Z.
  const std::size_t first_ctrl_z = log.find('\x1A');
  EXPECT_EQ(ctrl_z, first_ctrl_z == std::string::npos
                        ? std::nullopt
                        : std::optional<std::int64_t>(static_cast<std::int64_t>(first_ctrl_z)))
      << std::string(path.name) << " path, buffer " << buffer_size << ", log:\n"
      << Escaped(log);
  data_file.Close();
  EXPECT_EQ(file.Close(), 0);
  return ReadBytes(data_path).value_or("(no KESTRIX.DAT)");
}

void ExpectEveryWayGives(const std::string& log, const std::string& records) {
  TempDir dir;
  for (const ScanPath& path : ScanPaths()) {
    for (const std::size_t buffer_size : kBufferSizes) {
      const std::string got = Scanned(dir, log, buffer_size, path);
      ASSERT_EQ(got, records) << std::string(path.name) << " path, buffer " << buffer_size
                              << ", log:\n"
                              << Escaped(log) << "\ngot:\n"
                              << Escaped(got);
    }
  }
}

std::string Padded(std::string text, std::size_t width, char fill = ' ') {
  text.resize(width, fill);
  return text;
}

// A line with the date where a separator line has it and nothing else before `column`.
std::string DateUpTo(std::size_t column) { return Padded(Padded("", 16) + "31 Jan 1994", column); }

struct Case {
  const char* name;
  std::string log;
  std::string records;
};

std::vector<Case> Cases() {
  const std::string ten(10, '-');
  return {
      {"marker at column 245 counts", DateUpTo(245) + ten + "\r\n  07:00\r\n", "01/31/1994,07\r\n"},
      {"marker at column 246 does not", DateUpTo(246) + ten + "\r\n  07:00\r\n", ""},
      {"the first run counts when a later one is past the 255",
       DateUpTo(240) + ten + Padded("", 40) + ten + "\r\n  08\r\n", "01/31/1994,08\r\n"},
      {"a long run that starts at column 245",
       DateUpTo(245) + std::string(300, '-') + "\r\n  09\r\n", "01/31/1994,09\r\n"},
      {"nine hyphens, a break, one more", DateUpTo(30) + "---------x-\r\n  10\r\n", ""},
      {"nine hyphens at a line end and one on the next line",
       "x---------\r\n-\r\nx---------\n-\nx---------\r-\r", ""},
      {"a Ctrl-Z in a run ends the log", DateUpTo(30) + "-----\x1A-----\r\n  11\r\n", ""},
      {"ten hyphens right before a Ctrl-Z", DateUpTo(30) + ten + "\x1A  12\r\n", "01/31/1994,\r\n"},
      {"an hour line with a marker is still the hour line",
       "----------  Mon 31 Jan 1994\r\n  13 ----------\r\n  14\r\n", "01/31/1994,13\r\n"},
      {"the LF after a separator's CR, in every place",
       "----------  Tue 01 Feb 1994\r\n\r\n----------  Wed 02 Feb 1994\r\r\n  15\r\n",
       "02/01/1994,\r\n02/02/1994,\r\n"},
      {"a separator as the log's last bytes", "----------  Thu 03 Mar 1994", "03/03/1994,\r\n"},
      {"a separator cut short", "----------", "//,\r\n"},
      {"runs that cross every 4-byte grid",
       std::string(" ----------\n  16\n") + "  ----------\n  17\n" + "   ----------\n  18\n" +
           "    ----------\n  19\n",
       "//,16\r\n//,17\r\n//,18\r\n//,19\r\n"},
  };
}

TEST(NodeLogScan, CasesByEveryWayAndBuffer) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The reference must agree, or this table tests the wrong rules.
    EXPECT_EQ(testing::ReferenceRecords(c.log), c.records);
    ExpectEveryWayGives(c.log, c.records);
  }
}

// Logs as hard as can be made for the search: runs of every length at every column, near
// block, buffer and history ends, with every kind of line end and now and then a Ctrl-Z.
std::string HardLog(std::mt19937& random) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const char* const ends[] = {"\r\n", "\n", "\r", "\n\r", "\r\r\n"};
  std::string log;
  const std::size_t lines = 20 + pick(200);
  for (std::size_t l = 0; l < lines; ++l) {
    std::string line;
    const std::size_t length = pick(4) == 0 ? 240 + pick(80) : pick(80);
    while (line.size() < length) {
      if (pick(3) == 0) {
        line += std::string(1 + pick(pick(6) == 0 ? 30 : 12), '-');
      } else {
        line += static_cast<char>("abc 0123:JanFeb"[pick(15)]);
      }
    }
    if (pick(8) == 0) {
      // Built from its start: GCC 12 takes a literal put before a temporary for an
      // overlapping copy.
      std::string separator = "----------  Sat ";
      separator += std::to_string(pick(40));
      separator += " Dec 19";
      line = separator + line;
    }
    log += line + ends[pick(std::size(ends))];
    if (pick(400) == 0) log += "\x1A";
  }
  return log;
}

TEST(NodeLogScan, MadeLogsByEveryWayAndBuffer) {
  std::mt19937 random(20261223);
  long calls = 0;
  for (int i = 0; i < 30; ++i) {
    const std::string log = HardLog(random);
    const std::string records = testing::ReferenceRecords(log);
    calls += static_cast<long>(std::count(records.begin(), records.end(), '\n'));
    SCOPED_TRACE(::testing::Message() << "made log " << i);
    ExpectEveryWayGives(log, records);
  }
  // The made logs must hold calls, or they test only the search.
  EXPECT_GT(calls, 100);
}

// Runs of 7 to 13 hyphens that start at every place around a 64-byte block's end, each
// after a block of lines without hyphens: a run of ten may start in a block that is
// passed over and go on into the next.
std::string RunsAtBlockEnds() {
  std::string log;
  for (std::size_t length = 7; length <= 13; ++length) {
    for (std::size_t offset = 48; offset < 72; ++offset) {
      const std::size_t clean = log.size() + 64;
      while (log.size() < clean || log.size() % 64 != offset % 64) {
        log += log.size() % 64 == 63 ? '\n' : 'x';
      }
      log += std::string(length, '-') + "\n  " + std::to_string(length) + "\n";
    }
  }
  return log;
}

TEST(NodeLogScan, RunsAtBlockEndsByEveryWayAndBuffer) {
  const std::string log = RunsAtBlockEnds();
  const std::string records = testing::ReferenceRecords(log);
  // Every run of ten or more at every place is a call.
  EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 4 * 24);
  ExpectEveryWayGives(log, records);
}

// At least `size` bytes drawn one in `spread` at a time from `seed`: a run of 1 to 12
// hyphens for 8 draws, a Ctrl-Z for one, and what `other` makes of the rest.
template <typename Other>
std::string MarkedText(unsigned seed, std::size_t size, unsigned spread, Other other) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    const unsigned r = random() % spread;
    if (r < 8) {
      text += std::string(1 + random() % 12, '-');
    } else {
      text += r == 8 ? '\x1A' : other(r);
    }
  }
  return text;
}

TEST(NodeLogScan, EveryWayFindsTheSameMarks) {
  // Each way's block search and line end searches against the byte by byte answers, on
  // text with every mark at every place, up to every end.
  const std::string text = MarkedText(7, 1200, 40, [](unsigned r) { return "\r\n a-\t"[r % 6]; });
  for (const ScanPath& path : ScanPaths()) {
    SCOPED_TRACE(std::string(path.name));
    long marked_blocks = 0;
    for (std::size_t end = 0; end <= text.size(); ++end) {
      const char* const stop = text.data() + end;
      for (const char* block = text.data(); stop - block >= 64; block += 64) {
        BlockMarks marks;
        const char* const marked = path.next_marked(block, stop, &marks);
        // Every block passed over has no mark.
        for (; block < marked; block += 64) {
          const BlockMarks none = MarksOf(block, stop);
          ASSERT_TRUE(none.groups == 0 && none.ctrl_z == 0) << "block at " << block - text.data();
        }
        if (stop - marked < 64) break;
        ++marked_blocks;
        const BlockMarks expected = MarksOf(marked, stop);
        ASSERT_TRUE(expected.groups != 0 || expected.ctrl_z != 0);
        ASSERT_EQ(marks.groups, expected.groups) << "block at " << marked - text.data();
        ASSERT_EQ(marks.ctrl_z, expected.ctrl_z) << "block at " << marked - text.data();
        ASSERT_EQ(marks.hyphens, expected.hyphens) << "block at " << marked - text.data();
        ASSERT_EQ(marks.hyphens_after, expected.hyphens_after)
            << "block at " << marked - text.data() << ", end " << end;
      }
    }
    EXPECT_GT(marked_blocks, 1000);
    for (std::size_t from = 0; from < text.size(); ++from) {
      const char* const p = text.data() + from;
      const char* line_end = nullptr;  // the first in [from, end), once end has passed it
      const char* last = nullptr;      // the last CR or LF in [from, end)
      for (std::size_t end = from; end <= std::min(text.size(), from + 300); ++end) {
        const char* const stop = text.data() + end;
        ASSERT_EQ(path.line_end(p, stop), line_end != nullptr ? line_end : stop)
            << "from " << from << " to " << end;
        ASSERT_EQ(path.last_line_end(p, stop), last) << "from " << from << " to " << end;
        if (end == text.size()) break;
        const char c = text[end];
        if (line_end == nullptr && (c == '\r' || c == '\n' || c == 0x1A)) line_end = stop;
        if (c == '\r' || c == '\n') last = stop;
      }
    }
  }
}

TEST(NodeLogScan, EveryWayReadsOnlyItsRange) {
  // Each way on ranges that are the whole of an allocation of their own, of every length
  // from every place in a text with line ends far apart: the sanitizers stop any read
  // before or after one. The answers are held to the byte by byte ones as well.
  // Line ends 2 in 48, far apart beside the other text's.
  const std::string text = MarkedText(11, 400, 48, [](unsigned r) {
    return r == 9 ? '\r' : r == 10 ? '\n' : "a x-"[r % 4];
  });
  const auto ends_line = [](char c) { return c == '\r' || c == '\n' || c == 0x1A; };
  const auto breaks_line = [](char c) { return c == '\r' || c == '\n'; };
  for (const ScanPath& path : ScanPaths()) {
    SCOPED_TRACE(std::string(path.name));
    long marked_blocks = 0;
    for (std::size_t from = 0; from < 64; ++from) {
      for (std::size_t size = 0; from + size <= text.size() && size <= 260; ++size) {
        const std::unique_ptr<char[]> bytes(new char[size]);
        std::copy_n(text.data() + from, size, bytes.get());
        const char* const begin = bytes.get();
        const char* const end = begin + size;
        const auto where = "from " + std::to_string(from) + ", size " + std::to_string(size);
        for (const char* block = begin; end - block >= 64; block += 64) {
          BlockMarks marks;
          block = path.next_marked(block, end, &marks);
          if (end - block < 64) break;
          ++marked_blocks;
          ASSERT_EQ(marks.hyphens_after, MarksOf(block, end).hyphens_after) << where;
        }
        ASSERT_EQ(path.line_end(begin, end), std::find_if(begin, end, ends_line)) << where;
        const auto last = std::find_if(std::make_reverse_iterator(end),
                                       std::make_reverse_iterator(begin), breaks_line);
        ASSERT_EQ(path.last_line_end(begin, end),
                  last.base() == begin ? nullptr : std::prev(last.base()))
            << where;
      }
    }
    EXPECT_GT(marked_blocks, 1000);
  }
}

struct Reading {
  const char* name;
  TurnsAfter turns;
};

// Each log through every way, every buffer and every way of reading the log: on two
// threads in turns from the start, from a later read on (after the first kilobyte, and
// after 32 MiB, which these logs never reach), and on one.
void ExpectEitherReadingGives(const std::string& log, const std::string& records) {
  TempDir dir;
  const Reading readings[] = {{"two threads", kTurnsFromTheStart},
                              {"two threads on long logs", kTurnsOnLongLogs},
                              {"two threads after 1000 bytes", TurnsAfter{1000}},
                              {"one thread", kNoTurns}};
  for (const Reading& reading : readings) {
    for (const ScanPath& path : ScanPaths()) {
      for (const std::size_t buffer_size : kBufferSizes) {
        const std::string got = Scanned(dir, log, buffer_size, path, reading.turns);
        ASSERT_EQ(got, records) << std::string(path.name) << " path, buffer " << buffer_size << ", "
                                << reading.name << ", log:\n"
                                << Escaped(log) << "\ngot:\n"
                                << Escaped(got);
      }
    }
  }
}

TEST(NodeLogScan, OnTwoThreadsOrOneTheSame) {
  std::mt19937 random(20261226);
  for (int i = 0; i < 6; ++i) {
    const std::string log = HardLog(random);
    SCOPED_TRACE(::testing::Message() << "made log " << i);
    ExpectEitherReadingGives(log, testing::ReferenceRecords(log));
  }
  const std::string log = RunsAtBlockEnds();
  ExpectEitherReadingGives(log, testing::ReferenceRecords(log));
}

// A call is taken whole, from where it lies, when both of its lines end within the two
// blocks from the separator line's start; these end at and around that window's edges,
// with every line end and with fields cut short, each followed by enough of the log for
// the window to fit.
TEST(NodeLogScan, CallsAtTheEdgesOfTheWholeCallWindow) {
  const std::string separator = "----------  Mon 31 Jan 1994";  // its fields end at 27
  const auto padded = [&](std::size_t length) { return Padded(separator, length); };
  const std::string after = Padded("", 140, 'x') + "\r\n";
  const std::string next = "----------  Tue 01 Feb 1994\r\n  08\r\n";
  const Case cases[] = {
      {"a separator line of 27", separator + "\r\n  07\r\n", "01/31/1994,07\r\n"},
      {"a separator line of 26", separator.substr(0, 26) + "\r\n  07\r\n", "01/31/199,07\r\n"},
      {"an hour line of 4", separator + "\r\n  07\r\n", "01/31/1994,07\r\n"},
      {"an hour line of 3", separator + "\r\n  0\r\n", "01/31/1994,0\r\n"},
      {"an empty hour line", separator + "\r\n\r\n", "01/31/1994,\r\n"},
      {"the hour line ends at the window's last byte", padded(121) + "\r\n  07\r\n",
       "01/31/1994,07\r\n"},
      {"the hour line ends just past the window", padded(122) + "\r\n  07\r\n",
       "01/31/1994,07\r\n"},
      {"the separator's CR at the window's last byte, its LF past it", padded(127) + "\r\n  07\r\n",
       "01/31/1994,07\r\n"},
      {"the separator's CR LF at the window's last two bytes", padded(126) + "\r\n  07\r\n",
       "01/31/1994,07\r\n"},
      {"a separator line longer than the window", padded(200) + "\r\n  07\r\n",
       "01/31/1994,07\r\n"},
      {"lone LFs", separator + "\n  07\n", "01/31/1994,07\r\n"},
      {"lone CRs", separator + "\r  07\r", "01/31/1994,07\r\n"},
      {"an LF CR is two line ends", separator + "\n\r  07\r\n", "01/31/1994,\r\n"},
      {"a Ctrl-Z ends the hour line and the log", separator + "\r\n  07\x1A" + next,
       "01/31/1994,07\r\n"},
      {"a Ctrl-Z ends the separator line and the log", separator + "\x1A  07\r\n" + next,
       "01/31/1994,\r\n"},
      {"a month that is no name is kept", "----------  Mon 31 Xyz 1994\r\n  07\r\n",
       "Xyz/31/1994,07\r\n"},
      {"a marker after the line's start", "abcdefghijklmnop31 Jan 1994 ----------\r\n  07\r\n",
       "01/31/1994,07\r\n"},
      {"two calls in one window", separator + "\r\n  07\r\n" + next,
       "01/31/1994,07\r\n02/01/1994,08\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& before :
         {std::string(), std::string("x\r\n"), Padded("", 61) + "\r\n"}) {
      const std::string log = before + c.log + after;
      EXPECT_EQ(testing::ReferenceRecords(log), c.records);
      ExpectEitherReadingGives(log, c.records);
    }
  }
}

TEST(NodeLogScan, EveryWayFindsTheSameLineEndsOfABlock) {
  // On blocks that are the whole of an allocation of their own, from every place in a
  // text of line ends among other bytes: the sanitizers stop any read outside one.
  const std::string text =
      MarkedText(13, 600, 20, [](unsigned r) { return "\r\n\r\na-x "[r % 8]; });
  for (const ScanPath& path : ScanPaths()) {
    SCOPED_TRACE(std::string(path.name));
    for (std::size_t from = 0; from + kBlock <= text.size(); ++from) {
      const std::unique_ptr<char[]> block(new char[kBlock]);
      std::copy_n(text.data() + from, kBlock, block.get());
      std::uint64_t expected = 0;
      for (std::size_t i = 0; i < kBlock; ++i) {
        const char c = block[i];
        if (c == '\r' || c == '\n' || c == 0x1A) expected |= std::uint64_t{1} << i;
      }
      ASSERT_NE(expected, 0u);
      ASSERT_EQ(path.line_ends(block.get()), expected) << "from " << from;
    }
  }
}

// A log that cannot be read fails the scan with the run-time error of a node log read,
// the same whichever way it is read: a directory opened as the log, where the system lets
// one be opened.
TEST(NodeLogScan, AFailedReadIsTheSameRunErrorEitherWay) {
  TempDir dir;
  std::filesystem::create_directory(dir / "VERI_1.LOG");
  platform::File file;
  if (platform::OpenForReading((dir / "VERI_1.LOG").string(), file.Out()) != 0) {
    GTEST_SKIP() << "this system opens no directory as a file";
  }
  int codes[2] = {};
  int n = 0;
  for (const TurnsAfter turns : {kTurnsFromTheStart, kNoTurns}) {
    platform::File log;
    ASSERT_EQ(platform::OpenForReading((dir / "VERI_1.LOG").string(), log.Out()), 0);
    DosTextAppender data_file(0x0003);
    data_file.Open((dir / "KESTRIX.DAT").string());
    try {
      ScanNodeLog(log.get(), data_file, kNodeLogBufferSize, ScanPaths().front(), turns);
      ADD_FAILURE() << "the scan of a directory ended without an error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.where.unit, kReadNodeLog.unit);
      EXPECT_EQ(error.where.site, kReadNodeLog.site);
      EXPECT_NE(error.code, 0);
      codes[n] = error.code;
    }
    ++n;
    data_file.Close();
    EXPECT_EQ(ReadBytes(dir / "KESTRIX.DAT"), "");
    std::filesystem::remove(dir / "KESTRIX.DAT");
  }
  EXPECT_EQ(codes[0], codes[1]);
}

#if GTEST_HAS_DEATH_TEST
// A break that is pending when the scan reads ends it after that read, with nothing
// written, with the two threads taking turns as well: a real Ctrl-C (SIGINT on POSIX).
TEST(NodeLogScanDeathTest, ABreakEndsTheScanAfterARead) {
  TempDir dir;
  std::string log;
  for (int i = 0; i < 20000; ++i) log += "----------  Mon 31 Jan 1994\r\n  07\r\n";
  WriteBytes(dir / "VERI_1.LOG", log);
  for (const TurnsAfter turns : {kTurnsFromTheStart, kNoTurns}) {
    EXPECT_EXIT(
        {
          platform::InstallBreakHandler();
          platform::File file;
          if (platform::OpenForReading((dir / "VERI_1.LOG").string(), file.Out()) != 0) {
            std::_Exit(1);
          }
          DosTextAppender data_file(0x0003);
          data_file.Open((dir / "KESTRIX.DAT").string());
          platform::fault::InjectBreak();
          try {
            ScanNodeLog(file.get(), data_file, 4096, ScanPaths().front(), turns);
          } catch (const BreakRequest& request) {
            std::_Exit(request.at_console ? 2 : 3);
          }
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "");
    // Nothing of the log reached the data file.
    EXPECT_EQ(ReadBytes(dir / "KESTRIX.DAT").value_or(""), "");
    std::filesystem::remove(dir / "KESTRIX.DAT");
  }
}
#endif

}  // namespace
}  // namespace kestrix
