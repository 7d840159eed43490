// measure: runs one command and prints its wall time and peak resident memory.
//
//   measure [--stdin FILE] [--stdout FILE] [--cwd DIR] [--status N] -- COMMAND [ARGS...]
//
// Prints "WALL_SECONDS MAX_RSS_KIB" on its own standard output: the wall time from
// just before fork() to the return of wait4(), on the steady clock, and the child's
// ru_maxrss as wait4() reports it. --stdout creates or truncates FILE for the
// command's standard output (give one whenever the command writes there, so that it
// does not mix with the figures). --cwd runs the command in DIR. The environment is
// passed on unchanged. Exits 1 when the command cannot be run, exits with another status
// than N (default 0; --status gives the one a command is meant to end with, such as 1
// for a usage message) or is killed by a signal; 2 on a usage error.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: measure [--stdin FILE] [--stdout FILE] [--cwd DIR] [--status N] -- COMMAND "
               "[ARGS...]\n");
  return 2;
}

// An exit status 0-255, or -1.
int ParseStatus(const char* text) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return end == text || *end != '\0' || n < 0 || n > 255 ? -1 : static_cast<int>(n);
}

// In the child only: report and leave without running the parent's atexit handlers.
[[noreturn]] void ChildFail(const char* what, const char* name) {
  std::fprintf(stderr, "measure: %s %s: %s\n", what, name, std::strerror(errno));
  _exit(127);
}

void Redirect(const char* path, int flags, int target) {
  const int fd = ::open(path, flags, 0644);
  if (fd < 0) ChildFail("cannot open", path);
  if (fd != target) {
    if (::dup2(fd, target) < 0) ChildFail("cannot redirect to", path);
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* in_path = nullptr;
  const char* out_path = nullptr;
  const char* cwd = nullptr;
  int expected_status = 0;
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) {
      ++i;
      break;
    }
    if (i + 1 >= argc) return Usage();
    if (std::strcmp(a, "--stdin") == 0)
      in_path = argv[++i];
    else if (std::strcmp(a, "--stdout") == 0)
      out_path = argv[++i];
    else if (std::strcmp(a, "--cwd") == 0)
      cwd = argv[++i];
    else if (std::strcmp(a, "--status") == 0)
      expected_status = ParseStatus(argv[++i]);
    else
      return Usage();
  }
  if (i >= argc || expected_status < 0) return Usage();
  char** command = argv + i;
  std::fflush(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("measure: fork");
    return 1;
  }
  if (pid == 0) {
    if (cwd != nullptr && ::chdir(cwd) != 0) ChildFail("cannot enter", cwd);
    if (in_path != nullptr) Redirect(in_path, O_RDONLY, STDIN_FILENO);
    if (out_path != nullptr) Redirect(out_path, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    ::execvp(command[0], command);
    ChildFail("cannot run", command[0]);
  }

  int status = 0;
  struct rusage usage {};
  pid_t got;
  do {
    got = ::wait4(pid, &status, 0, &usage);
  } while (got < 0 && errno == EINTR);
  const auto stop = std::chrono::steady_clock::now();
  if (got < 0) {
    std::perror("measure: wait4");
    return 1;
  }

  const double seconds = std::chrono::duration<double>(stop - start).count();
  std::printf("%.6f %ld\n", seconds, static_cast<long>(usage.ru_maxrss));  // Linux: KiB
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "measure: %s killed by signal %d\n", command[0], WTERMSIG(status));
    return 1;
  }
  if (WEXITSTATUS(status) != expected_status) {
    std::fprintf(stderr, "measure: %s exited with status %d, not %d\n", command[0],
                 WEXITSTATUS(status), expected_status);
    return 1;
  }
  return 0;
}
