// Two threads that take turns with the node log: each reads into a buffer of its own and
// then scans what it read; the reads come one after another and so do the scans, both in
// the log's order. So one thread's read overlaps the other's scan, and each scan finds
// its bytes in the cache of the processor that copied them there.
#pragma once

#include <cstddef>
#include <functional>

namespace kestrix {

// From the log's read `first` on, which is even, `read(slot)` makes the next read into
// buffer `slot` (0 or 1, the read's number modulo 2) and says whether another may follow;
// `scan(slot)` scans that read and says whether the log goes on. Either may throw: then
// the turns stop, and the first failure is thrown on from here once both threads are
// done. Gives false, having read nothing, where the build has no threads (DOS), the
// machine has one processor, or a thread cannot be started now.
bool ReadAndScanInTurns(long first, const std::function<bool(std::size_t slot)>& read,
                        const std::function<bool(std::size_t slot)>& scan);

}  // namespace kestrix
