// Drawing of record views into rows of cells: the header rows, each record's caption with its
// place on the device, the lines and items with their colours, the edit field, the end markers,
// and the areas left blank while a worker holds the device; the refresh after device changes
// and the idle work that fills those areas in.
#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devlock.h"
#include "devices/devraidio.h"
#include "editor/recview.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "volumes/tvolmanager.h"

namespace vorn {
namespace {

// Paints the view from the current record outwards. OnDraw splits the clip into header rows and
// record rows, drawhere goes up from the current caption and then down, and OnDrawRecord builds
// each row in a cell array before writing the clipped part. Painting reads without waiting: where
// a record has to be retried, the area is barred and remembered in pendingup or pendingdown. Idle
// repaints those areas once it gets the device lock, and OnClipRectDrawn trims them as rows are
// painted. Line l of a record lies l + 1 rows below its caption, and caprow places the current
// caption relative to top_line_pos.
constexpr uint16_t kStrNoPosition = 2008;   // "~LBA:-  record: %I"
constexpr uint16_t kStrLba = 2009;          // "~LBA:%-10I"
constexpr uint16_t kStrEndOfRecords = 2010; // "~[End of records]"
constexpr uint16_t kStrNextRecord = 2011;   // "~[PgDn: next record]"
constexpr uint16_t kStrMemberLba = 2191;    // "~LUN#%l LBA:%-10I"
constexpr uint16_t kStrBlock = 2192;        // "block: %~I"
constexpr int kCaptionMax = 1023;
// Leftmost columns for the object part of a caption; GetDrawRecCap moves it further right when the
// position text is longer.
constexpr int32_t kObjectColumn = 24, kObjectColumnRaid = 33, kObjectColumnChs = 39;

// Keeps the background nibble and replaces the foreground: fgof(0x1F, 0x0C) gives 0x1C.
uint16_t fgof(uint16_t attr, uint8_t colour) { return uint16_t((attr & 0xF0) | (colour & 0x0F)); }

bool isfilestatus(logerror s) { return s == kLeReadError || s == kLeAborted; }

void fillrow(TVChar* row, uint16_t attr) { FillVChar(row, u' ', attr, kMaxColumns); }

int formatinto(char16_t* buf, int max, TextArg fmt, const FmtArgs& a) {
  return DlgFormatStrW(buf, fmt, &a, max);
}

// Whether [offset, offset + size) of a record lies in the selection.
bool inselection(const TSpecViewer& v, int64_t record, int64_t offset, int64_t size) {
  if (v.selectionempty() || size <= 0) return false;
  // Positions compare by record first and by offset second, so a selection may span records. The
  // ends are exclusive: with 16 to 32 selected, an item at 12 of size 4 is outside and one of size
  // 8 is inside.
  auto before = [](int64_t r1, int64_t o1, int64_t r2, int64_t o2) {
    return r1 < r2 || (r1 == r2 && o1 < o2);
  };
  // The item's end lies after the start and its start before the end.
  return before(v.selstartrec, v.selstartofs, record, offset + size) &&
         before(record, offset, v.selendrec, v.selendofs);
}

}  // namespace

// ---- Painting ----

void TSpecViewer::OnDraw(tcelldc& dc) {
  TRect clip = dc.clip;
  // Rows are composed in arrays of kMaxColumns cells, so no column beyond that may be asked for.
  clip.Right = std::min(clip.Right, kMaxColumns);
  if (clip.Left >= kMaxColumns || clip.Empty()) return;
  const int32_t top = top_line_pos();
  if (clip.Top < top) {
    for (int32_t r = clip.Top; r < std::min(top, clip.Bottom); r++) OnDrawHeader(dc, r, clip.Right);
    clip.Top = top;
    if (clip.Empty()) return;
  }
  // A paint that arrives during another paint, or without a current record, only bars its area and
  // leaves it to Idle.
  if (drawing || !curvalid) {
    dc._DrawRBar(clip);
    if (pendingup.Empty()) pendingup = clip;
    else pendingup.Union(clip);
    return;
  }
  drawhere(dc, clip);
}

void TSpecViewer::drawhere(tcelldc& dc, const TRect& clip) {
  drawing = 1;
  const int32_t top = top_line_pos();
  const int32_t caption = top + caprow;
  TRect up, down;
  const uint16_t capattr = _GetColors()[kClrCaption];
  if (clip.Top < caption) {
    // Going up, row is the first row below the record to be drawn; it starts at the current
    // caption and each record moves it up by its own height. When the records run out first, the
    // rows above record 0 are barred.
    int32_t row = caption;
    int64_t rec = cur.record - 1;
    for (; rec >= 0 && row > clip.Top; rec--)
      if (!OnDrawRecord(dc, clip, kReadNoWait, rec, false, row, up)) break;
    if (rec < 0 && row > clip.Top) dc._DrawRBar(TRect{clip.Left, clip.Top, clip.Right, row});
  }
  const int64_t count = records_number();
  int32_t row = caption;
  for (int64_t rec = cur.record; row < clip.Bottom; rec++) {
    // The downward walk ends with a marker row after the last record, or straight after the
    // current record when only one is shown and freelines is off.
    const bool marker = rec >= count || (singlerecord && !freelines && rec > cur.record);
    if (marker) {
      if (row >= clip.Top) {
        TVChar cells[kMaxColumns];
        fillrow(cells, capattr);
        char16_t text[kCaptionMax + 1];
        const int n = getstrW(text, rec >= count ? kStrEndOfRecords : kStrNextRecord, kCaptionMax);
        MoveStrBufW(cells, text, std::min(n, kMaxColumns), capattr);
        // The row is composed from column 0 but written from clip.Left, hence the same offset into
        // the cells.
        dc.WriteLine(clip.Left, row, clip.Right - clip.Left, 1, cells + clip.Left);
      }
      if (row + 1 < clip.Bottom)
        dc._DrawRBar(TRect{clip.Left, std::max(row + 1, clip.Top), clip.Right, clip.Bottom});
      break;
    }
    if (!OnDrawRecord(dc, clip, kReadNoWait, rec, true, row, down)) break;
  }
  // The old pending areas are trimmed before the new ones are added. The other way round, this
  // clip would wipe out the areas that could not be drawn just now.
  OnClipRectDrawn(clip);
  auto add = [](TRect& to, const TRect& r) {
    if (r.Empty()) return;
    if (to.Empty()) to = r;
    else to.Union(r);
  };
  add(pendingup, up);
  add(pendingdown, down);
  drawing = 0;
}

void TSpecViewer::OnDrawHeader(tcelldc& dc, int32_t row, int32_t width) {
  TVChar cells[kMaxColumns];
  const uint16_t attr = _GetColors()[kClrLabel];
  fillrow(cells, attr);
  bool unicode = true;
  const TextArg text = GetDrawHeader(unicode);
  if (!text.isNil()) {
    // A text is shown as it stands (a template's header is user text); a string id is the
    // language table's text.
    char16_t buf[kCaptionMax + 1];
    const FmtArgs none;
    const int n = text.isId() ? DlgFormatStrW(buf, text, &none, kCaptionMax)
                              : WideStrCopy(buf, text.text(), kCaptionMax);
    MoveStrBufW(cells, buf, std::min(n, kMaxColumns), attr);
  }
  width = std::clamp(width, 0, kMaxColumns);
  dc.WriteLine(0, row, width, 1, cells);
}

bool TSpecViewer::OnDrawRecord(tcelldc& dc, const TRect& clip, uint32_t readmode, int64_t record,
                               bool downward, int32_t& row, TRect& pending) {
  // For a record of 4 lines the height is 5. Downward from row 10, the caption goes to row 10 and
  // row becomes 15; upward from row 10, the caption goes to row 5, the lines to 6 through 9, and
  // row becomes 5.
  recordbuf b;
  b.record = record;
  b.baserecord = record;
  if (!get_record_buf(b, readmode, false)) b.status = kLeNoMemory;
  // A record that has to be retried also ends the walk: its height is not known, so nothing beyond
  // it can be placed. The whole rest of the clip in that direction becomes pending.
  if (recstatus_retry(b.status)) {
    const TRect rest = downward ? TRect{clip.Left, std::max(row, clip.Top), clip.Right, clip.Bottom}
                                : TRect{clip.Left, clip.Top, clip.Right, std::min(row, clip.Bottom)};
    if (!rest.Empty()) {
      dc._DrawRBar(rest);
      if (pending.Empty()) pending = rest;
      else pending.Union(rest);
    }
    return false;
  }
  const int32_t lines = _linesperrec(b);
  const int64_t height = int64_t(lines) + 1;
  int64_t caprowc;
  if (downward) {
    caprowc = row;
    // Half the integer range leaves room for the small additions that are made to row later.
    row = int32_t(std::min<int64_t>(row + height, INT32_MAX / 2));
  } else {
    row = int32_t(std::max<int64_t>(row - height, INT32_MIN / 2));
    caprowc = row;
  }
  // Noted even when the caption lies outside the clip, since the layout is known all the same.
  if (record == 0) rec0caprow = int32_t(caprowc) - top_line_pos();
  const uint8_t* colours = _GetColors();
  TVChar cells[kMaxColumns];
  const int32_t width = clip.Right - clip.Left;
  uint16_t capattr = colours[kClrCaption];
  if (caprowc >= clip.Top && caprowc < clip.Bottom) {
    fillrow(cells, capattr);
    GetDrawRecCap(capattr, cells, true, record);
    dc.WriteLine(clip.Left, int32_t(caprowc), width, 1, cells + clip.Left);
  }
  // Only the lines inside the clip are built. With the caption at row 5, 4 lines and a clip from 8
  // to 12, first is 2 and end is 4, which fills rows 8 and 9.
  const int64_t first = std::max<int64_t>(0, clip.Top - caprowc - 1);
  const int64_t end = std::min<int64_t>(lines, clip.Bottom - caprowc - 1);
  for (int64_t l = first; l < end; l++) {
    uint16_t attr = colours[kClrNormal];
    bool error = false;
    if (isfilestatus(b.status)) {
      attr = colours[kClrUnreadable];
    } else if (b.status != 0) {
      attr = colours[kClrBadStatus];
      error = true;
    }
    // With one item to a line the whole line shows the focus. With several, itemattr marks just
    // the focused item.
    if (itemsperline <= 1 && curvalid && record == cur.record && l == focusline && selectionempty())
      attr = GetTextAttr(attr, true, error);
    fillrow(cells, attr);
    DrawLine(b, int32_t(l), cells, attr, capattr);
    dc.WriteLine(clip.Left, int32_t(caprowc + 1 + l), width, 1, cells + clip.Left);
  }
  return true;
}

int32_t TSpecViewer::GetDrawRecCap(uint16_t& attr, TVChar* row, bool draw, int64_t record) {
  device* dev = dd.dev;
  const int64_t devpos = record_to_disk_position(0, record);
  int32_t member = -1;
  int64_t sector = -1;
  uint32_t secofs = 0, length = 0;
  if (devpos >= 0 && dev && dev->sectorsize) {
    dev_devofs_to_disksector(dev, 1, member, devpos, sector, secofs, length);
    // A member of -2 is treated like an unknown position, so the caption shows the record number
    // instead of a sector.
    if (member == -2) sector = -1;
  }
  const uint8_t* colours = _GetColors();
  if (member > 0 && dev) {
    const int64_t c = int64_t(dev->params.raid.members.size());
    // Picks one of three colours, where 0 keeps the caller's. With four members the results are 0,
    // 1, 0, 1, while plain modulo 3 would give the last member the colour of the first.
    const int64_t k = (c % 3 == 1 && c <= member + 2) ? member % 2 : member % 3;
    if (k == 1) attr = colours[kClrMember1];
    else if (k == 2) attr = colours[kClrMember2];
  }
  char16_t text[kCaptionMax + 1];
  int n = 0;
  const bool chs = member == -1 && dev && dev->geometry.chsdisplay && dev->geometry.heads &&
                   dev->geometry.sectors;
  FmtArgs a;
  if (sector < 0) {
    a.I(record);
    n = formatinto(text, kCaptionMax, TextArg::id(kStrNoPosition), a);
  } else if (member < 0) {
    a.I(sector);
    n = formatinto(text, kCaptionMax, TextArg::id(kStrLba), a);
    FmtArgs b;
    // An offset within the sector takes precedence over the CHS address; the address appears only
    // when the record begins on a sector boundary.
    if (secofs != 0) {
      b.l(secofs);
      n += FormatStrW(text + n, u"::%-4lu", &b, kCaptionMax - n);
    } else if (chs) {
      int64_t cyl;
      uint32_t head;
      uint16_t sec;
      sectorCHS(dev, cyl, head, sector, sec);
      b.I(cyl).l(head).l(uint32_t(sec));
      n += FormatStrW(text + n, u"[CHS:%I:%l:%l]", &b, kCaptionMax - n);
    }
  } else {
    a.l(uint32_t(member)).I(sector);
    n = formatinto(text, kCaptionMax, TextArg::id(kStrMemberLba), a);
    if (secofs != 0) {
      FmtArgs b;
      b.l(secofs);
      n += FormatStrW(text + n, u"::%-4lu", &b, kCaptionMax - n);
    }
  }
  if (n < kCaptionMax) text[n++] = u' ';
  text[n] = 0;
  int32_t col = sector < 0 ? kObjectColumn
                : member >= 0 ? kObjectColumnRaid
                : chs ? kObjectColumnChs : kObjectColumn;
  // A position text of 30 characters pushes the object part from column 24 to column 30, so the
  // two never overlap.
  col = std::max(col, n);
  char16_t obj[kCaptionMax + 1];
  int m = 0;
  if (devpos >= 0 && volman) {
    int64_t start = 0, len = 0;
    volman->getdiskextent(start, len, true);
    // The manager is asked only about positions within the extent it reports. Comparing the
    // difference with len avoids the sum start + len, which could overflow.
    if (devpos >= start && devpos - start < len) m = volman->_SectorDrawRecCap(obj, kCaptionMax, devpos, record);
  }
  // Without a text from the manager the caption falls back to the block number.
  if (m <= 0) {
    FmtArgs b;
    b.I(record);
    m = formatinto(obj, kCaptionMax, TextArg::id(kStrBlock), b);
  }
  m = std::clamp(m, 0, kCaptionMax);
  if (draw && row) {
    MoveStrBufW(row, text, std::min(n, kMaxColumns), attr);
    if (col < kMaxColumns) MoveStrBufW(row + col, obj, std::min(m, kMaxColumns - col), attr);
    // The caller filled the row before the member colour was chosen, so the cells between and
    // after the texts are recoloured too.
    for (int i = 0; i < kMaxColumns; i++) row[i].attr = attr;
  }
  return std::min(col + m, kMaxColumns);
}

uint16_t TSpecViewer::GetTextAttr(uint16_t attr, bool focus, bool changed) {
  if (!focus) return attr;
  const uint8_t* colours = _GetColors();
  if (port && port->hasfocus()) {
    // A changed item keeps its own foreground on the focus background, so the change stays visible
    // under the focus. Attribute 0 would be black on black, and white on black replaces it.
    uint16_t a = changed ? uint16_t((colours[kClrFocus] & 0xF0) | (attr & 0x0F)) : colours[kClrFocus];
    return a == 0 ? 0x0F : a;
  }
  return colours[kClrFocusInactive];
}

void TSpecViewer::DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                           uint16_t) {
  if (!b.data()) return;
  const uint8_t* colours = _GetColors();
  if (itemsperline > 1) {
    int32_t o, s;
    record_line_szofs(b, line, o, s);
    if (inselection(*this, b.record, o, s)) attr = colours[kClrSelected];
  }
  // The caller's fill is repeated because attr may have changed since.
  fillrow(row, attr);
  const bool current = curvalid && b.record == cur.record;
  const bool editline = current && edit.active && line == focusline && port && port->hasfocus();
  int32_t editfrom = -1, editto = -1;
  const int32_t n = items_per_line(b, line);
  uint8_t value[kItemValueBuf], other[kItemValueBuf];
  for (int32_t i = 0; i < n; i++) {
    const bool editing = editline && i == focusitem;
    itemformat local;
    const itemformat* it = &local;
    // The edited item is drawn from edit.item, whose column get_edit_item_format has already moved
    // past a number prefix.
    if (editing) it = &edit.item;
    else if (!get_item_format(b, line, i, local)) continue;
    uint16_t colour = 0;
    std::memset(value, 0, 8);  // an expander's state when the viewer keeps none
    const bool has = get_item_data(b.data(), b, value, colour, *it, i, line);
    bool changed = false;
    // An item counts as changed when the value taken from data() differs from the one taken from
    // odata() anywhere within the item's size.
    if (has && b.odata() && it->kind == kItemData) {
      uint16_t c2 = 0;
      if (get_item_data(b.odata(), b, other, c2, *it, i, line) &&
          std::memcmp(value, other, size_t(std::clamp(it->size, 0, kItemValueMax))) != 0)
        changed = true;
    }
    const uint16_t a = itemattr(b, line, i, *it, attr, changed, colour);
    if (editing) {
      const int32_t col = std::clamp(edit.item.column, 0, kMaxColumns);
      const int32_t len = std::clamp(edit.textlen, 0, kMaxColumns - col);
      const uint16_t ea = edit.invalid ? fgof(a, colours[kClrInvalid]) : a;
      _MoveBuf(row + col, edit.text, ea, len);
      editfrom = col;
      // An empty edit field still claims one cell, so no other item is drawn where the caret
      // stands.
      editto = col + std::max(len, 1);
      continue;
    }
    // Items drawn after the edit field are skipped when they would touch it. With the field in
    // columns 10 to 14, an item at 8 of width 3 is left out and one of width 2 is drawn.
    if (editfrom >= 0 && it->column < editto && int64_t(it->column) + it->width > editfrom) continue;
    if (it->column < 0 || it->column >= kMaxColumns) continue;
    // Labels, constants and expanders can be drawn without a value; other kinds would show stale
    // or zero bytes.
    if (!has && it->kind != kItemLabel && it->kind != kItemConst && it->kind != kItemExpander) continue;
    DrawItem(row, value, a, *it, i);
  }
  // Items drawn before the edit field was placed may lie under it: the field goes on top.
  if (editfrom >= 0) {
    const int32_t len = std::clamp(edit.textlen, 0, kMaxColumns - editfrom);
    const uint16_t ea = edit.invalid ? fgof(row[editfrom].attr, colours[kClrInvalid]) : row[editfrom].attr;
    _MoveBuf(row + editfrom, edit.text, ea, len);
  }
}

