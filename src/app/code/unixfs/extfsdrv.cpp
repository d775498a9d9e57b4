// The ext driver: superblock recognition, the parameter record, the volume test, opening.
#include "unixfs/extfsdrv.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devmod.h"
#include "foundation/_utf8.h"
#include "foundation/sysfunc.h"
#include "foundation/u_crc32.h"
#include "foundation/uthreads.h"
#include "unixfs/extfsdrv_runs.h"
#include "unixfs/extfsdrv_tests.h"
#include "unixfs/extfsscan.h"
#include "unixfs/extfsvol.h"

namespace vorn {
namespace {

using i128 = __int128;

// Sizes and positions are computed in 128 bits and clamped here, so an absurd geometry read from
// disk ends at the int64 limit instead of wrapping into a believable number.
int64_t sat64(i128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return int64_t(v);
}

uint32_t logblocksize(std::span<const uint8_t> sb) { return bytes::le32(sb, kExtSbLogBlockSize); }

// The block size a superblock names (0 when the exponent is out of range).
uint32_t sbblocksize(std::span<const uint8_t> sb) {
  // An exponent of 2 gives 1024 << 2 = 4096. The 0 for a larger exponent also keeps the shift in
  // range, and extfs_params_valid later refuses it as a block size.
  const uint32_t e = logblocksize(sb);
  return e <= kExtMaxLogBlockSize ? 1024u << e : 0;
}

bool sb64(std::span<const uint8_t> sb) {
  return bytes::le32(sb, kExtSbIncompat) & kExtIncompat64Bit;
}

// The high word counts only with the 64-bit feature; without it that field is not part of the
// block count and must be ignored.
int64_t sbblockcount(std::span<const uint8_t> sb) {
  return int64_t(bytes::le32(sb, kExtSbBlocksLo)) |
         (sb64(sb) ? int64_t(bytes::le32(sb, kExtSbBlocksHi)) << 32 : 0);
}

// The record as the driver slots pass it, in place.
extfs_initparams& rec(void* block) { return *static_cast<extfs_initparams*>(block); }
const extfs_initparams& rec(const void* block) {
  return *static_cast<const extfs_initparams*>(block);
}

bool good(testtype t) { return testtype_good(t); }

}  // namespace

textfsdrv::textfsdrv() {
  paramtest = flag;
  // params points into this object, so it holds only while the driver stays at its address.
  params = &block;
  paramsize = sizeof block;
}

std::unique_ptr<tfsdrv> textfsdrv::Init() { return std::make_unique<textfsdrv>(); }

// Gives only invalid or good. The per-group counts must not be 0 because group arithmetic divides
// by them.
testtype testextfsbootsector(std::span<const uint8_t> sb) {
  if (bytes::le16(sb, kExtSbMagic) != kExtMagic) return kTestInvalid;
  const uint32_t e = logblocksize(sb);
  if (e > kExtMaxLogBlockSize || bytes::le32(sb, kExtSbBlocksPerGroup) == 0 ||
      bytes::le32(sb, kExtSbInodesPerGroup) == 0)
    return kTestInvalid;
  if (sb64(sb)) {
    // The volume's byte size must fit a signed 64-bit number.
    const uint32_t hi = bytes::le32(sb, kExtSbBlocksHi);
    if (hi >= 0x400000) return kTestInvalid;
    // b is the exponent of the high word rounded up to a power of two, at least 1. With 4 KiB
    // blocks (e = 2) and hi = 0x40000, b is 18 and 2 + 18 + 10 = 30 passes, a volume of about 2^62
    // bytes; one more in hi makes b 19 and is refused. The limit on hi above also bounds the loop.
    uint32_t b = 1;
    while ((uint64_t(1) << b) < hi) b++;
    if (e + b + 10 >= 31) return kTestInvalid;
  }
  return kTestGood;
}

const char16_t* extfs_title(std::span<const uint8_t> sb) {
  const uint32_t incompat = bytes::le32(sb, kExtSbIncompat);
  const uint32_t rocompat = bytes::le32(sb, kExtSbRoCompat);
  const uint32_t compat = bytes::le32(sb, kExtSbCompat);
  // The ext4 features are tested first because an ext4 volume normally has a journal and indexed
  // directories too, and would otherwise be titled Ext3.
  if ((incompat & kExtIncompatExtents) ||
      (rocompat & (kExtRoCompatDirNlink | kExtRoCompatExtraIsize)))
    return u"Ext4";
  if (compat & (kExtCompatJournal | kExtCompatDirIndex)) return u"Ext3";
  return u"Ext2";
}

void get_buf_boot_extFS_ex(std::span<const uint8_t> sb, bool primary, int64_t& volstart,
                           int64_t position, int64_t& volsize, int64_t& other) {
  const i128 bs = sbblocksize(sb);
  const i128 bpg = bytes::le32(sb, kExtSbBlocksPerGroup);
  const uint32_t group = bytes::le16(sb, kExtSbGroupNr);
  // With 1 KiB blocks the groups start at block 1, not 0, so each backup lies one block further
  // on. With 8192 blocks per group the first backup is at 8192 * 1024 + 1024 = 8389632 bytes from
  // the volume start.
  const i128 small = bs == 1024 ? 1024 : 0;
  if (primary && group == 0) {
    volstart = sat64(i128(position) - kExtSbOffset);
    // The first backup is expected at the start of group 1: with 4 KiB blocks and 32768 blocks per
    // group, 128 MiB after the volume start. The place is computed, not read.
    other = sat64(i128(volstart) + bs * bpg + small);
  } else {
    other = position;
    // The way back from a backup: a copy that names group 3 in that same geometry puts the volume
    // start 384 MiB before it.
    volstart = sat64(i128(position) - i128(group) * bpg * bs - small);
  }
  volsize = sat64(i128(sbblockcount(sb)) * bs);
}

void extfs_setinitparams(std::span<const uint8_t> sb, int64_t volstart, int64_t backuppos,
                         testtype primarygrade, testtype backupgrade, extfs_initparams& p) {
  p = extfs_initparams{};
  p.volstart = volstart;
  p.blocksize = sbblocksize(sb);
  p.blockspergroup = bytes::le32(sb, kExtSbBlocksPerGroup);
  p.inodespergroup = bytes::le32(sb, kExtSbInodesPerGroup);
  p.inodecount = bytes::le32(sb, kExtSbInodes);
  const uint32_t isize = bytes::le16(sb, kExtSbInodeSize);
  // An inode size below the minimum or not a power of two is replaced by the minimum. The
  // descriptor size of a 64-bit volume is taken as it stands and is left to extfs_params_valid.
  p.inodesize = isize >= kExtInodeMin && bytes::ispow2(isize) ? isize : kExtInodeMin;
  p.is64 = sb64(sb);
  p.descsize = p.is64 ? bytes::le16(sb, kExtSbDescSize) : kExtGdMinSize;
  // The descriptor table follows the block with the superblock. With 1 KiB blocks that is block 1,
  // so the table is at 2; larger blocks hold the superblock in block 0, so it is at 1.
  p.gdtblock = p.blocksize < 2048 ? 2 : 1;
  // A worse primary copy than the backup: the table after the backup superblock is taken.
  if (backuppos != 0 && primarygrade != kTestNone && p.blocksize != 0 &&
      ((!good(primarygrade) && good(backupgrade)) ||
       (!testtype_valid(primarygrade) && testtype_valid(backupgrade))))
    p.gdtblock = sat64((i128(backuppos) - volstart) / p.blocksize + 1);
  // The recover bit tells that the journal awaits replay, a passing state and not part of the
  // layout, so users of the record never see it from here.
  p.incompat = bytes::le32(sb, kExtSbIncompat) & ~kExtIncompatRecover;
  p.rocompat = bytes::le32(sb, kExtSbRoCompat);
  const uint32_t flexlog = bytes::u8(sb, kExtSbLogFlexGroups);
  // The field is a logarithm: 4 means 16 groups. A value of 32 or more would shift past the word
  // and counts as 1, as does a volume without the feature.
  p.flexgroups = (p.incompat & kExtIncompatFlexBg) && flexlog < 32 ? 1u << flexlog : 1;
  p.firstmetabg = bytes::le32(sb, kExtSbFirstMetaBg);
  if (bytes::has(sb, kExtSbUuid, kExtUuidSize)) {
    // ext metadata checksums start from the UUID, so its two sums are worked out once and kept in
    // the record.
    p.uuidcrc32c = crc32C(sb.data() + kExtSbUuid, kExtUuidSize);
    p.uuidcrc16 = CRC16IBMEx(0, sb.data() + kExtSbUuid, kExtUuidSize);
  }
  p.primarygrade = primarygrade;
  p.backupgrade = backupgrade;
  p.backuppos = backuppos;
  p.blockcount = sbblockcount(sb);
  p.volsize = p.largestsize = sat64(i128(p.blockcount) * p.blocksize);
  // The label: UTF-8, zero-padded, all 16 bytes.
  if (bytes::has(sb, kExtSbLabel, kExtLabelSize)) {
    const char* label = reinterpret_cast<const char*>(sb.data() + kExtSbLabel);
    // A label that fills its field has no terminator, hence the bounded length. An empty one
    // leaves the zeroed label of the record.
    const int n = int(strnlen(label, kExtLabelSize));
    if (n > 0) utf8_to_wc(label, p.label, n, int(kExtLabelChars));
  }
}

// The leading bytes of the record are compared raw, so a field's place in the struct decides
// whether it is part of a volume's identity. The rest is not symmetric: if a has 100 blocks and a
// largest size of 120, a b of 110 blocks matches when exact is off, while 90 or 130 does not.
bool extfs_initparams_thesame(const extfs_initparams& a, const extfs_initparams& b, bool exact) {
  if (std::memcmp(&a, &b, kExtParamsIdentity) != 0) return false;
  if (a.blockcount == b.blockcount) return true;
  if (exact) return false;
  const int64_t s = sat64(i128(b.blockcount) * b.blocksize);
  if (a.volsize > s && a.blockcount > b.blockcount) return false;
  if (a.largestsize >= s) return true;
  return b.blockcount <= a.blockcount;
}

// Makes one change per call, the size before the primary before the backup. value is a byte size
// for the first, a position for the last and unused for the primary.
void extfs_initparams_update(extfs_initparams& p, bool setsize, bool setprimary, bool setbackup,
                             int64_t value, testtype grade) {
  if (setsize) {
    // A size outside the range from volsize to largestsize is ignored without notice. volsize
    // itself stays, so the accepted range is the same for the next call.
    if (p.blocksize != 0 && p.volsize <= value && value <= p.largestsize)
      p.blockcount = value / p.blocksize;
  } else if (setprimary) {
    p.primarygrade = grade;
  } else if (setbackup) {
    p.backupgrade = grade;
    p.backuppos = value;
  }
}

// The tests run in order and the first failure gives the label. The device test and open_volume
// call this before they use the record, so the block size may be divided by and may size buffers
// afterwards.
bool extfs_params_valid(const extfs_initparams& p, const char16_t** why) {
  auto fail = [&](const char16_t* w) {
    if (why) *why = w;
    return false;
  };
  const uint32_t bs = p.blocksize;
  if (!bytes::ispow2(bs) || bs < 1024 || bs > (1u << 24)) return fail(kExtLblBlockSize);
  if (p.blockspergroup == 0) return fail(kExtLblBlocksPerGroup);
  if (p.inodespergroup == 0) return fail(kExtLblInodesPerGroup);
  // An inode no larger than a block lets the device test read the root inode into its one-block
  // buffer.
  if (!bytes::ispow2(p.inodesize) || p.inodesize < kExtInodeMin || p.inodesize > bs)
    return fail(kExtLblInodeSize);
  if (p.is64 ? !(p.descsize == kExtGdMinSize ||
                 (bytes::ispow2(p.descsize) && p.descsize >= 64 && p.descsize <= bs))
             : p.descsize != kExtGdMinSize)
    return fail(kExtLblDescSize);
  if (p.flexgroups == 0) return fail(kExtLblFlex);
  // total holds first the byte size and then the volume's end, so both are checked for overflow.
  int64_t total;
  if (p.blockcount < 0 || !bytes::checked_mul(p.blockcount, int64_t(bs), total))
    return fail(kExtLblBlocks);
  if (p.volstart < 0 || !bytes::checked_add(p.volstart, total, total)) return fail(kExtLblStart);
  return true;
}

bool textfsdrv::initparams_thesame(const void* a, const void* b, bool strict) const {
  return a && b && extfs_initparams_thesame(rec(a), rec(b), strict);
}

void textfsdrv::initparams_update(void* blk, bool resize, bool setstart, bool setcopy,
                                  int64_t value, uint8_t grade) const {
  if (blk) extfs_initparams_update(rec(blk), resize, setstart, setcopy, value, grade);
}

int32_t textfsdrv::getvollabel(device*, const void* blk, char16_t* buffer, int32_t capacity,
                               uint32_t, bool&, int32_t) const {
  if (!buffer || capacity < 0) return -1;
  buffer[0] = 0;
  if (!blk) return -1;
  // The label comes from the record, not the device; a record built from scan results has none and
  // gives an empty string.
  return WideStrCopy(buffer, rec(blk).label, std::min<int32_t>(capacity, kExtLabelChars));
}

void textfsdrv::setinitparams(std::span<const uint8_t> boot, void* blk) const {
  if (blk) extfs_setinitparams(boot, 0, 0, kTestNone, kTestNone, rec(blk));
}

void textfsdrv::setinitparams_found(std::span<const uint8_t> boot, const fsbootrecog& found,
                                    void* blk) const {
  if (blk)
    extfs_setinitparams(boot, found.volstart, found.copypos, found.startgrade, found.copygrade,
                        rec(blk));
}

bool textfsdrv::setinitparamsex(device* dev, uint32_t viewtype, int64_t position,
                                void* blk) const {
  if ((viewtype != kViewTypeExtSuper && viewtype != kViewTypeExtSuperCopy) || position < 0)
    return false;
  // Without a record the call only answers whether the view type and position are acceptable; the
  // device is not touched.
  if (!blk) return true;
  std::vector<uint8_t> sb(kExtSbReadSize, 0);
  if (!dev || _readdevi(dev, sb.data(), sb.size(), position, nullptr, 0, 0) != kDevOk) {
    // What was not read is not graded.
    std::fill(sb.begin(), sb.end(), uint8_t(0));
    return false;
  }
  // The superblock's own group number decides between primary and backup, not the view type that
  // was asked for.
  const bool primary = bytes::le16(sb, kExtSbGroupNr) == 0;
  int64_t volstart, volsize, other;
  get_buf_boot_extFS_ex(sb, primary, volstart, position, volsize, other);
  const testtype grade = testextfsbootsector(sb);
  extfs_setinitparams(sb, volstart, other, bool2testtype(primary, grade, kTestNone),
                      bool2testtype(primary, kTestNone, grade), rec(blk));
  // True means that the block was read and the record filled, even if the superblock was graded
  // invalid; the grade in the record tells which.
  return true;
}

bool textfsdrv::recognize_boot(std::span<const uint8_t> sector, uint32_t, fsbootrecog& out,
                               bool primary, int64_t position) const {
  testtype grade = testextfsbootsector(sector);
  if (!good(grade)) return false;
  // A superblock whose group number contradicts the place it was looked for, such as a group 1
  // copy where the primary belongs, is still reported, but only as plausible.
  if ((bytes::le16(sector, kExtSbGroupNr) == 0) != primary) grade = kTestPlausible;
  out = fsbootrecog{};
  out.fsystem = 5;
  out.title = extfs_title(sector);
  out.bps = 0;
  out.startgrade = primary ? grade : kTestNone;
  out.copygrade = primary ? kTestNone : grade;
  get_buf_boot_extFS_ex(sector, primary, out.volstart, position, out.volsize, out.copypos);
  out.hiddensectors = 0;
  return true;
}

bool textfsdrv::boot_candidate(std::span<const uint8_t> sector) const {
  return bytes::le16(sector, kExtSbMagic) == kExtMagic;  // the superblock's magic
}

// Without meta block groups the descriptors form one array: group 200 with 32-byte descriptors is
// at byte 6400, which in 4 KiB blocks is offset 2304 of the table's second block. A block or
// descriptor size of 0 gives -1.
int64_t extfs_get_gecluster(const extfs_initparams& p, uint32_t group, uint32_t& offset) {
  offset = 0;
  const uint32_t bs = p.blocksize, ds = p.descsize;
  if (bs == 0 || ds == 0) return -1;
  if ((p.incompat & kExtIncompatMetaBg) && group >= p.firstmetabg && bs >= ds) {
    // A meta group is as many groups as one block holds descriptors for, and its descriptor block
    // lies at its start. With 4 KiB blocks, 64-byte descriptors and 32768 blocks per group, group
    // 130 is in meta group 2: offset 128 of block 2 * 64 * 32768 = 4194304.
    const uint32_t d = bs / ds;
    const uint32_t m = group / d;
    offset = (group % d) * ds;
    const i128 first = i128(m) * d * p.blockspergroup;
    return sat64(first + (m == 0 ? p.gdtblock : bs < 2048 ? 1 : 0));
  }
  const uint64_t at = uint64_t(group) * ds;
  offset = uint32_t(at % bs);
  return sat64(i128(p.gdtblock) + i128(at / bs));
}

bool extfs_initparams_testfs(device* dev, extfs_initparams& p, TPopStatusRec* progress, bool& brk,
                             int32_t owner, testtype& grade, testtype& second) {
  // brk must be false on entry, since it is tested again near the end. Every exit but a break goes
  // through done, which also stores the grade in the record.
  grade = second = kTestNone;
  auto done = [&](testtype g) {
    grade = g;
    p.testgrade = g;
    return good(g);
  };
  // The cast refuses an inode count of 0 and also one of 2^31 or more.
  if (!dev || !extfs_params_valid(p) || int32_t(p.inodecount) <= 0) return done(kTestInvalid);
  const uint32_t bs = p.blocksize;
  std::vector<uint8_t> buf(bs, 0);
  // Reads one block-sized piece at a volume byte offset; false on a break.
  auto readat = [&](i128 offset, uint32_t length) {
    // Cleared first so that bytes of an earlier read are never judged as the new piece. A failed
    // read also ends as zeros, and a zeroed root inode is then refused for its size of 0.
    std::fill(buf.begin(), buf.end(), uint8_t(0));
    const i128 pos = i128(p.volstart) + offset;
    if (offset < 0 || pos > INT64_MAX - length) return true;  // nothing there: zeros
    const devio_status st =
        readdev_ex(dev, buf.data(), length, int64_t(pos), nullptr, 0, progress, owner);
    if (st == kDevAborted) {
      brk = true;
      return false;
    }
    if (st != kDevOk) std::fill(buf.begin(), buf.end(), uint8_t(0));
    return true;
  };

  // The descriptor table: with the record's geometry, else inferred.
  if (!readat(i128(p.gdtblock) * bs, bs)) return false;
  // The test gets copies, so the record keeps its geometry whatever is inferred.
  uint32_t bpg = p.blockspergroup, flex = p.flexgroups, count = 0;
  int32_t group = 0;
  testtype g = extfs_test_gentries(buf, bs, bs, p.descsize, bpg, flex, group, count);
  if (g == kTestInvalid) {
    // The second try starts with no geometry given. A table that passes only this way disagrees
    // with the record, so it is plausible at best.
    bpg = flex = count = 0;
    group = 0;
    g = extfs_test_gentries(buf, bs, bs, p.descsize, bpg, flex, group, count);
    if (testtype_valid(g)) g = kTestPlausible;
  }
  if (g == kTestInvalid) return done(kTestInvalid);
  const bool tableplausible = g == kTestPlausible;

  // The root inode, from descriptor 0's inode table.
  int64_t table = bytes::le32(buf, kExtGdInodeTable);
  if (p.is64 && p.descsize >= kExtGdMaxRead)
    table |= int64_t(bytes::le32(buf, kExtGdInodeTableHi)) << 32;
  // Inode numbers start at 1 and the root is inode 2, so it is one inode size into the table. The
  // table's block had to be taken from buf before, as this read overwrites it.
  if (!readat(i128(table) * bs + p.inodesize, p.inodesize)) return false;
  // Copied out because buf is used again for the directory block.
  std::vector<uint8_t> root(buf.begin(), buf.begin() + std::min<size_t>(p.inodesize, 256));
  root.resize(std::max<size_t>(root.size(), kExtInodeMin), 0);
  if (!extfs_inodeisdir(root) || bytes::le32(root, kExtInSizeLo) == 0)
    return done(kTestInvalid);

  // The root directory's first block.
  clust_io io;
  clust_io_setdefaults(io);
  io.dev = dev;
  io.datastart = p.volstart;
  io.clustersize = bs;
  io.clustercount = p.blockcount;
  io.holeszero = 1;
  io.runslen = runs_len_proc;
  io.getclusrun = runs_getclusrun_proc;
  io.getrun = runs_getrun_proc;
  runs r{};
  bool bad = false;
  testtype result = kTestNone;
  if (!extfs_process_runs_ex(io, p, r, root, kLeOk, bs, 0, owner, bad) || r.count == 0) {
    // Without runs no directory block is read and buf still holds the inode. That does no harm:
    // the entry check below can only lower a grade to plausible, which this already is.
    result = kTestPlausible;
  } else {
    logerror kind;
    int64_t length, gap, cluster;
    runs_getrun(r, 0, kind, length, gap, cluster);
    std::fill(buf.begin(), buf.end(), uint8_t(0));
    devio_request req;
    req.buffer = buf.data();
    req.count = bs;
    req.owner = owner;
    // Only a break is acted on; after any other error the entry check judges what the cleared
    // buffer holds.
    if (getput_clusters(io, 0, req, cluster) == kLeAborted) brk = true;
  }
  // Freed before the break is looked at, so both ways out release the run list.
  runs_clear(r);
  if (brk) return false;
  if (result == kTestNone) result = bad || tableplausible ? kTestPlausible : kTestGood;
  if (testtype_valid(result)) {
    uint32_t dot = 0, dotdot = 0;
    // In the root directory "." and ".." both name inode 2. Anything else lowers the grade but
    // does not make the volume invalid.
    if (!extfs_test_direntries(buf, bs, dot, dotdot) || dot != 2 || dotdot != 2)
      result = kTestPlausible;
  }
  return done(result);
}

bool textfsdrv::initparams_testfs(device* dev, void* blk, uint8_t& copygrade,
                                  uint8_t& startgrade, int32_t owner, bool& aborted,
                                  TPopStatusRec* progress) const {
  if (!blk) return false;
  testtype grade, second;
  bool brk = false;
  const bool ok = extfs_initparams_testfs(dev, rec(blk), progress, brk, owner, grade, second);
  if (brk) {
    aborted = true;
    return false;
  }
  startgrade = grade;
  copygrade = second;
  // An invalid grade also returns true, since a verdict was reached; the caller has to read
  // startgrade. After a break neither grade is written.
  return ok || grade != kTestNone;
}

int32_t textfsdrv::scan_module_id() const { return kExtScanModule; }

bool textfsdrv::devscan_volume_params(device*, tdevscan_module* module, bool nocandidate,
                                      int32_t candidate, bool withparams, void* blk) const {
  auto* m = dynamic_cast<textfsscan_module*>(module);
  if (!m || nocandidate || !blk || candidate < 0) return false;
  extfsscan_volinfo v;
  {
    // The candidate is range-checked and copied under one lock, so the list cannot change in
    // between; the work below uses the copy.
    CriticalSectionLock guard(m->ctx->lock);
    if (candidate >= int32_t(m->vols_.size())) return false;
    v = m->vols_[size_t(candidate)];
  }
  extfs_initparams p{};
  const extfsscan_sbinfo& k = v.key;
  p.volstart = k.volstart;
  p.blocksize = k.blocksize;
  p.blockspergroup = k.blockspergroup;
  p.inodespergroup = k.inodespergroup;
  p.inodecount = k.inodecount;
  p.inodesize = k.inodesize;
  p.is64 = k.is64 ? 1 : 0;
  // A 64-bit volume with no known descriptor size is given 64 bytes, which extfs_params_valid
  // accepts.
  p.descsize = p.is64 ? (k.descsize != 0 ? k.descsize : 64) : kExtGdMinSize;
  p.gdtblock = sat64(i128(k.gdtblock));
  p.incompat = k.incompat;
  p.rocompat = k.rocompat;
  p.flexgroups = k.flexgroups;
  p.firstmetabg = k.firstmetabg;
  p.uuidcrc32c = k.uuidcrc32c;
  p.uuidcrc16 = uint16_t(k.uuidcrc16);
  // The highest block number seen plus one is a block count. It stands in when no superblock gave
  // one.
  const i128 high = i128(v.highblock) + 1;
  p.blockcount = k.blockcount != 0 ? sat64(i128(k.blockcount)) : sat64(high);
  // A volume found by its start alone has no superblock to give its geometry: mke2fs's defaults
  // (a bitmap block of blocks, an inode for every 16 KiB, no flexible groups) make it openable;
  // its tree then comes from the found inode tables.
  if (p.blockspergroup == 0 && bytes::ispow2(p.blocksize) && p.blocksize >= 1024 &&
      p.blocksize <= 65536) {
    // With 4 KiB blocks this gives 32768 blocks per group, which is 128 MiB, and 134217728 / 16384
    // = 8192 inodes.
    p.blockspergroup = p.blocksize * 8;
    p.inodespergroup = uint32_t(std::max<uint64_t>(uint64_t(p.blocksize) * p.blockspergroup / 16384, 16));
    p.flexgroups = 1;
    // Computed last, as the number of groups is taken from the record and needs its block count
    // and group size. The product is capped to fit 32 bits.
    p.inodecount = uint32_t(std::min<uint64_t>(
        uint64_t(p.inodespergroup) * extfs_getgroupsnum(p), UINT32_MAX));
  }
  p.volsize = sat64(i128(p.blockcount) * p.blocksize);
  // If the superblock tells of 1000 blocks but block 1199 was seen, the largest size is 1200
  // blocks, and extfs_initparams_update accepts sizes up to that.
  p.largestsize = std::max(p.volsize, sat64(high * p.blocksize));
  p.scanflag = withparams ? 0 : 1;
  // The caller's record is written only here, so a false return leaves it as it was.
  std::memcpy(blk, &p, sizeof p);
  return true;
}

std::unique_ptr<tvolume> textfsdrv::open_volume(device* dev, void* blk) const {
  // Records come from superblocks and scan results as well, so the values are checked again before
  // a volume is built on them.
  if (!dev || !blk || !extfs_params_valid(rec(blk))) return nullptr;
  return textfs_volume::Open(dev, rec(blk));
}

}  // namespace vorn
