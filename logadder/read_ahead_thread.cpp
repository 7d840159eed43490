#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "read_ahead.h"

namespace kestrix {

namespace {

// A hand-over usually comes within a buffer's scan, some microseconds: the side that waits
// for it looks at the flag for that long before it sleeps, so that the other side's
// hand-over needs no call into the kernel to wake it.
void AwaitFlag(const std::atomic<bool>& flag, bool value) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(500);
  for (;;) {
    for (int i = 0; i < 256; ++i) {
      if (flag.load() == value) return;
    }
    if (Clock::now() >= until) break;
  }
  while (flag.load() != value) flag.wait(!value);
}

// Each slot's flag says whose it is; a wait on it spins a little before it sleeps, and
// a hand-over to a side that is not asleep costs no call into the kernel.
class Ring final : public ReadAheadThread {
 public:
  Ring(std::size_t slots, std::function<bool(std::size_t)> read)
      : read_(std::move(read)), slots_(slots), read_done_(new std::atomic<bool>[slots]) {
    for (std::size_t i = 0; i < slots_; ++i) read_done_[i].store(false);
  }

  ~Ring() override {
    stop_.store(true);
    // Wakes the thread wherever it waits; it looks at stop_ before any further read.
    for (std::size_t i = 0; i < slots_; ++i) {
      read_done_[i].store(false);
      read_done_[i].notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  void Start() { thread_ = std::thread([this] { Run(); }); }

  void WaitFor(std::size_t slot) override { AwaitFlag(read_done_[slot], true); }

  void GiveBack(std::size_t slot) override {
    read_done_[slot].store(false);
    read_done_[slot].notify_all();
  }

 private:
  void Run() {
    for (std::size_t slot = 0;; slot = (slot + 1) % slots_) {
      AwaitFlag(read_done_[slot], false);
      if (stop_.load()) return;
      // The slot is the thread's alone until it is marked read.
      const bool more = read_(slot);
      read_done_[slot].store(true);
      read_done_[slot].notify_all();
      if (!more) return;
    }
  }

  std::function<bool(std::size_t)> read_;
  std::size_t slots_;
  std::unique_ptr<std::atomic<bool>[]> read_done_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ReadAheadThread> StartReadAhead(std::size_t slots,
                                                std::function<bool(std::size_t slot)> read) {
  // With one processor the thread would only take turns with the scan, and its waits
  // spin.
  if (std::thread::hardware_concurrency() < 2) return nullptr;
  auto ring = std::make_unique<Ring>(slots, std::move(read));
  try {
    ring->Start();
  } catch (const std::system_error&) {
    // Out of threads: the reads are made when the scan comes to them, as without any.
    return nullptr;
  }
  return ring;
}

}  // namespace kestrix
