// The Copy Sectors dialog: its controls, the modes of its inputs, the range inputs kept in step
// and the continuation position it proposes.
#include "sectortools/devprocs_dlg_ui.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "devices/device.h"
#include "devices/devioparams_ui.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "sectortools/devprocs_ranges.h"
#include "sectortools/devprocs_record.h"
#include "uwforms/inputs.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_queue.h"
#include "volumes/drvdata.h"

namespace vorn {
namespace {

// Builds the two-page dialog that edits a copy record and keeps that record and its controls in
// step while it is open. The constructor only creates views; OnInitDialog attaches the record,
// restores or proposes a source and destination, and must run before commands have any effect.
// After that OnCommand turns typed sectors or bytes into the byte offsets and sizes of the record,
// and hands source, destination, log and file commands to other methods of the class. Sector or
// byte mode of either side decides the unit of the continuation position, which UpdateSeek
// recomputes when the range, mode or direction changes.
constexpr int32_t kWidth = 70, kHeight = 24;
constexpr uint16_t kStrTitle = 1484, kStrSource = 1485, kStrDestination = 1486,
                   kStrSideButtons = 2700, kStrPages = 2710, kStrStartSector = 1467,
                   kStrEndSector = 1468, kStrSectors = 1469, kStrStartByte = 1503,
                   kStrEndByte = 1504, kStrBytes = 1505, kStrMin = 2731, kStrMax = 2732,
                   kStrSplit = 3280, kStrLogFile = 2725, kStrLogInterval = 2726,
                   kStrLogOptions = 2723, kStrParams = 2727, kStrParamsText = 2728,
                   kStrDirections = 2720, kStrContinueSector = 2729, kStrContinueByte = 2730,
                   kStrMenu = 1398, kStrOk = 1304, kStrCancel = 1305, kStrHelp = 1299,
                   kStrLogTitle = 2769;
// Highest byte size the label shows. UpdateSrcVolume divides it by the sector size and compares
// before multiplying, so the product cannot overflow 64 bits.
constexpr int64_t kSizeLabelLimit = 0x7FFF000000000000;
constexpr int32_t kNumberLength = 20;
constexpr const char16_t kLogFilter[] = u"*.log";
constexpr uint32_t kSaveNoPrompt = fdSave | fdNoOverwritePrompt;

}  // namespace

TCopyDialogRunner copydialogrunner = ExecuteDialog;

// ---- Building ----

TCopySectorsDlg::TCopySectorsDlg()
    : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg::id(kStrTitle), 1) {
  // The tabs stop three rows above the bottom, which leaves room for the button row at kHeight - 2
  // that both pages share.
  TRect rect{0, 0, kWidth, kHeight - 3}, pagerect;
  tabs = NewTabCtrl(rect, pagerect, TListStr::id(kStrPages), 0);
  TTabDialog* p = tabs->AddTab(this, pagerect);
  TTabDialog* q = tabs->AddTab(this, pagerect);
  const int32_t w = pagerect.Right - pagerect.Left;
  // Number inputs exchange 8 bytes; inputvalue and setinput look at datasize to tell them from the
  // 4-byte log interval.
  auto number = [](TTabDialog* page, const TRect& r) {
    return page->NewFormatInput(r, 8, kNumberLength, TInputFormat(u"%I"));
  };
  // A text input exchanges a pointer to its text, not the characters, so the data size is that of
  // a pointer; settext fills it accordingly.
  auto nameline = [w](TTabDialog* page, int32_t row) {
    return page->NewFormatInputEx(TRect{1, row, w - 1, row + 1}, int32_t(sizeof(char16_t*)), 254,
                                  TInputFormat::text(), TInputInt::kReadOnly);
  };
  // The array holds five buttons and the source bar uses all of them, so a sixth command needs a
  // larger array.
  auto bar = [](TTabDialog* page, const TRect& r, const uint16_t* commands, int32_t n) {
    TToolButtonDesc d[5];
    for (int32_t i = 0; i < n; ++i) d[i] = {-2, commands[i], 4, 0, i};
    return page->NewToolBar(r, d, n, 0, TListStr::id(kStrSideButtons), nullptr);
  };

  // The source and destination page.
  TRect group{0, 0, w, 11};
  p->NewGroupBox(group, TextArg::id(kStrSource));
  static constexpr uint16_t srccmds[5] = {cmCopySrcDevice, cmCopySrcPartition, cmCopySrcFile,
                                          cmCopySrcEditor, cmCopySrcSelection};
  srcbar = bar(p, TRect{1, 1, w - 1, 3}, srccmds, 5);
  srcnameline = nameline(p, 3);
  startlabel = p->NewText(TRect{1, 5, 21, 6}, TextArg::id(kStrStartSector));
  startinput = number(p, TRect{22, 5, 44, 6});
  minbutton = p->NewButton(TRect{45, 5, 53, 6}, TextArg::id(kStrMin), cmCopyMin, 0);
  countlabel = p->NewText(TRect{1, 7, 21, 8}, TextArg::id(kStrSectors));
  countinput = number(p, TRect{22, 7, 44, 8});
  sizetext = p->NewText(TRect{45, 7, w - 1, 8}, TextArg(sizelabel));
  endlabel = p->NewText(TRect{1, 9, 21, 10}, TextArg::id(kStrEndSector));
  endinput = number(p, TRect{22, 9, 44, 10});
  maxbutton = p->NewButton(TRect{45, 9, 53, 10}, TextArg::id(kStrMax), cmCopyMax, 0);
  p->SetChildrenLayer(nullptr);
  // The destination group's views stand in its own coordinates.
  TRect dgroup{0, 11, w, 19};
  p->NewGroupBox(dgroup, TextArg::id(kStrDestination));
  static constexpr uint16_t dstcmds[3] = {cmCopyDstDevice, cmCopyDstPartition, cmCopyDstFile};
  // The group starts at row 11 of the page, so row 1 here is row 12 there.
  dstbar = bar(p, TRect{1, 1, 40, 3}, dstcmds, 3);
  // Shares the group with the start position input; SetSectorsModeInp shows one or the other,
  // depending on whether the destination is positionable.
  splitbutton = p->NewButton(TRect{w - 15, 1, w - 1, 2}, TextArg::id(kStrSplit), cmCopySplit, 0);
  dstnameline = nameline(p, 3);
  dststartlabel = p->NewText(TRect{1, 5, 21, 6}, TextArg::id(kStrStartSector));
  dststartinput = number(p, TRect{22, 5, 44, 6});
  p->SetChildrenLayer(nullptr);

  // The parameters page. A single check box takes two rows and shows its box in the lower one.
  logbox = q->NewCluster(TRect{1, 0, 17, 2}, kClusterCheck, TListStr::id(kStrLogFile), 1);
  lognameline = q->NewFormatInput(TRect{18, 1, w - 7, 2}, int32_t(sizeof(char16_t*)), 255,
                                  TInputFormat::text());
  logbrowse = q->NewButton(TRect{w - 6, 1, w - 1, 2}, TextArg(u"..."), cmCopyLogBrowse, 0);
  q->NewText(TRect{1, 3, 50, 4}, TextArg::id(kStrLogInterval));
  logintervalinput = q->NewFormatInput(TRect{51, 3, w - 1, 4}, 4, 11, TInputFormat(u"%l"));
  logoptions = q->NewCluster(TRect{1, 5, w - 1, 8}, kClusterCheck, TListStr::id(kStrLogOptions), 2);
  paramsbutton = q->NewButton(TRect{1, 9, 17, 10}, TextArg::id(kStrParams), cmCopyIoParams, 0);
  q->NewText(TRect{18, 9, w - 1, 10}, TextArg::id(kStrParamsText));
  // Bit 0 is the reverse direction and bit 1 the writer thread, as UpdateBkNThrdCBoxes writes them
  // and OnCommand reads them.
  directionboxes = q->NewCluster(TRect{1, 11, 40, 14}, kClusterCheck, TListStr::id(kStrDirections), 2);
  continuelabel = q->NewText(TRect{1, 15, 24, 16}, TextArg::id(kStrContinueSector));
  continueinput = number(q, TRect{25, 15, 47, 16});

  const int32_t y = kHeight - 2;
  menubutton = NewButton(TRect{1, y, 13, y + 1}, TextArg::id(kStrMenu), cmCopyMenu, 0);
  // Three buttons, each 12 wide in steps of 13, aligned to the right: with a width of 70 they
  // start at 31, 44 and 57 and end one column before the edge.
  int32_t x = kWidth - 3 * 13;
  NewButton(TRect{x, y, x + 12, y + 1}, TextArg::id(kStrOk), cmOK, TButtonCtrl::kDefault);
  x += 13;
  NewButton(TRect{x, y, x + 12, y + 1}, TextArg::id(kStrCancel), cmCancel, 0);
  x += 13;
  NewButton(TRect{x, y, x + 12, y + 1}, TextArg::id(kStrHelp), cmDialogHelp, 0);
}

