// The HFS+ open-volume box and the questions of the parameter checks.
#include "unixfs/hfsdrv_ui.h"

#include <string>
#include <vector>

#include "foundation/dlgstr.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_base.h"
#include "uwforms/twindows_queue.h"
#include "volumes/dlgrec_ui.h"

namespace vorn {
namespace {

// The open-volume box works on a flat byte record: hfs_openparams_dlg packs the values into it,
// describes them with an array of field descriptors, and unpacks them after OK. The order and
// sizes of the packed values must match the descriptors, since the record itself carries no field
// names. hfsui offers this box and the message questions to the parameter checks through the
// hfs_openui interface.
constexpr uint32_t kWarningIcon = 1;
// Three headings, four main values and two forks of 18 fields: 3 + 4 + 36 = 43.
constexpr int32_t kFields = 43;
constexpr uint16_t kStrGotoFileTitle = 2112;  // "Go to File record"
constexpr uint16_t kStrGotoFileAsk = 2111;    // "File record [0..%l]:~"
constexpr int32_t kGotoFileDigits = 10;

std::u16string text(uint16_t id) {
  uint8_t isw = 0;
  const char16_t* t = _dlgtostrW(TextArg::id(id), &isw);
  return t ? t : u"";
}

void heading(TInputField& f, const char16_t* title) {
  f.type = ifText;
  f.label = TextArg(title);
}

// A 64-bit number in the box's default format.
void number64(TInputField& f, TextArg label) {
  f.label = label;
  f.type = ifNumber;
  f.datasize = 8;
}

// The type is not set here, so the field keeps the one TInputField starts with.
void number32(TInputField& f, TextArg label, const char16_t* format) {
  f.label = label;
  f.format = TInputFormat(format);
  f.datasize = 4;
}

// A fork's 18 fields: its size and total blocks, then eight extents.
void forkfields(TInputField* f) {
  number64(f[0], TextArg(u"Size/Blocks Num:"));
  number32(f[1], kLabelContinue, u"%u");
  // Extent k takes fields 2 + 2k and 3 + 2k, so the last one (k = 7) fills fields 16 and 17 of the
  // 18.
  for (int k = 0; k < 8; k++) {
    number32(f[2 + 2 * k], TextArg(u"Block/Count:"), u"%u");
    number32(f[3 + 2 * k], kLabelContinue, u"%u");
  }
}

// Must follow the order of forkfields: one 8-byte size, then 17 numbers of 4 bytes, 76 bytes a
// fork.
void putfork(std::vector<uint8_t>& r, const hfs_dlgfork& f) {
  dlgrec::part(r, f.logicalsize);
  dlgrec::part(r, f.totalblocks);
  for (uint32_t e : f.extents) dlgrec::part(r, e);
}

// Reads in the order putfork wrote; at moves on through the shared record, so the next fork starts
// where this one ended.
hfs_dlgfork getfork(const std::vector<uint8_t>& r, size_t& at) {
  hfs_dlgfork f;
  f.logicalsize = dlgrec::readpart<int64_t>(r, at);
  f.totalblocks = dlgrec::readpart<uint32_t>(r, at);
  for (uint32_t& e : f.extents) e = dlgrec::readpart<uint32_t>(r, at);
  return f;
}

class hfsui : public hfs_openui {
 public:
  bool openparams_dlg(TUIObjectCtrl* owner, hfs_initparams& p) override {
    return hfs_openparams_dlg(owner, p);
  }
  int32_t invalidparams(TUIObjectCtrl* owner) override {
    uint32_t value = 0;
    const int32_t r = DlgOptionRequest(owner, TextArg::id(kStrHfsInvalidParams), TMsgArg(),
                                       kBoxOk | kBoxCancel, TListStr::id(kStrHfsDetectOrContinue),
                                       2, 0, &value);
    // Any result other than OK counts as dismissed, whichever option was selected. With OK, value
    // is the option's position in string 1571, where detection comes first.
    if (r != cmOK) return kHfsAskDismissed;
    return value == 0 ? kHfsAskDetect : kHfsAskContinue;
  }
  void badvalue(TUIObjectCtrl* owner, const char16_t* label) override {
    std::u16string t = text(kStrHfsBadValue);
    if (label) t += u"\n" + std::u16string(label);
    _MessageBox(owner, TextArg(t.c_str()), TMsgArg(), kBoxOk | kWarningIcon);
  }
  bool gotofile(TUIObjectCtrl* owner, uint32_t maxid, uint32_t& value) override {
    FmtArgs a;
    a.l(maxid);
    // The box edits a copy, so a cancel leaves the caller's value unchanged.
    uint32_t v = value;
    if (!_InputBox(owner, TextArg::id(kStrGotoFileTitle), TextArg::id(kStrGotoFileAsk), &a,
                   u"%l", kGotoFileDigits, 4, &v))
      return false;
    value = v;
    return true;
  }
};

}  // namespace

bool hfs_openparams_dlg(TUIObjectCtrl* owner, hfs_initparams& p) {
  hfs_dlgvalues v = hfs_dlg_values(p);
  std::vector<uint8_t> r;
  dlgrec::part(r, v.volstart);
  dlgrec::part(r, v.totalblocks);
  dlgrec::part(r, v.blocksize);
  dlgrec::part(r, v.version);
  putfork(r, v.extents);
  putfork(r, v.catalog);

  TInputField f[kFields];
  heading(f[0], u"HFS Main Params");
  number64(f[1], TextArg(u"Start Offset:"));
  number64(f[2], TextArg(u"Blocks Number:"));
  number32(f[3], TextArg(kHfsLblBlockSize), u"%l");
  // The version takes over the format and data size of the block size field; only the label
  // differs.
  f[4] = f[3];
  f[4].label = TextArg(u"FS Version:");
  heading(f[5], u"Extents File");
  // Fills fields 6 to 23, which puts the next heading at 24 and the catalog fork at 25 to 42, the
  // last index.
  forkfields(f + 6);
  heading(f[24], u"Catalog File");
  forkfields(f + 25);

  std::u16string title = u"HFS - " + text(kStrHfsOpenVolume);
  if (title.size() > 255) title.resize(255);
  // The box edits the bytes of r in place. Anything but OK returns before p is touched.
  if (_InputBoxArrEx(owner, 0, TextArg(title.c_str()), kBoxOk | kBoxCancel | kBoxUtf16, f, kFields,
                     r.data()) != cmOK)
    return false;
  size_t at = 0;
  // The types must repeat those packed above: the total blocks are read as 64 bits here, and
  // hfs_dlg_apply narrows them to 32.
  v.volstart = dlgrec::readpart<int64_t>(r, at);
  v.totalblocks = dlgrec::readpart<int64_t>(r, at);
  v.blocksize = dlgrec::readpart<uint32_t>(r, at);
  v.version = dlgrec::readpart<uint32_t>(r, at);
  v.extents = getfork(r, at);
  v.catalog = getfork(r, at);
  hfs_dlg_apply(v, p);
  return true;
}

void hfs_ui_install() {
  // Static because the installer keeps only the pointer; calling this again installs the same
  // object.
  static hfsui ui;
  hfsopenui_install(&ui);
}

}  // namespace vorn
