/*
 * Keeps the main window's ordered list of layers and a tab strip whose tabs have the same indexes,
 * so addTabEx and removeTab change both together. A picked tab arrives as a command, leads to the
 * layer's Activate and from there to SetActiveLayerEx, which shows that layer and hides the
 * others. Lock counts on the frame and the strip hold back selection handling and strip layout
 * while several tabs change. Panels are closed in groups by DestroyPanels, which asks them first
 * and then finds a new active panel. The global routines work on the one registered frame and give
 * an empty result without it.
 */
#include "uwforms/frames_app.h"

#include <algorithm>

#include "foundation/driverex.h"
#include "foundation/sysfunc.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/vorndata_paths.h"

namespace vorn {

namespace {
TAppFrame* registeredframe = nullptr;
constexpr uint16_t kKeyTab = 0x0F00, kKeyShiftTab = 0x0F03;
}  // namespace

TAppFrame* AfxAppFrame() { return registeredframe; }

// ---- TFrameTabCtrl ----

TFrameTabCtrl::TFrameTabCtrl(TAppFrame* owner, const TRect& rect) : TView(owner, rect), frame(owner) {}

// A title is set at once, even under a lock. The layout is only noted while locked, and one frame
// resize follows at the last unlock however many changes came in.
void TFrameTabCtrl::update(int32_t index, bool layoutchange, const char16_t* title) {
  if (index >= 0 && title) UISetTabText(index, title);
  if (lockcount > 0) {
    if (layoutchange)
      layoutpending = true;
    else
      refreshpending = true;
    return;
  }
  layoutpending = refreshpending = false;
  if (frame) frame->OnResize();
}

// Inserts, moves or deletes a tab. With oldindex 2, a newindex of -1 deletes that tab, and 0 moves
// it to the front, keeping it selected if it was. In a move newindex counts after the deletion.
void TFrameTabCtrl::oninsert(int32_t newindex, int32_t oldindex, const char16_t* title) {
  bool wasselected = false;
  if (oldindex >= 0) {
    wasselected = UISelectedIndex() == oldindex;
    UIDeleteTab(oldindex);
  }
  if (newindex >= 0 || oldindex < 0) {
    int32_t at = UIInsertTab(newindex, title ? title : u"");
    if (wasselected && at >= 0) UISelectIndex(at);
  }
  update(-1, true, nullptr);
}

void TFrameTabCtrl::LockUpdates(bool lock) {
  if (lock) {
    ++lockcount;
    return;
  }
  // The count drops before update is called, otherwise update would just note the change again.
  // Surplus unlocks are ignored.
  if (lockcount > 0 && --lockcount == 0 && (layoutpending || refreshpending))
    update(-1, layoutpending, nullptr);
}

// The command carries no index; the frame asks the strip for its selection when it handles it.
void TFrameTabCtrl::UIOnTabPicked() {
  if (frame) AfxSendCommandToWnd(frame, cmPageSelected, reinterpret_cast<intptr_t>(this));
}

// ---- TAppFrame ----

TAppFrame::TAppFrame(const char16_t* caption) : TMainWindow(caption) {}

// The shortcuts, the strip object and the registration must be in place before CreateForm, because
// OnCreate reads the first two and AfxAppFrame has to find this frame. The strip's control is made
// later, in OnCreate.
void TAppFrame::Create() {
  accels = CreateAccelerators();
  tabs = std::make_unique<TFrameTabCtrl>(this, TRect{});
  registeredframe = this;
  CreateForm();
}

// The order matters. Each destroyed layer takes itself off the list through AfxAppFrame and
// removeTab, which is what ends the loop, so the frame must stay registered and the strip alive
// until then. This also requires the listed layers to be ones made by AfxGetMainFrame.
TAppFrame::~TAppFrame() {
  if (stephints) hints_clear(stephints);
  stephints = nullptr;
  // Panels and layers end with the frame's form.
  _AfxDestroyAllPanels();
  while (!layerlist.empty()) AfxDestroyLayer(layerlist.front().layer);
  layerlist.clear();
  activelayer = nullptr;
  status.reset();
  tabs.reset();
  // Another frame may have registered itself since, and its registration must stay.
  if (registeredframe == this) registeredframe = nullptr;
}

int32_t TAppFrame::OnCreate(int32_t param) {
  int32_t r = TMainWindow::OnCreate(param);
  if (r == -1) return r;
  AddShortCut(0x4000, 9, cmNextLayer);
  for (const TAccelEntry& a : accels) AddShortCut(a.modifiers, a.key, a.command);
  status = std::make_unique<TStatusCtrl>(this, TRect{});
  status->uiparent = UILayerHolder();
  status->Create();
  appmenu = CreateMenu();
  // No panel has brought a menu yet, so the application's own menu is set, with force.
  if (appmenu) setMenu(appmenu, true);
  if (tabs) {
    tabs->uiparent = UILayerHolder();
    tabs->Create();
  }
  evresize = true;
  // Called by hand because the status line and the tab strip were only just created and need their
  // first arrangement.
  OnResize();
  return r;
}

void TAppFrame::OnHelpKey() {
  // The two flag bits are taken off, so the command carries the bare context number.
  const uint32_t ctx = uint32_t(GetHelpCtx()) & ~(kHelpCtxBack | kHelpCtxDetails);
  AfxPostCommandToWnd(this, cmHelp, intptr_t(ctx));
}

void TAppFrame::Enable(bool enable) {
  TMainWindow::Enable(enable);
  // Hints on screen are suspended when the frame is disabled; enabling does not touch them here.
  if (stephints && !enable && stephints->active) hints_suspend(stephints);
  if (toolbar) toolbar->Enable(enable);
  if (tabs) tabs->Enable(enable);
}

// UIArrange reports the height used above and below the layers, and a splitter's size is added as
// a gap on each side. The margins are set before the base call so that it works with the new
// values.
void TAppFrame::OnResize() {
  if (tabs && tabs->uiobj) {
    int32_t top = 0, bottom = 0;
    UIArrange(top, bottom);
    UISetLayerMargins(float(kSplitterW), float(top + kSplitterH), float(kSplitterW),
                      float(bottom + kSplitterH));
  }
  TMainWindow::OnResize();
}

// Renames a tab when position and current are the same valid index, otherwise inserts one. With
// three tabs, a position of -1 or 7 becomes 3 and appends. Without a title the text of the tab at
// current is used.
void TAppFrame::addTabEx(TMDIFrame* layer, const char16_t* title, int32_t position,
                         int32_t current) {
  const int32_t count = int32_t(layerlist.size());
  if (current >= count) current = -1;
  // The title is copied first, as getTabTitle returns pointers into layerlist and the insertion
  // below may move its entries.
  std::u16string t = title ? title : (current >= 0 ? layerlist[current].title : u"");
  if (t.size() > size_t(kTabTitleMax)) t.resize(kTabTitleMax);
  if (position >= 0 && position == current) {
    CStrLCopy(layerlist[position].title, t.c_str(), kTabTitleMax);
    if (tabs) tabs->update(position, false, layerlist[position].title);
    return;
  }
  if (position < 0 || position > count) position = count;
  LayerEntry e{layer, {}};
  CStrLCopy(e.title, t.c_str(), kTabTitleMax);
  layerlist.insert(layerlist.begin() + position, e);
  if (tabs) tabs->oninsert(position, -1, e.title);
}

// A layer that is not listed is ignored. DestroyPanels relies on this: it removes the tab early,
// and the layer's destructor asks again.
void TAppFrame::removeTab(TMDIFrame* layer) {
  int32_t i = getTabNumber(layer);
  if (i < 0) return;
  // Cleared so that no pointer to the removed layer stays; GetActiveLayer then falls back to the
  // first one.
  if (activelayer == layer) activelayer = nullptr;
  layerlist.erase(layerlist.begin() + i);
  if (tabs) {
    tabs->UIDeleteTab(i);
    tabs->update(-1, true, nullptr);
  }
}

int32_t TAppFrame::getTabNumber(const TMDIFrame* layer) const {
  if (!layer) return -1;
  for (size_t i = 0; i < layerlist.size(); ++i)
    if (layerlist[i].layer == layer) return int32_t(i);
  return -1;
}

TMDIFrame* TAppFrame::GetTabLayer(int32_t index) const {
  return index >= 0 && index < int32_t(layerlist.size()) ? layerlist[index].layer : nullptr;
}

const char16_t* TAppFrame::getTabTitle(int32_t index) const {
  return index >= 0 && index < int32_t(layerlist.size()) ? layerlist[index].title : u"";
}

// Uses the same leading panel as the tab title, slot order 0, 2, 1, but asks for the long form of
// its title.
int32_t TAppFrame::getTabTTText(int32_t index, char16_t* buffer, int32_t max) {
  if (buffer && max >= 0) buffer[0] = 0;
  TMDIFrame* l = GetTabLayer(index);
  if (!l || !buffer) return 0;
  TFrame* p = l->panelslots[0] ? l->panelslots[0] : l->panelslots[2] ? l->panelslots[2] : l->panelslots[1];
  return p ? p->GetMDISZTitle(buffer, false, max) : 0;
}

void TAppFrame::updateTitle(TMDIFrame* layer, const char16_t* title) {
  int32_t i = getTabNumber(layer);
  // Passing the index as both position and current selects the renaming branch of addTabEx.
  if (i >= 0) addTabEx(layer, title, i, i);
}

void TAppFrame::onLayerSelected(TMDIFrame* layer) {
  int32_t i = getTabNumber(layer);
  if (i < 0 || !tabs) return;
  tabs->LockUpdates(true);  // the strip's own selection signal must not come back as a pick
  tabs->UISelectIndex(i);
  tabs->LockUpdates(false);
  tabs->update(-1, false, nullptr);
}

void TAppFrame::onTabSelected(int32_t index) {
  // While tabs are added or removed under a lock, the strip's selection can change by itself, and
  // that must not activate a layer.
  if (IsLocked()) return;
  if (TMDIFrame* l = GetTabLayer(index)) l->Activate();
}

bool TAppFrame::SelectNextTab() {
  // Returning true for a disabled frame makes the caller treat the command as handled.
  if (!ViewEnabled()) return true;
  if (layerlist.empty()) return false;
  int32_t i = getTabNumber(activelayer);
  // Wraps around: with three layers, index 2 leads to 0. Without an active layer the first one is
  // taken.
  TMDIFrame* next = layerlist[i < 0 ? 0 : (i + 1) % layerlist.size()].layer;
  next->Activate();
  return true;
}

// Calls nest, and the strip's count moves along with the frame's. A surplus unlock is ignored.
void TAppFrame::LockUpdates(bool lock) {
  if (lock)
    ++lockcount;
  else if (lockcount > 0)
    --lockcount;
  if (tabs) tabs->LockUpdates(lock);
}

// The strip is unlocked step by step instead of being set to zero, so that its last unlock carries
// out the updates that were held back.
void TAppFrame::ResetLockUpdates() {
  lockcount = 0;
  if (tabs)
    while (tabs->lockcount > 0) tabs->LockUpdates(false);
}

void TAppFrame::updateMenuEx(TFrame* panel, bool force) {
  TMenuControl* m = panel ? panel->GetMenu() : nullptr;
  // A panel without a menu of its own gets the application's.
  setMenu(m ? m : appmenu, force);
}

void TAppFrame::SetPopupHints(THintSet* set) {
  if (set == stephints) return;
  if (stephints) hints_clear(stephints);
  stephints = nullptr;
  // The earlier set is already cleared here, so null or a set whose step is 0 leaves the frame
  // without hints.
  if (!set || (set->desc && set->desc->step == 0)) return;
  stephints = set;
  if (set->active) {
    if (!ViewEnabled()) {
      // Shown again from the remembered item when the frame is enabled.
      if (set->current != -1) set->remembered = set->current;
      hints_activate_popup(set, -1, 0, true);
    } else if (set->current == -2 && !set->collapsed) {
      hints_suspend(set);
    }
  }
  hints_settooltips(set);
}

// Lets the hints follow the focus. If item 0 is showing and another child is activated, the hints
// go to -2 and the method returns. A later activation with -2 then searches the items for the
// child and shows the first match that has a text.
void TAppFrame::OnChildActivated(bool, TUIObjectCtrl* child) {
  if (IsLocked() || !stephints) return;
  THintSet* s = stephints;
  // Showing, not suspended (collapsed), with something on screen.
  if (!s->active || s->collapsed || s->current == -1) return;
  if (s->current >= 0 && s->items[s->current].view != child) {
    hints_activate(s, -2);
    return;
  }
  if (!child) return;
  for (int32_t i = 0; i < s->count; ++i)
    if (s->items[i].view == child && !s->items[i].text.isNil()) {
      hints_activate(s, i);
      return;
    }
}

// Falls back to the first tab's layer when none is recorded or the recorded one has left the list,
// so the result may be a layer that SetActiveLayerEx has not made active.
TMDIFrame* TAppFrame::GetActiveLayer() const {
  if (Listed(activelayer)) return activelayer;
  return layerlist.empty() ? nullptr : layerlist.front().layer;
}

TFrame* TAppFrame::GetActivePanel() const {
  TMDIFrame* l = GetActiveLayer();
  return l ? l->GetActivePanel() : nullptr;
}

void TAppFrame::SetActiveLayerEx(TMDIFrame* layer, TFrame* panel) {
  if (!Listed(layer)) return;
  // The layer is already in front, so only the strip's selection is brought into line.
  if (layer == activelayer) {
    onLayerSelected(layer);
    return;
  }
  // The new layer is shown and gets the focus before the others are hidden, so the area is not
  // empty in between. The activelayer field is set before the focus moves, because SetCurrentPanel
  // compares against it to decide whether to notify.
  layer->Show(true);
  activelayer = layer;
  // A panel from another layer is ignored. DefUIActivate is used below because TFrame::Activate
  // calls this method and would come back here.
  if (panel && panel->layer != layer) panel = nullptr;
  if (panel)
    panel->DefUIActivate();
  else
    layer->UIActivate(false);
  onLayerSelected(layer);
  for (const LayerEntry& e : layerlist)
    if (e.layer != layer) e.layer->Show(false);
}

void TAppFrame::SetActiveLayer(TMDIFrame* layer) {
  if (layer) SetActiveLayerEx(layer, layer->currentpanel);
}

// Passes the window's activation on to the remembered panel, provided layer and panel are still
// registered. On deactivation currentpanel is kept, so the same panel gets the focus back.
void TAppFrame::OnActivate(bool activated) {
  if (IsLocked()) return;
  TMDIFrame* l = activelayer;
  if (!l || !AfxIsWindowRegistered(l)) return;
  TFrame* p = l->currentpanel;
  if (!p || !AfxIsWindowRegistered(p)) return;
  if (activated) {
    // Activate may lead to another panel becoming current, and then this one is not told that it
    // has the focus.
    if (p->Activate() && l->currentpanel == p) p->OnFocused(true);
  } else {
    p->OnFocused(false);
  }
}

void TAppFrame::RemovePanel(TFrame* panel, bool relayout) {
  if (panel && panel->layer) panel->layer->RemovePanel(panel, relayout);
}

bool TAppFrame::Idle() {
  bool more = false;
  // Runs over a copy of the list, so an Idle that adds or removes a tab does not upset the loop.
  for (const LayerEntry& e : std::vector<LayerEntry>(layerlist))
    if (e.layer->Idle()) more = true;
  return more;
}

// Owner and devid must both match here, because each layer tests the devid itself; LayerMatches by
// contrast ignores the devid when an owner is given.
void TAppFrame::OnBroadcastCommand(int32_t devid, const void* owner, int32_t command,
                                   intptr_t param) {
  std::vector<TMDIFrame*> layers;
  for (const LayerEntry& e : layerlist) layers.push_back(e.layer);
  for (TMDIFrame* l : layers)
    if (!owner || l->ownerobject == owner) l->DevidOnBroadcastCommand(devid, command, param);
}

// A layer with no panel in the slots of the mask is left out.
std::vector<TMDIFrame*> TAppFrame::devidgetMDIFrames(int32_t devid, const void* owner,
                                                     uint32_t mask) const {
  std::vector<TMDIFrame*> out;
  for (const LayerEntry& e : layerlist)
    if (LayerMatches(e.layer, devid, owner) && e.layer->panelsNumber(mask) > 0)
      out.push_back(e.layer);
  return out;
}

std::vector<int32_t> TAppFrame::getdevids() const {
  std::vector<int32_t> ids;
  for (const LayerEntry& e : layerlist) adddevid(ids, e.layer->devid);
  return ids;
}

// Closes the panels in the masked slots of the given layers, sparing kept. With no layers given,
// only extra is closed. Returns false when a panel refuses the query command, before anything has
// been changed here.
bool TAppFrame::DestroyPanels(std::span<TMDIFrame* const> layers, uint32_t mask, TFrame* extra,
                              TFrame* kept, int32_t querycommand) {
  struct Group {
    TMDIFrame* layer;
    std::vector<TFrame*> panels;
    bool whole;
  };
  std::vector<Group> work;
  if (layers.empty()) {
    if (extra && extra != kept) {
      TMDIFrame* l = extra->layer;
      work.push_back({l, {extra}, l && l->panelsNumber(7) == 1});
    }
  } else {
    for (TMDIFrame* l : layers) {
      if (!l) continue;
      Group g{l, {}, false};
      l->getPanelsEx(mask, &g.panels);
      std::erase(g.panels, kept);
      std::erase(g.panels, extra);  // the extra panel is dropped when met in the layers
      // The layer goes as a whole only when its three slots are all covered and kept is not among
      // them; a null kept gives -1 and does not prevent it.
      g.whole = mask == 7 && l->GetPanelNumber(kept) < 0;
      work.push_back(std::move(g));
    }
  }
  // 1. Every panel may refuse; then nothing is closed.
  if (querycommand != 0)
    for (const Group& g : work)
      for (TFrame* p : g.panels)
        if (p->OnCommand(querycommand, 0) != 0) return false;
  // 2. Remember what was active.
  TMDIFrame* oldlayer = GetActiveLayer();
  TFrame* oldpanel = oldlayer ? oldlayer->GetActivePanel() : nullptr;
  bool oldpaneldestroyed = false;
  // Under the lock, selection changes in the strip are not taken for picks, and the strip is laid
  // out once at the end.
  LockUpdates(true);
  // 3. Close.
  for (Group& g : work) {
    if (g.whole && g.layer && g.layer->GetPanelNumber(kept) < 0) {
      // The tab goes and the layer is hidden before its panels are removed, so those removals need
      // no layout or successor in between.
      removeTab(g.layer);
      g.layer->Show(false);
    } else {
      g.whole = false;
    }
    for (TFrame* p : g.panels) {
      // Removed before it is destroyed, because the panel's destructor would leave a surviving
      // layer without a new layout.
      RemovePanel(p, !g.whole);
      if (p == oldpanel) oldpaneldestroyed = true;
      AfxDestroyPanel(p);
    }
    if (!g.layer) continue;
    if (g.layer->panelsNumber(7) == 0) {
      // Forgotten before the layer is destroyed, so the search for a replacement below does not
      // touch it.
      if (g.layer == oldlayer) oldlayer = nullptr;
      AfxDestroyLayer(g.layer);
    } else {
      g.layer->updateTitle();
    }
  }
  // 4. The kept panel's layer is laid out again.
  if (kept && kept->layer) {
    kept->Show(false);
    kept->layer->FrameAdjustPanels();
    kept->Show(true);
  }
  LockUpdates(false);
  // 6. A replacement for a destroyed active panel.
  if (oldpaneldestroyed) {
    // The kept panel comes first, then a neighbour in the same layer, then the active panel of the
    // first tab. If none is found, nothing is activated.
    TFrame* next = nullptr;
    if (kept && kept->layer)
      next = kept;
    else if (oldlayer && Listed(oldlayer))
      next = oldlayer->GetNextPanel(true);
    else if (!layerlist.empty())
      next = layerlist.front().layer->GetActivePanel();
    if (next) next->Activate();
  }
  return true;
}

// The base class has the first chance at an event, then the hints for commands, then panel
// switching by key, and last the frame's own commands.
void TAppFrame::HandleEvent(TQueueEvent& event) {
  TMainWindow::HandleEvent(event);
  if (event.kind == evNothing) return;
  if (event.kind == evCommand && stephints && hints_oncommand(stephints, event.id)) {
    AfxNotifyUpdate();
    ClearEvent(event);
    return;
  }
  if (event.kind == evKeyDown && (event.keycode == kKeyTab || event.keycode == kKeyShiftTab)) {
    TMDIFrame* l = GetActiveLayer();
    if (event.keycode == kKeyTab) {
      // The active panel may use Tab itself, and only an event it leaves open moves to another
      // panel. The shifted key skips that step. Both keys are consumed here either way.
      if (TFrame* p = GetActivePanel()) p->HandleEvent(event);
      if (event.kind != evNothing && l) l->SelectNextPanel(true);
    } else if (l) {
      l->SelectNextPanel(false);
    }
    ClearEvent(event);
    return;
  }
  if (event.kind != evCommand) return;
  bool handled = false;
  const int32_t id = event.id;
  if (id == cmClose) {
    TMDIFrame* l = GetActiveLayer();
    handled = l && l->OnClose();
  } else if (id == cmNextLayer) {
    handled = SelectNextTab();
  } else if (id == cmPanelActivated) {
    OnChildActivated(true, reinterpret_cast<TUIObjectCtrl*>(event.info));
    handled = true;
  } else if (id == cmPageSelected) {
    onTabSelected(tabs ? tabs->UISelectedIndex() : -1);
    handled = true;
  } else if (id == cmCloseRequest) {
    // Posted rather than sent, so that this event is finished before the exit is handled.
    AfxPostCommand(cmExit);
    handled = true;
  } else if (id == cmLayer0 + 1) {
    toggleFixWindows();
    AfxNotifyUpdate();
    handled = true;
  } else if (id >= cmLayer0 + 2 && id <= cmLayer0 + 6) {
    // The five command ids map to the split modes: cmLayer0 + 2 gives 1 and cmLayer0 + 6 gives 5.
    if (TMDIFrame* l = GetActiveLayer()) l->togglesplit(id - (cmLayer0 + 1));
    AfxNotifyUpdate();
    handled = true;
  }
  if (handled) {
    ClearEvent(event);
    // Set after ClearEvent, so that the 1 is still there as the sign of a handled command.
    event.info = 1;
  }
}

// ---- Global routines ----

bool LayerMatches(const TMDIFrame* layer, int32_t devid, const void* owner) {
  // A given owner decides alone and the devid is not looked at. Without an owner, devid 0 matches
  // any layer.
  if (owner) return layer->ownerobject == owner;
  return devid == 0 || layer->devid == devid;
}

TMDIFrame* AfxGetActiveLayer() { return registeredframe ? registeredframe->GetActiveLayer() : nullptr; }

// Searches the active layer first and the others in tab order, so with several matches the one in
// front wins.
TFrame* afxGetPanelbyId(int32_t devid, const void* owner, int32_t windowid) {
  TAppFrame* f = registeredframe;
  if (!f) return nullptr;
  TMDIFrame* active = f->GetActiveLayer();
  if (active && LayerMatches(active, devid, owner))
    if (TFrame* p = active->getPanelbyId(windowid)) return p;
  for (const auto& e : f->layerlist)
    if (e.layer != active && LayerMatches(e.layer, devid, owner))
      if (TFrame* p = e.layer->getPanelbyId(windowid)) return p;
  return nullptr;
}

// The pointer is only compared, not followed, so this may be asked about a panel that has already
// been destroyed.
bool afxPanelExists(const TFrame* panel) {
  if (!registeredframe || !panel) return false;
  for (const auto& e : registeredframe->layerlist)
    if (e.layer->GetPanelNumber(panel) >= 0) return true;
  return false;
}

std::vector<TMDIFrame*> AfxGetMDIFrames(int32_t devid, const void* owner, uint32_t mask) {
  return registeredframe ? registeredframe->devidgetMDIFrames(devid, owner, mask)
                         : std::vector<TMDIFrame*>{};
}

void AfxOnBroadcastCommand(int32_t devid, const void* owner, int32_t command, intptr_t param) {
  if (registeredframe) registeredframe->OnBroadcastCommand(devid, owner, command, param);
}

// Keeps the ids unique in the order first met: layers with 3, 5, 3 give 3, 5.
void adddevid(std::vector<int32_t>& ids, int32_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace vorn
