// VHD images: the footer, the dynamic header, and reading through the block allocation table
// and the sector bitmaps (shared with VHDX).
#include "devices/devvhd.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "devices/devimage_layout.h"
#include "devices/devparams.h"
#include "devices/devtitle.h"
#include "foundation/bytes.h"

namespace vorn {
namespace {

namespace foot = vhdfooter;
namespace dyn = vhddynamic;

// Legal block sizes: powers of two from 4 KiB to 256 MiB (2 MiB is the usual one).
bool vhdblocksize(uint64_t v) {
  return bytes::ispow2(v) && v >= dyn::kMinBlock && v <= dyn::kMaxBlock;
}

// The checksum of a footer or dynamic header: the one's complement of the sum of its bytes with
// the checksum field taken as zero.
bool checksumholds(std::span<const uint8_t> b, size_t field) {
  uint32_t sum = 0;
  for (size_t i = 0; i < b.size(); i++)
    if (i < field || i >= field + 4) sum += b[i];
  return ~sum == bytes::be32(b, field);
}

// Reads a footer at off: its bytes into f; whether its cookie and its checksum hold.
bool readfooter(int fd, uint64_t off, uint8_t (&f)[foot::kSize], bool& sound) {
  sound = false;
  if (!img_pread(fd, off, f, foot::kSize) || !bytes::eq(f, foot::kCookie, "conectix")) return false;
  sound = checksumholds(f, foot::kChecksum);
  return true;
}

// A fixed disk has no dynamic header, a dynamic or differencing disk has one: a footer whose
// data offset says otherwise is damaged.
bool footeragrees(std::span<const uint8_t> f) {
  const uint32_t type = bytes::be32(f, foot::kDiskType);
  const bool fixed = bytes::be64(f, foot::kDataOffset) == foot::kFixedDisk;
  return !(fixed && (type == foot::kTypeDynamic || type == foot::kTypeDifferencing));
}

}  // namespace

bool TVhdReader::tableentry(uint64_t index, uint64_t& value) {
  if (index >= tableentries) return false;
  // VHD entries are big-endian sector numbers, VHDX entries little-endian state words.
  const bool vhd = tableentrysize == dyn::kEntrySize;
  uint64_t off = index * tableentrysize;
  if (off < table.size()) {
    value = vhd ? bytes::be32(table, off) : bytes::le64(table, off);
    return true;
  }
  uint8_t e[vhdx::kBatEntrySize];
  if (tableentrysize > sizeof e || !img_pread(fd, tableoffset + off, e, tableentrysize))
    return false;
  value = vhd ? bytes::be32(e, 0) : bytes::le64(e, 0);
  return true;
}

bool TVhdReader::loadbitmap(uint64_t off) {
  if (off == bitmapoff_) return true;
  bitmap_.resize(bitmapbytes);
  bitmapoff_ = UINT64_MAX;
  if (!img_pread(fd, off, bitmap_.data(), bitmapbytes)) return false;
  bitmapoff_ = off;
  return true;
}

uint64_t TVhdReader::bitmaprun(uint64_t p, uint64_t n, bool& present) const {
  // Bit 0 is the least significant: a little-endian word of the map holds 64 sectors in order,
  // so a run is scanned a word at a time (a 1 MiB read of a whole block looks at 33 words, not
  // 2,048 bits). The last word of a map whose size is not a multiple of 8 is loaded short.
  const std::span<const uint8_t> map(bitmap_);
  auto word = [&](uint64_t w) {
    const size_t off = size_t(w) * 8;
    return off + 8 <= map.size() ? bytes::le64(map, off)
                                 : bytes::le(map, off, off < map.size() ? map.size() - off : 0);
  };
  present = (word(p >> 6) >> (p & 63)) & 1;
  const uint64_t end = p + n;
  for (uint64_t i = p + 1; i < end;) {
    const uint64_t other = (present ? ~word(i >> 6) : word(i >> 6)) >> (i & 63);  // run enders
    const uint64_t inword = std::min<uint64_t>(64 - (i & 63), end - i);
    if (other != 0 && uint64_t(std::countr_zero(other)) < inword)
      return i + uint64_t(std::countr_zero(other)) - p;
    i += inword;
  }
  return n;
}

int TVhdReader::locatevhd(uint64_t b, uint64_t p, uint64_t& n, bool probe, uint64_t& dataoff) {
  const int absent = probe || hasparent ? kImgMissing : kImgAbsent;
  uint64_t entry;
  if (!tableentry(b, entry)) return kImgError;
  if (entry == dyn::kUnallocated) return absent;
  uint64_t start = entry * dyn::kSectorSize;
  if (!loadbitmap(start)) return kImgError;
  bool present;
  n = bitmaprun(p, n, present);
  if (!present) return absent;
  dataoff = start + (uint64_t(bitmapsectors) + p) * dyn::kSectorSize;
  return kImgRead;
}

int TVhdReader::readsectors(uint32_t bps, uint64_t s, uint32_t& count, void* buffer) {
  if (bps == 0 || bps % sectorsize != 0 || count == 0) return kImgError;
  uint64_t f = bps / sectorsize;
  uint64_t total = virtualsize / sectorsize + (virtualsize % sectorsize != 0);
  if (s > total / f || s * f >= total) return kImgError;
  uint64_t sec = s * f;
  uint64_t n = uint64_t(count) * f;
  uint64_t b = sec / sectorsperblock, p = sec % sectorsperblock;
  // A request never crosses a block.
  if (p + n > sectorsperblock) {
    count = uint32_t((sectorsperblock - p) / f);
    if (count == 0) return kImgError;
    n = uint64_t(count) * f;
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t run = n, dataoff = 0;
  int r = isvhdx ? locatevhdx(b, p, run, out == nullptr, dataoff)
                 : locatevhd(b, p, run, out == nullptr, dataoff);
  if (r == kImgError) return r;
  if (run < n) {  // a bitmap run ends inside the request: only whole caller sectors count
    count = uint32_t(run / f);
    if (count == 0) return kImgError;
    n = uint64_t(count) * f;
  }
  if (r != kImgRead || !out) return r;
  return img_pread(fd, dataoff, out, size_t(n * sectorsize)) ? kImgRead : kImgError;
}

imgopen get_vhd_params(devinitparams& p, imgnote& note) {
  int32_t& msgid = note.msgid;
  imgopen x = get_vhdx_params(p, msgid);
  if (x != imgopen::notformat || msgid) return x;
  // A file that starts with a footer's cookie but is too short for a copy of it, or ends
  // without one: a dynamic disk cut short, read raw, and that is said.
  auto cut = [&] {
    uint8_t cookie[8];
    if (p.filesize >= sizeof cookie && img_pread(p.handle(), 0, cookie, sizeof cookie) &&
        bytes::eq(cookie, foot::kCookie, "conectix"))
      msgid = kMsgVhdFooterDamaged;
    return imgopen::notformat;
  };
  if (p.filesize < foot::kSize) return cut();
  // The footer at the end of the file; a dynamic disk keeps a copy of it at the start, which
  // stands in when the end was cut off or damaged. A footer is sound when its checksum holds
  // and its data offset agrees with its disk type.
  uint8_t f[foot::kSize], copy[foot::kSize];
  bool endsound = false, copysound = false;
  const bool atend = readfooter(p.handle(), p.filesize - foot::kSize, f, endsound);
  const bool atstart =
      p.filesize >= 2 * foot::kSize && readfooter(p.handle(), 0, copy, copysound);
  endsound = endsound && footeragrees(f);
  const bool copyok = atstart && copysound && footeragrees(copy) &&
                      bytes::be64(copy, foot::kDataOffset) != foot::kFixedDisk;
  if (!endsound && copyok) {
    std::memcpy(f, copy, foot::kSize);
    endsound = true;
    msgid = kMsgVhdFooterCopy;
  } else if (!atend) {
    if (!atstart) return cut();
    // Only a damaged copy at the start: the file is read raw, and that is said.
    msgid = kMsgVhdFooterDamaged;
    return imgopen::notformat;
  }
  const uint64_t dataoffset = bytes::be64(f, foot::kDataOffset);
  const uint64_t size = bytes::be64(f, foot::kCurrentSize);
  auto physgeometry = [&] {
    p.phys_cylinders = bytes::be16(f, foot::kCylinders);
    p.phys_heads = bytes::u8(f, foot::kHeads);
    p.phys_sectors = bytes::u8(f, foot::kSectors);
  };
  const uint32_t ss = dyn::kSectorSize;
  physgeometry();
  if (dataoffset == foot::kFixedDisk) {
    // A fixed disk: its data is the file without the footer. A damaged footer that says so (or
    // that names a dynamic disk without a header) leaves the file raw, which is said; its size
    // is not trusted then.
    uint64_t data = p.filesize - foot::kSize;
    if (!endsound) {
      msgid = kMsgVhdFooterDamaged;
    } else if (size != data) {
      // A footer whose disk size disagrees with the data: the data is read as far as both
      // reach (all of it when the footer says nothing), and the disagreement is said.
      const uint64_t filedata = data;
      if (size != 0 && size < data) data = size;
      note.set(kMsgVhdFixedSize, std::to_string(data) + " bytes (footer: " +
                                     std::to_string(size) + " bytes, file data: " +
                                     std::to_string(filedata) + " bytes)");
    }
    p.filesize = data;
    p.blocksize = ss;
    p.blockcount = data / ss + (data % ss != 0);
    // The footer's geometry is shown, never used to size the disk: its product may exceed the
    // data (65535/16/255 marks "use the size"), and no sector past the data exists.
    _PhysToLogicGeometry(0, 0, ss, false, p, 0, 0, p.filesize);
    return imgopen::notformat;
  }
  p.phys_cylinders = p.phys_heads = p.phys_sectors = 0;
  // From here on the file is a dynamic disk: what makes it unreadable as one is said.
  auto damaged = [&] {
    msgid = kMsgVhdHeaderDamaged;
    return imgopen::notformat;
  };
  uint8_t hdr[dyn::kSize];
  if (dataoffset > p.filesize || p.filesize - dataoffset < dyn::kSize ||
      !img_pread(p.handle(), dataoffset, hdr, dyn::kSize))
    return damaged();
  const uint64_t tableoffset = bytes::be64(hdr, dyn::kTableOffset);
  const uint64_t maxentries = bytes::be32(hdr, dyn::kMaxEntries);
  const uint64_t blocksize = bytes::be32(hdr, dyn::kBlockSize);
  const uint32_t disktype = bytes::be32(f, foot::kDiskType);
  if (!vhdblocksize(blocksize) || size == 0 || size > dyn::kMaxSize) return damaged();
  // The table holds an entry per block, as far as its entry count goes: blocks past the count
  // cannot be read, the others can.
  const uint64_t nblocks = size / blocksize + (size % blocksize != 0);
  const uint64_t entries = std::min(nblocks, maxentries);
  const bool tableinside =
      tableoffset <= p.filesize && (p.filesize - tableoffset) / dyn::kEntrySize >= entries;
  if (!tableinside) return damaged();
  // A wrong cookie is taken for a damaged cookie when the header's checksum vouches for it.
  if (!bytes::eq(hdr, dyn::kCookie, "cxsparse") && !checksumholds(hdr, dyn::kChecksum))
    return damaged();
  auto r = std::make_unique<TVhdReader>();
  r->hasparent = disktype == foot::kTypeDifferencing;
  r->sectorsize = ss;
  r->blocksize = uint32_t(blocksize);
  r->sectorsperblock = uint32_t(blocksize / ss);
  r->tableoffset = tableoffset;
  r->tableentrysize = dyn::kEntrySize;
  r->bitmapbytes = (r->sectorsperblock + 7) / 8;
  r->bitmapsectors = (r->bitmapbytes + ss - 1) / ss;
  r->fd = p.handle();
  r->filesize = p.filesize;
  r->virtualsize = size;
  r->tableentries = entries;
  if (entries * dyn::kEntrySize <= kImgTableCacheMax) {
    r->table.resize(size_t(entries * dyn::kEntrySize));
    if (!img_pread(p.handle(), tableoffset, r->table.data(), r->table.size())) return damaged();
  }
  devimage_attach(p, std::move(r));
  p.imagetype = 1;
  p.filesize = size;
  p.blocksize = ss;
  p.blockcount = size / ss + (size % ss != 0);
  physgeometry();
  _PhysToLogicGeometry(0, 0, ss, false, p, 0, p.blockcount, p.filesize);  // as for fixed disks
  return imgopen::accepted;
}

int dev_vhd_readsectors(devio_op mode, bool probe, devinitparams& p, uint32_t sectorsize,
                        int64_t first, uint32_t& count, void* buffer) {
  auto* r = dynamic_cast<TVhdReader*>(p.imagereader());
  if (!r || mode != devio_op::read || first < 0) return kImgError;
  std::lock_guard<std::mutex> g(r->lock());
  return r->readsectors(sectorsize, uint64_t(first), count, probe ? nullptr : buffer);
}

void get_vhd_clearparams(devinitparams& p) {
  if (dynamic_cast<TVhdReader*>(p.imagereader())) p.openstate->setreader(nullptr);
}

}  // namespace vorn
