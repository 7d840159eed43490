/*
 * Keeps tests on real files: it makes and removes a scratch directory, moves whole files in and
 * out as raw bytes, and turns bytes into printable text. A test builds paths with TempDir's
 * operator/, writes them with WriteBytes, and can hand what ReadBytes returns, nullopt included,
 * straight to EscapedFile.
 */
#include "test_files.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kestrix::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device random;
  // create_directory returns false when the directory already exists, so the loop ends only on one
  // made here, never a shared one. Tries 0 to 100 allow 101 names.
  for (int tries = 0;; ++tries) {
    // Eight characters at most, as DOS names them: the DOS build's tests make theirs too.
    char name[32];
    // The mask leaves 24 bits, six hex digits at most, so "kt" plus the number is exactly eight
    // characters.
    std::snprintf(name, sizeof name, "kt%06x", static_cast<unsigned>(random()) & 0xFFFFFFu);
    path_ = fs::temp_directory_path() / name;
    if (fs::create_directory(path_)) break;
    if (tries == 100) {
      throw std::runtime_error("no fresh directory in " + path_.parent_path().string());
    }
  }
  // An unprivileged child must be able to work in here.
  fs::permissions(path_, fs::perms::all);
}

TempDir::~TempDir() {
  // With an error_code remove_all reports failure instead of throwing, which a destructor must not
  // do.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void WriteBytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes, so a write that fails only then is still seen by the test below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::optional<std::string> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // An empty file sets failbit on the string stream, yet str() still gives "", distinct from a
  // missing file's nullopt.
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        // The real line break after the visible one starts each line of the file on a new line of
        // the message.
        out += "\\n\n";
        break;
      case 0x1A:
        out += "^Z";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0x1B:
        out += "\\e";
        break;
      // Doubled, so a backslash followed by r in the data cannot be mistaken for a CR.
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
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

}  // namespace kestrix::testing
