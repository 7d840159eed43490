#include "database.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrix {

namespace {

constexpr int kSchemaVersion = 2;

// A batch is reserved before its work file is named after it, and counted later; its
// number never comes again, not even after ZAP, so no work file can be taken for another.
std::string BatchesTable(const char* name) {
  return std::string("CREATE TABLE ") + name + R"sql( (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  collected_at TEXT NOT NULL,
  counted INTEGER NOT NULL DEFAULT 0,
  lines INTEGER NOT NULL DEFAULT 0,
  accepted INTEGER NOT NULL DEFAULT 0,
  rejected INTEGER NOT NULL DEFAULT 0,
  bad_length INTEGER NOT NULL DEFAULT -1,
  bad_done INTEGER NOT NULL DEFAULT 0
);
)sql";
}

std::string Schema() {
  return R"sql(
CREATE TABLE calls (
  day TEXT NOT NULL,
  hour INTEGER NOT NULL CHECK (hour BETWEEN 0 AND 23),
  count INTEGER NOT NULL CHECK (count > 0),
  PRIMARY KEY (day, hour)
) WITHOUT ROWID;
CREATE TABLE month_hours (
  month TEXT NOT NULL,
  hour INTEGER NOT NULL CHECK (hour BETWEEN 0 AND 23),
  count INTEGER NOT NULL CHECK (count > 0),
  PRIMARY KEY (month, hour)
) WITHOUT ROWID;
)sql" + BatchesTable("batches") + "PRAGMA user_version = 2;\n";
}

// The first layout told work files apart by their bytes and times; its batches were all
// counted.
std::string UpgradeFrom1() {
  return BatchesTable("batches_2") + R"sql(
INSERT INTO batches_2 (id, collected_at, counted, lines, accepted, rejected, bad_length, bad_done)
  SELECT id, collected_at, 1, lines, accepted, rejected, bad_length, bad_done FROM batches;
DROP TABLE batches;
ALTER TABLE batches_2 RENAME TO batches;
PRAGMA user_version = 2;
)sql";
}

// What SQLite's last failure on `db` was, with `message` in place of its own words.
DatabaseError ErrorOf(sqlite3* db, std::string message) {
  const int code = sqlite3_errcode(db) & 0xFF;
  return DatabaseError{std::move(message), code == SQLITE_CORRUPT || code == SQLITE_NOTADB};
}
DatabaseError ErrorOf(sqlite3* db) { return ErrorOf(db, sqlite3_errmsg(db)); }

// A prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw ErrorOf(db);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& Bind(int index, const std::string& value) {
    Check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  // True while there is a row to read.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw ErrorOf(db_);
  }
  void Run() {
    while (Step()) {
    }
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text ? reinterpret_cast<const char*>(text) : "";
  }
  bool IsNull(int column) { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw ErrorOf(db_);
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The names of the tables that the schema makes.
std::vector<std::string> SchemaTables() {
  constexpr std::string_view kCreate = "CREATE TABLE ";
  std::vector<std::string> names;
  const std::string text = Schema();
  const std::string_view schema = text;
  for (auto at = schema.find(kCreate); at != std::string_view::npos;
       at = schema.find(kCreate, at + 1)) {
    const auto start = at + kCreate.size();
    names.emplace_back(schema.substr(start, schema.find_first_of(" (", start) - start));
  }
  return names;
}

Date ParseStoredDate(const std::string& text) {
  if (const auto date = ParseIsoDate(text)) return *date;
  throw DatabaseError{"a stored date is not a date: " + text.substr(0, 20), true};
}

}  // namespace

