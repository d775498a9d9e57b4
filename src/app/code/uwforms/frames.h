// The layers of the main window and their panels. A layer (TMDIFrame) fills the main window's
// layer area and holds up to three captioned panels (TFrame) in three fixed slots, separated by
// at most two splitters, arranged by the layout mode `mainwndsplit` (frames_layout.h). Each
// layer is one tab of the application frame (frames_app.h).
//
// Ownership: the framework owns layers and panels. AfxGetMainFrame makes a layer, AfxNewPanel
// a panel; AfxDestroyLayer and AfxDestroyPanel (or the application frame's DestroyPanels)
// destroy them. A destroyed layer lets go of its panels (their controls go back to the main
// window, hidden); a destroyed panel leaves its layer.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "foundation/sysfunc.h"
#include "uwforms/frames_layout.h"
#include "uwforms/twindows.h"

namespace vorn {

class TFrame;
class TCustomImageList;
class TToolBarCtrl;

class TMDIFrame : public TChildFrameCtrl {
 public:
  TMDIFrame(int32_t devid, TextArg title, int32_t tabpos);
  ~TMDIFrame() override;  // Done: removes the tab; panels are let go, not destroyed

  void Enable(bool enable) override;
  bool Activate() override;
  int32_t OnCreate(int32_t param) override;
  void OnResize() override;
  // ---- Added virtual operations ----
  virtual void OnCloseFrame(TFrame* panel);
  virtual bool OnClose();
  virtual bool Idle();

  void NewPanelEx(TFrame* panel, int32_t slot, bool activate);
  void ReplacePanelEx(int32_t slot, TFrame* panel, bool relayout, bool activate);
  void RemovePanel(TFrame* panel, bool relayout);
  TFrame* getPanelbyId(int32_t windowid) const;
  int32_t GetPanelNumber(const TFrame* panel) const;
  // Occupied slots of the mask, in slot order (out, when given, receives them).
  int32_t getPanelsEx(uint32_t slotmask, std::vector<TFrame*>* out) const;
  int32_t panelsNumber(uint32_t slotmask) const { return getPanelsEx(slotmask, nullptr); }
  TFrame* GetActivePanel(int32_t* slot = nullptr) const;
  TFrame* GetNextPanel(bool backward) const;
  void SelectNextPanel(bool backward);
  void SetCurrentPanel(TFrame* panel, bool notify);
  void UIOnPanelActivated(TFrame* panel, bool activated);
  void OnInsertPanel(TFrame* panel);
  HostObj UIPanelParent() const { return content; }
  bool vMDIValid(int32_t operation, intptr_t param, uint32_t slotmask);
  void DevidOnBroadcastCommand(int32_t devid, int32_t command, intptr_t param);
  bool fixedtitle() const;
  void updateTitle();
  void setTitle(const char16_t* title);
  bool GetFrameRect(TRect& rect) const;
  void FrameOnSize();
  void FrameAdjustPanels();
  void AdjustPanel(TFrame* panel);
  void OnPanelResize();
  void FrameOnSplitChanged();
  void togglesplit(int32_t mode);
  // A splitter was dragged so that its left (vertical) or top edge is at coord.
  void UIOnSplitterDrag(int32_t index, int32_t coord);

  // ---- Fields ----
  TFrame* currentpanel = nullptr;
  HostObj splitters[2] = {nullptr, nullptr};
  bool layoutbusy = false;
  TFrame* panelslots[kFrameSlots] = {nullptr, nullptr, nullptr};
  int32_t devid;
  const void* ownerobject = nullptr;
  int32_t pos[4] = {200, 200, 200, 200};
  int32_t tabposition;
  std::u16string inittitle;  // the creation title, used while the layer is created

