#include "data_file.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kestrix {

namespace {

// A month name's three bytes as a number, and a multiplier that sends each of the twelve
// names to a slot of its own among 16: one look, not twelve compares.
constexpr std::uint32_t NameKey(const char* name) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 16;
}

constexpr std::size_t MonthSlot(std::uint32_t key) { return (key * 26596u) >> 28; }

// Each field is copied in full and the line goes on after the characters it holds: a
// copy of a fixed size needs no call, and what it puts past the field the next one
// overwrites, up to the line end.
template <std::size_t Capacity>
std::size_t Put(char* out, const ShortString<Capacity>& field) {
  std::memcpy(out, field.chars.data(), Capacity);
  return field.length;
}

}  // namespace

std::size_t FormatRecordLine(const CallRecord& record, char* out) {
  std::size_t n = 0;
  n += Put(out + n, record.month);
  out[n++] = '/';
  n += Put(out + n, record.day);
  out[n++] = '/';
  // Without a year and an hour the line ends before the year's capacity.
  n += record.year.length != 0 ? Put(out + n, record.year) : 0;
  out[n++] = ',';
  n += Put(out + n, record.hour);
  out[n++] = '\r';
  out[n++] = '\n';
  return n;
}

// The month names are three letters, which the field holds exactly.
static_assert(kMonthField.width == 3,
              "ReplaceMonthName takes the month field as a name of three letters");

void ReplaceMonthName(ShortString<kMonthField.width>& month) {
  struct Slot {
    std::uint32_t key = ~std::uint32_t{0};  // no name has it
    char number[2] = {};
  };
  static constexpr std::array<Slot, 16> kSlots = [] {
    constexpr const char* kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<Slot, 16> slots{};
    for (int i = 0; i < 12; ++i) {
      const std::uint32_t key = NameKey(kNames[i]);
      Slot& slot = slots[MonthSlot(key)];
      // Worked out as the program is built, which this stops if two names share a slot.
      if (slot.key != Slot{}.key) throw "two month names in one slot";
      slot = {key, {static_cast<char>('0' + (i + 1) / 10), static_cast<char>('0' + (i + 1) % 10)}};
    }
    return slots;
  }();
  if (month.length != 3) return;
  const std::uint32_t key = NameKey(month.chars.data());
  const Slot& slot = kSlots[MonthSlot(key)];
  if (slot.key != key) return;
  month.chars = {slot.number[0], slot.number[1]};
  month.length = 2;
}

void WriteCallRecord(DosTextAppender& data_file, const CallRecord& record) {
  // Made in the buffer itself: a record put together in one place and copied from there
  // makes the copy wait for each of its small stores.
  const std::size_t size = RecordLineSize(record);
  if (char* const out = data_file.Space(size)) {
    data_file.Added(FormatRecordLine(record, out));
    return;
  }
  char line[kMaxRecordLine];
  data_file.Write({line, FormatRecordLine(record, line)});
}

}  // namespace kestrix
