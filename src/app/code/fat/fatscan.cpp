// The FAT search state of a device and the FAT module's scan-log section.
#include "fat/fatscan.h"

#include <cstring>
#include <memory>

#include "devices/device.h"

namespace vorn {

bool fat_prepare_device_to_scan(device* dev, fat_scan_info*& state, bool keepbuffer) {
  if (!dev->fatscan) {
    auto s = std::make_unique<fat_scan_info>();
    s->dev = dev;
    dev->fatscan.attach(std::move(s));
  }
  state = dev->fatscan.get();
  state->scanning = keepbuffer;
  return true;
}

void clear_fat_scan_info(fat_scan_info* state) {
  if (state) state->scanning = false;
}

const char* fatscan_isloadsection(const char* line) {
  static constexpr const char kSection[] = "[fatscan]";
  return line && std::strncmp(line, kSection, sizeof kSection - 1) == 0 ? kSection : nullptr;
}

}  // namespace vorn
