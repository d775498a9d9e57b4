// The simple controls on Qt widgets.
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QWidget>

#include "foundation/dlgstr.h"
#include "uwforms/qt/viewhost.h"
#include "uwforms/twindows_metrics.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {

using host::H;
using host::W;

namespace {

// A label that reports the mouse entering, leaving and clicking.
class LinkLabel : public QLabel {
 public:
  LinkLabel(TLink* link, QWidget* parent) : QLabel(parent), link_(link) {}
  void enterEvent(QEnterEvent* e) override {
    host::Guard([this] { link_->UIOnMouseEnter(); });
    QLabel::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    host::Guard([this] { link_->UIOnMouseLeave(); });
    QLabel::leaveEvent(e);
  }
  // The base handler runs first, and the click is passed on last. Only a left button let go inside
  // the label counts, so pressing on the link, dragging off it and releasing there does nothing.
  void mouseReleaseEvent(QMouseEvent* e) override {
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
      host::Guard([this] { link_->UIOnClick(); });
  }

 private:
  TLink* link_;
};

}  // namespace

// ---- Group box ----

TGroupBoxCtrl::TGroupBoxCtrl(TUIObjectCtrl* owner, const TRect& rect, TextArg c)
    : TView(owner, rect), caption(DlgTextW(c)) {}

// The caption decides the widget. With a caption, a QGroupBox is made and also becomes content, so
// GetUIParent can offer it as the parent of views owned by this one. Without a caption, a plain
// QFrame is made and content is left as it was.
bool TGroupBoxCtrl::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  if (layoutrect.Bottom > 0) workrect = GroupBoxAdjust(workrect, !caption.empty(), uilineheight);
  if (!caption.empty()) {
    auto* box = new QGroupBox(host::ToQString(caption.c_str()), parentw);  // owned by parentw
    uiobj = H(box);
    content = uiobj;  // the views that follow may live in it
  } else {
    auto* frame = new QFrame(parentw);  // owned by parentw
    // A very flat frame is drawn as a sunken separator line. With uilineheight 24 the limit is 24
    // / 8 = 3, so heights up to 3 become a line; the lower bound of 1 keeps this working when the
    // line height is below 8.
    if (workrect.Bottom - workrect.Top <= std::max(1, uilineheight / 8))
      frame->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    uiobj = H(frame);
  }
  UIApplyInitParams();
  return true;
}

// ---- Progress bar ----

TProgressCtrl::TProgressCtrl(TUIObjectCtrl* owner, const TRect& rect) : TView(owner, rect) {}

// Moves only the top and bottom edges, and growing and shrinking are exact opposites while
// uilineheight stays the same. With uilineheight 16 the step is 2: a bar from 10 to 30 becomes 8
// to 32, and shrinking brings back 10 to 30.
static TRect Grown(const TRect& r, bool grow) {
  TRect g = r;
  const int32_t d = uilineheight / 8;  // H/4 in all
  g.Top += grow ? -d : d;
  g.Bottom += grow ? d : -d;
  return g;
}

bool TProgressCtrl::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  auto* bar = new QProgressBar(parentw);  // owned by parentw
  bar->setTextVisible(false);
  if (marquee) {
    bar->setRange(0, 0);  // the toolkit's activity indicator
    workrect = Grown(workrect, true);
  } else {
    bar->setRange(0, 100);
    // pos keeps the number the caller gave, and the clamp applies only on the way to the widget:
    // 150 stays 150 in pos but shows as a full bar.
    bar->setValue(std::clamp(pos, 0, 100));
  }
  uiobj = H(bar);
  UIApplyInitParams();
  return true;
}

// Switches between percentage and activity display. The early return matters because Grown works
// relative to the current rectangle, so repeating the same state would move the edges again.
// Without a widget, only the flag and the rectangle change.
bool TProgressCtrl::Marquee(bool on) {
  if (on == marquee) return true;
  marquee = on;
  workrect = Grown(workrect, on);
  if (host::Ready() && uiobj) {
    auto* bar = static_cast<QProgressBar*>(W(uiobj));
    if (on) {
      bar->setRange(0, 0);
    } else {
      // The range has to come back before the value: QProgressBar ignores a value outside its
      // present range, and the activity display uses 0 to 0.
      bar->setRange(0, 100);
      bar->setValue(std::clamp(pos, 0, 100));
    }
    UISetBoundRect(workrect.Left, workrect.Top, workrect.Right, workrect.Bottom);
  }
  return true;
}

