// The hint balloon on Qt widgets: a frameless tool-tip window (or a raised child widget for an
// in-window layer) that paints a rounded callout and its text.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTreeView>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QHeaderView>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "uwforms/cmenus.h"
#include "uwforms/qt/qthost.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_metrics.h"
#include "uwforms/twindows_popup.h"

namespace vorn {

using host::W;

struct TPopupHostRefs {
  TPopupControl* self = nullptr;  // null once the popup is freed
  QPointer<QWidget> form, host, popupcontainer, layercontainer, anchor;
  QPointer<QTimer> timer;
  // The rows of the list the balloon points at: when they change, the balloon is placed again.
  QPointer<QAbstractItemModel> watched;
  std::vector<QMetaObject::Connection> watch;
  bool replacing = false;  // a new placement is queued
};

namespace {

const char* const kHintProperty = "vorn-hint";
const char* const kBalloonName = "vorn-balloon";

// A control's tooltip goes below the visible hint balloons of its window when the place the
// toolkit would give it (under the pointer) runs into one of them.
class ToolTipPlacer : public QObject {
 public:
  explicit ToolTipPlacer(QWidget* control) : QObject(control) {
    setObjectName(QStringLiteral("vorn-tooltip-placer"));
    control->installEventFilter(this);
  }
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object != parent() || event->type() != QEvent::ToolTip) return false;
    auto* c = static_cast<QWidget*>(object);
    const QString text = c->toolTip();
    if (text.isEmpty()) return false;
    QRect avoid;
    for (QWidget* b : c->window()->findChildren<QWidget*>(QString::fromLatin1(kBalloonName)))
      if (b->isVisible()) avoid |= QRect(b->mapToGlobal(QPoint(0, 0)), b->size());
    if (avoid.isNull()) return false;
    const QPoint at = static_cast<QHelpEvent*>(event)->globalPos();
    // The toolkit shows a tip a little below and right of the point it is given.
    const QSize size = QFontMetrics(QToolTip::font()).size(0, text) + QSize(12, 10);
    if (!QRect(at + QPoint(2, 16), size).intersects(avoid)) return false;
    QToolTip::showText(QPoint(at.x(), avoid.bottom() + 1), text, c);
    return true;
  }
};

// The part of an item view that its rows take (header included), in its own coordinates; the
// whole widget for any other control.
QRect occupied(QWidget* w) {
  auto* v = qobject_cast<QAbstractItemView*>(w);
  if (!v) return w->rect();
  QRect r = v->viewport()->geometry();
  int bottom = r.top();
  if (QAbstractItemModel* m = v->model()) {
    // Rows are visited while they still show; a long list fills the view.
    for (int row = 0, n = m->rowCount(v->rootIndex()); row < n; ++row) {
      const QRect vr = v->visualRect(m->index(row, 0, v->rootIndex()));
      if (vr.top() > r.height()) break;
      if (vr.isValid()) bottom = std::max(bottom, r.top() + vr.bottom() + 1);
    }
    if (auto* tv = qobject_cast<QTreeView*>(w)) {
      // A tree shows expanded children below their parents: walk what is visible.
      QModelIndex i = tv->indexAt(QPoint(0, 0));
      for (int k = 0; i.isValid() && k < 10000; ++k, i = tv->indexBelow(i)) {
        const QRect vr = tv->visualRect(i);
        if (vr.top() > r.height()) break;
        bottom = std::max(bottom, r.top() + vr.bottom() + 1);
      }
    }
  }
  return QRect(0, 0, w->width(), std::min(bottom, w->height()));
}

// Whether a widget is something the user reads or uses (a text, an input, a button, a list).
bool readable(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return !l->text().isEmpty() || !l->pixmap().isNull();
  return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
         qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w) ||
         qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QTextEdit*>(w) ||
         qobject_cast<QPlainTextEdit*>(w);
}

