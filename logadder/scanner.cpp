#include "scanner.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "data_file.h"
#include "node_log_reader.h"

namespace kestrix {

namespace {

constexpr auto kMarker = static_cast<std::ptrdiff_t>(kMarkerLength);
// The last column (counted from 0) a marker may start at and still lie wholly within
// the characters a line keeps.
constexpr std::ptrdiff_t kLastMarkerColumn = static_cast<std::ptrdiff_t>(kLineKept) - kMarker;
// The end of the log before the buffer, kept in front of it: a marker found near the
// buffer's start needs its line's start, at most kLastMarkerColumn + 1 bytes back. It
// lies in the page before the read's bytes, which stay on a page of their own.
constexpr std::int64_t kHistory = 512;
constexpr std::size_t kFront = 4096;

// A marker may start up to kMarker - 1 bytes before the buffer (Take looks at a run
// again whole), and the first block up to a block before that.
static_assert(kHistory >= (kMarker - 1) + (kLastMarkerColumn + 1),
              "kHistory must reach a line's start from a marker that began in the read "
              "before: keep more with a longer line or marker");
static_assert(kFront >= static_cast<std::size_t>(kHistory) &&
                  kFront >= (kMarkerLength - 1) + (kBlock - 1),
              "kFront must hold the history and the first block in front of the buffer");
static_assert(kSeparatorKept <= kLineKept, "the date fields must lie within what a line keeps");

// The characters of `kField` in `line`, as many as the line has: the field rule on a line
// kept in a fixed array, copied whole, which needs no call.
template <LogField kField, std::size_t M>
void TakeField(ShortString<kField.width>& field, const ShortString<M>& line) {
  static_assert(kField.End() <= M, "a line is kept up to the end of its last field");
  constexpr std::size_t kFirst = kField.column;
  std::memcpy(field.chars.data(), line.chars.data() + kFirst - 1, kField.width);
  field.length = static_cast<std::uint8_t>(
      line.length >= kFirst ? std::min<std::size_t>(kField.width, line.length - kFirst + 1) : 0);
}

// The characters of `kField` in a line that holds all of them.
template <LogField kField>
void WholeField(ShortString<kField.width>& field, const char* line) {
  std::memcpy(field.chars.data(), line + kField.column - 1, kField.width);
  field.length = static_cast<std::uint8_t>(kField.width);
}

// A whole call is looked for in the two blocks from its separator line's start.
constexpr auto kWindow = static_cast<std::ptrdiff_t>(2 * kBlock);

// Bit i of the words: byte i from a line's start ends a line.
struct LineEndsAt {
  std::uint64_t low;   // bytes 0 to 63
  std::uint64_t high;  // bytes 64 to 127
  // The first line end at or after byte `i`, or kWindow.
  std::ptrdiff_t FirstFrom(std::ptrdiff_t i) const {
    if (i < 64) {
      if (const std::uint64_t rest = low >> i << i; rest != 0) return std::countr_zero(rest);
      return high != 0 ? 64 + std::countr_zero(high) : kWindow;
    }
    if (i >= kWindow) return kWindow;
    const std::uint64_t rest = high >> (i - 64) << (i - 64);
    return rest != 0 ? 64 + std::countr_zero(rest) : kWindow;
  }
};
static_assert(kBlock == 64, "LineEndsAt keeps a block's line ends as a 64-bit word");

// Adds the start of [p, stop) to `kept`, as much as it has room for. Where the buffer
// holds that room's worth from p (up to `limit`), all of it is copied, which needs no
// call; only the characters of the line count.
template <std::size_t N>
void Keep(ShortString<N>& kept, const char* p, const char* stop, const char* limit) {
  if (kept.length == 0 && limit - p >= static_cast<std::ptrdiff_t>(N)) {
    std::memcpy(kept.chars.data(), p, N);
    kept.length = static_cast<std::uint8_t>(std::min<std::ptrdiff_t>(N, stop - p));
    return;
  }
  kept.Append({p, static_cast<std::size_t>(stop - p)});
}

// The search goes a block at a time and stops only where a block may hold a marker or a
// Ctrl-Z; only there does it look at runs of hyphens and, at a marker, back to the line's
// start. Lines are read one by one only for a call: the separator line, for its date,
// and the hour line.
class Scanner {
 public:
  Scanner(DosTextAppender& data_file, const ScanPath& path) : data_file_(data_file), path_(path) {}

