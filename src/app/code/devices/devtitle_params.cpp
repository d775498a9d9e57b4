// Logical geometry, the list of recent images, filling parameters from it, handle resets, the
// ATA identification, drive type, modification state and device size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devcache_mod.h"
#include "devices/devinitopen.h"
#include "devices/devnotify.h"
#include "devices/devraid.h"
#include "devices/devsenum.h"
#include "devices/devtitle.h"
#include "devices/devcache_mod.h"
#include "foundation/sysfunc.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

constexpr uint64_t kMaxLbaSize = 9999999999999999ull;

struct RecentImage {
  std::u16string path;
  uint8_t flag = 0;
};
std::vector<RecentImage> recent;  // index 0 is the most recent; used from the UI thread

}  // namespace

void _PhysToLogicGeometry(uint32_t physheads, uint32_t physsectors, uint32_t bps, bool keepphys,
                          devinitparams& g, uint64_t physcyl, uint64_t lbasize, uint64_t bytes) {
  g.bps = bps >= 128 && bps <= 65536 ? bps : 512;
  // CHS display is forced when the sector size does not divide 1 MiB evenly: 4096 does, 520 leaves
  // a remainder.
  g.chsdisplay = devcfg::displayCHS != 0 || 1048576 % g.bps != 0;
  uint64_t n = lbasize, h = physheads, s = physsectors, c = physcyl;
  if (n == 0) {
    g.tailbytes = uint32_t(bytes % g.bps);
    // A partial last sector counts as a sector. 1000 bytes at 512 give tailbytes 488 and n = 2,
    // which get_device_size turns back into 1000.
    n = bytes / g.bps + (g.tailbytes != 0);
  } else {
    g.tailbytes = 0;
  }
  // Missing values get defaults only if at least one is known. With nothing known all stay zero,
  // and the branch below returns an empty geometry before the division at the end.
  if (n || h || s || c) {
    if (c == 0) c = 1;
    if (h == 0) h = 2;
    if (s == 0) s = 63;
  }
  if (n == 0 && h <= 255 && s <= 63 && c <= 1023) {
    g.cylinders = c;
    g.heads = uint16_t(h);
    g.sectors = uint16_t(s);
    g.lbasize = c * h * s;
    return;
  }
  // 128-bit products: a hostile geometry must not wrap around.
  unsigned __int128 track = (unsigned __int128)h * s;
  // A size that ends before the last cylinder begins is replaced by the full product. With 100
  // cylinders, 16 heads and 63 sectors the last cylinder needs at least 99 * 1008 + 1 = 99793
  // sectors: a size of 50000 becomes 100800, while 99793 is kept.
  if ((unsigned __int128)(c - 1) * track + 1 > n) {
    unsigned __int128 all = (unsigned __int128)c * track;
    n = all > kMaxLbaSize ? kMaxLbaSize : uint64_t(all);
  }
  g.lbasize = std::min(n, kMaxLbaSize);
  if (keepphys && h > 0 && h <= 255 && s > 0 && s <= 63) {
    g.heads = uint16_t(h);
    g.sectors = uint16_t(s);
  } else {
    g.sectors = 63;
    uint32_t heads = 16;
    // 64512 is 1024 * 63, so heads grow through 16, 32, 64, 128, 240 and 255 while there would be
    // 1024 cylinders or more. 2,000,000 sectors pass 16 heads (1,032,192) and stop at 32
    // (2,064,384), giving 992 cylinders.
    while (heads < 255 && uint64_t(heads) * 64512 <= g.lbasize)
      heads = heads < 128 ? heads * 2 : heads == 128 ? 240 : 255;
    g.heads = uint16_t(heads);
  }
  // Rounded down: sectors after the last full cylinder are counted in lbasize only.
  g.cylinders = g.lbasize / (uint64_t(g.heads) * g.sectors);
}

// A known path keeps its place and its index is returned. A new one goes to the front, which
// raises the index of every other entry by one, so indexes held from before no longer fit. A full
// list drops its last entry first.
int devserv_adddevimage(const char16_t* path) {
  std::u16string p(path ? path : u"");
  for (size_t i = 0; i < recent.size(); i++)
    if (recent[i].path == p) return int(i);
  if (recent.size() >= size_t(kRecentImagesMax)) recent.pop_back();
  recent.insert(recent.begin(), RecentImage{std::move(p), 0});
  return 0;
}