// Places a shown balloon again once the rows of the list it points at have changed (a list that
// fills after the hint came up would otherwise run under it).
void watchrows(const std::shared_ptr<TPopupHostRefs>& refs, QAbstractItemView* v) {
  QAbstractItemModel* m = v ? v->model() : nullptr;
  if (refs->watched == m && (m || refs->watch.empty())) return;
  for (const QMetaObject::Connection& c : refs->watch) QObject::disconnect(c);
  refs->watch.clear();
  refs->watched = m;
  if (!m) return;
  std::weak_ptr<TPopupHostRefs> weak = refs;
  auto again = [weak, m] {
    std::shared_ptr<TPopupHostRefs> r = weak.lock();
    if (!r || r->replacing) return;
    r->replacing = true;
    // After the view has laid out its new rows; dropped with the model.
    QTimer::singleShot(0, m, [weak] {
      std::shared_ptr<TPopupHostRefs> rr = weak.lock();
      if (!rr) return;
      rr->replacing = false;
      TPopupControl* p = rr->self;
      if (p && !p->busy && p->Visible()) host::Guard([p] { p->ShowPopup(); });
    });
  };
  refs->watch.push_back(QObject::connect(m, &QAbstractItemModel::rowsInserted, m, again));
  refs->watch.push_back(QObject::connect(m, &QAbstractItemModel::rowsRemoved, m, again));
  refs->watch.push_back(QObject::connect(m, &QAbstractItemModel::modelReset, m, again));
  refs->watch.push_back(QObject::connect(m, &QAbstractItemModel::layoutChanged, m, again));
}

class Balloon : public QWidget {
 public:
  Balloon(QWidget* parent, bool window, TPopupControl* owner)
      : QWidget(parent, window ? Qt::ToolTip | Qt::FramelessWindowHint : Qt::Widget),
        refs_(owner->refs) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, window);
    setObjectName(QString::fromLatin1(kBalloonName));
  }
  void paintEvent(QPaintEvent*) override {
    TPopupControl* owner_ = refs_->self;  // a balloon released later than its popup
    if (!owner_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TBalloonPlacement& pl = owner_->placed;
    float c = owner_->pointersize;
    QRectF body(0.5, 0.5, width() - 1.0, height() - 1.0);
    if (c > 0) {
      if (pl.above)
        body.setBottom(body.bottom() - c);
      else
        body.setTop(body.top() + c);
    }
    QPainterPath path;
    path.addRoundedRect(body, 5, 5);
    if (c > 0) {
      qreal px = std::max<qreal>(pl.pointeroffset, 2);
      QPolygonF tri;
      if (pl.above)
        tri << QPointF(px, body.bottom()) << QPointF(px + c / 2, body.bottom() + c)
            << QPointF(px + c, body.bottom());
      else
        tri << QPointF(px, body.top()) << QPointF(px + c / 2, body.top() - c)
            << QPointF(px + c, body.top());
      QPainterPath t;
      t.addPolygon(tri);
      path = path.united(t);
    }
    p.fillPath(path, Qt::white);
    p.setPen(QColor(120, 120, 120));
    p.drawPath(path);
    p.setPen(Qt::black);
    QRectF textrect = body;
    int flags = Qt::TextWordWrap | Qt::AlignVCenter;
    if (pl.multiline) {
      textrect.setLeft(textrect.left() + uicharwidth);
      flags |= Qt::AlignLeading;
    } else {
      flags |= Qt::AlignHCenter;
    }
    p.drawText(textrect, flags, host::ToQString(owner_->text.c_str()));
  }
  void mousePressEvent(QMouseEvent* e) override {
    TPopupControl* owner_ = refs_->self;
    if (!owner_ || !owner_->clickable || !owner_->onclick) return;
    TPopupControl* o = owner_;
    TPointF pos{float(e->position().x()), float(e->position().y())};
    bool right = e->button() == Qt::RightButton;
    host::Guard([o, right, pos] { o->onclick(o, right, pos); });
  }

 private:
  std::shared_ptr<TPopupHostRefs> refs_;
};

