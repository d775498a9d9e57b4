// The disk-editor windows: a captioned panel of the device's tab that shows one drive-data object
// through one record viewer, with a bottom status line and the navigation history of the objects
// visited in it. TDiskObjectWindow is the base; TDiskEditor (diskeditor_ui.h) the editor of
// every view type but the cluster map. The application creates them (its SetEditorObject) and
// moves histories from window to window when the user goes back and forth.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "editor/diskobj.h"
#include "uwforms/frames.h"

namespace vorn {

class TSpecViewerCtrl;
class TStatusCtrl;
class tvolmanager;
struct device;

// Window ids of the editor panels.
constexpr int32_t kWndDiskEditor = 4898;
constexpr int32_t kWndClusterMap = 5147;

// Commands of the editor windows.
constexpr int32_t kCmdPrevObject = 5191, kCmdNextObject = 5192;
constexpr int32_t kCmdHistoryEscape = 8211;
constexpr int32_t kCmdRedrawBottom16384 = 16384;
constexpr uint32_t kHelpCtxHistory = 0x80000;

class TDiskObjectWindow : public TFrame {
 public:
  // layer nil: the frame finds or makes the layer of the viewer's device. history nil: a new
  // one, into which the viewer's object is pushed; otherwise it is taken over whole and the
  // object is pushed only with pushcurrent.
  TDiskObjectWindow(TMDIFrame* layer, TextArg title, std::unique_ptr<TSpecViewer> viewer,
                    edithist* history, bool pushcurrent, uint32_t frameid);
  // A window without a viewer on a device's layer (it answers with the neutral values).
  TDiskObjectWindow(TMDIFrame* layer, uint32_t frameid, TextArg title, int32_t devid);
  ~TDiskObjectWindow() override;

  void HandleEvent(TQueueEvent& event) override;
  int32_t OnCreate(int32_t param) override;
  void OnResize() override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  bool HandleEscape(void* application) override;
  void OnFocused(bool focused) override;
  void GetSZTitle(char16_t* buffer, int32_t max) override;
  TMenuControl* GetMenu() override;
  void OnInitMenu(TMenuControl* menu) override;
  int32_t GetMDISZTitle(char16_t* buffer, bool shortform, int32_t max) override;
  bool vValid(int32_t operation, intptr_t param) override;
  bool Idle() override;
  int32_t GetHelpCtx() override;

  // ---- Added operations ----
  virtual viewt getviewt();
  // The viewer's record (nil without a viewer) and its history data.
  virtual drvdata* getobject(const void** histdata, int32_t* histsize);
  virtual void SetRecOfs(TUIObjectCtrl* dlgparent, uint32_t offset, int64_t record,
                         const void* histdata, int32_t histsize);
  // True when the viewer's item being edited is modified.
  virtual bool BuffersModified();

  // Shows another object with a fresh history: the old viewer goes, then every object of the
  // history is released (while their volumes still exist), then the new viewer's is pushed.
  void ReplaceObject(std::unique_ptr<TSpecViewer> viewer);
  bool HasHistory(bool escape, bool forward);
  // Hands the history to dst (see edithist_take); the target of the step goes into the record
  // the viewer was made from.
  bool gethistory(edithist& dst, bool takeonly, bool escape, bool forward);

  TSpecViewer* viewer() const;
  TSpecViewerCtrl* viewerctrl() const { return ctrl_.get(); }

  tvolmanager* volman = nullptr;
  device* dev = nullptr;
  drvdata* source = nullptr;  // the record the first viewer was made from (the application's)
  std::u16string title;
  int64_t devpos = -1;
  edithist history;

 protected:
  // Installs a viewer as the window's (the old one is returned).
  std::unique_ptr<TSpecViewer> setviewer(std::unique_ptr<TSpecViewer> viewer);
  std::unique_ptr<TSpecViewer> pending_;  // the viewer until the control is created
  std::unique_ptr<TSpecViewerCtrl> ctrl_;
  std::unique_ptr<TStatusCtrl> status_;
};

}  // namespace vorn
