#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "read_ahead.h"

namespace kestrix {

namespace {

// A count of reads or scans done; kStopped once the turns end, which wakes every wait.
using Count = std::atomic<long>;
constexpr long kStopped = -1;

// Waits until `count` reaches `value`; false when the turns stopped meanwhile. A turn
// usually comes within a buffer's read or scan, some microseconds: the wait looks for
// that long before it sleeps, so that handing a turn over needs no call into the kernel.
bool AwaitTurn(const Count& count, long value) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(500);
  for (;;) {
    for (int i = 0; i < 256; ++i) {
      const long now = count.load();
      if (now == value) return true;
      if (now == kStopped) return false;
    }
    if (Clock::now() >= until) break;
  }
  for (;;) {
    const long now = count.load();
    if (now == value) return true;
    if (now == kStopped) return false;
    count.wait(now);
  }
}

void Advance(Count& count, long value) {
  count.store(value);
  count.notify_all();
}

struct Turns {
  Turns(const std::function<bool(std::size_t)>& read_into,
        const std::function<bool(std::size_t)>& scan_of)
      : read(read_into), scan(scan_of) {}

  const std::function<bool(std::size_t)>& read;
  const std::function<bool(std::size_t)>& scan;
  Count reads{0};  // reads made: read k may start once it is k
  Count scans{0};  // scans done: scan k may start once it is k
  std::atomic<bool> failed{false};
  std::exception_ptr failure;  // written by the first to fail only

  void Stop() {
    Advance(reads, kStopped);
    Advance(scans, kStopped);
  }

  // Thread `me` (0 or 1) reads and scans the log's reads me, me + 2, me + 4 ...
  void Take(std::size_t me) {
    try {
      for (long k = static_cast<long>(me);; k += 2) {
        if (!AwaitTurn(reads, k)) return;
        // After the last read the other thread has no read to make: its wait ends when
        // the scans stop.
        if (read(me)) Advance(reads, k + 1);
        if (!AwaitTurn(scans, k)) return;
        if (!scan(me)) break;
        Advance(scans, k + 1);
      }
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
    }
    Stop();
  }
};

}  // namespace

bool ReadAndScanInTurns(const std::function<bool(std::size_t)>& read,
                        const std::function<bool(std::size_t)>& scan) {
  // With one processor the threads would only take turns at it, and their waits spin.
  if (std::thread::hardware_concurrency() < 2) return false;
  Turns turns(read, scan);
  std::thread other;
  try {
    other = std::thread([&turns] { turns.Take(1); });
  } catch (const std::system_error&) {
    return false;
  }
  turns.Take(0);
  other.join();
  if (turns.failure) std::rethrow_exception(turns.failure);
  return true;
}

}  // namespace kestrix
