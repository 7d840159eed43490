#include "turns.h"

namespace kestrix {

// This build has no threads: each read is made when the scan comes to it.
bool MayTakeTurns() { return false; }

bool ReadAndScanInTurns(long, const std::function<bool(std::size_t)>&,
                        const std::function<bool(std::size_t)>&) {
  return false;
}

}  // namespace kestrix
