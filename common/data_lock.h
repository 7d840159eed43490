// KESTRIX.DAT shared between nodes: the lock every program that writes it or takes it away
// holds, and the journal that takes back a kstadd run that stopped midway, however it
// stopped. The rules they keep are numbered in logadder/append.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "console.h"
#include "platform/platform.h"
#include "run_error.h"

namespace kestrix {

inline constexpr char kDataFileName[] = "KESTRIX.DAT";
inline constexpr char kLockFileName[] = "KESTRIX.LCK";
inline constexpr char kJournalName[] = "KESTRIX.JNL";
// Written whole first and then renamed (rule 2 in logadder/append.h).
inline constexpr char kJournalTempName[] = "KESTRIX.JN$";
// What KESTRIX.DAT is cut back to, copied, where a cut does not take (rule 3a).
inline constexpr char kDataCopyName[] = "KESTRIX.DA$";

// How long a program waits for the lock: KESTRIX_LOCK_WAIT seconds (0 to 3600), else 60.
long LockWaitMilliseconds();

// The journal's one line, and its reading: nothing but that line is a journal.
std::string_view FormatJournal(std::int64_t length, char (&text)[40]);
bool ParseJournal(std::string_view text, std::int64_t* length);

// Holds the lock from construction to destruction (rules 1 and 6 in logadder/append.h).
// Failures throw RunError at locations in `unit`; a journal that cannot be read throws
// JournalDamaged.
class DataFileLock {
 public:
  enum Site : std::uint16_t {
    kTakeLock = 0x0010,
    kWaitForLock = 0x0020,
    kOpenJournal = 0x0030,
    kReadJournal = 0x0040,
    kCloseJournal = 0x0050,
    kOpenData = 0x0060,
    kDataLength = 0x0070,
    kCutData = 0x0080,
    kSyncData = 0x0090,
    kCloseData = 0x00A0,
    kRemoveJournal = 0x00B0,
    kSyncDirectory = 0x00C0,
    // The copy that stands in for a cut of KESTRIX.DAT that did not take (rule 3a).
    kRemoveCopy = 0x0120,
    kCreateCopy = 0x0130,
    kReadData = 0x0140,
    kWriteCopy = 0x0150,
    kSyncCopy = 0x0160,
    kCloseCopy = 0x0170,
    kRenameCopy = 0x0180,
    // Only kstadd writes a journal.
    kCreateJournal = 0x00D0,
    kWriteJournal = 0x00E0,
    kSyncJournal = 0x00F0,
    kCloseNewJournal = 0x0100,
    kRenameJournal = 0x0110,
  };

  // Waits for the lock, then takes back what a journal left behind says was not done
  // (rule 3). A wait of more than a second, and a take-back, are told on `console` in a
  // line of their own; `mid_line` when the cursor stands after text of the run's.
  DataFileLock(std::uint16_t unit, const Console& console, bool mid_line = false);
  DataFileLock(const DataFileLock&) = delete;
  DataFileLock& operator=(const DataFileLock&) = delete;

  // KESTRIX.DAT is to go back to `length` should the run stop (rule 2).
  void WriteJournal(std::int64_t length);
  // The commit's last step (rule 4).
  void RemoveJournal();
  // After a failed run has cut KESTRIX.DAT back itself (rule 5). Never throws.
  void DropJournal() noexcept;
  // Puts KESTRIX.DAT's first `length` bytes in its place through KESTRIX.DA$, for a cut
  // that the file system took and did not make (rule 3a); the caller has closed
  // KESTRIX.DAT. Only a failure throws, RunError: a break waits for the caller's next
  // file operation, as a failed run's take-back must not stop halfway.
  void CopyBack(std::int64_t length) const;

 private:
  Location At(Site site) const { return {unit_, site}; }
  void TakeBackStoppedRun();
  void FinishCopy();
  // Cuts the open KESTRIX.DAT to `length` and closes it, the cut confirmed or copied.
  void CutData(platform::File& data, std::int64_t length) const;

  // A member, so that the lock goes also when the constructor fails after taking it.
  struct HeldLock {
    ~HeldLock();
    platform::Handle handle = platform::kNoHandle;
  };

  // A line of its own, however the cursor stands.
  void Tell(std::string_view line);

  std::uint16_t unit_;
  const Console& console_;
  bool mid_line_;
  HeldLock lock_;
  bool journal_written_ = false;
};

}  // namespace kestrix
