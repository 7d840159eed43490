// What the kstadd suites share: the program under test, its data file, and the test
// support they use, in a namespace of their own.
#pragma once

#include <filesystem>
#include <string>

#include "kstadd_console.h"
#include "test_support.h"

namespace kestrix::kstadd_tests {

namespace fs = std::filesystem;
using testing::Escaped;
using testing::EscapedFile;
using testing::kData;
using testing::ReadBytes;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::WriteBytes;

inline const std::string kProgram = testing::ProgramUnderTest("kstadd", KSTADD_PATH);

}  // namespace kestrix::kstadd_tests
