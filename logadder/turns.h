// Two threads that take turns with the node log: each reads into a buffer of its own and
// then scans what it read; the reads come one after another and so do the scans, both in
// the log's order. So one thread's read overlaps the other's scan, and each scan finds
// its bytes in the cache of the processor that copied them there. The rules the two keep
// are the notes at the top of turns.cpp.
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
// `scan(me)` scans that read and says whether the log goes on. `read` never throws
// (note 4); a scan that throws ends the turns, and the first failure is thrown on from
// here once both threads are done. Gives false, having read nothing, where the machine
// has one processor, a thread cannot be started now or the build has no threads.
bool ReadAndScanInTurns(long first, const std::function<bool(std::size_t me)>& read,
                        const std::function<bool(std::size_t me)>& scan);

}  // namespace kestrix
