// The parameter record's block form.
#include "fat/fatparams.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "fat/fatstruct.h"
#include "foundation/bytes.h"

namespace vorn {

// Fills the volume parameter record from a boot sector and copies it to and from a raw block. The
// block functions copy the bytes directly, which this assertion permits. The boot sector path
// clears the record, reads the FAT or exFAT fields, replaces unusable sizes, and then sets grades,
// positions and size limits for both kinds.
static_assert(std::is_trivially_copyable_v<fat_initparams>);

fat_initparams fat_initparams_fromblock(const void* block) {
  fat_initparams p;
  // A null block yields the default record.
  if (block) std::memcpy(&p, block, sizeof p);
  return p;
}

void fat_initparams_toblock(const fat_initparams& p, void* block) {
  if (block) std::memcpy(block, &p, sizeof p);
}

void fat_setinitparams(std::span<const uint8_t> b, bool exfat, fat_initparams& p,
                       uint8_t copygrade, uint8_t bootgrade, int64_t copypos, int64_t volstart) {
  p = fat_initparams();
  bool replaced = false;
  if (exfat) {
    const uint32_t ss = bytes::u8(b, kXbSectorShift), cs = bytes::u8(b, kXbClusterShift);
    const bool ssok = ss >= 9 && ss <= 13;
    p.fattype = kExFat;
    p.bps = ssok ? 1u << ss : 512;
    // Shifts 9 and 3 give 512-byte sectors and 8 per cluster. The sum limit of 25 caps a cluster
    // at 32 MiB; beyond it, or with a bad sector shift, one sector per cluster is used.
    p.spc = ssok && ss + cs <= 25 ? 1u << cs : 1;
    replaced = !ssok || ss + cs > 25;
    p.reserved = bytes::le32(b, kXbFatOffset);
    p.nfats = bytes::u8(b, kXbNumFats);
    p.spf = bytes::le32(b, kXbFatLength);
    p.rootcluster = bytes::le32(b, kXbRootCluster);
    // The cap keeps the product with bps at the end within 64 bits.
    p.totalsectors = int64_t(std::min<uint64_t>(bytes::le64(b, kXbVolLength), INT64_MAX / 65536));
    p.firstdatasector = bytes::le32(b, kXbHeapOffset);
    p.clustercount = bytes::le32(b, kXbClusterCount);
    p.fatchoice = p.nfats >= 2 && (bytes::le16(b, kXbFlags) & 1) ? kFatUse2 : kFatUse1;
  } else {
    p.bps = bytes::le16(b, kFbBytesPerSector);
    p.spc = bytes::u8(b, kFbSecPerClus);
    replaced = p.bps == 0 || p.spc == 0;
    // Must precede the divisions by bps and spc below.
    if (p.bps == 0) p.bps = 512;
    if (p.spc == 0) p.spc = 1;
    p.reserved = bytes::le16(b, kFbReserved);
    p.nfats = bytes::u8(b, kFbNumFats);
    p.rootentries = bytes::le16(b, kFbRootEntries);
    const uint16_t total16 = bytes::le16(b, kFbTotal16);
    p.totalsectors = total16 ? total16 : bytes::le32(b, kFbTotal32);
    const uint16_t spf16 = bytes::le16(b, kFbFatSize16);
    // Limits one FAT to 1 GiB, which is 2097152 sectors of 512 bytes.
    p.spf = std::min<uint32_t>(spf16 ? spf16 : bytes::le32(b, kFbFatSize32), (1u << 30) / p.bps);
    // The root directory is rounded up to whole sectors: 224 entries take 14 sectors of 512 bytes,
    // and with two FATs of 9 and 1 reserved the data starts at 33.
    const uint64_t first = (uint64_t(p.rootentries) * 32 + p.bps - 1) / p.bps +
                           uint64_t(p.nfats) * p.spf + p.reserved;
    p.firstdatasector = uint32_t(std::min<uint64_t>(first, UINT32_MAX));
    // No clusters when the reserved sectors, the FATs and the root fill the volume.
    p.clustercount = first >= uint64_t(p.totalsectors)
                         ? 0
                         : uint32_t((uint64_t(p.totalsectors) - first) / p.spc);
    // The type follows from the cluster count alone, so it is set after it.
    p.fattype = fat_typeofclusters(p.clustercount);
    if (p.fattype == kFat32) p.rootcluster = bytes::le32(b, kFbRootCluster);
  }
  auto lower = [replaced](uint8_t g) { return replaced && (g == 1 || g == 2) ? uint8_t(4) : g; };
  p.bootgrade = lower(bootgrade);
  p.copygrade = lower(copygrade);
  p.copypos = copypos;
  p.volstart = volstart;
  p.minsize = p.maxsize = p.totalsectors * int64_t(p.bps);
}

}  // namespace vorn
