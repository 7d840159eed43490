// The lines of a work file as COLLECT reads them, and the tally it makes of them.
//
// Nearly every line is a record kstadd wrote, and they come in long runs of the same date
// and hour. So a line start with a whole record ahead is read as a record at once, and a
// record that equals the one before is only compared and counted; every other line is
// gathered byte by byte and judged by ParseCallLine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "call_line.h"
#include "common/dos_text.h"
#include "common/short_string.h"

namespace kestrix {

// "Jan/03/1994,07": no longer line is a call.
inline constexpr std::size_t kLongestCall = 14;

// Reads the runs of records from `p` on, as long as whole records lie ahead, handing each
// run of equal ones to `run(slot, count)`; returns where the records end.
template <typename Run>
const char* ForEachRecordRun(const char* p, const char* stop, Run run) {
  while (static_cast<std::size_t>(stop - p) >= kRecordLength) {
    const std::optional<CallSlot> slot = ParseRecord(p);
    if (!slot) break;
    // Bytes 0-7 and 7-14 of the record, to compare the next ones with.
    std::uint64_t first, second;
    std::memcpy(&first, p, sizeof first);
    std::memcpy(&second, p + 7, sizeof second);
    std::int64_t count = 1;
    for (p += kRecordLength; static_cast<std::size_t>(stop - p) >= kRecordLength;
         p += kRecordLength) {
      std::uint64_t next_first, next_second;
      std::memcpy(&next_first, p, sizeof next_first);
      std::memcpy(&next_second, p + 7, sizeof next_second);
      if (next_first != first || next_second != second) break;
      ++count;
    }
    run(*slot, count);
  }
  return p;
}

// Splits bytes, given in pieces of any size, into lines ended by CR LF, CR or LF. A Ctrl-Z
// is a byte like any other, but those at the very end of the file are not part of it: an
// earlier kstadd may have left them there.
//
// The sink has Records(p, stop), offered every line start with a whole record ahead,
// which takes the records there and returns where they end; Bytes(bytes), a line's other
// bytes (in one piece or several); and End(), at each line's end.
template <typename Sink>
class LineSplitter {
 public:
  explicit LineSplitter(Sink& sink) : sink_(sink) {}

  void Feed(std::string_view piece) {
    const char* p = piece.data();
    const char* const stop = p + piece.size();
    if (p == stop) return;
    if (after_cr_ && *p == '\n') ++p;
    after_cr_ = false;
    for (;;) {
      if (!in_line_ && held_ == 0 && static_cast<std::size_t>(stop - p) >= kRecordLength) {
        p = sink_.Records(p, stop);
      }
      if (p == stop) return;
      const char* q = p;
      while (q < stop && *q != '\r' && *q != '\n' && *q != kCtrlZ) ++q;
      if (q > p) {
        if (held_ > 0) GiveHeld();
        sink_.Bytes(std::string_view(p, static_cast<std::size_t>(q - p)));
        in_line_ = true;
      }
      if (q == stop) return;
      p = q + 1;
      if (*q == kCtrlZ) {
        ++held_;
        continue;
      }
      if (held_ > 0) GiveHeld();
      sink_.End();
      in_line_ = false;
      if (*q == '\r') {
        if (p == stop) {
          after_cr_ = true;
          return;
        }
        if (*p == '\n') ++p;
      }
    }
  }

  // After the last piece: a last line without a line end ends here, Ctrl-Zs dropped.
  void Finish() {
    if (in_line_) sink_.End();
    in_line_ = false;
    held_ = 0;
  }

 private:
  // Ctrl-Z bytes followed by more of the file are part of their line.
  void GiveHeld() {
    static constexpr char kCtrlZs[16] = {kCtrlZ, kCtrlZ, kCtrlZ, kCtrlZ, kCtrlZ, kCtrlZ,
                                         kCtrlZ, kCtrlZ, kCtrlZ, kCtrlZ, kCtrlZ, kCtrlZ,
                                         kCtrlZ, kCtrlZ, kCtrlZ, kCtrlZ};
    for (; held_ > 0; held_ -= std::min(held_, sizeof kCtrlZs)) {
      sink_.Bytes(std::string_view(kCtrlZs, std::min(held_, sizeof kCtrlZs)));
    }
    in_line_ = true;
  }

