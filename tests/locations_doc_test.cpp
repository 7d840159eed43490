// Every run-time error location either program can show is in its man page and in
// KESTRIX.DOC, and every location they name is one the program can show: the operator
// looks a location up there, and the headers that define them are the only truth.
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string Source(const std::string& path) {
  std::ifstream in(std::string(KESTRIX_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Location(unsigned unit, unsigned site) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", unit, site);
  return text;
}

unsigned Hex(const std::string& text) {
  return static_cast<unsigned>(std::stoul(text, nullptr, 16));
}

// What a locations.h defines: its unit constants and its locations.
struct Header {
  std::map<std::string, unsigned> units;
  std::set<std::string> locations;
};

Header ReadHeader(const std::string& text) {
  Header header;
  const std::regex unit(R"(constexpr\s+std::uint16_t\s+(k\w+)\s*=\s*0x([0-9A-Fa-f]+)\s*;)");
  for (std::sregex_iterator it(text.begin(), text.end(), unit), end; it != end; ++it)
    header.units[(*it)[1]] = Hex((*it)[2]);
  const std::regex location(
      R"(Location\s+k\w+\s*\{\s*(k\w+|0x[0-9A-Fa-f]+)\s*,\s*0x([0-9A-Fa-f]+)\s*\})");
  for (std::sregex_iterator it(text.begin(), text.end(), location), end; it != end; ++it) {
    const std::string first = (*it)[1];
    unsigned unit_value = 0;
    if (first.rfind("0x", 0) == 0) {
      unit_value = Hex(first.substr(2));
    } else {
      const auto found = header.units.find(first);
      EXPECT_NE(found, header.units.end()) << "the unit " << first << " is not defined";
      if (found == header.units.end()) continue;
      unit_value = found->second;
    }
    header.locations.insert(Location(unit_value, Hex((*it)[2])));
  }
  return header;
}

// The sites of `enum Site` in a header, in their order.
std::vector<std::pair<std::string, unsigned>> ReadSites(const std::string& text) {
  std::vector<std::pair<std::string, unsigned>> sites;
  const auto start = text.find("enum Site");
  EXPECT_NE(start, std::string::npos) << "no enum Site";
  if (start == std::string::npos) return sites;
  const std::string body = text.substr(start, text.find("};", start) - start);
  const std::regex site(R"((k\w+)\s*=\s*0x([0-9A-Fa-f]+)\s*,)");
  for (std::sregex_iterator it(body.begin(), body.end(), site), end; it != end; ++it)
    sites.emplace_back((*it)[1], Hex((*it)[2]));
  return sites;
}

unsigned Unit(const Header& header, const std::string& name) {
  const auto found = header.units.find(name);
  EXPECT_NE(found, header.units.end()) << "no unit " << name;
  return found == header.units.end() ? 0 : found->second;
}

// Adds the sites in unit `unit`, those before `stop` (a site name) or all of them.
void AddSites(std::set<std::string>& to, unsigned unit,
              const std::vector<std::pair<std::string, unsigned>>& sites,
              const std::string& stop = "") {
  bool seen_stop = stop.empty();
  for (const auto& [name, site] : sites) {
    if (name == stop) {
      seen_stop = true;
      break;
    }
    to.insert(Location(unit, site));
  }
  EXPECT_TRUE(seen_stop) << "no site " << stop;
}

// kstadd shows its own locations, the appender's for KESTRIX.DAT and all the lock's
// and journal's; kestrix its own, the appender's for KESTRIX.BAD and the lock's up to
// the sites that write a journal, which only kstadd does.
std::set<std::string> KstaddLocations() {
  const Header header = ReadHeader(Source("logadder/locations.h"));
  std::set<std::string> locations = header.locations;
  AddSites(locations, Unit(header, "kDataFileUnit"), ReadSites(Source("common/dos_text.h")));
  AddSites(locations, Unit(header, "kJournalUnit"), ReadSites(Source("common/data_lock.h")));
  return locations;
}

std::set<std::string> KestrixLocations() {
  const Header header = ReadHeader(Source("reports/locations.h"));
  std::set<std::string> locations = header.locations;
  AddSites(locations, Unit(header, "kBadFileUnit"), ReadSites(Source("common/dos_text.h")));
  AddSites(locations, Unit(header, "kDataLockUnit"), ReadSites(Source("common/data_lock.h")),
           "kCreateJournal");
  return locations;
}

// What a document says about locations: the rows of its table, and every location it
// names anywhere with the line that names it.
struct Documented {
  std::set<std::string> rows;
  std::vector<std::pair<std::string, std::string>> named;
};

const std::regex kAnyLocation(R"(\b[0-9A-F]{4}:[0-9A-F]{4}\b)");

Documented Read(const std::vector<std::string>& lines, const std::regex& row) {
  Documented documented;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_search(line, match, row)) documented.rows.insert(match[1]);
    for (std::sregex_iterator it(line.begin(), line.end(), kAnyLocation), end; it != end; ++it)
      documented.named.emplace_back(it->str(), line);
  }
  return documented;
}

// A table row of the man pages is ".B 0003:0070" on a line of its own.
Documented ManPage(const std::string& path) {
  return Read(Lines(Source(path)), std::regex(R"(^\.B ([0-9A-F]{4}:[0-9A-F]{4})$)"));
}

