// libFuzzer target for the log adder: a node log (and perhaps an old KESTRIX.DAT) from the
// fuzzer's bytes goes through ScanNodeLog and DosTextAppender as real files, and the data
// file that comes out must equal, byte for byte, what testkit/kstadd_reference.cpp works
// out.
//
// Input layout (missing header bytes count as 0):
//   byte 0      bit 0 set: an old KESTRIX.DAT exists
//   bytes 1-2   its length, little-endian, taken from the bytes after the header (as many
//               as there are)
//   byte 3      read buffer size, an index into kReadBufferSizes
//   byte 4      append buffer size, an index into kAppendBufferSizes
//   byte 5      bits 0-5: the way to scan, an index into ScanPaths() (taken modulo their
//               number, so that every way this machine has is run: vector units and
//               portable); bit 7 set: the log is read on one thread, else bit 6 set: on
//               two in turns from the first read, else as the shipped program reads it
//               (on two once the log proves long)
//   then        the old KESTRIX.DAT, then the node log (all the rest)
//
// Nothing is caught: a RunError means a real I/O failure and ends the run as a crash.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/data_lock.h"
#include "common/dos_text.h"
#include "logadder/block_marks.h"
#include "logadder/data_file.h"
#include "logadder/locations.h"
#include "logadder/scanner.h"
#include "platform/platform.h"
#include "testkit/kstadd_reference.h"
#include "testkit/test_files.h"

namespace {

using kestrix::testing::Escaped;
using kestrix::testing::EscapedFile;
using kestrix::testing::ReferenceDataFile;
using kestrix::testing::ReferenceRecords;

constexpr std::size_t kHeaderSize = 6;
constexpr char kLogName[] = "VERI_1.LOG";

constexpr std::size_t kReadBufferSizes[] = {1,   2,   3,    255,
                                            256, 257, 4096, kestrix::kNodeLogBufferSize};
constexpr std::size_t kAppendBufferSizes[] = {
    1, 2, 3, 15, 16, 17, 4096, kestrix::DosTextAppender::kDefaultBufferSize};

// The scratch directory: the appender opens KESTRIX.DAT by name in the current directory.
// It is the current directory only while an input runs, so that corpus directories given
// on the command line as relative paths still mean what they say.
std::string scratch_path;
int scratch_dir = -1;
int home_dir = -1;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "kstadd_fuzz: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

void EnterScratch() {
  if (fchdir(scratch_dir) != 0) Die("entering the scratch directory");
}

void LeaveScratch() {
  if (fchdir(home_dir) != 0) Die("going back to the starting directory");
}

void RemoveIfThere(const char* name) {
  if (unlinkat(scratch_dir, name, 0) != 0 && errno != ENOENT) Die(name);
}

void RemoveScratch() {
  if (scratch_dir < 0) return;
  RemoveIfThere(kLogName);
  RemoveIfThere(kestrix::kDataFileName);
  close(scratch_dir);
  scratch_dir = -1;
  rmdir(scratch_path.c_str());
}

void WriteWhole(const char* name, std::string_view bytes) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Die(name);
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die(name);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close(fd) != 0) Die(name);
}

