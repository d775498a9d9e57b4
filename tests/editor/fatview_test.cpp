// The FAT views: FAT12 entries across sector boundaries, the chain keys and F5, the directory
// entries' warning colours and field writes; and on images made by mkfs.fat and mtools, the
// directory lines against fls and istat, the table along a fragmented file against istat, and an
// end of chain typed into the table and applied, seen by istat.
#include "editor/fatview.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../devices/devjournal_support.h"
#include "../support/testcmd.h"
#include "devices/devapply.h"
#include "foundation/_utf8.h"
#include "foundation/sysfunc_format.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

using test::Typed;

std::u16string rowtext(TSpecViewer& v, int32_t line) {
  TVChar row[kMaxColumns];
  FillVChar(row, u' ', 0x07, kMaxColumns);
  v.DrawLine(v.cur, line, row, 0x07, 0x07);
  std::u16string s;
  for (const TVChar& c : row) s += c.ch;
  while (!s.empty() && s.back() == u' ') s.pop_back();
  return s;
}

std::string utf8(const std::u16string& s) {
  std::string out(s.size() * 3 + 1, '\0');
  const int n = wc_to_utf8(s.c_str(), out.data(), int(s.size()), int(out.size()));
  out.resize(size_t(std::max(n, 0)));
  return out;
}

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') i++;
  return s.substr(i);
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The text of the cell of item i of a line, trimmed.
std::string celltext(TSpecViewer& v, int32_t line, int32_t i) {
  itemformat it;
  if (!v.get_item_format(v.cur, line, i, it)) return "<none>";
  const std::u16string r = rowtext(v, line);
  if (size_t(it.column) >= r.size()) return "";
  return trim(utf8(r.substr(size_t(it.column), size_t(it.width))));
}

uint16_t colourof(TSpecViewer& v, int32_t line, int32_t i) {
  itemformat it;
  uint8_t value[kItemValueBuf];
  uint16_t colour = 0;
  EXPECT_TRUE(v.get_item_format(v.cur, line, i, it));
  v.get_item_data(v.cur.data(), v.cur, value, colour, it, i, line);
  return colour;
}

// ---- FAT12 across sectors ----

