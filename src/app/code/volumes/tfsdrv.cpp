// The driver base and the opening of a volume on a device-locked worker.
#include "volumes/tfsdrv.h"

#include "devices/devlock.h"
#include "volumes/tvolume.h"

namespace vorn {
namespace {

constexpr int32_t kOpenVolumeWait = 500;  // ms before the progress window shows

struct volopencall {
  uint32_t reserved = 0;
  tfsdrv* driver = nullptr;
  device* dev = nullptr;
  fsinitparams* params = nullptr;
  std::unique_ptr<tvolume> result;
};

int32_t fsdrv_volopen_threadfunc(intptr_t arg) {
  auto* c = reinterpret_cast<volopencall*>(arg);
  c->result = c->driver->open_volume(c->dev, c->params);
  return 1;
}

}  // namespace

void volprocs_initialize() {}

bool tfsdrv::initparams_isbootbackup(const fsinitparams*) { return false; }

bool tfsdrv::initparams_thesame(const fsinitparams*, const fsinitparams*, bool) { return false; }

void tfsdrv::initparams_update(fsinitparams*, bool, bool, bool, int64_t, uint8_t) {}

int tfsdrv::getvollabel(device*, const fsinitparams*, char16_t* label, int capacity, uint32_t,
                        bool& aborted, int32_t) {
  aborted = false;
  if (label && capacity > 0) label[0] = 0;
  return -1;
}

void tfsdrv::setinitparams(std::span<const uint8_t>, fsinitparams*) {}

bool tfsdrv::setinitparamsex(device*, uint32_t, int64_t, fsinitparams*) { return false; }

uint8_t tfsdrv::initparams_testfs(device*, fsinitparams*, bool, bool, fsinitparams*, uint32_t,
                                  bool& aborted, int32_t) {
  aborted = false;
  return 0;
}

bool tfsdrv::recognize_boot(std::span<const uint8_t>, uint32_t, fsbootrecog&, bool, int64_t) {
  return false;
}

bool tfsdrv::open_volume_params(TWindow*, bool, device*, fsinitparams*, uint8_t&) {
  return false;
}

std::unique_ptr<tvolume> tfsdrv::open_volume(device*, fsinitparams*) { return nullptr; }

int32_t tfsdrv::scan_module_id() const { return 0; }

bool tfsdrv::devscan_volume_params(device*, tdevscan_module*, bool, int32_t, bool,
                                   fsinitparams*) {
  return false;
}

std::unique_ptr<tvolume> tfsdrv::open_volume_call(device* dev, fsinitparams* p) {
  volopencall c;
  c.driver = this;
  c.dev = dev;
  c.params = p;
  CallViaThreadLockingDevice(dev, fsdrv_volopen_threadfunc, reinterpret_cast<intptr_t>(&c),
                             kOpenVolumeWait, TPopStatusVar::temp(), 0);
  return std::move(c.result);
}

bool tfsdrv::devscan_volume_paramsex(TWindow* owner, device* dev, tdevscan_module* module,
                                     bool nocandidate, int32_t candidate, bool withparams) {
  if (!params) return false;
  if (!devscan_volume_params(dev, module, nocandidate, candidate, withparams, params))
    return false;
  uint8_t changed = 0;
  return open_volume_params(owner, withparams, dev, params, changed);
}

}  // namespace vorn
