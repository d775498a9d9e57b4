// The composite controls' toolkit half: a tab widget whose tab items are the pages' containers,
// buttons with images, and tool bars made of tool buttons.
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include "foundation/dlgstr.h"
#include "uwforms/qt/viewhost.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/twindows_keys.h"
#include "uwforms/twindows_menu.h"
#include "uwforms/twindows_metrics.h"

namespace vorn {

using host::H;
using host::W;

namespace {

// Builds tab controls, image buttons and tool bars as Qt widgets, and passes tab changes and tool
// clicks back to the view objects through host::Guard. TTabCtrl makes a container per tab and
// stores it in the page's tabitem before UICreate, because TTabDialog adopts that container and
// fails without it. Image buttons and tool bars share ResolveImages: 0 means no list, 1 to 65535
// is a number for the registered loader, and other values are taken as a list pointer.
TCustomImageList* ResolveImages(intptr_t source) {
  if (source == 0) return nullptr;
  if (source > 0 && source < 65536) {
    TImageListLoader loader = AfxImListFunc();
    return loader ? loader(int32_t(source)) : nullptr;
  }
  return reinterpret_cast<TCustomImageList*>(source);
}

}  // namespace

// ---- Pages ----

bool TTabDialog::CreateUIControl() {
  // The page's container is its tab item, made by the tab control.
  if (!host::Ready() || !tabitem) return false;
  // Both handles name the one container, which the tab widget owns, so TTabCtrl::OnDestroyed has
  // to clear both.
  uiobj = tabitem;
  content = tabitem;
  currect = initrect;
  dlg_mapViewrect(currect);
  return true;
}

// ---- Tab control ----

bool TTabCtrl::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  auto* tabs = new QTabWidget(parentw);  // owned by its toolkit parent
  uiobj = H(tabs);
  for (int32_t i = 0; i < pagecount; ++i) {
    TTabDialog* page = pages[size_t(i)].get();
    auto* item = new QWidget;  // owned by the tab widget from addTab on
    QString title = host::ToQString(DlgListItem(titles, i).c_str());
    if (!page->pagetitle.empty()) title = host::ToQString(page->pagetitle.c_str());
    // addTab has to come before the page is created: it gives the item its new parent, which
    // uiparent is read from below.
    tabs->addTab(item, title);
    // A page with a different parent still gets its tab, so tab numbers keep matching page
    // numbers, but it isn't bound or created here.
    if (page->parent == parent) {
      page->tabctrl = this;
      page->tabitem = H(item);
      page->visible = i == 0;
      page->uiparent = H(item->parentWidget());
      page->UICreate();
    }
  }
  if (dialogfontsize > 0) {
    QFont f = tabs->tabBar()->font();
    f.setPointSize(dialogfontsize);
    tabs->tabBar()->setFont(f);
  }
  // Tabs are added and the first is chosen before the signal is connected, so neither step reaches
  // UIOnChange.
  tabs->setCurrentIndex(pagecount > 0 ? 0 : -1);
  cursel = 0;
  QObject::connect(tabs, &QTabWidget::currentChanged, tabs,
                   [this](int index) { host::Guard([this, index] { UIOnChange(index); }); });
  if (auto* w = dynamic_cast<TWindow*>(parent)) w->AddShortCut(scCtrl, VK_TAB, cmNextPage);
  UIApplyInitParams();
  return true;
}

// Selects a tab from code. Blocking the tab widget's signals keeps this from coming back as a user
// change through UIOnChange; the tab bar's own signals still run, so the shown page follows.
void TTabCtrl::UISelect(int32_t index) {
  if (!host::Ready() || !uiobj) return;
  auto* tabs = static_cast<QTabWidget*>(W(uiobj));
  if (tabs->currentIndex() != index) {
    QSignalBlocker block(tabs);
    tabs->setCurrentIndex(index);
  }
}

// With tabitem cleared, a page's CreateUIControl returns false until a new container has been
// made.
void TTabCtrl::OnDestroying() {
  // The pages' containers go with the tab widget (their bindings tell the pages).
  for (int32_t i = 0; i < pagecount; ++i) pages[size_t(i)]->tabitem = nullptr;
  TView::OnDestroying();
}

void TTabCtrl::OnDestroyed() {
  for (int32_t i = 0; i < pagecount; ++i) {
    TTabDialog* p = pages[size_t(i)].get();
    p->uiobj = nullptr;
    p->content = nullptr;
  }
  TView::OnDestroyed();
}

// ---- Buttons with images ----

TBMPButtonCtrl::TBMPButtonCtrl(TUIObjectCtrl* owner, const TRect& rect, TextArg caption,
                               uint16_t command, uint32_t flags)
    : TButtonCtrl(owner, rect, caption, command, flags) {}

// SetImage called before the button exists only records the image, since UIOnApplyStyle needs
// mainbutton; it is applied here.
bool TBMPButtonCtrl::CreateUIControl() {
  if (!TButtonCtrl::CreateUIControl()) return false;
  UIOnApplyStyle();
  return true;
}

void TBMPButtonCtrl::SetImage(intptr_t source, int32_t index) {
  imagesource = source;
  imageindex = index;
  imagelist = ResolveImages(source);
  imagewidth = imagelist ? imagelist->width : 0;
  imageheight = imagelist ? imagelist->height : 0;
  UIOnApplyStyle();
}

