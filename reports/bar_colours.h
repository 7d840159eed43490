// A bar's colour by its share of the busiest row, one table for every coloured form: the
// .ANS text's ANSI colour and the web page's, the same hue dark enough to stand out on
// white, with the words of the page's key.
#pragma once

#include <cstddef>
#include <iterator>

#include "report.h"

namespace kestrix {

struct BarColour {
  Share share;
  const char* ansi;  // the SGR sequence before the bar
  const char* html;  // the bar's fill, and its dot in the key
  const char* key;   // what the key says of the share
};

// In the order of Share, the least share first.
inline constexpr BarColour kBarColours[] = {
    {Share::kBelowQuarter, "\x1b[0;36m", "#0097a7", "less"},
    {Share::kQuarter, "\x1b[1;32m", "#2e9d3a", "25% or more"},
    {Share::kHalf, "\x1b[1;33m", "#e6a100", "50% or more"},
    {Share::kThreeQuarters, "\x1b[1;31m", "#d32f2f", "75% or more"},
};

constexpr const BarColour& BarColourOf(Share share) {
  return kBarColours[static_cast<std::size_t>(share)];
}

// Each share finds its own row.
static_assert(std::size(kBarColours) == static_cast<std::size_t>(Share::kThreeQuarters) + 1);
static_assert(BarColourOf(Share::kBelowQuarter).share == Share::kBelowQuarter &&
              BarColourOf(Share::kQuarter).share == Share::kQuarter &&
              BarColourOf(Share::kHalf).share == Share::kHalf &&
              BarColourOf(Share::kThreeQuarters).share == Share::kThreeQuarters);

}  // namespace kestrix
