// A thread of its own that makes the node log's reads ahead of the scan, so that the copy
// from the file overlaps the search. The reads go round a ring of slots: the thread reads
// into each slot once the scan has given it back, in turn, and stops after a read that
// says it was the last.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace kestrix {

class ReadAheadThread {
 public:
  virtual ~ReadAheadThread() = default;  // stops the thread once its read in hand is done
  // Waits until the thread has read into `slot`.
  virtual void WaitFor(std::size_t slot) = 0;
  // The scan is done with `slot`: the thread may read into it again.
  virtual void GiveBack(std::size_t slot) = 0;
};

// Starts the thread on a ring of `slots`, all free; `read(slot)` makes one read and says
// whether another may follow. Gives nothing where the build has no threads (DOS), the
// machine has one processor, or a thread cannot be started now: the caller then reads
// when it needs to.
std::unique_ptr<ReadAheadThread> StartReadAhead(std::size_t slots,
                                                std::function<bool(std::size_t slot)> read);

}  // namespace kestrix
