// The window and control base on Qt widgets.
#include <QApplication>
#include <QFontMetricsF>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QWidget>

#include <cmath>

#include "foundation/_utf8.h"
#include "uwforms/qt/qthost.h"
#include "uwforms/twindows.h"

namespace vorn {

// The hide and free hooks are tested before each call, so either may stay unset.
THintPopupHooks uihintpopuphooks;
uint8_t uilastbuttons = 0;
int32_t uilastmousex = 0, uilastmousey = 0;
// Follows whether the thread's active window is in front. UIActivate reads it so that a form is
// not brought to the foreground while the application is in the background.
bool uiappactive = false;
// Set by UIOnActivate when the activated form is an ancestor of the form that counts as active.
bool uireshowactive = false;

using host::W;

namespace {

// Calls fn when the watched widget takes the focus; found again by its object name.
class FocusNotifier : public QObject {
 public:
  // The notifier is a child of the watched widget and goes with it.
  FocusNotifier(QWidget* w, const QString& name, std::function<void()> fn)
      : QObject(w), fn_(std::move(fn)) {
    setObjectName(name);
    w->installEventFilter(this);
  }
  // Returning false lets the widget handle the event as usual; the notifier only listens.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object == parent() && event->type() == QEvent::FocusIn) host::Guard(fn_);
    return false;
  }

 private:
  std::function<void()> fn_;
};

// Keeps a child widget filling its parent.
class FillParent : public QObject {
 public:
  // The filter sits on the parent but belongs to the child, so it disappears with the child. The
  // first fit is made at once, since the filter reacts only to later resizes.
  FillParent(QWidget* parentwidget, QWidget* child) : QObject(child), child_(child) {
    parentwidget->installEventFilter(this);
    child->setGeometry(parentwidget->rect());
  }
  bool eventFilter(QObject* object, QEvent* event) override {
    // Comparing with the child's present parent stops the old parent from resizing a child that
    // has moved elsewhere. The new parent is not watched until KeepFillingParent is called again.
    if (event->type() == QEvent::Resize && child_ && object == child_->parent())
      child_->setGeometry(static_cast<QWidget*>(object)->rect());
    return false;
  }

 private:
  QPointer<QWidget> child_;
};

QWidget* mainForm() { return W(uimainform); }

}  // namespace

namespace host {
// Deletes the earlier notifier of the same name first, so a widget has at most one for each name.
// An empty function just removes it.
void SetFocusNotifier(QWidget* w, const QString& name, std::function<void()> fn) {
  delete w->findChild<FocusNotifier*>(name, Qt::FindDirectChildrenOnly);
  if (fn) new FocusNotifier(w, name, std::move(fn));  // a child of w
}

void KeepFillingParent(QWidget* parentwidget, QWidget* child) {
  new FillParent(parentwidget, child);  // a child of child
}
}  // namespace host

TUIObjectCtrl::TUIObjectCtrl() = default;

// Derived parts are already gone at this point, so DestroyWindow reaches the OnDestroying and
// OnDestroyed of this class and not the overrides. A class that relies on its own versions needs
// DestroyWindow called before destruction.
TUIObjectCtrl::~TUIObjectCtrl() {
  if (_DrvGetActiveWindow() == this) _SetThreadActiveWindow(this, nullptr);
  if (registered) {
    AfxWindowUnregister(this);
    registered = false;
  }
  if (uiobj) DestroyWindow();
  // A binding left on a widget that outlives this object (a tab page's widget released with its
  // tab control) would hand the widget's later events to freed memory.
  host::Unbind(hostbinding_);
  parent = nullptr;
}

// Focus and enter notification work through this method. A class whose uiobj is only a holder
// overrides it to name the widget inside, as TButtonCtrl does.
HostObj TUIObjectCtrl::GetUIControl(int) { return isform ? nullptr : uiobj; }

// An unchanged value is skipped, which is why UICreate sets the widget's visibility directly.
// Without a widget only the flag changes, and UICreate applies it later.
void TUIObjectCtrl::Show(bool v) {
  if (!host::Ready() || v == visible) return;
  visible = v;
  if (uiobj) W(uiobj)->setVisible(v);
}

