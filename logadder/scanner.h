// Finds the calls in a node log: a line holding ten hyphens carries the date, the line
// after it the hour.
#pragma once

#include <cstddef>

#include "block_marks.h"
#include "common/dos_text.h"
#include "platform/platform.h"

namespace kestrix {

// Reads the node log to its end and writes one record per call to the data file, by the
// DOS text rules of DosTextReader. `path` is the way to scan (the tests run every one);
// by default the fastest this machine has.
void ScanNodeLog(platform::Handle node_log, DosTextAppender& data_file,
                 std::size_t buffer_size = DosTextReader::kDefaultBufferSize,
                 const ScanPath& path = ScanPaths().front());

}  // namespace kestrix
