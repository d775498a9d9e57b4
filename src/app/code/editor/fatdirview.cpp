// The FAT directory viewer: the display copy of an entry, the line layouts of 8.3 and long-name
// entries, the warning colours, writing a field back, the attribute and order-byte keys, and
// Enter on an entry.
#include <algorithm>
#include <cstring>

#include "editor/fatview.h"
#include "fat/fatdir.h"
#include "fat/fatstruct.h"
#include "foundation/datetime.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"
#include "volumes/tvolmanager.h"

namespace vorn {
namespace {

using namespace dircopy;

// Turns a 32-byte directory entry into a display copy of fixed fields and writes edited fields
// back into the raw bytes. One item index ties the parts together: it picks the layout, the
// warning colour and the field to store, and its meaning depends on the entry being 8.3 or
// long-name. The viewer shows one entry per line, fetches values through a small cache of decoded
// entries, and changes state and attribute cells by keys instead of a text field. After focus
// moves and edits, UpdateCurEntry takes the snapshot that opening, the name search and the help
// topic rely on.
constexpr uint16_t kStrDirHeader = 2012, kStrDirTitle = 2013;
constexpr uint32_t kHelpOpenFile = 1841, kHelpGotoDir = 1842;
constexpr uint16_t kWarn = kClrBadStatus;
constexpr int kDimColour = 10;

// Raw entry fields.
constexpr int kEName = 0x00, kEAttr = 0x0B, kEHund = 0x0D, kECreTime = 0x0E, kECreDate = 0x10,
              kEAccDate = 0x12, kEHigh = 0x14, kEModTime = 0x16, kEModDate = 0x18, kELow = 0x1A,
              kESize = 0x1C, kELfnSum = 0x0D;
constexpr uint8_t kAttrVolume = 0x08, kAttrDir = 0x10, kAttrLfn = 0x0F;
constexpr uint8_t kOrderLast = 0x40, kOrderDeleted = 0x20, kDeletedMark = 0xE5;
// The 13 UTF-16 units lie in three runs of 5, 6 and 2, at 1, 14 and 28; the bytes between them
// hold the attribute, checksum and cluster fields.
constexpr int kLfnOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr int kMaxLongEntries = 20;
// The index is the attribute bit: R is bit 0, A is bit 5. The two plus signs stand for bits 6 and
// 7, which have no letter key.
constexpr char16_t kAttrLetters[9] = u"RHSVDA++";
constexpr uint16_t kKeyPadMinus = 0x4A00, kKeyPadPlus = 0x4E00;

// Items of an 8.3 line.
constexpr int32_t kIName = 0, kIExt = 1, kISize = 2, kICluster = 3, kIAttr = 4, kIMod = 12,
                  kICre = 18, kIHund = 24, kIAcc = 25, kISep = 28;
// Items of a long-name line.
constexpr int32_t kLState = 0, kLOrder = 1, kLChars = 2, kLCluster = 3, kLAttr = 4, kLSum = 12;

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
}
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Joins the two halves without asking for the FAT type, so a nonzero high word counts on any
// volume.
uint32_t entrycluster(const uint8_t* e) { return uint32_t(u16(e + kEHigh)) << 16 | u16(e + kELow); }

// The 39 items of an 8.3 line and the 13 of a long-name line, built once.
struct layouts {
  // Indexed by the kI constants, so those and the loops in the constructor must change together: 4
  // single items, 8 attributes, 6 modification, 7 creation and 3 access fields, then 11 separators
  // make 39.
  itemformat shortline[39];
  itemformat longline[13];
  layouts() {
    // The offsets given to itemformat_make point into the display copy that fatdir_decode fills,
    // not into the raw entry.
    itemformat* s = shortline;
    s[kIName] = itemformat_make(kItemData, kName, 8, 1, 8, u"%-8c");
    s[kIExt] = itemformat_make(kItemData, kExt, 3, 10, 3, u"%-3c");
    s[kISize] = itemformat_make(kItemData, kSize, 4, 14, 10, u"-%u");
    s[kICluster] = itemformat_make(kItemData, kCluster, 4, 25, 9, u"-%u");
    for (int i = 0; i < 8; i++)
      s[kIAttr + i] = itemformat_make(kItemData, kAttrs + i, 1, 35 + i, 1, u"%c");
    static constexpr int32_t kDateCols[6] = {44, 49, 52, 55, 58, 61};
    static constexpr int32_t kCreCols[7] = {64, 69, 72, 75, 78, 81, 84};
    static constexpr int32_t kAccCols[3] = {87, 92, 95};
    for (int i = 0; i < 6; i++)
      s[kIMod + i] = itemformat_make(kItemData, kMod + 2 * i, 2, kDateCols[i], i ? 2 : 4,
                                     i ? u"%02hu" : u"-%04hu");
    for (int i = 0; i < 7; i++)
      s[kICre + i] = itemformat_make(kItemData, kCre + 2 * i, 2, kCreCols[i], i ? 2 : 4,
                                     i ? u"%02hu" : u"-%04hu");
    for (int i = 0; i < 3; i++)
      s[kIAcc + i] = itemformat_make(kItemData, kAcc + 2 * i, 2, kAccCols[i], i ? 2 : 4,
                                     i ? u"%02hu" : u"-%04hu");
    // Each separator sits in the gap between two fields: the modification year fills columns 44 to
    // 47, its dash is at 48 and the month starts at 49. The order here follows the texts below,
    // dashes first.
    static constexpr int32_t kSepCols[11] = {48, 51, 68, 71, 91, 94, 57, 60, 77, 80, 83};
    static constexpr const char16_t* kSepText[11] = {u"-", u"-", u"-", u"-", u"-", u"-",
                                                     u":", u":", u":", u":", u"."};
    for (int i = 0; i < 11; i++)
      s[kISep + i] = itemformat_make(kItemConst, 0, 0, kSepCols[i], 1, kSepText[i]);
    itemformat* l = longline;
    l[kLState] = itemformat_make(kItemData, kLfnState, 1, 1, 1, u"%c");
    l[kLOrder] = itemformat_make(kItemData, kLfnOrder, 2, 2, 2, u"-%hu");
    l[kLChars] = itemformat_make(kItemData, kLfnText, 26, 10, 13, u"U");
    l[kLCluster] = itemformat_make(kItemData, kLfnCluster, 4, 25, 9, u"-%u");
    for (int i = 0; i < 8; i++)
      l[kLAttr + i] = itemformat_make(kItemData, kAttrs + i, 1, 35 + i, 1, u"%c");
    l[kLSum] = itemformat_make(kItemData, kLfnSum, 2, 44, 2, u"%02hX");
  }
};

// The tables are built on the first call and live until the program ends, so the reference stays
// valid.
const layouts& lay() {
  static const layouts l;
  return l;
}

// Unpacks a DOS date-time (0: every field 0) into six u16 fields.
void datefields(uint32_t dos, uint8_t* out, int fields) {
  TDateRec d{};
  if (dos) UnpackTime(dos, d);
  const uint16_t v[6] = {d.year, d.month, d.day, d.hour, d.minute, d.second};
  for (int i = 0; i < fields; i++) put16(out + 2 * i, v[i]);
}

// Date in the high word and time in the low one, the packed form UnpackTime takes. A result of 0
// is treated as a date that was not set.
uint32_t moddos(const uint8_t* e) {
  return uint32_t(u16(e + kEModDate)) << 16 | u16(e + kEModTime);
}
uint32_t credos(const uint8_t* e) {
  return uint32_t(u16(e + kECreDate)) << 16 | u16(e + kECreTime);
}

// The name length of a long-name entry's 13 characters: up to the first 0 (or 0xFFFF in the
// last entry of a name).
int lfnlength(const uint8_t* e) {
  for (int i = 0; i < 13; i++) {
    const uint16_t c = u16(e + kLfnOffsets[i]);
    // 0xFFFF is padding just in the entry flagged as last; elsewhere it counts as a character of
    // the name.
    if (c == 0 || ((e[0] & kOrderLast) && c == 0xFFFF)) return i;
  }
  return 13;
}

// Replaces one field of a DOS date-time group, clamped to what the packed form holds.
uint32_t replacefield(uint32_t dos, int field, uint16_t value) {
  TDateRec d{};
  UnpackTime(dos, d);
  // The pointers stand in the order of the date items on a line, so a caller passes the item index
  // minus the group's first item. The field must be 0 to 5.
  uint16_t* f[6] = {&d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second};
  *f[field] = value;
  // The limits are those of the bit fields, not of the calendar: 7 bits of years from 1980, 4 of
  // month, 5 of day and hour, 6 of minute. Month 14 can therefore be stored and is then shown in
  // the warning colour, while 16 would spill into the year bits.
  d.year = std::clamp<uint16_t>(d.year, 1980, 2107);
  d.month = std::min<uint16_t>(d.month, 15);
  d.day = std::min<uint16_t>(d.day, 31);
  d.hour = std::min<uint16_t>(d.hour, 31);
  d.minute = std::min<uint16_t>(d.minute, 63);
  d.second = std::min<uint16_t>(d.second, 63);
  return PackTime(d);
}

// Tells which items are changed by single keys: the state and the attributes. They never get a
// text field, and fatdir_store refuses them.
bool keyitem(const uint8_t* e, int32_t item) {
  return fatdir_islfn(e) ? (item == kLState || (item >= kLAttr && item < kLAttr + 8))
                         : (item >= kIAttr && item < kIAttr + 8);
}

}  // namespace

