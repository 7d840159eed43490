// dosbox_run PROGRAM [ARGS...]: runs a DOS program in DOSBox for the tests, as Wine runs
// a Windows one. The program works in the current directory, takes this process's
// standard input and gives its output on this one's, the code page 437 of its console
// shown as UTF-8, and its exit status is this one's: 124 when it did not end in time,
// 125 when it could not be run.
//
// The arguments make the DOS command tail as COMMAND.COM would: each after a blank,
// UTF-8 turned into code page 437 where it can be. KESTRIX_* variables are passed on but
// for this runner's own (KESTRIX_DOSBOX_*) and the tests' (KESTRIX_TEST_*).
//
// KESTRIX_DOSBOX_GUEST     DOSRUN.EXE (guest.cpp), which runs the program inside DOSBox
// KESTRIX_DOSBOX_CWSDPMI   the DPMI host, CWSDPMI.EXE
// KESTRIX_DOSBOX_POOL      a directory of DOSBox sessions that stay up between runs, one
//                          run at a time each: a run costs some 50 ms there, against a
//                          second and more for a DOSBox of its own. Without it, and
//                          for another user than the pool's or a run under a file-size
//                          limit (which the session must have), a DOSBox is started for
//                          the one run.
// KESTRIX_DOSBOX_SESSIONS  how many sessions the pool may hold (8)
// KESTRIX_DOSBOX_MEMORY    the PC's memory in MiB, for a DOSBox of the run's own (64 in the
//                          pool's)
// KESTRIX_DOSBOX_TIMEOUT   seconds a run may take (300)
// KESTRIX_DOSBOX_IMAGE     a FAT disk image (a floppy's: mkfs.fat -C IMG 1440) that the run
//                          has as its drive, imgmounted, in place of the current directory:
//                          DOSBox's own FAT driver then works the files, as on an
//                          operator's image; mtools reads and writes them before and after.
//                          Such a run has a DOSBox of its own: DOSBox writes the last of
//                          what it holds of an image only when it ends, not at an unmount
// KESTRIX_DOSBOX_SCREEN    run on the screen, cleared in this attribute (hex) first,
// KESTRIX_DOSBOX_MODE      then put in this video mode (hex), if set,
// KESTRIX_DOSBOX_SCREEN_FILE  and the screen's 2000 cells (character and attribute), the
//                          cursor's column and row and the video mode written here after
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "testkit/test_files.h"

namespace {

namespace fs = std::filesystem;
using kestrix::testing::ReadBytes;
using kestrix::testing::WriteBytes;

constexpr int kTimedOut = 124;
constexpr int kNotRun = 125;
constexpr std::size_t kLongestTail = 126;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "dosbox_run: %s\n", why.c_str());
  std::exit(kNotRun);
}