  Sink& sink_;
  bool in_line_ = false;
  bool after_cr_ = false;
  std::size_t held_ = 0;  // Ctrl-Z bytes not yet known to be followed by anything
};

// What one pass over a work file found: its calls per date and hour, and its other lines.
class CallTally {
 public:
  // The rejected lines the console shows.
  static constexpr std::size_t kRejectsKept = 5;
  struct RejectedLine {
    std::int64_t line_number;
    std::string text;  // its first 255 bytes
  };

  const char* Records(const char* p, const char* stop) {
    return ForEachRecordRun(p, stop,
                            [this](CallSlot slot, std::int64_t count) { Add(slot, count); });
  }
  void Bytes(std::string_view bytes) {
    head_.Append(bytes);
    length_ += bytes.size();
  }
  void End();

  std::int64_t Lines() const { return accepted_ + rejected_; }
  std::int64_t Accepted() const { return accepted_; }
  std::int64_t Rejected() const { return rejected_; }
  const std::vector<RejectedLine>& FirstRejected() const { return first_rejected_; }
  // The calls per date, in date order; empty when there were none.
  const std::vector<DateCalls>& Dates();

 private:
  void Add(CallSlot slot, std::int64_t count);

  std::int64_t accepted_ = 0;
  std::int64_t rejected_ = 0;
  std::vector<RejectedLine> first_rejected_;
  Line head_;  // the line's first 255 bytes
  std::size_t length_ = 0;
  // A block of 24 hours per date met, in the order met; the dates change far less often
  // than the hours, so the last one's block is kept at hand.
  std::vector<DateCalls> dates_;
  std::unordered_map<std::int32_t, std::size_t> block_of_;
  std::int32_t last_day_ = 0;
  std::size_t last_block_ = static_cast<std::size_t>(-1);
  bool sorted_ = true;
};

// The lines of a work file that are not calls, as KESTRIX.BAD gets them: whole, however
// long, each with CR LF. KESTRIX.BAD is read with tools that stop at a Ctrl-Z, so one
// inside a line is written as ^Z. `Out` has Write(std::string_view).
template <typename Out>
class RejectedLines {
 public:
  explicit RejectedLines(Out& out) : out_(out) {}

  // Records are calls: nothing of them is written.
  const char* Records(const char* p, const char* stop) {
    return ForEachRecordRun(p, stop, [](CallSlot, std::int64_t) {});
  }
  // A line is known to be rejected once it is longer than any call; until then its bytes
  // are held.
  void Bytes(std::string_view bytes) {
    if (length_ <= kLongestCall && length_ + bytes.size() > kLongestCall) Shown(held_.View());
    if (length_ + bytes.size() <= kLongestCall) {
      held_.Append(bytes);
    } else {
      Shown(bytes);
    }
    length_ += bytes.size();
  }
  void End() {
    if (length_ > kLongestCall || !ParseCallLine(held_.View())) {
      if (length_ <= kLongestCall) Shown(held_.View());
      out_.Write("\r\n");
    }
    held_.Assign({});
    length_ = 0;
  }

 private:
  void Shown(std::string_view bytes) {
    for (std::size_t z = bytes.find(kCtrlZ); z != std::string_view::npos; z = bytes.find(kCtrlZ)) {
      out_.Write(bytes.substr(0, z));
      out_.Write("^Z");
      bytes.remove_prefix(z + 1);
    }
    out_.Write(bytes);
  }

  Out& out_;
  ShortString<kLongestCall> held_;
  std::size_t length_ = 0;
};

}  // namespace kestrix
