// Dates and times.
#include "foundation/datetime.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sys/time.h>

namespace vorn {
namespace {

// Converts between calendar dates, second counts and packed time formats by way of a day number
// relative to 1970-01-01. daysFromCivil and civilFromDays are inverse to each other; sec2date and
// date2sec add the time of day and a base year on top of them. The FILETIME and Unix conversions
// go through that pair, while the DOS packing only shifts the record's fields. The two clock
// functions are independent of the rest.
bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int monthDays(int64_t y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1-12; date2sec tests it before calling.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d (proleptic Gregorian), by whole 400-year eras.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years: -1 gives era -1 and year of
  // era 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // The fraction yields the days before a month counted from March: April is month 1, (153 + 2) /
  // 5 = 31.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 1 March of year 0.
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing by 365. The era's last day, 146096, gives
  // 145999 / 365 = 399; uncorrected it would give 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

}  // namespace

void sec2date(int base, TDateRec& rec, int64_t seconds) {
  int64_t days = seconds / 86400, sod = seconds % 86400;
  // Division truncates toward zero, so a negative remainder borrows a day: -1 becomes 23:59:59 of
  // the day before.
  if (sod < 0) {
    sod += 86400;
    days--;
  }
  int64_t y;
  int m, d;
  civilFromDays(daysFromCivil(base, 1, 1) + days, y, m, d);
  rec.year = uint16_t(y);
  rec.month = uint16_t(m);
  rec.day = uint16_t(d);
  rec.hour = uint16_t(sod / 3600);
  rec.minute = uint16_t(sod % 3600 / 60);
  rec.second = uint16_t(sod % 60);
  rec.fraction = 0;
}

int64_t date2sec(int base, const TDateRec& rec) {
  if (rec.year < base || rec.month == 0 || rec.month > 12 || rec.day == 0 ||
      rec.day > monthDays(rec.year, rec.month))
    return -1;
  int64_t days = daysFromCivil(rec.year, rec.month, rec.day) - daysFromCivil(base, 1, 1);
  return days * 86400 + int64_t(rec.hour) * 3600 + int64_t(rec.minute) * 60 + rec.second;
}

void timest(TDateRec& rec, uint64_t filetime) {
  if (filetime == 0) {
    rec = TDateRec{};
    return;
  }
  uint64_t ms = filetime / 10000;
  sec2date(1601, rec, int64_t(ms / 1000));
  rec.fraction = uint16_t(ms % 1000);
}

uint64_t tofiletime(const TDateRec& rec) {
  int64_t s = date2sec(1601, rec);
  // A valid date from 1601 on never gives a negative count, so this catches exactly the rejected
  // ones.
  if (s < 0) return 0;
  uint64_t ft;
  if (__builtin_mul_overflow(uint64_t(s), uint64_t(10000000), &ft) ||
      __builtin_add_overflow(ft, uint64_t(rec.fraction) * 10000, &ft))
    return 0;
  return ft;
}

void UnixSt2date(uint32_t seconds, TDateRec& rec) { sec2date(1970, rec, seconds); }

uint32_t PackTime(const TDateRec& rec) {
  if (rec.year < 1980) return 0;
  // The year has 7 bits, which reach 2107; later years wrap around.
  uint32_t date = ((uint32_t(rec.year - 1980) & 0x7F) << 9) | ((rec.month & 0xFu) << 5) | (rec.day & 0x1Fu);
  // Seconds are stored in steps of two: 59 is stored as 29 and unpacks as 58.
  uint32_t time = ((rec.hour & 0x1Fu) << 11) | ((rec.minute & 0x3Fu) << 5) | ((rec.second / 2u) & 0x1Fu);
  return date << 16 | time;
}

void UnpackTime(uint32_t dos, TDateRec& rec) {
  rec.year = uint16_t(1980 + (dos >> 25));
  rec.month = uint16_t((dos >> 21) & 0xF);
  rec.day = uint16_t((dos >> 16) & 0x1F);
  rec.hour = uint16_t((dos >> 11) & 0x1F);
  rec.minute = uint16_t((dos >> 5) & 0x3F);
  rec.second = uint16_t(2 * (dos & 0x1F));
}

uint64_t gettickcount() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t getlocaltimeofday() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  tm lt;
  localtime_r(&t, &lt);
  // A leap second, 60, is held at 59 so the result stays below 86,400,000.
  return uint32_t(((lt.tm_hour * 60 + lt.tm_min) * 60 + std::min(lt.tm_sec, 59)) * 1000 + tv.tv_usec / 1000);
}

}  // namespace vorn
