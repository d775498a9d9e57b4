// The dialog: a window owning a flat list of views built from a compact layout in dialog units
// (x in character widths, y in line heights), moving data between the views and one
// caller-owned record, anchoring views in resizable dialogs, and running modally over the
// program's event queue (ExecuteDialog).
//
// Building a dialog touches no toolkit object; the form and the controls are made on the UI
// thread when the dialog is run. The record is the concatenation of the views' parts in
// insertion order (see tviews.h) and is written back only when the dialog ends with a result
// other than 2 (Cancel), 0 and -1.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/sysfunc.h"
#include "foundation/textlayout.h"
#include "uwforms/inputs.h"
#include "uwforms/twindows.h"
#include "uwforms/tviews.h"

namespace vorn {

class TCluster;
class TButtonCtrl;
class TBMPButtonCtrl;
class TStaticCtrl;
class TLink;
class TGroupBoxCtrl;
class TIconCtrl;
class TGradientFill;
class TTrackCtrl;
class TProgressCtrl;
class TComboBoxCtrl;
class TListBoxCtrl;
class TListBoxEx;
class TInputInt;
class TInputHexStr;
class TTabCtrl;
class TToolBarCtrl;
struct THintSet;
class TDialog;
struct TToolButtonDesc;

// Item k of a list argument, cut at its TAB (empty past the end).
std::u16string DlgListItem(const TListStr& list, int k);

// ---- Unit mapping (rectangles change in place) ----
// A rectangle is in pixels, stored negated, exactly when right and bottom are both negative.
inline bool IsPixelRect(const TRect& r) { return r.Right < 0 && r.Bottom < 0; }
// Layout units to a negated pixel rectangle; a pixel rectangle is left alone.
void dlg_mapviewlogrect(TRect& rect);
// To an ordinary pixel rectangle; with correctheight and dialogheight below 100 the height is
// scaled back to full size.
void dlg_mapViewrectex(TRect& rect, bool correctheight);
inline void dlg_mapViewrect(TRect& rect) { dlg_mapViewrectex(rect, false); }
// Deltas in the rectangle's own units; a positive delta always moves an edge right or down.
void dlg_growviewlogrect(TRect& rect, int32_t dleft, int32_t dtop, int32_t dright, int32_t dbottom);
void dlg_moveviewlogrect(TRect& rect, int32_t dx, int32_t dy);

// The anchors (kAnchor*) of a view at pixel rectangle view inside regions mapped to pixels.
struct TResizableRect {
  TRect rect;  // layout units
  bool horizontal = false;
  bool vertical = false;
};
uint8_t DlgAnchorsFor(const TRect& view, const TResizableRect* regions, int count);

// The frame rectangle of NewHLine (pixels, negated) for a layout rectangle.
TRect DlgHLineRect(const TRect& rect, int32_t lineheight);
// The tab control's rectangle and its page area (both layout units) for NewTabCtrl's rect.
void DlgTabRects(TRect& rect, TRect& pagerect);

// The custom event handler: sees every event first.
using TDialogEventHandler = void (*)(TDialog* dialog, TQueueEvent& event);

// The platform run record: the host's state of the dialog's modal run.
struct TModalRunRecord {
  HostObj window = nullptr;
  bool running = false;
};

class TDialog : public TWindow {
 public:
  enum : int32_t { kMaxViews = 128, kMaxAccels = 256, kMaxRegions = 8 };
  enum : int32_t { kEmbedded = 2 };
  struct TAccel {
    uint32_t modifiers = 0;
    uint32_t key = 0;
    int32_t command = 0;
  };

  // Init: rect in layout units, title a text argument; flag 2 makes an embedded page.
  TDialog(const TRect& rect, TextArg title, int32_t flags);
  ~TDialog() override;  // Done

  // ---- Overrides ----
  void Enable(bool enabled) override;
  void HandleEvent(TQueueEvent& event) override;
  bool CreateUIControl() override;
  void OnDestroying() override;
  void OnDestroyed() override;
  void OnActivate(bool active) override;
  void OnResize() override;
  void OnEnterTarget(TUIObjectCtrl* view) override;
  TUIObjectCtrl* GetChildById(int32_t id) override;

  // ---- Added virtual operations, in slot order ----
  // Appends a view built by the caller; the dialog owns it from then on. A refused view (nil
  // result: the dialog holds 128 views) stays the caller's.
  virtual TView* InsertView(TView* view);
  virtual void GetData(void* record);
  virtual void SetData(const void* record);
  virtual void OnInitDialog(void* record);
  virtual bool ValidData();
  virtual void OnDestroyModal();
  virtual void EndModal(int32_t result);
  virtual void DialogMessageLoopUpdate() {}
  virtual void OnIdle();
  virtual void OnDlgEnterIdle();
  virtual bool Valid(int32_t) { return true; }
  virtual void ShowItem(TView* view, bool show);

