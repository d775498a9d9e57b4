// The FAT table viewer: FAT12 entries across sector boundaries, the cell layout, chain marks,
// the chain keys, F5 through the three FAT types and Enter on a cluster.
#include <algorithm>
#include <cstring>

#include "editor/fatview.h"
#include "editor/textview.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "volumes/tvolmanager.h"

namespace vorn {
namespace {

// Shows file allocation table records as a grid of entries read as FAT12, FAT16 or FAT32, the type
// being kept in the low byte of the view kind. Entry positions come from one calculation, which
// also handles FAT12 entries shared by two sectors; the item format then carries the offset, the
// entry's own index and the half flag to drawing and storing. While drawing, the facts about a
// record are cached in one shape. Chain keys write an entry and step to the next, and focus moves
// work out the cluster number used by the title and by Enter.
constexpr int kDimColour = 10;
constexpr uint32_t kFsExfat = 4;
// Returned as a start number when the record lies too far out to number its entries; shapeof turns
// it into -1.
constexpr uint32_t kRangeEnd = 0xFFFFFFF0u;
// Item value area: the entry's own index (8 bytes), the FAT12 high-half flag, the focus flag.
constexpr int kValIndex = 0, kValHigh = 8, kValFocus = 9;
constexpr size_t kEntryValueBytes = 16;

// The remainder of a negative number is negative in C++, so it is shifted into 0 to 2: -1 gives 2.
int64_t mod3(int64_t r) { return ((r % 3) + 3) % 3; }

// Reads back the index that cellformat packed into the value area; -1 means that the entry has no
// number.
int64_t ownindex(const itemformat& it) {
  int64_t c;
  std::memcpy(&c, it.value + kValIndex, 8);
  return c;
}

// Per type: the mask for numbers written by the equals key, the values of the reserved, end and
// bad keys, the width used to plan columns, the digits of a number and the bytes read. FAT12 reads
// 2 bytes, as its 12 bits spread over both.
struct typeinfo {
  uint32_t mask, reserved, eoc, bad;
  int32_t nominal, digits, bytes;
  const char16_t* format;
  const char16_t* title;
};

// The byte offset of entry k of a record whose FAT12 mode is c, and whether it takes the word's
// high 12 bits.
int32_t entryoffset(viewt type, int c, int32_t k, bool& high) {
  high = false;
  k = std::max(k, 0);
  switch (type) {
    case kViewFat12: {
      // Two entries share three bytes, so the offset advances by 1 and 2 in turn. Mode 1 skips a
      // first byte that belongs to the previous record's last entry; mode 2 starts with the high
      // half. Entries 0, 1 and 2 are at 1, 2, 4 in mode 1 and at 0, 2, 3 in mode 2.
      const int64_t k3 = 3 * int64_t(k);
      if (c == 1) {
        high = k & 1;
        return int32_t(k3 / 2 + 1);
      }
      if (c == 2) {
        high = !(k & 1);
        return int32_t((k3 + 1) / 2);
      }
      high = k & 1;
      return int32_t(k3 / 2);
    }
    case kViewFat16: return k * 2;
    default: return k * 4;
  }
}

// An entry's number from a record of size bytes: the FAT12 word's half, else the little-endian
// bytes at offset, cut short at the record's end; false when it lies outside.
inline bool entryword(viewt type, const uint8_t* data, uint32_t size, int32_t offset, bool high,
                      int32_t bytes, uint32_t& v) {
  v = 0;
  if (type == kViewFat12) {
    uint16_t w;
    if (!fat12_get(data, size, offset, high, w)) return false;
    v = w;
    return true;
  }
  if (offset < 0 || uint32_t(offset) >= size) return false;
  // With three bytes left of a FAT32 entry, those three are read and the top byte counts as 0.
  const int n = int(std::min<int64_t>(bytes, size - uint32_t(offset)));
  if (n == 4) {
    std::memcpy(&v, data + offset, 4);
    return true;
  }
  for (int i = 0; i < n; i++) v |= uint32_t(data[offset + i]) << (8 * i);
  return n > 0;
}

const typeinfo& info(viewt t) {
  static const typeinfo k12{0xFFF, 0xFF0, 0xFFF, 0xFF7, 5, 4, 2, u"%4hu", u"FAT12"};
  static const typeinfo k16{0xFFFF, 0xFFF0, 0xFFFF, 0xFFF7, 6, 5, 2, u"%5hu", u"FAT16"};
  static const typeinfo k32{0xFFFFFFFF, 0x0FFFFFF0, 0x0FFFFFFF, 0x0FFFFFF7, 10,
                            10,         4,          u"%10u",    u"FAT32"};
  return t == kViewFat12 ? k12 : t == kViewFat16 ? k16 : k32;
}

}  // namespace

// Reads one 12-bit entry from the two bytes at offset. Bytes 34 12 hold the word 0x1234: the low
// half gives 0x234, the high half 0x123. Both bytes must lie inside the data, or the result is 0
// and false.
bool fat12_get(const uint8_t* data, uint32_t size, int32_t offset, bool high, uint16_t& value) {
  value = 0;
  if (!data || offset < 0 || int64_t(offset) + 2 > int64_t(size)) return false;
  const uint16_t w = uint16_t(data[offset] | data[offset + 1] << 8);
  value = high ? uint16_t(w >> 4) : uint16_t(w & 0xFFF);
  return true;
}

bool fat12_put(uint8_t* data, uint32_t size, int32_t offset, bool high, uint16_t value) {
  if (!data || offset < 0 || int64_t(offset) + 2 > int64_t(size)) return false;
  uint16_t w = uint16_t(data[offset] | data[offset + 1] << 8);
  // The nibble outside the entry belongs to its neighbour and is kept: 0xABC written to 0x1234
  // gives 0xABC4 as the high half and 0x1ABC as the low one.
  w = high ? uint16_t((w & 0x000F) | (value & 0xFFF) << 4)
           : uint16_t((w & 0xF000) | (value & 0xFFF));
  data[offset] = uint8_t(w);
  data[offset + 1] = uint8_t(w >> 8);
  return true;
}

TFATViewer::TFATViewer(drvdata& source) : TSpecViewer(source, 0, TextArg()) {
  const viewt t = fattype();
  if (t != kViewFat12 && t != kViewFat16 && t != kViewFat32)
    dd.viewkind = (dd.viewkind & ~0xFFu) | kViewFat16;
  reserved = -1;
  curcluster = -1;
  // Comes last because the layout depends on the type settled above.
  AdjustSizes();
}

// The plain record size, without the extra FAT12 byte that calc_record_size may add. Entry
// numbering has to use this one.
uint32_t TFATViewer::basesize() const { return _drvdata_record_size(dd, 0); }

// Tells where in an entry a record starts; three records together hold whole entries, so the
// record number modulo 3 decides. With 512-byte sectors record 0 starts on an entry, record 1 on
// the last byte of one (mode 1) and record 2 on a middle byte (mode 2). With 1024 bytes the last
// two swap.
int TFATViewer::fat12case(int64_t record) const {
  const uint32_t s3 = basesize() % 3;
  const int64_t r3 = mod3(record);
  if ((s3 == 2 && r3 == 1) || (s3 == 1 && r3 == 2)) return 1;
  if ((s3 == 2 && r3 == 2) || (s3 == 1 && r3 == 1)) return 2;
  return 0;
}

uint32_t TFATViewer::calc_record_size(int64_t record, uint32_t readmode) {
  // With 512-byte sectors, records 0 and 1 of each three grow to 513 bytes, while record 2 ends on
  // an entry boundary and stays at 512.
  const uint32_t s = TSpecViewer::calc_record_size(record, readmode);
  // A FAT12 entry that straddles two sectors is shown whole in the earlier one.
  if (fattype() == kViewFat12 && basesize() % 3 != 0 && mod3(record) != 2 && s > 0 &&
      s < kRecordMax)
    return s + 1;
  return s;
}

int32_t TFATViewer::_fatitemsperrec(uint32_t size, int64_t record) const {
  switch (fattype()) {
    case kViewFat12: {
      int64_t n = 2 * int64_t(size) / 3;
      // Record 1 of a 512-byte FAT12 has 513 bytes but skips the first, so 342 drops to 341.
      // Clearing the low bit of the size hides the extra byte from the test. Records 0 to 2 then
      // hold 342, 341 and 341 entries, 1024 in all.
      if (((size & ~1u) % 3) == 2 && mod3(record) == 1) n--;
      return int32_t(std::max<int64_t>(n, 0));
    }
    case kViewFat16: return int32_t(size / 2);
    default: return int32_t(size / 4);
  }
}

int32_t TFATViewer::itemsperrec(const recordbuf& b) { return _fatitemsperrec(b.size, b.record); }

int32_t TFATViewer::recitem_pos(int64_t record, int32_t k, bool& high) const {
  return entryoffset(fattype(), fattype() == kViewFat12 ? fat12case(record) : 0, k, high);
}

uint32_t TFATViewer::_get_rec_startcluster(uint32_t size, int64_t record) const {
  const int64_t per = std::max(_fatitemsperrec(size, 0), 1);
  // Checked by division before multiplying, so that the start number still fits 32 bits.
  if (record < 0 || record >= int64_t(kRangeEnd) / (per + 1)) return kRangeEnd;
  // Rounded up to the first entry that starts in the record, or whose high half opens it: with 512
  // bytes record 1 starts at 342 and record 2 at 683. The size must be the plain one, not 513.
  if (fattype() == kViewFat12) return uint32_t((2 * record * int64_t(size) + 2) / 3);
  return uint32_t(record * int64_t(fattype() == kViewFat16 ? size / 2 : size / 4));
}

void TFATViewer::record_item_pos(const recordbuf& b, int32_t line, int32_t item, int32_t& offset,
                                 int32_t& size) {
  const int64_t k = int64_t(std::max(line, 0)) * std::max(itemsperline, 1) + std::max(item, 0);
  bool high;
  // The index is capped so that four bytes per entry still fit a 32-bit offset.
  offset = recitem_pos(b.record, int32_t(std::min<int64_t>(k, INT32_MAX / 4)), high);
  size = info(fattype()).bytes;
}

int32_t TFATViewer::currecofs_to_line(int32_t offset, int32_t& item) {
  offset = std::max(offset, 0);
  int64_t k;
  if (fattype() == kViewFat12) {
    const int c = curvalid ? fat12case(cur.record) : 0;
    // The reverse of entryoffset. In mode 1 the skipped first byte is taken off: offset 3 gives
    // entry 1. A byte shared by two entries goes to the earlier one.
    k = c == 1 && offset > 0 ? 2 * int64_t(offset - 1) / 3 : 2 * int64_t(offset) / 3;
  } else {
    k = offset / info(fattype()).bytes;
  }
  const int32_t n = std::max(itemsperline, 1);
  item = int32_t(k % n);
  return int32_t(k / n);
}

int32_t TFATViewer::nominalwidth() const { return info(fattype()).nominal; }

void TFATViewer::AdjustSizes() {
  const int32_t w = std::clamp(port ? port->clientrect().Right : 80, 1, kMaxColumns);
  int32_t per = std::max(1, w / (nominalwidth() + 1));
  // FAT12 starts from an even number of columns, at least 2: a width of 80 gives 13, cut to 12.
  if (fattype() == kViewFat12) per = std::max(2, per & ~1);
  // Before a record is loaded, the count is worked out from the size that the current record would
  // have.
  const int32_t n =
      curvalid ? itemsperrec(cur) : _fatitemsperrec(calc_record_size(dd.currec, 0), dd.currec);
  if (n > 0) {
    // Takes the smallest column count that needs no more lines: 256 FAT16 entries in a width of
    // 120 start with 17 columns and 16 lines, and 16 columns fill the same 16 lines evenly.
    const int32_t lines = (n + per - 1) / per;
    per = (n + lines - 1) / lines;
  }
  itemsperline = std::max(per, 1);
  cellwidth = std::max(w / itemsperline, 1);
  // A margin of one column is left when the cells do not use the full width.
  firstcellcol = int64_t(itemsperline) * cellwidth + 1 <= w ? 1 : 0;
  bytesperline = 0;
}

void TFATViewer::SetBounds() {
  TSpecViewer::SetBounds();
  // The width decides the number of columns, so after a resize each cell may move and the whole
  // view is repainted.
  AdjustSizes();
  if (port) port->paintall();
}

void TFATViewer::OnDraw(tcelldc& dc) {
  // The cached shape is dropped before and after drawing, because an edit or a type change between
  // two draws would make it stale.
  shapevalid = false;
  TSpecViewer::OnDraw(dc);
  shapevalid = false;
}

// Returns the facts about a record that its cells share, worked out once per record while drawing
// and afresh on other calls. The result is one shared member: asking for another record overwrites
// it.
const TFATViewer::recshape& TFATViewer::shapeof(const recordbuf& b) {
  if (shapevalid && drawing && shape.record == b.record && shape.size == b.size) return shape;
  shape.record = b.record;
  shape.size = b.size;
  shape.items = itemsperrec(b);
  shape.fat12 = fattype() == kViewFat12 ? fat12case(b.record) : 0;
  // Uses the plain size for numbering, since b.size may include the extra FAT12 byte.
  const uint32_t start = _get_rec_startcluster(basesize(), b.record);
  shape.first = start == kRangeEnd ? -1 : int64_t(start);
  shape.objsize = drvdata_getsize64(dd, false);
  // A record is a consecutive piece of its object: when both its ends have positions that far
  // apart, every offset between them is the first's position plus the offset.
  const int64_t p0 = recpos(b.record, 0), pn = recpos(b.record, b.size);
  shape.objpos = p0 >= 0 && pn >= 0 && pn - p0 == int64_t(b.size) ? p0 : -1;
  shapevalid = drawing != 0;
  return shape;
}

void TFATViewer::cellformat(const recordbuf& b, const recshape& s, int32_t line, int32_t item,
                            itemformat& out) const {
  const int64_t k = int64_t(line) * std::max(itemsperline, 1) + item;
  bool high;
  out.offset = entryoffset(fattype(), s.fat12, int32_t(k), high);
  // Right-aligns the number with one blank column after it, so out.width must be set before the
  // call. Cell 2 with width 7, five digits and margin 1 starts at 1 + 14 + 1 = 16.
  out.column = firstcellcol + item * cellwidth + std::max(0, cellwidth - 1 - out.width);
  const int64_t own = s.first < 0 ? -1 : s.first + k;
  // The value area travels with the format, so DrawItem and flush_item_data learn the index, half
  // and focus without knowing the line.
  std::memcpy(out.value + kValIndex, &own, 8);
  out.value[kValHigh] = high ? 1 : 0;
  out.value[kValFocus] =
      curvalid && b.record == cur.record && line == focusline && item == focusitem;
}

bool TFATViewer::pastobject(const recshape& s, int64_t record, int32_t offset, int32_t bytes) {
  const int64_t pos = s.objpos >= 0 && offset >= 0 && uint32_t(offset) <= s.size
                          ? s.objpos + offset
                          : recpos(record, offset);
  // An entry is past the object when it has no position or when its last byte crosses the end. An
  // unknown, negative object size leaves just the first test.
  return pos < 0 || (s.objsize >= 0 && pos + bytes > s.objsize);
}

bool TFATViewer::get_item_format(const recordbuf& b, int32_t line, int32_t item, itemformat& out) {
  if (line < 0 || item < 0) return false;
  const int32_t per = std::max(itemsperline, 1);
  if (item >= per) return false;
  const recshape& s = shapeof(b);
  // The last line may be partly filled; its cells past the last entry have no format.
  if (int64_t(line) * per + item >= s.items) return false;
  const typeinfo& t = info(fattype());
  out = itemformat{};
  out.kind = kItemData;
  out.size = t.bytes;
  out.format = t.format;
  out.width = t.digits;
  cellformat(b, s, line, item, out);
  return true;
}

// An entry's value is its bytes and zeros up to kEntryValueBytes: all that its number's text
// reads (the value and the 8 bytes after it). The rest of the buffer is left as it is, which
// spares a kilobyte of zeros per cell drawn.
bool TFATViewer::get_item_data(const uint8_t* data, const recordbuf& b, uint8_t* value,
                               uint16_t& colour, const itemformat& item, int32_t index,
                               int32_t line) {
  if (!data) return TSpecViewer::get_item_data(data, b, value, colour, item, index, line);
  if (fattype() == kViewFat12 ||
      (item.kind == kItemData && item.flags == 0 && item.size >= 0 && item.size <= 4)) {
    uint32_t v;
    if (!entryword(fattype(), data, b.size, item.offset, item.value[kValHigh], item.size, v)) return false;
    // Little-endian bytes are laid out again whatever the source, so a FAT12 high half arrives
    // already shifted down.
    std::memset(value, 0, kEntryValueBytes);
    for (int i = 0; i < 4; i++) value[i] = uint8_t(v >> (8 * i));
  } else if (!TSpecViewer::get_item_data(data, b, value, colour, item, index, line)) {
    return false;
  }
  // Entries past the end of the object (the FAT12 extra byte of the last sector).
  if (pastobject(shapeof(b), b.record, item.offset, fattype() == kViewFat12 ? 2 : item.size))
    colour = kDimColour;
  return true;
}

// A line without a selection or an edit field on it, cell by cell as the general line drawing
// does it, but with the entries read as numbers and drawn as marks or numbers directly; the
// cell under the cursor and cells without a FAT index go the general way.
void TFATViewer::DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                          uint16_t capattr) {
  const bool current = curvalid && b.record == cur.record;
  const bool editline = current && edit.active && line == focusline && port && port->hasfocus();
  if (!b.data() || line < 0 || !selectionempty() || editline)
    return TSpecViewer::DrawLine(b, line, row, attr, capattr);
  // The row is blanked first, since the cells below write just their own text.
  FillVChar(row, u' ', attr, kMaxColumns);
  const recshape& s = shapeof(b);
  const typeinfo& t = info(fattype());
  const int32_t bytes = fattype() == kViewFat12 ? 2 : t.bytes;
  itemformat it;
  it.kind = kItemData;
  it.size = t.bytes;
  it.format = t.format;
  it.width = t.digits;
  const int32_t per = std::max(itemsperline, 1);
  const int32_t n = items_per_line(b, line);
  const uint8_t* data = b.data();
  const uint8_t* odata = b.odata();
  for (int32_t i = 0; i < n && i < per && int64_t(line) * per + i < s.items; i++) {
    const int64_t k = int64_t(line) * per + i;
    bool high;
    it.offset = entryoffset(fattype(), s.fat12, int32_t(k), high);
    uint32_t v, ov;
    if (!entryword(fattype(), data, b.size, it.offset, high, t.bytes, v)) continue;
    // Compares numbers, not bytes: a change in the byte shared by two FAT12 entries marks just the
    // entry whose nibble differs.
    const bool changed = odata && entryword(fattype(), odata, b.size, it.offset, high, t.bytes, ov) && ov != v;
    const uint16_t colour = pastobject(s, b.record, it.offset, bytes) ? kDimColour : 0;
    const int32_t column = firstcellcol + i * cellwidth + std::max(0, cellwidth - 1 - it.width);
    if (column < 0 || column >= kMaxColumns) continue;
    const bool focus = current && line == focusline && i == focusitem;
    // Without a change, a colour of its own or the focus, a cell keeps the line's colour.
    const uint16_t a = changed || colour || focus ? itemattr(b, line, i, it, attr, changed, colour)
                                                  : attr;
    // Falls back to the general drawing for the focused cell, for entries without an index and for
    // numbers too wide for the cell. The full format is filled in just for these.
    if (focus || s.first < 0 || !drawentry(row, v, s.first + k, column, it.width, a)) {
      uint8_t value[kEntryValueBytes] = {};
      for (int j = 0; j < 4; j++) value[j] = uint8_t(v >> (8 * j));
      cellformat(b, s, line, i, it);
      DrawItem(row, value, a, it, i);
    }
  }
}

