#include "bbsfiles/datetime_text.h"

#include <algorithm>

#include "bbsfiles/language.h"
#include "core/runtime.h"
#include "util/strings.h"

namespace vesk {

namespace {

// Language texts 384 to 395 name the months January to December.
constexpr uint16_t kMonthNameBase = 383;

std::string twoDigits(int n) { return padLeft(numText(n), 2, '0'); }

// The characters of s from 1-based position `from`, at most n of them; what
// lies past the end of a short text is simply absent.
std::string piece(std::string_view s, size_t from, size_t n) {
  if (from - 1 >= s.size()) return {};
  return std::string(s.substr(from - 1, n));
}

// A stored field read as a number and judged by its low byte, unsigned, as
// the BBS's own date checks do.
uint8_t fieldValue(std::string_view d, size_t from) {
  return static_cast<uint8_t>(textToNum(piece(d, from, 2)));
}

}  // namespace

std::string dateText(Runtime& rt, std::string_view stored, uint8_t format) {
  std::string_view d = stored.substr(0, std::min<size_t>(stored.size(), 8));
  uint8_t month = fieldValue(d, 1);
  uint8_t day = fieldValue(d, 4);
  uint8_t year = fieldValue(d, 7);
  if (month < 1 || month > 12 || day < 1 || day > 31 || year > 99) return "Invalid  ";

  if (format == 0) format = rt.session.exitInfo.dateFormat();
  if (format == 0 || format > 4) format = 4;

  // The pieces are copied as they stand in the stored date, blanks and all.
  const std::string mm = piece(d, 1, 2), dd = piece(d, 4, 2), yy = piece(d, 7, 2);
  switch (format) {
    case 1: return dd + "-" + mm + "-" + yy + " ";
    case 2: return mm + "-" + dd + "-" + yy + " ";
    case 3: return yy + "-" + mm + "-" + dd + " ";
    default:
      // The stored separators stay in the long form.
      return piece(d, 4, 3) + getText(rt, static_cast<uint16_t>(kMonthNameBase + month)) +
             piece(d, 6, 3);
  }
}

std::string todayText(Runtime& rt) { return todayText(rt.env.clock().now()); }

std::string timeText(Runtime& rt, bool withSeconds, bool withHundredths) {
  return timeText(rt.env.clock().now(), withSeconds, withHundredths);
}

std::string todayText(const platform::DateTime& t) {
  return twoDigits(t.month) + "-" + twoDigits(t.day) + "-" + twoDigits(t.year % 100);
}

std::string timeText(const platform::DateTime& t, bool withSeconds, bool withHundredths) {
  std::string s = twoDigits(t.hour) + ":" + twoDigits(t.minute);
  if (withSeconds) s += ":" + twoDigits(t.second);
  if (withHundredths) s += "." + twoDigits(t.hundredths);
  return s;
}

}  // namespace vesk
