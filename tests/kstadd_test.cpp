// The built kstadd, run in a fresh directory: exit status, console text, and the bytes
// of KESTRIX.DAT, with the node log left as it was.
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kstadd_support.h"
#include "platform/cp437.h"

namespace kestrix::kstadd_tests {
namespace {

// --- The console, as the operator reads it (redirected, so no colour codes) ------------

const std::string& kBanner = testing::kKstaddBanner;
// A function under a second name: it takes the node as typed and gives the console text up to the
// progress line. That text has no line end of its own, so whatever follows it, "finished!" or a
// run-time error, stands on the same line.
const auto Progress = testing::KstaddProgress;

// The whole output of a run that went well and had nothing to tell about a Ctrl-Z. The comparison
// is byte for byte, so the empty lines count, the last one included.
std::string Converted(const std::string& node) {
  return Progress(node) +
         "finished!\n"
         "\n"
         "Be sure to run \"KESTRIX COLLECT\" to add data from KESTRIX.DAT\n"
         "to the Kestrix database.  See KESTRIX.DOC for further information.\n"
         "\n";
}

// The closing lines of a run whose log a Ctrl-Z ended with `unread` bytes after it.
std::string ConvertedBefore(const std::string& node, const std::string& unread) {
  // `unread` is the count with its unit, as "1 byte" or "17 bytes", and the verb follows from it:
  // "1 byte" gives "was", any other text gives "were". The sentence comes after the closing empty
  // line of Converted and ends with an empty line of its own.
  return Converted(node) + "VERI_" + node + ".LOG: " + unread + " after its Ctrl-Z " +
         (unread == "1 byte" ? "was" : "were") + " not read.\n\n";
}

// The banner is followed at once by the error, with no progress line between, because the log is
// looked for before the run announces any work. `log_name` is the full name as the program prints
// it, so "no argument" gives VERI_.LOG.
std::string Missing(const std::string& log_name) {
  return kBanner + "\n* FATAL ERROR *  " + log_name +
         " file missing. File must be in current directory.\n";
}

// For a run that got past the existence test and then failed at opening a file. The progress line
// is already out by then, so the error text continues it: "file...Runtime error 002 at 0001:0020."
std::string Failed(const std::string& node, const std::string& error_line) {
  return Progress(node) + error_line + "\n";
}

// --- Node log lines -------------------------------------------------------------------

// Day at 17-18, month name at 20-22, year at 24-27.
std::string Separator(const std::string& day, const std::string& month, const std::string& year) {
  // Ten hyphens, two spaces and "Mon " fill positions 1 to 16, which puts a two-character day at
  // 17. The fields go in unchecked, so a field of another length shifts those after it.
  return "----------  Mon " + day + " " + month + " " + year + " ----------";
}
// Hour at 3-4.
std::string HourLine(const std::string& hour) { return "  " + hour + ":17:42  Caller connected"; }

// One call as the log holds it: the separator with the date, the line with the hour, and two lines
// that must leave no trace in the data file. `eol` ends each of the four lines, so one argument
// turns the whole call into LF or CR form.
std::string Call(const std::string& day, const std::string& month, const std::string& year,
                 const std::string& hour, const std::string& eol = "\r\n") {
  return Separator(day, month, year) + eol + HourLine(hour) + eol + "  Name: Ann Example" + eol +
         "  Downloaded KESTRIX.ZIP" + eol;
}

const std::string kCall = Call("03", "Jan", "1994", "14");
// What kCall must become: month, day, year and hour, so "03 Jan 1994" and "  14:17:42" give
// 01/03/1994,14. The line end is CR LF whatever line ends the log has.
const std::string kRecord = "01/03/1994,14\r\n";

// --- The table ------------------------------------------------------------------------

struct Case {
  // Printed as the trace of a failure and in the note about a case left out, so it has to tell the
  // cases apart.
  const char* name;
  // Passed to the program as separate arguments. An empty list is a run without a node, which then
  // looks for VERI_.LOG.
  std::vector<std::string> args;
  std::map<std::string, std::string> files;  // made before the run; must be unchanged after
  // nullopt leaves KESTRIX.DAT absent before the run, while an empty string makes an empty file.
  // The two are different cases for the program, which has to create the file in one and append in
  // the other.
  std::optional<std::string> data_before;
  int status;
  std::optional<std::string> data_after;  // nullopt: KESTRIX.DAT must not exist
  std::string output;
  // Runs after `files` and `data_before` are written and just before the program, for what a plain
  // file cannot express: a directory, a FIFO, a log inside a subdirectory. What it makes is not
  // compared after the run.
  std::function<void(const TempDir&)> setup = nullptr;
  // Why the case cannot be put to the Windows or the DOS programs, if it cannot.
  const char* not_on_windows = nullptr;
  // The text is the reason printed when the case is passed over; nullptr means that the case runs
  // there. As the last fields with defaults, both can be left off a case, but giving one means
  // giving `setup` too, if only as nullptr.
  const char* not_on_dos = nullptr;
};

// One call for each month in calendar order. AllMonthRecords must keep the same order, day, year
// and hour, since the two are compared as input and expected output of one run.
std::string AllMonths() {
  std::string log;
  for (const char* m :
       {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}) {
    // Day 28 cannot be taken for a month, so a record with month and day exchanged would show at
    // once.
    log += Call("28", m, "1999", "23");
  }
  return log;
}

// The month numbers come from counting, not from a table of names, so the expected text does not
// lean on the names used in AllMonths. For m = 2 it gives "02/28/1999,23".
std::string AllMonthRecords() {
  std::string records;
  for (int m = 1; m <= 12; ++m)
    records += (m < 10 ? "0" : "") + std::to_string(m) + "/28/1999,23\r\n";
  return records;
}

// Some traces, with positions counted from 1. "---------- Node 1 logon by SYSOP" has "1 " at
// 17-18, "ogo" at 20-22 and " by " at 24-27, hence "ogo/1 / by ,23". A separator taken as an hour
// line has hyphens at 3-4, hence "--". After 250 letters the hyphens stand at 251-260, and only
// five of them lie within the first 255 characters, too few for a separator.
std::vector<Case> Cases() {
  // 15 bytes with its CR LF; the sizes of the data files below build on this.
  const std::string one = "01/01/1994,01\r\n";
  // 14 records of 15 bytes make 210 bytes. With `one` and a Ctrl-Z before them the Ctrl-Z is at
  // offset 15 of 226 bytes, and the last 128 bytes begin at offset 98, so it lies outside the part
  // that is searched and must stay.
  const std::string records200 = [&] {
    std::string r;
    for (int i = 0; i < 14; ++i) r += one;
    return r;
  }();
  // 127 bytes, so that a Ctrl-Z and 127 more bytes make 255 and the Ctrl-Z is the first byte of
  // the last 128. Whether the line before it is ended can then be seen only from the byte in front
  // of that block, here a "q" and in the next case an LF.
  const std::string prefix127 = std::string(126, 'p') + "q";  // no line end at its end
  // The values stand in the order of Case's fields: name, arguments, files, data before, status,
  // data after, output, then the optional ones. In the case of the long name, "VERI_" and 80 times
  // N are cut to 79 characters, so the file to be found has 74 times N and no extension, while the
  // console still shows all 80.
  return {
      // Finding the calls in the node log.
      {"one call among other lines",
       {"1"},
       {{"VERI_1.LOG", "Welcome\r\n" + kCall + "Bye\r\n"}},
       std::nullopt,
       0,
       kRecord,
       Converted("1")},
      {"every month name becomes its number",
       {"1"},
       {{"VERI_1.LOG", AllMonths()}},
       std::nullopt,
       0,
       AllMonthRecords(),
       Converted("1")},
      {"empty log still creates the data file",
       {"1"},
       {{"VERI_1.LOG", ""}},
       std::nullopt,
       0,
       "",
       Converted("1")},
      {"log without separators",
       {"1"},
       {{"VERI_1.LOG", "Logon\r\nLogoff\r\n"}},
       std::nullopt,
       0,
       "",
       Converted("1")},
      {"hyphens elsewhere take whatever stands at the date positions",
       {"1"},
       {{"VERI_1.LOG", "---------- Node 1 logon by SYSOP\r\n  23:59\r\n"}},
       std::nullopt,
       0,
       "ogo/1 / by ,23\r\n",
       Converted("1")},
      {"separator as the last line gives an empty hour",
       {"1"},
       {{"VERI_1.LOG", "x\r\n" + Separator("03", "Jan", "1994") + "\r\n"}},
       std::nullopt,
       0,
       "01/03/1994,\r\n",
       Converted("1")},
      {"separator without a line end at the end of the log",
       {"1"},
       {{"VERI_1.LOG", Separator("03", "Jan", "1994")}},
       std::nullopt,
       0,
       "01/03/1994,\r\n",
       Converted("1")},
      {"second of two separators is the first one's hour line",
       {"1"},
       {{"VERI_1.LOG", Separator("03", "Jan", "1994") + "\r\n" + kCall}},
       std::nullopt,
       0,
       "01/03/1994,--\r\n",
       Converted("1")},
      {"bare ten hyphens",
       {"1"},
       {{"VERI_1.LOG", "----------\r\n  14\r\n"}},
       std::nullopt,
       0,
       "//,14\r\n",
       Converted("1")},
      {"month names in other case pass unchanged",
       {"1"},
       {{"VERI_1.LOG", Call("03", "jan", "1994", "14") + Call("03", "JAN", "1994", "15")}},
       std::nullopt,
       0,
       "jan/03/1994,14\r\nJAN/03/1994,15\r\n",
       Converted("1")},
      {"day with a leading space keeps it",
       {"1"},
       {{"VERI_1.LOG", Call(" 3", "Jan", "1994", "14")}},
       std::nullopt,
       0,
       "01/ 3/1994,14\r\n",
       Converted("1")},
      {"short and empty hour lines",
       {"1"},
       {{"VERI_1.LOG", Separator("03", "Jan", "1994") + "\r\n  1\r\n" +
                           Separator("04", "Jan", "1994") + "\r\n\r\n"}},
       std::nullopt,
       0,
       "01/03/1994,1\r\n01/04/1994,\r\n",
       Converted("1")},
      {"hyphens beyond character 255 are not seen",
       {"1"},
       {{"VERI_1.LOG", std::string(250, 'a') + "----------\r\n  14\r\n"}},
       std::nullopt,
       0,
       "",
       Converted("1")},
      {"long separator line is cut and the next line is its hour",
       {"1"},
       {{"VERI_1.LOG", Separator("03", "Jan", "1994") + std::string(400, '-') + "\r\n  14\r\n"}},
       std::nullopt,
       0,
       kRecord,
       Converted("1")},
      {"LF line ends",
       {"1"},
       {{"VERI_1.LOG",
         Call("03", "Jan", "1994", "14", "\n") + Call("04", "Feb", "1994", "15", "\n")}},
       std::nullopt,
       0,
       kRecord + "02/04/1994,15\r\n",
       Converted("1")},
      {"CR line ends",
       {"1"},
       {{"VERI_1.LOG", Call("03", "Jan", "1994", "14", "\r")}},
       std::nullopt,
       0,
       kRecord,
       Converted("1")},
      {"LF CR is two line ends, so the hour line is empty",
       {"1"},
       {{"VERI_1.LOG", Separator("03", "Jan", "1994") + "\n\r" + HourLine("14") + "\r\n"}},
       std::nullopt,
       0,
       "01/03/1994,\r\n",
       Converted("1")},
      {"Ctrl-Z ends the log",
       {"1"},
       {{"VERI_1.LOG", kCall + "\x1A" + Call("04", "Jan", "1994", "15")}},
       std::nullopt,
       0,
       kRecord,
       ConvertedBefore("1", std::to_string(Call("04", "Jan", "1994", "15").size()) + " bytes")},
      {"Ctrl-Z right after a separator",
       {"1"},
       {{"VERI_1.LOG", Separator("03", "Jan", "1994") + "\r\n\x1A" + HourLine("14")}},
       std::nullopt,
       0,
       "01/03/1994,\r\n",
       ConvertedBefore("1", std::to_string(HourLine("14").size()) + " bytes")},

      // Appending to the data file.
      {"appends after existing records",
       {"1"},
       {{"VERI_1.LOG", kCall}},
       one,
       0,
       one + kRecord,
       Converted("1")},
      {"existing empty data file", {"1"}, {{"VERI_1.LOG", kCall}}, "", 0, kRecord, Converted("1")},
      {"trailing Ctrl-Z is removed",
       {"1"},
       {{"VERI_1.LOG", kCall}},
       one + "\x1A",
       0,
       one + kRecord,
       Converted("1")},
      {"Ctrl-Z in the last 128 bytes cuts what follows",
       {"1"},
       {{"VERI_1.LOG", kCall}},
       one + "\x1A" + "junk\r\nmore junk",
       0,
       one + kRecord,
       Converted("1")},
      {"Ctrl-Z before the last 128 bytes stays",
       {"1"},
       {{"VERI_1.LOG", kCall}},
       one + "\x1A" + records200,
       0,
       one + "\x1A" + records200 + kRecord,
       Converted("1")},
      {"Ctrl-Z opening the last block after an unended line",
       {"1"},
       {{"VERI_1.LOG", kCall}},
       prefix127 + "\x1A" + std::string(127, 'z'),
       0,
       prefix127 + "\r\n" + kRecord,
       Converted("1")},
      {"Ctrl-Z opening the last block after a line end",
       {"1"},
       {{"VERI_1.LOG", kCall}},
       std::string(125, 'p') + "\r\n\x1A" + std::string(127, 'z'),
       0,
       std::string(125, 'p') + "\r\n" + kRecord,
       Converted("1")},
      {"last line without a line end is ended first",
       {"1"},
       {{"VERI_1.LOG", kCall}},
       "01/01/1994,01",
       0,
       one + kRecord,
       Converted("1")},
      {"unended line before a cut Ctrl-Z is ended first",
       {"1"},
       {{"VERI_1.LOG", kCall}},
       "01/01/1994,01\x1A",
       0,
       one + kRecord,
       Converted("1")},
      {"unended last line stays so when there is no call",
       {"1"},
       {{"VERI_1.LOG", "Logon\r\n"}},
       "01/01/1994,01",
       0,
       "01/01/1994,01",
       Converted("1")},
      {"a CR or an LF alone counts as a line end",
       {"1"},
       {{"VERI_1.LOG", kCall + kCall}},
       "x\r",
       0,
       "x\r" + kRecord + kRecord,
       Converted("1")},

      // The command line and the existence test.
      {"no argument names VERI_.LOG", {}, {}, std::nullopt, 1, std::nullopt, Missing("VERI_.LOG")},
      {"no argument with VERI_.LOG present",
       {},
       {{"VERI_.LOG", kCall}},
       std::nullopt,
       0,
       kRecord,
       Converted("")},
      {"missing log touches no data file",
       {"2"},
       {{"VERI_1.LOG", kCall}},
       one,
       1,
       one,
       Missing("VERI_2.LOG")},
      {"letters are used as typed",
       {"A"},
       {{"VERI_A.LOG", kCall}},
       std::nullopt,
       0,
       kRecord,
       Converted("A")},
      {"case is kept",
       {"a"},
       {{"VERI_A.LOG", kCall}},
       std::nullopt,
       1,
       std::nullopt,
       Missing("VERI_a.LOG"),
       nullptr,
       "Windows names are case-insensitive (see DosAndWindowsFiles)",
       "DOS names are case-insensitive (see DosAndWindowsFiles)"},
      {"extra arguments are ignored",
       {"1", "2"},
       {{"VERI_1.LOG", kCall}},
       std::nullopt,
       0,
       kRecord,
       Converted("1")},
      {"the command tail splits at spaces inside an argument",
       {"1 2"},
       {{"VERI_1.LOG", kCall}},
       std::nullopt,
       0,
       kRecord,
       Converted("1"),
       nullptr,
       "Wine quotes such an argument in the command line it makes"},
      {"and at control characters",
       {"\t1\x01"
        "2"},
       {{"VERI_1.LOG", kCall}},
       std::nullopt,
       0,
       kRecord,
       Converted("1"),
       nullptr,
       "Wine quotes such an argument in the command line it makes"},
      {"a directory is not a log",
       {"1"},
       {},
       std::nullopt,
       1,
       std::nullopt,
       Missing("VERI_1.LOG"),
       [](const TempDir& d) { fs::create_directory(d / "VERI_1.LOG"); }},
      {"a FIFO is not a log",
       {"1"},
       {},
       std::nullopt,
       1,
       std::nullopt,
       Missing("VERI_1.LOG"),
       [](const TempDir& d) { ASSERT_EQ(mkfifo((d / "VERI_1.LOG").c_str(), 0644), 0); },
       "Windows has no FIFOs",
       "DOS has no FIFOs, and DOSBox shows one as a file"},
      {"a node holding a slash never leaves the directory",
       {"../x"},
       {},
       std::nullopt,
       1,
       std::nullopt,
       Missing("VERI_../x.LOG"),
       [](const TempDir& d) {
         // With this directory in place the path VERI_../x.LOG really leads to a log holding a
         // call. The run must still report it missing, so the case would fail if the slash were
         // followed as a path.
         fs::create_directory(d / "VERI_..");
         WriteBytes(d / "VERI_.." / "x.LOG", kCall);
       }},
      {"a wildcard passes the test but cannot be opened",
       {"*"},
       {{"VERI_1.LOG", kCall}},
       std::nullopt,
       2,
       std::nullopt,
       Failed("*", "Runtime error 002 at 0001:0020.")},
      {"so does a question mark",
       {"?"},
       {{"VERI_1.LOG", kCall}},
       std::nullopt,
       2,
       std::nullopt,
       Failed("?", "Runtime error 002 at 0001:0020.")},
      {"a wildcard that matches nothing",
       {"*"},
       {{"VERI_1.TXT", kCall}},
       std::nullopt,
       1,
       std::nullopt,
       Missing("VERI_*.LOG")},
      {"brackets are not wildcards",
       {"[1]*"},
       {{"VERI_1.LOG", kCall}},
       std::nullopt,
       1,
       std::nullopt,
       Missing("VERI_[1]*.LOG")},
      {"only the first 79 characters of a long name are used",
       {std::string(80, 'N')},
       {{"VERI_" + std::string(74, 'N'), kCall}},
       std::nullopt,
       0,
       kRecord,
       Converted(std::string(80, 'N')),
       nullptr,
       nullptr,
       "DOS names are 8.3: DOS cuts the name to VERI_NNN, which DOSBox does not find"},
  };
}

// One test for the whole table. The checks are EXPECTs, so a failing case does not keep the later
// ones from running.
TEST(Kstadd, Cases) {
  for (const Case& c : Cases()) {
    // Adds the case's name to each failure below; without it a failure in the loop would give only
    // the line, which is the same for every case.
    SCOPED_TRACE(c.name);
    // A case that cannot be put to the platform is passed over with its reason on the console.
    // GTEST_SKIP would leave the test function and drop the remaining cases too.
    if (testing::OnWindows() && c.not_on_windows != nullptr) {
      std::cout << "not on Windows: " << c.name << ": " << c.not_on_windows << "\n";
      continue;
    }
    if (testing::OnDos() && c.not_on_dos != nullptr) {
      std::cout << "not on DOS: " << c.name << ": " << c.not_on_dos << "\n";
      continue;
    }
    // Made anew for each case, so neither a data file nor a log of one case can be met by the
    // next.
    TempDir dir;
    for (const auto& [name, bytes] : c.files) WriteBytes(dir / name, bytes);
    // Tests whether there is a value, not whether it has content: "" still writes an empty
    // KESTRIX.DAT.
    if (c.data_before) WriteBytes(dir / kData, *c.data_before);
    // Comes last so that it finds the directory with its files in place. An ASSERT that fails
    // inside it leaves only the function itself; the run and the checks still follow.
    if (c.setup) c.setup(dir);

    const RunResult run = testing::Run(kProgram, {.dir = dir.path(), .args = c.args});

    // Of the statuses in the table, 0 is a finished run, 1 a log that was not found, and 2 a log
    // that was found but could not be opened.
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.output, c.output) << "output:\n" << Escaped(run.output);
    // Optional against optional: an absent file equals only nullopt, so a run that wrongly leaves
    // an empty KESTRIX.DAT behind fails where none is expected, and the other way round.
    const std::optional<std::string> data = ReadBytes(dir / kData);
    EXPECT_EQ(data, c.data_after) << "KESTRIX.DAT:\n"
                                  << EscapedFile(data) << "\nexpected:\n"
                                  << EscapedFile(c.data_after);
    // The program only reads the node log, and this holds for the cases that end in an error as
    // well.
    for (const auto& [name, bytes] : c.files) {
      EXPECT_EQ(ReadBytes(dir / name), bytes) << name << " was changed";
    }
  }
}

// What follows the Ctrl-Z that ends the log is never read, but counted from the log's
// length, and told after the closing lines: the node event deletes the log after a run
// that went well. The exit status is that of any run that went well.
TEST(Kstadd, BytesAfterTheCtrlZAreTold) {
  // Longer than a read of the log, so that the count cannot come from the last read.
  const std::string many(300 * 1024 + 17, 'x');
  // The counts take in everything after the first Ctrl-Z. In the case "another Ctrl-Z after it"
  // the log ends before its only call, so there is no record, and the count is the call's size
  // plus 1 for the second Ctrl-Z. A Ctrl-Z as the last byte leaves nothing to tell, and the output
  // is that of a log without one.
  const struct {
    const char* name;
    std::string log;
    std::string records;
    std::string output;
  } cases[] = {
      {"Ctrl-Z as the last byte", kCall + "\x1A", kRecord, Converted("1")},
      {"one byte after it", kCall + "\x1A" + "\n", kRecord, ConvertedBefore("1", "1 byte")},
      {"many bytes after it, calls among them", kCall + "\x1A" + kCall + many, kRecord,
       ConvertedBefore("1", std::to_string(kCall.size() + many.size()) + " bytes")},
      {"another Ctrl-Z after it", "\x1A" + kCall + "\x1A", "",
       ConvertedBefore("1", std::to_string(kCall.size() + 1) + " bytes")},
      {"no Ctrl-Z", kCall + kCall, kRecord + kRecord, Converted("1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / "VERI_1.LOG", c.log);
    const RunResult run = testing::Run(kProgram, {.dir = dir.path(), .args = {"1"}});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, c.output) << "output:\n" << Escaped(run.output);
    // The left side is an optional, so an expected "" asks for a KESTRIX.DAT that exists and is
    // empty; an absent file does not pass.
    EXPECT_EQ(ReadBytes(dir / kData), c.records);
    EXPECT_EQ(ReadBytes(dir / "VERI_1.LOG"), c.log) << "the node log was changed";
  }
}

// The program keeps no note of the logs it has added and does not look for records already there:
// the same log run again gives the same records again, after the first ones.
TEST(Kstadd, RunningTwiceAddsEveryCallTwice) {
  TempDir dir;
  WriteBytes(dir / "VERI_7.LOG", kCall + Call("04", "Feb", "1994", "09"));
  const std::string records = kRecord + "02/04/1994,09\r\n";
  // Each pass is one run in the same directory, with the contents expected after it: two records
  // after the first run, the same two twice after the second.
  for (const std::string& expected : {records, records + records}) {
    const RunResult run = testing::Run(kProgram, {.dir = dir.path(), .args = {"7"}});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(ReadBytes(dir / kData), expected);
  }
}

// --- The same bytes from both builds ----------------------------------------------------

struct Input {
  // Names the input in a failure, and for the corpus is also the key it is sorted by.
  std::string name;
  // As in Case, nullopt and "" differ: no file at all, or an empty one.
  std::optional<std::string> data;  // an old KESTRIX.DAT, if any
  std::string log;
};

// The fuzz corpus's inputs, in the fuzz target's layout: a flags byte (bit 0: an old
// KESTRIX.DAT), its length in two bytes, two buffer-size bytes, a byte for the way to
// scan, then the data file and the log. Then logs made from a fixed seed: separators with odd
// fields, short and long lines, every kind of line end, a Ctrl-Z now and then, and old data files
// with and without a Ctrl-Z or a last line end.
std::vector<Input> InputsForBothBuilds() {
  std::vector<Input> inputs;
  // The order in which a directory is listed is not defined, which is why the inputs are sorted
  // once they are read.
  for (const auto& entry : fs::directory_iterator(KSTADD_FUZZ_CORPUS)) {
    const std::string bytes = ReadBytes(entry.path()).value_or("");
    // Bytes past the end read as 0, so a corpus file shorter than its header still decodes:
    // without its first byte it has no old data file. The cast keeps bytes from 0x80 up from
    // turning negative before they are shifted and joined.
    const auto at = [&](std::size_t i) {
      return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
    };
    // Drops the six header bytes. Those for the buffer sizes and the way to scan are not used
    // here, since the built program is run only with its own. A file of six bytes or fewer gives
    // an empty log.
    const std::string rest = bytes.size() > 6 ? bytes.substr(6) : "";
    Input input{"corpus " + entry.path().filename().string(), std::nullopt, rest};
    if (at(0) & 1) {
      // The low byte comes first: 0x10 and 0x01 give 0x0110, or 272. The length is cut to what is
      // there, because the header can name more bytes than the file holds, and substr throws when
      // it starts past the end.
      const std::size_t length = std::min<std::size_t>(at(1) | at(2) << 8, rest.size());
      input.data = rest.substr(0, length);
      input.log = rest.substr(length);
    }
    inputs.push_back(input);
  }
  // Must come before the made logs are added: they keep the order in which they are made.
  std::sort(inputs.begin(), inputs.end(),
            [](const Input& a, const Input& b) { return a.name < b.name; });

  // With a fixed seed a log that fails can be made again by running the test again. Every draw
  // comes from this one sequence, so a draw added or taken out below changes all the logs after
  // it.
  std::mt19937 random(20261222);
  // Gives 0 to n - 1; n must not be 0, as the remainder would then be undefined.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // CR LF is there twice and so comes up in two of five lines. "\n\r" counts as two line ends,
  // which puts an empty line after the line it closes.
  const char* const ends[] = {"\r\n", "\n", "\r", "\n\r", "\r\n"};
  // The last three are no month names the program converts: "jan" and "XyZ" have the usual length,
  // while "Ja" is one character short and moves the year and what follows one place to the left.
  const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug",
                                "Sep", "Oct", "Nov", "Dec", "jan", "Ja",  "XyZ"};
  // Any byte values except the three that would end a line or the log. Those become spaces, so
  // line ends and Ctrl-Z come only from the places below that add them on purpose.
  const auto junk = [&](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      char c = static_cast<char>(pick(256));
      if (c == '\x1A' || c == '\r' || c == '\n') c = ' ';
      text += c;
    }
    return text;
  };
  for (int i = 0; i < 40; ++i) {
    std::string log;
    // 1 to 60, so no made log is without a line; one with a single empty line is possible.
    const std::size_t lines = 1 + pick(60);
    for (std::size_t l = 0; l < lines; ++l) {
      // Two of the six values give a separator, one an hour line, one short junk, one long junk
      // with hyphens in it, and one an empty line. The lines are drawn independently, so a
      // separator is often followed by something other than an hour line.
      switch (pick(6)) {
        case 0:
        case 1: {
          // Days run from 00 to 39, so some are not in any calendar: the program copies the two
          // characters and both builds must do so alike. The closing 0 makes the array a C string.
          char day[3] = {static_cast<char>('0' + pick(4)), static_cast<char>('0' + pick(10)), 0};
          if (pick(8) == 0) day[0] = ' ';
          log += "----------  Sun " + std::string(day) + " " + months[pick(std::size(months))] +
                 " " + std::to_string(1980 + pick(40)) + " ----------";
          // Takes up to 29 characters off the end. A separator with a three-letter month has 38,
          // so 9 to 38 remain: the cut can take the closing hyphens, then the year, month and day,
          // and at the most one of the first ten hyphens. Even the shorter one with "Ja" has 37,
          // so the cut never reaches the line before.
          if (pick(6) == 0) log.resize(log.size() - pick(30));
          break;
        }
        case 2:
          // Hours from 0 to 29. One below 10 has a single digit, so positions 3-4 then hold the
          // digit and the colon, as "5:".
          log += "  " + std::to_string(pick(30)) + ":15:00  Caller logged on";
          break;
        case 3:
          log += junk(pick(40));
          break;
        case 4:
          // The hyphens start anywhere from position 1 to 300, so they fall within the first 255
          // characters, across that limit or beyond it.
          log += junk(pick(300)) + "----------" + junk(pick(300));
          break;
        default:
          break;  // an empty line
      }
      log += ends[pick(std::size(ends))];
      // The Ctrl-Z comes after a line end and is followed by up to 19 bytes. The loop goes on, so
      // the lines made after it are ones that must be counted and not read.
      if (pick(150) == 0) log += '\x1A' + junk(pick(20));
    }
    std::optional<std::string> data;
    // Five equally likely states: no file, an empty one, one ended record, a last line without its
    // end, and a record with a Ctrl-Z and junk after it.
    switch (pick(5)) {
      case 0:
        break;
      case 1:
        data = "";
        break;
      case 2:
        data = "01/02/1994,03\r\n";
        break;
      case 3:
        data = "01/02/1994,03\r\n01/02/1994,04";
        break;
      default:
        // Up to 199 bytes follow the Ctrl-Z. With 127 or fewer it is within the last 128 bytes and
        // the file is cut there; with more it stays and the new records go after the junk.
        data = "01/02/1994,03\r\n\x1A" + junk(pick(200));
        break;
    }
    inputs.push_back({"made log " + std::to_string(i), data, log});
  }
  return inputs;
}

