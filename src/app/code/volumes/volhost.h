// How the volume services reach the layers above them: the application's command posting and
// broadcasts, message boxes, menus, the editor's current data view, the volume managers'
// dialogs and the file panels. The volume services' window library installs the real host at
// start-up; without one commands go nowhere, questions get their default answer, dialogs are
// cancelled and no panel exists. Tests install recorders.
//
// The engine decides what a dialog offers and what its answers mean; a host only shows the
// dialog record and writes the user's choices back into it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/argblock.h"
#include "foundation/sysfunc.h"

namespace vorn {

struct device;
class TWindow;
class TMenuControl;
class tvollinkmanager;
class TVolServManager;
class tfilepanel;
class tfilepanelmodel;
struct rawfilter;

// A range of sectors: first, end (exclusive).
struct secrange {
  int64_t first = 0;
  int64_t end = 0;
};

// The cluster map's options dialog: what the engine offers and the user's choices.
struct linkvolumedlgrec {
  uint16_t textid = 0;          // the question
  uint32_t classoffer = 0;      // categories offered: 0x1 normal, 0x2 removed, 0x4 found,
                                // 0x8 found and removed, 0xF80 raw classes
  uint8_t markedenabled = 0;    // "marked only" can be ticked
  uint8_t structenabled = 0;    // "FS structures"
  uint8_t streamsenabled = 0;   // "Alt. data streams"
  uint8_t reconenabled = 0;     // "Use FS reconstruction"
  // In: the initial states; out: the user's choices.
  uint32_t classes = 0;
  uint8_t markedonly = 0;
  uint8_t structures = 0;
  uint8_t streams = 0;
  uint8_t reconstruction = 0;
};

// The cluster list report's dialog.
struct cmapreportdlgrec {
  char16_t path[256] = {};   // in: the default file; out: the chosen one
  uint8_t markedvariant = 0; // the first option reads "marked files only" instead of "files only"
  // In and out: the options.
  uint8_t filesonly = 0;
  uint8_t paths = 0;
  uint8_t inbytes = 0;
  uint8_t rangesonly = 0;
  // The sector ranges (first sector, end sector) the report is limited to; the dialog may edit
  // them.
  std::vector<secrange>* ranges = nullptr;
  int32_t filehandle = -1;  // out: the created report file
};

// The reconstruction dialog: choices 0-1 (or 0-4), the options lists and the blocks button.
struct reconstrdlgrec {
  int32_t choices = 2;       // choices shown: 2, or 5 with found blocks
  uint32_t enablemask = 0;   // bit n enables choice n
  uint16_t scantext = 0;     // the text of choice 4
  TListStr mainopts;         // check boxes of the "Main" tab
  int32_t mainoptcount = 0;
  TListStr addopts;          // check boxes of the "Additional" tab
  int32_t addoptcount = 0;
  uint8_t button = 0;        // "Volume FS Fragments..." is offered
  // In: the preselection and the option states; out: the user's.
  int32_t choice = -1;
  uint32_t mainvalues = 0;
  uint32_t addvalues = 0;
  // The custom mode's check-up bar with "--" and "++" (drawn by the handler the scan layer
  // installs with volman_setreconstrbar): whether to show it, whether the file system describes
  // its checks, the checks it offers (0 all), the default option's checks, the first-time byte
  // of the hints; in and out: the chosen checks and whether "--" or "++" changed them.
  uint8_t bar = 0;
  uint8_t checksenabled = 0;
  uint32_t checkmask = 0;
  uint32_t defchecks = 0x22C;
  uint8_t firsttime = 0;
  uint32_t checks = 0;
  uint8_t checkschanged = 0;
  // While the dialog runs: its option group's field, the bar's field and the handler's views.
  int32_t groupfield = -1;
  int32_t barfield = -1;
  void* barviews[3] = {};
};

// Answers of the reconstruction dialog.
constexpr int32_t kDlgOk = 1, kDlgCancel = 2, kDlgBlocksButton = 7;

class volhost {
 public:
  virtual ~volhost() = default;

