// The database as earlier versions of the report program made it, for the upgrade that
// the first run of this one makes.
#pragma once

#include <string>

namespace kestrix::testing {

// The counts of the first two layouts of the database: a row per date and hour.
inline const std::string kRowPerHour = R"sql(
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
)sql";

// The first layout, which told batches apart by their work file's bytes and times.
inline const std::string kFirstLayout = kRowPerHour + R"sql(
CREATE TABLE batches (
  id INTEGER PRIMARY KEY,
  collected_at TEXT NOT NULL,
  work_identity TEXT NOT NULL UNIQUE,
  lines INTEGER NOT NULL,
  accepted INTEGER NOT NULL,
  rejected INTEGER NOT NULL,
  bad_length INTEGER NOT NULL,
  bad_done INTEGER NOT NULL
);
PRAGMA user_version = 1;
)sql";

// The second layout, which numbered its batches.
inline const std::string kSecondLayout = kRowPerHour + R"sql(
CREATE TABLE batches (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  collected_at TEXT NOT NULL,
  counted INTEGER NOT NULL DEFAULT 0,
  lines INTEGER NOT NULL DEFAULT 0,
  accepted INTEGER NOT NULL DEFAULT 0,
  rejected INTEGER NOT NULL DEFAULT 0,
  bad_length INTEGER NOT NULL DEFAULT -1,
  bad_done INTEGER NOT NULL DEFAULT 0
);
PRAGMA user_version = 2;
)sql";

// The same calls in both earlier layouts: two hours of one date among them.
inline constexpr char kEarlierCalls[] = R"sql(
INSERT INTO calls VALUES ('1994-01-03', 7, 3), ('1994-01-03', 22, 4), ('1994-01-31', 23, 2),
                         ('1994-02-01', 0, 1);
INSERT INTO month_hours VALUES ('1994-01', 7, 3), ('1994-01', 22, 4), ('1994-01', 23, 2),
                               ('1994-02', 0, 1);
)sql";

}  // namespace kestrix::testing