// The Linux build's result is the expected one here, so odd inputs need no expected text written
// by hand. What the records should be is settled by the table in Cases, which runs on either
// build.
TEST(Kstadd, SameBytesAsTheLinuxBuild) {
  // Without an emulator kProgram is the Linux build itself, and the comparison would be of a
  // program with itself.
  if (!testing::UnderEmulator()) {
    GTEST_SKIP() << "compares the Windows or DOS programs with this build";
  }
  for (const Input& input : InputsForBothBuilds()) {
    SCOPED_TRACE(input.name);
    // A directory for each build: in a shared one the second run would append to the first one's
    // data file.
    TempDir on_linux, on_other;
    for (const TempDir* dir : {&on_linux, &on_other}) {
      WriteBytes(*dir / "VERI_1.LOG", input.log);
      if (input.data) WriteBytes(*dir / kData, *input.data);
    }
    // `native` marks this run as one of the Linux program, in a test where kProgram is run under
    // an emulator.
    const RunResult linux_run =
        testing::Run(KSTADD_PATH, {.dir = on_linux.path(), .args = {"1"}, .native = true});
    const RunResult other_run = testing::Run(kProgram, {.dir = on_other.path(), .args = {"1"}});
    EXPECT_EQ(other_run.exit_status, linux_run.exit_status);
    // The output holds the count of bytes after a Ctrl-Z as well, so the two builds must also
    // agree on that number.
    EXPECT_EQ(other_run.output, linux_run.output);
    const std::optional<std::string> data = ReadBytes(on_other / kData);
    // Two absent files compare equal, as do two with the same bytes, so this also fails if only
    // one build created the file.
    EXPECT_EQ(data, ReadBytes(on_linux / kData)) << "the other build:\n" << EscapedFile(data);
  }
}