  // Scans the next read of the log; false once a Ctrl-Z has ended it.
  bool Scan(const NodeLogRead& read);
  // At the end of the log.
  void End();
  // The log offset of the Ctrl-Z that ended the log, where one did.
  std::optional<std::int64_t> CtrlZ() const {
    if (!ended_) return std::nullopt;
    return OffsetOf(p_);
  }

 private:
  enum class Mode { kSearch, kSeparatorLine, kHourLine, kRestOfLine };

  // Where the byte at `offset` in the log lies in memory: in the buffer or the history
  // before it.
  const char* At(std::int64_t offset) const { return data_ + (offset - base_); }
  std::int64_t OffsetOf(const char* p) const { return base_ + (p - data_); }

  void Take(const NodeLogRead& read);
  void Search();
  void AtMarker(const char* start, const char* floor);
  bool WholeCallAt(const char* line, const char* start);
  void SeparatorLine();
  void EndSeparatorLineAt(const char* stop);
  void HourLine();
  void RestOfLine();
  void StartSearch(const char* line);
  void WriteCall();

  DosTextAppender& data_file_;
  const ScanPath& path_;
  // The last read's bytes, on a page of their own; the first blocks may start before the
  // log, and what they hold there is never used.
  const char* data_ = nullptr;
  const char* end_ = nullptr;
  const char* p_ = nullptr;   // the next byte to look at
  std::int64_t base_ = 0;     // the log offset of data_
  std::int64_t history_ = 0;  // bytes of the log kept before data_
  bool ended_ = false;        // at a Ctrl-Z, where p_ stays

