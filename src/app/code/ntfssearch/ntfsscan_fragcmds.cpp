// The NTFS module's commands of the device scan's FS-fragments view: the menu's file items, the
// unmark commands over the marked fragments, and the way back to the MFT fragments ("Load...").
#include <algorithm>

#include "ntfs/ntfsvol.h"
#include "ntfssearch/ntfsscan_task.h"
#include "scan/fsblkarr.h"

namespace vorn {

namespace {

constexpr int32_t cmMenuOpened = 1124, cmSave = 1125, cmLoad = 1126, cmUnmarkDup = 1135,
                  cmUnmarkInter = 1136, cmUnmarkBase = 1137, cmCreateData = 1143,
                  cmDumpByNum = 1146;

}  // namespace

mftsortruns mftruns_getselsortruns(mftsecruns& list, const fsblkarr& arr) {
  mftsortruns out;
  if (!arr.stats) return out;
  mftruns_applyfsblockselection(list, *arr.stats, nullptr);
  // A block may stand in several rows (a group and its start records): listed once, at its
  // first row.
  std::vector<uint8_t> seen(list.runs.size(), 0);
  for (int32_t row = 0; row < arr.rowcount(); row++) {
    bool marked = false;
    const int64_t b = clustyps_fsblkindx(arr, row, nullptr, nullptr, &marked);
    if (!marked || b < 0 || b >= list.count() || seen[size_t(b)]) continue;
    seen[size_t(b)] = 1;
    out.push_back(int32_t(b));
  }
  return out;
}

intptr_t tntfsscan_module::clustypdlg_oncommand(int32_t command, intptr_t arg1, intptr_t arg2) {
  if (command < cmMenuOpened || command > cmDumpByNum || !info || !statistics) return 0;
  if (command == cmMenuOpened) return kFsCmdEnableSave | kFsCmdEnableLoad;
  // The dialog's own commands carry the dialog and its array.
  (void)arg1;
  fsblkarr* a = reinterpret_cast<fsblkarr*>(arg2);
  if (!a || a->stats != statistics.get()) return 0;
  mftsecruns& list = info->mftruns;
  switch (command) {
    case cmLoad:
      return kFsCmdClose;
    case cmUnmarkDup:
    case cmUnmarkInter: {
      const mftsortruns s = mftruns_getselsortruns(list, *a);
      if (s.empty()) return 0;
      mftruns_unmarknumbers(s, list, true, command == cmUnmarkDup);
      mftruns_tofsblockselection(list, *statistics);
      return kFsCmdChanged;
    }
    case cmUnmarkBase: {
      const auto* vol = dynamic_cast<const tntfs_volume*>(a->volume);
      if (!vol) return 0;
      mftruns_applyfsblockselection(list, *statistics, nullptr);
      unselectmftdataruns(list, *vol, false, 0, 0, nullptr);
      mftruns_tofsblockselection(list, *statistics);
      return kFsCmdChanged;
    }
    default:
      break;
  }
  if (command == cmSave || command >= cmCreateData) return fragfilecommand(command, *a);
  return 0;
}

}  // namespace vorn
