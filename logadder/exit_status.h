// What kstadd returns; a failed file operation returns its error code instead.
#pragma once

namespace kestrix {

enum ExitStatus : int {
  kExitConverted = 0,
  kExitLogMissing = 1,
  kExitBreak = 255,
};

}  // namespace kestrix