std::string Env(const char* name, const char* otherwise = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : otherwise;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// UTF-8 as code page 437 where every character has a place there; other bytes as they are.
std::string ToCp437(std::string_view text) {
  static const std::map<char32_t, char> kCodes = [] {
    std::map<char32_t, char> codes;
    for (int byte = 0x80; byte < 0x100; ++byte) {
      codes[platform::Cp437ToUnicode(static_cast<unsigned char>(byte))] = static_cast<char>(byte);
    }
    return codes;
  }();
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
    if (length == 0 || i + length > text.size()) return std::string(text);
    char32_t code = length == 1 ? c : length == 2 ? c & 0x1F : c & 0x0F;
    for (int k = 1; k < length; ++k) {
      const auto more = static_cast<unsigned char>(text[i + k]);
      if ((more & 0xC0) != 0x80) return std::string(text);
      code = code << 6 | (more & 0x3F);
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else {
      const auto found = kCodes.find(code);
      if (found == kCodes.end()) return std::string(text);
      out += found->second;
    }
    i += static_cast<std::size_t>(length);
  }
  return out;
}

void Put(int fd, const std::string& bytes) {
  const std::string text = platform::Cp437ToUtf8(bytes);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// A DOS name for a copy of the program: one per program, so that a copy is made once.
std::string ProgramName(const std::string& path) {
  const std::size_t hash = std::hash<std::string>{}(fs::absolute(path).string());
  char name[16];
  std::snprintf(name, sizeof name, "P%07X.EXE", static_cast<unsigned>(hash & 0xFFFFFFF));
  return name;
}

// True when `copy` is a copy of `file` that PlaceProgram made: the same size and time.
bool SameCopy(const std::string& file, const fs::path& copy) {
  struct stat from {
  }, to{};
  return stat(file.c_str(), &from) == 0 && stat(copy.c_str(), &to) == 0 &&
         to.st_size == from.st_size && to.st_mtim.tv_sec == from.st_mtim.tv_sec &&
         to.st_mtim.tv_nsec == from.st_mtim.tv_nsec;
}

// Copies the program into `dir` unless the copy there is the same.
void PlaceProgram(const std::string& program, const fs::path& dir, const std::string& name) {
  struct stat from {};
  if (stat(program.c_str(), &from) != 0) Fail("no program " + program);
  const fs::path copy = dir / name;
  if (SameCopy(program, copy)) return;
  std::error_code error;
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
  if (error) Fail("cannot copy " + program + ": " + error.message());
  const timespec times[2] = {from.st_mtim, from.st_mtim};
  utimensat(AT_FDCWD, copy.c_str(), times, 0);
}

// A name DOS can have as it is: eight characters at most, a dot and three, in letters,
// digits and the marks DOS allows, and no lower-case letters, which DOSBox would show in
// upper case.
bool DosName(const std::string& name) {
  const std::size_t dot = name.find('.');
  const std::size_t base = dot == std::string::npos ? name.size() : dot;
  const std::size_t extension = dot == std::string::npos ? 0 : name.size() - dot - 1;
  if (base == 0 || base > 8 || extension > 3 || name.find('.', base + 1) != std::string::npos) {
    return false;
  }
  for (const char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         std::strchr("._$~!#%&-{}@'^()", c) != nullptr;
    if (!allowed) return false;
  }
  return true;
}

// The directory to mount as W: and the working directory in it: the highest one above
// the current directory that DOS names all the way down, so that a path to a directory
// beside it (../SHARED.DB) leads where it leads on Linux. Never the root.
std::pair<std::string, std::string> MountPoint(const fs::path& cwd) {
  fs::path top = cwd;
  std::string inside;
  while (top.has_parent_path() && top.parent_path() != top.root_path() &&
         DosName(top.filename().string())) {
    inside = '\\' + top.filename().string() + inside;
    top = top.parent_path();
  }
  return {top.string(), inside.empty() ? "\\" : inside};
}

struct Run {
  std::string id;
  std::string request;  // REQ.TXT's text
  std::optional<std::string> input;
  bool screen = false;
};

// A DOSBox that runs DOSRUN.EXE in `slot`/box as C:.
void WriteConfig(const fs::path& slot, bool once, const std::string& memory = "64") {
  const fs::path box = slot / "box";
  std::string config = R"([sdl]
fullscreen=false
output=surface
autolock=false
waitonerror=false
[dosbox]
machine=svga_s3
memsize=)" + memory + R"(
captures=)" + (slot / "captures").string() +
                       R"(
[render]
frameskip=0
[cpu]
core=dynamic
cputype=auto
cycles=fixed 1000000
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=true
ems=true
umb=true
keyboardlayout=none
[ipx]
ipx=false
[autoexec]
mount c ")" + box.string() +
                       R"("
c:
CWSDPMI.EXE -p -s- > NUL
DOSRUN.EXE)" + (once ? " /ONCE" : "") +
                       R"(
exit
)";
  WriteBytes(slot / "dosbox.conf", config);
}

