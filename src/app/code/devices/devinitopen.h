// Opening and measuring the device or image file that a `devinitparams` names, and releasing
// what an opened record holds. Devices are opened read-only; a descriptor is made writable
// only when a write is about to happen.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/devparams.h"

namespace vorn {

class TImageReader;

// The file dialogs' filters: raw images (what a copy writes), and every kind of image with the
// RAID descriptions and logs that open as devices.
constexpr const char16_t kRawImageFilter[] = u"*.bin;*.ima;*.img;*.raw;*.dd;*.iso";
constexpr const char16_t kDeviceImageFilter[] =
    u"*.bin;*.ima;*.img;*.raw;*.dd;*.iso;*.vhd;*.vhdx;*.vmdk;*.ini;*.log";

// Fills p from the device node or image file at path: opens it read-only (`O_CLOEXEC`), accepts
// only block devices and regular files, measures size and sector size (`BLKGETSIZE64`,
// `BLKSSZGET`; 512 for files, the last partial sector counted with its `tailbytes`), sets the
// kind flags, the default I/O settings and the shared open state. imagetype -1 chooses by
// extension.
// With an owner a file that cannot be opened is reported ("Error reading file").
bool get_imagedevice_params(TUIObjectCtrl* owner, devinitparams& p, const char16_t* path,
                            int32_t devclass, int32_t imagetype);
// A disk of the device list, by its list index: opened by the node path the enumeration keeps,
// with the extended drive parameters read and the list's title of the disk refreshed.
struct devlistindex {
  int32_t index;
};
bool get_imagedevice_params(TUIObjectCtrl* owner, devinitparams& p, devlistindex index,
                            int32_t devclass);
// Drops this copy's reference to the open state; the last reference releases the image reader
// and closes the descriptor. Afterwards the copy holds no descriptor and no reader.
void close_device_initparams(devinitparams& p);
// Gives p a new open state of its own that holds an in-memory or test reader, no descriptor.
void devinit_attachreader(devinitparams& p, std::unique_ptr<TImageReader> reader);
// Makes the shared descriptor writable (`O_RDWR|O_EXCL`, checked to be the same file), once,
// right before the first write; every copy sharing the handle sees it. 0 or an errno value.
[[nodiscard]] int32_t devinit_openforwrite(devinitparams& p);

}  // namespace vorn
