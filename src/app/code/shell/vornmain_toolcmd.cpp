// The remaining commands of the application's menus: "Update Toolbar", which builds the toolbar
// again, the two font-size steps, and the RAID check that starts the calculation scan of a RAID
// set whose layout is still to be calculated.
#include "devices/devraid.h"
#include "devices/device.h"
#include "scan/devscan.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_params.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/twindows.h"
#include "uwforms/uwcfg.h"

namespace vorn {

bool DORIDOda::ToolCommand(int32_t id) {
  switch (id) {
    case cmRebuildToolbar:
      if (TToolBarCtrl* tb = maintoolbar()) {
        tb->DestroyWindow();
        tb->uiparent = UILayerHolder();  // as when it was made
        tb->OnCreateParentCtrl();
        OnResize();
        // The step hints were bound to the old buttons: bind them to the new ones.
        hintdev = nullptr;
        drhints_update_ex(&hintdesc, false);
        UpdateStatuses();
      }
      return true;
    case cmFontSmaller:
    case cmFontLarger: {
      // The dialog font always; the editor's font only when it has a size of its own.
      const int32_t step = id == cmFontSmaller ? -1 : 1;
      if (UI_FontResize(step) && editorfontsize != 0) {
        editorfontsize += step;
        if (mainparams) mainparams->editorfontsize = editorfontsize;
      }
      OnSetupEx(false);
      return true;
    }
    case cmRaidCheck:
    case cmRaidLayer: {
      device* dev = getcurdev();
      if (dev && dev_israid(dev) && (dev->raidstate & kRaidToCalculate))
        DevScanDlg(dev, kScanMaskRaid, 0, int64_t(dev->sectorsize) * int64_t(dev->geometry.lbasize),
                   0, nullptr);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace vorn
