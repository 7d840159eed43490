// Text of a fixed capacity that keeps its first characters when given more.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrix {

template <std::size_t Capacity>
struct ShortString {
  static_assert(Capacity >= 1 && Capacity <= 255, "a short string holds at most 255 characters");

  std::array<char, Capacity> chars{};
  std::uint8_t length = 0;

  ShortString() = default;
  explicit ShortString(std::string_view text) { Assign(text); }

  void Assign(std::string_view text) {
    length = static_cast<std::uint8_t>(std::min(text.size(), Capacity));
    std::copy_n(text.data(), length, chars.data());
  }

  // Adds as much of text as there is room for.
  void Append(std::string_view text) {
    const std::size_t take = std::min(text.size(), Capacity - length);
    std::copy_n(text.data(), take, chars.data() + length);
    length = static_cast<std::uint8_t>(length + take);
  }

  std::string_view View() const { return {chars.data(), length}; }
  bool Empty() const { return length == 0; }
};

}  // namespace kestrix
