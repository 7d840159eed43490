// What the benchmark's data generators share: a seeded random source and buffered
// output to a file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace bench {

// splitmix64: the same seed gives the same data on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  unsigned Range(unsigned lo, unsigned hi) {
    return lo + static_cast<unsigned>(Next() % (static_cast<std::uint64_t>(hi) - lo + 1));
  }
  template <std::size_t N>
  std::string_view Pick(const std::string_view (&items)[N]) {
    return items[Next() % N];
  }
  bool Chance(unsigned percent) { return Next() % 100 < percent; }

 private:
  std::uint64_t state_;
};

// Writes through a 1 MiB buffer; a failed write ends the program with a message.
class BufferedOutput {
 public:
  BufferedOutput(int fd, const char* program) : fd_(fd), program_(program) {}

  void Put(const char* text, std::size_t n) {
    if (used_ + n > sizeof buffer_) Flush();
    std::memcpy(buffer_ + used_, text, n);
    used_ += n;
    written_ += n;
  }

  void Flush() {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t got = ::write(fd_, buffer_ + done, used_ - done);
      if (got < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "%s: write: %s\n", program_, std::strerror(errno));
        std::exit(1);
      }
      done += static_cast<std::size_t>(got);
    }
    used_ = 0;
  }

  std::uint64_t written() const { return written_; }

 private:
  int fd_;
  const char* program_;
  std::uint64_t written_ = 0;
  std::size_t used_ = 0;
  char buffer_[1 << 20];
};

}  // namespace bench
