// What the separator search needs of the node log's bytes, done 64 bytes at a time in
// whatever way the machine does fastest. Ten hyphens in a row always hold four that
// start on a multiple of 4 from a block's start, so a block with no such group and no
// Ctrl-Z is passed over whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrix {

inline constexpr std::size_t kBlock = 64;

struct BlockMarks {
  std::uint64_t ctrl_z = 0;   // bit i: byte i is a Ctrl-Z
  std::uint64_t hyphens = 0;  // bit i: byte i is a hyphen
  std::uint32_t groups = 0;   // bit g: bytes 4g to 4g+3 are all hyphens
  // bit j: byte 64+j, after the block, is a hyphen; enough to see a run of ten that
  // starts in the block to its end.
  std::uint16_t hyphens_after = 0;
};

// The marks of the block at `block`, of the bytes before `end` only, one byte at a
// time: for the end of a buffer, and the measure every faster way is held to.
BlockMarks MarksOf(const char* block, const char* end);

struct ScanPath {
  std::string_view name;
  // Looks at the blocks from `block` on, one after the other, while a whole one lies
  // before `end`. Gives the first with a group or a Ctrl-Z, and its marks; else where
  // the first block that does not fit starts (and leaves *marks alone).
  const char* (*next_marked)(const char* block, const char* end, BlockMarks* marks);
  // The first CR, LF or Ctrl-Z in [p, end), or end.
  const char* (*line_end)(const char* p, const char* end);
  // The last CR or LF in [begin, p), or nullptr.
  const char* (*last_line_end)(const char* begin, const char* p);
};

// The ways this machine can scan, fastest first; the last is plain C++ that runs
// anywhere. All give the same answers, and the tests run every one.
std::span<const ScanPath> ScanPaths();

// The plain C++ way, eight bytes at a time.
extern const ScanPath kPortableScan;

}  // namespace kestrix
