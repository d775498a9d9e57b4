// The reconstruction dialog's check-up bar, its buttons and hints.
#include "scan/fsreconstr_ui.h"

#include <algorithm>

#include "scan/fsreconstr.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/twindows_queue.h"
#include "uwforms/uwcfg.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

// Builds and drives the check-up bar of a dialog from its command events. The handler creates the
// bar and its two buttons when the custom item asks for them; for the other events it acts on, it
// copies the record into a reconstr_checks, applies the step or option change, recomputes the
// percentages, updates the views and stores the copy back. The record's barviews link these calls:
// slot 0 is the bar, 1 the "--" button and 2 the "++" button, and null slots are skipped.
constexpr uint16_t kStrHintOk = 3770, kStrHintPureFirst = 3771, kStrHintDefaultFirst = 3772,
                   kStrHintFullScan = 3773, kStrHintOthers = 3774, kStrHintSteps = 3775,
                   kStrStartScan = 3752;
constexpr int32_t kButtonsWidth = 18;
constexpr uint32_t kItemIndex = 0x8000;  // a hint child id naming an item of a group

// Red sits in the low byte: rgb(255, 128, 128) gives 0x8080FF.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

// Percentages and button states are not carried over; they stay 0 until
// fs_reconstr_corrflags2percents fills them.
reconstr_checks checksof(const reconstrdlgrec& rec) {
  reconstr_checks c;
  c.enabled = rec.checksenabled;
  c.mask = rec.checkmask;
  c.defaults = rec.defchecks;
  c.optionmask = rec.enablemask;
  c.chosen = rec.choice;
  c.flags = rec.checks;
  c.changed = rec.checkschanged;
  return c;
}

void store(reconstrdlgrec& rec, const reconstr_checks& c) {
  rec.enablemask = c.optionmask;
  rec.choice = c.chosen;
  rec.checks = c.flags;
  rec.checkschanged = c.changed;
}

TInputField* fieldat(TDialog* d, int32_t i) {
  auto* box = dynamic_cast<TInputBoxDlg*>(d);
  return box && i >= 0 && i < box->fieldcount ? &box->fields[i] : nullptr;
}

TCluster* groupof(TDialog* d, const reconstrdlgrec& rec) {
  TInputField* f = fieldat(d, rec.groupfield);
  return f ? dynamic_cast<TCluster*>(f->view) : nullptr;
}

// The dialog up to date: option group, enabled options, buttons and bar.
void commupdate(TDialog* d, reconstrdlgrec& rec, reconstr_checks& c) {
  TCluster* group = groupof(d, rec);
  if (group) {
    if (c.chosen >= 0 && int32_t(group->getlvalue()) != c.chosen) {
      // The option is enabled before it is selected, and the mask goes to the group only
      // afterwards, so after a step down to the pure option the group has left the custom one
      // before that is disabled.
      c.optionmask |= 1u << c.chosen;
      group->setlvalue(uint32_t(c.chosen));
    }
    group->SetEnableMask(c.optionmask);
  }
  auto* bar = static_cast<TGradientFill*>(rec.barviews[0]);
  if (!bar) return;
  if (auto* down = static_cast<TView*>(rec.barviews[1])) down->Enable(c.candecrease != 0);
  if (auto* up = static_cast<TView*>(rec.barviews[2])) up->Enable(c.canincrease != 0);
  fs_reconstr_setbar(*bar, c);
  bar->_OnPaint();
}

}  // namespace

void fs_reconstr_setbar(TGradientFill& bar, const reconstr_checks& c) {
  const struct {
    int32_t stop;
    uint32_t light, dark;
  } stops[3] = {{c.percents[1], rgb(255, 255, 128), rgb(224, 224, 32)},
                {c.percents[2], rgb(128, 255, 255), rgb(32, 224, 224)},
                {c.percents[0], rgb(255, 128, 128), rgb(224, 32, 32)}};
  int32_t at = 0;
  bar.bandcount = 0;
  for (const auto& s : stops) {
    const int32_t upto = std::clamp(s.stop, 0, 100);
    TGradientBand& b = bar.bands[bar.bandcount++];
    // Bands hold widths, not stops: percentages 76, 23 and 56 give widths 23, 33 and 20. A stop
    // below an earlier one gives width 0.
    b = {s.light, s.dark, s.light, s.dark, std::max(upto - at, 0)};
    at = std::max(at, upto);
  }
}

