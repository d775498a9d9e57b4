// Device enumeration: the disks of the machine, kept in one table for the whole run. An
// entry's position is its list index (the `devindex` of a disk of device class 0): entries are
// never removed or moved, a disk that disappears stays in its place marked absent, and a node
// that reappears under the same path gets its old index back.
//
// Disks are found in sysfs (`<sys>/class/block`: whole disks and partitions, loop, md, dm and
// optical drives; RAM disks and empty nodes are skipped); each node path is `<dev>/<DEVNAME>`.
// Identity texts come from sysfs too: the first USB ancestor of the disk's device (vendor and
// product ids, manufacturer, product, serial, release), else the disk's SCSI or NVMe device.
// Both roots can be moved for tests. The table is locked, so any thread may ask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/devparams.h"

namespace vorn {

constexpr int32_t kDevsEnumMax = 2048;   // entries of the table
constexpr int kDevEnhTitleMax = 511;     // characters of an enhanced title
constexpr int kDevLongTitleCompare = 255;  // characters of a long title that order the list

// Where sysfs and the device nodes are ("/sys" and "/dev" unless a test moved them).
void devsenum_setroots(const std::string& sysroot, const std::string& devroot);
// Empties the table (tests only: list indexes are meant to live as long as the program).
void devsenum_reset();

// Refreshes the table and lists the present entries in natural order of their long titles,
// at most 2,048; def is the first listed index, -1 when none. The number listed.
int devsenum_get_devices(std::vector<int32_t>& list, int32_t& def);
// Refresh: every entry becomes absent, then each node found is added (or found again).
void devs_getdevices();

// Titles (UTF-16 into out with room for max characters and a terminator; the length). The long
// title is the node path (with the mapper name of a dm device), the short one the node name
// (the mapper name); empty for an entry the latest refresh did not find.
int devs_getdevicetitle(int32_t index, char16_t* out, int max, bool longtitle);
// Natural-order comparison of title with the entry's long title; negative when title is first.
int devs_comparetitle(const char16_t* title, int32_t index);
// max > 0: copies the stored title (at most max characters) and returns its length. max 0:
// stores text (at most 511 characters; nil empties it) and returns 0. Outside the table 0 and,
// for max > 0, an empty text.
int devs_getsetdevenhtitle(int32_t index, char16_t* text, int max);
// The enhanced suffix of a title: always empty.
int devs_enhdevtitle(int32_t index, char16_t* out);
// With ident the node path, else nothing; the length.
int devs_enhdevtitledescr(int32_t index, char16_t* out, bool ident, int max);
// The disk's size in bytes as sysfs gives it when the list was refreshed (known even for a disk
// that cannot be opened); 0 when unknown.
uint64_t devs_devicebytes(int32_t index);
// The node path as UTF-8 (room for max bytes and a terminator); false (and an empty text) for
// an index outside the table.
bool devs_getdevicepath8(int32_t index, char* out, int max);
// True for an optical drive (an sr node of SCSI type 5).
bool devs_deviceiscdrom(int32_t index);
// The entry whose path equals path; -1 when none.
int32_t FindDeviceByDevicePath(const char16_t* path);
// Adds a node path (or marks its entry present again): its index, -1 when the table is full.
int32_t posix_AddDevice(const char16_t* path);

// USB identity of the disk behind a node (its partition's disk for a partition node): model
// (vendor name, blank, product name; missing names as "%04hx" ids), release as "%l.%l" of the
// two bytes of bcdDevice, serial (at most 20 characters). ids: vendor id in the low 16 bits,
// product id in the high ones. True when the disk sits behind a USB device.
bool devs_USBGetDeviceStringsEx(const char* nodepath, char* model, int modelmax, char* revision,
                                int revisionmax, char* serial, int serialmax, uint32_t& ids);
bool devs_USBGetDeviceStrings(const char* nodepath, ExDrvParams& x);
// Fills the extended drive parameters of the node open as fd: the identity texts (USB, else
// the SCSI or NVMe device), whether ATA pass-through may be tried, and for a block device its
// sizes (`BLKGETSIZE64`, `BLKSSZGET`, `BLKPBSZGET`). What cannot be read stays zero.
void linux_GetExDrvParams(const char* nodepath, int fd, ExDrvParams& x);

}  // namespace vorn