// tmpobj is handed out by address to SetObject and SelectObject, so it is cleared only when the
// dialog itself goes.
TCopySectorsDlg::~TCopySectorsDlg() { _clear_drive_object(tmpobj); }

// ---- Small helpers ----

bool TCopySectorsDlg::inputvalue(TInputInt* f, int64_t& v) {
  // Zeroed first, so a caller that ignores the result works with 0 for an empty or invalid input.
  v = 0;
  if (!f || f->ShownText().empty()) return false;
  uint8_t buf[8] = {};
  f->GetData(buf);
  if (!f->valid) return false;
  if (f->datasize == 4) {
    int32_t x;
    std::memcpy(&x, buf, 4);
    v = x;
  } else {
    std::memcpy(&v, buf, 8);
  }
  return true;
}

void TCopySectorsDlg::setinput(TInputInt* f, int64_t v) {
  if (!f) return;
  uint8_t buf[8] = {};
  if (f->datasize == 4) {
    // Clamped, not truncated: 5000000000 becomes 2147483647 and not an unrelated low half.
    const int32_t x = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    std::memcpy(buf, &x, 4);
  } else {
    std::memcpy(buf, &v, 8);
  }
  f->SetData(buf);
}

namespace {

void settext(TInputInt* f, const char16_t* text) {
  if (!f) return;
  // Null shows as empty text. What goes to the input is the pointer's own bytes, as its data size
  // expects.
  const char16_t* p = text ? text : u"";
  uint8_t part[sizeof(char16_t*)];
  std::memcpy(part, &p, sizeof p);
  f->SetData(part);
}

}  // namespace

