// What kstadd returns; a failed file operation returns its error code instead.
#pragma once

#include "common/console.h"

namespace kestrix {

enum ExitStatus : int {
  kExitConverted = 0,
  kExitLogMissing = 1,
  kExitBreak = kExitBreakStatus,
};

}  // namespace kestrix
