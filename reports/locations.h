// Units of the run-time error line's location "UUUU:SSSS" in kestrix. kestrix.1 and
// KESTRIX.DOC list every one.
#pragma once

#include <cstdint>

#include "common/run_error.h"

namespace kestrix {

inline constexpr Location kConsoleWrite{0x0001, 0x0010};
inline constexpr Location kConsoleRead{0x0001, 0x0020};

inline constexpr Location kOpenSettings{0x0004, 0x0010};
inline constexpr Location kReadSettings{0x0004, 0x0020};
inline constexpr Location kCloseSettings{0x0004, 0x0030};

inline constexpr Location kOpenData{0x0005, 0x0010};
inline constexpr Location kReadData{0x0005, 0x0020};
inline constexpr Location kCloseData{0x0005, 0x0030};
inline constexpr Location kRenameData{0x0005, 0x0040};
inline constexpr Location kSyncDirectory{0x0005, 0x0050};
inline constexpr Location kOpenWork{0x0005, 0x0060};
inline constexpr Location kReadWork{0x0005, 0x0080};
inline constexpr Location kCloseWork{0x0005, 0x0090};
inline constexpr Location kRemoveWork{0x0005, 0x00A0};
// 0005:0070 and 0005:00B0 were the work file's identity, which its name now carries.
inline constexpr Location kRenameWork{0x0005, 0x00C0};
// KESTRIX.BAD is appended to with the DOS text appender's own sites in this unit.
inline constexpr std::uint16_t kBadFileUnit = 0x0003;

inline constexpr Location kCreateReport{0x0006, 0x0010};
inline constexpr Location kWriteReport{0x0006, 0x0020};
inline constexpr Location kSyncReport{0x0006, 0x0030};
inline constexpr Location kCloseReport{0x0006, 0x0040};
inline constexpr Location kRenameReport{0x0006, 0x0050};
// The old report's files, kept as copies (DAILY.TX~ ...) until the new ones are all in
// place, so that a report is replaced whole or not at all.
inline constexpr Location kOpenOldReport{0x0006, 0x0060};
inline constexpr Location kReadOldReport{0x0006, 0x0070};
inline constexpr Location kCloseOldReport{0x0006, 0x0080};
inline constexpr Location kCreateCopy{0x0006, 0x0090};
inline constexpr Location kWriteCopy{0x0006, 0x00A0};
inline constexpr Location kSyncCopy{0x0006, 0x00B0};
inline constexpr Location kCloseCopy{0x0006, 0x00C0};
inline constexpr Location kRemoveCopy{0x0006, 0x00D0};

// The lock on KESTRIX.DAT and the journal of a stopped kstadd, with DataFileLock's sites.
inline constexpr std::uint16_t kDataLockUnit = 0x0008;

inline constexpr Location kRemoveOldBackup{0x0007, 0x0010};
inline constexpr Location kRenameBackup{0x0007, 0x0020};
// ZAP's copy is on the disk, and so is its new name, before anything is erased.
inline constexpr Location kOpenZapCopy{0x0007, 0x0030};
inline constexpr Location kSyncZapCopy{0x0007, 0x0040};
inline constexpr Location kCloseZapCopy{0x0007, 0x0050};
inline constexpr Location kSyncBackupDirectory{0x0007, 0x0060};
inline constexpr Location kRenameLeftCopy{0x0007, 0x0070};
// The copy's first page, which says how long SQLite made it.
inline constexpr Location kReadZapCopy{0x0007, 0x0080};

}  // namespace kestrix