// ---- Entries ----

bool fatdir_islfn(const uint8_t* e) { return e && e[kEAttr] == kAttrLfn; }

// A null entry counts as 8.3 here and gives 39; the viewer rules null out before it asks.
int32_t fatdir_items(const uint8_t* e) { return fatdir_islfn(e) ? 13 : 39; }

// Fills the display copy c, which must hold kBytes bytes, from the 32 raw bytes at e. Clearing it
// first leaves the fields of the other entry kind at zero.
void fatdir_decode(const uint8_t* e, uint8_t* c) {
  std::memset(c, 0, kBytes);
  const uint8_t attr = e[kEAttr];
  // Bit i gives character i: attribute 0x21 reads R----A--.
  for (int i = 0; i < 8; i++)
    c[kAttrs + i] = (attr >> i & 1) ? uint8_t(kAttrLetters[i]) : uint8_t('-');
  if (fatdir_islfn(e)) {
    const uint8_t order = e[0];
    // The deleted bit is tested first because the mark 0xE5 also has the last-entry bit 0x40 set.
    c[kLfnState] = (order & kOrderDeleted) ? 'x' : (order & kOrderLast) ? '.' : ' ';
    // The number is in the low five bits, so 0x43 is the last entry with number 3. The deleted
    // mark overwrites the number, hence 0.
    put16(c + kLfnOrder, (order & kOrderDeleted) ? 0 : order & 0x1F);
    const int n = lfnlength(e);
    // Units past the name's end become 0, which keeps the 0xFFFF padding out of the display.
    for (int i = 0; i < 13; i++) put16(c + kLfnText + 2 * i, i < n ? u16(e + kLfnOffsets[i]) : 0);
    put32(c + kLfnCluster, u16(e + kELow));
    put16(c + kLfnSum, e[kELfnSum]);
    return;
  }
  std::memcpy(c + kName, e + kEName, 8);
  std::memcpy(c + kExt, e + 8, 3);
  put32(c + kSize, u32(e + kESize));
  put32(c + kCluster, entrycluster(e));
  datefields(moddos(e), c + kMod, 6);
  const uint8_t hund = e[kEHund];
  datefields(credos(e), c + kCre, 6);
  // The packed time counts seconds in twos, and the byte at 0x0D adds 0 to 199 hundredths. With 10
  // seconds and a byte of 150, the line shows second 11 and hundredths 50.
  if (credos(e) || hund) put16(c + kCre + 10, uint16_t(u16(c + kCre + 10) + hund / 100));
  put16(c + kCre + 12, hund % 100);
  // Last access has a date but no time, so the date is moved to the high word and three fields are
  // unpacked.
  datefields(uint32_t(u16(e + kEAccDate)) << 16, c + kAcc, 3);
}

