/*
 * Holds the framework's layers and panels and keeps each layer's three slots, split positions and
 * tab title in step. A panel enters a slot through ReplacePanelEx, which reparents it, sets its
 * layer pointer and places it. Layout runs in two directions: FrameAdjustPanels turns pos into
 * bounds for panels and splitters, and OnPanelResize reads real sizes back into pos and the
 * ratios, with layoutbusy keeping one from feeding the other. Activation passes between panel,
 * layer and application frame, and currentpanel is the layer's memory of its last active panel.
 * The application frame is looked up at each use and may be absent.
 */
#include "uwforms/frames.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/codepages.h"
#include "foundation/dlgstr.h"
#include "uwforms/frames_app.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/twindows_metrics.h"
#include "uwforms/uwcfg.h"

namespace vorn {

// The state images and their size are copied into a panel by TFrame::OnCreate, so a later change
// does not reach panels already created.
TCustomImageList* framestateimages = nullptr;
int32_t framestateiconsize = 0;
TCustomImageList* framecaptionimages = nullptr;

namespace {

// The framework's layers and panels.
std::vector<std::unique_ptr<TMDIFrame>>& OwnedLayers() {
  // The vector is allocated on first use and not deleted, so program exit runs no layer
  // destructors from here.
  static auto* v = new std::vector<std::unique_ptr<TMDIFrame>>;
  return *v;
}
std::vector<std::unique_ptr<TFrame>>& OwnedPanels() {
  static auto* v = new std::vector<std::unique_ptr<TFrame>>;
  return *v;
}

// Cuts the text to 127 units, the same limit the TFrame constructor uses when it copies the title.
std::u16string ResolveTitle(TextArg title) {
  std::u16string s = DlgTextW(title);
  if (s.size() > 127) s.resize(127);
  return s;
}

}  // namespace

// ---- Ownership ----

TMDIFrame* AfxGetMainFrame(int32_t devid, TextArg title, int32_t tabpos) {
  // The layer goes into the owning list before Create runs, so it can already be found by
  // AfxDestroyLayer. Its tab is added from OnCreate.
  auto owned = std::make_unique<TMDIFrame>(devid, title, tabpos);
  TMDIFrame* layer = owned.get();
  OwnedLayers().push_back(std::move(owned));
  layer->Create();
  return layer;
}

void AfxDestroyLayer(TMDIFrame* layer) {
  auto& v = OwnedLayers();
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& p) { return p.get() == layer; });
  if (it == v.end()) return;
  // The entry is erased before the layer dies: `gone` runs the destructor at the end of the scope,
  // when the list no longer holds it and no iterator is in use. A pointer that is not in the list
  // is ignored, so a second call does nothing.
  std::unique_ptr<TMDIFrame> gone = std::move(*it);
  v.erase(it);
}

void _AfxAdoptPanel(std::unique_ptr<TFrame> panel) { OwnedPanels().push_back(std::move(panel)); }

// Destroys the newest panel first. The list is read afresh on each pass, so a destructor that
// changes it does no harm to the loop.
void _AfxDestroyAllPanels() {
  auto& v = OwnedPanels();
  while (!v.empty()) {
    std::unique_ptr<TFrame> gone = std::move(v.back());
    v.pop_back();
  }
}

// Works like AfxDestroyLayer. The panel's destructor leaves its layer without a new layout, so a
// caller who wants the neighbours to fill the gap calls RemovePanel with relayout first, as
// TAppFrame::DestroyPanels does.
void AfxDestroyPanel(TFrame* panel) {
  auto& v = OwnedPanels();
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& p) { return p.get() == panel; });
  if (it == v.end()) return;
  std::unique_ptr<TFrame> gone = std::move(*it);
  v.erase(it);
}

// ---- TMDIFrame ----

TMDIFrame::TMDIFrame(int32_t id, TextArg title, int32_t tabpos)
    : TChildFrameCtrl(0), devid(id), tabposition(tabpos), inittitle(ResolveTitle(title)) {}

