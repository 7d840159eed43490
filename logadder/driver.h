// kstadd from its banner to its exit status.
#pragma once

#include <string_view>

#include "common/short_string.h"

namespace kestrix {

// The first word of a DOS command tail: words are split at every byte up to a space.
ShortString<255> NodeArgument(std::string_view command_tail);

// Runs the whole dialogue and returns the exit status.
int RunLogAdder(std::string_view command_tail);

}  // namespace kestrix
