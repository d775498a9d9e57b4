// The dialog's toolkit-free half: units, children, the data record, the factories, anchors and
// the keyboard tables.
#include "uwforms/tdialogs.h"

#include <algorithm>

#include "foundation/dlgstr.h"
#include "uwforms/inputs.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/twindows_metrics.h"

namespace vorn {

// Builds and runs the data side of a dialog: layout rectangles are mapped to pixels, factories
// create views and append them to one owned array, and the array's order then decides both the
// record layout and the order of notification. Layout units are scaled by the shared uicharwidth
// and uilineheight, and pixel rectangles are told apart by being stored negated. Resizable regions
// are collected in layout units and later turned into anchors per view. Views are added first;
// OnInitDialog then loads the record into them and announces the dialog.
std::u16string DlgListItem(const TListStr& list, int k) {
  uint8_t isw = 0;
  const char16_t* s = _dlgliststrW(list, k, &isw);
  std::u16string r;
  for (; s && *s && *s != u'\t'; ++s) r.push_back(*s);
  return r;
}

// ---- Units ----

void dlg_mapviewlogrect(TRect& r) {
  // The negated form marks a rectangle as converted, so mapping it a second time does not scale it
  // again. With uicharwidth 8, a Left of 2 becomes -16.
  if (IsPixelRect(r)) return;
  r.Left = -(r.Left * uicharwidth);
  r.Right = -(r.Right * uicharwidth);
  r.Top = -(r.Top * uilineheight);
  r.Bottom = -(r.Bottom * uilineheight);
}

void dlg_mapViewrectex(TRect& r, bool correctheight) {
  // Read before the mapping, which turns a layout rectangle into a pixel one and would hide the
  // difference.
  const bool layout = !IsPixelRect(r);
  dlg_mapviewlogrect(r);
  r.Left = -r.Left;
  r.Top = -r.Top;
  r.Right = -r.Right;
  r.Bottom = -r.Bottom;
  if (layout && correctheight && dialogheight > 0 && dialogheight < 100) {
    const int64_t h = int64_t(r.Bottom) - r.Top;
    // Rounds to the nearest pixel and moves only the bottom edge. With dialogheight 90, a height
    // of 50 becomes (5000 + 45) / 90 = 56.
    r.Bottom = int32_t(r.Top + (h * 100 + dialogheight / 2) / dialogheight);
  }
}

void dlg_growviewlogrect(TRect& r, int32_t dl, int32_t dt, int32_t dr, int32_t db) {
  // Pixel edges are stored negated, so the deltas are negated as well: an edge at 80 is held as
  // -80, and a delta of 5 makes it -85, which is pixel 85.
  if (IsPixelRect(r)) {
    dl = -dl;
    dt = -dt;
    dr = -dr;
    db = -db;
  }
  r.Left += dl;
  r.Top += dt;
  r.Right += dr;
  r.Bottom += db;
}

void dlg_moveviewlogrect(TRect& r, int32_t dx, int32_t dy) { dlg_growviewlogrect(r, dx, dy, dx, dy); }

// Tests the view's top-left corner to decide whether it moves and its bottom-right corner to
// decide whether it grows, adding up the answers of the regions. v must be in ordinary pixels; the
// regions are mapped on a copy and stay in layout units.
uint8_t DlgAnchorsFor(const TRect& v, const TResizableRect* regions, int count) {
  bool moveright = false, movedown = false, growwidth = false, growheight = false;
  for (int i = 0; i < count; ++i) {
    TRect r = regions[i].rect;
    dlg_mapViewrect(r);
    if (r.Contains(v.Left, v.Top)) {
      moveright |= regions[i].horizontal;
      movedown |= regions[i].vertical;
    }
    if (r.Contains(v.Right, v.Bottom)) {
      growwidth |= regions[i].horizontal;
      growheight |= regions[i].vertical;
    }
  }
  // The order of the tests matters. A view lying wholly in a horizontal region has both corners in
  // it, and testing moveright before growwidth makes it move with its width kept instead of
  // stretching.
  if (moveright && movedown) return kAnchorRight | kAnchorBottom;
  if (moveright && growheight) return kAnchorTop | kAnchorRight | kAnchorBottom;
  if (moveright) return kAnchorTop | kAnchorRight;
  if (movedown && growwidth) return kAnchorLeft | kAnchorRight | kAnchorBottom;
  if (movedown) return kAnchorLeft | kAnchorBottom;
  if (growwidth && growheight) return kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom;
  if (growwidth) return kAnchorLeft | kAnchorTop | kAnchorRight;
  if (growheight) return kAnchorLeft | kAnchorTop | kAnchorBottom;
  return kAnchorLeft | kAnchorTop;
}

TRect DlgHLineRect(const TRect& r, int32_t lh) {
  TRect p;
  p.Left = -(r.Left * uicharwidth);
  p.Right = -(r.Right * uicharwidth);
  // An empty height asks for a line on the boundary itself: with lh 16 and Top 3 the strip covers
  // pixels 46 to 48.
  if (r.Top == r.Bottom) {
    p.Top = -(r.Top * lh - 2);
    p.Bottom = -(r.Top * lh);
  } else {
    // Otherwise the strip is centred in the line: Top 3, Bottom 4 and lh 16 give 54 to 56. Using
    // lh - h for the bottom keeps it 2 pixels thick when lh is odd, as with 15, which gives 50 to
    // 52.
    const int32_t h = lh / 2;
    p.Top = -(r.Top * lh + h - 2);
    p.Bottom = -(r.Bottom * lh - (lh - h));
  }
  return p;
}

void DlgTabRects(TRect& rect, TRect& pagerect) {
  rect.Left += 1;
  rect.Right -= 1;
  rect.Bottom -= 1;
  // The page is measured from the tab control's own corner, not the dialog's. A rect of 0,0,40,12
  // shrinks to 1,0,39,11 and gives the page 2,1,36,10.
  pagerect.Assign(0, 0, rect.Right - rect.Left, rect.Bottom - rect.Top);
  pagerect.Left += 2;
  pagerect.Right -= 2;
  pagerect.Top += 1;
  pagerect.Bottom -= 1;
}

bool TLoopBudget::Tick(uint64_t now) {
  ++count;
  if (count == 256) noted = now;
  // Between 256 and 512 events only the count runs; from 512 on, each call checks the time until
  // 100 units have passed since the noted one. A clock that has gone back counts as elapsed, so
  // the loop still gets its turn.
  if (count >= 512 && (now < noted || now - noted >= 100)) {
    count = 0;
    return true;
  }
  return false;
}

// ---- The dialog ----

TDialog::TDialog(const TRect& rect, TextArg title, int32_t flags)
    : TWindow(nullptr, DlgTextW(title).c_str(), flags, 0), modalrec(std::make_unique<TModalRunRecord>()) {
  // Both start as the layout rectangle. GetClientRect keeps reading initrect in layout units,
  // while SetViewAnchors needs currect in pixels by the time it runs.
  initrect = rect;
  currect = rect;
  initwidth = rect.Right - rect.Left;
  initheight = rect.Bottom - rect.Top;
  embedded = (flags & kEmbedded) != 0;
  isform = !embedded;
  embeddedchild = embedded;
  // A dialog with its own window refuses commands until it is open; a page never refuses.
  closing = !embedded;
}

TDialog::~TDialog() {
  if (hintset) SetPopupHints(nullptr);
  if (uiobj) DestroyWindow();
  // Views go after the window and in reverse order, so a view placed inside an earlier one through
  // altparent is freed before it.
  for (int32_t i = viewcount - 1; i >= 0; --i) views[size_t(i)].reset();
  viewcount = 0;
  modalrec.reset();
}

// Goes through the virtual InsertView, so a page's override handles the views made by the
// factories too. The null of a refused view is passed on to the factory's caller.
TView* TDialog::Add(std::unique_ptr<TView> view) {
  TView* v = view.get();
  if (!InsertView(v)) return nullptr;  // the unique_ptr frees the refused view
  // InsertView took the raw pointer into the owning dialog's array; hand over ownership.
  (void)view.release();
  return v;
}

TView* TDialog::InsertView(TView* view) {
  int32_t index;
  return InsertViewEx(view, index);
}

// Appends the view and reports its position, which also fixes the place of its data in the record.
// On refusal index is -1 and the view is left untouched.
TView* TDialog::InsertViewEx(TView* view, int32_t& index) {
  index = -1;
  if (!view || viewcount >= kMaxViews) return nullptr;
  view->parent = this;
  // The layer in force at insertion is kept by the view; a later SetChildrenLayer affects only
  // views added after it.
  view->altparent = container;
  view->indialog = true;
  views[size_t(viewcount)].reset(view);
  index = viewcount++;
  return view;
}

int32_t TDialog::wndctrlindex(const TView* view) const {
  for (int32_t i = 0; i < viewcount; ++i)
    if (views[size_t(i)].get() == view) return i;
  return -1;
}

// Returns the previous layer so that the caller can put it back.
TUIObjectCtrl* TDialog::SetChildrenLayer(TUIObjectCtrl* c) {
  TUIObjectCtrl* old = container;
  container = c;
  return old;
}

void TDialog::GetClientRect(TRect& r) const {
  r = initrect;
  // NewLeftIcon ends its icon 6 units in, so 7 leaves a column of space beside it.
  if (lefticon) r.Left += 7;
}

int32_t TDialog::RecordSize() {
  int32_t n = 0;
  for (int32_t i = 0; i < viewcount; ++i) n += views[size_t(i)]->DataSize();
  return n;
}

// The first match in insertion order wins. For a tool button the result is the toolbar that holds
// it, not the button itself.
TUIObjectCtrl* TDialog::GetChildById(int32_t id) {
  for (int32_t i = 0; i < viewcount; ++i) {
    TView* v = views[size_t(i)].get();
    if (auto* b = dynamic_cast<TButtonCtrl*>(v); b && b->command == id) return v;
    if (auto* t = dynamic_cast<TToolBarCtrl*>(v); t && t->GetUIControl(id)) return v;
  }
  return nullptr;
}

// ---- Data ----

void TDialog::GetData(void* rec) {
  auto* p = static_cast<uint8_t*>(rec);
  for (int32_t i = 0; i < viewcount; ++i) {
    TView* v = views[size_t(i)].get();
    const int32_t n = v->DataSize();
    if (n == 0) continue;
    v->GetData(p);
    p += n;
  }
}

// Walks the views exactly as GetData does; the two must stay in step or values reach the wrong
// views.
void TDialog::SetData(const void* rec) {
  auto* p = static_cast<const uint8_t*>(rec);
  for (int32_t i = 0; i < viewcount; ++i) {
    TView* v = views[size_t(i)].get();
    const int32_t n = v->DataSize();
    if (n == 0) continue;
    v->SetData(p);
    p += n;
  }
}

// Stops at the first view that refuses, so the views after it are not asked.
bool TDialog::ValidData() {
  for (int32_t i = 0; i < viewcount; ++i)
    if (!views[size_t(i)]->ValidData()) return false;
  return true;
}

void TDialog::OnInitDialog(void* rec) {
  // The views hear of their parent control first, then receive the data, and cmDialogInit comes
  // last, so a handler sees the loaded values and may still change them. Without a record no data
  // is loaded.
  for (int32_t i = 0; i < viewcount; ++i) views[size_t(i)]->OnCreateParentCtrl();
  record = rec;
  if (rec) SetData(rec);
  TQueueEvent ev;
  ev.kind = evCommand;
  ev.target = this;
  ev.id = cmDialogInit;
  ev.info = reinterpret_cast<intptr_t>(this);
  HandleEvent(ev);
}

// ---- Regions, keys, focus, texts ----

void TDialog::SetResizableRects(const TRect* h, const TRect* v, const TRect* b1, const TRect* b2) {
  // Replaces the regions set so far, including those from AddGrowingRect; with four null arguments
  // the dialog ends up with none.
  regioncount = 0;
  if (h) AddResizableRect(*h, true, false);
  if (v) AddResizableRect(*v, false, true);
  if (b1) AddResizableRect(*b1, true, true);
  if (b2) AddResizableRect(*b2, true, true);
  hasregions = regioncount > 0;
}

void TDialog::AddResizableRect(const TRect& r, bool h, bool v) {
  if (regioncount >= kMaxRegions) return;
  regions[size_t(regioncount++)] = {r, h, v};
  hasregions = true;
}

void TDialog::AddGrowingRect(const TRect& r, int32_t rightfrom) {
  // A region takes a corner when it holds it (right and bottom edges excluded); each region
  // starts one unit inside the view, so the corners of the view itself stay out of them.
  constexpr int32_t kFar = kNoRightRow;
  // For a view at 1,1,40,10 the regions start at column 39 and at row 9. Its bottom-right corner
  // lies in both and its top-left in neither, so it is anchored on all four sides.
  AddResizableRect(TRect{r.Right - 1, 0, kFar, kFar}, true, false);
  // The right bound, 41 in that example, keeps a view standing further right from being stretched
  // downwards by this region.
  AddResizableRect(TRect{0, r.Bottom - 1, r.Right + 1, kFar}, false, true);
  // Below the view (from a line under it, so that a view beside it ending with it keeps its
  // height) and right of rightfrom or of the view: moves right and down.
  AddResizableRect(TRect{std::min(rightfrom, r.Right - 1), r.Bottom + 1, kFar, kFar}, true, true);
}

void TDialog::AddAccelKey(uint32_t modifiers, uint32_t key, int32_t command) {
  if (accelcount >= kMaxAccels) return;
  accels[size_t(accelcount++)] = {modifiers, key, command};
}

void TDialog::AddAccelKeys(const TAccel* keys, int32_t count) {
  if (!keys) return;
  // Clamped to the free room, so a list that is too long is cut off at its end and not refused as
  // a whole.
  count = std::min(count, kMaxAccels - accelcount);
  for (int32_t i = 0; i < count; ++i) accels[size_t(accelcount++)] = keys[i];
}

// The choice is remembered even when there is no visible window yet; focus moves at once only when
// there is one. An index of -1 focuses the view as a whole.
void TDialog::SetFocusItemIndex(TView* view, int32_t index) {
  initfocus = view;
  initfocusindex = index;
  if (!uiobj || !UIVisible() || !view) return;
  if (index == -1)
    SetFocusControl(view);
  else
    focusresult = view->FocusUIControl();
}

bool TDialog::SetFocusControl(TView* view) {
  // Cleared first, so a null view or a hidden window leaves a false result and not that of an
  // earlier attempt.
  focusresult = false;
  if (view && uiobj && UIVisible()) focusresult = view->UIFocus();
  return focusresult;
}

void TDialog::ShowItem(TView* view, bool show) { view->Show(show); }

bool TDialog::SetItemText(TView* view, TextArg text) {
  if (!view) return false;
  const std::u16string s = DlgTextW(text);
  return view->SetUIText(s.c_str(), true);
}

void TDialog::ProgressBarSetPos(TProgressCtrl* bar, int32_t pos) { bar->SetPos(pos); }
void TDialog::ProgressBarMarquee(TProgressCtrl* bar, bool on) { bar->Marquee(on); }

// ---- Factories ----

TBMPButtonCtrl* TDialog::NewButton(const TRect& r, TextArg caption, uint16_t command,
                                   uint32_t flags) {
  return static_cast<TBMPButtonCtrl*>(
      Add(std::make_unique<TBMPButtonCtrl>(this, r, caption, command, flags)));
}

TBMPButtonCtrl* TDialog::NewButtonCtrl(const TRect& r, TextArg caption, uint16_t command,
                                       uint32_t flags) {
  if (!(flags & TButtonCtrl::kSplit)) return NewButton(r, caption, command, flags);
  // A split button is two buttons on the same rectangle, told apart by alignment. The small one
  // sends command + 1, so with command 200 the caller must keep 201 for it. Only the main button
  // is returned.
  TBMPButtonCtrl* main = NewButton(r, caption, command,
                                   (flags & ~TButtonCtrl::kSplit) | TButtonCtrl::kAlignRight);
  if (main)
    NewButton(r, TextArg(u"..."), uint16_t(command + 1),
              (flags & ~TButtonCtrl::kSplit) | TButtonCtrl::kAlignLeft);
  return main;
}

TStaticCtrl* TDialog::NewTextEx(const TRect& r, TextArg text, bool wide, int32_t) {
  const std::u16string s = DlgTextW(text);
  return static_cast<TStaticCtrl*>(Add(std::make_unique<TStaticCtrl>(this, r, s.c_str(), wide)));
}

TLink* TDialog::NewLink(const TRect& r, TextArg caption, TextArg target, uint32_t flags) {
  return static_cast<TLink*>(Add(std::make_unique<TLink>(this, r, caption, target, flags)));
}

TGroupBoxCtrl* TDialog::NewGroupBox(TRect& r, TextArg caption) {
  auto* g = static_cast<TGroupBoxCtrl*>(Add(std::make_unique<TGroupBoxCtrl>(this, r, caption)));
  if (g && embedded && !g->caption.empty()) {
    // The views that follow are placed inside the box, in its own coordinates.
    container = g;
    // Right and Bottom are reduced while Left and Top still hold the old corner: 2,3,30,10 becomes
    // 0,0,28,7. The box stays the layer for later views until SetChildrenLayer changes it.
    r.Right -= r.Left;
    r.Bottom -= r.Top;
    r.Left = 0;
    r.Top = 0;
  }
  return g;
}

TGroupBoxCtrl* TDialog::NewFrameRect(const TRect& r) {
  TRect copy = r;
  return static_cast<TGroupBoxCtrl*>(Add(std::make_unique<TGroupBoxCtrl>(this, copy, TextArg())));
}

// The rectangle passed on is already in negated pixels, which unit mapping leaves alone; layout
// units could not express a strip 2 pixels thick.
TGroupBoxCtrl* TDialog::NewHLine(const TRect& r) {
  return NewFrameRect(DlgHLineRect(r, uilineheight));
}

TView* TDialog::NewIcon(const TRect& r, int32_t image) {
  // Without an image list a question mark stands in, so the result may be a text view and not an
  // icon.
  if (TCustomImageList* list = AfxListImages())
    return Add(std::make_unique<TIconCtrl>(this, r, list, image));
  return NewText(r, TextArg(u"?"));
}

TView* TDialog::NewLeftIcon(int32_t image) {
  TRect c;
  GetClientRect(c);
  TView* v = NewIcon(TRect{2, c.Top + 1, c.Left + 6, c.Top + 4}, image);
  // Set only once the icon is in the dialog, because GetClientRect narrows the area from then on.
  if (v) lefticon = v;
  return v;
}

TGradientFill* TDialog::NewGradientFill(const TRect& r) {
  return static_cast<TGradientFill*>(Add(std::make_unique<TGradientFill>(this, r)));
}

TTrackCtrl* TDialog::NewTrackBar(const TRect& r) {
  return static_cast<TTrackCtrl*>(Add(std::make_unique<TTrackCtrl>(this, r)));
}

TProgressCtrl* TDialog::NewProgressBar(const TRect& r) {
  return static_cast<TProgressCtrl*>(Add(std::make_unique<TProgressCtrl>(this, r)));
}

TCluster* TDialog::NewCluster(const TRect& r, uint32_t flags, TListStr items, int32_t count) {
  TDialog* od = OptionDialog();
  // A dialog and its pages share one main group, kept in the parent dialog. The first cluster with
  // items claims it, and later ones lose the flag before they are built.
  if ((flags & kClusterMainGroup) && od->maingroup) flags &= ~uint32_t(kClusterMainGroup);
  auto* c = static_cast<TCluster*>(Add(std::make_unique<TCluster>(this, r, flags, items, count)));
  if (c && (flags & kClusterMainGroup) && c->count > 0 && !od->maingroup) od->maingroup = c;
  return c;
}

TComboBoxCtrl* TDialog::NewComboBoxEx(const TRect& r, TListStr items, const void* values,
                                      int32_t count, int32_t datasize, int32_t textlen,
                                      TInputFormat format) {
  return static_cast<TComboBoxCtrl*>(Add(std::make_unique<TComboBoxCtrl>(
      this, r, items, values, count, datasize, textlen, format)));
}

TComboBoxCtrl* TDialog::NewComboBox(const TRect& r, TListStr items, int32_t count) {
  return NewComboBoxEx(r, items, nullptr, count, 0, 0, TInputFormat());
}

TListBoxCtrl* TDialog::NewListBox(const TRect& r, TListStr items, int32_t count, bool flag) {
  return static_cast<TListBoxCtrl*>(Add(std::make_unique<TListBoxCtrl>(this, r, items, count, flag)));
}

TListBoxEx* TDialog::NewListBoxEx(const TRect& r, TListStr items, int32_t count, uint32_t flags) {
  auto v = std::make_unique<TListBoxEx>(this, r, items, count, flags);
  TListBoxEx* p = v.get();
  // The same ownership hand-over as in Add: the pointer is released only after the dialog has
  // taken it, so there is one owner on either path.
  if (!InsertCommonCtrl(p)) return nullptr;
  (void)v.release();
  return p;
}

TInputInt* TDialog::NewFormatInputEx(const TRect& r, int32_t datasize, int32_t maxlen,
                                     TInputFormat format, uint32_t flags) {
  // The argument before flags is the inverse of bit 0, so the plain NewFormatInput, with flags 0,
  // passes 1.
  return static_cast<TInputInt*>(Add(std::make_unique<TInputInt>(
      this, r, datasize, maxlen, format, (flags & 1) == 0 ? 1 : 0, flags)));
}

TInputHexStr* TDialog::NewHexInput(const TRect& r, int32_t maxbytes) {
  return static_cast<TInputHexStr*>(Add(std::make_unique<TInputHexStr>(this, r, maxbytes)));
}

TTabCtrl* TDialog::NewTabCtrl(TRect& r, TRect& pagerect, TListStr titles, uint32_t tabflags) {
  TRect page;
  DlgTabRects(r, page);
  auto* t = static_cast<TTabCtrl*>(Add(std::make_unique<TTabCtrl>(this, r, titles, tabflags)));
  // Overwritten only after the control was built from it. From here both of the caller's
  // rectangles hold the page area, relative to the tab control.
  r = page;
  pagerect = page;
  return t;
}

TToolBarCtrl* TDialog::NewToolBar(const TRect& r, const TToolButtonDesc* buttons, int32_t count,
                                  int32_t images, TListStr captions, const TextArg* tooltips) {
  return static_cast<TToolBarCtrl*>(Add(
      std::make_unique<TToolBarCtrl>(this, r, images, count, captions, buttons, tooltips)));
}

TToolBarCtrl* TDialog::NewToolButtonEx(const TRect& r, TListStr captions, const TextArg* tooltips,
                                       int32_t command, int32_t image, uint8_t style, bool split) {
  TToolButtonDesc d[2];
  d[0] = {image, command, style, 0, 0};
  d[1] = {-2, command + 1, uint8_t(style | 8), 0, 1};
  // Both entries are filled in, but the second, which sends command + 1, counts only when split is
  // set.
  auto* t = NewToolBar(r, d, split ? 2 : 1, 0, captions, tooltips);
  if (t) t->buttonstyle = style;
  return t;
}

TToolBarCtrl* TDialog::NewToolClusterEx(const TRect& r, uint32_t flags, TListStr captions) {
  // Three states; the fourth entry is spare.
  TToolButtonDesc d[4];
  const bool ordered = (flags & kClusterPairs) != 0;
  // The first state keeps its place; the other two come as 1, 2 with kClusterPairs and as 2, 1
  // without it.
  const int32_t items[3] = {0, ordered ? 1 : 2, ordered ? 2 : 1};
  for (int i = 0; i < 3; ++i) d[i] = {-2, 0, 4, 0, items[i]};
  d[3] = {-2, 0, 4, 0, 0};
  auto* t = NewToolBar(r, d, 3, 0, captions, nullptr);
  if (t) {
    t->toolcluster = true;
    t->plainvalue = (flags & kClusterPlain) != 0;
  }
  return t;
}

// ---- Anchors ----

void TDialog::SetViewAnchors(TView* v) {
  const TRect& w = v->workrect;
  const float fw = float(currect.Right - currect.Left), fh = float(currect.Bottom - currect.Top);
  // Distances are taken from the dialog's right and bottom edges to all four view edges. In a
  // dialog 400 wide, a view from 300 to 380 gets 20 for its right edge and 100 for its left.
  v->edgedist[0] = fw - float(w.Right);
  v->edgedist[1] = fh - float(w.Bottom);
  v->edgedist[2] = fw - float(w.Left);
  v->edgedist[3] = fh - float(w.Top);
  v->anchors = DlgAnchorsFor(w, regions.data(), regioncount);
}

}  // namespace vorn
