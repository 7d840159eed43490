// read_sieve: reads a node log as kstadd does and only sieves it, the floor under
// kstadd's scan.
//
//   read_sieve LOG
//
// The log comes through kstadd's own reader (its buffer size, history and read-ahead)
// and the fastest scan path passes over it block after block, stopping at each block
// with a group of hyphens or a Ctrl-Z only to count it and go on. Nothing is looked at
// further and no record is written, so the time is what kstadd would take if finding
// its calls cost nothing beyond the sieve. Prints "MARKED_BLOCKS PATH_NAME"; the count
// keeps the compiler from dropping the sieve. Exits 1 when the log cannot be opened or
// read, 2 on a usage error.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/run_error.h"
#include "logadder/block_marks.h"
#include "logadder/node_log_reader.h"
#include "logadder/scanner.h"
#include "platform/platform.h"

namespace {

// As the scanner keeps them: the history a marker's line start may need, and the page
// in front of each read that holds it.
constexpr std::size_t kHistory = 512;
constexpr std::size_t kFront = 4096;

std::uint64_t SieveLog(platform::Handle log, const kestrix::ScanPath& path) {
  kestrix::NodeLogReader reader(log, kestrix::kNodeLogBufferSize, kHistory, kFront,
                                kestrix::ReadAhead::kWherePossible);
  std::uint64_t marked = 0;
  for (;;) {
    const kestrix::NodeLogRead read = reader.Next();
    if (read.size == 0) return marked;
    const char* const end = read.data + read.size;
    kestrix::BlockMarks marks;
    for (const char* b = read.data;;) {
      b = path.next_marked(b, end, &marks);
      if (end - b < static_cast<std::ptrdiff_t>(kestrix::kBlock)) break;
      ++marked;
      b += kestrix::kBlock;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_sieve LOG\n");
    return 2;
  }
  platform::File log;
  if (const int code = platform::OpenForReading(argv[1], log.Out()); code != 0) {
    std::fprintf(stderr, "read_sieve: cannot open %s: error %d\n", argv[1], code);
    return 1;
  }
  const kestrix::ScanPath& path = kestrix::ScanPaths().front();
  std::uint64_t marked = 0;
  try {
    marked = SieveLog(log.get(), path);
  } catch (const kestrix::RunError& error) {
    std::fprintf(stderr, "read_sieve: cannot read %s: %s\n", argv[1],
                 kestrix::RunErrorText(error).c_str());
    return 1;
  }
  std::printf("%llu %.*s\n", static_cast<unsigned long long>(marked),
              static_cast<int>(path.name.size()), path.name.data());
  return 0;
}