// Unlike Show, this does not skip an unchanged value, because UICreate uses it to pass the stored
// state to a new widget.
void TUIObjectCtrl::Enable(bool e) {
  if (!host::Ready()) return;
  enabled = e;
  if (hintpopup && uihintpopuphooks.hide) uihintpopuphooks.hide(hintpopup);
  if (!uiobj) return;
  // For a form with a separate content widget, only the content is switched and the window itself
  // stays as it is.
  QWidget* target = isform && content ? W(content) : W(uiobj);
  target->setEnabled(e);
}

bool TUIObjectCtrl::Activate() {
  UIActivate(isform);
  return true;
}

void TUIObjectCtrl::HandleEvent(TQueueEvent& event) {
  if (event.kind != evCommand || closing) return;
  int32_t r = OnCommand(event.id, event.info);
  // A result other than 0 means the command was handled. The event is cleared before the result is
  // stored, as clearing resets info as well.
  if (r) {
    ClearEvent(event);
    event.info = r;
  }
}

int32_t TUIObjectCtrl::OnCommand(int32_t, intptr_t) { return 0; }

// This version makes top-level forms only; other controls bring their own. The owner is the
// nearest ancestor that is not embedded, if that is a form with a widget, and otherwise the main
// form.
bool TUIObjectCtrl::CreateUIControl() {
  if (!host::Ready() || !isform) return false;
  if (embeddedchild && !parent) return false;
  QWidget* owner = nullptr;
  for (TUIObjectCtrl* a = parent; a; a = a->parent)
    if (!a->embeddedchild) {
      owner = a->isform ? W(a->uiobj) : nullptr;
      break;
    }
  if (!owner) owner = mainForm();
  auto* form = new QWidget(owner, Qt::Window);  // released by DestroyWindow or with its owner
  // Closing must not delete the widget, because uiobj still points to it until DestroyWindow runs.
  form->setAttribute(Qt::WA_DeleteOnClose, false);
  uiobj = host::H(form);
  content = uiobj;
  return true;
}

int32_t TUIObjectCtrl::OnCreate(int32_t) { return uiobj ? 0 : -1; }

void TUIObjectCtrl::OnDestroying() { host::Unbind(hostbinding_); }

void TUIObjectCtrl::OnDestroyed() {
  uiobj = nullptr;
  content = nullptr;
  if (registered) {
    AfxWindowUnregister(this);
    registered = false;
  }
}

// The order matters: OnDestroying runs while the widget still exists, the binding is cut before
// the release so that late events do not reach this object, and OnDestroyed comes last. Without a
// widget the call returns false, so repeating it does no harm.
bool TUIObjectCtrl::DestroyWindow() {
  if (!uiobj || !host::Ready()) return false;
  OnDestroying();
  if (isform && hintpopup && uihintpopuphooks.free) uihintpopuphooks.free(hintpopup);
  QWidget* w = W(uiobj);
  host::Unbind(hostbinding_);  // also when a derived OnDestroying kept it
  host::Release(w);
  OnDestroyed();
  // Holds even if a derived OnDestroyed leaves out the base version.
  uiobj = nullptr;
  return true;
}

bool TUIObjectCtrl::GetUIText(void* buffer, int capacity, bool wide) {
  if (host::Ready() && isform && uiobj)
    return UISTR_TO_TSTR(host::FromQString(W(uiobj)->windowTitle()), buffer, wide, capacity);
  // A control without text of its own still leaves the caller a terminated empty string, along
  // with the false result.
  UISTR_TO_TSTR(std::u16string(), buffer, wide, capacity);
  return false;
}

bool TUIObjectCtrl::SetUIText(const char16_t* text, bool) {
  if (!host::Ready() || !isform || !uiobj) return false;
  W(uiobj)->setWindowTitle(host::ToQString(text ? text : u""));
  return true;
}

bool TUIObjectCtrl::Create() {
  UICreate();
  return uiobj && OnCreate(0) >= 0;
}

// Sets up a new widget in fixed order: parent, enabled state, registration, event binding and,
// last, visibility. A failed creation stops before all of these, and Create then returns false.
void TUIObjectCtrl::UICreate() {
  if (!CreateUIControl() || !uiobj) return;
  // Qt hides a widget whenever its parent changes, so parenting comes before visibility.
  if (embeddedchild)
    SetUIParent();
  else
    UpdateUIPopupParent();
  if (!isform) Enable(enabled);
  if (fregister && !registered) {
    AfxWindowRegister(this);
    registered = true;
  }
  ConnectNotifications();
  if (uiobj) W(uiobj)->setVisible(visible);
}

