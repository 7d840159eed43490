// The scan with the vector units of x86-64: SSE2, which every such processor has, and
// AVX2 where the processor says it has it. Searches shorter than a vector go to the
// portable code. CMake builds this file on x86-64 only.
#include "block_marks.h"

#include <immintrin.h>

#include <bit>

namespace kestrix {

namespace {

static_assert(kGroup == 4, "the vector sieve compares a group as one 32-bit lane");

// --- SSE2 ------------------------------------------------------------------------------

__m128i Load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

std::uint32_t Bytes16(__m128i equal) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(equal));
}

struct Sse2 {
  static constexpr std::ptrdiff_t kWidth = 16;
  static constexpr int kStride = 1;  // vectors to a step of the search along a long line

  // Bit i: byte i at p is one of kBytes.
  template <char... kBytes>
  static std::uint32_t AnyOf(const char* p) {
    const __m128i v = Load16(p);
    __m128i any = _mm_setzero_si128();
    ((any = _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_set1_epi8(kBytes)))), ...);
    return Bytes16(any);
  }
};

// The marker bytes among the kAfterBlock bytes after a block, as far as they lie before
// `end`.
std::uint16_t HyphensAfter(const char* block, const char* end) {
  static_assert(kAfterBlock == Sse2::kWidth,
                "HyphensAfter takes the bytes after a block as one vector");
  if (end - block < static_cast<std::ptrdiff_t>(kBlock + kAfterBlock)) {
    return MarksOf(block, end).hyphens_after;
  }
  return static_cast<std::uint16_t>(Sse2::AnyOf<kMarkerByte>(block + kBlock));
}

// Equal 32-bit lanes against a vector of marker bytes are groups.
const char* Sse2NextMarked(const char* block, const char* end, BlockMarks* marks) {
  const __m128i hyphens = _mm_set1_epi8(kMarkerByte);
  const __m128i ctrl_zs = _mm_set1_epi8(kCtrlZ);
  for (; end - block >= static_cast<std::ptrdiff_t>(kBlock); block += kBlock) {
    __m128i v[4], groups[4], ctrl_z[4];
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
      v[i] = Load16(block + 16 * i);
      groups[i] = _mm_cmpeq_epi32(v[i], hyphens);
      ctrl_z[i] = _mm_cmpeq_epi8(v[i], ctrl_zs);
      any = _mm_or_si128(any, _mm_or_si128(groups[i], ctrl_z[i]));
    }
    if (_mm_movemask_epi8(any) == 0) continue;
    *marks = {};
    for (int i = 0; i < 4; ++i) {
      const auto groups_here = _mm_movemask_ps(_mm_castsi128_ps(groups[i]));
      marks->groups |= static_cast<std::uint32_t>(groups_here) << (4 * i);
      marks->ctrl_z |= std::uint64_t{Bytes16(ctrl_z[i])} << (16 * i);
      marks->hyphens |= std::uint64_t{Bytes16(_mm_cmpeq_epi8(v[i], hyphens))} << (16 * i);
    }
    marks->hyphens_after = HyphensAfter(block, end);
    return block;
  }
  return block;
}

// --- AVX2 ------------------------------------------------------------------------------

#define KESTRIX_AVX2 __attribute__((target("avx2")))
// For what takes or gives a 256-bit value: MinGW's GCC would pass it through a stack slot
// it does not align to 32 bytes, so it is never called, always inlined.
#define KESTRIX_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

KESTRIX_AVX2_INLINE __m256i Load32(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KESTRIX_AVX2_INLINE std::uint32_t Bytes32(__m256i equal) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(equal));
}

