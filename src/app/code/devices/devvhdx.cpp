// VHDX images: file identifier, the two headers, the region tables, the metadata items, and
// reading a payload block by its table entry state.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/devimage_layout.h"
#include "devices/devparams.h"
#include "devices/devtitle.h"
#include "devices/devvhd.h"
#include "foundation/bytes.h"
#include "foundation/u_crc32.h"

namespace vorn {
namespace {

using namespace vhdx;
using Guid = std::array<uint8_t, kGuidSize>;

// The on-disk form of a GUID written as text: the first three fields little-endian.
constexpr Guid guid(const char (&t)[37]) {
  auto hex = [](char c) -> uint8_t {
    return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  };
  auto byte = [&](int i) -> uint8_t { return uint8_t(hex(t[i]) << 4 | hex(t[i + 1])); };
  constexpr int at[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  Guid g{};
  for (size_t i = 0; i < kGuidSize; i++) g[i] = byte(at[i]);
  return g;
}

constexpr Guid kBatRegion = guid("2DC27766-F623-4200-9D64-115E9BFD4A08");
constexpr Guid kMetadataRegion = guid("8B7CA206-4790-4B9A-B8FE-575F050F886E");
constexpr Guid kFileParameters = guid("CAA16737-FA36-4D43-B3B6-33F0AA44E76B");
constexpr Guid kVirtualDiskSize = guid("2FA54224-CD1B-4876-B211-5DBED83BF4B8");
constexpr Guid kLogicalSectorSize = guid("8141BF1D-A96F-4709-BA47-F233A8FAAB5F");

bool isguid(std::span<const uint8_t> b, size_t off, const Guid& g) {
  return bytes::has(b, off, kGuidSize) && std::memcmp(b.data() + off, g.data(), kGuidSize) == 0;
}

// CRC-32C of a structure with its checksum field taken as zero.
bool checksumok(std::vector<uint8_t>& b) {
  const uint32_t stored = bytes::le32(b, kChecksum);
  bytes::putle32(b, kChecksum, 0);
  const uint32_t crc = crc32C(b.data(), ptrdiff_t(b.size()));
  bytes::putle32(b, kChecksum, stored);
  return crc == stored;
}

struct Region {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool found = false;
};

bool inside(uint64_t off, uint64_t len, uint64_t filesize) {
  return off <= filesize && len <= filesize - off;
}

// Whether a header or a region table of the file has its signature and a checksum that holds.
bool soundstructure(int fd) {
  struct Where {
    const uint64_t* at;
    size_t size;
    const char* sig;
  } kinds[] = {{kHeaderAt, kHeaderSize, "head"}, {kRegionTableAt, kRegionTableSize, "regi"}};
  for (const Where& w : kinds)
    for (int i = 0; i < 2; i++) {
      std::vector<uint8_t> b(w.size);
      if (img_pread(fd, w.at[i], b.data(), b.size()) && bytes::eq(b, kSignature, w.sig) &&
          checksumok(b))
        return true;
    }
  return false;
}

}  // namespace

bool vhdx_processmetadata(int fd, uint64_t filesize, uint64_t offset, uint64_t length,
                          uint32_t& blocksize, uint32_t& fileflags, uint32_t& sectorsize,
                          uint64_t& virtualsize) {
  if (length < kMetaHeaderSize || !inside(offset, length, filesize)) return false;
  uint8_t head[kMetaHeaderSize];
  if (!img_pread(fd, offset, head, kMetaHeaderSize) ||
      !bytes::eq(head, kMetaSignature, "metadata"))
    return false;
  uint64_t count = std::min<uint64_t>({bytes::le16(head, kMetaCount),
                                       (length - kMetaHeaderSize) / kMetaEntrySize,
                                       kMetaMaxEntries});
  std::vector<uint8_t> e(size_t(count * kMetaEntrySize));
  if (count && !img_pread(fd, offset + kMetaHeaderSize, e.data(), e.size())) return false;
  // Each item: its offset from the region's start and its length.
  struct Item {
    uint64_t off = 0, len = 0;
    bool found = false;
  } items[3];
  const Guid* ids[3] = {&kFileParameters, &kVirtualDiskSize, &kLogicalSectorSize};
  for (uint64_t i = 0; i < count; i++) {
    const size_t at = size_t(i * kMetaEntrySize);
    for (int k = 0; k < 3; k++)
      if (isguid(e, at + kMetaItemGuid, *ids[k]))
        items[k] = {bytes::le32(e, at + kMetaItemOffset), bytes::le32(e, at + kMetaItemLength),
                    true};
  }
  const uint64_t need[3] = {kParamsSize, kDiskSizeSize, kSectorSizeSize};
  uint8_t v[3][kParamsSize] = {};  // the largest item
  for (int k = 0; k < 3; k++) {
    if (!items[k].found || items[k].len < need[k] || items[k].off > length ||
        length - items[k].off < need[k])
      return false;
    if (!img_pread(fd, offset + items[k].off, v[k], size_t(need[k]))) return false;
  }
  blocksize = bytes::le32(v[0], kParamsBlockSize);
  fileflags = bytes::le32(v[0], kParamsFlags);
  virtualsize = bytes::le64(v[1], 0);
  sectorsize = bytes::le32(v[2], 0);
  return blocksize != 0 && sectorsize != 0;
}

imgopen get_vhdx_params(devinitparams& p, int32_t& msgid) {
  const int fd = p.handle();
  const uint64_t fsize = p.filesize;
  uint8_t ident[8];
  if (fsize < sizeof ident || !img_pread(fd, 0, ident, sizeof ident)) return imgopen::notformat;
  // A damaged identifier alone does not hide a VHDX: a header or a region table whose
  // signature and checksum hold is taken for the format's, and the damage is said.
  bool identdamaged = false;
  if (!bytes::eq(ident, kIdentSignature, "vhdxfile")) {
    // A dynamic VHD starts with its footer's copy.
    if (bytes::eq(ident, 0, "conectix") || fsize < kMinFileSize || !soundstructure(fd))
      return imgopen::notformat;
    identdamaged = true;
  }

  // The file says it is a VHDX: what keeps it from being read as one is said.
  auto damaged = [&](int32_t id = kMsgVhdxDamaged) {
    msgid = id;
    return imgopen::notformat;
  };
  // Cut short before the end of its second region table (a copy broken off, a failing disk).
  if (fsize < kMinFileSize) return damaged(kMsgVhdxCut);

  // The headers: only whether the current one names a log that was not replayed matters.
  bool stale = false;
  uint64_t bestseq = 0;
  bool anyheader = false;
  for (uint64_t at : kHeaderAt) {
    std::vector<uint8_t> h(kHeaderSize);
    if (!img_pread(fd, at, h.data(), h.size()) || !bytes::eq(h, kSignature, "head") ||
        !checksumok(h))
      continue;
    uint64_t seq = bytes::le64(h, kHeaderSequence);
    if (anyheader && seq <= bestseq) continue;
    anyheader = true;
    bestseq = seq;
    auto log = h.begin() + kHeaderLogGuid;
    stale = std::any_of(log, log + kGuidSize, [](uint8_t c) { return c != 0; });
  }

  // The region tables: the first with a good checksum, else the first with the signature.
  std::vector<uint8_t> table;
  std::vector<uint8_t> unchecked;
  for (uint64_t at : kRegionTableAt) {
    std::vector<uint8_t> t(kRegionTableSize);
    if (!img_pread(fd, at, t.data(), t.size()) || !bytes::eq(t, kSignature, "regi")) continue;
    if (checksumok(t)) {
      table = std::move(t);
      break;
    }
    if (unchecked.empty()) unchecked = std::move(t);
  }
  if (table.empty()) table = std::move(unchecked);
  if (table.empty()) return damaged();

  Region bat, meta;
  uint64_t n = std::min<uint64_t>(bytes::le32(table, kRegionCount),
                                  (kRegionTableSize - kRegionEntries) / kRegionEntrySize);
  for (uint64_t i = 0; i < n; i++) {
    size_t e = size_t(kRegionEntries + i * kRegionEntrySize);
    Region r{bytes::le64(table, e + kRegionOffset), bytes::le32(table, e + kRegionLength), true};
    if (isguid(table, e + kRegionGuid, kBatRegion)) bat = r;
    if (isguid(table, e + kRegionGuid, kMetadataRegion)) meta = r;
  }
  if (!bat.found || !meta.found || !inside(bat.offset, bat.length, fsize)) return damaged();

  uint32_t blocksize = 0, flags = 0, sectorsize = 0;
  uint64_t size = 0;
  if (!vhdx_processmetadata(fd, fsize, meta.offset, meta.length, blocksize, flags, sectorsize,
                            size))
    return damaged();
  // Only the format's legal values: no division by zero or absurd tables further on.
  if (!bytes::ispow2(blocksize) || blocksize < kMinBlock || blocksize > kMaxBlock ||
      (sectorsize != kSector512 && sectorsize != kSector4K) || size == 0 || size > kMaxSize)
    return damaged();

  auto r = std::make_unique<TVhdReader>();
  r->isvhdx = true;
  r->hasparent = (flags & kFlagHasParent) != 0;
  r->sectorsize = sectorsize;
  r->blocksize = blocksize;
  r->sectorsperblock = blocksize / sectorsize;
  r->tableoffset = bat.offset;
  r->tableentrysize = kBatEntrySize;
  r->chunkratio = uint32_t(kChunkBits * sectorsize / blocksize);
  r->bitmapbytes = (r->sectorsperblock + 7) / 8;
  r->bitmapsectors = 0;
  r->fd = fd;
  r->filesize = fsize;
  r->virtualsize = size;
  r->stale = stale;
  // The table must hold the entry of the last block (and its chunk's bitmap entry).
  uint64_t nblocks = size / blocksize + (size % blocksize != 0);
  uint64_t last = nblocks - 1, ratio = r->chunkratio;
  uint64_t need = (last / ratio) * (ratio + 1) + last % ratio + 1;
  if (r->hasparent) need = (last / ratio + 1) * (ratio + 1);
  if (need > bat.length / kBatEntrySize) return damaged();
  r->tableentries = bat.length / kBatEntrySize;
  // Cached: the entries up to the last chunk's bitmap entry, when the region holds them.
  uint64_t cache = std::min(r->tableentries, (last / ratio + 1) * (ratio + 1));
  if (cache * kBatEntrySize <= kImgTableCacheMax) {
    r->table.resize(size_t(cache * kBatEntrySize));
    if (!img_pread(fd, bat.offset, r->table.data(), r->table.size())) return damaged();
  }

  devimage_attach(p, std::move(r));
  if (identdamaged) msgid = kMsgVhdxIdentDamaged;
  p.imagetype = 1;
  p.filesize = size;
  p.blocksize = sectorsize;
  p.blockcount = size / sectorsize + (size % sectorsize != 0);
  p.phys_cylinders = p.phys_heads = p.phys_sectors = 0;
  _PhysToLogicGeometry(0, 0, sectorsize, false, p, 0, p.blockcount, p.filesize);
  return imgopen::accepted;
}

int TVhdReader::locatevhdx(uint64_t b, uint64_t p, uint64_t& n, bool probe, uint64_t& dataoff) {
  const int absent = probe || hasparent ? kImgMissing : kImgAbsent;
  const uint64_t ratio = chunkratio;
  uint64_t entry;
  if (!tableentry((b / ratio) * (ratio + 1) + b % ratio, entry)) return kImgError;
  uint64_t state = entry & kStateMask, off = entry & kOffsetMask;
  switch (state) {
    case kNotPresent:
      return absent;
    case kUndefined:
    case kUnmapped:
      if (probe || hasparent || off == 0) return absent;
      break;
    case kZero:
      return kImgAbsent;  // a zero block reads as zeros, wherever its offset points
    case kFullyPresent:
      if (off == 0) return kImgError;
      break;
    case kPartiallyPresent: {
      // The chunk's sector bitmap entry follows its payload entries and must be present.
      uint64_t bm;
      if (off == 0 || !tableentry((b / ratio + 1) * (ratio + 1) - 1, bm) ||
          (bm & kStateMask) != kBitmapPresent || (bm & kOffsetMask) == 0)
        return kImgError;
      if (!loadbitmap((bm & kOffsetMask) + (b % ratio) * (sectorsperblock / 8))) return kImgError;
      bool present;
      n = bitmaprun(p, n, present);
      if (!present) return absent;
      break;
    }
    default:  // no other state is valid for a payload block
      return kImgError;
  }
  dataoff = off + p * sectorsize;
  return kImgRead;
}

}  // namespace vorn
