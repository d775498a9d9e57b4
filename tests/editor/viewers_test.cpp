// The sector views: the hex and text viewer (layout, typing, undo of a byte, switching), the
// boot-sector viewer and the partition-table viewer on images made by mkfs.fat, mkntfs, sfdisk
// and sgdisk against fsstat, minfo, sfdisk and sgdisk, and their marks and Enter targets.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../devices/devjournal_support.h"
#include "../support/testcmd.h"
#include "editor/bootview.h"
#include "editor/diskobj.h"
#include "editor/editcfg.h"
#include "editor/partview.h"
#include "editor/textexport.h"
#include "editor/textview.h"
#include "foundation/_utf8.h"
#include "foundation/u_crc32.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

using test::PostHost;
using test::Typed;
using test::Viewed;

std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

// The rows of a view drawn into a port of the given size.
std::vector<std::string> rows(TSpecViewer& v, test::FakePort& port) {
  test::RecordDC dc = test::draw(v, port);
  std::vector<std::string> out;
  for (int32_t y = 0; y < port.rows; y++) out.push_back(narrow(dc.text(y)));
  return out;
}

// The text from column `col` of the first row whose text contains `label`.
std::string valueof(const std::vector<std::string>& r, const std::string& label, size_t col = 25) {
  for (const std::string& s : r)
    if (s.find(label) != std::string::npos && s.size() > col) {
      std::string v = s.substr(col);
      // Values Enter can follow end in "<".
      while (!v.empty() && (v.back() == ' ' || v.back() == '<')) v.pop_back();
      return v;
    }
  return "<missing " + label + ">";
}


// ---- Hex and text viewer ----

TEST(TextViewer, LayoutFollowsWidthAndSettings) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(4096, 0x41));
  struct Case {
    int32_t width, cols, group;
    int32_t bytes;
  } cases[] = {{400, 16, 8, 16}, {400, 0, 8, 64}, {80, 16, 8, 16}, {60, 16, 8, 16}, {40, 16, 8, 8}, {40, 0, 8, 8}};
  const int32_t savedcols = editorhexcolsnum, savedgroup = editorhexgroupsize;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    editorhexcolsnum = c.cols;
    editorhexgroupsize = c.group;
    Typed<TTextViewer> v(dev.get(), kViewHex, 0, c.width);
    EXPECT_EQ(v->bytesperline, c.bytes);
    EXPECT_EQ(v->offsetwidth, 9u);
  }
  editorhexcolsnum = savedcols;
  editorhexgroupsize = savedgroup;
}

TEST(TextViewer, OffsetColumnOfAnObjectOver4GiB) {
  test::ScratchDir dir;
  const std::string img = dir.file("big.img");
  ASSERT_EQ(std::system(("truncate -s 5G " + img).c_str()), 0);
  devhandle dev = test::openimage(img);
  ASSERT_TRUE(dev);
  Typed<TTextViewer> v(dev.get(), kViewHex, 9000000, 120);
  EXPECT_GE(v->offsetwidth, 10u);
  const std::vector<std::string> r = rows(*v.v, v.port);
  // 9,000,000 × 512 = 0x112A88000.
  bool found = false;
  for (const std::string& s : r) found |= s.rfind("112A88000:", 0) == 0;
  EXPECT_TRUE(found) << r[1];
}

TEST(TextViewer, TypingHexAndTextBackspaceRestores) {
  std::vector<uint8_t> data(4096);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i);
  test::DevicePtr dev = test::memdevice(data);
  Typed<TTextViewer> v(dev.get(), kViewHex, 0, 100);
  v->_SetEditMode(test::portowner(), true);
  ASSERT_TRUE(v->editmode);
  v->_vSetFocus(test::portowner(), kLineOffset, 0, kTrackMargin, 5, 0);
  test::key(*v.v, 0, u'4');
  test::key(*v.v, 0, u'1');
  EXPECT_EQ(v->cur.data()[5], 0x41);
  EXPECT_EQ(v->focusitem, 6);
  test::key(*v.v, kKeyTab);
  EXPECT_EQ(v->hexinput, 0);
  test::key(*v.v, 0, u'B');
  EXPECT_EQ(v->cur.data()[6], 0x42);
  EXPECT_EQ(v->focusitem, 7);
  // Backspace puts back the byte under the cursor as read and moves one back.
  v->_vSetFocus(test::portowner(), kLineOffset, 0, kTrackMargin, 5, 0);
  test::key(*v.v, kKeyBackspace);
  EXPECT_EQ(v->cur.data()[5], 5);
  EXPECT_EQ(v->focusitem, 4);
  EXPECT_EQ(v->cur.data()[6], 0x42);
  // Outside edit mode typing writes nothing.
  v->_SetEditMode(test::portowner(), false);
  v->_vSetFocus(test::portowner(), kLineOffset, 0, kTrackMargin, 9, 0);
  test::key(*v.v, 0, u'F');
  EXPECT_EQ(v->cur.data()[9], 9);
  dev_resetchanges(dev.get());
}

