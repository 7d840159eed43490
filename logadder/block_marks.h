// What the separator search needs of the node log's bytes, done 64 bytes at a time in
// whatever way the machine does fastest. A marker always holds a group, kGroup marker
// bytes that start on a multiple of kGroup from a block's start, so a block with no such
// group and no Ctrl-Z is passed over whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "data_file.h"

namespace kestrix {

inline constexpr std::size_t kBlock = 64;
// A group is a 32-bit lane, which the vector units compare in one step.
inline constexpr std::size_t kGroup = 4;
// The bytes after a block whose marker bytes a block's marks hold as well.
inline constexpr std::size_t kAfterBlock = 16;

static_assert(kMarkerLength >= kGroup + (kGroup - 1),
              "a marker must hold a whole group wherever it starts, or the sieve passes it "
              "over: make the groups smaller with the marker");
static_assert(kAfterBlock >= kMarkerLength - 1,
              "hyphens_after must reach the end of a marker that starts in a block's last "
              "byte: widen it and kAfterBlock with the marker");

struct BlockMarks {
  std::uint64_t ctrl_z = 0;   // bit i: byte i is a Ctrl-Z
  std::uint64_t hyphens = 0;  // bit i: byte i is a marker byte
  std::uint32_t groups = 0;   // bit g: bytes kGroup * g on, a group, are all marker bytes
  // bit j: byte 64+j, after the block, is a marker byte; enough to see a marker that
  // starts in the block to its end.
  std::uint16_t hyphens_after = 0;
};

static_assert(std::numeric_limits<decltype(BlockMarks::hyphens_after)>::digits == kAfterBlock,
              "hyphens_after holds a bit for each of the kAfterBlock bytes after a block");

// The marks of the block at `block`, of the bytes before `end` only, one byte at a
// time: for the end of a buffer, and the measure every faster way is held to. Reads
// [block, end), no further than kAfterBlock bytes past the block.
BlockMarks MarksOf(const char* block, const char* end);

// None of these reads a byte outside the range it is given, and none needs it aligned.
struct ScanPath {
  std::string_view name;
  // Looks at the blocks from `block` on, one after the other, while a whole one lies
  // before `end`. Gives the first with a group or a Ctrl-Z, and its marks; else where
  // the first block that does not fit starts (and leaves *marks alone). Reads
  // [block, end): the blocks it looks at, and for the one it gives, the kAfterBlock bytes
  // after it as far as they lie before `end`; nothing before `block`.
  const char* (*next_marked)(const char* block, const char* end, BlockMarks* marks);
  // The first CR, LF or Ctrl-Z in [p, end), or end. Reads [p, end) only.
  const char* (*line_end)(const char* p, const char* end);
  // The last CR or LF in [begin, p), or nullptr. Reads [begin, p) only.
  const char* (*last_line_end)(const char* begin, const char* p);
  // Bit i: byte i of the kBlock bytes at p is a CR, an LF or a Ctrl-Z. Reads
  // [p, p + kBlock) only.
  std::uint64_t (*line_ends)(const char* p);
};

// The ways this machine can scan, fastest first; the last is plain C++ that runs
// anywhere. All give the same answers, and the tests run every one.
std::span<const ScanPath> ScanPaths();

// The plain C++ way, eight bytes at a time.
extern const ScanPath kPortableScan;

}  // namespace kestrix