TEST(FatTable, Fat12PeriodAndTheStraddlingEntry) {
  // FAT12 entries 0..1023 of three 512-byte sectors, entry k holding k ^ 0x5A5.
  std::vector<uint8_t> data(8 * 512, 0);
  for (uint32_t k = 0; k < 1024; k++) {
    const uint32_t off = k * 3 / 2;
    const uint16_t v = uint16_t((k ^ 0x5A5) & 0xFFF);
    uint16_t w = uint16_t(data[off] | data[off + 1] << 8);
    w = (k & 1) ? uint16_t((w & 0xF) | v << 4) : uint16_t((w & 0xF000) | v);
    data[off] = uint8_t(w);
    data[off + 1] = uint8_t(w >> 8);
  }
  test::DevicePtr dev = test::memdevice(data);
  Typed<TFATViewer> v(dev.get(), kViewFat12);
  int64_t first = 0;
  for (int64_t r : {0, 1, 2}) {
    ASSERT_TRUE(v->_vSetFocus(nullptr, 0, 0, kTrackMargin, 0, r));
    const int32_t n = v->itemsperrec(v->cur);
    EXPECT_EQ(n, r == 0 ? 342 : 341) << "record " << r;
    EXPECT_EQ(v->_get_rec_startcluster(512, r), uint32_t(first));
    // Every entry of the record reads as written, the last one (straddling into the next
    // sector for records 0 and 1) included.
    for (int32_t k = 0; k < n; k++) {
      bool high;
      const int32_t ofs = v->recitem_pos(r, k, high);
      uint16_t got;
      ASSERT_TRUE(fat12_get(v->cur.data(), v->cur.size, ofs, high, got));
      EXPECT_EQ(got, ((first + k) ^ 0x5A5) & 0xFFF) << "record " << r << " entry " << k;
    }
    first += n;
  }
  EXPECT_EQ(first, 1024);
  // Entry 341 starts in record 0's last byte: shown whole there, and editable there.
  ASSERT_TRUE(v->_vSetFocus(nullptr, 0, 0, kTrackMargin, 0, 0));
  const int32_t per = v->itemsperline;
  ASSERT_TRUE(v->_vSetFocus(test::portowner(), 341 / per, 0, kTrackMargin, 341 % per, 0));
  EXPECT_EQ(v->curcluster, 341);
  EXPECT_EQ(celltext(*v.v, 341 / per, 341 % per), std::to_string((341 ^ 0x5A5) & 0xFFF));
  v->_SetEditMode(test::portowner(), true);
  ASSERT_TRUE(v->editmode);
  test::key(*v.v, 0, u'E');
  EXPECT_EQ(test::readat(dev.get(), 511, 2),
            (std::vector<uint8_t>{uint8_t((data[511] & 0x0F) | 0xF0), 0xFF}));
  // The cursor went on to the next entry, the first of record 1.
  EXPECT_EQ(v->curcluster, 342);
  // A FAT12 word that would leave the buffer is refused.
  uint8_t buf[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_FALSE(fat12_put(buf, 4, 3, false, 0xFFF));
  EXPECT_TRUE(fat12_put(buf, 4, 2, true, 0xABC));
  EXPECT_EQ(buf[2], 0xC6);
  EXPECT_EQ(buf[3], 0xAB);
  dev_resetchanges(dev.get());
}

TEST(FatTable, ChainKeysAndMarks) {
  struct Case {
    viewt type;
    uint32_t next, eoc, bad, reserved;
    int bytes;
  } cases[] = {
      {kViewFat12, 0, 0xFFF, 0xFF7, 0xFF0, 0},
      {kViewFat16, 0, 0xFFFF, 0xFFF7, 0xFFF0, 2},
      {kViewFat32, 0, 0x0FFFFFFF, 0x0FFFFFF7, 0x0FFFFFF0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(4 * 512, 0));
    Typed<TFATViewer> v(dev.get(), c.type);
    v->_SetEditMode(test::portowner(), true);
    const int32_t per = v->itemsperline;
    ASSERT_TRUE(v->_vSetFocus(test::portowner(), 0, 0, kTrackMargin, 10 % per, 10 / per));
    ASSERT_TRUE(v->_vSetFocus(test::portowner(), 10 / per, 0, kTrackMargin, 10 % per, 0));
    ASSERT_EQ(v->curcluster, 10);
    for (char16_t k : {u'=', u'E', u'B', u'R'}) test::key(*v.v, 0, k);
    EXPECT_EQ(v->curcluster, 14);
    auto entry = [&](int32_t k) {
      itemformat it;
      uint8_t value[kItemValueBuf];
      uint16_t colour = 0;
      EXPECT_TRUE(v->get_item_format(v->cur, k / per, k % per, it));
      EXPECT_TRUE(v->get_item_data(v->cur.data(), v->cur, value, colour, it, k % per, k / per));
      uint32_t x = 0;
      std::memcpy(&x, value, size_t(it.size));
      return c.type == kViewFat12 ? x & 0xFFF : x;
    };
    EXPECT_EQ(entry(10), 11u);
    EXPECT_EQ(entry(11), c.eoc);
    EXPECT_EQ(entry(12), c.bad);
    EXPECT_EQ(entry(13), c.reserved);
    // Away from the cursor the values are drawn as marks.
    EXPECT_EQ(celltext(*v.v, 10 / per, 10 % per), "[=]");
    EXPECT_EQ(celltext(*v.v, 11 / per, 11 % per), "[E]");
    EXPECT_EQ(celltext(*v.v, 12 / per, 12 % per), "[B]");
    EXPECT_EQ(celltext(*v.v, 13 / per, 13 % per), "[R]");
    EXPECT_EQ(celltext(*v.v, 14 / per, 14 % per), "0");  // under the cursor: a number
    // Outside edit mode the keys write nothing.
    v->_SetEditMode(test::portowner(), false);
    test::key(*v.v, 0, u'E');
    EXPECT_EQ(entry(14), 0u);
    dev_resetchanges(dev.get());
  }
}

TEST(FatTable, Fat32TopBitsAndF5Cycle) {
  std::vector<uint8_t> data(4 * 512, 0);
  auto put32 = [&](int k, uint32_t x) { std::memcpy(data.data() + 4 * k, &x, 4); };
  put32(3, 0xF0000004);  // chain with the top bits set
  put32(4, 0x30000123);  // a plain value with top bits
  put32(5, 0xAFFFFFFF);  // end of chain with top bits
  test::DevicePtr dev = test::memdevice(data);
  Typed<TFATViewer> v(dev.get(), kViewFat32);
  const int32_t per = v->itemsperline;
  ASSERT_GT(per, 6);
  EXPECT_EQ(celltext(*v.v, 0, 3), "F:[=]");
  EXPECT_EQ(celltext(*v.v, 0, 4), "3:291");
  EXPECT_EQ(celltext(*v.v, 0, 5), "A:[E]");
  // F5 three times: FAT32, FAT12, FAT16, FAT32 on the same line.
  ASSERT_TRUE(v->_vSetFocus(nullptr, 3, 0, kTrackMargin, 1, 0));
  for (viewt want : {kViewFat12, kViewFat16, kViewFat32}) {
    EXPECT_EQ(v->OnCommand(kCmdFatCycle, 0), 1);
    EXPECT_EQ(v->fattype(), want);
    EXPECT_EQ(v->focusline, 3);
  }
  char16_t title[64];
  v->gettitle(title, 64);
  EXPECT_EQ(utf8(title), "FAT32 [" + std::to_string(3 * per + 1) + "]");
}

// The table drawn item by item, as a line was drawn before it was drawn entry by entry: the
// general line drawing over each item's record and value, the marks put together here and every
// number written by the formatter.
class ItemByItemFat : public TFATViewer {
 public:
  using TFATViewer::TFATViewer;
  struct kind {
    uint32_t reserved;
    int32_t digits, bytes;
    const char16_t* format;
  };
  kind kindof() const {
    if (fattype() == kViewFat12) return {0xFF0, 4, 2, u"%4hu"};
    if (fattype() == kViewFat16) return {0xFFF0, 5, 2, u"%5hu"};
    return {0x0FFFFFF0, 10, 4, u"%10u"};
  }
  bool get_item_format(const recordbuf& b, int32_t line, int32_t item, itemformat& out) override {
    const int32_t per = std::max(itemsperline, 1);
    if (line < 0 || item < 0 || item >= per) return false;
    const int64_t k = int64_t(line) * per + item;
    if (k >= itemsperrec(b)) return false;
    out = itemformat{};
    out.kind = kItemData;
    bool high;
    out.offset = recitem_pos(b.record, int32_t(k), high);
    out.size = kindof().bytes;
    out.format = kindof().format;
    out.width = kindof().digits;
    out.column = firstcellcol + item * cellwidth + std::max(0, cellwidth - 1 - out.width);
    const uint32_t start = _get_rec_startcluster(basesize(), b.record);
    const int64_t own = start == 0xFFFFFFF0u ? -1 : int64_t(start) + k;
    std::memcpy(out.value, &own, 8);
    out.value[8] = high;
    out.value[9] = curvalid && b.record == cur.record && line == focusline && item == focusitem;
    return true;
  }
  bool get_item_data(const uint8_t* data, const recordbuf& b, uint8_t* value, uint16_t& colour,
                     const itemformat& item, int32_t index, int32_t line) override {
    if (data && fattype() == kViewFat12) {
      std::memset(value, 0, kItemValueBuf);
      uint16_t v;
      if (!fat12_get(data, b.size, item.offset, item.value[8], v)) return false;
      std::memcpy(value, &v, 2);
    } else if (!TSpecViewer::get_item_data(data, b, value, colour, item, index, line)) {
      return false;
    }
    if (!data) return true;
    const int64_t pos = recpos(b.record, item.offset);
    const int64_t size = drvdata_getsize64(dd, false);
    if (pos < 0 || (size >= 0 && pos + (fattype() == kViewFat12 ? 2 : item.size) > size))
      colour = 10;
    return true;
  }
  void DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                uint16_t capattr) override {
    TSpecViewer::DrawLine(b, line, row, attr, capattr);
  }
  void DrawItem(TVChar* row, const uint8_t* value, uint16_t attr, const itemformat& item,
                int32_t index) override {
    int64_t c;
    std::memcpy(&c, item.value, 8);
    if (item.value[9] || c < 0) return TSpecViewer::DrawItem(row, value, attr, item, index);
    uint32_t v = 0;
    std::memcpy(&v, value, size_t(item.size));
    const bool fat32 = fattype() == kViewFat32;
    const uint32_t low = fat32 ? v & 0x0FFFFFFF : v;
    const bool chain = int64_t(v) - 1 == c || (fat32 && int64_t(low) - 1 == c);
    const bool mark = chain || low >= kindof().reserved;
    const uint32_t top = fat32 ? v >> 28 : 0;
    if (!mark && !top) return TSpecViewer::DrawItem(row, value, attr, item, index);
    char16_t text[64];
    int n;
    FmtArgs a;
    if (mark) {
      const char16_t* m = chain                  ? u"[=]"
                          : (v & 0xFFF) >= 0xFF8 ? u"[E]"
                          : (v & 0xFFF) == 0xFF7 ? u"[B]"
                                                 : u"[R]";
      if (top) a.l(top);
      a.s(m);
      n = FormatStrW(text, top ? u"%X:%s" : u"%s", &a, 63);
    } else {
      a.l(low);
      n = FormatStrW(text + 1, u":%lu", &a, 62);
      if (n + 1 <= item.width) {
        text[0] = u"0123456789ABCDEF"[top];
        n++;
      } else {
        std::memmove(text, text + 1, sizeof(char16_t) * size_t(n));
      }
    }
    const int32_t right = std::min(item.column + item.width, kMaxColumns);
    const int32_t at = std::max(right - n, 0);
    n = std::min(n, right - at);
    if (n > 0) MoveStrBufW(row + at, text, n, attr);
  }
};

