// Where a path's directory ends and how a name goes after one, by each system's rules and
// through this build's own.
#include "common/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrix {
namespace {

// In order: the separator put between a directory and a name, the characters taken as separators
// when reading a path, and whether a drive letter counts. A slash therefore splits a DOS path too,
// but a joined name follows a backslash.
constexpr platform::PathRules kDos{'\\', "\\/", true};
// Backslash and colon are ordinary characters here, so C:\BBS\KESTRIX.DB is one long name whose
// directory is ".".
constexpr platform::PathRules kPosix{'/', "/", false};

struct PathCase {
  const char* path;
  const char* dos_directory;    // DOS and Windows
  const char* dos_backup;       // KESTRIX.BAK beside it
  const char* posix_directory;  // Linux
  const char* posix_backup;
};

// A run of separators before the name is dropped whole, one inside the directory stays as written,
// and a root keeps its own: C:\KESTRIX.DB gives C:\, since C: alone means the drive's current
// directory. A path ending in a separator has an empty name, so all before it is the directory.
// Where the directory is ".", the backup is the bare name.
constexpr PathCase kPaths[] = {
    {"C:\\BBS\\KESTRIX.DB", "C:\\BBS", "C:\\BBS\\KESTRIX.BAK", ".", "KESTRIX.BAK"},
    {"C:KESTRIX.DB", "C:", "C:KESTRIX.BAK", ".", "KESTRIX.BAK"},
    {"C:\\KESTRIX.DB", "C:\\", "C:\\KESTRIX.BAK", ".", "KESTRIX.BAK"},
    {"DATA\\KESTRIX.DB", "DATA", "DATA\\KESTRIX.BAK", ".", "KESTRIX.BAK"},
    {"DATA/KESTRIX.DB", "DATA", "DATA\\KESTRIX.BAK", "DATA", "DATA/KESTRIX.BAK"},
    {"\\KESTRIX.DB", "\\", "\\KESTRIX.BAK", ".", "KESTRIX.BAK"},
    {"/KESTRIX.DB", "/", "/KESTRIX.BAK", "/", "/KESTRIX.BAK"},
    {"KESTRIX.DB", ".", "KESTRIX.BAK", ".", "KESTRIX.BAK"},
    {"DATA\\\\KESTRIX.DB", "DATA", "DATA\\KESTRIX.BAK", ".", "KESTRIX.BAK"},
    {"data//sub/kestrix.db", "data//sub", "data//sub\\KESTRIX.BAK", "data//sub",
     "data//sub/KESTRIX.BAK"},
    {"C:\\BBS\\STATS\\", "C:\\BBS\\STATS", "C:\\BBS\\STATS\\KESTRIX.BAK", ".", "KESTRIX.BAK"},
    {"1:X", ".", "KESTRIX.BAK", ".", "KESTRIX.BAK"},  // no drive letter: a name
};

TEST(Paths, DirectoryOfAndBesideByEachSystemsRules) {
  for (const PathCase& c : kPaths) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirectoryOf(c.path, kDos), c.dos_directory);
    EXPECT_EQ(Beside(c.path, "KESTRIX.BAK", kDos), c.dos_backup);
    EXPECT_EQ(DirectoryOf(c.path, kPosix), c.posix_directory);
    EXPECT_EQ(Beside(c.path, "KESTRIX.BAK", kPosix), c.posix_backup);
  }
}

struct JoinCase {
  const char* dir;
  const char* dos;
  const char* posix;
};

// "." and "" add no prefix, while "./" is kept as written. After C: the DOS rules add no
// separator, because C:\DAILY.TXT would name the root instead.
constexpr JoinCase kJoins[] = {
    {".", "DAILY.TXT", "DAILY.TXT"},
    {"", "DAILY.TXT", "DAILY.TXT"},
    {"C:\\BBS\\STATS\\", "C:\\BBS\\STATS\\DAILY.TXT", "C:\\BBS\\STATS\\/DAILY.TXT"},
    {"C:\\BBS\\STATS", "C:\\BBS\\STATS\\DAILY.TXT", "C:\\BBS\\STATS/DAILY.TXT"},
    {"C:", "C:DAILY.TXT", "C:/DAILY.TXT"},
    {"C:\\", "C:\\DAILY.TXT", "C:\\/DAILY.TXT"},
    {"reports/", "reports/DAILY.TXT", "reports/DAILY.TXT"},
    {"reports", "reports\\DAILY.TXT", "reports/DAILY.TXT"},
    {"/", "/DAILY.TXT", "/DAILY.TXT"},
    {"./", "./DAILY.TXT", "./DAILY.TXT"},
};

TEST(Paths, JoinNeverDoublesASeparator) {
  for (const JoinCase& c : kJoins) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(JoinPath(c.dir, "DAILY.TXT", kDos), c.dos);
    EXPECT_EQ(JoinPath(c.dir, "DAILY.TXT", kPosix), c.posix);
  }
}

// This build's own rules are one of the two above, whichever system it runs on.
TEST(Paths, TheSystemsOwnRules) {
  const platform::PathRules rules = platform::SystemPaths();
  // Only the DOS rules have drives set, so this flag picks the expected column.
  const bool dos_like = rules.drives;
  for (const PathCase& c : kPaths) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Beside(c.path, "KESTRIX.BAK"), dos_like ? c.dos_backup : c.posix_backup);
  }
  EXPECT_EQ(JoinPath("reports", "DAILY.TXT"),
            dos_like ? "reports\\DAILY.TXT" : "reports/DAILY.TXT");
}

}  // namespace
}  // namespace kestrix
