// The binding of a window object to its toolkit object: an event filter that turns the
// toolkit's notifications into the object's events and operations.
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>

#include "uwforms/qt/qthost.h"
#include "uwforms/twindows_keys.h"

namespace vorn {

// Sits as an event filter on one widget and passes its events to the window object that owns it.
// eventFilter drops out for a closing owner, otherwise dispatch picks the case by event type and
// by the owner's ev flags, and key, mouse and wheel build the queue event handed to OnUIEvent. A
// true result keeps the event from the widget. Bind creates the binding; it ends through Unbind or
// when the widget is destroyed, whichever comes first.
struct THostBinding : public QObject {
  THostBinding(TUIObjectCtrl* o, QWidget* w) : owner(o), widget(w) {
    // A toolkit object released by its toolkit parent is forgotten by its owner.
    destroyed = QObject::connect(w, &QObject::destroyed, [o] {
      // The lambda holds the owner and not the binding, because it deletes the binding itself. The
      // owner's pointer is cleared first, so OnDestroyed already runs without a binding.
      host::Guard([o] {
        THostBinding* b = o->hostbinding_;
        o->hostbinding_ = nullptr;
        delete b;
        o->OnDestroyed();
      });
    });
    w->installEventFilter(this);
  }
  // A widget that outlives its binding must not call back into the former owner when it is
  // destroyed later.
  ~THostBinding() override { QObject::disconnect(destroyed); }

  bool eventFilter(QObject* object, QEvent* event) override {
    if (object != widget || owner->closing) return false;
    bool consumed = false;
    host::Guard([&] { consumed = dispatch(event); });
    return consumed;
  }

  bool dispatch(QEvent* event) {
    TUIObjectCtrl& o = *owner;
    // Activation, focus, resize and mouse cases return false, so the widget still does its own
    // work after the owner was told.
    switch (event->type()) {
      case QEvent::WindowActivate:
        if (o.isform) o.UIOnActivate(true);
        return false;
      case QEvent::WindowDeactivate:
        if (o.isform) o.UIOnActivate(false);
        return false;
      case QEvent::FocusIn:
        if (!o.isform && o.eventer) o.UIOnActivate(true);
        return false;
      case QEvent::FocusOut:
        if (!o.isform && o.evexit) o.UIOnActivate(false);
        return false;
      // Returning true replaces the widget's own painting. The rectangle goes out as edges, not as
      // a size: 30 by 40 at (10, 20) becomes 10, 20, 40, 60.
      case QEvent::Paint: {
        if (!o.evpaint) return false;
        auto* pe = static_cast<QPaintEvent*>(event);
        QPainter painter(widget);
        QRectF r = pe->rect();
        o.OnDrawCtrl(host::C(&painter), TRectF{float(r.left()), float(r.top()),
                                               float(r.left() + r.width()),
                                               float(r.top() + r.height())});
        return true;
      }
      case QEvent::Resize:
        if (o.evresize) o.OnResize();
        return false;
      case QEvent::KeyPress:
        return o.evkeydown && key(static_cast<QKeyEvent*>(event), evKeyDown);
      case QEvent::KeyRelease:
        // Forms get key presses but no releases here.
        return !o.isform && o.evkeyup && key(static_cast<QKeyEvent*>(event), evKeyUp);
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        if (!o.isform && o.evmousedown) mouse(static_cast<QMouseEvent*>(event), evMouseDown);
        return false;
      case QEvent::MouseButtonRelease:
        if (!o.isform && o.evmouseup) mouse(static_cast<QMouseEvent*>(event), evMouseUp);
        return false;
      case QEvent::MouseMove:
        if (!o.isform && o.evmousemove) mouse(static_cast<QMouseEvent*>(event), evMouseMove);
        return false;
      case QEvent::Wheel:
        if (o.isform || !o.evwheel) return false;
        wheel(static_cast<QWheelEvent*>(event));
        return true;
      case QEvent::DragEnter:
      // Enter and move events both derive from QDropEvent, so one cast serves both. The copy
      // action tells the drag source to keep its files.
      case QEvent::DragMove: {
        if (!o.evdragdrop) return false;
        auto* de = static_cast<QDropEvent*>(event);
        if (hasFiles(de->mimeData())) {
          de->setDropAction(Qt::CopyAction);
          de->accept();
        } else {
          de->ignore();
        }
        return true;
      }
      case QEvent::Drop: {
        if (!o.evdragdrop) return false;
        auto* de = static_cast<QDropEvent*>(event);
        TDroppedFiles files;
        if (const QMimeData* md = de->mimeData())
          for (const QUrl& u : md->urls())
            if (u.isLocalFile()) files.push_back(host::FromQString(u.toLocalFile()));
        // A drop without local files, such as a web link, is left to the widget.
        if (files.empty()) return false;
        de->setDropAction(Qt::CopyAction);
        de->accept();
        TQueueEvent ev;
        ev.kind = evCommand;
        ev.target = owner;
        ev.id = cmFilesDropped;
        // The list lives on this stack frame, so the pointer is good only during OnUIEvent; a
        // handler that needs the names later must copy them.
        ev.info = reinterpret_cast<intptr_t>(&files);
        bool handled;
        o.OnUIEvent(ev, handled);
        return true;
      }
      case QEvent::Close:
        if (!o.isform) return false;
        if (!o.UIOnFormClose()) {
          // A refused close is both ignored and consumed: ignoring keeps the window open,
          // consuming keeps the widget's own close handling from running.
          event->ignore();
          return true;
        }
        return false;
      default:
        return false;
    }
  }