// Makes the slot's directories anew, with the guest and the DPMI host in its box.
void PrepareSlot(const fs::path& slot) {
  std::error_code error;
  fs::remove_all(slot / "box", error);
  for (const char* dir : {"box", "prog", "home", "captures"}) fs::create_directories(slot / dir);
  const std::string guest = Env("KESTRIX_DOSBOX_GUEST");
  const std::string cwsdpmi = Env("KESTRIX_DOSBOX_CWSDPMI");
  if (guest.empty() || cwsdpmi.empty()) {
    Fail("KESTRIX_DOSBOX_GUEST and KESTRIX_DOSBOX_CWSDPMI must name DOSRUN.EXE and CWSDPMI.EXE");
  }
  PlaceProgram(guest, slot / "box", "DOSRUN.EXE");
  PlaceProgram(cwsdpmi, slot / "box", "CWSDPMI.EXE");
}

[[noreturn]] void ExecDosbox(const fs::path& slot) {
  const std::string home = (slot / "home").string();
  setenv("HOME", home.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string config = (slot / "dosbox.conf").string();
  const std::string log = (slot / "dosbox.log").string();
  const int null_in = open("/dev/null", O_RDONLY);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (null_in < 0 || out < 0) _exit(kNotRun);
  dup2(null_in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
  execlp("dosbox", "dosbox", "-conf", config.c_str(), static_cast<char*>(nullptr));
  _exit(kNotRun);
}

bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

// A session's DOSBox, started apart from this process (it outlives it) and from the
// test's output, which CTest waits on to close.
pid_t StartSession(const fs::path& slot) {
  PrepareSlot(slot);
  WriteConfig(slot, /*once=*/false);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) Fail("pipe");
  const pid_t middle = fork();
  if (middle < 0) Fail("fork");
  if (middle == 0) {
    setsid();
    const pid_t dosbox = fork();
    if (dosbox == 0) {
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      // Its own limits, whatever this run was given.
      const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &none);
      ExecDosbox(slot);
    }
    (void)!write(pipe_fds[1], &dosbox, sizeof dosbox);
    _exit(0);
  }
  close(pipe_fds[1]);
  pid_t dosbox = -1;
  if (read(pipe_fds[0], &dosbox, sizeof dosbox) != sizeof dosbox) dosbox = -1;
  close(pipe_fds[0]);
  waitpid(middle, nullptr, 0);
  if (dosbox <= 0) Fail("cannot start DOSBox");
  WriteBytes(slot / "pid", std::to_string(dosbox));
  return dosbox;
}

pid_t SessionPid(const fs::path& slot) {
  const std::optional<std::string> text = ReadBytes(slot / "pid");
  return text ? static_cast<pid_t>(std::atol(text->c_str())) : -1;
}

void StopSession(const fs::path& slot) {
  const pid_t pid = SessionPid(slot);
  if (pid > 0) kill(pid, SIGKILL);
  std::error_code error;
  fs::remove(slot / "pid", error);
}

void ClearBox(const fs::path& box) {
  std::error_code error;
  for (const char* name :
       {"REQ.TXT", "REQ.TMP", "RC.TXT", "RC.TMP", "OUT.TXT", "ERR.TXT", "IN.TXT", "SCREEN.BIN"}) {
    fs::remove(box / name, error);
  }
}

void Post(const fs::path& box, const Run& run) {
  ClearBox(box);
  if (run.input) WriteBytes(box / "IN.TXT", *run.input);
  WriteBytes(box / "REQ.TMP", run.request);
  if (rename((box / "REQ.TMP").c_str(), (box / "REQ.TXT").c_str()) != 0)
    Fail("cannot post the request");
}

