// The hint balloon: a rounded rectangle with an optional pointer, a text and a shadow, shown
// near a point or a rectangle of a window after a delay, as a popup window of its own or as a
// layer inside the window. Control hints attach one to a form window (TUIObjectCtrl's
// SetHint, ControlSetHint). UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uwforms/twindows_base.h"

namespace vorn {

// ---- Placement (free of the toolkit) ----
struct TBalloonInput {
  int32_t cw = 8, ch = 18;  // dialog units
  float c = 0;              // pointer size
  bool pointer = false, popupwindow = true, rightaligned = false;
  float ml = 0, mt = 0, mr = 0, mb = 0;  // shadow margins
  TRectF rect;                           // the area not to cover, moved by the anchor origin
  TPointF point;                         // the anchor point
  float areaw = 0, areah = 0;            // screen (popup window) or form client size
  float textw = 0, texth = 0;            // measured text
  // A rectangle taller than two lines is pointed at a third of the way down (a list or a
  // memo); false points at its bottom edge, so that the balloon hides nothing of it (a button).
  bool pointinto = true;
  // What the balloon must leave readable, in the coordinates of rect: the texts, inputs and
  // buttons of the window, a list only as far as its rows reach. Empty: the placement above
  // alone. Otherwise, of the places beside the target (into its free part below its rows,
  // below its bottom edge, above its top edge, and the place above), the one that hides least
  // is taken.
  std::vector<TRectF> keepclear;
  TRectF target;        // the whole control pointed at (rect may be a line inside it)
  float freefrom = -1;  // where the rows of the target end (a list), -1 when unknown
};
struct TBalloonPlacement {
  float x = 0, y = 0, width = 0, height = 0;
  float pointeroffset = 0;
  float tw = 0, th = 0;
  bool above = false;
  bool multiline = false;  // leading alignment with one character of spacing on the left
  TRectF anchor;           // a popup window's placement rectangle
};
TBalloonPlacement PlaceBalloon(const TBalloonInput& in);

struct TPopupHostRefs;

class TPopupControl {
 public:
  // pointer: draw the callout and allow clicks (an in-window layer); otherwise a popup
  // window with shadow margins.
  TPopupControl(TUIObjectCtrl* owner, bool pointer, bool rightaligned);
  ~TPopupControl();
  TPopupControl(const TPopupControl&) = delete;
  TPopupControl& operator=(const TPopupControl&) = delete;

  using ClickHandler = std::function<void(TPopupControl* sender, bool right, TPointF pos)>;
  void SetOnClick(ClickHandler handler) { onclick = std::move(handler); }
  void SetOnEscape(std::function<void()> handler) { onescape = std::move(handler); }

  void CreatePopup();
  void ActivateEx(int32_t delayms, bool force, bool popupwindow, const std::u16string& text,
                  TPointF point, TRectF rect, HostObj anchorcontrol);
  void Activate(int32_t delayms, bool force, bool popupwindow, const std::u16string& text,
                TRectF rect, HostObj anchorcontrol) {
    ActivateEx(delayms, force, popupwindow, text, TPointF{}, rect, anchorcontrol);
  }
  void Show(bool show);
  void HideSilent() {
    if (!busy) Show(false);
  }
  bool Visible() const;
  bool IsParentAvailable() const;
  bool IsParentActive() const;
  bool PlacementChanged(bool pending) const;
  bool ParentIsBusy() const { return false; }
  void ShowPopup();
  // Toolkit notifications.
  void UIPopupOnTimer();
  void OnMouseXY(HostObj sender, TPointF screen);
  void UIOnControlMouseLeave(HostObj sender);

  TUIObjectCtrl* owner;
  HostObj form = nullptr;
  HostObj host = nullptr;
  int32_t recleft = 0, rectop = 0, recwidth = 0, recheight = 0;
  TPointF point;
  HostObj anchorcontrol = nullptr;
  TRectF rect;
  std::u16string text;
  bool pointer, popupwindow, rightaligned, clickable, shadowmargins;
  bool busy = false;
  HostObj container = nullptr;  // the balloon widget of the current mode
  HostObj popupcontainer = nullptr, layercontainer = nullptr;
  HostTimer timer = nullptr;
  bool armed = false;
  uint64_t due = 0;
  float pointersize = 0;
  ClickHandler onclick;
  std::function<void()> onescape;
  TBalloonPlacement placed;  // the last placement (tests look at it)
  // Weak references to the toolkit objects above, which die with their windows (the form,
  // its balloon and timer, the anchor control): a freed one reads as null here. Shared, so that
  // a control's hint connection outliving this object sees it gone.
  std::shared_ptr<TPopupHostRefs> refs;

 private:
  void DropFreed() const;  // nulls the handles of toolkit objects freed meanwhile
};

}  // namespace vorn