// Every cell (character and colour) of the FAT12/16/32 table, drawn entry by entry in a repaint
// and line by line, equals the item-by-item drawing: chains, marks with and without FAT32's top
// bits, plain numbers, free entries, changed entries in edit mode, the cursor's cell, a selection,
// an unfocused view, narrow and wide views, the FAT12 records of each mode and the last record's
// extra byte past the object.
TEST(FatTable, EntryByEntryDrawingAsItemByItem) {
  std::vector<uint8_t> data(7 * 512, 0);
  auto value = [](uint32_t k, int bytes) -> uint32_t {
    const uint32_t mask = bytes == 12 ? 0xFFF : bytes == 16 ? 0xFFFF : 0xFFFFFFFF;
    switch (k % 13) {
      case 0: return (k + 1) & mask;
      case 1: return 0;
      case 2: return mask == 0xFFFFFFFF ? 0x0FFFFFFF : mask;
      case 3: return mask == 0xFFFFFFFF ? 0x0FFFFFF7 : mask - 8;
      case 4: return mask == 0xFFFFFFFF ? 0x0FFFFFF2 : mask - 13;
      case 5: return (k * 2654435761u) & mask;
      case 6: return (0xF0000000u | (k + 1)) & mask;
      case 7: return (0x30000000u | (k * 977)) & mask;
      case 8: return mask;
      case 9: return 1;
      case 10: return k & mask;
      case 11: return (0x80000000u | 123456789u) & mask;
      default: return (k + 1) & mask;
    }
  };
  for (int bits : {12, 16, 32}) {
    const viewt type = bits == 12 ? kViewFat12 : bits == 16 ? kViewFat16 : kViewFat32;
    std::fill(data.begin(), data.end(), 0);
    if (bits == 12) {
      for (uint32_t k = 0; k < 7 * 512 * 2 / 3; k++) fat12_put(data.data(), uint32_t(data.size()), int32_t(k * 3 / 2), k & 1, uint16_t(value(k, 12)));
    } else {
      for (uint32_t k = 0; k < data.size() * 8 / uint32_t(bits); k++) {
        const uint32_t v = value(k, bits);
        std::memcpy(data.data() + k * uint32_t(bits) / 8, &v, size_t(bits / 8));
      }
    }
    test::DevicePtr dev = test::memdevice(data);
    for (int32_t cols : {200, 80, 23}) {
      Typed<TFATViewer> fast(dev.get(), type, 0, cols, 60);
      Typed<ItemByItemFat> ref(dev.get(), type, 0, cols, 60);
      const std::initializer_list<TSpecViewer*> both = {fast.v.get(), ref.v.get()};
      bool selecting = false;
      auto same = [&](const char* what) {
        SCOPED_TRACE(testing::Message() << bits << " bits, " << cols << " columns, " << what);
        for (int64_t r = 0; r < 7; r++) {
          for (TSpecViewer* v : both) {
            ASSERT_TRUE(v->_vSetFocus(nullptr, std::clamp(v->focusline, 0, 2), 0, kTrackMargin, v->focusitem, r));
            if (selecting) {
              // Part of the record's first two lines.
              v->selstartrec = v->selendrec = r;
              v->selstartofs = 6;
              v->selendofs = 40;
            }
          }
          const test::RecordDC a = test::draw(*fast.v, fast.port), b = test::draw(*ref.v, ref.port);
          for (size_t y = 0; y < a.rows.size(); y++)
            for (size_t x = 0; x < a.rows[y].size(); x++) {
              ASSERT_EQ(a.rows[y][x].ch, b.rows[y][x].ch) << "record " << r << " row " << y << " column " << x;
              ASSERT_EQ(a.rows[y][x].attr, b.rows[y][x].attr) << "record " << r << " row " << y << " column " << x;
            }
          for (int32_t l = 0; l < fast->curlinesperrec(); l++) {
            TVChar x[kMaxColumns], y[kMaxColumns];
            fast->DrawLine(fast->cur, l, x, 0x17, 0x30);
            ref->DrawLine(ref->cur, l, y, 0x17, 0x30);
            for (int32_t i = 0; i < kMaxColumns; i++) {
              ASSERT_EQ(x[i].ch, y[i].ch) << "record " << r << " line " << l << " column " << i;
              ASSERT_EQ(x[i].attr, y[i].attr) << "record " << r << " line " << l << " column " << i;
            }
          }
        }
      };
      same("plain");
      // The cursor on an entry in the middle of a line, then in edit mode with entries
      // changed (the journal holds them: the display differs from the disk).
      for (TSpecViewer* v : both)
        ASSERT_TRUE(v->_vSetFocus(test::portowner(), 1, 0, kTrackMargin, fast->itemsperline / 2, 0));
      same("cursor");
      for (TSpecViewer* v : both) v->_SetEditMode(test::portowner(), true);
      for (char16_t k : {u'E', u'=', u'B', u'R'}) test::key(*fast.v, 0, k);
      for (TSpecViewer* v : both) v->OnDeviceCtxChanged(kCmdDevModified);
      ASSERT_TRUE(ref->_vSetFocus(test::portowner(), fast->focusline, 0, kTrackMargin, fast->focusitem, 0));
      same("changes in edit mode");
      fast.port.focused = ref.port.focused = false;
      same("unfocused");
      fast.port.focused = ref.port.focused = true;
      selecting = true;
      same("selection");
      selecting = false;
      for (TSpecViewer* v : both) v->_SetEditMode(test::portowner(), false);
      dev_resetchanges(dev.get());
    }
  }
}

