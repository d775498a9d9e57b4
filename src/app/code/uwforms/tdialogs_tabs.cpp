// The composite controls' toolkit-free half: pages and their commands, the tool bar's value
// and click rules, and the check-box list's record.
#include "uwforms/tdialogs_tabs.h"

#include <algorithm>

#include "foundation/dlgstr.h"

namespace vorn {

// ---- Tab pages ----

TTabDialog::TTabDialog(const TRect& rect, TDialog* parentdlg) : TDialog(rect, TextArg(), kEmbedded) {
  // A null parent is tolerated: events are then dropped, InsertView returns null and the record
  // methods copy nothing.
  parentdialog = parentdlg;
  parent = parentdlg;
}

TTabDialog::~TTabDialog() = default;

// The parent receives the same event object, so when it clears the event the page's caller sees it
// as consumed.
void TTabDialog::HandleEvent(TQueueEvent& event) {
  if (parentdialog) parentdialog->HandleEvent(event);
}

TView* TTabDialog::InsertView(TView* view) {
  if (!parentdialog) return nullptr;
  int32_t index;
  if (!parentdialog->InsertViewEx(view, index)) return nullptr;
  view->altparent = container ? container : this;
  // A page knows its views just as a start and a count: firstview 3 with pageviews 2 means parent
  // views 3 and 4. Insert all views of one page before any other view goes into the parent, or the
  // range will cover the wrong ones.
  if (firstview < 0) firstview = index;
  ++pageviews;
  return view;
}

// Packs the views' data back to back in insertion order. Sizes 4, 0 and 8 put data at offsets 0
// and 4, and the view of size 0 is skipped. SetData walks the same way, so the two must change
// together.
void TTabDialog::GetData(void* rec) {
  if (!parentdialog || firstview < 0) return;
  auto* p = static_cast<uint8_t*>(rec);
  for (int32_t i = firstview; i < firstview + pageviews; ++i) {
    TView* v = parentdialog->View(i);
    if (!v) break;
    if (const int32_t n = v->DataSize()) {
      v->GetData(p);
      p += n;
    }
  }
}

void TTabDialog::SetData(const void* rec) {
  if (!parentdialog || firstview < 0) return;
  auto* p = static_cast<const uint8_t*>(rec);
  for (int32_t i = firstview; i < firstview + pageviews; ++i) {
    TView* v = parentdialog->View(i);
    if (!v) break;
    if (const int32_t n = v->DataSize()) {
      v->SetData(p);
      p += n;
    }
  }
}

int32_t TTabDialog::DataSize() { return RecordSize(); }

// ---- Tab control ----

TTabCtrl::TTabCtrl(TUIObjectCtrl* owner, const TRect& rect, TListStr t, uint32_t flags)
    : TView(owner, rect), titles(t), widetitles((flags & 8) != 0) {}

TTabCtrl::~TTabCtrl() {
  // The control's window goes while the pages still exist, so teardown slots it raises can still
  // reach them.
  if (uiobj) DestroyWindow();
  DestroyPages();
}

void TTabCtrl::DestroyPages() {
  for (int32_t i = pagecount - 1; i >= 0; --i) pages[size_t(i)].reset();
  pagecount = 0;
}

// The page is taken by value, so a refused page is destroyed on return.
bool TTabCtrl::AddTab(std::unique_ptr<TTabDialog> page) {
  if (!page || pagecount >= kMaxPages) return false;
  pages[size_t(pagecount++)] = std::move(page);
  return true;
}

// The result is a borrowed pointer, valid as long as the control keeps the page.
TTabDialog* TTabCtrl::AddTab(TDialog* parentdlg, const TRect& pagerect) {
  auto page = std::make_unique<TTabDialog>(pagerect, parentdlg);
  TTabDialog* p = page.get();
  return AddTab(std::move(page)) ? p : nullptr;
}

void TTabCtrl::ShowPage(int32_t index) {
  // A page index outside the pages is a caller's mistake; it changes nothing.
  if (index < 0 || index >= pagecount) return;
  // Set before UISelect, so a UIOnChange raised by that call finds index equal to cursel and
  // returns. ShowPage itself sends no cmPageSelected; the callers that need it do.
  cursel = index;
  for (int32_t i = 0; i < pagecount; ++i) pages[size_t(i)]->visible = i == index;
  UISelect(index);
}

void TTabCtrl::SelectPage(int32_t index) { ShowPage(index); }

void TTabCtrl::UIOnChange(int32_t index) {
  if (index < 0 || index >= pagecount || index == cursel) return;
  ShowPage(index);
  UICommandToParent(cmPageSelected, index);
}

// A nonzero result means the command was taken, and TDialog::HandleEvent stops at the first child
// that gives one. Page selection therefore returns the index plus one, so page 0 gives 1.
int32_t TTabCtrl::OnCommand(int32_t id, intptr_t info) {
  if (id == cmSelectPage) {
    for (int32_t i = 0; i < pagecount; ++i) {
      TTabDialog* p = pages[size_t(i)].get();
      if (reinterpret_cast<intptr_t>(p) == info ||
          (p->container && reinterpret_cast<intptr_t>(p->container) == info)) {
        // Selecting the current page again counts as handled but sends no notification.
        if (i != cursel) {
          SelectPage(i);
          UICommandToParent(cmPageSelected, i);
        }
        return i + 1;
      }
    }
    return 0;
  }
  if (id == cmNextPage && pagecount > 0) {
    // Wraps round: with 3 pages, page 2 is followed by (2 + 1) % 3 = 0. The pagecount test above
    // keeps the modulo from dividing by zero.
    SelectPage((cursel + 1) % pagecount);
    UICommandToParent(cmPageSelected, cursel);
    return 1;
  }
  return TUIObjectCtrl::OnCommand(id, info);
}

void TTabCtrl::OnCreateParentCtrl() {
  TView::OnCreateParentCtrl();
  // Applies a page chosen before the toolkit control existed.
  ShowPage(cursel);
}

void TTabCtrl::OnEnableParentCtrl(bool enable) { Enable(enable); }

// ---- Tool bars ----

void ToolButtonsFromBytes(const uint8_t* b, int32_t count, std::vector<TToolButtonDesc>& out) {
  // Builds the number byte by byte, since the fields at offsets 9 and 13 are unaligned and the
  // result must not depend on the host's byte order.
  auto le32 = [](const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  };
  out.clear();
  // The input must hold count * 17 bytes. The offsets 0, 4, 8, 9 and 13 follow the field order of
  // TToolButtonDesc, which the braces rely on.
  for (int32_t i = 0; i < count; ++i, b += 17)
    out.push_back({le32(b), le32(b + 4), b[8], le32(b + 9), le32(b + 13)});
}

// States 0 and 1 are their own values; state 2 becomes 0x10001 unless plain is set.
// ToolClusterState maps everything above 1 back to 2, so the value survives a round trip.
uint32_t ToolClusterValue(int32_t state, bool plain) {
  if (plain) return uint32_t(state);
  return state == 2 ? 0x10001u : uint32_t(state);
}

int32_t ToolClusterState(uint32_t value, bool plain) {
  if (plain) return value > 2 ? 2 : int32_t(value);
  return value > 1 ? 2 : int32_t(value);
}

TToolBarCtrl::TToolBarCtrl(TUIObjectCtrl* owner, const TRect& rect, int32_t imgs, int32_t n,
                           TListStr caps, const TToolButtonDesc* d, const TextArg* tips)
    : TView(owner, rect), count(std::clamp(n, 0, kMaxDescs)), captions(caps), images(imgs) {
  // Count is already clamped here, and d must hold at least that many entries. Without d, the
  // resize below fills in default entries, whose command 0 makes them separators.
  if (d) descs.assign(d, d + count);
  descs.resize(size_t(count));
  tooltips.resize(size_t(count));
  if (tips)
    for (int32_t i = 0; i < count; ++i) tooltips[size_t(i)] = tips[i];
  pressed.assign(size_t(count), false);
  stayspressed.assign(size_t(count), false);
  buttons.assign(size_t(count), nullptr);
}

// Finds the first match, so when two buttons share a command the later one is not reached.
int32_t TToolBarCtrl::indexOf(int32_t command) const {
  for (int32_t i = 0; i < count; ++i)
    if (descs[size_t(i)].command == command) return i;
  return -1;
}

std::u16string TToolBarCtrl::captionOf(int32_t index) const {
  // In a tool cluster index is a state, and its description names the caption item. The index is
  // not checked here.
  const int32_t item = toolcluster ? descs[size_t(index)].item : index;
  uint8_t isw = 0;
  const char16_t* s = _dlgliststrW(captions, item, &isw);
  return s ? std::u16string(s) : std::u16string();
}

void TToolBarCtrl::EnableCommand(int32_t command, bool enable) {
  const int32_t i = indexOf(command);
  // The mask has 32 bits, and a shift by 32 or more would be undefined, so buttons from index 32
  // on are left unchanged.
  if (i < 0 || i >= 32) return;
  if (enable)
    enablemask |= 1u << i;
  else
    enablemask &= ~(1u << i);
  UIApplyButton(i);
}

void TToolBarCtrl::CheckCommand(int32_t command, bool checked) {
  const int32_t i = indexOf(command);
  if (i < 0) return;
  if (!togglemode) stayspressed[size_t(i)] = true;
  pressed[size_t(i)] = checked;
  UIApplyButton(i);
}

void TToolBarCtrl::SetEnableMask(uint32_t mask) {
  enablemask = mask;
  for (int32_t i = 0; i < count; ++i) UIApplyButton(i);
}

void TToolBarCtrl::SetShowMask(uint32_t mask) {
  showmask = mask;
  for (int32_t i = 0; i < count; ++i) UIApplyButton(i);
}

void TToolBarCtrl::SetCommandIcon(int32_t command, int32_t image) {
  const int32_t i = indexOf(command);
  if (i < 0) return;
  descs[size_t(i)].image = image;
  UIApplyButton(i);
}

// The value has three forms: the cluster's state, a bit mask in toggle mode, or the index of the
// first pressed button that has a command. With buttons 0 and 3 pressed, toggle mode gives 1 + 8 =
// 9 and the plain bar gives 0 if button 0 has a command. No such button gives 0xFFFFFFFF.
uint32_t TToolBarCtrl::getlvalue() const {
  if (toolcluster) return ToolClusterValue(state, plainvalue);
  if (togglemode) {
    uint32_t m = 0;
    for (int32_t i = 0; i < count && i < 32; ++i)
      if (pressed[size_t(i)]) m |= 1u << i;
    return m;
  }
  for (int32_t i = 0; i < count; ++i)
    if (pressed[size_t(i)] && descs[size_t(i)].command) return uint32_t(i);
  return uint32_t(-1);
}

void TToolBarCtrl::setlvalue(uint32_t value) {
  if (toolcluster) {
    state = ToolClusterState(value, plainvalue);
    UIApplyButton(0);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    // The i < 32 test guards the shift. Outside toggle mode 0xFFFFFFFF matches no index and so
    // releases every button.
    pressed[size_t(i)] = togglemode ? (i < 32 && (value >> i & 1u)) : uint32_t(i) == value;
    UIApplyButton(i);
  }
}

void TToolBarCtrl::UIOnButtonClick(int32_t index) {
  if (index < 0 || index >= count || !ViewEnabled()) return;
  if (toolcluster) {
    const int32_t states = std::max(1, count);
    // The descriptions of a cluster are its states, not separate buttons: with 3 of them, clicks
    // go 0, 1, 2, 0. Button 0 is the one redrawn.
    state = (state + 1) % states;
    UIApplyButton(0);
    SendCommandToParent(cmItemChanged, state);
    return;
  }
  // The flip comes before the command is posted, so the receiver reads the new state.
  if (togglemode && !stayspressed[size_t(index)]) {
    pressed[size_t(index)] = !pressed[size_t(index)];
    UIApplyButton(index);
  }
  if (const int32_t cmd = descs[size_t(index)].command) PostCommandToParent(cmd, 0);
}

// ---- Check-box list ----

TListBoxEx::TListBoxEx(TUIObjectCtrl* owner, const TRect& rect, TListStr it, int32_t n,
                       uint32_t flags)
    : TListViewer(owner, rect, 0, (flags & kNoChecks) ? 0u : uint32_t(lvfCheckBoxes)),
      items(it),
      count(dlgliststrcount(it, n)),
      utf16((flags & kUtf16) != 0),
      checks((flags & kNoChecks) == 0),
      initcount(count) {
  // Whether this array is empty decides the record format and where Checked looks, so clearing or
  // filling it changes both.
  if (count > 0) states.assign(size_t(count), 0);
}

TListBoxEx::~TListBoxEx() = default;

void TListBoxEx::OnParentEvent(TQueueEvent& event) {
  // The event is not cleared, because the other children must see cmDialogShown too.
  if (event.kind == evCommand && event.id == cmDialogShown) SetRange(initcount);
}

int32_t TListBoxEx::DataSize() {
  if (states.empty()) return 4;
  // Rounds up to a multiple of 4: 4 items take 4 bytes, 5 items take 8. GetData writes count bytes
  // and leaves the padding as it was.
  return (count + 3) / 4 * 4;
}

void TListBoxEx::SetData(const void* part) {
  if (states.empty()) {
    const int32_t item = ReadPart<int32_t>(part);
    if (item >= 0 && item < Range()) FocusItem(item, true);
    return;
  }
  const auto* b = static_cast<const uint8_t*>(part);
  for (int32_t i = 0; i < count; ++i) {
    // Record byte 0 becomes state 1 and byte 1 becomes state 2; GetData reverses this and writes
    // an unset item as 0.
    states[size_t(i)] = uint8_t(b[i] + 1);
    TListViewer::SetItemState(i, states[size_t(i)] == 2 ? 2u : 0u, 2);
  }
}

void TListBoxEx::GetData(void* part) {
  if (states.empty()) {
    WritePart<int32_t>(part, getlvalue());
    return;
  }
  auto* b = static_cast<uint8_t*>(part);
  for (int32_t i = 0; i < count; ++i) b[i] = states[size_t(i)] == 2 ? 1 : 0;
}

bool TListBoxEx::Checked(int32_t item) const {
  if (item < 0 || item >= count) return false;
  if (!states.empty()) return states[size_t(item)] == 2;
  // Without the array the control is asked. The state image index sits in bits 12 to 15, so 0x2000
  // shifted down gives 2, the ticked image.
  return (UIGetItemState(item, LVIS_STATEIMAGEMASK) >> 12) == 2;
}

void TListBoxEx::SetList(TListStr it, int32_t n, uint32_t flags) {
  items = it;
  utf16 = (flags & kUtf16) != 0;
  checks = (flags & kNoChecks) == 0;
  checkboxes = checks;
  count = dlgliststrcount(it, n);
  // Drops the check states, so from here on the record is the 4-byte item index and Checked asks
  // the control.
  states.clear();
  SetRange(count);
}

// Takes the state before the click and sets the opposite: waschecked 0 stores 2, ticked. When the
// platform made the change the box already shows it, so the control is not set again.
void TListBoxEx::HandleItemCheck(int32_t item, int32_t waschecked, bool fromplatform) {
  if (item < 0 || item >= count) return;
  const bool was = waschecked == 2 ? Checked(item) : waschecked != 0;
  if (!states.empty()) {
    // Stored before the parent is told, so a handler that calls Checked gets the new state.
    states[size_t(item)] = was ? 1 : 2;
    if (!fromplatform) TListViewer::SetItemState(item, was ? 0u : 2u, 2);
    SendCommandToParent(cmItemChanged, item);
    return;
  }
  if (!fromplatform) TListViewer::SetItemState(item, was ? 0u : 2u, 2);
  SendCommandToParent((fromplatform || !checks) ? cmItemChanged : cmCheckToggled, item);
}

void TListBoxEx::SetItemStateEx(int32_t item, uint32_t state, uint32_t mask) {
  TListViewer::SetItemState(item, state, mask);
  // The array follows when mask covers bit 2; other state changes leave the ticks alone.
  if (item >= 0 && item < int32_t(states.size()) && (mask & 2))
    states[size_t(item)] = (state & 2) ? 2 : 1;
}

void TListBoxEx::OnItemChecked(int32_t item, int32_t action) {
  // The platform toggled the box itself; action 0 means it is now ticked.
  HandleItemCheck(item, action == 0 ? 0 : 1, true);
}

void TListBoxEx::OnCheckItem(int32_t item, int32_t) { HandleItemCheck(item, 2, false); }

bool TListBoxEx::OnLButtonClick(int32_t item, bool onitem, bool control, bool shift) {
  return TListViewer::OnLButtonClick(item, onitem, control, shift);
}

int32_t TListBoxEx::GetSZText(int32_t row, int32_t, char16_t* buffer, int32_t length) {
  if (!buffer || length <= 0) return 0;
  buffer[0] = 0;
  if (row < 0 || row >= count) return 0;
  uint8_t isw = 0;
  const char16_t* s = _dlgliststrW(items, row, &isw);
  if (!s) return 0;
  int32_t n = 0;
  // Leaves room for the terminator: with length 4, "Hello" is cut to "Hel" and 3 is returned.
  while (s[n] && n < length - 1) {
    buffer[n] = s[n];
    ++n;
  }
  buffer[n] = 0;
  return n;
}

int32_t TListBoxEx::GetItemStateIndex(int32_t row) {
  // An unset item shows the unticked image, 1; without an array the result is 0.
  if (row >= 0 && row < int32_t(states.size())) return states[size_t(row)] == 2 ? 2 : 1;
  return 0;
}

}  // namespace vorn
