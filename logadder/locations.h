// Units of the run-time error line's location "UUUU:SSSS". kstadd.1 and KESTRIX.DOC list
// every one.
#pragma once

#include <cstdint>

#include "common/run_error.h"

namespace kestrix {

inline constexpr std::uint16_t kDriverUnit = 0x0001;
inline constexpr std::uint16_t kScannerUnit = 0x0002;
inline constexpr std::uint16_t kDataFileUnit = 0x0003;
// The lock on KESTRIX.DAT and the journal, with DataFileLock's sites.
inline constexpr std::uint16_t kJournalUnit = 0x0004;

inline constexpr Location kConsoleOutput{kDriverUnit, 0x0010};
inline constexpr Location kOpenNodeLog{kDriverUnit, 0x0020};
inline constexpr Location kCloseNodeLog{kDriverUnit, 0x0030};
inline constexpr Location kNodeLogLength{kDriverUnit, 0x0040};
inline constexpr Location kReadNodeLog{kScannerUnit, 0x0010};

}  // namespace kestrix
