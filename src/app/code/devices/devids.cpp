// The registry of open devices by id.
#include "devices/devids.h"

#include <map>

#include "devices/device.h"
#include "foundation/uthreads.h"

namespace vorn {
namespace {

struct Registry {
  PCriticalSection lock = nullptr;
  std::map<int32_t, device*> byid;
  int32_t last = 0;
  Registry() { InitCriticalSection(lock); }
};

Registry& registry() {
  static Registry r;  // lives to the end of the process
  return r;
}

}  // namespace

int32_t dev_getid(const device* dev) { return dev ? dev->devid : 0; }

device* dev_fromid(int32_t id) {
  if (id <= 0) return nullptr;
  Registry& r = registry();
  CriticalSectionLock guard(r.lock);
  auto it = r.byid.find(id);
  return it == r.byid.end() ? nullptr : it->second;
}

bool dev_isopen(const device* dev) {
  if (!dev) return false;
  Registry& r = registry();
  CriticalSectionLock guard(r.lock);
  for (const auto& [id, d] : r.byid)
    if (d == dev) return true;
  return false;
}

void dev_registerid(device* dev) {
  Registry& r = registry();
  CriticalSectionLock guard(r.lock);
  // Ids are not reused (until 2^31 opens), so a stale id of a closed device finds nothing.
  if (r.last == INT32_MAX) r.last = 0;
  do {
    ++r.last;
  } while (r.byid.count(r.last));
  dev->devid = r.last;
  r.byid[r.last] = dev;
}

void dev_unregisterid(device* dev) {
  Registry& r = registry();
  CriticalSectionLock guard(r.lock);
  auto it = r.byid.find(dev->devid);
  if (it != r.byid.end() && it->second == dev) r.byid.erase(it);
  dev->devid = 0;
}

}  // namespace vorn