void volman_setreconstrhints(TDialog* d, reconstrdlgrec& rec, int32_t pure, int32_t def,
                             int32_t full) {
  auto* box = dynamic_cast<TInputBoxDlg*>(d);
  if (!box) return;
  THintSet& set = box->hints;
  hints_init(&set, box, box->hintdesc ? box->hintdesc : &hints);
  TCluster* group = groupof(d, rec);
  auto option = [&](int32_t item, uint16_t text) {
    // An item of -1 or a missing group adds nothing, so the calls below may pass an option that is
    // not offered.
    if (group && item >= 0) hints_add(&set, group, kItemIndex | uint32_t(item), TextArg::id(text));
  };
  uint16_t oktext = kStrHintOk;
  if (full >= 0) {
    if (rec.firsttime) {
      option(full, kStrHintDefaultFirst);
    } else {
      if (auto* down = static_cast<TView*>(rec.barviews[1]))
        hints_add(&set, down, 0, TextArg::id(kStrHintSteps));
      option(def, kStrHintOthers);
    }
  } else if ((!rec.firsttime || pure < 0) && def >= 0) {
    option(def, kStrHintFullScan);
    if (pure < 0) oktext = kStrStartScan;
  } else if (rec.firsttime && pure >= 0) {
    option(pure, kStrHintPureFirst);
  }
  if (box->positivebutton) hints_add(&set, box->positivebutton, 0, TextArg::id(oktext));
  box->SetPopupHints(&set);
}

void fs_reconstr_request_handler(TDialog* d, TQueueEvent& ev, reconstrdlgrec& rec) {
  if (!d || ev.kind != evCommand) return;
  // The bar item: a gradient bar with "--" and "++" beside it.
  if (ev.id == cmInputBoxCustom) {
    TInputField* f = fieldat(d, int32_t(ev.info));
    if (!f || int32_t(ev.info) != rec.barfield || !rec.bar) return;
    auto* host = f->container ? f->container : d;
    const TRect r = f->rect;
    // Keeps 18 units for the buttons but at least 1 for the bar. With Left 2 and Right 60, split
    // is 42 and half is 9, so the buttons span 43 to 51 and 52 to 60, with a gap of 1 before each.
    const int32_t split = std::max(r.Left + 1, r.Right - kButtonsWidth);
    rec.barviews[0] = host->NewGradientFill(TRect{r.Left, r.Top, split, r.Bottom});
    const int32_t half = (r.Right - split) / 2;
    rec.barviews[1] = host->NewButton(TRect{split + 1, r.Top, split + half, r.Bottom},
                                      TextArg(u"--"), uint16_t(kCmdChecksDown), 0);
    rec.barviews[2] = host->NewButton(TRect{split + half + 1, r.Top, r.Right, r.Bottom},
                                      TextArg(u"++"), uint16_t(kCmdChecksUp), 0);
    return;
  }
  TCluster* group = groupof(d, rec);
  reconstr_checks c = checksof(rec);
  const int32_t id = ev.id;
  if (id == cmDialogShown) {
    if (hints.on && hints.popup) {
      auto offered = [&](int32_t o) { return (rec.enablemask & (1u << o)) ? o : -1; };
      volman_setreconstrhints(d, rec, offered(kReconPure), offered(kReconDefault),
                              offered(kReconFullScan));
    }
    // The group's own value wins over the record's choice when the dialog appears, so commupdate
    // does not move the selection.
    if (group) c.chosen = int32_t(group->getlvalue());
  } else if (id == int32_t(kCmdChecksDown) || id == int32_t(kCmdChecksUp)) {
    // A refused step still consumes the event but leaves the record and the views untouched.
    if (!(id == int32_t(kCmdChecksDown) ? fs_reconstr_stepdown(c) : fs_reconstr_stepup(c))) {
      d->ClearEvent(ev);
      return;
    }
    d->ClearEvent(ev);
  } else if (id == cmItemChanged && group && reinterpret_cast<TCluster*>(ev.info) == group) {
    if (fs_reconstr_optionchanged(c, int32_t(group->getlvalue()))) {
      // Stored before EndModal because this path skips the common update and store at the end.
      store(rec, c);
      d->ClearEvent(ev);
      d->EndModal(cmOK);
      return;
    }
  } else {
    return;
  }
  if (rec.bar && rec.barviews[0]) fs_reconstr_corrflags2percents(c);
  commupdate(d, rec, c);
  // Must follow commupdate, which may add the chosen option's bit to optionmask.
  store(rec, c);
}

}  // namespace vorn
