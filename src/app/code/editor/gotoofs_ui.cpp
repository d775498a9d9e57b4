// The go-to-offset dialog.
#include "editor/gotoofs_ui.h"

#include <cstring>
#include <string>

#include "devices/device.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/inputs.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {
namespace {

// Lets the user pick a position in an object through linked number fields and hands it back as a
// record and an offset in it. _SelectOffset builds a local gotoofs_data and runs the dialog on it.
// Each readable edit is turned into one byte offset, from which gotoofs_fromoffset derives the
// values for the other fields. On OK, Valid checks the fields and stores the offset, which
// _SelectOffset resolves to an absolute position. The number base is shared through gotoofs_hex,
// so it carries over to the next dialog.
constexpr int32_t kWidth = 72, kHeight = 11, kRecordRows = 4, kInset = 3;
constexpr uint16_t kStrTitle = 1524, kStrSector = 1525, kStrSectorOfs = 1526, kStrOffset = 1527,
                   kStrModes = 1531, kStrHex = 1349, kStrRecord = 1533, kStrRecordOfs = 1534,
                   kStrOk = 1304, kStrCancel = 1305, kStrInvalid = 1470;
constexpr uint32_t kInvalidFlags = 2;
// Indexes into both labels and labeltext, which must stay in step.
enum : int32_t { kLRecord, kLRecordOfs, kLSector, kLSectorOfs, kLOffset };

const char16_t* inputformat() { return gotoofs_hex ? u"%Ix" : u"%I"; }
const char16_t* labelformat() { return gotoofs_hex ? u"%~Ix" : u"%~I"; }

bool fieldvalue(TInputInt* f, int64_t& v) {
  v = 0;
  // A blank field counts as unreadable rather than as 0, so clearing a field while typing does not
  // move the position to the start.
  if (!f || f->ShownText().empty()) return false;
  uint8_t buf[8] = {};
  f->GetData(buf);
  if (!f->valid) return false;
  std::memcpy(&v, buf, 8);
  return true;
}

void setfield(TInputInt* f, int64_t v) {
  if (!f) return;
  uint8_t buf[8];
  std::memcpy(buf, &v, 8);
  f->SetData(buf);
}

void reformat(TInputInt* f) {
  if (!f) return;
  int64_t v = 0;
  // The value must be read before the format is replaced, because the text is still in the old
  // base: decimal 256 has to come back as hexadecimal 100, not be reread as 0x256. A field without
  // a readable value only gets the new format.
  const bool have = fieldvalue(f, v);
  f->format = TInputFormat(inputformat());
  if (have) setfield(f, v);
}

std::u16string number(int64_t v) {
  char16_t b[48];
  FmtArgs a;
  a.I(v);
  const int n = FormatStrW(b, labelformat(), &a, 47);
  // A negative result from the formatter becomes an empty string instead of a huge length.
  return std::u16string(b, size_t(std::max(n, 0)));
}

}  // namespace

// _SelectOffset runs the dialog through this pointer, so a replacement runner must return cmOK to
// have the offset in the data accepted.
TGotoDialogRunner gotodialogrunner = ExecuteDialog;

// Lays the fields out top to bottom, with y moving three rows per group. Without record rows the
// record and recofs inputs are not created, which is why setfield and reformat accept null. The
// label texts are filled in later by setlabels, once the object's sizes are known.
TSelectOffsetDlg::TSelectOffsetDlg(bool rows)
    : TDialog(TRect{0, 0, kWidth, kHeight + (rows ? kRecordRows : 0)}, TextArg::id(kStrTitle), 0),
      recordrows(rows) {
  const int32_t right = kWidth - kInset;
  int32_t y = 1;
  auto pair = [&](int32_t l1, int32_t l2, TInputInt*& a, TInputInt*& b) {
    labels[l1] = NewText(TRect{kInset, y, kInset + 40, y + 1}, TextArg(labeltext[l1]));
    labels[l2] = NewText(TRect{kInset + 42, y, right, y + 1}, TextArg(labeltext[l2]));
    a = NewFormatInput(TRect{kInset, y + 1, kInset + 18, y + 2}, 8, 24, TInputFormat(inputformat()));
    b = NewFormatInput(TRect{kInset + 42, y + 1, kInset + 54, y + 2}, 8, 24,
                       TInputFormat(inputformat()));
    y += 3;
  };
  if (recordrows) pair(kLRecord, kLRecordOfs, record, recofs);
  pair(kLSector, kLSectorOfs, sector, secofs);
  labels[kLOffset] = NewText(TRect{kInset, y, right, y + 1}, TextArg(labeltext[kLOffset]));
  offset = NewFormatInput(TRect{kInset, y + 1, kInset + 22, y + 2}, 8, 28, TInputFormat(inputformat()));
  y += 3;
  mode = NewCluster(TRect{kInset, y, kInset + 30, y + 2}, 0, TListStr::id(kStrModes), 2);
  hex = NewCluster(TRect{kInset + 42, y, right, y + 1}, kClusterCheck, TListStr::id(kStrHex), 1);
  const int32_t by = kHeight + (recordrows ? kRecordRows : 0) - 2;
  NewButton(TRect{right - 26, by, right - 14, by + 2}, TextArg::id(kStrOk), cmOK,
            TButtonCtrl::kDefault);
  NewButton(TRect{right - 12, by, right, by + 2}, TextArg::id(kStrCancel), cmCancel, 0);
}

