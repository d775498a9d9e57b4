// The ReFS open-volume box and the questions of the parameter checks.
#include "unixfs/refsdrv_ui.h"

#include <algorithm>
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

// Shows a volume's parameters for editing and puts two questions to the user for the engine.
// refs_ui_install registers one refsui object; its openparams_dlg forwards to refs_openparams_dlg,
// while its other two methods ask and translate the answer. The box works on a packed byte record:
// dlgrec::part appends the values, the box edits the bytes in place and dlgrec::readpart takes
// them out again. Appends, field descriptors and reads must therefore agree in order and width.
constexpr uint32_t kWarningIcon = 1;
// Four of the 19 fields are separators without data; the other 15 match the 15 parts of the
// record, nine of 4 bytes and six of 8, 84 bytes together.
constexpr int32_t kFields = 19;
constexpr uint16_t kStrOpenVolume = 1529, kStrDetectOrContinue = 1571,
                   kStrInvalidParams = 2126, kStrInvalidInput = 1470,
                   kStrGotoFileTitle = 2112, kStrGotoFileAsk = 2111;

std::u16string text(uint16_t id) {
  uint8_t isw = 0;
  const char16_t* t = _dlgtostrW(TextArg::id(id), &isw);
  return t ? t : u"";
}

void typed(TInputField& f, TextArg label, const char16_t* format, int32_t size) {
  f.label = label;
  f.format = TInputFormat(format);
  f.datasize = size;
}

void list(TInputField& f, TextArg label, const char16_t* items) {
  f.label = label;
  f.type = ifList;
  f.items = TListStr::text(items);
  f.datasize = 4;
}

void checkbox(TInputField& f, const char16_t* caption) {
  f.label = kLabelContinue;
  f.type = ifOptions;
  f.fieldflags = 1;
  f.items = TListStr::text(caption);
  f.count = 1;
  f.datasize = 4;
}

void separator(TInputField& f) {
  f.label = kLabelNewRow;
  f.type = ifSpace;
}

class refsui : public refs_openui {
 public:
  bool openparams_dlg(TUIObjectCtrl* owner, refs_initparams& p, uint32_t ss) override {
    return refs_openparams_dlg(owner, p, ss);
  }
  int32_t invalidparams(TUIObjectCtrl* owner) override {
    uint32_t value = 0;
    const int32_t r = DlgOptionRequest(owner, TextArg::id(kStrInvalidParams), TMsgArg(),
                                       kBoxOk | kBoxCancel, TListStr::id(kStrDetectOrContinue), 2,
                                       0, &value);
    // Tested before value, which starts at 0: a dismissed box would otherwise read as the first
    // choice, detection.
    if (r != cmOK) return kRefsAskDismissed;
    return value == 0 ? kRefsAskDetect : kRefsAskContinue;
  }
  // value changes only when the box is accepted. maxid just feeds the prompt, where 5,000,000,000
  // appears as 2,147,483,647.
  bool gotofile(TUIObjectCtrl* owner, int64_t maxid, int64_t& value) override {
    FmtArgs a;
    // The prompt's %l is a signed 32-bit number: a larger bound is shown as its largest value.
    a.l(int32_t(std::clamp<int64_t>(maxid, 0, INT32_MAX)));
    uint64_t v = uint64_t(value);
    if (!InputDechex(owner, TextArg::id(kStrGotoFileTitle), TextArg::id(kStrGotoFileAsk), &a, v))
      return false;
    value = int64_t(v);
    return true;
  }
};

}  // namespace

