// The byte-count input and the "Select sectors" dialog.
#include "devices/devsectsel_ui.h"

#include <cstring>
#include <string>

#include "devices/devcfg.h"
#include "foundation/bytes.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/inputs.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {
namespace {

constexpr uint32_t kToffsetFlags = 0xC00;  // OK and Cancel
constexpr int32_t kNumberLength = 20;

constexpr int32_t kWidth = 78, kHeight = 12, kInset = 3, kLbaX = 21, kLbaW = 15;
constexpr uint16_t kStrCaption = 1340, kStrCyl = 1341, kStrHead = 1342, kStrSec = 1343,
                   kStrRest = 1518, kStrOffset = 1338, kStrCurrent = 1339, kStrHex = 1349,
                   kStrOk = 1304, kStrCancel = 1305, kStrPartition = 1902, kStrDevSectors = 1350,
                   kStrInvalid = 1470, kStrOutside = 1337;
constexpr uint16_t kRowCaptions[TSelectPSectorsDlg::rowCount] = {1344, 1345, 1347, 1346};
// The focus layout needs four more lines for the focus and offset rows, the check box two. The two
// exclude each other, as in the constructor's branches, so both places must change together.
int32_t selheight(uint16_t checkcaption, bool focus) {
  return kHeight + (focus ? 4 : 0) + (checkcaption && !focus ? 2 : 0);
}

constexpr uint32_t kInvalidFlags = 2, kOutsideFlags = 0x311;
constexpr int32_t kAnswerYes = 6;

// The field formats per base: LBA and cylinder/MiB, offset, head/sector, remainder.
const char16_t* lbaformat() { return sectdlg_decimal ? u"%I" : u"%IX"; }
// Each format has to suit the data size its fields are created with: 4 bytes here, 2 for the head
// and sector, 4 for the remainder and 8 for lbaformat.
const char16_t* offsetformat() { return sectdlg_decimal ? u"%lu" : u"%lX"; }
const char16_t* shortformat() { return sectdlg_decimal ? u"%hu" : u"%hX"; }
const char16_t* restformat() { return sectdlg_decimal ? u"%d" : u"%X"; }

// Reads a field of any width into 64 bits. An empty or invalid field gives false and leaves v at
// 0, so callers that ignore the result work with 0.
bool fieldvalue(const TInputInt* f, int64_t& v) {
  v = 0;
  if (!f || f->ShownText().empty()) return false;
  uint8_t buf[8] = {};
  const_cast<TInputInt*>(f)->GetData(buf);
  if (!f->valid) return false;
  switch (f->datasize) {
    case 2: { uint16_t x; std::memcpy(&x, buf, 2); v = x; break; }
    case 4: {
      // Only the decimal remainder format is signed, so its value is sign-extended while the other
      // 4-byte formats are zero-extended. A remainder typed in hex as FFFFFFFF reads as 4294967295
      // here, and sectsel_addrtolba turns it into -1 before its range check.
      if (f->format.str() && f->format.str()[1] == u'd') { int32_t x; std::memcpy(&x, buf, 4); v = x; }
      else { uint32_t x; std::memcpy(&x, buf, 4); v = x; }
      break;
    }
    default: std::memcpy(&v, buf, 8); break;
  }
  return true;
}

// Only the low datasize bytes are kept, so 65536 put into a 2-byte field becomes 0.
void setfield(TInputInt* f, int64_t v) {
  if (!f) return;
  uint8_t buf[8] = {};
  std::memcpy(buf, &v, size_t(f->datasize));  // little-endian: the low bytes
  f->SetData(buf);
}

// Reformats a field in the given format, keeping its value (an empty field stays empty).
void reformat(TInputInt* f, const char16_t* format) {
  if (!f) return;
  int64_t v = 0;
  // The value must be read before the format is replaced, because the present text was written in
  // the old base.
  const bool have = fieldvalue(f, v);
  f->format = TInputFormat(format);
  if (have) setfield(f, v);
}

}  // namespace

// SelectSecRangeEx runs its dialog through this pointer, so assigning another function replaces
// the way the dialog is executed.
TSectSelDialogRunner sectseldialogrunner = ExecuteDialog;