// In edit mode the caret stands on the focused byte (its hex digit, or its character in the
// text view) after every move and every typed unit, never on the offset column.
TEST(TextViewer, TheCaretFollowsTheFocusedByteWhileEditing) {
  std::vector<uint8_t> data(4096);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i);
  test::DevicePtr dev = test::memdevice(data);
  for (const viewt kind : {kViewHex, kViewText}) {
    SCOPED_TRACE(int(kind));
    Typed<TTextViewer> v(dev.get(), kind, 0, 100);
    v->_SetEditMode(test::portowner(), true);
    auto caretonfocus = [&] {
      EXPECT_TRUE(v.port.caret);
      EXPECT_GE(v.port.cx, int32_t(v->offsetwidth));
      EXPECT_EQ(v.port.cx, v->cursorcolumn());
      EXPECT_EQ(v.port.cy, v->currecline_draw_pos(v->focusline));
    };
    v->_vSetFocus(test::portowner(), kLineOffset, 0, kTrackMargin, 5, 0);
    caretonfocus();
    test::key(*v.v, 0, u'4');
    caretonfocus();
    test::key(*v.v, 0, u'1');
    caretonfocus();
    test::key(*v.v, kKeyDown);
    caretonfocus();
    v->_SetEditMode(test::portowner(), false);
    EXPECT_FALSE(v.port.caret);
    dev_resetchanges(dev.get());
  }
}

TEST(TextViewer, SwitchingKeepsTheDefault) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(2048, 0x41));
  const viewt saved = defviewtype;
  Typed<TTextViewer> v(dev.get(), kViewHex);
  EXPECT_EQ(v->OnCommand(kCmdHexText, 0), 1);
  EXPECT_EQ(viewer_viewt(v.v.get()), kViewText);
  EXPECT_EQ(defviewtype, kViewText);
  EXPECT_EQ(v->cellwidth, 1);
  EXPECT_EQ(v->OnCommand(kCmdHexText, 0), 1);
  EXPECT_EQ(viewer_viewt(v.v.get()), kViewHex);
  EXPECT_EQ(defviewtype, kViewHex);
  EXPECT_EQ(v->OnCommand(kCmdText, 0), 1);
  EXPECT_EQ(viewer_viewt(v.v.get()), kViewText);
  defviewtype = saved;
}

// ---- Boot-sector viewer ----

class BootImages : public ::testing::Test {
 protected:
  std::string run(const std::string& cmd) { return test::capture(cmd + " 2>/dev/null"); }
  test::ScratchDir dir;
};

// The value of "Key: value" in a tool's output.
std::string oracle(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  size_t from = at + key.size();
  while (from < text.size() && (text[from] == ':' || text[from] == ' ' || text[from] == '=')) from++;
  return text.substr(from, text.find('\n', from) - from);
}

