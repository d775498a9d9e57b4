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

namespace vorn {

// The identity of a source a recovery reads: a block device (its device number) or an image
// file (the file system and inode that hold it).
struct devsource {
  bool block = false;
  unsigned long long rdev = 0;  // block: the device number
  unsigned long long dev = 0;   // file: the holding file system's device number
  unsigned long long ino = 0;   // file: its inode
};
// The identity of an open descriptor or of a path; false when neither block device nor file.
bool devmount_sourceoffd(int fd, devsource& out);
bool devmount_sourceof(const char* path, devsource& out);

// True when writing below the directory dest (UTF-8; missing levels are allowed: the deepest
// existing ancestor counts) would write onto one of the sources: the file system holding dest
// lies on the same disk as a source block device (the disk itself or any of its partitions),
// directly or through device-mapper, md or loop devices stacked on it, or on a loop device
// whose backing file is a source image. what receives a short reason.
bool devmount_destonsource(const devsource* sources, int count, const char* dest,
                           std::string& what);
// True when every source is an image file and dest (its deepest existing ancestor) lies on a
// file system other than each one's: nothing written there can reach the images.
bool devmount_destonotherfs(const devsource* sources, int count, const char* dest);
// The same for the block device rdev itself: it is a source disk or one of its partitions, or
// it is built on one (device mapper, md, a loop device backed by a source image or by a file
// on a source disk).
bool devmount_blockonsource(const devsource* sources, int count, unsigned long long rdev,
                            std::string& what);

}  // namespace vorn
