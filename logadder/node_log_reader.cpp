#include "node_log_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/dos_text.h"
#include "locations.h"
#include "turns.h"

namespace kestrix {

namespace {

struct Slot {
  Slot(std::size_t front, std::size_t size) : buffer(front + size), data(buffer.get() + front) {
    // Looked at before the log's first byte, though never used.
    std::memset(buffer.get(), 0, front);
  }
  PageBuffer buffer;
  char* const data;
  std::size_t got = 0;
  std::size_t history = 0;
  int error = 0;
};

class Reads {
 public:
  Reads(platform::Handle log, std::size_t size, std::size_t history)
      : log_(log), size_(std::max<std::size_t>(size, 1)), history_(history) {}

  // Reads into `slot` after the log's bytes in `before` (which may be the same slot);
  // false when no read may follow. Never throws: a failure waits in the slot for its
  // scan (note 4 in turns.cpp).
  bool ReadInto(Slot& slot, const Slot& before) const {
    // `before` holds the read before this one, which has ended (note 2).
    const std::size_t keep = std::min(history_, before.history + before.got);
    std::memmove(slot.data - keep, before.data + before.got - keep, keep);
    slot.history = keep;
    slot.error = platform::ReadFile(log_, slot.data, size_, &slot.got);
    return slot.error == 0 && slot.got != 0;
  }

  std::size_t size() const { return size_; }

 private:
  platform::Handle log_;
  std::size_t size_;
  std::size_t history_;
};

// Hands a read to the scan, or its failure to the run (note 4).
bool Scan(const Slot& slot, const std::function<bool(const NodeLogRead&)>& scan) {
  CheckFile(slot.error, kReadNodeLog);
  return scan({slot.data, slot.got, slot.history}) && slot.got != 0;
}

}  // namespace

void ReadNodeLog(platform::Handle log, std::size_t size, std::size_t history, std::size_t front,
                 TurnsAfter turns, const std::function<bool(const NodeLogRead&)>& scan) {
  const Reads reads(log, size, history);
  const bool may_take_turns = turns.bytes != kNoTurns.bytes && MayTakeTurns();
  // Read k goes into slot k modulo 2, after the bytes of read k - 1 in the other (notes 1
  // and 2); on one thread alone there is one slot, read into again.
  Slot first(front, reads.size());
  std::optional<Slot> second;
  if (may_take_turns) second.emplace(front, reads.size());
  Slot* const slots[] = {&first, second ? &*second : &first};
  const auto read_and_scan = [&](long k) {
    reads.ReadInto(*slots[k % 2], *slots[(k + 1) % 2]);
    return Scan(*slots[k % 2], scan);
  };
  long k = 0;
  if (may_take_turns) {
    // The turns take up the log at an even read (note 1).
    for (std::uint64_t read = 0; read < turns.bytes || k % 2 != 0; ++k) {
      if (!read_and_scan(k)) return;
      read += slots[k % 2]->got;
    }
    const bool taken = ReadAndScanInTurns(
        k, [&](std::size_t me) { return reads.ReadInto(*slots[me], *slots[1 - me]); },
        [&](std::size_t me) { return Scan(*slots[me], scan); });
    if (taken) return;
  }
  while (read_and_scan(k)) ++k;
}

}  // namespace kestrix