uint32_t TCopySectorsDlg::rangesectorsize() const {
  // 0 means that neither side is a device. Callers that divide by the result must replace it or
  // test for it, as SetSrcRange does with 1 and updateInputs with 512.
  if (!rec) return 0;
  if (rec->srcdev) return rec->srcdev->sectorsize;
  if (rec->dstdev) return rec->dstdev->sectorsize;
  return 0;
}

uint32_t TCopySectorsDlg::seeksectorsize() const { return rangesectorsize(); }

void TCopySectorsDlg::showname(bool source) {
  if (!rec) return;
  settext(source ? srcnameline : dstnameline, source ? rec->srcname : rec->dstname);
}

void TCopySectorsDlg::refreshnames() {
  showname(true);
  showname(false);
}

void TCopySectorsDlg::selectpage(int32_t page) {
  if (tabs && tabs->GetCurSel() != page) tabs->SelectPage(page);
}

void TCopySectorsDlg::enablecmd(int32_t command, bool enable) {
  // The bar is picked by command number: 1039 to 1041 belong to the destination, and other numbers
  // go to the source bar. A new destination button needs a number in that range or a change here.
  TToolBarCtrl* b = command >= cmCopyDstDevice && command <= cmCopyDstPartition ? dstbar : srcbar;
  if (b) b->EnableCommand(command, enable);
}

// ---- Modes ----

