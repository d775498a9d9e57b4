// Focus movement and scrolling of record views. The current record is placed by one number,
// its caption's row in the record area (caprow); the records before and after it are stacked
// around it. Focus targets are named by line codes that are resolved against the record once it
// is loaded, so that callers need not know a record's shape.
#include <algorithm>

#include "editor/recview.h"

namespace vorn {
namespace {

// C++ division truncates towards zero, so a remainder with mixed signs needs one less:
// floordiv(-1, 5) is -1, not 0. relline_to_recline relies on this for lines above the current
// record.
int64_t floordiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool islinecode(int32_t line) { return line >= kLinePrevItem && line < int32_t(0x60000000); }

}  // namespace

int32_t TSpecViewer::lines_visible() {
  const int32_t rows = port ? port->clientrect().Bottom : 0;
  // The result is at least 1, even without a port or in a window too small for a row, so clamps
  // and row comparisons keep a usable range.
  return std::max(rows - top_line_pos(), 1);
}

int32_t TSpecViewer::lines_per_page() { return std::max(lines_visible() - 2, 1); }

int32_t TSpecViewer::currecline_draw_pos(int32_t line) {
  const int64_t s = int64_t(line) + caprow + 1;
  // -1 means off screen; callers test for it before they paint or take the row as a target.
  if (s < 0 || s >= lines_visible()) return -1;
  return top_line_pos() + int32_t(s);
}

void TSpecViewer::setcaret(int32_t column, int32_t row) {
  // The position is stored even without a port, because _GetKeyFocus and OnScrolling read caretx
  // back.
  caretx = column;
  carety = row;
  if (port) port->setcursor(column, row);
}

// ---- Resolving lines ----

void TSpecViewer::relline_to_recline(int64_t& record, int32_t& line) {
  const int64_t count = records_number();
  const int32_t lines = curlinesperrec();
  if (linesperrec_variable()) {
    // With variable line counts only the loaded record's count is known, so nothing is computed
    // across other records: the result is at most the next record's caption.
    if (!curvalid || record != cur.record || line < -1) {
      line = -1;
    } else if (line >= lines) {
      if (record + 1 < count) {
        record++;
        line = -1;
      } else {
        line = std::max(lines - 1, 0);
      }
    }
    return;
  }
  const int64_t t = int64_t(lines) + 1;
  const int64_t q = floordiv(int64_t(line) + 1, t);
  line = int32_t(int64_t(line) + 1 - q * t - 1);
  record += q;
  // Targets outside the list stop at its ends: the caption of record 0, or the last line of the
  // last record. An empty list gives record 0.
  if (record < 0) {
    record = 0;
    line = -1;
  } else if (record >= count) {
    record = std::max<int64_t>(count - 1, 0);
    line = std::max(lines - 1, 0);
  }
}

// Turns a line counted from the current record, possibly outside it, into one that can take the
// focus. upward says which way to search first and which side of a caption to go to. The line
// returned may be a kLineFromEnd code, which _MoveFocus resolves after loading the record.
void TSpecViewer::relline_to_focusline(int64_t& record, int32_t& line, bool upward) {
  const int32_t lines = curlinesperrec();
  const int64_t count = records_number();
  if (curvalid && record == cur.record && line >= 0 && line < lines) {
    int32_t l = line;
    while (l >= 0 && l < lines && !islineselectable(l)) l += upward ? -1 : 1;
    if (l >= 0 && l < lines) {
      line = l;
      return;
    }
    // Nothing selectable that way: the other way, within the record.
    l = line;
    while (l >= 0 && l < lines && !islineselectable(l)) l += upward ? 1 : -1;
    if (l >= 0 && l < lines) {
      line = l;
      return;
    }
  }
  if (line < -1 || line >= lines || record != cur.record) {
    if (linesperrec_variable()) {
      if (record == cur.record && line < -1) {
        if (record > 0) {
          record--;
          // The previous record's line count is unknown here, so the distance from its end is
          // encoded: line -2 becomes kLineFromEnd + 0, its last line, and -3 the one before. The
          // cap limits how far the code can run.
          line = kLineFromEnd + int32_t(std::min<int64_t>(-int64_t(line) - 2, 0x1FFFFFFC));
        } else {
          line = 0;
        }
        return;
      }
      if (record == cur.record && line >= lines) {
        if (record + 1 < count) {
          record++;
          line = line - 1 - lines;
        } else {
          line = std::max(lines - 1, 0);
        }
        return;
      }
    } else {
      relline_to_recline(record, line);
    }
  }
  if (line == -1) {
    if (upward && record > 0 && !singlerecord) {
      record--;
      line = kLineFromEnd;
    } else {
      line = 0;
    }
  }
}

void TSpecViewer::screenline_to_focusline(int32_t row, int64_t& record, bool upward,
                                          int32_t& line) {
  record = curvalid ? cur.record : dd.currec;
  line = row - top_line_pos() - caprow - 1;
  relline_to_focusline(record, line, upward);
}

int32_t TSpecViewer::screencol_to_reccol(int32_t line, int32_t column) {
  const int32_t n = curitems_per_line(line);
  if (n <= 0) return 0;
  // With several items per line the cells have equal width and the index is a division. Columns
  // left of the first cell or right of the last are clamped to those cells.
  if (itemsperline > 1) {
    const int32_t w = std::max(cellwidth, 1);
    return std::clamp((column - firstcellcol) / w, 0, n - 1);
  }
  int32_t best = 0;
  for (int32_t i = 0; i < n; i++) {
    itemformat it;
    if (!get_item_format(cur, line, i, it) || (it.flags & kItemNotLaidOut)) continue;
    // Takes the highest-numbered item that starts at or before the column, so a column in the gap
    // after an item still belongs to it. Left of all items the result is 0.
    if (it.column <= column) best = i;
  }
  return best;
}

// ---- Key targets ----

void TSpecViewer::_GetKeyFocus(uint16_t key, int64_t& record, int32_t& item, int32_t& line) {
  record = curvalid ? cur.record : dd.currec;
  line = focusline;
  // While editing, the caret column stands in for the item, so that vertical moves keep the
  // column; _MoveFocus finds the item under it on the new line.
  item = editmode && edit.active ? (caretx & 0x7FFF) | kItemColumnBit : focusitem;
  const int64_t last = std::max<int64_t>(records_number() - 1, 0);
  const int32_t lines = curlinesperrec();
  const int32_t lastline = std::max(lines - 1, 0);
  const int32_t lpp = lines_per_page();
  const bool itemlayout = itemsperline <= 1;
  switch (key) {
    case kKeyUp:
      if (!freelines && line <= 0) return;
      line--;
      relline_to_focusline(record, line, true);
      return;
    case kKeyDown:
      if (!freelines && line >= lastline) return;
      line++;
      relline_to_focusline(record, line, false);
      return;
    case kKeyPgUp:
      if (!freelines) {
        if (line <= 0) {
          if (record > 0) {
            record--;
            line = kLineFromEnd;
          }
        } else {
          line = std::max(line - lpp, 0);
        }
        return;
      }
      line -= lpp;
      relline_to_focusline(record, line, true);
      return;
    case kKeyPgDn:
      if (!freelines) {
        if (line >= lastline) {
          if (record < last) {
            record++;
            line = 0;
          }
        } else {
          line = std::min(line + lpp, lastline);
        }
        return;
      }
      line += lpp;
      relline_to_focusline(record, line, false);
      return;
    case kKeyPgUp | kKeyCtrl:
      record = 0;
      line = 0;
      return;
    case kKeyPgDn | kKeyCtrl:
      record = last;
      line = kLineFromEnd;
      return;
    case kKeyHome | kKeyCtrl:
      record = 0;
      line = 0;
      item = 0;
      return;
    case kKeyEnd | kKeyCtrl:
      record = last;
      // kLineLast makes _MoveFocus take the last item as well, whereas kLineFromEnd, used for
      // Ctrl+PgDn, leaves the item as it is.
      line = kLineLast;
      return;
    case kKeyHome:
      if (itemlayout && !editmode) {
        line = 0;
        item = 0;
      } else {
        item = nextedititem_per_line(line, 0);
      }
      return;
    case kKeyEnd:
      if (itemlayout && !editmode) {
        line = kLineLast;
      } else if (editmode && edit.active) {
        // This is one column past the text; for the item chosen there, _MoveFocus clamps the caret
        // to its last character.
        item = (edit.item.column + edit.textlen) | kItemColumnBit;
      } else {
        item = kItemLastCode;
      }
      return;
    case kKeyLeft:
    case kKeyBackspace | kKeyAlt:
    case kKeyTab | kKeyShift:
      // Only the direction is passed on. _MoveFocus works out the real target from focusline and
      // focusitem through movefocusitem.
      line = kLinePrevItem;
      return;
    case kKeyRight:
    case kKeyTab:
      line = kLineNextItem;
      return;
    default:
      return;
  }
}

// ---- Moving the focus ----

// Steps 2 and 3 of a move by one item: the target (record, line, item). False when there is
// nowhere to go.
bool TSpecViewer::movefocusitem(TUIObjectCtrl*, int64_t& record, int32_t& line, int32_t& item,
                                bool forward) {
  const int32_t lines = curlinesperrec();
  const int32_t n = curitems_per_line(line);
  if (curvalid && line >= 0) {
    // A neighbour on the same line is tried first: the next cell in a grid, or the next editable
    // item when editing. Otherwise the move goes on to the adjacent line, which is what happens at
    // once in an item layout without editing.
    if (itemsperline > 1) {
      if (forward ? item + 1 < n : item > 0) {
        item += forward ? 1 : -1;
        return true;
      }
    } else if (editmode) {
      for (int32_t i = forward ? item + 1 : item - 1; i >= 0 && i < n; i += forward ? 1 : -1) {
        itemformat it;
        if (get_item_format(cur, line, i, it) && itemeditable(it)) {
          item = i;
          return true;
        }
      }
    }
  }
  const int64_t before = record;
  if (!forward) {
    if (line == -1 || !(freelines || line > 0)) return false;
    line--;
    relline_to_focusline(record, line, true);
    if (record != before || line < 0 || line >= lines) {
      if (record == before - 1) {
        // The previous record is not loaded yet, so its end is named by a code. The item set here
        // does not matter, since _MoveFocus replaces it with the last one when it sees kLineLast.
        line = kLineLast;
        item = 0;
      } else {
        item = kItemLastCode;
      }
    } else {
      item = kItemLastCode;
    }
    return true;
  }
  if (!(freelines || line + 1 < lines)) return false;
  line++;
  relline_to_focusline(record, line, false);
  item = 0;
  return true;
}

bool TSpecViewer::_MoveFocus(TUIObjectCtrl* owner, int32_t line, int32_t, int32_t track,
                             int32_t item, int64_t record) {
  const bool previtem = line == kLinePrevItem;
  if (line == kLinePrevItem || line == kLineNextItem) {
    // A move by one item starts from the current focus; the record, line and item passed by the
    // caller are replaced.
    if (!curvalid) record = dd.currec;
    else record = cur.record;
    line = focusline;
    item = focusitem;
    if (!movefocusitem(owner, record, line, item, !previtem)) return false;
  }
  const int64_t count = records_number();
  // A target past the end is refused, but an empty list gets through to changecurrec, where the
  // read decides.
  if ((!curvalid || record > cur.record) && record >= count && count > 0) return false;
  // Pending input is written and the record validated before anything moves, so a refusal leaves
  // the focus where it was. A null owner skips both checks; UpdateView calls it that way.
  if (edit.active && edit.modified && owner && !flush_edit_item(owner)) return false;
  if (owner && curvalid && record != cur.record && !_vvalid(owner, kCmdOtherRecord)) return false;
  if (track & kTrackSavePos) {
    prevrec = curvalid ? cur.record : dd.currec;
    prevofs = int32_t(dd.recofs);
  } else {
    prevrec = -1;
    prevofs = 0;
  }
  int32_t mode = track & 0xFF;
  int32_t targetrow = -1;  // a record-area row for the focus line
  // The focus line's row is taken now, because loading resets focusline and scrolling clears
  // storedrow. A row saved by storecurline before a resize wins over one computed with the new
  // size.
  if (mode == kTrackKeepRow) {
    mode = kTrackMargin;
    const int32_t row = storedrow >= 0 ? storedrow : currecline_draw_pos(focusline);
    if (row >= 0) targetrow = row - top_line_pos();
  }
  edit.active = 0;
  updatecursorvisibile();
  // The record is read again unless it is already current, fresh and without a status worth
  // retrying. Line codes can be resolved only below this point, as the load may change the number
  // of lines.
  if (!(curvalid && record == cur.record && curfresh && !recstatus_retry(cur.status))) {
    if (!changecurrec(kRowUnknown, kReadPlain, record)) {
      TrackToFocus(mode);
      return false;
    }
  }
  const int32_t lines = curlinesperrec();
  const int32_t lastline = std::max(lines - 1, 0);
  int32_t requestedcol = -1;
  bool lastitem = item == kItemLastCode;
  if (line == kLineLast) {
    line = lastline;
    item = kItemLastCode;
    lastitem = true;
    relline_to_focusline(record, line, true);
  } else if (line >= kLineFromEnd && line < kLineOffset) {
    line = lastline - (line - kLineFromEnd);
    relline_to_focusline(record, line, true);
  } else if (line == kLineOffset || line == kLineOffsetKeepSel) {
    // For the offset codes, item comes in as an offset within the record, not as an item index;
    // UpdateView passes dd.recofs here.
    line = currecofs_to_line(item, item);
  } else if (!islinecode(line)) {
    // Within the record: before it line 0, after it the last line.
    line = std::clamp(line, 0, lastline);
    // The search for a selectable line goes up from the lower half of the record and down from the
    // upper half.
    relline_to_focusline(record, line, line >= lines / 2);
  }
  // relline_to_focusline may have stepped into a neighbour, but only the record just loaded can
  // take the focus, so the line is clamped to it.
  record = cur.record;
  line = std::clamp(line, 0, lastline);
  if (item == kItemLastCode) {
    item = prevedititem_per_line(line, -1);
  } else if (item & kItemColumnBit) {
    // The low 15 bits hold the column. It is kept beyond the choice of item, to place the caret
    // inside the item's text further down.
    requestedcol = item & 0x7FFF;
    item = screencol_to_reccol(line, requestedcol);
  }
  // Brings the item between the first and last editable ones of the line; the final bound keeps it
  // from going negative when there is none.
  item = std::max(item, nextedititem_per_line(line, 0));
  item = std::min(item, std::max(prevedititem_per_line(line, -1), 0));
  item = std::max(item, 0);
  focusline = line;
  focusitem = item;
  if (targetrow >= 0) {
    ScrollToY(targetrow - line - 1, cur.record);
    TrackToFocus(kTrackMargin);
  } else if (mode >= kTrackMargin && mode <= kTrackCentre) {
    TrackToFocus(mode);
  }
  if (focusline >= 0) OnMoveFocus();
  if (editmode) {
    const bool ok = prepare_edit_item();
    int32_t col = edit.item.column;
    if (ok && edit.item.kind != kItemExpander) {
      const int32_t len = edit.textlen;
      const int32_t lastcol = edit.item.column + std::max(len - 1, 0);
      if (requestedcol >= 0) {
        col = std::clamp(requestedcol, edit.item.column, lastcol);
      } else if (previtem) {
        // Coming from the right, the caret lands behind the text if the item has room, otherwise
        // on the last character. At column 10 with width 8, 5 characters give column 15 and 8 give
        // 17.
        col = edit.item.column + (len >= edit.item.width ? std::max(len - 1, 0) : len);
      } else if (lastitem) {
        col = lastcol;
      }
    }
    setcaret(col, currecline_draw_pos(focusline));
    updatecursorvisibile();
  }
  ehost().updatestatus();
  UpdateScrollBars();
  return true;
}

// Puts the anchor and both ends of the selection on the current offset. _vSetFocus calls it before
// the move, so it is the old position that gets marked.
void TSpecViewer::collapseselection() {
  anchorrec = selstartrec = selendrec = curvalid ? cur.record : dd.currec;
  anchorofs = selstartofs = selendofs = int32_t(dd.recofs);
  anchorsize = 0;
}

bool TSpecViewer::_vSetFocus(TUIObjectCtrl* owner, int32_t line, int32_t flags, int32_t track,
                             int32_t item, int64_t record) {
  const int64_t count = records_number();
  record = std::clamp<int64_t>(record, 0, std::max<int64_t>(count - 1, 0));
  // The selection is kept while it is being extended, or when kLineOffsetKeepSel asks for it and
  // there is one; otherwise it collapses.
  const bool extend = extendsel || selectmode || (line == kLineOffsetKeepSel && !selectionempty());
  const bool hadsel = !selectionempty();
  extendsel = extend;
  if (!extend) collapseselection();
  const int32_t oldcap = caprow;
  // -1 matches no record, so a view that had none loaded is repainted in full.
  const int64_t oldrec = curvalid ? cur.record : -1;
  const int32_t oldline = focusline;
  const int64_t s0 = selstartrec, e0 = selendrec;
  const int32_t so0 = selstartofs, eo0 = selendofs;
  const bool moved = _MoveFocus(owner, line, flags, track, item, record);
  if (!moved) return false;
  const bool selsame = (s0 == selstartrec && e0 == selendrec && so0 == selstartofs &&
                        eo0 == selendofs) || (!hadsel && selectionempty());
  if (port) {
    // If neither the scroll position, the selection nor the record changed, painting the old and
    // new focus lines is enough. Adjacent lines share one rectangle, and a line that is off screen
    // is left out.
    if (oldcap == caprow && selsame && oldrec == cur.record) {
      const int32_t a = currecline_draw_pos(std::min(oldline, focusline));
      const int32_t b = currecline_draw_pos(std::max(oldline, focusline));
      const int32_t w = port->clientrect().Right;
      if (std::abs(oldline - focusline) <= 1) {
        if (a >= 0 || b >= 0)
          port->paintrect(TRect{0, a >= 0 ? a : b, w, (b >= 0 ? b : a) + 1});
      } else {
        if (a >= 0) port->paintrect(TRect{0, a, w, a + 1});
        if (b >= 0) port->paintrect(TRect{0, b, w, b + 1});
      }
    } else {
      port->paintall();
    }
    port->sendtoparent(kCmdPositionChanged, 0);
  }
  ehost().notifyupdate();
  return true;
}

// ---- Placing records on the screen ----

bool TSpecViewer::changecurrec(int32_t row, uint32_t readmode, int64_t record) {
  recordbuf b;
  b.record = record;
  b.baserecord = record;
  if (!get_record_buf(b, readmode, true)) return false;
  focusline = -1;
  focusitem = 0;
  const int32_t newlines = _linesperrec(b);
  const int32_t oldlines = curlinesperrec();
  int64_t r;
  if (row == kRowUnknown) {
    if (curvalid && record == cur.record) {
      r = caprow;
    } else if (!singlerecord && curvalid && record == cur.record + 1) {
      // Neighbours join without a gap. With caprow 2 and 4 old lines the next caption is on row 7;
      // a previous record of 3 lines gets its caption on row -2.
      r = int64_t(caprow) + oldlines + 1;
    } else if (!singlerecord && curvalid && record == cur.record - 1) {
      r = int64_t(caprow) - newlines - 1;
    } else if (singlerecord || linesperrec_variable() || !curvalid) {
      r = 0;
    } else {
      // With fixed line counts a record up to two screens away keeps its true distance; further
      // ones start at the top. With 4 lines and 20 rows, t is 5 and screens is 4, so up to 8
      // records either way count as near.
      const int64_t t = int64_t(newlines) + 1;
      const int64_t screens = (lines_visible() + t - 1) / t;
      const int64_t d = record - cur.record;
      r = (d >= -2 * screens && d <= 2 * screens) ? caprow + d * t : 0;
    }
  } else if (fromend(row)) {
    // With row 19 and 4 lines the caption goes to row 15, which puts the last line on row 19.
    r = int64_t(row & ~kRowFromEnd) - newlines;
  } else {
    r = row;
  }
  if (singlerecord) {
    const int32_t lpp = lines_per_page();
    // A single record shorter than a page stays at the top; a longer one scrolls only within
    // itself. With 30 lines and lpp 20, the caption ranges from -10 to 0.
    r = newlines < lpp ? 0 : std::clamp<int64_t>(r, int64_t(lpp) - newlines, 0);
  } else {
    // At the lower limit the last line is on row 0; at the upper one the caption is just below the
    // visible rows.
    r = std::clamp<int64_t>(r, -int64_t(newlines), lines_visible());
  }
  rec0caprow = kRowUnknown;
  caprow = int32_t(r);
  set_record_buf(b, readmode, true);
  return true;
}

// Within the current record only caprow changes and nothing is read. Another record goes through
// changecurrec, which also resets the focus line.
void TSpecViewer::ScrollToY(int32_t row, int64_t record) {
  if (curvalid && record == cur.record) {
    const int32_t lines = curlinesperrec();
    int64_t r = row == kRowUnknown ? caprow
                : fromend(row) ? int64_t(row & ~kRowFromEnd) - lines
                                      : int64_t(row);
    if (singlerecord) {
      const int32_t lpp = lines_per_page();
      r = lines < lpp ? 0 : std::clamp<int64_t>(r, int64_t(lpp) - lines, 0);
    } else {
      r = std::clamp<int64_t>(r, -int64_t(lines), lines_visible());
    }
    caprow = int32_t(r);
  } else {
    changecurrec(row, kReadNoWait, record);
  }
  OnScrolling();
}

void TSpecViewer::ScrollDelta(int32_t d) {
  if (!curvalid || d == 0) return;
  const int64_t count = records_number();
  const int64_t lines = curlinesperrec();
  if (d < 0) {
    // Upwards the caption of record 0 stops on the top row.
    int64_t c = kRowUnknown;
    if (cur.record == 0) c = caprow;
    else if (rec0caprow != kRowUnknown) c = rec0caprow;
    // With the caption of record 0 on row -3, a d of -5 is cut to -3, so the caption ends on row
    // 0.
    if (c != kRowUnknown && c - d > 0) d = int32_t(std::clamp<int64_t>(c, INT32_MIN + 1, 0));
    if (d == 0) return;
  }
  if (d > 0 && cur.record >= count - 1) {
    // The last record's last line stays on row 1.
    const int64_t limit = caprow + lines - 1;
    // With caprow 2 and 4 lines the last line is on row 6, so at most 5 rows remain to scroll.
    if (limit <= 0) return;
    d = int32_t(std::min<int64_t>(d, limit));
  }
  int64_t r = int64_t(caprow) - d;
  int64_t record = cur.record;
  // With fixed line counts whole records are stepped over at once; a record of its own size is
  // loaded first.
  const bool fixed = !linesperrec_variable() && !singlerecord;
  const int64_t visible = lines_visible();
  if (r < -lines) {
    if (record + 1 < count) {
      if (fixed) {
        // The current record has left the top. With 4 lines, r = -12 becomes -7 and then -2, two
        // records further on.
        while (r < -lines && record + 1 < count) {
          r += lines + 1;
          record++;
        }
      } else {
        r = singlerecord ? 0 : r + lines + 1;
        record++;
      }
    } else {
      r = -lines;
    }
  } else if (r >= visible || (singlerecord && r > 0)) {
    if (record > 0 && !fixed) {
      // The previous record's size is unknown, so it is placed by its end: its last line goes on
      // the row just above the old caption.
      ScrollToY(int32_t(std::clamp<int64_t>(r - 1, 0, kRowFromEnd - 1)) | kRowFromEnd, record - 1);
      return;
    }
    while (fixed && r >= visible && record > 0) {
      record--;
      r -= lines + 1;
    }
    if (record == 0 && r > 0) r = 0;
  }
  ScrollToY(int32_t(std::clamp<int64_t>(r, 1 - kRowFromEnd, kRowFromEnd - 1)), record);
}

void TSpecViewer::TrackToFocus(int32_t mode) {
  if (!curvalid || focusline < 0) return;
  const int32_t v = lines_visible(), f = focusline, n = curlinesperrec();
  int64_t r = caprow;
  switch (mode) {
    case kTrackCentre: {
      int64_t k = 0;
      // The caption stays on the top row while the record fits or the focus is in the upper half
      // screen. With v = 20 and n = 50, f = 25 gives k = 16 and the focus on row 10; f = 45 gives
      // k = 31, which puts the last line on the bottom row, 19.
      if (n >= v && f >= v / 2) {
        if (n < v / 2 + f) k = int64_t(n) - v + (v >= 3 ? 1 : 0);
        else k = v >= 3 ? f - v / 2 + 1 : (v == 2 ? f : f + 1);
      }
      r = -k;
      break;
    }
    case kTrackBottom:
      // Puts the focus on the bottom row when it would not fit below a caption at the top: v = 20
      // and f = 30 give caption row -12 and focus row 19.
      r = f + 1 >= v ? int64_t(v) - f - 2 : 0;
      break;
    // Scrolls as little as needed to keep the focus off the top and bottom rows. With v = 20, a
    // focus on row 19 moves to 18 and one above row 1 moves to row 1. Fewer than three rows leave
    // no room for a bottom margin.
    case kTrackMargin: {
      const int64_t s = int64_t(f) + caprow + 1;
      if (singlerecord && n + 1 < v) r = 0;
      else if (s < 1) r = -f;
      else if (v >= 3 && s + 1 >= v) r = caprow - (s - v + 2);
      else if (v < 3 && s >= v) r = caprow - (s - v + 1);
      else if (cur.record == 0 && caprow > 0) r = 0;
      break;
    }
    default:
      return;
  }
  if (r != caprow) ScrollToY(int32_t(std::clamp<int64_t>(r, INT32_MIN / 2, INT32_MAX / 2)), cur.record);
}

void TSpecViewer::OnScrolling() {
  // A row remembered for a resize no longer holds once the view has scrolled.
  storedrow = -1;
  if (port) port->paintall();
  scrollpending = 1;
  if (editmode && edit.active) setcaret(caretx, currecline_draw_pos(focusline));
  if (port) port->sendtoparent(kCmdPositionChanged, 0);
}

void TSpecViewer::storecurline() { storedrow = curvalid ? currecline_draw_pos(focusline) : -1; }

void TSpecViewer::SetBounds() {
  storecurline();
  OnSize();
}

void TSpecViewer::OnSize() {
  if (curvalid) UpdateView(true);
}

void TSpecViewer::UpdateView(bool keepselection) {
  if (curvalid)
    _vSetFocus(nullptr, keepselection ? kLineOffsetKeepSel : kLineOffset, 0, kTrackKeepRow,
               int32_t(dd.recofs), cur.record);
  if (port) port->paintall();
}

// ---- The scroll bar ----

namespace {

// The object's scroll span in bytes: its size less a page of lines.
int64_t scrollspan(TSpecViewer& v) {
  int64_t size = drvdata_getsize64(v.dd, true);
  if (v.bytesperline > 0) size -= int64_t(v.lines_per_page()) * v.bytesperline;
  return std::max<int64_t>(size, 0);
}

}  // namespace

void TSpecViewer::UpdateScrollBars() {
  scrollpending = 0;
  if (!port) return;
  const int32_t max = port->scrollmax();
  if (max <= 1) return;
  // -caprow is the line on row 1. Position 0 is set directly for the very top, since the
  // multi-record calculation otherwise gives at least max / 100 + 1.
  const int32_t pos = (curvalid && cur.record == 0 && caprow == 0) ? 0 : Currec2ScrollPos(-caprow, max);
  port->setscrollvalue(pos);
}

int32_t TSpecViewer::Currec2ScrollPos(int32_t line, int32_t max) {
  if (!curvalid || max <= 0) return 0;
  const int32_t lpp = lines_per_page();
  if (singlerecord) {
    const int32_t n = curlinesperrec();
    if (n + 1 <= lpp) return 0;
    const uint32_t range = uint32_t(n + 1 - lpp);
    return LIntToPos(uint32_t(std::clamp<int64_t>(line, 0, range)), range, max);
  }
  const int64_t span = scrollspan(*this);
  int64_t pos = std::max<int64_t>(recpos(cur.record, 0), 0);
  if (line >= 0) {
    int32_t o, s;
    record_line_szofs(cur, line, o, s);
    pos += o;
  } else {
    // Lines above the current record belong to earlier ones, so their bytes are estimated from
    // bytesperline.
    pos += int64_t(line) * bytesperline;
  }
  pos = std::max<int64_t>(pos, 0);
  int32_t p = span > 0 ? I64ToPos(max, uint64_t(std::min(pos, span)), uint64_t(span)) : max;
  p = std::max(p, max / 100 + 1);
  // ScroolPos2Rec takes max as the end of the object, so the thumb stays one short of it until the
  // end is reached.
  if (max >= 3 && p >= max && pos < span) p = max - 1;
  return std::clamp(p, 0, max);
}

void TSpecViewer::ScroolPos2Rec(int32_t position, int32_t max, int32_t& line, int64_t& record) {
  record = curvalid ? cur.record : dd.currec;
  line = 0;
  const int32_t lpp = lines_per_page();
  if (singlerecord) {
    const int32_t n = curlinesperrec();
    if (n + 1 > lpp) line = int32_t(PosToLInt(position, max, uint32_t(n + 1 - lpp)));
    return;
  }
  const int64_t count = records_number();
  if (position >= max) {
    record = std::max<int64_t>(count - 1, 0);
    if (linesperrec_variable()) {
      // The last record's line count is not known before it is loaded, so a code is returned,
      // which OnVScroll turns into kRowFromEnd.
      line = kLineEndCode;
    } else {
      line = std::max(curlinesperrec() - lpp, 0);
    }
    return;
  }
  const uint64_t p = PosToI64(std::max(position, 0), max, uint64_t(scrollspan(*this)));
  uint32_t offset = 0;
  drvdata_position2record(dd, record, offset, int64_t(std::min<uint64_t>(p, INT64_MAX)));
  record = std::clamp<int64_t>(record, 0, std::max<int64_t>(count - 1, 0));
  line = bytesperline > 0 ? int32_t(offset / uint32_t(bytesperline)) : 0;
}

void TSpecViewer::OnVScroll(int32_t action, int32_t position) {
  if (!curvalid) return;
  const int32_t lpp = lines_per_page();
  const int32_t lines = curlinesperrec();
  const bool rec0onscreen = (cur.record == 0 && caprow >= 0) ||
                            (rec0caprow != kRowUnknown && rec0caprow >= 0);
  switch (action) {
    case 1:  // line up
      // There is nothing left to scroll to above, so the focus goes to the first line instead.
      if (rec0onscreen) _vSetFocus(GetTopParent(), 0, 0, kTrackMargin, 0, 0);
      else if (!(singlerecord && caprow >= 0)) ScrollDelta(-1);
      break;
    case 2:  // line down
      if (!(singlerecord && caprow + lines < lines_visible())) ScrollDelta(1);
      break;
    case 3:  // page up
      if (rec0onscreen) {
        _vSetFocus(GetTopParent(), 0, 0, kTrackMargin, 0, 0);
      } else if (singlerecord) {
        // In a single-record view a page up shows the previous record once this one is at its top;
        // with less than a page hidden it goes just to the top.
        if (lines < lpp || caprow >= 0) {
          if (cur.record <= 1) ScrollToY(0, 0);
          else ScrollToY(kRowUnknown, cur.record - 1);
        } else if (caprow > -lpp) {
          ScrollToY(0, cur.record);
        } else {
          ScrollDelta(-lpp);
        }
      } else {
        ScrollDelta(-lpp);
      }
      break;
    case 4:  // page down
      if (singlerecord && (lines < lpp || caprow + lines < lines_visible())) {
        if (cur.record + 1 < records_number()) ScrollToY(0, cur.record + 1);
      } else {
        ScrollDelta(lpp);
      }
      break;
    case 5:  // thumb tracking and release
    case 6: {
      int32_t line;
      int64_t record;
      ScroolPos2Rec(position, port ? port->scrollmax() : kScrollRange, line, record);
      // A caption on row -line puts the wanted line on row 1, matching how UpdateScrollBars
      // derives the position.
      ScrollToY(line == kLineEndCode ? kRowFromEnd : -line, record);
      break;
    }
    case 7:  // top
      _vSetFocus(GetTopParent(), 0, 0, kTrackMargin, 0, 0);
      break;
    case 8:  // bottom
      _vSetFocus(GetTopParent(), kLineFromEnd, 0, kTrackMargin, 0, records_number() - 1);
      break;
    case 9: {  // end of scrolling: the focus back into view
      int64_t record = cur.record;
      int32_t line = focusline;
      const int32_t s = focusline + caprow + 1;
      if (s <= 0) {
        line = 0 - caprow;  // the line on row 1
        relline_to_focusline(record, line, false);
      } else if (s >= lpp) {
        // Takes the line on row lpp - 1: with lpp 18 and the focus on row 25 it goes 8 lines up,
        // to row 17. That line may belong to an earlier record, which relline_to_focusline sorts
        // out.
        line = focusline - (s - lpp + 1);
        relline_to_focusline(record, line, true);
      } else {
        relline_to_focusline(record, line, false);
      }
      _vSetFocus(GetTopParent(), line, 0, kTrackMargin,
                 editmode && edit.active ? (caretx & 0x7FFF) | kItemColumnBit : focusitem, record);
      break;
    }
    default:
      break;
  }
  // Action 6 leaves the scroll bar as it is, and scrollpending stays set after its scroll.
  if (action != 6) UpdateScrollBars();
}

}  // namespace vorn