TMDIFrame::~TMDIFrame() {
  if (TAppFrame* app = AfxAppFrame()) app->removeTab(this);
  // Panels outlive the layer: their controls move back to the main window, hidden.
  for (TFrame*& p : panelslots)
    if (p) {
      // Cleared first, because the panel's OnResize, OnActivate and OnClose test this pointer;
      // with it null, nothing they do during the hiding and reparenting reaches the layer being
      // destroyed.
      p->layer = nullptr;
      p->Show(false);
      p->parent = AfxMainWindow();
      p->SetUIParent();
      p = nullptr;
    }
  currentpanel = nullptr;
  // The null rectangle is the same request ApplySplitters makes for a splitter that is not shown.
  for (int k = 0; k < 2; ++k) splitters[k] = UISplitterSet(this, k, splitters[k], nullptr, false);
}

// The tab is added once the control exists, at the position given to the constructor; a negative
// one appends it. FrameOnSize then gives pos its first real values.
int32_t TMDIFrame::OnCreate(int32_t param) {
  int32_t r = TChildFrameCtrl::OnCreate(param);
  if (TAppFrame* app = AfxAppFrame()) app->addTabEx(this, inittitle.c_str(), tabposition, -1);
  FrameOnSize();
  return r;
}

void TMDIFrame::Occupied(bool occ[kFrameSlots]) const {
  for (int k = 0; k < kFrameSlots; ++k) occ[k] = panelslots[k] != nullptr;
}

void TMDIFrame::Enable(bool enable) {
  TChildFrameCtrl::Enable(enable);
  for (TFrame* p : panelslots)
    if (p) p->Enable(enable);
}

// Brings the layer to the front first, then activates a panel in it. Without a current panel the
// lowest occupied slot is chosen. The result is true even when the panel refuses activation.
bool TMDIFrame::Activate() {
  if (TAppFrame* app = AfxAppFrame())
    app->SetActiveLayer(this);
  else
    UIActivate(true);
  if (!currentpanel)
    for (TFrame* p : panelslots)
      if (p) {
        currentpanel = p;
        break;
      }
  if (currentpanel)
    currentpanel->Activate();
  else
    UIActivate(true);
  return true;
}

void TMDIFrame::OnResize() { FrameOnSize(); }

void TMDIFrame::OnCloseFrame(TFrame* panel) {
  if (TAppFrame* app = AfxAppFrame()) app->OnCloseFrame(panel);
}

// The return value uses just the local pointer, so no member is read after OnCloseLayer, which may
// end in the layer being destroyed.
bool TMDIFrame::OnClose() {
  TAppFrame* app = AfxAppFrame();
  if (app) app->OnCloseLayer(this);
  return app != nullptr;
}

// Calls Idle of every panel, even after one has reported more work.
bool TMDIFrame::Idle() {
  bool any = false;
  for (TFrame* p : panelslots)
    if (p && p->Idle()) any = true;
  return any;
}

// Slots out of range are clamped: -1 becomes 0 and 5 becomes 2. A panel marked firstslot goes to
// slot 0 when that is empty, whatever slot was asked for. A panel already in the chosen slot is
// let go, not destroyed.
void TMDIFrame::NewPanelEx(TFrame* panel, int32_t slot, bool activate) {
  if (!panel) return;
  slot = std::clamp(slot, 0, kFrameSlots - 1);
  if (panel->firstslot && !panelslots[0]) slot = 0;
  ReplacePanelEx(slot, panel, true, activate);
}

