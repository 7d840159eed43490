// Every block that KESTRIX.DOC sets apart from its prose is listed here, with the real run
// whose output it quotes or with the reason it quotes none; each is held against its run,
// so that a change to what the programs show fails here until the manual follows it.
#include <signal.h>
#include <sqlite3.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "earlier_layouts.h"
#include "kestrix_support.h"
#include "manual_examples.h"
#include "manual_scene.h"
#include "test_support.h"
#include "testkit/test_files.h"

namespace kestrix::testing {

// The table holds names and functions, so building it runs no program; a run happens when its
// function is called. The names are keys: the entries of TextManualQuotes() and the lists given to
// AllOf() spell them out, and a name changed here must be changed there too. The order of the
// steps inside a run matters as well, since several messages appear only in the state that the
// step before left behind.
RunTable TextManualRuns() {
  return {
      {"kstadd on the sample",
       [] {
         Scene scene;
         scene.SampleLog();
         scene.Kstadd({"1"});
         return scene.Done();
       }},
      {"kstadd on a typical call",
       [] {
         Scene scene("");
         scene.Put("VERI_1.LOG", TypicalCallLog());
         scene.Kstadd({"1"});
         // The record that KSTADD made of this call is kept because TypicalCallRecord compares the
         // whole KESTRIX.DAT with the manual's single line "01/31/1994,22".
         scene.Keep(kData);
         return scene.Done();
       }},
      {"kstadd without its log",
       [] {
         Scene scene("");
         scene.Kstadd({"1"});
         return scene.Done();
       }},
      {"a damaged journal",
       [] {
         Scene scene;
         scene.SampleLog();
         scene.Put(kData, "01/27/1994,10\r\n");
         // The length in this journal is "1x", which is no number, so there is no length to cut
         // KESTRIX.DAT back to. KSTADD, COLLECT and CHECK each meet the same damaged journal, and
         // the quotes of sections 3.6, 3.9 and 4.10 find their lines among these three consoles.
         scene.Put("KESTRIX.JNL", "KESTRIX.DAT=1x\r\n");
         scene.Kstadd({"1"});
         scene.Kestrix({"COLLECT", "--today=1994-02-02"});
         scene.Kestrix({"CHECK", "--today=1994-02-02"});
         return scene.Done();
       }},
      {"bytes after a Ctrl-Z",
       [] {
         Scene scene("");
         // The log goes on past its end mark with 36 letters and a line feed, which makes the 37
         // bytes that the manual's message names. A change to the count here must go with a change
         // to that line of the manual.
         scene.Put("VERI_1.LOG",
                   SourceFile("examples/VERI_1.LOG") + "\x1A" + std::string(36, 'x') + "\n");
         scene.Kstadd({"1"});
         return scene.Done();
       }},
      {"a directory named KESTRIX.DAT",
       [] {
         Scene scene("");
         scene.SampleLog();
         // A directory of this name stands where KSTADD expects a file, so it cannot be opened as
         // one. That brings up the run-time error whose form KstaddRunError quotes, with its code
         // and address as placeholders.
         fs::create_directory(scene / kData);
         scene.Kstadd({"1"});
         return scene.Done();
       }},
      {"the lock held throughout",
       [] {
         Scene scene;
         scene.SampleLog();
         // The lock is held from here to the end of the function, so both programs wait in vain
         // and stop with their error. The short KESTRIX_LOCK_WAIT keeps the test from waiting
         // long. Being declared after the scene, the lock is let go before the scene's directory
         // goes.
         const HeldLock held(scene.path());
         scene.Kstadd({"1"}, {.env = {{"KESTRIX_LOCK_WAIT", "2"}}});
         scene.Kestrix({"COLLECT"}, {.env = {{"KESTRIX_LOCK_WAIT", "2"}}});
         return scene.Done();
       }},
      {"a stopped run taken back",
       [] {
         Scene scene;
         scene.SampleLog();
         // A record has 15 bytes, so the loop stops at 81 records, or 1215 bytes, and the cut to
         // 1204 leaves 80 whole records and 4 bytes of another, as a stopped write would. The
         // journal below gives 1024 as the length before that write; 1204 - 1024 are the 180 bytes
         // that the manual says were cut off.
         std::string dat;
         while (dat.size() < 1204) dat += "01/26/1994,10\r\n";
         dat.resize(1204);
         // Both files are written anew for each program, because the first one to run takes the
         // stopped write back and then goes on to its own work, which leaves nothing for the
         // second to take back.
         for (const std::string& program : {kKstadd, kKestrix}) {
           scene.Put(kData, dat);
           scene.Put("KESTRIX.JNL", "KESTRIX.DAT=1024\r\n");
           if (program == kKstadd) {
             scene.Kstadd({"1"});
           } else {
             scene.Kestrix({"COLLECT", "--today=1994-02-02"});
           }
         }
         return scene.Done();
       }},
      {"a break at a screen output",
       [] {
         Scene scene;
         scene.SampleLog();
         for (const std::string& program : {kKstadd, kKestrix}) {
           // Ctrl-C while the program waits for the console to take its banner.
           const Child child =
               testing::Start(program, {.dir = scene.path(),
                                        .args = {program == kKstadd ? "1" : "DAILY"},
                                        .fill_stdout_pipe = true});
           // The pipe was filled beforehand, so the program's first output blocks. Without this
           // wait the signal could come while the program is still starting, and the run would
           // show a break at some other point, or none.
           WaitUntilBlockedOnStdout(child);
           kill(child.pid, SIGINT);
           const RunResult run = Finish(child);
           // The bytes that filled the pipe come first in what was read and are no output of the
           // program, so they are cut off. The smaller of the two sizes is taken because substr()
           // throws when its start lies past the end; a shorter output then gives an empty screen.
           scene.Shows(run.output.substr(std::min(child.prefilled, run.output.size())));
         }
         return scene.Done();
       }},
      {"kestrix /?",
       [] {
         Scene scene("");
         scene.Kestrix({"/?"});
         return scene.Done();
       }},
      {"wrong arguments",
       [] {
         Scene scene;
         // Each command line is wrong in one way: an unknown command, range or option, a word too
         // many, a date left out, of the wrong form, not in the calendar (February 30) or in 1899,
         // --today given twice, and a query whose first date comes after its second. Each makes a
         // console of its own, and the quotes with How::kLines may take their lines from any of
         // them.
         for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                  {"REPORT"},
                  {"HOURLY", "YEAR"},
                  {"COLLECT", "NOW"},
                  {"-v"},
                  {"DAILY", "--today"},
                  {"DAILY", "--today=1994-2-3"},
                  {"DAILY", "--today=1994-02-30"},
                  {"DAILY", "--today=1899-12-31"},
                  {"DAILY", "--today=1994-01-03", "--today=1994-01-04"},
                  {"HOURLY", "QUERY", "01/02/1994", "01/01/1994"}})
           scene.Kestrix(args);
         return scene.Done();
       }},
      {"kestrix without KESTRIX.INI",
       [] {
         Scene scene("");
         scene.Kestrix({"DAILY"});
         return scene.Done();
       }},
      {"wrong settings",
       [] {
         const std::string start = "[Kestrix]\r\nBBSName=Night Owl BBS\r\n";
         // Each text has one mistake, for one line of the manual's list of problems. In "a\x01z"
         // the letter after the control character must not be a hexadecimal digit: C++ reads such
         // an escape as far as it can, and "\x01b" would be a single character.
         std::vector<std::string> inis = {
             "[Kestrix\r\n",
             "[Name]\r\n",
             start + "[KESTRIX]\r\n",
             start + "BarWidth 50\r\n",
             "BBSName=Night Owl BBS\r\n[Kestrix]\r\n",
             start + "Colour=Blue\r\n",
             start + "BBSName=Owl\r\n",
             "[Kestrix]\r\nBBSName=\r\n",
             "[Kestrix]\r\nBBSName=" + std::string(41, 'x') + "\r\n",
             "[Kestrix]\r\nBBSName=Caf\xC3\xA9\r\n",
             start + "Database=\r\n",
             start + "Database=a\x01z\r\n",
             start + "ReportDir=\r\n",
             start + "ReportDir=a\x01z\r\n",
             start + "BarWidth=70\r\n",
             start + "WebPage=Maybe\r\n",
             start + "ReportDir=out\r\n",
             start + "ReportDir=KESTRIX.INI\r\n",
             "[Kestrix]\r\nBarWidth=50\r\n",
             std::string(65 * 1024, ';'),
             "[Kestrix]\r\nBBSName=Night Owl BBS\r\nColour=Blue\r\n",
         };
         Shown shown;
         // The settings are handed over when a scene is made, so each text needs a scene of its
         // own. CHECK is the one program start in it, which is why the first screen is the whole
         // result.
         for (const auto& ini : inis) {
           Scene scene(ini);
           scene.Kestrix({"CHECK"});
           shown.screens.push_back(scene.Done().screens.front());
         }
         return shown;
       }},
      {"COLLECT with rejected lines",
       [] {
         Scene scene;
         // Of these five lines the third names a day that February does not have and the fourth
         // gives the hour in one digit where the form asks for two, so the batch has lines of both
         // kinds to count and to show.
         scene.Put(kData,
                   "02/02/1994,08\r\n02/02/1994,09\r\n02/30/1994,10\r\n02/02/1994,1\r\n"
                   "02/02/1994,11\r\n");
         scene.Kestrix({"COLLECT", "--today=1994-02-03"});
         std::string bad;
         // The second batch is made up of lines that are no calls at all, so its COLLECT has
         // rejected lines to report and nothing to accept. It is put in place after the first
         // COLLECT, which has by then taken the first batch away.
         for (int i = 0; i < 12; ++i) bad += "not a call\r\n";
         scene.Put(kData, bad);
         scene.Kestrix({"COLLECT", "--today=1994-02-03"});
         return scene.Done();
       }},
      {"the sample's nights",
       [] {
         Scene scene;
         scene.SampleLog();
         scene.Kstadd({"1"});
         // Run before the first COLLECT on purpose: the calls are still waiting in KESTRIX.DAT and
         // there is no database, which gives the message "No data collected yet" that NoDataYet
         // quotes.
         scene.Kestrix({"DAILY", "--today=1994-02-02"});
         scene.Kestrix({"COLLECT", "--today=1994-02-02"});
         // The COLLECT just before took all that was waiting, so this one finds nothing and shows
         // "No new data in KESTRIX.DAT."
         scene.Kestrix({"COLLECT", "--today=1994-02-02"});
         scene.Kestrix({"REBUILD"});
         scene.Kestrix({"DAILY", "--today=1994-02-02"});
         // This report and the next two are kept as they are made, ahead of the DAILY runs with
         // other dates and of the ZAP that empties the database. The manual shows them for
         // February 2, 1994.
         scene.Keep("DAILY.TXT");
         scene.Kestrix({"MONTHLY", "--today=1994-02-02"});
         scene.Keep("MONTHLY.TXT");
         scene.Kestrix({"HOURLY", "ALL", "--today=1994-02-02"});
         scene.Keep("HOURALL.TXT");
         // With a today of 1980 all 33 calls of the sample lie in the future, which brings the
         // question about the computer's date. The next run errs the other way: in June the calls
         // of 01/27/1994 to 02/01/1994 are too old for a daily report, which says that it counts
         // none of them.
         scene.Kestrix({"DAILY", "--today=1980-01-04"});
         scene.Kestrix({"DAILY", "--today=1994-06-01"});
         // Three ZAPs for three states: the first copies the database to KESTRIX.BAK and erases
         // the calls, the second finds no calls and keeps that copy, and the third, after the copy
         // is removed, finds neither calls nor a copy to speak of. Another order would lose these
         // messages.
         scene.Kestrix({"ZAP"});
         scene.Kestrix({"ZAP"});
         fs::remove(scene / "KESTRIX.BAK");
         scene.Kestrix({"ZAP"});
         // This EXPORT comes after the ZAPs, so it meets a database without calls; the run "the
         // years' reports" has the one with calls.
         scene.Kestrix({"EXPORT"});
         return scene.Done();
       }},
      {"a database of one date",
       [] {
         Scene scene;
         // The first and the last call are of the same date here, so the message about calls that
         // the report does not count has one date to name where the sample's nights give it a
         // range.
         scene.Put(kData, "01/28/1994,10\r\n");
         scene.Kestrix({"COLLECT", "--today=1994-02-02"});
         scene.Kestrix({"DAILY", "--today=1994-06-01"});
         return scene.Done();
       }},
      {"the sample's web pages",
       [] {
         Scene scene(ExampleIni({{"WebPage", "Yes"}}));
         scene.SampleCollected();
         scene.Kestrix({"DAILY", "--today=1994-02-02"});
         scene.Kestrix({"MONTHLY", "--today=1994-02-02"});
         scene.Keep("INDEX.HTM");
         return scene.Done();
       }},
      {"the sample's reports in C:\\WWW\\BBS",
       [] {
         Scene scene(ExampleIni({{"ReportDir", "C:/WWW/BBS"}, {"WebPage", "Yes"}}));
         // On Linux "C:" is a plain directory name, so this whole path lies inside the scene and
         // can be made like any other. The programs then show it with slashes, and the quotes of
         // this run set dos_names to have them read as backslashes.
         fs::create_directories(scene / "C:/WWW/BBS");
         scene.SampleCollected();
         scene.Kestrix({"DAILY", "--today=1994-02-02"});
         // The next night's calls, waiting.
         scene.Kstadd({"1"});
         scene.Kestrix({"CHECK", "--today=1994-02-02"});
         return scene.Done();
       }},
      {"ZAP of a database in DATA",
       [] {
         Scene scene(ExampleIni({{"Database", "DATA/KESTRIX.DB"}}));
         // The directory must be there before the first program starts, because the programs do
         // not make it: a missing DATA is the very error that the run "no place for the database"
         // shows.
         fs::create_directory(scene / "DATA");
         scene.SampleCollected();
         scene.Kestrix({"ZAP"});
         return scene.Done();
       }},
      {"no place for the database",
       [] {
         Shown shown;
         // Two ways to have no place: DATA is missing, so the file's directory does not exist, and
         // STATS is itself a directory where the database file should be. STATS is made in both
         // scenes but matters to the second alone.
         for (const char* database : {"DATA/KESTRIX.DB", "STATS"}) {
           Scene scene(ExampleIni({{"Database", database}}));
           fs::create_directory(scene / "STATS");
           scene.Kestrix({"DAILY"});
           shown.screens.push_back(scene.Done().screens.front());
         }
         return shown;
       }},
      {"stopped COLLECTs",
       [] {
         Scene scene;
         scene.SampleLog();
         scene.Kstadd({"1"});
         // Stopped right after its rename; a work file from elsewhere beside it.
         const std::size_t renamed = OperationAt(scene, "rename", kData);
         // The fault comes after the operation it is set at: with the rename's own number
         // KESTRIX.DAT already has its new name K0000001.WRK, but none of its calls is counted
         // yet. The next COLLECT must therefore finish batch 1 from that work file.
         RunResult killed =
             Run(kKestrixFaulty, {.dir = scene.path(),
                                  .args = {"COLLECT", "--today=1994-02-02"},
                                  .env = {{"KESTRIX_FAULT", "SIGKILL"},
                                          {"KESTRIX_FAULT_AT", std::to_string(renamed)}}});
         // Had the program not been killed here, it would have finished its batch, and the COLLECT
         // below would have nothing to take up. The check tells that apart from a changed message.
         EXPECT_EQ(killed.signal, SIGKILL);
         scene.Put("K0000009.WRK", "01/30/1994,12\r\n");
         scene.Kestrix({"COLLECT", "--today=1994-02-02"});
         // Stopped once its batch was counted, before it removed its work file.
         scene.Put(kData, "01/29/1994,10\r\nnot a call\r\n");
         // Batches 1 and 2 are used up by the sample's calls and the work file put beside them, so
         // this run's work file is K0000003.WRK. The number is asked for again because the
         // operations of this run are not those of the first.
         const std::size_t removed = OperationAt(scene, "remove", "K0000003.WRK");
         // One operation before the removal is the last at which the work file is still there. If
         // the removal were operation 20, the fault would be set at 19: the batch is counted by
         // then, and the next COLLECT has to find that out and not count its calls twice.
         killed = Run(kKestrixFaulty, {.dir = scene.path(),
                                       .args = {"COLLECT", "--today=1994-02-02"},
                                       .env = {{"KESTRIX_FAULT", "SIGKILL"},
                                               {"KESTRIX_FAULT_AT", std::to_string(removed - 1)}}});
         EXPECT_EQ(killed.signal, SIGKILL);
         scene.Kestrix({"COLLECT", "--today=1994-02-02"});
         return scene.Done();
       }},
      {"reports written",
       [] {
         // The manual's block has the message both without and with the web page's files, and one
         // scene has one setting of WebPage, so the consoles of two runs are needed.
         return AllOf({"the sample's nights", "the sample's web pages"});
       }},
      {"HOURLY QUERY asks",
       [] {
         Scene scene;
         scene.SampleCollected();
         scene.Kestrix({"HOURLY", "QUERY", "--today=1994-02-02"},
                       {.stdin_bytes = "01/28/1994\n01/30/1994\n"});
         // The answers come from standard input and not from a keyboard, so the console does not
         // have them. Typed() adds them for the run just made, because the manual shows the screen
         // with the dates in place, as in "Start date (MM/DD/YYYY): 01/28/1994".
         scene.Typed({"01/28/1994", "01/30/1994"});
         // The first answer is not of the form MM/DD/YYYY, and the two after it, taken in their
         // order, run backwards from January 30 to January 28. This makes the program show its
         // complaints about dates typed at the question.
         const std::vector<std::string> wrong = {"1994-01-28", "01/30/1994", "01/28/1994"};
         scene.Kestrix({"HOURLY", "QUERY", "--today=1994-02-02"},
                       {.stdin_bytes = "1994-01-28\n01/30/1994\n01/28/1994\n"});
         scene.Typed(wrong);
         return scene.Done();
       }},
      {"the years' reports",
       [] {
         Scene scene(ExampleIni({{"WebPage", "Yes"}}));
         // The made calls go straight from the program's standard output into KESTRIX.DAT. Their
         // number, 5000, comes back in the manual's "4091 dates and 5000 calls written to
         // KESTRIX.CSV", so other arguments here would change that line and the reports quoted
         // from this run.
         const RunResult made = Run(MAKE_DAT_PATH, {.dir = scene.path(),
                                                    .args = {"5000", "12"},
                                                    .stdout_path = (scene / kData).string(),
                                                    .native = true});
         EXPECT_EQ(made.exit_status, 0);
         scene.Kestrix({"COLLECT", "--today=1999-12-16"});
         for (const char* report : {"YEARLY", "WEEKDAY", "BUSY"}) {
           scene.Kestrix({report, "--today=1999-12-16"});
           scene.Keep(std::string(report) + ".TXT");
         }
         // INDEX.HTM is kept after all three reports, so that the entry of BUSY, the last of them,
         // is in it; IndexEntryOfBusy quotes that entry.
         scene.Keep("INDEX.HTM");
         scene.Keep("BUSY.HTM");
         scene.Kestrix({"EXPORT", "--today=1999-12-16"});
         scene.Keep("KESTRIX.CSV");
         return scene.Done();
       }},
      {"an unwritable ReportDir",
       [] {
         Scene scene(ExampleIni({{"ReportDir", "out"}}));
         fs::create_directory(scene / "out");
         scene.SampleCollected();
         fs::permissions(scene / "out",
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         // Permission bits do not hold root back, so the program has to run as another user to be
         // refused. Without root no program is started and the run shows nothing; the quotes of
         // this run set needs_root and are skipped then.
         if (RunningAsRoot())
           scene.Kestrix({"DAILY", "--today=1994-02-02"}, {.unprivileged = true});
         // The rights are given back before Done() collects the results, so that the closed
         // directory does not get in the way of reading or removing the scene.
         fs::permissions(scene / "out", fs::perms::all);
         return scene.Done();
       }},
      {"databases not of this version",
       [] {
         Shown shown;
         // Each kind is a command line and what makes the database it meets: an empty file, 8192
         // letters without the header that SQLite looks for, another version number, a table of
         // someone else's, and an earlier layout with calls in it, which the program upgrades.
         const std::vector<std::pair<std::vector<std::string>, std::function<void(const Scene&)>>>
             kinds = {
                 {{"DAILY", "--today=1994-02-02"}, [](const Scene& s) { s.Put(kDb, ""); }},
                 {{"COLLECT", "--today=1994-02-02"},
                  [](const Scene& s) { s.Put(kDb, std::string(8192, 'x')); }},
                 {{"DAILY", "--today=1994-02-02"},
                  [](const Scene& s) { ExecSql(s / kDb, "PRAGMA user_version = 4"); }},
                 {{"DAILY", "--today=1994-02-02"},
                  [](const Scene& s) { ExecSql(s / kDb, "CREATE TABLE messages (text TEXT)"); }},
                 {{"DAILY", "--today=1994-02-02"},
                  [](const Scene& s) { ExecSql(s / kDb, kSecondLayout + kEarlierCalls); }},
             };
         for (const auto& [args, make] : kinds) {
           Scene scene;
           // A call waits in each scene, so that the COLLECT among these commands has something to
           // do and gets as far as opening the database.
           scene.Put(kData, "02/01/1994,10\r\n");
           make(scene);
           scene.Kestrix(args);
           shown.screens.push_back(scene.Done().screens.front());
         }
         return shown;
       }},
      {"a database held by another run",
       [] {
         Scene scene;
         scene.SampleCollected();
         sqlite3* db = nullptr;
         EXPECT_EQ(sqlite3_open((scene / kDb).c_str(), &db), SQLITE_OK);
         // An exclusive transaction keeps other connections out of the file for as long as it is
         // open. It is left open while ZAP runs, and closing the connection afterwards rolls it
         // back, so the calls stay as they were.
         EXPECT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
         scene.Kestrix({"ZAP"});
         sqlite3_close(db);
         return scene.Done();
       }},
      {"a database that may not be opened",
       [] {
         Scene scene;
         scene.SampleCollected();
         fs::permissions(scene / kDb, fs::perms::none);
         if (RunningAsRoot())
           scene.Kestrix({"DAILY", "--today=1994-02-02"}, {.unprivileged = true});
         // Given back so that the scene can be dealt with as usual once the refused run is over.
         // As with the unwritable ReportDir, that run is made under root alone.
         fs::permissions(scene / kDb, fs::perms::owner_read | fs::perms::owner_write);
         return scene.Done();
       }},
      {"a disk too full for the database",
       [] {
         SmallFileSystem disk(1024);
         Shown shown;
         // Without the small disk there is nothing to try, and the run is returned with no
         // screens. DatabaseMessages, which quotes it by way of "what SQLite says", sets
         // needs_root for this reason among others.
         if (!disk.mounted()) return shown;
         WriteBytes(disk / kIni, ExampleIni());
         std::string dat;
         // Twelve months of 28 days give 336 different dates, each valid in its month without a
         // table of month lengths. A zero goes before numbers below 10, so March 7 becomes
         // "03/07/1993,10". So many dates need more room in the database than the disk has left.
         for (int month = 1; month <= 12; ++month)
           for (int day = 1; day <= 28; ++day)
             dat += (month < 10 ? "0" : "") + std::to_string(month) + (day < 10 ? "/0" : "/") +
                    std::to_string(day) + "/1993,10\r\n";
         WriteBytes(disk / kData, dat);
         // The disk is filled after the settings and the calls are on it, since they need room
         // too. What is left lets COLLECT begin its work and run out of space in the middle of it.
         disk.FillLeaving(16384);
         shown.screens.push_back(
             Run(kKestrix, {.dir = disk.path(), .args = {"COLLECT", "--today=1994-02-02"}}).output);
         return shown;
       }},
      {"CHECK's problems",
       [] {
         Shown shown;
         // Each case is a setting to change, written as in KESTRIX.INI, and a step that prepares
         // the scene. An empty setting leaves the example's settings as they are, and nullptr
         // stands for no step: the missing directory is the problem itself.
         const std::vector<std::pair<std::string, std::function<void(const Scene&)>>> cases = {
             {"ReportDir=out", nullptr},
             {"ReportDir=out", [](const Scene& s) { s.Put("out", "not a directory"); }},
             {"ReportDir=out",
              [](const Scene& s) {
                fs::create_directory(s / "out");
                // The directory can be read and entered but not written to, unlike the case before
                // it, where a file has the directory's name.
                fs::permissions(s / "out", fs::perms::owner_read | fs::perms::owner_exec);
              }},
             {"Database=DATA/KESTRIX.DB", nullptr},
             {"Database=C:/BBS/STATS",
              [](const Scene& s) { fs::create_directories(s / "C:/BBS/STATS"); }},
             {"", [](const Scene& s) { s.Put(kDb, ""); }},
             {"", [](const Scene& s) { ExecSql(s / kDb, "PRAGMA user_version = 4"); }},
             {"",
              [](const Scene& s) {
                s.Put(kDb, "");
                fs::permissions(s / kDb, fs::perms::none);
              }},
             {"",
              [](const Scene& s) {
                s.Put(kData, "02/01/1994,10\r\n");
                fs::permissions(s / kData, fs::perms::none);
              }},
             {"", [](const Scene& s) { s.Put("KESTRIX.JNL", "KESTRIX.DAT=1x\r\n"); }},
             {"",
              [](const Scene& s) {
                // This journal is well formed and merely may not be read, whereas the one before
                // it may be read and is damaged. CHECK has a separate message for each.
                s.Put("KESTRIX.JNL", "KESTRIX.DAT=0\r\n");
                fs::permissions(s / "KESTRIX.JNL", fs::perms::none);
              }},
         };
         for (const auto& [setting, make] : cases) {
           // The setting is split at its equals sign: in "ReportDir=out" the sign is at 9, so the
           // key is the first 9 characters and the value starts at 10. For an empty setting
           // nothing is found, and the choice below does not use the position.
           const auto equals = setting.find('=');
           Scene scene(setting.empty()
                           ? ExampleIni()
                           : ExampleIni({{setting.substr(0, equals), setting.substr(equals + 1)}}));
           // An empty std::function throws when it is called, so the cases given as nullptr must
           // be passed over here.
           if (make) make(scene);
           // Under root the program changes to another user, for whom the permissions set above
           // count; otherwise it runs as the user who started the tests. So CHECK runs in either
           // case, unlike the DAILY of the unwritable ReportDir.
           scene.Kestrix({"CHECK"}, {.unprivileged = RunningAsRoot()});
           shown.screens.push_back(scene.Done().screens.front());
         }
         SmallFileSystem disk(1024);
         // The last problem, too little room, needs a disk of its own. If none can be mounted, the
         // screens gathered so far are still returned. CheckProblems lists 8192 as a placeholder,
         // so the figure in the manual need not be the one this disk gives.
         if (disk.mounted()) {
           WriteBytes(disk / kIni, ExampleIni());
           WriteBytes(disk / kData, "01/03/1994,07\r\n");
           disk.FillLeaving(8192);
           shown.screens.push_back(Run(kKestrix, {.dir = disk.path(), .args = {"CHECK"}}).output);
         }
         return shown;
       }},
      {"the example KESTRIX.INI",
       [] {
         Shown shown;
         // No program runs here: the "file" is the text that the scenes themselves are given. The
         // manual's example is thereby held against the very settings under which its quoted
         // reports were made.
         shown.files[kIni] = ExampleIni();
         return shown;
       }},
      {"dates the reports count none of",
       [] {
         return AllOf({"the sample's nights", "a database of one date"});
       }},
      {"what SQLite says",
       [] {
         return AllOf({"databases not of this version", "a database held by another run",
                       "a database that may not be opened", "a disk too full for the database"});
       }},
      {"the sample's other reports",
       [] {
         Scene scene(ExampleIni({{"WebPage", "Yes"}}));
         scene.SampleCollected();
         scene.Kestrix({"MONTHLY", "--today=1994-03-01"});
         // Kept under a name that tells it from the MONTHLY.TXT of the sample's nights, which is
         // made for February 2. On the first of a month the current month has hardly begun, and
         // the report has to show that.
         scene.Keep("MONTHLY.TXT", "MONTHLY.TXT on the 1st");
         for (const char* range : {"DAY", "WEEK", "MONTH"}) {
           scene.Kestrix({"HOURLY", range, "--today=1994-02-02"});
           // The file's name has at most the eight characters DOS allows: DAY and WEEK fit after
           // HOUR, as HOURDAY and HOURWEEK, but HOURMONTH would have nine, so MONTH is cut to MON.
           scene.Keep(std::string("HOUR") +
                      (range[0] == 'D'   ? "DAY"
                       : range[0] == 'W' ? "WEEK"
                                         : "MON") +
                      ".TXT");
         }
         // The sample's calls end on 02/01/1994. The first range lies within them, the second
         // starts within them and goes on past their end, and the third begins after the last call
         // and so has none to count.
         for (const auto& [from, to] :
              std::vector<std::pair<std::string, std::string>>{{"01/28/1994", "01/30/1994"},
                                                               {"01/28/1994", "02/10/1994"},
                                                               {"02/05/1994", "02/10/1994"}}) {
           scene.Kestrix({"HOURLY", "QUERY", from, to, "--today=1994-02-02"});
           // All three queries write HOURQRY.TXT, each over the one before. The file is therefore
           // kept after each of them, under a name made of its two dates.
           scene.Keep("HOURQRY.TXT", "HOURQRY.TXT to " + to + " from " + from);
         }
         scene.Kestrix({"DAILY", "--today=1994-02-02"});
         scene.Keep("DAILY.HTM");
         // On this date in 1980 none of the sample's calls has happened yet, so the report is made
         // from a database that has calls and still counts none.
         scene.Kestrix({"BUSY", "--today=1980-01-02"});
         scene.Keep("BUSY.TXT", "BUSY.TXT without calls");
         return scene.Done();
       }},
      {"a byte after a Ctrl-Z",
       [] {
         Scene scene("");
         // One line feed follows the Ctrl-Z, so the message has to speak of a single byte; the run
         // "bytes after a Ctrl-Z" has the plural.
         scene.Put("VERI_1.LOG", SourceFile("examples/VERI_1.LOG") + "\x1A\n");
         scene.Kstadd({"1"});
         return scene.Done();
       }},
      {"damaged databases",
       [] {
         Shown shown;
         // Each damage is done to a database that COLLECT has filled properly: a table dropped, a
         // column too many, a database with no tables, and a file set to 8192 bytes whatever its
         // pages say.
         const std::vector<std::function<void(const Scene&)>> damages = {
             [](const Scene& s) { ExecSql(s / kDb, "DROP TABLE batches"); },
             [](const Scene& s) { ExecSql(s / kDb, "ALTER TABLE calls ADD COLUMN note TEXT"); },
             [](const Scene& s) {
               // The collected database has to go first, or the statements would merely add a
               // table to it and take it away again. Making and dropping a table in a new file
               // leaves a database with a header and no tables, which an empty file does not have.
               fs::remove(s / kDb);
               ExecSql(s / kDb, "CREATE TABLE t (x); DROP TABLE t");
             },
             [](const Scene& s) { fs::resize_file(s / kDb, 8192); },
         };
         for (const auto& damage : damages) {
           Scene scene;
           scene.SampleCollected();
           damage(scene);
           scene.Kestrix({"REBUILD"});
           // The last screen is taken, not the first as in the runs above, because collecting the
           // sample has already started programs in this scene and REBUILD comes after them.
           shown.screens.push_back(scene.Done().screens.back());
         }
         return shown;
       }},
      {"CHECK with two problems",
       [] {
         Scene scene(ExampleIni({{"ReportDir", "out"}}));
         // The directory "out" was not made and the database is an empty file, so one CHECK has
         // two things to report and ends with their number in the plural, the form "N problems to
         // put right before the next run."
         scene.Put(kDb, "");
         scene.Kestrix({"CHECK"});
         return scene.Done();
       }},
      {"two years alike",
       [] {
         Scene scene;
         // One call in each of two years, on the same day and at the same hour, so that neither
         // year is ahead of the other in the yearly report.
         scene.Put(kData, "06/01/1992,10\r\n06/01/1993,10\r\n");
         scene.Kestrix({"COLLECT", "--today=1994-01-02"});
         scene.Kestrix({"YEARLY", "--today=1994-01-02"});
         scene.Keep("YEARLY.TXT");
         return scene.Done();
       }},
      {"every run",
       [] {
         // The names are gathered from both tables when the run is made, so a run added to either
         // is included without a change here. This run must leave out its own name: AllOf() would
         // otherwise ask for the run that is being made.
         std::vector<std::string> names;
         for (const auto& table : {TextManualRuns(), ManPageRuns()})
           for (const auto& [name, run] : table)
             if (name != "every run") names.push_back(name);
         return AllOf(names);
       }},
  };
}

}  // namespace kestrix::testing

