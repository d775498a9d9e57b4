// The NTFS search state of a device and the test of its scan-log sections (which the device
// layer uses to recognise logs of the older NTFS search). So far the state holds only its
// device and its mode; the search fills it.
#pragma once

namespace vorn {

struct device;

struct ntfs_scan_info {
  device* dev = nullptr;
  bool module = false;  // prepared for the device scan's module, else for the standalone search
};

// Creates or readies the device's NTFS search state (linked from the device record, which
// destroys it when the device closes); state receives it. True.
bool ntfs_prepare_device_to_scan(device* dev, ntfs_scan_info*& state, bool module);
// Empties the state; the state itself stays.
void clear_ntfs_scan_info(ntfs_scan_info* state);
// The section name the line begins with (case-sensitive): "[ntfsscan3.1]", or the older
// "[ntfsscan]", "[ntfsscan2]", "[ntfsscan3]"; else nil.
const char* ntfsscan_isloadsection(const char* line);

}  // namespace vorn