  static bool hasFiles(const QMimeData* md) {
    if (!md) return false;
    for (const QUrl& u : md->urls())
      if (u.isLocalFile()) return true;
    return false;
  }

  // A key becomes a key event; a key without one gives its character. The toolkit keeps the
  // key only when a handler left the event as it was.
  bool key(QKeyEvent* e, uint16_t kind) {
    Qt::KeyboardModifiers m = e->modifiers();
    uint8_t shift = updateshiftstate(m & Qt::ShiftModifier, m & Qt::ControlModifier,
                                     m & Qt::AltModifier);
    uint16_t vk = host::QtKeyToVk(e->key(), m & Qt::KeypadModifier);
    TQueueEvent ev;
    bool made = vk && SysKeyToEvent(kind, vk, 0, shift, ev);
    // The character is tried only when the virtual key made no event, only on a press, and not
    // with Control held. Control codes and 0x7F are filtered out below.
    if (!made && kind == evKeyDown && !(m & Qt::ControlModifier)) {
      QString t = e->text();
      char16_t ch = t.isEmpty() ? 0 : char16_t(t.at(0).unicode());
      if (ch >= 0x20 && ch != 0x7F) made = SysKeyToEvent(kind, 0, ch, shift, ev);
    }
    if (!made) return false;
    ev.repeat = e->isAutoRepeat() ? 1 : 0;
    bool handled;
    owner->OnUIEvent(ev, handled);
    return !handled || ev.kind == 0;
  }

  void mouse(QMouseEvent* e, uint16_t kind) {
    TQueueEvent ev;
    ev.kind = kind;
    if (kind == evMouseMove) {
      // A move reports held buttons as bits, a press or release one button as a number: left 1,
      // right 2, middle 3. So 3 in a move means left and right together, but in a press the middle
      // button.
      ev.buttons = uint8_t(((e->buttons() & Qt::LeftButton) ? 1 : 0) |
                           ((e->buttons() & Qt::RightButton) ? 2 : 0));
    } else {
      int b = e->button() == Qt::RightButton ? 1 : e->button() == Qt::MiddleButton ? 2 : 0;
      ev.buttons = uint8_t(b + 1);
      // Stored before the owner is called, as are the coordinates below; wheel() reads them back.
      uilastbuttons = ev.buttons;
    }
    ev.dblclick = e->type() == QEvent::MouseButtonDblClick;
    ev.control = (e->modifiers() & Qt::ControlModifier) ? 1 : 0;
    ev.shift = (e->modifiers() & Qt::ShiftModifier) ? 1 : 0;
    QPointF p = e->position();
    ev.x = fpt2int(float(p.x()));
    ev.y = fpt2int(float(p.y()));
    uilastmousex = ev.x;
    uilastmousey = ev.y;
    bool handled;
    owner->OnUIEvent(ev, handled);
  }

  void wheel(QWheelEvent* e) {
    TQueueEvent ev;
    ev.kind = evMouseWheel;
    // Button and position come from the last event mouse() handled, not from the wheel event.
    ev.buttons = uilastbuttons;
    // Qt counts in eighths of a degree, so one notch of a common wheel is 120, positive when
    // turned away from the user.
    ev.wheel = e->angleDelta().y();
    ev.control = (e->modifiers() & Qt::ControlModifier) ? 1 : 0;
    ev.shift = (e->modifiers() & Qt::ShiftModifier) ? 1 : 0;
    ev.x = uilastmousex;
    ev.y = uilastmousey;
    e->accept();
    bool handled;
    owner->OnUIEvent(ev, handled);
  }

  TUIObjectCtrl* owner;
  QWidget* widget;
  // Kept because the connection was made without a receiver object, so this handle is what the
  // destructor disconnects by.
  QMetaObject::Connection destroyed;
};

namespace host {

THostBinding* Bind(TUIObjectCtrl* owner, QWidget* widget) {
  // Owned by the window object (its hostbinding_), released by Unbind or with the widget.
  auto* b = new THostBinding(owner, widget);
  // Qt sends drag events only to widgets that accept drops, so evdragdrop has to be set before
  // Bind for this to take effect.
  if (owner->evdragdrop) widget->setAcceptDrops(true);
  return b;
}

// Needs a live widget, since it removes the filter from it. The caller's pointer is cleared, so a
// second call does nothing.
void Unbind(THostBinding*& binding) {
  if (!binding) return;
  binding->widget->removeEventFilter(binding);
  delete binding;
  binding = nullptr;
}

}  // namespace host
}  // namespace vorn