// Copies the layout of item i for this kind of entry into out. An index outside the line returns
// false and leaves out unchanged.
bool fatdir_itemformat(const uint8_t* e, int32_t i, itemformat& out) {
  const bool lfn = fatdir_islfn(e);
  if (i < 0 || i >= (lfn ? 13 : 39)) return false;
  out = lfn ? lay().longline[i] : lay().shortline[i];
  return true;
}

// Returns the warning colour for a suspicious item, or 0 to leave the caller's colour alone. The
// checks look at the whole entry, so one contradiction can mark several cells.
uint16_t fatdir_itemcolour(const uint8_t* e, int32_t i) {
  const uint8_t attr = e[kEAttr];
  if (fatdir_islfn(e)) {
    if (i == kLAttr + 6 || i == kLAttr + 7) return (attr >> (i - kLAttr) & 1) ? kWarn : 0;
    // A long-name entry owns no clusters, so a nonzero number in that field is marked.
    return i == kLCluster && u16(e + kELow) ? kWarn : 0;
  }
  if ((i == kIAttr + 6 || i == kIAttr + 7) && (attr >> (i - kIAttr) & 1)) return kWarn;
  const uint32_t size = u32(e + kESize), cluster = entrycluster(e);
  // FAT32 cluster numbers have 28 bits; anything in the top four is marked.
  if (i == kICluster && (cluster & 0xF0000000u)) return kWarn;
  const bool label = attr & kAttrVolume;
  const bool dir = attr & kAttrDir;
  const bool removed = fat_isentryremoved(std::span<const uint8_t>(e, kDirEntrySize));
  // The size and cluster of a file or directory are compared just for entries in use; an end entry
  // or a removed one may hold leftovers.
  if (!label && e[0] != 0 && !removed) {
    // A file has both a size and a first cluster, or neither. Size 0 with cluster 5 marks both
    // cells and also D, since a directory is stored in just that way.
    if (!dir && ((size == 0) != (cluster == 0))) {
      if (i == kISize || i == kICluster) return kWarn;
      if (i == kIAttr + 4 && size == 0) return kWarn;
    }
    if (dir && size != 0 && (i == kISize || i == kIAttr + 4)) return kWarn;
  }
  // A volume label should have no D bit, no size and no cluster. Each one found is marked together
  // with V, also in removed entries.
  if (label) {
    if (dir && (i == kIAttr + 4 || i == kIAttr + 3)) return kWarn;
    if (size && (i == kISize || i == kIAttr + 3)) return kWarn;
    if (cluster && (i == kICluster || i == kIAttr + 3)) return kWarn;
  }
  // Dates and times: fields out of range.
  auto badfield = [](const TDateRec& d, int field) {
    switch (field) {
      case 1: return d.month == 0 || d.month > 12;
      case 2: return d.day == 0 || d.day > 31;
      case 3: return d.hour > 23;
      case 4: return d.minute > 59;
      case 5: return d.second > 59;
      default: return false;
    }
  };
  TDateRec d{};
  // A packed value of 0 means the group is not set, so its zero month and day are not marked.
  if (i >= kIMod && i < kIMod + 6 && moddos(e)) {
    UnpackTime(moddos(e), d);
    return badfield(d, i - kIMod) ? kWarn : 0;
  }
  const uint8_t hund = e[kEHund];
  if (i >= kICre && i <= kIHund && (credos(e) || hund)) {
    if (i == kIHund) return hund > 199 ? kWarn : 0;
    UnpackTime(credos(e), d);
    // The same carry as in fatdir_decode, so the colour judges the second that is shown: 58 with a
    // byte of 200 becomes 60 and is marked.
    d.second = uint16_t(d.second + hund / 100);
    return badfield(d, i - kICre) ? kWarn : 0;
  }
  if ((i == kIAcc + 1 || i == kIAcc + 2) && u16(e + kEAccDate)) {
    UnpackTime(uint32_t(u16(e + kEAccDate)) << 16, d);
    return badfield(d, i - kIAcc) ? kWarn : 0;
  }
  return 0;
}

