// DOS text files: lines end with CR LF when written, Ctrl-Z marks the end.
#pragma once

#include <cstddef>
#include <cstdint>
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
  char& operator[](std::size_t i) const { return data[i]; }
  char* data;
};

// A line keeps its first 255 characters; the rest of it is skipped.
inline constexpr std::size_t kLineKept = 255;
using Line = ShortString<kLineKept>;

// The first CR, LF or Ctrl-Z in [p, stop), or stop.
const char* FindLineEnd(const char* p, const char* stop);

// Reads a DOS text file front to back through a fixed buffer. A line ends at a CR, a CR
// LF, or a lone LF; a Ctrl-Z ends the file and is never read past; a line keeps its
// first 255 characters and the rest of it is skipped. A failed read throws RunError at
// `where`.
class DosTextReader {
 public:
  static constexpr std::size_t kDefaultBufferSize = 128 * 1024;

  DosTextReader(platform::Handle file, Location where,
                std::size_t buffer_size = kDefaultBufferSize);

  // True when no bytes are left or the next one is a Ctrl-Z.
  bool AtEnd();
  // The line's first 255 characters, valid until the next call; at the end of the file
  // this gives an empty line.
  std::string_view ReadLine();
  // Reads lines until one holds `marker` (at most 255 characters, no line end in it)
  // within its first 255 characters, and gives that one; false at the end of the file.
  // The same as a loop of AtEnd() and ReadLine(), but lines without the marker are
  // passed over in the buffer, not read one by one.
  bool NextLineWith(std::string_view marker, std::string_view* line);
  // The bytes from here on, a buffer at a time, read as they are (a Ctrl-Z does not end
  // them); empty at the end of the file.
  std::string_view RawBlock();

 private:
  bool Fill();
  void ConsumeLfAfterCr();
  // Moves past the CR, LF or Ctrl-Z at `end`, which lies in the buffer.
  void EndLineAt(const char* end);

  platform::Handle file_;
  Location where_;
  std::size_t size_;
  PageBuffer buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_eof_ = false;
  bool after_cr_ = false;  // an LF directly after a CR belongs to the same line end
  // For the buffer as filled: one past its last line end when it holds no Ctrl-Z, else 0.
  std::size_t whole_lines_end_ = 0;
  Line gathered_;  // a line that runs past the end of the buffer
};

// The size of the tail block in which an appender looks for a Ctrl-Z.
inline constexpr std::size_t kTailBlock = 128;

// Adds text to a DOS text file: creates it when there is no ordinary file of that name,
// or opens it and cuts it at the first Ctrl-Z of its last 128 bytes. A file whose last
// line has no line end gets CR LF before the first text of the run. Failures throw
// RunError with locations in `unit`.
//
// A run is all or nothing: Undo() cuts the file back to the length it had right after
// opening, even after Close().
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
  // Writes what is buffered and closes the file; `sync` makes it survive a power cut.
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

  std::uint16_t unit_;
  std::size_t size_;
  PageBuffer buffer_;
  std::size_t used_ = 0;
  Line name_;
  platform::File file_;
  std::int64_t base_length_ = -1;  // -1 until opened
  bool needs_line_end_ = false;
  bool wrote_ = false;
};

}  // namespace kestrix
