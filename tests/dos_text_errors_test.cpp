// A read that fails inside the DOS text reader, made with Linux's own calls.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/dos_text.h"
#include "test_files.h"

namespace kestrix {
namespace {

using testing::TempDir;

TEST(DosTextReader, FailedReadThrowsWithItsLocation) {
  // A directory opens for reading but cannot be read: EISDIR.
  TempDir dir;
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  DosTextReader reader(fd, {0x0002, 0x0010});
  try {
    reader.AtEnd();
    ADD_FAILURE() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, 5);
    EXPECT_EQ(RunErrorText(error), "Runtime error 005 at 0002:0010.");
  }
  close(fd);
}

}  // namespace
}  // namespace kestrix