// The geometry is copied once, from the device or the defaults, and its address mode decides which
// fields are built. That choice then holds for the life of the dialog, as the later methods expect
// addr to match geom.
TSelectPSectorsDlg::TSelectPSectorsDlg(device* d, TPartRangeCallback cb, uint16_t checkcaption,
                                       bool withfocus)
    : TDialog(TRect{0, 0, kWidth, selheight(checkcaption, withfocus)},
              TextArg::id(kStrCaption), 0),
      focus(withfocus),
      callback(cb),
      dev(d),
      geom(sectsel_geometry(d, devcfg::displayCHS)) {
  const bool chs = geom.chsdisplay != 0;
  const int32_t right = kWidth - kInset;
  const int32_t addrx = kInset + kLbaX + kLbaW + 6;
  toptext = NewText(TRect{kInset, 1, addrx - 1, 2}, TextArg(topbuf));
  // Column captions over the address fields.
  if (chs) {
    NewText(TRect{addrx, 2, addrx + 12, 3}, TextArg::id(kStrCyl));
    NewText(TRect{addrx + 13, 2, addrx + 21, 3}, TextArg::id(kStrHead));
    NewText(TRect{addrx + 22, 2, addrx + 30, 3}, TextArg::id(kStrSec));
  } else {
    NewText(TRect{addrx, 2, addrx + 14, 3}, TextArg(u"MiB"));
    NewText(TRect{addrx + 15, 2, addrx + 29, 3}, TextArg::id(kStrRest));
  }
  int32_t y = 3;
  // Without a focus, the loop starts at rowFirst and no rowFocus fields are made. Code that walks
  // over all the rows therefore tests the pointers or goes through helpers that accept null.
  for (int32_t row = focus ? rowFocus : rowFirst; row < rowCount; ++row, y += 2) {
    NewText(TRect{kInset, y, kInset + kLbaX - 1, y + 1}, TextArg::id(kRowCaptions[row]));
    lba[row] = NewFormatInput(TRect{kInset + kLbaX, y, kInset + kLbaX + kLbaW, y + 1}, 8, 16,
                              TInputFormat(lbaformat()));
    if (chs) {
      addr[row][0] = NewFormatInput(TRect{addrx, y, addrx + 12, y + 1}, 8, 16,
                                    TInputFormat(lbaformat()));
      addr[row][1] = NewFormatInput(TRect{addrx + 13, y, addrx + 21, y + 1}, 2, 4,
                                    TInputFormat(shortformat()));
      addr[row][2] = NewFormatInput(TRect{addrx + 22, y, addrx + 30, y + 1}, 2, 4,
                                    TInputFormat(shortformat()));
      // The size text takes the place of the sector field in the count row; OnInitDialog hides the
      // fields of that row which would lie beneath it.
      if (row == rowNumber) sizetext = NewText(TRect{addrx + 22, y, addrx + 30, y + 1}, TextArg(sizebuf));
    } else {
      // The count row has a remainder field half as wide, which leaves the columns from addrx + 23
      // to the right edge for the size text.
      const int32_t restw = row == rowNumber ? 7 : 14;
      addr[row][0] = NewFormatInput(TRect{addrx, y, addrx + 14, y + 1}, 8, 16,
                                    TInputFormat(lbaformat()));
      addr[row][1] = NewFormatInput(TRect{addrx + 15, y, addrx + 15 + restw, y + 1}, 4, 4,
                                    TInputFormat(restformat()));
      if (row == rowNumber)
        sizetext = NewText(TRect{addrx + 16 + restw, y, right, y + 1}, TextArg(sizebuf));
    }
  }
  if (focus) {
    NewText(TRect{kInset, y, kInset + kLbaX - 1, y + 1}, TextArg::id(kStrOffset));
    offset = NewFormatInput(TRect{kInset + kLbaX, y, kInset + kLbaX + kLbaW, y + 1}, 4, 10,
                            TInputFormat(offsetformat()));
    NewButton(TRect{addrx, y - 0, right, y + 2}, TextArg::id(kStrCurrent), cmCurrentPos, 0);
    y += 2;
  } else if (checkcaption) {
    check = NewCluster(TRect{kInset, y, right, y + 1}, kClusterCheck, TListStr::id(checkcaption), 1);
    y += 2;
  }
  hex = NewCluster(TRect{kInset, y, kInset + 13, y + 1}, kClusterCheck, TListStr::id(kStrHex), 1);
  const int32_t by = selheight(checkcaption, withfocus) - 3;
  NewButton(TRect{right - 40, by, right - 28, by + 2}, TextArg::id(kStrOk), cmOK,
            TButtonCtrl::kDefault);
  NewButton(TRect{right - 26, by, right - 14, by + 2}, TextArg::id(kStrCancel), cmCancel, 0);
  partbutton = NewButton(TRect{right - 12, by, right, by + 2}, TextArg::id(kStrPartition),
                         cmPartition, 0);
}