void TUIObjectCtrl::ConnectNotifications() {
  // An existing binding is kept, so calling this twice does not bind the widget twice.
  if (!uiobj || hostbinding_) return;
  if (isform) W(uiobj)->setAcceptDrops(evdragdrop);
  hostbinding_ = host::Bind(this, W(uiobj));
}

// An explicit uiparent wins, then altparent goes before parent. Views that are not embedded, or
// are marked placeonform, attach to the form's window itself; the others go into the owner's
// content widget if it has one. The result is null while the owner has no widget.
HostObj TUIObjectCtrl::GetUIParent() const {
  if (uiparent) return uiparent;
  TUIObjectCtrl* owner = altparent ? altparent : parent;
  if (!owner) return nullptr;
  if ((!embeddedchild || placeonform) && owner->isform && owner->uiobj) return owner->uiobj;
  return owner->content ? owner->content : owner->uiobj;
}

void TUIObjectCtrl::SetUIParent() {
  if (!host::Ready() || !uiobj) return;
  QWidget* w = W(uiobj);
  QWidget* p = W(GetUIParent());
  // Setting the same parent again would hide the widget for nothing.
  if (w->parentWidget() == p) return;
  if (isform)
    w->setParent(p, w->windowFlags() | Qt::Window);
  else
    w->setParent(p);
}

void TUIObjectCtrl::UpdateUIPopupParent() {
  if (!embeddedchild) SetUIParent();
}

bool TUIObjectCtrl::Visible() const {
  // This is the real state of the widget: it is false while a parent is hidden, even if the
  // visible flag is set.
  if (host::Ready() && uiobj) return W(uiobj)->isVisible();
  return visible;
}

bool TUIObjectCtrl::UIVisible() const { return host::Ready() && uiobj && W(uiobj)->isVisible(); }

// An embedded view is enabled only if its whole chain of parents is, and it counts as disabled
// without a parent. The walk ends at the first view that is not embedded, so a disabled owner does
// not disable a separate window.
bool TUIObjectCtrl::ViewEnabled() const {
  if (!enabled) return false;
  if (!embeddedchild) return true;
  return parent && parent->ViewEnabled();
}

bool TUIObjectCtrl::UIActivate(bool bringtofront) {
  if (!host::Ready() || !uiobj) return false;
  QWidget* w = W(uiobj);
  if (isform) {
    if (bringtofront) w->raise();
    // Raising works within the application, but activation would take the focus from another
    // program, so it waits until this one is active. The result is true either way.
    if (uiappactive) w->activateWindow();
  } else {
    w->setFocus(Qt::OtherFocusReason);
  }
  return true;
}

bool TUIObjectCtrl::UIFocus() {
  if (!host::Ready() || !uiobj) return false;
  if (!isform) {
    W(uiobj)->setFocus(Qt::OtherFocusReason);
    return true;
  }
  if (!embeddedchild) return false;
  W(uiobj)->activateWindow();
  return true;
}

bool TUIObjectCtrl::UIIsFocused() const {
  return host::Ready() && uiobj && !isform && W(uiobj)->hasFocus();
}

bool TUIObjectCtrl::UICanFocus() {
  if (!host::Ready()) return false;
  QWidget* c = W(GetUIControl(0));
  return c && c->focusPolicy() != Qt::NoFocus && c->isEnabled();
}

bool TUIObjectCtrl::FocusUIControl() {
  if (!host::Ready()) return false;
  QWidget* c = W(GetUIControl(0));
  if (!c) return false;
  c->setFocus(Qt::OtherFocusReason);
  return true;
}