Database::Database(const std::string& path, bool create) {
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const DatabaseError error = db_ ? ErrorOf(db_) : DatabaseError{"cannot open"};
    sqlite3_close(db_);
    db_ = nullptr;
    throw error;
  }
  try {
    Prepare(create);
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

void Database::Prepare(bool create) {
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
  // A collected batch must survive a power cut as soon as it is committed.
  Exec("PRAGMA synchronous = FULL");
  Statement version(db_, "PRAGMA user_version");
  version.Step();
  const std::int64_t found = version.Int(0);
  version.Reset();  // a statement left stepping keeps the table from being dropped
  if (found > kSchemaVersion) {
    throw DatabaseError{"made by a newer version of Kestrix (schema " + std::to_string(found) + ")"};
  }
  if (found == 0) {
    Statement tables(db_, "SELECT count(*) FROM sqlite_schema");
    tables.Step();
    if (tables.Int(0) != 0) throw DatabaseError{"not a Kestrix database"};
  }
  if (found == 0 && create) {
    Begin();
    Exec(Schema().c_str());
    Commit();
  }
  if (found == 1) {
    Begin();
    try {
      Exec(UpgradeFrom1().c_str());
      Commit();
    } catch (...) {
      Rollback();
      throw;
    }
  }
}

Database::~Database() { sqlite3_close(db_); }

bool Database::HasTables() {
  Statement version(db_, "PRAGMA user_version");
  version.Step();
  return version.Int(0) == kSchemaVersion;
}

void Database::Exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    DatabaseError failure = ErrorOf(db_, error ? error : sqlite3_errmsg(db_));
    sqlite3_free(error);
    throw failure;
  }
}

