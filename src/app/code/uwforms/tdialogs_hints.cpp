// The popup-hint engine: a hint set's items, the balloon that shows one of them (or the " ? "
// marker) next to its control, advancing on clicks, following the focus and tab pages, the
// hint context menu and commands; and binding a set to a dialog.
#include "uwforms/tdialogs_hints.h"

#include <string>
#include <utility>

#include "foundation/dlgstr.h"
#include "uwforms/cmenus.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/twindows_popup.h"

namespace vorn {

namespace {

// Wait used when a hint follows the focus or hints_show. Clicks and commands pass 0 and force
// instead, so their answer is immediate.
constexpr int32_t kShowDelayMs = 100;
const char16_t* const kMarker = u" ? ";

// Turns a nil result into an empty string, so callers need only test empty().
std::u16string TextOf(TextArg text) {
  uint8_t wide = 0;
  const char16_t* s = _dlgtostrW(text, &wide);
  return s ? std::u16string(s) : std::u16string();
}

// "n. " before a numbered hint.
std::u16string HintNumberText(int32_t number) {
  std::u16string s;
  for (char c : std::to_string(number)) s += char16_t(c);
  return s + u". ";
}

// The negative states of current (-1 nothing, -2 marker) fail here as well, so callers can pass
// set->current or a failed hints_add result without a test of their own.
bool ValidItem(const THintSet* set, int32_t item) {
  return set && item >= 0 && item < set->count;
}

// The item controls carry their hint texts as control hints.
bool TooltipsOn(const THintSet* set) {
  return !set->desc || (set->desc->on && set->desc->popup);
}

// Gives the item's control its control hint back (show) or suppresses it while the item's
// balloon is up.
void ItemTooltip(THintSet* set, int32_t item, bool show) {
  if (!ValidItem(set, item) || !TooltipsOn(set)) return;
  THintItem& it = set->items[item];
  if (it.view) it.view->SetHintShow(int(it.childid), show);
}

// Calls fn for every view of the item's range: with the range flag every dialog view from the
// first to the last (in the dialog's order), else the first and the last view themselves.
template <class Fn>
void ForEachRangeView(const THintSet* set, const THintItem& it, Fn fn) {
  // Without a first view the item has no range, even if a last view is set.
  if (!it.firstview) return;
  auto* dlg = dynamic_cast<TDialog*>(set->owner);
  if (it.range && dlg && it.lastview) {
    // The two ends may be given in either order: found at 5 and 2, they are swapped and fn runs
    // for views 2, 3, 4 and 5. If either end is not a view of the dialog, the code falls through
    // to the two views alone.
    int32_t a = -1, b = -1;
    for (int32_t i = 0; i < dlg->ViewCount(); ++i) {
      if (dlg->View(i) == it.firstview) a = i;
      if (dlg->View(i) == it.lastview) b = i;
    }
    if (a >= 0 && b >= 0) {
      if (a > b) std::swap(a, b);
      for (int32_t i = a; i <= b; ++i) fn(static_cast<TUIObjectCtrl*>(dlg->View(i)));
      return;
    }
  }
  fn(it.firstview);
  if (it.lastview && it.lastview != it.firstview) fn(it.lastview);
}

// The tab page (and its tab control) that holds view in the owner dialog; nil when the view
// is not on a page.
TTabDialog* PageOf(const THintSet* set, const TUIObjectCtrl* view, TTabCtrl** tabs,
                   int32_t* index) {
  // The match goes through the view's altparent, which may be the page itself or the page's
  // container. tabs and index are written only on a match, so callers must preset them or test the
  // result first.
  auto* dlg = dynamic_cast<TDialog*>(set->owner);
  if (!dlg || !view || !view->altparent) return nullptr;
  const TUIObjectCtrl* layer = view->altparent;
  for (int32_t i = 0; i < dlg->ViewCount(); ++i) {
    auto* t = dynamic_cast<TTabCtrl*>(dlg->View(i));
    if (!t) continue;
    for (int32_t k = 0; k < t->PageCount(); ++k) {
      TTabDialog* p = t->Page(k);
      if (p == layer || (p->container && p->container == layer)) {
        if (tabs) *tabs = t;
        if (index) *index = k;
        return p;
      }
    }
  }
  return nullptr;
}

// The balloon's contents and placement for the current item or the marker.
void hints_track(THintSet* set) {
  // Reads its whole input from the set: current, delay and force must be stored before the call,
  // as hints_activate_popup does.
  if (!set->popup || !set->owner) return;
  std::u16string text;
  TRectF rect;
  HostObj anchor = nullptr;
  // The marker has no anchor control. It points at a one-pixel square in the owner's top right
  // corner: a client width of 400 gives left 399, right 400, top 0, bottom 1.
  if (set->current == -2) {
    TRectF client;
    set->owner->UIGetClientRect(client);
    rect = TRectF{client.Width() - 1, 0, client.Width(), 1};
    text = kMarker;
  } else if (ValidItem(set, set->current)) {
    const THintItem& it = set->items[set->current];
    text = TextOf(it.text);
    // An item without text shows the marker, but still placed at its own control. The number and
    // the common text are added only in sets of two or more hints; with ordinal 0, the item at
    // index 2 starts with "3. ".
    if (text.empty()) {
      text = kMarker;
    } else if (set->count > 1) {
      if (!set->stepmode)
        text = HintNumberText(it.ordinal > 0 ? it.ordinal : set->current + 1) + text;
      std::u16string common = TextOf(set->common);
      // A line feed: the toolkit draws a carriage return as a space.
      if (!common.empty()) text += u"\n(" + common + u")";
    }
    float w = 0, h = 0;
    HintControlSize(it.control, w, h);
    rect = TRectF{0, 0, w, h};
    // An offset narrows the target from the full width to a one-pixel column: ofsx 10 gives left
    // 9, right 10. Zero keeps the full width.
    if (it.ofsx) {
      rect.Left = float(it.ofsx - 1);
      rect.Right = float(it.ofsx);
    }
    // ofsy 10 gives top 10, bottom 11. With alignbottom, a control 30 high and ofsy -5 give top
    // 25. At ofsy 0 the full height stays and alignbottom has no effect.
    if (it.ofsy) {
      const float y = it.alignbottom ? h + float(it.ofsy) : float(it.ofsy);
      rect.Top = y;
      rect.Bottom = y + 1;
    }
    // Both edges move together, so the target keeps its size. hints_activateex drops this shift
    // when it moves to another item.
    if (set->ofsflag) {
      rect.Left += float(set->ofsx);
      rect.Right += float(set->ofsx);
      rect.Top += float(set->ofsy);
      rect.Bottom += float(set->ofsy);
    }
    anchor = it.control;
  } else {
    return;
  }
  set->popup->Activate(set->delay, set->force, false, text, rect, anchor);
}

// A click while current is -1 is ignored, because hints_activatenext would take it as a start from
// the first item. On the marker (-2) that restart is wanted.
void hints_onclick(THintSet* set, bool right, TPointF pos) {
  if (right) {
    CtxMenu(set, int32_t(pos.x), int32_t(pos.y));
    return;
  }
  if (set->current != -1) hints_activatenext(set);
}

}  // namespace

// ---- Sets and items ----

void hints_clear(THintSet* set) {
  if (!set) return;
  // Must be worked out before the reset below wipes collapsed and desc. Only a collapse with step
  // 1, or without a description, needs carrying over; with step 2 hints_init finds the collapse in
  // the description itself.
  const bool remc = set->collapsed && (!set->desc || set->desc->step == 1);
  delete set->popup;  // the set owns its balloon
  *set = THintSet{};
  set->remcollapsed = remc;
}

void hints_init(THintSet* set, TUIObjectCtrl* window, THintDesc* desc) {
  if (!set) return;
  // The set must already be constructed, since its popup pointer is deleted here. Everything but
  // remcollapsed is lost, including items, so hints_add comes after this call.
  const bool remc = set->remcollapsed;
  delete set->popup;
  *set = THintSet{};
  set->remcollapsed = remc;
  set->owner = window;
  set->desc = desc;
  if (desc) set->common = desc->common;
  // No description counts as step 1. Step 1 starts collapsed only if the previous run ended so,
  // step 2 starts collapsed, and step 0 leaves the set inactive.
  const uint8_t state = desc ? desc->step : 1;
  set->collapsed = state == 1 ? remc : state == 2;
  set->active = state != 0;
  set->remembered = 0;
  set->current = -1;  // nothing shown
  set->delay = 0;
}

void hints_initex(THintSet* set, TUIObjectCtrl* window, THintDesc* desc, bool keep,
                  bool stepmode) {
  if (!set) return;
  // Rebuilds the set in place, keeping the balloon, when no item is on display. Items are emptied
  // and must be added again. In the other case a full hints_init runs.
  if (keep && (set->current == -1 || set->current == -2) && set->count > 0) {
    set->owner = window;
    set->desc = desc;
    set->common = desc ? desc->common : TextArg();
    set->active = !desc || (desc->on && desc->step);
    // Only the state changes here; the marker appears when hints_resume next tracks it, since
    // hints_activateex does nothing for a -2 that is already current.
    if (set->active && set->current == -1) set->current = -2;  // marked, nothing displayed
    set->remembered = -1;
    for (THintItem& it : set->items) it = THintItem{};
    set->count = 0;
  } else {
    // Clearing first lets remcollapsed reflect the present state; hints_init alone would carry
    // over the older value.
    if (keep) hints_clear(set);
    hints_init(set, window, desc);
  }
  set->stepmode = stepmode;
}

int32_t hints_add(THintSet* set, TUIObjectCtrl* view, uint32_t childid, TextArg text) {
  // The result is the new item's index, or -1 when the set is full or no control is found. A
  // failed call leaves count unchanged.
  if (!set || !view || set->count >= kMaxHintItems) return -1;
  TUIObjectCtrl* v = view;
  uint32_t part = childid;
  // Resolves childid to a view and a part. An id from 65536 up means the view itself, and one with
  // the tool-button bit is passed on unchanged. Other ids are looked up among the window's
  // children: if 1001 is a plain child, the item gets that child with part 0; if it is a tool bar,
  // part stays 1001.
  if (childid >= 65536) {
    part = 0;
  } else if (!(childid & kHintToolButton)) {
    auto* w = dynamic_cast<TWindow*>(view);
    if (w && w->uiobj) {
      if (TUIObjectCtrl* c = w->GetChildById(int32_t(childid))) {
        v = c;
        // A tool bar finds its button by the command; any other child is the control itself.
        if (!dynamic_cast<TToolBarCtrl*>(c)) part = 0;
      }
    }
  }
  // The control is fetched now and kept, so the window's controls must exist before hints are
  // added.
  HostObj control = v->GetUIControl(int(part));
  if (!control) return -1;
  THintItem& it = set->items[set->count];
  it = THintItem{};
  it.view = v;
  it.childid = part;
  it.control = control;
  it.text = text;
  return set->count++;
}

void hints_itemassignitems(THintSet* set, int32_t index, TUIObjectCtrl* firstview,
                           bool rangeflag, TUIObjectCtrl* lastview) {
  if (!ValidItem(set, index)) return;
  THintItem& it = set->items[index];
  it.firstview = firstview;
  it.range = rangeflag;
  it.lastview = lastview;
}

void hints_itemassign_cboxitems(THintSet* set, int32_t index) {
  if (!ValidItem(set, index)) return;
}

// ---- Showing ----

void hints_activate_popup(THintSet* set, int32_t item, int32_t delay, bool force) {
  if (!set) return;
  // The low-level step: it changes state and balloon only, so callers must handle control hints
  // and tab pages themselves. Hiding keeps the balloon object for reuse.
  if (item == -1) {
    set->delay = 0;
    set->force = true;
    set->current = -1;
    if (set->popup) set->popup->HideSilent();
    return;
  }
  set->current = item;
  set->delay = delay;
  set->force = force;
  hints_track(set);
}

void hints_activateex(THintSet* set, int32_t item, int32_t delay, bool force, bool switchpage) {
  if (!set || set->count == 0 || !set->owner) return;
  if (!set->popup) {
    set->popup = new TPopupControl(set->owner, true, false);  // freed by hints_clear
    // The callback holds the set's address, so the set must not be moved or copied elsewhere while
    // its balloon exists.
    set->popup->SetOnClick(
        [set](TPopupControl*, bool right, TPointF pos) { hints_onclick(set, right, pos); });
  }
  // An index past the end hides the hints, just like -1.
  if (item >= set->count) item = -1;
  // The item being left gets its control hint back before current changes, as its index is lost
  // afterwards.
  if (item != set->current) ItemTooltip(set, set->current, true);
  if (item == -2) {
    if (set->current != -2) hints_activate_popup(set, -2, delay, force);
    return;
  }
  if (item < 0) {
    if (set->current != -1) hints_activate_popup(set, -1, 0, true);
    return;
  }
  // Repeating the current item does not restart the balloon, so focus moving inside one control
  // causes no flicker; hints_resume is the way to show it again.
  if (item == set->current) return;
  ItemTooltip(set, item, false);
  // A valid item fails this test only if its view lies on an unselected tab page, so altparent is
  // not null below. The page is selected before the balloon is placed.
  if (!hints_isitemlayeractive(set, item)) {
    if (!switchpage) return;
    TUIObjectCtrl* layer = set->items[item].view->altparent;
    AfxSendCommandToWnd(set->owner, cmSelectPage, reinterpret_cast<intptr_t>(layer));
  }
  // Showing an item ends the collapsed state, also in the caller's description, where step 2
  // becomes 1 and so moves the menu's check mark.
  set->ofsflag = false;
  set->collapsed = false;
  if (set->desc && set->desc->step == 2) set->desc->step = 1;
  hints_activate_popup(set, item, delay, force);
}

void hints_activate(THintSet* set, int32_t item) {
  hints_activateex(set, item, kShowDelayMs, false, true);
}

void hints_show(THintSet* set, bool on) {
  if (!set || set->count == 0) return;
  if (on) {
    if (set->collapsed || set->remembered == -2)
      hints_activate(set, -2);
    else if (ValidItem(set, set->remembered))
      hints_activate(set, set->remembered);
    else
      hints_activate(set, 0);
    return;
  }
  // Lets a later hints_show(set, true) return to the same place: item 2 comes back as item 2, the
  // marker as the marker, and -1 starts at the first item.
  set->remembered = set->current;
  ItemTooltip(set, set->current, true);
  hints_activate_popup(set, -1, 0, true);
}

void hints_collapse(THintSet* set) {
  if (!set || set->count == 0) return;
  // remembered is set to -2 too, so neither hints_show nor a tab page change brings an item back
  // by itself. The description's step is left to hints_oncommand.
  set->collapsed = true;
  set->remembered = -2;
  hints_activateex(set, -2, 0, true, false);
}

void hints_suspend(THintSet* set) {
  // current stays as it is, which is what lets hints_resume show the same hint again.
  if (set && set->popup) set->popup->HideSilent();
}

void hints_resume(THintSet* set) {
  if (!set || !set->popup || !set->active) return;
  // If the item's page was left meanwhile, the marker stands in and the item is remembered, so
  // hints_ontabpageselected can restore it.
  if (ValidItem(set, set->current) && !hints_isitemlayeractive(set, set->current)) {
    set->remembered = set->current;
    ItemTooltip(set, set->current, true);
    set->current = -2;
  }
  if (set->current == -2 || ValidItem(set, set->current)) {
    set->force = true;
    hints_track(set);
  }
}

void hints_activatenext(THintSet* set) {
  if (!set || set->count == 0) return;
  // With three items, current 2 gives 3 and collapses; -1 and -2 both give 0.
  const int32_t next = set->current < 0 ? 0 : set->current + 1;
  if (next >= set->count) {
    hints_collapse(set);
    return;
  }
  THintItem& it = set->items[next];
  if (it.view && it.view->ViewEnabled() && HintControlCanFocus(it.control)) {
    // Without this flag the focus change could reach hints_onactivatewnd, which would pick an item
    // by itself, with the delay, before the call below.
    set->focusing = true;
    HintControlFocus(it.control);
    set->focusing = false;
  }
  hints_activateex(set, next, 0, true, true);
}

// ---- Commands, menu, focus, pages, idle ----

bool hints_oncommand(THintSet* set, int32_t command) {
  if (!set || !set->desc) return false;
  THintDesc* d = set->desc;
  if (command == kCmdHintsShow || command == kCmdHintsCollapse) {
    set->active = true;
    // Both commands toggle on the current step, not on which of them came: step 2 opens the first
    // item, steps 0 and 1 collapse to the marker.
    if (d->step == 2) {
      d->step = 1;
      set->collapsed = false;
      set->remembered = -1;
      hints_activateex(set, 0, 0, true, true);
    } else {
      d->step = 2;
      hints_collapse(set);
    }
    return true;
  }
  if (command == kCmdHintsOff) {
    // With active false hints_resume does nothing, so idle calls cannot bring the balloon back.
    // Step 0 also keeps TDialog::SetPopupHints from binding the set.
    set->active = false;
    d->step = 0;
    ItemTooltip(set, set->current, true);
    hints_activate_popup(set, -1, 0, true);
    return true;
  }
  return false;
}

void CtxMenu(THintSet* set, int32_t x, int32_t y) {
  if (!set || !set->desc || !set->desc->menu || !set->popup || !set->owner) return;
  const THintDesc* d = set->desc;
  TMenuControl* m = CreatePopupMenu();
  if (!m) return;
  // The nil test matters because NewMenuItem turns a nil caption into a separator.
  if (!d->showcaption.isNil() && NewMenuItem(m, d->showcaption, kCmdHintsShow))
    CheckMenuItem(m, uint32_t(kCmdHintsShow), d->step == 1);
  if (!d->collapsecaption.isNil() && NewMenuItem(m, d->collapsecaption, kCmdHintsCollapse))
    CheckMenuItem(m, uint32_t(kCmdHintsCollapse), d->step == 2);
  if (m->menu.items.empty()) {
    DestroyMenu(m);
    return;
  }
  TPointF p{float(x), float(y)};
  // The click position is relative to the balloon, while the menu is placed in screen coordinates.
  if (set->popup->container) UIObjClientToScreen(set->popup->container, p);
  ExecPopupMenu(set->owner, fpt2int(p.x), fpt2int(p.y), 0, 0, m);
}

void hints_onactivatewnd(TUIObjectCtrl*, THintSet* set, HostObj control) {
  if (!set || set->focusing || !control) return;
  // The first matching item wins, so the order of hints_add decides where ranges overlap.
  for (int32_t i = 0; i < set->count; ++i) {
    const THintItem& it = set->items[i];
    bool hit = HintControlContains(it.control, control);
    if (!hit)
      ForEachRangeView(set, it, [&](TUIObjectCtrl* v) {
        if (!hit && v && (HintControlContains(v->uiobj, control) ||
                          HintControlContains(v->GetUIControl(0), control)))
          hit = true;
      });
    if (hit) {
      hints_activate(set, i);
      return;
    }
  }
}

void hints_ontabpageselected(THintSet* set) {
  if (!set || !set->popup || set->count == 0) return;
  // A balloon still waiting out its delay counts as shown, or it could open over the wrong page.
  const bool shown = set->popup->Visible() || set->popup->armed;
  // Example: item 1 sits on page 0. Selecting page 1 gives current -2 and remembered 1; going back
  // to page 0 meets the second branch and shows item 1 again. A collapsed set stays at the marker.
  if (shown && ValidItem(set, set->current) && !hints_isitemlayeractive(set, set->current)) {
    set->remembered = set->current;
    ItemTooltip(set, set->current, true);
    hints_activate_popup(set, -2, 0, true);
  } else if (set->current == -2 && !set->collapsed && ValidItem(set, set->remembered) &&
             hints_isitemlayeractive(set, set->remembered)) {
    hints_activateex(set, set->remembered, 0, true, false);
  }
}

void hints_onidle(THintSet* set) {
  if (!set || !set->popup) return;
  TPopupControl* p = set->popup;
  if (!p->IsParentAvailable() || (set->hidewheninactive && !p->IsParentActive())) {
    hints_suspend(set);
    return;
  }
  TUIObjectCtrl* o = set->owner;
  // Resuming only a hidden or displaced balloon keeps idle calls from activating it over and over.
  if (o && o->uiobj && o->isform && o->ViewEnabled() && (!p->Visible() || p->PlacementChanged(false)) &&
      p->IsParentActive())
    hints_resume(set);
}

bool hints_isitemlayeractive(THintSet* set, int32_t item) {
  if (!ValidItem(set, item)) return false;
  TTabCtrl* tabs = nullptr;
  int32_t index = -1;
  // A view that is on no tab page counts as active.
  if (!PageOf(set, set->items[item].view, &tabs, &index)) return true;
  return tabs->GetCurSel() == index;
}

bool hints_IsParentAvailable(THintSet* set) {
  return set && set->popup && set->popup->IsParentAvailable();
}

// ---- Binding to a dialog ----

void hints_settooltips(THintSet* set) {
  if (!set || (set->desc && !set->desc->on)) return;
  const bool texts = !set->desc || set->desc->popup;
  for (int32_t i = 0; i < set->count; ++i) {
    const THintItem& it = set->items[i];
    const std::u16string text = texts ? TextOf(it.text) : std::u16string();
    auto apply = [&](TUIObjectCtrl* v, int part) {
      if (!v) return;
      // Text is also empty when the description's popup flag is off, so that setting suppresses
      // the control hints here.
      if (text.empty())
        v->SetHintShow(part, false);
      else
        v->SetHint(part, text.c_str(), 0);
    };
    apply(it.view, int(it.childid));
    ForEachRangeView(set, it, [&](TUIObjectCtrl* v) { apply(v, 0); });
  }
}

void TDialog::SetPopupHints(THintSet* set) {
  // The old items must be unregistered before hints_clear wipes them. Binding the same set again
  // skips this and keeps its state.
  if (hintset && set != hintset) {
    THintSet* old = hintset;
    for (int32_t i = 0; i < old->count; ++i) {
      const THintItem& it = old->items[i];
      if (it.view) it.view->SetEnterNotifiedParentEx(this, int(it.childid), false);
      ForEachRangeView(old, it, [&](TUIObjectCtrl* v) {
        if (v) v->SetEnterNotifiedParentEx(this, 0, false);
      });
    }
    hints_clear(old);
  }
  hintset = nullptr;
  if (!set || (set->desc && set->desc->step == 0)) return;
  hintset = set;
  if (set->active && set->current == -2 && !set->collapsed) hints_suspend(set);
  // Focus notifications are registered only once the window exists; the binding and the control
  // hints are set either way.
  if (uiobj) {
    // Deactivation suspends the hints; focus entry makes them follow the focus.
    eventer = evexit = true;
    for (int32_t i = 0; i < set->count; ++i) {
      const THintItem& it = set->items[i];
      if (it.view) it.view->SetEnterNotifiedParentEx(this, int(it.childid), true);
      ForEachRangeView(set, it, [&](TUIObjectCtrl* v) {
        if (v) v->SetEnterNotifiedParentEx(this, 0, true);
      });
    }
  }
  hints_settooltips(set);
}

}  // namespace vorn
