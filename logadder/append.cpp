#include "append.h"

#include "common/on_failure.h"
#include "locations.h"

namespace kestrix {

DataFileAppend::DataFileAppend(const Console& console)
    : records_(kDataFileUnit), lock_(kJournalUnit, console, /*mid_line=*/true) {
  // Not whole yet, so the destructor would not take the run back.
  const OnFailure take_back([this] { TakeBack(); });
  records_.WhereCutNotTaken([this](std::int64_t length) { lock_.CopyBack(length); });
  // The Ctrl-Z cut, before any journal (append rule 2).
  records_.Open(kDataFileName);
  lock_.WriteJournal(records_.BaseLength());
}

DataFileAppend::~DataFileAppend() {
  // Committed, a run can still fail in its closing lines (append rule 4).
  if (!committed_ || std::uncaught_exceptions() > unwinding_) TakeBack();
}

// The records whole on the disk before the journal goes (append rule 3).
void DataFileAppend::Commit() {
  records_.Close(/*sync=*/true);
  lock_.RemoveJournal();
  committed_ = true;
}

// A cut that fails leaves the journal, if there still is one (lock rule 5; append rule 5).
void DataFileAppend::TakeBack() noexcept {
  if (records_.Undo()) lock_.DropJournal();
}

}  // namespace kestrix