void TCopySectorsDlg::SetSectorsModeInp(bool source, bool positionable, bool sectors) {
  if (!rec) return;
  // For the source, positionable is ignored and only labels and unit change; the numbers in the
  // inputs are not converted, so the caller refills them. srcsectors is set before UpdateSeek,
  // which derives the continuation unit from it.
  if (source) {
    rec->srcsectors = sectors;
    startlabel->SetText(TextArg::id(sectors ? kStrStartSector : kStrStartByte));
    endlabel->SetText(TextArg::id(sectors ? kStrEndSector : kStrEndByte));
    countlabel->SetText(TextArg::id(sectors ? kStrSectors : kStrBytes));
    UpdateSeek(false);
    return;
  }
  // A destination without a position gets its start input zeroed, hidden and disabled, and the
  // split button takes its place.
  rec->dstpositionable = positionable;
  if (!positionable) setinput(dststartinput, 0);
  ShowItem(dststartlabel, positionable);
  ShowItem(dststartinput, positionable);
  dststartinput->Enable(positionable);
  ShowItem(splitbutton, !positionable);
  splitbutton->Enable(!positionable);
  rec->dstsectors = sectors;
  dststartlabel->SetText(TextArg::id(sectors ? kStrStartSector : kStrStartByte));
}

void TCopySectorsDlg::SetSrcRange(int64_t offset, int64_t size) {
  if (!rec) return;
  // Stored before anything is shown, because the switch to bytes below runs UpdateSeek, which
  // reads srcsize.
  rec->srcofs = offset;
  rec->srcsize = size;
  if (rec->srcsectors) {
    const int64_t ss = rangesectorsize() ? rangesectorsize() : 1;
    // Sectors are shown only when both offset and size are whole sectors. With 512-byte sectors,
    // offset 1024 and size 4096 give start 2, count 8 and end 9, the end being inclusive. Offset
    // 1000 switches the source to bytes instead, so no part of the range is rounded away. An
    // unknown sector size counts as 1 and ends up in bytes too.
    if (ss >= 2 && offset % ss == 0 && size % ss == 0) {
      const int64_t start = offset / ss, count = size / ss;
      setinput(startinput, start);
      setinput(endinput, start + count - 1);
      setinput(countinput, count);
      return;
    }
    SetSectorsModeInp(true, true, false);
  }
  setinput(startinput, offset);
  // The end is inclusive, so an empty range at 0 would show -1; it shows 0 instead.
  setinput(endinput, offset == 0 && size == 0 ? 0 : offset + size - 1);
  setinput(countinput, size);
}

void TCopySectorsDlg::UpdateSrcVolume() {
  int64_t count;
  // The label follows the count input, not the record, and is blank while that input holds no
  // number.
  if (!rec || !inputvalue(countinput, count)) {
    sizelabel[0] = 0;
  } else {
    int64_t bytes = count;
    if (rec->srcsectors) {
      const int64_t ss = rec->srcdev ? rec->srcdev->sectorsize : 0;
      // Without a source device, or when the product would pass the limit, the size shown is 0.
      bytes = ss > 0 && count <= kSizeLabelLimit / ss ? count * ss : 0;
    }
    FmtArgs a;
    a.I(bytes);
    FormatStrW(sizelabel, u"%IV", &a, int(std::size(sizelabel)) - 1);
  }
  if (sizetext) sizetext->SetText(TextArg(sizelabel));
}

void TCopySectorsDlg::_SetSeekModeInp(bool enabled, bool sectors) {
  if (!rec) return;
  rec->continuesectors = sectors;
  continuelabel->SetText(TextArg::id(sectors ? kStrContinueSector : kStrContinueByte));
  continueinput->Enable(enabled);
  // A disabled continuation shows 0, so a stored position has to be set after this call, not
  // before.
  if (!enabled) setinput(continueinput, 0);
  rec->continueenabled = enabled;
}

