// Two threads that take turns with the node log, each reading into a buffer of its own
// and then scanning what it read. The rules they keep are the notes at the top of
// turns.cpp.
#pragma once

#include <cstddef>
#include <functional>

namespace kestrix {

// Whether the log may be read and scanned in turns: the build has threads (the DOS build
// has none and links turns_one_thread.cpp) and the platform lets file operations come
// from two threads.
bool MayTakeTurns();

// From the log's read `first` on, which is even, `read(me)` makes the next read into
// buffer `me` (0 or 1, the read's number modulo 2) and says whether another may follow;
// `scan(me)` scans that read and says whether the log goes on. `read` never throws; what
// a scan throws is thrown on from here (notes 4 and 5). Gives false, having read
// nothing, where the machine has one processor, a thread cannot be started now or the
// build has no threads.
bool ReadAndScanInTurns(long first, const std::function<bool(std::size_t me)>& read,
                        const std::function<bool(std::size_t me)>& scan);

}  // namespace kestrix
