// A COLLECT's commit survives a power cut. SQLite commits by removing its rollback
// journal; where the file system keeps a removal only once the directory is synced, a
// journal whose removal was never synced comes back after a power cut and undoes the
// commit, and the next COLLECT writes that batch's rejected lines to KESTRIX.BAD again.
// The default file layer is wrapped here to see how every file is removed.
#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reports/calendar.h"
#include "reports/collect.h"
#include "testkit/test_files.h"

namespace kestrix {
namespace {

using testing::TempDir;
using testing::WriteBytes;

const Date kToday{std::chrono::year{1994} / 3 / 2};

struct Removal {
  std::string name;
  bool directory_synced;
};

sqlite3_vfs* underlying = nullptr;
std::vector<Removal> removals;

int RecordingDelete(sqlite3_vfs*, const char* name, int sync_directory) {
  removals.push_back({name, sync_directory != 0});
  return underlying->xDelete(underlying, name, sync_directory);
}

// The default file layer, with its removals recorded, for as long as it lives.
class RecordedRemovals {
 public:
  RecordedRemovals() {
    underlying = sqlite3_vfs_find(nullptr);
    shim_ = *underlying;
    shim_.zName = "recorded-removals";
    shim_.xDelete = RecordingDelete;
    removals.clear();
    EXPECT_EQ(sqlite3_vfs_register(&shim_, /*makeDflt=*/1), SQLITE_OK);
  }
  ~RecordedRemovals() {
    sqlite3_vfs_unregister(&shim_);
    sqlite3_vfs_register(underlying, 1);
  }
  RecordedRemovals(const RecordedRemovals&) = delete;
  RecordedRemovals& operator=(const RecordedRemovals&) = delete;

 private:
  sqlite3_vfs shim_{};
};

// Runs in `dir` for as long as it lives.
class InDirectory {
 public:
  explicit InDirectory(const TempDir& dir) {
    EXPECT_NE(getcwd(before_, sizeof before_), nullptr);
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(before_), 0); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  char before_[PATH_MAX];
};

TEST(DatabaseJournal, EachCommitOfACollectIsOnTheDisk) {
  // A new database, then one that holds a batch already: each commit removes a journal.
  for (const bool earlier_batch : {false, true}) {
    SCOPED_TRACE(earlier_batch ? "a database with a batch" : "a new database");
    TempDir dir;
    InDirectory in(dir);
    if (earlier_batch) {
      WriteBytes(dir / "KESTRIX.DAT", "01/02/1994,07\r\n");
      Collect("KESTRIX.DB", kToday);
    }
    WriteBytes(dir / "KESTRIX.DAT", "01/03/1994,07\r\nnot a call\r\n");
    const RecordedRemovals recorded;

    Collect("KESTRIX.DB", kToday);

    int journals = 0;
    for (const Removal& removal : removals) {
      if (!removal.name.ends_with("-journal")) continue;
      ++journals;
      EXPECT_TRUE(removal.directory_synced)
          << removal.name << " was removed without syncing its directory";
    }
    // The reservation, the counts and the rejected lines' mark at least.
    EXPECT_GE(journals, 3);
  }
}

}  // namespace
}  // namespace kestrix