TEST_F(BootImages, Fat32AgainstFsstatAndMinfo) {
  if (!test::havetool("mkfs.fat") || !test::havetool("fsstat") || !test::havetool("minfo"))
    GTEST_SKIP() << "no dosfstools, sleuthkit or mtools";
  const std::string img = dir.file("f32.img");
  ASSERT_EQ(std::system(("truncate -s 40M " + img + " && mkfs.fat -F 32 -n VORNTEST " + img +
                         " >/dev/null 2>&1").c_str()), 0);
  const std::string fs = run("fsstat " + img), mi = run("minfo -i " + img + " ::");
  devhandle dev = test::openimage(img);
  ASSERT_TRUE(dev);
  Typed<TBootViewer> v(dev.get(), kViewFat32Boot);
  std::vector<std::string> r = rows(*v.v, v.port);
  EXPECT_EQ(valueof(r, "OEM identifier"), "mkfs.fat\"");
  EXPECT_EQ(valueof(r, "Bytes per Sector"), oracle(mi, "sector size").substr(0, 3));
  EXPECT_EQ(valueof(r, "Reserved Sectors"), oracle(mi, "reserved (boot) sectors"));
  EXPECT_EQ(valueof(r, "Number of FATs"), oracle(mi, "fats"));
  EXPECT_EQ(valueof(r, "Sectors per Track"), oracle(mi, "sectors per track"));
  EXPECT_EQ(valueof(r, "Number of Heads"), oracle(mi, "heads"));
  EXPECT_EQ(valueof(r, "Root Start Cluster"), oracle(fs, "\nRoot Directory"));
  EXPECT_EQ(valueof(r, "Backup Boot Sector"), oracle(fs, "** Backup Boot Sector"));
  EXPECT_EQ(valueof(r, "FS Info Sector"), oracle(fs, "** FS Info Sector"));
  std::string id = oracle(fs, "Volume ID").substr(2);
  for (char& c : id) c = char(std::toupper(static_cast<unsigned char>(c)));
  // fsstat drops leading zeros of the random serial; the viewer shows all eight digits.
  if (id.size() < 8) id.insert(0, 8 - id.size(), '0');
  EXPECT_EQ(valueof(r, "Serial Number"), id + "h");
  EXPECT_EQ(valueof(r, "Volume Name"), "VORNTEST   \"");
  EXPECT_EQ(valueof(r, "Boot Signature"), "AA55h");
  // As view type 8 the same sector shows the FAT12/16 lines; 5747 cycles 8 to 12 and back.
  Typed<TBootViewer> f(dev.get(), kViewFatBoot);
  EXPECT_EQ(f->itemsperrec(f->cur), 20);
  r = rows(*f.v, f.port);
  EXPECT_NE(valueof(r, "Drive Number"), "");
  EXPECT_EQ(valueof(r, "Big Sectors per FAT"), "<missing Big Sectors per FAT>");
  for (viewt want : {9u, 10u, 11u, 12u, 8u}) {
    f->OnCommand(kCmdBootCycle, 0);
    EXPECT_EQ(f->viewtype(), want);
  }
}

TEST_F(BootImages, NtfsAgainstFsstat) {
  if (!test::havetool("mkntfs") || !test::havetool("fsstat")) GTEST_SKIP() << "no ntfs-3g";
  const std::string img = dir.file("ntfs.img");
  ASSERT_EQ(std::system(("truncate -s 16M " + img + " && mkntfs -F -q -Q -c 4096 " + img +
                         " >/dev/null 2>&1").c_str()), 0);
  const std::string fs = run("fsstat " + img);
  devhandle dev = test::openimage(img);
  ASSERT_TRUE(dev);
  Typed<TBootViewer> v(dev.get(), kViewNtfsBoot);
  const std::vector<std::string> r = rows(*v.v, v.port);
  EXPECT_EQ(valueof(r, "Clusters per FILE").substr(0, 3), "246");
  EXPECT_NE(valueof(r, "Clusters per FILE").find("(" + oracle(fs, "Size of MFT Entries").substr(0, 4) +
                                                 " bytes)"),
            std::string::npos);
  EXPECT_NE(valueof(r, "Clusters per INDX").find("(" + oracle(fs, "Size of Index Records").substr(0, 4) +
                                                 " bytes)"),
            std::string::npos);
  EXPECT_EQ(valueof(r, "MFT Start Cluster"), oracle(fs, "First Cluster of MFT"));
  EXPECT_EQ(valueof(r, "MFT Mirror Cluster"), oracle(fs, "First Cluster of MFT Mirror"));
  std::string serial = oracle(fs, "Volume Serial Number");
  for (char& c : serial) c = char(std::toupper(static_cast<unsigned char>(c)));
  // "Serial Number (hex)": the low half, "-", the high half.
  const std::string shown = valueof(r, "Serial Number (hex)");
  ASSERT_GE(shown.size(), 17u);
  EXPECT_EQ(shown.substr(9, 8) + shown.substr(0, 8), serial);
  EXPECT_EQ(v->items_per_line(v->cur, 19), 5);
  // Enter asks the application for the volume of this boot sector.
  PostHost host;
  EXPECT_TRUE(v->OnEnterFocused(nullptr, false));
  ASSERT_EQ(host.posted.size(), 1u);
  EXPECT_EQ(host.posted[0].first, kCmdOpenBootVolume);
  EXPECT_EQ(v.target.viewkind, kViewNtfsBoot);
  _clear_drive_object(v.target);
}

