// Scheme detection, the MBR geometry, the reset before a reload and the ends of items.
#include "partitions/partdetect.h"

#include <algorithm>
#include <vector>

#include "devices/device.h"
#include "devices/devtitle.h"
#include "foundation/bytes.h"
#include "foundation/driverex_progress.h"
#include "partitions/partapple.h"
#include "partitions/partboot.h"
#include "partitions/partinsert.h"
#include "partitions/partlayout.h"

namespace vorn {

using namespace partlayout;

namespace {

// Ascending order matters: partitions_reset takes the first head count whose geometry of 63
// sectors and 1,023 cylinders reaches the capacity. With 512-byte sectors, 16 heads reach
// 527,966,208 bytes.
constexpr uint32_t kLbaAssistHeads[] = {16, 32, 64, 128, 240};
constexpr int64_t kSuperblockOffset = 1024;
constexpr int64_t kSuperfloppySlack = 2048;  // sectors a superfloppy's volume may leave free
constexpr int32_t kDriveOptical = 5;

// Needs k from 0 to 3 and a sector that holds the whole entry table, since subspan does not check
// its bounds.
std::span<const uint8_t> mbrentry(std::span<const uint8_t> sector, int k) {
  return sector.subspan(kMbrEntries + kMbrEntrySize * size_t(k), kMbrEntrySize);
}

// A starting or ending CHS triple: head, sector and whether it can be used at all.
struct chs {
  uint32_t head = 0, sector = 0;
  bool usable = false;
};
chs readchs(std::span<const uint8_t> e, size_t headoff, size_t cylsecoff) {
  chs c;
  const uint16_t word = bytes::le16(e, cylsecoff);
  c.head = bytes::u8(e, headoff);
  c.sector = word & 0x3F;
  // Sectors count from 1, so sector 0 is no address. Cylinder and sector bits all set with head
  // 254 or 255 is the filler for places beyond the reach of CHS.
  c.usable = !((word == 0xFFFF && c.head >= 254) || c.sector == 0);
  return c;
}

bool isoptical(const device* dev) {
  return !dev_israid(dev) && diskserv_GetDriveType(dev->params.init) == kDriveOptical;
}

void cleargeometry(partitions_info& list, uint32_t sectorsize) {
  list.cylinders = 0;
  list.heads = list.sectors = 0;
  list.geomsectorsize = sectorsize;
  list.highestend = 0;
}

// A progress record handed in by the caller may still carry an earlier break request, which would
// count against the new reads. The flags are shared, hence the lock.
void clearbreak(TPopStatusRec* rec) {
  CriticalSectionLock lock(PopStatusLock());
  rec->requested = rec->forced = false;
}

// A volume that fills the device but for less than 2,048 sectors: a file system without a table.
bool fillsdevice(const partitions_info& list, int64_t volsize) {
  // On a device of 1,000,000 sectors a volume of 998,000 passes, as 998,000 + 2,048 exceeds the
  // capacity; one of 997,952 fails, because the sum is then exactly equal. A size of 0 passes only
  // on devices below 2,048 sectors.
  const int64_t C = list.capacity;
  return volsize <= C && C < part_addsat(volsize, part_mulsat(kSuperfloppySlack, list.sectorsize));
}

// The logical geometry that the MBR's entries imply, kept when every entry fits it.
void mbrgeometry(partitions_info& list, const device* dev, std::span<const uint8_t> sector) {
  // The first pass takes the largest head and sector counts over the entries, the second checks
  // the entries against that combination. The two maxima may come from different entries, so
  // neither entry alone proves them.
  uint32_t maxheads = 0, maxsectors = 0;
  int64_t maxend = 0;
  for (int k = 0; k < kMbrSlots; k++) {
    auto e = mbrentry(sector, k);
    const uint8_t type = bytes::u8(e, kMbrType);
    if (type == 0 || type == kTypeGptProtective) continue;
    uint32_t h, s;
    int64_t end;
    getentryparams(e, h, s, end, dev);
    maxheads = std::max(maxheads, h);
    maxsectors = std::max(maxsectors, s);
    maxend = std::max(maxend, end);
  }
  list.highestend = std::min(maxend, kPartMaxSectors);
  if (maxheads && maxsectors) {
    for (int k = 0; k < kMbrSlots; k++) {
      auto e = mbrentry(sector, k);
      if (bytes::u8(e, kMbrType) != 0 && !checkentrygeometry(e, maxheads, maxsectors, false)) {
        // One misfit discards the whole geometry, but highestend stays, as it does not depend on
        // CHS values.
        maxheads = maxsectors = 0;
        break;
      }
    }
  }
  if (maxheads && maxsectors) {
    // The division drops a partial last cylinder: an end of 16,065,100 with 255 heads and 63
    // sectors gives 1,000 cylinders.
    list.cylinders = list.highestend / (int64_t(maxheads) * maxsectors);
    list.heads = uint16_t(maxheads);
    list.sectors = uint16_t(maxsectors);
  }
}

}  // namespace

// Inverts LBA = (cylinder x heads + head) x sectors + sector - 1 and asks only whether some whole
// cylinder satisfies it; the stored cylinder is not compared. With 255 heads and 63 sectors, LBA
// 2048 at head 32, sector 33 fits: 2048 - 32 = 2016 = 32 x 63.
bool checkentrygeometry(std::span<const uint8_t> e, uint32_t heads, uint32_t sectors,
                        bool checkend) {
  if (heads == 0 || sectors == 0) return false;
  const int64_t H = heads, S = sectors;
  const int64_t lba = bytes::le32(e, kMbrStartLba);
  const chs st = readchs(e, kMbrStartHead, kMbrStartCylSec);
  bool ok = false;
  // Keeps the subtraction below from going negative, where the remainder tests would mislead.
  if (st.usable && lba >= int64_t(st.sector) - 1) {
    const int64_t x = lba - (int64_t(st.sector) - 1);
    const int64_t q = x / S;
    ok = x % S == 0 && q >= st.head && (q - st.head) % H == 0;
  }
  if (!checkend) return ok;
  const chs en = readchs(e, kMbrEndHead, kMbrEndCylSec);
  // An ending CHS that cannot be used proves nothing, so the result of the start stands.
  if (!en.usable) return ok;
  const int64_t end = lba + int64_t(bytes::le32(e, kMbrCount));
  // The end is exclusive, so the last sector's LBA minus (sector - 1) equals end - sector. For
  // start 63, count 16,002, head 254 and sector 63: 16,065 - 63 = 16,002 = 254 x 63, which fits
  // 255 heads.
  const int64_t x = end - int64_t(en.sector);
  if (x < 0 || x % S != 0) return false;
  const int64_t q = x / S;
  return q >= en.head && (q - en.head) % H == 0;
}

uint8_t getentryparams(std::span<const uint8_t> e, uint32_t& heads, uint32_t& sectors, int64_t& end,
                       const device* dev) {
  heads = sectors = 0;
  end = 0;
  if (bytes::u8(e, kMbrType) == 0) return 0;
  const uint32_t endhead = bytes::u8(e, kMbrEndHead);
  // Heads count from 0, so ending head 254 means 255 heads; 255 also gives 255, not 256.
  heads = endhead == 255 ? 255 : endhead + 1;
  sectors = bytes::le16(e, kMbrEndCylSec) & 0x3F;
  end =
      std::min(int64_t(bytes::le32(e, kMbrStartLba)) + bytes::le32(e, kMbrCount), kPartMaxSectors);
  // The outputs are already filled here: for a RAID set only the flags are withheld.
  if (dev && dev_israid(dev)) return 0;
  uint8_t flags = 0;
  if (checkentrygeometry(e, heads, sectors, true)) flags |= kEntryOwnGeometry;
  if (dev && checkentrygeometry(e, dev->geometry.heads, dev->geometry.sectors, true))
    flags |= kEntryDeviceGeometry;
  return flags;
}

// Call it after the list's geometry has been set. Heads and sectors are taken over together, and
// the cylinders are then derived again so that the three agree with the device size.
void UpdateLogGeometryOnDetect(disk_info* holder) {
  device* dev = holder->dev;
  const partitions_info& list = holder->pinfo;
  devgeometry& g = dev->geometry;
  auto recompute = [&g] {
    // A zero in the geometry means it is unknown: the check avoids a division by zero and leaves a
    // cylinder count of 0 alone.
    if (g.cylinders && g.heads && g.sectors)
      g.cylinders = g.lbasize / (uint64_t(g.heads) * g.sectors);
  };
  if (isoptical(dev)) {
    if (list.highestend > 0 && g.lbasize < uint64_t(list.highestend)) {
      g.lbasize = uint64_t(list.highestend);
      recompute();
    }
  }
  if (list.heads == 0 || list.sectors == 0) return;
  if (list.heads == g.heads && list.sectors == g.sectors) return;
  // A head count that does not exceed the device's is accepted only as a multiple of 16: with 255
  // device heads, 128 goes on to the next check and 100 is refused.
  if (g.heads >= list.heads && list.heads % 16 != 0) return;
  if (!dev_israid(dev) && !devinitparams_isimagefile(dev->params.init) && g.heads != 1 &&
      g.sectors != 1)
    return;
  g.heads = list.heads;
  g.sectors = list.sectors;
  recompute();
}

void devpart_detect(disk_info* holder, device* dev, TPopStatusRec*& progress, bool& aborted) {
  partitions_info& list = holder->pinfo;
  if (!progress) progress = _PopStatusInitialize(TextArg(), nullptr);
  if (progress) clearbreak(progress);
  if (isoptical(dev)) {
    if (!list.detected) {
      cleargeometry(list, dev->sectorsize);
      list.detected = 1;
      // The table of contents of a disc cannot be read here: the geometry stays empty.
      UpdateLogGeometryOnDetect(holder);
    }
    return;
  }
  // With no cylinders in the device's parameters the scheme is preset to a bare file system, which
  // skips all the sector tests below.
  if (dev->params.init.cylinders == 0) list.scheme = kSchemeFs;
  if (list.scheme != kSchemeNone && list.detected) return;
  // After a reset the scheme is empty but detected may still be set; the geometry found the first
  // time is then kept.
  if (!list.detected) cleargeometry(list, list.sectorsize);

  const size_t S = list.sectorsize;
  std::vector<uint8_t> buf(S < kMbrBytes ? 2 * kMbrBytes : 2 * S, 0);
  // The span looks into buf, so it also shows the later superblock read. buf must not be resized
  // while it is in use.
  const std::span<const uint8_t> sector(buf.data(), kMbrBytes);
  if (diskpart_readdevofs(dev, buf.data(), kMbrBytes, list.ownertables, progress, nullptr, 0) ==
      kDevAborted)
    aborted = true;

  bool geometry = true;  // step on to the MBR geometry (else straight to its adoption)
  if (list.scheme == kSchemeNone) {
    const bool sig = bytes::le16(sector, kMbrSignature) == kMbrSignatureValue;
    bootbuftype t;
    if (sig) get_buf_boot_type(dev, sector, 0, t);
    const bool fsfound = t.fs != 0;
    // A boot sector can also resemble a table, so the file system wins at once only when the table
    // test fails and the volume fills the device.
    if (fsfound && !TestPTableSector(sector, false, false) && fillsdevice(list, t.volsize)) {
      list.scheme = kSchemeFs;
      list.detected = 1;
      geometry = false;
    } else if (sig && TestPTableSector(sector, !fsfound, false)) {
      // A lone 0xEE entry means GPT, one 0xEE beside other entries means hybrid. Anything else
      // that passed the table test, such as two 0xEE entries, is a plain MBR.
      list.scheme = legacyMBRofGPT(sector)   ? kSchemeGpt
                    : hybridMBRofGPT(sector) ? kSchemeHybrid
                                             : kSchemeMbr;
    } else if (fsfound) {
      list.scheme = kSchemeFs;
    } else if (devpart_isApple(dev, buf, kMbrBytes, progress, aborted)) {
      list.scheme = kSchemeApple;
      list.detected = 1;
    } else {
      if (!aborted) {
        // Clears sector 0's bytes, so that they cannot be taken for superblock data if the read
        // delivers nothing.
        std::fill(buf.begin(), buf.end(), 0);
        if (diskpart_readdevofs(dev, buf.data(), kMbrBytes, list.ownertables, progress, nullptr,
                                kSuperblockOffset) == kDevAborted)
          aborted = true;
        bootbuftype t2;
        if (get_buf_boot_type(dev, sector, kSuperblockOffset, t2) && t2.fs != 0 &&
            fillsdevice(list, t2.volsize)) {
          list.scheme = kSchemeFs;
          list.detected = 1;
        }
      }
      // When nothing was recognised, scheme and detected stay as they were, so that a later call
      // tries again.
      geometry = false;
    }
  }
  if (geometry) {
    // On a repeated detection only the scheme was needed; the device geometry is not adopted a
    // second time.
    if (list.detected) return;
    list.detected = 1;
    if (list.scheme == kSchemeMbr || list.scheme == kSchemeGpt || list.scheme == kSchemeHybrid)
      mbrgeometry(list, dev, sector);
  }
  UpdateLogGeometryOnDetect(holder);
}

void partitions_reset(disk_info* holder) {
  partitions_info& list = holder->pinfo;
  const device* dev = holder->dev;
  list.warnlayout = list.warntables = list.warnsmallgap = 0;
  const uint32_t now[2] = {dev->writecounter, dev->cachechange};
  if (now[0] != holder->stamp[0] || now[1] != holder->stamp[1]) {
    // Only a changed write counter invalidates the loaded boot sectors; a cache change just renews
    // the stamp. The comparison must come before the stamp is overwritten.
    if (now[0] != holder->stamp[0]) holder->bootsloaded = 0;
    holder->stamp[0] = now[0];
    holder->stamp[1] = now[1];
  }
  holder->tablesloaded = 0;
  list.scheme = kSchemeNone;

  const int32_t devheads = dev->geometry.heads;
  list.headcand[0] = 255;
  list.headcand[1] = devheads == 255 ? 0 : devheads;
  int32_t assist = 255;
  for (uint32_t h : kLbaAssistHeads) {
    // For a capacity of 1,000,000,000 bytes, 16 heads fall short and 32 heads reach 1,055,932,416,
    // so 32 is chosen. If even 240 heads fall short, 255 stays.
    if (part_mulsat(int64_t(h) * 63 * 1023, list.sectorsize) >= list.capacity) {
      assist = int32_t(h);
      break;
    }
  }
  // A candidate of 0 marks an empty slot; values already present in the first two slots are not
  // repeated.
  list.headcand[2] = assist != 255 && assist != devheads ? assist : 0;

  // These two are indexes into items, which is emptied below, so they must not outlive it.
  list.curitem = -1;
  list.extpnum = -1;
  for (PartitionFoundInfo& r : list.found) r.startgrade = r.copygrade = kTestNone;
  list.gptprimaryreloaded = list.gptbackupreloaded = 0;
  list.bootleveldone = -1;
  list.items.clear();
  list.order.clear();
  for (part_inserthint& h : list.inserthint) h = part_inserthint{};
}

bool _MBRTablePresent(const partitions_info& list, bool requiregood, bool requirescanned,
                      int64_t position) {
  for (const part_item& it : list.items) {
    if (!_part_isMBRTable(it) || it.start != position) continue;
    if (!requiregood || testtype_valid(it.tablegrade) ||
        (it.tablegrade != kTestNone && (!requirescanned || it.scanned)))
      return true;
  }
  return false;
}

namespace {

int64_t plainend(const partitions_info& list, const part_item& it) {
  return it.size > 0 ? part_addsat(it.start, it.size) : part_addsat(it.start, list.sectorsize);
}

}  // namespace

int64_t getend(const partitions_info& list, int32_t item) {
  if (!list.valid(item)) return 0;
  const part_item& it = list.items[size_t(item)];
  // The last usable LBA is inclusive, hence the + 1: LBA 999 with 512-byte sectors ends at byte
  // 512,000.
  if (it.kind == kPartGpt) return part_mulsat(part_addsat(it.lastusable, 1), list.sectorsize);
  return plainend(list, it);
}

int64_t getallocend(const partitions_info& list, int32_t item) {
  if (!list.valid(item)) return 0;
  const part_item& it = list.items[size_t(item)];
  if (it.kind != kPartTable) return plainend(list, it);
  // Starts from the table's own sector, so that an EBR without a logical partition still has an
  // extent.
  int64_t end = part_addsat(it.start, list.sectorsize);
  for (int32_t c : it.child) {
    // The link to the next EBR is that EBR's own item: its extent is not this EBR's.
    if (c <= 0 || !list.valid(c) || list.items[size_t(c)].istable) continue;
    end = std::max(end, plainend(list, list.items[size_t(c)]));
  }
  return end;
}

bool CDROM_insertpartitions(disk_info* holder) {
  partitions_info& list = holder->pinfo;
  // Empties the list before reporting failure, so that no items of an earlier load remain.
  list.items.clear();
  list.order.clear();
  list.extpnum = -1;
  return false;
}

}  // namespace vorn
