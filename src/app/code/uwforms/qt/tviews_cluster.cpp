// The radio-button/check-box cluster on Qt widgets.
#include <QCheckBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QStyle>
#include <QWidget>

#include "foundation/dlgstr.h"
#include "uwforms/qt/viewhost.h"
#include "uwforms/twindows_metrics.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {

using host::H;
using host::W;

namespace {

// Item k of a list, cut at its TAB or zero. zerolist: a zero-separated UTF-16 list.
std::u16string ListItem(const TListStr& list, int k, bool zerolist) {
  const char16_t* s = nullptr;
  if (zerolist) {
    s = list.listText();
    for (int i = 0; s && i < k; ++i) {
      if (!*s) return {};
      s += std::char_traits<char16_t>::length(s) + 1;
    }
  } else {
    uint8_t isw = 0;
    s = _dlgliststrW(list, k, &isw);
  }
  if (!s) return {};
  std::u16string r;
  for (; *s && *s != u'\t'; ++s) r.push_back(*s);
  return r;
}

int ZeroListCount(const char16_t* s) {
  int n = 0;
  while (s && *s && n < 1024) {
    s += std::char_traits<char16_t>::length(s) + 1;
    ++n;
  }
  return n;
}

// A label that reports clicks.
class ClickLabel : public QLabel {
 public:
  ClickLabel(std::function<void()> fn, QWidget* parent) : QLabel(parent), fn_(std::move(fn)) {}
  void mouseReleaseEvent(QMouseEvent* e) override {
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton) host::Guard(fn_);
  }

 private:
  std::function<void()> fn_;
};

QAbstractButton* Btn(HostObj h) { return static_cast<QAbstractButton*>(W(h)); }

}  // namespace

TCluster::TCluster(TUIObjectCtrl* owner, const TRect& rect, uint32_t f, TListStr items, int32_t n)
    : TView(owner, rect), flags(f), count(n) {
  const bool zero = f & kClusterZeroList;
  const int per = (f & kClusterPairs) ? (((f & 3) == 3) ? 3 : 2) : 1;
  if (count <= 0) {
    count = zero ? ZeroListCount(items.listText()) : dlgliststrcount(items, 0);
    count /= per;
  }
  const int maxitems = ((f & 3) == 3 || (f & kClusterPlain)) ? 16 : kMaxItems;
  count = std::clamp(count, 0, maxitems);
  for (int i = 0; i < count; ++i) captions.push_back(ListItem(items, i * per, zero));
  if (!TClusterRules{flags}.check()) value = 0xFFFFFFFFu;
}

std::u16string TCluster::ItemCaption(int32_t i) const {
  if (i < 0 || i >= count) return {};
  std::u16string c = captions[size_t(i)];
  if (flags & kClusterMainGroup) {
    std::string n = std::to_string(i);
    c += u" (";
    for (char d : n) c.push_back(char16_t(d));
    c += u"\u0332)";
  }
  return c;
}

bool TCluster::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  const TClusterRules rules{flags};
  QWidget* frame = rules.check() ? new QWidget(parentw) : new QGroupBox(parentw);  // owned by parentw
  uiobj = H(frame);
  content = uiobj;
  boxes.clear();
  labels.clear();
  for (int i = 0; i < count; ++i) {
    const bool sep = flags & kClusterLabels;
    const QString text = host::ToQString(ItemCaption(i).c_str());
    QAbstractButton* b;
    if (rules.check()) {
      auto* cb = new QCheckBox(sep ? QString() : text, frame);  // owned by frame
      cb->setTristate(rules.three() && !sep);
      QObject::connect(cb, &QCheckBox::stateChanged, cb, [this, i](int st) {
        host::Guard([this, i, st] {
          if (changing) return;
          int state = st == Qt::Checked ? 1 : st == Qt::PartiallyChecked ? 2 : 0;
          UIOnChangeIndex(i, state);
        });
      });
      b = cb;
    } else {
      auto* rb = new QRadioButton(sep ? QString() : text, frame);  // owned by frame
      QObject::connect(rb, &QRadioButton::toggled, rb, [this, i](bool on) {
        host::Guard([this, i, on] {
          if (!changing && on) UIOnChangeIndex(i, 1);
        });
      });
      b = rb;
    }
    boxes.push_back(H(b));
    if (sep) {
      auto* l = new ClickLabel([this, i] { UIOnLabelClick(i); }, frame);  // owned by frame
      l->setText(text);
      labels.push_back(H(l));
    }
  }
  if (!rules.check()) {
    auto* none = new QRadioButton(frame);  // owned by frame; ticked for "none"
    none->hide();
    none->setFocusPolicy(Qt::NoFocus);
    noneradio = H(none);
  }
  // A quarter line off the top and the bottom, as far as the items keep the height they need.
  TRect r = workrect;
  const int32_t trim = std::clamp((r.Bottom - r.Top - count * ItemHeight()) / 2, 0, uilineheight / 4);
  r.Top += trim;
  r.Bottom -= trim;
  workrect = r;
  UIApplyInitParams();
  LayoutItems();
  ++changing;
  ApplyValue();
  --changing;
  if (enablemask != 0xFFFFFFFFu) EnableByMask();
  return true;
}

