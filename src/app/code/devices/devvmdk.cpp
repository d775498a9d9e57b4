// VMDK sparse extents ("KDMV", "COWD"): header, grain directory and grain tables; the reader
// over the extents of an image and its open.
#include "devices/devvmdk.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "devices/devimage_layout.h"
#include "devices/devparams.h"
#include "devices/devtitle.h"
#include "foundation/bytes.h"

namespace vorn {
namespace {

using namespace vmdk;
constexpr uint64_t kSS = kSectorSize;

constexpr uint64_t kDirectoryCopyMax = 33554432;
constexpr uint64_t kTableCacheMax = 32ull << 20;
constexpr uint64_t kMaxSectors = uint64_t(1) << 48;
constexpr uint64_t kMaxDescriptorFile = 1u << 20;

// Whether an embedded descriptor names a parent (parentCID other than ffffffff).
bool namesparent(const std::string& text) {
  size_t at = text.find("parentCID=");
  if (at == std::string::npos) return false;
  std::string v = text.substr(at + 10, 8);
  for (char& c : v) c = char(c | 0x20);
  return v != "ffffffff";
}

}  // namespace

VmdkSparseExtent::~VmdkSparseExtent() {
  if (ownsfd_ && fd_ >= 0) ::close(fd_);
}

imgopen VmdkSparseExtent::open(int fd, uint64_t filesize, bool ownsfd,
                               std::unique_ptr<VmdkSparseExtent>& out, int32_t& msgid) {
  out.reset();
  uint8_t h[kHeaderSize] = {};
  const size_t head = size_t(std::min<uint64_t>(filesize, kHeaderSize));
  if (head < 4 || !img_pread(fd, 0, h, head)) return imgopen::notformat;
  if (head < kHeaderSize) {
    // A known magic in a file that ends inside the header: an extent cut short.
    if (!bytes::eq(h, kMagic, "KDMV") && !bytes::eq(h, kMagic, "COWD")) return imgopen::notformat;
    msgid = kMsgImageCut;
    return imgopen::refused;
  }
  // A hosted header whose magic alone is damaged still shows its line-end check characters
  // and its table size: it is read as one, and the damage is said.
  const bool magicdamaged = !bytes::eq(h, kMagic, "KDMV") && !bytes::eq(h, kMagic, "COWD") &&
                            bytes::eq(h, kLineChars, "\n \r\n") &&
                            bytes::le32(h, kTableEntries) == kKdmvTableEntries;
  auto x = std::make_unique<VmdkSparseExtent>();
  uint64_t tables;
  // The grain directories to try, in order: a hosted extent keeps a redundant copy of its
  // directory, and either may be the one that is sound.
  uint64_t directories[2] = {0, 0};
  if (bytes::eq(h, kMagic, "COWD")) {
    x->capacity = bytes::le32(h, kCowdCapacity);
    x->grainsize = bytes::le32(h, kCowdGrainSize);
    directories[0] = bytes::le32(h, kCowdDirectory);
    x->tableentries = kCowdTableEntries;
  } else if (bytes::eq(h, kMagic, "KDMV") || magicdamaged) {
    uint32_t flags = bytes::le32(h, kFlags);
    if (flags & kFlagCompressed) {
      msgid = kMsgVmdkCompressed;
      return imgopen::refused;
    }
    x->capacity = bytes::le64(h, kCapacity);
    x->grainsize = bytes::le64(h, kGrainSize);
    const bool redundant = flags & kFlagRedundantDirectory;
    directories[0] = bytes::le64(h, redundant ? kRedundantDirectory : kDirectory);
    directories[1] = bytes::le64(h, redundant ? kDirectory : kRedundantDirectory);
    if (bytes::le32(h, kTableEntries) != kKdmvTableEntries) {
      msgid = kMsgImageDamaged;
      return imgopen::refused;
    }
    x->tableentries = kKdmvTableEntries;
    // The embedded descriptor tells whether the extent belongs to a child image.
    uint64_t doff = bytes::le64(h, kDescriptorOffset), dsize = bytes::le64(h, kDescriptorSize);
    if (doff && dsize && dsize <= kMaxDescriptorSectors && doff <= filesize / kSS &&
        dsize * kSS <= filesize - doff * kSS) {
      std::string text(size_t(dsize * kSS), '\0');
      if (img_pread(fd, doff * kSS, text.data(), text.size())) x->hasparent = namesparent(text);
    }
  } else {
    return imgopen::notformat;
  }
  // Only legal values: a power-of-two grain, a size and a directory inside reason and the file.
  if (x->capacity == 0 || x->capacity > kMaxSectors || !bytes::ispow2(x->grainsize) ||
      x->grainsize > kMaxGrainSectors) {
    msgid = kMsgImageDamaged;
    return imgopen::refused;
  }
  x->sectorspertable = x->grainsize * x->tableentries;
  tables = x->capacity / x->sectorspertable + (x->capacity % x->sectorspertable != 0);
  x->directoryentries = tables;
  bool sound = false;
  for (uint64_t gd : directories) {
    if (gd != 0 && x->usedirectory(fd, filesize, gd)) {
      sound = true;
      break;
    }
  }
  if (!sound) {
    msgid = kMsgVmdkDirectories;
    return imgopen::refused;
  }
  if (magicdamaged) msgid = kMsgVmdkMagicDamaged;
  x->fd_ = fd;
  x->ownsfd_ = ownsfd;
  x->filesize_ = filesize;
  out = std::move(x);
  return imgopen::accepted;
}

bool VmdkSparseExtent::usedirectory(int fd, uint64_t filesize, uint64_t sector) {
  directory.clear();
  if (sector > kMaxSectors) return false;
  const uint64_t off = sector * kSS, tables = directoryentries;
  if (off > filesize || (filesize - off) / kEntrySize < tables) return false;
  directoryoffset = off;
  if (tables * kEntrySize > kDirectoryCopyMax) return true;  // read entry by entry, unchecked
  std::vector<uint8_t> d(size_t(tables * kEntrySize));
  if (!img_pread(fd, off, d.data(), d.size())) return false;
  // Every grain table it names lies inside the file (0: no table).
  const uint64_t tablebytes = uint64_t(tableentries) * kEntrySize;
  std::vector<uint32_t> v(static_cast<size_t>(tables));
  for (uint64_t i = 0; i < tables; i++) {
    const uint64_t e = bytes::le32(d, size_t(i * kEntrySize));
    if (e != 0 && (e * kSS > filesize || filesize - e * kSS < tablebytes)) return false;
    v[size_t(i)] = uint32_t(e);
  }
  directory = std::move(v);
  return true;
}

const std::vector<uint32_t>* VmdkSparseExtent::table(uint64_t t, uint32_t entry) {
  auto it = tables_.find(t);
  if (it != tables_.end()) return &it->second;
  uint64_t nbytes = uint64_t(tableentries) * kEntrySize;
  std::vector<uint8_t> raw(static_cast<size_t>(nbytes));
  if (!img_pread(fd_, uint64_t(entry) * kSS, raw.data(), raw.size())) return nullptr;
  if (cachedbytes_ + nbytes > kTableCacheMax) {
    tables_.clear();
    cachedbytes_ = 0;
  }
  std::vector<uint32_t> v(tableentries);
  for (uint32_t i = 0; i < tableentries; i++) v[i] = bytes::le32(raw, size_t(i) * kEntrySize);
  cachedbytes_ += nbytes;
  return &tables_.emplace(t, std::move(v)).first->second;
}

int VmdkSparseExtent::read512(uint64_t sec, uint64_t& n, uint8_t* out) {
  const bool probe = out == nullptr;
  const int absent = probe || hasparent ? kImgMissing : kImgAbsent;
  uint64_t t = sec / sectorspertable, q = sec % sectorspertable;
  if (t >= directoryentries || sec >= capacity) return kImgError;
  n = std::min(n, capacity - sec);
  uint32_t de;
  if (!directory.empty()) {
    de = directory[size_t(t)];
  } else {
    uint8_t e[kEntrySize];
    if (!img_pread(fd_, directoryoffset + kEntrySize * t, e, kEntrySize)) return kImgError;
    de = bytes::le32(e, 0);
  }
  if (de == 0) {  // no grain table: nothing of this table's span is allocated
    n = std::min(n, sectorspertable - q);
    return absent;
  }
  const std::vector<uint32_t>* gt = table(t, de);
  if (!gt) return kImgError;
  uint64_t g = q / grainsize, r = q % grainsize;
  uint32_t ge = (*gt)[size_t(g)];
  uint64_t run = grainsize - r;
  if (ge == kGrainUnallocated || ge == kGrainZero) {
    // Unallocated or zero grains that follow are one run.
    while (run < n && g + 1 < tableentries && (*gt)[size_t(g + 1)] == ge) {
      run += grainsize;
      g++;
    }
    n = std::min(n, run);
    return ge == kGrainUnallocated ? absent : kImgAbsent;
  }
  // Grains that lie one after another in the file are read in one go.
  while (run < n && g + 1 < tableentries && (*gt)[size_t(g + 1)] == (*gt)[size_t(g)] + grainsize) {
    run += grainsize;
    g++;
  }
  n = std::min(n, run);
  if (probe) return kImgRead;
  return img_pread(fd_, (uint64_t(ge) + r) * kSS, out, size_t(n * kSS)) ? kImgRead : kImgError;
}

TVmdkReader::~TVmdkReader() {
  for (Extent& e : extents)
    if (e.fd >= 0) ::close(e.fd);
}

int TVmdkReader::readsectors(uint32_t bps, uint64_t s, uint32_t& count, void* buffer) {
  if (bps == 0 || bps % kSS != 0 || count == 0) return kImgError;
  uint64_t f = bps / kSS;
  if (s > totalsectors / f || s * f >= totalsectors) return kImgError;
  uint64_t sec = s * f, n = uint64_t(count) * f;
  auto it = std::upper_bound(extents.begin(), extents.end(), sec,
                             [](uint64_t v, const Extent& e) { return v < e.start; });
  if (it == extents.begin()) return kImgError;
  const Extent& e = *--it;
  uint64_t within = sec - e.start;
  if (within >= e.sectors) return kImgError;
  uint64_t run = std::min(n, e.sectors - within);
  if (run < n && e.type == flat) run -= run % f;  // whole caller sectors only
  if (run == 0) return kImgError;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int r;
  switch (e.type) {
    case flat:
      r = !out ? kImgRead
               : img_pread(e.fd, (e.offset + within) * kSS, out, size_t(run * kSS)) ? kImgRead
                                                                                   : kImgError;
      break;
    case sparse:
      r = e.sparse->read512(within, run, out);
      if (r == kImgAbsent && hasparent) r = kImgMissing;
      break;
    case zero:
      r = kImgAbsent;
      break;
    default:
      r = kImgMissing;
      break;
  }
  if (r == kImgError) return r;
  if (run < n) {
    count = uint32_t(run / f);
    if (count == 0) return kImgError;
    // A flat or sparse read went as far as run; only whole caller sectors are handed out.
  }
  return r;
}

imgopen get_vmdk_params(devinitparams& p, imgnote& note, const vmdk_opener& open) {
  note = imgnote{};
  std::unique_ptr<VmdkSparseExtent> x;
  std::unique_ptr<TVmdkReader> r;
  imgopen o = VmdkSparseExtent::open(p.handle(), p.filesize, false, x, note.msgid);
  if (o == imgopen::refused) return o;
  if (o == imgopen::accepted) {
    r = std::make_unique<TVmdkReader>();
    r->hasparent = x->hasparent;
    r->totalsectors = x->capacity;
    TVmdkReader::Extent e;
    e.sectors = x->capacity;
    e.type = TVmdkReader::sparse;
    e.sparse = std::move(x);
    r->extents.push_back(std::move(e));
  } else {
    // A descriptor is a small text file; a larger file is a flat extent, read raw.
    if (p.filesize == 0 || p.filesize > kMaxDescriptorFile) return imgopen::notformat;
    std::string text(size_t(p.filesize), '\0');
    if (!img_pread(p.handle(), 0, text.data(), text.size())) return imgopen::notformat;
    std::string folder(p.path8);
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    o = vmdk_opendescriptor(text, folder, r, note, open);
    if (o != imgopen::accepted) return o;
    p.israidfile = 1;  // its extent lines also describe a spanned set
  }
  const uint64_t total = r->totalsectors;
  devimage_attach(p, std::move(r));
  p.imagetype = 2;
  p.filesize = total * kSS;
  p.blocksize = kSectorSize;
  p.blockcount = total;
  p.phys_cylinders = p.phys_heads = p.phys_sectors = 0;
  _PhysToLogicGeometry(0, 0, kSectorSize, false, p, 0, p.blockcount, p.filesize);
  return imgopen::accepted;
}

int dev_vmdk_readsectors(devio_op mode, bool probe, devinitparams& p, uint32_t sectorsize,
                         int64_t first, uint32_t& count, void* buffer) {
  auto* r = dynamic_cast<TVmdkReader*>(p.imagereader());
  if (!r || mode != devio_op::read || first < 0) return kImgError;
  std::lock_guard<std::mutex> g(r->lock());
  return r->readsectors(sectorsize, uint64_t(first), count, probe ? nullptr : buffer);
}

void get_vmdk_clearparams(devinitparams& p) {
  if (dynamic_cast<TVmdkReader*>(p.imagereader())) p.openstate->setreader(nullptr);
}

}  // namespace vorn