void TSelectOffsetDlg::OnInitDialog(void* rec) {
  TDialog::OnInitDialog(nullptr);
  // The record is kept by pointer and edited in place, so it must outlive the dialog. Until it is
  // set, HandleEvent leaves events to the base class and setlabels does nothing.
  data = static_cast<gotoofs_data*>(rec);
  if (data) {
    setfield(record, data->record);
    setfield(recofs, data->recofs);
    setfield(sector, data->sector);
    setfield(secofs, data->secofs);
    setfield(offset, data->offset);
    if (mode) mode->setlvalue(uint32_t(data->mode));
  }
  if (hex) hex->setlvalue(gotoofs_hex ? 1 : 0);
  updatevalues();
  SetFocusItem(recordrows ? record : sector);
}

void TSelectOffsetDlg::setlabels() {
  if (!data) return;
  auto put = [&](int32_t i, uint16_t id, const std::u16string& range) {
    std::u16string t = std::u16string(loadstrW(id)) + range + u":";
    // At most 127 units and the terminator are copied, so each labeltext entry must hold 128.
    if (t.size() > 127) t.resize(127);
    std::memcpy(labeltext[i], t.c_str(), (t.size() + 1) * sizeof(char16_t));
    if (labels[i]) setstatictextW(labels[i], TextArg(labeltext[i]));
  };
  int64_t lo, hi;
  if (recordrows) {
    gotoofs_range(*data, data->recsize, lo, hi);
    put(kLRecord, kStrRecord, u" [" + number(lo) + u" .. " + number(hi) + u"]");
    // Unlike the record range, this one does not depend on the mode, since gotoofs_split keeps
    // remainders non-negative even for negative offsets.
    put(kLRecordOfs, kStrRecordOfs, u" [0.." + number(data->recsize - 1) + u"]");
  }
  gotoofs_range(*data, data->sectorsize, lo, hi);
  put(kLSector, kStrSector, u" [" + number(lo) + u" .. " + number(hi) + u"]");
  put(kLSectorOfs, kStrSectorOfs, u" [0.." + number(data->sectorsize - 1) + u"]");
  gotoofs_range(*data, 1, lo, hi);
  put(kLOffset, kStrOffset, u" [" + number(lo) + u" .. " + number(hi) + u"]");
}

void TSelectOffsetDlg::updatevalues() {
  for (TInputInt* f : {record, recofs, sector, secofs, offset}) reformat(f);
  setlabels();
}

