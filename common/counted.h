#pragma once

// A count and its noun, as every message of both programs writes one: "1 call", "2 calls".

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix {

inline std::string Counted(std::int64_t count, std::string_view one, std::string_view many) {
  std::string text = std::to_string(count);
  text += ' ';
  text += count == 1 ? one : many;
  return text;
}

}  // namespace kestrix
