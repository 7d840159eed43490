// kestrix from its banner to its exit status.
#pragma once

#include <string>
#include <vector>

namespace kestrix {

// `args` are the words after the program's name.
int RunReports(const std::vector<std::string>& args);

}  // namespace kestrix
