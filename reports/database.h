// The report program's SQLite database: call counts per date and hour, and a record of
// every collected batch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calendar.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrix {

// Any failure of SQLite: the run ends naming the database file and SQLite's message.
struct DatabaseError {
  std::string message;
};

// Calls counted per date ("YYYY-MM-DD") and hour.
using CallCounts = std::map<std::pair<std::string, int>, std::int64_t>;

struct Batch {
  std::int64_t id = 0;
  std::string work_identity;
  std::int64_t lines = 0;
  std::int64_t accepted = 0;
  std::int64_t rejected = 0;
  std::int64_t bad_length = -1;  // KESTRIX.BAD's length before this batch's lines
  bool bad_done = false;         // its rejected lines are all in KESTRIX.BAD
};

class Database {
 public:
  // Opens an existing database; with `create`, makes it and its tables when absent.
  Database(const std::string& path, bool create);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // False for a database file that holds none of our tables (a new, empty file).
  bool HasTables();

  void Begin();  // takes the write lock at once
  void Commit();
  void Rollback() noexcept;

  std::optional<Batch> FindBatch(const std::string& work_identity);
  std::int64_t AddBatch(const Batch& batch, const std::string& collected_at);
  void MarkBadDone(std::int64_t batch_id);
  void AddCalls(const CallCounts& counts);

  // Calls per date, per month ("YYYY-MM") and per hour within [first, last].
  std::map<std::string, std::int64_t> CallsPerDay(Date first, Date last);
  std::map<std::string, std::int64_t> CallsPerMonth(Date first, Date last);
  std::vector<std::int64_t> CallsPerHour(Date first, Date last);
  std::optional<std::pair<Date, Date>> CollectedRange();
  std::int64_t TotalCalls();
  std::int64_t DatesHeld();

  // Erases all counts and batches; returns the calls erased.
  std::int64_t Erase();
  // Copies the whole database to `path`, which must not exist.
  void CopyTo(const std::string& path);
  // The first problem found, or nullopt when the database is sound.
  std::optional<std::string> IntegrityProblem();
  void Reindex();

 private:
  void Exec(const char* sql);
  [[noreturn]] void Fail();

  sqlite3* db_ = nullptr;
};

}  // namespace kestrix
