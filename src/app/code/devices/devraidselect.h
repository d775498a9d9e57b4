// The entry point that turns the user's choice in the device selection dialog into complete
// device parameters: a single device, a RAID set (constructed, or read from a description file
// or a VMDK descriptor), or the device a scan log was made of.
#pragma once

#include <cstdint>
#include <memory>

namespace vorn {

class TUIObjectCtrl;
struct DeviceParams;
struct raidparams;
struct raidscan_params;

// The dialogs and records of higher layers that the flow uses, installed by them: the device
// selection dialog (fills the parameters and the request byte; false when cancelled), the RAID
// construction dialog (edits the set; showpartitions receives the "Show partitions" choice;
// false when cancelled) and a fresh, zeroed RAID-calculation record. A missing dialog counts
// as cancelled.
struct devselect_dialogs {
  bool (*selectdevice)(TUIObjectCtrl* owner, DeviceParams& p, uint8_t& request) = nullptr;
  bool (*constructraid)(TUIObjectCtrl* owner, raidparams& r, uint8_t request,
                        int32_t& showpartitions) = nullptr;
  std::shared_ptr<raidscan_params> (*newcalcparams)() = nullptr;
};
void dev_setselectdialogs(const devselect_dialogs& dialogs);
// A fresh, zeroed RAID-calculation record from the installed slot; nil when none is installed.
std::shared_ptr<raidscan_params> dev_newcalcparams();

// Runs the selection (and, when chosen or when the file holds a RAID description, the
// construction dialog) until the user settles or cancels the selection. request: 0x10 offers
// "Construct RAID" (0 counts as 0x10), 0x20 offers "Copy Sectors", 0x80 goes to the
// construction dialog. false only when the device selection was cancelled. When the user chose
// the sector copy, request becomes 0x20 and dp is left without parameters. openset is the open
// RAID set the construction starts from.
bool GetDeviceInitParamsEx(TUIObjectCtrl* owner, DeviceParams& dp, const raidparams* openset,
                           uint8_t& request);
// The construction dialog on its own, starting from start (none: an empty set); frommenu tells
// that the user asked for it from the menu (the automatic calculation is then offered). true with the set in out and the "Show partitions"
// choice in showpartitions; false when cancelled or when no dialog is installed.
bool GetRaidParams(TUIObjectCtrl* owner, raidparams& out, const raidparams* start, bool frommenu,
                   int32_t& showpartitions);

}  // namespace vorn
