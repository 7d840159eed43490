#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "read_ahead.h"

namespace kestrix {

namespace {

class Ring final : public ReadAheadThread {
 public:
  Ring(std::size_t slots, std::function<bool(std::size_t)> read)
      : read_(std::move(read)), done_(slots, false) {}

  ~Ring() override {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Start() { thread_ = std::thread([this] { Run(); }); }

  void WaitFor(std::size_t slot) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_[slot]; });
  }

  void GiveBack(std::size_t slot) override {
    {
      const std::lock_guard lock(mutex_);
      done_[slot] = false;
    }
    changed_.notify_all();
  }

 private:
  void Run() {
    for (std::size_t slot = 0;; slot = (slot + 1) % done_.size()) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !done_[slot]; });
        if (stop_) return;
      }
      // The slot is the thread's alone until it is marked done.
      const bool more = read_(slot);
      {
        const std::lock_guard lock(mutex_);
        done_[slot] = true;
      }
      changed_.notify_all();
      if (!more) return;
    }
  }

  std::function<bool(std::size_t)> read_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> done_;  // under mutex_: read and not yet given back
  bool stop_ = false;       // under mutex_
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ReadAheadThread> StartReadAhead(std::size_t slots,
                                                std::function<bool(std::size_t slot)> read) {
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
