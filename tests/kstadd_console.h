// What kstadd shows on a redirected console (no colour codes), as the tests expect it.
#pragma once

#include <string>

namespace kestrix::testing {

inline const std::string kKstaddBanner =
    "\n"
    "Kestrix Log Adder v1.00\xCE\x93 - Copyright (c) 2026 The Kestrix Developers\n"
    "\n"
    "Syntax: KSTADD <NODE>\n"
    "Example to process node 1 log file, VERI_1.LOG: \"KSTADD 1\"\n";

// The banner and the progress line up to where the scan starts.
inline std::string KstaddProgress(const std::string& node) {
  return kKstaddBanner + "\nAdding new data from veri VERI_" + node + ".LOG file...";
}

}  // namespace kestrix::testing