  Mode mode_ = Mode::kSearch;
  // Where the search began: the byte before ends a line, or this is the log's start.
  std::int64_t floor_ = 0;
  bool after_cr_ = false;  // an LF first in the hour line belongs to the line end before
  ShortString<kSeparatorKept> separator_;  // as much of the separator line as the date needs
  ShortString<kHourKept> hour_;            // and of the hour line
};

bool Scanner::Scan(const NodeLogRead& read) {
  Take(read);
  while (!ended_ && p_ != end_) {
    switch (mode_) {
      case Mode::kSearch:
        Search();
        break;
      case Mode::kSeparatorLine:
        SeparatorLine();
        break;
      case Mode::kHourLine:
        HourLine();
        break;
      case Mode::kRestOfLine:
        RestOfLine();
        break;
    }
  }
  return !ended_;
}

void Scanner::End() {
  // The hour line is taken whatever it holds, even at the end of the log.
  if (mode_ == Mode::kSeparatorLine || mode_ == Mode::kHourLine) WriteCall();
}

void Scanner::Take(const NodeLogRead& read) {
  base_ += end_ - data_;
  data_ = read.data;
  end_ = data_ + read.size;
  history_ = static_cast<std::int64_t>(read.history);
  p_ = data_;
  // A run of hyphens that went on to the end of the last read is looked at again whole:
  // fewer than a marker of it lie before, or it would have been settled there.
  if (mode_ == Mode::kSearch) p_ = At(std::max(floor_, base_ - (kMarker - 1)));
}

// Where a marker starts in a block: bit i, when bytes i to i + kMarker - 1 are hyphens.
// Runs of 2, 4, 8 and then 8 + 2, on the block's bits with those after it above them.
std::uint64_t MarkerStarts(const BlockMarks& marks) {
  // Each step adds the run it is shifted by: 1 + 1, + 2, + 4, then + the saved 2.
  static_assert(1 + 1 + 2 + 4 + 2 == kMarker,
                "MarkerStarts must build runs as long as the marker: change its steps with it");
  std::uint64_t low = marks.hyphens;
  std::uint64_t high = marks.hyphens_after;
  const auto run = [](std::uint64_t& low, std::uint64_t& high, std::uint64_t of_low,
                      std::uint64_t of_high, int k) {
    low &= of_low >> k | of_high << (64 - k);
    high &= of_high >> k;
  };
  run(low, high, low, high, 1);
  const std::uint64_t two_low = low, two_high = high;
  run(low, high, low, high, 2);
  run(low, high, low, high, 4);
  run(low, high, two_low, two_high, 8);
  return low;
}

void Scanner::Search() {
  // Runs of hyphens end at a line end, so none reaches back past floor_; the history
  // holds more than any look back from here needs.
  const char* const floor = At(std::max(floor_, base_ - history_));
  const char* const from = p_;
  // Blocks on a grid from the page-aligned read target; the first may start before
  // `from`, and what lies there was dealt with before.
  constexpr auto kSize = static_cast<std::ptrdiff_t>(kBlock);
  const std::ptrdiff_t into_block = ((from - data_) % kSize + kSize) % kSize;
  const char* block = from - into_block;
  for (;;) {
    BlockMarks marks;
    block = path_.next_marked(block, end_, &marks);
    const bool last = end_ - block < kSize;
    if (last) {
      if (block == end_) break;
      marks = MarksOf(block, end_);
    }
    // A marker holds a group, in this block or the next; one that starts in a block
    // passed over ends in this one, and starts in its last kGroup - 1 bytes.
    static_assert(kMarkerLength - (kGroup - 1) >= kGroup,
                  "a marker that starts in a block's last kGroup - 1 bytes must fill the next "
                  "one's first group, where Search finds it: make the groups smaller with it");
    std::uint64_t starts = MarkerStarts(marks);
    const char* start = nullptr;
    if (block > from && (marks.groups & 1) != 0 && block[-1] == kMarkerByte) {
      start = block - 1;
      while (start > floor && start[-1] == kMarkerByte) --start;
      if (std::countr_one(marks.hyphens) + (block - start) < kMarker) start = nullptr;
    }
    if (block < from) {
      starts &= ~std::uint64_t{0} << into_block;
      marks.ctrl_z &= ~std::uint64_t{0} << into_block;
    }
    // Nothing after a Ctrl-Z counts.
    if (marks.ctrl_z != 0) starts &= (marks.ctrl_z & -marks.ctrl_z) - 1;
    if (start == nullptr && starts != 0) start = block + std::countr_zero(starts);
    if (start != nullptr) {
      AtMarker(start, floor);
      return;
    }
    if (marks.ctrl_z != 0) {
      p_ = block + std::countr_zero(marks.ctrl_z);
      ended_ = true;
      return;
    }
    if (last) break;
    block += kSize;
  }
  p_ = end_;
}

// A marker starts at `start`: a separator line if it lies within the characters its line
// keeps. The line's start is at most kLastMarkerColumn + 1 bytes back, within the
// history.
void Scanner::AtMarker(const char* start, const char* floor) {
  // Most separator lines start with their marker.
  const char* line = start;
  if (start != floor && start[-1] != '\r' && start[-1] != '\n') {
    const char* const limit =
        start - floor > kLastMarkerColumn + 1 ? start - (kLastMarkerColumn + 1) : floor;
    const char* const line_end = path_.last_line_end(limit, start);
    line = line_end != nullptr ? line_end + 1 : limit;
  }
  if (start - line > kLastMarkerColumn) {
    // Too far into the line, and so is every later run in it.
    mode_ = Mode::kRestOfLine;
    p_ = start + kMarker;
    return;
  }
  if (end_ - line >= kWindow && WholeCallAt(line, start)) return;
  mode_ = Mode::kSeparatorLine;
  separator_ = {};
  hour_ = {};
  // Nothing from the line's start to the marker's end ends the line.
  const char* const stop = path_.line_end(start + kMarker, end_);
  Keep(separator_, line, stop, end_);
  EndSeparatorLineAt(stop);
}

// Most calls are a separator line and an hour line that both end within a few blocks of
// the separator line's start, with all of their fields: such a call is taken from where
// it lies, its line ends found from one look at those blocks. Anything else goes the
// long way, which gives the same record.
bool Scanner::WholeCallAt(const char* line, const char* start) {
  const LineEndsAt ends{path_.line_ends(line), path_.line_ends(line + kBlock)};
  const std::ptrdiff_t separator_end = ends.FirstFrom(start + kMarker - line);
  if (separator_end < static_cast<std::ptrdiff_t>(kSeparatorKept) || separator_end >= kWindow ||
      line[separator_end] == kCtrlZ) {
    return false;
  }
  std::ptrdiff_t hour_line = separator_end + 1;
  if (line[separator_end] == '\r' && hour_line < kWindow && line[hour_line] == '\n') ++hour_line;
  const std::ptrdiff_t hour_end = ends.FirstFrom(hour_line);
  if (hour_end >= kWindow || hour_end - hour_line < static_cast<std::ptrdiff_t>(kHourKept)) {
    return false;
  }
  CallRecord call;
  WholeField<kDayField>(call.day, line);
  WholeField<kMonthField>(call.month, line);
  WholeField<kYearField>(call.year, line);
  WholeField<kHourField>(call.hour, line + hour_line);
  ReplaceMonthName(call.month);
  WriteCallRecord(data_file_, call);
  if (line[hour_end] == kCtrlZ) {
    p_ = line + hour_end;
    ended_ = true;
  } else {
    StartSearch(line + hour_end + 1);
  }
  return true;
}

void Scanner::SeparatorLine() {
  const char* const stop = path_.line_end(p_, end_);
  Keep(separator_, p_, stop, end_);
  EndSeparatorLineAt(stop);
}

void Scanner::EndSeparatorLineAt(const char* stop) {
  p_ = stop;
  if (stop == end_) return;
  if (*stop == kCtrlZ) {
    WriteCall();
    ended_ = true;
    return;
  }
  after_cr_ = *stop == '\r';
  ++p_;
  mode_ = Mode::kHourLine;
  if (p_ != end_) HourLine();
}

void Scanner::HourLine() {
  if (after_cr_) {
    after_cr_ = false;
    if (*p_ == '\n' && ++p_ == end_) return;
  }
  const char* const stop = path_.line_end(p_, end_);
  Keep(hour_, p_, stop, end_);
  p_ = stop;
  if (stop == end_) return;
  WriteCall();
  if (*stop == kCtrlZ) {
    ended_ = true;
    return;
  }
  StartSearch(stop + 1);
}

void Scanner::RestOfLine() {
  const char* const stop = path_.line_end(p_, end_);
  p_ = stop;
  if (stop == end_) return;
  if (*stop == kCtrlZ) {
    ended_ = true;
    return;
  }
  StartSearch(stop + 1);
}

void Scanner::StartSearch(const char* line) {
  mode_ = Mode::kSearch;
  p_ = line;
  floor_ = OffsetOf(line);
}

void Scanner::WriteCall() {
  CallRecord call;
  TakeField<kDayField>(call.day, separator_);
  TakeField<kMonthField>(call.month, separator_);
  TakeField<kYearField>(call.year, separator_);
  TakeField<kHourField>(call.hour, hour_);
  ReplaceMonthName(call.month);
  WriteCallRecord(data_file_, call);
}

}  // namespace

std::optional<std::int64_t> ScanNodeLog(platform::Handle node_log, DosTextAppender& data_file,
                                        std::size_t buffer_size, const ScanPath& path,
                                        TurnsAfter turns) {
  // On two threads the scans go on with the scanner and the appender from either; the
  // turns hand them over (note 3 in turns.cpp).
  Scanner scanner(data_file, path);
  ReadNodeLog(node_log, buffer_size, static_cast<std::size_t>(kHistory), kFront, turns,
              [&](const NodeLogRead& read) {
                if (read.size != 0) return scanner.Scan(read);
                scanner.End();
                return false;
              });
  return scanner.CtrlZ();
}

}  // namespace kestrix