void TCopySectorsDlg::UpdateSeek(bool force) {
  if (!rec) return;
  // The check box is the authority for the direction here and overwrites the record. Code that
  // changes copyback itself must call UpdateBkNThrdCBoxes before this runs, or the change is lost.
  rec->copyback = directionboxes->getlvalue() & 1;
  const bool sectors = rec->srcsectors || rec->dstsectors;
  // If continuation is off or in the other unit, the number shown means nothing in the new unit,
  // so the mode is set and a new position is forced.
  if (!(rec->continueenabled && (rec->continuesectors != 0) == sectors)) {
    _SetSeekModeInp(true, sectors);
    force = true;
  }
  if (!force || !rec->continueenabled) return;
  int64_t pos;
  // A reverse copy starts at the top of the range, but on a device or object no higher than its
  // extent: 8192 source bytes onto an extent of 4096 start at 4096, shown as 8 with 512-byte
  // sectors. A destination file takes the whole source size.
  if (rec->copyback)
    pos = !rec->dstfilename && rec->srcsize >= rec->dstextent ? rec->dstextent : rec->srcsize;
  else if (rec->dstfilename && rec->dstextent < rec->srcsize)
    pos = rec->dstextent;  // a shorter file goes on where it ends
  else
    pos = 0;  // a device, or a file the copy would not lengthen: a new copy
  const int64_t ss = seeksectorsize();
  setinput(continueinput, rec->continuesectors && ss > 0 ? copy_floordiv(pos, ss) : pos);
}

void TCopySectorsDlg::UpdateBkNThrdCBoxes() {
  if (rec) directionboxes->setlvalue((rec->copyback ? 1u : 0u) | (rec->copythreads ? 2u : 0u));
}

void TCopySectorsDlg::updateInputs(bool source, bool destination, bool parameters) {
  if (!rec) return;
  if (source) {
    SetSrcRange(rec->srcofs, rec->srcsize);
    UpdateSrcVolume();
  }
  if (destination) {
    // Zero is the same in sectors and bytes, so the mode stays as it is.
    if (rec->dstofs == 0) {
      setinput(dststartinput, 0);
    } else {
      bool sectors = rec->dstsectors;
      int64_t shown = rec->dstofs;
      if (sectors && rec->dstdev) {
        const int64_t ss = rec->dstdev->sectorsize;
        // A position that is not on a sector boundary is shown in bytes: with 512-byte sectors
        // 1048576 shows as sector 2048, while 1000 stays 1000 bytes.
        if (ss > 0 && rec->dstofs % ss == 0) shown = rec->dstofs / ss;
        else sectors = false;
      }
      SetSectorsModeInp(false, true, sectors);
      setinput(dststartinput, shown);
    }
  }
  if (parameters) {
    UpdateBkNThrdCBoxes();
    // The name must be in the input first, since OnCopyLogChanged reads it back from there into
    // the record.
    settext(lognameline, rec->copylog);
    OnCopyLogChanged();
    // The record keeps the log interval in bytes and the input shows sectors; 512 stands in when
    // neither side is a device.
    const int64_t ss = seeksectorsize() ? seeksectorsize() : 512;
    setinput(logintervalinput, copy_floordiv(rec->copylogblock, ss));
  }
}

void TCopySectorsDlg::ClearLogRanges(bool clearoptions) {
  if (!rec) return;
  // Tested before the ranges are cleared: only when a log had been loaded are direction and
  // continuation reset, otherwise the user's choice stays.
  if (rec->ranges.count() > 0) {
    rec->copyback = 0;
    UpdateBkNThrdCBoxes();
    setinput(continueinput, 0);
  }
  devcopyrange_clear(rec->ranges);
  rec->resume.lastreverse = 0;
  rec->resume.lastdownward = 0;
  // Lifts the lock on the range: Min and Max work again and the three range inputs can be edited.
  busy = false;
  for (TInputInt* f : {startinput, endinput, countinput}) f->Enable(true);
  if (clearoptions) logoptions->setlvalue(0);
  lognameline->Enable(true);
}

void TCopySectorsDlg::ClearSrcPresets() {
  if (!rec) return;
  // ClearLogRanges resets the direction only if there were ranges; the lines after it reset
  // direction and continuation in any case.
  ClearLogRanges(true);
  rec->copyback = 0;
  UpdateBkNThrdCBoxes();
  setinput(continueinput, 0);
}

void TCopySectorsDlg::OnCopyLogChanged() {
  if (!rec) return;
  // What was loaded from the previous log goes before the new name is taken. This call also
  // enables the name line, so the Enable calls below must come after it to disable the line for an
  // empty name.
  ClearLogRanges(true);
  CopySec_ClearCopyLog(*rec);
  const std::u16string name = lognameline->ShownText();
  // A longer name is cut so that the terminating zero still fits the array.
  const size_t n = std::min(name.size(), std::size(rec->copylog) - 1);
  std::copy_n(name.begin(), n, rec->copylog);
  rec->copylog[n] = 0;
  logbox->setlvalue(n > 0 ? 1 : 0);
  lognameline->Enable(n > 0);
  logintervalinput->Enable(n > 0);
  logoptions->Enable(false);
}

