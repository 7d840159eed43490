// The report program's SQLite database: call counts per date and hour, and a record of
// every collected batch.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calendar.h"
#include "call_line.h"
#include "common/console.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrix {

// A database that will not serve: the run ends naming the database file and the message,
// where the command does not tell it its own way (CHECK, and damage found on opening it
// or by REBUILD).
struct DatabaseFailure {
  std::string message;
  // The file itself is wrong (not a database, pages or tables broken), not merely busy,
  // missing or out of reach.
  bool damage = false;
};

// What SQLite reports failing, in its own words.
struct DatabaseError : DatabaseFailure {};

// What kestrix finds wrong with a database that SQLite reads without fault: another
// program's or a newer version's, a stored date that is no date, a question answered with
// nothing, a batch counted by another run meanwhile, no batch number left.
struct DatabaseContentError : DatabaseFailure {};

struct Batch {
  std::int64_t id = 0;
  bool counted = false;  // its calls are in the counts
  std::int64_t lines = 0;
  std::int64_t accepted = 0;
  std::int64_t rejected = 0;
  std::int64_t bad_length = -1;  // KESTRIX.BAD's length before this batch's lines
  bool bad_done = false;         // its rejected lines are all in KESTRIX.BAD
};

class Database {
 public:
  // Opens an existing database; with `create`, makes it and its tables when absent. A
  // database of an earlier layout is upgraded, in one transaction.
  Database(const std::string& path, bool create);
  // Opens an existing database only to read it: nothing is upgraded or written.
  struct ReadOnly {};
  Database(const std::string& path, ReadOnly);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Why a file that SQLite opens is still no database of ours, for "is damaged: ": empty,
  // or holding nothing; nullopt once it holds our tables or an earlier layout's.
  std::optional<std::string> Unformed();
  // The first problem SQLite's quick check finds in the pages, in one line; nullopt when
  // they are sound.
  std::optional<std::string> PageProblem();
  // The size of its pages.
  std::int64_t PageSize();
  // True when opening it has just upgraded it from an earlier layout.
  bool Upgraded() const { return upgraded_; }
  // Opened read-only, of an earlier layout that the next run opening it upgrades.
  bool Outdated() const { return outdated_; }

  // Begun when made, taking the write lock at once; rolled back when it goes uncommitted,
  // so that a change that fails midway leaves nothing of itself behind.
  class Transaction {
   public:
    explicit Transaction(Database& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
      if (!committed_) db_.Rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
      db_.Exec("COMMIT");
      committed_ = true;
    }

   private:
    Database& db_;
    bool committed_ = false;
  };

  // A new batch number, never given before in this database.
  std::int64_t ReserveBatch(const std::string& collected_at);
  // Takes back a batch reserved but not counted; a failure leaves it reserved, as before.
  void DropReserved(std::int64_t id) noexcept;
  std::optional<Batch> FindBatch(std::int64_t id);
  // Records a reserved batch as counted, with its figures.
  void CountBatch(const Batch& batch, const std::string& collected_at);
  void MarkBadDone(std::int64_t batch_id);
  // Adds the calls of each date (at most one entry per date).
  void AddCalls(const std::vector<DateCalls>& dates);

  // Calls per date, per month ("YYYY-MM") and per hour within [first, last]. Months and
  // hours are answered from the monthly totals for the whole months of the range and from
  // the counts for the days around them, so a report over decades reads a few thousand
  // rows, not one per date and hour.
  std::map<std::string, std::int64_t> CallsPerDay(Date first, Date last);
  std::map<std::string, std::int64_t> CallsPerMonth(Date first, Date last);
  std::vector<std::int64_t> CallsPerHour(Date first, Date last);
  // Each date with calls within [first, last], oldest first, with the calls of its hours,
  // one at a time: the whole range need not be held at once.
  struct DateHours {
    Date date;
    std::array<std::int64_t, 24> hours;
  };
  void ForEachDate(Date first, Date last, const std::function<void(const DateHours&)>& each);
  // The first and the last date with calls, of those up to `last`.
  std::optional<std::pair<Date, Date>> CollectedRange(Date last);
  // The calls dated after `day`.
  std::int64_t CallsAfter(Date day);
  std::int64_t TotalCalls();
  std::int64_t DatesHeld();

  // Erases all counts and batches; returns the calls erased.
  std::int64_t Erase();
  // Copies the whole database to `path`, which must not exist.
  void CopyTo(const std::string& path);
  // The first problem found, in one line, or nullopt when the database is sound: its pages
  // by SQLite's integrity check, then every table of the schema and its columns.
  std::optional<std::string> IntegrityProblem();
  // Rebuilds the index and the monthly totals from the counts; returns whether the
  // totals had been wrong.
  bool Reindex();

 private:
  // Checks the schema after opening, and makes it with `create`.
  void Open(const std::string& path, int flags, bool create);
  void Prepare(bool create);
  void Upgrade();
  void Exec(const char* sql);
  std::vector<std::int64_t> HourlyFromCalls(Date first, Date last);
  void MonthlyFromCalls(Date first, Date last, std::map<std::string, std::int64_t>& calls);
  void Rollback() noexcept;

  sqlite3* db_ = nullptr;
  bool upgraded_ = false;
  bool read_only_ = false;
  bool outdated_ = false;
};

// What keeps a run from the database at `path`, as a line for the console: a directory
// in its place, or the drive or the directory to hold it missing; nullopt when neither.
std::optional<NamedLine> DatabasePlaceProblem(const std::string& path);

// True when the file at `path` is a sound database of ours, as a whole copy of one is;
// false for anything SQLite cannot read as one, such as a copy cut short.
bool IsWholeDatabase(const std::string& path);

}  // namespace kestrix