void TBMPButtonCtrl::UIOnApplyStyle() {
  if (mainbutton && imagelist) UIButtonSetImage(mainbutton, imagelist, imageindex, true);
}

void UIButtonSetImage(HostObj button, TCustomImageList* list, int32_t index, bool adjusttext) {
  if (!host::Ready() || !button || !list) return;
  auto* b = qobject_cast<QAbstractButton*>(W(button));
  if (!b) return;
  const QPixmap pm = host::PicturePixmap(list->Bitmap(index));
  b->setIcon(QIcon(pm));
  b->setIconSize(QSize(list->width, list->height));
  // This replaces any style sheet set on the button earlier.
  if (!adjusttext) b->setStyleSheet(QStringLiteral("text-align: left"));
}

// ---- Tool bars ----

bool TToolBarCtrl::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  imagelist = ResolveImages(images);
  auto* bar = new QToolBar(parentw);  // owned by its toolkit parent
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  uiobj = H(bar);
  // A cluster is a single button standing for several states: three descriptors make one button,
  // not three.
  const int32_t made = toolcluster ? std::min(count, 1) : count;
  int32_t platformbuttons = 0;
  for (int32_t i = 0; i < made && platformbuttons < kMaxButtons; ++i) {
    const TToolButtonDesc& d = descs[size_t(i)];
    // A separator takes a descriptor index but no handle and doesn't count towards kMaxButtons.
    // Commands 10, 0, 20 fill slots 0 and 2.
    if (!toolcluster && d.command == 0) {
      bar->addSeparator();
      continue;
    }
    auto* b = new QToolButton(bar);  // owned by the bar
    b->setProperty("vorn-tag", d.command);
    if (d.style & 8) b->setArrowType(Qt::DownArrow);
    QObject::connect(b, &QToolButton::clicked, b,
                     [this, i] { host::Guard([this, i] { UIOnButtonClick(i); }); });
    bar->addWidget(b);
    host::KeepToolTipClearOfHints(b);
    // The handle must be stored before UIApplyButton, which returns early on an empty slot.
    buttons[size_t(i)] = H(b);
    ++platformbuttons;
    UIApplyButton(i);
  }
  UpdateToolTips();
  UIApplyInitParams();
  return true;
}

void TToolBarCtrl::UIApplyButton(int32_t i) {
  if (!host::Ready()) return;
  if (toolcluster) i = 0;
  if (i < 0 || i >= count || !buttons[size_t(i)]) return;
  auto* b = static_cast<QToolButton*>(W(buttons[size_t(i)]));
  const TToolButtonDesc& d = descs[size_t(i)];
  // In a cluster the state picks only the caption; image and mask bits come from slot 0.
  const int32_t shown = toolcluster ? state : i;
  b->setText(host::ToQString(captionOf(shown).c_str()));
  if (imagelist && d.image >= 0)
    b->setIcon(QIcon(host::PicturePixmap(imagelist->Bitmap(d.image))));
  // The masks cover buttons 0 to 31; later ones are always enabled and shown, which also avoids
  // shifting by 32 or more. An enablemask of 5 enables buttons 0 and 2 and disables 1.
  const bool en = i >= 32 || (enablemask >> i & 1u);
  const bool sh = i >= 32 || (showmask >> i & 1u);
  b->setEnabled(en);
  b->setVisible(sh);
  if (!toolcluster) {
    const bool checkable = togglemode || stayspressed[size_t(i)];
    // setCheckable goes first because Qt ignores setChecked on a button that isn't checkable.
    b->setCheckable(checkable);
    if (checkable) b->setChecked(pressed[size_t(i)]);
  }
}

// Bit 0x8000 marks a position, so 0x8002 gives slot 2, or null if that is a separator. Without it,
// index is a command and the first button carrying it wins.
HostObj TToolBarCtrl::GetUIControl(int index) {
  if (index & 0x8000) {
    const int32_t k = index & 0x7FFF;
    return k < count ? buttons[size_t(k)] : nullptr;
  }
  for (int32_t i = 0; i < count; ++i)
    if (buttons[size_t(i)] && descs[size_t(i)].command == index) return buttons[size_t(i)];
  return nullptr;
}

void TToolBarCtrl::OnDestroyed() {
  std::fill(buttons.begin(), buttons.end(), nullptr);
  TView::OnDestroyed();
}

// Changes the first button only, and lasts until UIApplyButton next sets that button's caption.
bool TToolBarCtrl::SetUIText(const char16_t* text, bool) {
  if (!host::Ready() || count == 0 || !buttons[0]) return false;
  static_cast<QToolButton*>(W(buttons[0]))->setText(host::ToQString(text));
  return true;
}

void TToolBarCtrl::OnEnableParentCtrl(bool enable) { Enable(enable); }

void TToolBarCtrl::UpdateToolTips() {
  if (!host::Ready()) return;
  for (int32_t i = 0; i < count; ++i) {
    if (!buttons[size_t(i)]) continue;
    uint8_t isw = 0;
    const TextArg& t = tooltips[size_t(i)];
    const char16_t* s = t.isNil() ? nullptr : _dlgtostrW(t, &isw);
    W(buttons[size_t(i)])->setToolTip(s ? host::ToQString(CaptionTooltip(s).c_str()) : QString());
  }
}

}  // namespace vorn
