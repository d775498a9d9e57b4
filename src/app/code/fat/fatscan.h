// The FAT search state of a device and the test of its scan-log section (which the device layer
// uses to recognise logs of the older FAT search). So far the state holds only its device and
// whether it scans; the search fills it.
#pragma once

namespace vorn {

struct device;

struct fat_scan_info {
  device* dev = nullptr;
  bool scanning = false;  // prepared with a read buffer, for a scan
};

// Creates the device's FAT search state on first use (linked from the device record, which
// destroys it when the device closes) and readies it; state receives it. keepbuffer: prepared
// for scanning. True.
bool fat_prepare_device_to_scan(device* dev, fat_scan_info*& state, bool keepbuffer);
// Empties the state; the state itself stays.
void clear_fat_scan_info(fat_scan_info* state);
// "[fatscan]" when the line begins with it (case-sensitive), else nil.
const char* fatscan_isloadsection(const char* line);

}  // namespace vorn