void Database::Begin() { Exec("BEGIN IMMEDIATE"); }
void Database::Commit() { Exec("COMMIT"); }
void Database::Rollback() noexcept {
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t Database::ReserveBatch(const std::string& collected_at) {
  Statement add(db_, "INSERT INTO batches (collected_at) VALUES (?1)");
  add.Bind(1, collected_at).Run();
  return sqlite3_last_insert_rowid(db_);
}

std::optional<Batch> Database::FindBatch(std::int64_t id) {
  Statement find(db_,
                 "SELECT counted, lines, accepted, rejected, bad_length, bad_done FROM batches "
                 "WHERE id = ?1");
  find.Bind(1, id);
  if (!find.Step()) return std::nullopt;
  Batch batch;
  batch.id = id;
  batch.counted = find.Int(0) != 0;
  batch.lines = find.Int(1);
  batch.accepted = find.Int(2);
  batch.rejected = find.Int(3);
  batch.bad_length = find.Int(4);
  batch.bad_done = find.Int(5) != 0;
  return batch;
}

void Database::CountBatch(const Batch& batch, const std::string& collected_at) {
  Statement count(db_,
                  "UPDATE batches SET collected_at = ?2, counted = 1, lines = ?3, accepted = ?4, "
                  "rejected = ?5, bad_length = ?6, bad_done = ?7 WHERE id = ?1 AND counted = 0");
  count.Bind(1, batch.id)
      .Bind(2, collected_at)
      .Bind(3, batch.lines)
      .Bind(4, batch.accepted)
      .Bind(5, batch.rejected)
      .Bind(6, batch.bad_length)
      .Bind(7, batch.bad_done ? 1 : 0);
  count.Run();
  if (sqlite3_changes(db_) != 1) {
    throw DatabaseError{"batch " + std::to_string(batch.id) + " was counted meanwhile"};
  }
}

void Database::MarkBadDone(std::int64_t batch_id) {
  Statement mark(db_, "UPDATE batches SET bad_done = 1 WHERE id = ?1");
  mark.Bind(1, batch_id).Run();
}

void Database::AddCalls(const CallCounts& counts) {
  Statement add(db_,
                "INSERT INTO calls (day, hour, count) VALUES (?1, ?2, ?3) "
                "ON CONFLICT (day, hour) DO UPDATE SET count = count + excluded.count");
  std::map<std::pair<std::string, int>, std::int64_t> per_month;
  for (const auto& [key, count] : counts) {
    // Dates before 1970 give negative keys: divide rounding down.
    std::int64_t days = key / 24;
    int hour = static_cast<int>(key % 24);
    if (hour < 0) {
      hour += 24;
      --days;
    }
    const Date date{std::chrono::sys_days{std::chrono::days{days}}};
    add.Bind(1, IsoDate(date)).Bind(2, hour).Bind(3, count);
    add.Run();
    add.Reset();
    per_month[{IsoMonth(date.year() / date.month()), hour}] += count;
  }
  Statement add_month(db_,
                      "INSERT INTO month_hours (month, hour, count) VALUES (?1, ?2, ?3) "
                      "ON CONFLICT (month, hour) DO UPDATE SET count = count + excluded.count");
  for (const auto& [key, count] : per_month) {
    add_month.Bind(1, key.first).Bind(2, key.second).Bind(3, count);
    add_month.Run();
    add_month.Reset();
  }
}

std::map<std::string, std::int64_t> Database::CallsPerDay(Date first, Date last) {
  Statement query(db_,
                  "SELECT day, sum(count) FROM calls WHERE day BETWEEN ?1 AND ?2 GROUP BY day");
  query.Bind(1, IsoDate(first)).Bind(2, IsoDate(last));
  std::map<std::string, std::int64_t> calls;
  while (query.Step()) calls[query.Text(0)] = query.Int(1);
  return calls;
}

namespace {

// The whole months of [first, last]; empty (first > last) when it holds none.
std::pair<std::chrono::year_month, std::chrono::year_month> WholeMonths(Date first, Date last) {
  using namespace std::chrono;
  const year_month first_month = first.year() / first.month();
  const year_month last_month = last.year() / last.month();
  return {first.day() == day{1} ? first_month : first_month + months{1},
          last == LastDayOf(last_month) ? last_month : last_month - months{1}};
}

}  // namespace

void Database::MonthlyFromCalls(Date first, Date last,
                                std::map<std::string, std::int64_t>& calls) {
  Statement query(db_,
                  "SELECT substr(day, 1, 7), sum(count) FROM calls WHERE day BETWEEN ?1 AND ?2 "
                  "GROUP BY 1");
  query.Bind(1, IsoDate(first)).Bind(2, IsoDate(last));
  while (query.Step()) calls[query.Text(0)] += query.Int(1);
}

std::map<std::string, std::int64_t> Database::CallsPerMonth(Date first, Date last) {
  std::map<std::string, std::int64_t> calls;
  const auto [whole_first, whole_last] = WholeMonths(first, last);
  if (whole_first > whole_last) {
    MonthlyFromCalls(first, last, calls);
    return calls;
  }
  Statement query(db_,
                  "SELECT month, sum(count) FROM month_hours WHERE month BETWEEN ?1 AND ?2 "
                  "GROUP BY month");
  query.Bind(1, IsoMonth(whole_first)).Bind(2, IsoMonth(whole_last));
  while (query.Step()) calls[query.Text(0)] += query.Int(1);
  // A month begun but not over, such as this one up to today, from its days.
  const Date whole_start{whole_first / std::chrono::day{1}};
  const Date whole_end = LastDayOf(whole_last);
  if (first < whole_start) MonthlyFromCalls(first, AddDays(whole_start, -1), calls);
  if (whole_end < last) MonthlyFromCalls(AddDays(whole_end, 1), last, calls);
  return calls;
}

std::vector<std::int64_t> Database::HourlyFromCalls(Date first, Date last) {
  Statement query(db_,
                  "SELECT hour, sum(count) FROM calls WHERE day BETWEEN ?1 AND ?2 GROUP BY hour");
  query.Bind(1, IsoDate(first)).Bind(2, IsoDate(last));
  std::vector<std::int64_t> calls(24, 0);
  while (query.Step()) {
    const std::int64_t hour = query.Int(0);
    if (hour < 0 || hour > 23) throw DatabaseError{"a stored hour is out of range", true};
    calls[static_cast<std::size_t>(hour)] = query.Int(1);
  }
  return calls;
}

std::vector<std::int64_t> Database::CallsPerHour(Date first, Date last) {
  using namespace std::chrono;
  // The whole months inside the range come from the monthly totals, the days before and
  // after them from the counts.
  const auto [whole_first, whole_last] = WholeMonths(first, last);
  if (whole_first > whole_last) return HourlyFromCalls(first, last);

  std::vector<std::int64_t> calls(24, 0);
  const auto add = [&calls](const std::vector<std::int64_t>& more) {
    for (std::size_t h = 0; h < 24; ++h) calls[h] += more[h];
  };
  Statement query(db_,
                  "SELECT hour, sum(count) FROM month_hours WHERE month BETWEEN ?1 AND ?2 "
                  "GROUP BY hour");
  query.Bind(1, IsoMonth(whole_first)).Bind(2, IsoMonth(whole_last));
  while (query.Step()) {
    const std::int64_t hour = query.Int(0);
    if (hour < 0 || hour > 23) throw DatabaseError{"a stored hour is out of range", true};
    calls[static_cast<std::size_t>(hour)] += query.Int(1);
  }
  const Date whole_start{whole_first / day{1}};
  const Date whole_end = LastDayOf(whole_last);
  if (first < whole_start) add(HourlyFromCalls(first, AddDays(whole_start, -1)));
  if (whole_end < last) add(HourlyFromCalls(AddDays(whole_end, 1), last));
  return calls;
}

std::optional<std::pair<Date, Date>> Database::CollectedRange(Date last) {
  // Two lookups in the index, where min and max together would read every row.
  Statement query(db_,
                  "SELECT (SELECT min(day) FROM calls WHERE day <= ?1),"
                  "       (SELECT max(day) FROM calls WHERE day <= ?1)");
  query.Bind(1, IsoDate(last));
  query.Step();
  if (query.IsNull(0)) return std::nullopt;
  return std::pair{ParseStoredDate(query.Text(0)), ParseStoredDate(query.Text(1))};
}

std::int64_t Database::TotalCalls() {
  Statement query(db_, "SELECT coalesce(sum(count), 0) FROM calls");
  query.Step();
  return query.Int(0);
}

std::int64_t Database::DatesHeld() {
  Statement query(db_, "SELECT count(DISTINCT day) FROM calls");
  query.Step();
  return query.Int(0);
}

std::int64_t Database::Erase() {
  const std::int64_t calls = TotalCalls();
  Exec("DELETE FROM calls; DELETE FROM month_hours; DELETE FROM batches;");
  return calls;
}

void Database::CopyTo(const std::string& path) {
  Statement copy(db_, "VACUUM INTO ?1");
  copy.Bind(1, path).Run();
}

std::optional<std::string> Database::IntegrityProblem() {
  Statement check(db_, "PRAGMA integrity_check(1)");
  if (!check.Step()) return "the integrity check gave no answer";
  std::string answer = check.Text(0);
  if (answer != "ok") {
    // SQLite heads what it found with a line naming the schema; the console shows one line.
    constexpr std::string_view kHeading = "*** in database main ***\n";
    if (answer.starts_with(kHeading)) answer.erase(0, kHeading.size());
    std::replace(answer.begin(), answer.end(), '\n', ' ');
    return answer;
  }
  // Sound pages say nothing of a table that is gone.
  Statement table(db_, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  for (const std::string& name : SchemaTables()) {
    table.Bind(1, name);
    table.Step();
    const bool there = table.Int(0) != 0;
    table.Reset();
    if (!there) return "the table " + name + " is missing";
  }
  return std::nullopt;
}

bool Database::Reindex() {
  Exec("REINDEX calls");
  Statement differs(db_,
                    "WITH fresh AS (SELECT substr(day, 1, 7) AS month, hour, sum(count) AS count"
                    "               FROM calls GROUP BY 1, 2) "
                    "SELECT (SELECT count(*) FROM (SELECT * FROM fresh"
                    "          EXCEPT SELECT month, hour, count FROM month_hours))"
                    "     + (SELECT count(*) FROM (SELECT month, hour, count FROM month_hours"
                    "          EXCEPT SELECT * FROM fresh))");
  differs.Step();
  const bool wrong = differs.Int(0) != 0;
  Exec("DELETE FROM month_hours;"
       "INSERT INTO month_hours (month, hour, count)"
       "  SELECT substr(day, 1, 7), hour, sum(count) FROM calls GROUP BY 1, 2;"
       "REINDEX month_hours");
  return wrong;
}

}  // namespace kestrix
