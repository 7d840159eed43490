// A test build's run held right after a chosen operation (KESTRIX_FAULT=PAUSE) for as
// long as a file of the test's is there, so that what happens meanwhile happens at that
// point of the run, however fast or slow the machine.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "testkit/test_files.h"

namespace kestrix::testing {

// The pause file, and the marks the held run makes beside it: that it is held, and that
// a break has come to it since.
inline constexpr char kPause[] = ".pause";
inline constexpr char kReached[] = ".pause.reached";
inline constexpr char kBreakCame[] = ".pause.break";

// A started program; one a failed assertion leaves behind is killed and collected.
class Running {
 public:
  explicit Running(Child child) : child_(child) {}
  Running(Running&& other) noexcept : child_(other.child_), done_(other.done_) {
    other.done_ = true;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    if (done_) return;
    kill(child_.pid, SIGKILL);
    (void)testing::Finish(child_);
  }

  bool HasEnded() const { return testing::HasEnded(child_); }
  // A real signal, as a user's Ctrl-C or a shutdown sends it.
  bool Signal(int sig) const { return kill(child_.pid, sig) == 0; }
  RunResult Finish() {
    done_ = true;
    return testing::Finish(child_);
  }

 private:
  Child child_;
  bool done_ = false;
};

// Waits until `there` holds; false when the program ended first, or after kLongestWait.
template <typename There>
bool WaitUntil(const Running& program, There there) {
  const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
  while (!there()) {
    if (program.HasEnded()) return there();
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Starts a program and waits until it has got `there`. As Run() does, starts it again
// when the emulator failed to start it at all.
template <typename There>
std::optional<Running> StartUntil(const std::string& program, const RunOptions& options,
                                  There there, const std::string& where) {
  for (int attempt = 1;; ++attempt) {
    Running run(Start(program, options));
    if (WaitUntil(run, there)) return run;
    const RunResult ended = run.Finish();
    const bool never_started = UnderEmulator() && ended.exit_status == 1 && ended.output.empty();
    if (!never_started || attempt == 3) {
      ADD_FAILURE() << program << " never got " << where << ": exit status " << ended.exit_status
                    << ", signal " << ended.signal << ", output:\n"
                    << Escaped(ended.output);
      return std::nullopt;
    }
    std::fprintf(stderr, "test: %s did not start under the emulator (attempt %d); again\n",
                 program.c_str(), attempt);
  }
}

// A test build's run in `dir` held after operation `at` until Resume(dir).
inline std::optional<Running> StartPaused(const std::string& program, const TempDir& dir,
                                          std::vector<std::string> args, std::size_t at) {
  WriteBytes(dir / kPause, "");
  return StartUntil(
      program,
      {.dir = dir.path(),
       .args = std::move(args),
       .env = {{"KESTRIX_FAULT", "PAUSE"},
               {"KESTRIX_FAULT_AT", std::to_string(at)},
               {"KESTRIX_FAULT_PAUSE", kPause}}},
      [&dir] { return std::filesystem::exists(dir / kReached); },
      "to operation " + std::to_string(at));
}

// A real break to a held run; true once the program has it, so that, let go, it meets
// the break right where it was held.
inline bool BreakWhileHeld(const Running& run, const TempDir& dir, int sig = SIGINT) {
  if (!run.Signal(sig)) return false;
  return WaitUntil(run, [&dir] { return std::filesystem::exists(dir / kBreakCame); });
}

// Lets a held run go on.
inline void Resume(const TempDir& dir) {
  std::filesystem::remove(dir / kPause);
  std::filesystem::remove(dir / kReached);
  std::filesystem::remove(dir / kBreakCame);
}

}  // namespace kestrix::testing