// Puts a panel into the slot, or empties the slot when panel is null. The old panel loses its
// layer pointer but stays owned by the framework and keeps its parent. The relayout flag matters
// only for emptying: it hides the old panel, activates a successor and lays out the rest, provided
// a panel remains.
void TMDIFrame::ReplacePanelEx(int32_t slot, TFrame* panel, bool relayout, bool activate) {
  if (slot < 0 || slot >= kFrameSlots) return;
  TFrame* old = panelslots[slot];
  TFrame* successor = nullptr;
  TRect oldbounds{};
  if (old) {
    if (relayout && !panel && old == GetActivePanel()) {
      // The successor must be found before the slot is cleared, because the search starts from the
      // active panel's slot.
      successor = GetNextPanel(false);
      if (successor == old) successor = nullptr;
    }
    old->layer = nullptr;
    if (currentpanel == old) currentpanel = nullptr;
    // A panel in its destructor passes no bounds on, so a panel put in its place gets a full
    // layout.
    if (!old->closing) oldbounds = old->savedbounds;
  }
  panelslots[slot] = panel;
  if (!panel) {
    // When the last panel leaves, the empty layer stays as it is; destroying it is up to the
    // caller.
    if (relayout && panelsNumber(7) > 0) {
      if (old) old->Show(false);
      if (successor) successor->Activate();
      updateTitle();
      FrameAdjustPanels();
    }
    return;
  }
  // The new panel stays hidden while it is reparented and placed. The old one is hidden only after
  // the new one is shown, so the slot is not bare in between.
  panel->Show(false);
  OnInsertPanel(panel);
  panel->layer = this;
  // The new panel takes over the exact bounds of the old one, so the other panels and the
  // splitters need not move. A Bottom of 0 means there are none to take over, and the whole layer
  // is laid out.
  if (oldbounds.Bottom != 0) {
    SetPanelBounds(panel, oldbounds);
    panel->SetShared(panelsNumber(7) > 1);
  } else {
    FrameAdjustPanels();
  }
  panel->Show(true);
  if (old) old->Show(false);
  if (activate) panel->Activate();
  // With a fixed title the tab keeps the text it already has.
  if (!panel->fixedtitlef) panel->UpdateCaption();
}

void TMDIFrame::RemovePanel(TFrame* panel, bool relayout) {
  int32_t slot = GetPanelNumber(panel);
  if (slot >= 0) ReplacePanelEx(slot, nullptr, relayout, false);
}

// Id 0 matches whatever panel sits in the lowest occupied slot; a negative id matches none.
TFrame* TMDIFrame::getPanelbyId(int32_t windowid) const {
  if (windowid < 0) return nullptr;
  for (TFrame* p : panelslots)
    if (p && (windowid == 0 || p->windowid == windowid)) return p;
  return nullptr;
}

int32_t TMDIFrame::GetPanelNumber(const TFrame* panel) const {
  if (!panel) return -1;
  for (int k = 0; k < kFrameSlots; ++k)
    if (panelslots[k] == panel) return k;
  return -1;
}

// Bit k of the mask stands for slot k, so 7 means the whole layer. With slots 0 and 1 occupied,
// mask 5 returns 1 and the panel of slot 0.
int32_t TMDIFrame::getPanelsEx(uint32_t mask, std::vector<TFrame*>* out) const {
  int32_t n = 0;
  if (out) out->clear();
  for (int k = 0; k < kFrameSlots; ++k)
    if ((mask >> k) & 1 && panelslots[k]) {
      ++n;
      if (out) out->push_back(panelslots[k]);
    }
  return n;
}

// A sole panel counts as active whatever currentpanel says. With two or more, the result is null
// unless currentpanel sits in a slot.
TFrame* TMDIFrame::GetActivePanel(int32_t* slot) const {
  TFrame* p = nullptr;
  if (panelsNumber(7) < 2) {
    for (TFrame* s : panelslots)
      if (s) {
        p = s;
        break;
      }
  } else if (GetPanelNumber(currentpanel) >= 0) {
    p = currentpanel;
  }
  if (slot) *slot = GetPanelNumber(p);
  return p;
}

TFrame* TMDIFrame::GetNextPanel(bool backward) const {
  int32_t slot = -1;
  if (!GetActivePanel(&slot)) return nullptr;
  bool occ[kFrameSlots];
  Occupied(occ);
  int32_t next = FrameNextSlot(occ, slot, backward);
  return next >= 0 ? panelslots[next] : nullptr;
}