void TCluster::LayoutItems() {
  if (!host::Ready() || !uiobj || count <= 0) return;
  QWidget* frame = W(uiobj);
  const int32_t Hh = uilineheight;
  int32_t fh = frame->height(), fw = frame->width();
  // A radio group's frame is drawn around its items, inside it; when the font leaves the items
  // no room within the frame's line, the frame is not drawn, so that it never crosses a text.
  int32_t inset = 0;
  if (auto* box = qobject_cast<QGroupBox*>(frame)) {
    constexpr int32_t kFrameInset = 3;  // the frame's line and a little air
    const bool fits = count * ItemHeight() + 2 * kFrameInset <= fh;
    box->setStyleSheet(fits ? QString() : QStringLiteral("QGroupBox { border: none; }"));
    if (fits) inset = kFrameInset;
  }
  fh -= 2 * inset;
  fw -= 2 * inset;
  // Items share the frame's height, at most a line and a quarter each, never less than a box
  // and its text need.
  const int32_t itemh = std::max(ItemHeight(), std::min(fh / count, 5 * Hh / 4));
  // One line below the frame's top when the items leave room for it.
  const int32_t start = inset + std::clamp(fh - count * itemh, 0, Hh);
  for (int i = 0; i < count; ++i) {
    QWidget* b = W(boxes[size_t(i)]);
    const int32_t y = start + i * itemh;
    if (flags & kClusterLabels) {
      const int32_t bw = std::min(fw, b->sizeHint().width());
      b->setGeometry(inset, y, bw, itemh);
      QWidget* l = W(labels[size_t(i)]);
      const int32_t lx = inset + 2 * uicharwidth;
      l->setGeometry(lx, y, std::max(0, std::min(inset + fw - lx, l->sizeHint().width())), itemh);
    } else {
      b->setGeometry(inset, y, std::min(fw, b->sizeHint().width()), itemh);
    }
  }
}

int32_t TCluster::ItemHeight() const {
  // The taller of the text line and the box (the focus frame around them may be cut).
  int32_t h = 1;
  for (HostObj b : boxes) {
    QWidget* w = W(b);
    const bool radio = qobject_cast<QRadioButton*>(w) != nullptr;
    const int ind = w->style()->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorHeight
                                                  : QStyle::PM_IndicatorHeight,
                                            nullptr, w);
    // The caption's own height (its mnemonic line may take more than the font's line).
    const auto* button = qobject_cast<QAbstractButton*>(w);
    const int32_t text =
        button ? w->fontMetrics().size(Qt::TextShowMnemonic, button->text()).height() : 0;
    h = std::max({h, int32_t(w->fontMetrics().height()), text, int32_t(ind)});
  }
  for (HostObj l : labels) h = std::max(h, int32_t(W(l)->fontMetrics().height()));
  return h;
}

void TCluster::RePosition(uint32_t mask, const TRectF& rect) {
  TView::RePosition(mask, rect);
  LayoutItems();
}

HostObj TCluster::GetUIControl(int index) {
  const int i = index & 0x3FFF;
  return i < int(boxes.size()) ? boxes[size_t(i)] : nullptr;
}

uint32_t TCluster::getlvalue() {
  if (host::Ready() && uiobj && !TClusterRules{flags}.check()) {
    uint32_t v = 0xFFFFFFFFu;
    for (int i = 0; i < count; ++i)
      if (Btn(boxes[size_t(i)])->isChecked()) v = uint32_t(i);
    value = v;
  }
  return value;
}

