// The HFS+ driver: header recognition, the parameter record, the catalog test, opening.
#include "unixfs/hfsdrv.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc.h"
#include "foundation/uthreads.h"
#include "unixfs/hfsdrv_node.h"
#include "unixfs/hfsscan.h"
#include "unixfs/hfsvol.h"

namespace vorn {
namespace {

using bytes::be16;
using bytes::be32;
using i128 = __int128;

constexpr int64_t kBackupReach = 268435456;  // a backup header lies within 256 MiB of the start
constexpr uint32_t kTestBuffer = 65536;

// Positions and sizes are built from 32-bit disk fields and arbitrary start positions, so the sums
// are made in 128 bits and clamped here; a result out of range sticks at the int64 limit instead
// of wrapping to a believable position.
int64_t sat64(i128 v) { return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v); }

// The cast is unchecked: the block must hold an hfs_initparams. The slots below test for null
// before they call this.
hfs_initparams& rec(void* block) { return *static_cast<hfs_initparams*>(block); }
const hfs_initparams& rec(const void* block) {
  return *static_cast<const hfs_initparams*>(block);
}

bool good(testtype t) { return testtype_good(t); }

// A header too short for the fork leaves the target as it was. hfs_setinitparams clears the record
// first, so such a fork reads as zeros, which the catalog test refuses.
void copyfork(std::span<const uint8_t> header, size_t at, uint8_t (&fork)[kHfsForkSize]) {
  if (bytes::has(header, at, kHfsForkSize)) std::memcpy(fork, header.data() + at, kHfsForkSize);
}

}  // namespace

thfsdrv::thfsdrv() {
  paramtest = flag;
  params = &block;
  paramsize = sizeof block;
}

std::unique_ptr<tfsdrv> thfsdrv::Init() { return std::make_unique<thfsdrv>(); }

bool hfs_blocksize_ok(uint32_t blocksize) {
  return bytes::ispow2(blocksize) && blocksize >= kHfsMinBlockSize;
}

bool hfs_nodesize_ok(uint32_t nodesize) {
  return bytes::ispow2(nodesize) && nodesize >= kHfsMinNodeSize && nodesize <= kHfsMaxNodeSize;
}

// The end is exclusive. With a block count of 0 it equals the start, and then no position counts
// as inside the volume.
int64_t hfs_volumeend(const hfs_initparams& p) {
  return sat64(i128(p.volstart) + i128(p.totalblocks) * p.blocksize);
}

// out is written only after block size, signature and version have passed, so on false the
// caller's record is unchanged. Signature and version must match as a pair; HFS+ with the HFSX
// version number is refused.
bool hfs_recognize(std::span<const uint8_t> header, bool primary, int64_t position,
                   fsbootrecog& out) {
  const uint32_t bs = be32(header, kHfsVhBlockSize);
  if (!hfs_blocksize_ok(bs)) return false;
  const uint16_t sig = be16(header, kHfsVhSignature);
  const uint32_t version = be16(header, kHfsVhVersion);
  const char16_t* title;
  if (sig == kHfsSigPlus && version == kHfsVersionPlus)
    title = u"HFS+";
  else if (sig == kHfsSigX && version == kHfsVersionX)
    title = u"HFSX";
  else
    return false;
  out = fsbootrecog{};
  out.fsystem = 6;
  out.title = title;
  out.bps = 0;
  // No overflow is possible: the block size is at most 2^31 as a 32-bit power of two and the count
  // is below 2^32, so the product stays below 2^63.
  out.volsize = int64_t(be32(header, kHfsVhTotalBlocks)) * bs;
  out.hiddensectors = 0;
  if (primary) {
    // The header lies a fixed offset after the volume start and its copy the same offset before
    // the end. With an offset of 1,024 and 1,000 blocks of 4,096 bytes, a header at 1,024 gives
    // start 0 and copy position 4,094,976.
    out.volstart = sat64(i128(position) - kHfsHeaderOffset);
    out.copypos = sat64(i128(out.volstart) + out.volsize - kHfsHeaderOffset);
    out.startgrade = kTestGood;
  } else {
    // The start is counted back from the copy by the size the header claims: 4,094,976 + 1,024 -
    // 4,096,000 = 0. It is therefore only as good as the block count, and turns negative when the
    // claimed size exceeds what lies before the copy.
    out.volstart = sat64(i128(position) + kHfsHeaderOffset - out.volsize);
    out.copypos = position;
    out.copygrade = kTestGood;
  }
  return true;
}

