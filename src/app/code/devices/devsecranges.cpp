/*
 * Converts between the numbers a user sees and the stored ranges, which hold each shown number
 * times the list's unit. Ranges typed in or read from a text file pass through make_range, which
 * refuses products that overflow, and sectranges_shown divides them back for display. The editing
 * functions report an index so that a caller can move its focus after a change. The list belongs
 * to the caller, and nothing is kept here between calls.
 */
#include "devices/devsecranges.h"

#include <array>

#include "foundation/bytes.h"
#include "foundation/scanner.h"
#include "foundation/windos32.h"

namespace vorn {
using bytes::checked_add;
using bytes::checked_mul;
using bytes::checked_sub;

namespace {

constexpr uint32_t kLineMax = 512;       // characters taken per line
constexpr uint32_t kReadBuffer = 16384;  // the buffered reader's block

// C++ division truncates towards zero, so a quotient with a remainder and mixed signs is lowered
// by one: -1 / 8 gives 0 with remainder -1, and the result is -1.
int64_t floordiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// start × mult and start × mult + count × mult, checked.
bool make_range(int64_t start, int64_t count, int64_t mult, sectrange& out) {
  int64_t s = 0, len = 0, e = 0;
  if (!checked_mul(start, mult, s) || !checked_mul(count, mult, len) || !checked_add(s, len, e))
    return false;
  // Written only after all three checks pass, so a failed call leaves out as it was.
  out = {s, e};
  return true;
}

}  // namespace

uint32_t sectranges_unit(const sectranges& list) { return list.unit ? list.unit : 1; }

void sectranges_shown(const sectranges& list, int32_t index, int64_t& start, int64_t& length) {
  start = length = 0;
  if (index < 0 || index >= list.count()) return;
  const int64_t unit = sectranges_unit(list);
  const sectrange& r = list.items[size_t(index)];
  int64_t diff = 0;
  start = floordiv(r.start, unit);
  // A difference beyond 64 bits can only come from a hostile list: show it as 0.
  length = checked_sub(r.end, r.start, diff) ? floordiv(diff, unit) : 0;
}

int32_t sectranges_set(sectranges& list, int32_t index, int64_t shownstart, int64_t shownlength) {
  sectrange r;
  if (!make_range(shownstart, shownlength, sectranges_unit(list), r)) return -1;
  if (index >= 0 && index < list.count()) {
    list.items[size_t(index)] = r;
    return index;
  }
  if (list.count() >= kSecRangesMax) return -1;
  list.items.push_back(r);
  return list.count() - 1;
}

// With three items and focus 2, the last one goes and 1 is returned; with focus 0, the next item
// moves up and 0 is returned.
int32_t sectranges_del(sectranges& list, int32_t focus) {
  if (list.items.empty()) return -1;
  if (focus < 0 || focus >= list.count()) focus = list.count() - 1;
  list.items.erase(list.items.begin() + focus);
  if (list.items.empty()) return -1;
  return focus < list.count() ? focus : list.count() - 1;
}

bool sectranges_shift(sectranges& list, int64_t shift) {
  if (shift == 0 || list.items.empty()) return false;
  if (list.unit >= 2 && !checked_mul(shift, int64_t(list.unit), shift)) return false;
  // The shift is tried on a copy, so an overflow halfway through cannot leave some ranges moved
  // and others not.
  std::vector<sectrange> moved(list.items);
  for (sectrange& r : moved)
    if (!checked_add(r.start, shift, r.start) || !checked_add(r.end, shift, r.end)) return false;
  list.items.swap(moved);
  return true;
}

int32_t sectranges_readfile(sectranges& list, int32_t handle) {
  std::vector<uint8_t> buffer(kReadBuffer);
  std::array<char, kLineMax + 1> line{};
  uint32_t unread = 0;
  // A "logsec=" line replaces mult for the lines after it only; list.unit stays. After "logsec=8",
  // the line "10 2" is stored as start 80, end 96.
  int64_t mult = sectranges_unit(list);
  int32_t appended = 0;
  while (list.count() < kSecRangesMax &&
         FReadNullStr8(handle, line.data(), kLineMax, unread, buffer.data())) {
    ScanArgs two;
    two.I().I();
    ScanArgs one;
    one.I();
    ScanArgs logsec;
    logsec.l();
    sectrange r;
    bool have = false;
    if (Scanf(line.data(), u"%I %I", &two, false) == 0) {
      have = make_range(two.readSigned(0, 8), two.readSigned(8, 8), mult, r);
    } else if (Scanf(line.data(), u"%I", &one, false) == 0) {
      // A lone number stands for a range of length 1.
      have = make_range(one.readSigned(0, 8), 1, mult, r);
    } else if (Scanf(line.data(), u"logsec=%l", &logsec, false) == 0) {
      const int64_t v = logsec.readSigned(0, 4);
      if (v >= 1) mult = v;
    }
    if (!have) continue;
    // Capacity grows in whole blocks of items, as the list is appended to.
    const size_t need = list.items.size() + 1;
    // With 256 items in a full block, need is 257 and (257 + 255) / 256 * 256 reserves 512.
    if (need > list.items.capacity())
      list.items.reserve((need + kSecRangesGrow - 1) / kSecRangesGrow * kSecRangesGrow);
    list.items.push_back(r);
    ++appended;
  }
  return appended;
}

bool sectranges_loadfile(sectranges& list, const char16_t* path, int32_t* appended) {
  if (appended) *appended = 0;
  if (!path) return false;
  const int32_t fd = OpenFileExW(path, kAccessRead);
  if (fd < 0) return false;
  const int32_t n = sectranges_readfile(list, fd);
  CloseHandle(fd);
  if (appended) *appended = n;
  // True means that the file was opened; the count may still be 0.
  return true;
}

}  // namespace vorn