// Writes item i of the entry at e from v, which holds the value in the form of the display copy.
// Returns false for items without a stored text value: state, attributes and separators.
bool fatdir_store(uint8_t* e, int32_t i, const uint8_t* v) {
  if (fatdir_islfn(e)) {
    switch (i) {
      case kLOrder: {
        const uint8_t order = uint8_t(std::min<uint16_t>(u16(v), 31));
        // A deleted entry shows number 0, so storing 0 keeps the mark. Another number clears the
        // byte first, or the bits of 0xE5 would mix in: 3 turns 0xE5 into 0x03, but 0x41 into
        // 0x43.
        if (e[0] & kOrderDeleted) {
          if (order == 0) return true;
          e[0] = 0;
        }
        e[0] = uint8_t((e[0] & kOrderLast) | order);
        return true;
      }
      case kLChars: {
        // In the last entry the first 0 is kept as the terminator and the units after it become
        // 0xFFFF: a three-letter name is followed by one 0 and nine 0xFFFF. Other entries take the
        // units unchanged.
        bool ended = false;
        for (int k = 0; k < 13; k++) {
          uint16_t c = u16(v + 2 * k);
          if (e[0] & kOrderLast) {
            if (ended)
              c = 0xFFFF;
            else if (c == 0)
              ended = true;
          }
          put16(e + kLfnOffsets[k], c);
        }
        return true;
      }
      case kLCluster: put16(e + kELow, u32(v)); return true;
      case kLSum: e[kELfnSum] = v[0]; return true;
      default: return false;
    }
  }
  if (i == kIName || i == kIExt) {
    // The conversion works in place, and v is const, so it runs on a local copy. The text has a
    // fixed length and no terminator.
    char text[8];
    const int n = i == kIName ? 8 : 3;
    std::memcpy(text, v, size_t(n));
    _CharToOEMBuf(text, n);
    std::memcpy(e + (i == kIName ? 0 : 8), text, size_t(n));
    return true;
  }
  if (i == kISize) {
    put32(e + kESize, u32(v));
    return true;
  }
  if (i == kICluster) {
    const uint32_t c = u32(v);
    put16(e + kELow, c);
    put16(e + kEHigh, c >> 16);
    return true;
  }
  // The items left are 16 bits wide; size and cluster, which need 32, have returned by now.
  const uint16_t x = u16(v);
  if (i >= kIMod && i < kIMod + 6) {
    const uint32_t dos = replacefield(moddos(e), i - kIMod, x);
    put16(e + kEModTime, dos);
    put16(e + kEModDate, dos >> 16);
    return true;
  }
  if (i == kIHund) {
    // Values of 100 and up in this byte carry the odd second, so that part is kept: 20 typed over
    // 150 gives 120.
    e[kEHund] = uint8_t(std::min<uint16_t>(x, 99) + (e[kEHund] >= 100 ? 100 : 0));
    return true;
  }
  if (i >= kICre && i < kICre + 6) {
    const int field = i - kICre;
    // Packing drops the odd second. For second 37 and a byte of 20, the time holds 36 and the byte
    // becomes 120, which fatdir_decode adds up to 37 again.
    const uint32_t dos = replacefield(credos(e), field, x);
    put16(e + kECreTime, dos);
    put16(e + kECreDate, dos >> 16);
    // An odd second lives in the hundredths byte as +100.
    if (field == 5)
      e[kEHund] = uint8_t(e[kEHund] % 100 + (std::min<uint16_t>(x, 63) & 1 ? 100 : 0));
    return true;
  }
  if (i >= kIAcc && i < kIAcc + 3) {
    // The time half goes in as 0 and is dropped afterwards; just the date word is written.
    const uint32_t dos = replacefield(uint32_t(u16(e + kEAccDate)) << 16, i - kIAcc, x);
    put16(e + kEAccDate, dos >> 16);
    return true;
  }
  return false;
}