// Minus one is a request for the activity display and leaves pos untouched. For other numbers pos
// is stored before Marquee(false), so a bar leaving the activity display already shows the new
// value; the last line serves the case where Marquee returns early. Another negative number, such
// as -5, shows as 0.
void TProgressCtrl::SetPos(int32_t p) {
  if (p == -1) {
    Marquee(true);
    return;
  }
  pos = p;
  Marquee(false);
  if (host::Ready() && uiobj) static_cast<QProgressBar*>(W(uiobj))->setValue(std::clamp(p, 0, 100));
}

// ---- Track bar ----

TTrackCtrl::TTrackCtrl(TUIObjectCtrl* owner, const TRect& rect) : TView(owner, rect) {}

bool TTrackCtrl::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  auto* slider = new QSlider(Qt::Horizontal, parentw);  // owned by parentw
  ++lockcount;
  slider->setRange(0, maxvalue);
  slider->setValue(position);
  --lockcount;
  // Connected only after the starting range and value are set, so those do not count as tracking.
  // The slider is also the context object, so the connection ends with it.
  QObject::connect(slider, &QSlider::valueChanged, slider, [this](int v) {
    host::Guard([this, v] {
      if (lockcount == 0) UIOnTracking(v);
    });
  });
  uiobj = H(slider);
  UIApplyInitParams();
  return true;
}

// Lowering the maximum can make Qt pull the slider's value down and emit valueChanged. The raised
// lockcount keeps that from being reported as a move by the user. With the slider at 80,
// SetMax(50) puts it at 50 without a command to the parent.
void TTrackCtrl::SetMax(int32_t max) {
  ++lockcount;
  maxvalue = max;
  if (host::Ready() && uiobj) static_cast<QSlider*>(W(uiobj))->setRange(0, max);
  --lockcount;
}

// Returns the position from before the change, so GetPos has to be read before anything is stored.
// lockcount is a counter and not a flag, so locked calls can nest and reporting resumes only when
// the outermost one is done.
int32_t TTrackCtrl::SetPos(int32_t p) {
  ++lockcount;
  int32_t old = GetPos();
  position = p;
  if (host::Ready() && uiobj) static_cast<QSlider*>(W(uiobj))->setValue(p);
  --lockcount;
  return old;
}

// While the slider exists, its own value is the answer, already bounded by the range; the stored
// position serves only when there is no widget.
int32_t TTrackCtrl::GetPos() const {
  if (host::Ready() && uiobj) return static_cast<QSlider*>(W(uiobj))->value();
  return position;
}

// Stores the position even when locked, but tells the parent only when unlocked. The info record
// lives on this stack frame, so a receiver may use the pointer only during the command and must
// not keep it.
void TTrackCtrl::UIOnTracking(int32_t p) {
  position = p;
  if (lockcount) return;
  TTrackInfo info{5, p, this};
  notifyparam = p;
  UICommandToParent(cmTrackBarMoved, reinterpret_cast<intptr_t>(&info));
}

// ---- Status bar ----

TStatusCtrl::TStatusCtrl(TUIObjectCtrl* owner, const TRect& rect) : TView(owner, rect) {}

// Each creation starts over with one part of width 0 and no labels, since old label handles
// belonged to an earlier bar. Widths given before creation are therefore replaced, and SetParts
// has to follow it.
bool TStatusCtrl::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  auto* bar = new QFrame(parentw);  // owned by parentw; no size grip
  bar->setFrameStyle(QFrame::NoFrame);
  uiobj = H(bar);
  evresize = true;
  labels_.clear();
  widths_.assign(1, 0);
  UIApplyInitParams();
  LayoutParts();
  return true;
}

void TStatusCtrl::OnResize() { LayoutParts(); }

// Brings the labels in line with widths_ and then places them. Missing labels are added and
// surplus ones released at the end of the list, so parts that remain keep their label and its
// text. Creation, SetParts and OnResize all come through here.
void TStatusCtrl::LayoutParts() {
  if (!host::Ready() || !uiobj) return;
  QWidget* bar = W(uiobj);
  while (labels_.size() < widths_.size()) {
    auto* l = new QLabel(bar);  // owned by the bar
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Qt leaves a child hidden when it is added to a parent that is already visible, so labels
    // added by a later SetParts need this call.
    l->show();
    labels_.push_back(H(l));
  }
  while (labels_.size() > widths_.size()) {
    host::Release(W(labels_.back()));
    labels_.pop_back();
  }
  auto edges = StatusPartEdges(int32_t(widths_.size()), widths_.data(), uicharwidth, bar->width());
  for (size_t i = 0; i < labels_.size() && i < edges.size(); ++i)
    W(labels_[i])->setGeometry(edges[i].first, 0, edges[i].second - edges[i].first, bar->height());
}