void TSelectPSectorsDlg::OnInitDialog(void* record) {
  TDialog::OnInitDialog(nullptr);
  // The record stays with the caller. It fills the fields here, and Valid writes it back once the
  // numbers are accepted.
  data = static_cast<sectseldata*>(record);
  if (geom.chsdisplay) {
    // Hidden but not removed: setaddr goes on filling both fields, and the address conversion in
    // HandleEvent still reads them.
    if (addr[rowNumber][1]) ShowItem(addr[rowNumber][1], false);
    if (addr[rowNumber][2]) ShowItem(addr[rowNumber][2], false);
  }
  if (data) {
    for (int32_t row = 0; row < rowCount; ++row)
      if (lba[row]) setrow(row, data->lba[row], geom);
    if (offset) setfield(offset, data->offset);
    if (check) check->setlvalue(data->check & 1);
  }
  // The box means hexadecimal while the variable means decimal, hence the inversion here and in
  // HandleEvent.
  if (hex) hex->setlvalue(sectdlg_decimal ? 0 : 1);
  UpdatevolumeStr();
  UpdateValues();
  if (TView* first = lba[focus ? rowFocus : rowFirst]) SetFocusItem(first);
  // Partition needs a device and a callback to choose with; HandleEvent checks the same pair
  // before it calls.
  if (partbutton) partbutton->Enable(dev && callback);
}

bool TSelectPSectorsDlg::rowlba(int32_t row, int64_t& v) const {
  return fieldvalue(lba[row], v);
}

// Sets both forms of a row, LBA and address. Where the user is typing in one of them, HandleEvent
// writes only the other, so the text being edited is not replaced.
void TSelectPSectorsDlg::setrow(int32_t row, int64_t v, const devgeometry& g) {
  setfield(lba[row], v);
  setaddr(row, v, g);
}

void TSelectPSectorsDlg::setaddr(int32_t row, int64_t v, const devgeometry& g) {
  int64_t c = 0;
  uint32_t h = 0;
  uint16_t sec = 0;
  if (g.chsdisplay) {
    // The cylinder, head and sector come back through c, h and sec; v is the input.
    devgeom_sectorCHS(g, c, h, v, sec);
    setfield(addr[row][0], c);
    setfield(addr[row][1], h);
    setfield(addr[row][2], sec);
  } else {
    // Whole MiB and the sectors left over.
    const int64_t per = 1048576 / (g.bps ? g.bps : 512);
    c = v / per;
    int64_t rest = v % per;
    // A negative LBA is moved to a remainder of 0 or more: -1 first gives 0 and -1, then -1 MiB
    // and 2047. sectsel_addrtolba refuses negative remainders, so without this step the address
    // could not be converted back.
    if (rest < 0) {
      rest += per;
      --c;
    }
    setfield(addr[row][0], c);
    setfield(addr[row][1], rest);
  }
}