void hfs_setinitparams(std::span<const uint8_t> header, logerror readstatus, int64_t volstart,
                       int64_t backuppos, testtype startgrade, testtype backupgrade,
                       hfs_initparams& p) {
  // Clearing first also resets the label, the test grade and the catalog node size, which belong
  // to an earlier catalog test.
  p = hfs_initparams{};
  p.version = be16(header, kHfsVhVersion);
  p.volstart = volstart;
  const uint32_t bs = be32(header, kHfsVhBlockSize);
  // An unusable block size is replaced, so the record can be calculated with; whether the header
  // was any good has to be read from the grades, not from this field.
  p.blocksize = hfs_blocksize_ok(bs) ? bs : kHfsDefaultBlockSize;
  p.totalblocks = be32(header, kHfsVhTotalBlocks);
  p.startgrade = startgrade;
  p.backupgrade = backupgrade;
  p.backuppos = backuppos;
  copyfork(header, kHfsVhExtentsFork, p.extentsfork);
  copyfork(header, kHfsVhCatalogFork, p.catalogfork);
  copyfork(header, kHfsVhAllocationFork, p.allocationfork);
  copyfork(header, kHfsVhAttributesFork, p.attributesfork);
  copyfork(header, kHfsVhStartupFork, p.startupfork);
  p.nextcatalogid = be32(header, kHfsVhNextCatalogId);
  p.readstatus = readstatus;
}

// Decides whether candidate c, taken for a volume of its own, is really a backup header belonging
// to volume p.
bool hfs_initparams_isbootbackup(const hfs_initparams& p, const hfs_initparams& c) {
  if (p.blocksize != c.blocksize || p.version != c.version) return false;
  int64_t pos = c.volstart;
  // A candidate known by its backup header alone has a start calculated from its size. What
  // matters here is where the header itself lies, so the position is the start it would have as a
  // primary header: a copy at 4,094,976 gives 4,093,952.
  if ((c.backupgrade == kTestGood || c.backupgrade == kTestValid ||
       c.backupgrade == kTestPlausible) &&
      !good(c.startgrade) && c.backuppos != 0)
    pos = c.backuppos - kHfsHeaderOffset;
  if (pos < p.volstart || pos >= hfs_volumeend(p) || pos - p.volstart >= kBackupReach)
    return false;
  std::span<const uint8_t> pe(p.extentsfork), ce(c.extentsfork), pc(p.catalogfork),
      cc(c.catalogfork);
  // The candidate may be an older state of the volume: its extents and catalog files may be
  // smaller than the volume's, but not larger.
  if (be32(ce, kHfsForkTotalBlocks) > be32(pe, kHfsForkTotalBlocks) ||
      be32(cc, kHfsForkTotalBlocks) > be32(pc, kHfsForkTotalBlocks))
    return false;
  // Just the extents file has to lie in the same place. The catalog's extents are not compared, so
  // a catalog that has grown or moved does not separate the two.
  return std::memcmp(p.extentsfork + kHfsForkExtents, c.extentsfork + kHfsForkExtents,
                     kHfsForkExtentCount * kHfsExtentSize) == 0;
}

