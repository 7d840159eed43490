// DOSRUN.EXE: runs programs inside one DOSBox session for the tests, one request at a
// time, so that a test pays DOSBox's start-up once rather than for every run. The host
// side (host.cpp) writes C:\REQ.TXT; this mounts the request's directories, runs the
// program there as COMMAND.COM would, with its standard handles on files, and answers in
// C:\RC.TXT.
//
// REQ.TXT holds one field a line, a letter and its value:
//   N id            the request's own number, said again in the answer
//   D host path     a directory mounted afresh as W: (so that DOSBox sees the files as
//                   they are now)
//   G host path     a FAT floppy image imgmounted as W: instead, for DOSBox's own driver
//                   of FAT, as an operator's image has it
//   C path          the working directory in it (\ for W:\ itself)
//   P host path     the program's directory, mounted afresh as P:
//   X name          the program's file name in it
//   T hex           the command tail, byte for byte
//   E hex           NAME=value for the program's environment (any number of them)
//   I               standard input from C:\IN.TXT (else NUL)
//   L Y M D h m s c the host's local date and time, which DOS's clock is set to: a
//                   session's own clock falls behind whenever DOSBox does
//   S hex           the console on the screen: cleared in that attribute first, written
//                   to C:\SCREEN.BIN afterwards (else standard output to C:\OUT.TXT)
//   M hex           and then put in that video mode
// RC.TXT: "id status" and CR LF; status 125 and a line in C:\ERR.TXT when the program
// could not be run. Started as DOSRUN /ONCE it answers one request and ends.
#include <dir.h>
#include <dos.h>
#include <dpmi.h>
#include <fcntl.h>
#include <go32.h>
#include <process.h>
#include <sys/farptr.h>
#include <sys/movedata.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr char kRequest[] = "C:\\REQ.TXT";

struct Request {
  std::string id;
  std::string dir;
  std::string image;
  std::string cwd = "\\";
  std::string program_dir;
  std::string program;
  std::string tail;
  std::vector<std::string> env;
  bool input = false;
  int screen = -1;  // the attribute to clear the screen in, or -1
  int mode = -1;    // the video mode to start the program in, or -1
  std::string clock;
};

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return bytes;
}

bool Exists(const char* name) {
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

Request Read() {
  Request request;
  FILE* file = std::fopen(kRequest, "rb");
  char line[1024];
  while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) continue;
    const std::string value = text.size() > 2 ? text.substr(2) : "";
    switch (text[0]) {
      case 'N':
        request.id = value;
        break;
      case 'D':
        request.dir = value;
        break;
      case 'G':
        request.image = value;
        break;
      case 'C':
        request.cwd = value;
        break;
      case 'P':
        request.program_dir = value;
        break;
      case 'X':
        request.program = value;
        break;
      case 'T':
        request.tail = FromHex(value);
        break;
      case 'E':
        request.env.push_back(FromHex(value));
        break;
      case 'I':
        request.input = true;
        break;
      case 'S':
        request.screen = static_cast<int>(std::strtol(value.c_str(), nullptr, 16));
        break;
      case 'M':
        request.mode = static_cast<int>(std::strtol(value.c_str(), nullptr, 16));
        break;
      case 'L':
        request.clock = value;
        break;
      default:
        break;
    }
  }
  if (file != nullptr) std::fclose(file);
  std::remove(kRequest);
  return request;
}

// DOSBox's own MOUNT (or IMGMOUNT for an `image`), quiet.
int Mount(const char* drive, const std::string& host_dir, bool image = false) {
  std::vector<const char*> argv = {image ? "IMGMOUNT.COM" : "MOUNT.COM"};
  if (host_dir.empty()) {
    argv.push_back("-u");
    argv.push_back(drive);
  } else {
    argv.push_back(drive);
    argv.push_back(host_dir.c_str());
    if (image) {
      argv.push_back("-t");
      argv.push_back("floppy");
    }
  }
  argv.push_back(nullptr);
  const int saved = dup(1);
  const int quiet = open("NUL", O_WRONLY);
  dup2(quiet, 1);
  close(quiet);
  const int status = spawnv(P_WAIT, image ? "Z:\\IMGMOUNT.COM" : "Z:\\MOUNT.COM",
                            const_cast<char* const*>(argv.data()));
  dup2(saved, 1);
  close(saved);
  return status;
}

void Video(__dpmi_regs& r) { __dpmi_int(0x10, &r); }

// A fresh 80 x 25 colour text screen in `attribute`, the cursor at its top left.
void ClearScreen(int attribute) {
  __dpmi_regs mode{};
  mode.x.ax = 0x0003;
  Video(mode);
  __dpmi_regs clear{};
  clear.x.ax = 0x0600;
  clear.h.bh = static_cast<unsigned char>(attribute);
  clear.x.cx = 0;
  clear.x.dx = 0x184F;
  Video(clear);
  __dpmi_regs home{};
  home.h.ah = 0x02;
  Video(home);
}

