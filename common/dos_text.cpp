#include "dos_text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kestrix {

constexpr std::size_t kPage = 4096;

PageBuffer::PageBuffer(std::size_t size)
    : data(static_cast<char*>(::operator new[]((size + kPage - 1) / kPage * kPage,
                                                std::align_val_t{kPage}))) {}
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

namespace {

// The last CR or LF in [begin, end), or nullptr.
// Searched from the end: a buffer of text lines has one just before its end.
const char* LastLineEnd(const char* begin, const char* end) {
  while (end > begin) {
    --end;
    if (*end == '\r' || *end == '\n') return end;
  }
  return nullptr;
}

// Where `marker` first stands in text, or npos. The marker is short: each candidate is
// compared in place rather than through a library call.
std::size_t Find(std::string_view text, std::string_view marker) {
  if (marker.empty()) return 0;
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  while (static_cast<std::size_t>(end - p) >= marker.size()) {
    p = static_cast<const char*>(
        std::memchr(p, marker[0], static_cast<std::size_t>(end - p) - marker.size() + 1));
    if (p == nullptr) return std::string_view::npos;
    std::size_t i = 1;
    while (i < marker.size() && p[i] == marker[i]) ++i;
    if (i == marker.size()) return static_cast<std::size_t>(p - text.data());
    ++p;
  }
  return std::string_view::npos;
}

// Where the line holding `at` starts, given that `begin` starts a line.
const char* LineStart(const char* begin, const char* at) {
  while (at > begin && at[-1] != '\r' && at[-1] != '\n') --at;
  return at;
}

}  // namespace

DosTextReader::DosTextReader(platform::Handle file, Location where, std::size_t buffer_size)
    : file_(file),
      where_(where),
      size_(std::max<std::size_t>(buffer_size, 1)),
      buffer_(size_) {}

bool DosTextReader::Fill() {
  if (at_eof_) return false;
  std::size_t got = 0;
  CheckFile(platform::ReadFile(file_, buffer_.get(), size_, &got), where_);
  pos_ = 0;
  end_ = got;
  // Once the file has said it is at its end it is not asked again.
  at_eof_ = got == 0;
  whole_lines_end_ = 0;
  if (!at_eof_ && std::memchr(buffer_.get(), kCtrlZ, got) == nullptr) {
    if (const char* last = LastLineEnd(buffer_.get(), buffer_.get() + got)) {
      whole_lines_end_ = static_cast<std::size_t>(last + 1 - buffer_.get());
    }
  }
  return !at_eof_;
}

void DosTextReader::ConsumeLfAfterCr() {
  if (!after_cr_) return;
  if (pos_ == end_ && !Fill()) return;
  after_cr_ = false;
  if (buffer_[pos_] == '\n') ++pos_;
}

bool DosTextReader::AtEnd() {
  ConsumeLfAfterCr();
  if (pos_ == end_ && !Fill()) return true;
  return buffer_[pos_] == kCtrlZ;
}

void DosTextReader::EndLineAt(const char* end) {
  pos_ = static_cast<std::size_t>(end - buffer_.get());
  if (*end == kCtrlZ) return;  // left in place: the file stands at its end
  ++pos_;
  after_cr_ = *end == '\r';
}

std::string_view DosTextReader::ReadLine() {
  ConsumeLfAfterCr();
  if (pos_ == end_ && !Fill()) return {};
  const char* const start = buffer_.get() + pos_;
  const char* const stop = buffer_.get() + end_;
  const char* const end = FindLineEnd(start, stop);
  if (end != stop) {
    EndLineAt(end);
    return {start, std::min<std::size_t>(static_cast<std::size_t>(end - start), 255)};
  }
  // The line runs past the buffer: what is kept of it is gathered.
  gathered_.Assign({start, static_cast<std::size_t>(stop - start)});
  pos_ = end_;
  while (Fill()) {
    const char* const more = buffer_.get();
    const char* const more_end = FindLineEnd(more, more + end_);
    gathered_.Append({more, static_cast<std::size_t>(more_end - more)});
    pos_ = static_cast<std::size_t>(more_end - more);
    if (more_end != more + end_) {
      EndLineAt(more_end);
      break;
    }
  }
  return gathered_.View();
}

std::string_view DosTextReader::RawBlock() {
  after_cr_ = false;
  if (pos_ == end_ && !Fill()) return {};
  const std::string_view block(buffer_.get() + pos_, end_ - pos_);
  pos_ = end_;
  return block;
}

bool DosTextReader::NextLineWith(std::string_view marker, std::string_view* line) {
  for (;;) {
    if (AtEnd()) return false;
    // Here a line starts. Where the buffer holds whole lines and no Ctrl-Z, the lines
    // before the first marker are passed over at once; the rest is read line by line.
    if (pos_ < whole_lines_end_) {
      const char* const begin = buffer_.get() + pos_;
      const std::string_view whole_lines(begin, whole_lines_end_ - pos_);
      const std::size_t found = Find(whole_lines, marker);
      if (found == std::string_view::npos) {
        pos_ = whole_lines_end_;
        after_cr_ = buffer_[pos_ - 1] == '\r';
        continue;
      }
      pos_ = static_cast<std::size_t>(LineStart(begin, begin + found) - buffer_.get());
    }
    *line = ReadLine();
    if (Find(*line, marker) != std::string_view::npos) return true;
  }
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
  PrepareEnd(length, '\n', length);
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
    CheckFile(platform::WriteFile(file_.get(), text.data(), text.size()), At(kWrite));
    return;
  }
  std::memcpy(buffer_.get() + used_, text.data(), text.size());
  used_ += text.size();
}

void DosTextAppender::Flush() {
  const std::size_t n = std::exchange(used_, 0);
  if (n > 0) CheckFile(platform::WriteFile(file_.get(), buffer_.get(), n), At(kWrite));
}

void DosTextAppender::Close(bool sync) {
  Flush();
  if (sync) CheckFile(platform::SyncFile(file_.get()), At(kSync));
  CheckFile(file_.Close(), At(kClose));
}

bool DosTextAppender::Undo() noexcept {
  used_ = 0;
  if (base_length_ < 0) return true;
  // Closed (or a failed close): the records may be on disk all the same.
  if (!file_.IsOpen() && platform::OpenForReadWrite(name_.View(), file_.Out()) != 0) return false;
  // Nothing more can be reported: the failure that brought us here is the one shown.
  const bool cut = platform::CutFile(file_.get(), base_length_) == 0 &&
                   platform::SyncFile(file_.get()) == 0;
  (void)file_.Close();
  base_length_ = -1;
  return cut;
}

}  // namespace kestrix