// The first kHfsParamsIdentity bytes are compared raw, so the order of the fields in
// hfs_initparams is part of this test, and both records must have been cleared before filling. A
// record with block size 0 equals nothing, not even itself.
bool hfs_initparams_thesame(const hfs_initparams& a, const hfs_initparams& b, bool strict) {
  if (std::memcmp(&a, &b, kHfsParamsIdentity) != 0 || a.blocksize == 0) return false;
  // A node size of 0 means it is not known yet and agrees with any other.
  if (a.catnodesize != 0 && b.catnodesize != 0 && a.catnodesize != b.catnodesize) return false;
  return !strict || a.totalblocks == b.totalblocks;
}

void hfs_initparams_update(hfs_initparams& p, bool setsize, bool setstart, bool setbackup,
                           int64_t value, testtype grade) {
  if (setsize) {
    // The value is a size in bytes; a partial last block is dropped, so 10,000 bytes at 4,096 give
    // 2 blocks. A count beyond 32 bits is held at the maximum.
    if (p.blocksize != 0 && value >= 0)
      p.totalblocks = uint32_t(std::min<int64_t>(value / p.blocksize, UINT32_MAX));
  } else if (setstart) {
    p.startgrade = grade;
  } else if (setbackup) {
    p.backupgrade = grade;
    p.backuppos = value;
  }
}

int32_t hfs_getvollabel(const hfs_initparams& p, char16_t* buffer, int32_t capacity) {
  if (buffer && capacity >= 0) buffer[0] = 0;
  // An empty label is a valid answer only after a good catalog test; otherwise -1 tells that the
  // label is unknown.
  if (p.label[0] == 0 && !good(p.testgrade)) return -1;
  if (!buffer || capacity < 0) return -1;
  return WideStrCopy(buffer, p.label, std::min<int32_t>(capacity, kHfsNameMax));
}

