// The application object: the main frame of the program and the default target of every
// command. It owns the toolbar and the step-by-step hints of the main window, keeps the title,
// status line, menu and toolbar states up to date from its idle processing, and dispatches
// commands inside the one application-wide command bracket (vornmain_appcmd.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "uwforms/frames_app.h"
#include "devices/devraid.h"
#include "uwforms/tdialogs_hints.h"
#include "volumes/tvolservman.h"

namespace vorn {

struct device;
struct DeviceParams;
class tvolume;
class TToolBarCtrl;
class TDiskObjectWindow;
struct part_editorpos;

constexpr int32_t kToolButtons = 15;
constexpr int32_t kStatusTextMax = 510;
constexpr int32_t kModTitleMax = 63;
constexpr uint32_t kStatusWorker = 0xFFFF;  // status context: the worker status string
constexpr uint32_t kUpdStatuses = 1, kUpdStatusText = 2;  // pendingupd bits

// The volume manager of a file-system kind over an opened volume (taken from `volume` when a
// manager is made); nil for a kind whose manager does not exist.
std::unique_ptr<TVolServManager> newfsmanager(int32_t fs, std::unique_ptr<tvolume>& volume,
                                              drvdata* dd);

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

  // ---- Opening and closing devices (vornmain_devopen.cpp, vornmain_devclose.cpp) ----
  // Opens one device into a new tab as the open mode of `mainparams` says; true when a device
  // was opened. Not interactive (command 7381): the device dialog, and the new device replaces
  // every open device.
  bool OpenDevice(bool interactive);
  // Asks whether an operation of the reason code may proceed on dev (nil: every device):
  // pending changes, an open volume, the quit question. True to proceed.
  bool vValid(TUIObjectCtrl* owner, device* dev, int32_t reason);
  // Closes dev (nil: every device) with its tabs; true when the closing went through (see
  // the result rule in the source). watched is the device whose survival the caller asks about.
  bool CloseDevice(device* dev, bool ask, device* watched);
  // Asks the layers (or the single panel) whether they may close and destroys them; with
  // closedevice the last tab of a device closes the device instead.
  bool QueryDestroyPanels(TUIObjectCtrl* owner, std::span<TMDIFrame* const> layers, bool ask,
                          bool closedevice, TFrame* kept, TFrame* single, uint32_t slotmask);
  // Removes the panels of the device's tabs (nil: every tab) that belong to ownerfilter (nil:
  // any owner); true when there was nothing to remove or the removal went through.
  bool RemovePanels(TUIObjectCtrl* owner, device* dev, bool ask, TFrame* kept, uint32_t slotmask,
                    const void* ownerfilter);
  int32_t devLayersNumber(const device* dev) const;
  void CloseLayer(TMDIFrame* layer);
  void CloseFrame(TFrame* panel);
  // Closes the open volume and its panels (with ask, after the question); without
  // keepeditor an editor window of the device's sectors takes their place. True when no volume
  // is open afterwards.
  bool ClearVolumes(bool ask, bool keepeditor);
  // ---- Editor windows and navigation (vornmain_editor.cpp) ----
  // edobj becomes the device's sectors (a non-zero count restricts them to that range, from
  // sector first plus a byte offset); current is the sector under the cursor; newviewtype 3.
  void devicesectors(device* dev, int64_t offset, int64_t first, int64_t count, int64_t current);
  // Shows edobj in an editor window of the device's tab (a device without a tab gets a new
  // one). flags: the mode in the low byte (0 new object, 1 without carrying the history over,
  // 2 a volume's object, 4 the history step of Escape, 5 back, 6 forward), 0x100 the device's
  // layer, 0x200 the panel active before is activated again, 0x400 neither shown nor
  // positioned. target: the window to replace (nil: the active editor panel). The window or nil.
  TFrame* SetEditorObject(TUIObjectCtrl* owner, int32_t command, uint32_t flags,
                          TDiskObjectWindow* target);
  TFrame* _SetNewEditor(TUIObjectCtrl* owner, int32_t command, uint32_t flags);
  // The editor window of the active layer when it shows the layer's device (active: whether it
  // is the layer's active panel), else nil.
  TDiskObjectWindow* getcureditor(bool* active) const;
  // The current editor's device position (with recordpos: of its current record's start); 0
  // without an editor, without a position, or when it shows another device than dev.
  int64_t curdevofs(device* dev, bool recordpos) const;
  // The editor, navigation and undo commands; false for another id.
  bool OnEditorCommand(TQueueEvent& event);
  void EditorWindow();
  void GotoSector();
  void GotoVolumeSector();
  void GotoCluster();
  // The cluster map: built first when asked (update) or not built yet, with linkarg the command
  // to follow the build; with openwindow the map window opens, is activated or closes.
  void GotoRuns(bool update, bool openwindow, int32_t linkarg);
  // The search commands (4768 to 4771) to the editor of the active layer, opened first (not for
  // "search next", 4771).
  void OnEditorSearchCommand(int32_t command, intptr_t param);
  void OnFillSectors();
  // Opens the sector range of a record in the editor (a record with view type 0 does nothing).
  void SetEditorSectors(int32_t command, const part_editorpos* record);
  void roll_recntmodactions(bool undo);
  // Editor windows whose viewer or history holds objects of the manager's volume show the
  // device's sectors instead; called while the volume still exists.
  void ReleaseVolumeEditors(TVolServManager* m);
  // The sector copy of the device (nil: the current one); false while the copy tool is missing.
  bool OnCopySectors(device* dev, const char* params, int64_t start, int64_t length);
  // Acts on the start-up request of the configuration (the first start-up command of a run).
  void PostStartUp();