// --- DOS and Windows file attributes and names ------------------------------------------

TEST(Kstadd, DosAndWindowsFiles) {
  if (!testing::OnWindows() && !testing::OnDos())
    GTEST_SKIP() << "for the Windows and DOS programs";
  struct FilesCase {
    const char* name;
    std::string node;
    std::map<std::string, std::string> files;  // must be unchanged after the run
    // KESTRIX.DAT may be among them too; it is written here but checked through `data_after`.
    std::vector<std::string> attrib;           // Windows's attrib command, run before
    int status;
    std::optional<std::string> data_after;
    std::string output;
    std::function<void(const TempDir&)> setup = nullptr;
    // Set for a case that rests on DOS cutting names to 8.3, which the Windows programs do not do.
    bool dos_only = false;
  };
  // A record unlike the one kCall gives, so that a data file that was overwritten cannot be taken
  // for one left alone.
  const std::string prior = "12/31/1993,23\r\n";
  // In the case of the backslash, the directory VERI_x makes VERI_x\..\1.LOG a path that leads to
  // the existing 1.LOG. It must be reported missing all the same. The hidden data file gives
  // status 5 and keeps its old record, and the error comes after the progress line, since the log
  // itself was found.
  const std::vector<FilesCase> cases = {
      {"a hidden node log is absent",
       "1",
       {{"VERI_1.LOG", kCall}},
       {"+h", "VERI_1.LOG"},
       1,
       std::nullopt,
       Missing("VERI_1.LOG")},
      {"so is a system one",
       "1",
       {{"VERI_1.LOG", kCall}},
       {"+s", "VERI_1.LOG"},
       1,
       std::nullopt,
       Missing("VERI_1.LOG")},
      {"a read-only one is an ordinary file",
       "1",
       {{"VERI_1.LOG", kCall}},
       {"+r", "VERI_1.LOG"},
       0,
       kRecord,
       Converted("1")},
      {"names are case-insensitive", "a", {{"VERI_A.LOG", kCall}}, {}, 0, kRecord, Converted("a")},
      {"a node holding a backslash never leaves the directory",
       "x\\..\\1",
       {{"1.LOG", kCall}},
       {},
       1,
       std::nullopt,
       Missing("VERI_x\\..\\1.LOG"),
       [](const TempDir& d) { fs::create_directory(d / "VERI_x"); }},
      // Absent, so it is created: Windows refuses, as DOS does, with access denied.
      {"a hidden data file is absent and cannot be created over",
       "1",
       {{"VERI_1.LOG", kCall}, {kData, prior}},
       {"+h", kData},
       5,
       prior,
       Failed("1", "Runtime error 005 at 0003:0010.")},
      // DOS keeps eight characters of a name and three of its extension, as the BBS's own
      // writes to the log did.
      {"a node of five digits names an 8.3 log",
       "12345",
       {{"VERI_123.LOG", kCall}},
       {},
       0,
       kRecord,
       Converted("12345"),
       nullptr,
       true},
  };
  for (const FilesCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Passed over without a word, unlike the attribute cases below, which print why.
    if (c.dos_only && !testing::OnDos()) continue;
    if (testing::OnDos() && !c.attrib.empty()) {
      std::cout << "not on DOS: " << c.name
                << ": DOSBox keeps no hidden, system or read-only attribute on a host's file\n";
      continue;
    }
    TempDir dir;
    for (const auto& [name, bytes] : c.files) WriteBytes(dir / name, bytes);
    if (c.setup) c.setup(dir);
    if (!c.attrib.empty()) {
      // Has to follow the writing of the files, as attrib works on files that exist.
      const RunResult attrib = testing::Run("attrib", {.dir = dir.path(), .args = c.attrib});
      // An ASSERT, which ends the test: with the attribute not set, the run would meet an ordinary
      // file and the checks below would mean nothing.
      ASSERT_EQ(attrib.exit_status, 0) << attrib.output;
    }
    const RunResult run = testing::Run(kProgram, {.dir = dir.path(), .args = {c.node}});
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.output, c.output) << "output:\n" << Escaped(run.output);
    const std::optional<std::string> data = ReadBytes(dir / kData);
    EXPECT_EQ(data, c.data_after) << "KESTRIX.DAT:\n" << EscapedFile(data);
    for (const auto& [name, bytes] : c.files) {
      // Already compared with `data_after` above, which is where a case says what the old data
      // file must become.
      if (name == kData) continue;
      EXPECT_EQ(ReadBytes(dir / name), bytes) << name << " was changed";
    }
  }
}

