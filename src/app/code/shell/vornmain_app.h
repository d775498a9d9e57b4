// The application object: the main frame of the program and the default target of every
// command. It owns the toolbar and the step-by-step hints of the main window, keeps the title,
// status line, menu and toolbar states up to date from its idle processing, and dispatches
// commands inside the one application-wide command bracket (vornmain_appcmd.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "uwforms/frames_app.h"
#include "uwforms/tdialogs_hints.h"
#include "volumes/tvolservman.h"

namespace vorn {

struct device;
class TToolBarCtrl;

constexpr int32_t kToolButtons = 15;
constexpr int32_t kStatusTextMax = 510;
constexpr int32_t kModTitleMax = 63;
constexpr uint32_t kStatusWorker = 0xFFFF;  // status context: the worker status string
constexpr uint32_t kUpdStatuses = 1, kUpdStatusText = 2;  // pendingupd bits

class DORIDOda : public TAppFrame {
 public:
  explicit DORIDOda(const char16_t* title);
  // Constructs the object and creates its frame; null when there is no frame (the toolkit is
  // missing, or the language setup or the administrator question ended the program).
  static std::unique_ptr<DORIDOda> New(const char16_t* title);
  ~DORIDOda() override;  // Done

  void HandleEvent(TQueueEvent& event) override;
  int32_t OnCreate(int32_t param) override;
  bool IsNotifyCommand(int32_t id) override;
  bool UIOnPreCreate() override;
  void OnEnterIdle(bool& done) override;
  void DoCriticalUpdates() override {}
  void OnAfxRunCycle() override;
  TMenuControl* CreateMenu() override;
  std::vector<TAccelEntry> CreateAccelerators() override;
  void OnChildActivated(bool activated, TUIObjectCtrl* child) override;
  void UpdateStatusWindow() override { UpdateStatusWindow(0); }
  void OnCloseFrame(TFrame* panel) override;
  void OnCloseLayer(TMDIFrame* layer) override;
  int32_t GetHelpCtx() override;

  // ---- Status, title, menus, toolbar ----
  // ctx 0: the current context; kStatusWorker: the worker status string.
  void UpdateStatusWindow(uint32_t ctx);
  void OnUpdateStatusWindow();
  void UpdateTitle();
  void UpdateToolBar(int32_t command, bool on);
  void UpdateStatuses();
  void update_devmodmenu(device* dev, TMenuControl* menu);
  // Broadcasts 4101 to the panels of dev (all panels without one) so that editors hand their
  // pending edits to the modification journal.
  void FlushTempBuffers(void* owner, device* dev);
  TToolBarCtrl* maintoolbar() const;

  // ---- Step-by-step hints ----
  void drhints_update() { drhints_update_ex(&hintdesc, false); }
  void drhints_update_ex(THintSet* set, bool force);
  // The step for dev: 1 no device, 2 no volume on it, 3 no directory tree in the active
  // layer, 4 the tree of the volume's own view, 5 the tree of the virtual file system; tree
  // receives the tree panel of steps 4 and 5.
  int32_t drhints_step(device* dev, TFrame*& tree) const;

  // ---- The command bracket ----
  bool _OnHandleCommand(device* dev, int32_t id, int32_t toolbarid, bool begin, bool keephints);
  bool _OnCommandEx(device* dev, int32_t id, int32_t toolbarid, bool begin) {
    return _OnHandleCommand(dev, id, toolbarid, begin, false);
  }
  bool _OnBeforeCommand(device* dev, int32_t id) { return _OnCommandEx(dev, id, id, true); }
  bool _OnAfterCommand(device* dev, int32_t id) { return _OnCommandEx(dev, id, id, false); }
  bool _IsHandlingCommand() const { return curcmd != 0; }
  device* getcurdev() const;

  // ---- Commands with a service of their own ----
  // After a change of language or font: drops the cached menus and texts, runs the language
  // setup when asked, rebuilds menu, tooltips and step hints and tells the panels (19).
  void OnSetupEx(bool runsetup);
  void OnSetup() { OnSetupEx(true); }
  void HandleEscape();
  void wndmainstorepos();

  // ---- Fields ----
  TFrame* prevpanel = nullptr;
  TFrame* actpanel = nullptr;
  char16_t undotitle[kModTitleMax + 1] = {};
  char16_t redotitle[kModTitleMax + 1] = {};
  TVolServManager* curvolman = nullptr;
  int32_t curcmd = 0;
  device* curcmddev = nullptr;
  uint32_t statusctx = 0;
  uint16_t statuskind = 32;
  char16_t statustext[kStatusTextMax + 1] = {};
  drvdata edobj;
  uint8_t validbusy = 0;
  uint32_t idleflags = 0;
  uint32_t idlecount = 0;
  uint32_t eventcount = 0;
  uint32_t pendingupd = 0;
  THintSet hintdesc;  // the main window's step hints; their settings are the framework's `hints`
  int32_t hintstage = -1;
  device* hintdev = nullptr;
  TFrame* hintpanel = nullptr;  // the tree panel the hints of steps 4 and 5 were bound to
  uint8_t savedpopup = 0;

 private:
  bool OnCreateDialogs();
  void CreateToolBar();
  void UpdateMenuStates(TMenuControl* menu, device* dev, bool volume);
  void UpdateToolBarStates(device* dev, bool volume);
  // The application's own branches of the dispatcher; false for an id without one.
  bool OnAppCommand(TQueueEvent& event, device* owner);
  void ToggleHints(int32_t command);
  // The hint engine's part (vornmain_apphints.cpp): the step hints advance while idle and are
  // suspended under a modal window; Esc moves past the current step hint (true when it did);
  // the bracket hides and shows them; the Undo/Redo items get their suffix.
  void StepHintsIdle(bool modal);
  bool StepHintsEscape();
  void StepHintsShow(bool show);
  bool StepHintsSuspended() const;
  void SetModMenuText(TMenuControl* menu, int32_t command, uint16_t textid,
                      const char16_t* suffix);

  std::unique_ptr<TToolBarCtrl> toolbarctrl_;
};

// Posts the start-up step (7383) to the application object.
void poststartupcommand(DORIDOda* app);

// Adds a step hint bound to the toolbar button of command; its index, -1 without the button.
int32_t hints_addTB(THintSet* set, TToolBarCtrl* toolbar, int32_t command, uint16_t text);

// The Undo/Redo suffix for a journal owner kind: "Editor (3)" and the like; the length.
int devmodownertit(int32_t ownerkind, int32_t current, int32_t roll, int32_t max, char16_t* buffer);

// The application object; nil until VORNInitialize has built it.
extern DORIDOda* mainapp;

}  // namespace vorn
