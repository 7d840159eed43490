#include "database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "call_line.h"
#include "common/on_failure.h"
#include "common/paths.h"
#include "platform/platform.h"

namespace kestrix {

namespace {

constexpr int kSchemaVersion = 3;

// The column of an hour's calls: h00 to h23.
std::string HourColumn(int hour) {
  char name[4];
  std::snprintf(name, sizeof name, "h%02d", hour);
  return name;
}

// `each(hour)` for every hour, joined by `between`.
template <typename Each>
std::string ForEachHour(Each each, const char* between) {
  std::string text;
  for (int hour = 0; hour < 24; ++hour) {
    if (hour > 0) text += between;
    text += each(hour);
  }
  return text;
}

const std::string& HourColumns() {
  static const std::string columns = ForEachHour(HourColumn, ", ");
  return columns;
}

// The calls of a row, all its hours together.
const std::string& RowTotal() {
  static const std::string total = std::string("(") + ForEachHour(HourColumn, " + ") + ")";
  return total;
}

// sum(h00), ..., sum(h23).
const std::string& HourSums() {
  static const std::string sums =
      ForEachHour([](int hour) { return std::string("sum(") + HourColumn(hour) + ")"; }, ", ");
  return sums;
}

// One row per date or month, its 24 hours side by side: a year is 365 rows to write and
// to read, not thousands.
std::string HoursTable(const char* name, const char* key) {
  return std::string("CREATE TABLE ") + name + " (\n  " + key + " TEXT NOT NULL PRIMARY KEY,\n" +
         ForEachHour(
             [](int hour) {
               const std::string column = HourColumn(hour);
               return "  " + column + " INTEGER NOT NULL DEFAULT 0 CHECK (" + column + " >= 0)";
             },
             ",\n") +
         ",\n  CHECK (" + RowTotal() + " > 0)\n) WITHOUT ROWID;\n";
}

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

std::string Tables() {
  return HoursTable("calls", "day") + HoursTable("month_hours", "month") + BatchesTable("batches");
}

std::string Schema() {
  return Tables() + "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n";
}

// The first layout told work files apart by their bytes and times; its batches were all
// counted.
std::string UpgradeFrom1() {
  return BatchesTable("batches_2") + R"sql(
INSERT INTO batches_2 (id, collected_at, counted, lines, accepted, rejected, bad_length, bad_done)
  SELECT id, collected_at, 1, lines, accepted, rejected, bad_length, bad_done FROM batches;
DROP TABLE batches;
ALTER TABLE batches_2 RENAME TO batches;
)sql";
}

// The second layout kept a row per date and hour, in calls and in month_hours alike.
// The monthly totals are taken as they were; REBUILD is there to check them.
std::string UpgradeFrom2() {
  const std::string sums = ForEachHour(
      [](int hour) {
        return std::string("sum(CASE hour WHEN ") + std::to_string(hour) +
               " THEN count ELSE 0 END)";
      },
      ", ");
  std::string sql =
      "ALTER TABLE calls RENAME TO calls_2;\n"
      "ALTER TABLE month_hours RENAME TO month_hours_2;\n" +
      HoursTable("calls", "day") + HoursTable("month_hours", "month");
  for (const auto& [table, key] : {std::pair{"calls", "day"}, std::pair{"month_hours", "month"}}) {
    sql += std::string("INSERT INTO ") + table + " (" + key + ", " + HourColumns() +
           ")\n  SELECT " + key + ", " + sums + " FROM " + table + "_2 GROUP BY " + key +
           ";\nDROP TABLE " + table + "_2;\n";
  }
  return sql;
}

// What SQLite's last failure on `db` was, with `message` in place of its own words.
// Too little memory is no fault of the database: the run ends as "Not enough memory".
DatabaseError ErrorOf(sqlite3* db, std::string message) {
  const int code = sqlite3_errcode(db) & 0xFF;
  if (code == SQLITE_NOMEM) throw std::bad_alloc();
  return DatabaseError{{std::move(message), code == SQLITE_CORRUPT || code == SQLITE_NOTADB}};
}
DatabaseError ErrorOf(sqlite3* db) { return ErrorOf(db, sqlite3_errmsg(db)); }

// The integrity checks tell a page they could not read for want of memory as a finding
// ("unable to get the page. error code=7"), not as a failure of the statement.
void ThrowIfOutOfMemory(const std::string& finding) {
  static_assert(SQLITE_NOMEM == 7);
  if (finding.find("error code=7") != std::string::npos) throw std::bad_alloc();
}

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

// A table's columns as PRAGMA table_info gives them, one "name|type|notnull|default|pk"
// each.
std::vector<std::string> Columns(sqlite3* db, const std::string& table) {
  Statement columns(db,
                    "SELECT name, type, \"notnull\", coalesce(dflt_value, ''), pk "
                    "FROM pragma_table_info(?1) ORDER BY cid");
  columns.Bind(1, table);
  std::vector<std::string> found;
  while (columns.Step()) {
    found.push_back(columns.Text(0) + "|" + columns.Text(1) + "|" + columns.Text(2) + "|" +
                    columns.Text(3) + "|" + columns.Text(4));
  }
  return found;
}

Date ParseStoredDate(const std::string& text) {
  if (const auto date = ParseIsoDate(text)) return *date;
  throw DatabaseContentError{{"a stored date is not a date: " + text.substr(0, 20), true}};
}

}  // namespace

