// The cell view and the tab strip on Qt widgets.
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QWidget>

#include <cstdlib>
#include <memory>

#include "uwforms/qt/viewhost.h"
#include "uwforms/tcomview.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_metrics.h"

namespace vorn {

using host::H;
using host::P;
using host::W;

namespace {

// Starts from base, so what is not set here is kept, including its size when editorfontsize is 0
// or less. The monospace hint guides the substitute if the family is missing.
QFont EditorFont(const QFont& base) {
  QFont f = base;
  f.setFamily(host::ToQString(editorfont.c_str()));
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  if (editorfontsize > 0) f.setPointSize(editorfontsize);
  f.setBold(editorfontbold != 0);
  return f;
}

QScrollBar* Bar(HostObj h) { return static_cast<QScrollBar*>(W(h)); }

// Keeps a widget filling its parent.
class FillParentFilter : public QObject {
 public:
  // The filter is a child of the widget it resizes and ends with it. The geometry is set at once
  // because the filter sees only later resizes.
  FillParentFilter(QWidget* parentw, QWidget* child) : QObject(child), child_(child) {
    parentw->installEventFilter(this);
    child->setGeometry(parentw->rect());
  }
  bool eventFilter(QObject* object, QEvent* event) override {
    // The parent test ignores a former parent once the child has been moved elsewhere.
    if (event->type() == QEvent::Resize && child_ && object == child_->parent())
      child_->setGeometry(static_cast<QWidget*>(object)->rect());
    // Returning false lets the parent handle its own resize as usual.
    return false;
  }

 private:
  QPointer<QWidget> child_;
};

}  // namespace

// ---- Cell view ----

bool _TScroller::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  auto* view = new QWidget(parentw);  // owned by parentw
  view->setFocusPolicy(Qt::StrongFocus);
  // Qt does not clear the background of such a widget, so OnDrawCtrl and OnDraw have to paint the
  // area themselves.
  view->setAttribute(Qt::WA_OpaquePaintEvent);
  uiobj = H(view);
  evpaint = evresize = evkeydown = evkeyup = evmousedown = evmouseup = evmousemove = evwheel = true;
  eventer = evexit = true;
  // Needs uiobj, since without a canvas the font is taken from the view and set on it.
  CanvasSetEditorFont(nullptr, true);

  auto* bar = new QScrollBar(Qt::Vertical, view);  // owned by the view
  bar->setFocusPolicy(Qt::NoFocus);
  // The range stays empty until SetScrollMax is called.
  bar->setRange(0, 0);
  QObject::connect(bar, &QScrollBar::actionTriggered, bar, [this, bar](int action) {
    host::Guard([this, bar, action] {
      // Page steps and drags are left to Qt and arrive through valueChanged below.
      if (action != QAbstractSlider::SliderSingleStepSub &&
          action != QAbstractSlider::SliderSingleStepAdd)
        return;
      // The arrow buttons move nothing themselves: the viewer decides and sets the value.
      bar->setSliderPosition(bar->value());
      // Qt has moved the slider position but not yet the value when this signal comes, so putting
      // the position back cancels the step before the viewer is told.
      if (action == QAbstractSlider::SliderSingleStepSub)
        UIOnVMinButtonClick();
      else
        UIOnVMaxButtonClick();
    });
  });
  QObject::connect(bar, &QScrollBar::valueChanged, bar,
                   [this](int v) { host::Guard([this, v] { UIOnScrollChange(v); }); });
  // OnResize below returns early without this handle, so it is stored before the first layout.
  scrollbar = H(bar);
  UIApplyInitParams();
  OnResize();
  return true;
}

void _TScroller::OnResize() {
  if (!host::Ready() || !uiobj || !scrollbar) return;
  QWidget* view = W(uiobj);
  QScrollBar* bar = Bar(scrollbar);
  const int w = bar->sizeHint().width();
  // Docks the bar at the right edge: a view 200 wide and a bar of 16 put it at 184. In a narrower
  // view it starts at 0.
  bar->setGeometry(std::max(0, view->width() - w), 0, w, view->height());
}

