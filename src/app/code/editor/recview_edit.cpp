// In-place editing of record views: the edit item's life, edit mode, hiding the journal's
// changes, the key handling of the edit field, and the write / hold / discard question. A change
// goes from the edit text into the value, the record's display data and, when the item is left,
// into the device's modification journal; nothing is written to the device here.
#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "editor/codetables.h"
#include "editor/hexcells.h"
#include "editor/recview.h"
#include "foundation/codepages.h"

namespace vorn {
namespace {

// Keeps one edit item for the focused item and carries its text to the journal in stages.
// prepare_edit_item loads the format, value and text; self_edit_item lets editkey change the text,
// converts it and stores the value in the record's display data. flush_edit_item hands the record
// to the journal when the item is left, and a false result means that the focus must stay. _vvalid
// runs that flush before a command goes ahead, and asks the write question when the view's owner
// has new modifications.
bool printable(const tviewevent& ev) {
  return ev.ch >= 0x20 && !(ev.keycode & (kKeyCtrl | kKeyAlt));
}

bool ishexdigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

}  // namespace

// ---- The edit item ----

bool TSpecViewer::get_edit_item_format() {
  if (focusline < 0 || !curvalid) return false;
  // The reset also clears active, so a failure further on leaves no half-prepared item taking
  // keys.
  edit = edititem{};
  if (!get_item_format(cur, focusline, focusitem, edit.item)) return false;
  if (edit.item.kind == kItemExpander) return true;
  if (edit.item.kind != kItemData) return false;
  if (edit.item.flags & kItemNumbered) edit.item.column += 6;
  const char16_t* f = edit.item.format;
  // These formats are converted without display and scan formats; only the remaining ones need the
  // pair derived below.
  if (itemformat_isunicode(f) || itemformat_isansi(f) || itemformat_isutf8(f) ||
      itemformat_ishex(f) || itemformat_isflags(f))
    return true;
  edititem_formats(f, edit.dispfmt, edit.scanfmt);
  return true;
}

bool TSpecViewer::prepare_edit_item() {
  if (focusline < 0 || !get_edit_item_format()) return false;
  setcaret(edit.item.column + (edit.item.kind == kItemExpander ? 1 : 0),
           currecline_draw_pos(focusline));
  if (!prepare_edit_item_data(true)) return false;
  // Kept for edititem_cancelchanges and for a text that cannot be converted, both of which put
  // this value back.
  std::memcpy(edit.startvalue, edit.value, sizeof edit.value);
  if (!update_edit_item_str()) return false;
  edit.active = 1;
  return true;
}

bool TSpecViewer::prepare_edit_item_data(bool fromdisplay) {
  // There is no edit item while changes are hidden.
  if (!curvalid || hidechanges) return false;
  // data() is what the view shows, changes included; odata() is what edititem_setcurrdiskdata goes
  // back to.
  const uint8_t* src = fromdisplay ? cur.data() : cur.odata();
  if (!src) return false;
  uint16_t colour = 0;
  if (!get_item_data(src, cur, edit.value, colour, edit.item, focusitem, focusline) &&
      edit.item.kind != kItemExpander)
    std::memset(edit.value, 0, sizeof edit.value);
  edit.modified = 0;
  edit.invalid = 0;
  ehost().updatestatus();
  // The value must fit the fixed value buffer, and only data items and expanders take input.
  return edit.item.size >= 1 && edit.item.size <= kItemValueMax &&
         (edit.item.kind == kItemData || edit.item.kind == kItemExpander);
}

bool TSpecViewer::update_edit_item_str() {
  if (edit.item.size > 0) edititem_valuetotext(edit);
  edit.invalid = 0;
  return true;
}

bool TSpecViewer::update_edit_item_data() {
  if (!edit.active || !edit.modified) return false;
  return edititem_texttovalue(edit);
}

void TSpecViewer::updatecursorvisibile() {
  if (port) port->showcaret(editmode && !hidechanges && edit.active);
}

bool TSpecViewer::_flush_edit_item_data(TUIObjectCtrl* owner, bool write) {
  if (!curvalid || !edit.active) return false;
  // An unmodified item has nothing to store and counts as success.
  if (!edit.modified) return true;
  uint8_t* data = hidechanges ? cur.odata() : cur.data();
  if (!data || !flush_item_data(data, cur.size, edit.value, edit.item, cur)) return false;
  // With write set the record goes on to the journal. Without it, as after each key, only the
  // display data changes and the view is repainted.
  if (write) return flush_record_modbuf(owner);
  OnChangeRecord(true);
  ehost().updatestatus();
  RedrawCurRec();
  return true;
}

bool TSpecViewer::flush_edit_item(TUIObjectCtrl* owner) {
  if (!edit.active || !edit.modified) return true;
  if (edit.invalid) {
    // The text could not be converted: the record gets back the value the item had when the
    // focus came, so that nothing outside the journal is left in it.
    std::memcpy(edit.value, edit.startvalue, sizeof edit.value);
    _flush_edit_item_data(owner, false);
    prepare_edit_item();
  } else if (!_flush_edit_item_data(owner, true)) {
    // The journal refused the record: it was read back without the change, and a move away
    // stops so that the user sees that nothing was kept.
    prepare_edit_item();
    RedrawCurRecLines(focusline, focusline);
    return false;
  }
  RedrawCurRecLines(focusline, focusline);
  return true;
}

void TSpecViewer::edititem_setcurrdiskdata() {
  prepare_edit_item_data(false);
  update_edit_item_str();
}

void TSpecViewer::edititem_cancelchanges() {
  std::memcpy(edit.value, edit.startvalue, sizeof edit.value);
  // modified must still be set here, since the flush does nothing for an unmodified item. It is
  // cleared only after the start value is back in the record.
  if (!_flush_edit_item_data(GetTopParent(), false)) return;
  update_edit_item_str();
  edit.modified = 0;
  edit.invalid = 0;
  setcaret(edit.item.column, currecline_draw_pos(focusline));
  RedrawCurRecLines(focusline, focusline);
}

// ---- Edit mode and hidden changes ----

void TSpecViewer::_SetEditMode(TUIObjectCtrl* owner, bool on) {
  if (bool(editmode) == on) return;
  if (!_vvalid(owner, kCmdEditMode)) return;
  if (!on) {
    // Objects that can switch are edited as raw sectors, so leaving edit mode returns to the
    // records and entering it goes the other way.
    if (_drvdata_rawswitches(dd) && _drvdata_israw(dd)) {
      if (!_vvalid(owner, kCmdRawSwitch)) return;
      ToggleRecordsSectors(owner);
    }
    edit.active = 0;
    editmode = 0;
  } else {
    if (!curvalid || !cur.data()) return;
    if (_drvdata_rawswitches(dd) && !_drvdata_israw(dd)) {
      if (!_vvalid(owner, kCmdRawSwitch)) return;
      ToggleRecordsSectors(owner);
    }
    editmode = 1;
    int32_t item = 0;
    const int32_t line = currecofs_to_line(int32_t(dd.recofs), item);
    // When the focus is already on the right line, preparing the item is enough; otherwise, or
    // when that fails, _vSetFocus places it.
    if (line != focusline || !prepare_edit_item())
      _vSetFocus(owner, line, 0, kTrackMargin, item, cur.record);
  }
  // Cleared before ToggleHidingChanges is called, which would otherwise see the flag and call back
  // into this method. It also means that ToggleHidingChanges must set the flag after its own call
  // here.
  editmoderestore = 0;
  if (editmode && hidechanges) ToggleHidingChanges(owner);
  else RedrawCurRec();
  updatecursorvisibile();
  ehost().updatestatus();
}

void TSpecViewer::ToggleHidingChanges(TUIObjectCtrl* owner) {
  if (!flush_edit_item(owner)) return;
  const bool on = !hidechanges;
  // Hiding needs something to hide; showing the changes again is possible at any time.
  if (on && !(dd.dev && devmod_modified(dd.dev))) return;
  if (on && editmode) {
    _SetEditMode(owner, false);
    // _SetEditMode may refuse, for instance when the write question is declined, and then the
    // changes stay visible.
    if (editmode) return;
    editmoderestore = 1;
  }
  hidechanges = on;
  // hidechanges is already off at this point, so _SetEditMode does not toggle it a second time.
  if (!hidechanges && editmoderestore) _SetEditMode(owner, true);
  update_record_modbuf();
  if (editmode) updatecursorvisibile();
  if (focusline >= 0) OnMoveFocus();
  if (port) {
    port->paintall();
    port->sendtoparent(kCmdObjectChanged, 0);
  }
}

// ---- The edit field's keys ----

bool TSpecViewer::editkey(tviewevent& ev, bool& changed, int32_t& index) {
  itemformat& it = edit.item;
  // Fixed formats keep their length and are overwritten in place; the others grow and shrink as
  // text.
  const bool fixed = itemformat_isfixed(it);
  const bool hex = itemformat_ishex(it.format);
  const int32_t limit = std::clamp(it.width, 0, kEditTextMax);
  const int32_t cells = std::min(itemformat_szwidth(it), kItemValueMax);
  const int32_t size = std::clamp(it.size, 0, kItemValueMax);
  char16_t* t = edit.text;
  int32_t& len = edit.textlen;
  auto remove = [&](int32_t at) {
    // Moves the terminator along: removing at 1 from a text of 5 moves the characters at 2 to 4
    // and the zero at 5.
    std::memmove(t + at, t + at + 1, size_t(len - at) * sizeof(char16_t));
    len--;
    changed = true;
  };
  if (!printable(ev)) {
    switch (ev.keycode) {
      case kKeyRight: {
        if (it.kind == kItemExpander || index >= len) return false;
        const int32_t next = hex ? hexv_nextpos(cells, size, size, index, true) : index + 1;
        // At the item's end the key is left unconsumed, so the view moves the focus on.
        if (next >= limit || next == index) return false;
        index = next;
        return true;
      }
      case kKeyLeft:
        if (it.kind == kItemExpander || index == 0) return false;
        index = hex ? hexv_nextpos(cells, size, size, index, false) : index - 1;
        return true;
      case kKeyDelete:
        // Where no character can be removed, Delete puts back the item's value from odata(). It
        // reports a change so that self_edit_item stores that value in the record.
        if (fixed || index >= len) {
          edititem_setcurrdiskdata();
          changed = true;
        } else {
          remove(index);
        }
        return true;
      case kKeyBackspace:
        if (fixed || index == 0) return false;
        remove(--index);
        return true;
      case kKeyEsc:
        if (edit.modified) edititem_cancelchanges();
        // Esc is never consumed here, even after it has undone a change, so the caller still sees
        // it.
        return false;
      case kKeyBackspace | kKeyAlt:
        edititem_cancelchanges();
        return false;
      default:
        return false;
    }
  }
  if (it.kind == kItemExpander) {
    expandcurline(GetTopParent(), -1);
    return true;
  }
  if (itemformat_isflags(it.format)) {
    // After two leading characters the format holds a pair for each flag, first the set character
    // and then the clear one; flag 1 uses the characters at 2 and 3. Any printable key toggles the
    // flag under the caret, and eight flags go to a byte, so flag 9 needs a size of at least 2.
    const char16_t* pairs = it.format + 2;
    const int32_t chars = WideStrLen(pairs, kItemValueMax);
    if (index < len && 2 * index < chars && index / 8 < size) {
      const char16_t set = pairs[2 * index], clear = pairs[2 * index + 1];
      // A missing clear character, or one equal to the set character, is replaced by '-', or by a
      // space when '-' already means set.
      const char16_t other = clear != 0 && clear != set ? clear : (set == u'-' ? u' ' : u'-');
      t[index] = t[index] == set ? other : set;
      changed = true;
    }
    return true;
  }
  if (!fixed) {
    if (limit <= 0) return true;
    // A full field drops its last character to make room: with a limit of 4 and 4 characters, the
    // length goes to 3 and back to 4 with the new one.
    if (len >= limit) len = limit - 1;
    std::memmove(t + index + 1, t + index, size_t(len - index) * sizeof(char16_t));
    t[index++] = ev.ch;
    len++;
    changed = true;
    if (index >= limit) {
      // A character that fills the item turns the event into a Right, which HandleEvent then uses
      // to move the focus on.
      ev.keycode = kKeyRight;
      ev.ch = 0;
      return false;
    }
    return true;
  }
  if (index >= len) return true;
  if (hex) {
    bool intext;
    int32_t width, start = index, byte = -1;
    hexv_cellparams(cells, size, size, intext, width, start, byte);
    if (intext) {
      uint8_t bytes[2] = {0, 0};
      int32_t nbytes = 1;
      // In the text column a key stands for whole bytes, so their hexadecimal cells are rewritten
      // as well. With unicodetext on, 'A' becomes 41 00, low byte first; at the last byte only the
      // low one is written.
      if (unicodetext) {
        bytes[0] = uint8_t(ev.ch);
        bytes[1] = uint8_t(ev.ch >> 8);
        nbytes = byte + 1 < size ? 2 : 1;
      } else {
        char c = 0;
        _UTF16_to_CP_buf_ex(&ev.ch, &c, 1, 1, Views_CodeTable(), "_");
        bytes[0] = uint8_t(c);
      }
      for (int32_t k = 0; k < nbytes; k++) {
        const int32_t col = hexv_ofs_to_pos(cells, byte + k, false);
        if (col + 1 >= len) break;
        static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
        t[col] = kDigits[bytes[k] >> 4];
        t[col + 1] = kDigits[bytes[k] & 15];
      }
      t[index] = ev.ch;
    } else {
      // Only hexadecimal digits go into a hexadecimal cell; any other key changes nothing.
      if (!ishexdigit(ev.ch)) return true;
      t[index] = char16_t(ev.ch >= u'a' ? ev.ch - 0x20 : ev.ch);
    }
    changed = true;
    index = hexv_nextpos(cells, size, size, index, true);
    return true;
  }
  t[index] = ev.ch;
  changed = true;
  // The caret stops on the last character, because a fixed text has no place after it.
  if (index + 1 < len) index++;
  return true;
}

bool TSpecViewer::self_edit_item(tviewevent& ev) {
  if (!edit.active || !curvalid) return false;
  const bool rtl = ehost().rtllayout();
  int32_t index = std::clamp(caretx - edit.item.column, 0, edit.textlen);
  // In a right-to-left layout the caret counts from the other end: cell 2 of 8 is index 6. The
  // same mirroring is applied again before the caret is set.
  if (rtl) index = edit.textlen - index;
  bool changed = false;
  bool consumed = editkey(ev, changed, index);
  const int32_t limit = std::clamp(edit.item.width, 0, kEditTextMax);
  edit.textlen = std::clamp(edit.textlen, 0, limit);
  edit.text[edit.textlen] = 0;
  bool invalid = false;
  if (changed) {
    // modified comes first, because update_edit_item_data refuses to convert an unmodified item.
    edit.modified = 1;
    if (update_edit_item_data() && _flush_edit_item_data(GetTopParent(), false)) {
      edit.invalid = 0;
      // A fixed text is rebuilt from the stored value; a free text stays as typed, so that it does
      // not change under the user's hands.
      if (itemformat_isfixed(edit.item)) update_edit_item_str();
    } else {
      edit.invalid = 1;
      invalid = true;
    }
  }
  index = std::clamp(index, 0, edit.textlen);
  if (rtl) index = edit.textlen - index;
  if (!edit.active) return consumed;  // the item went away (an expander toggled)
  setcaret(edit.item.column + index, currecline_draw_pos(focusline));
  RedrawCurRecLines(focusline, focusline);
  // Keys left to the view (a Right at the item's end, or a typed character that filled the
  // item and became one) are not consumed, unless the change could not be converted.
  if (invalid) consumed = true;
  if (consumed) ev.kind = 0;
  return consumed;
}

// ---- Validity and the write question ----

bool TSpecViewer::_vvalid(TUIObjectCtrl* owner, int32_t command) {
  if (edit.active && !flush_edit_item(owner)) return false;
  // Turning edit mode on is decided by drvdata_seteditmode. Turning it off passes below, once the
  // edit item has been flushed.
  if (!editmode && command == kCmdEditMode) return drvdata_seteditmode(owner, dd);
  if (command == kCmdOtherRecord || command == kCmdEditMode) return true;
  // Without new modifications by this view's owner there is nothing to ask.
  if (!dd.editowner || !dd.dev || !dev_newmodifiedbyowner(dd.dev, dd.editowner)) return true;
  if (command == kCmdRawSwitch && !_drvdata_rawswitches(dd)) return false;
  return writekeepdiscard(owner);
}

bool TSpecViewer::writekeepdiscard(TUIObjectCtrl* owner) {
  if (edit.active && !flush_edit_item(owner)) return false;
  if (!dd.editowner || !dd.dev || !dev_newmodifiedbyowner(dd.dev, dd.editowner)) return true;
  // A second request while the question is open is refused, so questions cannot nest.
  if (writequestion) return false;
  writequestion = 1;
  if (port) port->activatetop();
  const bool answer = dev_writeholddiscard(owner, dd.dev, dd.editowner, true);
  writequestion = 0;
  return answer;
}

bool TSpecViewer::commandvalid(int32_t command) {
  if (command == kCmdEditMode) return !editmode && curvalid;
  if (command == kCmdHideChanges)
    return hidechanges || (dd.dev && devmod_modified(dd.dev)) || edit.modified;
  return false;
}

}  // namespace vorn
