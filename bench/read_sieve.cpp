// read_sieve: reads a node log as kstadd does and only sieves it, the floor under
// kstadd's scan.
//
//   read_sieve [--when-asked] LOG
//
// The log comes through kstadd's own reader (its buffer size, history and turns;
// with --when-asked each read is made when the sieve is done with the one before)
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

std::uint64_t SieveLog(platform::Handle log, const kestrix::ScanPath& path,
                       kestrix::TurnsAfter turns) {
  // The scans take turns on two threads, one after the other: a plain count will do.
  std::uint64_t marked = 0;
  kestrix::ReadNodeLog(log, kestrix::kNodeLogBufferSize, kHistory, kFront, turns,
                       [&](const kestrix::NodeLogRead& read) {
                         const char* const end = read.data + read.size;
                         kestrix::BlockMarks marks;
                         for (const char* b = read.data;;) {
                           b = path.next_marked(b, end, &marks);
                           if (end - b < static_cast<std::ptrdiff_t>(kestrix::kBlock)) break;
                           ++marked;
                           b += kestrix::kBlock;
                         }
                         return read.size != 0;
                       });
  return marked;
}

}  // namespace

int main(int argc, char** argv) {
  const bool when_asked = argc == 3 && std::string(argv[1]) == "--when-asked";
  if (argc != 2 && !when_asked) {
    std::fprintf(stderr, "usage: read_sieve [--when-asked] LOG\n");
    return 2;
  }
  const char* const name = argv[argc - 1];
  platform::File log;
  if (const int code = platform::OpenForReading(name, log.Out()); code != 0) {
    std::fprintf(stderr, "read_sieve: cannot open %s: error %d\n", name, code);
    return 1;
  }
  const kestrix::ScanPath& path = kestrix::ScanPaths().front();
  std::uint64_t marked = 0;
  try {
    marked = SieveLog(log.get(), path, when_asked ? kestrix::kNoTurns : kestrix::kTurnsOnLongLogs);
  } catch (const kestrix::RunError& error) {
    std::fprintf(stderr, "read_sieve: cannot read %s: %s\n", name,
                 kestrix::RunErrorText(error).c_str());
    return 1;
  }
  std::printf("%llu %.*s\n", static_cast<unsigned long long>(marked),
              static_cast<int>(path.name.size()), path.name.data());
  return 0;
}
