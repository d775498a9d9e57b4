// Windows, the main window's form and menu bar, and keyboard shortcuts on Qt widgets.
#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "foundation/sysfunc.h"
#include "uwforms/qt/qthost.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_metrics.h"

namespace vorn {

HostObj uimainform = nullptr;
TMainWindow* uiconstructingwindow = nullptr;
uint8_t uirtllayout = 0;

using host::W;

namespace {

// Lines of content the first window shows at least, beside its bars.
constexpr int kMinContentLines = 8;

QAction* A(HostObj h) { return reinterpret_cast<QAction*>(h); }
HostObj HA(QAction* a) { return reinterpret_cast<HostObj>(a); }

// The main form: the menu bar on top, then the content layout inside its margins.
class MainForm : public QMainWindow {
 public:
  MainForm() {
    auto* holder = new QWidget(this);  // owned by the form
    box = new QVBoxLayout(holder);     // owned by holder
    box->setSpacing(0);
    box->setContentsMargins(0, 20, 0, 10);
    content = new QWidget(holder);
    box->addWidget(content);
    setCentralWidget(holder);
  }
  QVBoxLayout* box;
  QWidget* content;
};

// A shortcut shared by several items is only shown beside each: the window routes it (Qt
// would fire none of them).
void applyToAction(QAction* a, const TMenuNode& n, const std::vector<uint32_t>& shared) {
  QKeySequence keys(host::VkToQtKeys(n.shortcut));
  if (n.shortcut && std::binary_search(shared.begin(), shared.end(), n.shortcut)) {
    a->setText(host::ToQString(n.text.c_str()) + QLatin1Char('\t') +
               keys.toString(QKeySequence::NativeText));
    a->setShortcut(QKeySequence());
  } else {
    a->setText(host::ToQString(n.text.c_str()));
    a->setShortcut(keys);
  }
  a->setCheckable(a->isCheckable() || n.checked);
  a->setChecked(n.checked);
  a->setEnabled(n.enabled);
}

// The toolkit's side of the menu-bar update.
class MenuBarHost : public TMenuBarHost {
 public:
  MenuBarHost(TMainWindow* w, QMenuBar* b, std::vector<uint32_t> s)
      : win(w), bar(b), shared(std::move(s)) {}
  void InsertTop(int index, TMenuNode& node) override {
    auto* menu = new QMenu(host::ToQString(node.text.c_str()), bar);  // owned by the bar
    build(menu, node);
    QList<QAction*> acts = bar->actions();
    QAction* before = index < acts.size() ? acts[index] : nullptr;
    node.host = HA(bar->insertMenu(before, menu));
  }
  void DeleteTop(int, TMenuNode& node) override {
    QAction* a = A(node.host);
    if (!a) return;
    bar->removeAction(a);
    host::Release(a->menu());
  }
  void Updated(TMenuNode& node) override {
    if (QAction* a = A(node.host)) applyToAction(a, node, shared);
  }

