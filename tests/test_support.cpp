/*
 * Runs programs as child processes for the tests and gathers their output and the way they ended,
 * either directly or behind an emulator's command taken from the environment. Start prepares pipes
 * and arguments and forks, Finish drains the output and reaps the child, and Run joins the two;
 * RunTraced also reads back a trace that the child wrote to its standard error. A child from Start
 * has to reach Finish, while HasEnded and WaitUntilBlockedOnStdout may watch it in between without
 * reaping it. The choice of program, emulator and system rests on environment variables, so
 * LoadEnvironment goes before those lookups.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kestrix::testing {

namespace fs = std::filesystem;

namespace {

// KESTRIX_TEST_ENVIRONMENT names a file of NAME=value lines to add to the environment
// before anything reads it; set once, before the first test program starts a child.
void LoadEnvironment() {
  // The static makes later calls free and keeps them from overwriting variables changed since.
  // Lookups call this themselves because static objects of other source files may be initialized
  // before environment_loaded. If the file cannot be read, the exception leaves the static unset
  // and the next call tries again.
  static const bool loaded = [] {
    const char* file = std::getenv("KESTRIX_TEST_ENVIRONMENT");
    if (file == nullptr || *file == '\0') return true;
    std::ifstream in(file);
    if (!in) throw std::runtime_error(std::string("cannot read ") + file);
    for (std::string line; std::getline(in, line);) {
      // Only the first '=' splits: "A=b=c" sets A to "b=c". A line without one is passed over, and
      // a variable already set is replaced.
      const std::size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
    }
    return true;
  }();
  (void)loaded;
}

// Before any test makes a directory in TMPDIR.
[[maybe_unused]] const bool environment_loaded = (LoadEnvironment(), true);

}  // namespace

SmallFileSystem::SmallFileSystem(unsigned kib) {
  const std::string options = "size=" + std::to_string(kib) + "k,mode=0777";
  // A mount needs privileges, so its failure is kept in mounted_ instead of thrown. Mode 0777 lets
  // children that gave up root write here too.
  mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  // Detaching works even while a file in it is still open. It has to come before dir_ is
  // destroyed, which happens after this body, as a mount point cannot be removed.
  if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
}

// Fills the disk until a write fails, then cuts the filler back by the room wanted. The filler
// stays, since removing it would free everything.
void SmallFileSystem::FillLeaving(std::size_t bytes) {
  const fs::path filler = dir_ / ".filler";
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "filler");
  const std::string block(4096, 'f');
  off_t size = 0;
  for (;;) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n <= 0) break;
    size += n;
  }
  // With 65536 bytes written and 8192 wanted, 57344 are kept. Asking for more than was written
  // empties the filler instead of giving a negative length. tmpfs hands out whole pages, so
  // multiples of the page size come out exact.
  const off_t keep = size > static_cast<off_t>(bytes) ? size - static_cast<off_t>(bytes) : 0;
  const bool cut = ftruncate(fd, keep) == 0;
  close(fd);
  if (!cut) throw std::system_error(errno, std::generic_category(), "ftruncate");
}

bool RunningAsRoot() { return geteuid() == 0; }

std::string ProgramUnderTest(const std::string& name, const std::string& built) {
  LoadEnvironment();
  // For the name "report" this reads KESTRIX_TEST_REPORT; set but empty counts as not set, and
  // `built` is used.
  std::string variable = "KESTRIX_TEST_";
  for (char c : name) variable += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* other = std::getenv(variable.c_str());
  return other != nullptr && *other != '\0' ? std::string(other) : built;
}

namespace {

// The emulator's command, one word per blank-separated part of KESTRIX_TEST_EMULATOR.
const std::vector<std::string>& Emulator() {
  // Split once and kept, so later changes to the variable have no effect. Unset or blank gives no
  // words, which is how UnderEmulator knows that programs run directly.
  static const std::vector<std::string> words = [] {
    LoadEnvironment();
    std::vector<std::string> w;
    const char* emulator = std::getenv("KESTRIX_TEST_EMULATOR");
    std::istringstream text(emulator != nullptr ? emulator : "");
    for (std::string word; text >> word;) w.push_back(word);
    return w;
  }();
  return words;
}

// KESTRIX_TEST_NOBODY_<NAME>=value sets NAME for the children run as nobody: an
// emulator such as Wine wants a home and a prefix of that user's own.
std::vector<std::pair<std::string, std::string>> NobodyEnvironment() {
  static constexpr std::string_view kPrefix = "KESTRIX_TEST_NOBODY_";
  // Copies are collected first, because the caller's setenv may move the environment this loop
  // walks through.
  std::vector<std::pair<std::string, std::string>> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::size_t equals = entry.find('=');
    if (!entry.starts_with(kPrefix) || equals == std::string_view::npos) continue;
    // In KESTRIX_TEST_NOBODY_HOME=/x the prefix is 20 characters and '=' stands at 24, so the name
    // is the 4 characters HOME.
    env.emplace_back(entry.substr(kPrefix.size(), equals - kPrefix.size()),
                     entry.substr(equals + 1));
  }
  return env;
}

}  // namespace

bool UnderEmulator() { return !Emulator().empty(); }

System SystemUnderTest() {
  LoadEnvironment();
  const std::string named =
      std::getenv("KESTRIX_TEST_SYSTEM") ? std::getenv("KESTRIX_TEST_SYSTEM") : "";
  if (named == "windows") return System::kWindows;
  if (named == "dos") return System::kDos;
  // A misspelt name stops the tests instead of quietly running them with Linux's expectations.
  if (!named.empty()) throw std::runtime_error("KESTRIX_TEST_SYSTEM names no system: " + named);
  return System::kLinux;
}

std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'. An empty word still yields '' and stays an argument.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ShellCommand(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words = Emulator();
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::string command;
  for (const std::string& word : words) {
    if (!command.empty()) command += ' ';
    command += ShellQuoted(word);
  }
  return command;
}

// Takes three blank-separated fields at a time, as in "3 rename A.TXT", and ends without an error
// at the first text that does not begin with a number where one is due.
std::vector<TracedOperation> ParseFaultTrace(const std::string& text) {
  std::vector<TracedOperation> ops;
  std::istringstream lines(text);
  long number;
  TracedOperation op;
  while (lines >> number >> op.kind >> op.target) ops.push_back(op);
  return ops;
}

TracedRun RunTraced(const std::string& program, const std::filesystem::path& dir,
                    std::vector<std::string> args) {
  // The child opens this path after changing to `dir`, the parent reads it from its own directory:
  // `dir` must be absolute for both to mean the same file.
  const std::string trace = (dir / "trace").string();
  TracedRun run;
  run.result = Run(program, {.dir = dir,
                             .args = std::move(args),
                             .stderr_path = trace,
                             .env = {{"KESTRIX_FAULT_TRACE", "1"}}});
  run.ops = ParseFaultTrace(ReadBytes(trace).value_or(""));
  return run;
}

namespace {

[[noreturn]] void ChildFails(const char* what) {
  std::fprintf(stderr, "test child: %s: %s\n", what, std::strerror(errno));
  // _exit skips the exit handlers and buffered output that the fork copied from the test process.
  _exit(127);
}

// A copy of the program `file` in `dir` that every user may run, named as it is with a
// dot in front.
std::string CopyForEveryone(const std::string& file, const fs::path& dir) {
  std::string name = ".";
  name += fs::path(file).filename().string();
  const fs::path copy = dir / name;
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copy.string();
}

}  // namespace

Child Start(const std::string& program, const RunOptions& options) {
  // The input waits in a pipe whose write end is closed: the child reads it, then its end.
  int input = -1;
  if (options.stdin_bytes) {
    int in_fds[2];
    if (pipe2(in_fds, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "pipe");
    }
    // Nobody reads yet, so a blocking write of too much input would hang here. Without blocking it
    // comes back short: where a pipe holds 65536 bytes, 70000 give that count and the exception
    // below.
    fcntl(in_fds[1], F_SETFL, fcntl(in_fds[1], F_GETFL) | O_NONBLOCK);
    const std::string& bytes = *options.stdin_bytes;
    const ssize_t n = bytes.empty() ? 0 : write(in_fds[1], bytes.data(), bytes.size());
    close(in_fds[1]);
    if (n != static_cast<ssize_t>(bytes.size())) {
      close(in_fds[0]);
      throw std::runtime_error("standard input larger than the pipe holds");
    }
    input = in_fds[0];
  }

  int pipe_fds[2] = {-1, -1};
  const bool capture = !options.stdout_path.has_value();
  if (capture && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  if (options.close_stdout_reader) {
    close(pipe_fds[0]);
    // Tells Finish that there is nothing to read. The child's writes now meet a pipe without a
    // reader: SIGPIPE, or EPIPE where that is ignored.
    pipe_fds[0] = -1;
  }
  std::size_t prefilled = 0;
  struct stat pipe_status {};
  if (capture && fstat(pipe_fds[1], &pipe_status) != 0) {
    throw std::system_error(errno, std::generic_category(), "fstat");
  }
  if (options.fill_stdout_pipe) {
    const int flags = fcntl(pipe_fds[1], F_GETFL);
    fcntl(pipe_fds[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '.');
    for (;;) {
      const ssize_t n = write(pipe_fds[1], block.data(), block.size());
      if (n <= 0) break;
      prefilled += static_cast<std::size_t>(n);
    }
    // The flag belongs to the open pipe, which the child shares; left on, its writes would fail
    // with EAGAIN instead of blocking. The dots stay at the front of what Finish returns,
    // `prefilled` of them.
    fcntl(pipe_fds[1], F_SETFL, flags);
  }
  // The build tree may be closed to other users: an unprivileged child runs a copy.
  std::string path = program;
  if (options.unprivileged && RunningAsRoot()) {
    path = CopyForEveryone(program, options.dir);
  }
  const bool emulated = UnderEmulator() && !options.native;
  std::vector<std::string> argv_text = emulated ? Emulator() : std::vector<std::string>{};
  // Only an emulator given by a path is copied; a bare name is left for the search on PATH.
  if (!argv_text.empty() && options.unprivileged && RunningAsRoot() &&
      argv_text[0].find('/') != std::string::npos) {
    argv_text[0] = CopyForEveryone(argv_text[0], options.dir);
  }
  argv_text.push_back(path);
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_text, which must not change from here until the exec.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    if (chdir(options.dir.c_str()) != 0) ChildFails("chdir");
    const int in = input >= 0 ? input : open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0) ChildFails("stdin");
    if (in == STDIN_FILENO) fcntl(in, F_SETFD, 0);  // dup2 onto itself keeps close-on-exec
    int out = pipe_fds[1];
    if (!capture) {
      out = open(options.stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) ChildFails("stdout file");
    }
    if (dup2(out, STDOUT_FILENO) < 0) ChildFails("dup2");
    if (options.stderr_path) {
      const int err = open(options.stderr_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || dup2(err, STDERR_FILENO) < 0) ChildFails("stderr file");
    }
    // The child is already in options.dir, so relative output paths were resolved there. Variables
    // for nobody come after these and win where both set the same name.
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (options.unprivileged && geteuid() == 0) {
      for (const auto& [name, value] : NobodyEnvironment()) setenv(name.c_str(), value.c_str(), 1);
    }
    // Ignored signals and the signal mask survive an exec, so whatever the test process had set
    // would otherwise change how the program reacts to a break or a closed pipe.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFails("setrlimit");
      // Must follow the reset above. Past the limit SIGXFSZ kills by default; ignored, the write
      // fails with EFBIG instead.
      if (options.ignore_sigxfsz) signal(SIGXFSZ, SIG_IGN);
    }
    if (options.unprivileged && geteuid() == 0) {
      // The user goes last: once setuid has given up root, the groups could no longer be changed.
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
        ChildFails("drop privileges");
      }
    }
    // The emulator is looked for on PATH; the program under test is run by its path.
    if (emulated) {
      execvp(argv[0], argv.data());
    } else {
      execv(path.c_str(), argv.data());
    }
    ChildFails("exec");
  }
  // While the parent held this write end, Finish would never see the end of the output.
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (input >= 0) close(input);
  return Child{pid, pipe_fds[0], prefilled, static_cast<unsigned long long>(pipe_status.st_ino),
               emulated};
}

bool HasEnded(const Child& child) {
  siginfo_t info{};
  // WNOWAIT leaves the ended child to be reaped by Finish. With WNOHANG the call also returns 0
  // while the child still runs, and only si_pid staying 0 tells the two apart.
  return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

void WaitUntilBlockedOnStdout(const Child& child) {
  // Blocked in write() on a descriptor that is the output pipe; an emulator may have it
  // under another number than 1.
  const std::string proc = "/proc/" + std::to_string(child.pid);
  const std::string blocked = std::to_string(SYS_write) + " 0x";
  const std::string the_pipe = "pipe:[" + std::to_string(child.output_inode) + "]";
  const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
  while (std::chrono::steady_clock::now() < give_up) {
    const std::optional<std::string> state = ReadBytes(proc + "/syscall");
    if (state && state->starts_with(blocked)) {
      // The kernel shows the call's number and then its arguments in hexadecimal; after "0x" the
      // conversion stops at the blank, leaving the first argument, the descriptor.
      const std::string fd = std::to_string(std::stoul(state->substr(blocked.size()), nullptr, 16));
      std::error_code error;
      if (fs::read_symlink(proc + "/fd/" + fd, error).string() == the_pipe) return;
    }
    // Without this a child that ended early would cost the whole of kLongestWait.
    if (HasEnded(child)) {
      throw std::runtime_error("the child ended before it blocked on its standard output");
    }
    usleep(500);
  }
  throw std::runtime_error("the child never blocked on its standard output");
}

RunResult Finish(Child child) {
  RunResult result;
  // Output is drained before the wait: a child blocked on a full pipe would never end.
  if (child.output >= 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(child.output, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(child.output);
  }
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (child.emulated) {
    // Behind an emulator a kill shows up as this exit status; it is turned into the form a killed
    // native child has, so tests can check both alike.
    if (result.exit_status == kTerminatedStatus) {
      result.exit_status = -1;
      result.signal = SIGKILL;
    }
    std::string text;
    for (std::size_t i = 0; i < result.output.size(); ++i) {
      // Only the '\r' of a pair goes: "a\r\nb\r" becomes "a\nb\r".
      const bool cr_lf =
          result.output[i] == '\r' && i + 1 < result.output.size() && result.output[i + 1] == '\n';
      if (!cr_lf) text += result.output[i];
    }
    result.output = std::move(text);
  }
  return result;
}

RunResult Run(const std::string& program, const RunOptions& options) {
  // Now and then, on a loaded machine, Wine ends with status 1 before the program has
  // written anything, though both programs write their banner first: the emulator's
  // failure to start, run again (and said, so that it can be seen how often).
  for (int attempt = 1;; ++attempt) {
    RunResult result = Finish(Start(program, options));
    // Empty output proves something only if it was captured and could be read, hence the
    // conditions on the options. The third result is returned whatever it is. Each attempt goes
    // through Start again, which gives it fresh pipes and its input anew.
    const bool never_started = UnderEmulator() && !options.native && !options.stdout_path &&
                               !options.close_stdout_reader && result.exit_status == 1 &&
                               result.output.empty();
    if (!never_started || attempt == 3) return result;
    std::fprintf(stderr, "test: %s did not start under the emulator (attempt %d); again\n",
                 program.c_str(), attempt);
  }
}

}  // namespace kestrix::testing
