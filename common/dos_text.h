// DOS text files: lines end with CR LF when written, Ctrl-Z marks the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "run_error.h"
#include "short_string.h"

namespace kestrix {

inline constexpr char kCtrlZ = 0x1A;

// A file buffer on whole pages: the kernel copies into it much faster than into one that
// starts partway through a page.
struct PageBuffer {
  explicit PageBuffer(std::size_t size);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  char* get() const { return data; }
  char* data;
};

// A line keeps its first 255 characters; the rest of it is skipped.
inline constexpr std::size_t kLineKept = 255;
using Line = ShortString<kLineKept>;

// The first CR, LF or Ctrl-Z in [p, stop), or stop.
const char* FindLineEnd(const char* p, const char* stop);

// The size of the tail block in which an appender looks for a Ctrl-Z.
inline constexpr std::size_t kTailBlock = 128;

// Adds text to a DOS text file: creates it when there is no ordinary file of that name,
// or opens it and cuts it at the first Ctrl-Z of its last 128 bytes. A file whose last
// line has no line end gets CR LF before the first text of the run. Failures throw
// RunError with locations in `unit`.
//
// A run is all or nothing: Undo() cuts the file back to the length it had right after
// opening, even after Close(). Every write is confirmed on the disk by Close(), and every
// cut by the length read back after it: a file system may take either and not make it.
class DosTextAppender {
 public:
  static constexpr std::size_t kDefaultBufferSize = 64 * 1024;

  // Call sites within the unit, for the run-time error line.
  enum Site : std::uint16_t {
    kCreate = 0x0010,
    kOpen = 0x0020,
    kLength = 0x0030,
    kSeekTail = 0x0040,
    kReadTail = 0x0050,
    kCut = 0x0060,
    kSeekLastByte = 0x0070,
    kReadLastByte = 0x0080,
    kSeekEnd = 0x0090,
    kWrite = 0x00A0,
    kClose = 0x00B0,
    kSync = 0x00C0,
  };

  explicit DosTextAppender(std::uint16_t unit, std::size_t buffer_size = kDefaultBufferSize);

  // What stands in for a cut that did not take: it puts the file's first `length` bytes
  // in its place, closed, or throws. Without one such a cut is a disk write error.
  using CutNotTaken = std::function<void(std::int64_t length)>;
  void WhereCutNotTaken(CutNotTaken stand_in) { cut_not_taken_ = std::move(stand_in); }

  void Open(std::string_view name);
  // Opens an existing file cut back to `length` (when it is that long), as a later run
  // finds it after an earlier one stopped partway; the Ctrl-Z rule is not applied again.
  void OpenCutAt(std::string_view name, std::int64_t length);
  // The file's length right after opening: where this run's text begins.
  std::int64_t BaseLength() const { return base_length_; }
  void Write(std::string_view text);
  // For text made in place: where the next `size` bytes go, when the buffer can hold
  // them; the file is written exactly as by Write(). Added(size) then takes them.
  // nullptr when the text is bigger than the buffer: Write() it instead.
  char* Space(std::size_t size);
  void Added(std::size_t size) { used_ += size; }
  // Writes what is buffered and closes the file; `sync` makes it survive a power cut. A
  // file that does not hold every byte written once closed is a disk write error (101).
  void Close(bool sync = false);
  // Never throws: it runs while a failure is already on its way out. True when the file
  // is as it was, on disk.
  bool Undo() noexcept;

 private:
  Location At(Site site) const { return {unit_, site}; }
  void OpenExisting();
  void PrepareEnd(std::int64_t end, char last_in_tail, std::int64_t tail_start);
  // Before the first text of the run: CR LF after a last line that has none.
  void StartWriting();
  void Flush();
  void WriteNow(const char* data, std::size_t size);
  // After the open file was cut to `length`: confirms it, or has the stand-in make it, and
  // leaves the file open.
  void ConfirmCut(std::int64_t length);

  std::uint16_t unit_;
  std::size_t size_;
  PageBuffer buffer_;
  std::size_t used_ = 0;
  Line name_;
  platform::File file_;
  std::int64_t base_length_ = -1;  // -1 until opened
  std::int64_t written_ = 0;       // by this run, since opening
  bool needs_line_end_ = false;
  bool wrote_ = false;
  CutNotTaken cut_not_taken_;
};

}  // namespace kestrix