// Sends a control's mouse moves and leaves to the form window's balloon, while it lives: the
// control may outlive its form's balloon (a window's controls are released after the window).
class HintConnection : public QObject {
 public:
  HintConnection(QWidget* control, TPopupControl* popup) : QObject(control), refs_(popup->refs) {
    setObjectName(QStringLiteral("vorn-hint-connection"));
    control->setMouseTracking(true);
    control->installEventFilter(this);
  }
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object != parent()) return false;
    TPopupControl* popup_ = refs_ ? refs_->self : nullptr;
    if (!popup_) return false;
    auto* c = static_cast<QWidget*>(object);
    if (event->type() == QEvent::MouseMove) {
      QPointF g = static_cast<QMouseEvent*>(event)->globalPosition();
      host::Guard([&] { popup_->OnMouseXY(host::H(c), TPointF{float(g.x()), float(g.y())}); });
    } else if (event->type() == QEvent::Leave) {
      host::Guard([&] { popup_->UIOnControlMouseLeave(host::H(c)); });
    }
    return false;
  }

 private:
  std::shared_ptr<TPopupHostRefs> refs_;
};

// A control that carries a hint shows it in the balloon only: its own toolkit tooltip (a tool
// button's caption) would come up beside the balloon, one text over the other.
class TooltipMute : public QObject {
 public:
  explicit TooltipMute(QWidget* control) : QObject(control) {
    setObjectName(QStringLiteral("vorn-hint-mute"));
    control->installEventFilter(this);
  }
  bool eventFilter(QObject* object, QEvent* event) override {
    return object == parent() && event->type() == QEvent::ToolTip &&
           !object->property(kHintProperty).toString().isEmpty();
  }
};

QWidget* formOf(QWidget* w) { return w ? w->window() : nullptr; }

void hookHide(TPopupControl* p) {
  if (p) p->HideSilent();
}
void hookFree(TPopupControl*& p) {
  delete p;  // a form window's balloon is owned by the window
  p = nullptr;
}

}  // namespace

TPopupControl::TPopupControl(TUIObjectCtrl* o, bool p, bool r)
    : owner(o),
      pointer(p),
      popupwindow(!p),
      rightaligned(r),
      clickable(p),
      shadowmargins(!p),
      refs(std::make_shared<TPopupHostRefs>()) {
  refs->self = this;
  if (owner && owner->isform) {
    form = owner->uiobj;
    host = owner == AfxMainWindow() ? owner->uiobj : (owner->content ? owner->content : owner->uiobj);
    if (host::Ready()) {
      refs->form = form ? W(form) : nullptr;
      refs->host = host ? W(host) : nullptr;
    }
  }
}

void TPopupControl::DropFreed() const {
  // Handles are plain fields the tests read; they are nulled here, not made weak themselves.
  auto* self = const_cast<TPopupControl*>(this);
  const TPopupHostRefs& r = *refs;
  if (self->form && !r.form) self->form = nullptr;
  if (self->host && !r.host) self->host = nullptr;
  if (self->anchorcontrol && !r.anchor) self->anchorcontrol = nullptr;
  if (self->timer && !r.timer) {
    self->timer = nullptr;
    self->armed = false;
  }
  for (auto [slot, ref] : {std::pair{&self->popupcontainer, &r.popupcontainer},
                           std::pair{&self->layercontainer, &r.layercontainer}})
    if (*slot && !*ref) {
      if (self->container == *slot) self->container = nullptr;
      *slot = nullptr;
    }
}

TPopupControl::~TPopupControl() {
  refs->self = nullptr;
  if (host::Ready()) {
    DropFreed();
    Show(false);
    if (armed && timer) host::T(timer)->stop();
    for (HostObj* c : {&popupcontainer, &layercontainer})
      if (*c) {
        host::Release(W(*c));
        *c = nullptr;
      }
    if (timer) host::Release(host::T(timer));
  }
  container = nullptr;
  timer = nullptr;
}