  // Queues a command to the application (any thread).
  virtual void postcommand(int32_t command, intptr_t param);
  // Sends a command to the application and waits for its answer (user-interface thread).
  virtual intptr_t sendcommand(int32_t command, intptr_t param);
  // Broadcasts a command to the panels and layers of a device (and of an owner object).
  virtual void broadcast(device* dev, const void* owner, int32_t command, intptr_t param);
  // A message box; the command of the button pressed (uihooks.h answers).
  virtual int32_t messagebox(TWindow* parent, TextArg text, const FmtArgs* args, uint32_t flags);
  virtual void menuenable(TMenuControl* menu, int32_t command, bool enable);
  // The editor's current data view type: its default plain view.
  virtual uint32_t dataviewtype();
  // The expert mode ("master=").
  virtual bool expertmode();
  // The folder of data files as a full path of the file name (at most max characters).
  virtual int datafilepath(const char16_t* name, char16_t* out, int max);

  // ---- Dialogs of the cluster map; true on OK ----
  virtual bool linkvolumedlg(TWindow* parent, tvollinkmanager& manager, linkvolumedlgrec& rec);
  virtual bool cmapreportdlg(TWindow* parent, tvollinkmanager& manager, cmapreportdlgrec& rec);

  // ---- Dialogs of the panel level ----
  // kDlgOk, kDlgCancel or kDlgBlocksButton.
  virtual int32_t reconstrdlg(TWindow* parent, reconstrdlgrec& rec);
  // The raw-results filter; true on OK (the record then holds the user's choice).
  virtual bool rawfilterdlg(TWindow* parent, TVolServManager& manager, rawfilter& filter);
  // Before an operation that writes past the journal: writes or discards the device's held
  // changes, asking the user; true to go on.
  virtual bool nocacheoperation(TWindow* parent, device* dev);

  // ---- The file panels of a manager ----
  // The panel's id (tree, list or search panel), 0 for none.
  virtual int32_t panelkind(tfilepanel* panel);
  // The panel commands of the manager (opening items, showing the tree or the list); true when
  // handled.
  virtual bool panelcommand(TVolServManager& manager, TWindow* parent, tfilepanel* panel,
                            int32_t command, intptr_t param);
  // Closes the manager's panels (all, or all but its tree panel) and its layers' other panels.
  virtual void closepanels(TVolServManager& manager, bool closeall);
  virtual int32_t layercount(TVolServManager& manager);
  virtual bool searchpanelexists(TVolServManager& manager);

  // ---- The panels of a file search ----
  // Activates a search panel of the manager outside the active layer; false when there is none.
  virtual bool activateothersearchpanel(TVolServManager& manager);
  // The panel a search started from panel lists into: the layer's search panel, else its list
  // panel when the layer has a tree panel, else a list or a tree panel of the manager; nil when
  // none exists.
  virtual tfilepanelmodel* searchtargetpanel(TVolServManager& manager, tfilepanelmodel* panel);
  // A search panel in place of the target: a list panel turned into one, else a new one beside
  // it; nil when none can be made.
  virtual tfilepanelmodel* makesearchpanel(TVolServManager& manager, tfilepanelmodel* target);
};

// The installed host, or the default one.
volhost& vhost();
// Installs a host (nil: the default); returns the previous one (nil for the default).
volhost* volhost_install(volhost* host);

// Commands the volume services post, send or enable.
constexpr int32_t kCmdBuildMap = 4755;
constexpr int32_t kCmdMapRefresh = 4756;
constexpr int32_t kCmdMapReport = 4757;
constexpr int32_t kCmdReconstructFirst = 4758;
constexpr int32_t kCmdMapChanged = 16449;
constexpr int32_t kCmdFileAtCluster = 5189;
constexpr int32_t kCmdEntryAtCluster = 5184;
constexpr int32_t kCmdEntryAtCluster2 = 5185;
constexpr int32_t kCmdRecordAtCluster = 13072;
constexpr int32_t kCmdClusterMapView = 5147;
constexpr int32_t kCmdMapColours = 5194;

}  // namespace vorn
