// Selection of record views and the block commands on it: copy to the clipboard buffer, paste,
// fill with zeros, paste a host file (all into the modification journal) and export to text.
#include <algorithm>
#include <memory>
#include <new>

#include "devices/device.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "editor/hostfile.h"
#include "editor/recview.h"
#include "editor/textexport.h"
#include "foundation/bytes.h"
#include "foundation/driverex_wait.h"
#include "foundation/uihooks.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

// Keeps the selection as a range from one record and offset up to, but not including, another, and
// runs the block commands on it. OnMoveFocus sets the anchor on a plain move and builds the range
// from anchor and focus on an extending one. The block commands then turn that range into object
// positions through selectionrange. The commands that change data flush the temporary buffers
// first, hand the block to a drvdata function, then refresh the record's modification buffer,
// repaint and update the status. The text export works on whole records and runs its thread
// function through the device lock.
constexpr uint16_t kStrWriteToFile = 1497;  // "Write to File"
constexpr uint16_t kStrOpenFile = 1537;     // "Open file"
constexpr uint16_t kStrBlockTooBig = 1564;
constexpr uint16_t kStrOutOfMemory = 1650;
constexpr uint16_t kStrCouldNotCreate = 1651;
constexpr uint16_t kStrCouldNotWrite = 1652;
constexpr uint16_t kStrErrorReading = 1653;
constexpr uint16_t kStrCouldNotOpen = 1654;
constexpr uint32_t kPathBox = 0x3002;  // an error box that shows the path in its value line
constexpr uint32_t kErrorBox = kMbOk | 2;
constexpr int32_t kExportDelay = 300;
constexpr char16_t kExportName[] = u"export.txt";

}  // namespace

void TSpecViewer::OnMoveFocus() {
  if (!curvalid || focusline < 0) return;
  int32_t o = 0, s = 0;
  if (!editmode && itemsperline <= 1 && focusitem == 0) {
    // With at most one item per line outside edit mode, item 0 stands for the whole line, so the
    // extent comes from the line.
    record_line_szofs(cur, focusline, o, s);
  } else {
    record_item_pos(cur, focusline, focusitem, o, s);
    if (s <= 0) record_line_szofs(cur, focusline, o, s);
  }
  o = std::max(o, 0);
  dd.recofs = uint32_t(o);
  // A plain move just re-anchors. The anchor keeps its item's size because a later backward
  // extension has to include that item.
  if (!extendsel) {
    anchorrec = cur.record;
    anchorofs = o;
    anchorsize = s;
    return;
  }
  // Both the anchor item and the focus item end up selected, whichever way the focus moved. With
  // the anchor at offset 16, size 1, a move to 20 selects 16 up to 21, and a move to 10 selects 10
  // up to 17.
  if (cur.record < anchorrec || (cur.record == anchorrec && o < anchorofs)) {
    selstartrec = cur.record;
    selstartofs = o;
    selendrec = anchorrec;
    selendofs = int32_t(std::min<int64_t>(int64_t(anchorofs) + anchorsize, INT32_MAX));
  } else {
    selstartrec = anchorrec;
    selstartofs = anchorofs;
    selendrec = cur.record;
    selendofs = int32_t(std::min<int64_t>(int64_t(o) + s, INT32_MAX));
  }
}

void TSpecViewer::SelectAll(TUIObjectCtrl* owner) {
  const int64_t last = std::max<int64_t>(records_number() - 1, 0);
  // The focus moves first because the end offset below is taken from cur.size, which has to
  // describe the last record.
  _vSetFocus(owner, kLineLast, 0, kTrackMargin, 0, last);
  anchorrec = 0;
  anchorofs = anchorsize = 0;
  selstartrec = 0;
  selstartofs = 0;
  selendrec = last;
  selendofs = curvalid ? int32_t(cur.size) : 0;
  if (port) port->paintall();
}

void TSpecViewer::ToggleSelectionMode(TUIObjectCtrl* owner) {
  selectmode = !selectmode;
  if (selectmode && curvalid) {
    // Read before the collapse, which empties the selection and would hide that a repaint is due.
    const bool had = !selectionempty();
    collapseselection();
    if (had && port) port->paintall();
    _vSetFocus(owner, focusline, 0, kTrackStay, focusitem, cur.record);
  }
  ehost().updatestatus();
}

// The object positions [from, to) of the selection; false when it is empty or outside the
// object.
static bool selectionrange(TSpecViewer& v, int64_t& from, int64_t& to) {
  if (v.selectionempty()) return false;
  from = v.recpos(v.selstartrec, v.selstartofs);
  if (v.selendofs > 0) {
    // Maps the last selected byte and adds one, because an end offset equal to the record size
    // lies past the record's own bytes. A negative position stays negative and is refused by the
    // final test.
    to = v.recpos(v.selendrec, v.selendofs - 1);
    if (to >= 0 && !bytes::checked_add(to, int64_t(1), to)) return false;
  } else {
    // An end at offset 0 takes nothing from its record, so that record's start is the exclusive
    // end.
    to = v.recpos(v.selendrec, 0);
  }
  return from >= 0 && to > from;
}

