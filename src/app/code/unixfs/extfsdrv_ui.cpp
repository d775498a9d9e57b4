// The ext open-volume box and the questions of the parameter checks.
#include "unixfs/extfsdrv_ui.h"

#include <string>
#include <vector>

#include "foundation/dlgstr.h"
#include "unixfs/extfsdrv.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_base.h"
#include "uwforms/twindows_queue.h"
#include "volumes/dlgrec_ui.h"

namespace vorn {
namespace {

// Shows the open-volume box of the ext driver and asks the questions its parameter checks raise.
// The box edits a flat byte record: the parameters become extfs_dlgvalues, are packed in field
// order, edited, unpacked in the same order and applied back after OK. extui only passes the
// engine's calls on to these dialogs. extfs_ui_install hands the engine one instance of it, so it
// has to run before a check can ask anything.
constexpr uint32_t kWarningIcon = 1;
constexpr int32_t kFields = 15;
constexpr int32_t kGotoInodeDigits = 10;

// An id without a string gives an empty result, so callers can append to it without a null test.
std::u16string text(uint16_t id) {
  uint8_t isw = 0;
  const char16_t* t = _dlgtostrW(TextArg::id(id), &isw);
  return t ? t : u"";
}

// size picks the input format and is also the number of bytes the field takes in the record, so it
// must equal the size of the value packed for it: 8 for the start and the block count, 4 for the
// rest.
void number(TInputField& f, const char16_t* label, int32_t size) {
  f.label = TextArg(label);
  f.format = TInputFormat(size == 8 ? u"%I" : u"%l");
  f.datasize = size;
}

// A check box with its caption beside it and no label. The box measures captions in average
// characters; the width leaves room for captions of wide letters ("meta_bg feature").
void checkbox(TInputField& f, const char16_t* caption) {
  f.label = kLabelNewRow;
  f.width = 24;
  f.type = ifOptions;
  f.fieldflags = 1;
  f.items = TListStr::text(caption);
  f.count = 1;
  f.datasize = 4;
}

// Nothing is packed for a page title, which is why 15 fields go with only 13 values.
void page(TInputField& f, const char16_t* title) {
  f.type = ifPage;
  f.label = TextArg(title);
}

class extui : public extfs_openui {
 public:
  bool openparams_dlg(TUIObjectCtrl* owner, extfs_initparams& p) override {
    return extfs_openparams_dlg(owner, p);
  }
  int32_t invalidparams(TUIObjectCtrl* owner) override {
    uint32_t value = 0;
    const int32_t r = DlgOptionRequest(owner, TextArg::id(kStrExtInvalidParams), TMsgArg(),
                                       kBoxOk | kBoxCancel, TListStr::id(kStrExtDetectOrContinue),
                                       2, 0, &value);
    if (r != cmOK) return kExtAskDismissed;
    return value == 0 ? kExtAskDetect : kExtAskContinue;
  }
  void badvalue(TUIObjectCtrl* owner, const char16_t* label) override {
    std::u16string t = text(kStrExtBadValue);
    if (label) t += u"\n" + std::u16string(label);
    _MessageBox(owner, TextArg(t.c_str()), TMsgArg(), kBoxOk | kWarningIcon);
  }
  bool gotoinode(TUIObjectCtrl* owner, uint32_t maxinode, uint32_t& value) override {
    FmtArgs a;
    a.l(maxinode);
    // The box edits a copy, so value keeps its old number when the box is cancelled.
    uint32_t v = value;
    if (!_InputBox(owner, TextArg::id(kStrExtGotoInodeTitle), TextArg::id(kStrExtGotoInodeAsk),
                   &a, u"%l", kGotoInodeDigits, 4, &v))
      return false;
    value = v;
    return true;
  }
};

}  // namespace

bool extfs_openparams_dlg(TUIObjectCtrl* owner, extfs_initparams& p) {
  extfs_dlgvalues v = extfs_dlg_values(p);
  std::vector<uint8_t> r;
  using dlgrec::part;
  // The record has no tags: these parts must follow the order and sizes of the fields f[1] to
  // f[14], pages left out, and of the reads below. One value out of place shifts all that come
  // after it.
  part(r, v.volstart);
  part(r, v.blockcount);
  part(r, v.blocksize);
  part(r, v.blockspergroup);
  part(r, v.inodespergroup);
  part(r, v.inodecount);
  part(r, v.inodesize);
  part(r, v.is64);
  part(r, v.descsize);
  part(r, v.gdtblock);
  part(r, v.flexgroups);
  part(r, v.metabg);
  part(r, v.firstmetabg);

  TInputField f[kFields];
  page(f[0], u"Extfs Params #1");
  number(f[1], kExtLblStart, 8);
  number(f[2], kExtLblBlocks, 8);
  number(f[3], kExtLblBlockSize, 4);
  number(f[4], kExtLblBlocksPerGroup, 4);
  number(f[5], kExtLblInodesPerGroup, 4);
  number(f[6], kExtLblInodes, 4);
  page(f[7], u"Extfs Params #2");
  number(f[8], kExtLblInodeSize, 4);
  checkbox(f[9], kExtLbl64Bit);
  number(f[10], kExtLblDescSize, 4);
  number(f[11], kExtLblDescBlock, 4);
  number(f[12], kExtLblFlex, 4);
  checkbox(f[13], kExtLblMetaBg);
  number(f[14], kExtLblFirstMetaBg, 4);

  std::u16string title = u"ExtFS - " + text(kStrExtOpenVolume);
  if (title.size() > 255) title.resize(255);
  // Any result but OK leaves p as it was, because the edited bytes are dropped with the record.
  if (_InputBoxArrEx(owner, 0, TextArg(title.c_str()), kBoxOk | kBoxCancel | kBoxUtf16, f, kFields,
                     r.data()) != cmOK)
    return false;
  using dlgrec::readpart;
  size_t at = 0;
  v.volstart = readpart<int64_t>(r, at);
  v.blockcount = readpart<int64_t>(r, at);
  v.blocksize = readpart<uint32_t>(r, at);
  v.blockspergroup = readpart<uint32_t>(r, at);
  v.inodespergroup = readpart<uint32_t>(r, at);
  v.inodecount = readpart<uint32_t>(r, at);
  v.inodesize = readpart<uint32_t>(r, at);
  v.is64 = readpart<uint32_t>(r, at);
  v.descsize = readpart<uint32_t>(r, at);
  v.gdtblock = readpart<uint32_t>(r, at);
  v.flexgroups = readpart<uint32_t>(r, at);
  v.metabg = readpart<uint32_t>(r, at);
  v.firstmetabg = readpart<uint32_t>(r, at);
  extfs_dlg_apply(v, p);
  return true;
}

void extfs_ui_install() {
  // Only the address is handed over, so the object is static to outlive this call.
  static extui ui;
  extfsopenui_install(&ui);
}

}  // namespace vorn