Database::Database(const std::string& path, bool create) {
  Open(path, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), create);
}

Database::Database(const std::string& path, ReadOnly) : read_only_(true) {
  Open(path, SQLITE_OPEN_READONLY, /*create=*/false);
}

void Database::Open(const std::string& path, int flags, bool create) {
  // One thread only: SQLite need not lock its own structures on every call.
  flags |= SQLITE_OPEN_NOMUTEX;
  // A constructor that fails runs no destructor: the connection, made even when opening
  // fails, is closed here.
  const OnFailure close([this] {
    sqlite3_close(db_);
    db_ = nullptr;
  });
  if (sqlite3_open_v2(platform::SqliteFileName(path).c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // No connection at all is SQLite out of memory.
    if (db_ == nullptr) throw std::bad_alloc();
    throw ErrorOf(db_);
  }
  Prepare(create);
}

namespace {

std::int64_t UserVersion(sqlite3* db) {
  Statement version(db, "PRAGMA user_version");
  version.Step();
  return version.Int(0);
}

}  // namespace

void Database::Prepare(bool create) {
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
  // A collected batch must survive a power cut as soon as it is committed. FULL syncs the
  // journal and the database but not the directory once the journal is removed: where a
  // removal is kept only after that, the journal could come back and undo the commit.
  Exec("PRAGMA synchronous = EXTRA");
  const std::int64_t found = UserVersion(db_);
  if (found > kSchemaVersion) {
    throw DatabaseContentError{
        {"made by a newer version of Kestrix (schema " + std::to_string(found) + ")"}};
  }
  if (found == 0) {
    Statement tables(db_, "SELECT count(*) FROM sqlite_schema");
    tables.Step();
    if (tables.Int(0) != 0) throw DatabaseContentError{{"not a Kestrix database"}};
  }
  if (found == 0 && create) {
    Transaction making(*this);
    Exec(Schema().c_str());
    making.Commit();
  }
  if (found > 0 && found < kSchemaVersion) {
    if (read_only_) {
      outdated_ = true;
    } else {
      Upgrade();
    }
  }
}

void Database::Upgrade() {
  Transaction upgrade(*this);
  // Another run may have upgraded it while this one waited for the write lock.
  const std::int64_t found = UserVersion(db_);
  if (found == 1) Exec(UpgradeFrom1().c_str());
  if (found == 1 || found == 2) {
    Exec(
        (UpgradeFrom2() + "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";").c_str());
  }
  upgrade.Commit();
  upgraded_ = found < kSchemaVersion;
}

Database::~Database() { sqlite3_close(db_); }

namespace {

std::int64_t PragmaNumber(sqlite3* db, const char* sql) {
  Statement pragma(db, sql);
  if (!pragma.Step()) throw DatabaseContentError{{std::string(sql) + " gave no answer"}};
  return pragma.Int(0);
}

// The first problem that a check pragma reports, in one line; nullopt for "ok".
std::optional<std::string> CheckAnswer(sqlite3* db, const char* sql) {
  Statement check(db, sql);
  if (!check.Step()) return "the integrity check gave no answer";
  std::string answer = check.Text(0);
  ThrowIfOutOfMemory(answer);
  if (answer == "ok") return std::nullopt;
  // SQLite heads what it found with a line naming the schema; the console shows one line.
  constexpr std::string_view kHeading = "*** in database main ***\n";
  if (answer.starts_with(kHeading)) answer.erase(0, kHeading.size());
  std::replace(answer.begin(), answer.end(), '\n', ' ');
  return answer;
}

}  // namespace

// Opening has thrown for a schema of another program's, or a newer version's.
std::optional<std::string> Database::Unformed() {
  if (UserVersion(db_) != 0) return std::nullopt;
  if (PragmaNumber(db_, "PRAGMA page_count") == 0) return "the file is empty";
  return "it holds no tables";
}

std::optional<std::string> Database::PageProblem() {
  return CheckAnswer(db_, "PRAGMA quick_check(1)");
}

std::int64_t Database::PageSize() { return PragmaNumber(db_, "PRAGMA page_size"); }

void Database::Exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    DatabaseError failure = ErrorOf(db_, error ? error : sqlite3_errmsg(db_));
    sqlite3_free(error);
    throw failure;
  }
}

void Database::Rollback() noexcept {
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t Database::ReserveBatch(const std::string& collected_at) {
  Statement add(db_, "INSERT INTO batches (collected_at) VALUES (?1)");
  add.Bind(1, collected_at).Run();
  return sqlite3_last_insert_rowid(db_);
}

void Database::DropReserved(std::int64_t id) noexcept {
  // Called while a failure unwinds: that failure is the one to report.
  sqlite3_stmt* drop = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM batches WHERE id = ?1 AND counted = 0", -1, &drop,
                         nullptr) == SQLITE_OK &&
      sqlite3_bind_int64(drop, 1, id) == SQLITE_OK) {
    (void)sqlite3_step(drop);
  }
  sqlite3_finalize(drop);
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
    throw DatabaseContentError{{"batch " + std::to_string(batch.id) + " was counted meanwhile"}};
  }
}

