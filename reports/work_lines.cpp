/*
 * Turns a work file's lines into calls per date and hour. Lines gathered in pieces are judged in
 * End, while whole records bring the count of a run straight to Add. Both fill one block per date,
 * which Dates puts in date order when asked.
 */
#include "work_lines.h"

#include <algorithm>

namespace kestrix {

void CallTally::End() {
  const std::optional<CallTime> call =
      length_ <= kLongestCall ? ParseCallLine(head_.View()) : std::nullopt;
  if (call) {
    Add(CallSlot{DayNumber(call->date), call->hour}, 1);
  } else {
    ++rejected_;
    if (first_rejected_.size() < kRejectsKept) {
      first_rejected_.push_back({Lines(), std::string(head_.View())});
    }
  }
  head_.Assign({});
  length_ = 0;
}

void CallTally::Add(CallSlot slot, std::int64_t count) {
  if (slot.day != last_day_ || last_block_ >= dates_.size()) {
    const auto [found, added] = block_of_.try_emplace(slot.day, dates_.size());
    if (added) {
      if (!dates_.empty() && slot.day < dates_.back().day) sorted_ = false;
      dates_.push_back(DateCalls{slot.day, {}});
    }
    last_day_ = slot.day;
    last_block_ = found->second;
  }
  dates_[last_block_].hours[static_cast<std::size_t>(slot.hour)] += count;
  accepted_ += count;
}

const std::vector<DateCalls>& CallTally::Dates() {
  if (!sorted_) {
    std::sort(dates_.begin(), dates_.end(),
              [](const DateCalls& a, const DateCalls& b) { return a.day < b.day; });
    // The sort moved the blocks, so their indexes are mapped anew, and the remembered block is
    // forgotten lest the next Add count into another date.
    block_of_.clear();
    for (std::size_t i = 0; i < dates_.size(); ++i) block_of_.emplace(dates_[i].day, i);
    last_block_ = static_cast<std::size_t>(-1);
    sorted_ = true;
  }
  return dates_;
}

}  // namespace kestrix
