/*
 * Puts the rules of TFileCategories on screen as a tool bar and a dialog with a check list.
 * Commands reach the bar in OnDlgCommand, which hands them to cats; ApplyToBar then copies the
 * enabled, pressed and icon state back to the buttons. The dialog button starts FileTypesMenu,
 * whose runner shows a new TDlgFCats in each round. Ticks enter the list view in OnInitDialog and
 * come back in EndModal.
 */
#include "uwforms/vorndata_fcatsdlg.h"

#include <algorithm>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "uwforms/vorndata_images.h"

namespace vorn {

namespace {

// Description index of each button position (the bar has separators between groups).
constexpr int32_t kDescOfPosition[5] = {0, 1, 3, 4, 6};
constexpr int32_t kDialogDesc = 8;

}  // namespace

// ---- TListFCats ----

TListFCats::TListFCats(TUIObjectCtrl* owner, const TRect& rect, const TFCatItems& it)
    : TListViewer(owner, rect, 0, lvfGrid | lvfCheckBoxes | lvfNoHeader), items(it) {}

int32_t TListFCats::GetSZText(int32_t row, int32_t, char16_t* buffer, int32_t length) {
  if (!buffer || length <= 0) return 0;
  buffer[0] = 0;
  if (row < 0 || row >= items.count()) return 0;
  std::u16string t;
  // In the advanced form each category header gets the 3416 text and a comma in front; the plain
  // form has that text as a header of its own.
  if (items.flags[size_t(row)] & kFCatByFS) {
    t = loadstrW(3416);
    t += u", ";
  }
  uint8_t isw = 0;
  if (const char16_t* s = _dlgtostrW(items.texts[size_t(row)], &isw)) t += s;
  return CStrLCopy(buffer, t.c_str(), length);
}

void TListFCats::OnCheckItem(int32_t item, int32_t mode) {
  if (item < 0 || item >= items.count()) return;
  items.check(item, mode);
  // The item, its header and (for a header) its items.
  int32_t first = items.parentOf(item);
  if (first < 0) first = item;
  int32_t last = item + 1;
  while (last < items.count() && !(items.flags[size_t(last)] & kFCatHeader)) ++last;
  // A header's box depends on its items, so the whole group is redrawn: a click on item 6, under
  // header 4 with items 5 to 7, redraws four rows from 4.
  RedrawItems(first, last - first);
}

int32_t TListFCats::GetItemIcon(int32_t row) {
  return row >= 0 && row < items.count() ? items.icons[size_t(row)] : 0;
}

int32_t TListFCats::GetItemIndent(int32_t row) {
  return row >= 0 && row < items.count() && !(items.flags[size_t(row)] & kFCatHeader) ? 1 : 0;
}

bool TListFCats::OnLButtonClick(int32_t item, bool onitem, bool, bool) {
  if (onitem) OnCheckItem(item, 2);
  return true;
}

bool TListFCats::OnLButtonDblClk(bool, bool, bool) {
  OnCheckItem(focuseditem, 2);
  return true;
}

void TListFCats::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  BindImageList(PanelImageList_Create(), kSlotIcons);
  BindImageList(CreateStateImageList(nullptr), kSlotState);
  TRectF r;
  UIGetClientRect(r);
  LVColumn c;
  c.width = std::max(1, fpt2int(r.Width()));
  InsertColumn(c);
  SetRange(items.count());
}

// ---- TDlgFCats ----

TDlgFCats::TDlgFCats(TFCatItems& it, bool showadvanced, bool showdefault)
    : TDialog(TRect{0, 0, 44, std::min(it.count() * 9 / 8 + 6, 24) + 4}, TextArg::id(1685), 0),
      selection(it) {
  // Must match the height passed to TDialog above. Six items give 6 * 9 / 8 + 6 = 12 lines, a
  // height of 16 and buttons at row 14; longer lists stop at 24 lines.
  const int32_t lines = std::min(it.count() * 9 / 8 + 6, 24);
  NewText(TRect{1, 0, 43, 1}, TextArg::id(1690));
  auto owned = std::make_unique<TListFCats>(this, TRect{1, 1, 43, 1 + lines}, it);
  list = owned.get();
  // Ownership passes on only when the insert succeeds; otherwise owned frees the list, and the
  // null pointer makes the later methods skip it.
  if (InsertView(list)) (void)owned.release();
  else list = nullptr;
  const int32_t y = 2 + lines;
  NewButton(TRect{1, y, 11, y + 1}, TextArg::id(1298), 1, 1);  // TButtonCtrl::kDefault
  // Either caption returns 7, which FileTypesMenu interprets by the form it was showing.
  if (showadvanced || showdefault)
    NewButton(TRect{12, y, 22, y + 1}, TextArg::id(showadvanced ? 3142 : 2445), 7, 0);
  NewButton(TRect{33, y, 43, y + 1}, TextArg::id(1299), cmDialogHelp, 0);
  AddGrowingRect(TRect{1, 1, 43, 1 + lines}, 33);
  MakeResizable();
}

void TDlgFCats::OnInitDialog(void* record) {
  TDialog::OnInitDialog(record);
  if (!list) return;
  list->items.selection = selection.selection;
  list->SetRange(list->items.count());
}