void TMDIFrame::SelectNextPanel(bool backward) {
  if (TFrame* p = GetNextPanel(backward)) p->Activate();
}

// Records the panel; one outside the slots, or already current, changes nothing. In a layer that
// is not the active one only the record changes: the previous panel hears nothing and no command
// is sent.
void TMDIFrame::SetCurrentPanel(TFrame* panel, bool notify) {
  if (GetPanelNumber(panel) < 0 || panel == currentpanel) return;
  TFrame* previous = currentpanel;
  currentpanel = panel;
  TAppFrame* app = AfxAppFrame();
  if (!app || app->GetActiveLayer() == this) {
    if (previous && GetPanelNumber(previous) >= 0) previous->OnActivate(false);
    if (notify) AfxSendCommand(cmPanelActivated, reinterpret_cast<intptr_t>(panel));
  }
}

// Losing activation leaves currentpanel alone, so the layer can return to the same panel later.
void TMDIFrame::UIOnPanelActivated(TFrame* panel, bool activated) {
  if (activated) SetCurrentPanel(panel, true);
}

// A panel that already has this layer as parent, such as one whose constructor was given the
// layer, is not reparented.
void TMDIFrame::OnInsertPanel(TFrame* panel) {
  if (panel->parent == this) return;
  panel->parent = this;
  panel->SetUIParent();
  panel->OnSetUIParent();
}

// Asks the panels in slot order and stops at the first refusal. The pointers are collected first,
// so a change of slots during vValid does not disturb the loop.
bool TMDIFrame::vMDIValid(int32_t operation, intptr_t param, uint32_t mask) {
  std::vector<TFrame*> panels;
  getPanelsEx(mask, &panels);
  for (TFrame* p : panels)
    if (!p->vValid(operation, param)) return false;
  return true;
}

// Id 0 addresses the layer whatever its devid. Each panel gets the command and then a resize, so
// it also lays itself out anew.
void TMDIFrame::DevidOnBroadcastCommand(int32_t id, int32_t command, intptr_t param) {
  if (id != 0 && id != devid) return;
  std::vector<TFrame*> panels;
  getPanelsEx(7, &panels);
  for (TFrame* p : panels) {
    p->OnCommand(command, param);
    p->OnResize();
  }
}

bool TMDIFrame::fixedtitle() const {
  for (TFrame* p : panelslots)
    if (p && p->fixedtitlef) return true;
  return false;
}

// The title comes from the leading panel, taken in slot order 0, 2, 1. An empty title leaves the
// tab's present text.
void TMDIFrame::updateTitle() {
  TFrame* p = panelslots[0] ? panelslots[0] : panelslots[2] ? panelslots[2] : panelslots[1];
  if (!p) return;
  // As long as a tab's title may be: the volume and the whole name of its device.
  char16_t buf[kTabTitleMax + 1] = {};
  p->GetMDISZTitle(buf, true, kTabTitleMax);
  buf[kTabTitleMax] = 0;
  if (buf[0]) setTitle(buf);
}

void TMDIFrame::setTitle(const char16_t* title) {
  if (TAppFrame* app = AfxAppFrame()) app->updateTitle(this, title);
}

// The rectangle starts at 0, 0, so callers use Right and Bottom directly as width and height. It
// fails while the layer has no control.
bool TMDIFrame::GetFrameRect(TRect& rect) const {
  TRectF r;
  if (!uiobj || !UIGetClientRect(r)) return false;
  rect = {0, 0, fpt2int(r.Width()), fpt2int(r.Height())};
  return true;
}

// Computes pos anew from the ratios, so the panels keep their proportions when the layer changes
// size.
void TMDIFrame::FrameOnSize() {
  if (mainwndsplit == 0 || layoutbusy) return;
  TRect r;
  if (!GetFrameRect(r)) return;
  FrameSplitPositions(mainwndsplit, framesplitratios, r.Right, r.Bottom, pos);
  FrameAdjustPanels();
}