// Rewrites everything that depends on the number base: the sector range in the top line and the
// text of the fields. Called at the start and after each switch of the hex box.
void TSelectPSectorsDlg::UpdateValues() {
  FmtArgs a;
  a.I(int64_t(geom.lbasize) - 1);
  const std::u16string head = loadstrW(kStrDevSectors);
  char16_t range[40];
  FormatStrW(range, sectdlg_decimal ? u"[0 - %~I]" : u"[0 - %~IX]", &a, 39);
  CStrLCopy(topbuf, (head + range).c_str(), 63);
  if (toptext) setstatictextW(toptext, TextArg(topbuf));
  for (int32_t row = 0; row < rowCount; ++row) {
    reformat(lba[row], lbaformat());
    reformat(addr[row][0], lbaformat());
    reformat(addr[row][1], geom.chsdisplay ? shortformat() : restformat());
    // In MiB mode there is no third field, and reformat returns at once on null.
    reformat(addr[row][2], shortformat());
  }
  reformat(offset, offsetformat());
}

void TSelectPSectorsDlg::UpdatevolumeStr() {
  int64_t n = 0;
  rowlba(rowNumber, n);
  FmtArgs a;
  int64_t bytes = 0;
  // A count too large to express in bytes shows the largest 64-bit number instead of a wrapped
  // product. An empty count field shows as 0 bytes.
  if (!bytes::checked_mul(n, int64_t(geom.bps ? geom.bps : 512), bytes)) bytes = INT64_MAX;
  a.I(bytes);
  FormatStrW(sizebuf, u"%IV", &a, 31);
  if (sizetext) setstatictextW(sizetext, TextArg(sizebuf));
}

// Derives the count from first and last; when either is empty or they are reversed, sectsel_count
// gives 0. Writing the row does not refresh the size text, so that follows.
void TSelectPSectorsDlg::updatesizesec() {
  int64_t first = 0, last = 0;
  const bool hf = rowlba(rowFirst, first), hl = rowlba(rowLast, last);
  setrow(rowNumber, sectsel_count(hf, first, hl, last), geom);
  UpdatevolumeStr();
}

void TSelectPSectorsDlg::HandleEvent(TQueueEvent& event) {
  TDialog::HandleEvent(event);
  if (event.kind != evCommand) return;
  // Controls are recognised by their address, which change events carry in info.
  if (event.id == cmItemChanged && hex && event.info == reinterpret_cast<intptr_t>(hex)) {
    // This is a global, so the next dialog opens in the base chosen here.
    sectdlg_decimal = hex->getlvalue() ? 0 : 1;
    UpdateValues();
    ClearEvent(event);
    return;
  }
  if (event.id == cmTextChanged) {
    for (int32_t row = 0; row < rowCount; ++row) {
      bool islba = lba[row] && event.info == reinterpret_cast<intptr_t>(lba[row]);
      bool isaddr = false;
      for (TInputInt* f : addr[row])
        if (f && event.info == reinterpret_cast<intptr_t>(f)) isaddr = true;
      if (!islba && !isaddr) continue;
      if (islba) {
        int64_t v = 0;
        rowlba(row, v);
        // An emptied LBA field leaves v at 0, so the address then shows sector 0.
        setaddr(row, v, geom);  // the typed LBA keeps its text
      } else {
        int64_t c = 0, h = 0, sec = 0;
        const bool hc = fieldvalue(addr[row][0], c), hh = fieldvalue(addr[row][1], h);
        // MiB mode has no sector field, so it counts as present; otherwise the conversion would
        // treat each address as incomplete.
        const bool hs = geom.chsdisplay ? fieldvalue(addr[row][2], sec) : true;
        // While an address is incomplete or outside the geometry, the LBA shows 0.
        setfield(lba[row], sectsel_addrtolba(geom, hc, c, hh, h, hs, sec));
      }
      // The count depends on first and last, so editing either recomputes it. Editing the count
      // refreshes only the size text, and the focus row affects no other.
      if (row == rowFirst || row == rowLast) updatesizesec();
      else if (row == rowNumber) UpdatevolumeStr();
      ClearEvent(event);
      return;
    }
    return;
  }
  if (event.id == cmPartition && dev && callback) {
    int64_t first = 0, number = 0;
    rowlba(rowFirst, first);
    rowlba(rowNumber, number);
    const int64_t bps = dev->geometry.bps ? dev->geometry.bps : 512;
    int64_t start = 0, bytes = 0;
    // A product beyond 64 bits starts the partition choice from 0 instead of a wrapped offset.
    if (!bytes::checked_mul(first, bps, start)) start = 0;
    if (!bytes::checked_mul(number, bps, bytes)) bytes = 0;
    // start and bytes carry the present selection in, and after a true result they are converted
    // back into sectors, so the callback reports its choice through them. On false the fields stay
    // as they are.
    if (callback(this, dev, start, bytes, nullptr)) {
      int64_t f = 0, count = 0, last = 0;
      uint32_t inner = 0;
      ofssize2sectors(uint32_t(bps), f, count, start, bytes, last, inner);
      if (offset) setfield(offset, inner);
      devgeometry g = dev->geometry;
      // The focus moves to the first sector of the chosen partition, and the offset field above
      // takes the byte position within that sector.
      if (lba[rowFocus]) setrow(rowFocus, f, g);
      setrow(rowFirst, f, g);
      setrow(rowNumber, count, g);
      setrow(rowLast, last, g);
      UpdatevolumeStr();
    }
    ClearEvent(event);
    return;
  }
  if (event.id == cmCurrentPos && offset && data) {
    setfield(offset, data->curpos);
    ClearEvent(event);
  }
}