void TDlgFCats::EndModal(int32_t result) {
  // Must precede the base call, because FileTypesMenu reads these ticks once the dialog has ended.
  if (list) selection.selection = list->items.selection;  // whatever the result
  TDialog::EndModal(result);
}

// ---- TCBoxFileCategories ----

TCBoxFileCategories::TCBoxFileCategories(TDialog* owner, const TRect& rect, int32_t base,
                                         void* ctx)
    : TToolBarCtrl(owner, rect, 640, 9, TListStr(), nullptr, nullptr),
      context(ctx),
      basecommand(base) {
  const int32_t icons[9] = {24, 25, -1, 26, 27, -1, 32, -1, 56};
  // The bar takes seven ids: base for the dialog, base + 1 to base + 5 for the positions and base
  // + 6 for the posted toggle, so the owner must keep them all free.
  const int32_t commands[9] = {base + 1, base + 2, 0, base + 3, base + 4, 0, base + 5, 0, base};
  const uint16_t hints[9] = {3400, 3402, 0, 3401, 3403, 0, 3415, 0, 1690};
  for (int32_t i = 0; i < 9; ++i) {
    descs[size_t(i)] = {icons[i], commands[i], uint8_t(4), 0, 0};
    if (hints[i]) tooltips[size_t(i)] = TextArg::id(hints[i]);
  }
  togglemode = true;  // the category and signature buttons are check buttons
  stayspressed[kDialogDesc] = true;
  runner = [this](TFCatItems& items, bool adv, bool def) {
    TDlgFCats dialog(items, adv, def);
    return ExecuteDialog(GetTopLevelParent(parent), &dialog, nullptr);
  };
}

bool TCBoxFileCategories::CreateUIControl() {
  if (!TToolBarCtrl::CreateUIControl()) return false;
  ApplyToBar(true);
  return true;
}

void TCBoxFileCategories::ApplyToBar(bool pressedtoo) {
  uint32_t enable = 1u << kDialogDesc, press = 0;
  // Spreads five positions over nine slots, stepping over the separators 2, 5 and 7: enabled
  // positions 0x13 become mask 0x143, dialog slot included.
  for (int32_t p = 0; p < 5; ++p) {
    const int32_t d = kDescOfPosition[p];
    if (cats.enabled >> p & 1) enable |= 1u << d;
    if (cats.buttonstate >> p & 1) press |= 1u << d;
    descs[size_t(d)].image = cats.icons[p];
  }
  descs[kDialogDesc].image = cats.icons[5];
  if (!context) enable &= ~(1u << kDialogDesc);
  // When false, the bar's own pressed state is left alone.
  if (pressedtoo) {
    for (int32_t i = 0; i < count; ++i) pressed[size_t(i)] = (press >> i) & 1;
  }
  SetEnableMask(enable);  // applies every button, icons included
}

void TCBoxFileCategories::setrmask(uint32_t mask) {
  cats.setrmask(mask);
  ApplyToBar(false);
}

void TCBoxFileCategories::setrflags(uint32_t flags, bool alsosaved) {
  ApplyToBar(cats.setrflags(flags, alsosaved));
}

void TCBoxFileCategories::ToggleOption(int32_t position) { ApplyToBar(cats.ToggleOption(position)); }

void TCBoxFileCategories::OnRMaskChanged(int64_t state) {
  uint32_t present = 0;
  for (int32_t p = 0; p < 5; ++p)
    if (pressed[size_t(kDescOfPosition[p])]) present |= 1u << p;
  ApplyToBar(cats.OnRMaskChanged(state, present));
}

void TCBoxFileCategories::UpdateIcons(bool apply) { ApplyToBar(cats.UpdateIcons(apply)); }

void TCBoxFileCategories::FileTypesMenu() {
  if (!context || !runner) return;
  cats.FileTypesMenu(runner);
  // The menu loop returns nothing to say what changed, so the pressed state is written back in any
  // case.
  ApplyToBar(true);
}

bool TCBoxFileCategories::OnDlgCommand(TDialog* dialog, int32_t command, intptr_t param) {
  if (command == basecommand) {
    FileTypesMenu();
    return true;
  }
  if (command >= basecommand + 1 && command <= basecommand + 5) {
    // The toggle happens when the posted command arrives: with base 100, command 103 posts 106
    // with position 2. Without a dialog the press is consumed with no effect.
    if (dialog) AfxPostCommandToWnd(dialog, basecommand + 6, command - (basecommand + 1));
    return true;
  }
  if (command == basecommand + 6) {
    ToggleOption(int32_t(param));
    return true;
  }
  // param tells this bar's change from that of other controls. The bar has already changed its
  // buttons, so -1 takes them as they stand.
  if (command == cmItemChanged && param == reinterpret_cast<intptr_t>(this)) {
    OnRMaskChanged(-1);
    return true;
  }
  return false;
}

// The returned pointer is borrowed: after a successful insert the dialog owns the bar. If the
// insert fails, the bar is freed and the result is null.
TCBoxFileCategories* CBoxFileCategories(TDialog* dialog, const TRect& rect, int32_t basecommand,
                                        void* context) {
  if (!dialog) return nullptr;
  auto bar = std::make_unique<TCBoxFileCategories>(dialog, rect, basecommand, context);
  TCBoxFileCategories* p = bar.get();
  if (!dialog->InsertView(p)) return nullptr;
  (void)bar.release();
  return p;
}

}  // namespace vorn
