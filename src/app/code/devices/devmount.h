// Whether the system uses a device: a block device (or one of its partitions) that is mounted
// or held by another driver (device mapper, md, a loop), or an image file that backs a loop
// device. Writes to such a target are refused. The places read are injectable for tests.
#pragma once

#include <string>

namespace vorn {

struct devmount_roots {
  std::string mountinfo = "/proc/self/mountinfo";
  std::string sysdevblock = "/sys/dev/block";  // "MAJ:MIN" links to the device's folder
  std::string sysblock = "/sys/block";         // the disks (loop backing files)
};
void devmount_setroots(const devmount_roots& roots);
void devmount_resetroots();

// True when the file or device at path (UTF-8) is in use by the system; what receives a short
// reason ("mounted at /x", "held by dm-0", "backs loop0").
bool devmount_inuse(const char* path, std::string& what);

}  // namespace vorn
