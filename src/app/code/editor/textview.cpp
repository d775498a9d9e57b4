// The hex and text viewer: layout, drawing, the cursor and typing over bytes.
#include "editor/textview.h"

#include <algorithm>
#include <cstring>

#include "editor/codetables.h"
#include "editor/editcfg.h"
#include "foundation/codepages.h"
#include "foundation/sysfunc_format.h"
#include "volumes/tvolmanager.h"

namespace vorn {
namespace {

// Shows a record's bytes as hex cells with a text column, or as text alone, and lets the user type
// over them. AdjustSizes works out the columns from the window width, the object size and the
// character width; drawing, the caret and mouse positions all rely on its results, so it must run
// again whenever one of these changes. The focused line and item are converted to a byte offset
// for typing, which changes the record buffer, flushes it and then moves the focus. In hex cells
// lownibble tells which half of the byte the next digit replaces.
constexpr char16_t kHex[] = u"0123456789ABCDEF";
constexpr int kTitleMin = 8;

bool hexdigit(char16_t c, int& v) {
  if (c >= u'0' && c <= u'9') v = c - u'0';
  else if (c >= u'A' && c <= u'F') v = c - u'A' + 10;
  else if (c >= u'a' && c <= u'f') v = c - u'a' + 10;
  else return false;
  return true;
}

}  // namespace

// The table and group settings are copied before AdjustSizes, which reads them. Any view kind
// other than text becomes hex; the bits above the low byte of viewkind are kept.
TTextViewer::TTextViewer(drvdata& source) : TSpecViewer(source, 0, TextArg()) {
  joinopenaction = 1;
  codetable = viewcodetable;
  unicode = unicodetext2;
  charshift = unicode ? 1 : 0;
  hexinput = 1;
  groupsize = uint32_t(std::max(editorhexgroupsize, 0));
  if ((dd.viewkind & 0xFF) != kViewText) dd.viewkind = (dd.viewkind & ~0xFFu) | kViewHex;
  AdjustSizes();
}

// ---- Layout ----

void TTextViewer::AdjustSizes() {
  // Without a port the layout is made for 80 columns.
  int32_t w = std::min(port ? port->clientrect().Right : 80, kMaxColumns);
  if (charshift) w--;
  w = std::max(w, 1);
  const uint64_t size = uint64_t(std::max<int64_t>(drvdata_getsize64(dd, true), 0));
  // Eight hex digits, plus one for each further digit the size needs above 32 bits, plus the
  // colon. A size of 0x100000000 gives 9 digits and a width of 10.
  uint32_t digits = 8;
  for (uint64_t hi = size >> 32; hi; hi >>= 4) digits++;
  offsetwidth = digits + 1;
  const int32_t ow = int32_t(offsetwidth);
  if (hexview()) {
    cellwidth = 3;
    int32_t n;
    // Automatic count: a power of two, doubled while 8 * n fits. At w 80 it goes 2, 4, 8, 16 and
    // stops, since 128 is too wide.
    if (editorhexcolsnum == 0) {
      n = 2;
      while (8 * n <= w && n < kMaxColumns / 2) n *= 2;
    } else {
      // A fixed count is halved while it is even and too wide, then cut to what fits. With w 80
      // and an offset width of 9, 32 becomes 16, 30 becomes 15 and 27 becomes 23. It never drops
      // below 2.
      n = std::clamp(editorhexcolsnum, 1, kMaxColumns);
      while (n % 2 == 0 && 3 * n + ow > w) n /= 2;
      if (3 * n + ow > w) n = (w - ow) / 3;
      n = std::max(n, 2);
    }
    int32_t gs = int32_t(groupsize);
    int32_t g = gs > 0 ? n / gs : 0;
    // Small groups cost too many gap columns on a narrow window, so they are merged into groups of
    // 8. With w 80, offset width 9, 16 bytes and groups of 2, the need is 9 + 64 + 8 = 81 columns;
    // groups of 8 bring it to 75.
    if (w < ow + 4 * n + g && gs > 0 && 8 % gs == 0) {
      gs = 8;
      g = n / gs;
    }
    layoutgroup = gs;
    // Spare columns are given out one at a time: before the offset, before the hex cells, then
    // before the text. In the example above all three fit: the cells start at column 11 and the
    // text at 61.
    offsetgap = ow + 2 + 4 * n + g <= w ? 1 : 0;
    firstcellcol = int32_t(offsetgap) + ow;
    if (int32_t(offsetgap) + ow + 1 + 4 * n + g <= w) firstcellcol++;
    int32_t tc = firstcellcol + 3 * n + (gs > 0 ? (n - 1) / gs : 0);
    if (tc + 1 + n <= w) tc++;
    textcol = uint32_t(tc);
    itemsperline = n;
    bytesperline = n;
  } else {
    cellwidth = 1;
    const int32_t k = get_txtchw();
    // Items are characters here, each k cells wide; the count doubles while the line fits the
    // window and leaves room for the offset column within kMaxColumns.
    int32_t n = 2;
    while (2 * n * k <= w && 2 * n * k + ow + 2 < kMaxColumns) n *= 2;
    int32_t owid = ow;
    // Characters come before offsets: when both do not fit, the offset column goes. At width 40
    // with 32 one-cell characters, 9 + 32 is too wide, so no offsets are shown; DrawLine takes
    // width 0 as none.
    if (owid + n * k > w) owid = 0;
    offsetwidth = uint32_t(owid);
    offsetgap = owid && owid + 2 + n * k <= w ? 1 : 0;
    firstcellcol = int32_t(offsetgap) + owid;
    if (firstcellcol + 1 + n * k <= w) firstcellcol++;
    textcol = uint32_t(firstcellcol);
    layoutgroup = 0;
    itemsperline = n;
    bytesperline = n << charshift;
  }
}

// Three columns a byte plus one blank after each full group. With the first cell at column 11 and
// groups of 8, byte 8 starts at 11 + 24 + 1 = 36.
int32_t TTextViewer::cellcolumn(int32_t i) const {
  return firstcellcol + 3 * i + (layoutgroup > 0 ? i / layoutgroup : 0);
}

// The base class goes first, the layout is then made for the new width, and only after that is
// everything repainted.
void TTextViewer::SetBounds() {
  TSpecViewer::SetBounds();
  AdjustSizes();
  if (port) port->paintall();
}

// ---- Geometry ----

void TTextViewer::record_item_pos(const recordbuf&, int32_t line, int32_t item, int32_t& offset,
                                  int32_t& size) {
  // The product is taken in 64 bits and capped, so a huge line number cannot wrap round to a small
  // valid offset.
  const int64_t unit = int64_t(std::max(line, 0)) * itemsperline + std::max(item, 0);
  offset = int32_t(std::min<int64_t>(unit * (hexview() ? 1 : charsize()), INT32_MAX));
  size = hexview() ? 1 : charsize();
}

int32_t TTextViewer::currecofs_to_line(int32_t offset, int32_t& item) {
  const int32_t unit = hexview() ? offset : offset / charsize();
  const int32_t n = std::max(itemsperline, 1);
  item = std::max(unit, 0) % n;
  return std::max(unit, 0) / n;
}

// In text view an incomplete character at the record's end is not an item and cannot take the
// focus.
int32_t TTextViewer::itemsperrec(const recordbuf& b) {
  return int32_t(hexview() ? b.size : b.size / uint32_t(charsize()));
}

// Besides finding the item, this sets hexinput in hex view: a position left of the text column
// selects the hex cells for typing, one further right the text.
int32_t TTextViewer::screencol_to_reccol(int32_t line, int32_t column) {
  const int32_t n = curitems_per_line(line);
  if (n <= 0) return 0;
  int32_t item = 0;
  if (!hexview()) return TSpecViewer::screencol_to_reccol(line, column);
  if (column < firstcellcol) {
    hexinput = 1;
    item = 0;
  } else if (column < int32_t(textcol)) {
    hexinput = 1;
    const int32_t p = column - firstcellcol;
    if (layoutgroup > 0) {
      const int32_t span = layoutgroup * 3 + 1;
      // The blank after a group counts as part of the group's last byte. With groups of 8 the span
      // is 25: p 24 gives byte 7, p 25 gives byte 8.
      item = (p / span) * layoutgroup + std::min((p % span) / 3, layoutgroup - 1);
    } else {
      item = p / 3;
    }
  } else {
    hexinput = 0;
    item = (column - int32_t(textcol)) / get_txtchw();
  }
  return std::clamp(item, 0, n - 1);
}

// ---- Events and commands ----

void TTextViewer::HandleEvent(tviewevent& ev) {
  if (ev.kind == kEvKeyDown && editmode && !exporting) {
    if (ev.keycode == kKeyBackspace || ev.keycode == (kKeyBackspace | kKeyAlt)) {
      backchar();
      ev.kind = 0;
      return;
    }
    if ((ev.keycode == kKeyRight || ev.keycode == kKeyLeft) && hexview() && hexinput) {
      // The cursor walks the halves of a byte: Right from the high half goes to the low half,
      // Left from the low half back to the high half; past a byte's edge it goes on to the
      // next byte's high half or the previous byte's low half.
      const bool right = ev.keycode == kKeyRight;
      if (right != lownibble) {
        lownibble = right;
        UpdateCursorPos();
        ev.kind = 0;
        return;
      }
      // The old focus is kept because OnMoveFocus clears lownibble on a move. Only if Left really
      // moved is the low half chosen afterwards; at the very start the cursor stays on the high
      // half.
      const int64_t record = cur.record;
      const int32_t line = focusline, item = focusitem;
      TSpecViewer::HandleEvent(ev);
      if (!right && (record != cur.record || line != focusline || item != focusitem)) {
        lownibble = true;
        UpdateCursorPos();
      }
      return;
    }
    if (ev.keycode == kKeyTab && hexview()) {
      hexinput = !hexinput;
      lownibble = false;
      UpdateCursorPos();
      ev.kind = 0;
      return;
    }
    // The key is used up even if WriteCh refuses the character, so a wrong letter in the hex cells
    // does not reach the base class as a command.
    if (ev.ch >= 0x20 && !(ev.keycode & (kKeyCtrl | kKeyAlt))) {
      WriteCh(ev.ch);
      ev.kind = 0;
      return;
    }
  }
  TSpecViewer::HandleEvent(ev);
}

int32_t TTextViewer::OnCommand(int32_t command, intptr_t param) {
  if (command == kCmdHexText || command == kCmdText) {
    // kCmdHexText switches between the two views, while kCmdText only ever goes to text and does
    // nothing when already there.
    const viewt v = command == kCmdText || hexview() ? kViewText : kViewHex;
    if (command == kCmdText && !hexview()) return 1;
    dd.viewkind = (dd.viewkind & ~0xFFu) | v;
    defviewtype = v;
    AdjustSizes();
    UpdateView(false);
    if (port) port->sendtoparent(kCmdObjectChanged, 0);
    ehost().updatestatus();
    return 1;
  }
  return TSpecViewer::OnCommand(command, param);
}

bool TTextViewer::OnEnterFocused(TUIObjectCtrl* owner, bool ctrl) {
  // Enter counts as handled here whatever GotoVolumeObject returns.
  if (volman && dd.volume && dd.object) return GotoVolumeObject(kCmdEntryOfObject, 0, 0) || true;
  return TSpecViewer::OnEnterFocused(owner, ctrl);
}

void TTextViewer::OnTranslateTableChanged() {
  // Must come before the new table is taken over, while charshift and the line layout still match
  // the current focus.
  storecurline();
  codetable = viewcodetable;
  unicode = unicodetext2;
  charshift = unicode ? 1 : 0;
  AdjustSizes();
  UpdateView(false);
  if (port) port->sendtoparent(kCmdObjectChanged, 0);
  ehost().updatestatus();
}

void TTextViewer::OnMoveFocus() {
  TSpecViewer::OnMoveFocus();
  const int64_t record = curvalid ? cur.record : -1;
  // The low half stays chosen only while object, record, line and item are all unchanged; on any
  // other cell typing starts at the high half.
  if (dd.object != nibbleobject || record != nibblerecord || focusline != nibbleline ||
      focusitem != nibbleitem)
    lownibble = false;
  nibbleobject = dd.object;
  nibblerecord = record;
  nibbleline = focusline;
  nibbleitem = focusitem;
  UpdateCursorPos();
  if (port) port->sendtoparent(kCmdRedrawBottom, 0);
}

void TTextViewer::updatecursorvisibile() {
  if (port) port->showcaret(editmode && !hidechanges);
}

int32_t TTextViewer::cursorcolumn() const {
  if (hexview() && hexinput) return cellcolumn(focusitem) + (lownibble ? 1 : 0);
  return int32_t(textcol) + focusitem * get_txtchw();
}

void TTextViewer::UpdateCursorPos() {
  if (focusline < 0) return;
  setcaret(cursorcolumn(), currecline_draw_pos(focusline));
  updatecursorvisibile();
}

bool TTextViewer::prepare_edit_item() {
  // Bytes are typed in place, without an edit field: the field's column is the cursor's, so
  // that a focus move in edit mode leaves the caret on the focused cell, not on the offset
  // column at the start of the line.
  if (focusline < 0) return false;
  edit.active = 0;
  edit.item = itemformat{};
  edit.item.column = cursorcolumn();
  setcaret(edit.item.column, currecline_draw_pos(focusline));
  return false;
}

// ---- Typing ----

bool TTextViewer::WriteCh(char16_t ch) {
  if (!editmode || hidechanges || !curvalid || !cur.data() || focusline < 0) return false;
  int32_t offset, size;
  record_item_pos(cur, focusline, focusitem, offset, size);
  // Refuses an item that reaches past the record's end, such as half a Unicode character in its
  // last byte.
  if (offset < 0 || int64_t(offset) + size > int64_t(cur.size)) return false;
  uint8_t* data = cur.data();
  TUIObjectCtrl* owner = GetTopParent();
  if (hexview() && hexinput) {
    int v;
    if (!hexdigit(ch, v)) return false;
    const uint8_t old = data[offset];
    // Only one half changes. Over 3A, typing 7 on the high half gives 7A, then 5 on the low half
    // gives 75.
    data[offset] = lownibble ? uint8_t((old & 0xF0) | v) : uint8_t((old & 0x0F) | (v << 4));
    // Taken before the flush, so that the step below follows the half just typed even if lownibble
    // changes meanwhile.
    const bool low = lownibble;
    if (!flush_record_modbuf(owner)) {
      UpdateCursorPos();
      return false;
    }
    if (!low) {
      lownibble = true;
      UpdateCursorPos();
    } else {
      _vSetFocus(owner, kLineNextItem, 0, kTrackMargin, 0, cur.record);
    }
  } else {
    uint8_t bytes[2];
    int32_t n = charsize();
    if (unicode) {
      bytes[0] = uint8_t(ch);
      bytes[1] = uint8_t(ch >> 8);
    } else {
      char c = 0;
      // The system conversion yields ANSI, which is enough for the default table. Any other table
      // needs a second step from ANSI to its own codes; a character ANSI lacks becomes a question
      // mark.
      if (codetable == -1 || codetable == curcodetable) {
        CharWToCharABuf(&ch, &c, 1, 1, '?');
      } else {
        char a = 0;
        CharWToCharABuf(&ch, &a, 1, 1, '?');
        Views_Encode_ANSI(&a, &c, 1, codetable);
      }
      bytes[0] = uint8_t(c);
      n = 1;
    }
    // Checked again because in hex view the item size is 1 while a Unicode character writes two
    // bytes.
    if (int64_t(offset) + n > int64_t(cur.size)) return false;
    std::memcpy(data + offset, bytes, size_t(n));
    if (!flush_record_modbuf(owner)) return false;
    _vSetFocus(owner, kLineNextItem, 0, kTrackMargin, 0, cur.record);
  }
  if (port) port->sendtoparent(kCmdRedrawBottom, 0);
  return true;
}

// Undoes rather than deletes: the focused item gets its bytes back from odata, the copy DrawLine
// compares with to mark changes, and after a successful flush the focus steps back one item.
bool TTextViewer::backchar() {
  if (!editmode || !curvalid || !cur.data() || !cur.odata() || focusline < 0) return false;
  int32_t offset, size;
  record_item_pos(cur, focusline, focusitem, offset, size);
  if (offset < 0 || int64_t(offset) + size > int64_t(cur.size)) return false;
  std::memcpy(cur.data() + offset, cur.odata() + offset, size_t(size));
  TUIObjectCtrl* owner = GetTopParent();
  if (!flush_record_modbuf(owner)) return false;
  _vSetFocus(owner, kLinePrevItem, 0, kTrackMargin, 0, cur.record);
  if (port) port->sendtoparent(kCmdRedrawBottom, 0);
  return true;
}

// ---- Drawing ----

void TTextViewer::DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                           uint16_t) {
  const uint8_t* data = b.data();
  if (!data) return;
  const int64_t first = int64_t(line) * bytesperline;
  if (first >= b.size) return;
  // The record's last line may be shorter; its missing cells stay blank from the fill below.
  const int32_t bytes = int32_t(std::min<int64_t>(bytesperline, int64_t(b.size) - first));
  const uint8_t* colours = _GetColors();
  FillVChar(row, u' ', attr, kMaxColumns);
  // The offset column: the object position of the line's first byte.
  if (offsetwidth > 1) {
    const int64_t pos = recpos(b.record, first);
    char16_t text[32];
    FmtArgs a;
    a.l(offsetwidth - 1).I(pos < 0 ? 0 : pos);
    const int n = FormatStrW(text, u"%0*Ix:", &a, 31);
    // The length is cut to the column's width so that a longer position cannot run into the cells.
    // The label gives the foreground, the line's attribute the background.
    MoveStrBufW(row, text, std::min(n, int(offsetwidth)), uint16_t(colours[kClrLabel] & 0x0F) | (attr & 0xF0));
  }
  // Bytes read: up to the count the read reported, when it reported one.
  const int64_t readbytes = b.out1 ? int64_t(b.out1) : int64_t(b.size);
  // Later rules override earlier ones: selection, then unread or changed bytes, which replace just
  // the foreground, then the focus, shown only without a selection. The selection's end is
  // exclusive: from 4 to 8 in one record marks bytes 4 to 7.
  auto cellattr = [&](int32_t k) {
    uint16_t a = attr;
    const int64_t off = first + k;
    if (!selectionempty()) {
      const bool after = b.record > selstartrec || (b.record == selstartrec && off >= selstartofs);
      const bool before = b.record < selendrec || (b.record == selendrec && off < selendofs);
      if (after && before) a = colours[kClrSelected];
    }
    if (off >= readbytes) a = uint16_t((a & 0xF0) | (colours[10] & 0x0F));
    else if (b.odata() && b.odata()[off] != data[off]) a = uint16_t((a & 0xF0) | (colours[kClrChanged] & 0x0F));
    if (curvalid && b.record == cur.record && line == focusline && selectionempty() &&
        off == int64_t(line) * bytesperline + int64_t(focusitem) * (hexview() ? 1 : charsize()))
      a = GetTextAttr(a, true, false);
    return a;
  };
  if (hexview()) {
    for (int32_t k = 0; k < bytes; k++) {
      const int32_t col = cellcolumn(k);
      if (col + 2 > kMaxColumns) break;
      const uint16_t a = cellattr(k);
      const uint8_t v = data[first + k];
      row[col] = TVChar{kHex[v >> 4], a};
      row[col + 1] = TVChar{kHex[v & 15], a};
    }
  }
  // The text column.
  const int32_t k = get_txtchw();
  char16_t chars[kMaxColumns];
  int32_t nchars = 0;
  if (unicode) {
    nchars = bytes / 2;
    for (int32_t i = 0; i < nchars; i++) {
      // Low byte first, the order in which WriteCh stores a character.
      const char16_t c = char16_t(data[first + 2 * i] | data[first + 2 * i + 1] << 8);
      chars[i] = c < 0x20 ? u'.' : c;
    }
  } else {
    nchars = std::min(bytes, kMaxColumns);
    Views_Buf_CP_to_UTF16(reinterpret_cast<const char*>(data + first), nchars, codetable, chars);
  }
  for (int32_t i = 0; i < nchars; i++) {
    const int32_t col = int32_t(textcol) + i * k;
    if (col >= kMaxColumns) break;
    // cellattr counts in bytes, so the character index is scaled by the character size.
    const uint16_t a = cellattr(i * charsize());
    row[col] = TVChar{chars[i], a};
    // The second cell of a wide character gets the same attribute, so selection and focus show
    // without gaps.
    if (k == 2 && col + 1 < kMaxColumns) row[col + 1] = TVChar{u' ', a};
  }
}