bool TFATViewer::flush_item_data(uint8_t* data, uint32_t size, const uint8_t* value,
                                 itemformat& item, const recordbuf& b) {
  if (fattype() != kViewFat12) return TSpecViewer::flush_item_data(data, size, value, item, b);
  // A plain copy of two bytes would overwrite a nibble of the nebighbouring entry, so FAT12 is
  // merged in by fat12_put.
  return fat12_put(data, size, item.offset, item.value[kValHigh],
                   uint16_t(value[0] | value[1] << 8));
}

void TFATViewer::DrawItem(TVChar* row, const uint8_t* value, uint16_t attr, const itemformat& item,
                          int32_t index) {
  const int64_t c = ownindex(item);
  // The focused cell shows the plain number instead of a mark, so its real value can be seen and
  // edited.
  if (item.value[kValFocus] || c < 0) return TSpecViewer::DrawItem(row, value, attr, item, index);
  uint32_t v = uint32_t(value[0] | value[1] << 8);
  if (info(fattype()).bytes == 4) v |= uint32_t(value[2]) << 16 | uint32_t(value[3]) << 24;
  if (!drawentry(row, v, c, item.column, item.width, attr))
    TSpecViewer::DrawItem(row, value, attr, item, index);
}

// Draws entry value v of cluster c as a mark or a number. Returns false without drawing when a
// plain number does not fit its width; the caller then draws it the general way.
bool TFATViewer::drawentry(TVChar* row, uint32_t v, int64_t c, int32_t column, int32_t width,
                           uint16_t attr) const {
  const typeinfo& t = info(fattype());
  const bool fat32 = fattype() == kViewFat32;
  const bool exfat = volman && volman->fsystem == kFsExfat;
  // FAT32 uses 28 bits for the cluster number, exFAT all 32, so the top four bits are split off
  // just for the first.
  const uint32_t low = fat32 && !exfat ? v & 0x0FFFFFFF : v;
  bool mark =
      fat32 ? (exfat ? (v & 0xFFFFFFF0u) == 0xFFFFFFF0u : low >= t.reserved) : v >= t.reserved;
  // The entry simply leads to the next cluster: cluster 5 holding 6 shows as [=]. FAT32 also
  // accepts this with its top four bits set.
  const bool chain = int64_t(v) - 1 == c || (fat32 && !exfat && int64_t(low) - 1 == c);
  mark = mark || chain;
  const uint32_t top = fat32 && !exfat ? v >> 28 : 0;
  char16_t text[32];
  int n = 0;
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  if (!mark && !top) {
    // The number as the item's format writes it: right-aligned in the width, from the column.
    n = _IntToStrI('u', text, 31, width, &v, false, false, false, false, 0, true);
    // Checked before anything is written, so the row is untouched when the general drawing takes
    // over.
    if (n <= 0 || n > width) return false;
    n = std::min(n, kMaxColumns - column);
    if (n > 0) MoveStrBufW(row + column, text, n, attr);
    return true;
  }
  if (mark) {
    // Nonzero top bits of a FAT32 entry appear as a hex digit in front: 0x10000006 in cluster 5
    // becomes 1:[=].
    if (top) {
      text[n++] = kHex[top];
      text[n++] = u':';
    }
    // The low 12 bits tell the marks apart for each type, since the larger values repeat the same
    // ending: 0xFFF7 and 0x0FFFFFF7 both show [B].
    const char16_t* m = chain                  ? u"[=]"
                        : (v & 0xFFF) >= 0xFF8 ? u"[E]"
                        : (v & 0xFFF) == 0xFF7 ? u"[B]"
                                               : u"[R]";
    for (int i = 0; m[i]; i++) text[n++] = m[i];
  } else {
    char16_t num[24];
    num[0] = u':';
    const int k = 1 + _IntToStrI('u', num + 1, 22, 0, &low, false, false, false, false, 0, true);
    // The digit is dropped when it does not fit: 0x20000064 shows 2:100, but a nine-digit number
    // keeps just its colon as a sign of the top bits.
    if (k + 1 <= width) text[n++] = kHex[top];
    for (int i = 0; i < k; i++) text[n++] = num[i];
  }
  const int32_t right = std::min(column + width, kMaxColumns);
  const int32_t at = std::max(right - n, 0);
  n = std::min(n, right - at);
  if (n > 0) MoveStrBufW(row + at, text, n, attr);
  return true;
}

