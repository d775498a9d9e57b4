// The NTFS module's file and dump commands of the device scan's FS-fragments view: "Save..."
// (1125) of the fragment list, the $DATA attribute (1143) and the three dumps (1144 to 1146) of
// the marked fragments, through the dialogs the NTFS search installs.
#include <algorithm>

#include "devices/device.h"
#include "ntfssearch/ntfsscan_frags.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfsvmft.h"
#include "scan/devscan.h"
#include "scan/devscanmod.h"
#include "scan/fsblkarr.h"

namespace vorn {

namespace {

constexpr int32_t cmSave = 1125, cmCreateData = 1143, cmDumpPseudo = 1144, cmDumpByPos = 1145,
                  cmDumpByNum = 1146;

// The marked fragments in the order of the mode, with the search's mode flag 0x1 cleared.
mftsortruns selected(ntfs_scan_info& s, int32_t mode) {
  const uint8_t m = s.mode1;
  s.mode1 = 0;
  mftsortruns out = mftruns_getselectedruns(nullptr, s.mftruns, mode);
  s.mode1 = m;
  return out;
}

}  // namespace

intptr_t tntfsscan_module::fragfilecommand(int32_t command, fsblkarr& arr) {
  const ntfs_vmftdialogs& d = ntfs_vmft_dialogs();
  if (!info || !statistics || !ctx) return 0;
  mftsecruns& list = info->mftruns;
  device* dev = ctx->dev;
  volparams v;
  const bool hasstart = arr.volstart >= 0 && getvparams(arr.volstart, v) != -1;
  intptr_t result = 0;
  switch (command) {
    case cmSave:
      if (!hasstart || !d.savemftruns) return 0;
      mftruns_getselsortruns(list, arr);  // the view's marks into the list
      d.savemftruns(nullptr, dev, list, &v, v.start, std::max(v.size, v.sizeall));
      return 0;
    case cmCreateData:
      if (!hasstart || !d.createmftrunlist) return 0;
      mftruns_getselsortruns(list, arr);
      d.createmftrunlist(nullptr, v, v.start, list, selected(*info, 0));
      return 0;
    case cmDumpPseudo:
    case cmDumpByPos:
      if (!d.createraid) return 0;
      mftruns_getselsortruns(list, arr);
      d.createraid(nullptr, dev, list, selected(*info, kSortByOfs), command == cmDumpPseudo, false);
      return 0;
    case cmDumpByNum: {
      if (!d.createraid) return 0;
      // Record numbers taken twice are unmarked first.
      const mftsortruns rows = mftruns_getselsortruns(list, arr);
      if (!rows.empty()) {
        mftruns_unmarknumbers(rows, list, true, false);
        mftruns_tofsblockselection(list, *statistics);
        result = kFsCmdChanged;
      }
      d.createraid(nullptr, dev, list, selected(*info, 0), false, true);
      return result;
    }
    default:
      return 0;
  }
}

}  // namespace vorn
