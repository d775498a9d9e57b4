// The window-free work of the RAID construction dialog.
#include "devices/devraiddlg.h"

#include <algorithm>
#include <limits>

#include "devices/devraidmap.h"
#include "devices/devtitle.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc_format.h"

namespace vorn {
namespace {

constexpr const char16_t* kKindNames[] = {
    u"RAID 0: Stripe",
    u"RAID 1: Mirror",
    u"RAID 4: Dedicated parity",
    u"RAID 5: Forward parity",
    u"RAID 5: Backward parity",
    u"RAID 5: Backward dynamic parity",
    u"RAID 5: Forward dynamic parity",
    u"RAID 6: Forward parity",
    u"RAID 6: Backward parity",
    u"RAID 6: Backward dynamic parity",
    u"RAID 6: Forward dynamic parity",
    u"RAID: Custom rotation",
    u"JBOD / Spanned",
};
constexpr int32_t kTitleMax = 511;
constexpr size_t kRotMargin = 16;  // characters kept free at the end of the rotation text

// Set bps div member bps when the set's sectors are larger, else 1.
uint64_t ratio(const raidparams& r, const devinitparams& m) {
  // The result is never 0, so lba_dev_to_raid can divide by it. A set of 4096-byte sectors with a
  // 512-byte member gives 8; a member with larger sectors than the set, or with bps 0, gives 1.
  return m.bps != 0 && r.raidbps > m.bps ? r.raidbps / m.bps : 1;
}

std::u16string fmt(const char16_t* f, const FmtArgs& a) {
  // Text is limited to 127 characters plus the terminator, and a negative result from the
  // formatter becomes an empty string.
  char16_t buf[128];
  const int n = FormatStrW(buf, f, &a, 127);
  return std::u16string(buf, size_t(std::max(0, n)));
}

bool isseparator(char16_t c) {
  return c == u'\r' || c == u'\n' || c == u',' || c == u' ' || c == u'\t';
}
bool isdigit16(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

const char16_t* raid_kindname(uint32_t kind) {
  // The table is indexed by kind, so its order must match the kind numbers. The nil beyond the
  // last name is also what ends the loop that fills the dialog's kind box.
  return kind < std::size(kKindNames) ? kKindNames[kind] : nullptr;
}

uint64_t lba_raid_to_dev(const raidparams& r, const devinitparams& member, uint64_t count) {
  uint64_t out = 0;
  if (!bytes::checked_mul(count, ratio(r, member), out)) return std::numeric_limits<uint64_t>::max();
  return out;
}

uint64_t lba_dev_to_raid(const devinitparams& member, const raidparams& r, uint64_t count) {
  // The rounding loses a partial set sector: with a ratio of 8, 85 member sectors give 10 set
  // sectors, and 10 converts back to 80.
  return count / ratio(r, member);
}

bool raid_setsegment(raidparams& r, int32_t index, bool all, uint64_t start, uint64_t s) {
  if (index < 0 || size_t(index) >= r.members.size()) return false;
  const size_t first = all ? 0 : size_t(index);
  const size_t last = all ? r.members.size() : size_t(index) + 1;
  for (size_t i = first; i < last; i++) {
    raidmember& m = r.members[i];
    m.start = start;
    m.size = s;
    // The requested size in member sectors, the unit of start and lbasize. It may be saturated, in
    // which case the range test below cuts an open member to its device.
    const uint64_t need = lba_raid_to_dev(r, m.params, s);
    if (m.params.isnull || !m.params.openstate) {
      m.start = 0;
      m.params.lbasize = need;
      continue;
    }
    const uint64_t devsize = m.params.lbasize;
    if (devsize <= m.start) m.start = 0;
    uint64_t end = 0;
    // With a ratio of 8, a device of 1000 sectors, start 200 and s 120, need is 960 and the end
    // 1160 lies past the device, so the size becomes (1000 - 200) / 8 = 100.
    if (!bytes::checked_add(m.start, need, end) || end > devsize)
      m.size = lba_dev_to_raid(m.params, r, devsize - m.start);
  }
  r.descpath.clear();
  return true;
}

std::u16string raid_membertext(const raidparams& r, int32_t member, int32_t column) {
  if (member < 0 || size_t(member) >= r.members.size()) return {};
  const raidmember& m = r.members[size_t(member)];
  switch (column) {
    case kRaidColDisk: {
      std::u16string t = fmt(u"#%l: ", FmtArgs().l(member));
      char16_t title[kTitleMax + 1] = {};
      // An image by its file name: the column shows the start of a text, and a folder path
      // would leave every member looking alike.
      const int n = get_devicetitle_ex(nullptr, &m.params, title, true, true, kTitleMax);
      // The clamp keeps a negative or oversized length from reading outside title.
      t.append(title, size_t(std::clamp(n, 0, kTitleMax)));
      if (m.params.isnull && m.params.path[0]) {
        t += u": ";
        t += m.params.path;
      }
      return t;
    }
    case kRaidColOffset: {
      const uint32_t mbps = m.params.bps ? m.params.bps : r.raidbps;
      // Equal sector sizes need no conversion, and this return also keeps a set with raidbps 0
      // away from the divisions below.
      if (mbps == r.raidbps || r.raidbps == 0) return fmt(u"%~I", FmtArgs().I(m.start));
      // start x member bps / set bps, with the remainder in bytes.
      const unsigned __int128 bytes = static_cast<unsigned __int128>(m.start) * mbps;
      // Start 9 on a 512-byte member of a 4096-byte set is 4608 bytes, shown as 1::512. The
      // product is 128 bits wide so that a large start cannot overflow it.
      const uint64_t whole = uint64_t(bytes / r.raidbps);
      const uint32_t rest = uint32_t(bytes % r.raidbps);
      if (rest == 0) return fmt(u"%~I", FmtArgs().I(whole));
      return fmt(u"%~I::%u", FmtArgs().I(whole).l(rest));
    }
    case kRaidColSize:
      return fmt(u"%~I", FmtArgs().I(m.size));
    case kRaidColAt: {
      // Only a JBOD places members one after another, so only there is the sum of the preceding
      // sizes a position: sizes 100 and 50 put the third member at +150.
      if (r.raidtype != kRaidJbod) return {};
      uint64_t at = 0;
      for (int32_t i = 0; i < member; i++)
        if (!bytes::checked_add(at, r.members[size_t(i)].size, at)) at = std::numeric_limits<uint64_t>::max();
      return fmt(u"+%~I", FmtArgs().I(at));
    }
    default:
      return {};
  }
}

std::u16string raid_rottotext(const raidparams& r, size_t limit) {
  std::u16string text;
  const size_t n = r.members.size();
  const raidrottable& t = *r.rot;
  if (n == 0) return text;
  for (size_t row = 0; row < t.rows; row++) {
    if (row > 0) text += u"\r\n";
    for (size_t m = 0; m < n; m++) {
      const size_t cell = row * n + m;
      if (cell >= kRaidRotCells) return text;
      const std::u16string v = fmt(m == 0 ? u"%5l" : u"\t%5l", FmtArgs().l(int32_t(t.forward[cell])));
      if (text.size() + v.size() + kRotMargin > limit) return text;
      text += v;
    }
  }
  return text;
}

bool raid_rotfromtext(raidparams& r, const std::u16string& text) {
  const size_t n = r.members.size();
  if (n < 3) return false;
  raidrottable& t = *r.rot;
  size_t values = 0;
  for (size_t i = 0; i < text.size() && values < kRaidRotCells;) {
    const char16_t c = text[i];
    if (isseparator(c)) {
      i++;
      continue;
    }
    const bool minus = c == u'-';
    size_t j = minus ? i + 1 : i;
    if (j >= text.size() || !isdigit16(text[j])) break;
    int64_t v = 0;
    // The value is capped at each digit, so a long run of digits cannot overflow; a capped value
    // then fails the range test and is stored as kRotQ.
    for (; j < text.size() && isdigit16(text[j]); j++)
      v = std::min<int64_t>(v * 10 + (text[j] - u'0'), int64_t(kRaidRotCells));
    if (minus) v = -v;
    // A value that is no cell of a table is kept as one that holds no data.
    t.forward[values++] = v >= -2 && v < int64_t(kRaidRotCells) ? int16_t(v) : kRotQ;
    i = j;
  }
  // Rows are rounded up, so 10 values for 4 members make 3 rows with the last 2 cells filled in.
  // If the rounding passes the table's end, the last partial row is dropped: 3 members and 16,384
  // values give 5461 rows, not 5462.
  size_t rows = (n + values - 1) / n;
  if (n * rows > kRaidRotCells) rows = kRaidRotCells / n;
  for (size_t i = values; i < n * rows; i++) t.forward[i] = kRotQ;
  t.rows = uint32_t(rows);
  // raid_gettype may change the delay it is given, so it works on a copy that is then stored.
  uint32_t delay = r.delay;
  r.raidtype = uint8_t(raid_gettype(kRaidCustom, uint32_t(n), true, t, delay));
  r.delay = delay;
  r.descpath.clear();
  return true;
}

}  // namespace vorn
