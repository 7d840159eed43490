// The two threads' turns with the node log (logadder/turns.cpp), on real files: the log
// ending, a scan ending it, a scan failing and a read failing at each turn, so on either
// thread, with the turns from the first read, from a later one and on one thread. Each
// time the scans must come in the log's order with the right bytes and history, none
// after the one that ended or failed, and a failure must reach the caller whichever
// thread met it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/run_error.h"
#include "logadder/locations.h"
#include "logadder/node_log_reader.h"
#include "logadder/turns.h"
#include "platform/platform.h"
#include "testkit/test_files.h"

namespace kestrix {
namespace {

using testing::TempDir;
using testing::WriteBytes;

constexpr std::size_t kRead = 100;    // the reads' size
constexpr std::size_t kHistory = 16;  // kept in front of each
constexpr long kTurns = 6;            // the turns that end or fail, three on each thread

// No byte repeats within a read, so bytes from the wrong place show.
std::string LogOf(std::size_t size) {
  std::string log(size, '\0');
  for (std::size_t i = 0; i < size; ++i) log[i] = static_cast<char>(i * 131 % 251);
  return log;
}

// What a scan threw, as a failed write of the data file would.
struct ScanFailed {
  long scan;
};

enum class Ending {
  kLogEnds,    // the log ends where read `at` starts
  kShortRead,  // read `at` is the log's last bytes, fewer than a read's
  kScanEnds,   // scan `at` says the log ends
  kScanFails,  // scan `at` throws
};

struct Reading {
  const char* name;
  TurnsAfter turns;
};

const Reading kReadings[] = {{"two threads from the first read", kTurnsFromTheStart},
                             {"two threads from the third read", TurnsAfter{kRead}},
                             {"one thread", kNoTurns}};

TEST(Turns, TheLogOrAScanEndsOrFailsAtEachTurn) {
  TempDir dir;
  const struct {
    const char* name;
    Ending ending;
  } endings[] = {{"the log ends", Ending::kLogEnds},
                 {"a short last read", Ending::kShortRead},
                 {"a scan ends the log", Ending::kScanEnds},
                 {"a scan fails", Ending::kScanFails}};
  for (const auto& ending : endings) {
    for (long at = 0; at < kTurns; ++at) {
      const std::size_t reads = static_cast<std::size_t>(at);
      const std::size_t size = ending.ending == Ending::kLogEnds     ? reads * kRead
                               : ending.ending == Ending::kShortRead ? reads * kRead + 37
                                                                     : (kTurns + 2) * kRead;
      const std::string log = LogOf(size);
      WriteBytes(dir / "VERI_1.LOG", log);
      // The scans the log must get: through `at`, and the end after a short read.
      const long scans = at + (ending.ending == Ending::kShortRead ? 2 : 1);
      for (const Reading& reading : kReadings) {
        SCOPED_TRACE(::testing::Message()
                     << ending.name << " at turn " << at << ", " << reading.name);
        platform::File file;
        ASSERT_EQ(platform::OpenForReading((dir / "VERI_1.LOG").string(), file.Out()), 0);
        long scanned = 0;
        std::size_t offset = 0;  // of the next scan's bytes
        long failed = -1;
        try {
          ReadNodeLog(file.get(), kRead, kHistory, kHistory, reading.turns,
                      [&](const NodeLogRead& read) {
                        // One scan after another (note 3 in turns.cpp): plain counts do.
                        const std::size_t from = offset;
                        const std::size_t history = std::min(kHistory, from);
                        EXPECT_EQ(std::string(read.data, read.size), log.substr(from, kRead))
                            << "scan " << scanned;
                        EXPECT_EQ(read.history, history) << "scan " << scanned;
                        EXPECT_EQ(std::string(read.data - history, history),
                                  log.substr(from - history, history))
                            << "scan " << scanned;
                        offset += read.size;
                        const long k = scanned++;
                        if (k == at && ending.ending == Ending::kScanFails) throw ScanFailed{k};
                        return !(k == at && ending.ending == Ending::kScanEnds);
                      });
        } catch (const ScanFailed& failure) {
          failed = failure.scan;
        }
        EXPECT_EQ(scanned, scans);
        EXPECT_EQ(failed, ending.ending == Ending::kScanFails ? at : -1);
        EXPECT_EQ(file.Close(), 0);
      }
    }
  }
}

// Two buffers of a read's size, read into and scanned as the node log's reader does
// (node_log_reader.cpp): a read keeps its failure for its scan to throw (note 4).
struct Turned {
  Turned(platform::Handle log_file, long first) : log(log_file), reads(first), scans(first) {}