// The marks of one block, once it is known to have some; out of line, so that the sieve
// keeps its registers to itself.
KESTRIX_AVX2 __attribute__((noinline)) void Avx2Marks(const char* block, const char* end,
                                                      BlockMarks* marks) {
  const __m256i hyphens = _mm256_set1_epi8(kMarkerByte);
  const __m256i ctrl_zs = _mm256_set1_epi8(kCtrlZ);
  const __m256i low = Load32(block);
  const __m256i high = Load32(block + 32);
  const auto low_groups = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(low, hyphens)));
  const auto high_groups =
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(high, hyphens)));
  marks->groups = static_cast<std::uint32_t>(low_groups) | static_cast<std::uint32_t>(high_groups)
                                                               << 8;
  marks->ctrl_z = Bytes32(_mm256_cmpeq_epi8(low, ctrl_zs)) |
                  std::uint64_t{Bytes32(_mm256_cmpeq_epi8(high, ctrl_zs))} << 32;
  marks->hyphens = Bytes32(_mm256_cmpeq_epi8(low, hyphens)) |
                   std::uint64_t{Bytes32(_mm256_cmpeq_epi8(high, hyphens))} << 32;
  marks->hyphens_after = HyphensAfter(block, end);
}

// A group or a Ctrl-Z somewhere in the 64 bytes at `p`.
KESTRIX_AVX2_INLINE bool Avx2MayHold(const char* p) {
  const __m256i hyphens = _mm256_set1_epi8(kMarkerByte);
  const __m256i ctrl_zs = _mm256_set1_epi8(kCtrlZ);
  const __m256i low = Load32(p);
  const __m256i high = Load32(p + 32);
  const __m256i any = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi32(low, hyphens), _mm256_cmpeq_epi32(high, hyphens)),
      _mm256_or_si256(_mm256_cmpeq_epi8(low, ctrl_zs), _mm256_cmpeq_epi8(high, ctrl_zs)));
  return !_mm256_testz_si256(any, any);
}

// Two blocks at a time through the sieve.
KESTRIX_AVX2 const char* Avx2NextMarked(const char* block, const char* end, BlockMarks* marks) {
  constexpr auto kSize = static_cast<std::ptrdiff_t>(kBlock);
  const __m256i hyphens = _mm256_set1_epi8(kMarkerByte);
  const __m256i ctrl_zs = _mm256_set1_epi8(kCtrlZ);
  for (; end - block >= 2 * kSize; block += 2 * kSize) {
    __m256i any = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i) {
      const __m256i v = Load32(block + 32 * i);
      any = _mm256_or_si256(
          any, _mm256_or_si256(_mm256_cmpeq_epi32(v, hyphens), _mm256_cmpeq_epi8(v, ctrl_zs)));
    }
    if (_mm256_testz_si256(any, any)) continue;
    if (!Avx2MayHold(block)) block += kSize;
    Avx2Marks(block, end, marks);
    return block;
  }
  if (end - block >= kSize) {
    if (!Avx2MayHold(block)) return block + kSize;
    Avx2Marks(block, end, marks);
  }
  return block;
}

// Its AnyOf takes and gives no 256-bit value, so it need not be always inlined, which
// GCC could not do into the templates below: they have no target of their own. The
// functions that instantiate them are flattened instead, and so are compiled for AVX2
// whole.
struct Avx2 {
  static constexpr std::ptrdiff_t kWidth = 32;
  static constexpr int kStride = 2;

  // Bit i: byte i at p is one of kBytes.
  template <char... kBytes>
  KESTRIX_AVX2 static std::uint32_t AnyOf(const char* p) {
    const __m256i v = Load32(p);
    __m256i any = _mm256_setzero_si256();
    ((any = _mm256_or_si256(any, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kBytes)))), ...);
    return Bytes32(any);
  }
};

// --- The line searches, of either width --------------------------------------------------

// Bit i: byte i at p is a CR or an LF, or with `with_ctrl_z` a Ctrl-Z.
template <class Unit>
std::uint32_t LineEnds(const char* p, bool with_ctrl_z) {
  return with_ctrl_z ? Unit::template AnyOf<'\r', '\n', kCtrlZ>(p)
                     : Unit::template AnyOf<'\r', '\n'>(p);
}

