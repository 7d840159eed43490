#include "data_lock.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "counted.h"
#include "on_failure.h"

namespace kestrix {

namespace {

constexpr long kDefaultWaitSeconds = 60;
constexpr long kLongestWaitSeconds = 3600;
constexpr std::string_view kJournalPrefix = "KESTRIX.DAT=";
constexpr std::string_view kJournalEnd = "\r\n";
constexpr std::size_t kLongestJournal = 40;
constexpr long kQuietWaitMilliseconds = 1000;
constexpr std::size_t kCopyBuffer = 32 * 1024;

// A failure only: a break is acted on at the caller's next file operation.
void Must(int code, Location where) {
  if (code != 0) throw RunError{code, where};
}

}  // namespace

long LockWaitMilliseconds() {
  long seconds = kDefaultWaitSeconds;
  if (const char* text = std::getenv("KESTRIX_LOCK_WAIT")) {
    const std::string_view value(text);
    long given = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), given);
    // The whole value must be a number in range: "90" gives 90000 ms, while "90s", "-5", "3601"
    // and an empty value keep the default of 60000.
    if (error == std::errc() && end == value.data() + value.size() && !value.empty() &&
        given >= 0 && given <= kLongestWaitSeconds) {
      seconds = given;
    }
  }
  return seconds * 1000;
}

// The result points into the caller's array and has no terminator; 1234 gives "KESTRIX.DAT=1234"
// and CR LF, 18 bytes.
std::string_view FormatJournal(std::int64_t length, char (&text)[40]) {
  std::memcpy(text, kJournalPrefix.data(), kJournalPrefix.size());
  char* const digits = text + kJournalPrefix.size();
  char* end = std::to_chars(digits, text + sizeof text - kJournalEnd.size(), length).ptr;
  std::memcpy(end, kJournalEnd.data(), kJournalEnd.size());
  end += kJournalEnd.size();
  return {text, static_cast<std::size_t>(end - text)};
}

bool ParseJournal(std::string_view text, std::int64_t* length) {
  // The prefix ends in "=" and the ending is CR LF, so the two cannot overlap and both can be cut
  // off.
  if (!text.starts_with(kJournalPrefix) || !text.ends_with(kJournalEnd)) return false;
  text.remove_prefix(kJournalPrefix.size());
  text.remove_suffix(kJournalEnd.size());
  // Digits only, as FormatJournal writes them: no sign, no blank, no leading zero.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // With digits alone left, only a number too big for 64 bits fails here, and `*length` then keeps
  // its old value.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *length);
  return error == std::errc() && end == text.data() + text.size();
}

// Let go whenever the holder goes, also when its constructor fails (lock rule 6).
DataFileLock::HeldLock::~HeldLock() {
  if (handle != platform::kNoHandle) platform::ReleaseLock(kLockFileName, handle);
}

DataFileLock::DataFileLock(std::uint16_t unit, const Console& console, bool mid_line)
    : unit_(unit), console_(console), mid_line_(mid_line) {
  const long wait = LockWaitMilliseconds();
  // A wait this short passes unnoticed; a longer one must not look like a hang.
  const long quiet = std::min(wait, kQuietWaitMilliseconds);
  bool timed_out = false;
  int taken = platform::TakeLock(kLockFileName, quiet, &lock_.handle, &timed_out);
  // By default 1000 ms pass silently and 59000 follow after the message. A limit of 1000 ms or
  // less gets no second try, nor does a failure other than a timeout.
  if (taken != 0 && timed_out && wait > quiet) {
    Tell("Waiting for another run to finish with KESTRIX.DAT...");
    taken = platform::TakeLock(kLockFileName, wait - quiet, &lock_.handle, &timed_out);
  }
  CheckFile(taken, At(timed_out ? kWaitForLock : kTakeLock));
  // Before the holder does anything else (lock rule 3).
  TakeBackStoppedRun();
}

void DataFileLock::Tell(std::string_view line) {
  // Ends the run's unfinished line once; clearing the flag keeps a second message from leaving an
  // empty line.
  if (mid_line_) console_.EndLine();
  mid_line_ = false;
  console_.Line(line);
}

void DataFileLock::TakeBackStoppedRun() {
  // A KESTRIX.JN$ left over was never in force (lock rule 2).
  if (platform::OrdinaryFileExists(kJournalTempName)) {
    CheckFile(platform::RemoveFile(kJournalTempName), At(kRemoveJournal));
  }
  // Even before the journal (lock rule 3b).
  FinishCopy();
  if (!platform::OrdinaryFileExists(kJournalName)) return;
  char text[kLongestJournal + 1];
  std::size_t n = 0;
  {
    platform::File journal;
    CheckFile(platform::OpenForReading(kJournalName, journal.Out()), At(kOpenJournal));
    for (;;) {
      std::size_t got = 0;
      CheckFile(platform::ReadFile(journal.get(), text + n, sizeof text - n, &got),
                At(kReadJournal));
      if (got == 0) break;
      n += got;
      if (n == sizeof text) break;
    }
    CheckFile(journal.Close(), At(kCloseJournal));
  }
  std::int64_t length = 0;
  if (n > kLongestJournal || !ParseJournal({text, n}, &length)) throw JournalDamaged{};

  std::int64_t cut = 0;
  if (platform::OrdinaryFileExists(kDataFileName)) {
    platform::File data;
    CheckFile(platform::OpenForReadWrite(kDataFileName, data.Out()), At(kOpenData));
    std::int64_t now = 0;
    CheckFile(platform::FileLength(data.get(), &now), At(kDataLength));
    // No longer than the journal says: nothing of the stopped run's is in it (lock rule 3).
    if (now > length) {
      CutData(data, length);
      cut = now - length;
    } else {
      CheckFile(data.Close(), At(kCloseData));
    }
  }
  CheckFile(platform::RemoveFile(kJournalName), At(kRemoveJournal));
  CheckFile(platform::SyncDirectoryOf(kJournalName), At(kSyncDirectory));
  // Once it is done for good: a run stopped before this does it again and tells it then
  // (lock rule 3c).
  if (cut > 0) {
    Tell("KESTRIX.DAT cut back by " + Counted(cut, "byte", "bytes") + " to " +
         std::to_string(length) + ": a run that was stopped had added them.");
  }
}

