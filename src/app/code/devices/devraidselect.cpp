// From the user's choice in the device selection dialog to complete device parameters: a
// single device, a RAID set built in the construction dialog or read from a description file,
// or the device a scan log was made of.
#include "devices/devraidselect.h"

#include <cstring>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devraidinfo.h"

namespace vorn {
namespace {

constexpr uint8_t kRequestRaid = 0x10;       // the "Construct RAID" task is offered / chosen
constexpr uint8_t kRequestCopy = 0x20;       // the "Copy Sectors" task is offered / chosen
constexpr uint8_t kRequestScanFiles = 0x80;  // passed on to the construction dialog
constexpr const char* kSectionRaid = "[RAID]";

devselect_dialogs g_dialogs;

void sethead(DeviceParams& dp, const std::u16string& path) {
  dp.fromfile = 1;
  const size_t n = std::min(path.size(), sizeof dp.headpath / sizeof dp.headpath[0] - 1);
  std::memcpy(dp.headpath, path.data(), n * sizeof(char16_t));
  dp.headpath[n] = 0;
}

}  // namespace

void dev_setselectdialogs(const devselect_dialogs& d) { g_dialogs = d; }

std::shared_ptr<raidscan_params> dev_newcalcparams() {
  return g_dialogs.newcalcparams ? g_dialogs.newcalcparams() : nullptr;
}

bool GetDeviceInitParamsEx(TUIObjectCtrl* owner, DeviceParams& dp, const raidparams* openset,
                           uint8_t& request) {
  if (request == 0) request = kRequestRaid;
  const uint8_t asked = request;
  for (;;) {
    uint8_t req = asked;
    if (!g_dialogs.selectdevice || !g_dialogs.selectdevice(owner, dp, req)) return false;
    if (req & kRequestCopy) {
      // The caller runs the copy; no device was chosen.
      request = kRequestCopy;
      return true;
    }
    raidparams set;
    int32_t showpartitions = 0;
    bool constructed = false;
    if (req & kRequestRaid) {
      // The user chose to construct a set, starting from the open one.
      if (openset) set = *openset;
      if (!g_dialogs.constructraid ||
          !g_dialogs.constructraid(owner, set, uint8_t(asked & kRequestScanFiles), showpartitions))
        continue;
      constructed = true;
    } else if ((asked & kRequestRaid) && dp.init.israidfile) {
      raidparams loaded;
      bool flag = false;
      const std::u16string path = dp.init.path;
      if (raid_loadinfofromHandle(owner, path.c_str(), dp.init.handle(), kSectionRaid, false,
                                  &dp.init, loaded, flag)) {
        close_device_initparams(dp.init);
        const bool scanfiles = (asked & kRequestScanFiles) && loaded.members.size() > 1 &&
                               !loaded.descpath.empty();
        if (scanfiles && (loaded.raidflags & kRaidAutoCalc) && (loaded.raidflags & kRaidCalcScan) &&
            g_dialogs.newcalcparams) {
          // A RAID calculation whose scan follows in the same file.
          loaded.calc = g_dialogs.newcalcparams();
          dp.raid = loaded;
          return true;
        }
        if (scanfiles && (loaded.raidflags & kRaidScanLog)) {
          // A set followed by the scan log the shell reads next.
          loaded.raidflags &= ~kRaidScanLog;
          sethead(dp, loaded.descpath);
          dp.raid = loaded;
          return true;
        }
        set = loaded;  // the dialog edits its own copy; loaded goes with this scope
        if (!g_dialogs.constructraid ||
            !g_dialogs.constructraid(owner, set, uint8_t(asked & kRequestScanFiles),
                                     showpartitions)) {
          raid_doneparams(set);
          continue;
        }
        constructed = true;
      }
    }
    if (!constructed) {
      devinitparams scanned;
      if (dp.init.isinifile &&
          dev_loadfromIniHandle(owner, dp.init.path, dp.init.handle(), scanned)) {
        const std::u16string path = dp.init.path;
        close_device_initparams(dp.init);
        sethead(dp, path);
        dp.init = scanned;
      }
      dp.raid = raidparams{};
      return true;
    }
    // A set of at most one member (and no calculation) is that member.
    if (set.members.size() <= 1 && !(set.raidflags & kRaidAutoCalc)) {
      if (!set.members.empty()) {
        close_device_initparams(dp.init);
        dp.init = set.members[0].params;
      }
      raid_doneparams(set);
      dp.raid = raidparams{};
    } else {
      dp.raid = set;
    }
    dp.init.callertag = showpartitions;
    return true;
  }
}

bool GetRaidParams(TUIObjectCtrl* owner, raidparams& out, const raidparams* start, bool frommenu,
                   int32_t& showpartitions) {
  if (!g_dialogs.constructraid) return false;
  raidparams set;
  if (start) set = *start;
  showpartitions = 0;
  // The dialog edits its own copy: a cancelled run leaves out as it was.
  // Started from the menu, the dialog offers the automatic calculation.
  if (!g_dialogs.constructraid(owner, set, uint8_t(frommenu ? kRequestScanFiles : 0), showpartitions)) {
    raid_doneparams(set);
    return false;
  }
  out = set;
  return true;
}

}  // namespace vorn