uint16_t TSpecViewer::itemattr(const recordbuf& b, int32_t line, int32_t index,
                               const itemformat& it, uint16_t attr, bool changed, uint16_t colour) {
  const uint8_t* colours = _GetColors();
  uint16_t a = attr;
  // The steps build on each other: the selection sets the whole attribute, then the first matching
  // rule sets the foreground, with a change ahead of the value's colour, the item's colour and the
  // label colour. The focus comes last and overrides them.
  if (it.kind == kItemData && inselection(*this, b.record, it.offset, it.size))
    a = colours[kClrSelected];
  if (changed) a = fgof(a, colours[kClrChanged]);
  else if (colour >= 1 && colour <= 15) a = fgof(a, colours[colour]);
  else if (it.color >= 1 && it.color <= 14 && it.color != 9) a = fgof(a, colours[it.color]);
  else if (it.kind == kItemLabel || it.kind == kItemReadOnly || it.kind == kItemConstPos ||
           it.kind == kItemExpander)
    a = fgof(a, colours[kClrLabel]);
  if (curvalid && b.record == cur.record && line == focusline && index == focusitem &&
      selectionempty() && (itemsperline > 1 || editmode))
    a = GetTextAttr(a, true, changed);
  return a;
}

void TSpecViewer::DrawItem(TVChar* row, const uint8_t* value, uint16_t attr, const itemformat& item,
                           int32_t) {
  int32_t col = item.column;
  if (col < 0 || col >= kMaxColumns) return;
  // The prefix takes 6 columns for numbers up to 0xFFFF, such as "001a: " for 0x1A, and the value
  // follows it. The += 6 in get_edit_item_format relies on this width.
  if (item.flags & kItemNumbered) {
    int32_t number;
    std::memcpy(&number, item.value, 4);
    char16_t prefix[16];
    FmtArgs a;
    a.l(uint32_t(number));
    const int n = FormatStrW(prefix, u"%04lx: ", &a, 15);
    MoveStrBufW(row + col, prefix, std::min(n, kMaxColumns - col), fgof(attr, _GetColors()[kClrLabel]));
    col += n;
    if (col >= kMaxColumns) return;
  }
  char16_t text[kItemTextMax + 1];
  int len;
  const bool right = item.format && item.format[0] == u'-';
  if (item.kind == kItemReadOnly || item.kind == kItemData || item.kind == kItemConstPos ||
      item.kind == kItemExpander) {
    bool istext;
    len = itemformat_getstr(item, nullptr, value, istext, kItemTextMax, text);
  } else {
    len = item.format ? CStrLCopy(text, item.format, std::clamp(item.width, 0, kItemTextMax)) : 0;
  }
  len = std::clamp(len, 0, std::clamp(item.width, 0, kMaxColumns - col));
  int32_t at = col;
  // A format starting with '-' is set flush right: 3 characters in a width of 8 at column 10 begin
  // at column 15.
  if (right && item.width > len) at = int32_t(std::min<int64_t>(int64_t(col) + item.width - len, kMaxColumns));
  len = std::min(len, kMaxColumns - at);
  if (len > 0) MoveStrBufW(row + at, text, len, attr);
}

