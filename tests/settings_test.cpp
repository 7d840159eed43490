// KESTRIX.INI as the report program reads it: what every accepted file sets, and the one
// message, with its line, for each thing a file can get wrong.
#include "reports/settings.h"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/test_files.h"

namespace kestrix {
namespace {

using testing::Escaped;

// Returns `line` and a CR LF, `times` times over, or an empty string when `times` is 0 or less.
// The long-file case below uses it to push a fault far down: 700 comment lines of 100 characters
// and a CR LF come to 71,400 bytes.
std::string Lines(const std::string& line, int times) {
  std::string lines;
  for (int i = 0; i < times; ++i) lines += line + "\r\n";
  return lines;
}

// One file that must parse, with the settings it must give. A new field in Settings needs its own
// comparison in the loop of the test below, or no case here will check it.
struct AcceptedCase {
  const char* name;
  // The whole file byte for byte, line ends and any Ctrl-Z included, since these are part of what
  // is tested.
  std::string ini;
  // A field that a case doesn't name takes the default of Settings itself, so a case needs to
  // spell out only what its file changes.
  Settings settings;
};

// Walks a table of whole files and compares the parsed settings field by field. A file that is
// refused fails its own case only, and the walk goes on to the next.
TEST(ParseSettings, AcceptedFiles) {
  // Counted by hand to fill BBSName to its limit: 40 characters pass here, and the test of refused
  // files has 41 fail.
  const std::string name40 = "The Forty Character BBS Name Right Here!";
  // Checked before the table is built from it: after an edit to the text, the limit case would
  // otherwise still run but test some other length.
  ASSERT_EQ(name40.size(), 40u);
  // The case with every key lists its values by position, so it depends on the order of the fields
  // in Settings; its last value, 4, is the line ReportDir stands on. Some literals are split right
  // after \x1A because a hex escape takes in every hex digit that follows: joined to "Colour" or
  // "0", it would no longer be a Ctrl-Z. With the split, BarWidth=15, Ctrl-Z, 0 must give 15,
  // while reading on would give 150, which is out of range. The leading zero in 020 must not mean
  // octal: the answer is 20, not 16.
  const std::vector<AcceptedCase> cases = {
      {"the name alone: the rest as it comes",
       "[Kestrix]\r\nBBSName=Test BBS\r\n",
       {.bbs_name = "Test BBS"}},
      {"every key",
       "[Kestrix]\r\nBBSName=Night Owl BBS\r\nDatabase=CALLS.DB\r\n"
       "ReportDir=reports\r\nBarWidth=30\r\nWebPage=Yes\r\n",
       {"Night Owl BBS", "CALLS.DB", "reports", 30, true, 4}},
      {"comments, blank lines, any case, blanks around",
       "; Kestrix settings\r\n\r\n  [ kestrix ]  \r\n\t bbsname =  Night Owl BBS \t\r\n"
       "; BarWidth=60\r\nBARWIDTH = 10\r\n",
       {.bbs_name = "Night Owl BBS", .bar_width = 10}},
      {"a name of 40 characters and the widest bar",
       "[Kestrix]\r\nBBSName=" + name40 + "\r\nBarWidth=60\r\n",
       {.bbs_name = name40, .bar_width = 60}},
      {"punctuation in the name",
       "[Kestrix]\r\nBBSName=!~ \"#[]=;\\\r\n",
       {.bbs_name = "!~ \"#[]=;\\"}},
      {"a ; after the start of a line is part of the value",
       "[Kestrix]\r\nBBSName=Test BBS ; the best\r\n",
       {.bbs_name = "Test BBS ; the best"}},
      {"LF line ends",
       "[Kestrix]\nBBSName=Test BBS\nBarWidth=11\n",
       {.bbs_name = "Test BBS", .bar_width = 11}},
      {"CR line ends",
       "[Kestrix]\rBBSName=Test BBS\rBarWidth=14\r",
       {.bbs_name = "Test BBS", .bar_width = 14}},
      {"no line end at the end",
       "[Kestrix]\r\nBBSName=Test BBS\r\nBarWidth=12",
       {.bbs_name = "Test BBS", .bar_width = 12}},
      {"Ctrl-Z ends the file",
       "[Kestrix]\r\nBBSName=Test BBS\r\n\x1A"
       "Colour=Red\r\n",
       {.bbs_name = "Test BBS"}},
      {"a Ctrl-Z within a line ends it there",
       "[Kestrix]\r\nBBSName=Test BBS\r\nBarWidth=15\x1A"
       "0\r\n",
       {.bbs_name = "Test BBS", .bar_width = 15}},
      {"a UTF-8 byte-order mark, as editors save it",
       "\xEF\xBB\xBF[Kestrix]\r\nBBSName=Test BBS\r\nBarWidth=13\r\n",
       {.bbs_name = "Test BBS", .bar_width = 13}},
      {"a byte-order mark before a comment",
       "\xEF\xBB\xBF; settings\n[Kestrix]\nBBSName=Test BBS\n",
       {.bbs_name = "Test BBS"}},
      {"another database",
       "[Kestrix]\r\nBBSName=Test BBS\r\nDatabase=CALLS.SQL\r\n",
       {.bbs_name = "Test BBS", .database = "CALLS.SQL"}},
      {"a database in a subdirectory",
       "[Kestrix]\r\nDatabase=data/CALLS.DB\r\nBBSName=Test BBS\r\n",
       {.bbs_name = "Test BBS", .database = "data/CALLS.DB"}},
      {"paths with blanks inside and bytes above 127",
       "[Kestrix]\r\nBBSName=Test BBS\r\nDatabase=C:\\BBS DATA\\CAF\x90.DB\r\n"
       "ReportDir=C:\\WEB SITE\r\n",
       {.bbs_name = "Test BBS",
        .database = "C:\\BBS DATA\\CAF\x90.DB",
        .report_dir = "C:\\WEB SITE",
        .report_dir_line = 4}},
      {"BarWidth at the narrowest",
       "[Kestrix]\r\nBBSName=Test BBS\r\nBarWidth=10\r\n",
       {.bbs_name = "Test BBS", .bar_width = 10}},
      {"BarWidth with a leading zero",
       "[Kestrix]\r\nBBSName=Test BBS\r\nBarWidth=020\r\n",
       {.bbs_name = "Test BBS", .bar_width = 20}},
      {"WebPage in any case",
       "[Kestrix]\r\nBBSName=Test BBS\r\nwebpage=yES\r\n",
       {.bbs_name = "Test BBS", .web_page = true}},
      {"WebPage No",
       "[Kestrix]\r\nBBSName=Test BBS\r\nWebPage=NO\r\n",
       {.bbs_name = "Test BBS", .web_page = false}},
      {"a value holding =", "[Kestrix]\r\nBBSName=A=B\r\n", {.bbs_name = "A=B"}},
  };
  for (const AcceptedCase& c : cases) {
    // Added to each failure in this pass, since the checks below show only values and not which
    // file they came from. Escaped is there for the control bytes and line ends in these files.
    SCOPED_TRACE(std::string(c.name) + ":\n" + Escaped(c.ini));
    const auto parsed = ParseSettings(c.ini);
    // The result holds either Settings or a SettingsError, and get_if gives null unless the error
    // is the one held.
    if (const auto* error = std::get_if<SettingsError>(&parsed)) {
      // Puts the parser's own message in the failure, so that an unexpected refusal tells its line
      // and reason.
      ADD_FAILURE() << Describe(*error);
      // Without this the std::get below would throw std::bad_variant_access, which would end the
      // whole test and leave the later cases unrun.
      continue;
    }
    // Refers into `parsed`, so it is good only until the end of this pass.
    const Settings& got = std::get<Settings>(parsed);
    // These are EXPECT and not ASSERT so that one run shows every field that differs.
    EXPECT_EQ(got.bbs_name, c.settings.bbs_name);
    EXPECT_EQ(got.database, c.settings.database);
    EXPECT_EQ(got.report_dir, c.settings.report_dir);
    EXPECT_EQ(got.bar_width, c.settings.bar_width);
    EXPECT_EQ(got.web_page, c.settings.web_page);
    EXPECT_EQ(got.report_dir_line, c.settings.report_dir_line);
  }
}

// One file that must be refused, with the exact text that Describe must give for it.
struct RefusedCase {
  const char* name;
  std::string ini;
  std::string message;  // as the console shows it
};

// Compares whole messages, so a change of wording, line number or cut in the parser shows up here.
// The cases also fix which fault wins when a line has several: a missing '=' comes before a
// missing section, a missing section before an unknown key, and a bad value before a key set
// twice.
TEST(ParseSettings, EveryMessageWithItsLine) {
  // Exactly at the limit, so the one N that its case adds makes the shortest name that is too
  // long.
  const std::string name40(40, 'N');
  const std::string section = "[Kestrix]\r\nBBSName=Test BBS\r\n";
  const std::vector<RefusedCase> cases = {
      {"unknown key", section + "Colour=Red\r\n", "KESTRIX.INI line 3: unknown key Colour"},
      {"an empty key", section + "=Red\r\n", "KESTRIX.INI line 3: unknown key "},
      {"a long unknown key, cut", section + std::string(45, 'K') + "=1\r\n",
       "KESTRIX.INI line 3: unknown key " + std::string(40, 'K') + "..."},
      {"a key with a blank inside", section + "Bar Width=20\r\n",
       "KESTRIX.INI line 3: unknown key Bar Width"},
      {"BarWidth below 10", section + "BarWidth=9\r\n",
       "KESTRIX.INI line 3: BarWidth must be a whole number from 10 to 60, found 9"},
      {"BarWidth above 60", section + "BarWidth=61\r\n",
       "KESTRIX.INI line 3: BarWidth must be a whole number from 10 to 60, found 61"},
      {"BarWidth not a number", section + "BarWidth=abc\r\n",
       "KESTRIX.INI line 3: BarWidth must be a whole number from 10 to 60, found abc"},
      {"BarWidth with a fraction", "[Kestrix]\r\nBarWidth=20.5\r\nBBSName=Test BBS\r\n",
       "KESTRIX.INI line 2: BarWidth must be a whole number from 10 to 60, found 20.5"},
      {"BarWidth empty", section + "BarWidth=\r\n",
       "KESTRIX.INI line 3: BarWidth must be a whole number from 10 to 60, found "},
      {"BarWidth negative", section + "BarWidth=-20\r\n",
       "KESTRIX.INI line 3: BarWidth must be a whole number from 10 to 60, found -20"},
      {"BarWidth with a plus sign", section + "BarWidth=+20\r\n",
       "KESTRIX.INI line 3: BarWidth must be a whole number from 10 to 60, found +20"},
      {"BarWidth with a blank inside", section + "BarWidth=2 0\r\n",
       "KESTRIX.INI line 3: BarWidth must be a whole number from 10 to 60, found 2 0"},
      {"BarWidth beyond any int", section + "BarWidth=99999999999999999999\r\n",
       "KESTRIX.INI line 3: BarWidth must be a whole number from 10 to 60, found "
       "99999999999999999999"},
      {"BarWidth shown cut", section + "BarWidth=" + std::string(45, '7') + "\r\n",
       "KESTRIX.INI line 3: BarWidth must be a whole number from 10 to 60, found " +
           std::string(40, '7') + "..."},
      {"key before the section", "; settings\r\nBBSName=Test BBS\r\n[Kestrix]\r\n",
       "KESTRIX.INI line 2: a setting before the [Kestrix] section"},
      {"an unknown key before the section", "Colour=Red\r\n[Kestrix]\r\n",
       "KESTRIX.INI line 1: a setting before the [Kestrix] section"},
      {"unknown section", section + "\r\n[Colours]\r\n",
       "KESTRIX.INI line 4: unknown section [Colours]"},
      {"unknown section first", "[Colours]\r\n" + section,
       "KESTRIX.INI line 1: unknown section [Colours]"},
      {"an empty section name", "[]\r\n", "KESTRIX.INI line 1: unknown section []"},
      {"a long section name, cut", std::string("[").append(41, 'S') + "]\r\n",
       std::string("KESTRIX.INI line 1: unknown section [").append(40, 'S') + "...]"},
      {"a section name holding a control", "[Kes\x01trix]\r\n",
       "KESTRIX.INI line 1: unknown section [Kes\\x01trix]"},
      {"section without its bracket", "[Kestrix\r\nBBSName=Test BBS\r\n",
       "KESTRIX.INI line 1: a section name must end with ]"},
      {"something after the bracket", "[Kestrix] main\r\nBBSName=Test BBS\r\n",
       "KESTRIX.INI line 1: a section name must end with ]"},
      {"section twice", section + "[Kestrix]\r\n",
       "KESTRIX.INI line 3: the [Kestrix] section appears twice"},
      {"section twice, in another case", section + "[KESTRIX]\r\n",
       "KESTRIX.INI line 3: the [Kestrix] section appears twice"},
      {"missing '='", "[Kestrix]\r\nBBSName Test BBS\r\n",
       "KESTRIX.INI line 2: expected Key=Value, found BBSName Test BBS"},
      {"missing '=' before the section", "BBSName Test BBS\r\n[Kestrix]\r\n",
       "KESTRIX.INI line 1: expected Key=Value, found BBSName Test BBS"},
      {"a # comment is no comment", section + "# Colour\r\n",
       "KESTRIX.INI line 3: expected Key=Value, found # Colour"},
      {"a long line without '=', cut", section + std::string(50, 'x') + "\r\n",
       "KESTRIX.INI line 3: expected Key=Value, found " + std::string(40, 'x') + "..."},
      {"BBSName missing", "[Kestrix]\r\nBarWidth=20\r\n", "KESTRIX.INI: BBSName is not set"},
      {"an empty file", "", "KESTRIX.INI: BBSName is not set"},
      {"the section alone", "[Kestrix]\r\n", "KESTRIX.INI: BBSName is not set"},
      {"the name after a Ctrl-Z",
       "[Kestrix]\r\n\x1A"
       "BBSName=Test BBS\r\n",
       "KESTRIX.INI: BBSName is not set"},
      {"BBSName empty", "[Kestrix]\r\nBBSName=  \r\n", "KESTRIX.INI line 2: BBSName is empty"},
      {"BBSName too long", "[Kestrix]\r\nBBSName=" + name40 + "N\r\n",
       "KESTRIX.INI line 2: BBSName is longer than 40 characters"},
      {"BBSName not plain ASCII", "[Kestrix]\r\nBBSName=Caf\x82 BBS\r\n",
       "KESTRIX.INI line 2: BBSName may hold only plain ASCII characters"},
      {"BBSName holding a tab", "[Kestrix]\r\nBBSName=Test\tBBS\r\n",
       "KESTRIX.INI line 2: BBSName may hold only plain ASCII characters"},
      {"BBSName holding DEL", "[Kestrix]\r\nBBSName=Test\x7F\r\n",
       "KESTRIX.INI line 2: BBSName may hold only plain ASCII characters"},
      {"duplicate key", section + "BarWidth=20\r\nbarwidth=30\r\n",
       "KESTRIX.INI line 4: barwidth is set twice"},
      {"duplicate BBSName", "[Kestrix]\r\nBBSName=One\r\nBBSName=Two\r\n",
       "KESTRIX.INI line 3: BBSName is set twice"},
      {"duplicate Database", section + "Database=A.DB\r\nDATABASE=A.DB\r\n",
       "KESTRIX.INI line 4: DATABASE is set twice"},
      {"duplicate ReportDir", section + "ReportDir=.\r\nReportDir=.\r\n",
       "KESTRIX.INI line 4: ReportDir is set twice"},
      {"a second value is checked before it counts as twice",
       "[Kestrix]\r\nBBSName=One\r\nBBSName=\r\n", "KESTRIX.INI line 3: BBSName is empty"},
      {"Database empty", section + "Database=\r\n", "KESTRIX.INI line 3: Database is empty"},
      {"Database holding a control", section + "Database=A\x01.DB\r\n",
       "KESTRIX.INI line 3: Database holds a control character"},
      {"Database holding a tab", section + "Database=A\tB.DB\r\n",
       "KESTRIX.INI line 3: Database holds a control character"},
      {"Database holding DEL", section + "Database=A\x7F.DB\r\n",
       "KESTRIX.INI line 3: Database holds a control character"},
      {"ReportDir empty", section + "ReportDir= \r\n", "KESTRIX.INI line 3: ReportDir is empty"},
      {"ReportDir holding a control", section + "ReportDir=web\x1B\r\n",
       "KESTRIX.INI line 3: ReportDir holds a control character"},
      {"WebPage neither Yes nor No", section + "WebPage=Maybe\r\n",
       "KESTRIX.INI line 3: WebPage must be Yes or No, found Maybe"},
      {"WebPage as a number", "[Kestrix]\r\nWebPage=1\r\nBBSName=Test BBS\r\n",
       "KESTRIX.INI line 2: WebPage must be Yes or No, found 1"},
      {"WebPage empty", section + "WebPage=\r\n",
       "KESTRIX.INI line 3: WebPage must be Yes or No, found "},
      {"WebPage shown with its bytes", section + "WebPage=Ja\xFF\r\n",
       "KESTRIX.INI line 3: WebPage must be Yes or No, found Ja\\xFF"},
      {"WebPage twice", "[Kestrix]\r\nWebPage=Yes\r\nBBSName=Test BBS\r\nWEBPAGE=Yes\r\n",
       "KESTRIX.INI line 4: WEBPAGE is set twice"},
      {"lines counted across LF line ends", "[Kestrix]\nBBSName=Test BBS\nColour=Red\n",
       "KESTRIX.INI line 3: unknown key Colour"},
      {"lines counted across CR line ends", "[Kestrix]\rBBSName=Test BBS\r\rColour=Red\r",
       "KESTRIX.INI line 4: unknown key Colour"},
      {"LF CR is two line ends", "[Kestrix]\n\rBBSName=Test BBS\n\rColour=Red\n",
       "KESTRIX.INI line 5: unknown key Colour"},
      {"lines counted across comments and blanks",
       "; one\r\n\r\n[Kestrix]\r\n  \r\n;BBSName=x\r\n\t\r\nBBSName=Test BBS\r\nColour=Red\r\n",
       "KESTRIX.INI line 8: unknown key Colour"},
      {"the first fault is the one named", section + "Colour=Red\r\nBarWidth=5\r\n",
       "KESTRIX.INI line 3: unknown key Colour"},
      {"a fault before a Ctrl-Z", section + "Colour=Red\r\n\x1A",
       "KESTRIX.INI line 3: unknown key Colour"},
      {"a byte-order mark after the start",
       "[Kestrix]\r\n\xEF\xBB\xBF"
       "BBSName=Test BBS\r\n",
       "KESTRIX.INI line 2: unknown key \\xEF\\xBB\\xBFBBSName"},
      {"a second byte-order mark", "\xEF\xBB\xBF\xEF\xBB\xBF[Kestrix]\r\nBBSName=Test BBS\r\n",
       "KESTRIX.INI line 1: expected Key=Value, found \\xEF\\xBB\\xBF[Kestrix]"},
      {"a byte-order mark in another encoding", "\xFF\xFE[Kestrix]\r\nBBSName=Test BBS\r\n",
       "KESTRIX.INI line 1: expected Key=Value, found \\xFF\\xFE[Kestrix]"},
      {"a fault far down a long file",
       section + Lines("; " + std::string(98, '-'), 700) + "Colour=Red\r\n",
       "KESTRIX.INI line 703: unknown key Colour"},
  };
  for (const RefusedCase& c : cases) {
    // Only the first 200 bytes are shown, or the whole file if it is shorter: the long-file case
    // would otherwise put over 71,000 bytes in front of a failure.
    SCOPED_TRACE(std::string(c.name) + ":\n" + Escaped(c.ini.substr(0, 200)));
    const auto parsed = ParseSettings(c.ini);
    // Points into `parsed`, which must therefore be a named variable that outlives its use below.
    const auto* error = std::get_if<SettingsError>(&parsed);
    if (error == nullptr) {
      ADD_FAILURE() << "accepted";
      // There is no error to describe here, and going on would dereference a null pointer.
      continue;
    }
    // Describe adds the file name and line to the problem, so this one comparison covers the line
    // number as well as the text.
    EXPECT_EQ(Describe(*error), c.message);
  }
}

// The line number stands apart from the text, for a caller that shows them its own way.
TEST(ParseSettings, LineAndProblemApart) {
  const auto parsed = ParseSettings("[Kestrix]\r\nBBSName=Test BBS\r\nBarWidth=70\r\n");
  const auto* error = std::get_if<SettingsError>(&parsed);
  // Stops the test here on null, as the next two checks dereference the pointer.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->line, 3);
  EXPECT_EQ(error->problem, "BarWidth must be a whole number from 10 to 60, found 70");
  const auto unset = ParseSettings("[Kestrix]\r\n");
  // Must hold before the std::get below, which throws if the file was accepted.
  ASSERT_TRUE(std::holds_alternative<SettingsError>(unset));
  EXPECT_EQ(std::get<SettingsError>(unset).line, 0);
  EXPECT_EQ(Describe({0, "BBSName is not set"}), "KESTRIX.INI: BBSName is not set");
  EXPECT_EQ(Describe({12, "x"}), "KESTRIX.INI line 12: x");
}

}  // namespace
}  // namespace kestrix
