#include "read_ahead.h"

namespace kestrix {

// This build has no threads: each read is made when the scan comes to it.
std::unique_ptr<ReadAheadThread> StartReadAhead(std::size_t, std::function<bool(std::size_t)>) {
  return nullptr;
}

}  // namespace kestrix