// ---- The viewer ----

TDirViewer::TDirViewer(drvdata& source) : TSpecViewer(source, 1, TextArg::id(kStrDirHeader)) {
  bytesperline = 0;
}

// Returns the entry of a line inside the buffer of b, or null when there is no data or fewer than
// 32 bytes are left for it. The pointer lasts no longer than that buffer.
const uint8_t* TDirViewer::entryof(const recordbuf& b, int32_t line) {
  if (!b.data() || line < 0 || int64_t(line + 1) * kDirEntrySize > b.size) return nullptr;
  return b.data() + size_t(line) * kDirEntrySize;
}

void TDirViewer::record_item_pos(const recordbuf&, int32_t line, int32_t, int32_t& offset,
                                 int32_t& size) {
  // The position covers the whole entry whatever the item, and is capped instead of wrapping for a
  // huge line number.
  offset = int32_t(std::min<int64_t>(int64_t(std::max(line, 0)) * kDirEntrySize, INT32_MAX));
  size = kDirEntrySize;
}

int32_t TDirViewer::currecofs_to_line(int32_t offset, int32_t& item) {
  item = 0;
  return std::max(offset, 0) / int32_t(kDirEntrySize);
}

int32_t TDirViewer::itemsperrec(const recordbuf& b) { return int32_t(b.size / kDirEntrySize); }

