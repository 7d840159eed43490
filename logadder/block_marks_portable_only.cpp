// The scan on a machine whose vector units this program does not use: the portable way
// alone.
#include "block_marks.h"

namespace kestrix {

std::span<const ScanPath> ScanPaths() { return {&kPortableScan, 1}; }

}  // namespace kestrix
