// Code page 437 as Unicode, for consoles that do not speak it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

char32_t Cp437ToUnicode(unsigned char byte);
std::string Cp437ToUtf8(std::string_view text);

}  // namespace platform
