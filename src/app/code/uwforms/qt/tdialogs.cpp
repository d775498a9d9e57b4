// The dialog's toolkit half: the form and its controls, placement, resizing with anchors, and
// the steps of the dialog's own loop. A dialog's form is a parentless top-level widget (a child
// window would be disabled with its owner), the window system's transient child of its owner's
// window; the modal run is the dialog's own loop, which waits in the toolkit's event processing.
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "uwforms/qt/qthost.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_keys.h"
#include "uwforms/twindows_menu.h"
#include "uwforms/twindows_metrics.h"

namespace vorn {

using host::H;
using host::W;

bool TDialog::CreateUIControl() {
  if (!host::Ready()) return false;
  evresize = hasregions || resizable;
  evkeydown = true;
  QWidget* w;
  if (embedded) {
    QWidget* p = W(GetUIParent());
    if (!p) return false;
    w = new QWidget(p);  // owned by its toolkit parent
  } else {
    // A dialog window: a title and a close button, no minimise button (a maximise button only
    // when it can be resized).
    Qt::WindowFlags kind = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint;
    if (resizable) kind |= Qt::WindowMaximizeButtonHint;
    w = new QWidget(nullptr, kind);  // released by DestroyWindow
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    // A box without a title of its own carries the program's caption (the main window's),
    // not the toolkit's application name.
    QString caption = host::ToQString(title);
    if (caption.isEmpty())
      if (QWidget* m = W(uimainform)) caption = m->windowTitle();
    w->setWindowTitle(caption);
  }
  uiobj = H(w);
  content = uiobj;
  currect = initrect;
  dlg_mapViewrect(currect);
  const int cw = currect.Right - currect.Left, ch = currect.Bottom - currect.Top;
  if (embedded) {
    w->setGeometry(currect.Left, currect.Top, cw, ch);
  } else {
    for (int32_t i = 0; i < accelcount; ++i) {
      const TAccel& a = accels[size_t(i)];
      AddShortCut(a.modifiers, uint16_t(a.key), a.command);
    }
    AddShortCut(0, VK_F1, cmDialogHelp);  // F1: as the Help button
    // Alt with a digit clicks an option of the main group. The keypad digits reach the same
    // toolkit key here, and Cmd is left to the edit fields (Ctrl+C and the like).
    if (maingroup)
      for (int32_t i = 0; i < maingroup->count && i < 10; ++i)
        AddShortCut(scAlt, uint16_t('0' + i), 80 + i);
    w->resize(cw, ch);
    if (!resizable)
      w->setFixedSize(cw, ch);
    else
      w->setMinimumSize(initwidth * uicharwidth, initheight * uilineheight);
    // Placement: centred on the owner's form, or at its client origin when the dialog is wider
    // and more than 10 lines tall; centred on the screen without an owner form.
    QWidget* of = owner ? static_cast<QWidget*>(owner->PlatformForm()) : nullptr;
    // The window system keeps the dialog above its owner's window (the main form when no
    // owner is given): a transient child of it, not a toolkit child, which the owner's
    // disabling would disable too.
    if (QWidget* above = of ? of : W(uimainform)) {
      w->winId();
      if (QWindow* t = above->window()->windowHandle(); t && w->windowHandle())
        w->windowHandle()->setTransientParent(t);
    }
    if (of) {
      if (cw > of->width() && ch > 10 * uilineheight) {
        w->move(of->mapToGlobal(QPoint(0, 0)));
      } else {
        const QRect g = of->geometry();
        w->move(g.left() + (g.width() - cw) / 2, g.top() + (g.height() - ch) / 2);
      }
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
      const QRect g = s->availableGeometry();
      w->move(g.left() + (g.width() - cw) / 2, g.top() + (g.height() - ch) / 2);
    }
  }
  for (int32_t i = 0; i < viewcount; ++i) {
    TView* v = views[size_t(i)].get();
    v->workrect = v->layoutrect;
    dlg_mapViewrectex(v->workrect, true);
    const TRect laid = v->workrect;
    v->UICreate();
    if (hasregions) {
      SetViewAnchors(v);
      // Anchored as laid out: a one-line button grown around its line by the toolkit would
      // otherwise start in the region above its line.
      v->anchors = DlgAnchorsFor(laid, regions.data(), regioncount);
    }
  }
  // A label whose caption marks a shortcut letter leads to the control after it: the letter
  // is shown underlined and Alt+letter moves the focus there.
  for (int32_t i = 0; i + 1 < viewcount; ++i) {
    auto* label = dynamic_cast<TStaticCtrl*>(views[size_t(i)].get());
    TView* next = views[size_t(i + 1)].get();
    if (!label || !label->uiobj || !next->uiobj || dynamic_cast<TStaticCtrl*>(next)) continue;
    if (CaptionMnemonic(label->text))
      static_cast<QLabel*>(W(label->uiobj))->setBuddy(W(next->uiobj));
  }
  return true;
}

void TDialog::OnResize() {
  if (!host::Ready() || !uiobj || embedded) return;
  QWidget* w = W(uiobj);
  const int minw = initwidth * uicharwidth, minh = initheight * uilineheight;
  int cw = w->width(), ch = w->height();
  if (cw < minw || ch < minh) {
    cw = std::max(cw, minw);
    ch = std::max(ch, minh);
    w->resize(cw, ch);
  }
  if (!hasregions) return;
  for (int32_t i = 0; i < viewcount; ++i) {
    TView* v = views[size_t(i)].get();
    if (!v->uiobj || v->altparent) continue;  // views inside pages and boxes move with them
    const uint8_t a = v->anchors;
    TRectF r;
    uint32_t mask = 0;
    if (!(a & kAnchorLeft)) {
      r.Left = float(cw) - v->edgedist[2];
      mask |= kPosLeft;
    } else if (a & kAnchorRight) {
      r.Right = float(cw) - v->edgedist[0];
      mask |= kPosRight;
    }
    if (!(a & kAnchorTop)) {
      r.Top = float(ch) - v->edgedist[3];
      mask |= kPosTop;
    } else if (a & kAnchorBottom) {
      r.Bottom = float(ch) - v->edgedist[1];
      mask |= kPosBottom;
    }
    if (mask) v->RePosition(mask, r);
  }
}

void TDialog::PopupMenuPos(TView* view, int32_t& x, int32_t& y) {
  if (!host::Ready() || !uiobj) return;
  QPoint p;
  if (view && view->uiobj) {
    QWidget* v = W(view->uiobj);
    const bool rtl = QGuiApplication::layoutDirection() == Qt::RightToLeft;
    p = v->mapToGlobal(QPoint(rtl ? v->width() : 0, v->height()));
  } else {
    p = W(uiobj)->mapToGlobal(QPoint(0, 0));
  }
  x = p.x();
  y = p.y();
}

HostObj TDialog::FocusedControl() const {
  if (!host::Ready() || !uiobj) return nullptr;
  return H(W(uiobj)->focusWidget());
}

void TDialog::RestoreWindowPosition() {
  if (!host::Ready() || !uiobj || embedded) return;
  QWidget* w = W(uiobj);
  if (resizable && savedwidth > 0 && savedheight > 0) w->resize(savedwidth, savedheight);
  // The client area's place as it was: move() would place the frame, which the window manager
  // then draws around the client, so each reopening would climb by the title bar's height.
  if (savedleft != 0 || savedtop != 0) w->setGeometry(savedleft, savedtop, w->width(), w->height());
}

namespace {

// The shown step: command 23, then the initial focus (the hints do not follow it).
void ShownStep(TDialog* d) {
  TQueueEvent ev;
  ev.kind = evCommand;
  ev.target = d;
  ev.id = cmDialogShown;
  ev.info = reinterpret_cast<intptr_t>(d);
  d->HandleEvent(ev);
  if (d->initfocus) {
    d->applyingfocus = true;
    d->SetFocusItemIndex(d->initfocus, d->initfocusindex);
    d->applyingfocus = false;
  }
}

}  // namespace

bool TDialog::SysStartWindowModal() {
  if (!host::Ready() || !uiobj || !modalrec) return false;
  QWidget* w = W(uiobj);
  visible = true;
  // A reopened dialog is placed before it is mapped, so that the window manager gets its place
  // with the window: placed only afterwards, a busy manager's own placement can come later and win.
  RestoreWindowPosition();
  w->show();
  w->raise();
  w->activateWindow();
  modalrec->window = uiobj;
  modalrec->running = true;
  ShownStep(this);
  return true;
}

void TDialog::SysEndWindowModal() {
  if (!modalrec) return;
  modalrec->running = false;
  modalrec->window = nullptr;
}

void TDialog::SysLoopWindowModal(bool) {
  if (!modalrec || !modalrec->running) {
    SetModalStateFlag(false);
    return;
  }
  DlgHostStep();
  if (!modalstate && uiobj && W(uiobj)->isVisible()) W(uiobj)->hide();
}

void TDialog::Form_Show() {
  if (!host::Ready() || !uiobj) return;
  visible = true;
  W(uiobj)->show();
  ShownStep(this);
}

void TDialog::CloseModal() {
  SysEndWindowModal();
  if (host::Ready() && uiobj && !embedded) {
    QWidget* w = W(uiobj);
    const QRect client = w->geometry();  // without the frame
    savedleft = client.x();
    savedtop = client.y();
    savedwidth = w->width();
    savedheight = w->height();
  }
  if (uiobj) DestroyWindow();
}

void DlgHostStep() {
  if (host::Ready()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void DlgHostWait() {
  if (host::Ready())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace vorn