// The last few bytes of a search are looked at in a window that overlaps bytes seen
// already, rather than one by one.
template <class Unit>
const char* LineEnd(const char* p, const char* end) {
  constexpr std::ptrdiff_t kWidth = Unit::kWidth;
  const char* const start = p;
  // Lines are mostly short.
  if (end - p >= kWidth) {
    if (const std::uint32_t ends = LineEnds<Unit>(p, true); ends != 0) {
      return p + std::countr_zero(ends);
    }
    p += kWidth;
  }
  constexpr std::ptrdiff_t kStep = Unit::kStride * kWidth;
  static_assert(kStep <= 64, "a step's line ends are one 64-bit word");
  for (; end - p >= kStep; p += kStep) {
    std::uint64_t ends = 0;
    for (int i = 0; i < Unit::kStride; ++i) {
      ends |= std::uint64_t{LineEnds<Unit>(p + i * kWidth, true)} << (i * kWidth);
    }
    if (ends != 0) return p + std::countr_zero(ends);
  }
  // A vector left over from the steps.
  if (end - p >= kWidth) {
    if (const std::uint32_t ends = LineEnds<Unit>(p, true); ends != 0) {
      return p + std::countr_zero(ends);
    }
    p += kWidth;
  }
  if (p == end || end - start < kWidth) return kPortableScan.line_end(p, end);
  const std::uint32_t ends = LineEnds<Unit>(end - kWidth, true) & (~0u << (kWidth - (end - p)));
  return ends != 0 ? end - kWidth + std::countr_zero(ends) : end;
}

template <class Unit>
const char* LastLineEnd(const char* begin, const char* p) {
  constexpr std::ptrdiff_t kWidth = Unit::kWidth;
  // Checked first, so that a short search sets up no vector.
  if (p - begin < kWidth) return kPortableScan.last_line_end(begin, p);
  do {
    p -= kWidth;
    if (const std::uint32_t ends = LineEnds<Unit>(p, false); ends != 0) {
      return p + (31 - std::countl_zero(ends));
    }
  } while (p - begin >= kWidth);
  if (p == begin) return nullptr;
  const std::uint32_t ends = LineEnds<Unit>(begin, false) & ((1u << (p - begin)) - 1);
  return ends != 0 ? begin + (31 - std::countl_zero(ends)) : nullptr;
}

template <class Unit>
std::uint64_t BlockLineEnds(const char* p) {
  constexpr std::ptrdiff_t kWidth = Unit::kWidth;
  static_assert(kBlock % kWidth == 0, "a block is a whole number of vectors");
  std::uint64_t ends = 0;
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(kBlock); i += kWidth) {
    ends |= std::uint64_t{LineEnds<Unit>(p + i, true)} << i;
  }
  return ends;
}

KESTRIX_AVX2 __attribute__((flatten)) std::uint64_t Avx2BlockLineEnds(const char* p) {
  return BlockLineEnds<Avx2>(p);
}

KESTRIX_AVX2 __attribute__((flatten)) const char* Avx2LineEnd(const char* p, const char* end) {
  return LineEnd<Avx2>(p, end);
}

KESTRIX_AVX2 __attribute__((flatten)) const char* Avx2LastLineEnd(const char* begin,
                                                                  const char* p) {
  return LastLineEnd<Avx2>(begin, p);
}

#undef KESTRIX_AVX2
#undef KESTRIX_AVX2_INLINE

}  // namespace

std::span<const ScanPath> ScanPaths() {
  static const ScanPath kPaths[] = {
      {"AVX2", Avx2NextMarked, Avx2LineEnd, Avx2LastLineEnd, Avx2BlockLineEnds},
      {"SSE2", Sse2NextMarked, LineEnd<Sse2>, LastLineEnd<Sse2>, BlockLineEnds<Sse2>},
      kPortableScan};
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return std::span<const ScanPath>(kPaths).subspan(avx2 ? 0 : 1);
}

}  // namespace kestrix