int32_t TTextViewer::gettitle(char16_t* buffer, int32_t max) {
  if (!buffer || max <= 0) return 0;
  int32_t n;
  if (unicode) {
    n = CStrLCopy(buffer, u"Unicode", max);
  } else if (codetable == -1 || codetable == curcodetable) {
    n = CStrLCopy(buffer, u"ANSI", max);
  } else {
    n = GetLoadedTableTitle(codetable, buffer, max);
  }
  if (max - n >= kTitleMin && curvalid && cur.data() && focusline >= 0) {
    int32_t offset, size;
    record_item_pos(cur, focusline, focusitem, offset, size);
    if (offset >= 0 && uint32_t(offset) < cur.size) {
      const uint8_t v = cur.data()[offset];
      FmtArgs a;
      // Text view also gives the hex value, which hex view already shows in its cells. Byte FF
      // reads (255:-1) in hex view and (0xff=255:-1) in text view.
      if (hexview()) a.l(uint32_t(v)).l(int32_t(int8_t(v)));
      else a.l(uint32_t(v)).l(uint32_t(v)).l(int32_t(int8_t(v)));
      n += FormatStrW(buffer + n, hexview() ? u" (%-3lu:%+ld)" : u" (0x%02lx=%-3lu:%+ld)", &a, max - n);
    }
  }
  return n;
}

uint32_t TTextViewer::GetHelpCtx() {
  if (volman && dd.volume && dd.object) {
    const uint32_t h = volman->devobjdata_helpctx(dd.volume, dd.object, kCmdEntryOfObject);
    // A help context of 0 counts as none and leaves the choice to the base class.
    if (h) return h;
  }
  return TSpecViewer::GetHelpCtx();
}

}  // namespace vorn
