/*
 * Formats and parses the node's wall-clock timestamps. FormatTime writes UTC with only the
 * fraction digits that are needed. ParseTime reads fixed-width fields through two small cursor
 * helpers that consume a string_view, and it converts any numeric offset to UTC. Every parse
 * failure wraps ErrBadTime and quotes the input.
 */
#include "base/time.hpp"

#include <fmt/format.h>

#include <charconv>

namespace tw {

using namespace std::chrono;

Time Now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string FormatTime(Time t) {
  // floor, not truncation, so times before 1970 still give a non-negative time of day.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{t - day};
  int year = static_cast<int>(ymd.year());
  std::string out;
  if (year < 0 || year > 9999) {
    // fmt pads to at least four characters, counting any minus sign.
    out = fmt::format("{:04}-", year);
  } else {
    // Written digit by digit: every JSON answer carries a few of these.
    out.resize(5);
    // For 2025 the loop fills index 3 with 5, index 2 with 2, index 1 with 0 and index 0 with 2.
    for (int i = 3, y = year; i >= 0; --i, y /= 10) out[static_cast<size_t>(i)] = static_cast<char>('0' + y % 10);
    out[4] = '-';
  }
  auto two = [&out](long v, char after) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
    if (after) out += after;
  };
  two(static_cast<unsigned>(ymd.month()), '-');
  two(static_cast<unsigned>(ymd.day()), 'T');
  two(hms.hours().count(), ':');
  two(hms.minutes().count(), ':');
  two(hms.seconds().count(), 0);
  // The fraction is in nanoseconds. For 500ms it is 500000000, the nine digits are "500000000",
  // and trimming trailing zeros leaves ".5".
  auto frac = hms.subseconds().count();
  if (frac != 0) {
    char digits[9];
    for (int i = 8; i >= 0; --i, frac /= 10) digits[i] = static_cast<char>('0' + frac % 10);
    size_t n = 9;
    while (digits[n - 1] == '0') --n;
    out += '.';
    out.append(digits, n);
  }
  out += 'Z';
  return out;
}

namespace {

bool readInt(std::string_view& s, size_t width, int& out) {
  // Exactly `width` ASCII digits are required, so from_chars never sees a sign and cannot fail.
  if (s.size() < width) return false;
  for (size_t i = 0; i < width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  std::from_chars(s.data(), s.data() + width, out);
  s.remove_prefix(width);
  return true;
}

bool expect(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

Result<Time> ParseTime(std::string_view text) {
  std::string_view s = text;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  auto bad = [&] { return Unexpected(Errorf("parsing time %q: %w", text, Error(ErrBadTime))); };
  if (!readInt(s, 4, y) || !expect(s, '-') || !readInt(s, 2, mo) || !expect(s, '-') || !readInt(s, 2, d)) {
    return bad();
  }
  if (s.empty() || (s.front() != 'T' && s.front() != 't' && s.front() != ' ')) return bad();
  s.remove_prefix(1);
  if (!readInt(s, 2, h) || !expect(s, ':') || !readInt(s, 2, mi) || !expect(s, ':') || !readInt(s, 2, sec)) {
    return bad();
  }
  int64_t nanos = 0;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    size_t n = 0;
    // The first fraction digit is worth 100000000 ns, and each later one a tenth of that. Digits
    // beyond the ninth are consumed but add nothing. For example, ".5" gives 500000000.
    int64_t scale = 100000000;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      if (scale > 0) nanos += (s[n] - '0') * scale;
      scale /= 10;
      ++n;
    }
    // A dot with no digits after it, as in "02.Z", is rejected.
    if (n == 0) return bad();
    s.remove_prefix(n);
  }
  int offsetMinutes = 0;
  if (s.empty()) {
    // SQLite's own form carries no zone; it is UTC.
  } else if (s == "Z" || s == "z") {
    s.remove_prefix(1);
  } else if (s.front() == '+' || s.front() == '-') {
    int sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
    int oh, om;
    if (!readInt(s, 2, oh) || !expect(s, ':') || !readInt(s, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offsetMinutes = sign * (oh * 60 + om);
  } else {
    return bad();
  }
  if (!s.empty()) return bad();
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Month 13 and days like February 30 fail ymd.ok(), and a seconds value of 60 is rejected.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  // The offset is subtracted: 10:15:02+02:00 becomes 08:15:02 UTC, and 03:15:02-05:00 becomes the
  // same instant.
  Time t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{nanos} - minutes{offsetMinutes};
  return t;
}

}  // namespace tw