bool TCluster::setlvalue(uint32_t v) {
  if (changing) return false;
  ++changing;
  value = v;
  ApplyValue();
  if (!TClusterRules{flags}.check()) getlvalue();
  --changing;
  return true;
}

void TCluster::ApplyValue() {
  if (!host::Ready() || !uiobj) return;
  const TClusterRules rules{flags};
  bool any = false;
  for (int i = 0; i < count; ++i) {
    const int state = rules.ItemState(value, i);
    QAbstractButton* b = Btn(boxes[size_t(i)]);
    if (!rules.check()) {
      b->setChecked(state == 1);
      any = any || state == 1;
    } else if (rules.three() && (flags & kClusterLabels)) {
      b->setVisible(state != 0);
      b->setChecked(state == 1);
    } else if (rules.three()) {
      static_cast<QCheckBox*>(b)->setCheckState(state == 2 ? Qt::PartiallyChecked
                                                : state == 1 ? Qt::Checked
                                                             : Qt::Unchecked);
    } else {
      b->setChecked(state != 0);
    }
  }
  if (!rules.check()) {
    if (!any && noneradio) Btn(noneradio)->setChecked(true);
    // Only the ticked radio button (or the last when none is) takes part in the focus order.
    for (int i = 0; i < count; ++i) {
      bool infocus = rules.ItemState(value, i) == 1 || (!any && i == count - 1);
      W(boxes[size_t(i)])->setFocusPolicy(infocus ? Qt::StrongFocus : Qt::NoFocus);
    }
  }
}

void TCluster::UIOnChangeIndex(int32_t index, int32_t state) {
  if (changing || index < 0 || index >= count) return;
  const TClusterRules rules{flags};
  value = rules.Change(value, index, state);
  if (!rules.check()) {
    ++changing;
    ApplyValue();
    --changing;
  }
  if (!rules.check() && value == 0xFFFFFFFFu) return;
  SendCommandToParent(cmItemChanged, index);
}

void TCluster::ClickIndex(int32_t index) {
  if (index < 0 || index >= count || index >= 32 || !(enablemask & (1u << index)) || changing)
    return;
  const TClusterRules rules{flags};
  if (rules.check()) {
    const int state = rules.ItemState(value, index) ? 0 : 1;
    if (host::Ready() && uiobj) {
      ++changing;
      Btn(boxes[size_t(index)])->setChecked(state != 0);
      --changing;
    }
    UIOnChangeIndex(index, state);
  } else {
    setlvalue(uint32_t(index));
    UIOnChangeIndex(index, 1);
  }
}

void TCluster::EnableByMask() {
  if (!host::Ready() || !uiobj) return;
  for (int i = 0; i < count; ++i) {
    const bool on = i < 32 && (enablemask & (1u << i));
    W(boxes[size_t(i)])->setEnabled(on);
    if (size_t(i) < labels.size()) W(labels[size_t(i)])->setEnabled(on);
  }
}

void TCluster::SetEnableMaskEx(uint32_t mask, bool apply) {
  enablemask = mask;
  if (apply) EnableByMask();
}

void TCluster::Enable(bool e) {
  TView::Enable(e);
  if (!host::Ready() || !uiobj) return;
  if (e) {
    EnableByMask();
  } else {
    for (HostObj b : boxes) W(b)->setEnabled(false);
    for (HostObj l : labels) W(l)->setEnabled(false);
  }
}

bool TCluster::SetUIItemText(int32_t index, TextArg text) {
  if (index < 0 || index >= count) return false;
  captions[size_t(index)] = DlgTextW(text);
  if (!host::Ready() || !uiobj) return true;
  const QString t = host::ToQString(ItemCaption(index).c_str());
  if (flags & kClusterLabels)
    static_cast<QLabel*>(W(labels[size_t(index)]))->setText(t);
  else
    Btn(boxes[size_t(index)])->setText(t);
  LayoutItems();  // fits the item's width to its caption
  return true;
}

void TCluster::UIOnLabelClick(int32_t index) {
  if (!host::Ready() || !uiobj || index < 0 || index >= count) return;
  if (!(flags & kClusterLabels) || !W(labels[size_t(index)])->isEnabled()) return;
  QAbstractButton* b = Btn(boxes[size_t(index)]);
  const bool show = !b->isVisible();
  b->setVisible(show);
  // A hidden box is state 0; a shown box 1 when ticked, 2 when not.
  UIOnChangeIndex(index, show ? (b->isChecked() ? 1 : 2) : 0);
}

}  // namespace vorn