void Database::MarkBadDone(std::int64_t batch_id) {
  Statement mark(db_, "UPDATE batches SET bad_done = 1 WHERE id = ?1");
  mark.Bind(1, batch_id).Run();
}

namespace {

// Adds to a row of `table` (keyed by `key`) the calls of its 24 hours.
std::string AddHoursSql(const char* table, const char* key) {
  return std::string("INSERT INTO ") + table + " (" + key + ", " + HourColumns() +
         ") VALUES (?1, " +
         ForEachHour(
             [](int hour) {
               // Appended, so that a Release build's GCC sees no overlapping copy.
               std::string parameter = "?";
               parameter += std::to_string(hour + 2);
               return parameter;
             },
             ", ") +
         ") ON CONFLICT (" + key + ") DO UPDATE SET " +
         ForEachHour(
             [](int hour) {
               const std::string column = HourColumn(hour);
               return column + " = " + column + " + excluded." + column;
             },
             ", ");
}

void AddHours(Statement& add, const std::string& key, const std::array<std::int64_t, 24>& hours) {
  add.Bind(1, key);
  for (int hour = 0; hour < 24; ++hour) add.Bind(hour + 2, hours[static_cast<std::size_t>(hour)]);
  add.Run();
  add.Reset();
}

}  // namespace

