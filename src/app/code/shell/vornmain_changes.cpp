// The Drive menu's commands on the modification journal of the current device: load a change or
// rollback file, dump the changes, undo and redo, reset and apply. Pending editor edits are
// written into the journal first.
#include "devices/devapply.h"
#include "devices/device.h"
#include "devices/devmod.h"
#include "devices/devmodfile.h"
#include "devices/devtitle.h"
#include "foundation/dlgstr.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"

namespace vorn {

namespace {

constexpr uint16_t kStrDumpCaption = 1519;  // "Dump Changes to File"
constexpr int32_t kOwnerFromFile = 1024;    // the journal owner of changes loaded from a file

}  // namespace

bool DORIDOda::ChangesCommand(int32_t id) {
  if (id < cmLoadChanges || id > cmDumpChanges) return false;
  device* dev = getcurdev();
  if (!dev) return true;
  if (!_OnBeforeCommand(dev, id)) return true;
  FlushTempBuffers(this, dev);
  switch (id) {
    case cmLoadChanges:
      diskserv_loadmodified(dev, this, kOwnerFromFile);
      break;
    case cmDumpChanges:
      diskserv_modbackup(dev, this, TextArg::id(kStrDumpCaption), false, nullptr, true, 0, 0);
      break;
    case cmUndoChanges:
    case cmRedoChanges:
      devmod_rollrecntactions(dev, id == cmUndoChanges);
      break;
    case cmResetChanges:
      devmod_resetchangesconfirmed(this, dev, true);
      break;
    case cmApplyChanges:
      if (devmod_modified(dev)) dev_applyconfirmed(this, dev);
      break;
    default:
      break;
  }
  _OnAfterCommand(dev, id);
  UpdateStatuses();
  return true;
}

}  // namespace vorn