void TMDIFrame::FrameAdjustPanels() {
  if (layoutbusy) return;
  // Placing panels makes them report their size to OnPanelResize; the flag makes it return at
  // once, as sizes read halfway through a layout would spoil pos.
  layoutbusy = true;
  bool occ[kFrameSlots];
  Occupied(occ);
  const int32_t n = panelsNumber(7);
  // Keyboard order: slots 0, 2, 1.
  std::vector<HostObj> order;
  for (int k : {0, 2, 1})
    if (panelslots[k] && panelslots[k]->uiobj) order.push_back(panelslots[k]->uiobj);
  UISetTabOrder(order.data(), int32_t(order.size()));
  for (TFrame* p : panelslots)
    if (p) p->SetShared(n > 1);
  TRect r;
  if (mainwndsplit != 0 && GetFrameRect(r)) {
    TFrameLayout l = FrameLayoutRects(mainwndsplit, occ, pos, r.Right, r.Bottom);
    // A panel in its destructor gets no bounds, but still counts as occupying its slot.
    for (int k = 0; k < kFrameSlots; ++k)
      if (panelslots[k] && !panelslots[k]->closing) SetPanelBounds(panelslots[k], l.panel[k]);
    ApplySplitters(l);
  } else if (mainwndsplit == 0 || n <= 1) {
    // Reached with split mode 0 or when the layer's rectangle cannot be read. In the second case,
    // a layer with two or more panels keeps its splitters as they are.
    TFrameLayout none;
    ApplySplitters(none);
  }
  layoutbusy = false;
}

void TMDIFrame::AdjustPanel(TFrame* panel) {
  if (GetPanelNumber(panel) < 0) return;
  panel->SetShared(panelsNumber(7) > 1);
  FrameAdjustPanels();
}

void TMDIFrame::SetPanelBounds(TFrame* panel, const TRect& rect) {
  // Remembered so that ReplacePanelEx can hand the bounds to a panel taking over this slot.
  panel->savedbounds = rect;
  panel->UISetBoundRect(rect.Left, rect.Top, rect.Right, rect.Bottom);
}

void TMDIFrame::ApplySplitters(const TFrameLayout& l) {
  for (int k = 0; k < 2; ++k)
    splitters[k] = UISplitterSet(this, k, splitters[k], l.shown[k] ? &l.splitter[k] : nullptr,
                                 l.vertical[k]);
}

// Reverse of FrameAdjustPanels: measures the panels, lets FramePanelReadBack turn the sizes into
// pos, then renews the ratios. Empty slots pass 0 and are told apart by occ.
void TMDIFrame::OnPanelResize() {
  if (layoutbusy) return;
  bool occ[kFrameSlots];
  Occupied(occ);
  int32_t wd[kFrameSlots] = {}, ht[kFrameSlots] = {};
  for (int k = 0; k < kFrameSlots; ++k) {
    TRectF r;
    if (panelslots[k] && panelslots[k]->UIGetClientRect(r)) {
      wd[k] = fpt2int(r.Width());
      ht[k] = fpt2int(r.Height());
    }
  }
  FramePanelReadBack(mainwndsplit, occ, wd, ht, pos);
  FrameOnSplitChanged();
}

void TMDIFrame::FrameOnSplitChanged() {
  TRect r;
  // With fewer than two panels the ratios stay untouched, so a panel filling the layer alone does
  // not overwrite the remembered split.
  if (mainwndsplit == 0 || panelsNumber(7) < 2 || !GetFrameRect(r)) return;
  FrameRatiosFromPositions(mainwndsplit, panelsNumber(7), pos, r.Right, r.Bottom,
                           framesplitratios);
}

// Accepts modes 1 to 5, so mode 0 cannot be set here. Only this layer is laid out at once.
void TMDIFrame::togglesplit(int32_t mode) {
  if (mode < 1 || mode > 5) return;
  mainwndsplit = uint8_t(mode);
  FrameOnSize();
}