// Calls window's UIOnEnterTarget when the chosen control takes the focus. The notifier has one
// fixed name, so a control reports to one window at a time, and a second call replaces the first.
bool TUIObjectCtrl::SetEnterNotifiedParentEx(TUIObjectCtrl* window, int index, bool enable) {
  if (!host::Ready() || isform || index < 0) return false;
  QWidget* c = W(GetUIControl(index));
  auto* target = dynamic_cast<TWindow*>(window);
  if (!c || (enable && !target)) return false;
  std::function<void()> fn;
  if (enable)
    fn = [target, self = this] {
      // Both objects are held as plain pointers, so the window must outlive the notifier or be
      // taken off first with enable false.
      if (!target->closing) target->UIOnEnterTarget(self);
    };
  host::SetFocusNotifier(c, QStringLiteral("vorn-enter-target"), fn);
  return true;
}

bool TUIObjectCtrl::UISetBounds(float x, float y, float width, float height) {
  if (!host::Ready() || !uiobj) return false;
  QWidget* w = W(uiobj);
  // Qt widgets have integer geometry: controls are rounded too.
  w->setGeometry(fpt2int(x), fpt2int(y), fpt2int(width), fpt2int(height));
  return true;
}

bool TUIObjectCtrl::UISetBoundRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return UISetBounds(float(left), float(top), float(right - left), float(bottom - top));
}

bool TUIObjectCtrl::UISetBounds(const TRectF& r) {
  return UISetBounds(r.Left, r.Top, r.Width(), r.Height());
}

// The rectangle starts at 0, 0 and has the size of the content widget, or of the control when
// there is none. On failure it is left all zero.
bool TUIObjectCtrl::UIGetClientRect(TRectF& rect) const {
  rect = TRectF{};
  if (!host::Ready() || !uiobj) return false;
  QWidget* c = content ? W(content) : W(uiobj);
  rect.Right = float(c->width());
  rect.Bottom = float(c->height());
  return true;
}

bool TUIObjectCtrl::UIClientToScreen(int32_t& x, int32_t& y) const {
  if (!host::Ready() || !uiobj) return false;
  TPointF p{float(x), float(y)};
  if (!UIObjClientToScreen(uiobj, p)) return false;
  x = fpt2int(p.x);
  y = fpt2int(p.y);
  return true;
}

bool UIObjClientToScreen(HostObj obj, TPointF& point) {
  if (!host::Ready() || !obj) return false;
  QPointF g = W(obj)->mapToGlobal(QPointF(point.x, point.y));
  point.x = float(g.x());
  point.y = float(g.y());
  return true;
}

bool TUIObjectCtrl::ViewInvalidate() {
  if (!host::Ready() || !uiobj) return false;
  W(content ? content : uiobj)->update();
  return true;
}

bool TUIObjectCtrl::ViewInvalidateRect(const TRectF& r) {
  if (!host::Ready() || !uiobj) return false;
  QWidget* w = W(content ? content : uiobj);
  if (isform)
    w->update();
  else
    w->update(QRectF(r.Left, r.Top, r.Width(), r.Height()).toAlignedRect());
  return true;
}

// The timer belongs to the widget and is deleted with it, so the handle is of no use after
// DestroyWindow; DestroyTimer has to come first. Ticks that arrive while closing are dropped.
HostTimer TUIObjectCtrl::CreateTimer(int32_t id, int32_t intervalms) {
  if (!host::Ready() || !uiobj) return nullptr;
  auto* t = new QTimer(W(uiobj));  // owned by the platform object; DestroyTimer releases it
  t->setInterval(intervalms);
  QObject::connect(t, &QTimer::timeout, t, [this, id] {
    host::Guard([this, id] {
      if (!closing) OnTimer(id);
    });
  });
  t->start();
  return reinterpret_cast<HostTimer>(t);
}

void TUIObjectCtrl::DestroyTimer(HostTimer& timer) {
  if (!timer || !host::Ready()) return;
  QTimer* t = host::T(timer);
  // Stopped and disconnected before the release, so that no tick arrives however late the object
  // is really deleted. Clearing the handle makes a second call do nothing.
  t->stop();
  QObject::disconnect(t, nullptr, nullptr, nullptr);
  host::Release(t);
  timer = nullptr;
}

bool TUIObjectCtrl::PostCommandToSelf(int32_t id, intptr_t info) {
  return AfxPostCommandToWnd(this, id, info);
}

bool TUIObjectCtrl::PostCommandToParent(int32_t id, intptr_t info) {
  return parent && AfxPostCommandToWnd(parent, id, info);
}