 private:
  void SetPanelBounds(TFrame* panel, const TRect& rect);
  void ApplySplitters(const TFrameLayout& layout);
  void Occupied(bool occ[kFrameSlots]) const;
};

// Shared frame resources, set by the application before its window exists: the check-box
// state images and their size, and the caption tool bar's images (strip 511, whose list the
// application's image-list loader answers; without it panels have no caption buttons).
extern TCustomImageList* framestateimages;
extern int32_t framestateiconsize;
extern TCustomImageList* framecaptionimages;


class TFrame : public TWindow {
 public:
  // Without a layer a new one is made (AfxGetMainFrame(devid, title, -1)).
  TFrame(TMDIFrame* layer, uint32_t windowid, TextArg title, int32_t devid);
  ~TFrame() override;  // Done

  void Enable(bool enable) override;
  bool Activate() override;
  void HandleEvent(TQueueEvent& event) override;
  int32_t OnCreate(int32_t param) override;
  void OnDrawCtrl(HostCanvas canvas, const TRectF& rect) override;
  void OnActivate(bool activated) override;
  void OnResize() override;
  // ---- Added virtual operations ----
  virtual bool HandleEscape(void* application) = 0;
  virtual void OnFocused(bool) {}
  virtual void GetSZTitle(char16_t* buffer, int32_t max) = 0;
  virtual void OnClickCheckbox() {}
  virtual bool OnClose();
  virtual TMenuControl* GetMenu() { return nullptr; }
  virtual void OnInitMenu(TMenuControl* menu) = 0;
  virtual int32_t GetMDISZTitle(char16_t* buffer, bool shortform, int32_t max) = 0;
  virtual bool vValid(int32_t operation, intptr_t param) = 0;
  virtual bool Idle() = 0;
  virtual int32_t GetHelpCtx() = 0;

  bool DefUIActivate() { return TWindow::Activate(); }
  int32_t GetCaptionSize() const;
  void GetContentsRect(TRectF& rect) const;
  void GetContentsTRect(TRect& rect) const;
  void SetCheckboxState(int32_t state, bool redraw);
  void _RedrawCaption();
  void UpdateCaption();
  TUIEventTarget* GetDlgParent() const;
  int32_t getdevid() const;
  void PanelMaximize(bool detach);
  // Shared-layer flag and caption buttons as the layer's panel count asks.
  void SetShared(bool shared);

  // ---- Fields ----
  TMDIFrame* layer = nullptr;
  bool sharedlayer = false;
  bool firstslot = false;
  bool fixedtitlef = false;
  int32_t cbwidth = 0, cbheight = 0;
  TCustomImageList* cbimages = nullptr;
  int32_t margins[4] = {0, 0, 0, 0};
  TToolBarCtrl* toolbar = nullptr;  // detach (command 2305) and close (command 8)
  uint32_t toolbarmask = 2;          // visible caption buttons: 1 detach, 2 close
  int32_t cbstate = -1;
  TRect savedbounds;  // bounds remembered while the panel leaves a slot

 private:
  TRect CaptionBarRect() const;
  std::unique_ptr<TToolBarCtrl> captionbar_;
};

// Makes a layer (owned by the framework) and creates its control.
TMDIFrame* AfxGetMainFrame(int32_t devid, TextArg title, int32_t tabpos);
void AfxDestroyLayer(TMDIFrame* layer);
// Makes a panel of type T (owned by the framework) and creates it.
void _AfxAdoptPanel(std::unique_ptr<TFrame> panel);
template <class T, class... A> T* AfxNewPanel(A&&... args) {
  auto owned = std::make_unique<T>(std::forward<A>(args)...);
  T* panel = owned.get();
  _AfxAdoptPanel(std::move(owned));
  panel->Create();
  return panel;
}
void AfxDestroyPanel(TFrame* panel);
// Destroys every panel the framework holds (the application frame's end: no panel control may
// outlive the main form).
void _AfxDestroyAllPanels();

// Host layer: the layer's splitter control (made, placed, freed) and the keyboard order of
// panel controls.
HostObj UISplitterSet(TMDIFrame* layer, int32_t index, HostObj splitter, const TRect* rect,
                      bool vertical);
void UISetTabOrder(const HostObj* controls, int32_t count);

}  // namespace vorn
