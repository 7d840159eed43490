// One kstadd run's records added to KESTRIX.DAT, all or nothing however the run ends. The
// rules it keeps, with DataFileLock (common/data_lock.h), which every program that writes
// KESTRIX.DAT or takes it away holds:
//
//  1. Nothing touches KESTRIX.DAT or its journal without the lock: other nodes may be
//     adding to it, or COLLECT or ZAP taking it away, right now. The lock is on
//     KESTRIX.LCK, a file made for it and removed with it, so that the lock never has to
//     follow KESTRIX.DAT through a rename.
//  2. The journal is in force before the first record. KESTRIX.JNL holds the length
//     KESTRIX.DAT had: it is written whole to KESTRIX.JN$, synced, renamed, and the
//     directory synced, so that it is never half there and is found after a power cut
//     before any record can be lost in one. A KESTRIX.JN$ left over was never in force.
//     The journal is closed and its length read back before the rename: a journal the
//     disk took and dropped would take nothing back.
//  3. While KESTRIX.JNL is there, KESTRIX.DAT may hold records of a run that is not
//     final. Whoever takes the lock next cuts KESTRIX.DAT back to the journal's length
//     (a file no longer than that cannot hold them) before anything else, removes the
//     journal and syncs the directory; one stopped before that does it all again. A
//     journal that cannot be read stops the run with KESTRIX.DAT as it is: a person has
//     to look at it.
//     a. Every cut of KESTRIX.DAT (this one, the Ctrl-Z cut, rule 5's) is confirmed by
//        the length after it, on the open file and, on DOS, read back once it is
//        closed. Where the file system took the cut and did not make it, the part to
//        keep is copied to KESTRIX.DA$, synced, its length read back, and renamed over
//        KESTRIX.DAT; the journal stays in force until then.
//     b. Before anything else, even the journal, the lock holder finishes a copy: a
//        KESTRIX.DA$ beside KESTRIX.DAT may be half made and is removed; one alone is
//        whole, as KESTRIX.DAT goes only in the rename that puts it there (DOS removes
//        the old file first), and is renamed into place.
//     c. The take-back is told only once KESTRIX.DAT has the journal's length.
//  4. The commit: the records are written, synced, KESTRIX.DAT closed and its length
//     read back before the journal is removed, and the directory is synced after. A
//     file shorter than what was written (a disk that takes writes and drops them) is a
//     disk write error, and the run fails. From the removal on the records stay.
//  5. A run that fails or is broken off before its closing lines are shown takes back
//     every record it added, committed or not, so that running again neither loses nor
//     doubles a call; its cut is confirmed or copied as rule 3a says. It drops its
//     journal only once KESTRIX.DAT is as before; should that fail, the journal stays
//     and the next lock holder takes the records back.
//  6. The lock is let go only when the outcome is final: after the closing lines, or
//     after a failed run was taken back; so that a take-back cuts no other run's
//     records. A run that dies lets go with its process.
//  7. The one window: a run killed after the journal's removal but before "finished!"
//     keeps its records without having said so. It is the removal and the directory's
//     sync, and must stay no wider.
#pragma once

#include <exception>

#include "common/console.h"
#include "common/data_lock.h"
#include "common/dos_text.h"

namespace kestrix {

// Begun when made, and holding the lock until it goes (rule 6); taken back when it goes
// uncommitted, or is left by a failure even after Commit() (rule 5). Failures throw
// RunError at locations in kDataFileUnit and kJournalUnit; a damaged journal throws
// JournalDamaged.
class DataFileAppend {
 public:
  // Waits for the lock and takes back a stopped run (rules 1, 3), opens KESTRIX.DAT and
  // writes the journal (rule 2). The wait and the take-back are told on `console`, on a
  // line of their own after the run's progress text.
  explicit DataFileAppend(const Console& console);
  ~DataFileAppend();
  DataFileAppend(const DataFileAppend&) = delete;
  DataFileAppend& operator=(const DataFileAppend&) = delete;

  // Where the run's records go.
  DosTextAppender& Records() { return records_; }
  // Makes the records final (rule 4), unless the run fails before it ends (rule 5).
  void Commit();

 private:
  // Never throws: the failure that brought it here is the one shown.
  void TakeBack() noexcept;

  // First: a run without room for its buffer fails before it holds the lock.
  DosTextAppender records_;
  DataFileLock lock_;
  bool committed_ = false;
  int unwinding_ = std::uncaught_exceptions();  // those already under way when made
};

}  // namespace kestrix