void TFATViewer::OnMoveFocus() {
  TSpecViewer::OnMoveFocus();
  // Reset first, so a record out of range leaves no cluster for Enter to follow.
  curcluster = -1;
  if (curvalid && focusline >= 0) {
    const int64_t k = int64_t(focusline) * std::max(itemsperline, 1) + focusitem;
    const int64_t s = basesize(), r = cur.record;
    switch (fattype()) {
      case kViewFat12: {
        // The entries of the first sector, 342 for 512 bytes, limit FAT12 to records 0 to 11;
        // later ones get no cluster number. The other types do the same with their own ranges, and
        // the minimum sizes keep the divisor above 0.
        const int64_t d = (2 * s + 2) / 3;
        if (d > 0 && r >= 0 && r <= 0xFFF / d) curcluster = (2 * r * s + 2) / 3 + k;
        break;
      }
      case kViewFat16:
        if (s >= 2 && r >= 0 && r <= 0xFFFF / (s / 2)) curcluster = r * (s / 2) + k;
        break;
      default:
        if (s >= 4 && r >= 0 && r <= 0x0FFFFFFF / (s / 4)) curcluster = r * (s / 4) + k;
        break;
    }
  }
  if (port) port->sendtoparent(kCmdRedrawBottom, 0);
}

// Stores v in the focused entry and moves on, so repeated presses of the equals key on 5, 6 and 7
// write 6, 7 and 8. Returns false, with the focus unmoved, if a step fails.
bool TFATViewer::storekey(uint32_t v) {
  if (!curvalid || !cur.data() || focusline < 0 || hidechanges) return false;
  TUIObjectCtrl* owner = GetTopParent();
  // Typed text still pending is stored first; left for later, it could overwrite the new value.
  if (edit.active && edit.modified && !flush_edit_item(owner)) return false;
  itemformat it;
  if (!get_item_format(cur, focusline, focusitem, it)) return false;
  if (fattype() == kViewFat12) {
    if (!fat12_put(cur.data(), cur.size, it.offset, it.value[kValHigh], uint16_t(v))) return false;
  } else {
    uint8_t value[kItemValueBuf] = {};
    for (int i = 0; i < it.size; i++) value[i] = uint8_t(v >> (8 * i));
    if (!itemdata_put(cur.data(), cur.size, value, it)) return false;
  }
  if (!flush_record_modbuf(owner)) return false;
  _vSetFocus(owner, kLineNextItem, 0, kTrackMargin, 0, cur.record);
  return true;
}