// --- Colours on a terminal ----------------------------------------------------------------

std::string RunOnTerminal(const TempDir& dir, const std::string& node) {
  // Runs the program with a terminal as its standard input, output and error, so that it writes
  // its colour codes, and returns what it wrote as the terminal passed it on.
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // _exit, not exit: the child is a copy of the test process, and exit would run that process's
    // handlers and flush its buffers a second time.
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    // Returns only if the program could not be started. The directory has been changed by now, so
    // a relative kProgram would be looked up from `dir`.
    execl(kProgram.c_str(), kProgram.c_str(), node.c_str(), nullptr);
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  std::string screen;
  char buffer[4096];
  // Reads to the end before waiting for the child. The other order could hang: a child that fills
  // the terminal's buffer waits for a reader, while the reader would be waiting for the child.
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  // Collects the child, which would otherwise stay behind as a zombie until the test process ends.
  waitpid(pid, &status, 0);
  // Checks only that the child ended by itself and not by a signal. The 127 of a failed start
  // passes here, but then the screen does not match in the caller.
  EXPECT_TRUE(WIFEXITED(status));
  return screen;
}

TEST(Kstadd, ColoursOnATerminal) {
  if (testing::UnderEmulator()) {
    GTEST_SKIP() << "the Linux console; see ColoursOnAWindowsConsole and ColoursOnTheDosScreen";
  }
  TempDir dir;
  // The terminal turns each LF into CR LF.
  const std::string banner =
      "\r\n"
      "\x1b[25;92mKestrix Log Adder v1.00\xCE\x93 - Copyright (c) 2026 The Kestrix Developers\r\n"
      "\r\n"
      "\x1b[25;93mSyntax: KSTADD <NODE>\r\n"
      "Example to process node 1 log file, VERI_1.LOG: \"KSTADD 1\"\r\n";
  // Only the heading "* FATAL ERROR *" blinks (SGR 5); the message after it turns blinking off
  // again with 25. The last sequence gives the terminal back its default colour, as it does after
  // a run that went well.
  EXPECT_EQ(RunOnTerminal(dir, "9"),
            banner +
                "\x1b[5;91m\r\n* FATAL ERROR *  \x1b[25;97mVERI_9.LOG file missing. File must be "
                "in current directory.\x1b[25;37m\r\n"
                "\x1b[39;25m");

  // The progress line and "finished!" are written separately, each with its own white code, which
  // is why light grey and white stand side by side in the middle of the line.
  const std::string converted =
      "\r\n\x1b[25;97mAdding new data from veri VERI_1.LOG file...\x1b[25;37m"
      "\x1b[25;97mfinished!\r\n"
      "\r\n"
      "\x1b[25;91mBe sure to run \"KESTRIX COLLECT\" to add data from KESTRIX.DAT\r\n"
      "to the Kestrix database.  See KESTRIX.DOC for further information.\r\n"
      "\x1b[25;37m\r\n";
  WriteBytes(dir / "VERI_1.LOG", kCall);
  EXPECT_EQ(RunOnTerminal(dir, "1"), banner + converted + "\x1b[39;25m");

  // The bytes after a Ctrl-Z are told in light grey.
  WriteBytes(dir / "VERI_1.LOG", kCall + "\x1A" + "ab");
  // The directory still has the KESTRIX.DAT of the run before, so this one appends; nothing on the
  // screen depends on that. The sentence has no colour code in front because the closing lines
  // have already gone back to light grey.
  EXPECT_EQ(RunOnTerminal(dir, "1"), banner + converted +
                                         "VERI_1.LOG: 2 bytes after its Ctrl-Z were not read.\r\n"
                                         "\r\n"
                                         "\x1b[39;25m");
}