void TPopupControl::CreatePopup() {
  if (!host::Ready()) return;
  DropFreed();
  if (!form || (!popupwindow && !host)) return;
  HostObj& slot = popupwindow ? popupcontainer : layercontainer;
  if (!slot) {
    // The popup window is owned by the form; the layer is a hidden child of the host.
    auto* b = new Balloon(popupwindow ? W(form) : W(host), popupwindow, this);
    b->hide();
    slot = host::H(b);
    (popupwindow ? refs->popupcontainer : refs->layercontainer) = b;
  }
  pointersize = pointer ? std::round(float(uilineheight) / 2) : 0;
  container = slot;
}

bool TPopupControl::Visible() const {
  if (host::Ready()) DropFreed();
  return container && W(container)->isVisible();
}

bool TPopupControl::IsParentAvailable() const {
  return !uipopupmenurunning && owner && AfxIsWindowRegistered(owner) && owner->ViewEnabled();
}

bool TPopupControl::IsParentActive() const {
  return form && QApplication::activeWindow() == W(form);
}

bool TPopupControl::PlacementChanged(bool pending) const {
  DropFreed();
  if (!IsParentAvailable() || !form || !(Visible() || (pending && armed))) return false;
  QWidget* f = W(form);
  QPoint o = f->mapToGlobal(QPoint(0, 0));
  return o.x() != recleft || o.y() != rectop || f->width() != recwidth ||
         f->height() != recheight;
}

void TPopupControl::ActivateEx(int32_t delayms, bool force, bool mode, const std::u16string& t,
                               TPointF pt, TRectF r, HostObj anchor) {
  if (!host::Ready()) return;
  DropFreed();
  if (busy || !form || uipopupmenurunning) return;
  bool samerect = r.Left == rect.Left && r.Top == rect.Top && r.Right == rect.Right &&
                  r.Bottom == rect.Bottom;
  if (anchor == anchorcontrol && samerect && mode == popupwindow && container &&
      (pointer || (pt.x == point.x && pt.y == point.y)) && (Visible() || armed) &&
      !PlacementChanged(!force))
    return;
  Show(false);
  point = pt;
  anchorcontrol = anchor;
  refs->anchor = anchor ? W(anchor) : nullptr;
  rect = r;
  popupwindow = mode;
  CreatePopup();
  if (!container) return;
  text = t;
  QWidget* f = W(form);
  QPoint o = f->mapToGlobal(QPoint(0, 0));
  recleft = o.x();
  rectop = o.y();
  recwidth = f->width();
  recheight = f->height();
  if (delayms <= 0) {
    Show(true);
    return;
  }
  due = uiTickMs() + uint64_t(delayms);
  if (!timer) {
    auto* tm = new QTimer(f);  // owned by the form
    QObject::connect(tm, &QTimer::timeout, tm, [r = refs] {
      if (TPopupControl* self = r->self) host::Guard([self] { self->UIPopupOnTimer(); });
    });
    timer = reinterpret_cast<HostTimer>(tm);
    refs->timer = tm;
  }
  host::T(timer)->setInterval(delayms);
  host::T(timer)->start();
  armed = true;
}

void TPopupControl::UIPopupOnTimer() {
  if (busy) return;
  DropFreed();
  if (!armed || !owner || !AfxIsWindowRegistered(owner) || owner->uiobj != form) {
    if (timer) host::T(timer)->stop();
    armed = false;
    owner = nullptr;
    form = nullptr;
    return;
  }
  if (!IsParentAvailable()) {
    if (timer) host::T(timer)->stop();
    armed = false;
    return;
  }
  uint64_t now = uiTickMs();
  if (due > now && due - now < 10000) {
    if (timer) host::T(timer)->setInterval(50);
    return;
  }
  if (timer) host::T(timer)->stop();
  armed = false;
  Show(true);
}

