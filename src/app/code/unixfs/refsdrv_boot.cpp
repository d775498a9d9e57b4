// The ReFS boot record and the checkpoints of a volume.
#include "unixfs/refsdrv_boot.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "unixfs/refsdrv_values.h"

namespace vorn {

namespace {

using bytes::le16;
using bytes::le32;
using bytes::le64;

// Counted in p.unit, so the byte position follows the geometry: 122,880 bytes into the volume with
// a 4,096-byte unit, 491,520 with 16,384.
constexpr int64_t kRefsSuperblockPage = 30;

}  // namespace

// Rotates the 16-bit sum right by one bit, then adds the next byte: a sum of 1 followed by byte
// 0x52 gives 0x8000 + 0x52 = 0x8052. Bytes 0 to 2 stay outside the sum, and a length beyond the
// span is cut to it.
uint16_t refs_fsrs_checksum(std::span<const uint8_t> boot, uint32_t length) {
  uint16_t c = 0;
  const size_t n = std::min<size_t>(length, boot.size());
  for (size_t i = 3; i < n; i++) {
    if (i == refs_boot::kChecksum || i == refs_boot::kChecksum + 1) continue;
    c = uint16_t((c >> 1) | (c << 15));
    c = uint16_t(c + boot[i]);
  }
  return c;
}

bool refs_fsrs_valid(std::span<const uint8_t> boot) {
  for (size_t i = refs_boot::kZero; i < refs_boot::kFsrs; i++)
    if (bytes::u8(boot, i) != 0) return false;
  const uint32_t length = le16(boot, refs_boot::kFsrsLength);
  // The length test comes before the sum because refs_fsrs_checksum would cut a longer length
  // without notice and sum a shorter record.
  return bytes::eq(boot, refs_boot::kFsrs, "FSRS") && length <= boot.size() &&
         refs_fsrs_checksum(boot, length) == le16(boot, refs_boot::kChecksum);
}

bool refs_hasname(std::span<const uint8_t> boot) {
  static const uint8_t name[8] = {'R', 'e', 'F', 'S', 0, 0, 0, 0};
  return bytes::has(boot, refs_boot::kName, 8) &&
         std::memcmp(boot.data() + refs_boot::kName, name, 8) == 0;
}

// Without the name nothing else counts. A sector size other than the one read with lowers the
// grade to plausible, as with 512 in the record on a 4,096-byte device; a size such as 300 passes
// only if the FSRS record is valid.
testtype testrefsvolheader(std::span<const uint8_t> boot, uint32_t size) {
  if (!refs_hasname(boot)) return kTestInvalid;
  testtype grade = kTestGood;
  const bool fsrs = refs_fsrs_valid(boot);
  const uint32_t bps = le32(boot, refs_boot::kBytesPerSector);
  if (bps != size) {
    if (bps == 512 || (bytes::ispow2(bps) && (bps >= size || bps >= 512)) || fsrs)
      grade = kTestPlausible;
    else
      return kTestInvalid;
  }
  if (!bytes::ispow2(le32(boot, refs_boot::kSectorsPerCluster)))
    grade = fsrs ? kTestPlausible : kTestInvalid;
  return grade;
}

bool refs_recognize_boot(std::span<const uint8_t> boot, uint32_t size, fsbootrecog& out,
                         bool primary, int64_t position) {
  const testtype g = testrefsvolheader(boot, size);
  if (!testtype_good(g)) return false;
  out = fsbootrecog{};
  out.fsystem = kRefsFsystem;
  const uint32_t bps = le32(boot, refs_boot::kBytesPerSector);
  // 0 reports a sector size that can't be used: not a power of two, or below both 512 and the size
  // read with.
  out.bps = !bytes::ispow2(bps) || (bps < 512 && bps < size) ? 0 : bps;
  const int64_t sectors = int64_t(le64(boot, refs_boot::kSectors));
  int64_t volsize = 0;
  if (sectors > 0 && __builtin_mul_overflow(sectors, int64_t(bps), &volsize)) volsize = 0;
  out.volsize = volsize;
  if (primary) {
    out.startgrade = g;
    out.volstart = position;
  } else {
    out.copygrade = g;
    int64_t back = 0;
    // The copy stands in the volume's last sector, so the start lies sectors - 1 sectors before
    // it: 1,000 sectors of 512 bytes put it 511,488 bytes back. When the count is not positive or
    // the product overflows, volstart is the copy's own position.
    if (sectors > 0 && __builtin_mul_overflow(sectors - 1, int64_t(bps), &back)) back = 0;
    out.volstart = position - back;
    out.copypos = position;
  }
  return true;
}

void refs_setinitparams(logerror readstatus, refs_initparams& p, testtype bootgrade,
                        testtype backupgrade, int64_t backuppos, int64_t volstart,
                        std::span<const uint8_t> boot) {
  p = refs_initparams{};
  p.volstart = volstart;
  p.v3 = bytes::u8(boot, refs_boot::kMajor) > 1;
  const uint32_t bps = le32(boot, refs_boot::kBytesPerSector);
  p.sectorsize = bytes::ispow2(bps) && bps >= 512 ? bps : 512;
  const uint32_t spc = le32(boot, refs_boot::kSectorsPerCluster);
  if (p.v3) {
    // A cluster may span 65,536 bytes at most: 4,096-byte sectors allow 16 per cluster, while 32
    // falls back to a 4,096-byte unit.
    if (bytes::ispow2(spc) && 65536 / p.sectorsize >= spc) p.unit = p.sectorsize * spc;
    else p.unit = p.sectorsize > 4096 ? p.sectorsize : 4096;
  } else {
    p.unit = kRefsV1PageSize;
  }
  p.pagesize = std::max(p.unit, kRefsMinPageSize);
  p.sectors = int64_t(std::min<uint64_t>(le64(boot, refs_boot::kSectors), INT64_MAX));
  p.objchoice = p.bandchoice = -1;
  p.bootgrade = bootgrade;
  p.backupgrade = backupgrade;
  p.backuppos = backuppos;
  p.bootreaderror = readstatus;
}

bool refs_readcheckpoints(device* dev, const refs_initparams& p, refs_readargs args,
                          refs_checkpoints& out) {
  out = refs_checkpoints{};
  std::vector<uint8_t> buf(std::max<size_t>({p.sectorsize, p.pagesize, 512}));
  auto note = [&](logerror e) {
    if (e != kLeOk && (out.error == kLeOk || e == kLeAborted)) out.error = e;
  };
  // The superblock: page 30, else the backups at N - 2 and N - 3.
  std::vector<int64_t> tries = {kRefsSuperblockPage};
  uint64_t total = 0;
  if (p.unit && p.sectors > 0 &&
      bytes::checked_mul(uint64_t(p.sectors), uint64_t(p.sectorsize), total) &&
      total / p.unit >= 3) {
    // n - 3 is tried only from n = 4 up, so page 0 with the boot record is not taken for a
    // superblock. A volume of 262,144 units tries 30, 262,142 and 262,141.
    const int64_t n = int64_t(total / p.unit);
    tries.push_back(n - 2);
    if (n - 2 >= 2) tries.push_back(n - 3);
  }
  for (int64_t page : tries) {
    logerror e = kLeOk;
    if (_refs_readpage(dev, p, false, e, buf, args, -1, page, kRefsTableSuperblock)) {
      out.superpage = page;
      note(e);
      break;
    }
    // The fault of a failed try stays in out.error even when a backup then succeeds, so a true
    // result doesn't mean that no error was met.
    note(e != kLeOk ? e : kLeNoData);
  }
  if (out.superpage < 0) return false;
  // Both pointers are taken now because the checkpoint reads below reuse buf.
  out.pages[0] = int64_t(le64(buf, p.v3 ? 0xC0 : 0xA0));
  out.pages[1] = int64_t(le64(buf, p.v3 ? 0xC8 : 0xA8));
  for (int k = 0; k < 2; k++) {
    // Equal pointers name a single checkpoint; entry 1 then keeps its zeros.
    if (k == 1 && out.pages[1] == out.pages[0]) break;
    logerror e = kLeOk;
    if (!_refs_readpage(dev, p, false, e, buf, args, -1, out.pages[k], kRefsTableCheckpoint)) {
      note(e != kLeOk ? e : kLeNoData);
      continue;
    }
    note(e);
    const std::span<const uint8_t> page = std::span<const uint8_t>(buf).first(p.pagesize);
    out.seq[k] = le64(page, p.v3 ? refs_v3hdr::kSeq : refs_v1hdr::kSeq);
    out.volsig[k] = p.v3 ? le32(page, refs_v3hdr::kVolSig) : 0;
    logerror r = kLeOk;
    for (uint32_t n : {0u, 5u, 7u, 8u, 12u})
      if (n == 0 || p.v3) out.refs[k][n] = chkp_reference(page, p.v3, n, r);
    note(r);
    if (out.chosen < 0 || out.seq[k] > out.seq[out.chosen]) out.chosen = k;
  }
  return out.chosen >= 0;
}

}  // namespace vorn