std::optional<std::string> ReadWhole(const char* name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    Die(name);
  }
  std::string bytes;
  char block[4096];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Die(name);
    if (n == 0) break;
    bytes.append(block, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

// Makes a relative path flag absolute: the scratch directory is current while an input
// runs, and a crash there must still leave its artifact where it was asked for.
std::vector<std::string> AnchoredArguments(int argc, char** argv, const std::string& home) {
  static constexpr std::string_view kPathFlags[] = {"-artifact_prefix=", "-exact_artifact_path="};
  std::vector<std::string> args;
  bool has_prefix = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    for (const std::string_view flag : kPathFlags) {
      if (arg.compare(0, flag.size(), flag) != 0) continue;
      if (flag == kPathFlags[0]) has_prefix = true;
      const std::string value = arg.substr(flag.size());
      if (value.empty() || value[0] != '/') arg = std::string(flag) + home + "/" + value;
    }
    args.push_back(arg);
  }
  if (!has_prefix) args.push_back("-artifact_prefix=" + home + "/");
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  char home[PATH_MAX];
  if (getcwd(home, sizeof home) == nullptr) Die("getcwd");
  home_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home_dir < 0) Die("opening the starting directory");

  const char* tmp = std::getenv("TMPDIR");
  std::string name =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kstadd_fuzz.XXXXXX";
  if (mkdtemp(name.data()) == nullptr) Die("mkdtemp");
  scratch_path = name;
  scratch_dir = open(scratch_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scratch_dir < 0) Die("opening the scratch directory");
  std::atexit(RemoveScratch);

  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  args = AnchoredArguments(*argc, *argv, home);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[kHeaderSize] = {};
  const std::size_t header_size = size < kHeaderSize ? size : kHeaderSize;
  std::memcpy(header, data, header_size);
  std::string_view rest(reinterpret_cast<const char*>(data) + header_size, size - header_size);

  const bool prior_exists = (header[0] & 1) != 0;
  std::size_t prior_size = header[1] | std::size_t{header[2]} << 8;
  if (prior_size > rest.size()) prior_size = rest.size();
  const std::size_t read_buffer = kReadBufferSizes[header[3] % std::size(kReadBufferSizes)];
  const std::size_t append_buffer = kAppendBufferSizes[header[4] % std::size(kAppendBufferSizes)];
  const kestrix::ScanPath& path =
      kestrix::ScanPaths()[(header[5] & 0x3F) % kestrix::ScanPaths().size()];
  // On one thread, on two from the start, or on two from the 256th read on, which a
  // fuzzed log reaches with a small buffer.
  const bool one_thread = (header[5] & 0x80) != 0;
  const bool from_the_start = (header[5] & 0x40) != 0;
  const kestrix::TurnsAfter turns = one_thread       ? kestrix::kNoTurns
                                    : from_the_start ? kestrix::kTurnsFromTheStart
                                                     : kestrix::TurnsAfter{256 * read_buffer};

  std::optional<std::string> prior;
  if (prior_exists) {
    prior.emplace(rest.substr(0, prior_size));
    rest.remove_prefix(prior_size);
  }
  const std::string_view node_log = rest;

  EnterScratch();
  WriteWhole(kLogName, node_log);
  if (prior) WriteWhole(kestrix::kDataFileName, *prior);

  platform::File log;
  if (const int code = platform::OpenForReading(kLogName, log.Out()); code != 0) {
    std::fprintf(stderr, "kstadd_fuzz: opening %s failed with %d\n", kLogName, code);
    std::abort();
  }
  kestrix::DosTextAppender data_file(kestrix::kDataFileUnit, append_buffer);
  data_file.Open(kestrix::kDataFileName);
  kestrix::ScanNodeLog(log.get(), data_file, read_buffer, path, turns);
  data_file.Close();
  if (const int code = log.Close(); code != 0) {
    std::fprintf(stderr, "kstadd_fuzz: closing %s failed with %d\n", kLogName, code);
    std::abort();
  }

  const std::optional<std::string> got = ReadWhole(kestrix::kDataFileName);
  const std::string expected = ReferenceDataFile(prior, ReferenceRecords(node_log));
  RemoveIfThere(kLogName);
  RemoveIfThere(kestrix::kDataFileName);
  LeaveScratch();

  if (got != expected) {
    std::fprintf(stderr,
                 "kstadd_fuzz: KESTRIX.DAT differs from the reference\n"
                 "read buffer %zu%s, append buffer %zu, %s scan\n"
                 "old KESTRIX.DAT: %s\n"
                 "node log: [%s]\n"
                 "expected: [%s]\n"
                 "got: %s\n",
                 read_buffer,
                 one_thread       ? " on one thread"
                 : from_the_start ? " on two threads"
                                  : " on two threads from the 256th read",
                 append_buffer, std::string(path.name).c_str(), EscapedFile(prior).c_str(),
                 Escaped(node_log).c_str(), Escaped(expected).c_str(), EscapedFile(got).c_str());
    RemoveScratch();
    std::abort();
  }
  return 0;
}