// ---- Directory entries ----

std::vector<uint8_t> entry83(const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = attr;
  e[0x14] = uint8_t(cluster >> 16);
  e[0x15] = uint8_t(cluster >> 24);
  e[0x1A] = uint8_t(cluster);
  e[0x1B] = uint8_t(cluster >> 8);
  std::memcpy(e.data() + 0x1C, &size, 4);
  return e;
}

TEST(FatDir, WarningsToggleAndTimeFields) {
  std::vector<uint8_t> data(2 * 512, 0);
  // Line 0: a file of size 0 with a cluster; line 1: a long-name entry marked deleted; line 2:
  // a file created at 10:20:31.45 on 2021-03-04.
  std::vector<uint8_t> e = entry83("EMPTY   TXT", 0x20, 5, 0);
  std::copy(e.begin(), e.end(), data.begin());
  data[32] = 0xE5;
  data[32 + 11] = 0x0F;
  data[32 + 1] = 'a';
  e = entry83("TIMED   TXT", 0x20, 6, 10);
  const uint16_t time = uint16_t(10 << 11 | 20 << 5 | 15), date = uint16_t(41 << 9 | 3 << 5 | 4);
  e[0x0D] = 145;
  std::memcpy(e.data() + 0x0E, &time, 2);
  std::memcpy(e.data() + 0x10, &date, 2);
  std::copy(e.begin(), e.end(), data.begin() + 64);
  test::DevicePtr dev = test::memdevice(data);
  Typed<TDirViewer> v(dev.get(), kViewFatDir);
  EXPECT_EQ(v->itemsperrec(v->cur), 16);
  EXPECT_EQ(v->items_per_line(v->cur, 0), 39);
  EXPECT_EQ(v->items_per_line(v->cur, 1), 13);
  // Size, cluster and "D" warn for the empty file with a cluster.
  for (int32_t i : {2, 3, 8}) EXPECT_EQ(colourof(*v.v, 0, i), kClrBadStatus) << i;
  EXPECT_EQ(colourof(*v.v, 0, 1), 0);
  // "D" in edit mode on the attribute letters makes it a directory: no warnings left.
  v->_SetEditMode(test::portowner(), true);
  ASSERT_TRUE(v->_vSetFocus(test::portowner(), 0, 0, kTrackMargin, 4, 0));
  test::key(*v.v, 0, u'D');
  EXPECT_EQ(v->cur.data()[11], 0x30);
  for (int32_t i : {2, 3, 8}) EXPECT_EQ(colourof(*v.v, 0, i), 0) << i;
  const std::u16string r0 = rowtext(*v.v, 0);
  EXPECT_EQ(r0.substr(35, 8), u"----DA--");
  EXPECT_EQ(r0[13], u'>');
  // The deleted long-name entry: "x" and order 0.
  const std::u16string r1 = rowtext(*v.v, 1);
  EXPECT_EQ(r1.substr(0, 4), u" x 0");
  EXPECT_EQ(r1.substr(10, 2), u"a ");
  // Creation time: 31 seconds (30 and the +100 in the hundredths), hundredths 45.
  const std::u16string r2 = rowtext(*v.v, 2);
  EXPECT_EQ(r2.substr(64, 22), u"2021-03-04 10:20:31.45");
  // Editing the hundredths keeps the odd second.
  ASSERT_TRUE(v->_vSetFocus(test::portowner(), 2, 0, kTrackMargin, 24, 0));
  test::type(*v.v, u"07");
  test::key(*v.v, kKeyTab);
  EXPECT_EQ(v->cur.data()[64 + 0x0D], 107);
  EXPECT_EQ(rowtext(*v.v, 2).substr(64, 22), u"2021-03-04 10:20:31.07");
  // Editing the seconds to an even value drops the +100.
  ASSERT_TRUE(v->_vSetFocus(test::portowner(), 2, 0, kTrackMargin, 23, 0));
  test::type(*v.v, u"44");
  test::key(*v.v, kKeyTab);
  EXPECT_EQ(v->cur.data()[64 + 0x0D], 7);
  EXPECT_EQ(rowtext(*v.v, 2).substr(64, 22), u"2021-03-04 10:20:44.07");
  dev_resetchanges(dev.get());
}

