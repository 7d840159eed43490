// One kstadd run's records added to KESTRIX.DAT, all or nothing however the run ends,
// under the lock and the journal of common/data_lock.h ("lock rule N"). The rules the
// append adds to those, cited as "append rule N":
//
//  1. The lock comes first, and with it the take-back of a stopped run (lock rules 1, 3);
//     then KESTRIX.DAT is opened, and then the journal written (lock rule 2) with the
//     length the file has once opened. The records come after the journal.
//  2. The Ctrl-Z cut at the opening (common/dos_text.h) comes before the journal, so no
//     journal covers it: KESTRIX.DAT is cut at the first Ctrl-Z of its last 128 bytes,
//     confirmed or copied as lock rule 3a says, and the journal holds the length after
//     the cut. Nothing ever puts those bytes back: a run that fails or stops after the
//     cut, before its journal or after, leaves KESTRIX.DAT cut there, as the run would
//     have had it gone well, and no journal or a journal of that length. A copy stopped
//     halfway is dealt with by the next lock holder (lock rule 3b), with no journal.
//  3. The commit: the records are written, synced, KESTRIX.DAT closed and its length read
//     back, and only then the journal removed and the directory synced (lock rule 4). A
//     file shorter than what was written (a disk that takes writes and drops them) is a
//     disk write error, and the run fails before the removal.
//  4. A run that fails or is broken off before its closing lines are shown takes back
//     every record it added, before the commit or after it, so that running again
//     neither loses nor doubles a call. Before the removal the journal would do it too;
//     after it no other lock holder would (lock rule 4), so the run does it itself while
//     it still holds the lock. Its cut is confirmed or copied as lock rule 3a says, and
//     its journal dropped only once KESTRIX.DAT is as before (lock rule 5).
//  5. A take-back after the journal's removal that fails (KESTRIX.DAT cannot be opened
//     again, or cut, or its length read, or the copy standing in for the cut fails)
//     leaves the records in KESTRIX.DAT with no journal to take them back. The run ends
//     with its failure's error and exit status all the same, so running it again adds
//     them a second time. It takes a failure or a break in the closing lines (or a failed
//     sync of the directory after the removal), and then a disk that fails the cut; a
//     KESTRIX.DA$ that a failed copy left is dealt with by the next lock holder (lock
//     rule 3b).
//  6. The lock is let go only when the outcome is final: after the closing lines, or
//     after a failed run was taken back (lock rule 6); so that a take-back cuts no other
//     run's records. A run that dies lets go with its process.
//  7. The one window of a run stopped dead: killed after the journal's removal but
//     before "finished!", it keeps its records without having said so. It is the removal
//     and the directory's sync, and must stay no wider.
#pragma once

#include <exception>

#include "common/console.h"
#include "common/data_lock.h"
#include "common/dos_text.h"

namespace kestrix {

// Begun when made, and holding the lock until it goes (append rule 6); taken back when it
// goes uncommitted, or is left by a failure even after Commit() (append rules 4 and 5).
// Failures throw RunError at locations in kDataFileUnit and kJournalUnit; a damaged
// journal throws JournalDamaged.
class DataFileAppend {
 public:
  // Waits for the lock and takes back a stopped run, opens KESTRIX.DAT with its Ctrl-Z
  // cut, and writes the journal (append rules 1 and 2). The wait and the take-back are
  // told on `console`, on a line of their own after the run's progress text.
  explicit DataFileAppend(const Console& console);
  ~DataFileAppend();
  DataFileAppend(const DataFileAppend&) = delete;
  DataFileAppend& operator=(const DataFileAppend&) = delete;

  // Where the run's records go.
  DosTextAppender& Records() { return records_; }
  // Makes the records final (append rule 3), unless the run fails before it ends (append
  // rule 4).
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