  // ---- Children ----
  TView* InsertViewEx(TView* view, int32_t& index);
  TView* InsertCommonCtrl(TView* view) { return InsertView(view); }
  int32_t wndctrlindex(const TView* view) const;
  TUIObjectCtrl* SetChildrenLayer(TUIObjectCtrl* container);
  void GetClientRect(TRect& rect) const;
  int32_t ViewCount() const { return viewcount; }
  TView* View(int32_t i) const { return i >= 0 && i < viewcount ? views[size_t(i)].get() : nullptr; }
  // The dialog's data record size (the sum of the views' parts).
  int32_t RecordSize();

  // ---- Layout, keys, focus ----
  void MakeResizable() { resizable = true; }
  void SetResizableRects(const TRect* horizontal, const TRect* vertical, const TRect* both1,
                         const TRect* both2);
  void AddResizableRect(const TRect& rect, bool horizontal, bool vertical);
  // The regions that make the view at rect (layout units) take the room a resize gives: it
  // grows in width and height, views to its right move right, views below it move down, and
  // views spanning past its right edge grow in width. Below it, the views whose left edge is at
  // or right of rightfrom (a row of buttons kept to the right) or of the view move right too.
  static constexpr int32_t kNoRightRow = 10000;
  void AddGrowingRect(const TRect& rect, int32_t rightfrom = kNoRightRow);
  void AddAccelKey(uint32_t modifiers, uint32_t key, int32_t command);
  void AddAccelKeys(const TAccel* keys, int32_t count);
  void SetEventHandler(TDialogEventHandler handler) { eventhandler = handler; }
  void SetFocusItemIndex(TView* view, int32_t index);
  void SetFocusItem(TView* view) { SetFocusItemIndex(view, -1); }
  void SetFocusButton(TView* view) { SetFocusItemIndex(view, -1); }
  void SetDefaultView(TView* view) { SetFocusItemIndex(view, -1); }
  bool SetFocusControl(TView* view);
  void EnableItem(TView* view, bool enable) { view->Enable(enable); }
  void EnableButton(TView* view, bool enable) { view->Enable(enable); }
  bool SetItemText(TView* view, TextArg text);
  bool SetItemTextW(TView* view, TextArg text) { return SetItemText(view, text); }
  bool SetButtonText(TView* view, TextArg text) { return SetItemText(view, text); }
  bool SetButtonTextW(TView* view, TextArg text) { return SetItemText(view, text); }
  bool setstatictext(TView* view, TextArg text) { return SetItemText(view, text); }
  bool setstatictextW(TView* view, TextArg text) { return SetItemText(view, text); }
  void ProgressBarSetPos(TProgressCtrl* bar, int32_t pos);
  void ProgressBarMarquee(TProgressCtrl* bar, bool on);
  int32_t ProgressBarSetStep(int32_t step) { return step; }
  void PopupMenuPos(TView* view, int32_t& x, int32_t& y);
  // Binds a popup-hint set (tdialogs_hints.h) or, with nil, lets the bound one go; the set let
  // go is cleared. A set whose description's state is 0 is not bound.
  void SetPopupHints(THintSet* set);
  void RestoreWindowPosition();

  // ---- Factories (each returns nil when the dialog is full) ----
  TBMPButtonCtrl* NewButton(const TRect& rect, TextArg caption, uint16_t command, uint32_t flags);
  TBMPButtonCtrl* NewButtonCtrl(const TRect& rect, TextArg caption, uint16_t command,
                                uint32_t flags);
  TStaticCtrl* NewTextEx(const TRect& rect, TextArg text, bool wide, int32_t spare);
  TStaticCtrl* NewText(const TRect& rect, TextArg text) { return NewTextEx(rect, text, true, 0); }
  TStaticCtrl* NewTextW(const TRect& rect, TextArg text) { return NewTextEx(rect, text, true, 0); }
  TLink* NewLink(const TRect& rect, TextArg caption, TextArg target, uint32_t flags);
  TGroupBoxCtrl* NewGroupBox(TRect& rect, TextArg caption);
  TGroupBoxCtrl* NewFrameRect(const TRect& rect);
  TGroupBoxCtrl* NewHLine(const TRect& rect);
  TView* NewIcon(const TRect& rect, int32_t image);
  TView* NewLeftIcon(int32_t image);
  TGradientFill* NewGradientFill(const TRect& rect);
  TTrackCtrl* NewTrackBar(const TRect& rect);
  TProgressCtrl* NewProgressBar(const TRect& rect);
  TCluster* NewCluster(const TRect& rect, uint32_t flags, TListStr items, int32_t count);
  TComboBoxCtrl* NewComboBoxEx(const TRect& rect, TListStr items, const void* values,
                               int32_t count, int32_t datasize, int32_t textlen,
                               TInputFormat format);
  TComboBoxCtrl* NewComboBox(const TRect& rect, TListStr items, int32_t count);
  TListBoxCtrl* NewListBox(const TRect& rect, TListStr items, int32_t count, bool flag);
  TListBoxEx* NewListBoxEx(const TRect& rect, TListStr items, int32_t count, uint32_t flags);
  TInputInt* NewFormatInputEx(const TRect& rect, int32_t datasize, int32_t maxlen,
                              TInputFormat format, uint32_t flags);
  TInputInt* NewFormatInput(const TRect& rect, int32_t datasize, int32_t maxlen,
                            TInputFormat format) {
    return NewFormatInputEx(rect, datasize, maxlen, format, 0);
  }
  TInputHexStr* NewHexInput(const TRect& rect, int32_t maxbytes);
  TTabCtrl* NewTabCtrl(TRect& rect, TRect& pagerect, TListStr titles, uint32_t tabflags);
  TToolBarCtrl* NewToolBar(const TRect& rect, const TToolButtonDesc* buttons, int32_t count,
                           int32_t images, TListStr captions, const TextArg* tooltips);
  TToolBarCtrl* NewToolButtonEx(const TRect& rect, TListStr captions, const TextArg* tooltips,
                                int32_t command, int32_t image, uint8_t style, bool split);
  TToolBarCtrl* NewToolButton(const TRect& rect, TListStr captions, int32_t command) {
    return NewToolButtonEx(rect, captions, nullptr, command, -2, 4, false);
  }
  TToolBarCtrl* NewToolClusterEx(const TRect& rect, uint32_t flags, TListStr captions);

