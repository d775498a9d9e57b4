// The base of every window and control: TUIObjectCtrl owns at most one toolkit object (a
// top-level form or a control inside another object's content) and turns the toolkit's
// notifications into TQueueEvent records handed to its own HandleEvent.
//
// Two-phase creation: the constructor only sets fields; Create() (or a derived type's New())
// creates the toolkit object and runs OnCreate with the derived type's operations in place.
// Destruction: a derived type that overrides OnDestroying or OnDestroyed calls DestroyWindow
// in its own destructor, since the base destructor runs with the base's operations only.
//
// Every operation that touches the toolkit runs only on the UI thread; elsewhere it does
// nothing and returns false (or the stored value).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_queue.h"

namespace vorn {

// Opaque handles of toolkit objects; only the host layer looks inside.
struct HostObject;
using HostObj = HostObject*;
struct HostTimerObject;
using HostTimer = HostTimerObject*;
struct HostCanvasObject;
using HostCanvas = HostCanvasObject*;
struct THostBinding;

// Floating-point rectangle and point of the toolkit's coordinates.
struct TRectF {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
  float Width() const { return Right - Left; }
  float Height() const { return Bottom - Top; }
};
struct TPointF {
  float x = 0, y = 0;
};

class TPopupControl;
class TUIObjectCtrl;

// Info of command 272 (files dropped): the dropped file names, valid while the event is
// handled.
using TDroppedFiles = std::vector<std::u16string>;

// The hint balloon is built by a later layer; it installs these to hide and free a window's.
struct THintPopupHooks {
  void (*hide)(TPopupControl* popup) = nullptr;
  void (*free)(TPopupControl*& popup) = nullptr;
};
extern THintPopupHooks uihintpopuphooks;

// Process-wide UI-thread state.
extern uint8_t uilastbuttons;         // buttons of the last mouse down or up
extern int32_t uilastmousex, uilastmousey;
extern bool uiappactive;              // the active window's form is active
extern bool uireshowactive;           // an ancestor of the active window was activated

class TUIObjectCtrl : public TUIEventTarget {
 public:
  TUIObjectCtrl();
  ~TUIObjectCtrl() override;  // Done
  TUIObjectCtrl(const TUIObjectCtrl&) = delete;
  TUIObjectCtrl& operator=(const TUIObjectCtrl&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual HostObj GetUIControl(int index);
  virtual void Show(bool visible);
  void Enable(bool enabled) override;
  virtual bool Activate();
  void HandleEvent(TQueueEvent& event) override;
  virtual int32_t OnCommand(int32_t id, intptr_t info);
  virtual void OnSetUIParent() {}
  virtual bool CreateUIControl();
  virtual int32_t OnCreate(int32_t param);
  virtual void OnDestroying();
  virtual void OnDestroyed();
  virtual bool DestroyWindow();
  bool IsNotifyCommand(int32_t) override { return false; }
  virtual void OnDrawCtrl(HostCanvas, const TRectF&) {}
  virtual void OnActivate(bool) {}
  virtual void OnResize() {}
  virtual void OnTimer(int32_t) {}
  // wide: UTF-16 into a char16_t buffer, else 8-bit text; capacity in units without the zero.
  virtual bool GetUIText(void* buffer, int capacity, bool wide);
  virtual bool SetUIText(const char16_t* text, bool flag);

  // ---- Creation ----
  bool Create();
  void UICreate();
  HostObj GetUIParent() const;
  void SetUIParent();
  void UpdateUIPopupParent();

  // ---- State and geometry (UI thread) ----
  HostObj _UIForm() const { return isform ? uiobj : nullptr; }
  HostObj _UIControl() const { return isform ? nullptr : uiobj; }
  bool Visible() const;
  bool UIVisible() const;
  bool ViewEnabled() const override;
  bool UIActivate(bool bringtofront);
  bool UIFocus();
  bool UIIsFocused() const;
  bool IsViewFocused() const { return UIIsFocused(); }
  bool UICanFocus();
  bool FocusUIControl();
  bool SetEnterNotifiedParentEx(TUIObjectCtrl* window, int index, bool enable);
  bool UISetBounds(float x, float y, float width, float height);
  bool UISetBoundRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  bool UISetBounds(const TRectF& rect);
  bool UIGetClientRect(TRectF& rect) const;
  bool UIClientToScreen(int32_t& x, int32_t& y) const;
  bool ViewInvalidate();
  bool ViewInvalidateRect(const TRectF& rect);
  bool SetTextW(const char16_t* text) { return SetUIText(text, true); }

  // ---- Timers and commands ----
  HostTimer CreateTimer(int32_t id, int32_t intervalms);
  void DestroyTimer(HostTimer& timer);
  bool PostCommandToSelf(int32_t id, intptr_t info);
  bool PostCommandToParent(int32_t id, intptr_t info);
  bool UICommandToParent(int32_t id, intptr_t info);
  void ClearEvent(TQueueEvent& event);
  void OnUIEvent(TQueueEvent& event, bool& handled);

  // ---- Control hints (a balloon on the nearest form window) ----
  void SetHint(int part, const char16_t* text, int32_t flag);
  void SetHintShow(int part, bool show);
  void SetHintEx(int part, const char16_t* text, bool connect, bool settext, int32_t flag);
  void ControlSetHint(HostObj control, const std::u16string& text, bool connect, bool settext);

  // ---- Toolkit notifications (called by the host layer) ----
  void UIOnActivate(bool active);
  // A close request; true when the toolkit may close the form.
  bool UIOnFormClose();

  // ---- TUIEventTarget ----
  bool IsClosing() const override { return closing; }
  bool IsEmbeddedChild() const override { return embeddedchild; }
  TUIEventTarget* ParentTarget() const override { return parent; }
  void* PlatformForm() const override { return _UIForm(); }

  // ---- Fields ----
  HostObj uiobj = nullptr;         // the toolkit form or control
  HostObj uiparent = nullptr;      // explicit toolkit parent
  HostObj content = nullptr;       // hosts the children
  TUIObjectCtrl* parent = nullptr;
  TUIObjectCtrl* altparent = nullptr;  // used instead of parent for toolkit parenting
  int32_t reserved = 0;
  bool fregister = false;
  bool registered = false;
  bool visible = true;
  bool enabled = true;
  bool closing = false;
  bool isform = false;
  bool embeddedchild = true;
  bool placeonform = false;
  bool reserved2 = false;
  bool eventer = false, evexit = false, evpaint = false, evresize = false, evkeydown = false,
       evkeyup = false, evmousedown = false, evmouseup = false, evmousemove = false,
       evwheel = false, evdragdrop = false;
  int32_t helpcontext = 0;
  TPopupControl* hintpopup = nullptr;

 protected:
  // Connects the toolkit notifications of the platform object (the host layer's binding).
  void ConnectNotifications();
  THostBinding* hostbinding_ = nullptr;
  friend struct THostBinding;
};

// The embedded container: a toolkit layout that fills its parent's content.
class TChildFrameCtrl : public TUIObjectCtrl {
 public:
  explicit TChildFrameCtrl(int32_t creationdatum);
  bool CreateUIControl() override;
  int32_t creationdatum;
};

// Rounds to the nearest integer, halves to even.
int32_t fpt2int(float v);
// Walks up the toolkit parents of a control to its form and converts to screen coordinates.
bool UIObjClientToScreen(HostObj obj, TPointF& point);
// Width of a text on a form's font, rounded; 0 without a form.
int32_t UITextAutoWidth(HostObj form, const char16_t* text);
// The bounded copy of a toolkit text into a buffer: UTF-16 when wide, else 8-bit.
bool UISTR_TO_TSTR(const std::u16string& text, void* buffer, bool wide, int capacity);

}  // namespace vorn
