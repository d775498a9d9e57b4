// Viewer commands and events: the keys and the mouse of a record view, its command table, the
// switch between an object's records and its raw sectors, expanders, and the opening of another
// object from a view (always through the application, never by the viewer itself).
#include <algorithm>

#include "editor/recview.h"
#include "volumes/tvolmanager.h"

namespace vorn {
namespace {

// Turns key and mouse events into focus moves and commands on the current record. The edit field
// gets a key first. What it leaves goes through _GetKeyFocus to _vSetFocus, with extendsel raised
// for that call when the selection is to grow. An event that has been dealt with gets kind 0.
// OnCommand runs the view's commands, and ToggleRecordsSectors carries the focus over to the other
// mode by its position within the object. Opening another object fills the shared navtarget and
// posts its address, and a non-zero viewkind there blocks a second request.
bool isnavscan(uint8_t scan) {
  switch (scan) {
    case 0x0E: case 0x0F: case 0x47: case 0x48: case 0x49:
    case 0x4B: case 0x4D: case 0x4F: case 0x50: case 0x51:
      return true;
    default:
      return false;
  }
}

bool ismovescan(uint8_t scan) {
  return scan == 0x47 || scan == 0x48 || scan == 0x49 || scan == 0x4B || scan == 0x4D ||
         scan == 0x4F || scan == 0x50 || scan == 0x51;
}

}  // namespace

void TSpecViewer::HandleEvent(tviewevent& ev) {
  if (exporting) return;
  TUIObjectCtrl* owner = GetTopParent();
  if (ev.kind == kEvKeyDown) {
    if (edit.active && self_edit_item(ev)) return;
    // The key is read after the edit field had its turn, because editkey may rewrite ev.keycode: a
    // character that fills the item comes out as a Right and then moves the focus here.
    const uint16_t key = ev.keycode;
    const uint8_t scan = uint8_t(key >> 8), mods = uint8_t(key & kKeyMods);
    if (isnavscan(scan)) {
      // Keypad digits share their scan codes with Home, End and the arrows. In edit mode a key
      // that carries a character is typing, not navigation.
      if (editmode && ev.ch >= 0x20) return;
      const bool tab = scan == 0x0F;
      if (tab && !editmode) return;
      const bool accepted = (ismovescan(scan) && (mods == 0 || mods == kKeyShift)) ||
                            key == kKeyTab || key == (kKeyTab | kKeyShift) ||
                            key == (kKeyHome | kKeyCtrl) || key == (kKeyEnd | kKeyCtrl) ||
                            key == (kKeyPgUp | kKeyCtrl) || key == (kKeyPgDn | kKeyCtrl) ||
                            (key == (kKeyBackspace | kKeyAlt) && edit.active);
      if (!accepted) return;
      // Shift is taken off the code and travels in extendsel instead, so Shift+Down moves like
      // Down. Shift+Tab keeps it, since there Shift is part of the key and does not extend the
      // selection.
      const uint16_t code = key == (kKeyTab | kKeyShift) ? key : uint16_t(key & ~kKeyShift);
      extendsel = selectmode || ((mods & kKeyShift) && !tab);
      int64_t record;
      int32_t item, line;
      _GetKeyFocus(code, record, item, line);
      _vSetFocus(owner, line, code, kTrackMargin, item, record);
      extendsel = 0;
      ev.kind = 0;
      return;
    }
    switch (key) {
      case kKeyInsert | kKeyCtrl:
        OnCommand(kCmdCopy, 0);
        ev.kind = 0;
        return;
      case kKeyInsert | kKeyShift:
        OnCommand(kCmdPaste, 0);
        ev.kind = 0;
        return;
      case kKeySpace:
        if (expandcurline(owner, -1)) ev.kind = 0;
        return;
      case kKeyEnter:
      case kKeyEnter | kKeyCtrl:
        if (navtarget && navtarget->viewkind) ev.kind = 0;
        else if (OnEnterFocused(owner, key & kKeyCtrl)) ev.kind = 0;
        return;
      default:
        return;
    }
  }
  const bool mouse = ev.kind == kEvMouseDown || ev.kind == kEvMouseUp || ev.kind == kEvMouseMove;
  // Moves and releases count only after a press in this view has set captured.
  if (!mouse || (ev.kind != kEvMouseDown && !captured)) return;
  const bool samecell = ev.col == lastmousecol && ev.row == lastmouserow;
  if (ev.kind == kEvMouseMove && samecell) {
    ev.kind = 0;
    return;
  }
  int64_t record = curvalid ? cur.record : dd.currec;
  int32_t line = focusline;
  // A release in the cell of the last event keeps the record and line that already have the focus;
  // otherwise the row is mapped anew.
  if (!captured || !samecell) {
    const int32_t half = top_line_pos() + lines_visible() / 2;
    screenline_to_focusline(ev.row, record, ev.row < half, line);
  } else if (line < 0) {
    line = 0;
  }
  lastmousecol = ev.col;
  lastmouserow = ev.row;
  // kItemColumnBit marks the value as a screen column instead of an item index, so the column is
  // held to 15 bits.
  const int32_t item = (std::clamp(ev.col, 0, 0x7FFF)) | kItemColumnBit;
  const int64_t before = curvalid ? cur.record : -1;
  const int32_t beforeline = focusline, beforeitem = focusitem;
  if (ev.kind == kEvMouseDown) {
    extendsel = 0;
    _vSetFocus(owner, line, 0, kTrackStay, item, record);
    captured = 1;
    capturelost = 0;
  } else {
    if (ev.kind == kEvMouseMove && (ev.buttons & 1) && captured && !capturelost) extendsel = 1;
    if (ev.kind == kEvMouseUp || (ev.buttons & 1)) {
      _vSetFocus(owner, line, 0, kTrackMargin, item, record);
      // An expander toggles on release, and only when the pointer is still on the row where the
      // focus line is drawn.
      if (ev.kind == kEvMouseUp && carety >= 0 && ev.row == currecline_draw_pos(focusline))
        expandcurline(owner, ev.col);
    }
  }
  const bool moved = (curvalid ? cur.record : -1) != before || focusline != beforeline ||
                     focusitem != beforeitem;
  // A press that moved the focus cannot complete a double click; both clicks must hit the same
  // item.
  if (moved) ev.clicks = 0;
  if (ev.kind == kEvMouseDown && ev.clicks >= 2 && (ev.buttons & 1)) {
    if (!(navtarget && navtarget->viewkind)) OnEnterFocused(owner, ev.modifiers != 0);
  }
  // A move without buttons means that the release was never seen, so the capture ends there as
  // well.
  if (!ev.buttons || ev.kind == kEvMouseUp || capturelost) {
    if (ev.kind != kEvMouseDown) {
      captured = 0;
      extendsel = 0;
    }
  }
  ev.kind = 0;
}

int32_t TSpecViewer::OnCommand(int32_t command, intptr_t) {
  if (exporting) return 0;
  TUIObjectCtrl* owner = GetTopParent();
  switch (command) {
    case kCmdCopy:
      copyselection(owner);
      return 1;
    case kCmdPaste:
      paste(owner);
      return 1;
    case kCmdRawSwitch:
      if (!_drvdata_rawswitches(dd)) return 1;
      if (_drvdata_israw(dd) && editmode) {
        // _SetEditMode switches back from raw sectors itself, so this path must not call
        // ToggleRecordsSectors as well.
        if (_vvalid(owner, kCmdEditMode) && _vvalid(owner, kCmdRawSwitch)) _SetEditMode(owner, false);
      } else if (_vvalid(owner, kCmdRawSwitch)) {
        ToggleRecordsSectors(owner);
      }
      return 1;
    case kCmdFillZero:
      fillzeroselection(owner);
      return 1;
    case kCmdPasteFile:
      pastefile(owner);
      return 1;
    case kCmdSelectBlock:
      ToggleSelectionMode(owner);
      return 1;
    case kCmdSelectAll:
      SelectAll(owner);
      return 1;
    case kCmdReread:
      if (!flush_edit_item(owner)) return 1;
      _update_record_buf(kReadReload);
      if (focusline >= 0) OnMoveFocus();
      if (port) port->paintall();
      return 1;
    case kCmdEditMode:
      _SetEditMode(owner, !editmode);
      return 1;
    case kCmdHideChanges:
      ToggleHidingChanges(owner);
      return 1;
    case kCmdExportText:
      SelectionToTextFile(owner);
      return 1;
    default:
      return 0;
  }
}

void TSpecViewer::ToggleRecordsSectors(TUIObjectCtrl* owner) {
  storecurline();
  const uint32_t switches = _drvdata_rawswitches(dd);
  if (!switches) return;
  selectmode = 0;
  extendsel = 0;
  collapseselection();
  const int64_t record = curvalid ? cur.record : dd.currec;
  // The position and its place on the disk are taken before the switch, because _drvdata_rawswitch
  // changes dd. The same p is measured again afterwards, and diff is what the switch moved it by.
  int64_t p = recpos(record, dd.recofs);
  const int64_t d1 = p >= 0 ? record_disk_position(p) : -1;
  const bool inrecord0 = record == 0;
  edit.active = 0;
  curvalid = 0;
  cur.release();
  const bool nowraw = _drvdata_rawswitch(dd, switches);
  const int64_t d2 = p >= 0 ? record_disk_position(p) : -1;
  const int64_t diff = d1 >= 0 && d2 >= 0 ? d1 - d2 : 0;
  int64_t rec = 0;
  uint32_t ofs = 0;
  if (nowraw) {
    // With p = 0 at disk position 5120 before the switch and 4608 after it, diff is 512 and p
    // becomes 512, which is again the byte at 5120.
    if (inrecord0 && p >= 0) p = std::max<int64_t>(p + diff, 0);
    drvdata_position2record(dd, rec, ofs, std::max<int64_t>(p, 0));
  } else {
    drvdata_position2record(dd, rec, ofs, std::max<int64_t>(p, 0));
    if (rec == 0) {
      const int64_t size = _drvdata_record_size(dd, 0);
      ofs = uint32_t(std::clamp<int64_t>(int64_t(ofs) - diff, 0, std::max<int64_t>(size - 1, 0)));
    }
  }
  dd.currec = rec;
  dd.recofs = ofs;
  // With kLineOffset the item argument carries a byte offset, capped to fit a signed 32-bit value.
  _vSetFocus(owner, kLineOffset, 0, kTrackKeepRow, int32_t(std::min<uint32_t>(ofs, INT32_MAX)), rec);
  if (port) {
    port->paintall();
    port->sendtoparent(kCmdObjectChanged, 0);
  }
  ehost().updatestatus();
}

bool TSpecViewer::expandcurline(TUIObjectCtrl* owner, int32_t column) {
  if (!curvalid || focusline < 0) return false;
  int32_t newline = focusline;
  // A false result tells HandleEvent that nothing was toggled, so Space stays unconsumed. A column
  // of -1 stands for the keyboard.
  if (!OnExpandLines(focusline, column, newline)) return false;
  _vSetFocus(owner, newline, 0, kTrackMargin, (std::max(caretx, 0) & 0x7FFF) | kItemColumnBit,
             cur.record);
  if (port) port->paintall();
  return true;
}

bool TSpecViewer::GotoTransObject() {
  // kViewPosted keeps the same target from being posted twice. The command carries only a pointer,
  // so navtarget must stay as it is until the command is handled.
  if (!navtarget || !navtarget->viewkind || (navtarget->viewkind & kViewPosted)) return false;
  navtarget->viewkind |= kViewPosted;
  ehost().postcommand(kCmdNavigateObject, reinterpret_cast<intptr_t>(navtarget));
  return true;
}

bool TSpecViewer::GotoVolumeObjectEx(int32_t a, int32_t, intptr_t param, int32_t templtype,
                                     int32_t templnum) {
  if (!navtarget || navtarget->viewkind || !volman) return false;
  // The manager fills the target from the viewer's object and position.
  drvdata& t = *navtarget;
  _clear_drive_object(t);
  if (!_copy_drive_object(t, dd)) return false;
  t.viewkind = 0;
  drvdata* saved = volman->ddata;
  // The manager writes to whatever ddata points at, so it is lent the target for the one call and
  // gets its own data back afterwards. A viewkind still 0 then means that no object was opened,
  // and the target is emptied for the next request.
  volman->ddata = &t;
  volman->newobjectparam = param;
  volman->NewObject(a);
  volman->newobjectparam = 0;
  volman->ddata = saved;
  if (!t.viewkind) {
    _clear_drive_object(t);
    t = drvdata{};
    return false;
  }
  if (templtype >= 0) {
    t.viewkind = kViewTemplateType;
    t.viewflags = uint32_t(templtype);
    t.templatenum = templnum;
  }
  return GotoTransObject();
}

}  // namespace vorn
