// The node log's bytes for the scan, read after read, front to back, each read into a
// buffer of a fixed size. Where it may, two threads take turns, each reading and then
// scanning (turns.h; their rules are the notes at the top of turns.cpp); elsewhere (DOS,
// and the test build that counts file operations in their order) each read is made when
// the scan is done with the one before. The reads are the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace kestrix {

// How much of the log is read and scanned on one thread before the two threads take
// turns with the rest, where the platform has them to spare.
struct TurnsAfter {
  std::uint64_t bytes;
};

// Starting the second thread and waking it on another processor costs a millisecond or
// two, which logs of less than some 64 MiB do not win back: the first 32 MiB are read on
// one thread, in as many reads as the buffer's size takes (and one more where that
// count is odd: the turns start at an even read, note 1 in turns.cpp).
inline constexpr TurnsAfter kTurnsOnLongLogs{std::uint64_t{32} << 20};
inline constexpr TurnsAfter kTurnsFromTheStart{0};
// Each read when the scan is done with the one before.
inline constexpr TurnsAfter kNoTurns{UINT64_MAX};

struct NodeLogRead {
  const char* data;  // `size` bytes; none at the end of the log
  std::size_t size;
  // The bytes of the log just before `data` that lie in front of it, at most `history`.
  std::size_t history;
};

// Reads the log in reads of up to `size` bytes and hands each to `scan`, which says
// whether the log goes on, until it says not or has been handed the end of the log (a
// read of none). In front of each read's bytes lie `front` bytes that may be looked at,
// the last of them the log's `history` bytes before the read (as many as it has); the
// rest hold nothing of use. A failed read throws RunError at kReadNodeLog, and a break
// pending after a read throws BreakRequest, both once the reads before it are scanned;
// so does whatever `scan` throws. On two threads `scan` is called on either, one call
// after another (note 3 in turns.cpp).
void ReadNodeLog(platform::Handle log, std::size_t size, std::size_t history, std::size_t front,
                 TurnsAfter turns, const std::function<bool(const NodeLogRead&)>& scan);

}  // namespace kestrix