// Commands other than OK pass unchecked. OK stores the fields in the record only after the checks,
// so a refused or cancelled dialog leaves the caller's data alone.
bool TSelectPSectorsDlg::Valid(int32_t command) {
  if (command != cmOK) return true;
  int64_t first = 0, number = 0, last = 0;
  const bool all = rowlba(rowFirst, first) & rowlba(rowNumber, number) & rowlba(rowLast, last);
  int64_t size = -1;
  // size stays -1 for no device or a null device that is not a RAID; sectsel_validate then checks
  // only the order of the numbers.
  if (dev && (dev_israid(dev) || !dev->params.init.isnull)) size = int64_t(dev->geometry.lbasize);
  const sectsel_check r = all ? sectsel_validate(first, number, last, size) : sectsel_check::invalid;
  if (r == sectsel_check::invalid) {
    _MessageBox(this, TextArg::id(kStrInvalid), TMsgArg(), kInvalidFlags);
    return false;
  }
  if (r == sectsel_check::outside) {
    FmtArgs a;
    a.I(int64_t(0)).I(size - 1);
    // Going outside the device is a question and not an error: on yes the dialog accepts the
    // numbers, so callers can receive a range beyond the last sector.
    if (_MessageBox(this, TextArg::id(kStrOutside), TMsgArg(a), kOutsideFlags) != kAnswerYes)
      return false;
  }
  if (data) {
    for (int32_t row = 0; row < rowCount; ++row)
      if (lba[row]) rowlba(row, data->lba[row]);
    int64_t o = 0;
    // An empty offset field keeps the offset the record came with.
    if (offset && fieldvalue(offset, o)) data->offset = uint32_t(o);
    if (check) data->check = check->getlvalue() & 1;
  }
  return true;
}

bool SelectSecRangeEx(TUIEventTarget* owner, device* dev, int64_t& first, int64_t& number,
                      int64_t* focus, uint32_t* offset, uint32_t curpos, uint16_t checkcaption,
                      uint32_t* check, TPartRangeCallback callback) {
  // A non-null focus selects the layout with focus and offset rows, and the check box caption is
  // then dropped.
  TSelectPSectorsDlg dialog(dev, callback, focus ? 0 : checkcaption, focus != nullptr);
  sectseldata d;
  d.lba[TSelectPSectorsDlg::rowFocus] = focus ? *focus : 0;
  d.lba[TSelectPSectorsDlg::rowFirst] = first;
  d.lba[TSelectPSectorsDlg::rowNumber] = number;
  int64_t last = 0;
  // The last sector is inclusive: first 100 and number 8 give 107. A sum that does not fit is
  // shown as the largest value.
  if (!bytes::checked_add(first, number, last) || !bytes::checked_sub(last, int64_t(1), last))
    last = INT64_MAX;
  d.lba[TSelectPSectorsDlg::rowLast] = last;
  d.offset = offset ? *offset : 0;
  d.check = check ? *check : 0;
  d.curpos = curpos;
  // The caller's variables are written only below this point, so a cancelled dialog changes none
  // of them.
  if (sectseldialogrunner(owner, &dialog, &d) != cmOK) return false;
  if (offset) *offset = d.offset;
  if (focus) {
    *focus = sectsel_focus(d.lba[TSelectPSectorsDlg::rowFocus], d.lba[TSelectPSectorsDlg::rowFirst],
                           d.lba[TSelectPSectorsDlg::rowNumber]);
  } else if (check && checkcaption) {
    *check = d.check;
  }
  first = d.lba[TSelectPSectorsDlg::rowFirst];
  number = d.lba[TSelectPSectorsDlg::rowNumber];
  return true;
}