void TMDIFrame::UIOnSplitterDrag(int32_t index, int32_t coord) {
  TRect r;
  if (mainwndsplit == 0 || layoutbusy || !GetFrameRect(r)) return;
  bool occ[kFrameSlots];
  Occupied(occ);
  FrameSplitterDrag(mainwndsplit, occ, index, coord, r.Right, r.Bottom, pos);
  FrameAdjustPanels();
  // Called by hand because the panels' own calls returned early while the layout was running. It
  // brings pos and the ratios to the sizes the panels really took.
  OnPanelResize();
}

// ---- TFrame ----

TFrame::TFrame(TMDIFrame* l, uint32_t id, TextArg title, int32_t devid)
    : TWindow(nullptr, nullptr, 0, int32_t(id)) {
  std::u16string t = ResolveTitle(title);
  // The position -1 appends the new layer's tab at the end.
  if (!l) l = AfxGetMainFrame(devid, TextArg(t.c_str()), -1);
  layer = nullptr;  // set when a layer takes the panel into a slot
  // The layer is only the parent so far. Until NewPanelEx or ReplacePanelEx puts the panel in a
  // slot, OnClose returns false and getdevid returns 0.
  parent = l;
  CStrLCopy(this->title, t.c_str(), 127);
  evpaint = true;
  evresize = true;
  evmousedown = true;
  eventer = true;
  evexit = true;
}

TFrame::~TFrame() {
  // Set before the panel leaves its slot, so that ReplacePanelEx does not keep its bounds for a
  // successor.
  closing = true;
  if (layer) layer->RemovePanel(this, false);
  toolbar = nullptr;
  captionbar_.reset();
  if (TAppFrame* app = AfxAppFrame())
    if (app->activatingpanel == this) app->activatingpanel = nullptr;
}

int32_t TFrame::OnCreate(int32_t param) {
  int32_t r = TWindow::OnCreate(param);
  if (framestateimages) {
    cbimages = framestateimages;
    cbwidth = cbheight = framestateiconsize;
  }
  // The caption buttons need both the images and a control to sit on; without them toolbar stays
  // null and the code using it skips the buttons.
  if (framecaptionimages && uiobj) {
    const TToolButtonDesc buttons[2] = {{3, cmLayer0, 4, 0, 0}, {0, cmClose, 4, 0, 0}};
    captionbar_ = std::make_unique<TToolBarCtrl>(this, TRect{}, 511, 2, TListStr(), buttons,
                                                 nullptr);
    // A second, non-owning pointer to the same bar; the destructor clears both.
    toolbar = captionbar_.get();
    toolbar->anchors = kAnchorTop | kAnchorRight;
    toolbar->workrect = CaptionBarRect();
    toolbar->Create();
    // The flag may have been set before the bar existed, so its button mask is applied now.
    SetShared(sharedlayer);
  }
  return r;
}

// The caption buttons' place: b the images' width, g the spacing, c the caption height.
TRect TFrame::CaptionBarRect() const {
  // With a line height of 20, c is 25; images 16 wide give g = 18 - 16 = 2. The bar then starts 2
  // * 18 + 4 = 40 units left of the right edge and runs from 1 to 24.
  const int32_t c = GetCaptionSize(), b = framecaptionimages ? framecaptionimages->width : 0;
  const int32_t g = std::clamp(c * 3 / 4 - b, 0, b);
  TRectF cr;
  UIGetClientRect(cr);
  const int32_t right = fpt2int(cr.Right);
  return TRect{right - 2 * (b + g) - (c - b) / 2, 1, right, c - 1};
}

// A panel that shares its layer shows both buttons (mask 3). A sole panel shows just the close
// button (mask 2), since PanelMaximize does nothing for it.
void TFrame::SetShared(bool shared) {
  sharedlayer = shared;
  toolbarmask = shared ? 3 : 2;
  if (toolbar) toolbar->SetShowMask(toolbarmask);
  _RedrawCaption();
}

