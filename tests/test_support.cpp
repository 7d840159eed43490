#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kestrix-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
  // An unprivileged child must be able to work in here.
  fs::permissions(path_, fs::perms::all);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void WriteBytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::optional<std::string> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n\n"; break;
      case 0x1A: out += "^Z"; break;
      case '\t': out += "\\t"; break;
      case 0x1B: out += "\\e"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string EscapedFile(const std::optional<std::string>& bytes) {
  return bytes ? Escaped(*bytes) : std::string("(no file)");
}

bool RunningAsRoot() { return geteuid() == 0; }

std::vector<TracedOperation> ParseFaultTrace(const std::string& text) {
  std::vector<TracedOperation> ops;
  std::istringstream lines(text);
  long number;
  TracedOperation op;
  while (lines >> number >> op.kind >> op.target) ops.push_back(op);
  return ops;
}

namespace {

[[noreturn]] void ChildFails(const char* what) {
  std::fprintf(stderr, "test child: %s: %s\n", what, std::strerror(errno));
  _exit(127);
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
    pipe_fds[0] = -1;
  }
  std::size_t prefilled = 0;
  if (options.fill_stdout_pipe) {
    const int flags = fcntl(pipe_fds[1], F_GETFL);
    fcntl(pipe_fds[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '.');
    for (;;) {
      const ssize_t n = write(pipe_fds[1], block.data(), block.size());
      if (n <= 0) break;
      prefilled += static_cast<std::size_t>(n);
    }
    fcntl(pipe_fds[1], F_SETFL, flags);
  }
  // The build tree may be closed to other users: an unprivileged child runs a copy.
  std::string path = program;
  if (options.unprivileged && RunningAsRoot()) {
    const fs::path copy = options.dir / ("." + fs::path(program).filename().string());
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    path = copy.string();
  }
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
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
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFails("setrlimit");
      if (options.ignore_sigxfsz) signal(SIGXFSZ, SIG_IGN);
    }
    if (options.unprivileged && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
        ChildFails("drop privileges");
      }
    }
    execv(path.c_str(), argv.data());
    ChildFails("execv");
  }
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (input >= 0) close(input);
  return Child{pid, pipe_fds[0], prefilled};
}

bool HasEnded(const Child& child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

void WaitUntilBlockedOnStdout(const Child& child) {
  const std::string proc = "/proc/" + std::to_string(child.pid) + "/syscall";
  const std::string blocked = std::to_string(SYS_write) + " 0x1 ";
  for (int tries = 0; tries < 20000; ++tries) {
    const std::optional<std::string> state = ReadBytes(proc);
    if (state && state->rfind(blocked, 0) == 0) return;
    usleep(500);
  }
  throw std::runtime_error("the child never blocked on its standard output");
}

RunResult Finish(Child child) {
  RunResult result;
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
  return result;
}

RunResult Run(const std::string& program, const RunOptions& options) {
  return Finish(Start(program, options));
}

}  // namespace kestrix::testing