// The Windows console, in a terminal that tmux keeps: Wine draws the console's
// attributes as SGR codes there, and capture-pane -e reads the screen back with them.
// cmd runs the program, then writes "after" in whatever colour the program left behind.
// Wine draws the console in a process of its own, a little behind, so the screen is read
// once "after" is on it.
std::string ScreenAfter(const TempDir& dir, const std::string& command) {
  // Together with the process id this gives each call a tmux server of its own, so two calls or
  // two test processes cannot meet in one, and kill-server below ends no other session.
  static int sessions = 0;
  const std::string tmux = "tmux -f /dev/null -L kestrix-test-" + std::to_string(getpid()) + "-" +
                           std::to_string(++sessions);
  // Puts the program in the session's starting directory, so that the commands can name it as
  // plain kstadd.exe.
  fs::copy_file(kProgram, dir / "kstadd.exe");
  // When the command ends, the pane closes and its screen is gone. The sleep keeps it there for
  // the captures; kill-server ends it long before the 600 seconds are over.
  const std::string inner =
      testing::ShellCommand("cmd", {"/c", command + " & echo after"}) + "; sleep 600";
  // 100 columns hold the program's longest line, so no line is wrapped in the capture. The paths
  // and the inner command are quoted because the whole string goes through a shell.
  const std::string start = tmux + " new-session -d -x 100 -y 40 -c " +
                            testing::ShellQuoted(dir.path().string()) + " " +
                            testing::ShellQuoted(inner);
  // The failure is recorded here, and the empty string makes the caller's comparison fail too, so
  // a session that did not start cannot pass.
  if (std::system(start.c_str()) != 0) {
    ADD_FAILURE() << "cannot run " << start;
    return "";
  }
  const std::string screen_file = (dir / ".screen").string();
  const std::string capture = tmux + " capture-pane -e -p > " + testing::ShellQuoted(screen_file);
  std::string screen;
  // On the steady clock, which a change of the system time does not move.
  const auto give_up = std::chrono::steady_clock::now() + testing::kLongestWait;
  while (std::chrono::steady_clock::now() < give_up) {
    usleep(50 * 1000);
    // A capture that fails is tried again until the time is up, as the pane may not be ready yet.
    if (std::system(capture.c_str()) != 0) continue;
    screen = ReadBytes(screen_file).value_or("");
    const std::size_t after = screen.find("after");
    // If "after" was not found, the search starts at npos and finds nothing either, so the test
    // below covers both.
    const std::size_t line_end = screen.find('\n', after);
    if (after != std::string::npos && line_end != std::string::npos) {
      // Drops the empty rows below "after", which would only show the height of the pane.
      screen.resize(line_end + 1);
      break;
    }
  }
  (void)!std::system((tmux + " kill-server").c_str());
  // When the time ran out this is the last capture, uncut, and the caller's comparison then shows
  // how far the run had come.
  return screen;
}