TEST(FatDir, LongNameOrderAndCharacters) {
  // A long-name entry of order 0x41 (last, 1) holding "ab" and the 0xFFFF padding.
  uint8_t e[32];
  std::memset(e, 0xFF, 32);
  e[0] = 0x41;
  e[11] = 0x0F;
  e[12] = 0;
  e[13] = 0x77;
  e[1] = 'a';
  e[2] = 0;
  e[3] = 'b';
  e[4] = 0;
  e[5] = 0;
  e[6] = 0;
  e[26] = e[27] = 0;
  uint8_t c[dircopy::kBytes];
  fatdir_decode(e, c);
  EXPECT_EQ(c[dircopy::kLfnState], '.');
  EXPECT_EQ(c[dircopy::kLfnOrder], 1);
  // A new name of three characters: the terminator and 0xFFFF after it.
  uint8_t v[kItemValueBuf] = {};
  v[0] = 'x';
  v[2] = 'y';
  v[4] = 'z';
  ASSERT_TRUE(fatdir_store(e, 2, v));
  EXPECT_EQ(e[5], 'z');
  EXPECT_EQ(e[7], 0);
  EXPECT_EQ(e[8], 0);
  EXPECT_EQ(e[9], 0xFF);
  EXPECT_EQ(e[31], 0xFF);
  // The order number keeps bit 0x40; a deleted entry takes 0 as no change.
  v[0] = 40;
  v[1] = 0;
  ASSERT_TRUE(fatdir_store(e, 1, v));
  EXPECT_EQ(e[0], 0x40 | 31);
  e[0] = 0xE5;
  v[0] = 0;
  ASSERT_TRUE(fatdir_store(e, 1, v));
  EXPECT_EQ(e[0], 0xE5);
  v[0] = 3;
  ASSERT_TRUE(fatdir_store(e, 1, v));
  EXPECT_EQ(e[0], 3);
}