int32_t TDirViewer::items_per_line(const recordbuf& b, int32_t line) {
  const uint8_t* e = entryof(b, line);
  return e ? fatdir_items(e) : 0;
}

bool TDirViewer::get_item_format(const recordbuf& b, int32_t line, int32_t i, itemformat& out) {
  const uint8_t* e = entryof(b, line);
  return e && fatdir_itemformat(e, i, out);
}

bool TDirViewer::get_item_data(const uint8_t* data, const recordbuf& b, uint8_t* value,
                               uint16_t& colour, const itemformat& it, int32_t index,
                               int32_t line) {
  // The data may be the edited bytes or the disk copy of the same record, so value and colour come
  // from data, and b supplies just the size.
  if (!data) return TSpecViewer::get_item_data(data, b, value, colour, it, index, line);
  if (line < 0 || int64_t(line + 1) * kDirEntrySize > b.size) return false;
  const uint8_t* e = data + size_t(line) * kDirEntrySize;
  std::memset(value, 0, kItemValueBuf);
  // Separators take their text from the format; the zeroed value is enough for them.
  if (it.kind != kItemData) return true;
  if (it.offset < 0 || it.size <= 0 || it.offset + it.size > kBytes) return false;
  std::memcpy(value, decoded(e) + it.offset, size_t(it.size));
  // Assigned just when there is a warning, so a colour set by the caller survives.
  if (const uint16_t c = fatdir_itemcolour(e, index)) colour = c;
  return true;
}

// Returns the display copy of an entry, looked up by its raw bytes. An edited entry simply fails
// to match, so nothing has to be invalidated. Copy what you need before the next call, which may
// reuse the slot.
const uint8_t* TDirViewer::decoded(const uint8_t* e) {
  // A line's items come one by one, from the display and the disk bytes in turn: the last two
  // entries decoded are kept.
  for (decodedentry& d : decodes)
    if (d.valid && std::memcmp(d.raw, e, kDirEntrySize) == 0) return d.copy;
  // The two slots are replaced in turn, so drawing a changed line does not decode both versions
  // again for every item.
  decodedentry& d = decodes[nextdecode];
  nextdecode ^= 1;
  std::memcpy(d.raw, e, kDirEntrySize);
  fatdir_decode(e, d.copy);
  d.valid = true;
  return d.copy;
}

bool TDirViewer::onkeyitem() const {
  return curvalid && focusline >= 0 && entryof(cur, focusline) &&
         keyitem(entryof(cur, focusline), focusitem);
}

bool TDirViewer::prepare_edit_item_data(bool fromdisplay) {
  // State and attribute cells get no text field. The modified flag is cleared too, so that no
  // pending text is written to them later.
  if (onkeyitem()) {
    edit.modified = 0;
    return false;
  }
  return TSpecViewer::prepare_edit_item_data(fromdisplay);
}

void TDirViewer::updatecursorvisibile() {
  if (port) port->showcaret(editmode && !hidechanges && edit.active && !onkeyitem());
}

bool TDirViewer::flush_item_data(uint8_t* data, uint32_t size, const uint8_t* value, itemformat&,
                                 const recordbuf&) {
  // The target is the focused line and item, not the format passed in, so data must be the record
  // that holds the focus.
  if (!data || focusline < 0 || int64_t(focusline + 1) * kDirEntrySize > size) return false;
  if (!fatdir_store(data + size_t(focusline) * kDirEntrySize, focusitem, value)) return false;
  UpdateCurEntry();
  return true;
}