// Reads widths until count, three entries or the first zero, whichever comes first: {10, 0, 20}
// gives one part of width 10, and four nonzero widths give the first three. A null list or a
// leading zero falls back to a single part of width 0.
bool TStatusCtrl::SetParts(int32_t count, const int32_t* widths) {
  std::vector<int32_t> w;
  for (int32_t i = 0; widths && i < std::min(count, 3) && widths[i] != 0; ++i) w.push_back(widths[i]);
  if (w.empty()) w.push_back(0);
  widths_ = w;
  LayoutParts();
  return true;
}

// The text is kept only in the label. Before creation, or for a part without a label, the call
// returns false and the text is dropped.
bool TStatusCtrl::SetUIPartText(int32_t part, TextArg text) {
  if (!host::Ready() || part < 0 || size_t(part) >= labels_.size()) return false;
  static_cast<QLabel*>(W(labels_[size_t(part)]))->setText(host::ToQString(DlgTextW(text).c_str()));
  return true;
}

bool TStatusCtrl::SetUIText(const char16_t* text, bool) { return SetUIPartText(0, text); }

HostObj TStatusCtrl::PartControl(int32_t part) const {
  return part >= 0 && size_t(part) < labels_.size() ? labels_[size_t(part)] : nullptr;
}

// ---- Static text ----

TStaticCtrl::TStaticCtrl(TUIObjectCtrl* owner, const TRect& rect, const char16_t* t, bool)
    : TView(owner, rect), text(t ? t : u"") {}

bool TStaticCtrl::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  auto* label = new QLabel(host::ToQString(text.c_str()), parentw);  // owned by parentw
  // A one-line text is centred in its line, level with an input line beside it; longer texts
  // start at the top. The rectangle is kept whole: its line heights hold the text's lines.
  const bool multiline = workrect.Bottom - workrect.Top >= 2 * uilineheight;
  // With uilineheight 20, a height of 39 counts as one line and 40 as several; wrapping follows
  // the same test.
  label->setAlignment(Qt::AlignLeft | (multiline ? Qt::AlignTop : Qt::AlignVCenter));
  label->setWordWrap(multiline);
  uiobj = H(label);
  UIApplyInitParams();
  return true;
}

bool TStaticCtrl::GetUIText(void* buffer, int capacity, bool wide) {
  if (host::Ready() && uiobj)
    return UISTR_TO_TSTR(host::FromQString(static_cast<QLabel*>(W(uiobj))->text()), buffer, wide,
                         capacity);
  return UISTR_TO_TSTR(text, buffer, wide, capacity);
}

// The text is stored even when false is returned, and CreateUIControl then uses it for the new
// label. Null counts as an empty text.
bool TStaticCtrl::SetUIText(const char16_t* t, bool) {
  text = t ? t : u"";
  if (!host::Ready() || !uiobj) return false;
  static_cast<QLabel*>(W(uiobj))->setText(host::ToQString(text.c_str()));
  return true;
}

bool TStaticCtrl::SetText(TextArg t) { return SetUIText(DlgTextW(t).c_str(), true); }

// ---- Link ----

TLink::TLink(TUIObjectCtrl* owner, const TRect& rect, TextArg c, TextArg t, uint32_t f)
    : TView(owner, rect), caption(DlgTextW(c)), target(t), flags(f) {
  // A text target is copied into url; a numeric id stays in target, where UIOnClick reads it.
  if (!t.isId() && t.text()) url = t.text();
}

bool TLink::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  auto* label = new LinkLabel(this, parentw);  // owned by parentw
  label->setText(host::ToQString(caption.c_str()));
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor(0, 0, 0xFF));
  label->setPalette(pal);
  label->setCursor(Qt::PointingHandCursor);
  // The width given by the caller is replaced by what the caption needs, so only the text itself
  // reacts to the mouse. The caption must be set before this, as sizeHint measures it.
  workrect.Right = workrect.Left + label->sizeHint().width();
  uiobj = H(label);
  UIApplyInitParams();
  return true;
}

void TLink::UIOnMouseEnter() {
  if (!host::Ready() || !uiobj) return;
  QFont f = W(uiobj)->font();
  f.setUnderline(true);
  W(uiobj)->setFont(f);
}

