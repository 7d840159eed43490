/*
 * Searches node log bytes in plain C++ for hyphen groups, Ctrl-Zs and line ends. Cheap tests on
 * eight-byte words rule out stretches that hold nothing, and loops over single bytes then find the
 * exact positions. PortableNextMarked thus calls MarksOf only for a block its word test has
 * flagged. The functions share no state, and callers reach the portable ones through the
 * kPortableScan table.
 */
#include "block_marks.h"

#include <algorithm>
#include <cstring>

#include "common/dos_text.h"

namespace kestrix {

BlockMarks MarksOf(const char* block, const char* end) {
  const std::ptrdiff_t size = std::min<std::ptrdiff_t>(end - block, kBlock);
  BlockMarks marks;
  for (std::ptrdiff_t i = 0; i < size; ++i) {
    if (block[i] == kCtrlZ) marks.ctrl_z |= std::uint64_t{1} << i;
    if (block[i] == kMarkerByte) marks.hyphens |= std::uint64_t{1} << i;
  }
  constexpr auto kGroupSize = static_cast<std::ptrdiff_t>(kGroup);
  // A group cut off by the end is not marked: with 10 bytes left, g stops after 1, and bytes 8 and
  // 9 show in hyphens alone.
  for (std::ptrdiff_t g = 0; kGroupSize * g + kGroupSize <= size; ++g) {
    const char* const group = block + kGroupSize * g;
    if (std::count(group, group + kGroupSize, kMarkerByte) == kGroupSize) {
      marks.groups |= std::uint32_t{1} << g;
    }
  }
  // With 70 bytes left this gives 70, so bits 0 to 5 can be set; with 64 or fewer the loop does
  // not run.
  const std::ptrdiff_t after = std::min<std::ptrdiff_t>(end - block, kBlock + kAfterBlock);
  for (std::ptrdiff_t i = kBlock; i < after; ++i) {
    if (block[i] == kMarkerByte) {
      marks.hyphens_after |= static_cast<std::uint16_t>(1u << (i - kBlock));
    }
  }
  return marks;
}

namespace {

constexpr std::uint64_t kLowBytes = 0x0101010101010101u;
constexpr std::uint64_t kHighBytes = 0x8080808080808080u;

// Nonzero when some byte of w is zero; it may also fire above a real zero, never
// without one.
std::uint64_t ZeroByte(std::uint64_t w) { return (w - kLowBytes) & ~w & kHighBytes; }

// memcpy allows any alignment. Byte order may differ, as callers only ask whether some byte or
// half is zero.
std::uint64_t Load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

const char* PortableNextMarked(const char* block, const char* end, BlockMarks* marks) {
  constexpr std::uint64_t kHyphens = kLowBytes * kMarkerByte;
  constexpr std::uint64_t kCtrlZs = kLowBytes * kCtrlZ;
  constexpr std::uint64_t kLowHalves = 0x0000000100000001u;
  constexpr std::uint64_t kHighHalves = 0x8000000080000000u;
  static_assert(kGroup == 4, "the portable sieve takes a group as half of a 64-bit word");
  for (; end - block >= static_cast<std::ptrdiff_t>(kBlock); block += kBlock) {
    // A zero half of w ^ hyphens is a group of four hyphens, whatever the byte order.
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBlock; i += 8) {
      const std::uint64_t w = Load(block + i);
      const std::uint64_t h = w ^ kHyphens;
      seen |= ((h - kLowHalves) & ~h & kHighHalves) | ZeroByte(w ^ kCtrlZs);
    }
    if (seen == 0) continue;
    // Exact marks are taken afresh, since the sieve's bits may include false ones above a real
    // zero.
    const BlockMarks found = MarksOf(block, end);
    if (found.ctrl_z != 0 || found.groups != 0) {
      *marks = found;
      return block;
    }
  }
  return block;
}

const char* PortableLastLineEnd(const char* begin, const char* p) {
  constexpr std::uint64_t kCrs = kLowBytes * '\r';
  constexpr std::uint64_t kLfs = kLowBytes * '\n';
  // A word with a line end stops this loop before p moves, so the byte loop below finds the last
  // one. With 20 bytes and an LF at 9, p stops at 12, then steps to 9.
  while (p - begin >= 8 && (ZeroByte(Load(p - 8) ^ kCrs) | ZeroByte(Load(p - 8) ^ kLfs)) == 0) {
    p -= 8;
  }
  while (p > begin) {
    --p;
    if (*p == '\r' || *p == '\n') return p;
  }
  return nullptr;
}

std::uint64_t PortableLineEnds(const char* p) {
  std::uint64_t ends = 0;
  // All 64 bytes must be readable, as no end is passed.
  for (std::size_t i = 0; i < kBlock; ++i) {
    const char c = p[i];
    if (c == '\r' || c == '\n' || c == kCtrlZ) ends |= std::uint64_t{1} << i;
  }
  return ends;
}

}  // namespace

const ScanPath kPortableScan = {"portable", PortableNextMarked, FindLineEnd, PortableLastLineEnd,
                                PortableLineEnds};

}  // namespace kestrix
