// make_log: writes an invented BBS node log of a given size, for benchmarking kstadd.
//
//   make_log [--kind=KIND] [--records=FILE] SIZE [OUTPUT]
//
// SIZE is in bytes, or with a K, M or G suffix (binary units). Without OUTPUT the log
// goes to standard output. The log holds whole lines only and at most SIZE bytes: lines
// are written while they fit, so the last call may be cut short (even to a lone
// separator line, which kstadd turns into a record with an empty hour). The content
// comes from a fixed-seed generator, so a given kind and SIZE always give the same
// bytes, and a smaller log is a prefix of a larger one. --records writes to FILE the
// KESTRIX.DAT that kstadd must make of the log (month/day/year,hour CR LF per call).
//
// Each call is a separator line with the date at characters 17-27,
//   ----------  Mon 31 Jan 1994 ----------
// an hour line with the hour at characters 3-4,
//   "  14:32:07  Caller #1234 connected at 14400 bps"
// then activity lines (logon, file transfers, messages, doors, logoff). KIND is
//   generated  (the default) 20 to 30 lines a call, CR LF; some hold single hyphens and
//              ISO dates, about one in a hundred is longer than 255 characters;
//   realistic  15 to 25 activity lines a call, each 30 to 70 characters, CR LF;
//   hard       as realistic, but every activity line holds runs of 4 to 9 hyphens and
//              every tenth is longer than 250 characters with a run of 10 to 20 hyphens
//              past column 250; an hour line now and then holds ten hyphens; line ends
//              are CR LF, LF and CR mixed.
// Only a separator line holds ten hyphens in a row within its first 255 characters.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "generate.h"

namespace {

// --- Output -----------------------------------------------------------------------

// Lines up to a size limit.
class Output : public bench::BufferedOutput {
 public:
  Output(int fd, std::uint64_t limit) : BufferedOutput(fd, "make_log"), limit_(limit) {}

  // Adds one line and its line end if they fit in the size limit; false once they do not.
  bool Line(const char* text, std::size_t n, std::string_view end) {
    if (written() + n + end.size() > limit_) return false;
    Put(text, n);
    Put(end.data(), end.size());
    return true;
  }

 private:
  std::uint64_t limit_;
};

// --- A line under construction ------------------------------------------------------

class LineBuilder {
 public:
  LineBuilder& Put(std::string_view s) {
    const std::size_t n = s.size() < kCap - len_ ? s.size() : kCap - len_;
    std::memcpy(chars_ + len_, s.data(), n);
    len_ += n;
    return *this;
  }
  LineBuilder& Put(char c) {
    if (len_ < kCap) chars_[len_++] = c;
    return *this;
  }
  LineBuilder& Two(unsigned v) {
    return Put(static_cast<char>('0' + v / 10 % 10)).Put(static_cast<char>('0' + v % 10));
  }
  LineBuilder& Num(std::uint64_t v) {
    char tmp[20];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) Put(tmp[--n]);
    return *this;
  }
  // With thousands separators: 1,234,567.
  LineBuilder& Grouped(std::uint64_t v) {
    char tmp[32];
    int n = 0, digits = 0;
    do {
      if (digits > 0 && digits % 3 == 0) tmp[n++] = ',';
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
      ++digits;
    } while (v != 0);
    while (n > 0) Put(tmp[--n]);
    return *this;
  }
  // "  HH:MM:SS  ", the time prefix of hour and activity lines.
  LineBuilder& Stamp(unsigned seconds_of_day) {
    seconds_of_day %= 86400;
    return Put("  ")
        .Two(seconds_of_day / 3600)
        .Put(':')
        .Two(seconds_of_day / 60 % 60)
        .Put(':')
        .Two(seconds_of_day % 60)
        .Put("  ");
  }
  // Puts `s` in before character `at` (from 0).
  LineBuilder& Insert(std::size_t at, std::string_view s) {
    const std::size_t n = s.size() < kCap - len_ ? s.size() : kCap - len_;
    std::memmove(chars_ + at + n, chars_ + at, len_ - at);
    std::memcpy(chars_ + at, s.data(), n);
    len_ += n;
    return *this;
  }
  void Cut(std::size_t n) {
    if (n < len_) len_ = n;
  }
  void Clear() { len_ = 0; }
  const char* data() const { return chars_; }
  std::size_t size() const { return len_; }

 private:
  static constexpr std::size_t kCap = 1024;
  char chars_[kCap];
  std::size_t len_ = 0;
};