// With a canvas, sets the font for that painting; without one, sets the view's own. measure also
// works out the cell size again, on which the grid and the pixel positions depend.
void _TScroller::CanvasSetEditorFont(HostCanvas canvas, bool measure) {
  if (!host::Ready()) return;
  QFont f;
  if (canvas) {
    f = EditorFont(P(canvas)->font());
    P(canvas)->setFont(f);
  } else if (uiobj) {
    f = EditorFont(W(uiobj)->font());
    W(uiobj)->setFont(f);
  } else {
    return;
  }
  if (measure) {
    QFontMetricsF fm(f);
    // The width is that of a run of eight characters, not of one, and the sample for the height
    // has strokes above and below the line.
    ScrollerCellSize(fpt2int(float(fm.horizontalAdvance(QStringLiteral("012ABXXW")))),
                     fpt2int(float(fm.boundingRect(QStringLiteral("Ply|")).height())), cellwidth,
                     lineheight);
  }
}

int32_t _TScroller::GetScrollMax() const {
  return host::Ready() && scrollbar ? Bar(scrollbar)->maximum() : 0;
}

void _TScroller::SetScrollMax(int32_t max) {
  if (!host::Ready() || !scrollbar) return;
  // A smaller range can pull the value down and emit valueChanged, so scrollbusy marks the change
  // as the program's own.
  ++scrollbusy;
  Bar(scrollbar)->setRange(0, std::max(0, max));
  --scrollbusy;
}

void _TScroller::SetScrollValue(int32_t value) {
  if (!host::Ready() || !scrollbar) return;
  ++scrollbusy;
  // Qt clamps the value to the range, so a larger maximum has to be set before a value that needs
  // it.
  Bar(scrollbar)->setValue(value);
  --scrollbusy;
}

// The bar lies over the view's right edge, so its width is taken off the usable area.
int32_t _TScroller::ViewPortWidth() const {
  if (!host::Ready() || !uiobj) return 0;
  const int sb = scrollbar ? Bar(scrollbar)->width() : 0;
  return std::max(0, W(uiobj)->width() - sb);
}

int32_t _TScroller::ViewPortHeight() const {
  return host::Ready() && uiobj ? W(uiobj)->height() : 0;
}

// Counts the whole cells that fit: 805 pixels at a cell width of 8 give 100 columns. The lower
// bound of 1 avoids dividing by zero before the font is measured.
void _TScroller::UpdateClientRect() {
  if (!host::Ready() || !uiobj) return;
  const int32_t c = ViewPortWidth() / std::max(1, cellwidth);
  const int32_t r = ViewPortHeight() / std::max(1, lineheight);
  // When the grid is the same, neither the bounds nor the picture are touched.
  if (c == columns && r == rows) return;
  columns = c;
  rows = r;
  SetBounds(TRect{0, 0, columns, rows});
  _OnPaint();
}

// Right and Bottom are exclusive: with cells of 8 by 16, the cell {2, 1, 3, 2} covers pixels 16 to
// 24 across and 16 to 32 down.
void _TScroller::OnPaintRect(const TRect& cells) {
  ViewInvalidateRect(TRectF{float(cells.Left * cellwidth), float(cells.Top * lineheight),
                            float(cells.Right * cellwidth), float(cells.Bottom * lineheight)});
  if (state & sfCaret) caretdirty = true;
}

void _TScroller::_OnPaint() { ViewInvalidate(); }

void _TScroller::CreateCaret(bool show) {
  if (!host::Ready() || !uiobj) return;
  // The old timer goes first, so repeated calls do not leave several running. The phase starts
  // again at visible, and hiding starts no timer.
  DestroyTimer(carettimer);
  caretphase = show;
  if (show) carettimer = CreateTimer(kCaretTimer, blinkinterval);
  if (caretcol >= 0 && caretrow >= 0) OnPaintRect(TRect{caretcol, caretrow, caretcol + 1, caretrow + 1});
}