  // ---- Modal run ----
  bool CreateModal(TUIEventTarget* owner, void* record, bool modal) {
    return CreateModalEx(owner, record, modal, false);
  }
  bool CreateModalEx(TUIEventTarget* owner, void* record, bool modal, bool platformmodal);
  int32_t DoModalLoop(bool wait);
  // The button Return presses: the focused push button, else the default one; nil for none.
  TButtonCtrl* ReturnButton();
  // The control that has (or last had) the focus within the dialog's form; nil for none.
  HostObj FocusedControl() const;
  void DestroyModal();
  void SetModalStateFlag(bool flag);
  bool GetModalStateFlag() const { return modalstate; }
  void SetIdleStateFlag(bool flag) { idlepending = flag; }
  bool DialogMessageLoop(int32_t passes);
  // One step of the toolkit's run (platform glue).
  void SysLoopWindowModal(bool cont);
  bool SysStartWindowModal();
  void SysEndWindowModal();
  void Form_Show();
  void CloseModal();

  // ---- Fields ----
  std::unique_ptr<TModalRunRecord> modalrec;
  std::atomic<bool> inownloop{false};  // read by EndModal on other threads
  bool platformmodal = false;
  bool ownerdisabled = false;
  bool idlepending = false;
  std::atomic<int32_t> result{0};
  std::atomic<bool> modalstate{false};
  void* record = nullptr;
  TDialogEventHandler eventhandler = nullptr;
  std::array<std::unique_ptr<TView>, kMaxViews> views;
  int32_t viewcount = 0;
  bool focusresult = false;
  TView* initfocus = nullptr;
  int32_t initfocusindex = -1;
  bool applyingfocus = false;
  TView* lefticon = nullptr;
  TRect initrect;
  TRect currect;
  int32_t savedleft = 0, savedtop = 0, savedwidth = 0, savedheight = 0;
  int32_t initwidth = 0, initheight = 0;
  bool resizable = false;
  bool hasregions = false;
  std::array<TResizableRect, kMaxRegions> regions;
  int32_t regioncount = 0;
  TDialog* parentdialog = nullptr;
  TUIObjectCtrl* container = nullptr;
  TCluster* maingroup = nullptr;
  std::array<TAccel, kMaxAccels> accels;
  int32_t accelcount = 0;
  THintSet* hintset = nullptr;
  TUIEventTarget* owner = nullptr;
  bool embedded = false;

 protected:
  // The views created here are owned through the array; the page dialogs override InsertView.
  TView* Add(std::unique_ptr<TView> view);
  // The dialog that keeps the main option group (the parent dialog of a page).
  TDialog* OptionDialog() { return parentdialog ? parentdialog : this; }
  void SetViewAnchors(TView* view);
};

// Runs a dialog modally on the UI thread (from any thread through the synchronous call) and
// returns its result. owner: a window, or nil (the window the user works in).
int32_t ExecuteDialog(TUIEventTarget* owner, TDialog* dialog, void* record);
struct TExecuteDialogParams {
  TUIEventTarget* owner;
  TDialog* dialog;
  void* record;
};
int32_t ExecuteDialogSync(intptr_t params);
// The owner a dialog is shown over: nil means the window the user works in, else the main
// window; then its top-level parent, then up the chain to a visible window.
TUIEventTarget* DlgResolveOwner(TUIEventTarget* owner);

// The loop's event budget: true when the loop should give the toolkit a turn after count
// events (the time noted at the 256th).
struct TLoopBudget {
  int32_t count = 0;
  uint64_t noted = 0;
  // Counts one event at time now; true when the count restarted.
  bool Tick(uint64_t now);
};

// Host glue of the dialog's loop: one toolkit step without waiting, or a wait for toolkit
// events (our queue's posts and synchronous calls wake it).
void DlgHostStep();
void DlgHostWait();

}  // namespace vorn
