// Real files in a fresh directory and the real built programs, for every test.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/test_files.h"

namespace kestrix::testing {

// A tmpfs of `kib` KiB mounted on a fresh directory, for a disk that really fills up; it
// needs root and the right to mount, and mounted() says whether it got them.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(unsigned kib);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }
  // Fills what is left of it with one file, then frees `bytes` of that (in whole pages).
  void FillLeaving(std::size_t bytes);

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// The program a test runs: `built`, or the one the environment names in
// KESTRIX_TEST_<NAME> (the name in capitals), so that the same tests can run against
// another build of it, such as the Windows one.
std::string ProgramUnderTest(const std::string& name, const std::string& built);
// True when KESTRIX_TEST_EMULATOR names a program (Wine, or dosbox_run for DOSBox) that
// runs the programs under test. Their console line ends are then CR LF, and
// RunResult::output has them as LF; a Windows process ended by TerminateProcess, or a DOS
// one that stopped dead, with kTerminatedStatus counts as killed by SIGKILL.
bool UnderEmulator();
inline constexpr int kTerminatedStatus = 137;

// The system the programs under test are built for, as KESTRIX_TEST_SYSTEM names it
// (windows or dos); Linux without it.
enum class System { kLinux, kWindows, kDos };
System SystemUnderTest();
inline bool OnWindows() { return SystemUnderTest() == System::kWindows; }
inline bool OnDos() { return SystemUnderTest() == System::kDos; }

inline constexpr uid_t kNobody = 65534;
// Root ignores file permissions, so permission faults are run as an unprivileged user.
bool RunningAsRoot();

struct RunOptions {
  std::filesystem::path dir;
  std::vector<std::string> args;
  bool unprivileged = false;                 // run as nobody when the tests run as root
  std::optional<rlim_t> file_size_limit{};   // RLIMIT_FSIZE
  bool ignore_sigxfsz = true;                // as a shell would not: ulimit -f leaves it on
  std::optional<std::string> stdout_path{};  // standard output to this file, not captured
  bool close_stdout_reader = false;          // a pipe nobody reads: writes fail with EPIPE
  bool fill_stdout_pipe = false;             // the child's first console write blocks
  std::optional<std::string> stderr_path{};  // standard error to this file
  std::vector<std::pair<std::string, std::string>> env{};  // added to the environment
  // Standard input from these bytes (at most a pipe's capacity, 64 KiB), not /dev/null.
  std::optional<std::string> stdin_bytes{};
  bool native = false;  // the program itself, never through KESTRIX_TEST_EMULATOR
};

struct Child {
  pid_t pid = -1;
  int output = -1;                      // read end of the child's standard output, or -1
  std::size_t prefilled = 0;            // bytes put in the pipe before the child wrote anything
  unsigned long long output_inode = 0;  // the pipe's, to tell a write to it from others
  bool emulated = false;
};

// The files of the BBS's directory, spelt out here rather than taken from the programs, so
// that a program that names one otherwise fails the tests.
inline constexpr char kIni[] = "KESTRIX.INI";
inline constexpr char kData[] = "KESTRIX.DAT";
inline constexpr char kDb[] = "KESTRIX.DB";
inline constexpr char kBad[] = "KESTRIX.BAD";
inline constexpr char kLock[] = "KESTRIX.LCK";

// How long a test waits for a program to get to a point of its run before it gives up:
// far more than any machine needs, so that only a program that never gets there fails.
inline constexpr std::chrono::minutes kLongestWait{2};

// True once the child has ended; it is left to Finish() to collect.
bool HasEnded(const Child& child);
// Waits until the child is blocked writing to its standard output; throws after
// kLongestWait.
void WaitUntilBlockedOnStdout(const Child& child);

struct RunResult {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string output;
};

// One operation as the fault build lists it with KESTRIX_FAULT_TRACE=1.
struct TracedOperation {
  std::string kind;    // open, read, write, ...
  std::string target;  // a file name, or "console"
};
std::vector<TracedOperation> ParseFaultTrace(const std::string& text);

// `word` quoted for sh.
std::string ShellQuoted(const std::string& word);
// A shell command that runs `program` with `args` as Start() would, emulator and all.
std::string ShellCommand(const std::string& program, const std::vector<std::string>& args);

Child Start(const std::string& program, const RunOptions& options);
RunResult Finish(Child child);
RunResult Run(const std::string& program, const RunOptions& options);

// A run of a fault build with every operation traced, the trace kept in `dir` as "trace":
// how it ended, and its operations in order.
struct TracedRun {
  RunResult result;
  std::vector<TracedOperation> ops;
};
TracedRun RunTraced(const std::string& program, const std::filesystem::path& dir,
                    std::vector<std::string> args);

}  // namespace kestrix::testing
