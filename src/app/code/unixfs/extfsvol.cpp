// The opened ext volume: descriptors, inode tables, inodes and the objects of files.
#include "unixfs/extfsvol.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devtitle.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsdrv_runs.h"
#include "unixfs/extfsdrv_tests.h"

namespace vorn {
namespace {

using i128 = __int128;

// Resolves inode numbers and file positions of an ext volume to device bytes. A group's descriptor
// gives the inode table, the inode number a slot in it, and the inode's mapping the run list
// through which file data is read. An object keeps its own copy of the inode and its runs, so size
// and position questions are answered from memory. A descriptor or inode that fails its checksum
// is still used, with the damage passed on as a status. Descriptor copies and the read window are
// kept between calls, each behind its own mutex.
constexpr uint32_t kInlineSpan = kExtInBlock + kExtBlockMapSize;  // inode bytes up to the map's end
constexpr int kTitleMax = 31;

// Block numbers come from disk and may be absurd; a product past 64 bits is held at the limit
// instead of wrapping to a plausible or negative position.
int64_t sat64(i128 v) { return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v); }

// Gives null for a null pointer and for an object of another class; the methods below then mostly
// hand the call to tvolume.
const extfs_objdata* extobj(const objdata* o) { return dynamic_cast<const extfs_objdata*>(o); }
extfs_objdata* extobj(objdata* o) { return dynamic_cast<extfs_objdata*>(o); }

}  // namespace

// The run list is copied and not shared, because each object's destructor clears its own. A failed
// copy throws bad_alloc, which copy_objdata turns into null.
extfs_objdata::extfs_objdata(const extfs_objdata& o) : objdata(o) {
  damaged = o.damaged;
  std::memcpy(inode, o.inode, sizeof inode);
  error = o.error;
  inum = o.inum;
  inodepos = o.inodepos;
  isdir = o.isdir;
  isinline = o.isinline;
  if (!runs_copy(r, o.r)) throw std::bad_alloc();
}

extfs_objdata::~extfs_objdata() { runs_clear(r); }

uint64_t extfs_inodedatasize(const textfs_volume& vol, std::span<const uint8_t> inode) {
  return extfs_inodedatasize_ex(vol.params, inode);
}

bool extfs_process_runs(textfs_volume& vol, runs& r, std::span<const uint8_t> inode,
                        logerror kind, uint64_t limit, uint32_t ioflags, int32_t owner,
                        bool& bad, uint32_t inum) {
  return extfs_process_runs_ex(vol.cio, vol.params, r, inode, kind, limit, ioflags, owner, bad,
                               inum);
}

