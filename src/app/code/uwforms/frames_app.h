// The application frame: the main window with one tab per layer, the active layer, the status
// bar, the main menu and shortcuts, keyboard panel switching and the layout commands; and the
// global routines that find, broadcast to and close layers and panels by device id and owner
// object. There is one frame; while it exists it is registered process-wide.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "uwforms/frames.h"
#include "uwforms/tviews.h"

namespace vorn {

class TStatusCtrl;
class TAppFrame;
struct THintSet;

constexpr int32_t kTabTitleMax = 79;

// The layer tab strip: one tab per layer, in the frame's order.
class TFrameTabCtrl : public TView {
 public:
  TFrameTabCtrl(TAppFrame* owner, const TRect& rect);
  bool CreateUIControl() override;
  void update(int32_t index, bool layoutchange, const char16_t* title);
  void oninsert(int32_t newindex, int32_t oldindex, const char16_t* title);
  void LockUpdates(bool lock);
  // The toolkit's side.
  int32_t UISelectedIndex() const;
  void UISelectIndex(int32_t index);
  int32_t UICount() const;
  int32_t UIInsertTab(int32_t index, const char16_t* title);  // index -1 appends
  void UIDeleteTab(int32_t index);
  void UISetTabText(int32_t index, const char16_t* title);
  int32_t UIHeight() const;
  // Called by the host when the user picks a tab.
  void UIOnTabPicked();

  TAppFrame* frame;
  int32_t lockcount = 0;
  bool layoutpending = false;
  bool refreshpending = false;
};

// A shortcut of the application: modifier bits, key, command.
struct TAccelEntry {
  uint32_t modifiers;
  uint16_t key;
  int32_t command;
};

class TAppFrame : public TMainWindow {
 public:
  struct LayerEntry {
    TMDIFrame* layer;
    char16_t title[kTabTitleMax + 1];
  };

  explicit TAppFrame(const char16_t* caption);
  // Init's second phase: shortcuts, tab strip, registration, the form.
  void Create();
  ~TAppFrame() override;  // Done

  void Enable(bool enable) override;
  void HandleEvent(TQueueEvent& event) override;
  int32_t OnCreate(int32_t param) override;
  void OnActivate(bool activated) override;
  void OnResize() override;
  bool Idle() override;  // every layer's; true when any has more work
  // ---- Added virtual operations ----
  virtual TMenuControl* CreateMenu() = 0;
  virtual std::vector<TAccelEntry> CreateAccelerators() = 0;
  virtual int32_t getTabTTText(int32_t index, char16_t* buffer, int32_t max);
  virtual void OnChildActivated(bool activated, TUIObjectCtrl* child);
  virtual void UpdateStatusWindow() = 0;
  virtual void OnCloseFrame(TFrame* panel) = 0;
  virtual void OnCloseLayer(TMDIFrame* layer) = 0;
  virtual int32_t GetHelpCtx() = 0;
  // F1: help for the context of what the frame shows (the active panel's).
  void OnHelpKey() override;

  // Tabs.
  void addTabEx(TMDIFrame* layer, const char16_t* title, int32_t position, int32_t current);
  void removeTab(TMDIFrame* layer);
  int32_t getTabNumber(const TMDIFrame* layer) const;
  TMDIFrame* GetTabLayer(int32_t index) const;
  const char16_t* getTabTitle(int32_t index) const;
  void updateTitle(TMDIFrame* layer, const char16_t* title);
  void onLayerSelected(TMDIFrame* layer);
  void onTabSelected(int32_t index);
  bool SelectNextTab();
  void LockUpdates(bool lock);
  void ResetLockUpdates();
  void updateMenuEx(TFrame* panel, bool force);
  void updateMenu(TFrame* panel) { updateMenuEx(panel, false); }
  // Binds the step-by-step hint set (tdialogs_hints.h) or, with nil, lets the bound one go;
  // the set let go is cleared. A set whose description's state is 0 is not bound.
  void SetPopupHints(THintSet* set);
  void toggleFixWindows() {}

  // Layers and panels.
  TMDIFrame* GetActiveLayer() const;
  TFrame* GetActivePanel() const;
  void SetActiveLayerEx(TMDIFrame* layer, TFrame* panel);
  void SetActiveLayer(TMDIFrame* layer);
  void RemovePanel(TFrame* panel, bool relayout);
  void OnBroadcastCommand(int32_t devid, const void* owner, int32_t command, intptr_t param);
  std::vector<TMDIFrame*> devidgetMDIFrames(int32_t devid, const void* owner,
                                            uint32_t slotmask) const;
  std::vector<int32_t> getdevids() const;
  bool DestroyPanels(std::span<TMDIFrame* const> layers, uint32_t slotmask, TFrame* extra,
                     TFrame* kept, int32_t querycommand);
  bool IsLocked() const { return lockcount > 0; }

  // ---- Fields ----
  std::vector<LayerEntry> layerlist;
  std::unique_ptr<TFrameTabCtrl> tabs;
  TMenuControl* appmenu = nullptr;
  int32_t lockcount = 0;
  TMDIFrame* activelayer = nullptr;
  TFrame* activatingpanel = nullptr;
  std::vector<TAccelEntry> accels;
  std::unique_ptr<TStatusCtrl> status;
  TUIObjectCtrl* toolbar = nullptr;  // made by the application object
  THintSet* stephints = nullptr;

 private:
  bool Listed(const TMDIFrame* layer) const { return getTabNumber(layer) >= 0; }
  // Places the toolbar, the tab strip below it and the status bar; the layer area's margins.
  void UIArrange(int32_t& top, int32_t& bottom);
};

// The main form's holder of the layer area, the tab strip and the status bar.
HostObj UILayerHolder();

// The registered frame, nil when none.
TAppFrame* AfxAppFrame();
// Layer matching: with an owner object, the layers of that owner; else device id 0 or the
// layer's.
bool LayerMatches(const TMDIFrame* layer, int32_t devid, const void* owner);
TMDIFrame* AfxGetActiveLayer();
TFrame* afxGetPanelbyId(int32_t devid, const void* owner, int32_t windowid);
bool afxPanelExists(const TFrame* panel);
std::vector<TMDIFrame*> AfxGetMDIFrames(int32_t devid, const void* owner, uint32_t slotmask);
void AfxOnBroadcastCommand(int32_t devid, const void* owner, int32_t command, intptr_t param);
// Appends id unless present.
void adddevid(std::vector<int32_t>& ids, int32_t id);

}  // namespace vorn
