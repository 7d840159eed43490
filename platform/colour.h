// PC text-mode colour attribute: foreground in the low four bits, blink in bit 7.
#pragma once

#include <cstdint>

namespace kestrix {

using Colour = std::uint8_t;

inline constexpr Colour kLightGrey = 7;
inline constexpr Colour kLightGreen = 10;
inline constexpr Colour kLightRed = 12;
inline constexpr Colour kYellow = 14;
inline constexpr Colour kWhite = 15;
inline constexpr Colour kBlink = 128;
inline constexpr Colour kBlinkingLightRed = kBlink + kLightRed;

// A value of 16 or more asks for blink plus the colour in its low four bits.
inline constexpr std::uint8_t Foreground(unsigned value) { return value & 0x0F; }
inline constexpr bool Blinks(unsigned value) { return value >= 16; }

}  // namespace kestrix