void TPopupControl::Show(bool show) {
  if (busy || !host::Ready()) return;
  DropFreed();
  if (show && !form) return;
  if (armed) {
    if (timer) host::T(timer)->stop();
    armed = false;
  }
  if (!show && !Visible()) return;
  busy = true;
  host::Guard([&] {
    if (show) {
      ShowPopup();
      if (!container) return;
      W(container)->show();
      W(container)->raise();
    } else {
      W(container)->hide();
    }
  });
  busy = false;
}

void TPopupControl::ShowPopup() {
  DropFreed();
  if (!form) return;
  CreatePopup();
  if (!container || (!popupwindow && !host)) return;
  QWidget* f = W(form);
  TBalloonInput in;
  in.cw = uicharwidth;
  in.ch = uilineheight;
  in.c = pointersize;
  in.pointer = pointer;
  in.popupwindow = popupwindow;
  in.rightaligned = rightaligned;
  QPointF origin;
  if (anchorcontrol) {
    origin = W(anchorcontrol)->mapToGlobal(QPointF(0, 0));
    if (!popupwindow) origin = W(host)->mapFromGlobal(origin);
  } else if (popupwindow) {
    origin = f->mapToGlobal(QPointF(0, 0));
  }
  in.rect = TRectF{rect.Left + float(origin.x()), rect.Top + float(origin.y()),
                   rect.Right + float(origin.x()), rect.Bottom + float(origin.y())};
  in.point = point;
  // A button is pointed at from below its edge: the hint must not hide what it points at.
  in.pointinto = !(anchorcontrol && qobject_cast<QAbstractButton*>(W(anchorcontrol)));
  if (!popupwindow && pointer && anchorcontrol) {
    // The texts, inputs, buttons and list rows of the window stay readable.
    QWidget* h = W(host);
    QWidget* balloon = container ? W(container) : nullptr;
    QWidget* target = W(anchorcontrol);
    for (QWidget* w : h->findChildren<QWidget*>()) {
      if (!w->isVisible() || !readable(w) || (balloon && balloon->isAncestorOf(w))) continue;
      // A control inside another readable one (a list's scroll bars, a combo's edit) counts
      // with it.
      bool inner = false;
      for (QWidget* a = w->parentWidget(); a && a != h; a = a->parentWidget())
        if (readable(a)) inner = true;
      if (inner) continue;
      const QRect o = occupied(w);
      const QPoint tl = w->mapTo(h, o.topLeft());
      in.keepclear.push_back(TRectF{float(tl.x()), float(tl.y()), float(tl.x() + o.width()),
                                    float(tl.y() + o.height())});
      if (w == target && qobject_cast<QAbstractItemView*>(w))
        in.freefrom = float(tl.y() + o.height());
    }
    // A panel holding a list: the list's free part is the panel's.
    if (target && in.freefrom < 0)
      if (auto* v = target->findChild<QAbstractItemView*>(); v && v->isVisible()) {
        const QRect o = occupied(v);
        in.freefrom = float(v->mapTo(h, QPoint(0, o.bottom() + 1)).y());
      }
    if (target) {
      auto* rows = qobject_cast<QAbstractItemView*>(target);
      if (!rows)
        for (QAbstractItemView* v : target->findChildren<QAbstractItemView*>())
          if (!qobject_cast<QHeaderView*>(v)) {
            rows = v;
            break;
          }
      watchrows(refs, rows);
      const QPoint tl = target->mapTo(h, QPoint(0, 0));
      in.target = TRectF{float(tl.x()), float(tl.y()), float(tl.x() + target->width()),
                         float(tl.y() + target->height())};
    }
  }
  if (popupwindow) {
    QScreen* s = f->screen() ? f->screen() : QGuiApplication::primaryScreen();
    in.areaw = float(s->geometry().width());
    in.areah = float(s->geometry().height());
  } else {
    in.areaw = float(W(host)->width());
    in.areah = float(W(host)->height());
  }
  if (shadowmargins) in.ml = in.mt = in.mr = in.mb = 2;
  QFontMetricsF fm(W(container)->font());
  QRectF tb = fm.boundingRect(QRectF(0, 0, 1e6, 1e6), 0, host::ToQString(text.c_str()));
  in.textw = float(std::round(tb.width()));
  in.texth = float(std::round(tb.height()));
  placed = PlaceBalloon(in);
  QWidget* b = W(container);
  int w = int(std::round(placed.width)), h = int(std::round(placed.height));
  int x = int(std::round(placed.x));
  if (popupwindow) {
    // The window stays on the screen horizontally; vertically it follows the anchor.
    x = std::clamp(x, 0, std::max(0, int(in.areaw) - w));
    int y = int(std::round(placed.above ? placed.anchor.Top - placed.height : placed.anchor.Bottom));
    b->setGeometry(x, y, w, h);
  } else {
    b->setGeometry(x, int(std::round(placed.y)), w, h);
  }
  b->update();
}

