// KESTRIX.DAT: one line month/day/year,hour per call, appended in DOS text form.
#pragma once

#include "common/call_record.h"
#include "common/data_lock.h"
#include "common/dos_text.h"

namespace kestrix {

void WriteCallRecord(DosTextAppender& data_file, const CallRecord& record);

}  // namespace kestrix
