// The journal's blocks of an owner range dumped into files with RAID descriptions that lay them
// over the device (raidnull.ini, raiddev.ini).
#include <vector>

#include "devices/devdump.h"
#include "devices/device.h"
#include "devices/devmod.h"
#include "devices/devmodfile.h"
#include "foundation/driverex_progress.h"
#include "foundation/uihooks.h"

namespace vorn {
namespace {

// Collects journal blocks as a list, asks for a folder, then feeds the blocks in list order to one
// createdumpraid_ctx as byte runs. That context carries the state from init through the runs and
// the last run to the finishing call. A stop or failure after init is reported in a single message
// at the end.
constexpr uint16_t kStrDumpAborted = 3696, kStrDumpDataError = 3697, kStrDumpInfoError = 3698;
constexpr uint32_t kIconError = 2;

}  // namespace

// True means the dump was started, even if it was then cancelled or failed; false means it never
// got that far.
bool createdumpraid_modowner(device* dev, TUIObjectCtrl* parent, const char16_t* caption,
                             bool modifiedonly, uint32_t lowest, uint32_t highest) {
  if (!dev || dev->sectorsize == 0) return false;
  int32_t modcount = 0;
  bool refused = false;
  // Answering No to the missing-data question yields an empty list, so it ends like having nothing
  // to dump.
  const std::vector<modindex> list =
      devmod_modindexes(dev, parent, modcount, modifiedonly, lowest, highest, false, refused);
  if (list.empty()) return false;
  std::u16string folder;
  const devmod_ui& ui = devmod_getui();
  if (!ui.folderdialog || !ui.folderdialog(parent, folder, TextArg(caption))) return false;
  // Per-run files; the current view (pending changes included) is what is dumped.
  createdumpraid_ctx ctx;
  if (!createdumpraid_init(ctx, folder.c_str(), dev, false, false, false, true, nullptr, nullptr))
    return false;
  TPopStatusRec* progress = _PopStatusInitialize(TextArg(caption), nullptr);
  if (progress) popstatus_cancelenable(progress);
  // 64-bit, so the byte products below don't overflow at 32 bits: sector 8388608 * 512 is already
  // 4294967296.
  const int64_t ss = dev->sectorsize;
  bool aborted = false, completed = false;
  for (size_t i = 0; i < list.size(); i++) {
    if (devpopstatus_getbreak(dev, progress)) {
      aborted = true;
      break;
    }
    const modindex& m = list[i];
    if (!createdumpraid_addrun(ctx, int64_t(m.start) * ss, int64_t(m.count) * ss)) break;
    if (progress) PopStatusStr(progress, kKeepText, nullptr, int32_t((i + 1) * 100 / list.size()));
    // Becomes true only after the last block, so any break leaves it false.
    completed = i + 1 == list.size();
  }
  if (completed) completed = createdumpraid_addlastrun(ctx);
  if (progress) PopStatusClear(progress);
  uint16_t text = 0;
  // Tested first because a cancel also leaves completed false; the finishing call runs only after
  // a complete dump.
  if (aborted) text = kStrDumpAborted;
  else if (!completed) text = kStrDumpDataError;
  else if (!createdumpraid_done(ctx, "[RAID]")) text = kStrDumpInfoError;
  if (text) devmod_message(parent, text, nullptr, nullptr, kMbOk | kIconError);
  return true;
}

}  // namespace vorn