void Database::AddCalls(const std::vector<DateCalls>& dates) {
  Statement add(db_, AddHoursSql("calls", "day").c_str());
  Statement add_month(db_, AddHoursSql("month_hours", "month").c_str());
  std::map<std::string, std::array<std::int64_t, 24>> per_month;
  for (const DateCalls& date_calls : dates) {
    const Date date = DateOfDayNumber(date_calls.day);
    AddHours(add, IsoDate(date), date_calls.hours);
    auto& month = per_month[IsoMonth(date.year() / date.month())];
    for (std::size_t hour = 0; hour < 24; ++hour) month[hour] += date_calls.hours[hour];
  }
  for (const auto& [month, hours] : per_month) AddHours(add_month, month, hours);
}

std::map<std::string, std::int64_t> Database::CallsPerDay(Date first, Date last) {
  Statement query(
      db_, ("SELECT day, " + RowTotal() + " FROM calls WHERE day BETWEEN ?1 AND ?2").c_str());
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

void Database::MonthlyFromCalls(Date first, Date last, std::map<std::string, std::int64_t>& calls) {
  Statement query(db_, ("SELECT substr(day, 1, 7), sum" + RowTotal() +
                        " FROM calls WHERE day BETWEEN ?1 AND ?2 GROUP BY 1")
                           .c_str());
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
  Statement query(
      db_,
      ("SELECT month, " + RowTotal() + " FROM month_hours WHERE month BETWEEN ?1 AND ?2").c_str());
  query.Bind(1, IsoMonth(whole_first)).Bind(2, IsoMonth(whole_last));
  while (query.Step()) calls[query.Text(0)] += query.Int(1);
  // A month begun but not over, such as this one up to today, from its days.
  const Date whole_start{whole_first / std::chrono::day{1}};
  const Date whole_end = LastDayOf(whole_last);
  if (first < whole_start) MonthlyFromCalls(first, AddDays(whole_start, -1), calls);
  if (whole_end < last) MonthlyFromCalls(AddDays(whole_end, 1), last, calls);
  return calls;
}

namespace {

// The one row of 24 sums that `query` gives, added to `calls`.
void AddHourSums(Statement& query, std::vector<std::int64_t>& calls) {
  if (!query.Step()) return;
  for (int hour = 0; hour < 24; ++hour) calls[static_cast<std::size_t>(hour)] += query.Int(hour);
}

}  // namespace

std::vector<std::int64_t> Database::HourlyFromCalls(Date first, Date last) {
  Statement query(db_,
                  ("SELECT " + HourSums() + " FROM calls WHERE day BETWEEN ?1 AND ?2").c_str());
  query.Bind(1, IsoDate(first)).Bind(2, IsoDate(last));
  std::vector<std::int64_t> calls(24, 0);
  AddHourSums(query, calls);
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
  Statement query(
      db_, ("SELECT " + HourSums() + " FROM month_hours WHERE month BETWEEN ?1 AND ?2").c_str());
  query.Bind(1, IsoMonth(whole_first)).Bind(2, IsoMonth(whole_last));
  AddHourSums(query, calls);
  const Date whole_start{whole_first / day{1}};
  const Date whole_end = LastDayOf(whole_last);
  if (first < whole_start) add(HourlyFromCalls(first, AddDays(whole_start, -1)));
  if (whole_end < last) add(HourlyFromCalls(AddDays(whole_end, 1), last));
  return calls;
}

void Database::ForEachDate(Date first, Date last,
                           const std::function<void(const DateHours&)>& each) {
  Statement query(
      db_, ("SELECT day, " + HourColumns() + " FROM calls WHERE day BETWEEN ?1 AND ?2 ORDER BY day")
               .c_str());
  query.Bind(1, IsoDate(first)).Bind(2, IsoDate(last));
  DateHours row{};
  while (query.Step()) {
    row.date = ParseStoredDate(query.Text(0));
    for (int hour = 0; hour < 24; ++hour) {
      row.hours[static_cast<std::size_t>(hour)] = query.Int(hour + 1);
    }
    each(row);
  }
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

std::int64_t Database::CallsAfter(Date day) {
  const std::string sql = "SELECT coalesce(sum" + RowTotal() + ", 0) FROM calls WHERE day > ?1";
  Statement query(db_, sql.c_str());
  query.Bind(1, IsoDate(day));
  query.Step();
  return query.Int(0);
}

std::int64_t Database::TotalCalls() {
  Statement query(db_, ("SELECT coalesce(sum" + RowTotal() + ", 0) FROM calls").c_str());
  query.Step();
  return query.Int(0);
}

std::int64_t Database::DatesHeld() {
  // One row per date.
  Statement query(db_, "SELECT count(*) FROM calls");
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
  copy.Bind(1, platform::SqliteFileName(path)).Run();
}

std::optional<std::string> Database::IntegrityProblem() {
  if (auto problem = CheckAnswer(db_, "PRAGMA integrity_check(1)")) return problem;
  // Sound pages say nothing of a table that is gone, or made for another layout.
  sqlite3* fresh = nullptr;
  const int opened = sqlite3_open_v2(":memory:", &fresh, SQLITE_OPEN_READWRITE, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closing(fresh, sqlite3_close);
  if (opened != SQLITE_OK ||
      sqlite3_exec(fresh, Tables().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    if (fresh == nullptr) throw std::bad_alloc();
    throw ErrorOf(fresh);
  }
  Statement table(db_, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  for (const std::string& name : SchemaTables()) {
    table.Bind(1, name);
    table.Step();
    const bool there = table.Int(0) != 0;
    table.Reset();
    if (!there) return "the table " + name + " is missing";
    if (Columns(db_, name) != Columns(fresh, name)) {
      return "the table " + name + " has other columns than this version's";
    }
  }
  return std::nullopt;
}

bool Database::Reindex() {
  Exec("REINDEX calls");
  const std::string per_month =
      "SELECT substr(day, 1, 7), " + HourSums() + " FROM calls GROUP BY 1";
  Statement differs(db_, ("WITH fresh AS (" + per_month +
                          ") "
                          "SELECT (SELECT count(*) FROM (SELECT * FROM fresh"
                          "          EXCEPT SELECT month, " +
                          HourColumns() +
                          " FROM month_hours))"
                          "     + (SELECT count(*) FROM (SELECT month, " +
                          HourColumns() + "          FROM month_hours EXCEPT SELECT * FROM fresh))")
                             .c_str());
  differs.Step();
  const bool wrong = differs.Int(0) != 0;
  Exec(("DELETE FROM month_hours;"
        "INSERT INTO month_hours (month, " +
        HourColumns() + ") " + per_month +
        ";"
        "REINDEX month_hours")
           .c_str());
  return wrong;
}

std::optional<NamedLine> DatabasePlaceProblem(const std::string& path) {
  NamedLine where = NamedLine{}.Own("Database ").Name(path);
  if (platform::PathIsDirectory(path)) return where.Own(" is a directory, not a file.");
  const std::string dir = DirectoryOf(path);
  const platform::PathRules rules = platform::SystemPaths();
  // A network share's root is a directory only with its separator: \\SERVER\BBS\.
  if (platform::PathIsFile(path) || platform::PathIsDirectory(dir) ||
      platform::PathIsDirectory(dir + rules.separator)) {
    return std::nullopt;
  }
  // A drive that is not there is named, rather than a directory on it.
  if (rules.drives && dir.size() >= 2 && dir[1] == ':') {
    const std::string drive = dir.substr(0, 2);
    if (!platform::PathIsDirectory(drive + rules.separator)) {
      return where.Own(": the drive ").Name(drive).Own(" does not exist.");
    }
  }
  return where.Own(": the directory ").Name(dir).Own(" does not exist.");
}

bool IsWholeDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(platform::SqliteFileName(path).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closing(db, sqlite3_close);
  if (opened != SQLITE_OK) return false;
  try {
    // A copy cut short has lost pages, which the check finds missing.
    Statement check(db, "PRAGMA quick_check(1)");
    if (!check.Step()) return false;
    const std::string answer = check.Text(0);
    ThrowIfOutOfMemory(answer);
    if (answer != "ok") return false;
    return UserVersion(db) > 0;
  } catch (const DatabaseError&) {
    return false;
  }
}

}  // namespace kestrix