TEST(BootViewer, RecordSizesAndMarks) {
  struct Case {
    uint32_t v, bps, spc, bytes;
  } cases[] = {{0xF6, 512, 8, 1024}, {1, 512, 8, 4096}, {0x7F6, 512, 8, 0}, {0xE0, 512, 8, 0},
               {0x81, 512, 8, 0}, {2, 4096, 1, 8192}};
  for (const Case& c : cases) EXPECT_EQ(ntfs_bootrecsize(c.v, c.bps, c.spc), c.bytes) << c.v;
  // A sector with impossible values: the marked fields show colour 8.
  std::vector<uint8_t> s(4096);
  s[0x0B] = 0x00, s[0x0C] = 0x10;  // 4,096 bytes per sector on a 512-byte device
  s[0x0D] = 8;
  s[0x40] = 0xF6, s[0x41] = 0x07;  // 0x7F6
  s[0x44] = 0xF6;
  s[0x1FE] = 0x55, s[0x1FF] = 0xAA;
  test::DevicePtr dev = test::memdevice(s);
  Typed<TBootViewer> v(dev.get(), kViewNtfsBoot);
  auto colourof = [&](int32_t line) {
    itemformat it;
    EXPECT_TRUE(v->get_item_format(v->cur, line, 0, it));
    uint8_t value[kItemValueBuf] = {};
    uint16_t colour = 0;
    EXPECT_TRUE(v->get_item_data(v->cur.data(), v->cur, value, colour, it, 0, line));
    return colour;
  };
  EXPECT_EQ(colourof(1), kClrBadStatus);   // bytes per sector
  EXPECT_EQ(colourof(2), 0);               // sectors per cluster
  EXPECT_EQ(colourof(17), kClrBadStatus);  // clusters per FILE 0x7F6
  EXPECT_EQ(colourof(18), 0);              // clusters per INDX 0xF6
  EXPECT_EQ(colourof(21), 0);              // signature
  EXPECT_EQ(colourof(15), kClrBadStatus);  // MFT start cluster 0
}

// ---- Partition-table viewer ----

