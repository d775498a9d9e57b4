// The NTFS reconstruction request dialog.
#include "ntfs/ntfsmkreq_ui.h"

#include <string>
#include <vector>

#include "foundation/dlgstr.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tviews_ctrls.h"
#include "volumes/dlgrec_ui.h"

namespace vorn {
namespace {

constexpr uint16_t kStrMain = 3140, kStrAdvanced = 3142;
constexpr uint16_t kStrSelModes = 1711;  // "exclude deleted", "deleted only", "include deleted"
constexpr uint16_t kStrMftNumbers = 2139;
// Item n of the check-box list is bit n of the kCb flags, so these texts must keep the order
// kCbNoMerge (0x1) to kCbTechRecs (0x20).
constexpr uint16_t kStrBoxes[6] = {3454, 3455, 3456, 2142, 2140, 2141};
constexpr uint16_t kStrFragments = 2489;  // "Volume FS Fragments..."
constexpr int32_t kCmLess = 1125, kCmMore = 1126;
// Fields of the box.
enum : int32_t {
  // These values index the field array. Five fields carry a value: choices, selection mode, low,
  // high and boxes, and the data record follows that order.
  kFMain, kFChoices, kFLess, kFMore, kFAdvanced, kFSelMode, kFLow, kFHigh, kFBoxes, kFFragments,
  kFields
};

std::u16string str(uint16_t id) {
  uint8_t isw = 0;
  const char16_t* s = _dlgtostrW(TextArg::id(id), &isw);
  return s ? s : u"";
}

// Items separated by tabs, ended by an empty item.
std::u16string items(const uint16_t* ids, int32_t n) {
  std::u16string s;
  for (int32_t i = 0; i < n; i++) {
    if (i) s += u'\t';
    s += str(ids[i]);
  }
  // This null comes before the one c_str() supplies, so two texts a and b end up as a, tab, b,
  // null, null.
  s += u'\0';
  return s;
}

// The choices that can be taken: continue only after a break, pure with MFT records, default
// with found blocks; custom and the scan always.
uint32_t choicemask(const ntfs_mkrequest& r) {
  // Bit n enables choice n. With choices 0x12 (always, has MFT) the result is 0x8 + 0x10 + 0x2 =
  // 0x1A: pure, custom and full scan.
  uint32_t m = (1u << kReqCustom) | (1u << kReqFullScan);
  if (r.choices & kReqCanContinue) m |= 1u << kReqContinue;
  if (r.choices & kReqHasMft) m |= 1u << kReqPure;
  if (r.choices & kReqFoundBlocks) m |= 1u << kReqDefault;
  return m;
}

// Links the handler to the request and the field array. It lives on the stack of MFTRequestEx, so
// it is valid only while the box runs.
struct boxstate {
  ntfs_mkrequest* r = nullptr;
  TInputField* f = nullptr;
};

// Yields null when the field has no view or its view is not a cluster, hence the tests in the
// callers.
TCluster* cluster(const boxstate& s, int32_t field) {
  return dynamic_cast<TCluster*>(s.f[field].view);
}

// After a change: the hints, and the check boxes the choice decides.
void refresh(boxstate& s) {
  ntfs_mkrequest& r = *s.r;
  ntfs_maketree_request_prepare(r);
  // Read after the prepare call, so that a change made there to the mask is seen.
  uint32_t enabled = r.cbenabled;
  // Continuing shows the technical-records setting of the existing parameters and locks the box,
  // so the user's tick cannot differ from it.
  if (r.choice == kReqContinue) {
    r.checkboxes = (r.checkboxes & ~kCbTechRecs) | (r.t && r.t->params.techrecs ? kCbTechRecs : 0);
    enabled &= ~kCbTechRecs;
  }
  if (r.choice == kReqPure) enabled &= ~kCbExtraFound;
  // A disabled "shifted" box also loses its tick: the base mask 0x27 lacks 0x8, so the bit is
  // cleared before the cluster is set.
  if (!(enabled & kCbShifted)) r.checkboxes &= ~kCbShifted;
  if (TCluster* c = cluster(s, kFChoices)) c->setlvalue(uint32_t(r.choice));
  if (TCluster* c = cluster(s, kFBoxes)) {
    c->setlvalue(r.checkboxes);
    c->SetEnableMask(enabled | 0x80000000u);
  }
}

void handler(TDialog* dialog, TQueueEvent& ev) {
  auto* box = dynamic_cast<TInputBoxDlg*>(dialog);
  if (!box || !box->callbackdata || ev.kind != evCommand) return;
  boxstate& s = *reinterpret_cast<boxstate*>(box->callbackdata);
  ntfs_mkrequest& r = *s.r;
  if (ev.id == cmDialogShown) {
    refresh(s);
    return;
  }
  if (ev.id == kCmLess || ev.id == kCmMore) {
    dialog->ClearEvent(ev);
    ntfs_maketree_request_onselect(r, ev.id == kCmLess ? kReqEvLess : kReqEvMore);
    refresh(s);
    return;
  }
  if (ev.id != cmItemChanged) return;
  TCluster* choices = cluster(s, kFChoices);
  TCluster* boxes = cluster(s, kFBoxes);
  // The event's info holds the address of the control that changed, which tells the choice list
  // from the check boxes.
  if (choices && reinterpret_cast<intptr_t>(choices) == ev.info) {
    const int32_t picked = int32_t(choices->getlvalue());
    // Stops here when the list reports the choice already held, such as one that refresh has just
    // written back.
    if (picked == r.choice) return;
    ntfs_maketree_request_onselect(r, kReqEvChoice, picked);
    // These three choices close the box at once, custom for example with 1024 + 3 = 1027. Pure and
    // default stay open for "less", "more" and OK.
    if (picked == kReqCustom || picked == kReqContinue || picked == kReqFullScan) {
      dialog->ClearEvent(ev);
      dialog->EndModal(kReqAnsChoiceBase + picked);
      return;
    }
    refresh(s);
  } else if (boxes && reinterpret_cast<intptr_t>(boxes) == ev.info) {
    const uint32_t now = boxes->getlvalue();
    const bool listextra = r.t && r.t->req && r.t->req->list &&
                           (r.t->req->list->flags & kMftRunsReadShort);
    // Must run before r.checkboxes is overwritten, since it detects the toggle from the old value.
    // Clearing the box while the chosen list reads short runs turns the choice into custom;
    // ticking it again matches the list and leaves the choice alone.
    if (bool(now & kCbExtraFound) != bool(r.checkboxes & kCbExtraFound) &&
        bool(now & kCbExtraFound) != listextra)
      r.choice = kReqCustom;
    r.checkboxes = now;
    refresh(s);
  }
}

}  // namespace

// Builds the two pages, runs the box and turns its answer into a choice. Only OK sets accepted;
// the fragments button and the choices that close the box return theirs with accepted false.
int32_t ntfsmkrequi::MFTRequestEx(TUIObjectCtrl* owner, int32_t, uint16_t title, uint32_t,
                                  const uint16_t* texts, int32_t count, ntfs_mkrequest& r,
                                  bool& accepted) {
  accepted = false;
  if (!r.t || count <= 0) return -1;
  ntfs_volscanparams& p = r.t->params;
  const std::u16string choices = items(texts, std::min(count, kReqChoices));
  const std::u16string boxes = items(kStrBoxes, 6);

  TInputField f[kFields];
  boxstate state{&r, f};
  f[kFMain].type = ifPage;
  f[kFMain].label = TextArg::id(kStrMain);
  // Attached to the main page's field, yet it also serves the check boxes on the advanced page.
  f[kFMain].callback = handler;
  f[kFMain].callbackdata = reinterpret_cast<intptr_t>(&state);
  f[kFChoices].label = kLabelNewRow;
  f[kFChoices].type = ifOptions;
  f[kFChoices].items = TListStr::text(choices.c_str());
  f[kFChoices].enablemask = choicemask(r) | 0x80000000u;
  f[kFLess].label = kLabelNewRow;
  f[kFLess].type = ifButton;
  f[kFLess].text = TextArg::id(kStrReqLess);
  f[kFLess].command = kCmLess;
  f[kFMore].label = kLabelContinue;
  f[kFMore].type = ifButton;
  f[kFMore].text = TextArg::id(kStrReqMore);
  f[kFMore].command = kCmMore;
  f[kFAdvanced].type = ifPage;
  f[kFAdvanced].label = TextArg::id(kStrAdvanced);
  f[kFSelMode].label = kLabelNewRow;
  f[kFSelMode].type = ifList;
  f[kFSelMode].items = TListStr::id(kStrSelModes);
  f[kFLow].label = TextArg::id(kStrMftNumbers);
  f[kFLow].format = TInputFormat(u"%l");
  f[kFLow].datasize = 4;
  f[kFHigh].label = kLabelContinue;
  f[kFHigh].format = TInputFormat(u"%l");
  f[kFHigh].datasize = 4;
  f[kFBoxes].label = kLabelNewRow;
  f[kFBoxes].type = ifOptions;
  f[kFBoxes].fieldflags = kClusterCheck;
  f[kFBoxes].items = TListStr::text(boxes.c_str());
  f[kFBoxes].enablemask = r.cbenabled | 0x80000000u;
  f[kFFragments].label = kLabelNewRow;
  f[kFFragments].type = ifButton;
  f[kFFragments].text = TextArg::id(kStrFragments);
  f[kFFragments].command = kReqAnsCustom;

  // The values must be appended in field order, and the reads after the box closes must follow the
  // same order.
  std::vector<uint8_t> data;
  dlgrec::part(data, uint32_t(r.choice));
  dlgrec::part(data, uint32_t(ntfs_selmode_toitem(p.selmode)));
  dlgrec::part(data, p.lowrecno);
  dlgrec::part(data, p.highrecno);
  dlgrec::part(data, r.checkboxes);
  const int32_t answer =
      _InputBoxArrEx(owner, 0, TextArg::id(title), kBoxOk | kBoxCancel, f, kFields, data.data());
  int32_t choice = -1;
  size_t at = 0;
  // Read whatever the answer is, because it moves the position past the first value; the later
  // reads then start at the selection mode.
  const uint32_t listed = dlgrec::readpart<uint32_t>(data, at);
  if (answer == cmOK) {
    // The unsigned comparison also rejects a negative list value, which then counts as a cancel.
    choice = listed < uint32_t(kReqChoices) ? int32_t(listed) : -1;
    accepted = choice >= 0;
  } else if (answer == kReqAnsCustom) {
    choice = kReqCustom;
  } else if (answer >= kReqAnsChoiceBase && answer <= kReqAnsChoiceBase + 6) {
    choice = answer - kReqAnsChoiceBase;
    if (choice >= kReqChoices) choice = -1;
  }
  // A cancel leaves before the parameters are written below, though r keeps what the handler
  // changed.
  if (choice < 0) return -1;
  // The record is written only on a positive close; a choice button keeps what the handler set.
  if (answer == cmOK || answer == kReqAnsCustom) {
    p.selmode = ntfs_selmode_fromitem(int32_t(dlgrec::readpart<uint32_t>(data, at)));
    p.lowrecno = dlgrec::readpart<int32_t>(data, at);
    p.highrecno = dlgrec::readpart<int32_t>(data, at);
    r.checkboxes = dlgrec::readpart<uint32_t>(data, at);
  }
  // Also runs after a choice button, so ticks the handler stored reach the parameters, while the
  // selection mode and record numbers keep their earlier values.
  ntfs_mkreq_applycheckboxes(p, r.checkboxes);
  r.choice = choice;
  return choice;
}

void ntfs_mkreq_ui_install() {
  // Static, so the installed pointer stays valid after this function returns.
  static ntfsmkrequi ui;
  mkrequestui_install(&ui);
}

}  // namespace vorn