void _TScroller::BlinkCursor() {
  caretphase = !caretphase;
  // An all-zero rectangle means that no caret has been drawn yet. The whole row is then repainted,
  // as it also is in right-to-left layout.
  const bool known = caretrect.Left || caretrect.Top || caretrect.Right || caretrect.Bottom;
  if (uirtllayout || !known)
    ViewInvalidateRect(TRectF{0, float(caretrow * lineheight), float(ViewPortWidth()),
                              float((caretrow + 1) * lineheight)});
  else
    ViewInvalidateRect(caretrect);
}

void _TScroller::OnDrawCtrl(HostCanvas canvas, const TRectF& rect) {
  if (!canvas) return;
  const bool showcaret = (state & sfCaret) && caretphase;
  // A column and row of -1 tell the drawing context that there is no caret to show.
  CDC dc(canvas, cellwidth, lineheight, showcaret ? caretcol : -1, showcaret ? caretrow : -1);
  const int32_t vpw = ViewPortWidth();
  dc.cliprect = rect;
  dc.cliprect.Right = std::min(rect.Right, float(vpw));
  // Leaves before the state is saved, so that each save is matched by the restore at the end.
  if (vpw <= 0) return;
  canvas_savestate(canvas);
  // Cells end at kMaxRowCells. If that is at 1000 pixels and the clip reaches 1200, the last 200
  // are filled here and cut from the clip given to OnDraw.
  const float limit = float(kMaxRowCells) * float(cellwidth);
  if (limit < dc.cliprect.Right) {
    canvas_setfillcolor(canvas, colormap[15]);
    canvas_fillrect(canvas, limit, dc.cliprect.Top, dc.cliprect.Right, dc.cliprect.Bottom);
    dc.cliprect.Right = limit;
  }
  if (dc.cliprect.Right > dc.cliprect.Left && dc.cliprect.Bottom > dc.cliprect.Top) {
    canvas_setclip(canvas, TRectF{0, 0, float(vpw), float(ViewPortHeight())});
    // Does not measure, so the cell size cannot change in the middle of a paint.
    CanvasSetEditorFont(canvas, false);
    OnDraw(dc);
    if (showcaret && caretcol >= 0 && caretrow >= 0) {
      // Remembers where the caret was drawn, so that BlinkCursor can repaint just that cell.
      caretrect = TRectF{float(caretcol * cellwidth), float(caretrow * lineheight),
                         float((caretcol + 1) * cellwidth), float((caretrow + 1) * lineheight)};
      caretdirty = false;
    }
  }
  canvas_restorestate(canvas);
}

int32_t _TScroller::OnCommand(int32_t id, intptr_t info) {
  if (id == cmFontChanged) {
    // The font is measured first because UpdateClientRect divides by the new cell size. The
    // repaint is explicit since that call returns early when the grid stays the same.
    CanvasSetEditorFont(nullptr, true);
    UpdateClientRect();
    _OnPaint();
    return 0;
  }
  return TView::OnCommand(id, info);
}

// ---- Tab strip ----

bool TCommTabCtrl::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  auto* tabs = new QTabBar(parentw);  // owned by parentw
  // When the current tab is removed, the one to its right becomes current.
  tabs->setSelectionBehaviorOnRemove(QTabBar::SelectRightTab);
  tabs->setExpanding(false);
  new FillParentFilter(parentw, tabs);  // a child of tabs
  QObject::connect(tabs, &QTabBar::currentChanged, tabs,
                   [this](int i) { host::Guard([this, i] { UIOnChange(i); }); });
  uiobj = H(tabs);
  return true;
}