std::vector<uint8_t> mbrsector(std::initializer_list<std::array<uint32_t, 4>> entries) {
  std::vector<uint8_t> s(512 * 64);
  int k = 0;
  for (const auto& e : entries) {
    uint8_t* p = s.data() + 446 + 16 * k++;
    p[0] = uint8_t(e[0]);
    p[4] = uint8_t(e[1]);
    std::memcpy(p + 8, &e[2], 4);
    std::memcpy(p + 12, &e[3], 4);
  }
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

// The marks (colour) of the relative sector and the sector count of entry k (0 none).
std::pair<uint16_t, uint16_t> marks(TPartViewer& v, int k) {
  const int32_t line = 4 + k;
  std::pair<uint16_t, uint16_t> out;
  for (int32_t i = 0; i < v.items_per_line(v.cur, line); i++) {
    itemformat it;
    if (!v.get_item_format(v.cur, line, i, it)) continue;
    uint8_t value[kItemValueBuf] = {};
    uint16_t colour = 0;
    v.get_item_data(v.cur.data(), v.cur, value, colour, it, i, line);
    if (it.column == 46) out.first = colour;
    if (it.column == 57) out.second = colour;
  }
  return out;
}

TEST(PartViewer, OverlapMarksAndProtectiveEntry) {
  // 0 and 1 overlap partly, 2 lies inside 0, 3 touches 1.
  test::DevicePtr dev = test::memdevice(mbrsector({{0x80, 0x07, 100, 200},
                                                    {0x00, 0x83, 250, 100},
                                                    {0x00, 0x83, 120, 20},
                                                    {0x80, 0x0C, 350, 10}}));
  Typed<TPartViewer> v(dev.get(), kViewMbr);
  EXPECT_EQ(marks(*v.v, 0), (std::pair<uint16_t, uint16_t>{0, kClrBadStatus}));
  EXPECT_EQ(marks(*v.v, 1), (std::pair<uint16_t, uint16_t>{kClrBadStatus, 0}));
  EXPECT_EQ(marks(*v.v, 2), (std::pair<uint16_t, uint16_t>{kClrBadStatus, kClrBadStatus}));
  EXPECT_EQ(marks(*v.v, 3), (std::pair<uint16_t, uint16_t>{0, 0}));
  // Both active flags are marked.
  itemformat it;
  ASSERT_TRUE(v->get_item_format(v->cur, 4, 0, it));
  uint8_t value[kItemValueBuf];
  uint16_t colour = 0;
  v->get_item_data(v->cur.data(), v->cur, value, colour, it, 0, 4);
  EXPECT_EQ(colour, kClrBadStatus);
  const int32_t full = v->items_per_line(v->cur, 4);
  EXPECT_EQ(full, 18);

  test::DevicePtr gpt = test::memdevice(mbrsector({{0, 0xEE, 1, 0xFFFFFFFF}}));
  Typed<TPartViewer> p(gpt.get(), kViewMbr);
  EXPECT_EQ(p->items_per_line(p->cur, 4), 17);  // no size item
  const std::vector<std::string> r = rows(*p.v, p.port);
  EXPECT_NE(r[5].find("4294967295"), std::string::npos) << r[5];
}

class PartImages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::havetool("sfdisk") || !test::havetool("sgdisk")) GTEST_SKIP() << "no fdisk or gdisk";
  }
  std::string run(const std::string& cmd) { return test::capture(cmd + " 2>/dev/null"); }
  test::ScratchDir dir;
};

TEST_F(PartImages, MbrLinesEqualSfdisk) {
  const std::string img = dir.file("mbr.img");
  ASSERT_EQ(std::system(("truncate -s 32M " + img + " && printf 'label: dos\\nstart=2048, size=8192, "
                         "type=7, bootable\\nstart=10240, size=16384, type=83\\nstart=26624, type=5\\n"
                         "size=4096, type=c\\n' | sfdisk -q " + img + " >/dev/null").c_str()), 0);
  const std::string dump = run("sfdisk -d " + img);
  devhandle dev = test::openimage(img);
  ASSERT_TRUE(dev);
  Typed<TPartViewer> v(dev.get(), kViewMbr);
  const std::vector<std::string> r = rows(*v.v, v.port);
  // Entry lines are rows 5 to 8 (row 0 is the caption).
  std::istringstream in(dump);
  int k = 0;
  for (std::string l; std::getline(in, l);) {
    if (l.find(" : start=") == std::string::npos) continue;
    unsigned long start = 0, size = 0;
    char type[8] = {};
    ASSERT_EQ(std::sscanf(l.c_str() + l.find("start="), "start= %lu, size= %lu, type=%7[0-9a-f]",
                          &start, &size, type), 3) << l;
    if (k == 3) break;  // the logical partition lives in the extended chain
    const std::string& row = r[size_t(5 + k)];
    SCOPED_TRACE(row);
    EXPECT_EQ(std::stoul(row.substr(46, 10)), start);
    EXPECT_EQ(std::stoul(row.substr(57, 10)), size);
    EXPECT_EQ(std::stoul(row.substr(5, 2), nullptr, 16), std::stoul(type, nullptr, 16));
    EXPECT_EQ(row.substr(1, 3), l.find("bootable") != std::string::npos ? "80h" : "00h");
    k++;
  }
  EXPECT_EQ(k, 3);
  // Enter on the extended entry opens its table as view 7 at its start; on the NTFS entry the
  // boot sector's view.
  part_editorpos t;
  ASSERT_TRUE(v->entertarget(6, t));
  EXPECT_EQ(t.sector, 26624);
  EXPECT_EQ(t.viewtype, int32_t(kViewMbr));
  ASSERT_TRUE(v->entertarget(5, t));
  EXPECT_EQ(t.sector, 10240);
  EXPECT_EQ(t.viewtype, int32_t(kViewExtSuper));
  EXPECT_EQ(t.addofs, 1024);
  EXPECT_FALSE(v->entertarget(7, t));  // unused entry
  // In the extended table, the link entry is relative to the extended partition's start.
  Typed<TPartViewer> e(dev.get(), kViewMbr, 26624);
  ASSERT_TRUE(e->entertarget(4, t));
  EXPECT_EQ(t.viewtype, int32_t(kViewFat32Boot));
  EXPECT_EQ(get_extendedpartition(dev.get(), 26624LL * 512), 26624);
  EXPECT_EQ(get_extendedpartition(dev.get(), 2048LL * 512), -1);
}

