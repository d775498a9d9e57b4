// The step-by-step hints of the main window: which step the user is at (no device, a device,
// a volume, its directory tree, the virtual file system) and the hints of that step, bound to
// toolbar buttons and panels.
#include "devices/device.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_iniwrite.h"
#include "shell/vornmain_params.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/uwcfg.h"

namespace vorn {

int32_t hints_addTB(THintSet* set, TToolBarCtrl* toolbar, int32_t command, uint16_t text) {
  if (!toolbar) return -1;
  for (int32_t i = 0; i < toolbar->count && i < int32_t(kHintToolButton); ++i)
    if (toolbar->descs[size_t(i)].command == command)
      return hints_add(set, toolbar, kHintToolButton | uint32_t(i), TextArg::id(text));
  return -1;
}

int32_t DORIDOda::drhints_step(device* dev, TFrame*& tree) const {
  tree = nullptr;
  if (!dev) return 1;
  if (!curvolman || curvolman->dev != dev) return 2;
  TMDIFrame* layer = GetActiveLayer();
  tree = layer ? layer->getPanelbyId(cmDirTree) : nullptr;
  if (!tree) return 3;
  return curvolman->vfsstate == kVolVirtualFS ? 5 : 4;
}

void DORIDOda::drhints_update_ex(THintSet* set, bool force) {
  if (force) hintstage = -1;
  if (hints.on && mainparams && hints.step != mainparams->savedstephints) ini_update();
  if (!hints.on || !hints.step) {
    if (hintstage != 0) {
      hintstage = 0;
      hintdev = nullptr;
      SetPopupHints(nullptr);
    }
    return;
  }
  device* dev = getcurdev();
  if (dev != hintdev) {
    hintstage = -1;
    hintdev = dev;
  }
  TFrame* tree = nullptr;
  const int32_t step = drhints_step(dev, tree);
  if (step == hintstage && (step < 4 || tree == hintpanel)) return;
  hintstage = step;
  hintpanel = tree;

  TToolBarCtrl* tb = maintoolbar();
  if (tb) tb->UpdateToolTips();
  SetPopupHints(nullptr);  // a bound set is let go before it is filled again
  hints_initex(set, this, &hints, false, true);
  // Without a toolbar the virtual-file-system hint goes to the tree panel.
  auto addVfs = [&](uint16_t text) {
    if (hints_addTB(set, tb, cmVirtualFs, text) < 0 && tree)
      hints_add(set, tree, 0, TextArg::id(text));
  };
  switch (step) {
    case 1:
      hints_addTB(set, tb, cmSelectDevice, 3710);
      break;
    case 2:
      if (dev_israid(dev) && (dev->raidstate & kRaidToCalculate))
        hints_addTB(set, tb, cmFullScan, 3711);
      else
        hints_addTB(set, tb, cmPartitions, 3712);
      break;
    case 3:
      hints_addTB(set, tb, cmDirTree, 3714);
      break;
    case 4:
      hints_add(set, tree, 0, TextArg::id(3720));
      addVfs(3721);
      hints_addTB(set, tb, cmRecover, 3723);
      break;
    case 5:
      if (!dev->devscan) hints_addTB(set, tb, cmPartitions, 3713);
      addVfs(3722);
      hints_addTB(set, tb, cmSearchPanel, 3724);
      hints_addTB(set, tb, cmRecover, 3723);
      break;
  }
  // While a command runs its hint waits; the setting 2 starts the hints collapsed.
  if (curcmd != 0) {
    set->remembered = set->current;
    set->current = -1;
  }
  if (hints.step == 2)
    set->collapsed = true;
  else if (force)
    set->collapsed = false;
  SetPopupHints(set);
}

void DORIDOda::StepHintsIdle(bool modal) {
  if (!stephints) return;
  if (modal)
    hints_suspend(stephints);
  else
    hints_onidle(stephints);
}

bool DORIDOda::StepHintsEscape() {
  if (!stephints || stephints->collapsed || stephints->current < 0) return false;
  hints_activate(stephints, -2);
  return true;
}

void DORIDOda::StepHintsShow(bool show) {
  if (stephints) hints_show(stephints, show);
}

bool DORIDOda::StepHintsSuspended() const { return stephints && stephints->collapsed; }

void DORIDOda::SetModMenuText(TMenuControl* menu, int32_t command, uint16_t textid,
                              const char16_t* suffix) {
  SetMenuItemTxtEx(menu, command, TextArg::id(textid), suffix && *suffix ? suffix : nullptr);
}

}  // namespace vorn