void TFrame::Enable(bool enable) {
  TWindow::Enable(enable);
  if (focustarget) focustarget->Enable(enable);
}

// Brings the panel's layer to the front, shows the panel, then runs the base activation.
// DefUIActivate is used because TWindow::Activate does not lead back into this method.
bool TFrame::Activate() {
  if (!ViewEnabled()) return false;
  TAppFrame* app = AfxAppFrame();
  if (app) {
    app->activatingpanel = this;
    if (layer) app->SetActiveLayerEx(layer, this);
  }
  Show(true);
  bool r = DefUIActivate();
  // A nested activation may have stored another panel here, so the pointer is cleared only when it
  // is still this one.
  if (app && app->activatingpanel == this) app->activatingpanel = nullptr;
  // Covers an activation that has not yet reached the layer through OnActivate. No notification is
  // asked for, as the command is sent just below.
  if (layer && layer->currentpanel != this) layer->SetCurrentPanel(this, false);
  AfxSendCommand(cmPanelActivated, reinterpret_cast<intptr_t>(this));
  return r;
}

void TFrame::OnActivate(bool activated) {
  // The layer records the panel before OnFocused runs, so overrides already find it as
  // currentpanel.
  if (layer) layer->UIOnPanelActivated(this, activated);
  OnFocused(activated);
}

void TFrame::HandleEvent(TQueueEvent& event) {
  TWindow::HandleEvent(event);
  if (event.kind == evCommand) {
    if (event.id == cmClose) {
      // A panel without a layer cannot close, and the event then stays open for other handlers.
      // After a successful OnClose only the event is touched, as the panel may be gone.
      if (OnClose()) {
        ClearEvent(event);
        event.info = 1;
      }
    } else if (event.id == cmLayer0) {
      PanelMaximize(true);
      ClearEvent(event);
      event.info = 1;
    }
  } else if (event.kind == evMouseDown && (event.buttons & 1)) {
    // With a caption of 25 and a 16 by 16 box, top is 4, and the box takes clicks at x 2 to 17 and
    // y 4 to 19. A click on it does not activate the panel; a press elsewhere does.
    const int32_t c = GetCaptionSize();
    const int32_t top = (c - cbheight) / 2;
    if (c != 0 && cbstate >= 0 && cbimages && event.x >= 2 && event.x < 2 + cbwidth &&
        event.y >= top && event.y < top + cbheight)
      OnClickCheckbox();
    else
      Activate();
    ClearEvent(event);
  }
}

bool TFrame::OnClose() {
  if (!layer) return false;
  layer->OnCloseFrame(this);
  return true;
}

void TFrame::OnResize() {
  if (layer) layer->OnPanelResize();
  if (toolbar) {  // anchored top and right
    const TRect r = CaptionBarRect();
    toolbar->UISetBoundRect(r.Left, r.Top, r.Right, r.Bottom);
  }
  _RedrawCaption();
}

// Integer arithmetic: a line height of 20 gives a caption of 25.
int32_t TFrame::GetCaptionSize() const { return uilineheight * 5 / 4; }

// The margins are in the order left, top, right, bottom, and the top one is added below the
// caption.
void TFrame::GetContentsRect(TRectF& r) const {
  r = {};
  UIGetClientRect(r);
  r.Top += float(GetCaptionSize() + margins[1]);
  r.Left += float(margins[0]);
  r.Right -= float(margins[2]);
  r.Bottom -= float(margins[3]);
}

void TFrame::GetContentsTRect(TRect& rect) const {
  TRectF r;
  GetContentsRect(r);
  rect = {fpt2int(r.Left), fpt2int(r.Top), fpt2int(r.Right), fpt2int(r.Bottom)};
}

// Any negative state is stored as -1, which means no check box. State 0 draws image 1, as
// OnDrawCtrl adds one.
void TFrame::SetCheckboxState(int32_t state, bool redraw) {
  cbstate = state < 0 ? -1 : state;
  if (redraw) _RedrawCaption();
}