bool refs_openparams_dlg(TUIObjectCtrl* owner, refs_initparams& p, uint32_t ss) {
  // Kept outside the loop, so that after refused input the box comes back with what the user
  // entered, not with the values of p.
  refs_dlgvalues v = refs_dlg_values(p, ss);
  for (;;) {
    // A new record for each pass; appending to the old one would put the new values behind its 84
    // bytes, where the box does not look.
    std::vector<uint8_t> r;
    dlgrec::part(r, v.version);
    dlgrec::part(r, v.sectorsize);
    dlgrec::part(r, v.volsig);
    dlgrec::part(r, v.cluster);
    dlgrec::part(r, v.node);
    dlgrec::part(r, v.bandclusters);
    dlgrec::part(r, v.objpage);
    dlgrec::part(r, v.objmirror);
    dlgrec::part(r, v.objusemirror);
    dlgrec::part(r, v.bandpage);
    dlgrec::part(r, v.bandmirror);
    dlgrec::part(r, v.bandusemirror);
    dlgrec::part(r, v.sectors);
    dlgrec::part(r, v.start);
    dlgrec::part(r, v.startunit);

    TInputField f[kFields];
    list(f[0], TextArg(u"ReFS Version"), u"v1\tv3");
    typed(f[1], TextArg(u"Sector Size & Vol. Sign."), u"%l", 4);
    typed(f[2], kLabelContinue, u"%lX", 4);
    typed(f[3], TextArg(u"Cluster & Node Size"), u"%l", 4);
    typed(f[4], kLabelContinue, u"%l", 4);
    typed(f[5], TextArg(u"Clusters per Band:"), u"%l", 4);
    separator(f[6]);
    typed(f[7], TextArg(u"Dir. Descr. Clust. (hex)"), u"%IX", 8);
    separator(f[8]);
    typed(f[9], TextArg(u" & Mirror (hex)"), u"%IX", 8);
    checkbox(f[10], u"Use Mirror");
    typed(f[11], TextArg(u"Bands Descr. Clust. (hex)"), u"%IX", 8);
    separator(f[12]);
    typed(f[13], TextArg(u" & Mirror (hex)"), u"%IX", 8);
    checkbox(f[14], u"Use Mirror");
    typed(f[15], TextArg(u"Total Sectors Number"), u"%I", 8);
    separator(f[16]);
    typed(f[17], TextArg(u"Start Offset"), u"%I", 8);
    list(f[18], kLabelContinue, u"LBA\tbytes");

    // A named string, because TextArg is given its raw character pointer, which has to stay valid
    // while the box is open.
    std::u16string title = u"ReFS - " + text(kStrOpenVolume);
    if (_InputBoxArrEx(owner, 0, TextArg(title.c_str()), kBoxOk | kBoxCancel | kBoxUtf16, f,
                       kFields, r.data()) != cmOK)
      return false;
    // Each read moves at past its part: objpage is read at byte 24, bandpage at 44. A part added
    // or dropped here alone would shift the values after it.
    size_t at = 0;
    v.version = dlgrec::readpart<uint32_t>(r, at);
    v.sectorsize = dlgrec::readpart<uint32_t>(r, at);
    v.volsig = dlgrec::readpart<uint32_t>(r, at);
    v.cluster = dlgrec::readpart<uint32_t>(r, at);
    v.node = dlgrec::readpart<uint32_t>(r, at);
    v.bandclusters = dlgrec::readpart<uint32_t>(r, at);
    v.objpage = dlgrec::readpart<uint64_t>(r, at);
    v.objmirror = dlgrec::readpart<uint64_t>(r, at);
    v.objusemirror = dlgrec::readpart<uint32_t>(r, at);
    v.bandpage = dlgrec::readpart<uint64_t>(r, at);
    v.bandmirror = dlgrec::readpart<uint64_t>(r, at);
    v.bandusemirror = dlgrec::readpart<uint32_t>(r, at);
    v.sectors = dlgrec::readpart<int64_t>(r, at);
    v.start = dlgrec::readpart<int64_t>(r, at);
    v.startunit = dlgrec::readpart<uint32_t>(r, at);
    if (refs_dlg_apply(v, p, ss)) return true;
    _MessageBox(owner, TextArg::id(kStrInvalidInput), TMsgArg(), kBoxOk | kWarningIcon);
  }
}

void refs_ui_install() {
  // Static, so that the object outlives this call; the engine is handed its address.
  static refsui ui;
  refsopenui_install(&ui);
}

}  // namespace vorn