void TFATViewer::HandleEvent(tviewevent& ev) {
  // The chain keys are tried before the base class, so that their letters do not reach the edit
  // field. A key whose store fails is passed on to it.
  if (ev.kind == kEvKeyDown && editmode && !exporting && !(ev.keycode & (kKeyCtrl | kKeyAlt))) {
    const typeinfo& t = info(fattype());
    itemformat it;
    const bool on = curvalid && focusline >= 0 && get_item_format(cur, focusline, focusitem, it);
    const int64_t c = on ? ownindex(it) : -1;
    bool handled = true;
    switch (ev.ch) {
      // The mask keeps the result within the type: index 4095 in FAT12 wraps to 0.
      case u'=': handled = on && c >= 0 && storekey(uint32_t(c + 1) & t.mask); break;
      case u'E':
      case u'e': handled = on && storekey(t.eoc); break;
      case u'B':
      case u'b': handled = on && storekey(t.bad); break;
      case u'R':
      case u'r': handled = on && storekey(t.reserved); break;
      default: handled = false; break;
    }
    if (handled) {
      ev.kind = 0;
      return;
    }
  }
  TSpecViewer::HandleEvent(ev);
}

int32_t TFATViewer::OnCommand(int32_t command, intptr_t param) {
  if (command != kCmdFatCycle) return TSpecViewer::OnCommand(command, param);
  const int32_t line = focusline;
  const viewt t = fattype() == kViewFat12   ? kViewFat16
                  : fattype() == kViewFat16 ? kViewFat32
                                            : kViewFat12;
  dd.viewkind = (dd.viewkind & ~0xFFu) | t;
  // The record is read again before the layout is computed, because its size depends on the type:
  // FAT12 may need the extra byte.
  if (curvalid) _update_record_buf(kReadPlain);
  AdjustSizes();
  if (curvalid) {
    // The new type may have fewer lines, so the old line number is limited to them.
    const int32_t lines = std::max(curlinesperrec(), 1);
    _vSetFocus(nullptr, std::clamp(line, 0, lines - 1), 0, kTrackKeepRow, focusitem, cur.record);
  }
  if (port) {
    port->paintall();
    port->sendtoparent(kCmdRedrawBottom, 0);
  }
  ehost().updatestatus();
  return 1;
}

bool TFATViewer::OnEnterFocused(TUIObjectCtrl*, bool) {
  if (!volman || curcluster < 0) return false;
  int64_t cluster = curcluster;
  // The cluster is passed by address from this frame, so the receiver may use it just during the
  // call.
  return GotoVolumeObject(kCmdFatCluster, 0, reinterpret_cast<intptr_t>(&cluster));
}

int32_t TFATViewer::gettitle(char16_t* buffer, int32_t max) {
  if (!buffer || max <= 0) return 0;
  int32_t n = CStrLCopy(buffer, info(fattype()).title, max);
  // The cluster number is added just when the buffer has some room, as in FAT16 [123]; without a
  // known cluster it reads -1.
  if (max > 10) {
    FmtArgs a;
    a.I(curcluster);
    n += FormatStrW(buffer + n, u" [%I]", &a, max - n);
  }
  return n;
}

}  // namespace vorn
