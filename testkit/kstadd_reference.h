// What kstadd should write, worked out the plain way: the whole node log and the old
// KESTRIX.DAT in memory and one obvious loop over each. The scanner's tests and the fuzz
// target hold the real log adder to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrix::testing {

// The records one scan of `node_log` gives, each as month/day/year,hour CR LF.
std::string ReferenceRecords(std::string_view node_log);

// KESTRIX.DAT after appending `records` to `prior` (nullopt: there was no file).
std::string ReferenceDataFile(const std::optional<std::string>& prior, std::string_view records);

}  // namespace kestrix::testing