// Three outcomes: true with a good or plausible grade; false with the invalid grade, also stored
// in the record; false with aborted set, where grade stays at none and the record's testgrade is
// left alone.
bool hfs_initparams_testfs(device* dev, hfs_initparams& p, bool& aborted, int32_t owner,
                           TPopStatusRec* progress, testtype& grade) {
  grade = kTestNone;
  auto invalid = [&]() {
    grade = p.testgrade = kTestInvalid;
    return false;
  };
  const std::span<const uint8_t> cat(p.catalogfork);
  const uint32_t cattotal = be32(cat, kHfsForkTotalBlocks);
  // A catalog starting in block 0 is impossible, as the start of the volume is reserved and
  // followed by the volume header.
  const uint32_t firststart = be32(cat, kHfsForkExtents);
  const uint32_t bs = p.blocksize;
  if (!dev || cattotal == 0 || firststart == 0 || !hfs_blocksize_ok(bs)) return invalid();
  const i128 nodepos = i128(p.volstart) + i128(firststart) * bs;
  // The margin of one test buffer keeps the later 64-bit sums of node position and read length
  // from overflowing.
  if (nodepos < 0 || nodepos > INT64_MAX - kTestBuffer) return invalid();

  std::vector<uint8_t> buf(kTestBuffer, 0);
  // Holds the first doubt met, a read error or an odd field. It does not stop the test but lowers
  // the final grade from good to plausible.
  logerror error = kLeOk;
  // Reads length bytes at a device position into the buffer at offset; false on a break.
  auto readat = [&](int64_t pos, uint32_t offset, uint32_t length) {
    const devio_status st =
        readdev_ex(dev, buf.data() + offset, length, pos, nullptr, 0, progress, owner);
    if (st == kDevAborted) {
      aborted = true;
      return false;
    }
    const logerror le = drv_to_logerror(st, 0);
    if (le != kLeOk && error == kLeOk) error = le;
    return true;
  };
  // The node size is not known before the header node is read, so the first read takes the size
  // usual for the version, raised to the device's sector size where that is larger.
  uint32_t got = p.version < 4 ? 512 : p.version == 4 ? 4096 : 8192;
  got = std::clamp<uint32_t>(std::max(got, dev->sectorsize), 512, kTestBuffer);
  if (!readat(int64_t(nodepos), 0, got)) return false;

  const std::span<const uint8_t> hdr(buf);
  const uint32_t root = be32(hdr, kHfsBthRoot), first = be32(hdr, kHfsBthFirstLeaf);
  const uint32_t total = be32(hdr, kHfsBthTotalNodes);
  const uint8_t cmp = bytes::u8(hdr, kHfsBthCompareType);
  // These fields decide whether this is a catalog header node at all, so a mismatch ends the test.
  // The next group merely raises doubt: one of root and first leaf being 0 is tolerated, both
  // being 0 is not.
  if (int8_t(bytes::u8(hdr, kHfsNdKind)) != kHfsNodeHeader || (first == 0 && root == 0) ||
      total == 0 || bytes::u8(hdr, kHfsBthType) != 0 ||
      (cmp != kHfsCompareFold && cmp != kHfsCompareBinary && cmp != 0))
    return invalid();
  if (bytes::u8(hdr, kHfsNdHeight) != 0 || be32(hdr, kHfsNdBLink) != 0 ||
      be16(hdr, kHfsNdNumRecords) == 0 || first == 0 || root == 0 || first >= total ||
      root >= total)
    error = error ? error : kLeNoData;

  // A node size below 4,096 is unexpected, but taken when the header node ends at it
  // (xorriso writes 1,024-byte catalog nodes on volumes of 512-byte blocks).
  uint32_t ns = be16(hdr, kHfsBthNodeSize);
  const bool small = p.version >= 4 && hfs_nodesize_ok(ns) && ns < 4096;
  const bool nsok = p.version < 4 ? ns == 512 : hfs_nodesize_ok(ns) && ns >= 4096;
  if (!nsok) {
    error = error ? error : kLeNoData;
    // The test of small must come first: it proves ns a valid size before ns - 2 serves as an
    // offset. A size that cannot be confirmed is replaced by the length already read.
    if (!small || be16(hdr, ns - 2) != kHfsNdSize) ns = got;
  } else if (ns > got) {
    // Just the missing tail is read: with 4,096 bytes present and a node size of 8,192, another
    // 4,096 go to offset 4,096.
    if (!readat(int64_t(nodepos) + got, got, ns - got)) return false;
    got = ns;
  }
  if (ns < uint32_t(be16(hdr, kHfsBthMaxKeyLength)) + kHfsNdSize) error = error ? error : kLeNoData;
  // The last two bytes of a node hold the offset of its first record, which directly follows the
  // node descriptor. Finding that value there confirms both the node and its size.
  if (be16(hdr, ns - 2) != kHfsNdSize) return invalid();

  // The label: the root folder's name in the first leaf, when an inline extent holds it whole.
  p.label[0] = 0;
  // Byte offset of the leaf within the catalog file, not on the device: node 3 of 8,192 bytes lies
  // at 24,576.
  const i128 leafat = i128(first) * ns;
  if (first < total && leafat + ns <= i128(cattotal) * bs) {
    i128 covered = 0;
    for (int k = 0; k < kHfsForkExtentCount; k++) {
      const size_t e = kHfsForkExtents + size_t(k) * kHfsExtentSize;
      const uint32_t start = be32(cat, e), count = be32(cat, e + 4);
      if (count == 0) break;
      const i128 end = covered + i128(count) * bs;
      // covered is the file offset where this extent begins. With 4,096-byte blocks and extents of
      // 4 blocks at 100 and 8 blocks at 500, offset 24,576 falls 8,192 bytes into the second, at
      // volume block 502. A leaf split between two extents matches none and leaves the label
      // empty.
      if (leafat >= covered && leafat + ns <= end) {
        const i128 pos = i128(p.volstart) + i128(start) * bs + (leafat - covered);
        if (pos >= 0 && pos <= INT64_MAX - ns) {
          // Without clearing, a failed read would leave the header node's bytes to be searched as
          // a leaf. hdr views this same buffer, so its fields must have been taken before this
          // point.
          std::fill(buf.begin(), buf.end(), uint8_t(0));
          if (!readat(int64_t(pos), 0, ns)) return false;
          const std::span<const uint8_t> leaf(buf.data(), ns);
          logerror walk = kLeOk;
          int32_t index;
          // The search has its own status, which is not merged into error: a missing root folder
          // record costs the label, not the grade.
          const uint32_t off =
              hfs_node_search_catalogkey(leaf, kHfsRootParentId, kHfsRootFolderId, walk, index);
          if (index >= 0) {
            const uint32_t keylen = be16(leaf, off);
            uint32_t n = std::min<uint32_t>(be16(leaf, off + kHfsCkNameLength), kHfsNameMax);
            // The name must also fit its key. With a minimum key of 6, a key length of 16 holds
            // (16 - 6) / 2 = 5 characters, whatever longer length the name claims.
            if (keylen <= kHfsCatKeyMin) n = 0;
            else if (keylen < kHfsCatKeyMin + 2 * n) n = (keylen - kHfsCatKeyMin) / 2;
            for (uint32_t i = 0; i < n; i++) {
              const char16_t c = char16_t(be16(leaf, off + kHfsCkName + 2 * i));
              // A zero character would end the label early, so it is shown as an underscore.
              p.label[i] = c ? c : u'_';
            }
            p.label[n] = 0;
          }
        }
        break;
      }
      covered = end;
    }
  }
  grade = p.testgrade = error == kLeOk ? kTestGood : kTestPlausible;
  p.catnodesize = ns;
  return true;
}