void TSpecViewer::OnClipRectDrawn(const TRect& clip) {
  for (TRect* p : {&pendingup, &pendingdown}) {
    TRect& r = *p;
    r.Right = std::min(r.Right, kMaxColumns);
    if (r.Empty()) {
      r = TRect{};
      continue;
    }
    // A clip narrower than the pending area proves nothing about its rows, so the area stays.
    if (r.Left < clip.Left || r.Right > clip.Right) continue;
    // With rows 10 to 20 pending, a clip of 5 to 15 leaves 15 to 20. A clip strictly inside
    // changes nothing, because a single rectangle cannot hold a gap, and those rows are painted
    // again later.
    if (clip.Top <= r.Top && clip.Bottom >= r.Bottom) r = TRect{};
    else if (clip.Top <= r.Top && clip.Bottom > r.Top) r.Top = clip.Bottom;
    else if (clip.Bottom >= r.Bottom && clip.Top < r.Bottom) r.Bottom = clip.Top;
  }
}

void TSpecViewer::RedrawCurRecLines(int32_t first, int32_t last) {
  if (!port) return;
  const TRect client = port->clientrect();
  if (!curvalid) {
    port->paintall();
    return;
  }
  const int32_t top = top_line_pos();
  const int64_t a = std::clamp<int64_t>(int64_t(first) + caprow + 1, 0, lines_visible());
  const int64_t b = std::clamp<int64_t>(int64_t(last) + caprow + 2, 0, lines_visible());
  if (a < b) port->paintrect(TRect{0, top + int32_t(a), client.Right, top + int32_t(b)});
}