 private:
  void build(QMenu* menu, TMenuNode& node) {
    for (TMenuNode& c : node.items) {
      if (!c.items.empty()) {
        QMenu* sub = menu->addMenu(host::ToQString(c.text.c_str()));
        c.host = HA(sub->menuAction());
        applyToAction(sub->menuAction(), c, shared);
        build(sub, c);
        continue;
      }
      if (c.text == u"-" || (c.text.empty() && c.tag == 0)) {
        c.host = HA(menu->addSeparator());
        continue;
      }
      QAction* a = menu->addAction(QString());
      applyToAction(a, c, shared);
      a->setData(c.tag);
      c.host = HA(a);
      if (c.tag != 0) {
        TMainWindow* w = win;
        int32_t tag = c.tag;
        QObject::connect(a, &QAction::triggered, a,
                         [w, tag] { host::Guard([w, tag] { w->MenuItemClick(tag); }); });
      }
    }
  }
  TMainWindow* win;
  QMenuBar* bar;
  std::vector<uint32_t> shared;  // sorted
};

MainForm* mainForm() { return static_cast<MainForm*>(W(uimainform)); }

void addWindowKeys(TMainWindow* win, QMainWindow* form) {
  // F10 opens the first menu of the bar, F1 asks for help: the keys the status line names.
  auto* f10 = new QAction(form);  // owned by the form
  f10->setShortcut(QKeySequence(Qt::Key_F10));
  f10->setShortcutContext(Qt::WindowShortcut);
  form->addAction(f10);
  QObject::connect(f10, &QAction::triggered, f10, [form] {
    QMenuBar* bar = form->menuBar();
    if (!bar->isEnabled()) return;
    for (QAction* a : bar->actions())
      if (a->isVisible() && a->isEnabled() && a->menu()) {
        bar->setActiveAction(a);
        return;
      }
  });
  auto* f1 = new QAction(form);  // owned by the form
  f1->setShortcut(QKeySequence(Qt::Key_F1));
  f1->setShortcutContext(Qt::WindowShortcut);
  form->addAction(f1);
  QObject::connect(f1, &QAction::triggered, f1, [win] {
    host::Guard([win] {
      if (win->ViewEnabled()) win->OnHelpKey();
    });
  });
}

QRect availableArea(QWidget* form) {
  QScreen* screen = form && form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// The saved client area ("mainwndpos="); without a saved size two thirds of the screen, and
// without a saved position centred on it.
QRect firstGeometry(QWidget* form) {
  const QRect area = availableArea(form);
  QSize size(mainwndpos.width, mainwndpos.height);
  if (mainwndpos.width <= 0 || mainwndpos.height <= 0) size = area.size() * 2 / 3;
  QRect r(QPoint(0, 0), size);
  if (mainwndpos.x != -1 || mainwndpos.y != -1)
    r.moveTopLeft(QPoint(mainwndpos.x, mainwndpos.y));
  else
    r.moveCenter(area.center());
  return r;
}

}  // namespace

// ---- TWindow ----

TWindow::TWindow(TUIObjectCtrl* p, const char16_t* t, int32_t, int32_t id) : windowid(id) {
  parent = p;
  if (t) CStrLCopy(title, t, 255);
  visible = false;
  fregister = true;
}

TWindow::~TWindow() { shortcutlist = nullptr; }  // the list goes with the platform object

bool TWindow::CreateUIControl() {
  if (!host::Ready()) return false;
  if (isform) {
    if (!TUIObjectCtrl::CreateUIControl()) return false;
    W(uiobj)->setWindowTitle(host::ToQString(title));
    content = uiobj;
    return true;
  }
  if (!parent) parent = AfxMainWindow();
  QWidget* owner = nullptr;
  for (TUIObjectCtrl* a = parent; a; a = a->parent)
    if (!a->embeddedchild) {
      owner = a->isform ? W(a->uiobj) : nullptr;
      break;
    }
  if (!owner) owner = W(uimainform);
  if (!owner) return false;
  auto* panel = new QWidget(owner);  // owned by the form; parented again by UICreate
  panel->hide();
  uiobj = host::H(panel);
  content = uiobj;
  return true;
}

bool TWindow::Activate() {
  if (focustarget) {
    bool child = false;
    int steps = 0;
    for (TUIObjectCtrl* a = focustarget->parent; a && steps < 10000; a = a->parent, ++steps)
      if (a == this) {
        child = true;
        break;
      }
    if (!child) focustarget = nullptr;
  }
  if (focustarget) {
    if (host::Ready() && uiobj && isform) W(uiobj)->raise();
    focustarget->UIFocus();
  } else {
    UIActivate(true);
  }
  return true;
}

void TWindow::SetTargetControl(TUIObjectCtrl* child) {
  if (!host::Ready() || !child || !child->GetUIControl(0)) return;
  const QString name = QStringLiteral("vorn-focus-target");
  if (focustarget && focustarget->GetUIControl(0))
    host::SetFocusNotifier(W(focustarget->GetUIControl(0)), name, nullptr);
  host::SetFocusNotifier(W(child->GetUIControl(0)), name, [this] {
    if (!closing) OnActivate(true);
  });
  focustarget = child;
}

bool TWindow::AddShortCut(uint32_t modifiers, uint16_t keycode, int32_t command) {
  if (!host::Ready()) return false;
  QWidget* owner = W(content ? content : uiobj);
  int keys = host::VkToQtKeys(modifiers | keycode);
  if (!owner || !keys) return false;
  // The list lives with the control that holds the shortcuts; a window shown again has a new
  // control, so the list is looked up there rather than remembered from an earlier showing.
  auto* list = owner->findChild<QObject*>(QStringLiteral("vorn-shortcuts"), Qt::FindDirectChildrenOnly);
  if (!list) {
    list = new QObject(owner);  // owned by the content control
    list->setObjectName(QStringLiteral("vorn-shortcuts"));
  }
  shortcutlist = host::HO(list);
  auto* a = new QAction(host::O(shortcutlist));  // owned by the list
  a->setShortcut(QKeySequence(keys));
  a->setShortcutContext(Qt::WindowShortcut);
  a->setData(command);
  owner->addAction(a);
  QObject::connect(a, &QAction::triggered, a,
                   [this, command] { host::Guard([this, command] { UIOnAction(command); }); });
  return true;
}

void TWindow::UIOnAction(int32_t tag) {
  if (closing) return;
  TQueueEvent ev;
  ev.kind = evCommand;
  ev.id = tag;
  bool handled;
  OnUIEvent(ev, handled);
}

int32_t TWindow::OnCommand(int32_t id, intptr_t info) {
  if (id != cmRegisterShortcut) return TUIObjectCtrl::OnCommand(id, info);
  auto* rec = reinterpret_cast<const TShortcutLetter*>(info);
  if (!rec) return 0;
  for (uint32_t sc : LetterShortcuts(rec->letter))
    AddShortCut(sc & 0xF000, uint16_t(sc & 0x0FFF), rec->command);
  return 1;
}

// ---- TMainWindow ----

TMainWindow::TMainWindow(const char16_t* c) : TWindow(nullptr, nullptr, 0, 0) {
  if (c) caption = c;
  isform = true;
  visible = true;
  embeddedchild = false;
  uiconstructingwindow = this;
}

TMainWindow::~TMainWindow() {
  DestroyTimer(timer);
  if (AfxMainWindow() == this) {
    host::SetAppIdleHandler();
    _SetMainWindowObject(nullptr);
  }
  if (uiconstructingwindow == this) uiconstructingwindow = nullptr;
  if (uiobj) {
    bool ownsform = uiobj == uimainform;
    DestroyWindow();
    if (ownsform) uimainform = nullptr;
  }
  menubar_.clear();
}

void TMainWindow::CreateForm() {
  if (!host::Ready() || uimainform) return;
  uiappactive = true;
  auto* form = new MainForm;  // released by the main window's DestroyWindow
  uimainform = host::H(form);
  // The form's creation hook.
  form->setGeometry(firstGeometry(form));
  GUI_UpdateMetrics(uimainform);
  form->menuBar();
  TMainWindow* w = AfxMainWindow() ? AfxMainWindow() : uiconstructingwindow;
  if (w) w->UIOnCreate(uimainform);
  if (!uimainform) return;
  // Never smaller than the bars need, so that no menu or button hides behind an extension
  // button; within the screen.
  int32_t needw = 0, needh = 0;
  if (w && w->UIBarsNeed(needw, needh)) {
    const QRect area = availableArea(form);
    const QSize want(std::max(form->width(), std::min(int(needw), area.width())),
                     std::max(form->height(), std::min(int(needh), area.height())));
    if (want != form->size()) form->resize(want);
  }
  if (!AfxAppTerminated() && w && w->visible) form->show();
}

bool TMainWindow::UIBarsNeed(int32_t& width, int32_t& height) const {
  width = height = 0;
  if (!host::Ready() || !uiobj || uiobj != uimainform) return false;
  MainForm* form = mainForm();
  const QMargins m = form->box->contentsMargins();
  int need = form->menuBar()->sizeHint().width();
  for (QToolBar* bar : form->findChildren<QToolBar*>())
    need = std::max(need, bar->sizeHint().width() + m.left() + m.right());
  width = need;
  height = form->menuBar()->sizeHint().height() + m.top() + m.bottom() +
           kMinContentLines * std::max(uilineheight, 1);
  return true;
}

bool UIGetScreenArea(TRect& area) {
  if (!host::Ready()) return false;
  const QRect r = availableArea(uimainform ? W(uimainform) : nullptr);
  area = TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  return true;
}

bool TMainWindow::UIGetFormPos(TMainWndPos& pos) const {
  if (!host::Ready() || !uiobj || !isform) return false;
  // A top-level widget's geometry is its client area in screen coordinates, the frame left
  // out; setGeometry takes the same, so a stored position comes back unchanged.
  const QRect g = W(uiobj)->geometry();
  pos = TMainWndPos{g.x(), g.y(), g.width(), g.height()};
  return true;
}

void TMainWindow::UIOnCreate(HostObj f) {
  if (!uimainform || !host::Ready()) return;
  auto* form = static_cast<MainForm*>(W(f));
  if (!UIOnPreCreate()) {
    form->hide();
    host::Release(form);
    uimainform = nullptr;
    host::TerminateToolkit(0);
    return;
  }
  uiobj = f;
  isform = true;
  content = host::H(form->content);
  SetUIText(caption.c_str(), true);
  if (menu) setMenu(menu, true);
  eventer = evexit = evresize = evkeydown = true;
  ConnectNotifications();
  if (!registered) {
    AfxWindowRegister(this);
    registered = true;
  }
  _SetMainWindowObject(this);
  addWindowKeys(this, form);
  OnCreate(0);
  host::SetIdleHandler([this](bool& done) { UIOnIdle(done); });
  host::Kick();
  timer = CreateTimer(1, 100);
}

void TMainWindow::UISetLayerMargins(float left, float top, float right, float bottom) {
  if (!host::Ready() || !uimainform || W(uiobj) != W(uimainform)) return;
  auto m = [](float v) { return fpt2int(std::max(v, 0.0f)); };
  mainForm()->box->setContentsMargins(m(left), m(top), m(right), m(bottom));
}

void TMainWindow::setMenu(TMenuControl* m, bool force) {
  if (!host::Ready()) return;
  if (!uiobj) {
    menu = m;
    return;
  }
  if (!force && m == menu && !menubar_.empty()) return;
  std::vector<uint32_t> shared;
  if (m) shared = MenuSharedShortcuts(m->menu.items);
  MenuBarHost bar(this, mainForm()->menuBar(), shared);
  MenuBarApply(menubar_, m ? &m->menu.items : nullptr, &bar);
  menu = m;
  UIApplyMenuBarState();
  // The shared shortcuts, each routed to the enabled item that carries it.
  MainForm* form = mainForm();
  delete form->findChild<QObject*>(QStringLiteral("vorn-menushared"), Qt::FindDirectChildrenOnly);
  if (shared.empty()) return;
  auto* list = new QObject(form);  // owned by the form
  list->setObjectName(QStringLiteral("vorn-menushared"));
  for (uint32_t sc : shared) {
    auto* a = new QAction(list);  // owned by the list
    a->setShortcut(QKeySequence(host::VkToQtKeys(sc)));
    a->setShortcutContext(Qt::WindowShortcut);
    form->addAction(a);
    QObject::connect(a, &QAction::triggered, a, [this, sc] {
      host::Guard([this, sc] {
        updateMenuItems();
        if (int32_t cmd = MenuShortcutCommand(menubar_, sc)) MenuItemClick(cmd);
      });
    });
  }
}

void TMainWindow::OnHelpKey() { AfxPostCommandToWnd(this, cmHelp, 0); }

void TMainWindow::Enable(bool e) {
  TWindow::Enable(e);
  UIApplyMenuBarState();
}

void TMainWindow::UIApplyMenuBarState() {
  if (!host::Ready() || !uiobj || uiobj != uimainform) return;
  const bool passes = menu && MenuHasCommand(menu->menu.items, cmMenuWhileDisabled);
  mainForm()->menuBar()->setEnabled(ViewEnabled() || passes);
}

void TMainWindow::updateMenuItems() {
  if (!host::Ready() || !uiobj || !menu) return;
  MenuBarHost bar(this, mainForm()->menuBar(), MenuSharedShortcuts(menu->menu.items));
  MenuBarUpdate(menubar_, menu->menu.items, &bar);
}

void TMainWindow::MenuItemClick(int32_t tag) {
  if (ViewEnabled() || tag == cmMenuWhileDisabled) AfxPostCommandToWnd(this, tag, 0);
}

}  // namespace vorn