// ---- The driver slots ----

bool thfsdrv::initparams_isbootbackup(const void* a, const void* candidate) const {
  return a && candidate && hfs_initparams_isbootbackup(rec(a), rec(candidate));
}

bool thfsdrv::initparams_thesame(const void* a, const void* b, bool strict) const {
  return a && b && hfs_initparams_thesame(rec(a), rec(b), strict);
}

void thfsdrv::initparams_update(void* blk, bool resize, bool setstart, bool setcopy,
                                int64_t value, uint8_t grade) const {
  if (blk) hfs_initparams_update(rec(blk), resize, setstart, setcopy, value, grade);
}

int32_t thfsdrv::getvollabel(device*, const void* blk, char16_t* buffer, int32_t capacity,
                             uint32_t, bool&, int32_t) const {
  if (!blk) {
    if (buffer && capacity >= 0) buffer[0] = 0;
    return -1;
  }
  return hfs_getvollabel(rec(blk), buffer, capacity);
}

void thfsdrv::setinitparams(std::span<const uint8_t> boot, void* blk) const {
  if (blk) hfs_setinitparams(boot, kLeOk, 0, 0, kTestNone, kTestNone, rec(blk));
}

void thfsdrv::setinitparams_found(std::span<const uint8_t> boot, const fsbootrecog& found,
                                  void* blk) const {
  if (blk)
    hfs_setinitparams(boot, kLeOk, found.volstart, found.copypos, found.startgrade,
                      found.copygrade, rec(blk));
}

bool thfsdrv::setinitparamsex(device* dev, uint32_t viewtype, int64_t position,
                              void* blk) const {
  if ((viewtype != kViewTypeHfsHeader && viewtype != kViewTypeHfsBackup) || position < 0)
    return false;
  // Without a record the call just answers whether the view type and position are acceptable.
  if (!blk) return true;
  uint8_t header[kHfsHeaderSize] = {};
  const devio_status st =
      dev ? _readdevi(dev, header, sizeof header, position, nullptr, 0, 0) : kDevOk;
  const bool primary = viewtype == kViewTypeHfsHeader;
  fsbootrecog r;
  // An unrecognized header still fills the record and returns true, with start and copy position
  // at their defaults; the caller has to look at the grades.
  if (!hfs_recognize(header, primary, position, r)) r.startgrade = kTestInvalid;
  hfs_setinitparams(header, drv_to_logerror(st, 0), r.volstart, r.copypos,
                    primary ? r.startgrade : kTestNone, primary ? kTestNone : r.startgrade,
                    rec(blk));
  return true;
}