// --- Seeded generator (splitmix64) ------------------------------------------------

using bench::Random;

// --- Calendar -----------------------------------------------------------------------

constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Date {
  unsigned year = 1991, month = 11, day = 4;  // 1-based month; a Monday
  unsigned weekday = 1;                       // 0 = Sunday

  static bool Leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
  unsigned DaysInMonth() const {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && Leap(year) ? 29 : kDays[month - 1];
  }
  void Advance() {
    weekday = (weekday + 1) % 7;
    if (++day > DaysInMonth()) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
};

// --- Invented BBS content -------------------------------------------------------------

constexpr std::string_view kFirst[] = {
    "John",  "Mary",  "Dave", "Linda", "Mike", "Susan", "Bob",  "Karen", "Steve", "Nancy",
    "Tom",   "Lisa",  "Rick", "Donna", "Gary", "Carol", "Jeff", "Sandy", "Paul",  "Brenda",
    "Frank", "Terri", "Al",   "Wendy", "Ed",   "Joyce", "Hank", "Marge", "Lou",   "Dot"};
constexpr std::string_view kLast[] = {
    "Smith",  "Johnson", "Miller", "Davis",  "Wilson", "Moore",  "Taylor", "Anderson",
    "Thomas", "Jackson", "White",  "Harris", "Martin", "Garcia", "Clark",  "Lewis",
    "Walker", "Hall",    "Young",  "King",   "Wright", "Lopez",  "Hill",   "Scott",
    "Green",  "Baker",   "Adams",  "Nelson", "Carter", "O'Brien"};
constexpr std::string_view kTowns[] = {
    "Springfield, IL", "Dayton, OH",     "Tulsa, OK",  "Fresno, CA",        "Erie, PA",
    "Boise, ID",       "Mobile, AL",     "Akron, OH",  "Provo, UT",         "Salem, OR",
    "Macon, GA",       "Reno, NV",       "Toledo, OH", "Duluth, MN",        "Lansing, MI",
    "Peoria, IL",      "Flint, MI",      "Waco, TX",   "Winston-Salem, NC", "Wilkes-Barre, PA",
    "St. Paul, MN",    "Sioux Falls, SD"};
constexpr std::string_view kSpeeds[] = {"2400",  "2400",  "9600",  "14400", "14400",
                                        "14400", "16800", "19200", "28800", "38400"};
constexpr std::string_view kFileStems[] = {
    "PKZ204G", "LORD400",  "TWSYS21",  "DOOM1_2",  "WOLF3D",   "ARJ241A", "TDRAW463",
    "QMODEM5", "TELIX322", "FDOOR",    "SCANV112", "NORTON",   "QEDIT30", "GIFVU12",
    "WINZIP5", "DSZ0920",  "BWAVE22",  "SLMR21",   "OLX-TD",   "NFL94-1", "TAX-93",
    "RECIPES", "ANSIART",  "SPRING94", "NEWS0131", "GNU-UTIL", "LHA213",  "UUCODE"};
constexpr std::string_view kExts[] = {".ZIP", ".ZIP", ".ZIP", ".ARJ",
                                      ".LZH", ".EXE", ".TXT", ".GIF"};
constexpr std::string_view kProtocols[] = {"Zmodem",    "Zmodem", "Zmodem", "Ymodem-G",
                                           "Xmodem-1K", "Ymodem", "Kermit"};
constexpr std::string_view kConferences[] = {
    "Main Board", "General Chat", "Programming",  "Games",         "Hardware Swap",    "Ham Radio",
    "Sci-Fi",     "Politics",     "Local Events", "Sysop Support", "Fidonet - Netmail"};
constexpr std::string_view kDoors[] = {"Legend of the Red Dragon",
                                       "TradeWars 2002",
                                       "Barren Realms Elite",
                                       "Usurper",
                                       "Solar Realms Elite",
                                       "Operation: Overkill II",
                                       "Pimp Wars",
                                       "Land of Devastation",
                                       "Global War",
                                       "Yankee Trader",
                                       "BlackJack",
                                       "Lunatix",
                                       "The Pit",
                                       "Falcon's Eye"};
constexpr std::string_view kSubjects[] = {
    "Re: modem settings",  "For sale - 386SX/16",    "Need help with QEMM",
    "Sysop chat?",         "Re: LORD tips",          "Looking for a BBS list",
    "Meeting on the 12th", "Re: Re: USR vs ZyXEL",   "Game night",
    "Lost password",       "Thanks for the upload!", "Re: Windows 3.1 - worth it?"};
constexpr std::string_view kBulletins[] = {"New files",      "BBS rules", "Top uploaders",
                                           "Local BBS list", "Donations", "Door scores"};
constexpr std::string_view kSearches[] = {"modem", "doom", "gif",     "zip", "tax",   "recipe",
                                          "virus", "ansi", "windows", "qwk", "tetris"};
constexpr std::string_view kComments[] = {
    "Great board, keep it up",   "Can you add more doors?",   "Upload ratio seems harsh",
    "Line was busy all evening", "Thanks for the new CD-ROM", "Please call me back - voice"};

enum class Kind { kGenerated, kRealistic, kHard };

class CallWriter {
 public:
  CallWriter(Kind kind, Output& out, bench::BufferedOutput* records, Random& rng)
      : kind_(kind), out_(out), records_(records), rng_(rng) {}

  // Writes one day's calls, or part of it when the size limit is reached; false then.
  bool Day(const Date& date) {
    unsigned now = rng_.Range(0, 2400);  // seconds since midnight
    while (now < 86400) {
      if (!Call(date, now)) return false;
      now += rng_.Range(30, 3600) + (rng_.Chance(20) ? rng_.Range(1800, 7200) : 0);
    }
    return true;
  }

 private:
  bool Emit() {
    static constexpr std::string_view kEnds[] = {"\r\n", "\n", "\r"};
    return out_.Line(line_.data(), line_.size(), kind_ == Kind::kHard ? rng_.Pick(kEnds) : "\r\n");
  }
  // An activity line, shaped as the kind of log wants it.
  bool EmitActivity() {
    if (kind_ != Kind::kGenerated) Shape();
    return Emit();
  }
  // What kstadd must write for the call: the hour is empty when the log ends before
  // its hour line.
  void Record(const Date& date, const char* hour) {
    if (records_ == nullptr) return;
    LineBuilder r;
    r.Two(date.month).Put('/').Two(date.day).Put('/').Num(date.year).Put(',').Put(hour).Put("\r\n");
    records_->Put(r.data(), r.size());
  }
  LineBuilder& Start(unsigned now) {
    line_.Clear();
    return line_.Stamp(now);
  }

  bool Call(const Date& date, unsigned& now) {
    // Separator: 10 hyphens, 2 spaces, weekday (13-15), day (17-18), month (20-22),
    // year (24-27), then hyphens again.
    line_.Clear();
    line_.Put("----------  ")
        .Put(kWeekdays[date.weekday])
        .Put(' ')
        .Two(date.day)
        .Put(' ')
        .Put(kMonths[date.month - 1])
        .Put(' ')
        .Num(date.year)
        .Put(" ----------");
    if (!Emit()) return false;

    ++caller_;
    Start(now)
        .Put("Caller #")
        .Num(caller_)
        .Put(" connected at ")
        .Put(rng_.Pick(kSpeeds))
        .Put(" bps");
    if (rng_.Chance(40)) line_.Put(rng_.Chance(50) ? " (V.32bis/V.42bis)" : " - MNP5");
    // Taken as the hour line whatever it holds.
    if (kind_ == Kind::kHard && rng_.Chance(12)) line_.Put(" ---------- V.FC");
    const char hour[3] = {line_.data()[2], line_.data()[3], '\0'};
    const bool hour_fits = Emit();
    Record(date, hour_fits ? hour : "");
    if (!hour_fits) return false;

    const std::string_view first = rng_.Pick(kFirst);
    const std::string_view last = rng_.Pick(kLast);
    const unsigned lines = kind_ == Kind::kGenerated ? rng_.Range(20, 30) : rng_.Range(15, 25);
    unsigned minutes_left = rng_.Range(30, 90);

    Tick(now);
    Start(now).Put("Name: ").Put(first).Put(' ').Put(last).Put(" from ").Put(rng_.Pick(kTowns));
    if (!EmitActivity()) return false;
    Tick(now);
    Start(now).Put("Password accepted, security level ").Num(rng_.Range(1, 10) * 10);
    if (!EmitActivity()) return false;
    Tick(now);
    Start(now)
        .Put("Last call ")
        .Num(date.year - (rng_.Chance(10) ? 1 : 0))
        .Put('-')
        .Two(date.month)
        .Put('-')
        .Two(rng_.Range(1, date.day))
        .Put(", ")
        .Num(rng_.Range(1, 400))
        .Put(" calls so far");
    if (!EmitActivity()) return false;

    for (unsigned i = 3; i + 1 < lines; ++i) {
      Tick(now);
      Activity(now, first, last, minutes_left);
      if (!EmitActivity()) return false;
    }

    Tick(now);
    Start(now)
        .Put("Logoff - ")
        .Num(rng_.Range(2, 60))
        .Put(" minutes used, ")
        .Num(minutes_left)
        .Put(" left");
    return EmitActivity();
  }

  void Tick(unsigned& now) { now += rng_.Range(2, 90); }

  void Activity(unsigned now, std::string_view first, std::string_view last,
                unsigned& minutes_left) {
    Start(now);
    const unsigned kind = rng_.Range(0, 99);
    if (kind < 18) {
      line_.Put("Read ")
          .Num(rng_.Range(1, 60))
          .Put(" messages in conference ")
          .Num(rng_.Range(1, 11))
          .Put(" (")
          .Put(rng_.Pick(kConferences))
          .Put(')');
    } else if (kind < 30) {
      line_.Put("Downloaded ")
          .Put(rng_.Pick(kFileStems))
          .Put(rng_.Pick(kExts))
          .Put(" (")
          .Grouped(rng_.Range(2000, 1500000))
          .Put(" bytes) via ")
          .Put(rng_.Pick(kProtocols))
          .Put(", ")
          .Grouped(rng_.Range(200, 3400))
          .Put(" cps");
    } else if (kind < 36) {
      line_.Put("Uploaded ")
          .Put(rng_.Pick(kFileStems))
          .Put(rng_.Pick(kExts))
          .Put(" (")
          .Grouped(rng_.Range(2000, 900000))
          .Put(" bytes) - ")
          .Put(rng_.Chance(90) ? "verified, credited" : "CRC error, discarded");
    } else if (kind < 46) {
      line_.Put("Opened door: ").Put(rng_.Pick(kDoors));
    } else if (kind < 54) {
      line_.Put("Returned from door after ").Num(rng_.Range(1, 40)).Put(" minutes");
    } else if (kind < 62) {
      line_.Put("Posted message #")
          .Num(rng_.Range(100, 99999))
          .Put(" to ")
          .Put(rng_.Chance(50) ? "All" : rng_.Pick(kFirst))
          .Put(": \"")
          .Put(rng_.Pick(kSubjects))
          .Put('"');
    } else if (kind < 68) {
      line_.Put("Searched files for \"")
          .Put(rng_.Pick(kSearches))
          .Put("\" - ")
          .Num(rng_.Range(0, 40))
          .Put(" found");
    } else if (kind < 73) {
      line_.Put("Viewed bulletin ").Num(rng_.Range(1, 6)).Put(" - ").Put(rng_.Pick(kBulletins));
    } else if (kind < 77) {
      line_.Put("Paged sysop - ").Put(rng_.Chance(70) ? "no answer" : "chatted for a while");
    } else if (kind < 81) {
      line_.Put("Time check: ").Num(minutes_left).Put(" minutes left");
      if (minutes_left > 5) minutes_left -= rng_.Range(1, 5);
    } else if (kind < 85) {
      line_.Put("Downloaded QWK packet (")
          .Num(rng_.Range(5, 900))
          .Put(" messages, ")
          .Grouped(rng_.Range(3000, 400000))
          .Put(" bytes)");
    } else if (kind < 88) {
      line_.Put("Changed setting: ").Put(rng_.Chance(50) ? "ANSI graphics on" : "screen length 24");
    } else if (kind < 91) {
      line_.Put("Comment to sysop: \"").Put(rng_.Pick(kComments)).Put("\" - ").Put(first);
    } else if (kind < 94) {
      line_.Put("Scanned new files since ")
          .Num(1990 + rng_.Range(0, 5))
          .Put('-')
          .Two(rng_.Range(1, 12))
          .Put('-')
          .Two(rng_.Range(1, 28));
    } else if (kind < 97) {
      line_.Put("Who's online: node 2 - ")
          .Put(rng_.Pick(kFirst))
          .Put(' ')
          .Put(rng_.Pick(kLast))
          .Put(", node 3 - waiting for call");
    } else if (kind < 99) {
      line_.Put("Set user note: ")
          .Put(first)
          .Put(' ')
          .Put(last)
          .Put(" - prefers ")
          .Put(rng_.Pick(kProtocols))
          .Put(", reads ")
          .Put(rng_.Pick(kConferences));
    } else {
      // A long file description, past the 255 characters kstadd keeps of a line.
      line_.Put("File description: ");
      const unsigned words = rng_.Range(40, 70);
      for (unsigned w = 0; w < words; ++w) {
        line_.Put(rng_.Pick(kSearches)).Put(w % 9 == 8 ? " - " : " ");
      }
    }
  }

  // Realistic and hard logs: the line cut to 30-70 characters, at a space where one is
  // near; the hard one adds runs of hyphens, and makes every tenth line long.
  void Shape() {
    const bool long_line = kind_ == Kind::kHard && ++activity_lines_ % 10 == 0;
    const std::size_t want = rng_.Range(30, 70);
    if (line_.size() > want) {
      std::size_t cut = want;
      while (cut > 30 && line_.data()[cut] != ' ') --cut;
      line_.Cut(line_.data()[cut] == ' ' ? cut : want);
    }
    while (line_.size() < 30) line_.Put(" (node 1)");
    if (kind_ != Kind::kHard) return;
    for (unsigned runs = rng_.Range(1, 2); runs > 0; --runs) HyphensAtASpace(rng_.Range(4, 9));
    if (!long_line) return;
    const std::size_t run_column = rng_.Range(250, 270);
    while (line_.size() < run_column) line_.Put(' ').Put(rng_.Pick(kSearches));
    line_.Put(' ').Put(std::string_view("--------------------", rng_.Range(10, 20)));
    line_.Put(" end of list");
  }

  // Puts `n` hyphens and a space after a space past the time stamp.
  void HyphensAtASpace(std::size_t n) {
    constexpr std::size_t kStamp = 12;
    std::size_t at = kStamp + rng_.Range(0, static_cast<unsigned>(line_.size() - kStamp - 1));
    while (at < line_.size() && line_.data()[at - 1] != ' ') ++at;
    if (at == line_.size()) {
      line_.Put(' ');
      at = line_.size();
    }
    line_.Insert(at, std::string_view("--------- ", 10).substr(10 - (n + 1)));
  }

  Kind kind_;
  Output& out_;
  bench::BufferedOutput* records_;
  Random& rng_;
  LineBuilder line_;
  std::uint64_t caller_ = 1000;
  std::uint64_t activity_lines_ = 0;
};

bool ParseSize(const char* text, std::uint64_t* size) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || text[0] == '-') return false;
  std::uint64_t scale = 1;
  if (*end == 'K' || *end == 'k')
    scale = 1ull << 10, ++end;
  else if (*end == 'M' || *end == 'm')
    scale = 1ull << 20, ++end;
  else if (*end == 'G' || *end == 'g')
    scale = 1ull << 30, ++end;
  if (*end != '\0') return false;
  *size = v * scale;
  return true;
}