TEST(Kstadd, ColoursOnAWindowsConsole) {
  if (!testing::OnWindows()) GTEST_SKIP() << "for the Windows programs";
  // Skipped, not failed: the screen can be read only through tmux, and its absence says nothing
  // about the program.
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  {
    SCOPED_TRACE("the default console, a log converted");
    TempDir dir;
    WriteBytes(dir / "VERI_1.LOG", kCall);
    // cmd writes "after" in the colour the program leaves behind, so the end of the capture also
    // tests that the starting colour is put back.
    const std::string screen = ScreenAfter(dir, "kstadd.exe 1");
    EXPECT_EQ(
        screen,
        "\n"
        "\x1b[92mKestrix Log Adder v1.00\xCE\x93 - Copyright (c) 2026 The Kestrix Developers\n"
        "\n"
        "\x1b[93mSyntax: KSTADD <NODE>\n"
        "Example to process node 1 log file, VERI_1.LOG: \"KSTADD 1\"\n"
        "\n"
        "\x1b[97mAdding new data from veri VERI_1.LOG file...finished!\n"
        "\n"
        "\x1b[91mBe sure to run \"KESTRIX COLLECT\" to add data from KESTRIX.DAT\n"
        "to the Kestrix database.  See KESTRIX.DOC for further information.\n"
        "\n"
        // Grey, the console's default, which Wine writes as 39.
        "\x1b[39mafter\n")
        << Escaped(screen);
    // Writing to a console must not change what goes into the data file.
    EXPECT_EQ(ReadBytes(dir / kData), kRecord);
  }
  {
    // Yellow on blue to start with: the background stays blue, the blink bit shows as
    // Windows shows it (a bright background), and yellow on blue comes back at the end.
    SCOPED_TRACE("yellow on blue, a log missing");
    TempDir dir;
    // 1E is background 1, blue, and foreground E, yellow. The two commands share one cmd, so the
    // program starts with that colour already set.
    const std::string screen = ScreenAfter(dir, "color 1E & kstadd.exe 9");
    EXPECT_EQ(
        screen,
        "\x1b[93m\x1b[44m\n"
        "\x1b[92mKestrix Log Adder v1.00\xCE\x93 - Copyright (c) 2026 The Kestrix Developers"
        "\x1b[93m\n"
        "\n"
        "Syntax: KSTADD <NODE>\n"
        "Example to process node 1 log file, VERI_1.LOG: \"KSTADD 1\"\n"
        "\n"
        "\x1b[91m\x1b[104m* FATAL ERROR *  \x1b[97m\x1b[44mVERI_9.LOG file missing. File must "
        "be in current directory.\x1b[93m\n"
        "after\n")
        << Escaped(screen);
  }
  {
    // Yellow on light red: the red background's bright bit is the blink bit, which the
    // starting colour goes without, so the program writes on red and leaves red behind.
    // `color` gave every cell of the console light red, as the line ends still show.
    SCOPED_TRACE("yellow on light red, a log missing");
    TempDir dir;
    const std::string screen = ScreenAfter(dir, "color CE & kstadd.exe 9");
    EXPECT_EQ(screen,
              "\x1b[93m\x1b[101m\n"
              "\x1b[92m\x1b[41mKestrix Log Adder v1.00\xCE\x93 - Copyright (c) 2026 The Kestrix "
              "Developers\x1b[93m\x1b[101m\n"
              "\n"
              "\x1b[41mSyntax: KSTADD <NODE>\x1b[101m\n"
              "\x1b[41mExample to process node 1 log file, VERI_1.LOG: \"KSTADD 1\"\x1b[101m\n"
              "\n"
              "\x1b[91m* FATAL ERROR *  \x1b[97m\x1b[41mVERI_9.LOG file missing. File must be in "
              "current directory.\x1b[93m\x1b[101m\n"
              "\x1b[41mafter\x1b[101m\n")
        << Escaped(screen);
  }
}