bool thfsdrv::initparams_testfs(device* dev, void* blk, uint8_t&, uint8_t& startgrade,
                                int32_t owner, bool& aborted, TPopStatusRec* progress) const {
  if (!blk) return false;
  testtype grade;
  const bool ran = hfs_initparams_testfs(dev, rec(blk), aborted, owner, progress, grade);
  // startgrade is passed on only when the test returned true. After an invalid verdict the
  // caller's value stays and the verdict stands in the record's testgrade.
  if (ran) startgrade = grade;
  return ran;
}

bool thfsdrv::recognize_boot(std::span<const uint8_t> sector, uint32_t, fsbootrecog& out,
                             bool primary, int64_t position) const {
  return hfs_recognize(sector, primary, position, out);
}

// A quick filter on the signature alone; version and block size are left to hfs_recognize.
bool thfsdrv::boot_candidate(std::span<const uint8_t> header) const {
  // The volume header's signature, HFS+ or HFSX.
  const uint16_t sig = be16(header, kHfsVhSignature);
  return sig == kHfsSigPlus || sig == kHfsSigX;
}

int32_t thfsdrv::scan_module_id() const { return kHfsScanModule; }

bool thfsdrv::devscan_volume_params(device*, tdevscan_module* module, bool nocandidate,
                                    int32_t candidate, bool withparams, void* blk) const {
  auto* m = dynamic_cast<thfsscan_module*>(module);
  if (!m || nocandidate || !blk || candidate < 0) return false;
  // The candidate is copied under the scan's lock and evaluated after its release. The index is
  // checked inside the lock too, since the table may change while the scan runs.
  hfsscan_volinfo v;
  {
    CriticalSectionLock guard(m->ctx->lock);
    if (candidate >= int32_t(m->vols_.size())) return false;
    v = m->vols_[size_t(candidate)];
  }
  hfs_initparams& p = rec(blk);
  // Candidates supply just the extents and catalog forks here; the other forks, the label and the
  // grades keep their cleared values.
  p = hfs_initparams{};
  p.volstart = v.id.volstart;
  p.blocksize = v.id.blocksize;
  p.version = v.id.version;
  std::copy(std::begin(v.id.extentsfork), std::end(v.id.extentsfork), p.extentsfork);
  std::copy(std::begin(v.id.catalogfork), std::end(v.id.catalogfork), p.catalogfork);
  p.catnodesize = v.id.catnodesize;
  // A volume found by its start alone is as large as the start's evidence reaches.
  p.totalblocks = v.id.totalblocks;
  // lastblock is a block number, hence the 1 added: last block 99 gives 100 blocks. When it is
  // negative the count stays 0.
  if (p.totalblocks == 0 && v.lastblock >= 0)
    p.totalblocks = uint32_t(std::min<int64_t>(v.lastblock + 1, UINT32_MAX));
  // Opened without the parameters dialog, its tree is rebuilt from what the scan found.
  p.autoreconstruct = withparams ? 0 : 1;
  return true;
}

std::unique_ptr<tvolume> thfsdrv::open_volume(device* dev, void* blk) const {
  // A cleared record has not been through hfs_setinitparams, so its block size is tested again
  // before the volume is opened; nullptr reports the refusal.
  if (!dev || !blk || !hfs_blocksize_ok(rec(blk).blocksize)) return nullptr;
  return thfs_volume::Open(dev, rec(blk), 0);
}

}  // namespace vorn