void SetMode(int mode) {
  __dpmi_regs r{};
  r.x.ax = static_cast<unsigned short>(mode & 0xFF);
  Video(r);
}

// The screen's 2000 cells, character and attribute each, then the cursor's column and
// row and the video mode.
void SaveScreen() {
  unsigned char cells[4003];
  dosmemget(0xB8000, 4000, cells);
  __dpmi_regs cursor{};
  cursor.h.ah = 0x03;
  Video(cursor);
  cells[4000] = cursor.h.dl;
  cells[4001] = cursor.h.dh;
  cells[4002] = _farpeekb(_dos_ds, 0x449);
  FILE* file = std::fopen("C:\\SCREEN.BIN", "wb");
  if (file != nullptr) {
    std::fwrite(cells, 1, sizeof cells, file);
    std::fclose(file);
  }
}

void Fail(const char* why) {
  FILE* file = std::fopen("C:\\ERR.TXT", "ab");
  if (file == nullptr) return;
  std::fprintf(file, "dosrun: %s\r\n", why);
  std::fclose(file);
}

void SetClock(const std::string& clock) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
  if (std::sscanf(clock.c_str(), "%u %u %u %u %u %u %u", &year, &month, &day, &hour, &minute,
                  &second, &hundredths) != 7) {
    return;
  }
  _dosdate_t date{static_cast<unsigned char>(day), static_cast<unsigned char>(month),
                  static_cast<unsigned short>(year), 0};
  _dos_setdate(&date);
  // DOSBox does not set the time through DOS, but reads it off the BIOS's count of timer
  // ticks since midnight (1193180 / 65536 a second), which the BIOS sets.
  const unsigned long long centiseconds =
      ((hour * 60ull + minute) * 60ull + second) * 100ull + hundredths;
  const unsigned long ticks = static_cast<unsigned long>(centiseconds * 1193180ull / 6553600ull);
  __dpmi_regs r{};
  r.h.ah = 0x01;
  r.x.cx = static_cast<unsigned short>(ticks >> 16);
  r.x.dx = static_cast<unsigned short>(ticks & 0xFFFF);
  __dpmi_int(0x1A, &r);
}

int Run(const Request& request) {
  SetClock(request.clock);
  const bool image = !request.image.empty();
  Mount("W", "");
  Mount("P", "");
  if (Mount("W", image ? request.image : request.dir, image) != 0 ||
      Mount("P", request.program_dir) != 0) {
    Fail("cannot mount the directories");
    return 125;
  }
  // Temporary files go in the working directory, which the host removes with the rest.
  std::vector<std::string> env_text = {"TMPDIR=W:" + request.cwd};
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  for (const std::string& e : request.env) env_text.push_back(e);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  const int saved[3] = {dup(0), dup(1), dup(2)};
  const int in = open(request.input ? "C:\\IN.TXT" : "NUL", O_RDONLY | O_BINARY);
  dup2(in, 0);
  close(in);
  if (request.screen < 0) {
    const int out = open("C:\\OUT.TXT", O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
    dup2(out, 1);
    close(out);
  } else {
    ClearScreen(request.screen);
    if (request.mode >= 0) SetMode(request.mode);
  }
  const int err = open("C:\\ERR.TXT", O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
  dup2(err, 2);
  close(err);

  setdisk('W' - 'A');
  const std::string program = "P:\\" + request.program;
  int status = -1;
  if (chdir(("W:" + request.cwd).c_str()) == 0) {
    status = _dos_exec(program.c_str(), request.tail.c_str(), env.data(), nullptr);
  }
  setdisk('C' - 'A');
  chdir("C:\\");

  if (request.screen >= 0) SaveScreen();
  for (int fd = 0; fd < 3; ++fd) {
    dup2(saved[fd], fd);
    close(saved[fd]);
  }
  if (status < 0) {
    Fail("cannot run the program in its directory");
    status = 125;
  }
  Mount("W", "", image);
  Mount("P", "");
  return status & 0xFF;
}

void Answer(const std::string& id, int status) {
  FILE* file = std::fopen("C:\\RC.TMP", "wb");
  if (file == nullptr) return;
  std::fprintf(file, "%s %d\r\n", id.c_str(), status);
  std::fclose(file);
  std::rename("C:\\RC.TMP", "C:\\RC.TXT");
}

// The BIOS's wait, which DOSBox spends idle.
void Nap() {
  __dpmi_regs r{};
  r.h.ah = 0x86;
  r.x.dx = 2000;
  __dpmi_int(0x15, &r);
}

}  // namespace

int main(int argc, char** argv) {
  const bool once = argc > 1 && std::strcmp(argv[1], "/ONCE") == 0;
  for (;;) {
    if (!Exists(kRequest)) {
      Nap();
      continue;
    }
    const Request request = Read();
    Answer(request.id, Run(request));
    if (once) return 0;
  }
}
