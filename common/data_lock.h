// KESTRIX.DAT shared between nodes: the lock that every program that writes it or takes
// it away holds (kstadd, COLLECT, ZAP), and the journal that takes back a kstadd run that
// stopped midway, however it stopped. The rules they keep, cited as "lock rule N"; what a
// kstadd run adds to them is in logadder/append.h ("append rule N").
//
//  1. Nothing changes KESTRIX.DAT, its journal or KESTRIX.DA$ without the lock (CHECK,
//     which only looks, does without): other nodes may be adding to it, or COLLECT or ZAP
//     taking it away, right now. The lock is on KESTRIX.LCK, a file made for it and
//     removed with it, so that the lock never has to follow KESTRIX.DAT through a rename.
//  2. The journal is in force before the first record. KESTRIX.JNL holds the length
//     KESTRIX.DAT had: it is written whole to KESTRIX.JN$, synced, closed and its length
//     read back (a journal the disk took and dropped would take nothing back), renamed,
//     and the directory synced, so that it is never half there and is found after a power
//     cut before any record can be lost in one. A KESTRIX.JN$ left over was never in
//     force, and the next lock holder removes it.
//  3. While KESTRIX.JNL is there, KESTRIX.DAT may hold records of a run that is not
//     final. Whoever takes the lock next cuts KESTRIX.DAT back to the journal's length (a
//     file no longer than that cannot hold them) before anything else, removes the
//     journal and syncs the directory; one stopped before that does it all again. A
//     journal that cannot be read stops the run with KESTRIX.DAT as it is
//     (JournalDamaged): a person has to look at it.
//     a. Every cut of KESTRIX.DAT (this one, kstadd's Ctrl-Z cut, a failed run's
//        take-back) is confirmed by the length after it, on the open file and, on DOS,
//        read back once it is closed. Where the file system took the cut and did not
//        make it, the part to keep is copied to KESTRIX.DA$, synced, its length read
//        back, and renamed over KESTRIX.DAT; a journal stays in force until then.
//     b. Before anything else, even the journal, the lock holder finishes a copy: a
//        KESTRIX.DA$ beside KESTRIX.DAT may be half made and is removed; one alone is
//        whole, as KESTRIX.DAT goes only in the rename that puts it there (DOS removes
//        the old file first), and is renamed into place.
//     c. The take-back is told only once KESTRIX.DAT has the journal's length.
//  4. The journal's removal, and the directory's sync after it, end its force: from then
//     on no other lock holder takes back anything KESTRIX.DAT holds. Only the run that
//     wrote the records still may, while it holds the lock (append rule 4).
//  5. A run that has cut KESTRIX.DAT back to the journal's length itself drops the
//     journal; one whose cut failed leaves it in force, and the next lock holder takes
//     the records back by rule 3. A journal that stays where KESTRIX.DAT is already as
//     it says is harmless: rule 3 then cuts nothing.
//  6. The lock is let go when the holder's outcome is final (append rule 6 for kstadd;
//     COLLECT and ZAP hold it for the whole command), and with the process of a holder
//     that dies.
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
// Written whole first and then renamed (lock rule 2).
inline constexpr char kJournalTempName[] = "KESTRIX.JN$";
// What KESTRIX.DAT is cut back to, copied, where a cut does not take (lock rule 3a).
inline constexpr char kDataCopyName[] = "KESTRIX.DA$";

// How long a program waits for the lock: KESTRIX_LOCK_WAIT seconds (0 to 3600), else 60.
long LockWaitMilliseconds();

// The journal's one line, and its reading: nothing but that line is a journal.
std::string_view FormatJournal(std::int64_t length, char (&text)[40]);
bool ParseJournal(std::string_view text, std::int64_t* length);

// Holds the lock from construction to destruction (lock rules 1 and 6).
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
    // The copy that stands in for a cut of KESTRIX.DAT that did not take (lock rule 3a).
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

  // Waits for the lock, then finishes a copy and takes back what a journal left behind
  // says was not done (lock rules 3b, 3). A wait of more than a second, and a take-back,
  // are told on `console` in a line of their own; `mid_line` when the cursor stands after
  // text of the run's.
  DataFileLock(std::uint16_t unit, const Console& console, bool mid_line = false);
  DataFileLock(const DataFileLock&) = delete;
  DataFileLock& operator=(const DataFileLock&) = delete;

  // KESTRIX.DAT is to go back to `length` should the run stop (lock rule 2).
  void WriteJournal(std::int64_t length);
  // The commit's last step (lock rule 4).
  void RemoveJournal();
  // After a failed run has cut KESTRIX.DAT back itself (lock rule 5). Never throws.
  void DropJournal() noexcept;
  // Puts KESTRIX.DAT's first `length` bytes in its place through KESTRIX.DA$, for a cut
  // that the file system took and did not make (lock rule 3a); the caller has closed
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