// ---- Real images ----

class FatImages : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!test::havetool("mkfs.fat") || !test::havetool("mcopy") || !test::havetool("fls") ||
        !test::havetool("istat"))
      GTEST_SKIP() << "no dosfstools, mtools or sleuthkit";
  }
  std::string sh(const std::string& cmd) {
    return test::capture("MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 " + cmd + " 2>/dev/null");
  }
  test::ScratchDir dir;
};

struct bootinfo {
  uint32_t bps, spc, reserved, nfats, rootentries, fatsize, rootcluster;
  uint32_t rootsectors() const { return (rootentries * 32 + bps - 1) / bps; }
  uint32_t rootstart() const { return reserved + nfats * fatsize; }
  uint32_t datastart() const { return rootstart() + rootsectors(); }
};

bootinfo readboot(device* dev) {
  const std::vector<uint8_t> b = test::readat(dev, 0, 512);
  auto u16 = [&](int o) { return uint32_t(b[size_t(o)] | b[size_t(o) + 1] << 8); };
  auto u32 = [&](int o) { return u16(o) | u16(o + 2) << 16; };
  bootinfo i{u16(11), b[13], u16(14), b[16], u16(17), u16(22), 0};
  if (i.fatsize == 0) {
    i.fatsize = u32(36);
    i.rootcluster = u32(44);
  }
  return i;
}