void TSpecViewer::copyselection(TUIObjectCtrl* owner) {
  int64_t from, to;
  if (!selectionrange(*this, from, to)) return;
  drvdata_copyblock(owner, dd, 0, hidechanges != 0, from, to);
  ehost().updatestatus();
}

void TSpecViewer::paste(TUIObjectCtrl* owner) {
  if (!editmode || drvdata_clipboard.size == 0 || !curvalid) return;
  FlushTempBuffers(owner);
  const int64_t at = recpos(cur.record, dd.recofs);
  if (at < 0) return;
  drvdata_pasteclipbuf(owner, dd, at);
  update_record_modbuf();
  if (port) port->paintall();
  ehost().updatestatus();
}

void TSpecViewer::fillzeroselection(TUIObjectCtrl* owner) {
  if (!editmode) return;
  // The flush comes before the range is computed, so that pending input reaches the journal ahead
  // of the zeros.
  FlushTempBuffers(owner);
  int64_t from, to;
  if (!selectionrange(*this, from, to)) return;
  drvdata_fillzeroblock(owner, dd, from, to);
  update_record_modbuf();
  if (port) port->paintall();
  ehost().updatestatus();
}

void TSpecViewer::pastefile(TUIObjectCtrl* owner) {
  if (!editmode || !curvalid) return;
  FlushTempBuffers(owner);
  std::u16string path;
  if (!ehost().filedialog(owner, path, TextArg::id(kStrOpenFile), false)) return;
  const int32_t fd = hostfile_openread(path.c_str());
  if (fd < 0) {
    ehost().messagepath(owner, kStrCouldNotOpen, path.c_str(), kPathBox);
    return;
  }
  const int64_t length = filelength64(fd);
  // An empty file or a negative length ends the command without a message.
  if (length <= 0) {
    CloseHandle(fd);
    return;
  }
  // Checked before the allocation. The 32-bit limit also protects the casts of the length in the
  // read below.
  if (!dd.dev || !dev_canallocmodbuf(dd.dev, uint64_t(length)) || length > UINT32_MAX) {
    CloseHandle(fd);
    ehost().messagebox(owner, TextArg::id(kStrBlockTooBig), nullptr, kErrorBox);
    return;
  }
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size_t(length)]);
  if (!data) {
    CloseHandle(fd);
    ehost().messagebox(owner, TextArg::id(kStrOutOfMemory), nullptr, kErrorBox);
    return;
  }
  uint32_t done = 0;
  // A short read counts as a failure, so a partly filled buffer is not pasted.
  const bool ok = ReadFile(fd, data.get(), uint32_t(length), done) && done == uint32_t(length);
  CloseHandle(fd);
  if (!ok) {
    ehost().messagepath(owner, kStrErrorReading, path.c_str(), kPathBox);
    return;
  }
  const int64_t at = recpos(cur.record, dd.recofs);
  if (at < 0) return;
  _drvdata_putmodblock(owner, dd, data.get(), true, kModPasteFile, length, at);
  data.reset();
  update_record_modbuf();
  if (port) port->paintall();
  ehost().updatestatus();
}

void TSpecViewer::SelectionToTextFile(TUIObjectCtrl* owner) {
  FlushTempBuffers(owner);
  // Without a selection the export covers just the current record.
  int64_t first = curvalid ? cur.record : dd.currec, last = first;
  if (!selectionempty()) {
    first = selstartrec;
    // An end at offset 0 selects nothing of its record.
    last = selendofs > 0 || selendrec == selstartrec ? selendrec : selendrec - 1;
  }
  std::u16string path = kExportName;
  if (!ehost().filedialog(owner, path, TextArg::id(kStrWriteToFile), true)) return;
  const int32_t fd = hostfile_create(path.c_str());
  if (fd < 0) {
    ehost().messagepath(owner, kStrCouldNotCreate, path.c_str(), kPathBox);
    return;
  }
  {
    // The inner scope destroys dc while its file handle is still open; CloseHandle has to stay
    // after it.
    TCDCTextFile dc(0, fd);
    // e and dc live on this stack and the thread function gets their addresses, so the locking
    // call must not return before that function has finished with them.
    exportrec e;
    e.viewer = this;
    e.dc = &dc;
    e.first = first;
    e.last = last;
    exporting = 1;
    if (dd.dev)
      CallViaThreadLockingDevice(dd.dev, diskview_exporttotext_threadfunc,
                                 reinterpret_cast<intptr_t>(&e), kExportDelay,
                                 TPopStatusVar::of(e.progress), 0);
    exporting = 0;
    if (dc.writeerror) ehost().messagepath(owner, kStrCouldNotWrite, path.c_str(), kPathBox);
  }
  CloseHandle(fd);
}

}  // namespace vorn
