// The device record: open, close, aligned I/O buffers, CHS conversions.
#include "devices/device.h"

#include <algorithm>
#include <cstring>

#include "devices/devcfg.h"
#include "devices/devdblbuf.h"
#include "devices/devids.h"
#include "devices/devinitopen.h"
#include "devices/devioerr_dlg.h"
#include "devices/devio.h"
#include "foundation/sysfunc.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

void clearbadrange(iosets& s) {
  s.badlow = s.badstart = s.badend = 0;
}

}  // namespace

bool devinitparams_israid(const DeviceParams& p) { return p.raid.members.size() > 1; }
bool dev_israid(const device* dev) { return devinitparams_israid(dev->params); }

[[gnu::hot]]
void dev_cachechanged(device* dev) {
  dev->cachechange = dev->cachechange + 1 == 0xFFFFFFFFu ? 1 : dev->cachechange + 1;
}

void* memallocio(void*& alloc, size_t size) {
  alloc = mem::malloc(size + 4096);
  if (!alloc) return nullptr;
  uintptr_t a = reinterpret_cast<uintptr_t>(alloc);
  return reinterpret_cast<void*>((a + 4095) & ~uintptr_t(4095));
}

void memfreeio(void*& alloc, void*& aligned) {
  mem::mfree(alloc);
  aligned = nullptr;
}

void dev_initializevars(device* dev) {
  dev->dlgfinished = BasicEventCreate(true, true);
  dev->dlgresultevent = BasicEventCreate(true, false);
  InitCriticalSection(dev->dlglock);
  InitCriticalSection(dev->cachelock);
  InitCriticalSection(dev->joblock);
  MsgEventCreate(dev->unlockevent, false, true);
  MsgEventCreate(dev->jobdoneevent, false, false);
  dev->jobevent = BasicEventCreate(false, false);
  dev->threadrun = 1;
  ThreadParamsReset(dev->iothread);
}

device* open_device(const devinitparams* init, raidparams* raid) {
  if (init) {
    if (init->lbasize == 0 || init->bps == 0) return nullptr;
  } else if (!raid || raid->lbasize == 0 || raid->raidbps == 0 || raid->members.empty()) {
    return nullptr;
  }
  device* dev = new device;  // released by _close_device
  DeviceParams& p = dev->params;
  if (init) {
    p.init = *init;  // the device's own reference to the open state
    clearbadrange(p.init.iosets);
  } else {
    for (raidmember& m : raid->members) clearbadrange(m.params.iosets);
    const raidmember* src = &raid->members[0];
    for (const raidmember& m : raid->members)
      if (!m.params.isnull) {
        src = &m;
        break;
      }
    uint64_t lbasize = raid->lbasize;
    uint32_t bps = raid->raidbps;
    // The copies hold references of their own to the members' open states.
    if (raid->members.size() > 1) {
      p.raid = *raid;
      p.init = src->params;
    } else {
      p.init = src->params;
      raid_doneparams(*raid);  // a single member: a plain device on that member
    }
    p.init.lbasize = lbasize;
    p.init.bps = bps;
    p.init.heads = 255;
    p.init.sectors = 63;
    p.init.cylinders = lbasize / 16065;
  }
  const devinitparams& ip = p.init;
  dev->geometry = devgeometry{ip.cylinders, ip.heads, ip.sectors, ip.bps, ip.lbasize, ip.tailbytes,
                              ip.chsdisplay};
  dev->sectorsize = ip.bps;
  dev->retrymember = -1;
  dev->retrysector = -1;
  uint64_t cachesectors = std::min<uint64_t>(devcfg::diskcache / dev->sectorsize, ip.lbasize);
  devcache_init(dev->cache, dev->sectorsize, cachesectors);
  dev->cacheforced = devcfg::diskcacheforce != 0;
  dev_dblbufinit(dev);
  dev_initializevars(dev);
  std::memset(p.init.exdrv.serial, 0, 20);
  std::memset(p.init.exdrv.model, 0, 40);
  dev_registerid(dev);
  return dev;
}

void close_devinitparams_ex(DeviceParams& p) {
  for (raidmember& m : p.raid.members) close_device_initparams(m.params);
  close_device_initparams(p.init);
}

bool _close_device(device* dev) {
  if (!dev) return true;
  dev->defvolume.reset();
  dev->devscan.reset();
  dev->ntfsscan.reset();
  dev->fatscan.reset();
  dev->diskinfo.reset();
  dev_resetchanges(dev);
  if (!dev_destroythreadvars(dev)) return false;
  dev_flushunaskedlog(dev);
  // A recording still running is completed once no job can append to it any more.
  if (dev->dumpactive && !device_dumpcomplete(dev)) CloseHandle(dev->dumpfile);
  dev_unregisterid(dev);
  devcache_ownerunlock(dev->cache, 1, 0x10000000, 0);
  devcache_done(dev->cache);
  for (int i = 0; i < 2; i++) memfreeio(dev->recoveryalloc[i], dev->recoverybuf[i]);
  dev_dblbufdone(dev);
  mem::mfree(dev->savedio.buffer);
  dev->iodialog.reset();
  close_devinitparams_ex(dev->params);
  delete dev;
  return true;
}

void devcloser::operator()(device* dev) const { (void)_close_device(dev); }

void devgeom_sectorCHS(const devgeometry& g, int64_t& cylinder, uint32_t& head, int64_t lba,
                       uint16_t& sector) {
  if (!g.chsdisplay) {
    int64_t u = g.bps ? std::max<int64_t>(1, 1048576 / int64_t(g.bps)) : 2048;
    int64_t q = lba / u, r = lba % u;
    if (r < 0) {
      r += u;
      q--;
    }
    cylinder = q;
    head = uint32_t(r);
    sector = 0;
    return;
  }
  if (lba < 0 || g.heads == 0 || g.sectors == 0) {
    cylinder = 0;
    head = 0;
    sector = 0;
    return;
  }
  uint64_t track = uint64_t(g.heads) * g.sectors;
  uint64_t t = uint64_t(lba) % track;
  cylinder = int64_t(uint64_t(lba) / track);
  head = uint32_t(t / g.sectors);
  sector = uint16_t(t % g.sectors + 1);
}

void sectorCHS(const device* dev, int64_t& cylinder, uint32_t& head, int64_t lba,
               uint16_t& sector) {
  devgeom_sectorCHS(dev->geometry, cylinder, head, lba, sector);
}

void SectorCyl(uint16_t word, uint16_t& cylinder, uint8_t& sector) {
  uint8_t lo = uint8_t(word), hi = uint8_t(word >> 8);
  cylinder = uint16_t(hi | ((lo & 0xC0) << 2));
  sector = lo & 0x3F;
}

uint16_t CylSecToWord(uint16_t cylinder, uint8_t sector) {
  uint8_t lo = uint8_t((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
  return uint16_t(lo | (uint16_t(cylinder & 0xFF) << 8));
}

}  // namespace vorn
