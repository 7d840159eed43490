#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "read_ahead.h"

namespace kestrix {

namespace {

// A count of reads or scans done; kStopped once the turns end, which wakes every wait.
constexpr long kStopped = -1;

// A turn usually comes within a buffer's read or scan, some microseconds: a wait looks
// for that long before it sleeps, so that handing a turn over needs no call into the
// kernel. The sleep is a condition variable's: the atomic wait of GCC 12's library can
// miss a wake-up where it has no futex (MinGW).
class Count {
 public:
  explicit Count(long start) : count_(start) {}

  // Waits until the count reaches `value`; false when the turns stopped meanwhile.
  bool AwaitTurn(long value) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(500);
    for (;;) {
      for (int i = 0; i < 256; ++i) {
        if (const long now = count_.load(); now == value || now == kStopped) return now == value;
      }
      if (Clock::now() >= until) break;
    }
    std::unique_lock lock(mutex_);
    ++sleeping_;
    long now = 0;
    changed_.wait(lock, [&] {
      now = count_.load();
      return now == value || now == kStopped;
    });
    --sleeping_;
    return now == value;
  }

  void Advance(long value) {
    count_.store(value);
    // Seen as 0 only by a store that a sleeper's look at the count comes after.
    if (sleeping_.load() != 0) {
      const std::lock_guard lock(mutex_);
      changed_.notify_all();
    }
  }

 private:
  std::atomic<long> count_;
  std::atomic<int> sleeping_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
};

struct Turns {
  Turns(long first, const std::function<bool(std::size_t)>& read_into,
        const std::function<bool(std::size_t)>& scan_of)
      : read(read_into), scan(scan_of), reads(first), scans(first) {}

  const std::function<bool(std::size_t)>& read;
  const std::function<bool(std::size_t)>& scan;
  Count reads;  // reads made: read k may start once it is k
  Count scans;  // scans done: scan k may start once it is k
  std::atomic<bool> failed{false};
  std::exception_ptr failure;  // written by the first to fail only

  void Stop() {
    reads.Advance(kStopped);
    scans.Advance(kStopped);
  }

  // Thread `me` (0 or 1) reads and scans the log's reads first + me, first + me + 2 ...
  void Take(long first, std::size_t me) {
    try {
      for (long k = first + static_cast<long>(me);; k += 2) {
        if (!reads.AwaitTurn(k)) return;
        // After the last read the other thread has no read to make: its wait ends when
        // the scans stop.
        if (read(me)) reads.Advance(k + 1);
        if (!scans.AwaitTurn(k)) return;
        if (!scan(me)) break;
        scans.Advance(k + 1);
      }
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
    }
    Stop();
  }
};

}  // namespace

bool ReadAndScanInTurns(long first, const std::function<bool(std::size_t)>& read,
                        const std::function<bool(std::size_t)>& scan) {
  // With one processor the threads would only take turns at it, and their waits spin.
  if (std::thread::hardware_concurrency() < 2) return false;
  Turns turns(first, read, scan);
  std::thread other;
  try {
    other = std::thread([&turns, first] { turns.Take(first, 1); });
  } catch (const std::system_error&) {
    return false;
  }
  turns.Take(first, 0);
  other.join();
  if (turns.failure) std::rethrow_exception(turns.failure);
  return true;
}

}  // namespace kestrix