// Lock rule 3b: a KESTRIX.DA$ beside KESTRIX.DAT may be half made; one alone is whole.
void DataFileLock::FinishCopy() {
  if (!platform::OrdinaryFileExists(kDataCopyName)) return;
  if (platform::OrdinaryFileExists(kDataFileName)) {
    CheckFile(platform::RemoveFile(kDataCopyName), At(kRemoveCopy));
  } else {
    CheckFile(platform::RenameFile(kDataCopyName, kDataFileName), At(kRenameCopy));
  }
  CheckFile(platform::SyncDirectoryOf(kDataFileName), At(kSyncDirectory));
}

void DataFileLock::CutData(platform::File& data, std::int64_t length) const {
  CheckFile(platform::CutFile(data.get(), length), At(kCutData));
  // The length on the open file, then (on DOS) as the directory has it once closed (lock
  // rule 3a).
  std::int64_t now = 0;
  CheckFile(platform::FileLength(data.get(), &now), At(kDataLength));
  bool took = now == length;
  if (took) {
    CheckFile(platform::SyncFile(data.get()), At(kSyncData));
    CheckFile(data.CloseCut(kDataFileName, length, &took), At(kCloseData));
  } else {
    CheckFile(data.Close(), At(kCloseData));
  }
  if (!took) CopyBack(length);
}

void DataFileLock::CopyBack(std::int64_t length) const {
  {
    // Half a copy is removed; the next lock holder removes one left all the same.
    const OnFailure tidy([] { (void)platform::RemoveFile(kDataCopyName); });
    platform::File from;
    platform::File to;
    Must(platform::OpenForReading(kDataFileName, from.Out()), At(kOpenData));
    Must(platform::CreateNew(kDataCopyName, to.Out()), At(kCreateCopy));
    const auto buffer = std::make_unique<char[]>(kCopyBuffer);
    for (std::int64_t left = length; left > 0;) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::int64_t>(left, static_cast<std::int64_t>(kCopyBuffer)));
      std::size_t got = 0;
      Must(platform::ReadFile(from.get(), buffer.get(), want, &got), At(kReadData));
      // Shorter than it was a moment ago: nothing that holds the lock does that.
      if (got == 0) throw RunError{platform::kGeneralFailure, At(kReadData)};
      Must(platform::WriteFile(to.get(), buffer.get(), got), At(kWriteCopy));
      left -= static_cast<std::int64_t>(got);
    }
    Must(platform::SyncFile(to.get()), At(kSyncCopy));
    Must(to.CloseWritten(kDataCopyName, length), At(kCloseCopy));
    Must(from.Close(), At(kCloseData));
  }
  // Whole and on the disk before KESTRIX.DAT goes (lock rule 3b).
  Must(platform::RenameFile(kDataCopyName, kDataFileName), At(kRenameCopy));
  Must(platform::SyncDirectoryOf(kDataFileName), At(kSyncDirectory));
}

void DataFileLock::WriteJournal(std::int64_t length) {
  char buffer[40];
  const std::string_view text = FormatJournal(length, buffer);
  journal_written_ = true;
  platform::File journal;
  CheckFile(platform::CreateNew(kJournalTempName, journal.Out()), At(kCreateJournal));
  CheckFile(platform::WriteFile(journal.get(), text.data(), text.size()), At(kWriteJournal));
  CheckFile(platform::SyncFile(journal.get()), At(kSyncJournal));
  // A journal the disk dropped would take back nothing: it must hold its line (lock rule 2).
  CheckFile(journal.CloseWritten(kJournalTempName, static_cast<std::int64_t>(text.size())),
            At(kCloseNewJournal));
  CheckFile(platform::RenameFile(kJournalTempName, kJournalName), At(kRenameJournal));
  // Before any record (lock rule 2).
  CheckFile(platform::SyncDirectoryOf(kJournalName), At(kSyncDirectory));
}

// From here on no other lock holder takes the records back (lock rule 4).
void DataFileLock::RemoveJournal() {
  CheckFile(platform::RemoveFile(kJournalName), At(kRemoveJournal));
  // Cleared only after the removal has passed its check; if that throws, DropJournal still tries.
  journal_written_ = false;
  CheckFile(platform::SyncDirectoryOf(kJournalName), At(kSyncDirectory));
}

void DataFileLock::DropJournal() noexcept {
  // Does nothing unless WriteJournal was begun. How far that got decides which name the journal
  // has, so both are looked for.
  if (!journal_written_) return;
  journal_written_ = false;
  // Nothing more can be reported: the failure that brought us here is the one shown. A
  // journal that stays is harmless, as KESTRIX.DAT is already as it says (lock rule 5).
  if (platform::OrdinaryFileExists(kJournalTempName)) (void)platform::RemoveFile(kJournalTempName);
  if (platform::OrdinaryFileExists(kJournalName)) (void)platform::RemoveFile(kJournalName);
  (void)platform::SyncDirectoryOf(kJournalName);
}

}  // namespace kestrix
