// SQLite's file layer where a disk may take writes and drop them when the file is closed
// (DOS, above all DOSBox on a full host disk): a sync succeeds only when the file, closed
// and opened again by its name, is as long as what was written to it. Another handle
// cuts the file behind the layer's back, as the drop leaves it.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One file of the default file layer, closed when it goes.
class LayerFile {
 public:
  explicit LayerFile(const char* name) : vfs_(sqlite3_vfs_find(nullptr)) {
    memory_.resize(static_cast<std::size_t>(vfs_->szOsFile));
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;
    int out = 0;
    opened_ = vfs_->xOpen(vfs_, name, file(), flags, &out) == SQLITE_OK;
  }
  ~LayerFile() {
    if (opened_) file()->pMethods->xClose(file());
  }
  LayerFile(const LayerFile&) = delete;
  LayerFile& operator=(const LayerFile&) = delete;

  bool opened() const { return opened_; }
  int Write(std::size_t size, sqlite3_int64 at) {
    const std::string bytes(size, 'k');
    return file()->pMethods->xWrite(file(), bytes.data(), static_cast<int>(size), at);
  }
  int Truncate(sqlite3_int64 size) { return file()->pMethods->xTruncate(file(), size); }
  int Sync() { return file()->pMethods->xSync(file(), SQLITE_SYNC_NORMAL); }
  sqlite3_int64 Size() {
    sqlite3_int64 size = -1;
    EXPECT_EQ(file()->pMethods->xFileSize(file(), &size), SQLITE_OK);
    return size;
  }

 private:
  sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(memory_.data()); }
  sqlite3_vfs* vfs_;
  std::vector<sqlite3_int64> memory_;  // aligned for any file structure
  bool opened_ = false;
};

// What a disk that dropped the end of the file leaves: the file cut to `size`.
void CutBehindItsBack(const char* name, sqlite3_int64 size) {
  LayerFile other(name);
  ASSERT_TRUE(other.opened());
  ASSERT_EQ(other.Truncate(size), SQLITE_OK);
}

TEST(SqliteSync, ConfirmsTheLengthWritten) {
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  constexpr char kName[] = "SYNCTEST.DB";
  struct Case {
    const char* name;
    sqlite3_int64 cut_to;       // by another handle once written; -1: not cut
    sqlite3_int64 truncate_to;  // by the file's own handle before that; -1: not at all
    int sync;
  };
  for (const Case& c :
       {Case{"as written", -1, -1, SQLITE_OK}, Case{"the last page dropped", 4096, -1, SQLITE_FULL},
        Case{"all of it dropped", 0, -1, SQLITE_FULL},
        Case{"cut by the file's own truncate", -1, 4096, SQLITE_OK},
        Case{"dropped below its own truncate", 100, 4096, SQLITE_FULL}}) {
    SCOPED_TRACE(c.name);
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    vfs->xDelete(vfs, kName, 0);
    {
      LayerFile file(kName);
      ASSERT_TRUE(file.opened());
      ASSERT_EQ(file.Write(4096, 0), SQLITE_OK);
      ASSERT_EQ(file.Write(4096, 4096), SQLITE_OK);
      if (c.truncate_to >= 0) {
        ASSERT_EQ(file.Truncate(c.truncate_to), SQLITE_OK);
      }
      if (c.cut_to >= 0) CutBehindItsBack(kName, c.cut_to);
      EXPECT_EQ(file.Sync(), c.sync);
      // The file stays open for SQLite to go on with, or to take the change back; written
      // again, it is whole.
      const sqlite3_int64 whole = c.truncate_to >= 0 ? c.truncate_to : 8192;
      EXPECT_EQ(file.Size(), c.cut_to >= 0 ? c.cut_to : whole);
      for (sqlite3_int64 at = 0; at < whole; at += 4096) {
        ASSERT_EQ(file.Write(4096, at), SQLITE_OK);
      }
      EXPECT_EQ(file.Sync(), SQLITE_OK);
    }
    vfs->xDelete(vfs, kName, 0);
  }
}

// A file that cannot be opened again at the sync (gone, here) is no file synced.
TEST(SqliteSync, FileThatCannotBeOpenedAgain) {
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  constexpr char kName[] = "SYNCGONE.DB";
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  LayerFile file(kName);
  ASSERT_TRUE(file.opened());
  ASSERT_EQ(file.Write(4096, 0), SQLITE_OK);
  ASSERT_EQ(vfs->xDelete(vfs, kName, 0), SQLITE_OK);
  EXPECT_EQ(file.Sync(), SQLITE_IOERR_FSYNC);
}

}  // namespace