// Asks for a number and a unit and returns their product in bytes. toffset_initial chooses the
// opening unit, so 10240 in mode -1 opens as 10 KiB, and leaving it so gives 10240 again.
bool request_toffset(TUIEventTarget* owner, uint16_t title, uint16_t label, uint16_t caption,
                     uint32_t secsize, int32_t mode, int64_t& value, uint32_t* check) {
  if (secsize == 0) secsize = 512;
  int32_t unit = tou_bytes;
  int64_t shown = value;
  toffset_initial(secsize, mode, value, unit, shown);
  char16_t lba[32];
  FmtArgs a;
  a.l(int32_t(secsize));
  FormatStrW(lba, u"LBA (x%l)", &a, 31);
  // The order must follow toffset_unit, because the chosen position is used directly as the unit.
  const char16_t* units[tou_count + 1] = {u"B",           lba,
                                          u"KiB (x1024)", u"MiB (x1024^2)",
                                          u"GiB (x1024^3)", u"MB  (x1000^2)",
                                          u"GB  (x1000^3)", nullptr};
  TInputField f[3];
  f[0].label = TextArg::id(label);
  f[0].format = TInputFormat(u"%I");
  f[0].length = kNumberLength;
  f[0].datasize = 8;
  f[1].label = kLabelNewRow;
  f[1].type = ifOptions;
  f[1].items = TListStr::array(units);
  f[1].count = tou_count;
  f[2].label = kLabelNewRow;
  f[2].type = ifOptions;
  f[2].fieldflags = kClusterCheck;
  // Kept in a variable because boxitems points at its characters, which must last until the input
  // box has closed.
  const std::u16string boxcaption = caption ? loadstrW(caption) : u"";
  const char16_t* boxitems[2] = {boxcaption.c_str(), nullptr};
  f[2].items = TListStr::array(boxitems);
  f[2].count = 1;
  // The input box reads and writes its fields back to back: the number in bytes 0 to 7, the unit
  // in 8 to 11 and the check box in 12 to 15. Changing a field's size or order means changing the
  // copies on both sides of the call.
  uint8_t record[16] = {};
  std::memcpy(record, &shown, 8);
  const uint32_t u = uint32_t(unit);
  std::memcpy(record + 8, &u, 4);
  const uint32_t c = check && *check ? 1 : 0;
  std::memcpy(record + 12, &c, 4);
  const int32_t fields = check ? 3 : 2;
  if (_InputBoxArrEx(owner, 0, TextArg::id(title), kToffsetFlags, f, fields, record) != cmOK)
    return false;
  int64_t number = 0;
  uint32_t chosen = 0, box = 0;
  std::memcpy(&number, record, 8);
  std::memcpy(&chosen, record + 8, 4);
  std::memcpy(&box, record + 12, 4);
  int64_t v = 0;
  // The position is checked as unsigned before it is cast to a unit, and a product beyond 64 bits
  // also gives false; value and check are then unchanged.
  if (chosen >= uint32_t(tou_count) || !toffset_value(int32_t(chosen), secsize, number, v))
    return false;
  value = v;
  if (check) *check = box & 1;
  return true;
}

}  // namespace vorn
