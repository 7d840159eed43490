// Where the run-time error line must point when one operation of a traced run fails, as
// the operator's table of call sites lists them. Both programs add to a DOS text file
// through the same appender, whose sites follow from the operations around it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace kestrix::testing {

// A program's own sites, "UUUU:SSSS", by the kind and target of an operation.
using Sites = std::map<std::pair<std::string, std::string>, std::string>;

// The location for operation i of `ops`: one of `sites`, or one of the appender's in
// `unit` when it works on `appended`.
inline std::string LocationOf(const std::vector<TracedOperation>& ops, std::size_t i,
                              const Sites& sites, const std::string& appended,
                              const std::string& unit) {
  const TracedOperation& op = ops[i];
  if (const auto site = sites.find({op.kind, op.target}); site != sites.end()) {
    return site->second;
  }
  const std::string unknown = "unknown operation " + op.kind + " " + op.target;
  if (op.target != appended) return unknown;
  static const std::map<std::string, std::string> kAppender = {
      {"create", "0010"}, {"open-rw", "0020"}, {"length", "0030"},  {"cut", "0060"},
      {"write", "00A0"},  {"close", "00B0"},   {"confirm", "00B0"}, {"sync", "00C0"}};
  const auto is = [&ops, &appended](std::size_t j, const char* kind) {
    return j < ops.size() && ops[j].target == appended && ops[j].kind == kind;
  };
  // A cut that a copy could stand in for is confirmed by closing the file, its length
  // read back, and opening it again: that close is the cut's.
  if (op.kind == "close" || op.kind == "confirm") {
    std::size_t next = i + 1;
    while (is(next, "close") || is(next, "confirm")) ++next;
    if (is(next, "open-rw")) return unit + ":0060";
  }
  if (const auto site = kAppender.find(op.kind); site != kAppender.end()) {
    return unit + ":" + site->second;
  }
  // The tail block is sought right after the length and then read, in one read or more;
  // the last byte is sought and read when the tail block does not hold it (after a cut,
  // and the length that confirms it); the end is sought to write there.
  const auto opening_length = [&is](std::size_t j) {
    return j > 0 && is(j, "length") && !is(j - 1, "cut");
  };
  if (op.kind == "seek") {
    if (!is(i + 1, "read")) return unit + ":0090";
    return unit + (opening_length(i - 1) ? ":0040" : ":0070");
  }
  if (op.kind == "read") {
    std::size_t seek = i;
    while (seek > 0 && !is(seek, "seek")) --seek;
    return unit + (is(seek, "seek") && opening_length(seek - 1) ? ":0050" : ":0080");
  }
  return unknown;
}

}  // namespace kestrix::testing