void TLink::UIOnMouseLeave() {
  if (!host::Ready() || !uiobj) return;
  QFont f = W(uiobj)->font();
  f.setUnderline(false);
  W(uiobj)->setFont(f);
}

// An id target is sent to the parent as a command number, while a text target is opened as an
// address.
void TLink::UIOnClick() {
  if (target.isId()) {
    SendCommandToParent(target.strId(), 0);
    return;
  }
  OpenUrl(url.c_str());  // refused unless http, https or mailto
}

// ---- Push button ----

TButtonCtrl::TButtonCtrl(TUIObjectCtrl* owner, const TRect& rect, TextArg c, uint16_t cmd,
                         uint32_t f)
    : TView(owner, rect), caption(DlgTextW(c)), command(cmd), flags(f) {
  // Only the flag is set here, as no widget exists yet; UICreate passes it to Enable after the
  // widgets are made.
  if (f & kDisabled) enabled = false;
}

// A plain button is its own uiobj. A split button gets a holder widget with the main and arrow
// parts inside, and the holder becomes uiobj, so placing or hiding it moves or hides both parts
// together.
bool TButtonCtrl::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  QWidget* holder = parentw;
  QWidget* top = nullptr;
  if (flags & kSplit) {
    top = new QWidget(parentw);  // owned by parentw: holds both parts
    holder = top;
  }
  auto* button = new QPushButton(host::ToQString(caption.c_str()), holder);  // owned by holder
  button->setProperty("vorn-tag", int(command));
  if (flags & kDefault) button->setDefault(true);
  QObject::connect(button, &QPushButton::clicked, button,
                   [this] { host::Guard([this] { UIOnClick(false); }); });
  mainbutton = H(button);
  // The hint depends on the caption, so it is taken after the button has its text and before the
  // rectangle is adjusted.
  const QSize hint = button->sizeHint();
  workrect = ButtonAdjustRect(workrect, flags, uilineheight, hint.height(), hint.width());
  if (top) {
    auto* split = new QToolButton(top);  // owned by top
    split->setArrowType(Qt::DownArrow);
    QObject::connect(split, &QToolButton::clicked, split,
                     [this] { host::Guard([this] { UIOnClick(true); }); });
    splitbutton = H(split);
    const int32_t w = workrect.Right - workrect.Left, h = workrect.Bottom - workrect.Top;
    // The arrow part is as wide as a line is high, at least 12 and at most half the button. With
    // width 100 and uilineheight 20, the main part takes 80 and the arrow 20; with width 16 each
    // gets 8.
    const int32_t sw = std::min(w / 2, std::max(12, uilineheight));
    button->setGeometry(0, 0, w - sw, h);
    split->setGeometry(w - sw, 0, sw, h);
    uiobj = H(top);
  } else {
    uiobj = mainbutton;
  }
  UIApplyInitParams();
  return true;
}

// Index 1 is the arrow part and any other index the main part. Callers that ask for control 0,
// such as FocusUIControl, thus reach the push button and not the holder.
HostObj TButtonCtrl::GetUIControl(int index) { return index == 1 ? splitbutton : mainbutton; }

void TButtonCtrl::Show(bool v) { TView::Show(v); }  // both parts live in one holder

void TButtonCtrl::Enable(bool e) {
  TView::Enable(e);
  if (!host::Ready()) return;
  if (mainbutton) W(mainbutton)->setEnabled(e);
  if (splitbutton) W(splitbutton)->setEnabled(e);
}

bool TButtonCtrl::SetUIText(const char16_t* text, bool) {
  caption = text ? text : u"";
  if (!host::Ready() || !mainbutton) return false;
  static_cast<QPushButton*>(W(mainbutton))->setText(host::ToQString(caption.c_str()));
  return true;
}

void TButtonCtrl::SetTextColor(bool custom, uint32_t colour) {
  if (!host::Ready() || !mainbutton) return;
  QWidget* b = W(mainbutton);
  // Starts from the parent's palette and not the button's own, so that calling with custom false
  // removes a colour set earlier.
  QPalette pal = b->parentWidget() ? b->parentWidget()->palette() : QPalette();
  if (custom) pal.setColor(QPalette::ButtonText, host::Colour(colour));
  b->setPalette(pal);
}

// The arrow part reports the number after the button's own: command 100 gives 100 for the main
// part and 101 for the arrow, so the next number must be free for a split button. The command is
// posted with this object as its info.
void TButtonCtrl::UIOnClick(bool split) {
  notifyparam = 0;
  PostCommandToParent(split ? command + 1 : command, reinterpret_cast<intptr_t>(this));
}

}  // namespace vorn