  // ---- Volumes, panels and scans (vornmain_volumes.cpp, vornmain_scans.cpp) ----
  // Installs manager as the open volume (closing the previous one) and names it; with
  // reconstruct a manager that rebuilds at once gets its rebuild posted, else its panels.
  void NewVolume(std::unique_ptr<TVolServManager> manager, bool reconstruct);
  // The manager of file-system kind fs over the opened volume, installed by NewVolume.
  void NewFSVolume(int32_t fs, std::unique_ptr<tvolume> volume, bool reconstruct);
  // Opens a volume from the parameters in the driver of kind fs (with ask, after the
  // parameters dialog); true when a volume was opened, or when the scan offered instead
  // opened one.
  bool params_initvolumeex(TUIObjectCtrl* owner, device* dev, bool reconstruct, bool ask,
                           int32_t fs);
  // Opens the volume whose boot sector (view type record) lies at a device position; true
  // when a driver took it and the volume was opened.
  bool boottemplinitvolume(device* dev, uint32_t record, int64_t position);
  // Creates or refreshes the directory-tree and file-list panels of the open volume.
  void VolumeInitPanels(bool newvolume);
  // The scan window on dev (nil: the current device) over the byte range [start, end) (start
  // -1: none given); true when it opened a volume or a RAID set.
  bool DevScanDlg(device* dev, uint32_t mask, int64_t start, int64_t end, uint32_t flags,
                  const char16_t* logpath);
  // The older FAT and NTFS searches over a byte range (commands 4739 and 4738).
  bool SearchFATVolumes(device* dev, int64_t start, int64_t end);
  bool SearchNTFSVolume(device* dev, int64_t start, int64_t end);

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
  raidparams storedraid;      // stored by a RAID calculation for the open modes 6 and 7
  int32_t newviewtype = 0;    // the view type of the next editor object
  bool startupdone = false;   // the first start-up command has acted on the request

 private:
  bool OnCreateDialogs();
  void CreateToolBar();
  void UpdateMenuStates(TMenuControl* menu, device* dev, bool volume);
  void UpdateToolBarStates(device* dev, bool volume);
  // The application's own branches of the dispatcher; false for an id without one.
  bool OnAppCommand(TQueueEvent& event, device* owner);
  void ToggleHints(int32_t command);
  // The "Partitions" dialog of the device (command 4164), shown again until it is closed or
  // the action it asked for succeeded.
  void partitionsdlg(device* dev);
  // The virtual-file-system commands (4758 to 4760, 4762) handed to the open volume's manager;
  // its panels are rebuilt when the tree changed.
  void VirtualFsCommand(int32_t id, intptr_t param);
  // The Drive menu's commands on the current device (vornmain_changes.cpp): the change journal
  // (4194 to 4199), the expert dumps (4200, 4201) and the I/O parameters (4166); true for those
  // ids. None acts without a device.
  bool ChangesCommand(int32_t id);
  // The remaining commands of the menus and the RAID check (vornmain_toolcmd.cpp): "Update
  // Toolbar" (4208), the font sizes (4900, 4901) and the calculation of a RAID set still to be
  // calculated (4748, 13056); true for those ids.
  bool ToolCommand(int32_t id);
  // The recovery job a volume manager posted (14345), run on the current volume's manager.
  void RecoverJob(intptr_t param);
  // A command of the open volume's manager given from a menu, the toolbar or a key while no
  // panel of the volume took it (recover, panels, reports); true for those ids.
  bool VolumeCommand(int32_t id, intptr_t param);
  // The start of an older search on dev (nil: the current device): its question, the open
  // volume closed, the bracket of command opened; false when any of them refused.
  bool OlderSearchBegin(device*& dev, int32_t command);
  // Destroys the file panels of manager m (except kept); a layer left empty goes with them.
  void RemoveVolumePanels(TVolServManager* m, TFrame* kept);
  // The hint engine's part (vornmain_apphints.cpp): the step hints advance while idle and are
  // suspended under a modal window; Esc moves past the current step hint (true when it did);
  // the bracket hides and shows them; the Undo/Redo items get their suffix.
  void StepHintsIdle(bool modal);
  bool StepHintsEscape();
  void StepHintsShow(bool show);
  bool StepHintsSuspended() const;
  void SetModMenuText(TMenuControl* menu, int32_t command, uint16_t textid,
                      const char16_t* suffix);
  // The device parameters of the open mode; false when none were obtained or the user refused.
  bool _GetDeviceParams(DeviceParams& p, bool interactive);
  // The device of the open mode; detect receives the detect-partitions flag.
  device* opendeviceex(bool& detect, bool interactive);
  // The application's side of "Open Image / Log...".
  void OpenImageFile();

  std::unique_ptr<TToolBarCtrl> toolbarctrl_;
  std::unique_ptr<TVolServManager> volowner_;  // the open volume's manager, when installed here
};

// Posts the start-up step (7383) to the application object.
void poststartupcommand(DORIDOda* app);

// Releases a device record and its scan contexts and clears the reference.
void clear_device(device*& dev);

// Adds a step hint bound to the toolbar button of command; its index, -1 without the button.
int32_t hints_addTB(THintSet* set, TToolBarCtrl* toolbar, int32_t command, uint16_t text);

// The Undo/Redo suffix for a journal owner kind: "Editor (3)" and the like, or the owner's name
// (a string id, `devmod_ownertitle`) with the count; the length.
int devmodownertit(int32_t ownerkind, int32_t current, int32_t roll, int32_t max, char16_t* buffer,
                   uint16_t named = 0);

// The application object; nil until VORNInitialize has built it.
extern DORIDOda* mainapp;

}  // namespace vorn