int OpenOutput(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path);
    std::exit(1);
  }
  return fd;
}

void CloseOutput(int fd, const char* path) {
  if (::close(fd) != 0) {
    std::perror(path);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Kind kind = Kind::kGenerated;
  const char* records_path = nullptr;
  int arg = 1;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    const std::string_view option = argv[arg];
    if (option == "--kind=generated")
      kind = Kind::kGenerated;
    else if (option == "--kind=realistic")
      kind = Kind::kRealistic;
    else if (option == "--kind=hard")
      kind = Kind::kHard;
    else if (option.starts_with("--records=") && option.size() > 10)
      records_path = argv[arg] + 10;
    else
      arg = argc;  // not an option: the usage below
  }
  std::uint64_t size = 0;
  if (argc - arg < 1 || argc - arg > 2 || !ParseSize(argv[arg], &size)) {
    std::fprintf(stderr,
                 "usage: make_log [--kind=generated|realistic|hard] [--records=FILE] "
                 "SIZE[K|M|G] [OUTPUT]\n");
    return 2;
  }
  const char* const log_path = argc - arg == 2 ? argv[arg + 1] : nullptr;
  const int fd = log_path != nullptr ? OpenOutput(log_path) : STDOUT_FILENO;
  const int records_fd = records_path != nullptr ? OpenOutput(records_path) : -1;

  static Output out(fd, size);
  static bench::BufferedOutput records(records_fd, "make_log");
  Random rng(0x4B455354524958u);  // fixed seed: the same size gives the same log
  CallWriter writer(kind, out, records_path != nullptr ? &records : nullptr, rng);
  Date date;
  while (writer.Day(date)) date.Advance();
  out.Flush();
  if (log_path != nullptr) CloseOutput(fd, log_path);
  if (records_path != nullptr) {
    records.Flush();
    CloseOutput(records_fd, records_path);
  }
  return 0;
}