void TCommTabCtrl::OnDestroying() {
  // Cuts the tab bar's signals before the base class tears down, so a late currentChanged cannot
  // call into this object.
  if (host::Ready() && uiobj) QObject::disconnect(W(uiobj), nullptr, nullptr, nullptr);
  TView::OnDestroying();
}

bool TCommTabCtrl::AddItem(int32_t index, const char16_t* text) {
  if (!host::Ready() || !uiobj) return false;
  // The first tab inserted becomes current and emits currentChanged; busy makes UIOnChange ignore
  // it.
  ++busy;
  // Qt appends the tab when index is out of range.
  static_cast<QTabBar*>(W(uiobj))->insertTab(index, host::ToQString(text ? text : u""));
  --busy;
  return true;
}

bool TCommTabCtrl::SetItem(int32_t index, const char16_t* text) {
  if (!host::Ready() || !uiobj || index < 0 || index >= Count()) return false;
  static_cast<QTabBar*>(W(uiobj))->setTabText(index, host::ToQString(text ? text : u""));
  return true;
}

// Removing the current tab moves the selection without a cmPageSelected, so the caller has to read
// GetCurSel afterwards.
bool TCommTabCtrl::DeleteItem(int32_t index) {
  if (!host::Ready() || !uiobj || index < 0 || index >= Count()) return false;
  ++busy;
  static_cast<QTabBar*>(W(uiobj))->removeTab(index);
  --busy;
  return true;
}

int32_t TCommTabCtrl::GetCurSel() const {
  return host::Ready() && uiobj ? static_cast<QTabBar*>(W(uiobj))->currentIndex() : -1;
}

// The parent gets no command for a selection made here.
void TCommTabCtrl::SetCurSel(int32_t index) {
  if (!host::Ready() || !uiobj) return;
  ++busy;
  static_cast<QTabBar*>(W(uiobj))->setCurrentIndex(index);
  --busy;
}

int32_t TCommTabCtrl::Count() const {
  return host::Ready() && uiobj ? static_cast<QTabBar*>(W(uiobj))->count() : 0;
}

// Only Top is set, to the height of the first visible tab; with no visible tab the margins stay at
// their defaults.
TRect TCommTabCtrl::GetDisplayMargins() const {
  TRect m;
  if (!host::Ready() || !uiobj) return m;
  auto* tabs = static_cast<QTabBar*>(W(uiobj));
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->isTabVisible(i)) {
      m.Top = tabs->tabRect(i).height();
      break;
    }
  return m;
}

void TCommTabCtrl::UIOnChange(int32_t index) {
  // Changes made by AddItem, DeleteItem and SetCurSel stop here, so the parent hears of the user's
  // choices.
  if (busy) return;
  SendCommandToParent(cmPageSelected, index);
}

// ---- Offscreen helpers ----

bool UIStartOffscreenApp() {
  if (QApplication::instance()) return true;
  // Qt picks its platform when the application is constructed, so the variable is set before that.
  // A value already in the environment is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps references to argc and argv for its whole life, so they are static.
  static int argc = 1;
  static char name[] = "vorn";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> app = std::make_unique<QApplication>(argc, argv);
  return GUI_UpdateDefaults();
}

// Runs a full paint of the control into a private image; the caller learns only that it ran.
bool UIRenderOffscreen(TUIObjectCtrl* control) {
  if (!host::Ready() || !control || !control->uiobj) return false;
  QWidget* w = W(control->uiobj);
  // Kept between calls and allocated again only when the control's size differs.
  static QImage image;
  if (image.size() != w->size()) image = QImage(w->size(), QImage::Format_ARGB32_Premultiplied);
  w->render(&image);
  return true;
}

bool UIGrabToPng(TUIObjectCtrl* control, const std::u16string& path) {
  if (!host::Ready() || !control || !control->uiobj) return false;
  // save() returns false when the file cannot be written, and that becomes the result.
  return W(control->uiobj)->grab().save(host::ToQString(path.c_str()), "PNG");
}

}  // namespace vorn