void TPopupControl::OnMouseXY(HostObj sender, TPointF screen) {
  if (uipopupmenurunning || busy || !sender) return;
  QWidget* c = W(sender);
  QString hint = c->property(kHintProperty).toString();
  if (!c->underMouse() && !c->rect().contains(c->mapFromGlobal(QPointF(screen.x, screen.y)).toPoint()))
    return;
  if (hint.isEmpty() || !formOf(c)) return;
  rightaligned = false;
  ActivateEx(500, true, popupwindow, host::FromQString(hint), screen, TRectF{}, sender);
}

void TPopupControl::UIOnControlMouseLeave(HostObj sender) {
  if (!sender) return;
  QWidget* c = W(sender);
  QPoint m = QCursor::pos();
  if (c->underMouse() || (float(m.x()) == point.x && float(m.y()) == point.y)) return;
  HideSilent();
}

// ---- Control hints on TUIObjectCtrl ----

void TUIObjectCtrl::SetHint(int part, const char16_t* text, int32_t flag) {
  SetHintEx(part, text, text != nullptr, text != nullptr, flag);
}

void TUIObjectCtrl::SetHintShow(int part, bool show) { SetHintEx(part, nullptr, show, false, 0); }

void TUIObjectCtrl::SetHintEx(int part, const char16_t* text, bool connect, bool settext,
                              int32_t) {
  HostObj c = GetUIControl(part);
  TUIObjectCtrl* w = parent;
  int steps = 0;
  while (w && w->embeddedchild && w->parent && steps++ < 10000) w = w->parent;
  if (!c || !w) return;
  w->ControlSetHint(c, settext && text ? std::u16string(text) : std::u16string(), connect,
                    settext);
}

void TUIObjectCtrl::ControlSetHint(HostObj control, const std::u16string& text, bool connect,
                                   bool settext) {
  if (!host::Ready() || !isform || !control || (settext && text.empty())) return;
  if (settext && !hintpopup) {
    hintpopup = new TPopupControl(this, false, false);  // freed through the hooks below
    uihintpopuphooks.hide = hookHide;
    uihintpopuphooks.free = hookFree;
  }
  QWidget* c = W(control);
  if (settext) {
    c->setProperty(kHintProperty, host::ToQString(text.c_str()));
    if (!c->findChild<TooltipMute*>(QStringLiteral("vorn-hint-mute"), Qt::FindDirectChildrenOnly))
      new TooltipMute(c);  // a child of the control
  }
  auto* conn = c->findChild<HintConnection*>(QStringLiteral("vorn-hint-connection"),
                                             Qt::FindDirectChildrenOnly);
  if (connect) {
    if (!conn && hintpopup) new HintConnection(c, hintpopup);  // a child of the control
  } else {
    if (hintpopup) hintpopup->HideSilent();
    delete conn;
  }
}

namespace host {

void KeepToolTipClearOfHints(QWidget* control) {
  if (control && !control->findChild<ToolTipPlacer*>(QStringLiteral("vorn-tooltip-placer"),
                                                     Qt::FindDirectChildrenOnly))
    new ToolTipPlacer(control);  // a child of the control
}

}  // namespace host

}  // namespace vorn
