// Whether devices share storage. Identity is the file's device number and inode, or a block
// node's device number; a partition node lies inside its disk's node (found through sysfs).
#pragma once

#include <cstdint>

namespace vorn {

struct device;
struct devinitparams;

// True when a and b name the same storage. nesting becomes 1 when b is a partition of disk a,
// -1 when a is a partition of disk b; flag is always false.
bool devinitparams_thesame(const devinitparams& a, const devinitparams& b, int32_t& nesting,
                           bool& flag);
// True when a member of RAID device r is or overlaps d (or, when given, the parameters p).
bool raid_devintersects(const device* r, const device* d, const devinitparams* p, bool& flag);
// True when a and b share storage; same when they are one device (not for a RAID set and a
// member, nor a disk and its partition).
bool devs_intersects(const device* a, const device* b, bool& same, bool& flag);
// The sysfs root the partition test reads (tests point it at a fake tree).
void dev_setsysfsroot(const char* root);

}  // namespace vorn
