// Applying the journal to the device, and the extent locks around every write to a device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

struct device;
class TUIObjectCtrl;

// The extents a write will touch. Locking checks that the system does not use any of their
// devices (mounted, held by another driver, backing a loop device).
struct devextent {
  device* dev = nullptr;
  int64_t offset = 0;
  int64_t bytes = 0;
};
struct devextents {
  std::vector<devextent> list;
  std::string refusal;  // the path and reason of a refused lock
};
void dev_preparelockextents(devextents& list);
// Offers a byte extent of the device for locking (for a RAID set, its members).
bool dev_lvi_addextent(devextents& list, device* dev, int64_t bytes, int64_t offset);
// False (with the reason in the list) when a device of the list is in use by the system.
bool dev_lvi_lockextents(devextents& list, bool flag);
bool dev_lockextent_ex(device* dev, int64_t bytes, int64_t offset, std::string& refusal);
bool dev_lockextent_(device* dev, int64_t bytes, int64_t offset);
bool dev_unlockextents(device* dev, devextents& list, bool flag);
// The message that a lock was refused (with the path and reason).
void dev_lockrefused_msg(TUIObjectCtrl* parent, const std::string& refusal);

// Writes every pending change to the device: a rollback file first when asked, the extent locks,
// a check pass (when two or more blocks are modified or a block exceeds one read), then each
// block written and read back from the device itself. True when every change was written and
// verified; notfinished: changes are still unapplied after writing began, or nothing was written
// because of a failure.
bool dev_applymodified(device* dev, TUIObjectCtrl* parent, bool saverollback, bool& notfinished);
// Asks 1560 first: 0 when applied; 2 when the apply ended with changes still unapplied; otherwise
// the answer of the question.
int32_t dev_applyconfirmed(TUIObjectCtrl* parent, device* dev);

}  // namespace vorn
