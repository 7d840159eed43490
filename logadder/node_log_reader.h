// The node log's bytes for the scan, read after read, front to back, each read into a
// buffer of a fixed size. Where it may, a thread of its own reads a buffer or two ahead
// of the scan; elsewhere (DOS, and the test build that counts file operations in their
// order) each read is made when the scan asks for it, and the reads are the same.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "common/dos_text.h"
#include "platform/platform.h"
#include "read_ahead.h"

namespace kestrix {

enum class ReadAhead {
  kWherePossible,  // on a thread of its own, where the platform has one to spare
  kNever,          // each read when the scan asks for it
};

struct NodeLogRead {
  const char* data;  // `size` bytes; none at the end of the log
  std::size_t size;
  // The bytes of the log just before `data` that lie in front of it, at most the
  // reader's history.
  std::size_t history;
};

class NodeLogReader {
 public:
  // Reads of up to `size` bytes. In front of each read's bytes lie `front` bytes that may
  // be looked at, the last of them the log's `history` bytes before the read (as many as
  // it has); the rest hold nothing of use.
  NodeLogReader(platform::Handle log, std::size_t size, std::size_t history, std::size_t front,
                ReadAhead ahead);
  ~NodeLogReader();
  NodeLogReader(const NodeLogReader&) = delete;
  NodeLogReader& operator=(const NodeLogReader&) = delete;

  // The next read. What it gives stays valid until the next call. A failed read throws
  // RunError at kReadNodeLog, as every read here does, and a break pending after a read
  // throws BreakRequest. Not called again once it has given the end of the log.
  NodeLogRead Next();

 private:
  struct Slot {
    explicit Slot(std::size_t bytes) : buffer(bytes) {}
    PageBuffer buffer;
    std::size_t got = 0;
    std::size_t history = 0;
    int error = 0;
  };

  char* DataOf(const Slot& slot) const { return slot.buffer.get() + front_; }
  // Reads into `slot` after the log's bytes in `before` (which may be the same slot);
  // false when no read may follow.
  bool ReadInto(Slot& slot, const Slot& before);

  platform::Handle log_;
  std::size_t size_;
  std::size_t history_;
  std::size_t front_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::size_t held_ = 0;      // the slot the scan has
  bool holding_ = false;
  // Last, so that it stops before the slots it reads into go.
  std::unique_ptr<ReadAheadThread> thread_;
};

}  // namespace kestrix