// The DOS text screen itself, as DOSBox's video memory holds it after the run: dosbox_run
// clears the screen in a given attribute, runs the program with its output on the
// console, and saves the 80 x 25 cells. Each row is shown up to its last cell that is not
// a blank in the clearing attribute, with <XX> where the attribute changes to XX (from
// the clearing one at the row's start); code page 437 as UTF-8.
struct DosScreen {
  std::vector<std::string> rows;  // down to the last row with something on it
  // Column and row count from 0, with -1 until a screen has been read, so a failed save cannot
  // pass for a cursor at the top left.
  int column = -1;                // the cursor
  int row = -1;
  int mode = -1;  // the video mode left
};

// `attribute` is one byte, background in the high digit and foreground in the low, so it must not
// be above 0xFF. `mode`, if given, is the video mode the screen is in before the program starts.
DosScreen RunOnDosScreen(const TempDir& dir, const std::string& node, unsigned attribute,
                         const char* mode = nullptr) {
  // Two hexadecimal digits and the closing 0: 0x07 becomes "07".
  char clear[3];
  std::snprintf(clear, sizeof clear, "%02X", attribute);
  const fs::path saved = dir / ".screen";
  std::vector<std::pair<std::string, std::string>> env = {
      {"KESTRIX_DOSBOX_SCREEN", clear}, {"KESTRIX_DOSBOX_SCREEN_FILE", saved.string()}};
  if (mode != nullptr) env.emplace_back("KESTRIX_DOSBOX_MODE", mode);
  const RunResult run = testing::Run(kProgram, {.dir = dir.path(), .args = {node}, .env = env});
  // The text is meant to be on the screen and is read from the video memory, so the run must bring
  // back nothing as standard output.
  EXPECT_EQ(run.output, "") << "the console went to standard output: " << Escaped(run.output);
  const std::string cells = ReadBytes(saved).value_or("");
  fs::remove(saved);
  DosScreen screen;
  // 80 x 25 cells of two bytes are 4000, then one byte each for the cursor's column, its row and
  // the video mode. Any other size, such as 0 for a file that was not written, would make the
  // offsets below wrong.
  if (cells.size() != 4003) {
    ADD_FAILURE() << "no screen saved (" << cells.size() << " bytes)";
    return screen;
  }
  for (int r = 0; r < 25; ++r) {
    // Row r, column c starts at byte 2 * (80 * r + c), so row 1, column 2 is at 164. The first of
    // the two bytes is the character, the second its attribute.
    const auto cell = [&](int c) {
      return cells.substr(static_cast<std::size_t>(2 * (80 * r + c)), 2);
    };
    // Moves left over cells that are as the clearing left them. A blank in another attribute stops
    // it, so colour that runs past the end of the text shows in the row.
    int end = 80;
    while (end > 0 && cell(end - 1) == std::string{' ', static_cast<char>(attribute)}) --end;
    std::string text;
    // Starts over in each row, so a colour that goes on from the row above is marked again; that
    // is why both syntax lines have their own <0E>.
    unsigned char shown = static_cast<unsigned char>(attribute);
    for (int c = 0; c < end; ++c) {
      // Unsigned, because attributes with the blink bit are 0x80 and up and would be negative in a
      // signed char, which would never equal `shown` and would print wrongly.
      const auto at = static_cast<unsigned char>(cell(c)[1]);
      if (at != shown) {
        char change[8];
        std::snprintf(change, sizeof change, "<%02X>", at);
        text += change;
        shown = at;
      }
      text += platform::Cp437ToUtf8(cell(c).substr(0, 1));
    }
    screen.rows.push_back(text);
  }
  while (!screen.rows.empty() && screen.rows.back().empty()) screen.rows.pop_back();
  // The three bytes that follow the 4000 of the cells, in the order column, row, mode.
  screen.column = static_cast<unsigned char>(cells[4000]);
  screen.row = static_cast<unsigned char>(cells[4001]);
  screen.mode = static_cast<unsigned char>(cells[4002]);
  return screen;
}

// Makes one text of the rows, each ended by a line end, so that the number of rows counts in the
// comparison and gtest can show the lines that differ.
std::string Joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