void TCopySectorsDlg::SetCopyLogDlg() {
  if (!rec) return;
  // The file dialog works on a copy, so cancelling it leaves the record's log name untouched.
  char16_t path[256];
  CStrLCopy(path, rec->copylog, int(std::size(path)) - 1);
  if (!FileOpenDialogExecuteEx(this, path, TListStr::text(kLogFilter), 1,
                               TextArg::id(kStrLogTitle), kSaveNoPrompt, int(std::size(path)) - 1))
    return;
  settext(lognameline, path);
  OnCopyLogChanged();
}

// ---- Initialisation ----

void TCopySectorsDlg::OnInitDialog(void* record) {
  // The base gets no record; this class moves the values between the record and the controls
  // itself.
  TDialog::OnInitDialog(nullptr);
  rec = static_cast<devcopyparams*>(record);
  if (!rec) {
    EndModal(cmCancel);
    return;
  }
  busy = false;
  enablecmd(cmCopySrcEditor, rec->editobj != nullptr);
  enablecmd(cmCopySrcSelection, rec->editobj != nullptr && rec->selsize > 0);
  // Until a destination is known, neither its start input nor the split button is offered.
  ShowItem(dststartlabel, false);
  ShowItem(dststartinput, false);
  dststartinput->Enable(false);
  setinput(dststartinput, 0);
  setinput(continueinput, 0);
  ShowItem(splitbutton, false);
  splitbutton->Enable(false);
  paramsbutton->Enable(false);
  // Runs ahead of the early returns and of any UpdateSeek, because UpdateSeek copies the direction
  // box into the record and would otherwise replace a stored reverse direction with an unset box.
  updateInputs(false, false, true);
  if (rec->startuppath && rec->startuppath[0]) {
    // Posted rather than called, so the file is loaded when the command is dispatched and not in
    // the middle of this method.
    AfxPostCommandToWnd(this, cmCopyLoadStartup, 0);
    return;
  }
  // The last copy's settings, once: a dialog that comes back keeps the user's changes.
  if (const std::string* last = rec->lastsettings) {
    rec->lastsettings = nullptr;
    // Tried only when the record has no source yet; if the text yields none, the normal set-up
    // below goes on.
    if (!rec->srcdev && !rec->srcfilename && _LoadIOFromText(*last, nullptr) &&
        (rec->srcdev || rec->srcfilename))
      return;
  }
  // A device range saved as a plain range becomes an object again.
  auto restore = [this](bool source) {
    device* dev = source ? rec->srcdev : rec->dstdev;
    drvdata* obj = source ? rec->srcobj : rec->dstobj;
    int64_t& saved = source ? rec->srcobjstart : rec->dstobjstart;
    const int64_t extent = source ? rec->srcextent : rec->dstextent;
    // Nothing to restore when the side is no device, already has an object, has no extent or
    // covers the whole device.
    if (!dev || obj || extent == 0) return;
    const int64_t whole = int64_t(dev->sectorsize) * int64_t(dev->geometry.lbasize);
    if (saved == 0 && extent == whole) return;
    // Offset and size are kept aside and put back after SetObject. The offset then counts from the
    // object's start: device position 1049600 in an object starting at 1048576 becomes 1024.
    const int64_t ofs = source ? rec->srcofs : rec->dstofs, size = rec->srcsize;
    const int64_t start = saved;
    DevRangeToTmpObject(dev, tmpobj, start, extent);
    saved = 0;
    SetObject(source, false, &tmpobj);
    (source ? rec->srcofs : rec->dstofs) = ofs - start;
    rec->srcsize = size;
  };
  if (rec->srcdev || rec->srcfilename) {
    // The unit is read before restore, which may go through SetObject, and applied again
    // afterwards.
    const bool sectors = rec->srcsectors;
    restore(true);
    SetSectorsModeInp(true, true, sectors);
    if (rec->srcdev && !rec->srcobj)
      CStrLCopy(rec->srcname, rec->srcdevtitle, int(std::size(rec->srcname)) - 1);
    showname(true);
    updateInputs(true, false, false);
  } else if (rec->callerrange && rec->curdev) {
    DevRangeToTmpObject(rec->curdev, tmpobj, rec->srcofs, rec->srcsize);
    SelectObject(true, false, &tmpobj);
  } else {
    // The caller's range is kept across SetDevice and applied once the device, and with it the
    // sector size, is set.
    const int64_t ofs = rec->srcofs, size = rec->srcsize;
    SetDevice(true, true, rec->curdev);
    if (rec->curdev) {
      SetSrcRange(ofs, size);
      UpdateSrcVolume();
    }
  }
  _SetSeekModeInp(rec->continueenabled, rec->continuesectors);
  if (rec->dstdev || rec->dstfilename) {
    const bool positionable = rec->dstpositionable, sectors = rec->dstsectors;
    restore(false);
    SetSectorsModeInp(false, positionable, sectors);
    showname(false);
    updateInputs(false, true, false);
    const int64_t ss = seeksectorsize();
    // The stored position comes last, since the mode and range calls above can run UpdateSeek and
    // replace it with a proposal. A record without a destination gets that proposal instead.
    setinput(continueinput, rec->continuesectors && ss > 0 ? copy_floordiv(rec->continuefrom, ss)
                                                           : rec->continuefrom);
  } else {
    UpdateSeek(true);
  }
}

