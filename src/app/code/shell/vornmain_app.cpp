// The application object: creation, the toolbar, idle processing, the status line, the title,
// panel activation, Esc and storing the window's position.
#include "shell/vornmain_app.h"

#include <algorithm>

#include "devices/device.h"
#include "devices/devids.h"
#include "foundation/argblock.h"
#include "foundation/driverex.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "partitions/diskinfo.h"
#include "scan/devscan_dlg_ui.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_iniwrite.h"
#include "shell/vornmain_lang.h"
#include "shell/vornmain_params.h"
#include "shell/vornmain_uac.h"
#include "uwforms/frames.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_metrics.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_images.h"
#include "uwforms/vorndata_menu.h"
#include "uwforms/vorndata_paths.h"

namespace vorn {

// Runs the main window: it creates the toolbar and menus, and keeps the status line, hints and
// panels in step with the current device. Idle turns do the delayed work, which other code marks
// in a set of pending bits. Panel activation remembers the panel shown before, and Esc goes back
// to it. After a change of setup or language, cached menus and dialogs are dropped first and then
// built again.
DORIDOda* mainapp = nullptr;

namespace {

constexpr char16_t kTitle[] = u"VORN 3.6.0 ";
constexpr int32_t kTitleMax = 192;
constexpr int32_t kDefToolbarImages = 604;
// Status-bar lines of the main window without a panel context.
constexpr uint32_t kCtxNoDevice = 1322, kCtxPartitions = 1324, kCtxBootSector = 1325;

// The toolbar: icon, command, style and the tooltip (the item's menu text); command 0 is a
// separator.
struct ToolButton {
  int32_t icon, command;
  uint8_t style;
  uint16_t tip;
};
// The array has a fixed size, so a row removed without lowering kToolButtons would leave a
// zero-filled entry with icon 0 at the end.
constexpr ToolButton kToolBar[kToolButtons] = {
    {0, cmSelectDevice, 4, 1111}, {1, cmPartitions, 0, 1114}, {2, cmFullScan, 0, 1183},
    {-1, 0, 0, 0},                {12, cmVirtualFs, 4, 1177}, {8, cmSearchPanel, 0, 1123},
    {4, cmRecover, 0, 1175},      {-1, 0, 0, 0},              {5, cmDirTree, 0, 1121},
    {6, cmFilePanel, 0, 1122},    {7, cmEditor, 0, 1124},     {-1, 0, 0, 0},
    {10, cmCopySectors, 4, 1193}, {-1, 0, 0, 0},              {9, cmAbout, 4, 1201},
};

}  // namespace

DORIDOda::DORIDOda(const char16_t* title) : TAppFrame(title) {}

// A failed creation shows only in a null uiobj; the half-made object is then destroyed and the
// caller gets null.
std::unique_ptr<DORIDOda> DORIDOda::New(const char16_t* title) {
  auto app = std::make_unique<DORIDOda>(title);
  app->Create();
  if (!app->uiobj) return nullptr;
  return app;
}

DORIDOda::~DORIDOda() {
  Show(false);
  // The panels and layers go with the frame; the devices they showed are released by whoever
  // opened them.
  SetPopupHints(nullptr);
  // This plain pointer refers to the object that toolbarctrl_ owns, so it is cleared before that
  // object is freed.
  toolbar = nullptr;
  toolbarctrl_.reset();
  // Another instance may be the registered one, and its pointer must stay.
  if (mainapp == this) mainapp = nullptr;
}

bool DORIDOda::UIOnPreCreate() {
  AfxSetImListFunc(LoadImageList, 501, kMsgImageList, 640);
  AfxSetAppIcon(AfxListImages(), kMsgImageApp);
  framestateimages = CreateStateImageList(&framestateiconsize);
  framecaptionimages = LoadImageList(511);
  return OnCreateDialogs();
}

// UAC_Continue runs only when Setup has succeeded; a false from either one becomes the result of
// UIOnPreCreate.
bool DORIDOda::OnCreateDialogs() { return Setup(true) && UAC_Continue(); }

void DORIDOda::OnSetupEx(bool runsetup) {
  if (runsetup) Setup(false);
  // The cached menus and scan dialogs are built again in the current language.
  UNIT_devscan_clear();
  UNIT_vorndata_clear();
  menu = appmenu = nullptr;
  if (TToolBarCtrl* tb = maintoolbar()) tb->UpdateToolTips();
  appmenu = CreateMenu();
  OnBroadcastCommand(0, nullptr, cmFontChanged, 0);
  hintdev = nullptr;
  drhints_update_ex(&hintdesc, runsetup);
  TFrame* panel = GetActivePanel();
  updateMenuEx(panel, true);
  // For a panel that is already the active one, OnChildActivated skips its own bookkeeping and
  // just reaches the base class and the update notice.
  if (panel) OnChildActivated(true, panel);
  UpdateStatuses();
}

TMenuControl* DORIDOda::CreateMenu() { return GetMainMenu(0); }

std::vector<TAccelEntry> DORIDOda::CreateAccelerators() {
  int32_t count = 0;
  const TAccelerator* table = VORNCreateAccelerators(count);
  std::vector<TAccelEntry> out;
  for (int32_t i = 0; i < count; ++i)
    out.push_back({table[i].modifiers, uint16_t(table[i].key), int32_t(table[i].command)});
  return out;
}

int32_t DORIDOda::OnCreate(int32_t param) {
  int32_t r = TAppFrame::OnCreate(param);
  curcmd = 0;
  curcmddev = nullptr;
  idleflags = idlecount = eventcount = pendingupd = 0;
  curvolman = nullptr;
  edobj = drvdata{};
  if (mainparams && mainparams->toolbar != 0) CreateToolBar();
  UpdateStatuses();
  poststartupcommand(this);
  prevpanel = actpanel = nullptr;
  // At the first start without a configured language hints and step hints are on; a language
  // that does not ask for them to be checked starts them suspended.
  if (!LangConfigured()) {
    hints.on = 1;
    hints.step = 1;
  }
  // Tested whether or not the block above ran, so hints that were already on are suspended in the
  // same way.
  if (hints.on && !(uint32_t(loadstrvalue(kLngFieldFlags)) & kLangCheckAll)) hints.step = 2;
  hintdesc = THintSet{};
  hintstage = -1;
  hintdev = nullptr;
  savedpopup = hints.popup;
  return r;
}

void DORIDOda::CreateToolBar() {
  TToolButtonDesc descs[kToolButtons];
  TextArg tips[kToolButtons];
  for (int32_t i = 0; i < kToolButtons; ++i) {
    const ToolButton& b = kToolBar[i];
    descs[i].image = b.icon;
    descs[i].command = b.command;
    descs[i].style = b.style;
    if (b.tip) tips[i] = TextArg::id((b.tip));
  }
  // The setting has three ranges: 0 means no toolbar and never gets here, 1 to 7 use the default
  // image list, and from 8 on the value is itself the image list's number. mainparams must not be
  // null, which OnCreate checks.
  const int32_t images = mainparams->toolbar >= 8 ? mainparams->toolbar : kDefToolbarImages;
  toolbarctrl_ = std::make_unique<TToolBarCtrl>(this, TRect{}, images, kToolButtons, TListStr(),
                                                descs, tips);
  toolbar = toolbarctrl_.get();
  toolbarctrl_->uiparent = UILayerHolder();
  toolbarctrl_->OnCreateParentCtrl();
  OnResize();
}

TToolBarCtrl* DORIDOda::maintoolbar() const { return toolbarctrl_.get(); }

// Returns with done false when work is left. The status line and the device check are served even
// under a modal dialog, but the longer idle work is not.
void DORIDOda::OnEnterIdle(bool& done) {
  done = true;
  const bool modal = modaldepth > 0;
  StepHintsIdle(modal);
  if (curcmd != cmDeviceOpening) {
    if (device* dev = getcurdev(); dev && dev->cachechange != dev->cachechangeseen) {
      // The count is noted before the command is posted, so several changes between two idle turns
      // cause one command, and the next turn does not post it again.
      dev->cachechangeseen = dev->cachechange;
      AfxPostCommandEx(cmDeviceModified, 0);
    }
  }
  UpdateStatusWindow(0);
  ++idlecount;
  if (modal || (idleflags & 1)) return;
  // This bit keeps a nested idle call, made while Idle or ContinueIdle is running, from entering
  // the loop again.
  idleflags |= 1;
  if (pendingupd & kUpdStatuses) UpdateStatuses();
  if (pendingupd & kUpdStatusText) OnUpdateStatusWindow();
  do {
    done = !Idle();
    if (curvolman && curvolman->Idle()) done = false;
    UpdateStatusWindow(0);
  } while (!done && ContinueIdle());
  idleflags &= ~1u;
}

// With ctx 0 the method chooses the source itself: the worker's text if it has changed or is
// visible, else the current help context. Text is fetched only when the context differs from the
// last one. A changed worker text keeps the same context number, so statusctx is reset to 0 to
// force the fetch.
void DORIDOda::UpdateStatusWindow(uint32_t ctx) {
  if (ctx == 0 && statusstrchanged()) ctx = kStatusWorker;
  if (ctx == kStatusWorker)
    statusctx = 0;
  else if (ctx == 0)
    ctx = statusstrvisible() ? kStatusWorker : uint32_t(GetHelpCtx());
  if (ctx != statusctx) {
    statusctx = ctx;
    statuskind = 32;
    // Emptied first, so the line goes blank if the worker has no text to give.
    statustext[0] = 0;
    if (ctx == kStatusWorker) {
      char16_t s[401] = {};
      if (statusstrget(s)) CStrLCopy(statustext, s, kStatusTextMax);
    } else {
      GetHelpCtxStrW(statustext, ctx, kStatusTextMax);
    }
    pendingupd |= kUpdStatusText;
  }
  if (pendingupd & kUpdStatusText) OnUpdateStatusWindow();
}

void DORIDOda::OnUpdateStatusWindow() {
  if (status) status->SetUIText(statustext, true);
  pendingupd &= ~kUpdStatusText;
}

int32_t DORIDOda::GetHelpCtx() {
  if (!ViewEnabled()) return 0;
  TFrame* panel = GetActivePanel();
  uint32_t ctx = panel ? uint32_t(panel->GetHelpCtx()) : 0;
  // A panel without a context of its own may still set the kHelpCtxBack bits. They are masked out
  // for this test only and remain in the result, since the device's context is added with an OR.
  if ((ctx & ~kHelpCtxBack) == 0) {
    device* dev = getcurdev();
    const auto* info = dev_diskinfo(dev);
    if (!dev)
      ctx |= kCtxNoDevice;
    else if (info && info->pinfo.scheme == kSchemeFs)
      ctx |= kCtxBootSector;
    else
      ctx |= kCtxPartitions;
  }
  return int32_t(ctx);
}

void DORIDOda::UpdateTitle() {
  char16_t t[kTitleMax + 1];
  int32_t n = CStrLCopy(t, kTitle, kTitleMax);
  // Nothing follows the program's name without a device: no trailing blank.
  while (n > 0 && t[n - 1] == u' ') t[--n] = 0;
  SetUIText(t, true);
}

void DORIDOda::OnChildActivated(bool activated, TUIObjectCtrl* child) {
  auto* panel = dynamic_cast<TFrame*>(child);
  // Activating the same panel again must not reach this block: prevpanel would become the active
  // panel itself, and Esc would have nowhere to go back to.
  if (activated && panel && panel != actpanel) {
    prevpanel = actpanel;
    actpanel = panel;
    if (ViewEnabled()) drhints_update_ex(&hintdesc, false);
    // The RAID command is posted only while no other command is running. The device is looked up
    // by its id, and the result may be null.
    if (!curcmd && panel->layer) {
      device* dev = dev_fromid(panel->layer->devid);
      if (dev && dev_israid(dev)) AfxPostCommandEx(cmRaidLayer, 0);
    }
  }
  TAppFrame::OnChildActivated(activated, child);
  AfxNotifyUpdate();
}

// The first taker wins: step hints, then the active panel, then the return to the previous one.
// prevpanel is a plain pointer and its panel may have been closed, so its existence is checked
// before use.
void DORIDOda::HandleEscape() {
  if (StepHintsEscape()) return;
  TFrame* panel = GetActivePanel();
  if (panel && panel->HandleEscape(this)) return;
  if (prevpanel && afxPanelExists(prevpanel)) prevpanel->Activate();
}

void DORIDOda::wndmainstorepos() {
  TMainWndPos at;
  // Without a window position nothing is stored, not even the font size and the split.
  if (!UIGetFormPos(at)) return;
  FmtArgs pos;
  pos.l(at.x).l(at.y).l(at.width).l(at.height);
  ini_updateval("mainwndpos=", u"%l,%l,%l,%l", &pos);
  if (dialogfontsize != 0) {
    FmtArgs size;
    // A font size of 0 is not written, so this call leaves an earlier entry as it was.
    size.l(dialogfontsize);
    ini_updateval("dialogfontsize=", u"%l", &size);
  }
  FmtArgs split;
  split.l(int32_t(mainwndsplit));
  ini_updateval("mainwndsplit=", u"%l", &split);
}

void DORIDOda::FlushTempBuffers(void* owner, device* dev) {
  // The flush goes out as a broadcast with the device's id, and the owner pointer travels in the
  // integer parameter.
  OnBroadcastCommand(dev_getid(dev), nullptr, cmFlushTemp, reinterpret_cast<intptr_t>(owner));
}

}  // namespace vorn