TEST_F(PartImages, GptHeaderAgainstSgdiskAndTheCrcKey) {
  const std::string img = dir.file("gpt.img");
  ASSERT_EQ(std::system(("truncate -s 16M " + img + " && sgdisk -n 1:2048:+4M -t 1:8300 -c 1:data " +
                         img + " >/dev/null").c_str()), 0);
  // Spoil one byte of the primary header's CRC.
  ASSERT_EQ(std::system(("printf '\\x00' | dd of=" + img +
                         " bs=1 seek=528 conv=notrunc status=none").c_str()), 0);
  devhandle dev = test::openimage(img);
  ASSERT_TRUE(dev);
  Typed<TPartViewer> v(dev.get(), kViewGpt, 1);
  ASSERT_EQ(v->layoutof(v->cur), 1);
  const std::string info = run("sgdisk -p " + img);
  std::vector<std::string> r = rows(*v.v, v.port);
  EXPECT_EQ(valueof(r, "Current LBA:", 29), "1");
  EXPECT_EQ(valueof(r, "Backup LBA:", 29), "32767");
  EXPECT_EQ(valueof(r, "Entries Number:", 29), "128");
  EXPECT_NE(info.find("First usable sector is " + valueof(r, "First Use LBA:", 29)), std::string::npos);
  EXPECT_NE(info.find("last usable sector is " + valueof(r, "Last Use LBA:", 29)), std::string::npos);
  // The entries CRC is computed from the array and equals the stored one.
  EXPECT_EQ(v->entriescrc, uint32_t(v->cur.data()[88] | v->cur.data()[89] << 8 |
                                    v->cur.data()[90] << 16 | uint32_t(v->cur.data()[91]) << 24));
  // Enter on "Backup LBA" opens the backup as view 6, on "Start Entry LBA" the array.
  part_editorpos t;
  ASSERT_TRUE(v->entertarget(6, t));
  EXPECT_EQ(t.sector, 32767);
  EXPECT_EQ(t.viewtype, int32_t(kViewGptCopy));
  EXPECT_EQ(t.addofs, 32);
  ASSERT_TRUE(v->entertarget(10, t));
  EXPECT_EQ(t.sector, 2);
  // On the backup header, "Current LBA" opens itself as view 6, "Backup LBA" the primary as 5.
  Typed<TPartViewer> b(dev.get(), kViewGptCopy, 32767);
  ASSERT_EQ(b->layoutof(b->cur), 1);
  ASSERT_TRUE(b->entertarget(5, t));
  EXPECT_EQ(t.viewtype, int32_t(kViewGptCopy));
  EXPECT_EQ(t.sector, 32767);
  ASSERT_TRUE(b->entertarget(6, t));
  EXPECT_EQ(t.viewtype, int32_t(kViewGpt));
  EXPECT_EQ(t.sector, 1);
  // The entries record: the first entry's lines against sgdisk -i.
  Typed<TPartViewer> e(dev.get(), kViewGpt, 2);
  ASSERT_EQ(e->layoutof(e->cur), 2);
  EXPECT_EQ(e->itemsperrec(e->cur), 28);
  EXPECT_FALSE(e->islineselectable(7));
  const std::string one = run("sgdisk -i 1 " + img);
  r = rows(*e.v, e.port);
  EXPECT_EQ(valueof(r, "First LBA:", 29), "2048");
  EXPECT_NE(one.find("Last sector: " + valueof(r, "Last LBA:", 29)), std::string::npos);
  std::string guid = oracle(one, "Partition unique GUID");
  EXPECT_EQ(valueof(r, "Uniq. GUID:", 29), guid);
  EXPECT_EQ(valueof(r, "Label:", 29).substr(0, 4), "data");

  // "=" on the header CRC line writes the right CRC into the journal; sgdisk is satisfied
  // with the bytes the journal would write.
  itemformat it;
  uint8_t value[kItemValueBuf];
  uint16_t colour = 0;
  ASSERT_TRUE(v->get_item_format(v->cur, 3, 1, it));
  v->get_item_data(v->cur.data(), v->cur, value, colour, it, 1, 3);
  EXPECT_EQ(colour, kClrBadStatus);
  v->_SetEditMode(test::portowner(), true);
  v->_vSetFocus(test::portowner(), 3, 0, kTrackMargin, 0, 1);
  test::key(*v.v, 0x0D00, u'=');
  colour = 0;
  v->get_item_data(v->cur.data(), v->cur, value, colour, it, 1, 3);
  EXPECT_EQ(colour, 0);
  const std::vector<uint8_t> fixed = test::readat(dev.get(), 512, 512);
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(512);
    f.write(reinterpret_cast<const char*>(fixed.data()), 512);
  }
  int status = -1;
  const std::string verify = test::capture("sgdisk -v " + img + " 2>&1", &status);
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
  dev_resetchanges(dev.get());
}