namespace kestrix::testing {
namespace {

const std::vector<Block>& TextManual() {
  // The manual is read and divided once, at the first call. The blocks then stay where they are
  // until the program ends, which the pointer that BlockOf() returns into them relies on.
  static const std::vector<Block> blocks = TextManualBlocks(SourceFile("KESTRIX.DOC"));
  return blocks;
}

// An entry finds its block by section, first line and nth. Two blocks of 4.9 begin "Night Owl BBS
// - daily call activity", so IndexEntry has the first (nth 0) and Daily the second (nth 1); a
// block put in before them shifts these numbers. Names become parts of test names, so they must be
// unique and made of letters and digits. An entry without how is kProse and gives its why. The
// fields must keep the order in which Quote declares them, or the initializers do not compile.
const std::vector<Quote>& TextManualQuotes() {
  static const std::vector<Quote> quotes = {
      // 3  The log adder
      {.name = "KstaddTyped",
       .section = "3.1",
       .first = "KSTADD <node>",
       .why = "what the operator types"},
      {.name = "KstaddTypedForNode1",
       .section = "3.1",
       .first = "KSTADD 1",
       .why = "what the operator types"},
      {.name = "KstaddScreen",
       .section = "3.1",
       .first = "Kestrix Log Adder v1.00G - Copyright (c) 2026 The Kestrix Developers",
       .how = How::kScreen,
       .run = "kstadd on the sample"},
      {.name = "NodeEvent",
       .section = "3.2",
       .first = "cd /bbs/node1 || exit 1",
       .why = "a shell script of the operator's"},
      {.name = "LogColumns",
       .section = "3.4",
       .first = "columns 17-18  the day          (for example \"31\")",
       .why = "a table of the log's columns"},
      {.name = "LogHourColumn",
       .section = "3.4",
       .first = "columns 3-4    the hour         (\"22\")",
       .why = "a table of the log's columns"},
      {.name = "TypicalCall",
       .section = "3.4",
       .first = "----------  Mon 31 Jan 1994 ----------",
       .why = "a node log, the BBS's; the run \"kstadd on a typical call\" reads it"},
      {.name = "RecordForm",
       .section = "3.5",
       .first = "MM/DD/YYYY,HH",
       .why = "the form of a record"},
      {.name = "TypicalCallRecord",
       .section = "3.5",
       .first = "01/31/1994,22",
       .how = How::kWholeFile,
       .run = "kstadd on a typical call",
       .file = "KESTRIX.DAT"},
      {.name = "JournalForm",
       .section = "3.6",
       .first = "KESTRIX.DAT=<length>",
       .why = "the form of the journal's line"},
      {.name = "StoppedRunTakenBack",
       .section = "3.6",
       .first = "KESTRIX.DAT cut back by 180 bytes to 1024: a run that was stopped",
       .how = How::kLines,
       .run = "a stopped run taken back"},
      {.name = "DamagedJournal",
       .section = "3.6",
       .first = "* FATAL ERROR *  KESTRIX.JNL is damaged. KESTRIX.DAT was left as it",
       .how = How::kLines,
       .run = "a damaged journal"},
      {.name = "LockWaiting",
       .section = "3.7",
       .first = "Waiting for another run to finish with KESTRIX.DAT...",
       .how = How::kLines,
       .run = "the lock held throughout"},
      {.name = "LockHeldTooLong",
       .section = "3.7",
       .first = "Runtime error 005 at 0004:0020.      (KSTADD)",
       .how = How::kLines,
       .run = "the lock held throughout",
       .remarks = true},
      {.name = "LockWaitSet",
       .section = "3.7",
       .first = "SET KESTRIX_LOCK_WAIT=300            (DOS and Windows)",
       .why = "what the operator types"},
      {.name = "KstaddBanner",
       .section = "3.9",
       .first = "Kestrix Log Adder v1.00G - Copyright (c) 2026 The Kestrix Developers",
       .how = How::kLines,
       .run = "kstadd on the sample"},
      {.name = "LogMissing",
       .section = "3.9",
       .first = "* FATAL ERROR *  VERI_1.LOG file missing. File must be in current",
       .how = How::kLines,
       .run = "kstadd without its log"},
      {.name = "KstaddDamagedJournal",
       .section = "3.9",
       .first = "* FATAL ERROR *  KESTRIX.JNL is damaged. KESTRIX.DAT was left as it",
       .how = How::kLines,
       .run = "a damaged journal"},
      {.name = "KstaddTooLittleMemory",
       .section = "3.9",
       .first = "* FATAL ERROR *  Not enough memory for this run. See KESTRIX.DOC.",
       .why = "only the DOS program counts its memory at the start: the dos.* twin of "
              "KstaddMemory.RunsAtTheLeastDocumentedAndStopsBelowItChangingNothing compares "
              "this line"},
      {.name = "KstaddFinished",
       .section = "3.9",
       .first = "Adding new data from veri VERI_1.LOG file...finished!",
       .how = How::kLines,
       .run = "kstadd on the sample"},
      {.name = "KstaddWaiting",
       .section = "3.9",
       .first = "Waiting for another run to finish with KESTRIX.DAT...",
       .how = How::kLines,
       .run = "the lock held throughout"},
      {.name = "KstaddTookBack",
       .section = "3.9",
       .first = "KESTRIX.DAT cut back by N bytes to L: a run that was stopped had",
       .how = How::kLines,
       .run = "a stopped run taken back",
       .placeholders = {"N", "L"}},
      {.name = "BytesAfterCtrlZ",
       .section = "3.9",
       .first = "VERI_1.LOG: 37 bytes after its Ctrl-Z were not read.",
       .how = How::kLines,
       .run = "bytes after a Ctrl-Z"},
      {.name = "KstaddRunError",
       .section = "3.9",
       .first = "Runtime error CCC at UUUU:SSSS.",
       .how = How::kFragments,
       .run = "a directory named KESTRIX.DAT",
       .placeholders = {"CCC", "UUUU", "SSSS"}},
      {.name = "KstaddBreak",
       .section = "3.9",
       .first = "^C",
       .how = How::kLines,
       .run = "a break at a screen output"},
      // 4  The report program
      {.name = "BbsName",
       .section = "4.1",
       .first = "BBSName=Night Owl BBS",
       .why = "a line of KESTRIX.INI, typed by the operator"},
      {.name = "NightlyEvent",
       .section = "4.2",
       .first = "cd /bbs/node1 || exit 1",
       .why = "a shell script of the operator's"},
      {.name = "CommandForm",
       .section = "4.3",
       .first = "KESTRIX <command> [--today=YYYY-MM-DD]",
       .why = "the form of a command line"},
      {.name = "HelpTyped",
       .section = "4.3",
       .first = "KESTRIX /?",
       .why = "what the operator types"},
      {.name = "CommandListWhole",
       .section = "4.3",
       .first = "Syntax: KESTRIX <COMMAND> [--today=YYYY-MM-DD]",
       .how = How::kScreen,
       .run = "kestrix /?"},
      {.name = "CollectScreen",
       .section = "4.3",
       .first = "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...",
       .how = How::kScreen,
       .run = "COLLECT with rejected lines"},
      {.name = "ZapScreen",
       .section = "4.3",
       .first = "Database copied to KESTRIX.BAK.",
       .how = How::kScreen,
       .run = "the sample's nights"},
      {.name = "ZapOfNoCalls",
       .section = "4.3",
       .first = "KESTRIX.DB holds no calls: nothing erased, KESTRIX.BAK kept",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "RebuildScreen",
       .section = "4.3",
       .first = "Index rebuilt; KESTRIX.DB holds 6 dates and 33 calls.",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "ExportScreen",
       .section = "4.3",
       .first = "4091 dates and 5000 calls written to KESTRIX.CSV.",
       .how = How::kLines,
       .run = "the years' reports"},
      {.name = "QueryTyped",
       .section = "4.3",
       .first = "KESTRIX HOURLY QUERY 01/28/1994 01/30/1994",
       .why = "what the operator types"},
      {.name = "QueryAsked",
       .section = "4.3",
       .first = "Start date (MM/DD/YYYY): 01/28/1994",
       .how = How::kScreen,
       .run = "HOURLY QUERY asks"},
      {.name = "CheckScreen",
       .section = "4.3",
       .first = "Settings in force (KESTRIX.INI):",
       .how = How::kScreen,
       .run = "the sample's reports in C:\\WWW\\BBS",
       .dos_names = true},
      {.name = "CheckProblems",
       .section = "4.3",
       .first = "ReportDir out (KESTRIX.INI line 4) does not exist.",
       .how = How::kLines,
       .run = "CHECK's problems",
       .placeholders = {"<why>", "<what is wrong>", "<message>", "8192", "139264"},
       .dos_names = true,
       .needs_root = true,
       .elsewhere = {"Database Q:\\KESTRIX.DB: the drive Q: does not exist.",
                     "The free space in C:\\WWW (ReportDir) cannot be learnt: <why>."}},
      {.name = "CheckRoom",
       .section = "4.3",
       .first = "COLLECT, when KESTRIX.DAT or a work file waits: a journal of",
       .why = "prose: how CHECK reckons the room"},
      {.name = "ReportWritten",
       .section = "4.3",
       .first = "Report written to DAILY.TXT, DAILY.ASC and DAILY.ANS.",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "ReportWrittenWithPage",
       .section = "4.3",
       .first = "Report written to DAILY.TXT, DAILY.ASC, DAILY.ANS, DAILY.HTM and",
       .how = How::kLines,
       .run = "the sample's web pages"},
      {.name = "ReportWrittenToDirectory",
       .section = "4.3",
       .first = "Report written to C:\\WWW\\BBS\\DAILY.TXT, C:\\WWW\\BBS\\DAILY.ASC,",
       .how = How::kScreen,
       .run = "the sample's reports in C:\\WWW\\BBS",
       .dos_names = true},
      {.name = "TodayTyped",
       .section = "4.4",
       .first = "KESTRIX DAILY --today=1994-02-02",
       .why = "what the operator types"},
      {.name = "DatedAfterToday",
       .section = "4.4",
       .first = "KESTRIX.DB holds 33 calls dated after today (01/04/1980): is the",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "CountsNoneOfThem",
       .section = "4.4",
       .first = "KESTRIX.DB holds calls from 01/27/1994 to 02/01/1994; this report",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "ExampleSettings",
       .section = "4.5",
       .first = "[Kestrix]",
       .how = How::kWholeFile,
       .run = "the example KESTRIX.INI",
       .file = "KESTRIX.INI"},
      {.name = "SettingsMistake",
       .section = "4.5",
       .first = "KESTRIX.INI line 3: unknown key Colour",
       .how = How::kLines,
       .run = "wrong settings"},
      {.name = "CallForm", .section = "4.7", .first = "MM/DD/YYYY,HH", .why = "the form of a call"},
      {.name = "StoppedCollects",
       .section = "4.8",
       .first = "Finishing batch 1, left by a run that was stopped (K0000001.WRK).",
       .how = How::kLines,
       .run = "stopped COLLECTs"},
      {.name = "CollectLockHeldTooLong",
       .section = "4.8",
       .first = "Runtime error 005 at 0008:0020.",
       .how = How::kLines,
       .run = "the lock held throughout"},
      {.name = "IndexEntry",
       .section = "4.9",
       .first = "Night Owl BBS - daily call activity",
       .how = How::kFile,
       .run = "the sample's web pages",
       .file = "INDEX.HTM"},
      {.name = "IndexEntryOfBusy",
       .section = "4.9",
       .first = "Night Owl BBS - busy hours of the week",
       .how = How::kFile,
       .run = "the years' reports",
       .file = "INDEX.HTM"},
      {.name = "Daily",
       .section = "4.9",
       .first = "Night Owl BBS - daily call activity",
       .nth = 1,
       .how = How::kWholeFile,
       .run = "the sample's nights",
       .file = "DAILY.TXT"},
      {.name = "Monthly",
       .section = "4.9",
       .first = "Night Owl BBS - monthly call activity",
       .how = How::kWholeFile,
       .run = "the sample's nights",
       .file = "MONTHLY.TXT"},
      {.name = "HourlyAll",
       .section = "4.9",
       .first = "Night Owl BBS - calls by hour, 01/27/1994 to 02/01/1994",
       .how = How::kWholeFile,
       .run = "the sample's nights",
       .file = "HOURALL.TXT"},
      {.name = "Yearly",
       .section = "4.9",
       .first = "Night Owl BBS - yearly call activity",
       .how = How::kWholeFile,
       .run = "the years' reports",
       .file = "YEARLY.TXT"},
      {.name = "Weekday",
       .section = "4.9",
       .first = "Night Owl BBS - calls by weekday",
       .how = How::kWholeFile,
       .run = "the years' reports",
       .file = "WEEKDAY.TXT"},
      {.name = "Busy",
       .section = "4.9",
       .first = "Night Owl BBS - busy hours of the week",
       .nth = 1,
       .how = How::kWholeFile,
       .run = "the years' reports",
       .file = "BUSY.TXT"},
      {.name = "Export",
       .section = "4.9",
       .first = "date,calls,h00,h01,h02,h03,h04,h05,h06,h07,h08,h09,h10,h11,",
       .how = How::kCsv,
       .run = "the years' reports",
       .file = "KESTRIX.CSV"},
      {.name = "ExportImported",
       .section = "4.9",
       .first = "sqlite3 CALLS.DB \".import --csv KESTRIX.CSV calls\"",
       .why = "what the operator types; SpreadsheetsTakeItAsItIs runs it"},
      {.name = "ExportQueried",
       .section = "4.9",
       .first = "sqlite3 CALLS.DB \"SELECT substr(date, 1, 4), sum(calls) FROM calls",
       .why = "what the operator types"},
      {.name = "ReportsBanner",
       .section = "4.10",
       .first = "Kestrix Reports v1.00G - Copyright (c) 2026 The Kestrix Developers",
       .how = How::kLines,
       .run = "kestrix /?"},
      {.name = "WrongArgument",
       .section = "4.10",
       .first = "<argument>: <why it is wrong>.",
       .how = How::kLines,
       .run = "wrong arguments",
       .placeholders = {"<argument>", "<why it is wrong>"}},
      {.name = "CommandList",
       .section = "4.10",
       .first = "Syntax: KESTRIX <COMMAND> [--today=YYYY-MM-DD]",
       .how = How::kLines,
       .run = "kestrix /?"},
      {.name = "WrongArguments",
       .section = "4.10",
       .first = "REPORT: no such command.",
       .how = How::kLines,
       .run = "wrong arguments"},
      {.name = "SettingsMissing",
       .section = "4.10",
       .first = "* FATAL ERROR *  KESTRIX.INI file missing. File must be in current",
       .how = How::kLines,
       .run = "kestrix without KESTRIX.INI"},
      {.name = "SettingsWrong",
       .section = "4.10",
       .first = "KESTRIX.INI line N: <what is wrong>",
       .how = How::kLines,
       .run = "wrong settings",
       .placeholders = {"N", "<what is wrong>"}},
      {.name = "SettingsProblems",
       .section = "4.10",
       .first = "a section name must end with ]",
       .how = How::kFragments,
       .run = "wrong settings",
       .placeholders = {"Name", "<the line>", "<key>", "<value>", "<dir>"},
       .remarks = true},
      {.name = "CollectDamagedJournal",
       .section = "4.10",
       .first = "* FATAL ERROR *  KESTRIX.JNL is damaged. KESTRIX.DAT was left as it",
       .how = How::kLines,
       .run = "a damaged journal"},
      {.name = "KestrixTooLittleMemory",
       .section = "4.10",
       .first = "* FATAL ERROR *  Not enough memory for this run. See KESTRIX.DOC.",
       .why = "only the DOS program counts its memory at the start: the dos.* twin of "
              "CollectMemory.TooLittleLosesNoCall compares this line"},
      {.name = "CollectLines",
       .section = "4.10",
       .first = "Collecting K0000001.WRK (the lines of KESTRIX.DAT)...",
       .how = How::kLines,
       .run = "COLLECT with rejected lines",
       .placeholders = {"N", "A", "R", "<the line>", "MM/DD/YYYY"}},
      {.name = "KestrixWaiting",
       .section = "4.10",
       .first = "Waiting for another run to finish with KESTRIX.DAT...",
       .how = How::kLines,
       .run = "the lock held throughout"},
      {.name = "KestrixTookBack",
       .section = "4.10",
       .first = "KESTRIX.DAT cut back by N bytes to L: a run that was stopped had",
       .how = How::kLines,
       .run = "a stopped run taken back",
       .placeholders = {"N", "L"}},
      {.name = "FinishingBatch",
       .section = "4.10",
       .first = "Finishing batch N, left by a run that was stopped (K0000001.WRK).",
       .how = How::kLines,
       .run = "stopped COLLECTs",
       .placeholders = {"N"}},
      {.name = "CountedBatch",
       .section = "4.10",
       .first = "N lines read, A accepted, R rejected to KESTRIX.BAD",
       .how = How::kFragments,
       .run = "stopped COLLECTs",
       .placeholders = {"N", "A", "R"}},
      {.name = "NewBatch",
       .section = "4.10",
       .first = "Collecting K0000009.WRK, left by a run that was stopped, as new",
       .how = How::kLines,
       .run = "stopped COLLECTs",
       .placeholders = {"N"}},
      {.name = "NoNewData",
       .section = "4.10",
       .first = "No new data in KESTRIX.DAT.",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "NoDataYet",
       .section = "4.10",
       .first = "No data collected yet. Run KESTRIX COLLECT first.",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "NoPlaceForTheDatabase",
       .section = "4.10",
       .first = "Database DATA\\KESTRIX.DB: the directory DATA does not exist.",
       .how = How::kLines,
       .run = "no place for the database",
       .dos_names = true,
       .elsewhere = {"Database Q:\\STATS\\KESTRIX.DB: the drive Q: does not exist."}},
      {.name = "Zapped",
       .section = "4.10",
       .first = "Database copied to KESTRIX.BAK.",
       .how = How::kLines,
       .run = "the sample's nights",
       .placeholders = {"N"}},
      {.name = "ZappedNothing",
       .section = "4.10",
       .first = "KESTRIX.DB holds no calls: nothing erased, KESTRIX.BAK kept as it",
       .how = How::kLines,
       .run = "the sample's nights"},
      {.name = "Rebuilt",
       .section = "4.10",
       .first = "Index rebuilt; KESTRIX.DB holds N dates and N calls.",
       .how = How::kLines,
       .run = "the sample's nights",
       .placeholders = {"N"}},
      {.name = "Upgraded",
       .section = "4.10",
       .first = "KESTRIX.DB upgraded to the new layout.",
       .how = How::kLines,
       .run = "databases not of this version"},
      {.name = "Damaged",
       .section = "4.10",
       .first = "KESTRIX.DB is damaged: <what is wrong>",
       .how = How::kLines,
       .run = "databases not of this version",
       .placeholders = {"<what is wrong>"}},
      {.name = "Written",
       .section = "4.10",
       .first = "Report written to DAILY.TXT, DAILY.ASC and DAILY.ANS.",
       .how = How::kLines,
       .run = "reports written"},
      {.name = "Exported",
       .section = "4.10",
       .first = "N dates and N calls written to KESTRIX.CSV.",
       .how = How::kLines,
       .run = "the years' reports",
       .placeholders = {"N"}},
      {.name = "CallsAfterToday",
       .section = "4.10",
       .first = "KESTRIX.DB holds N calls dated after today (MM/DD/YYYY): is the",
       .how = How::kLines,
       .run = "the sample's nights",
       .placeholders = {"N", "MM/DD/YYYY"}},
      {.name = "NoneCounted",
       .section = "4.10",
       .first = "KESTRIX.DB holds calls from MM/DD/YYYY to MM/DD/YYYY; this report",
       .how = How::kLines,
       .run = "dates the reports count none of",
       .placeholders = {"MM/DD/YYYY"}},
      {.name = "QueryDialogue",
       .section = "4.10",
       .first = "Start date (MM/DD/YYYY):",
       .how = How::kFragments,
       .run = "HOURLY QUERY asks"},
      {.name = "DatabaseFailed",
       .section = "4.10",
       .first = "KESTRIX.DB: <message>",
       .how = How::kLines,
       .run = "databases not of this version",
       .placeholders = {"<message>"}},
      {.name = "DatabaseMessages",
       .section = "4.10",
       .first = "unable to open database file",
       .how = How::kFragments,
       .run = "what SQLite says",
       .placeholders = {"N"},
       .shallow_only = true,
       .needs_root = true},
      {.name = "RunError",
       .section = "4.10",
       .first = "Runtime error CCC at UUUU:SSSS.",
       .how = How::kScreen,
       .run = "an unwritable ReportDir",
       .placeholders = {"CCC", "UUUU", "SSSS", "<the file or directory>", "<what the code means>",
                        "..."},
       .needs_root = true},
      {.name = "RunErrorExplained",
       .section = "4.10",
       .first = "A report file in out: access denied (read-only, in use, or",
       .how = How::kLines,
       .run = "an unwritable ReportDir",
       .needs_root = true},
      {.name = "KestrixBreak",
       .section = "4.10",
       .first = "^C",
       .how = How::kLines,
       .run = "a break at a screen output"},
  };
  return quotes;
}

// Quoted in KESTRIX.DOC's prose and no output of the programs, each with what it is.
const std::map<std::string, std::string>& NotOutput() {
  // A text must stand here exactly as the manual quotes it, since it is looked up whole. An entry
  // takes its quote out of the comparison with the runs, so a text that a program does show does
  // not belong here. The reasons are for the reader; the test asks only whether the text is in the
  // map.
  static const std::map<std::string, std::string> quotes = [] {
    std::map<std::string, std::string> all;
    // Each group of texts shares one reason. A text listed in two groups ends up with the later
    // one's reason, which makes no difference to the lookup.
    const auto add = [&all](const char* why, std::initializer_list<const char*> texts) {
      for (const char* text : texts) all[text] = why;
    };
    add("typed by the operator", {"KESTRIX COLLECT",
                                  "cmake --install build --prefix /usr/local",
                                  "KSTADD 1",
                                  "KSTADD 1 2",
                                  "KSTADD 01",
                                  "kill -9",
                                  "KSTADD *",
                                  "ulimit -f",
                                  "KSTADD 1 > NODE1.OUT",
                                  "KSTADD 12345",
                                  "cmake --install",
                                  "KESTRIX CHECK",
                                  "KESTRIX DAILY",
                                  "KESTRIX --help",
                                  "KESTRIX -h",
                                  "KESTRIX MONTHLY --today=1994-02-02",
                                  "KESTRIX HOURLY ALL --today=1994-02-02",
                                  "cmake --build build --target sample",
                                  "build/bench/make_dat 5000 12 > KESTRIX.DAT",
                                  "KESTRIX COLLECT --today=1999-12-16",
                                  "KESTRIX YEARLY --today=1999-12-16",
                                  ".import --csv KESTRIX.CSV calls",
                                  "SELECT substr(date, 1, 4), sum(calls) FROM calls GROUP BY 1",
                                  "DROP TABLE calls",
                                  "iconv -f CP437 DAILY.ASC",
                                  "xdg-open INDEX.HTM",
                                  "KESTRIX HOURLY QUERY < DATES.TXT",
                                  "TYPE BUSY.ANS",
                                  "TYPE BUSY.ASC",
                                  "BarWidth=50 ; wide"});
    add("a part of a node log, or of a name",
        {"----------", "31", "Jan", "1994", "22", " 1", "JAN", "/", "\\", ":", "VERI_*.LOG", "K",
         ".WRK", "kestrix-..."});
    // These are input and not output, but they are not left untested:
    // CollectAcceptsAndRejectsAsItsTableSays reads the quoted lines from the manual's table and
    // gives each to COLLECT.
    add("a line of KESTRIX.DAT, as CollectAcceptsAndRejectsAsItsTableSays tries",
        {"01/31/1994,22", "1/31/1994,22", "JAN/31/1994,22", "02/ 1/1994, 9", "01/31/1994,24",
         "01/31/1994,22 ", "01/31/0094,22", "", "02/30/1994,10", "02/02/1994,1"});
    add("the manual's name for a part of the screen",
        {"v1.00", "G", "commit file", "date,calls,h00,h01,...,h23"});
    // The runs here are of the Linux programs, so a search for these texts would fail although the
    // manual is right.
    add("shown only by the DOS and Windows programs, whose tests compare it",
        {"Not enough memory", "Runtime error 008", "013", "disk I/O error"});
    add("shown by DOS or CWSDPMI, not by the programs",
        {"Load error: no DPMI memory", "Abort, Retry, Fail?"});
    // The day is fixed by --today, but the time is that of the real run, so this text could match
    // at one minute of the day at most.
    add("a form: the time of day varies", {"Made 02/02/1994 07:15"});
    add("the meaning of an error code, as the table of codes names it",
        {"Path not found", "Runtime error 003"});
    return all;
  }();
  return quotes;
}

// Quoted in KESTRIX.DOC's prose with words that stand for a value.
const std::map<std::string, std::vector<std::string>>& QuotedForms() {
  // The key is the whole text as the manual quotes it, and the list has the words in it that may
  // stand for anything. The test looks in NotOutput() first, so a text entered in both maps would
  // not be compared with the runs.
  static const std::map<std::string, std::vector<std::string>> forms = {
      {"Finishing batch N, left by a run that was stopped (K0000001.WRK).", {"N"}},
      {"N problems to put right before the next run.", {"N"}},
      {"the table <name> is missing", {"<name>"}},
      {"the table <name> has other columns than this version's", {"<name>"}},
      {"<the line>", {"<the line>"}},
      {"KESTRIX.DB: <message>", {"<message>"}},
  };
  return forms;
}

// Every run the manuals quote, as one text to look in: each console, the same with the
// DOS names of the Linux runs, and each file kept.
const std::string& EveryOutput() {
  // Built at the first call, which makes all the runs that no other test has asked for yet; that
  // call can take long, and later ones cost nothing. RunOf() keeps the results, so a run already
  // made for a block is not made again.
  static const std::string all = [] {
    std::string text;
    for (const auto& table : {TextManualRuns(), ManPageRuns()}) {
      for (const auto& [name, run] : table) {
        const Shown& shown = RunOf(name);
        // The screen is copied because it is changed below, and the result of RunOf() is shared
        // with the tests of the blocks.
        for (std::string screen : shown.screens) {
          // The two bytes are the Greek capital gamma in UTF-8, which the banner shows and the
          // manual writes as G: "v1.00" with a gamma becomes "v1.00G". Each replacement takes one
          // pair away and brings in none, so the loop comes to an end.
          for (std::size_t at; (at = screen.find("\xCE\x93")) != std::string::npos;)
            screen.replace(at, 2, "G");
          text += screen + "\n";
          // A slash counts as part of a path if a letter follows it: "C:/WWW/BBS" becomes
          // "C:\WWW\BBS", while the date "01/28/1994" and the option "/?" stay as they are. The
          // cast is needed because isalpha() is undefined for negative values, which the bytes of
          // UTF-8 text can be. The bound is written as at + 1 so that an empty screen is passed
          // over.
          for (std::size_t at = 0; at + 1 < screen.size(); ++at)
            if (screen[at] == '/' && std::isalpha(static_cast<unsigned char>(screen[at + 1])))
              screen[at] = '\\';
          text += screen + "\n";
        }
        // Files go in byte for byte, without the changes made to the screens.
        for (const auto& [file, bytes] : shown.files) text += bytes + "\n";
      }
    }
    return text;
  }();
  return all;
}

TEST(TextManual, EveryQuotedOutputIsARunsOutput) {
  // The whole test is skipped, not parts of it: without root some runs show nothing, and a quote
  // found in those alone would fail here though the manual is right.
  if (!RunningAsRoot()) GTEST_SKIP() << "some runs need root, to run as another user";
  std::size_t checked = 0;
  std::size_t prose = 0;
  for (const auto& quote : TextManualInlineQuotes(SourceFile("KESTRIX.DOC"))) {
    SCOPED_TRACE("KESTRIX.DOC line " + std::to_string(quote.line) + ": \"" + quote.text + "\"");
    if (NotOutput().contains(quote.text)) {
      ++prose;
      continue;
    }
    ++checked;
    const auto form = QuotedForms().find(quote.text);
    if (form == QuotedForms().end()) {
      // Plain text has to occur somewhere in the outputs, exactly as it is quoted. EXPECT is used
      // so that one failure does not hide the quotes after it.
      EXPECT_NE(EveryOutput().find(quote.text), std::string::npos) << "no run shows it";
      continue;
    }
    // A quote with placeholders cannot be found by a plain search, so it is treated as a block of
    // one line. As a fragment it may be any part of a line, and "every run" lets it come from any
    // of the manuals' runs.
    Quote as_block{
        .name = "inline", .how = How::kFragments, .run = "every run", .placeholders = form->second};
    ExpectQuoteHolds(as_block, Block{"", quote.line, {quote.text}}, "G");
  }
  std::cout << checked << " quotes checked against the runs, " << prose << " not output\n";
}

TEST(TextManual, CollectAcceptsAndRejectsAsItsTableSays) {
  const std::string doc = SourceFile("KESTRIX.DOC");
  // The table is found by its heading, whose spacing also fixes the columns: "Rejected" starts at
  // column 26, the number used below to tell the two apart. If the heading changes, the test stops
  // at the next line rather than reading some other text.
  const std::size_t table = doc.find("  Accepted                Rejected\r\n");
  ASSERT_NE(table, std::string::npos);
  // The table ends at the first empty line. Were there none, the length worked out below would be
  // larger than the rest of the manual, and substr() would stop at its end.
  const std::size_t end = doc.find("\r\n\r\n", table);
  std::istringstream rows(doc.substr(table, end - table));
  std::size_t tried = 0;
  for (std::string row; std::getline(rows, row);) {
    // The raw string needs the delimiter "re" because the pattern itself has a bracket followed by
    // a quotation mark, which would end it early. The star also accepts a quoted text with nothing
    // in it, which stands for an empty line.
    static const std::regex quoted(R"re("([^"]*)")re");
    for (std::sregex_iterator it(row.begin(), row.end(), quoted), last; it != last; ++it) {
      // The place of the opening quotation mark decides. One at column 2 is under "Accepted", one
      // at 26 or beyond under "Rejected", and a row may have quotes in both columns. The heading
      // itself has no quotation marks and gives none.
      const bool accepted = it->position(0) < 26;
      const std::string line = (*it)[1];
      SCOPED_TRACE("\"" + line + "\"");
      // A new scene for each line, so that COLLECT finds just this one and its message counts one
      // line read, whatever became of the lines before it.
      Scene scene;
      scene.Put(kData, line + "\r\n");
      const RunResult run = scene.Kestrix({"COLLECT", "--today=1994-02-02"});
      EXPECT_NE(run.output.find(accepted ? "1 line read, 1 accepted, 0 rejected\n"
                                         : "1 line read, 0 accepted, 1 rejected to KESTRIX.BAD\n"),
                std::string::npos)
          << Escaped(run.output);
      ++tried;
    }
  }
  // If the table were set in another way and no quotes were found, the loop would check nothing
  // and the test would pass. A line added to the table or taken out of it needs this number
  // changed.
  EXPECT_EQ(tried, 9u) << "the table's lines were not all found";
}

// The list and the manual are compared in both directions. A new block fails here until it has an
// entry, and an entry whose section, first line or nth no longer fits is reported too, so that no
// block goes uncompared without notice.
TEST(TextManual, EveryBlockIsListed) {
  const std::vector<std::string> unlisted = Unlisted(TextManual(), TextManualQuotes());
  EXPECT_TRUE(unlisted.empty()) << "blocks of KESTRIX.DOC that no entry names:\n"
                                << ::testing::PrintToString(unlisted);
  const std::vector<std::string> stale = Stale(TextManual(), TextManualQuotes());
  EXPECT_TRUE(stale.empty()) << "entries that name no block of KESTRIX.DOC:\n"
                             << ::testing::PrintToString(stale);
}

// The leading colons are needed: inside this namespace a plain "testing" means kestrix::testing
// and not that of GoogleTest.
class TextManualBlock : public ::testing::TestWithParam<Quote> {};

TEST_P(TextManualBlock, ShowsARealRun) {
  if (GetParam().needs_root && !RunningAsRoot()) GTEST_SKIP() << "its run needs root";
  const Block* block = BlockOf(TextManual(), GetParam());
  // This has to be an ASSERT, which leaves the test, because the lines after it read the block. An
  // entry that fails here is also in the list of stale ones that EveryBlockIsListed prints.
  ASSERT_NE(block, nullptr) << "no such block";
  SCOPED_TRACE("KESTRIX.DOC line " + std::to_string(block->line));
  ExpectQuoteHolds(GetParam(), *block, "G");
}

// Each entry becomes a test of its own under its name in place of a number, so a single block can
// be picked with a filter and a new entry does not rename the others. The entries come from a
// function and not from a global variable, so they are complete whenever GoogleTest asks for them.
INSTANTIATE_TEST_SUITE_P(Quotes, TextManualBlock, ::testing::ValuesIn(TextManualQuotes()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrix::testing
