#include "dos_text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kestrix {

constexpr std::size_t kPage = 4096;

PageBuffer::PageBuffer(std::size_t size)
    : data(static_cast<char*>(
          ::operator new[]((size + kPage - 1) / kPage * kPage, std::align_val_t{kPage}))) {}
PageBuffer::~PageBuffer() { ::operator delete[](data, std::align_val_t{kPage}); }

// --- Reading --------------------------------------------------------------------------

namespace {

bool EndsLine(char c) { return c == '\r' || c == '\n' || c == kCtrlZ; }

}  // namespace

// Eight bytes at a time: text is mostly bytes above 0x1A, and a word without any byte below
// 0x1B holds no line end.
const char* FindLineEnd(const char* p, const char* stop) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  while (stop - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (((word - kOnes * 0x1B) & ~word & kHighBits) != 0) break;
    p += 8;
  }
  while (p < stop && !EndsLine(*p)) ++p;
  return p;
}

// --- Appending ------------------------------------------------------------------------

DosTextAppender::DosTextAppender(std::uint16_t unit, std::size_t buffer_size)
    : unit_(unit), size_(std::max<std::size_t>(buffer_size, 1)), buffer_(size_) {}

void DosTextAppender::Open(std::string_view name) {
  name_.Assign(name);
  if (platform::OrdinaryFileExists(name_.View())) {
    OpenExisting();
    return;
  }
  const int created = platform::CreateNew(name_.View(), file_.Out());
  // Made meanwhile by another program: it is added to like any file that was there.
  if (created != 0 && platform::OrdinaryFileExists(name_.View())) {
    OpenExisting();
    return;
  }
  CheckFile(created, At(kCreate));
  base_length_ = 0;
}

void DosTextAppender::OpenExisting() {
  CheckFile(platform::OpenForReadWrite(name_.View(), file_.Out()), At(kOpen));
  const platform::Handle h = file_.get();
  std::int64_t length = 0;
  CheckFile(platform::FileLength(h, &length), At(kLength));
  const std::int64_t tail_start = std::max<std::int64_t>(length - std::int64_t{kTailBlock}, 0);
  CheckFile(platform::SeekFile(h, tail_start), At(kSeekTail));

  char tail[kTailBlock];
  std::size_t n = 0;
  for (;;) {
    std::size_t got = 0;
    CheckFile(platform::ReadFile(h, tail + n, kTailBlock - n, &got), At(kReadTail));
    if (got == 0) break;
    n += got;
    if (n == kTailBlock) break;
  }

  std::int64_t end = tail_start + static_cast<std::int64_t>(n);
  if (const void* z = std::memchr(tail, kCtrlZ, n)) {
    end = tail_start + (static_cast<const char*>(z) - tail);
    CheckFile(platform::CutFile(h, end), At(kCut));
    ConfirmCut(end);
  }
  PrepareEnd(end, end > tail_start ? tail[end - tail_start - 1] : '\n', tail_start);
}

void DosTextAppender::OpenCutAt(std::string_view name, std::int64_t length) {
  name_.Assign(name);
  CheckFile(platform::OpenForReadWrite(name_.View(), file_.Out()), At(kOpen));
  std::int64_t now = 0;
  CheckFile(platform::FileLength(file_.get(), &now), At(kLength));
  // A file someone has shortened meanwhile is not padded out again.
  length = std::min(length, now);
  CheckFile(platform::CutFile(file_.get(), length), At(kCut));
  ConfirmCut(length);
  PrepareEnd(length, '\n', length);
}

void DosTextAppender::ConfirmCut(std::int64_t length) {
  std::int64_t now = 0;
  CheckFile(platform::FileLength(file_.get(), &now), At(kLength));
  if (!cut_not_taken_) {
    if (now != length) throw RunError{platform::kDiskWriteError, At(kCut)};
    return;
  }
  // Where a copy can stand in, the file is also closed and its length read back (on DOS,
  // as the directory has it), then opened again to be written.
  bool took = now == length;
  if (took) {
    CheckFile(file_.CloseCut(name_.View(), length, &took), At(kCut));
  } else {
    CheckFile(file_.Close(), At(kCut));
  }
  if (!took) cut_not_taken_(length);
  CheckFile(platform::OpenForReadWrite(name_.View(), file_.Out()), At(kOpen));
}

