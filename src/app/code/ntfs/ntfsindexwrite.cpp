// Directory index writing.
#include "ntfs/ntfsindexwrite.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsattrwrite.h"
#include "ntfs/ntfsmftwrite.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsvol.h"

namespace vorn {
namespace {

// Adds, replaces and removes file name entries in the B-tree that an NTFS directory keeps in its
// index root and INDX blocks. A search leaves a cursor on the place for a name; insertion and
// removal then edit the cursor's copy of that node and write it back. An overfull block hands its
// middle entry up through pending and splitvcn, and the insertion loop carries it to the parent. A
// removal that empties a block frees it and puts the parent's entry back through the same
// insertion code. Writes can move attributes, so the cursor's attribute pointers are taken again
// afterwards.
constexpr uint32_t kTerminal = 16;           // a terminal entry without a child
constexpr uint32_t kTerminalChild = 24;      // with one
// 16 bytes of entry header, 66 of fixed file name fields and one UTF-16 unit make 84.
constexpr uint32_t kEntryWithName = 84;      // the shortest entry holding a $FILE_NAME key
// 16 bytes of root header, 16 of node header and the 16-byte terminal entry.
constexpr uint32_t kRootValueBytes = 48;     // an empty root value
constexpr uint32_t kNewBitmapBytes = 8;      // a new $BITMAP, and what a full one grows by
constexpr uint32_t kMaxNameUnits = 256;
constexpr uint32_t kMinBlock = 512, kMaxBlock = 65536;

std::u16string_view i30() { return ntfs_sysfilenames[kSysNameI30]; }
// Sixteen bits are enough for a node's offsets and lengths: they count from the node header, and a
// block has at most 65536 bytes.
uint32_t low16(uint32_t v) { return v & 0xFFFF; }
constexpr uint32_t round8(uint64_t n) { return uint32_t((n + 7) & ~uint64_t(7)); }
int32_t ownerof(const ntfile& f) { return f.volume ? f.volume->writeowner : 0; }

// The processed attribute of the index, or nil (err set) when missing or unreadable.
ntattr* indexattr(ntfile& f, uint32_t type, logerror& err) {
  int32_t index;
  err = kLeOk;
  ntattr* a = _ntfs_prepare_attr_uni(f, type, i30(), 0, ownerof(f), index, err);
  // An attribute that came with an error is withheld. On null, callers pass on err, or kLeNoData
  // when err is kLeOk.
  if (a && err) return nullptr;
  return a;
}

// Attribute entries move when attributes are added: the cursor takes them again.
void refreshattrs(ntfs_indexcursor& c) {
  logerror err;
  c.rootattr = indexattr(*c.dir, kAttrIndexRoot, err);
  c.allocattr = indexattr(*c.dir, kAttrIndexAllocation, err);
}

// A negative blockvcn marks the root; blocks are numbered from 0.
bool isroot(const ntfs_indexcursor& c) { return c.blockvcn < 0; }
std::vector<uint8_t>& nodeof(ntfs_indexcursor& c) { return isroot(c) ? c.root : c.block; }
uint32_t headerof(const ntfs_indexcursor& c) { return isroot(c) ? kRootNode : kIndxNode; }
// The bytes of the current node in use, from its header.
uint32_t usedof(ntfs_indexcursor& c) {
  // The stored length counts from the node header. Adding the header's offset gives a count from
  // the start of the buffer, the same base that entryofs uses.
  const uint32_t h = headerof(c);
  return h + low16(bytes::le32(nodeof(c), h + kNodeLength));
}

uint32_t entrylen(std::span<const uint8_t> n, uint32_t at) {
  return bytes::le16(n, at + kEntryLength);
}
bool entrylast(std::span<const uint8_t> n, uint32_t at) {
  return bytes::u8(n, at + kEntryFlags) & kEntryLast;
}
bool entrychild(std::span<const uint8_t> n, uint32_t at) {
  return bytes::u8(n, at + kEntryFlags) & kEntryHasChild;
}

// The entries of a node from `first` to `used`: their offsets, the terminal entry last. False
// when the chain does not end with a terminal entry exactly at `used`.
bool entriesof(std::span<const uint8_t> n, uint32_t first, uint32_t used,
               std::vector<uint32_t>& at) {
  at.clear();
  if (used > n.size()) return false;
  for (uint32_t p = first; p < used;) {
    // The sums are made in 64 bits so that an offset near the top of the 32-bit range cannot wrap
    // and pass the test.
    if (uint64_t(p) + kEntryMinLength > used) return false;
    const uint32_t len = entrylen(n, p);
    // The minimum length also guarantees progress: an entry of length 0 would keep the loop in
    // place.
    if (len < kEntryMinLength || len % 8 || uint64_t(p) + len > used) return false;
    at.push_back(p);
    if (entrylast(n, p)) return p + len == used;
    p += len;
  }
  return false;
}

// The file name an entry's key holds (empty when it holds none).
std::u16string entryname(std::span<const uint8_t> e) {
  const uint32_t len = std::min<uint32_t>(entrylen(e, 0), uint32_t(e.size()));
  if (len < kEntryWithName) return {};
  // The stated key length is cut to what the entry holds, so a key longer than its entry cannot
  // reach into the next one.
  const uint32_t key = std::min<uint32_t>(bytes::le16(e, kEntryKeyLength), len - kEntryKey);
  const ntfs_name n = ntfs_fnname(e.subspan(kEntryKey, key));
  return std::u16string(n.view());
}

// An entry grown by a child pointer (flag set) or shorn of it.
std::vector<uint8_t> withchild(std::span<const uint8_t> e, int64_t vcn) {
  const uint32_t len = entrylen(e, 0);
  std::vector<uint8_t> r(e.begin(), e.begin() + len);
  // An entry that already has a child keeps its length and gets a new pointer in its last eight
  // bytes. A leaf entry of 104 bytes becomes 112, with the pointer at 104.
  if (!entrychild(e, 0)) {
    r.resize(len + 8, 0);
    bytes::putle16(r, kEntryLength, uint16_t(len + 8));
    r[kEntryFlags] |= kEntryHasChild;
  }
  bytes::putle64(r, r.size() - 8, uint64_t(vcn));
  return r;
}
std::vector<uint8_t> withoutchild(std::span<const uint8_t> e) {
  const uint32_t len = entrylen(e, 0);
  std::vector<uint8_t> r(e.begin(), e.begin() + len);
  // The pointer is the last eight bytes, so dropping the tail removes it and leaves the key where
  // it was. An entry without a child comes back unchanged.
  if (entrychild(e, 0) && len >= kEntryMinKeyed) {
    r.resize(len - 8);
    bytes::putle16(r, kEntryLength, uint16_t(len - 8));
    r[kEntryFlags] &= uint8_t(~kEntryHasChild);
  }
  return r;
}

// The terminal entry, with a child pointer when vcn is not -1.
std::vector<uint8_t> terminal(int64_t vcn) {
  std::vector<uint8_t> t(vcn < 0 ? kTerminal : kTerminalChild, 0);
  bytes::putle16(t, kEntryLength, uint16_t(t.size()));
  t[kEntryFlags] = kEntryLast;
  if (vcn >= 0) {
    t[kEntryFlags] |= kEntryHasChild;
    bytes::putle64(t, kTerminal, uint64_t(vcn));
  }
  return t;
}

// The current entry checked to lie in the node: its length, or 0.
uint32_t currententry(ntfs_indexcursor& c) {
  std::vector<uint8_t>& n = nodeof(c);
  const uint32_t used = usedof(c);
  const uint32_t at = c.entryofs;
  if (used > n.size() || uint64_t(at) + kEntryMinLength > used) return 0;
  const uint32_t len = entrylen(n, at);
  if (len < kEntryMinLength || len % 8 || uint64_t(at) + len > used) return 0;
  // Callers read and write the child pointer at length minus 8 on the strength of this check.
  if (entrychild(n, at) && len < kTerminalChild) return 0;
  return len;
}

// Writes the cursor's current node with `used` bytes and stands on the same entry offset.
logerror writecurrent(ntfs_indexcursor& c, uint32_t used) {
  std::vector<uint8_t>& n = nodeof(c);
  const logerror r =
      _ntfs_writedir_record(*c.dir, c.blockvcn, c.vcnsperblock, c.blocksize, n, used);
  // Done before the result is looked at, since a failed write may already have resized the root
  // and moved attribute entries.
  refreshattrs(c);
  if (r) return r;
  // After a removal the same offset holds the entry that followed, so the cursor has to take its
  // entry afresh.
  ntfs_cursor_setentry(c, c.entryofs, c.entryno);
  return kLeOk;
}

// Back to the parent node; the block left may be entered again later in the same walk (a split
// can hand a freed block out again).
void leave(ntfs_indexcursor& c) {
  // Kept before the exit, because afterwards the cursor stands in the parent and blockvcn no
  // longer names this block.
  const int32_t left = c.blockvcn;
  logerror err;
  ntfs_exit_subnode(c, err);
  c.entered.erase(left);
}

// Sets the sought name and walks from the root to its place: the exact entry (cmp 0) or the
// leaf entry it belongs before.
logerror seekname(ntfs_indexcursor& c, std::u16string name) {
  c.ownname = std::move(name);
  c.name = c.ownname;
  if (logerror r = ntfs_subnodes_totop(c)) return r;
  // A positive cmp means that the sought name sorts after the current entry. Setting it here keeps
  // the outcome of an earlier search from ending the new one.
  c.cmp = 1;
  logerror err;
  if (!_ntfs_entries_tobottom(c, err)) return err ? err : kLeNoData;
  while (c.cmp > 0)
    if (!_ntfs_find_next_entry(c, err)) return err ? err : kLeNoData;
  return kLeOk;
}

// Opens a search of the directory for the name, the cursor at the name's place.
logerror searchdir(ntfs_indexcursor& c, ntfile& dir, const std::u16string& name) {
  if (name.empty()) return kLeNoData;
  logerror err = kLeOk;
  if (!_ntfs_find_first_entry(c, dir, name, 0, err, ownerof(dir))) return err ? err : kLeNoData;
  if (err) return err;
  c.ownname = name;
  c.name = c.ownname;
  // A new search starts with nothing waiting to be inserted and no split behind it; callers fill
  // pending once the place is known.
  c.pending.clear();
  c.splitvcn = -1;
  while (c.cmp > 0)
    if (!_ntfs_find_next_entry(c, err)) return err ? err : kLeNoData;
  return kLeOk;
}

void finish(ntfs_indexcursor& c) {
  c.pending.clear();
  ntfs_complete_search_entry(c);
}

// Cuts the current entry out of the current node in memory (the header's length follows);
// answers the new used length, or 0.
uint32_t cutcurrent(ntfs_indexcursor& c) {
  const uint32_t len = currententry(c);
  // The terminal entry must stay, since it closes the chain and may lead to the rightmost child.
  if (!len || entrylast(nodeof(c), c.entryofs)) return 0;
  std::vector<uint8_t>& n = nodeof(c);
  const uint32_t used = usedof(c);
  // With 240 bytes used and a 104-byte entry at 32, the 104 bytes from 136 on move down to 32 and
  // the new used length is 136.
  std::memmove(n.data() + c.entryofs, n.data() + c.entryofs + len, used - c.entryofs - len);
  const uint32_t h = headerof(c);
  bytes::putle32(n, h + kNodeLength, used - len - h);
  // The root has no slack, so its allocated size follows its length. A block keeps the allocated
  // size it was given when it was filled.
  if (isroot(c)) bytes::putle32(n, h + kNodeAllocated, used - len - h);
  return used - len;
}

// The whole $BITMAP of the index blocks, which must hold at least `least` bytes (and less than
// 4 GiB).
logerror readbitmap(ntfile& dir, int64_t least, ntattr*& bitmap, std::vector<uint8_t>& bits) {
  logerror err;
  bitmap = indexattr(dir, kAttrBitmap, err);
  if (!bitmap) return err ? err : kLeNoData;
  const int64_t size = bitmap->datasize;
  // The request's count is 32 bits wide, hence the upper limit; the lower one lets callers index
  // the bits they asked for without another test.
  if (size < 0 || size >= (int64_t(1) << 32) || size < least) return kLeNoData;
  bits.assign(size_t(size), 0);
  devio_request req;
  req.buffer = bits.data();
  req.count = uint32_t(size);
  req.owner = ownerof(dir);
  if (logerror r = ntfs_read_attr(dir, bitmap, req, 0)) return r;
  return req.count == uint32_t(size) ? kLeOk : kLeNoData;
}

// Offset of the first entry from the node header, past the update sequence array. For 4096 bytes
// the array has 9 values, so 16 + 18 = 34 rounds up to 40, which is byte 64 of the block.
uint32_t newblockfirst(uint32_t size) { return round8(kNodeHeaderSize + 2 * (size / 512 + 1)); }

}  // namespace

// Builds a leaf entry from a resident $FILE_NAME attribute: the entry header, then the attribute's
// value as the key. An empty result means that the attribute cannot serve as a key, and callers
// test for that.
std::vector<uint8_t> _ntfs_create_direntry(const ntfile& file, const ntattr* fn,
                                           std::span<const uint8_t> dupinfo) {
  if (!fn || fn->nonresident || fn->hdr.empty()) return {};
  const std::span<const uint8_t> v = fn->header().value();
  if (v.size() < kFnMinValue || v.size() > 0xFFFF - kEntryKey) return {};
  // The length is a multiple of 8, as the entry checks demand: a 74-byte value gives 90, rounded
  // up to 96, with zeros as padding.
  std::vector<uint8_t> e(round8(kEntryKey + v.size()), 0);
  bytes::putle32(e, kEntryFileRef, file.loc.mftno);
  // The sequence number takes the top 16 bits of the 64-bit file reference; the two bytes between
  // it and the record number stay zero.
  bytes::putle16(e, kEntryFileRef + 6, file.seqno);
  bytes::putle16(e, kEntryLength, uint16_t(e.size()));
  bytes::putle16(e, kEntryKeyLength, uint16_t(v.size()));
  std::memcpy(e.data() + kEntryKey, v.data(), v.size());
  // The duplicated times, sizes and flags follow the 8-byte parent reference in the key. A dupinfo
  // of another size is ignored, and the attribute's own values stay.
  if (dupinfo.size() == kDupInfoBytes)
    std::memcpy(e.data() + kEntryKey + 8, dupinfo.data(), kDupInfoBytes);
  return e;
}

std::vector<uint8_t> ntfs_fill_root(uint32_t blocksize, uint32_t blockvalue) {
  std::vector<uint8_t> r(kRootValueBytes, 0);
  bytes::putle32(r, kRootIndexedType, kAttrFileName);
  bytes::putle32(r, kRootCollation, 1);
  bytes::putle32(r, kRootBlockSize, blocksize);
  bytes::putle32(r, kRootClustersPerBlock, blockvalue);
  bytes::putle32(r, kRootNode + kNodeFirstEntry, kNodeHeaderSize);
  // Both sizes count from the node header, so an empty root states 32 here although the whole
  // value has 48 bytes.
  bytes::putle32(r, kRootNode + kNodeLength, kNodeHeaderSize + kTerminal);
  bytes::putle32(r, kRootNode + kNodeAllocated, kNodeHeaderSize + kTerminal);
  const std::vector<uint8_t> t = terminal(-1);
  std::memcpy(r.data() + kRootNode + kNodeHeaderSize, t.data(), t.size());
  return r;
}

// Makes an empty leaf block in memory and writes nothing to the volume. When the buffer is shorter
// than size, or size is below 512, the buffer is left untouched.
void ntfs_fill_index_header(std::span<uint8_t> buf, uint32_t size, int64_t vcn) {
  if (buf.size() < size || size < kMinBlock) return;
  std::fill(buf.begin(), buf.begin() + size, uint8_t(0));
  bytes::putle32(buf, kFileMagic, kNtfsMagicINDX);
  bytes::putle16(buf, kFileUsaOffset, 40);
  // One check value plus one for each 512-byte sector, so 9 for a block of 4096.
  bytes::putle16(buf, kFileUsaCount, uint16_t(size / 512 + 1));
  bytes::putle64(buf, kIndxVcn, uint64_t(vcn));
  const uint32_t first = newblockfirst(size);
  bytes::putle32(buf, kIndxNode + kNodeFirstEntry, first);
  bytes::putle32(buf, kIndxNode + kNodeLength, first + kTerminal);
  // Unlike the length, this covers all the room behind the node header: 4072 in a block of 4096.
  bytes::putle32(buf, kIndxNode + kNodeAllocated, size - kIndxNode);
  const std::vector<uint8_t> t = terminal(-1);
  std::memcpy(buf.data() + kIndxNode + first, t.data(), t.size());
}

// Stores a node, the root when vcn is negative and a block otherwise. Here used counts from the
// start of the buffer, and the node header's length is derived from it, so callers need not set
// that field themselves.
logerror _ntfs_writedir_record(ntfile& dir, int32_t vcn, uint32_t vcnsperblock,
                               uint32_t blocksize, std::span<uint8_t> node, uint32_t used) {
  if (vcn < 0) {
    if (used < kRootNode + kNodeHeaderSize + kTerminal || used > node.size()) return kLeNoData;
    bytes::putle32(node, kRootNode + kNodeLength, used - kRootNode);
    bytes::putle32(node, kRootNode + kNodeAllocated, used - kRootNode);
    logerror err;
    ntattr* root = indexattr(dir, kAttrIndexRoot, err);
    if (!root) return err ? err : kLeNoData;
    // The attribute is resized before the write so that the value ends exactly at used, whether
    // the root grew or shrank. Resizing can move attribute entries, so the pointer is looked up
    // again below.
    if (logerror r = ntfs_resize_attr(dir, root, used)) return r;
    int32_t index;
    root = _ntfs_find_attr_uni(dir, kAttrIndexRoot, i30(), index);
    devio_request req;
    req.buffer = node.data();
    req.count = used;
    if (logerror r = _ntfs_write_attr(&dir, root, req, 0)) return r;
    return req.count == used ? kLeOk : kLeNoData;
  }
  if (vcnsperblock == 0 || blocksize < kMinBlock || blocksize > kMaxBlock ||
      node.size() < blocksize || used > blocksize || used < kIndxNode + kNodeHeaderSize)
    return kLeNoData;
  bytes::putle32(node, kIndxNode + kNodeLength, used - kIndxNode);
  logerror err;
  ntattr* alloc = indexattr(dir, kAttrIndexAllocation, err);
  if (!alloc) return err ? err : kLeNoData;
  std::span<uint8_t> block = node.first(blocksize);
  // The fixups replace the last two bytes of every sector in the caller's own buffer. They are
  // taken out again before the result is tested, so the node in memory stays usable even when the
  // write fails.
  if (!ntfs_insert_fixups(block)) return kLeNoData;
  devio_request req;
  req.buffer = block.data();
  req.count = blocksize;
  // A vcn counts in units of which a block may span several. With 2 per block of 4096 bytes, vcn 6
  // is block 3 and starts at byte 12288.
  const logerror r =
      _ntfs_write_attr(&dir, alloc, req, int64_t(vcn / int64_t(vcnsperblock)) * blocksize);
  ntfs_remove_fixups(block);
  if (r) return r;
  return req.count == blocksize ? kLeOk : kLeNoData;
}

// Claims a block by setting its bit in the $BITMAP and prepares an empty node in buf. The block
// itself is not written here; the caller fills it and does that. On failure vcn stays -1.
logerror ntfs_allocate_index_block(ntfile& dir, uint32_t vcnsperblock, uint32_t blocksize,
                                   int32_t& vcn, std::span<uint8_t> buf) {
  vcn = -1;
  if (vcnsperblock == 0 || blocksize < kMinBlock || blocksize > kMaxBlock ||
      buf.size() < blocksize)
    return kLeNoData;
  int32_t index;
  // The first block of an index brings its allocation and bitmap into being. The allocation is
  // looked up again after the bitmap is created, since adding an attribute may move it.
  if (!_ntfs_find_attr_uni(dir, kAttrIndexAllocation, i30(), index)) {
    ntattr* a;
    if (logerror r = _ntfs_create_attr(dir, kAttrIndexAllocation, i30(), {}, a)) return r;
    const uint8_t zeros[kNewBitmapBytes] = {};
    if (logerror r = _ntfs_create_attr(dir, kAttrBitmap, i30(), zeros, a)) return r;
    a = _ntfs_find_attr_uni(dir, kAttrIndexAllocation, i30(), index);
    if (logerror r = ntfs_make_attr_nonresident(dir, a, blocksize)) return r;
  }
  logerror err;
  ntattr* alloc = indexattr(dir, kAttrIndexAllocation, err);
  if (!alloc) return err ? err : kLeNoData;
  const int64_t n = std::max<int64_t>(alloc->datasize, 0) / blocksize;
  ntattr* bitmap;
  std::vector<uint8_t> bits;
  // The bitmap must cover all existing blocks; a shorter one is refused, because the search below
  // would take a block in use for a new one.
  if (logerror r = readbitmap(dir, (n + 7) / 8, bitmap, bits)) return r;
  const int64_t size = int64_t(bits.size());
  // With every bit set, the answer is the first bit past the bitmap.
  int64_t b = size * 8;
  for (size_t i = 0; i < bits.size(); i++)
    if (bits[i] != 0xFF) {
      int k = 0;
      while ((bits[i] >> k) & 1) k++;
      b = int64_t(i) * 8 + k;
      break;
    }
  // A clear bit past the blocks there are stands for the block right after the last one.
  b = std::min(b, n);
  int64_t blockvcn;
  if (!bytes::checked_mul(b, int64_t(vcnsperblock), blockvcn) || blockvcn > INT32_MAX)
    return kLeNoData;
  // Since b is at most size * 8, this means exactly the first bit of the grown part, which is why
  // the new bytes start with 1. With 64 blocks in use and an 8-byte bitmap, b is 64 and the 1 goes
  // to byte 8.
  if (b / 8 >= size) {
    if (logerror r = ntfs_resize_attr(dir, bitmap, size + kNewBitmapBytes)) return r;
    bitmap = indexattr(dir, kAttrBitmap, err);
    if (!bitmap) return err ? err : kLeNoData;
    uint8_t grown[kNewBitmapBytes] = {1};
    devio_request w;
    w.buffer = grown;
    w.count = kNewBitmapBytes;
    if (logerror r = _ntfs_write_attr(&dir, bitmap, w, size)) return r;
    if (w.count != kNewBitmapBytes) return kLeNoData;
  } else {
    uint8_t byte = uint8_t(bits[size_t(b / 8)] | (1u << (b % 8)));
    devio_request w;
    w.buffer = &byte;
    w.count = 1;
    if (logerror r = _ntfs_write_attr(&dir, bitmap, w, b / 8)) return r;
    if (w.count != 1) return kLeNoData;
  }
  vcn = int32_t(blockvcn);
  ntfs_fill_index_header(buf, blocksize, vcn);
  return kLeOk;
}

logerror ntfs_free_index_block(ntfile& dir, int32_t vcn, uint32_t vcnsperblock,
                               uint32_t blocksize) {
  (void)blocksize;
  // Freeing clears the block's bit and writes the bitmap back; neither the block's contents nor
  // the size of the allocation changes. For vcn 10 with one vcn per block, bit 2 of byte 1 is
  // cleared, so at least 2 bytes must be there.
  if (vcn < 0 || vcnsperblock == 0) return kLeNoData;
  const int64_t bit = vcn / int64_t(vcnsperblock);
  ntattr* bitmap;
  std::vector<uint8_t> bits;
  if (logerror r = readbitmap(dir, bit / 8 + 1, bitmap, bits)) return r;
  const int64_t size = int64_t(bits.size());
  bits[size_t(bit / 8)] &= uint8_t(~(1u << (bit % 8)));
  devio_request w;
  w.buffer = bits.data();
  w.count = uint32_t(size);
  if (logerror r = _ntfs_write_attr(&dir, bitmap, w, 0)) return r;
  return w.count == uint32_t(size) ? kLeOk : kLeNoData;
}

// Gives the file an empty index that takes its block size from the volume. Allocation and bitmap
// come later, when the first block is needed.
logerror ntfs_add_index_root(ntfile& file) {
  if (!file.volume) return kLeNoData;
  ntattr* a;
  return _ntfs_create_attr(file, kAttrIndexRoot, i30(), ntfs_fill_root(file.volume->indxrecsize, file.volume->rootblocksize), a);
}

// ---- Insertion ----

logerror ntfs_split_dirrecord(ntfs_indexcursor& c, std::vector<uint8_t>& node, uint32_t used) {
  // Takes the full image of the node, new entry included, which may be longer than a block. After
  // a block split, pending holds the entry for the parent and splitvcn the right half. After a
  // root split pending stays empty, as there is no parent to tell.
  c.pending.clear();
  c.splitvcn = -1;
  const uint32_t bs = c.blocksize;
  std::vector<uint8_t> nb(bs, 0);
  int32_t newvcn;
  logerror r = ntfs_allocate_index_block(*c.dir, c.vcnsperblock, bs, newvcn, nb);
  refreshattrs(c);
  if (r) return r;
  c.splitvcn = newvcn;

  const bool root = isroot(c);
  const uint32_t h = headerof(c);
  const uint32_t first = h + low16(bytes::le32(node, h + kNodeFirstEntry));
  std::vector<uint32_t> at;
  if (!entriesof(node, first, used, at)) return kLeNoData;
  // The right half: from the first entry at or past the middle (never the terminal entry
  // alone); the entry before it moves up. A root moves whole.
  size_t k = 0;
  if (!root) {
    const size_t t = at.size() - 1;
    if (t < 2) return kLeNoData;
    while (k < t && at[k] < used / 2) k++;
    // At least one entry must be there to move up and one to go right. With 512-byte blocks and
    // 104-byte entries at 48, 152, 256, 360 and 464, used is 584 and the middle 292: the entry at
    // 360 starts the right half and the one at 256 moves up.
    k = std::clamp<size_t>(k, 1, t - 1);
  }
  const uint32_t rstart = at[k];
  const uint32_t nbfirst = kIndxNode + newblockfirst(bs);
  if (uint64_t(nbfirst) + (used - rstart) > bs) return kLeNoData;
  std::memcpy(nb.data() + nbfirst, node.data() + rstart, used - rstart);
  nb[kIndxNode + kNodeFlags] = bytes::u8(node, h + kNodeFlags) & kNodeHasChildren;
  // The new block is written first, so a failure here returns before the old node has been cut.
  r = _ntfs_writedir_record(*c.dir, newvcn, c.vcnsperblock, bs, nb, nbfirst + (used - rstart));
  refreshattrs(c);
  if (r) return r;

  uint32_t cut;
  std::vector<uint8_t> term;
  if (!root) {
    const uint32_t p = at[k - 1];
    const std::span<const uint8_t> pe = std::span<const uint8_t>(node).subspan(p, rstart - p);
    const bool child = entrychild(pe, 0);
    if (child && pe.size() < kTerminalChild) return kLeNoData;
    // The names below the moved-up entry sort after all that stays on the left, so its child
    // becomes the child of the left half's terminal entry.
    term = terminal(child ? int64_t(bytes::le64(pe, pe.size() - 8)) : -1);
    // The moved-up entry now leads to the old block, which keeps the left half. A leaf entry grows
    // by 8 bytes here, so the parent needs room for the longer form.
    c.pending = withchild(pe, c.blockvcn);
    c.ownname = entryname(c.pending);
    c.name = c.ownname;
    cut = p;
  } else {
    // The emptied root keeps a single terminal entry that leads to the new block, and the tree is
    // one level deeper.
    node[h + kNodeFlags] |= kNodeHasChildren;
    term = terminal(newvcn);
    cut = first;
  }
  const uint32_t newused = cut + uint32_t(term.size());
  std::vector<uint8_t>& cur = nodeof(c);
  // A block's buffer must keep the full block size for the write; the root's may be any length
  // that holds the used bytes.
  const size_t room = root ? std::max<size_t>(cur.size(), newused) : bs;
  if (newused > room) return kLeNoData;
  std::vector<uint8_t> out(node.begin(), node.begin() + std::min<size_t>(node.size(), room));
  out.resize(room, 0);
  std::memcpy(out.data() + cut, term.data(), term.size());
  cur = std::move(out);
  c.entryofs = cut;
  return writecurrent(c, newused);
}

// Puts pending in front of the current entry and writes the node, splitting it when it is too
// small. On success, a pending entry that is not empty is one that a split has moved up.
logerror ntfs_dir_entryinsert(ntfs_indexcursor& c) {
  if (!c.dir) return kLeNoData;
  const uint32_t e = uint32_t(c.pending.size());
  if (e < kEntryMinLength || e % 8) return kLeNoData;
  const bool root = isroot(c);
  std::vector<uint8_t>& node = nodeof(c);
  const uint32_t h = headerof(c);
  const uint32_t u = usedof(c);
  const uint32_t first = h + low16(bytes::le32(node, h + kNodeFirstEntry));
  const uint32_t pos = c.entryofs;
  // The place must be an existing entry, at the latest the terminal one, so the terminal entry
  // stays last.
  if (u > node.size() || pos < first || pos >= u) return kLeNoData;
  uint64_t cap;
  if (!root) {
    if (node.size() < c.blocksize) return kLeNoData;
    cap = c.blocksize;
  } else if (c.allocattr) {
    // This leaves no room for an entry with a key, so an insertion into such a root becomes a
    // split and goes down into a new block.
    cap = first + kTerminalChild;  // such a root holds its terminal entry only
  } else {
    logerror err;
    ntattr* ra = indexattr(*c.dir, kAttrIndexRoot, err);
    if (!ra) return err ? err : kLeNoData;
    // A failed resize is no error here: the capacity is read from the attribute afterwards, and a
    // root that could not grow is split instead.
    if (ra->datasize < int64_t(u) + e) (void)ntfs_resize_attr(*c.dir, ra, int64_t(u) + e);
    refreshattrs(c);
    if (!c.rootattr) return kLeNoData;
    cap = uint64_t(std::max<int64_t>(c.rootattr->datasize, 0));
  }
  const bool split = uint64_t(u) + e > cap;
  if (split && root) {
    logerror err;
    ntattr* ra = indexattr(*c.dir, kAttrIndexRoot, err);
    if (!ra) return err ? err : kLeNoData;
    // The root shrinks to its terminal entry with a child before the split, which makes room
    // in the record for the index's allocation.
    if (logerror r = ntfs_resize_attr(*c.dir, ra, first + kTerminalChild)) return r;
    refreshattrs(c);
    // With blocks of 4096 bytes, 4096 - 24 - 40 leaves 4032 for entries, the terminal one
    // included.
    if (uint64_t(u - first) + e > c.blocksize - kIndxNode - newblockfirst(c.blocksize)) {
      // The root's entries and the new one do not fill one block together: the entries move
      // down first, then the new one goes into that block (splitting it).
      std::vector<uint8_t> keep = std::move(c.pending);
      std::vector<uint8_t> whole(node.begin(), node.begin() + u);
      if (logerror r = ntfs_split_dirrecord(c, whole, u)) return r;
      c.pending = std::move(keep);
      if (!ntfs_cursor_setentry(c, first, 0)) return kLeNoData;
      if (logerror r = ntfs_enter_subnode(c)) return r;
      const uint32_t nbfirst = ntfs_cursor_firstentry(c);
      // The entries moved down in unchanged order, so the new entry's distance from the first one
      // still holds. The cursor is now in a block, so the call below does not come back to this
      // branch.
      ntfs_cursor_setentry(c, nbfirst + (pos - first), c.entryno);
      return ntfs_dir_entryinsert(c);
    }
  }
  // The overlong image is built apart from the cursor's node, which the split later replaces with
  // the shortened one.
  std::vector<uint8_t> work;
  if (split) {
    work.assign(node.begin(), node.begin() + u);
    work.resize(u + e);
  } else if (node.size() < u + e) {
    node.resize(u + e, 0);
  }
  std::vector<uint8_t>& buf = split ? work : nodeof(c);
  std::memmove(buf.data() + pos + e, buf.data() + pos, u - pos);
  std::memcpy(buf.data() + pos, c.pending.data(), e);
  // An empty pending tells the insertion loop that the work is done, unless the split below fills
  // it again.
  c.pending.clear();
  c.ownname.clear();
  c.name = {};
  if (!split) return writecurrent(c, u + e);
  return ntfs_split_dirrecord(c, work, u + e);
}

// Inserts pending at the cursor and climbs a level for every split that moves an entry up. If X
// leads to block 4, which splits with its right half in block 7, the moved-up M gets child 4 and
// goes before X, and X gets child 7.
logerror ntfs_doinsert_entry(ntfs_indexcursor& c) {
  for (;;) {
    if (logerror r = ntfs_dir_entryinsert(c)) return r;
    if (c.pending.empty()) return kLeOk;
    if (c.stack.empty()) return kLeNoData;
    leave(c);
    // The entry that led down to the split node now leads to its right half; the moved-up
    // entry (its child the left half) goes before it.
    const uint32_t len = currententry(c);
    if (!len || !entrychild(nodeof(c), c.entryofs)) return kLeNoData;
    // Changed in memory only; the insertion in the next round writes it together with the moved-up
    // entry.
    bytes::putle64(nodeof(c), c.entryofs + len - 8, uint64_t(c.splitvcn));
  }
}

// Goes on from where the cursor stands, so the caller must have set the name, cmp and pending to
// match.
logerror ntfs_insert_entry(ntfs_indexcursor& c) {
  logerror err;
  while (c.cmp > 0)
    if (!_ntfs_find_next_entry(c, err)) return err ? err : kLeNoData;
  if (c.cmp == 0) return kLeExists;
  return ntfs_doinsert_entry(c);
}

// The search uses the name read from the finished entry, so the entry's place agrees with its key.
// An equal name already in the index gives kLeExists and changes nothing.
logerror ntfs_dirindx_insertname(ntfile& dir, const ntfile& file, const ntattr* fn,
                                 std::span<const uint8_t> dupinfo) {
  std::vector<uint8_t> entry = _ntfs_create_direntry(file, fn, dupinfo);
  if (entry.empty()) return kLeNoData;
  ntfs_indexcursor c;
  logerror r = searchdir(c, dir, entryname(entry));
  if (!r) {
    if (c.cmp == 0) {
      r = kLeExists;
    } else {
      c.pending = std::move(entry);
      r = ntfs_doinsert_entry(c);
    }
  }
  finish(c);
  return r;
}

// ---- Removal ----

logerror ntfs_remove_free_entry(ntfs_indexcursor& c) {
  // Removes the current entry, whose subtree must be empty or absent, then repairs the tree if the
  // node has nothing left.
  const uint32_t used = cutcurrent(c);
  if (!used) return kLeNoData;
  if (logerror r = writecurrent(c, used)) return r;
  // True when the node holds just its terminal entry. The offset test suffices after a cut: had
  // the removed entry not been the first, the cursor would stand further on.
  auto emptynode = [&](bool childless) {
    const uint32_t len = currententry(c);
    return len && c.entryofs == ntfs_cursor_firstentry(c) && entrylast(nodeof(c), c.entryofs) &&
           (!childless || !entrychild(nodeof(c), c.entryofs));
  };
  // An empty root keeps its terminal entry without a child.
  auto emptyroot = [&]() {
    std::vector<uint8_t>& n = nodeof(c);
    n[kRootNode + kNodeFlags] &= uint8_t(~kNodeHasChildren);
    const std::vector<uint8_t> t = terminal(-1);
    std::memcpy(n.data() + c.entryofs, t.data(), t.size());
    return writecurrent(c, c.entryofs + kTerminal);
  };
  if (!emptynode(true)) return kLeOk;
  if (isroot(c)) return emptyroot();
  // Empty blocks go back, upwards while a parent holds nothing but the way to them.
  for (;;) {
    if (logerror r = ntfs_free_index_block(*c.dir, c.blockvcn, c.vcnsperblock, c.blocksize))
      return r;
    if (c.stack.empty()) return kLeNoData;
    leave(c);
    // A parent with only a terminal entry led to nothing but the block just freed, so it is freed
    // as well.
    if (!emptynode(false)) break;
    if (isroot(c)) return emptyroot();
  }
  // X, the parent's entry that led to the freed block, leaves this node and is inserted again
  // without a child. When X is the terminal entry, the entry before it takes its part.
  std::vector<uint8_t>& n = nodeof(c);
  if (!currententry(c)) return kLeNoData;
  // The terminal entry cannot move, so it takes over its neighbour's child and the neighbour Y is
  // moved instead. If Y leads to 5 and the terminal entry to the freed 9, the terminal entry gets
  // 5 and Y goes back in at the right edge of 5.
  if (entrylast(n, c.entryofs)) {
    std::vector<uint32_t> at;
    if (!entriesof(n, ntfs_cursor_firstentry(c), usedof(c), at) || at.size() < 2 ||
        at.back() != c.entryofs)
      return kLeNoData;
    const uint32_t y = at[at.size() - 2];
    const uint32_t ylen = entrylen(n, y);
    if (!entrychild(n, y) || ylen < kTerminalChild || c.entryofs - y != ylen ||
        !entrychild(n, c.entryofs) || entrylen(n, c.entryofs) < kTerminalChild)
      return kLeNoData;
    bytes::putle64(n, c.entryofs + entrylen(n, c.entryofs) - 8, bytes::le64(n, y + ylen - 8));
    if (!ntfs_cursor_setentry(c, y, c.entryno - 1)) return kLeNoData;
  }
  const uint32_t xlen = currententry(c);
  if (!xlen) return kLeNoData;
  std::vector<uint8_t> x = withoutchild(std::span<const uint8_t>(nodeof(c)).subspan(c.entryofs,
                                                                                     xlen));
  const uint32_t left = cutcurrent(c);
  if (!left) return kLeNoData;
  if (logerror r = writecurrent(c, left)) return r;
  c.ownname = entryname(x);
  c.name = c.ownname;
  // After the cut the cursor stands on the entry that followed X. X belongs just before it, so
  // going down from here finds the leaf place without starting at the root.
  c.cmp = 1;
  logerror err;
  if (!_ntfs_entries_tobottom(c, err)) return err ? err : kLeNoData;
  c.pending = std::move(x);
  if (logerror r = ntfs_insert_entry(c)) return r;
  return c.pending.empty() ? kLeOk : kLeNoData;
}

// An entry without a child is cut out directly. One with a child, E below, is replaced by the
// greatest entry of its subtree, P, the closest name before it, so the order of names holds.
logerror ntfs_remove_entry(ntfs_indexcursor& c) {
  const uint32_t elen = currententry(c);
  if (!elen || entrylast(nodeof(c), c.entryofs)) return kLeNoData;
  if (!entrychild(nodeof(c), c.entryofs)) return ntfs_remove_free_entry(c);
  const std::u16string ename =
      entryname(std::span<const uint8_t>(nodeof(c)).subspan(c.entryofs, elen));
  const size_t elevel = c.stack.size();
  if (logerror r = ntfs_enter_subnode(c)) return r;
  // Down the right edge of E's subtree to P, the greatest entry in it.
  bool found = false;
  size_t plevel = 0;
  uint32_t pofs = 0;
  int32_t pno = 0;
  for (;;) {
    if (!ntfs_cursor_setentry(c, ntfs_cursor_firstentry(c), 0)) return kLeNoData;
    for (;;) {
      const uint32_t len = currententry(c);
      if (!len) return kLeNoData;
      if (entrylast(nodeof(c), c.entryofs)) break;
      // Deeper nodes on the right edge may hold only a terminal entry, so the last keyed entry
      // seen is remembered with its level rather than taken from the bottom node.
      found = true;
      plevel = c.stack.size();
      pofs = c.entryofs;
      pno = c.entryno;
      if (!ntfs_cursor_setentry(c, c.entryofs + len, c.entryno + 1)) return kLeNoData;
    }
    if (!entrychild(nodeof(c), c.entryofs)) break;
    if (logerror r = ntfs_enter_subnode(c)) return r;
  }
  const size_t keep = found ? plevel : elevel;
  // The nodes below P's level held no keyed entries and are freed. When none was found at all,
  // this empties E's whole subtree and ends on E itself.
  while (c.stack.size() > keep) {
    if (logerror r = ntfs_free_index_block(*c.dir, c.blockvcn, c.vcnsperblock, c.blocksize))
      return r;
    leave(c);
  }
  if (!found) return ntfs_remove_free_entry(c);

  // The cursor stands on the terminal entry of P's node, right after P.
  std::vector<uint8_t>& n = nodeof(c);
  const uint32_t plen = entrylen(n, pofs);
  if (!currententry(c) || !entrylast(n, c.entryofs) || uint64_t(pofs) + plen != c.entryofs)
    return kLeNoData;
  const std::span<const uint8_t> pe = std::span<const uint8_t>(n).subspan(pofs, plen);
  std::vector<uint8_t> rent;
  if (entrychild(pe, 0)) {
    const uint32_t tlen = entrylen(n, c.entryofs);
    if (plen < kTerminalChild || !entrychild(n, c.entryofs) || tlen < kTerminalChild)
      return kLeNoData;
    rent.assign(pe.begin(), pe.end());
    // The block that the terminal entry led to has just been freed, so it takes over the child P
    // leaves behind.
    bytes::putle64(n, c.entryofs + tlen - 8, bytes::le64(pe, plen - 8));
  } else {
    // The pointer 0 only holds the place: it is either overwritten with E's child or cut off again
    // before the entry is inserted.
    rent = withchild(pe, 0);
  }
  if (!ntfs_cursor_setentry(c, pofs, pno)) return kLeNoData;
  // This can free blocks and move entries, E among them, so E's old position no longer counts and
  // it is looked up again by name.
  if (logerror r = ntfs_remove_free_entry(c)) return r;
  // E again from the root: R (P's copy) takes its place.
  if (logerror r = seekname(c, ename)) return r;
  if (c.cmp != 0) return kLeNoData;
  const uint32_t len = currententry(c);
  if (!len) return kLeNoData;
  if (entrychild(nodeof(c), c.entryofs)) {
    // The replacement takes E's child as well as its place, so the rest of the subtree stays
    // reachable. The cut below is in memory, and the insertion writes the node.
    bytes::putle64(rent, rent.size() - 8, bytes::le64(nodeof(c), c.entryofs + len - 8));
    if (!cutcurrent(c)) return kLeNoData;
    ntfs_cursor_setentry(c, c.entryofs, c.entryno);
    c.pending = std::move(rent);
    return ntfs_doinsert_entry(c);
  }
  // E has no child any more when P was the last entry below it: that removal put E back as a leaf
  // entry. Both are then handled as leaf entries, with the replacement going to its own place by
  // name.
  if (logerror r = ntfs_remove_free_entry(c)) return r;
  rent = withoutchild(rent);
  if (logerror r = seekname(c, entryname(rent))) return r;
  if (c.cmp == 0) return kLeNoData;
  c.pending = std::move(rent);
  if (logerror r = ntfs_doinsert_entry(c)) return r;
  return c.pending.empty() ? kLeOk : kLeNoData;
}

// A name that is missing, or that belongs to another file, gives kLeNotInIndex and leaves the
// index as it is.
logerror ntfs_dirremove_filename(ntfile& dir, const ntfile& file, const ntattr* fn) {
  if (!fn || fn->nonresident || fn->hdr.empty()) return kLeNoData;
  const ntfs_name name = ntfs_fnname(fn->header().value());
  ntfs_indexcursor c;
  logerror r = searchdir(c, dir, std::u16string(name.view()));
  if (!r) {
    // The entry must name this file: another file's entry of an equal name stays.
    const std::span<const uint8_t> e = c.entry();
    if (c.cmp != 0 || !currententry(c) || bytes::le32(e, kEntryFileRef) != file.loc.mftno)
      r = kLeNotInIndex;
    else
      r = ntfs_remove_entry(c);
  }
  finish(c);
  return r;
}

// ---- Keys and names ----

logerror ntfs_search_updateentry(ntfs_indexcursor& c, std::span<const uint8_t> entry) {
  const uint32_t len = currententry(c);
  if (!len || entry.size() < kEntryKey) return kLeNoData;
  std::vector<uint8_t>& n = nodeof(c);
  const uint32_t oldkey = bytes::le16(n, c.entryofs + kEntryKeyLength);
  const uint32_t newkey = bytes::le16(entry, kEntryKeyLength);
  // Equal key lengths keep the entry's size and the node's layout, so the key is overwritten in
  // place. The file reference, the flags and a child pointer stay as they are.
  if (oldkey != newkey || kEntryKey + uint64_t(newkey) > std::min<uint64_t>(len, entry.size()))
    return kLeNoData;
  std::memcpy(n.data() + c.entryofs + kEntryKey, entry.data() + kEntryKey, newkey);
  return writecurrent(c, usedof(c));
}

// Finds the entry by the name in the given one and replaces its key; it does not add a missing
// entry.
logerror ntfs_updateentry(ntfile& dir, std::span<const uint8_t> entry) {
  ntfs_indexcursor c;
  logerror r = searchdir(c, dir, entryname(entry));
  if (!r) r = c.cmp == 0 ? ntfs_search_updateentry(c, entry) : kLeNotInIndex;
  finish(c);
  return r;
}

// Answers the low 32 bits of the file reference, or -1. A search that ends without an exact match
// gives -1 with err at kLeOk, so callers must look at err to tell a missing name from a failure.
int64_t ntfs_find_file(ntfile& dir, std::u16string_view name, int32_t length, logerror& err) {
  err = kLeOk;
  size_t len = length < 0 ? 0 : size_t(length);
  // A negative length means that the name ends at its first zero unit or at the end of the view.
  // The count stops at 256, which the next test refuses, so 255 units is the longest name.
  if (length < 0)
    while (len < name.size() && len < kMaxNameUnits && name[len] != 0) len++;
  if (len == 0 || len >= kMaxNameUnits || len > name.size()) {
    err = kLeNoData;
    return -1;
  }
  ntfs_indexcursor c;
  err = searchdir(c, dir, std::u16string(name.substr(0, len)));
  int64_t n = -1;
  if (!err && c.cmp == 0 && currententry(c)) n = bytes::le32(c.entry(), kEntryFileRef);
  finish(c);
  return n;
}

}  // namespace vorn