void TDirViewer::HandleEvent(tviewevent& ev) {
  // The base class sees the event first; the keys below apply to a key press that is still pending
  // after it.
  TSpecViewer::HandleEvent(ev);
  if (ev.kind != kEvKeyDown || !editmode || hidechanges || exporting || !onkeyitem()) return;
  // With Ctrl or Alt held the character is dropped, so shortcuts do not flip attributes.
  const char16_t ch = (ev.keycode & (kKeyCtrl | kKeyAlt)) ? 0 : ev.ch;
  const char16_t up = ch >= u'a' && ch <= u'z' ? char16_t(ch - 32) : ch;
  const bool toggle = ev.keycode == kKeySpace || ch == u'-' || ch == u'=' || ch == u'+' ||
                      ev.keycode == kKeyPadMinus || ev.keycode == kKeyPadPlus ||
                      (ev.keycode == kKeyInsert && ch == 0);
  // The search stops after the six letters, which leaves the plus key free to act as a toggle of
  // the focused cell.
  const char16_t* letter = up ? std::char_traits<char16_t>::find(kAttrLetters, 6, up) : nullptr;
  if (!toggle && !letter) return;
  uint8_t* e = cur.data() + size_t(focusline) * kDirEntrySize;
  const bool lfn = fatdir_islfn(e);
  if (lfn && focusitem == kLState) {
    if (!toggle) return;
    const uint8_t order = e[0];
    // The state cycles from plain to last to deleted and back: 0x03, 0x43, 0xE5, 0x03. The deleted
    // mark destroys the number, so it is fetched from the disk copy, or set to 0 if that is
    // deleted as well or absent.
    if (order & kOrderDeleted) {
      const uint8_t disk = cur.odata() ? cur.odata()[size_t(focusline) * kDirEntrySize] : 0;
      e[0] = (disk & kOrderDeleted) ? 0 : uint8_t(disk & ~kOrderLast);
    } else if (order & kOrderLast) {
      e[0] = kDeletedMark;
    } else {
      e[0] = uint8_t(order | kOrderLast);
    }
  } else {
    const int32_t first = lfn ? kLAttr : kIAttr;
    // A letter flips its own attribute from any of the attribute cells; a toggle key flips the one
    // under the cursor.
    const int bit = letter ? int(letter - kAttrLetters) : focusitem - first;
    if (bit < 0 || bit > 7) return;
    // Flipping a bit of 0x0F turns a long-name entry into an 8.3 line, and the reverse can happen
    // too. Attributes are items 4 to 11 in both layouts, so the focus stays on the same cell.
    e[kEAttr] = uint8_t(e[kEAttr] ^ (1u << bit));
  }
  ev.kind = 0;
  // The byte was changed directly in the record, past the edit field, so the flush, the snapshot
  // and the redraw have to be started here.
  flush_record_modbuf(GetTopParent());
  UpdateCurEntry();
  RedrawCurRecLines(focusline, focusline);
}

void TDirViewer::UpdateCurEntry() {
  // Cleared first, so without a valid focused entry the snapshot is zero and nothing can be
  // opened.
  std::memset(curentry, 0, sizeof curentry);
  openable = 0;
  const uint8_t* e = curvalid ? entryof(cur, focusline) : nullptr;
  if (!e) return;
  std::memcpy(curentry, e, sizeof curentry);
  const uint8_t attr = e[kEAttr];
  // Cluster 1 is never a data cluster, while 0 is let through because a parent entry pointing to
  // the root directory stores it. Empty files are out; deleted entries are not.
  openable = e[0] != 0 && entrycluster(e) != 1 && !fatdir_islfn(e) && !(attr & kAttrVolume) &&
             ((attr & kAttrDir) || u32(e + kESize) != 0);
}

void TDirViewer::OnMoveFocus() {
  TSpecViewer::OnMoveFocus();
  UpdateCurEntry();
}

