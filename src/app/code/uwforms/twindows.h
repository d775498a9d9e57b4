// Windows with a title, a focus target and keyboard shortcuts; the main window, which runs the
// program's own loops over the event queue from the toolkit's idle processing; starting and
// ending the user-interface layer.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/textlayout.h"
#include "uwforms/twindows_base.h"
#include "uwforms/twindows_menu.h"
#include "uwforms/twindows_metrics.h"

namespace vorn {

class TWindow : public TUIObjectCtrl {
 public:
  TWindow(TUIObjectCtrl* parent, const char16_t* title, int32_t flag, int32_t windowid);
  ~TWindow() override;

  bool Activate() override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  bool CreateUIControl() override;
  // ---- Added virtual operations ----
  virtual void OnEnterTarget(TUIObjectCtrl*) {}
  virtual TUIObjectCtrl* GetChildById(int32_t) { return nullptr; }

  void SetTargetControl(TUIObjectCtrl* child);
  void UIOnEnterTarget(TUIObjectCtrl* sender) { OnEnterTarget(sender); }
  // Adds a keyboard shortcut (virtual key | modifier bits) that runs command id.
  bool AddShortCut(uint32_t modifiers, uint16_t keycode, int32_t command);
  // A shortcut fired: its command goes to this window at once.
  void UIOnAction(int32_t tag);

  int32_t windowid;
  char16_t title[256] = {};
  TUIObjectCtrl* focustarget = nullptr;
  HostObj shortcutlist = nullptr;
};

class TMainWindow : public TWindow {
 public:
  explicit TMainWindow(const char16_t* caption);
  ~TMainWindow() override;

  void OnResize() override {}
  void OnTimer(int32_t) override {}
  // Disabled under a modal dialog, the menu bar goes with the window unless an item is allowed
  // while the window is disabled (command 273).
  void Enable(bool e) override;
  // ---- Added virtual operations ----
  virtual bool UIOnPreCreate() { return true; }
  virtual bool Idle() { return false; }  // true while there is more work
  virtual void OnEnterIdle(bool& done) { done = true; }
  virtual void DoCriticalUpdates() {}
  virtual void OnAfxRunCycle() { someidle = false; }
  // F1 in the window: help for what the window shows (here: command 29 without a context).
  virtual void OnHelpKey();

  // UI thread: marks the application active and creates the main form.
  void CreateForm();
  // Called by the main form's creation hook.
  void UIOnCreate(HostObj form);
  void UISetLayerMargins(float left, float top, float right, float bottom);
  // The form's client area (inside the window frame, menu bar included) in screen
  // coordinates: what "mainwndpos=" stores and the creation hook restores.
  bool UIGetFormPos(TMainWndPos& pos) const;
  // The least client size of the form that shows its menu bar and toolbars whole, with a few
  // lines of content.
  bool UIBarsNeed(int32_t& width, int32_t& height) const;

  void RunMainLoop(bool& done);
  void RunModalLoop(bool& done);
  void RunLoopInIdle(bool& done);
  void UIOnIdle(bool& done);
  bool ContinueIdle() const;
  void StartModalLoop(bool begin);
  void StartWaitLoop(bool begin) { waitdepth += begin ? 1 : -1; }
  void StartSomeIdle(bool on) { someidle = on; }

  // Menus.
  void setMenu(TMenuControl* m, bool force);
  void updateMenuItems();
  void MenuItemClick(int32_t tag);
  const std::vector<TMenuNode>& MenuBarItems() const { return menubar_; }

  TMenuControl* menu = nullptr;
  int32_t waitdepth = 0;
  int32_t modaldepth = 0;
  bool modalend = false;
  uint64_t loopstart = 0;
  bool someidle = false;
  std::u16string caption;
  HostTimer timer = nullptr;

 private:
  void UIApplyMenuBarState();
  std::vector<TMenuNode> menubar_;  // what the toolkit's menu bar shows
};

// The main form, the main window and the window under construction.
extern HostObj uimainform;
TMainWindow* AfxMainWindow();
void _SetMainWindowObject(TMainWindow* window);
extern TMainWindow* uiconstructingwindow;
extern uint8_t uirtllayout;

// The part of the screen that windows may take (the main form's screen, else the primary
// one), in screen coordinates.
bool UIGetScreenArea(TRect& area);

void AfxStartModalLoop(bool begin);
void AfxStartWaitLoop(bool begin);
void AfxStartSomeIdle(bool on);
void AfxDoCriticalUpdates();

// Starting and ending the user-interface layer.
using TTerminateCallback = void (*)(int32_t exitcode);
// The program's arguments, for the toolkit application (main saves them first).
void AfxSetAppArgs(int argc, char** argv);
// Creates the toolkit application and applies the configured font; false (exit code 1 is due)
// when there is none, or when no display is there for it (then one line on standard error says
// so, where the toolkit would abort the process).
bool GUI_UpdateDefaults();
void InitFont();
void AfxStartApp(TTerminateCallback terminate);
void AfxRunApp();
void AfxTerminateApp(int32_t exitcode);
bool AfxAppTerminated();
// Ends the user-interface layer before the program returns from main: the drawing caches go,
// and when GUI_UpdateDefaults made the toolkit application, the idle driver and the application
// too (nothing may touch the toolkit afterwards); an application the caller brought stays.
void AfxEndApp();
void AfxSetBiDiMode(bool on);

// Fonts and dialog units.
void GUI_UpdateMetrics(HostObj form);
std::u16string GetDefaultFontFamilyName();
double GetDefaultFontSize();
bool UI_FontResize(int32_t delta);

// The milliseconds clock of the loops (monotonic).
uint64_t uiTickMs();

}  // namespace vorn
