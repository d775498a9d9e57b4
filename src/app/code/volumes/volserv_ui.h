// The volume services' windows: the host through which the engine reaches the application
// (commands, broadcasts, message boxes, menus), the dialogs of the cluster map, the
// reconstruction and the raw filter, and the panels and layers of each volume manager.
#pragma once

#include <cstdint>

#include "volumes/tfilepanel_ui.h"
#include "volumes/volhost.h"

namespace vorn {

class TDialog;
struct TQueueEvent;

// The handler of the reconstruction dialog's check-up bar (the scan layer's; nil: no bar).
using reconstrbarhandler = void (*)(TDialog* dialog, TQueueEvent& event, reconstrdlgrec& rec);
void volman_setreconstrbar(reconstrbarhandler handler);

class tvolservui : public volhost {
 public:
  void postcommand(int32_t command, intptr_t param) override;
  intptr_t sendcommand(int32_t command, intptr_t param) override;
  void broadcast(device* dev, const void* owner, int32_t command, intptr_t param) override;
  int32_t messagebox(TWindow* parent, TextArg text, const FmtArgs* args, uint32_t flags) override;
  void menuenable(TMenuControl* menu, int32_t command, bool enable) override;
  bool expertmode() override;
  int datafilepath(const char16_t* name, char16_t* out, int max) override;
  bool linkvolumedlg(TWindow* parent, tvollinkmanager& manager, linkvolumedlgrec& rec) override;
  bool cmapreportdlg(TWindow* parent, tvollinkmanager& manager, cmapreportdlgrec& rec) override;
  int32_t reconstrdlg(TWindow* parent, reconstrdlgrec& rec) override;
  bool rawfilterdlg(TWindow* parent, TVolServManager& manager, rawfilter& filter) override;
  int32_t panelkind(tfilepanel* panel) override;
  bool panelcommand(TVolServManager& manager, TWindow* parent, tfilepanel* panel, int32_t command,
                    intptr_t param) override;
  void closepanels(TVolServManager& manager, bool closeall) override;
  int32_t layercount(TVolServManager& manager) override;
  bool searchpanelexists(TVolServManager& manager) override;
  bool activateothersearchpanel(TVolServManager& manager) override;
  tfilepanelmodel* searchtargetpanel(TVolServManager& manager, tfilepanelmodel* panel) override;
  tfilepanelmodel* makesearchpanel(TVolServManager& manager, tfilepanelmodel* target) override;

  // ---- Layers and panels of a manager ----
  static TMDIFrame* GetFrameLayer(TVolServManager& m, TMDIFrame* layer, int32_t panelid,
                                  int32_t& place);
  static tfilepanel* getcurlistpanel(TVolServManager& m, tfilepanel* panel, int32_t panelid);
  static tfilepanel* newfilepanel(TVolServManager& m, TMDIFrame* layer, int32_t panelid);
  static tfilepanel* getfilepanel(TVolServManager& m, bool tree);
  static void FileOnCommand(TVolServManager& m, tfilepanel* panel, int32_t command);
};

// Installs the windows' host of the volume services (at start-up), or with false the default.
void volumes_ui_install(bool install = true);

}  // namespace vorn