  platform::Handle log;
  platform::Handle failing = platform::kNoHandle;  // read in place of the log at `fail_at`
  long fail_at = -1;
  long scan_fails_at = -1;
  std::string bytes;  // the log's
  long reads;         // made, counted from `first`; one after another (note 2)
  long scans;         // done, the same
  std::string buffer[2] = {std::string(kRead, '\0'), std::string(kRead, '\0')};
  std::size_t got[2] = {};
  int error[2] = {};
  long number[2] = {};

  bool Read(std::size_t me) {
    number[me] = reads++;
    // Each thread its own buffer, with the reads of its parity (note 1).
    EXPECT_EQ(number[me] % 2, static_cast<long>(me)) << "read " << number[me];
    error[me] = platform::ReadFile(number[me] == fail_at ? failing : log, buffer[me].data(), kRead,
                                   &got[me]);
    return error[me] == 0 && got[me] != 0;
  }

  bool Scan(std::size_t me, long first) {
    // In the log's order, whichever thread scans.
    EXPECT_EQ(number[me], scans);
    CheckFile(error[me], kReadNodeLog);
    const std::size_t from = static_cast<std::size_t>(number[me] - first) * kRead;
    EXPECT_EQ(buffer[me].substr(0, got[me]), bytes.substr(std::min(from, bytes.size()), kRead))
        << "scan " << number[me];
    if (number[me] == scan_fails_at) throw ScanFailed{number[me]};
    ++scans;
    return got[me] != 0;
  }
};

TEST(Turns, AReadFailsAtEachTurn) {
  if (!MayTakeTurns()) GTEST_SKIP() << "this build reads the node log on one thread";
  TempDir dir;
  const std::string log = LogOf((kTurns + 2) * kRead);
  WriteBytes(dir / "VERI_1.LOG", log);
  for (const long first : {0L, 2L}) {
    for (long at = first; at < first + kTurns; ++at) {
      // The read at `at` fails alone, or after the scan before it failed (then that
      // failure comes first, as the log's order has it).
      for (const bool scan_fails_before : {false, true}) {
        if (scan_fails_before && at == first) continue;
        SCOPED_TRACE(::testing::Message() << "from read " << first << ", read " << at << " fails"
                                          << (scan_fails_before ? " after scan " : "")
                                          << (scan_fails_before ? std::to_string(at - 1) : ""));
        platform::File file;
        ASSERT_EQ(platform::OpenForReading((dir / "VERI_1.LOG").string(), file.Out()), 0);
        Turned turned(file.get(), first);
        turned.bytes = log;
        // A handle of no open file, never taken by one: the system fails the read.
        turned.failing = platform::kNoHandle;
        turned.fail_at = at;
        if (scan_fails_before) turned.scan_fails_at = at - 1;
        int code = 0;
        long scan_failed = -1;
        try {
          if (!ReadAndScanInTurns(
                  first, [&](std::size_t me) { return turned.Read(me); },
                  [&](std::size_t me) { return turned.Scan(me, first); })) {
            GTEST_SKIP() << "this machine has one processor, or no thread to spare";
          }
          ADD_FAILURE() << "the turns ended without a failure";
        } catch (const RunError& error) {
          EXPECT_EQ(error.where.unit, kReadNodeLog.unit);
          EXPECT_EQ(error.where.site, kReadNodeLog.site);
          code = error.code;
        } catch (const ScanFailed& failure) {
          scan_failed = failure.scan;
        }
        if (scan_fails_before) {
          EXPECT_EQ(scan_failed, at - 1);
          EXPECT_EQ(code, 0);
        } else {
          EXPECT_EQ(scan_failed, -1);
          EXPECT_NE(code, 0);
        }
        // No read after the failed one (which the other thread may not have come to when
        // the scan before it failed), and every scan before the first failure.
        if (scan_fails_before) {
          EXPECT_TRUE(turned.reads == at || turned.reads == at + 1) << turned.reads;
        } else {
          EXPECT_EQ(turned.reads, at + 1);
        }
        EXPECT_EQ(turned.scans, scan_fails_before ? at - 1 : at);
        EXPECT_EQ(file.Close(), 0);
      }
    }
  }
}

}  // namespace
}  // namespace kestrix
