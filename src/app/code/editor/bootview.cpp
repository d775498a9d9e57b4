// The boot-sector viewer: the field table of FAT12/16, FAT32 and NTFS boot sectors, computed
// record sizes, the checks that highlight impossible values, and Enter.
#include "editor/bootview.h"

#include <cstring>
#include <string>
#include <vector>

#include "devices/device.h"
#include "foundation/bytes.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"

namespace vorn {
namespace {

constexpr uint16_t kStrFatBoot = 2015, kStrFat32Boot = 2016, kStrNtfsBoot = 2017, kStrCopy = 2018;
constexpr uint32_t kHelpBoot = 1845;
// Labels start at column 1 and fill 23 columns, which leaves column 24 free before the value at
// 25; quoted fields put their opening quotation mark there.
constexpr int32_t kValueColumn = 25, kLabelWidth = 23;
constexpr uint16_t kAttrWrong = kClrBadStatus;
// The start indexes below must follow the order of kEntries: 13 shared lines plus 7 FAT12/16 lines
// give 20, and 16 FAT32 lines more give 36. An entry inserted in the table also moves the limits
// in format_number, the counts in itemsperrec and the case labels in get_item_data.
constexpr int32_t kSharedLines = 13;
constexpr int32_t kFatFirst = 13, kFat32First = 20, kNtfsFirst = 36;

enum suffixkind { kNone, kH, kQuote, kSize, kSerial };

struct entrydef {
  const char16_t* label;
  int32_t offset, size;
  const char16_t* format;
  int32_t width;
  suffixkind suffix;
  // For kH and kQuote this is kValueColumn plus width: a two-digit hex byte fills columns 25 and
  // 26, so its h goes to 27. kNone and kSerial ignore it.
  int32_t suffixcol;
};

// The table, entry by entry: shared lines 0 to 12, the FAT12/16 lines, the FAT32 lines, the
// NTFS lines.
const entrydef kEntries[] = {
    {u"OEM identifier", 0x03, 8, u"%-8c", 8, kQuote, 33},
    {u"Bytes per Sector", 0x0B, 2, u"%hu", 5, kNone, 0},
    {u"Sectors per Cluster", 0x0D, 1, u"%hu", 3, kNone, 0},
    {u"Reserved Sectors", 0x0E, 2, u"%hu", 5, kNone, 0},
    {u"Number of FATs", 0x10, 1, u"%hu", 1, kNone, 0},
    {u"Root Dir Entries", 0x11, 2, u"%hu", 5, kNone, 0},
    {u"Total Sectors", 0x13, 2, u"%hu", 5, kNone, 0},
    {u"Media Descriptor", 0x15, 1, u"%02hX", 2, kH, 27},
    {u"Sectors per FAT", 0x16, 2, u"%hu", 5, kNone, 0},
    {u"Sectors per Track", 0x18, 2, u"%hu", 5, kNone, 0},
    {u"Number of Heads", 0x1A, 2, u"%hu", 5, kNone, 0},
    {u"Hidden Sectors", 0x1C, 4, u"%u", 10, kNone, 0},
    {u"Total Sectors", 0x20, 4, u"%u", 10, kNone, 0},
    // FAT12/16 (13 to 19)
    {u"Drive Number", 0x24, 1, u"%02hX", 2, kH, 27},
    {u"Reserved", 0x25, 1, u"%02hX", 2, kH, 27},
    {u"Ext. Boot Sign. (0x29)", 0x26, 1, u"%02hX", 2, kH, 27},
    {u"Serial Number", 0x27, 4, u"%08X", 8, kH, 33},
    {u"Volume Name", 0x2B, 11, u"%-11c", 11, kQuote, 36},
    {u"File System Type", 0x36, 8, u"%-8c", 8, kQuote, 33},
    {u"Boot Signature (0xAA55)", 0x1FE, 2, u"%04hX", 4, kH, 29},
    // FAT32 (20 to 35)
    {u"Big Sectors per FAT", 0x24, 4, u"%u", 10, kNone, 0},
    {u"Extended Flags", 0x28, 2, u"%04hX", 4, kH, 29},
    {u"FS Version", 0x2A, 2, u"%04hX", 4, kH, 29},
    {u"Root Start Cluster", 0x2C, 4, u"%u", 10, kNone, 0},
    {u"FS Info Sector", 0x30, 2, u"%hu", 5, kNone, 0},
    {u"Backup Boot Sector", 0x32, 2, u"%hu", 5, kNone, 0},
    {u"Reserved", 0x34, 4, u"%08X", 8, kH, 33},
    {u"Reserved", 0x38, 4, u"%08X", 8, kH, 33},
    {u"Reserved", 0x3C, 4, u"%08X", 8, kH, 33},
    {u"Drive Number", 0x40, 1, u"%02hX", 2, kH, 27},
    {u"Reserved", 0x41, 1, u"%02hX", 2, kH, 27},
    {u"Ext. Boot Sign. (0x29)", 0x42, 1, u"%02hX", 2, kH, 27},
    {u"Serial Number", 0x43, 4, u"%08X", 8, kH, 33},
    {u"Volume Name", 0x47, 11, u"%-11c", 11, kQuote, 36},
    {u"File System Type", 0x52, 8, u"%-8c", 8, kQuote, 33},
    {u"Boot Signature (0xAA55)", 0x1FE, 2, u"%04hX", 4, kH, 29},
    // NTFS (36 to 44)
    {u"Not Used (0x00800080)", 0x24, 4, u"%08X", 8, kH, 33},
    {u"Total NTFS Sectors", 0x28, 8, u"%I", 20, kNone, 0},
    {u"MFT Start Cluster", 0x30, 8, u"%I", 20, kNone, 0},
    {u"MFT Mirror Cluster", 0x38, 8, u"%I", 20, kNone, 0},
    {u"Clusters per FILE", 0x40, 4, u"%u", 10, kSize, 45},
    {u"Clusters per INDX", 0x44, 4, u"%u", 10, kSize, 45},
    {u"Serial Number (hex)", 0x48, 4, u"%08X", 8, kSerial, 0},
    {u"Checksum", 0x50, 4, u"%08X", 8, kH, 33},
    {u"Boot Signature (0xAA55)", 0x1FE, 2, u"%04hX", 4, kH, 29},
};
constexpr int32_t kEntryCount = int32_t(std::size(kEntries));

itemformat caption(const char16_t* text, int32_t column, int32_t width) {
  return itemformat_make(kItemLabel, 0, 0, column, width, text);
}

itemformat field(int32_t kind, int32_t offset, int32_t size, const char16_t* format, int32_t column,
                 int32_t width) {
  return itemformat_make(kind, offset, size, column, width, format);
}

// The items of every entry, built once.
const std::vector<std::vector<itemformat>>& table() {
  static const std::vector<std::vector<itemformat>> t = [] {
    static std::vector<std::u16string> quoted;  // labels padded to 23 and a quotation mark
    // Reserving one slot per entry covers the worst case, so no push_back reallocates and the
    // c_str() pointers given to caption stay valid while later labels are added; being static, the
    // strings also outlive the lambda.
    quoted.reserve(kEntryCount);
    std::vector<std::vector<itemformat>> out;
    for (const entrydef& e : kEntries) {
      std::vector<itemformat> line;
      // The value must be item 0 although its label stands to the left, because get_item_data
      // tests only index 0 for impossible values. Each item carries its own column, so the order
      // does not affect the layout.
      line.push_back(field(kItemData, e.offset, e.size, e.format, kValueColumn, e.width));
      switch (e.suffix) {
        case kQuote: {
          std::u16string l = e.label;
          l.resize(kLabelWidth, u' ');
          l += u'"';
          quoted.push_back(l);
          line.push_back(caption(quoted.back().c_str(), 1, kLabelWidth + 1));
          line.push_back(caption(u"\"", e.suffixcol, 1));
          break;
        }
        case kH:
          line.push_back(caption(e.label, 1, kLabelWidth));
          line.push_back(caption(u"h", e.suffixcol, 1));
          break;
        case kSize:
          line.push_back(caption(e.label, 1, kLabelWidth));
          // Covers the same bytes as the value, but the read-only kind makes get_item_data supply
          // the computed record size instead.
          line.push_back(field(kItemReadOnly, e.offset, 4, u"(%u bytes)", e.suffixcol, 20));
          break;
        case kSerial:
          line.push_back(caption(e.label, 1, kLabelWidth));
          line.push_back(caption(u"-", 33, 1));
          // The serial number has eight bytes, shown as two groups of four: 0x48 in columns 25 to
          // 32, a dash, then 0x4C in columns 34 to 41.
          line.push_back(field(kItemData, 0x4C, 4, u"%08X", 34, 8));
          line.push_back(caption(u"h", 42, 1));
          break;
        case kNone:
          line.push_back(caption(e.label, 1, kLabelWidth));
          break;
      }
      out.push_back(std::move(line));
    }
    return out;
  }();
  return t;
}

// Reads n bytes, at most 4, as a little-endian number by starting at the highest byte: 00 02 at
// 0x0B gives 0x0200, or 512. Missing data or a field reaching past size gives 0.
uint32_t le(const uint8_t* data, uint32_t size, uint32_t off, int n) {
  if (!data || off + uint32_t(n) > size) return 0;
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | data[off + uint32_t(i)];
  return v;
}

}  // namespace

// The value is one byte in a four-byte field, so set upper bits mean 0. Below 0x80 it counts
// clusters: 2 with 512-byte sectors and 8 sectors per cluster gives 8192. The product is formed in
// 64 bits so that an oversized result is caught rather than wrapped.
uint32_t ntfs_bootrecsize(uint32_t v, uint32_t bps, uint32_t spc) {
  if (v & 0xFFFFFF00u) return 0;
  if (!(v & 0x80)) {
    const uint64_t r = uint64_t(bps) * v * spc;
    return r > UINT32_MAX ? 0 : uint32_t(r);
  }
  // With the high bit set, the byte is a negative power of two: 0xF6 has low bits 118, so the
  // shift is 10 and the size 1024. Shifts of 25 and more give 0, which also keeps the shift within
  // the 32-bit type.
  const uint32_t shift = 128 - (v & 0x7F);
  return shift < 25 ? 1u << shift : 0;
}

TBootViewer::TBootViewer(drvdata& source) : TSpecViewer(source, 0, TextArg()) {
  singlerecord = 1;
  freelines = 0;
}

int32_t TBootViewer::format_number(int32_t line) const {
  if (line < 0) return -1;
  const uint32_t t = viewtype();
  if (t < kViewFatBoot || t > kViewNtfsCopy) return -1;
  if (line < kSharedLines) return line;
  if (t == kViewFatBoot) return line <= 19 ? kFatFirst + line - kSharedLines : -1;
  if (t == kViewFat32Boot || t == kViewFat32Copy)
    return line <= 28 ? kFat32First + line - kSharedLines : -1;
  return line <= 21 ? kNtfsFirst + line - kSharedLines : -1;
}

// Each count is one more than the last line format_number accepts for that type. Another view type
// gets a single line, which has no items.
int32_t TBootViewer::itemsperrec(const recordbuf&) {
  switch (viewtype()) {
    case kViewFatBoot: return 20;
    case kViewFat32Boot: case kViewFat32Copy: return 29;
    case kViewNtfsBoot: case kViewNtfsCopy: return 22;
    default: return 1;
  }
}

int32_t TBootViewer::items_per_line(const recordbuf&, int32_t line) {
  const int32_t e = format_number(line);
  return e < 0 ? 0 : int32_t(table()[size_t(e)].size());
}

bool TBootViewer::get_item_format(const recordbuf&, int32_t line, int32_t item, itemformat& out) {
  const int32_t e = format_number(line);
  if (e < 0) return false;
  const std::vector<itemformat>& items = table()[size_t(e)];
  if (item < 0 || size_t(item) >= items.size()) return false;
  out = items[size_t(item)];
  return true;
}

bool TBootViewer::get_item_data(const uint8_t* data, const recordbuf& b, uint8_t* value,
                                uint16_t& colour, const itemformat& item, int32_t index,
                                int32_t line) {
  const int32_t e = format_number(line);
  const uint32_t size = b.size;
  // Handled before the base class because the size is calculated from three fields, not copied
  // from the record. If the sector is too short for them, le supplies 0 and the size becomes 0.
  if (item.kind == kItemReadOnly && (e == kNtfsFirst + 4 || e == kNtfsFirst + 5)) {
    std::memset(value, 0, kItemValueBuf);
    const uint32_t r = ntfs_bootrecsize(le(data, size, uint32_t(item.offset), 4),
                                        le(data, size, 0x0B, 2), le(data, size, 0x0D, 1));
    std::memcpy(value, &r, 4);
    return true;
  }
  if (!TSpecViewer::get_item_data(data, b, value, colour, item, index, line)) return false;
  // Labels and the second half of the NTFS serial number leave here unchecked.
  if (item.kind != kItemData || index != 0) return true;
  uint64_t v = 0;
  // Eight bytes are all that fit in v, so an 11-byte volume name is cut; no check below uses it.
  for (int i = std::min(item.size, 8) - 1; i >= 0; i--) v = v << 8 | value[i];
  const uint32_t t = viewtype();
  const bool ntfs = t == kViewNtfsBoot || t == kViewNtfsCopy;
  bool wrong = false;
  switch (e) {
    // Without a device there is no sector size to compare with, so the field is not highlighted.
    case 1: wrong = dd.dev && v != dd.dev->sectorsize; break;
    case 2: wrong = !ispowerof2(v); break;
    case 3: wrong = ntfs && v != 0; break;
    case 4: wrong = ntfs ? v != 0 : (v != 1 && v != 2); break;
    // FAT32 and NTFS leave these 16-bit fields zero: root entries, total sectors and sectors per
    // FAT. Only FAT12/16 uses them.
    case 5: case 6: case 8: wrong = t != kViewFatBoot && v != 0; break;
    case kFatFirst + 1: wrong = v != 0; break;
    case kFatFirst + 2: case kFat32First + 11: wrong = v != 0x29; break;
    case kFatFirst + 6: case kFat32First + 15: case kNtfsFirst + 8: wrong = v != 0xAA55; break;
    case kFat32First: wrong = v == 0; break;
    case kFat32First + 3: wrong = v < 2; break;
    case kFat32First + 5: wrong = v != 6; break;
    case kNtfsFirst: wrong = v != 0x00800080 && v != 0x80; break;
    case kNtfsFirst + 2: case kNtfsFirst + 3: wrong = v == 0; break;
    // Accepted are 0xF0 to 0xF7, which stand for 65536 down to 512 bytes, and cluster counts that
    // are a power of two. A count of 3 is highlighted.
    case kNtfsFirst + 4: case kNtfsFirst + 5:
      wrong = v >= 256 || (!(v >= 0xF0 && v <= 0xF7) && !ispowerof2(v));
      break;
    default: break;
  }
  // A highlighted value is still returned and shown; otherwise the colour stays as the base class
  // left it.
  if (wrong) colour = kAttrWrong;
  return true;
}

int32_t TBootViewer::OnCommand(int32_t command, intptr_t param) {
  if (command == kCmdBootCycle) {
    uint32_t t = viewtype();
    // The last type wraps to the first, and a type outside the range also starts there.
    t = t >= kViewFatBoot && t < kViewNtfsCopy ? t + 1 : kViewFatBoot;
    // Only the low byte holds the view type, so the other bits of viewkind are kept.
    dd.viewkind = (dd.viewkind & ~0xFFu) | t;
    UpdateView(false);
    if (port) port->sendtoparent(16384, 0);
    ehost().updatestatus();
    return 1;
  }
  return TSpecViewer::OnCommand(command, param);
}

bool TBootViewer::OnEnterFocused(TUIObjectCtrl*, bool) {
  if (!curvalid || !navtarget) return false;
  // The position serves only to reject a record that has no place on the disk. A target whose
  // viewkind is not 0 is refused as well, so it must be reset before Enter can use it again.
  const int64_t pos = record_to_disk_position(0, cur.record);
  if (pos < 0 || navtarget->viewkind) return false;
  drvdata& t = *navtarget;
  // The old contents go before the copy, so a failed copy does not bring them back.
  _clear_drive_object(t);
  if (!_copy_drive_object(t, dd)) return false;
  t.currec = cur.record;
  t.recofs = 0;
  t.viewkind = viewtype();
  // The command carries the address of navtarget itself, so that object must still exist when the
  // command is handled.
  ehost().postcommand(kCmdOpenBootVolume, reinterpret_cast<intptr_t>(&t));
  return true;
}

int32_t TBootViewer::gettitle(char16_t* buffer, int32_t max) {
  if (!buffer || max <= 0) return 0;
  const uint32_t t = viewtype();
  uint16_t id = t == kViewFatBoot ? kStrFatBoot
                : (t == kViewFat32Boot || t == kViewFat32Copy) ? kStrFat32Boot
                : kStrNtfsBoot;
  int32_t n = getstrW(buffer, id, max);
  // The copy suffix is written directly behind the title and gets only the room that is left; a
  // title that fills the buffer goes without it.
  if ((t == kViewFat32Copy || t == kViewNtfsCopy) && n < max) n += getstrW(buffer + n, kStrCopy, max - n);
  return n;
}

uint32_t TBootViewer::GetHelpCtx() {
  const uint32_t t = viewtype();
  return t >= kViewFatBoot && t <= kViewNtfsCopy ? kHelpBoot : 0;
}

}  // namespace vorn
