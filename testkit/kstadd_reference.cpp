#include "kstadd_reference.h"

#include <algorithm>
#include <cstddef>

namespace kestrix::testing {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kLongestLine = 255;
constexpr std::size_t kTail = 128;

// The node log as a DOS text file held in memory.
class Text {
 public:
  explicit Text(std::string_view bytes) : bytes_(bytes) {}

  bool AtEnd() const { return pos_ == bytes_.size() || bytes_[pos_] == kCtrlZ; }

  // Keeps the first 255 characters; the rest of the line is passed over. At the end of
  // the text (or at a Ctrl-Z) the line is empty and nothing is consumed.
  std::string ReadLine() {
    const std::size_t start = pos_;
    while (pos_ < bytes_.size()) {
      const char c = bytes_[pos_];
      if (c == kCr || c == kLf || c == kCtrlZ) break;
      ++pos_;
    }
    const std::string line(bytes_.substr(start, std::min(pos_ - start, kLongestLine)));
    if (pos_ < bytes_.size()) {
      if (bytes_[pos_] == kCr) {
        ++pos_;
        if (pos_ < bytes_.size() && bytes_[pos_] == kLf) ++pos_;
      } else if (bytes_[pos_] == kLf) {
        ++pos_;
      }
    }
    return line;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Characters first..last (1-based) of line, or as many of them as the line has.
std::string Chars(const std::string& line, std::size_t first, std::size_t last) {
  std::string out;
  for (std::size_t i = first; i <= last && i <= line.size(); ++i) out += line[i - 1];
  return out;
}

std::string MonthNumber(const std::string& month) {
  const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* const numbers[] = {"01", "02", "03", "04", "05", "06",
                                 "07", "08", "09", "10", "11", "12"};
  for (int i = 0; i < 12; ++i) {
    if (month == names[i]) return numbers[i];
  }
  return month;
}

}  // namespace

std::string ReferenceRecords(std::string_view node_log) {
  Text log(node_log);
  std::string records;
  while (!log.AtEnd()) {
    const std::string line = log.ReadLine();
    if (line.find("----------") == std::string::npos) continue;
    const std::string day = Chars(line, 17, 18);
    const std::string month = Chars(line, 20, 22);
    const std::string year = Chars(line, 24, 27);
    // No end test here: at the end of the log the hour line is simply empty.
    const std::string hour = Chars(log.ReadLine(), 3, 4);
    records += MonthNumber(month) + "/" + day + "/" + year + "," + hour + "\r\n";
  }
  return records;
}

std::string ReferenceDataFile(const std::optional<std::string>& prior, std::string_view records) {
  if (!prior) return std::string(records);
  std::string file = *prior;
  const std::size_t tail_start = file.size() > kTail ? file.size() - kTail : 0;
  for (std::size_t i = tail_start; i < file.size(); ++i) {
    if (file[i] == kCtrlZ) {
      file.resize(i);
      break;
    }
  }
  if (!file.empty() && file.back() != kCr && file.back() != kLf && !records.empty()) {
    file += "\r\n";
  }
  file += records;
  return file;
}

}  // namespace kestrix::testing