void TFrame::_RedrawCaption() {
  TRectF r;
  if (!uiobj || !UIGetClientRect(r)) return;
  r.Bottom = r.Top + float(GetCaptionSize() - 1);
  ViewInvalidateRect(r);
}

// The tab shows the layer's leading panel, which need not be this one.
void TFrame::UpdateCaption() {
  if (layer) layer->updateTitle();
  _RedrawCaption();
}

void TFrame::OnDrawCtrl(HostCanvas canvas, const TRectF&) {
  TRectF cr;
  if (!UIGetClientRect(cr)) return;
  const float c = float(GetCaptionSize());
  canvas_drawline(canvas, 0x808080, cr.Left, cr.Top + c, cr.Right, cr.Top + c);
  TRectF text{cr.Left, cr.Top, cr.Right, cr.Top + c};
  if (cbstate >= 0 && cbimages) {
    // Halved as an integer so that the drawn box matches the area HandleEvent tests: (25 - 16) / 2
    // gives 4 in both.
    const float y = float(int32_t(cr.Top + c - float(cbheight)) / 2);
    canvas_drawpicture(canvas, cbimages->Bitmap(cbstate + 1), cr.Left + 2, y, float(cbwidth),
                       float(cbheight));
    text.Left = cr.Left + 2 + float(cbwidth);
  }
  if (toolbar) {
    // Keeps the text clear of the caption buttons. With a right edge of 200, 16-unit images and
    // box, and a caption of 25, the text ends at 180, or at 164 when the detach button shows too.
    const int32_t s = framecaptionimages ? framecaptionimages->width : cbwidth;
    text.Right = cr.Right - float(s) - float((int32_t(c) - cbheight) / 2);
    if (sharedlayer) text.Right -= float(s);
  }
  if (text.Right <= text.Left) return;
  // A leading space sets the title off from the box; up to 254 units follow, and the last element
  // is kept for the terminator.
  char16_t buf[256] = {u' '};
  GetMDISZTitle(buf + 1, false, 254);
  buf[255] = 0;
  canvas_textoutxy(canvas, text, text.Left, text.Top + (c - float(uilineheight)) / 2, false, true,
                   0, buf);
}

TUIEventTarget* TFrame::GetDlgParent() const {
  return layer ? GetTopLevelParent(layer) : GetTopLevelParent(const_cast<TFrame*>(this));
}

int32_t TFrame::getdevid() const { return layer ? layer->devid : 0; }

// Moves the panel to a new layer with a tab of its own. At least two panels are required, so the
// old layer does not end up empty.
void TFrame::PanelMaximize(bool detach) {
  if (!detach || !layer || layer->panelsNumber(7) < 2) return;
  TMDIFrame* old = layer;
  // The slot and the tab index are read before the panel is removed, because GetPanelNumber would
  // give -1 afterwards.
  const int32_t s = old->GetPanelNumber(this);
  TAppFrame* app = AfxAppFrame();
  const int32_t i = app ? app->getTabNumber(old) : -1;
  std::u16string title;
  // A fixed tab title goes along to the new tab, except for a panel from slot 2.
  if (s != 2 && old->fixedtitle() && i >= 0) {
    title = app->getTabTitle(i);
    if (title.size() > 127) title.resize(127);
  }
  old->RemovePanel(this, true);
  // The new tab goes directly behind the old one: index 2 gives position 3. Without a tab it is
  // appended.
  TMDIFrame* fresh = AfxGetMainFrame(old->devid, title.empty() ? TextArg() : TextArg(title.c_str()),
                                     i >= 0 ? i + 1 : -1);
  fresh->ownerobject = old->ownerobject;
  // The slot number is kept, unless NewPanelEx moves a firstslot panel to slot 0.
  fresh->NewPanelEx(this, s, true);
  UpdateCaption();
  Activate();
}

}  // namespace vorn