uint8_t devserv_getdevimagetype(int index) {
  return index >= 0 && size_t(index) < recent.size() ? recent[size_t(index)].flag : 0;
}

// The pointer leads into the list itself and must not be used after an entry is added or the list
// is cleared.
const char16_t* devserv_getdevimagepath(int index) {
  return index >= 0 && size_t(index) < recent.size() ? recent[size_t(index)].path.c_str() : nullptr;
}

int devserv_devimagecount() { return int(recent.size()); }
void devserv_cleardevimages() { recent.clear(); }

int get_devices(int32_t devclass, std::vector<int32_t>& list, int32_t& selected) {
  list.clear();
  selected = 0;
  if (devclass != -1) {
    int n = devsenum_get_devices(list, selected);
    dev_notify(kCmdDeviceListChanged, 0);
    return n;
  }
  list.push_back(-1);
  // The -1 entry plus kRecentImagesMax (2047) images make exactly 2048.
  for (size_t i = 0; i < recent.size() && list.size() < 2048; i++) list.push_back(int32_t(i));
  return int(list.size());
}

// The new parameters are gathered in q and replace p only on success. On failure p keeps the
// class, index and cleared flags set here, has lost its reference to the open state, and has its
// I/O settings cleared.
bool _get_device_initparams(devinitparams& p, int32_t devclass, int32_t imagetype, int32_t reset,
                            int32_t callertag, int32_t index) {
  if (reset == -1) {
    p.exdrv = ExDrvParams{};
    p.isnull = 0;
    p.path[0] = 0;
    p.path8[0] = 0;
    devinit_setdefiosets(p.iosets);
  }
  p.devclass = devclass;
  p.devindex = index;
  p.callertag = callertag != 0;
  p.isphysical = p.israidfile = p.isinifile = 0;
  p.imagetype = 0;
  p.openstate.reset();
  devinitparams q;
  if (devclass != -1) {
    if (!get_imagedevice_params(nullptr, q, devlistindex{index}, devclass)) {
      devinit_cleariosets(p.iosets);
      return false;
    }
    q.serviceid = kServiceOS;
    q.callertag = callertag;
    p = q;
    return true;
  }
  const char16_t* path = devserv_getdevimagepath(index);
  if (!path || !get_imagedevice_params(nullptr, q, path, -1, imagetype)) {
    devinit_cleariosets(p.iosets);
    return false;
  }
  // The non-null path has shown that index lies within the list.
  recent[size_t(index)].flag = q.israidfile || q.isinifile ? 1 : 0;
  q.devclass = devclass;
  q.devindex = index;
  q.callertag = callertag;
  if (!devinit_mayresethandle(q, true)) q.iosets.handleresetonerror = q.iosets.autoresume = 0;
  p = q;
  return true;
}

// With atopen set the answer is false for every device, so a record filled from the recent images
// has handleresetonerror and autoresume turned off.
bool devinit_mayresethandle(const devinitparams& p, bool atopen) {
  if (p.isnull || p.isphysical) return false;
  return !atopen;
}