void TSpecViewer::RedrawCurRec() { RedrawCurRecLines(0, std::max(curlinesperrec() - 1, 0)); }

// ---- Refresh ----

void TSpecViewer::OnDeviceCtxChanged(int32_t command) {
  if (command == kCmdDevModified) {
    // During a read of the view's own the record is not read again. modstamp then keeps its old
    // value, and Idle notices the difference and comes back here.
    if (curvalid && readnest == 0 && dd.dev && dd.dev->modcounter != modstamp) {
      dd.editmode = 0;
      modstamp = dd.dev->modcounter;
      _update_record_buf(kReadModified);
    }
    if (port) port->paintall();
  } else if (command == kCmdDevBufferFree || command == kCmdDevReleased) {
    if (port) {
      if (!pendingup.Empty()) port->paintrect(pendingup);
      if (!pendingdown.Empty()) port->paintrect(pendingdown);
    }
  }
}

bool TSpecViewer::Idle() {
  if (scrollpending) UpdateScrollBars();
  device* dev = dd.dev;
  if (!dev) return false;
  if (modstamp == dev->modcounter && pendingup.Empty() && pendingdown.Empty() && curvalid &&
      cur.status != kLeDoubleAccess)
    return false;
  // The lock is only tried, so idle work does not wait for a worker that holds the device. True is
  // returned only when the lock was had.
  if (!DeviceTryLockToThread(dev)) return false;
  if (curvalid && recstatus_retry(cur.status)) _update_record_buf(kReadNoWait);
  if (modstamp != dev->modcounter) OnDeviceCtxChanged(kCmdDevModified);
  if (port) {
    if (!pendingup.Empty()) port->paintrect(pendingup);
    if (!pendingdown.Empty()) port->paintrect(pendingdown);
  }
  DeviceUnlockFromThread(dev);
  return true;
}

// ---- Keyboard focus ----

void TSpecViewer::OnSetFocus() { OnFocused(true); }

void TSpecViewer::OnKillFocus() {
  // Losing the focus stops a drag from extending the selection; HandleEvent drops the capture at
  // the next move or release.
  if (captured) capturelost = 1;
  OnFocused(false);
}

void TSpecViewer::OnFocused(bool) {
  // The focus line changes between its active and inactive colours, which GetTextAttr picks from
  // port->hasfocus() and not from the argument.
  if (curvalid && focusline >= 0) RedrawCurRecLines(focusline, focusline);
  ehost().updatestatus();
}

}  // namespace vorn