// Finds the long name of the focused entry, starting from its 8.3 entry or from one of its
// long-name entries. The name buffer needs 256 characters. A length of 0 with status 0 means that
// no long name was found.
logerror TDirViewer::getentrylname(char16_t* name, int32_t& namelen, int32_t& longcount) {
  namelen = 0;
  longcount = 0;
  if (name) name[0] = 0;
  if (!curvalid || !name) return 0;
  const int64_t at = recpos(cur.record, int64_t(std::max(focusline, 0)) * kDirEntrySize);
  if (at < 0) return 0;
  logerror status = 0;
  int64_t shortpos = at;
  uint8_t e[kDirEntrySize];
  std::memcpy(e, curentry, sizeof e);
  // From a long-name entry: on to the 8.3 entry through entries of the same checksum.
  if (fatdir_islfn(e)) {
    const uint8_t sum = e[kELfnSum];
    int steps = 0;
    for (;;) {
      // A name has at most 20 long-name entries, so a longer run ends the search.
      if (++steps > kMaxLongEntries) return status;
      uint32_t done = 0;
      shortpos += kDirEntrySize;
      status = read_disk_data(dd, kDirEntrySize, e, dd.editowner, done, kReadNeverWait, shortpos);
      if (status || done != kDirEntrySize) return status;
      if (!fatdir_islfn(e)) break;
      // A different checksum means that the run of this name ended without its 8.3 entry.
      if (e[kELfnSum] != sum) return status;
    }
  }
  // The long-name entries before the 8.3 entry.
  uint8_t buf[(kMaxLongEntries + 1) * kDirEntrySize] = {};
  // Stops at the start of the disk: an 8.3 entry at byte 64 has two entries before it.
  const int64_t before = std::min<int64_t>(shortpos / kDirEntrySize, kMaxLongEntries);
  for (int64_t k = 1; k <= before; k++) {
    uint32_t done = 0;
    // Reading goes backwards but the slots keep disk order: the nearest entry lands in slot 19,
    // right before the 8.3 entry in slot 20.
    uint8_t* slot = buf + (kMaxLongEntries - k) * kDirEntrySize;
    const logerror s = read_disk_data(dd, kDirEntrySize, slot, dd.editowner, done, kReadNeverWait,
                                      shortpos - k * int64_t(kDirEntrySize));
    // The name is still built from the entries read so far; slots not reached stay zero.
    if (s || done != kDirEntrySize) {
      std::memset(slot, 0, kDirEntrySize);
      status = s;
      break;
    }
  }
  std::memcpy(buf + kMaxLongEntries * kDirEntrySize, e, kDirEntrySize);
  const bool removed = fat_isentryremoved(std::span<const uint8_t>(e, kDirEntrySize));
  namelen = fat_bufGetLongName(std::span<const uint8_t>(buf, sizeof buf), kMaxLongEntries, name, -1,
                               !removed);
  namelen = std::clamp(namelen, 0, 255);
  // Rounded up to 13 characters per entry: 13 need one, 14 need two.
  longcount = (namelen + 12) / 13;
  return status;
}

bool TDirViewer::OnEnterFocused(TUIObjectCtrl* owner, bool) {
  if (edit.active && edit.modified && !flush_edit_item(owner)) return false;
  // The flush above may have changed the entry, so the decision to open it needs a fresh snapshot.
  UpdateCurEntry();
  if (!openable || !volman) return false;
  char16_t name[256];
  int32_t len = 0, count = 0;
  getentrylname(name, len, count);
  struct {
    const uint8_t* entry;
    const char16_t* name;
    int32_t namelen;
    int32_t line;
  } request{curentry, name, len, focusline};
  // The request and the name live on this stack frame, so the receiver may use the pointers just
  // during the call.
  return GotoVolumeObject(kCmdFatEntryData, 0, reinterpret_cast<intptr_t>(&request));
}

int32_t TDirViewer::gettitle(char16_t* buffer, int32_t max) {
  if (!buffer || max <= 0) return 0;
  return getstrW(buffer, kStrDirTitle, max);
}

uint32_t TDirViewer::GetHelpCtx() {
  if (!openable) return TSpecViewer::GetHelpCtx();
  return (curentry[kEAttr] & kAttrDir) ? kHelpGotoDir : kHelpOpenFile;
}

void TDirViewer::DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                          uint16_t capattr) {
  const uint8_t* e = entryof(b, line);
  if (!e) return TSpecViewer::DrawLine(b, line, row, attr, capattr);
  const uint8_t* colours = _GetColors();
  const bool lfn = fatdir_islfn(e);
  const bool dim =
      e[0] == 0 || (lfn ? (e[0] & kOrderDeleted) != 0
                        : fat_isentryremoved(std::span<const uint8_t>(e, kDirEntrySize)));
  // Removed and unused entries keep the line's background and take just the foreground from the
  // dim colour.
  const uint16_t base = dim ? uint16_t((attr & 0xF0) | (colours[kDimColour] & 0x0F)) : attr;
  TSpecViewer::DrawLine(b, line, row, base, capattr);
  if (lfn) {
    // The name ends at its terminator: the cells after it stay blank.
    for (int i = lfnlength(e); i < 13; i++) row[10 + i].ch = u' ';
  } else if ((e[kEAttr] & kAttrDir) && !(e[kEAttr] & kAttrVolume)) {
    // Column 13 lies between the extension, which ends at 12, and the size, which starts at 14. It
    // is set after the general drawing, which would otherwise blank it.
    row[13] = TVChar{u'>', uint16_t((row[13].attr & 0xF0) | (colours[kClrLabel] & 0x0F))};
  }
}

}  // namespace vorn