// KESTRIX.DOC's chapter 3 is kstadd's, chapter 4 kestrix's; a table row starts with
// the location, indented by two.
Documented Chapter(const std::string& first, const std::string& after) {
  const std::vector<std::string> all = Lines(Source("KESTRIX.DOC"));
  std::vector<std::string> chapter;
  bool in = false;
  for (const std::string& line : all) {
    if (line == first) in = true;
    if (!after.empty() && line == after) in = false;
    if (in) chapter.push_back(line);
  }
  EXPECT_FALSE(chapter.empty()) << "no chapter " << first;
  return Read(chapter, std::regex(R"(^  ([0-9A-F]{4}:[0-9A-F]{4})  )"));
}

const char kKstaddChapter[] = "3.  THE LOG ADDER, KSTADD";
const char kKestrixChapter[] = "4.  THE REPORT PROGRAM, KESTRIX";

// The other program, whose locations a line may name when it says whose they are, as
// KESTRIX.DOC's section on the lock does for both.
struct Other {
  std::regex name;
  std::set<std::string> locations;
};

// Each location of the program has its row, and each one named is the program's, the
// other's on a line naming it, or said to be no longer used on the line that names it.
void ExpectAgree(const std::string& where, const std::set<std::string>& locations,
                 const Documented& documented, const Other* other = nullptr) {
  for (const std::string& location : locations)
    EXPECT_TRUE(documented.rows.count(location)) << where << " has no row for " << location;
  for (const auto& [location, line] : documented.named) {
    if (locations.count(location)) continue;
    const bool is_row = documented.rows.count(location) > 0;
    const bool others = other != nullptr && other->locations.count(location) &&
                        std::regex_search(line, other->name);
    const bool retired = line.find("no longer") != std::string::npos;
    EXPECT_TRUE((others || retired) && !is_row)
        << where << " names " << location << ", which is no location of the program: " << line;
  }
}

TEST(LocationsDoc, HeadersAreReadAsTheCompilerReadsThem) {
  const Header header = ReadHeader(
      "inline constexpr std::uint16_t kDriverUnit = 0x0001;\n"
      "inline constexpr std::uint16_t kLockUnit = 0x000B;\n"
      "inline constexpr Location kConsoleOutput{kDriverUnit, 0x0010};\n"
      "inline constexpr Location kReadSettings{0x0004, 0x00a0};\n");
  EXPECT_EQ(header.units, (std::map<std::string, unsigned>{{"kDriverUnit", 1}, {"kLockUnit", 11}}));
  EXPECT_EQ(header.locations, (std::set<std::string>{"0001:0010", "0004:00A0"}));
  const auto sites = ReadSites(
      "enum Other { kNot = 0x0999, };\n"
      "enum Site : std::uint16_t {\n  kCreate = 0x0010,\n"
      "  kOpen = 0x0110,\n};\nenum Later { kAlso = 0x0030, };\n");
  EXPECT_EQ(sites,
            (std::vector<std::pair<std::string, unsigned>>{{"kCreate", 0x10}, {"kOpen", 0x110}}));
}

// The sets the other tests compare against hold what each program shows for sure, so
// that a header the regular expressions stopped reading cannot pass unnoticed.
TEST(LocationsDoc, EveryKindOfConstantIsFound) {
  const std::set<std::string> kstadd = KstaddLocations();
  for (const char* location :
       {"0001:0010", "0002:0010", "0003:0070", "0003:00C0", "0004:0020", "0004:0110"})
    EXPECT_TRUE(kstadd.count(location)) << "kstadd: " << location;
  const std::set<std::string> kestrix = KestrixLocations();
  for (const char* location : {"0001:0020", "0003:0070", "0005:00C0", "0007:0020", "0008:00C0"})
    EXPECT_TRUE(kestrix.count(location)) << "kestrix: " << location;
  EXPECT_FALSE(kestrix.count("0008:00D0")) << "kestrix writes no journal";
}

TEST(LocationsDoc, KstaddManPageAgreesWithTheCode) {
  ExpectAgree("logadder/kstadd.1", KstaddLocations(), ManPage("logadder/kstadd.1"));
}

TEST(LocationsDoc, KestrixManPageAgreesWithTheCode) {
  ExpectAgree("reports/kestrix.1", KestrixLocations(), ManPage("reports/kestrix.1"));
}

TEST(LocationsDoc, KestrixDocChapter3AgreesWithKstadd) {
  const Other kestrix{std::regex(R"(\(KESTRIX\))"), KestrixLocations()};
  ExpectAgree("KESTRIX.DOC chapter 3", KstaddLocations(), Chapter(kKstaddChapter, kKestrixChapter),
              &kestrix);
}

TEST(LocationsDoc, KestrixDocChapter4AgreesWithKestrix) {
  ExpectAgree("KESTRIX.DOC chapter 4", KestrixLocations(), Chapter(kKestrixChapter, ""));
}

// Before chapter 3 (the contents, what Kestrix does, installing) no location belongs.
TEST(LocationsDoc, KestrixDocNamesNoLocationBeforeChapter3) {
  const std::vector<std::string> all = Lines(Source("KESTRIX.DOC"));
  for (const std::string& line : all) {
    if (line == kKstaddChapter) return;
    EXPECT_FALSE(std::regex_search(line, kAnyLocation)) << line;
  }
  ADD_FAILURE() << "no chapter " << kKstaddChapter;
}

}  // namespace
