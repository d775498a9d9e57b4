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
  // The editor's current data view type.
  virtual uint32_t dataviewtype();
  // The folder of data files as a full path of the file name (at most max characters).
  virtual int datafilepath(const char16_t* name, char16_t* out, int max);

  // ---- Dialogs of the cluster map; true on OK ----
  virtual bool linkvolumedlg(TWindow* parent, tvollinkmanager& manager, linkvolumedlgrec& rec);
  virtual bool cmapreportdlg(TWindow* parent, tvollinkmanager& manager, cmapreportdlgrec& rec);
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
