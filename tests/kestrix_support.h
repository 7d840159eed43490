// What the tests of the report program share: its console texts, settings files, and a
// look into its database through SQLite itself.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrix::testing {

// The programs the suites run: the shipped ones and the test builds that fail a chosen
// operation, or those the environment names instead (the Windows ones, say).
inline const std::string kKstadd = ProgramUnderTest("kstadd", KSTADD_PATH);
inline const std::string kKstaddFaulty =
    ProgramUnderTest("kstadd_fault_injection", KSTADD_FAULT_INJECTION_PATH);
inline const std::string kKestrix = ProgramUnderTest("kestrix", KESTRIX_PATH);
inline const std::string kKestrixFaulty =
    ProgramUnderTest("kestrix_fault_injection", KESTRIX_FAULT_INJECTION_PATH);

// The console as a redirected run shows it: no colour codes, the banner's 0xE2 in UTF-8.
inline const std::string kReportsBanner =
    "\nKestrix Reports v1.00\xCE\x93 - Copyright (c) 2026 The Kestrix Developers\n";

// A report run, or any run but COLLECT's and CHECK's, where no database is yet.
inline const std::string kNoDataYet =
    kReportsBanner + "No data collected yet. Run KESTRIX COLLECT first.\n";

// How a failed kestrix run ends: the run-time error line `line` (with its "\n"), then one
// line that names what failed and what to check; when the console itself failed (unit
// 0001), the error line alone.
inline bool EndsWithKestrixRunError(const std::string& output, const std::string& line) {
  if (line.find(" at 0001:") != std::string::npos) return output.ends_with(line);
  const std::size_t at = output.rfind(line);
  if (at == std::string::npos) return false;
  const std::string_view after = std::string_view(output).substr(at + line.size());
  return after.size() > 20 && after.find('\n') == after.size() - 1 &&
         after.find(": ") != std::string_view::npos;
}

// The separator the console shows where the program puts a name after a directory: the
// system's own.
inline char ShownSeparator() { return OnWindows() || OnDos() ? '\\' : '/'; }

inline const std::string kTestIni = "[Kestrix]\r\nBBSName=Test BBS\r\nBarWidth=20\r\n";

// Calls per date ("YYYY-MM-DD") and hour, as the calls table holds them: one row per
// date, its hours' counts in the columns h00 to h23. An hour without calls holds 0 and is
// not in the map.
using Calls = std::map<std::pair<std::string, int>, long long>;

// The calls table of the database at `path`, opened read-only; nullopt (and a failure)
// when it cannot be read.
inline std::optional<Calls> ReadCalls(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path << ": " << (db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    return std::nullopt;
  }
  std::string sql = "SELECT day";
  for (int hour = 0; hour < 24; ++hour) {
    sql += hour < 10 ? ", h0" : ", h";
    sql += std::to_string(hour);
  }
  sql += " FROM calls";
  sqlite3_stmt* query = nullptr;
  std::optional<Calls> calls;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK) {
    calls.emplace();
    std::set<std::string> days;
    int rc;
    while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
      const std::string day = text ? text : "(null)";
      EXPECT_TRUE(days.insert(day).second) << "two rows for " << day;
      for (int hour = 0; hour < 24; ++hour) {
        const long long count = sqlite3_column_int64(query, hour + 1);
        if (count != 0) (*calls)[{day, hour}] += count;
      }
    }
    if (rc != SQLITE_DONE) calls.reset();
  }
  if (!calls) ADD_FAILURE() << "cannot read the calls of " << path << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(query);
  sqlite3_close(db);
  return calls;
}

inline Calls Merged(Calls a, const Calls& b) {
  for (const auto& [key, count] : b) a[key] += count;
  return a;
}

// The names in a directory.
inline std::set<std::string> Listing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A work file's name as COLLECT gives it: K, the batch's number in seven digits, .WRK.
inline bool IsWorkName(const std::string& name) {
  if (name.size() != 12 || name[0] != 'K' || !name.ends_with(".WRK")) return false;
  for (std::size_t i = 1; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// The work files in a directory.
inline std::set<std::string> WorkFiles(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const std::string& name : Listing(dir)) {
    if (IsWorkName(name)) names.insert(name);
  }
  return names;
}

// Runs SQL on the database at `path`; a failure is a test failure.
inline void ExecSql(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
  } else {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << "\n"
        << sql;
    sqlite3_free(error);
  }
  sqlite3_close(db);
}

// The rows a query gives, each as its columns joined by '|' (NULL as "NULL").
inline std::vector<std::string> SqlRows(const std::filesystem::path& path, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    int rc;
    while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(query); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query, i));
        if (i > 0) row += '|';
        row += text ? text : "NULL";
      }
      rows.push_back(row);
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return rows;
}

inline std::string Joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

}  // namespace kestrix::testing
