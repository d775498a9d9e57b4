// Whether two devices share storage: the same file or node (by device number and inode, never
// by the spelling of a path), a partition node inside its disk's node, a RAID set and its
// members. The sector copy tools use it to refuse copying a device onto itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "devices/device.h"
#include "devices/devraidsame.h"

namespace vorn {
namespace {

std::string g_sysroot = "/sys";

bool statof(const devinitparams& p, struct stat& st) {
  return p.path8[0] && ::stat(p.path8, &st) == 0;
}

// The device number of the disk that holds partition node dev, or 0 when dev is no partition.
dev_t diskof(dev_t dev) {
  char link[96];
  std::snprintf(link, sizeof link, "/dev/block/%u:%u", major(dev), minor(dev));
  const std::string node = g_sysroot + link;
  if (::access((node + "/partition").c_str(), F_OK) != 0) return 0;
  FILE* f = std::fopen((node + "/../dev").c_str(), "re");
  if (!f) return 0;
  unsigned ma = 0, mi = 0;
  const bool ok = std::fscanf(f, "%u:%u", &ma, &mi) == 2;
  std::fclose(f);
  return ok ? makedev(ma, mi) : 0;
}

}  // namespace

void dev_setsysfsroot(const char* root) { g_sysroot = root ? root : "/sys"; }

bool devinitparams_thesame(const devinitparams& a, const devinitparams& b, int32_t& nesting,
                           bool& flag) {
  nesting = 0;
  flag = false;
  if (a.isnull || b.isnull) return false;
  if (a.openstate && a.openstate == b.openstate) return true;
  // An entry of a device list (index -1 is none) names one device.
  if (a.devindex >= 0 && a.devclass == b.devclass && a.devindex == b.devindex) return true;
  struct stat sa, sb;
  if (!statof(a, sa) || !statof(b, sb)) return false;
  const bool blka = S_ISBLK(sa.st_mode), blkb = S_ISBLK(sb.st_mode);
  if (blka && blkb) {
    if (sa.st_rdev == sb.st_rdev) return true;
    if (diskof(sb.st_rdev) == sa.st_rdev) nesting = 1;        // b lies inside a
    else if (diskof(sa.st_rdev) == sb.st_rdev) nesting = -1;  // a lies inside b
    return false;
  }
  return !blka && !blkb && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool raid_devintersects(const device* r, const device* d, const devinitparams* p, bool& flag) {
  flag = false;
  if (!r) return false;
  const bool draid = d && dev_israid(d);
  if (!p && d && !draid) p = &d->params.init;
  for (const raidmember& m : r->params.raid.members) {
    bool f = false;
    int32_t nesting = 0;
    bool hit;
    if (draid && !p) hit = raid_devintersects(d, nullptr, &m.params, f);
    else hit = p && devinitparams_thesame(*p, m.params, nesting, f);
    flag = f;
    if (hit || nesting != 0) return true;
  }
  return false;
}

bool devs_intersects(const device* a, const device* b, bool& same, bool& flag) {
  same = false;
  flag = false;
  if (!a || !b) return false;
  if (a == b) {
    same = true;
    return true;
  }
  if (dev_israid(a)) return raid_devintersects(a, b, nullptr, flag);
  if (dev_israid(b)) return raid_devintersects(b, a, nullptr, flag);
  int32_t nesting = 0;
  same = devinitparams_thesame(a->params.init, b->params.init, nesting, flag);
  return same || nesting != 0;
}

}  // namespace vorn