void TSelectOffsetDlg::HandleEvent(TQueueEvent& event) {
  TDialog::HandleEvent(event);
  if (event.kind != evCommand || !data) return;
  const intptr_t from = event.info;
  if (event.id == cmItemChanged && hex && from == reinterpret_cast<intptr_t>(hex)) {
    // Must be set before updatevalues, as the format helpers read the global.
    gotoofs_hex = hex->getlvalue() ? 1 : 0;
    data->hex = gotoofs_hex;
    updatevalues();
    ClearEvent(event);
    return;
  }
  if (event.id == cmItemChanged && mode && from == reinterpret_cast<intptr_t>(mode)) {
    data->mode = int32_t(mode->getlvalue()) == 1 ? 1 : 0;
    // Switching the mode keeps the absolute target and only re-expresses it: with the cursor at
    // 1000, target 1512 is shown as 1512 in mode 0 and as 512 in mode 1. data->mode has to be
    // stored first, because gotoofs_fromoffset interprets v by it. An offset typed from the end,
    // such as -1, returns as a position from the start after switching there and back.
    const int64_t v = data->mode == 0 ? data->target : data->target - data->current;
    gotoofs_fromoffset(*data, v);
    setfield(offset, v);
    setfield(record, data->record);
    setfield(recofs, data->recofs);
    setfield(sector, data->sector);
    setfield(secofs, data->secofs);
    updatevalues();
    ClearEvent(event);
    return;
  }
  if (event.id != cmTextChanged) return;
  int64_t v = 0, a = 0, b = 0;
  if (offset && from == reinterpret_cast<intptr_t>(offset)) {
    if (fieldvalue(offset, v)) {
      gotoofs_fromoffset(*data, v);
      setfield(record, data->record);
      setfield(recofs, data->recofs);
      setfield(sector, data->sector);
      setfield(secofs, data->secofs);
    } else {
      // With no readable offset the target falls back to the cursor, so a mode change then starts
      // from there; the other fields keep their values.
      data->target = data->current;
    }
  } else if ((record && from == reinterpret_cast<intptr_t>(record)) ||
             (recofs && from == reinterpret_cast<intptr_t>(recofs))) {
    // Record 2 and offset 16 with 512-byte records make 1040. If either part is unreadable or the
    // product overflows, nothing is updated. The pair being typed in is not rewritten, so an
    // offset beyond the record size stays visible while the data already holds the normalised
    // split.
    if (fieldvalue(record, a) && fieldvalue(recofs, b) && gotoofs_compose(a, data->recsize, b, v)) {
      gotoofs_fromoffset(*data, v);
      setfield(offset, v);
      setfield(sector, data->sector);
      setfield(secofs, data->secofs);
    }
  } else if ((sector && from == reinterpret_cast<intptr_t>(sector)) ||
             (secofs && from == reinterpret_cast<intptr_t>(secofs))) {
    if (fieldvalue(sector, a) && fieldvalue(secofs, b) && gotoofs_compose(a, data->sectorsize, b, v)) {
      gotoofs_fromoffset(*data, v);
      setfield(offset, v);
      setfield(record, data->record);
      setfield(recofs, data->recofs);
    }
  } else {
    return;
  }
  ClearEvent(event);
}

bool TSelectOffsetDlg::Valid(int32_t command) {
  // Only OK is checked; any other command may close the dialog whatever the fields contain.
  if (command != cmOK || !data) return true;
  int64_t v = 0, a = 0, b = 0;
  bool ok = fieldvalue(offset, v) && fieldvalue(sector, a) && fieldvalue(secofs, b);
  if (ok && recordrows) ok = fieldvalue(record, a) && fieldvalue(recofs, b);
  // A record or sector entry whose product overflows is refused, not wrapped.
  if (ok && recordrows) ok = gotoofs_compose(a, data->recsize, b, a);
  if (ok) ok = gotoofs_valid(*data, v);
  if (!ok) {
    _MessageBox(this, TextArg::id(kStrInvalid), TMsgArg(), kInvalidFlags);
    return false;
  }
  // Still relative to the mode: it may be negative or a distance from the cursor, so callers must
  // pass it through gotoofs_target.
  data->offset = v;
  return true;
}

bool _SelectOffset(TUIEventTarget* owner, const drvdata& object, uint32_t recsize, int64_t& record,
                   uint32_t& offset) {
  const int64_t size = drvdata_getsize64(object, false);
  const int64_t p = _drvdata_record_position(object, offset, record);
  const int32_t ss = object.dev && object.dev->sectorsize ? int32_t(object.dev->sectorsize) : 512;
  // A negative position starts the dialog at byte 0, and a record size of 0 is replaced by the
  // sector size.
  gotoofs_data d = gotoofs_init(std::max<int64_t>(p, 0), size, int32_t(recsize ? recsize : uint32_t(ss)), ss);
  // Records as large as a sector would only repeat the sector fields, so their rows are left out.
  const bool rows = recsize != 0 && recsize != uint32_t(ss);
  TSelectOffsetDlg dialog(rows);
  if (gotodialogrunner(owner, &dialog, &d) != cmOK) return false;
  // For an object of 1000 bytes, -1 in mode 0 resolves to 999. The caller's record and offset are
  // written only after the range check, so cancelling or failing leaves them unchanged.
  const int64_t v = gotoofs_target(d, d.offset);
  if (v < 0 || v >= size) return false;
  drvdata_position2record(object, record, offset, v);
  return true;
}

}  // namespace vorn