// Positions for writing at `end`, noting whether the last line still needs its line end.
// The last byte is `last_in_tail` when it lies after `tail_start`, else it is read.
void DosTextAppender::PrepareEnd(std::int64_t end, char last_in_tail, std::int64_t tail_start) {
  const platform::Handle h = file_.get();
  base_length_ = end;
  char last = last_in_tail;
  if (end <= tail_start && end > 0) {
    // Not among the bytes read: a Ctrl-Z opened the tail block, or the file was cut.
    CheckFile(platform::SeekFile(h, end - 1), At(kSeekLastByte));
    std::size_t got = 0;
    CheckFile(platform::ReadFile(h, &last, 1, &got), At(kReadLastByte));
    if (got != 1) throw RunError{platform::kGeneralFailure, At(kReadLastByte)};
  }
  needs_line_end_ = last != '\r' && last != '\n';
  CheckFile(platform::SeekFile(h, end), At(kSeekEnd));
}

void DosTextAppender::StartWriting() {
  if (wrote_) return;
  wrote_ = true;
  if (needs_line_end_) Write("\r\n");
}

char* DosTextAppender::Space(std::size_t size) {
  StartWriting();
  if (size > size_) return nullptr;
  if (size > size_ - used_) Flush();
  return buffer_.get() + used_;
}

void DosTextAppender::Write(std::string_view text) {
  StartWriting();
  // The file is written only where a text given here ends, never inside one: a run
  // stopped dead leaves no half record.
  if (text.size() > size_ - used_) Flush();
  if (text.size() > size_) {
    WriteNow(text.data(), text.size());
    return;
  }
  std::memcpy(buffer_.get() + used_, text.data(), text.size());
  used_ += text.size();
}

void DosTextAppender::WriteNow(const char* data, std::size_t size) {
  CheckFile(platform::WriteFile(file_.get(), data, size), At(kWrite));
  written_ += static_cast<std::int64_t>(size);
}

void DosTextAppender::Flush() {
  const std::size_t n = std::exchange(used_, 0);
  if (n > 0) WriteNow(buffer_.get(), n);
}

void DosTextAppender::Close(bool sync) {
  Flush();
  if (sync) CheckFile(platform::SyncFile(file_.get()), At(kSync));
  // A write the disk took and then dropped (DOSBox on a full host disk) shows only here.
  CheckFile(file_.CloseWritten(name_.View(), base_length_ + written_), At(kClose));
}

bool DosTextAppender::Undo() noexcept {
  used_ = 0;
  if (base_length_ < 0) return true;
  // Closed (or a failed close): the records may be on disk all the same.
  if (!file_.IsOpen() && platform::OpenForReadWrite(name_.View(), file_.Out()) != 0) return false;
  // Nothing more can be reported: the failure that brought us here is the one shown.
  const std::int64_t length = std::exchange(base_length_, -1);
  std::int64_t now = -1;
  bool took = false;
  // Cut only when there is something to cut: a full disk may fail even a cut to the
  // length the file has (Wine's does).
  if (platform::FileLength(file_.get(), &now) != 0 ||
      (now != length && (platform::CutFile(file_.get(), length) != 0 ||
                         platform::FileLength(file_.get(), &now) != 0))) {
    (void)file_.Close();
    return false;
  }
  if (now == length) {
    if (platform::SyncFile(file_.get()) != 0) {
      (void)file_.Close();
      return false;
    }
    if (file_.CloseCut(name_.View(), length, &took) != 0) return false;
  } else {
    (void)file_.Close();
  }
  if (took) return true;
  // Taken and not made: the stand-in puts the file back, or the caller's journal stays.
  if (!cut_not_taken_) return false;
  try {
    cut_not_taken_(length);
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace kestrix