int32_t devparams_resethandle(devinitparams& p, bool forwrite) {
  if (p.isnull) return -1;
  // Reopened (never created); every copy that shares the open state sees the new descriptor.
  int fd = ::open(p.path8, (forwrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
  // The shared state is marked closed, so the other copies that hold it learn of the failure too.
  if (fd < 0) {
    if (p.openstate) p.openstate->markclosed();
    return -1;
  }
  if (!p.openstate) {
    p.openstate = std::make_shared<devopenstate>(fd);
    return 0;
  }
  return p.openstate->reopen(fd) ? 0 : -1;
}

// Bytes are taken in pairs and swapped, so "BADC" becomes "ABCD"; an odd last byte is dropped. dst
// needs n + 1 bytes. The final move includes the terminator, and a field of blanks ends up empty.
void paddedmstrecopy(char* dst, const uint8_t* src, int n) {
  int k = 0;
  for (int i = 0; i + 1 < n; i += 2) {
    dst[k++] = char(src[i + 1]);
    dst[k++] = char(src[i]);
  }
  dst[k] = 0;
  while (k > 0 && dst[k - 1] == ' ') dst[--k] = 0;
  int lead = 0;
  while (lead < k && dst[lead] == ' ') lead++;
  std::memmove(dst, dst + lead, size_t(k - lead + 1));
}

void ATA_IdSector_to_ExDrvParams(const uint8_t* id, ExDrvParams& x) {
  // Reads 16-bit word i of the identification sector, low byte first.
  auto w = [&](int i) { return uint16_t(id[2 * i] | id[2 * i + 1] << 8); };
  std::memcpy(x.idsector, id, 512);
  x.hasidsector = 1;
  // Bit 15 of word 0 marks an ATAPI device. Its capacity is set to 0, which makes titledescr look
  // for a size elsewhere.
  if (w(0) & 0x8000) {
    x.atapi = 1;
    x.removable = 1;
    x.lba48 = 0;
    x.cylinders = 0;
    x.heads = 64;
    x.sectors = 32;
    x.capacity = 0;
    x.sectorsize = 2048;
  } else {
    x.atapi = 0;
    x.cylinders = w(1);
    x.heads = w(3);
    x.sectors = w(6);
    uint16_t w106 = w(106);
    x.sectorsize = 512;
    // Words 117 and 118 count only when word 106 has bits 14 and 12 set and bit 15 clear. They
    // give the sector size in 16-bit words, hence the doubling: 2048 means 4096 bytes.
    if ((w106 & 0xD000) == 0x5000) x.sectorsize = (uint32_t(w(117)) | uint32_t(w(118)) << 16) * 2;
    // Bit 14 set and bit 15 clear show that word 83 is valid; bit 10 is the 48-bit address
    // support. It decides whether the capacity comes from words 100 to 103 or from 60 and 61.
    x.lba48 = (w(83) & 0xC400) == 0x4400;
    x.removable = (w(0) & 0x80) != 0;
    x.capacity = x.lba48 ? uint64_t(w(100)) | uint64_t(w(101)) << 16 | uint64_t(w(102)) << 32 |
                               uint64_t(w(103)) << 48
                         : uint64_t(w(60)) | uint64_t(w(61)) << 16;
  }
  paddedmstrecopy(x.serial, id + 20, 20);
  paddedmstrecopy(x.firmware, id + 46, 8);
  paddedmstrecopy(x.model, id + 54, 40);
}

int32_t diskserv_GetDriveType(const devinitparams& p) {
  if (devinitparams_isimagefile(p) && pathhasextw(p.path, u"iso")) return 5;
  if (p.devclass == 0 && devs_deviceiscdrom(p.devindex)) return 5;
  if (p.isphysical && p.exdrv.atapi) return 5;
  return 0;
}

bool dev_modifiedbyowner(device* dev, const int32_t* owner) {
  if (!dev) return false;
  // The lock is taken only when the device has one, and is held over both cache queries so that
  // they see the same state.
  CriticalSectionLock guard(dev->cachelock, dev->cachelock != nullptr);
  if (!devcache_modified_(dev->cache)) return false;
  // For an owner, the most recent change must be that owner's.
  return !owner || *owner == 0 || _devcache_recntmodowner(dev->cache) == uint32_t(*owner);
}

bool devmod_modified(device* dev) { return dev_modifiedbyowner(dev, nullptr); }

int64_t get_device_size(const device* dev) {
  const devgeometry& g = dev->geometry;
  // lbasize includes the partial last sector, so that sector is taken off and its real bytes are
  // added: (2 - 1) * 512 + 488 = 1000. RAID sets are counted in whole sectors.
  if (g.tailbytes && g.lbasize && !dev_israid(dev))
    return int64_t((g.lbasize - 1) * dev->sectorsize + g.tailbytes);
  return int64_t(g.lbasize * dev->sectorsize);
}

// Closes each member's parameters before the record itself is finished; device_raidload calls
// raid_doneparams alone.
void close_devraidparams_ex(raidparams& r) {
  for (raidmember& m : r.members) close_device_initparams(m.params);
  raid_doneparams(r);
}

}  // namespace vorn
