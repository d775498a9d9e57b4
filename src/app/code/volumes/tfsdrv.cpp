// The driver base, the driver table, and the opening of a volume on a device-locked worker.
#include "volumes/tfsdrv.h"

#include <cstddef>

#include "devices/devlock.h"
#include "partitions/fsbootrecog.h"
#include "volumes/tvolume.h"

namespace vorn {

std::array<tfsdrv*, kFsDrivers> fsdrivers{};

// Kinds count from 1 and table slots from 0, so kind 1 is slot 0 and kind 7 slot 6. The range
// check comes first, since kind 0 would otherwise give index -1.
tfsdrv* fsdriver(int32_t fs) {
  if (fs < 1 || fs > kFsDrivers) return nullptr;
  return fsdrivers[std::size_t(fs - 1)];
}

namespace {

constexpr int32_t kOpenVolumeWait = 500;  // ms before the progress window shows

// Carries the arguments and the result through the single intptr_t a worker receives. It lives on
// the stack of open_volume_call, so the worker must be done with it before that call returns.
struct volopencall {
  uint32_t reserved = 0;
  const tfsdrv* driver = nullptr;
  device* dev = nullptr;
  void* block = nullptr;
  std::unique_ptr<tvolume> result;
};

// Returns 1 whether or not a volume was opened; failure shows only as a null result.
int32_t fsdrv_volopen_threadfunc(intptr_t arg) {
  auto* c = reinterpret_cast<volopencall*>(arg);
  c->result = c->driver->open_volume(c->dev, c->block);
  return 1;
}

}  // namespace

void volprocs_initialize() {}

bool tfsdrv::initparams_isbootbackup(const void*, const void*) const { return false; }

bool tfsdrv::initparams_thesame(const void*, const void*, bool) const { return false; }

// Ignoring the update means that, for a driver that does not override this, setinitparams_found
// stores no grades or positions.
void tfsdrv::initparams_update(void*, bool, bool, bool, int64_t, uint8_t) const {}

int32_t tfsdrv::getvollabel(device*, const void*, char16_t* buffer, int32_t capacity, uint32_t,
                            bool&, int32_t) const {
  if (buffer && capacity >= 0) buffer[0] = 0;
  return -1;
}

void tfsdrv::setinitparams(std::span<const uint8_t>, void*) const {}

void tfsdrv::setinitparams_found(std::span<const uint8_t> boot, const fsbootrecog& found,
                                 void* block) const {
  // The block is filled first, so that the grades and positions written next are not overwritten.
  // A grade of 0 skips its update, and the position belonging to it is not written.
  setinitparams(boot, block);
  if (found.startgrade) initparams_update(block, false, true, false, found.volstart, found.startgrade);
  if (found.copygrade) initparams_update(block, false, false, true, found.copypos, found.copygrade);
}

bool tfsdrv::setinitparamsex(device*, uint32_t, int64_t, void*) const { return false; }

bool tfsdrv::initparams_testfs(device*, void*, uint8_t&, uint8_t&, int32_t, bool&,
                               TPopStatusRec*) const {
  return false;
}

bool tfsdrv::recognize_boot(std::span<const uint8_t>, uint32_t, fsbootrecog&, bool,
                            int64_t) const {
  return false;
}

bool tfsdrv::boot_candidate(std::span<const uint8_t>) const { return true; }

bool tfsdrv::open_volume_params(TUIObjectCtrl*, bool, device*, void*, uint8_t&, int64_t&,
                                int64_t&) const {
  return false;
}

std::unique_ptr<tvolume> tfsdrv::open_volume(device*, void*) const { return nullptr; }

int32_t tfsdrv::scan_module_id() const { return 0; }

bool tfsdrv::devscan_volume_params(device*, tdevscan_module*, bool, int32_t, bool, void*) const {
  return false;
}

std::unique_ptr<tvolume> tfsdrv::open_volume_call(device* dev, void* block) const {
  volopencall c;
  c.driver = this;
  c.dev = dev;
  c.block = block;
  CallViaThreadLockingDevice(dev, fsdrv_volopen_threadfunc, reinterpret_cast<intptr_t>(&c),
                             kOpenVolumeWait, TPopStatusVar::temp(), 0);
  // The result starts out null, so the caller also gets null if the worker function did not run.
  return std::move(c.result);
}

// Works in the driver's own block, so each call that gets past the check overwrites the parameters
// left there by the one before.
bool tfsdrv::devscan_volume_paramsex(TUIObjectCtrl* owner, device* dev, tdevscan_module* module,
                                     bool nocandidate, int32_t candidate, bool withparams) {
  if (!params) return false;
  if (!devscan_volume_params(dev, module, nocandidate, candidate, withparams, params))
    return false;
  uint8_t scanrange = 0;
  int64_t rangestart = 0, rangeend = 0;
  // withparams also decides whether the user may be asked. The scan range that comes back is
  // dropped; the caller learns only whether the block was completed.
  return open_volume_params(owner, withparams, dev, params, scanrange, rangestart, rangeend);
}

}  // namespace vorn