TEST(PartViewer, FourKiBSectorsHold32EntriesARecord) {
  std::vector<uint8_t> d(4096 * 8);
  std::memcpy(d.data() + 4096, "EFI PART", 8);
  d[4096 + 12] = 92;
  test::DevicePtr dev = test::memdevice(d, 4096);
  Typed<TPartViewer> v(dev.get(), kViewGpt, 2);
  EXPECT_EQ(v->layoutof(v->cur), 2);
  EXPECT_EQ(v->itemsperrec(v->cur), 224);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Offset and bytes of every dump line of a text ("OFFSET: hh hh ...").
std::vector<std::pair<uint64_t, std::vector<int>>> dumplines(const std::string& text) {
  std::vector<std::pair<uint64_t, std::vector<int>>> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    const size_t colon = l.find(':');
    if (colon == 0 || colon == std::string::npos || colon > 16) continue;
    if (l.find_first_not_of("0123456789abcdefABCDEF") != colon) continue;
    std::pair<uint64_t, std::vector<int>> d{std::stoull(l.substr(0, colon), nullptr, 16), {}};
    size_t at = colon + 1;
    while (d.second.size() < 16) {
      while (at < l.size() && l[at] == ' ') at++;
      if (at + 2 > l.size() || !std::isxdigit(static_cast<unsigned char>(l[at])) ||
          !std::isxdigit(static_cast<unsigned char>(l[at + 1])) ||
          (at + 2 < l.size() && l[at + 2] != ' '))
        break;
      d.second.push_back(std::stoi(l.substr(at, 2), nullptr, 16));
      at += 2;
    }
    out.push_back(std::move(d));
  }
  return out;
}

TEST(TextViewer, ExportedRangeEqualsXxd) {
  if (!test::havetool("xxd")) GTEST_SKIP() << "no xxd";
  test::ScratchDir dir;
  const std::string img = dir.file("bytes.img");
  {
    std::ofstream f(img, std::ios::binary);
    for (int i = 0; i < 8 * 512; i++) f.put(char((i * 37 + i / 7) & 0xFF));
  }
  devhandle dev = test::openimage(img);
  ASSERT_TRUE(dev);
  const int32_t saved = editorhexcolsnum;
  editorhexcolsnum = 16;
  Typed<TTextViewer> v(dev.get(), kViewHex, 0, 100);
  TCDCTextFile dc(1 << 20, -1);
  exportrec e;
  e.viewer = v.v.get();
  e.dc = &dc;
  e.first = 2;
  e.last = 4;
  diskview_exporttotext_threadfunc(intptr_t(&e));
  editorhexcolsnum = saved;
  EXPECT_FALSE(e.aborted);
  const auto mine = dumplines(dc.text());
  const auto theirs = dumplines(test::capture("xxd -g1 -c16 -s 1024 -l 1536 " + img));
  ASSERT_EQ(mine.size(), 96u);
  EXPECT_EQ(mine, theirs);
}

}  // namespace
}  // namespace vorn
