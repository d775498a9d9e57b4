// The step-by-step hints of the main window: which step the user is at (no device, a device,
// a volume, its directory tree, the virtual file system) and the hints of that step.
#include "devices/devids.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_iniwrite.h"
#include "shell/vornmain_params.h"
#include "uwforms/uwcfg.h"

namespace vorn {

int32_t DORIDOda::drhints_step(device* dev, TFrame*& tree) const {
  tree = nullptr;
  if (!dev) return 1;
  if (!curvolman || curvolman->dev != dev) return 2;
  TMDIFrame* layer = GetActiveLayer();
  tree = layer ? layer->getPanelbyId(cmDirTree) : nullptr;
  if (!tree) return 3;
  return curvolman->vfsstate == kVolVirtualFS ? 5 : 4;
}

void DORIDOda::drhints_update_ex(THintSet*, bool force) {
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
}

void DORIDOda::StepHintsIdle(bool) {}
bool DORIDOda::StepHintsEscape() { return false; }
void DORIDOda::StepHintsShow(bool) {}
bool DORIDOda::StepHintsSuspended() const { return false; }
void DORIDOda::SetModMenuText(TMenuControl*, int32_t, uint16_t, const char16_t*) {}

}  // namespace vorn