// Null means only that the object could not be allocated. A bad block map or extent tree still
// gives an object, with damaged set, so that what can be read of the file stays reachable.
std::unique_ptr<extfs_objdata> extfs_newobject(textfs_volume& vol, uint32_t inum,
                                               const char16_t* name,
                                               std::span<const uint8_t> inode, int64_t inodepos,
                                               logerror error, uint32_t ioflags, int32_t owner) {
  std::unique_ptr<extfs_objdata> o;
  try {
    o = std::make_unique<extfs_objdata>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const uint32_t bs = vol.params.blocksize;
  std::memcpy(o->inode, inode.data(), std::min<size_t>(inode.size(), sizeof o->inode));
  if (name) WideStrCopy(o->name, name, kObjNameMax);
  o->error = error;
  o->inum = inum;
  o->inodepos = inodepos;
  o->recsize = bs;
  o->start = vol.params.volstart;
  o->isdir = extfs_inodeisdir(o->inode);
  const uint64_t size = extfs_inodedatasize(vol, o->inode);
  o->size = int64_t(std::min<uint64_t>(size, INT64_MAX));
  // Rounds up without adding to size first, which could wrap for a huge size from a damaged inode:
  // 4097 bytes in 4096-byte blocks make 1 + 1 = 2 records.
  o->records = int64_t(size / bs + (size % bs != 0));
  if (extfs_inodeinlinedata(o->inode)) {
    o->isinline = 1;
    bool bad = false;
    // Inline contents lie in the inode, so o->r stays empty; this call is made for its verdict in
    // bad alone.
    runs none{};
    extfs_process_runs(vol, none, o->inode, error, 0, ioflags, owner, bad);
    o->damaged = bad;
    if (o->size > 0) o->records = 1;
  } else {
    bool bad = false;
    extfs_process_runs(vol, o->r, o->inode, error, 0, ioflags, owner, bad, inum);
    o->damaged = bad;
    // Allocation may run past the size: 5000 bytes need 2 blocks of 4096, but runs covering 8
    // blocks make 8 records. Ordinary reads still stop at the size, see read_disk_data.
    o->records = std::max<int64_t>(o->records, runs_len(o->r));
  }
  return o;
}

textfs_volume::textfs_volume(device* dev, const extfs_initparams& p)
    : tvolume(dev), params(p), testgrade(p.testgrade) {
  cio.dev = dev;
  cio.datastart = p.volstart;
  cio.clustersize = p.blocksize;
  cio.clustercount = p.blockcount;
  cio.writable = 0;
  cio.holeszero = 1;
  // These procedures get the run list with each call, so one cio serves every object of the
  // volume.
  cio.runslen = runs_len_proc;
  cio.getclusrun = runs_getclusrun_proc;
  cio.getrun = runs_getrun_proc;
}

textfs_volume::~textfs_volume() = default;

// Refuses a missing device or invalid parameters with null; running out of memory is not caught
// here and throws.
std::unique_ptr<textfs_volume> textfs_volume::Open(device* dev, const extfs_initparams& p) {
  if (!dev || !extfs_params_valid(p)) return nullptr;
  return std::make_unique<textfs_volume>(dev, p);
}

namespace {

// Whether group descriptor d of a group passes its 16-bit checksum.
bool descchecksumok(const extfs_initparams& p, uint32_t group, std::span<uint8_t> d) {
  // True also where nothing can be judged: a volume without checksums, or a descriptor size the
  // field or the buffer does not fit.
  if (!extfs_checksummed(p) || p.descsize < kExtGdMinSize || p.descsize > d.size()) return true;
  const uint16_t stored = bytes::le16(d, kExtGdChecksum);
  uint8_t g[4];
  bytes::putle32(std::span<uint8_t>(g), 0, group);
  // The checksum is computed with its own field zero. The field is cleared in the caller's buffer
  // and put back below, so d must be writable and not in use elsewhere meanwhile.
  bytes::putle16(d, kExtGdChecksum, 0);
  // The group number goes in before the descriptor, so a descriptor valid for group 5 fails when
  // read as group 6.
  const uint32_t c = extfs_crc(extfs_crc(~p.uuidcrc32c, g, 4), d.data(), p.descsize);
  bytes::putle16(d, kExtGdChecksum, stored);
  return (c & 0xFFFF) == stored;
}

// Copies of one descriptor looked at when the one in use fails its checksum, and the number of
// groups whose outcome is kept.
constexpr int kDescCopiesMax = 16;
constexpr size_t kDescCopiesKept = 65536;

// For g = 27 and base 3, v goes 3, 9, 27 and matches; for 26 it stops at 27 and does not. It
// starts at base, so 1 is no power here and callers test it themselves. With 32 bits v could wrap
// below a large g.
bool powerof(uint32_t g, uint32_t base) {
  uint64_t v = base;
  while (v < g) v *= base;
  return v == g;
}

// Which groups hold a superblock copy (and so a copy of the descriptor table): every group,
// group 0, 1 and the powers of 3, 5 and 7 (sparse_super), or the two the superblock names
// (sparse_super2).
struct copyplan {
  const extfs_initparams& p;
  bool sparse2 = false;
  uint32_t bgs[2] = {};
  bool hassuper(uint32_t g) const {
    // The order matters: group 0 has the superblock under every scheme, sparse_super2 overrides
    // the older flag, and without either flag all groups have a copy. Under sparse_super 9, 25 and
    // 49 qualify, 15 does not.
    if (g == 0) return true;
    if (sparse2) return g == bgs[0] || g == bgs[1];
    if (!(p.rocompat & kExtRoCompatSparseSuper)) return true;
    return g == 1 || powerof(g, 3) || powerof(g, 5) || powerof(g, 7);
  }
  // The first block of group g, or -1 past the volume.
  int64_t groupstart(uint32_t g) const {
    // With 1024-byte blocks, block 0 lies before the first group, so group 3 of 8192 blocks starts
    // at 24577; with larger blocks it starts at 3 times the group size.
    const i128 b = i128(p.blocksize == 1024 ? 1 : 0) + i128(g) * p.blockspergroup;
    return b < p.blockcount ? int64_t(b) : -1;
  }
};

// Whether a superblock copy of group g lies at the start of that group.
bool superblockat(textfs_volume& v, const copyplan& c, uint32_t g, int32_t owner) {
  const int64_t start = c.groupstart(g);
  if (start < 0) return false;
  // Group 0's superblock keeps its byte offset at any block size. With 1024-byte blocks groupstart
  // already points at it; with larger ones it lies inside block 0.
  const i128 pos = i128(v.params.volstart) + i128(start) * v.params.blocksize +
                   (g == 0 && v.params.blocksize > 1024 ? kExtSbOffset : 0);
  uint8_t sb[kExtSbReadSize];
  if (pos > INT64_MAX - i128(sizeof sb) ||
      _readdevi(v.dev, sb, sizeof sb, int64_t(pos), nullptr, 0, owner) != kDevOk)
    return false;
  const std::span<const uint8_t> s(sb);
  // The stored group number has 16 bits, so only the low half of g is compared: group 65537 has to
  // show 1. The comparison tells this group's copy from that of another group.
  return bytes::le16(s, kExtSbMagic) == kExtMagic && bytes::le16(s, kExtSbGroupNr) == (g & 0xFFFF);
}

// A copy of group `group`'s descriptor that passes its checksum, from the descriptor tables kept
// beside the superblock copies (with meta block groups: in the second and last group of its
// meta group); false when none does.
bool descriptorcopy(textfs_volume& v, uint32_t group, uint8_t* d, uint32_t length,
                    int32_t owner) {
  const extfs_initparams& p = v.params;
  const uint32_t bs = p.blocksize, ds = p.descsize;
  // Without checksums a good copy cannot be told from a bad one, so there is nothing to choose by.
  if (!extfs_checksummed(p) || bs == 0 || ds < kExtGdMinSize || p.blockspergroup == 0) return false;
  copyplan c{p};
  {
    uint8_t sb[kExtSbOffset];
    const std::span<const uint8_t> s(sb);
    // The two backup groups are read from the superblock itself. When that read fails, c keeps the
    // plain sparse_super rules.
    if (p.volstart <= INT64_MAX - 2 * int64_t(kExtSbOffset) &&
        _readdevi(v.dev, sb, sizeof sb, p.volstart + kExtSbOffset, nullptr, 0, owner) == kDevOk &&
        bytes::le16(s, kExtSbMagic) == kExtMagic &&
        (bytes::le32(s, kExtSbCompat) & kExtCompatSparseSuper2)) {
      c.sparse2 = true;
      c.bgs[0] = bytes::le32(s, kExtSbBackupBgs);
      c.bgs[1] = bytes::le32(s, kExtSbBackupBgs + 4);
    }
  }
  const uint32_t groups = extfs_getgroupsnum(p);
  uint32_t inuse;
  const int64_t inuseblock = extfs_get_gecluster(p, group, inuse);
  // One copy: the descriptor at byte `at` of the table that begins at block `table`.
  auto tryat = [&](int64_t table, uint64_t at) {
    const i128 block = i128(table) + at / bs;
    // The descriptor in use has already failed its checksum, so a candidate in the same block is
    // passed over, as is one outside the volume.
    if (table < 0 || block >= p.blockcount || block == inuseblock) return false;
    // The offset may reach past the table's first block: descriptor 100 of 64 bytes is at byte
    // 6400, which is 2304 bytes into the next 4096-byte block.
    const i128 pos = i128(p.volstart) + block * bs + at % bs;
    uint8_t copy[kExtGdMaxRead] = {};
    const uint32_t n = std::min(length, ds);
    if (pos > INT64_MAX - n ||
        _readdevi(v.dev, copy, n, int64_t(pos), nullptr, 0, owner) != kDevOk ||
        !descchecksumok(p, group, copy))
      return false;
    // Copies the whole buffer, zeros after the descriptor included, so d needs room for
    // kExtGdMaxRead bytes whatever length says.
    std::memcpy(d, copy, sizeof copy);
    return true;
  };
  int tries = 0;
  if ((p.incompat & kExtIncompatMetaBg) && group >= p.firstmetabg && bs >= ds) {
    const uint32_t per = bs / ds;
    // One block of descriptors covers one meta group: 4096 / 64 = 64 groups. For group 130 the
    // meta group begins at 128, and the copies are looked for in groups 129 and 191.
    const uint64_t first = uint64_t(group / per) * per;
    for (const uint64_t g : {first + 1, first + per - 1}) {
      // The last meta group may be cut short by the volume's end, and first itself holds the
      // descriptor in use.
      if (g >= groups || g == first) continue;
      const int64_t start = c.groupstart(uint32_t(g));
      // The descriptor block comes after the superblock copy where the group has one, and is the
      // group's first block otherwise.
      if (start >= 0 && tryat(start + (c.hassuper(uint32_t(g)) ? 1 : 0), (group % per) * ds))
        return true;
    }
    // No search of the classic tables follows, since they do not describe groups that belong to a
    // meta group.
    return false;
  }
  for (uint32_t g = 0; g < groups && tries < kDescCopiesMax; g++) {
    if (!c.hassuper(g)) continue;
    // Counted before the superblock test, so groups whose copy is gone use up tries too and the
    // reads stay bounded on a volume with many groups.
    tries++;
    // The table follows the superblock copy; group 0's is where the volume keeps it.
    const int64_t table = g == 0 ? (bs < 2048 ? 2 : 1) : c.groupstart(g) + 1;
    // A backup table is looked at only behind a superblock that names its group; group 0 is
    // exempt, its table being tried even if the superblock is lost.
    if (g != 0 && !superblockat(v, c, g, owner)) continue;
    if (tryat(table, uint64_t(group) * ds)) return true;
  }
  return false;
}

}  // namespace

// ---- Descriptors and inodes ----

logerror textfs_volume::_get_gentry(uint32_t group, uint8_t* buf, uint32_t length,
                                    int32_t owner) {
  length = std::min({length, kExtGdMaxRead, params.descsize});
  if (!buf) return kLeNoData;
  // Cleared before the group is checked, so that on refusal get_itable finds a zero table address
  // and returns -1.
  std::memset(buf, 0, length);
  if (group >= extfs_getgroupsnum(params)) return kLeNoData;
  uint32_t offset;
  const int64_t block = extfs_get_gecluster(params, group, offset);
  const i128 pos = i128(params.volstart) + i128(block) * params.blocksize + offset;
  if (block < 0 || pos > INT64_MAX - length) return kLeNoData;
  return drv_to_logerror(_readdevi(dev, buf, length, int64_t(pos), nullptr, 0, owner), 0);
}

bool textfs_volume::_descriptorcopy(uint32_t group, uint8_t* d, int32_t owner) {
  {
    std::lock_guard<std::mutex> lock(copiesmutex);
    if (const auto it = copies.find(group); it != copies.end()) {
      // Failures are remembered as well, so a group without a good copy costs the search once and
      // not again for every inode in it.
      if (!it->second.good) return false;
      std::memcpy(d, it->second.bytes, kExtGdMaxRead);
      return true;
    }
  }
  descriptorcopyrec c;
  // The search may need many device reads and runs outside the lock. Two threads can search for
  // the same group at once; emplace then keeps the first result.
  c.good = descriptorcopy(*this, group, c.bytes, kExtGdMaxRead, owner);
  if (c.good) std::memcpy(d, c.bytes, kExtGdMaxRead);
  std::lock_guard<std::mutex> lock(copiesmutex);
  // When the map is full the result is still returned, just not kept, and the next call for this
  // group searches again.
  if (copies.size() < kDescCopiesKept) copies.emplace(group, c);
  return c.good;
}

// The block and the code are separate answers: a table can be returned together with kLeDamaged,
// and the caller carries on with both.
int64_t textfs_volume::get_itable(uint32_t group, int32_t owner, logerror& code) {
  uint8_t d[kExtGdMaxRead];
  code = _get_gentry(group, d, sizeof d, owner);
  // A descriptor failing its checksum gives way to a copy that passes; without one it still
  // places the table, but what is read there is damaged.
  if (code == kLeOk && !descchecksumok(params, group, d) && !_descriptorcopy(group, d, owner))
    code = kLeDamaged;
  int64_t table = bytes::le32(d, kExtGdInodeTable);
  if (params.is64) table |= int64_t(bytes::le32(d, kExtGdInodeTableHi)) << 32;
  // Replaces only kLeOk, so an earlier read error or damage is not hidden by the complaint about
  // the address.
  if ((table == 0 || table >= params.blockcount) && code == kLeOk) code = kLeNoData;
  return table == 0 ? -1 : table;
}

int64_t textfs_volume::get_icluster(int64_t n, int32_t owner, uint32_t& offset, logerror& code) {
  offset = 0;
  code = kLeOk;
  if (n <= 0 || params.inodespergroup == 0) {
    code = kLeNoData;
    return -1;
  }
  // Inode numbers start at 1. With 8192 inodes per group, inode 8192 is the last of group 0 and
  // 8193 is index 0 of group 1.
  const int64_t group = (n - 1) / params.inodespergroup;
  const int64_t index = (n - 1) % params.inodespergroup;
  // Tested before the group is narrowed to 32 bits below; a huge n would otherwise land in some
  // unrelated group.
  if (group > UINT32_MAX) {
    code = kLeNoData;
    return -1;
  }
  const int64_t table = get_itable(uint32_t(group), owner, code);
  if (table < 0) return -1;
  // Index 19 with 256-byte inodes is byte 4864: in 4096-byte blocks, one block into the table at
  // offset 768.
  const int64_t byte = index * params.inodesize;
  offset = uint32_t(byte % params.blocksize);
  return sat64(i128(table) + byte / params.blocksize);
}

void textfs_volume::prefetchitable(int64_t blockpos, int32_t owner) {
  // Inodes are mostly read in table order (a directory's files, a reconstruction's pass): the
  // table block is read whole once, so that its other inodes come from the device's cache
  // instead of a device read each. Quietly: an error here is met again, and reported, by the
  // read of the inode itself.
  if (params.blocksize > kPrefetchMax || blockpos < 0 ||
      blockpos > get_device_size(dev) - int64_t(params.blocksize) ||
      itableread.exchange(blockpos) == blockpos)
    return;
  // The position was recorded by the exchange above, so the next call for this block returns early
  // even if this read fails. Only the last block is remembered; inodes alternating between two
  // blocks read them each time.
  std::vector<uint8_t> block(params.blocksize);
  (void)_readdevi(dev, block.data(), block.size(), blockpos, nullptr, kDioErrorsBack, owner);
}

// True means that the inode's place is known, not that its bytes are good: a failed read also
// returns true, and the outcome is in code.
bool textfs_volume::get_inoderec(int64_t n, int64_t& devpos, uint8_t* buf, uint32_t length,
                                 int32_t owner, uint32_t& got, logerror& code) {
  got = 0;
  devpos = -1;
  if (buf) std::memset(buf, 0, length);
  uint32_t offset;
  const int64_t block = get_icluster(n, owner, offset, code);
  if (block < 0) return false;
  // Kept because the read below overwrites code. A read error comes first, then the state of the
  // descriptor, then the inode's own checksum.
  const logerror where = code;
  length = std::min(length, params.inodesize);
  const i128 pos = i128(params.volstart) + i128(block) * params.blocksize + offset;
  if (pos > INT64_MAX - length) {
    code = kLeNoData;
    return false;
  }
  devpos = int64_t(pos);
  // Without a buffer only the position is asked for; code then still holds what get_icluster
  // found.
  if (!buf) return true;
  prefetchitable(devpos - offset, owner);
  const devio_status st = _readdevi(dev, buf, length, devpos, nullptr, 0, owner);
  code = drv_to_logerror(st, 0);
  if (code == kLeOk) code = where;
  got = length;
  // An inode that fails its checksum is still used, but what comes through it is damaged.
  if (code == kLeOk && !extfs_inodechecksumok(*this, n, devpos, buf, length, owner))
    code = kLeDamaged;
  return true;
}

// False only for a checksum that is present and wrong. A block without a recognisable tail passes,
// so true does not prove that the block was checked.
bool extfs_dirblockchecksumok(const textfs_volume& vol, uint32_t n, uint32_t generation,
                              std::span<const uint8_t> block) {
  const extfs_initparams& p = vol.params;
  const size_t bs = block.size();
  if (!extfs_checksummed(p) || bs < kExtDirTailSize || bs % 4) return true;
  const size_t tail = bs - kExtDirTailSize;
  // The tail: a 12-byte entry of inode 0 with the checksum type 0xDE and no name.
  if (bytes::le32(block, tail) != 0 || bytes::le16(block, tail + 4) != kExtDirTailSize ||
      bytes::u8(block, tail + 6) != 0 || bytes::u8(block, tail + 7) != kExtDirTailType)
    return true;
  // Only a tail the block's entries lead to is one. An index block's first entries span the
  // block (the root's ".." reaches its end), and the root keeps the bytes of the entry block it
  // was made from, a tail with the checksum of those entries among them. A chain broken before
  // the tail leaves the tail to be checked.
  size_t at = 0;
  // In a 4096-byte block the tail is at 4084. Entries of 12, 12 and 4060 bytes lead exactly there
  // and the checksum counts; an index root's 12 and 4084 lead to 4096, past it, and nothing is
  // checked.
  for (size_t steps = 0; at < tail && steps <= bs / kExtDirTailSize; steps++) {
    size_t len = bytes::le16(block, at + kExtDeRecLen);
    // A 16-bit length cannot hold 65536, so in a block that large 0 or 65535 stands for it.
    if (bs >= 65536 && (len == 0 || len == 65535)) len = 65536;  // the large-block encoding
    if (len < kExtDirTailSize || len % 4) break;
    at += len;
  }
  if (at > tail) return true;
  // The seed takes in the directory's inode number and generation, so an intact block of another
  // directory fails too. The tail itself is not covered.
  const uint32_t c = extfs_crc(extfs_objectseed(p, n, generation), block.data(), tail);
  return c == bytes::le32(block, tail + 8);
}

// True also when no judgment is possible, so callers may mark damage on false alone.
bool extfs_inodechecksumok(const textfs_volume& vol, int64_t n, int64_t devpos,
                           const uint8_t* have, uint32_t havelength, int32_t owner) {
  const extfs_initparams& p = vol.params;
  // Checked where the volume carries checksums and the seed follows from its UUID.
  if (!extfs_checksummed(p) || p.inodesize < kExtInodeMin || p.inodesize > kExtInodeCsumMax ||
      n <= 0 || n > UINT32_MAX)
    return true;
  std::vector<uint8_t> inode(p.inodesize, 0);
  // The checksum spans the whole inode. A caller that read less causes a second read here; the
  // work is done on a copy because the checksum fields get cleared.
  if (havelength >= p.inodesize) {
    std::memcpy(inode.data(), have, p.inodesize);
  } else if (_readdevi(vol.dev, inode.data(), p.inodesize, devpos, nullptr, 0, owner) != kDevOk) {
    return true;  // the read error is reported by the read itself
  }
  // An inode never used is all zeros and has no checksum.
  if (std::all_of(inode.begin(), inode.end(), [](uint8_t b) { return b == 0; })) return true;
  const std::span<uint8_t> in(inode);
  const uint32_t storedlo = bytes::le16(in, kExtInChecksumLo);
  const uint32_t extra = p.inodesize > kExtInodeMin ? bytes::le16(in, kExtInExtraIsize) : 0;
  // The upper half exists only if the inode's extra part reaches over it: in ext4's layout 130 + 2
  // - 128, an extra size of at least 4. A size running past the inode is not believed.
  const bool hashi = extra >= kExtInChecksumHi + 2 - kExtInExtraIsize &&
                     kExtInExtraIsize + extra <= p.inodesize;
  const uint32_t stored = storedlo | (hashi ? uint32_t(bytes::le16(in, kExtInChecksumHi)) << 16 : 0);
  // The stored values were taken above; the sum is defined over the inode with these fields zero.
  bytes::putle16(in, kExtInChecksumLo, 0);
  if (hashi) bytes::putle16(in, kExtInChecksumHi, 0);
  const uint32_t seed = extfs_objectseed(p, uint32_t(n), bytes::le32(in, kExtInGeneration));
  const uint32_t c = extfs_crc(seed, inode.data(), inode.size());
  // Without the upper field only 16 bits were stored, so just the low half of the result can be
  // compared.
  return hashi ? c == stored : (c & 0xFFFF) == stored;
}

// A position before the volume gives -1, but none is refused for lying past its last block. With
// the volume at 1048576, position 1053696 is 5120 bytes in: block 1, offset 1024.
int64_t textfs_volume::devofs_to_cluster(int64_t devpos, uint32_t& offset) {
  offset = 0;
  if (devpos < params.volstart || params.blocksize == 0) return -1;
  const int64_t rel = devpos - params.volstart;
  offset = uint32_t(rel % params.blocksize);
  return rel / params.blocksize;
}

// ---- Objects ----

void textfs_volume::clearobject(objdata* o) { delete o; }

bool textfs_volume::drvdata_isfiledata(const objdata* o) {
  const extfs_objdata* e = extobj(o);
  if (!e) return tvolume::drvdata_isfiledata(o);
  return !extfs_inodeisdir(e->inode);
}

int textfs_volume::drvdata_gettitle(const objdata* o, char16_t* buf, bool emptywholedevice,
                                    bool fordisplay, int max) {
  const extfs_objdata* e = extobj(o);
  if (!e) return tvolume::drvdata_gettitle(o, buf, emptywholedevice, fordisplay, max);
  if (!buf || max < 0) return 0;
  buf[0] = 0;
  if (e->name[0])
    return fitnameW(e->name, WideStrLen(e->name, kObjNameMax), buf, !e->isdir, max);
  FmtArgs a;
  a.l(int32_t(e->inum));
  return FormatStrW(buf, u"Inode %l", &a, std::min(max, kTitleMax));
}

// The copy belongs to the caller. Both a failed allocation of the object and a failed copy of its
// runs end as null.
objdata* textfs_volume::copy_objdata(const objdata* o) {
  const extfs_objdata* e = extobj(o);
  if (!e) return tvolume::copy_objdata(o);
  try {
    return new extfs_objdata(*e);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void textfs_volume::objdata_getextent(const objdata*, int64_t& start, int64_t& length) {
  start = params.volstart;
  // An unknown block count extends the volume to the device's end, or to length 0 when the start
  // lies beyond it.
  if (params.blockcount > 0) {
    length = sat64(i128(params.blockcount) * params.blocksize);
  } else {
    const int64_t size = dev ? get_device_size(dev) : 0;
    length = std::max<int64_t>(size - params.volstart, 0);
  }
}

// With wholerecords the allocation counts: 5000 bytes held in 2 blocks of 4096 give 8192. If the
// runs cover less than the size, as with a hole at the end, the size is returned.
int64_t textfs_volume::objdata_getsize64(const objdata* o, bool wholerecords) {
  const extfs_objdata* e = extobj(o);
  if (!e) return tvolume::objdata_getsize64(o, wholerecords);
  if (!wholerecords) return e->size;
  if (e->isinline) return kExtInlineMax;
  return std::max(e->size, sat64(i128(runs_len(e->r)) * params.blocksize));
}

int64_t textfs_volume::objdata_recsnum(const objdata* o) { return o ? o->records : 0; }

bool textfs_volume::objdata_record_mapped(const objdata*, uint32_t, int32_t, int64_t) {
  return true;
}

int64_t textfs_volume::objdata_record_position(const objdata* o, uint32_t offset,
                                               int64_t record) {
  if (!extobj(o)) return tvolume::objdata_record_position(o, offset, record);
  return sat64(i128(record) * params.blocksize + offset);
}

void textfs_volume::objdata_position2record(const objdata* o, int64_t& record, uint32_t& offset,
                                            int64_t position) {
  if (!extobj(o) || params.blocksize == 0)
    return tvolume::objdata_position2record(o, record, offset, position);
  record = position / params.blocksize;
  int64_t r = position % params.blocksize;
  // Division truncates toward zero, so a negative position is moved down: -1 with 4096-byte blocks
  // becomes record -1, offset 4095.
  if (r < 0) {
    r += params.blocksize;
    record--;
  }
  offset = uint32_t(r);
}

// Translates an object position to a device position, -1 where no byte is stored for it: in a
// hole, past the runs, or in inline data whose inode has no known place.
int64_t textfs_volume::objdata_record_disk_position(const objdata* o, int64_t position) {
  const extfs_objdata* e = extobj(o);
  if (!e) return tvolume::objdata_record_disk_position(o, position);
  if (position < 0) return -1;
  if (e->isinline)
    return e->inodepos < 0 || position >= kExtInlineMax ? -1
                                                        : e->inodepos + kExtInBlock + position;
  const int64_t bs = params.blocksize;
  int64_t cluster, gap, left;
  logerror kind;
  // The two special values travel in cluster itself and have to be ruled out before it is used as
  // a block number.
  if (runs_getclusrun(e->r, cluster, position / bs, gap, left, kind) < 0 || gap > 0 ||
      cluster == kRunNotRecorded || cluster == kRunSparse)
    return -1;
  if (cluster < 0) cluster = -cluster;  // an uninitialised extent, at its magnitude
  // With the volume at 1048576, 4096-byte blocks and cluster 10, position 5000 gives 1048576 +
  // 40960 + 904 = 1090440.
  const i128 p = i128(params.volstart) + i128(cluster) * bs + position % bs;
  return p > INT64_MAX ? -1 : int64_t(p);
}

// The inverse of objdata_record_disk_position. second receives the object's block number and stays
// -1 for inline data and for a position that is not the object's.
int64_t textfs_volume::objdata_disk_to_object_pos(const objdata* o, int64_t& second,
                                                  int64_t devposition) {
  const extfs_objdata* e = extobj(o);
  if (!e) return tvolume::objdata_disk_to_object_pos(o, second, devposition);
  second = -1;
  if (e->isinline) {
    if (e->inodepos < 0) return -1;
    const i128 first = i128(e->inodepos) + kExtInBlock;
    if (devposition < first || devposition >= first + e->size) return -1;
    return int64_t(devposition - first);
  }
  uint32_t offset;
  const int64_t block = devofs_to_cluster(devposition, offset);
  if (block < 0) return -1;
  const int64_t objblock = run_clusnum(e->r, block);
  if (objblock < 0) return -1;
  second = objblock;
  return sat64(i128(objblock) * params.blocksize + offset);
}

uint32_t textfs_volume::objdata_record_size(const objdata* o, int64_t record) {
  const extfs_objdata* e = extobj(o);
  if (!e) return tvolume::objdata_record_size(o, record);
  return e->isinline && record == 0 ? kExtInlineMax : params.blocksize;
}

logerror textfs_volume::objdata_read_record(objdata* o, void* buffer, int64_t record,
                                            uint32_t size, uint32_t& dataoffset, uint32_t& bytes,
                                            uint32_t flags, uint8_t spare, int32_t owner) {
  if (!extobj(o))
    return tvolume::objdata_read_record(o, buffer, record, size, dataoffset, bytes, flags, spare,
                                        owner);
  return read_record_zerofilled(o, buffer, record, size, dataoffset, bytes, flags, owner);
}

// False ends the enumeration, so callers can count index up from 0 until then.
bool textfs_volume::objdata_getrun(const objdata* o, int32_t index, int64_t& devposition,
                                   int64_t& virtlength, int64_t& bytelength, bool& isinline,
                                   uint32_t& kind) {
  const extfs_objdata* e = extobj(o);
  if (!e)
    return tvolume::objdata_getrun(o, index, devposition, virtlength, bytelength, isinline, kind);
  devposition = -1;
  virtlength = bytelength = 0;
  isinline = false;
  kind = 0;
  if (e->isinline) {
    isinline = true;
    if (index > 0 || e->inodepos < 0) return false;
    devposition = e->inodepos;
    // The inline run is reported from the inode's first byte to the end of the map area, so it
    // includes the inode's fields before the data.
    bytelength = kInlineSpan;
    return true;
  }
  logerror k;
  int64_t length, gap, cluster;
  if (!runs_getrun(e->r, index, k, length, gap, cluster)) return false;
  const int64_t bs = params.blocksize;
  kind = k;
  virtlength = sat64(i128(gap) * bs);
  if (cluster == kRunNotRecorded || cluster == kRunSparse) {
    // A stored run reports the hole before it as virtlength; a run without blocks adds its own
    // length. With gap 2, length 3 and 4096-byte blocks that is 8192 with 12288 bytes stored, or
    // 20480 with none.
    virtlength = sat64(i128(gap + length) * bs);
    return true;
  }
  if (cluster < 0) cluster = -cluster;
  bytelength = sat64(i128(length) * bs);
  const i128 p = i128(params.volstart) + i128(cluster) * bs;
  devposition = p > INT64_MAX ? -1 : int64_t(p);
  return true;
}

// Tells whether at most bound bytes are stored while the last stored run still reaches the file's
// end. A file of 1 GiB with one block at each end passes a bound of 1 MiB; one that ends in a hole
// does not.
bool textfs_volume::objdata_sparsewithin(const objdata* o, int64_t bound) {
  const extfs_objdata* e = extobj(o);
  if (!e || e->isinline || params.blocksize == 0) return false;
  const int64_t bs = params.blocksize;
  i128 stored = 0, end = 0;
  logerror kind;
  int64_t length, gap, cluster;
  for (int32_t i = 0; runs_getrun(e->r, i, kind, length, gap, cluster); i++) {
    if (cluster == kRunNotRecorded || cluster == kRunSparse) continue;
    stored += i128(length) * bs;
    if (stored > bound) return false;
    const runrec& run = e->r.items[i];
    // The length field carries more than the length, hence the mask. Each stored run replaces end,
    // so the result relies on the runs being in ascending order.
    end = (i128(run.position) + (run.length & kRunLengthMask)) * bs;
  }
  return stored > 0 && end >= e->size;
}

namespace {

// A window also has to hold at least one block, so volumes with blocks above 65536 bytes go
// without it.
constexpr uint32_t kWindowBytes = 65536, kWindowRequestMax = 16384;
// Windows filled before the hit rate is judged; below one hit a fill, exact reads cost less.
constexpr uint32_t kWindowTrialFills = 64;

}  // namespace

void textfs_volume::dropwindow() {
  std::lock_guard lock(windowmutex);
  // Swapped with an empty vector because clear would keep the memory. Resetting the counters also
  // gives a window that was switched off a new trial.
  std::vector<uint8_t>().swap(window);
  windowpos = -1;
  windowfills = windowhits = 0;
  windowoff = false;
}

// False means not served, never an error: out is untouched, and read_disk_data then makes the
// exact read, which reports whatever is wrong.
bool textfs_volume::windowread(const extfs_objdata& e, uint32_t count, int64_t position,
                               uint8_t* out, uint32_t flags, int32_t owner) {
  device* dev = cio.dev;
  const int64_t cs = cio.clustersize;
  if (!out || !dev || count == 0 || count > kWindowRequestMax || position < 0 ||
      !(flags & kDioBypassCache) || (flags & kRwRawAccess) || cs <= 0 || cs > kWindowBytes)
    return false;
  // The request's place on the device, inside one run of the volume.
  const int64_t offset = position % cs;
  int64_t cluster = 0, gap = 0, left = 0;
  // The request has to fit in what is left of one ordinary run: with 2 blocks of 4096 left and
  // offset 3000, up to 5192 bytes.
  logerror kind = kLeOk;
  if (cio.getclusrun(cio.context, &e.r, cluster, position / cs, gap, left, kind) < 0 ||
      kind != kLeOk || gap > 0 || cluster < 0 || left <= 0 || i128(left) * cs - offset < count)
    return false;
  // The window follows the device, not the file, so it may cover blocks of neighbouring files and
  // serve their reads. It is cut at the volume's end: at cluster 995 of 1000 with 4096-byte blocks
  // it is 20480 bytes.
  i128 room = kWindowBytes;
  if (cio.clustercount != 0) room = std::min<i128>(room, (i128(cio.clustercount) - cluster) * cs);
  const i128 start = i128(cio.datastart) + i128(cluster) * cs;
  if (room < offset + count || start < 0 || start + room > INT64_MAX) return false;
  const int64_t at = int64_t(start) + offset;

  std::lock_guard lock(windowmutex);
  if (windowoff) return false;
  // Sampled before the read, so a write that comes in during it leaves the window with old
  // counters and it is not used again.
  const uint32_t mods = dev->modcounter, writes = dev->writecounter;
  if (windowpos >= 0 && flags == windowflags && mods == windowmods && writes == windowwrites &&
      at >= windowpos && at + count <= windowpos + int64_t(window.size())) {
    windowhits++;
  } else {
    // After 64 fills, 40 hits switch the window off and 64 keep it. The test is repeated at every
    // later fill, and dropwindow lifts the decision.
    if (windowfills >= kWindowTrialFills && windowhits < windowfills) {
      windowoff = true;
      return false;
    }
    // From the request's block on, as far as the volume goes; an error of any of its sectors
    // comes back at once (no retries, no dialog), and the request is then read exactly, as
    // every read is from then on.
    window.resize(size_t(room));
    // Invalid until the read has succeeded; the old position must not stand over half-replaced
    // contents.
    windowpos = -1;
    devio_request req;
    req.buffer = window.data();
    req.count = uint32_t(room);
    // Zero filling is taken out so that a window reaching past the end fails instead of keeping
    // zeros as if they were data.
    req.flags = (flags | kDioErrorsBack | kRwStopAtError) & ~kRwZerosPastEnd;
    req.owner = owner;
    req.mode = kRwRead;
    const logerror r = getput_clusters(cio, 0, req, cluster);
    if (r != kLeOk || req.count != uint32_t(room)) {
      // An abort says nothing about the disk, so it leaves the window available for the next
      // request.
      if (r != kLeAborted) windowoff = true;
      return false;
    }
    windowpos = int64_t(start);
    windowflags = flags;
    windowmods = mods;
    windowwrites = writes;
    windowfills++;
  }
  std::memcpy(out, window.data() + (at - windowpos), count);
  return true;
}

logerror textfs_volume::read_disk_data(objdata* o, uint32_t count, int64_t position, void* buffer,
                                       uint32_t flags, uint32_t& done, int32_t owner) {
  extfs_objdata* e = extobj(o);
  if (!e) return tvolume::read_disk_data(o, count, position, buffer, flags, done, owner);
  done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (!(flags & kRwRawAccess)) {
    // Nothing past the object's size (its allocation may go on).
    const int64_t left = position >= e->size ? 0 : e->size - position;
    // For a size of 5000, a request of 4096 bytes at 4096 is cut to 904. Raw access skips this and
    // can see the rest of the allocation.
    count = uint32_t(std::min<int64_t>(count, std::max<int64_t>(left, 0)));
  }
  logerror status = kLeOk;
  if (e->isinline) {
    if (position < 0 || position >= kExtInlineMax) {
      status = kLeNoData;
    } else {
      // Inline data is served from the object's copy of the inode, without a device read.
      const uint32_t n = uint32_t(std::min<int64_t>(count, kExtInlineMax - position));
      if (out) std::memcpy(out, e->inode + kExtInBlock + position, n);
      done = n;
    }
  } else if (count > 0 && windowread(*e, count, position, out, flags, owner)) {
    done = count;
  } else if (count > 0) {
    devio_request req;
    req.buffer = out;
    req.count = count;
    req.flags = flags | kRwZerosPastEnd;
    req.owner = owner;
    req.mode = kRwRead;
    status = readwrite_runs(cio, &e->r, req, position);
    done = req.count;
  }
  // Checked after the read on purpose: buffer and done already hold the data, and the object's own
  // error, then its damage, take precedence over the status of this read.
  if (e->error != kLeOk) return e->error;
  if (e->damaged) return kLeNoData;
  return status;
}

}  // namespace vorn
