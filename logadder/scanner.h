// Finds the calls in a node log: a line holding ten hyphens carries the date, the line
// after it the hour. The log is read as DOS text: a line ends at a CR, a CR LF or a lone
// LF; a Ctrl-Z ends the file; a line keeps its first 255 characters, the rest skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "block_marks.h"
#include "common/dos_text.h"
#include "node_log_reader.h"
#include "platform/platform.h"

namespace kestrix {

// The size of the node log's read buffer unless the caller gives one.
inline constexpr std::size_t kNodeLogBufferSize = 128 * 1024;

// Reads the node log to its end and writes one record per call to the data file. `path`
// is the way to scan (the tests run every one); by default the fastest this machine has.
// Gives the log offset of the Ctrl-Z that ended the log, where one did.
std::optional<std::int64_t> ScanNodeLog(platform::Handle node_log, DosTextAppender& data_file,
                                        std::size_t buffer_size = kNodeLogBufferSize,
                                        const ScanPath& path = ScanPaths().front(),
                                        TurnsAfter turns = kTurnsOnLongLogs);

}  // namespace kestrix
