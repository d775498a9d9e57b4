// The Drive menu's commands on the current device: on its modification journal load a change or
// rollback file, dump the changes (to a file, or in expert mode as a virtual RAID), undo and
// redo, reset and apply, with pending editor edits written into the journal first; the device's
// I/O parameters and, in expert mode, the recording of its reads into a file.
#include "devices/devapply.h"
#include "devices/device.h"
#include "devices/devmod.h"
#include "devices/devmodfile.h"
#include "devices/devioparams_ui.h"
#include "devices/devtitle.h"
#include "foundation/dlgstr.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"

namespace vorn {

namespace {

constexpr uint16_t kStrDumpCaption = 1519;  // "Dump Changes to File"
constexpr int32_t kOwnerFromFile = 1024;    // the journal owner of changes loaded from a file
// The owners a virtual-RAID dump takes: every change of the journal.
constexpr uint32_t kDumpOwnersFirst = 1, kDumpOwnersLast = 0x10000000;
constexpr const char16_t* kDumpRaidCaption = u"Dump to Virtual RAID";

}  // namespace

bool DORIDOda::ChangesCommand(int32_t id) {
  if ((id < cmLoadChanges || id > cmDumpIo) && id != cmIoParams) return false;
  device* dev = getcurdev();
  if (!dev) return true;
  if (!_OnBeforeCommand(dev, id)) return true;
  const uint32_t before = dev->modcounter;
  // The journal's commands take the editors' pending edits first.
  if (id != cmIoParams && id != cmDumpIo) FlushTempBuffers(this, dev);
  switch (id) {
    case cmIoParams:
      dev_ioparamsdlg(this, dev);
      break;
    case cmDumpRaid:
      createdumpraid_modowner(dev, this, kDumpRaidCaption, false, kDumpOwnersFirst,
                              kDumpOwnersLast);
      break;
    case cmDumpIo:
      device_dumpstartdlg(this, dev, nullptr);
      break;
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
  // An open volume on the device shows what the journal now makes of it.
  if ((id == cmUndoChanges || id == cmRedoChanges || id == cmResetChanges ||
       id == cmLoadChanges) &&
      dev->modcounter != before && curvolman && curvolman->dev == dev)
    curvolman->HandleCommand(this, nullptr, cmNtfsJournalChanged, 0);
  UpdateStatuses();
  return true;
}

}  // namespace vorn