// ---- Events ----

int32_t TCopySectorsDlg::OnCommand(int32_t id, intptr_t info) {
  // Without a record there is nothing to edit, so commands that arrive before OnInitDialog has set
  // it are ignored.
  if (!rec) return 0;
  const auto* view = reinterpret_cast<const TView*>(info);
  switch (id) {
    case cmItemChanged:
      if (view == logbox) {
        const bool on = logbox->getlvalue() & 1;
        lognameline->Enable(on);
        if (!on) {
          rec->copylog[0] = 0;
          // The input must be emptied too, because OnCopyLogChanged takes the name from it and
          // would bring the old one back.
          settext(lognameline, u"");
          OnCopyLogChanged();
        } else {
          SetCopyLogDlg();
        }
      } else if (view == directionboxes) {
        const uint32_t v = directionboxes->getlvalue();
        // The comparison needs the old direction, and UpdateSeek then stores the new one; setting
        // copyback first would suppress the new proposal.
        if ((v & 1) != rec->copyback) UpdateSeek(true);
        rec->copythreads = (v >> 1) & 1;
      } else {
        return 0;
      }
      break;
    case cmTextChanged:
      if (view == lognameline) {
        OnCopyLogChanged();
      } else if (view == dststartinput) {
        int64_t v = 0;
        inputvalue(dststartinput, v);
        const int64_t ss = rec->dstsectors && rec->dstdev ? rec->dstdev->sectorsize : 1;
        // Sector 2048 with 512-byte sectors is stored as byte 1048576. A product beyond 64 bits is
        // stored as -1; an empty input gives 0.
        if (!bytes::checked_mul(v, ss, rec->dstofs)) rec->dstofs = -1;
      } else if (view == startinput || view == endinput || view == countinput) {
        int64_t start = 0, end = 0, count = 0;
        if (view != countinput) {
          // The single & reads both inputs even if the first one fails, so each variable holds
          // what its input shows when the record is updated below.
          const bool ok = inputvalue(startinput, start) & inputvalue(endinput, end);
          if (ok && start <= end) {
            // Both ends are included: 2 to 9 is 8. A range from 0 to the largest 64-bit number has
            // a count that does not fit, and becomes 0.
            if (!bytes::checked_sub(end, start, count) || !bytes::checked_add(count, int64_t(1), count))
              count = 0;
          } else if (ok && view == startinput) {
            // A start moved past the end takes the end along, leaving one unit. An end typed below
            // the start only gives count 0, so the start stays put while a longer number is being
            // entered.
            end = start;
            count = 1;
            setinput(endinput, end);
          } else {
            count = 0;
          }
          setinput(countinput, count);
        } else {
          const bool ok = inputvalue(startinput, start) & inputvalue(countinput, count);
          // Start 2 and count 8 give end 9. A missing number, a count below 1 or an overflow shows
          // end 0.
          if (!ok || count <= 0 || !bytes::checked_add(start, count - 1, end)) end = 0;
          setinput(endinput, end);
        }
        int64_t ss = rec->srcsectors && rec->srcdev ? rec->srcdev->sectorsize : 1;
        // The record holds bytes whatever the inputs show. On overflow the offset becomes -1 and
        // the size 0, so no wrapped number is stored.
        if (!bytes::checked_mul(start, ss, rec->srcofs)) rec->srcofs = -1;
        if (!bytes::checked_mul(count, ss, rec->srcsize)) rec->srcsize = 0;
        rec->srcobjfiledata = 0;
        UpdateSrcVolume();
        // Comes after srcsize is set, as the proposed position is derived from it.
        UpdateSeek(true);
      } else {
        return 0;
      }
      break;
    case cmCopyMin:
    case cmCopyMax: {
      // The limits apply only while the range is not locked and the extent of the source is known.
      if (busy || rec->srcextent == 0) break;
      const int64_t ss = rec->srcsectors && rec->srcdev ? rec->srcdev->sectorsize : 1;
      if (id == cmCopyMin) setinput(startinput, 0);
      else setinput(endinput, copy_floordiv(rec->srcextent - 1, ss));
      int64_t start = 0, end = 0, count = 0;
      if (inputvalue(startinput, start) && inputvalue(endinput, end) && start <= end) count = end + 1 - start;
      setinput(countinput, count);
      if (!bytes::checked_mul(start, ss, rec->srcofs)) rec->srcofs = -1;
      if (!bytes::checked_mul(count, ss, rec->srcsize)) rec->srcsize = 0;
      rec->srcobjfiledata = 0;
      UpdateSrcVolume();
      UpdateSeek(true);
      break;
    }
    case cmCopySrcDevice:
      SelectDevice(true);
      break;
    case cmCopySrcFile:
      loadfile();
      break;
    case cmCopySrcEditor:
    case cmCopySrcSelection:
      SelectObject(true, id == cmCopySrcSelection, rec->editobj);
      break;
    case cmCopySrcPartition:
      SelectPartition(true);
      break;
    case cmCopyDstDevice:
      // A destination can be chosen only once the source passes its check; the file and partition
      // commands follow the same rule.
      if (SrcValid()) SelectDevice(false);
      break;
    case cmCopyDstFile:
      if (SrcValid()) selectDestfile();
      break;
    case cmCopyDstPartition:
      if (SrcValid()) SelectPartition(false);
      break;
    case cmCopyLogBrowse:
      SetCopyLogDlg();
      break;
    case cmCopyMenu:
      IOMenu();
      break;
    case cmCopyLogStats:
      logreport();
      break;
    case cmCopyExportMapfile:
      logexport(copyexport::mapfile);
      break;
    case cmCopyExportSorted:
      logexport(copyexport::sortedlog);
      break;
    case cmCopyExportBad:
      logexport(copyexport::badranges);
      break;
    case cmCopySplit:
      dstSetSplittedImage();
      break;
    case cmCopySaveParams:
      StoreIOToFile();
      break;
    case cmCopyLoadParams:
      LoadIODlg();
      break;
    case cmCopyLoadStartup:
      _LoadIOFromIniPath();
      break;
    case cmCopyIoParams:
      // The settings belong to the source device, so without one the command does nothing. The
      // dialog gets a pointer into the record, not a copy.
      if (rec->srcdev) {
        ioparamsdlgrec r;
        r.dev = rec->srcdev;
        r.settings = &rec->copyiosets;
        dev_ioparamsdlgex(this, r);
      }
      break;
    default:
      return 0;
  }
  return 1;
}

bool TCopySectorsDlg::Valid(int32_t command) {
  // Only OK is checked; cancelling must be possible with incomplete or wrong inputs.
  if (command != cmOK) return true;
  return CopyDataValid(true, true);
}

}  // namespace vorn