// Sends the command and uses its result, where PostCommandToParent queues it. False can mean no
// parent, a disabled parent or a command that was not handled.
bool TUIObjectCtrl::UICommandToParent(int32_t id, intptr_t info) {
  if (!parent || !parent->ViewEnabled()) return false;
  return AfxSendCommandToWnd(parent, id, info) != 0;
}

void TUIObjectCtrl::ClearEvent(TQueueEvent& event) {
  event = TQueueEvent{};
  event.target = this;
}

// handled says that the event was delivered, not that a command was carried out: it is true even
// when OnCommand returned 0. Whoever needs the outcome has to look at the event itself, as
// UIOnFormClose does.
void TUIObjectCtrl::OnUIEvent(TQueueEvent& event, bool& handled) {
  handled = !closing && ViewEnabled();
  if (handled) HandleEvent(event);
}

void TUIObjectCtrl::UIOnActivate(bool active) {
  TUIEventTarget* act = _DrvGetActiveWindow();
  if (active) {
    if (act && act != this && act->PlatformForm()) {
      // When an ancestor of the active form is activated, only uireshowactive is set and
      // OnActivate is not called. The step limit ends the walk if the parent links form a ring.
      int steps = 0;
      for (TUIEventTarget* a = act->ParentTarget(); a && steps < 10000; a = a->ParentTarget(), ++steps)
        if (a == this) {
          uireshowactive = true;
          return;
        }
    }
    if (act == this) uiappactive = true;
    if (eventer) OnActivate(true);
  } else {
    if (act == this) uiappactive = false;
    if (evexit) OnActivate(false);
  }
}

// Returns true only when the close request was delivered and nobody took it. A handler that
// returns a nonzero result clears the event, so the test on the last line fails. A form that is
// closing or disabled also gives false.
bool TUIObjectCtrl::UIOnFormClose() {
  TQueueEvent ev;
  ev.kind = evCommand;
  ev.target = this;
  ev.id = cmCloseRequest;
  bool handled;
  OnUIEvent(ev, handled);
  return handled && ev.kind == evCommand && ev.id == cmCloseRequest;
}

TChildFrameCtrl::TChildFrameCtrl(int32_t datum) : creationdatum(datum) {
  parent = AfxMainWindow();
  fregister = true;
  visible = false;
}

bool TChildFrameCtrl::CreateUIControl() {
  if (!host::Ready() || !uimainform) return false;
  // Both flags must be set before GetUIParent, which reads embeddedchild to choose between the
  // form's window and its content.
  embeddedchild = true;
  isform = false;
  QWidget* p = W(GetUIParent());
  auto* layout = new QWidget(p ? p : mainForm());  // owned by its toolkit parent
  uiobj = host::H(layout);
  content = uiobj;
  SetUIParent();
  // The parent is read after SetUIParent, so the frame fills the widget it finally lives in.
  if (QWidget* pw = layout->parentWidget()) host::KeepFillingParent(pw, layout);
  evresize = true;
  return true;
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t fpt2int(float v) { return int32_t(std::nearbyint(v)); }

int32_t UITextAutoWidth(HostObj form, const char16_t* text) {
  if (!host::Ready() || !form) return 0;
  return fpt2int(float(QFontMetricsF(W(form)->font()).horizontalAdvance(host::ToQString(text))));
}

// capacity does not count the terminator, so a wide buffer needs room for capacity + 1 units. Text
// that was cut short still gives true; false means a null buffer or a negative capacity.
bool UISTR_TO_TSTR(const std::u16string& text, void* buffer, bool wide, int capacity) {
  if (!buffer || capacity < 0) return false;
  if (wide) {
    auto* dst = static_cast<char16_t*>(buffer);
    // With capacity 3 and a text of two letters followed by a surrogate pair, n is first 3 and
    // then drops to 2, so the pair is left out as a whole.
    size_t n = std::min(text.size(), size_t(capacity));
    // Never end on the first half of a surrogate pair.
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] < 0xDC00) --n;
    std::copy_n(text.data(), n, dst);
    dst[n] = 0;
  } else {
    // 8-bit text is UTF-8 here until the code-page conversion is in.
    wc_to_utf8(text.c_str(), static_cast<char*>(buffer), int(text.size()), capacity);
  }
  return true;
}

}  // namespace vorn
