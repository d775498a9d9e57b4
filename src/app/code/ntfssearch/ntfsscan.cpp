// The NTFS search state of a device and the NTFS module's scan-log sections.
#include "ntfssearch/ntfsscan.h"

#include <cstring>
#include <memory>

#include "devices/device.h"

namespace vorn {

bool ntfs_prepare_device_to_scan(device* dev, ntfs_scan_info*& state, bool module) {
  if (!dev->ntfsscan) {
    auto s = std::make_unique<ntfs_scan_info>();
    s->dev = dev;
    dev->ntfsscan.attach(std::move(s));
  }
  state = dev->ntfsscan.get();
  state->module = module;
  return true;
}

void clear_ntfs_scan_info(ntfs_scan_info* state) {
  if (state) *state = ntfs_scan_info{};
}

const char* ntfsscan_isloadsection(const char* line) {
  // In this order: "[ntfsscan3.1]" before the shorter names it does not begin with.
  static constexpr const char* kSections[] = {"[ntfsscan3.1]", "[ntfsscan]", "[ntfsscan2]",
                                              "[ntfsscan3]"};
  if (!line) return nullptr;
  for (const char* s : kSections)
    if (std::strncmp(line, s, std::strlen(s)) == 0) return s;
  return nullptr;
}

}  // namespace vorn
