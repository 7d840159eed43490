#include "node_log_reader.h"

#include <algorithm>
#include <cstring>

#include "locations.h"

namespace kestrix {

namespace {

// The thread reads into the slots the scan does not have; with a few of them a read that
// takes longer now and then, or a block of calls that takes longer to scan, makes
// neither side wait.
constexpr std::size_t kSlotsAhead = 4;

}  // namespace

NodeLogReader::NodeLogReader(platform::Handle log, std::size_t size, std::size_t history,
                             std::size_t front, ReadAhead ahead)
    : log_(log), size_(std::max<std::size_t>(size, 1)), history_(history), front_(front) {
  const bool may_read_ahead = ahead == ReadAhead::kWherePossible && platform::MayReadAhead();
  const std::size_t slots = may_read_ahead ? kSlotsAhead : 1;
  for (std::size_t i = 0; i < slots; ++i) {
    slots_.push_back(std::make_unique<Slot>(front_ + size_));
    // Looked at before the log's first byte, though never used.
    std::memset(slots_.back()->buffer.get(), 0, front_);
  }
  if (may_read_ahead) {
    thread_ = StartReadAhead(slots, [this](std::size_t slot) {
      Slot& into = *slots_[slot];
      return ReadInto(into, *slots_[(slot + slots_.size() - 1) % slots_.size()]);
    });
  }
  if (thread_ == nullptr) slots_.resize(1);
}

NodeLogReader::~NodeLogReader() = default;

bool NodeLogReader::ReadInto(Slot& slot, const Slot& before) {
  const std::size_t keep = std::min(history_, before.history + before.got);
  std::memmove(DataOf(slot) - keep, DataOf(before) + before.got - keep, keep);
  slot.history = keep;
  slot.error = platform::ReadFile(log_, DataOf(slot), size_, &slot.got);
  return slot.error == 0 && slot.got != 0;
}

NodeLogRead NodeLogReader::Next() {
  if (thread_ == nullptr) {
    Slot& slot = *slots_.front();
    ReadInto(slot, slot);
  } else {
    if (holding_) thread_->GiveBack(held_);
    held_ = holding_ ? (held_ + 1) % slots_.size() : 0;
    holding_ = true;
    thread_->WaitFor(held_);
  }
  const Slot& slot = *slots_[held_];
  CheckFile(slot.error, kReadNodeLog);
  return {DataOf(slot), slot.got, slot.history};
}

}  // namespace kestrix
