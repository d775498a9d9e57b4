// The partition-table viewer: the three layouts, the computed values and marks, CHS editing,
// the two GPT CRCs and the targets of Enter.
#include "editor/partview.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "foundation/u_crc32.h"
#include "partitions/partboot.h"
#include "partitions/partnames.h"

namespace vorn {
namespace {

// Shows a partition table, a GPT header or GPT entries as lines of captions and values, all drawn
// from three tables built once. For a given record, layoutof picks the table, and the base
// viewer's line, item and drawing methods are overridden where a value is computed, marked or
// split out of shared bits. A per-item tag links a place in the table to that special handling.
// When the current record changes, OnChangeRecord hashes the entry array into entriescrc, which
// the drawing, the marks and the '=' key then use. Enter turns the focused field into a device
// sector and a view type and posts them for opening.
constexpr uint16_t kKeyEquals = 0x0D00;
constexpr int kStrPartTable = 2020;
constexpr uint32_t kHelpFollow = 1849;
constexpr uint16_t kAttrWrong = kClrBadStatus, kAttrUnused = 10;
// kEntLines has to equal the number of lines pushed into layout 2, because line numbers are
// divided by it to find the entry and the field.
constexpr int32_t kEntLines = 7, kEntBytes = 128;
constexpr int32_t kMbrEntry0 = 446, kMbrSig = 510;
constexpr int32_t kHdrSizeMin = 20;  // the CRC field must lie inside the hashed header

// What an item stands for, where the viewer computes or checks it.
enum tag : uint8_t {
  kTNone, kTBoot, kTSysId, kTFirstCyl, kTFirstHead, kTFirstSec, kTLastCyl, kTLastHead,
  kTLastSec, kTRel, kTNum, kTSize, kTSig, kTHdrCrc, kTHdrCrcCalc, kTEntCrc, kTEntCrcCalc,
};

// A table item with its tag. The base viewer gets the itemformat alone; the tag stays here and is
// found again through tagat by line and index.
struct pitem {
  itemformat f;
  tag t = kTNone;
};

// One screen layout. The desc entries point into the buffers of formats, so neither may change
// after finish. A group of 0 means the lines describe the record once; otherwise it is the number
// of record bytes one run of the lines covers.
struct layout {
  std::vector<std::vector<pitem>> lines;
  std::vector<std::vector<itemformat>> formats;
  std::vector<linedesc> desc;
  int32_t group = 0;
};

// Keeps the pointer, not a copy of the text, so the text must live as long as the tables: a
// literal or a result of placed.
pitem cap(const char16_t* text, int32_t column) {
  pitem p;
  p.f.kind = kItemLabel;
  p.f.format = text;
  p.f.column = column;
  p.f.width = int32_t(std::char_traits<char16_t>::length(text));
  return p;
}

// The size is in record bytes and the width in screen columns. Items without a tag take the base
// viewer's way for reading and storing.
pitem val(int32_t offset, int32_t size, const char16_t* format, int32_t column, int32_t width,
          tag t = kTNone, int32_t kind = kItemData) {
  pitem p;
  p.f.kind = kind;
  p.f.offset = offset;
  p.f.size = size;
  p.f.format = format;
  p.f.column = column;
  p.f.width = width;
  p.t = t;
  return p;
}

// Texts placed at columns into one caption starting at column `from`.
const char16_t* placed(std::initializer_list<std::pair<int32_t, const char16_t*>> parts,
                       int32_t from) {
  // The strings are static because the captions in the tables keep pointing at their characters.
  static std::vector<std::u16string> keep;
  std::u16string s;
  for (const auto& [col, text] : parts) {
    const size_t at = size_t(col - from);
    if (s.size() < at) s.resize(at, u' ');
    s += text;
  }
  // Reserving first keeps the earlier strings where they are: growing the vector would move them
  // and could leave the pointers already handed out dangling. This holds for up to eight captions,
  // so raise the number before adding more.
  keep.reserve(8);
  keep.push_back(s);
  return keep.back().c_str();
}

// Draws 36 columns, 29 to 64. The first three groups are little-endian numbers of 4, 2 and 2
// bytes, while the last 2 and 6 bytes are written byte by byte in disk order, which is the usual
// GUID notation.
void guid(std::vector<pitem>& line, int32_t offset) {
  line.push_back(val(offset, 4, u"%08X", 29, 8));
  line.push_back(cap(u"-", 37));
  line.push_back(val(offset + 4, 2, u"%04hX", 38, 4));
  line.push_back(cap(u"-", 42));
  line.push_back(val(offset + 6, 2, u"%04hX", 43, 4));
  line.push_back(cap(u"-", 47));
  line.push_back(val(offset + 8, 2, u"%.2cX", 48, 4));
  line.push_back(cap(u"-", 52));
  line.push_back(val(offset + 10, 6, u"%.6cX", 53, 12));
}

// Call it once per layout, after its last line is pushed. It strips the tags into plain format
// arrays in the same order, so an item index means the same in lines and in formats.
void finish(layout& l) {
  for (const auto& line : l.lines) {
    std::vector<itemformat> f;
    for (const pitem& p : line) f.push_back(p.f);
    l.formats.push_back(std::move(f));
  }
  for (const auto& f : l.formats) l.desc.push_back(linedesc{int32_t(f.size()), f.data()});
}

// The tables are built at the first call and shared by all viewers, so they must be treated as
// constant. Other methods use fixed line numbers (4 to 7 in layout 0; 3, 5, 6, 10 and 13 in layout
// 1), so inserting a line means changing those too.
const layout* layouts() {
  static const layout* built = [] {
    static layout l[3];
    // 0: the partition table.
    {
      auto& ls = l[0].lines;
      ls.push_back({cap(u"Disk identifier (Windows):", 1)});
      ls.push_back({val(440, 4, u"%08X", 1, 8), cap(u"h", 9)});
      ls.push_back({cap(placed({{1, u"Boot"}, {6, u"System ID"}, {19, u":"}, {23, u"First"},
                                {32, u":"}, {37, u"Last"}, {45, u":"}, {46, u"Relative"},
                                {56, u":"}, {57, u"Number of"}, {67, u":"}},
                               1),
                        1)});
      ls.push_back({cap(placed({{1, u"Flag"}, {19, u":"}, {20, u"Cyl"}, {24, u"Head"},
                                {29, u"Sec"}, {32, u":"}},
                               1),
                        1),
                    cap(placed({{33, u"Cyl"}, {37, u"Head"}, {42, u"Sec"}, {45, u":"},
                                {48, u"Sector"}, {56, u":"}, {58, u"Sectors"}, {67, u":"}},
                               33),
                        33)});
      for (int k = 0; k < 4; k++) {
        const int32_t e = kMbrEntry0;  // moved per entry line by get_item_format
        // Cylinder and sector are two items on the same 2-byte word, told apart by their tags. The
        // size comes last so that items_per_line can drop it by lowering the count.
        ls.push_back({val(e, 1, u"%02hX", 1, 2, kTBoot), cap(u"h", 3),
                      val(e + 4, 1, u"%02hX", 5, 2, kTSysId), cap(u"h", 7), cap(u":", 19),
                      val(e + 2, 2, u"%4hu", 20, 4, kTFirstCyl),
                      val(e + 1, 1, u"%3hu", 25, 3, kTFirstHead),
                      val(e + 2, 2, u"%2hu", 29, 2, kTFirstSec), cap(u":", 32),
                      val(e + 6, 2, u"%4hu", 33, 4, kTLastCyl),
                      val(e + 5, 1, u"%3hu", 38, 3, kTLastHead),
                      val(e + 6, 2, u"%2hu", 42, 2, kTLastSec), cap(u":", 45),
                      val(e + 8, 4, u"%10u", 46, 10, kTRel), cap(u":", 56),
                      val(e + 12, 4, u"%10u", 57, 10, kTNum), cap(u":", 67),
                      val(e + 8, 8, u"%9IV", 68, 11, kTSize, kItemReadOnly)});
      }
      ls.push_back({cap(u"MBR signature (0xAA55):", 1)});
      ls.push_back({val(kMbrSig, 2, u"%04hX", 1, 4, kTSig), cap(u"h", 5)});
      finish(l[0]);
    }
    // 1: the GPT header.
    {
      auto& ls = l[1].lines;
      auto u64 = [](const char16_t* label, int32_t offset) {
        return std::vector<pitem>{cap(label, 1), val(offset, 8, u"%I", 29, 20)};
      };
      ls.push_back({cap(u"GPT Signature (\"EFI PART\"):\"", 1), val(0, 8, u"%-8c", 29, 8),
                    cap(u"\"", 37)});
      // The major half lies in the upper word, so offset 10 is shown before offset 8: bytes 00 00
      // 01 00 read as 0001.0000h.
      ls.push_back({cap(u"Revision:", 1), val(10, 2, u"%04X", 29, 4), cap(u".", 33),
                    val(8, 2, u"%04X", 34, 4), cap(u"h", 38)});
      ls.push_back({cap(u"Header Size (92):", 1), val(12, 4, u"%u", 29, 10)});
      // Both CRC items name offset 16, but the tag of the second makes get_item_data put the
      // computed value there instead of the stored one.
      ls.push_back({cap(u"Header CRC32:", 1), val(16, 4, u"%08X", 29, 8, kTHdrCrc), cap(u"h", 37),
                    val(16, 4, u"%08X", 49, 8, kTHdrCrcCalc, kItemReadOnly)});
      ls.push_back({cap(u"Reserved:", 1), val(20, 4, u"%08X", 29, 8), cap(u"h", 37)});
      ls.push_back(u64(u"Current LBA:", 24));
      ls.push_back(u64(u"Backup LBA:", 32));
      ls.push_back(u64(u"First Use LBA:", 40));
      ls.push_back(u64(u"Last Use LBA:", 48));
      std::vector<pitem> g{cap(u"Disk GUID:", 1)};
      guid(g, 56);
      ls.push_back(g);
      ls.push_back(u64(u"Start Entry LBA:", 72));
      ls.push_back({cap(u"Entries Number:", 1), val(80, 4, u"%u", 29, 10)});
      ls.push_back({cap(u"Entry Size (128):", 1), val(84, 4, u"%u", 29, 10)});
      // The computed CRC must remain the last item here, since items_per_line hides it by cutting
      // one item off the end.
      ls.push_back({cap(u"Entries CRC32:", 1), val(88, 4, u"%08X", 29, 8, kTEntCrc), cap(u"h", 37),
                    val(88, 4, u"%08X", 49, 8, kTEntCrcCalc, kItemReadOnly)});
      finish(l[1]);
    }
    // 2: GPT entries, 7 lines each 128 bytes.
    {
      auto& ls = l[2].lines;
      ls.push_back({cap(u"Partition Entry", 1)});
      std::vector<pitem> t{cap(u"Type GUID:", 1)};
      guid(t, 0);
      ls.push_back(t);
      std::vector<pitem> u{cap(u"Uniq. GUID:", 1)};
      guid(u, 16);
      ls.push_back(u);
      ls.push_back({cap(u"First LBA:", 1), val(32, 8, u"%I", 29, 20)});
      ls.push_back({cap(u"Last LBA:", 1), val(40, 8, u"%I", 29, 20)});
      ls.push_back({cap(u"Attributes:", 1), val(48, 8, u"%064Ib", 29, 64)});
      ls.push_back({cap(u"Label:", 1), val(56, 72, u"U", 29, 32)});
      l[2].group = kEntBytes;
      finish(l[2]);
    }
    return l;
  }();
  return built;
}

// Reads n bytes (up to 8) as a little-endian number, starting from the highest byte: 55 AA gives
// 0xAA55. A null buffer or a range outside the record gives 0, so callers that must tell this from
// a stored 0 check the range themselves.
uint64_t rd(const uint8_t* d, uint32_t size, int64_t off, int n) {
  if (!d || off < 0 || off + n > int64_t(size)) return 0;
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | d[off + i];
  return v;
}

tag tagat(int32_t lay, int32_t line, int32_t index) {
  const layout& l = layouts()[lay];
  const int32_t n = int32_t(l.lines.size());
  if (line < 0 || n == 0) return kTNone;
  const auto& items = l.lines[size_t(line % n)];
  return index >= 0 && size_t(index) < items.size() ? items[size_t(index)].t : kTNone;
}

struct mbrentry {
  uint8_t boot = 0, sys = 0;
  uint32_t rel = 0, num = 0;
  // Summed in 64 bits, as start plus count can exceed 32 bits; the result is the first sector
  // after the partition.
  uint64_t end() const { return uint64_t(rel) + num; }
};

// Fields outside a short record come back from rd as 0, so such entries look empty.
void mbrentries(const uint8_t* d, uint32_t size, mbrentry e[4]) {
  for (int k = 0; k < 4; k++) {
    const int64_t o = kMbrEntry0 + 16 * k;
    e[k].boot = uint8_t(rd(d, size, o, 1));
    e[k].sys = uint8_t(rd(d, size, o + 4, 1));
    e[k].rel = uint32_t(rd(d, size, o + 8, 4));
    e[k].num = uint32_t(rd(d, size, o + 12, 4));
  }
}

// The ranges are half-open, so neighbours do not overlap: 100 with 50 sectors ends at 150, and a
// partition starting at 150 is clear of it.
bool overlaps(const mbrentry& a, const mbrentry& b) { return a.rel < b.end() && b.rel < a.end(); }

// The mark of an MBR entry item (0 none).
uint16_t mbrmark(const uint8_t* d, uint32_t size, int k, tag t) {
  // Without the 0xAA55 signature the entries are not judged and all their items get the unused
  // colour.
  if (rd(d, size, kMbrSig, 2) != 0xAA55) return kAttrUnused;
  mbrentry e[4];
  mbrentries(d, size, e);
  const mbrentry& me = e[k];
  // A zero system ID means an empty slot; a boot flag set in one is still marked wrong.
  if (me.sys == 0) return t == kTBoot ? (me.boot ? kAttrWrong : kAttrUnused) : kAttrUnused;
  bool wrong = false;
  switch (t) {
    // In an overlap, the start is marked on the entry that begins later and the count on the one
    // that ends earlier. With A at 100 to 200 and B at 150 to 250, B's start and A's count are
    // marked.
    case kTRel:
      wrong = me.rel == 0;
      for (int j = 0; j < 4 && !wrong; j++)
        wrong = j != k && e[j].sys && e[j].rel < me.rel && overlaps(me, e[j]);
      break;
    case kTNum:
      wrong = me.num == 0;
      for (int j = 0; j < 4 && !wrong; j++)
        wrong = j != k && e[j].sys && e[j].end() > me.end() && overlaps(me, e[j]);
      break;
    case kTBoot:
      // Valid flags are 0x00 and 0x80, so a bit in 0x7F is wrong. Two entries with the 0x80 bit
      // are both marked, as one may be active.
      wrong = (me.boot & 0x7F) != 0;
      for (int j = 0; j < 4 && !wrong; j++) wrong = j != k && (me.boot & 0x80) && (e[j].boot & 0x80);
      break;
    case kTSysId:
      // Two extended partitions (0x05 or 0x0F) in one table mark each other.
      if (me.sys == 0x05 || me.sys == 0x0F)
        for (int j = 0; j < 4 && !wrong; j++) wrong = j != k && (e[j].sys == 0x05 || e[j].sys == 0x0F);
      break;
    default:
      break;
  }
  return wrong ? kAttrWrong : 0;
}

bool isentryline(int32_t line) { return line >= 4 && line <= 7; }

// LBAs come from the disk and can hold any value, so position arithmetic goes through these two,
// which return false on overflow.
bool mulok(int64_t a, int64_t b, int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool addok(int64_t a, int64_t b, int64_t& out) { return !__builtin_add_overflow(a, b, &out); }

}  // namespace

// The header's own CRC field at bytes 16 to 19 counts as zero in the hash, so it is cleared in a
// copy and the shown record stays untouched. On false, crc keeps the caller's value.
bool gpt_headercrc(const uint8_t* data, uint32_t size, uint32_t hsize, uint32_t& crc) {
  if (!data || hsize < uint32_t(kHdrSizeMin) || hsize > size) return false;
  std::vector<uint8_t> copy(data, data + hsize);
  std::memset(copy.data() + 16, 0, 4);
  crc = crc32(copy.data(), ptrdiff_t(hsize));
  return true;
}

// Reads the table in sector 0 and returns the first sector of the extended partition that contains
// the byte position, or -1 when there is none or the read fails or comes up short. Starts in
// sector 0 are absolute, so the result is a device LBA.
int64_t get_extendedpartition(device* dev, int64_t position) {
  // The sector size is bounded before it sizes the buffer, and is known to be non-zero for the
  // division below.
  if (!dev || position < 0 || dev->sectorsize < 512 || dev->sectorsize > kRecordMax) return -1;
  std::vector<uint8_t> s(dev->sectorsize);
  uint64_t done = 0;
  const devio_status st =
      _readdevi(dev, s.data(), s.size(), 0, &done, kDioNoWait | kDioErrorsBack, 0);
  if (st != 0 || done < s.size()) return -1;
  mbrentry e[4];
  mbrentries(s.data(), uint32_t(s.size()), e);
  const int64_t lba = position / dev->sectorsize;
  for (const mbrentry& x : e)
    if ((x.sys == 0x05 || x.sys == 0x0F) && lba >= int64_t(x.rel) && uint64_t(lba) < x.end())
      return x.rel;
  return -1;
}

TPartViewer::TPartViewer(drvdata& source) : TSpecViewer(source, 0, TextArg()) {
  layouts();
  if (viewtype() == kViewMbr) {
    singlerecord = 1;
    freelines = 0;
  } else {
    singlerecord = 0;
    freelines = 1;
  }
}

// Tries the contents first and then the place on the disk, so a header with a damaged signature
// can still be shown as one.
bool TPartViewer::isgptheaderrec(int64_t record, const uint8_t* d, uint32_t size) {
  const viewt t = viewtype();
  if ((t != kViewGpt && t != kViewGptCopy) || !d || size == 0) return false;
  // Record 0 needs more care, because it may also hold an MBR or blank data: an all-zero start or
  // a non-zero byte from offset 92 on rules a header out.
  if (record == 0) {
    const uint32_t n = std::min<uint32_t>(size, 512);
    if (std::all_of(d, d + n, [](uint8_t c) { return c == 0; })) return false;
    if (size > 92 && std::any_of(d + 92, d + size, [](uint8_t c) { return c != 0; })) return false;
  }
  if (record != 0 || rd(d, size, kMbrSig, 2) == 0) {
    if (size >= 8 && std::memcmp(d, "EFI PART", 8) == 0) return true;
    // A header stores its own LBA at offset 24, so a match with the record number identifies it;
    // the header size of 92 at offset 12 is the next clue.
    if (record != 0 && int64_t(rd(d, size, 24, 8)) == record) return true;
    if (record != 0 && rd(d, size, 12, 4) == 92) return true;
  }
  device* dev = dd.dev;
  if (!dev) return false;
  const int64_t pos = record_to_disk_position(0, record);
  // By place, the main header is the device's second sector, or the very start of the data when
  // the device class is -1. The copy must be both the last device sector and the last record of
  // the view.
  if (t == kViewGpt)
    return pos == int64_t(dev->sectorsize) ||
           (dev->params.init.devclass == -1 && _drvdata_record_position(dd, 0, record) == 0);
  const int64_t last = int64_t(dev->geometry.lbasize) - 1;
  return last >= 0 && pos == last * int64_t(dev->sectorsize) &&
         record == records_number() - 1;
}

// In the GPT views, whatever is not a header counts as entries, except disk position 0 in the main
// view, which layoutof then shows as a partition table.
bool TPartViewer::isgptentriesrec(int64_t record, const uint8_t* d, uint32_t size) {
  const viewt t = viewtype();
  if (t != kViewGpt && t != kViewGptCopy) return false;
  if (isgptheaderrec(record, d, size)) return false;
  return !(t == kViewGpt && record_to_disk_position(0, record) == 0);
}

int32_t TPartViewer::layoutof(const recordbuf& b) {
  if (viewtype() == kViewMbr) return 0;
  if (isgptentriesrec(b.record, b.data(), b.size)) return 2;
  if (isgptheaderrec(b.record, b.data(), b.size)) return 1;
  return 0;
}

void TPartViewer::get_lines_format(const recordbuf& b, const linedesc*& table, int32_t& lines,
                                   int32_t& bytes) {
  const layout& l = layouts()[layoutof(b)];
  table = l.desc.data();
  lines = int32_t(l.desc.size());
  bytes = l.group;
}

bool TPartViewer::get_item_format(const recordbuf& b, int32_t line, int32_t item, itemformat& out) {
  if (!TSpecViewer::get_item_format(b, line, item, out)) return false;
  if (layoutof(b) == 0 && isentryline(line) && out.size > 0) out.offset += (line - 4) * 16;
  return true;
}

int32_t TPartViewer::items_per_line(const recordbuf& b, int32_t line) {
  int32_t n = TSpecViewer::items_per_line(b, line);
  const int32_t lay = layoutof(b);
  // entriescrc belongs to the current record alone, so other header records do not show a computed
  // entries CRC.
  if (lay == 1 && line == 13 && !(curvalid && b.record == cur.record)) n--;
  if (lay == 0 && isentryline(line)) {
    const int64_t o = kMbrEntry0 + 16 * (line - 4);
    // A protective entry (0xEE) with the count 0xFFFFFFFF does not state a real length, so its
    // computed size is left out.
    if (rd(b.data(), b.size, o + 4, 1) == 0xEE && rd(b.data(), b.size, o + 12, 4) == 0xFFFFFFFF) n--;
  }
  return std::max(n, 0);
}

// Records of the GPT views can use different layouts and so differ in line count; an MBR view has
// one layout throughout.
bool TPartViewer::linesperrec_variable() { return viewtype() != kViewMbr; }

bool TPartViewer::islineselectable(int32_t line) {
  // The first of each seven lines is the entry's title and holds no value to stop at.
  if (curvalid && layoutof(cur) == 2) return line % kEntLines != 0;
  return TSpecViewer::islineselectable(line);
}

// Fills value with what the item shows and then may replace colour with a mark. Values computed
// here clear the whole buffer first, so the formatter finds no leftovers behind the bytes copied
// in.
bool TPartViewer::get_item_data(const uint8_t* d, const recordbuf& b, uint8_t* value,
                                uint16_t& colour, const itemformat& item, int32_t index,
                                int32_t line) {
  const int32_t lay = layoutof(b);
  const tag t = tagat(lay, line, index);
  const uint32_t size = b.size;
  bool has = true;
  switch (t) {
    case kTFirstCyl: case kTFirstSec: case kTLastCyl: case kTLastSec: {
      if (item.offset < 0 || int64_t(item.offset) + 2 > size || !d) return false;
      uint16_t cyl;
      uint8_t sec;
      // The 16-bit word packs a 10-bit cylinder and a 6-bit sector; 0xFFFF splits into cylinder
      // 1023 and sector 63.
      SectorCyl(uint16_t(rd(d, size, item.offset, 2)), cyl, sec);
      std::memset(value, 0, kItemValueBuf);
      const uint16_t v = (t == kTFirstCyl || t == kTLastCyl) ? cyl : sec;
      std::memcpy(value, &v, 2);
      break;
    }
    case kTSize: {
      if (item.offset < 0 || int64_t(item.offset) + 8 > size || !d) return false;
      std::memset(value, 0, kItemValueBuf);
      // The item starts at the start-sector field, so the count is 4 bytes on. The product is
      // 64-bit: 2048 sectors of 512 bytes give 1048576. Without a device, 512 is assumed.
      const uint64_t v = rd(d, size, item.offset + 4, 4) * uint64_t(dd.dev ? dd.dev->sectorsize : 512);
      std::memcpy(value, &v, 8);
      break;
    }
    case kTHdrCrcCalc: {
      std::memset(value, 0, kItemValueBuf);
      uint32_t crc = 0;
      gpt_headercrc(d, size, std::min<uint32_t>(92, size), crc);
      std::memcpy(value, &crc, 4);
      break;
    }
    case kTEntCrcCalc:
      std::memset(value, 0, kItemValueBuf);
      std::memcpy(value, &entriescrc, 4);
      break;
    default:
      has = TSpecViewer::get_item_data(d, b, value, colour, item, index, line);
      break;
  }
  // Captions and failed reads leave before the marks, so their colour stays as it was.
  if (!has || item.size <= 0 || item.kind == kItemLabel) return has;
  // Marks.
  if (lay == 0 && isentryline(line)) {
    const uint16_t m = mbrmark(d, size, line - 4, t);
    if (m) colour = m;
  } else if (lay == 0 && t == kTSig) {
    if (rd(d, size, kMbrSig, 2) != 0xAA55) colour = kAttrWrong;
  } else if (lay == 1 && t == kTHdrCrc) {
    uint32_t crc = 0;
    if (gpt_headercrc(d, size, std::min<uint32_t>(92, size), crc) && crc != rd(d, size, 16, 4))
      colour = kAttrWrong;
  } else if (lay == 1 && t == kTEntCrc) {
    if (curvalid && b.record == cur.record && entriescrc != rd(d, size, 88, 4)) colour = kAttrWrong;
  } else if (lay == 2 && d) {
    const int64_t base = int64_t(line / kEntLines) * kEntBytes;
    if (base + kEntBytes <= int64_t(size) &&
        std::all_of(d + base, d + base + kEntBytes, [](uint8_t c) { return c == 0; }))
      colour = kAttrUnused;
  }
  return true;
}

// Checks and packs the CHS fields of the focused MBR entry; the rest goes to the base viewer.
// False means the value was refused and the record is unchanged.
bool TPartViewer::flush_item_data(uint8_t* d, uint32_t size, const uint8_t* value,
                                  itemformat& item, const recordbuf& b) {
  if (layoutof(b) == 0 && curvalid && focusline >= 0 && isentryline(focusline)) {
    const tag t = tagat(0, focusline, focusitem);
    uint16_t v;
    std::memcpy(&v, value, 2);
    if (t == kTFirstHead || t == kTLastHead) {
      // A head is one byte on the disk, so a value above 255 would lose its upper bits. After this
      // check the base viewer stores it.
      if (v > 255) return false;
    } else if (t == kTFirstCyl || t == kTFirstSec || t == kTLastCyl || t == kTLastSec) {
      if (!d || item.offset < 0 || int64_t(item.offset) + 2 > size) return false;
      uint16_t cyl;
      uint8_t sec;
      // The old word is split first because editing one half must keep the other. The limits are
      // those of the bit fields: 1023 for a cylinder and 63 for a sector.
      SectorCyl(uint16_t(rd(d, size, item.offset, 2)), cyl, sec);
      if (t == kTFirstCyl || t == kTLastCyl) {
        if (v > 1023) return false;
        cyl = v;
      } else {
        if (v > 63) return false;
        sec = uint8_t(v);
      }
      const uint16_t w = CylSecToWord(cyl, sec);
      d[item.offset] = uint8_t(w);
      d[item.offset + 1] = uint8_t(w >> 8);
      return true;
    }
  }
  return TSpecViewer::flush_item_data(d, size, value, item, b);
}

// Computes the entry array's CRC once per record change, so that drawing does not read the disk.
// entriescrc stays 0 unless the whole array could be read.
void TPartViewer::OnChangeRecord(bool) {
  entriescrc = 0;
  if (!curvalid || !cur.data() || !isgptheaderrec(cur.record, cur.data(), cur.size) || !dd.dev)
    return;
  const uint8_t* d = cur.data();
  const uint32_t size = cur.size;
  const uint64_t n = rd(d, size, 80, 4), es = rd(d, size, 84, 4);
  // Count and entry size come from the disk, so they are bounded before they decide the buffer's
  // size. The common 128 entries of 128 bytes need 16384 bytes.
  if (n < 1 || n > 65536 || es < 1 || es > 65536 || n * es > kGptEntriesMax) return;
  const uint32_t total = uint32_t(n * es);
  const int64_t ss = dd.dev->sectorsize;
  const int64_t entlba = int64_t(rd(d, size, 72, 8)), curlba = int64_t(rd(d, size, 24, 8));
  std::vector<uint8_t> buf(total, 0);
  bool read = false;
  int64_t delta, pos;
  const int64_t start = recpos(cur.record, 0);
  // First the array is sought relative to the header, which also works for an image whose start is
  // not the disk's start. For a header at LBA 1 with entries at LBA 2, it lies one sector after
  // this record; for a backup header the distance is usually negative.
  if (start >= 0 && entlba >= 0 && curlba >= 0 && mulok(entlba - curlba, ss, delta) &&
      addok(start, delta, pos) && pos >= 0 &&
      pos <= drvdata_getsize64(dd, false) - int64_t(total)) {
    uint32_t done = 0;
    read = read_disk_data(dd, total, buf.data(), 0, done, kReadNeverWait, pos) == kLeOk &&
           done >= total;
  }
  int64_t devpos;
  // If that fails, the entry LBA is taken as an absolute sector of the device, provided the whole
  // array fits on it.
  if (!read && entlba >= 0 && mulok(entlba, ss, devpos) &&
      devpos <= int64_t(dd.dev->geometry.lbasize) * ss - int64_t(total)) {
    uint64_t done = 0;
    read = _readdevi(dd.dev, buf.data(), total, devpos, &done, kDioNoWait | kDioErrorsBack, 0) == 0 &&
           done >= total;
  }
  if (read) entriescrc = crc32(buf.data(), ptrdiff_t(total));
}

// In edit mode, '=' on a CRC line of a GPT header writes the computed CRC into the record. The
// entries CRC at offset 88 lies inside a 92-byte header, so set it first and the header CRC after
// it.
void TPartViewer::HandleEvent(tviewevent& ev) {
  if (ev.kind == kEvKeyDown && ev.keycode == kKeyEquals && editmode && !exporting && curvalid &&
      cur.data() && layoutof(cur) == 1 && (focusline == 3 || focusline == 13)) {
    uint8_t* d = cur.data();
    if (focusline == 3) {
      const uint32_t hsize = uint32_t(rd(d, cur.size, 12, 4));
      uint32_t crc;
      // A header size below 20 or beyond the record leaves the field alone, but the key still
      // counts as handled.
      if (gpt_headercrc(d, cur.size, hsize, crc)) {
        std::memcpy(d + 16, &crc, 4);
        flush_record_modbuf(GetTopParent());
      }
    } else if (cur.size >= 92) {
      std::memcpy(d + 88, &entriescrc, 4);
      flush_record_modbuf(GetTopParent());
    }
    ev.kind = 0;
    return;
  }
  TSpecViewer::HandleEvent(ev);
}

// Works out which sector and view the given line leads to. On false, out may be partly filled and
// must not be used.
bool TPartViewer::entertarget(int32_t line, part_editorpos& out) {
  out = part_editorpos{};
  device* dev = dd.dev;
  if (!dev || !curvalid) return false;
  const int64_t ss = dev->sectorsize, lbas = int64_t(dev->geometry.lbasize);
  out.dev = dev;
  out.rangelen = lbas;
  out.flag = 0;
  auto open = [&](int64_t lba, int32_t view, int64_t ofs) {
    // Targets outside the device and view type 0, meaning no known view, are refused here for
    // every caller of the lambda.
    if (lba < 0 || lba >= lbas || view == 0) return false;
    out.sector = lba;
    out.viewtype = view;
    out.addofs = ofs;
    return true;
  };
  const uint8_t* d = cur.data();
  const uint32_t size = cur.size;
  const int32_t lay = layoutof(cur);
  if (lay == 1 && (line == 5 || line == 6 || line == 10)) {
    if (!d) {
      const viewt t = viewtype();
      if ((t == kViewGpt && line == 6) || (t == kViewGptCopy && line == 5))
        return open(lbas - 1, kViewGptCopy, 0);
      return open(line == 10 ? 2 : 1, kViewGpt, 0);
    }
    const int64_t curlba = int64_t(rd(d, size, 24, 8)), backlba = int64_t(rd(d, size, 32, 8));
    if (line == 10) return open(int64_t(rd(d, size, 72, 8)), kViewGpt, 0);
    const int64_t lba = line == 5 ? curlba : backlba;
    const int64_t other = line == 5 ? backlba : curlba;
    return open(lba, uint64_t(lba) > uint64_t(other) ? kViewGptCopy : kViewGpt, line == 6 ? 32 : 24);
  }
  if (lay == 2 && (line % kEntLines == 3 || line % kEntLines == 4) && d) {
    const int64_t base = int64_t(line / kEntLines) * kEntBytes;
    if (base + kEntBytes > int64_t(size)) return false;
    // Unused entries and entries whose first LBA is above the last lead nowhere. The comparison is
    // unsigned, and lba is checked against the device size before it is turned into a signed
    // number.
    if (std::all_of(d + base, d + base + kEntBytes, [](uint8_t c) { return c == 0; })) return false;
    const uint64_t first = rd(d, size, base + 32, 8), last = rd(d, size, base + 40, 8);
    if (first > last) return false;
    const uint64_t lba = line % kEntLines == 3 ? first : last;
    if (lba >= uint64_t(lbas)) return false;
    int64_t pos;
    if (!mulok(int64_t(lba), ss, pos)) return false;
    return open(int64_t(lba), int32_t(_get_bootsector_viewtype(dev, pos)), 0);
  }
  if (lay == 0 && isentryline(line) && d) {
    mbrentry e[4];
    mbrentries(d, size, e);
    const mbrentry& me = e[line - 4];
    if (me.sys == 0 || me.num == 0) return false;
    const int64_t p = record_to_disk_position(0, cur.record);
    if (p < 0) return false;
    const bool ext = me.sys == 0x05 || me.sys == 0x0F;
    // Outside sector 0, an extended entry links to the next table and counts from the start of the
    // whole extended partition, not from this sector. If that partition starts at 1000 and the
    // entry says 500, the next table is at 1500.
    if (ext && p != 0) {
      const int64_t x = get_extendedpartition(dev, p);
      return x >= 0 && open(x + int64_t(me.rel), kViewMbr, 0);
    }
    if (me.sys == 0xEE) return open(me.rel, kViewGpt, 0);
    // Other entries count from the sector holding their table: a table at 1500 with a start of 63
    // gives 1563. For the table in sector 0 this is the absolute LBA.
    const int64_t lba = p / ss + int64_t(me.rel);
    if (lba < 0 || lba >= lbas) return false;
    int32_t view = 0;
    int64_t ofs = 0;
    switch (me.sys) {
      case 0x05: case 0x0F: view = kViewMbr; break;
      case 0x0B: case 0x0C: case 0x1B: case 0x1C: view = kViewFat32Boot; break;
      // The ext superblock and the HFS+ volume header lie 1024 bytes into the volume, hence the
      // added offset.
      case 0x83: view = kViewExtSuper; ofs = 1024; break;
      case 0xAF: view = kViewHfsHeader; ofs = 1024; break;
      default: view = int32_t(_get_bootsector_viewtype(dev, lba * ss)); break;
    }
    return open(lba, view, ofs);
  }
  return false;
}

// The record posted with command 13059; lives as long as the program, so that a posted command
// never points into a viewer that went away.
part_editorpos& editor_pendingrange() {
  static part_editorpos r;
  return r;
}

// Returns true when the key was used. Inside an image or other non-device object, the start-entry
// line moves the cursor in this viewer; other targets, and an array outside the object, go through
// entertarget and a posted command.
bool TPartViewer::OnEnterFocused(TUIObjectCtrl* owner, bool) {
  if (!curvalid || focusline < 0) return false;
  // The entry array inside a non-device object: only the cursor moves.
  if (layoutof(cur) == 1 && focusline == 10 && cur.data() && !drvdata_isdevicesectors(dd)) {
    const int64_t ss = dd.dev ? dd.dev->sectorsize : 0;
    const int64_t entlba = int64_t(rd(cur.data(), cur.size, 72, 8)),
                  curlba = int64_t(rd(cur.data(), cur.size, 24, 8));
    int64_t delta, pos;
    const int64_t start = recpos(cur.record, 0);
    // The array's position is found relative to this header, as in OnChangeRecord, because the
    // LBAs count from the start of the disk and not of the object.
    if (ss > 0 && start >= 0 && mulok(entlba - curlba, ss, delta) && addok(start, delta, pos) &&
        pos >= 0 && pos < drvdata_getsize64(dd, false)) {
      int64_t rec;
      uint32_t ofs;
      drvdata_position2record(dd, rec, ofs, pos);
      // The key counts as handled whether or not the focus could move.
      return _vSetFocus(owner, kLineOffset, 0, kTrackMargin | kTrackSavePos, int32_t(ofs), rec) ||
             true;
    }
  }
  part_editorpos target;
  if (!entertarget(focusline, target)) return false;
  editor_pendingrange() = target;
  ehost().postcommand(kCmdOpenSectors, reinterpret_cast<intptr_t>(&editor_pendingrange()));
  return true;
}

// Adds to the finished line from the base viewer what the tables cannot express: the follow marks
// and the system names.
void TPartViewer::DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                           uint16_t capattr) {
  TSpecViewer::DrawLine(b, line, row, attr, capattr);
  const int32_t lay = layoutof(b);
  const bool follow = (lay == 1 && (line == 5 || line == 6 || line == 10)) ||
                      (lay == 2 && (line % kEntLines == 3 || line % kEntLines == 4));
  if (follow) {
    // The marks stand just outside the 20-column value at columns 29 to 48.
    row[28].ch = u'>';
    row[49].ch = u'<';
  }
  if (lay == 0 && isentryline(line)) {
    const uint8_t sys = uint8_t(rd(b.data(), b.size, kMbrEntry0 + 16 * (line - 4) + 4, 1));
    if (sys) {
      const char16_t* name = GetSysId(sys);
      if (!name || !*name) name = u"??";
      // The name has ten cells, 9 to 18, between the ID's 'h' and the ':' at column 19; longer
      // names are cut.
      for (int32_t i = 0; name[i] && 9 + i < 19; i++) row[9 + i].ch = name[i];
    }
  }
}

int32_t TPartViewer::gettitle(char16_t* buffer, int32_t max) {
  if (!buffer || max <= 0) return 0;
  if (viewtype() == kViewGpt) return CStrLCopy(buffer, u"GPT", max);
  if (viewtype() == kViewGptCopy) return CStrLCopy(buffer, u"GPT Copy", max);
  return getstrW(buffer, kStrPartTable, max);
}

// Gives the follow help on the lines that Enter may follow. Keep these line tests in step with
// entertarget and DrawLine; whether the target lies on the device is not checked here.
uint32_t TPartViewer::GetHelpCtx() {
  if (!curvalid || focusline < 0) return 0;
  const int32_t lay = layoutof(cur);
  const int32_t l = focusline;
  if (lay == 1 && (l == 5 || l == 6 || l == 10)) return kHelpFollow;
  if (lay == 2 && (l % kEntLines == 3 || l % kEntLines == 4)) return kHelpFollow;
  if (lay == 0 && isentryline(l) && cur.data()) {
    mbrentry e[4];
    mbrentries(cur.data(), cur.size, e);
    if (e[l - 4].sys && e[l - 4].num) return kHelpFollow;
  }
  return 0;
}

}  // namespace vorn