TEST(Kstadd, ColoursOnTheDosScreen) {
  if (!testing::OnDos()) GTEST_SKIP() << "for the DOS programs";
  // The Γ here is the same two bytes, CE 93 in UTF-8, that the terminal tests write as escapes;
  // RunOnDosScreen turns the screen's code page 437 into UTF-8, so the two agree.
  const std::string banner = "Kestrix Log Adder v1.00Γ - Copyright (c) 2026 The Kestrix Developers";
  const std::string syntax = "Syntax: KSTADD <NODE>";
  const std::string example = "Example to process node 1 log file, VERI_1.LOG: \"KSTADD 1\"";
  const std::string missing = "VERI_9.LOG file missing. File must be in current directory.";
  {
    SCOPED_TRACE("light grey on black, a log converted");
    TempDir dir;
    WriteBytes(dir / "VERI_1.LOG", kCall);
    const DosScreen screen = RunOnDosScreen(dir, "1", 0x07);
    EXPECT_EQ(Joined(screen.rows),
              Joined({"", "<0A>" + banner, "", "<0E>" + syntax, "<0E>" + example, "",
                      "<0F>Adding new data from veri VERI_1.LOG file...finished!", "",
                      "<0C>Be sure to run \"KESTRIX COLLECT\" to add data from KESTRIX.DAT",
                      "<0C>to the Kestrix database.  See KESTRIX.DOC for further information."}));
    // After the closing empty line, at the start of the next.
    EXPECT_EQ(screen.column, 0);
    // The last text is in row 9 and the closing empty line is row 10, so the cursor stands in row
    // 11.
    EXPECT_EQ(screen.row, 11);
    EXPECT_EQ(ReadBytes(dir / kData), kRecord);
  }
  {
    // The bytes after a Ctrl-Z are told in light grey, on the background there was.
    SCOPED_TRACE("yellow on blue, bytes after a Ctrl-Z");
    TempDir dir;
    // The two literals are kept apart because a hexadecimal escape takes in every hexadecimal
    // digit that follows, and "a" and "b" are such digits.
    WriteBytes(dir / "VERI_1.LOG", kCall + "\x1A" + "ab");
    // 1E is yellow on blue, which is also the colour of the syntax lines here, so those rows have
    // no mark while the others change only the foreground digit.
    const DosScreen screen = RunOnDosScreen(dir, "1", 0x1E);
    EXPECT_EQ(Joined(screen.rows),
              Joined({"", "<1A>" + banner, "", syntax, example, "",
                      "<1F>Adding new data from veri VERI_1.LOG file...finished!", "",
                      "<1C>Be sure to run \"KESTRIX COLLECT\" to add data from KESTRIX.DAT",
                      "<1C>to the Kestrix database.  See KESTRIX.DOC for further information.", "",
                      "<17>VERI_1.LOG: 2 bytes after its Ctrl-Z were not read."}));
    EXPECT_EQ(screen.column, 0);
    // Two rows further down than without the Ctrl-Z: its line is row 11 and the empty line after
    // it row 12.
    EXPECT_EQ(screen.row, 13);
    EXPECT_EQ(ReadBytes(dir / kData), kRecord);
  }
  {
    // The background stays blue, and the fatal error blinks on it.
    SCOPED_TRACE("yellow on blue, a log missing");
    TempDir dir;
    const DosScreen screen = RunOnDosScreen(dir, "9", 0x1E);
    // 9C is the light red of 1C with the blink bit, 0x80, added; the message after it goes on in
    // 1F, white on the same blue.
    EXPECT_EQ(Joined(screen.rows), Joined({"", "<1A>" + banner, "", syntax, example, "",
                                           "<9C>* FATAL ERROR *  <1F>" + missing}));
    EXPECT_EQ(screen.column, 0);
    EXPECT_EQ(screen.row, 7);
  }
  {
    // The starting colour goes without its blink bit.
    SCOPED_TRACE("blinking yellow on red, a log missing");
    TempDir dir;
    // CE is 4E with the blink bit set. The program writes in 4A, 4E and 4F, without that bit, and
    // sets it only for the heading, where 4C becomes CC.
    const DosScreen screen = RunOnDosScreen(dir, "9", 0xCE);
    EXPECT_EQ(Joined(screen.rows),
              Joined({"", "<4A>" + banner, "", "<4E>" + syntax, "<4E>" + example, "",
                      "<CC>* FATAL ERROR *  <4F>" + missing}));
  }
  {
    // The run-time error line stands where the cursor was, after the progress line.
    SCOPED_TRACE("a directory in the way of the data file");
    TempDir dir;
    WriteBytes(dir / "VERI_1.LOG", kCall);
    // A directory with the data file's name cannot be opened or created as a file. The log is
    // found first, so the run has already written its progress line when it fails.
    fs::create_directory(dir / kData);
    const DosScreen screen = RunOnDosScreen(dir, "1", 0x07);
    EXPECT_EQ(Joined(screen.rows),
              Joined({"", "<0A>" + banner, "", "<0E>" + syntax, "<0E>" + example, "",
                      "<0F>Adding new data from veri VERI_1.LOG file...<07>Runtime error 005 at "
                      "0003:0010."}));
  }
  {
    // A graphics screen is first made the 80 x 25 colour text screen.
    SCOPED_TRACE("from a graphics screen");
    TempDir dir;
    const DosScreen screen = RunOnDosScreen(dir, "9", 0x07, "13");
    // Mode 3 is the 80 x 25 colour text mode. Without the change the cells read back would not be
    // those of a text screen.
    EXPECT_EQ(screen.mode, 3);
    EXPECT_EQ(Joined(screen.rows),
              Joined({"", "<0A>" + banner, "", "<0E>" + syntax, "<0E>" + example, "",
                      "<8C>* FATAL ERROR *  <0F>" + missing}));
  }
}

// --- Memory on DOS -----------------------------------------------------------------------

// The PC's memory in MiB that KESTRIX.DOC (3.14) gives for KSTADD, and one less: there the
// run stops before it opens a file, the log and the old data kept as they were.
TEST(KstaddMemory, RunsAtTheLeastDocumentedAndStopsBelowItChangingNothing) {
  if (!testing::OnDos()) GTEST_SKIP() << "on DOS, where a run is given the PC's memory";
  // A busy node's day: a call every ten minutes, each with a few lines of its own.
  std::string log, records;
  // 144 calls are 24 hours of six each, and call / 6 is the hour: call 13 falls in hour 02.
  for (int call = 0; call < 144; ++call) {
    char hour[3];
    std::snprintf(hour, sizeof hour, "%02d", call / 6);
    // A fifth line is added to the four of Call. It is no separator, so it must not add a record.
    log += Call("04", "Feb", "1994", hour) + "  Downloaded KESTRIX.ZIP (48213 bytes)\r\n";
    // Built next to the log in the same pass, one record for each call, so the two cannot get out
    // of step.
    records += std::string("02/04/1994,") + hour + "\r\n";
  }
  // Sorted, so that it can be compared with a fixed list. It shows files that should not be there,
  // such as a temporary one left behind, which comparing the known files would miss.
  const auto listing = [](const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  {
    SCOPED_TRACE("3 MiB");
    TempDir dir;
    WriteBytes(dir / "VERI_1.LOG", log);
    // An old record in the data file makes both outcomes visible: it must stand alone after the
    // run that stops, and come first after the one that works.
    WriteBytes(dir / kData, kRecord);
    const RunResult run = testing::Run(
        kProgram, {.dir = dir.path(), .args = {"1"}, .env = {{"KESTRIX_DOSBOX_MEMORY", "3"}}});
    // Status 8 belongs to the lack of memory. The output has the banner and the error but no
    // progress line, which shows that the run stopped before it turned to the log.
    EXPECT_EQ(run.exit_status, 8);
    EXPECT_EQ(run.output,
              kBanner + "\n* FATAL ERROR *  Not enough memory for this run. See KESTRIX.DOC.\n")
        << Escaped(run.output);
    EXPECT_EQ(ReadBytes(dir / "VERI_1.LOG"), log);
    EXPECT_EQ(ReadBytes(dir / kData), kRecord);
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{kData, "VERI_1.LOG"}));
  }
  {
    SCOPED_TRACE("4 MiB");
    TempDir dir;
    WriteBytes(dir / "VERI_1.LOG", log);
    WriteBytes(dir / kData, kRecord);
    const RunResult run = testing::Run(
        kProgram, {.dir = dir.path(), .args = {"1"}, .env = {{"KESTRIX_DOSBOX_MEMORY", "4"}}});
    // The same log and the same old data as with 3 MiB, so the memory is the only difference
    // between the two runs.
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, Converted("1")) << Escaped(run.output);
    // The old record comes first, then the 144 new ones in the order of the log.
    EXPECT_EQ(ReadBytes(dir / kData), kRecord + records);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{kData, "VERI_1.LOG"}));
  }
}

}  // namespace
}  // namespace kestrix::kstadd_tests