// The status in RC.TXT once it answers this run; nullopt until then.
std::optional<int> Answer(const fs::path& box, const std::string& id) {
  const std::optional<std::string> text = ReadBytes(box / "RC.TXT");
  if (!text) return std::nullopt;
  std::istringstream words(*text);
  std::string said;
  int status = kNotRun;
  words >> said >> status;
  if (said != id) return std::nullopt;
  return status;
}

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Nap() {
  const timespec pause{0, 2 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

void Deliver(const fs::path& box) {
  if (const auto out = ReadBytes(box / "OUT.TXT")) Put(STDOUT_FILENO, *out);
  if (const auto err = ReadBytes(box / "ERR.TXT")) Put(STDERR_FILENO, *err);
  if (const auto screen = ReadBytes(box / "SCREEN.BIN")) {
    const std::string file = Env("KESTRIX_DOSBOX_SCREEN_FILE");
    if (!file.empty()) WriteBytes(file, *screen);
  }
}

[[noreturn]] void TimedOut() {
  std::fprintf(stderr, "dosbox_run: the program did not end in time\n");
  std::exit(kTimedOut);
}

// A run in a session of the pool; nullopt when the session died under it.
std::optional<int> RunInSession(const fs::path& slot, const Run& run, double deadline) {
  pid_t pid = SessionPid(slot);
  // A session of a guest built since is started anew.
  if (Alive(pid) && !SameCopy(Env("KESTRIX_DOSBOX_GUEST"), slot / "box" / "DOSRUN.EXE")) {
    StopSession(slot);
    pid = -1;
  }
  if (!Alive(pid)) pid = StartSession(slot);
  const fs::path box = slot / "box";
  Post(box, run);
  for (int polls = 0;; ++polls) {
    if (const std::optional<int> status = Answer(box, run.id)) {
      Deliver(box);
      ClearBox(box);
      return status;
    }
    if (polls % 50 == 0 && !Alive(pid)) return std::nullopt;
    // The session is stuck with it: a new one is started for the next run.
    if (Seconds() > deadline) {
      StopSession(slot);
      TimedOut();
    }
    Nap();
  }
}

int RunInPool(const fs::path& pool, const Run& run, double deadline) {
  const long sessions = std::max(1L, std::atol(Env("KESTRIX_DOSBOX_SESSIONS", "8").c_str()));
  for (;;) {
    for (long n = 0; n < sessions; ++n) {
      const fs::path slot = pool / std::to_string(n);
      fs::create_directories(slot);
      const int lock = open((slot / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (lock < 0) Fail("cannot open " + (slot / "lock").string());
      if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        close(lock);
        continue;
      }
      std::optional<int> status = RunInSession(slot, run, deadline);
      // A DOSBox that died (or was killed) is started again, once.
      if (!status) {
        StopSession(slot);
        status = RunInSession(slot, run, deadline);
      }
      close(lock);
      if (!status) Fail("DOSBox ended before the program did");
      return *status;
    }
    if (Seconds() > deadline) Fail("no DOSBox session came free in time");
    Nap();
  }
}

// TMPDIR, else the system's directory for temporary files.
fs::path TemporaryDirectory() {
  std::error_code error;
  fs::path directory = fs::temp_directory_path(error);
  if (error) Fail("no directory for temporary files: " + error.message());
  return directory;
}

// A DOSBox of its own for one run: it has this process's limits and user.
int RunAlone(Run run, const std::string& program, const std::string& name, double deadline) {
  std::string scratch = (TemporaryDirectory() / "kestrix-dosbox-XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) Fail("cannot make a scratch directory");
  const fs::path slot = scratch;
  PrepareSlot(slot);
  WriteConfig(slot, /*once=*/true, Env("KESTRIX_DOSBOX_MEMORY", "64"));
  PlaceProgram(program, slot / "prog", name);
  run.request += "P " + (slot / "prog").string() + "\r\n";
  Post(slot / "box", run);
  const pid_t dosbox = fork();
  if (dosbox < 0) Fail("fork");
  if (dosbox == 0) ExecDosbox(slot);
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(dosbox, &status, WNOHANG);
    if (ended == dosbox) break;
    if (Seconds() > deadline) {
      kill(dosbox, SIGKILL);
      waitpid(dosbox, &status, 0);
      std::error_code error;
      fs::remove_all(slot, error);
      TimedOut();
    }
    Nap();
  }
  const std::optional<int> answer = Answer(slot / "box", run.id);
  if (answer) Deliver(slot / "box");
  std::error_code error;
  fs::remove_all(slot, error);
  if (!answer) Fail("DOSBox ended before the program did");
  return *answer;
}

int Main(int argc, char** argv) {
  if (argc < 2) Fail("usage: dosbox_run PROGRAM [ARGS...]");
  const double deadline = Seconds() + std::atof(Env("KESTRIX_DOSBOX_TIMEOUT", "300").c_str());
  const std::string program = argv[1];
  const std::string image = Env("KESTRIX_DOSBOX_IMAGE");
  const auto [mounted, cwd_in_it] =
      image.empty() ? MountPoint(fs::current_path())
                    : std::pair<std::string, std::string>{fs::absolute(image).string(), "\\"};
  std::string tail;
  for (int i = 2; i < argc; ++i) tail += ' ' + ToCp437(argv[i]);
  if (tail.size() > kLongestTail) Fail("a DOS command line holds at most 126 characters");
  // DOSBox's MOUNT takes the directory on a command line of its own.
  if (mounted.size() > 100 || mounted.find_first_of(" \"") != std::string::npos) {
    Fail("DOSBox cannot mount " + mounted);
  }

  Run run;
  run.id = std::to_string(getpid()) + "-" + std::to_string(static_cast<long long>(Seconds() * 1e6));
  run.request = "N " + run.id + "\r\n" + (image.empty() ? "D " : "G ") + mounted + "\r\nC " +
                cwd_in_it + "\r\nT " + Hex(tail) + "\r\n";
  {
    const timespec now = [] {
      timespec t{};
      clock_gettime(CLOCK_REALTIME, &t);
      return t;
    }();
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char clock[64];
    std::snprintf(clock, sizeof clock, "L %d %d %d %d %d %d %ld\r\n", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  now.tv_nsec / 10000000);
    run.request += clock;
  }
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (!entry.starts_with("KESTRIX_") || entry.starts_with("KESTRIX_TEST_") ||
        entry.starts_with("KESTRIX_DOSBOX_")) {
      continue;
    }
    run.request += "E " + Hex(entry) + "\r\n";
  }
  if (isatty(STDIN_FILENO) == 0) {
    std::string input;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      input.append(buffer, static_cast<std::size_t>(n));
    }
    run.input = input;
    run.request += "I\r\n";
  }
  const std::string screen = Env("KESTRIX_DOSBOX_SCREEN");
  if (!screen.empty()) run.request += "S " + screen + "\r\n";
  const std::string mode = Env("KESTRIX_DOSBOX_MODE");
  if (!screen.empty() && !mode.empty()) run.request += "M " + mode + "\r\n";

  const std::string name = ProgramName(program);
  run.request += "X " + name + "\r\n";

  const std::string pool = Env("KESTRIX_DOSBOX_POOL");
  rlimit size_limit{};
  getrlimit(RLIMIT_FSIZE, &size_limit);
  struct stat pool_status {};
  const bool shared = !pool.empty() && stat(pool.c_str(), &pool_status) == 0 &&
                      pool_status.st_uid == getuid() && size_limit.rlim_cur == RLIM_INFINITY &&
                      Env("KESTRIX_DOSBOX_MEMORY").empty() && image.empty();
  if (shared) {
    const fs::path slot_root = pool;
    // Every session keeps its copies in the pool's one directory of programs.
    const fs::path programs = slot_root / "programs";
    fs::create_directories(programs);
    const std::string lock_name = (programs / ".lock").string();
    const int lock = open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) Fail("cannot lock " + lock_name);
    PlaceProgram(program, programs, name);
    close(lock);
    run.request += "P " + programs.string() + "\r\n";
    return RunInPool(slot_root, run, deadline);
  }
  return RunAlone(run, program, name, deadline);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& error) {
    Fail(error.what());
  }
}
