// Notes on the two threads
//
// The node log is read in reads numbered 0, 1, 2 ... (node_log_reader.cpp), each into a
// buffer and then scanned. From read `first` on, two threads take turns: thread 0 makes
// and scans the even reads, thread 1 the odd ones. The reads come one after another in
// the log's order and so do the scans, so one thread's read overlaps the other's scan,
// and each scan finds its bytes in the cache of the processor that copied them there.
// Two counts hand the turns over: read k may start once the read count is k, scan k
// once the scan count is k.
//
// 1. Buffer k % 2 belongs to thread k % 2 from the start of read k to the end of scan k:
//    only that thread writes it, and it writes it again only in read k + 2, after scan k.
//    So the turns start at an even read, and thread `me` always has buffer `me`.
// 2. Read k copies its history (the last bytes of read k - 1) from buffer (k - 1) % 2
//    only after read k - 1 ends: it waits for the read count to reach k. Meanwhile the
//    other thread at most scans that buffer, which only looks at it; its next read into
//    it, k + 1, waits in turn for read k to end.
// 3. What one turn leaves for the next passes between the threads through the counts,
//    the only things shared between them besides the buffers: read k - 1's bytes, its
//    length and the log's file position through the read count; the scanner's and the
//    appender's state (what scan k - 1 leaves and scan k goes on with: ScanNodeLog's
//    scanner, KESTRIX.DAT's appender) through the scan count. Each count is stored by
//    the thread whose turn ends and loaded by the one whose turn comes (sequentially
//    consistent atomics), so scan k sees all that scan k - 1 wrote, and no lock is
//    needed.
// 4. Reads never throw: a failed read is kept with its buffer and thrown by its own
//    scan, and says that no read follows. So a failure surfaces in the log's order,
//    after every read before it was scanned, as on one thread. Only a scan throws; the
//    first failure is kept and thrown on to the caller (on thread 0) once both threads
//    are done. A read that threw could overtake the scan before it, still running on the
//    other thread.
// 5. The turns end when a scan says the log ends or throws: both counts become
//    kStopped. A count never leaves kStopped, so every wait on either count ends at
//    once, whatever either thread does next: the other thread, in its read or waiting
//    for a read that will never come (the last read says none follows), stops too.
// 6. A wait never misses its turn: a thread waits by looking at the count, and after
//    half a millisecond sleeps; a sleeper counts itself before it looks at the count
//    once more, and a thread that moves the count on wakes the sleepers whenever it
//    sees one counted. Both are sequentially consistent, so either the sleeper sees the
//    new count or the one that moved it sees the sleeper.

#include "turns.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace kestrix {

namespace {

// A count of reads or scans done; kStopped once the turns end (note 5).
constexpr long kStopped = -1;

// A turn usually comes within a buffer's read or scan, some microseconds: a wait looks
// for that long before it sleeps, so that handing a turn over needs no call into the
// kernel. The sleep is a condition variable's: the atomic wait of GCC 12's
// library can miss a wake-up where it has no futex (MinGW).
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
    ++sleeping_;  // note 6
    long now = 0;
    changed_.wait(lock, [&] {
      now = count_.load();
      return now == value || now == kStopped;
    });
    --sleeping_;
    return now == value;
  }

  // Hands the turn on (note 3), unless the turns have stopped (note 5).
  void Advance(long value) {
    long now = count_.load();
    while (now != kStopped && !count_.compare_exchange_weak(now, value)) {
    }
    if (now != kStopped) WakeSleepers();
  }

  void Stop() {
    count_.store(kStopped);
    WakeSleepers();
  }

 private:
  void WakeSleepers() {
    // Seen as 0 only by a store that a sleeper's look at the count comes after (note 6).
    if (sleeping_.load() != 0) {
      const std::lock_guard lock(mutex_);
      changed_.notify_all();
    }
  }

  std::atomic<long> count_;
  std::atomic<int> sleeping_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
};

struct Taking {
  Taking(long first, const std::function<bool(std::size_t)>& read_into,
         const std::function<bool(std::size_t)>& scan_of)
      : read(read_into), scan(scan_of), reads(first), scans(first) {}

  const std::function<bool(std::size_t)>& read;
  const std::function<bool(std::size_t)>& scan;
  Count reads;  // reads made: read k may start once it is k
  Count scans;  // scans done: scan k may start once it is k
  std::atomic<bool> failed{false};
  std::exception_ptr failure;  // written by the first to fail only, read once both are done

  void Stop() {
    reads.Stop();
    scans.Stop();
  }

  // Thread `me` (0 or 1) reads and scans the log's reads first + me, first + me + 2 ...
  // into buffer `me` (note 1).
  void Take(long first, std::size_t me) {
    try {
      for (long k = first + static_cast<long>(me);; k += 2) {
        if (!reads.AwaitTurn(k)) return;  // note 2
        // After the last read the other thread has no read to make: its wait ends when
        // the scans stop (note 5).
        if (read(me)) reads.Advance(k + 1);
        if (!scans.AwaitTurn(k)) return;  // note 3
        if (!scan(me)) break;
        scans.Advance(k + 1);
      }
    } catch (...) {
      // Only a scan throws (note 4).
      if (!failed.exchange(true)) failure = std::current_exception();
    }
    Stop();
  }
};

}  // namespace

bool MayTakeTurns() { return platform::FileOperationsMayInterleave(); }

bool ReadAndScanInTurns(long first, const std::function<bool(std::size_t)>& read,
                        const std::function<bool(std::size_t)>& scan) {
  // With one processor the threads would only take turns at it, and their waits spin.
  if (std::thread::hardware_concurrency() < 2) return false;
  Taking taking(first, read, scan);
  std::thread other;
  try {
    other = std::thread([&taking, first] { taking.Take(first, 1); });
  } catch (const std::system_error&) {
    return false;
  }
  taking.Take(first, 0);
  other.join();
  if (taking.failure) std::rethrow_exception(taking.failure);
  return true;
}

}  // namespace kestrix
