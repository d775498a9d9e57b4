// Boot-sector recognition through the driver table, and the classification of a sector.
#include "partitions/partboot.h"

#include <cstring>

#include "devices/device.h"
#include "foundation/bytes.h"
#include "partitions/partlayout.h"
#include "volumes/tfsdrv.h"

namespace vorn {

using namespace partlayout;

namespace {

// FAT BIOS parameter block fields read by the fallback test.
constexpr size_t kBpbBytesPerSector = 11;
constexpr size_t kBpbSectorsPerCluster = 13;
constexpr size_t kBpbRootEntries = 17;
constexpr size_t kBpbTotal16 = 19;
constexpr size_t kBpbFatSize16 = 22;

// The position where ext and HFS+ keep their superblock or volume header: 1,024 bytes into a
// volume, so a volume at the device's start shows it there.
constexpr int64_t kSuperblockOffset = 1024;

// Rounds towards minus infinity, where plain division rounds towards zero. A reading may place the
// volume's start before the device: for -1000 and 512 this gives -2, and floormod gives 24, never
// a negative remainder.
int64_t floordiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t floormod(int64_t a, int64_t b) { return a - floordiv(a, b) * b; }

void setflags(fsbootreading& r, const device* dev, uint32_t sectorsize, uint32_t alignblock) {
  const int64_t v = r.rec.volstart;
  r.sectoraligned = sectorsize && floormod(v, sectorsize) == 0;
  if (alignblock) {
    const int64_t rem = floormod(v, alignblock);
    // A start inside a block also counts when its remainder is a power of two from 4096 up. With 1
    // MiB blocks, a remainder of 65536 passes, while 32256 (sector 63) does not.
    r.blockaligned = rem == 0 || (rem >= 4096 && bytes::ispow2(uint64_t(rem)));
  }
  const uint32_t spt = dev ? dev->geometry.sectors : 0, heads = dev ? dev->geometry.heads : 0;
  if (sectorsize && spt && heads) {
    const int64_t sec = floordiv(v, sectorsize);
    // The start must fall on a track boundary at head 0 or 1. With 63 sectors and 255 heads,
    // sector 63 is track 1, head 1, and passes; sector 2048 leaves 32 sectors over and fails.
    r.cylaligned = floormod(sec, spt) == 0 && floormod(floordiv(sec, spt), heads) <= 1;
  }
}

// Drops one of two recognised readings by the first rule that separates them.
void pickreading(fsbootresult& res, const device* dev, uint32_t sectorsize, uint32_t alignblock) {
  fsbootreading& c = res.copy();
  fsbootreading& s = res.start();
  const bool sv = testtype_valid(s.rec.startgrade), cv = testtype_valid(c.rec.copygrade);
  // A valid grade outweighs position and alignment, so the reading without one is dropped first.
  if (sv != cv) {
    (sv ? c : s).recognized = 0;
    return;
  }
  // A volume cannot begin before the device, so a negative start loses to one that is not.
  const bool sn = s.rec.volstart < 0, cn = c.rec.volstart < 0;
  if (sn != cn) {
    (sn ? s : c).recognized = 0;
    return;
  }
  setflags(s, dev, sectorsize, alignblock);
  setflags(c, dev, sectorsize, alignblock);
  const uint8_t fs[3] = {s.sectoraligned, s.blockaligned, s.cylaligned};
  const uint8_t fc[3] = {c.sectoraligned, c.blockaligned, c.cylaligned};
  // Sector, block and cylinder alignment are compared in that order, and the first difference
  // decides. If all three agree, both readings stay recognised and the choice is left to the
  // caller.
  for (int k = 0; k < 3; k++) {
    if (fs[k] != fc[k]) {
      (fs[k] ? c : s).recognized = 0;
      return;
    }
  }
}

bool hassignature(std::span<const uint8_t> sector) {
  return bytes::le16(sector, kMbrSignature) == kMbrSignatureValue;
}

// The FAT12/16 boot sector accepted by its parameter block alone.
bool fatbpb(const device* dev, uint32_t listsectorsize, std::span<const uint8_t> sector) {
  const uint32_t bps = bytes::le16(sector, kBpbBytesPerSector);
  const bool bpsok = bps == listsectorsize || bps == dev->sectorsize || bps == 512 ||
                     (bytes::ispow2(bps) && bps >= 512);
  // A FAT32 boot sector fails here, because its 16-bit root-entry and FAT-size fields are zero.
  return bpsok && bytes::ispow2(bytes::u8(sector, kBpbSectorsPerCluster)) &&
         bytes::le16(sector, kBpbRootEntries) != 0 && bytes::le16(sector, kBpbTotal16) != 0 &&
         bytes::le16(sector, kBpbFatSize16) != 0;
}

}  // namespace

void fstestbootex(int32_t fs, device* dev, uint32_t sectorsize, fsbootresult& res,
                  std::span<const uint8_t> sector, bool requiresig, bool ascopy, bool asstart,
                  int64_t position, uint32_t alignblock) {
  // Cleared first, so an early return leaves both readings unrecognised.
  res = fsbootresult{};
  tfsdrv* drv = fsdriver(fs);
  if (!drv || sector.size() < kMbrBytes) return;
  const bool sigfs = fs >= kFsFat && fs <= kFsExfat;
  const bool asked[2] = {ascopy, asstart};
  // Index 0 is the copy reading and index 1 the start reading, the order of asked, res.r and the k
  // == 1 argument below.
  for (int k = 0; k < 2; k++) {
    if (!asked[k]) continue;
    fsbootreading& r = res.r[k];
    r.drv = drv;
    // Only codes 1 to 4 (FAT, FAT32, NTFS, exFAT) are held to the signature; the others go to
    // their driver even when requiresig is set.
    if (requiresig && sigfs && !hassignature(sector)) continue;
    r.recognized =
        drv->recognize_boot(sector.first(kMbrBytes), sectorsize, r.rec, k == 1, position);
  }
  if (res.copy().recognized && res.start().recognized)
    pickreading(res, dev, sectorsize, alignblock);
}

bool get_buf_boot_type_fs(device* dev, std::span<const uint8_t> sector,
                          std::span<const int32_t> fslist, bool requiresig, int64_t position,
                          bootbuftype& out) {
  out = bootbuftype{};
  const disk_info* holder = dev_diskinfo(dev);
  // The list's sector size is preferred because loading an Apple map can change it from the
  // device's.
  const uint32_t S = holder ? holder->pinfo.sectorsize : dev->sectorsize;
  const uint32_t align = holder ? holder->pinfo.alignblock : part_alignblocksize(dev);
  for (int32_t fs : fslist) {
    const tfsdrv* drv = fsdriver(fs);
    if (drv && !drv->boot_candidate(sector.first(std::min<size_t>(sector.size(), kMbrBytes))))
      continue;  // surely no reading: passed over without the test's set-up
    fsbootresult res;
    fstestbootex(fs, dev, S, res, sector, requiresig, true, true, position, align);
    // The start reading wins when pickreading could not separate the two.
    const fsbootreading* won = res.start().recognized  ? &res.start()
                               : res.copy().recognized ? &res.copy()
                                                       : nullptr;
    if (!won) continue;
    // Taken from the driver's answer, not from fs: get_buf_boot_type asks for FAT without listing
    // FAT32, yet the view lookup tells the two apart.
    out.fs = int32_t(won->rec.fsystem);
    out.iscopy = won == &res.copy();
    out.volsize = won->rec.volsize;
    return true;
  }
  return false;
}

bool get_buf_boot_type(device* dev, std::span<const uint8_t> sector, int64_t position,
                       bootbuftype& out) {
  out = bootbuftype{};
  if (sector.size() < kMbrBytes) return false;
  int32_t fslist[6];
  size_t n = 0;
  // Offset 1024 is tested only for ext and HFS, and offset 0 only for the boot-sector file
  // systems; elsewhere all six are tried, which fills fslist exactly.
  if (position != kSuperblockOffset)
    for (int32_t fs : {kFsFat, kFsExfat, kFsNtfs, kFsRefs}) fslist[n++] = fs;
  if (position != 0)
    for (int32_t fs : {kFsExt, kFsHfs}) fslist[n++] = fs;
  // File systems go before the table test because boot sectors and MBRs can end in the same
  // signature. The order of fslist matters too, as the first recognised reading ends the search.
  if (get_buf_boot_type_fs(dev, sector, std::span<const int32_t>(fslist, n), false, position, out))
    return true;
  if (position != kSuperblockOffset && TestPTableSector(sector, true, false)) {
    out.istable = true;
    return true;
  }
  const disk_info* holder = dev_diskinfo(dev);
  // The weakest test runs last, as it needs no signature; a match leaves volsize as the reset set
  // it.
  if (fatbpb(dev, holder ? holder->pinfo.sectorsize : dev->sectorsize, sector)) {
    out.fs = kFsFat;
    return true;
  }
  return false;
}

viewt get_fsboot_viewtype(int32_t fs, bool iscopy) {
  switch (fs) {
    case kFsFat:
      // FAT12/16 keeps no boot copy, so iscopy makes no difference here.
      return kViewFatBoot;
    case kFsFat32:
      return iscopy ? kViewFat32Copy : kViewFat32Boot;
    case kFsNtfs:
      return iscopy ? kViewNtfsCopy : kViewNtfsBoot;
    case kFsExfat:
      return iscopy ? kViewExfatCopy : kViewExfatBoot;
    case kFsExt:
      return iscopy ? kViewExtSuperCopy : kViewExtSuper;
    case kFsHfs:
      return iscopy ? kViewHfsCopy : kViewHfsHeader;
    case kFsRefs:
      return iscopy ? kViewRefsCopy : kViewRefsBoot;
    default:
      return 0;
  }
}

viewt _get_bootsector_viewtype(device* dev, int64_t position) {
  uint8_t buf[kMbrBytes] = {};
  diskpart_readdevofs(dev, buf, kMbrBytes, kOwnerPartTables, nullptr, nullptr, position);
  bootbuftype t;
  viewt v = 0;
  if (get_buf_boot_type(dev, buf, position, t))
    v = t.istable ? kViewMbr : get_fsboot_viewtype(t.fs, t.iscopy);
  // The default view covers both an unrecognised sector and a file system for which
  // get_fsboot_viewtype has no view.
  return v ? v : defviewtype;
}

namespace {

// Counts the non-empty entries and those of type 0xEE.
void countentries(std::span<const uint8_t> sector, int& used, int& protective) {
  used = protective = 0;
  for (int k = 0; k < kMbrSlots; k++) {
    const uint8_t type = bytes::u8(sector, kMbrEntries + kMbrEntrySize * size_t(k) + kMbrType);
    if (type == 0) continue;
    used++;
    if (type == kTypeGptProtective) protective++;
  }
}

}  // namespace

// The 0xEE entry may sit in any slot, but must be the only one in use.
bool legacyMBRofGPT(std::span<const uint8_t> sector) {
  if (!hassignature(sector)) return false;
  int used, protective;
  countentries(sector, used, protective);
  return used == 1 && protective == 1;
}

bool hybridMBRofGPT(std::span<const uint8_t> sector) {
  if (!hassignature(sector)) return false;
  int used, protective;
  countentries(sector, used, protective);
  // Types EE, 07, 0, 0 count as used 2, protective 1, and make a hybrid. Two EE entries give 2 and
  // 2, which neither this test nor legacyMBRofGPT accepts.
  return protective == 1 && used > 1;
}

}  // namespace vorn