// The clusters of an inode from istat's sector list.
std::vector<uint32_t> istatclusters(const std::string& out, const bootinfo& b) {
  std::vector<uint32_t> clusters;
  const size_t at = out.find("Sectors:");
  if (at == std::string::npos) return clusters;
  std::istringstream in(out.substr(at + 8));
  int64_t s;
  while (in >> s) {
    if (s <= 0) continue;
    const uint32_t c = uint32_t((s - b.datastart()) / b.spc + 2);
    if (clusters.empty() || clusters.back() != c) clusters.push_back(c);
  }
  return clusters;
}

struct shown {
  std::string name;
  uint32_t size = 0, cluster = 0;
  bool dir = false;
};

TEST_P(FatImages, DirectoryAndTableAgainstSleuthkit) {
  const int type = GetParam();
  const std::string img = dir.file("fat.img");
  const std::string file = dir.file("chunk.bin");
  ASSERT_EQ(std::system(("head -c 3000 /dev/urandom > " + file +
                         " && head -c 20000 /dev/urandom > " + dir.file("big.bin"))
                            .c_str()),
            0);
  const std::string size = type == 32 ? "40M" : type == 16 ? "20M" : "2M";
  sh("truncate -s " + size + " " + img + " && mkfs.fat -F " + std::to_string(type) + " -s 1 " +
     img);
  const std::string m = " -i " + img + " ";
  sh("mcopy" + m + file + " '::Long File Name Number One.txt'");
  sh("mcopy" + m + file + " '::Résumé ß.txt'");
  sh("mcopy" + m + file + " '::gone with the wind.txt'");
  sh("mcopy" + m + file + " ::keep.txt");
  sh("mmd" + m + "::SUBDIR");
  sh("mdel" + m + "'::gone with the wind.txt'");
  // FAT32: forget the next-free hint so that the freed clusters are used again.
  if (type == 32)
    sh("printf '\\377\\377\\377\\377' | dd of=" + img + " bs=1 seek=1004 conv=notrunc");
  sh("mcopy" + m + dir.file("big.bin") + " '::fragmented file.bin'");
  sh("mcopy" + m + file + " '::a lost long name.txt'");
  sh("mdel" + m + "'::a lost long name.txt'");
  devhandle dev = test::openimage(img);
  ASSERT_TRUE(dev);
  const bootinfo b = readboot(dev.get());
  ASSERT_EQ(b.bps, 512u);
  // The root directory's first sector.
  const int64_t root =
      type == 32 ? b.datastart() + int64_t(b.rootcluster - 2) * b.spc : b.rootstart();
  Typed<TDirViewer> v(dev.get(), kViewFatDir, root);
  std::vector<shown> entries;
  std::u16string longname;
  int deletedlong = 0;
  for (int32_t line = 0; line < 16; line++) {
    const std::u16string r = rowtext(*v.v, line);
    if (v->items_per_line(v->cur, line) == 13) {
      if (r.size() > 1 && r[1] == u'x') {
        deletedlong++;
        EXPECT_EQ(r.substr(2, 2), u" 0");
        continue;
      }
      std::u16string part = r.size() > 10 ? r.substr(10, 13) : u"";
      while (!part.empty() && part.back() == u' ') part.pop_back();
      longname = part + longname;
      continue;
    }
    const uint8_t* e = TDirViewer::entryof(v->cur, line);
    if (e[0] == 0) break;
    if (e[0] == 0xE5 || (e[11] & 0x08)) {
      longname.clear();
      continue;
    }
    shown s;
    // Names compare without case: fls shows an 8.3 name as its case flags say.
    std::string ext = trim(utf8(r.substr(10, 3)));
    s.name = trim(utf8(r.substr(1, 8))) + (ext.empty() ? "" : "." + ext);
    if (!longname.empty()) s.name = utf8(longname);
    s.name = lower(s.name);
    s.size = uint32_t(std::stoul(trim(utf8(r.substr(14, 10)))));
    s.cluster = uint32_t(std::stoul(trim(utf8(r.substr(25, 9)))));
    s.dir = r[39] == u'D';
    EXPECT_EQ(r[13], s.dir ? u'>' : u' ');
    entries.push_back(s);
    longname.clear();
  }
  EXPECT_GE(deletedlong, 1);
  // fls names the same live entries; istat gives their sizes and first clusters.
  std::istringstream fls(sh("fls -p " + img));
  std::string line;
  std::map<std::string, std::string> inodes;
  while (std::getline(fls, line)) {
    if (line.find(" * ") != std::string::npos || line[0] == 'v' || line[0] == 'V') continue;
    const size_t colon = line.find(':'), tab = line.find('\t');
    if (colon == std::string::npos || tab == std::string::npos) continue;
    inodes[lower(line.substr(tab + 1))] = line.substr(4, colon - 4);
  }
  ASSERT_EQ(entries.size(), inodes.size());
  std::vector<uint32_t> fragchain;
  for (const shown& s : entries) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(inodes.count(s.name));
    const std::string st = sh("istat " + img + " " + inodes[s.name]);
    const std::vector<uint32_t> clusters = istatclusters(st, b);
    ASSERT_FALSE(clusters.empty());
    EXPECT_EQ(s.cluster, clusters.front());
    if (!s.dir) {
      EXPECT_NE(st.find("Size: " + std::to_string(s.size) + "\n"), std::string::npos);
    }
    if (s.name == "fragmented file.bin") fragchain = clusters;
  }
  // The table along the fragmented file follows istat's cluster list.
  ASSERT_GE(fragchain.size(), 3u);
  const viewt table = type == 12 ? kViewFat12 : type == 16 ? kViewFat16 : kViewFat32;
  Typed<TFATViewer> t(dev.get(), table, 0, 120, 40, int64_t(b.reserved) * 512,
                      int64_t(b.fatsize) * 512);
  auto focus = [&](uint32_t c) {
    int64_t r = 0;
    while (t->_get_rec_startcluster(512, r + 1) <= c) r++;
    const int32_t k = int32_t(c - t->_get_rec_startcluster(512, r));
    EXPECT_TRUE(t->_vSetFocus(test::portowner(), 0, 0, kTrackMargin, 0, r));
    const int32_t per = t->itemsperline;
    EXPECT_TRUE(t->_vSetFocus(test::portowner(), k / per, 0, kTrackMargin, k % per, r));
    EXPECT_EQ(t->curcluster, int64_t(c));
    return std::make_pair(k / per, k % per);
  };
  bool jumped = false;
  for (size_t i = 0; i < fragchain.size(); i++) {
    const auto [l, k] = focus(fragchain[i]);
    const std::string under = celltext(*t.v, l, k);
    const std::string want = i + 1 < fragchain.size() ? std::to_string(fragchain[i + 1]) : "";
    if (!want.empty())
      EXPECT_EQ(under, want) << "cluster " << fragchain[i];
    else
      EXPECT_GE(std::stoul(under), type == 12 ? 0xFF8u : type == 16 ? 0xFFF8u : 0x0FFFFFF8u);
    // Away from the cursor: "[=]" when the chain goes on in the next cluster.
    if (!want.empty() && fragchain[i + 1] == fragchain[i] + 1) {
      focus(fragchain[i + 1]);
      EXPECT_EQ(celltext(*t.v, l, k), "[=]");
    } else if (!want.empty()) {
      jumped = true;
    }
  }
  EXPECT_TRUE(jumped) << "the file is not fragmented";
  // "E" on a middle entry, applied: istat sees the chain end there.
  const uint32_t middle = fragchain[fragchain.size() / 2];
  focus(middle);
  t->_SetEditMode(test::portowner(), true);
  test::key(*t.v, 0, u'E');
  bool notfinished = false;
  test::FakeUi ui;
  ASSERT_TRUE(dev_applymodified(dev.get(), nullptr, false, notfinished));
  _clear_drive_object(t->dd);
  t.v.reset();
  _clear_drive_object(v->dd);
  v.v.reset();
  dev.reset();
  const std::vector<uint32_t> after =
      istatclusters(sh("istat " + img + " " + inodes["fragmented file.bin"]), b);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), middle);
}

INSTANTIATE_TEST_SUITE_P(Types, FatImages, ::testing::Values(12, 16, 32));

}  // namespace
}  // namespace vorn
