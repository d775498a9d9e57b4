// The exFAT module of the device scan: pieces, volume entries, exports, texts and label.
#include "fat/exfatscan_module.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "fat/fatparams.h"
#include "fat/fatscan.h"
#include "fat/fatscan_flags.h"
#include "fat/fatscan_module.h"
#include "fat/fatstruct.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uthreads.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_req.h"
#include "scan/devscanfrag.h"
#include "volumes/volpartinfo.h"

namespace vorn {
namespace {

// Finds exFAT volumes during a device scan. processblock tests pieces of the read buffer as boot
// sectors, which become volume entries in vinfo, and as directories, which become position-sorted
// records in dirs. Volume starts calculated in the shared statistics come in through
// exfat_onstartsadded, which measures how far each one reaches and joins it to the entries at the
// same heap position and cluster size. Changed entries are then graded against each other and
// exported. Entries keep their vinfo index for good, while order lists those indexes sorted by
// key; the searches depend on both order and dirs staying sorted.
constexpr uint16_t kStrMainResults = 2498, kStrAdditionalResults = 2499, kStrRestResults = 2500;
// Growth steps, in records, for the entry and piece tables, so that a long scan does not
// reallocate them at every insertion.
constexpr int32_t kVinfoStep = 512;
constexpr int32_t kDirStep = 4096;
// The directory test looks at the piece and at most one entry set beyond it.
constexpr size_t kDirTestBytes = kExfatPieceSize + kXeMaxSetBytes;

int puttext(const char16_t* t, char16_t* buf, int cap) {
  if (!buf || cap <= 0) return 0;
  int n = 0;
  while (t[n] && n < cap) {
    buf[n] = t[n];
    n++;
  }
  buf[std::min(n, cap)] = 0;
  return n;
}

tdevscan_module* create(devscan_info* ctx) { return devscan_newmodule<texfatscan_module>(ctx); }
bool issection(const char* line) { return exfatscan_isloadsection(line); }

// Grades 1 and 2 are the strong ones and 4 the weak one: exfatscan_addbootinfo lets 1 or 2 replace
// 4, and exfat_sureboot does not accept 4. Other values mean the piece is not taken.
bool goodgrade(uint8_t g) { return g == 1 || g == 2 || g == 4; }

}  // namespace

// ---- Helpers ----

int exfatscan_vinfocompare(const exfatscan_key& a, const exfatscan_key& b) {
  // The heap position decides first. Ties are broken by the raw bytes of the key, which gives a
  // fixed order but not a numeric one on little-endian machines, and 0 comes back only when all
  // bytes agree.
  if (a.position != b.position) return a.position < b.position ? -1 : 1;
  const int c = std::memcmp(&a, &b, sizeof a);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Gives the largest power of two that divides the length, as an exponent capped at 31: 12288 is 3
// * 4096 and gives 12. A length below 512 or not a multiple of 512 gives 0, which callers read as
// unknown.
uint8_t szclustpow(uint64_t length) {
  if (length < 512 || length % 512 != 0) return 0;
  return uint8_t(std::min(std::countr_zero(length), 31));
}

// Maps a cluster size exponent to a table index: 9 to 25 become 0 to 16, so 12 gives 3, and the
// unknown exponent 0 has index 17 of its own. Anything else gives -1.
int32_t powindx(uint8_t p) {
  if (p == 0) return 17;
  if (p >= 9 && p <= 25) return p - 9;
  return -1;
}

// Lists the cluster sizes worth trying for an exponent and returns their number. The exponent is
// an upper bound, so sizes go down from it to 4096: 15 gives 32768, 16384, 8192 and 4096. At 4096
// or less the size stands alone. Unused slots stay 0.
int32_t exfatscan_getcsizes(uint8_t p, uint32_t (&sizes)[kExfatSizesMax]) {
  std::fill(std::begin(sizes), std::end(sizes), 0u);
  int32_t n = 0;
  if (p != 0) {
    if (p > 31) return 0;
    uint64_t s = uint64_t(1) << p;
    if (s <= 4096) {
      sizes[n++] = uint32_t(s);
      return n;
    }
    for (; s >= 4096 && n < kExfatSizesMax; s >>= 1) sizes[n++] = uint32_t(s);
    return n;
  }
  // With no exponent known, the sizes run upwards from 4096 to 32 MB, as far as the array has
  // room.
  for (uint64_t s = 4096; s <= (uint64_t(32) << 20) && n < kExfatSizesMax; s <<= 1)
    sizes[n++] = uint32_t(s);
  return n;
}

// Compares just the 11 characters of the section name, so text after the closing bracket does not
// matter. A null line is no match.
bool exfatscan_isloadsection(const char* line) {
  return line && std::strncmp(line, "[exfatscan]", 11) == 0;
}

// Gives the last cluster a contiguous file covers: cluster 10 with 100000 bytes in 4096-byte
// clusters ends at 10 + 99999 / 4096 = 34. An end past the limit gives 0, which adds nothing to
// the maximum the caller keeps, so a damaged length cannot stretch the volume.
uint32_t exfatscan_tailend(const exfatscan_tail& t, uint32_t C, uint32_t last) {
  if (C == 0 || t.length == 0) return 0;
  // At most 2^55 clusters of 512 bytes or more: the sum stays within 64 bits.
  const uint64_t end = uint64_t(t.cluster) + (t.length - 1) / C;
  return end <= std::min(last, kExfatTopCluster) ? uint32_t(end) : 0;
}

// Digests one directory piece into d: the highest first cluster, the number of entry sets, a
// cluster size bound and the elements for the statistics. Tails of contiguous data are appended to
// the shared list, where d keeps only its first index and count, so one piece's tails must stay
// next to each other there.
void exfatscan_makeclusarr(const devscan_info* ctx, std::span<const uint8_t> buf,
                           exfatscan_dirblk& d, std::vector<exfatscan_tail>* tails) {
  d.highest = 0;
  d.entrysets = 0;
  d.power = 0;
  d.tailcount = 0;
  d.tailfirst = 0;
  d.elements.clear();
  using bytes::le16;
  using bytes::le32;
  using bytes::le64;
  if (tails) d.tailfirst = uint32_t(tails->size());
  const size_t piece = std::min<size_t>(buf.size(), kExfatPieceSize);
  // A zero type byte ends the directory. The bound of 64 bytes keeps the file entry and its stream
  // extension inside the piece, so a set that starts in the last entry is not counted; buf beyond
  // the piece serves only for names.
  for (size_t off = 0; off + 64 <= piece && buf[off] != 0; off += kDirEntrySize) {
    const size_t so = off + kDirEntrySize;  // the stream extension
    // The top bit marks an entry as in use. Masking it lets deleted sets count as evidence too.
    if ((buf[off] & 0x7F) != (kXeFile & 0x7F) || (buf[so] & 0x7F) != (kXeStream & 0x7F)) continue;
    const uint32_t first = le32(buf, so + kXeFirstCluster);
    // Cluster numbers on disk start at 2. From here on clusters are counted from 0 at the start of
    // the heap, so position + cluster * size needs no correction.
    if (first < 2) continue;
    const uint32_t c = first - 2;
    // Raised before the length checks below, so a file with no valid data still counts towards the
    // highest cluster if it names one.
    d.highest = std::max(d.highest, c);
    const uint64_t datalen = le64(buf, so + kXeDataLength);
    // A counted set whose clusters follow each other: its data may run past its first cluster,
    // which the volume's extent must reach too (a chained one's later clusters are unknown).
    auto tail = [&] {
      const bool contiguous = (buf[so + kXeStreamFlags] & kXeNoFatChain) != 0;
      if (tails && contiguous && datalen > uint64_t(kExfatPieceSize) && d.tailcount < UINT8_MAX) {
        tails->push_back({c, datalen});
        d.tailcount++;
      }
    };
    clustyp_entry e;
    e.cluster = c;
    // Attribute bit 0x10 marks a directory. Its element gets kind -1, by which exfat_followdirs
    // later recognises the clusters it can walk into.
    if (le16(buf, off + kXeFileAttr) & 0x10) {
      d.entrysets = uint16_t(std::min<uint32_t>(d.entrysets + 1u, UINT16_MAX));
      tail();
      e.sizeword = (buf[off] & 0x80) ? 0 : kCtDeleted;
      e.kind = -1;
      clustyps_add(d.elements, e);
      if (datalen < (uint64_t(1) << 32)) {
        const uint8_t p = szclustpow(datalen);
        // A directory's length is a whole number of clusters, so the power of two dividing it
        // bounds the cluster size from above. The smallest bound in the piece wins: lengths of
        // 65536 and 12288 give 16 and 12, and 12 is kept.
        if (p != 0 && (d.power == 0 || d.power > p)) d.power = p;
      }
      continue;
    }
    const uint64_t valid = le64(buf, so + kXeValidLength);
    if (valid == 0) continue;
    d.entrysets = uint16_t(std::min<uint32_t>(d.entrysets + 1u, UINT16_MAX));
    tail();
    // Sizes of 0x3FFFFFFF and more are stored as 0, since the word also carries the deleted mark.
    e.sizeword = valid < 0x3FFFFFFF ? uint32_t(valid) : 0;
    if (!(buf[so] & 0x80)) e.sizeword |= kCtDeleted;
    const uint32_t namelen = buf[so + kXeNameLength];
    // The set has already been counted at this point; a name too short or unreadable only keeps it
    // from adding an element.
    if (namelen < 3) continue;
    // The File Name entry holding the last character; every read stays in the valid bytes.
    const size_t last = so + kDirEntrySize * ((namelen + kXeNameChars - 1) / kXeNameChars);
    if (!bytes::has(buf, last, kDirEntrySize) || (buf[last] & 0x7F) != (kXeName & 0x7F)) continue;
    // Takes up to the last five characters, enough for a dot and a four-letter extension. For a
    // name of 20 they are characters 15 to 19, all in the second name entry. One character above
    // 0xFF drops the element.
    const uint32_t m = std::min<uint32_t>(namelen, 5);
    char name[5] = {};
    bool usable = true;
    for (uint32_t k = 0; k < m && usable; k++) {
      const uint32_t h = namelen - m + k;
      const size_t at = so + kDirEntrySize * (h / kXeNameChars + 1) + 2 + 2 * (h % kXeNameChars);
      if (!bytes::has(buf, at, 2) || le16(buf, at) > 0xFF) usable = false;
      else name[k] = char(le16(buf, at));
    }
    if (usable) clustyps_addext(ctx, d.elements, name, int32_t(m), e);
  }
}

// ---- The module ----

texfatscan_module::texfatscan_module(devscan_info* c) : tdevscan_module(c, kExfatModuleKind) {
  fsystem = 4;
  writerversion = 65536;
  taskmask = kSourceStructures | kSourceSignatures;
  stats = &statistics;
  blockthreads = 1;  // a block's search fills the module's own tables
  // The window offers the FS-fragments view and the recalculation commands.
  fsviewmodes = 1;
}

texfatscan_module::~texfatscan_module() {
  // The running task is ended before the tables are released.
  if (task.running) exfatscan_taskclear(false);
  clearscaninfo();
}

void texfatscan_module::clearscaninfo() {
  // Swapping with an empty vector gives the memory back, which clear() would not do. Indexes of
  // entries, pieces and candidates held elsewhere are void after this.
  std::vector<exfatscan_vinfo>().swap(vinfo);
  std::vector<int32_t>().swap(order);
  std::vector<exfatscan_dirblk>().swap(dirs);
  std::vector<exfatscan_tail>().swap(tails);
  clustyps_clearstartsex(statistics, false);
  statistics = clustyps{};
  exported = 0;
  volschanged = false;
}

int64_t texfatscan_module::memallocated(bool quick) {
  // The quick answer covers only the calculated starts and avoids the walk over all pieces, whose
  // element lists have to be summed one by one.
  const int64_t starts = clustyps_starts_memallocated(statistics, quick);
  if (quick) return starts;
  int64_t n = starts + int64_t(vinfo.size()) * 132 + int64_t(dirs.capacity()) * 28 +
              int64_t(tails.capacity() * sizeof(exfatscan_tail)) + int64_t(unitflags.capacity());
  for (const exfatscan_dirblk& d : dirs) n += clustyps_memallocated(int64_t(d.elements.size()));
  return n;
}

int texfatscan_module::GetTitle(char16_t* buf, int cap) { return puttext(u"exFAT", buf, cap); }

int texfatscan_module::GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) {
  if (!buf || cap <= 0) return 0;
  buf[0] = 0;
  // The three words are those exfat_exportvolume stored: the cluster size first, the boot sector
  // bits last.
  uint32_t data[3] = {};
  std::memcpy(data, rec.data, sizeof data);
  if (column == 8) {
    // B stands before the mark of the main boot sector and C before that of its copy: plus for a
    // strong grade, tilde for a weak one, minus for none. A strong main sector with a weak copy
    // stores 1 | 8 = 9 and shows as B+C~.
    const uint32_t f = data[2];
    const char16_t t[5] = {u'B', (f & 1) ? u'+' : (f & 2) ? u'~' : u'-', u'C',
                           (f & 4) ? u'+' : (f & 8) ? u'~' : u'-', 0};
    return puttext(t, buf, cap);
  }
  if (column == 9) {
    FmtArgs a;
    // Whole multiples of 1024 are shown in K, so 4096 reads 4K while 512 stays 512.
    if (data[0] != 0 && data[0] % 1024 == 0) {
      a.l(data[0] / 1024);
      return FormatStrW(buf, u"%lK", &a, cap);
    }
    a.l(data[0]);
    return FormatStrW(buf, u"%l", &a, cap);
  }
  return 0;
}

int texfatscan_module::GetStatusText(int32_t index, int32_t, char16_t* buf, int cap) {
  if (!buf || cap <= 0) return 0;
  buf[0] = 0;
  if (index != -1) return 0;
  FmtArgs a;
  a.l(uint32_t(dirs.size()));
  return FormatStrW(buf, u"exFAT:\\$ %l", &a, cap);
}

void texfatscan_module::onSetDevScanInfo() {
  addvolgroup(0, TextArg::id(kStrMainResults));
  addvolgroup(1, TextArg::id(kStrAdditionalResults));
  addvolgroup(2, TextArg::id(kStrRestResults));
  if (task.running) exfatscan_taskclear(false);
  tdevscan_module::onSetDevScanInfo();
}

// ---- Volume entries ----

int32_t texfatscan_module::exfatscan_getvinfoinsindx(const exfatscan_key& k) const {
  // Finds the first place in order whose key is not below k, which is both where a search begins
  // and where a new index belongs. It works only while order is sorted by the current keys.
  const auto at = std::partition_point(order.begin(), order.end(), [&](int32_t i) {
    return exfatscan_vinfocompare(vinfo[size_t(i)].key, k) < 0;
  });
  return int32_t(at - order.begin());
}

// Appends the entry to vinfo and puts only its index into order at place t, so indexes already
// exported stay valid. The append may move the table: references into vinfo taken before the call
// must not be used after it. The caller has to pass the place that keeps order sorted.
int32_t texfatscan_module::exfatscan_insvolinfoat(int32_t t, const exfatscan_key& k) {
  if (vinfo.size() == vinfo.capacity()) {
    const size_t cap = (vinfo.size() / kVinfoStep + 1) * kVinfoStep;
    vinfo.reserve(cap);
    order.reserve(cap);
  }
  exfatscan_vinfo v;
  v.key = k;
  v.quality.allshare = kExfatAllShareUnknown;
  v.changed = 1;
  const int32_t index = int32_t(vinfo.size());
  vinfo.push_back(v);
  t = std::clamp<int32_t>(t, 0, int32_t(order.size()));
  order.insert(order.begin() + t, index);
  volschanged = true;
  return index;
}

// Rebuilds order from scratch by inserting each index among those already placed. The search looks
// only at the indexes in order, so it stays valid while the list grows.
void texfatscan_module::exfatscan_sortvolumes() {
  order.clear();
  order.reserve(vinfo.capacity());
  for (int32_t i = 0; i < int32_t(vinfo.size()); i++) {
    const int32_t t = exfatscan_getvinfoinsindx(vinfo[size_t(i)].key);
    order.insert(order.begin() + t, i);
  }
}

// Turns a boot sector at byte p into an entry, read either as the main sector or as its copy, as
// main says. Fields that cannot describe a volume are dropped without an entry. A reading that
// agrees with an existing entry only improves that entry's grade.
void texfatscan_module::exfatscan_addbootinfo(std::span<const uint8_t> b, uint8_t g, bool main,
                                              int64_t p) {
  if (b.size() < size_t(kExfatPieceSize)) return;
  const uint32_t fatofs = bytes::le32(b, kXbFatOffset);
  const uint32_t heap = bytes::le32(b, kXbHeapOffset);
  if (fatofs == 0 || fatofs >= heap) return;
  const uint32_t sshift = b[kXbSectorShift] % 32, cshift = b[kXbClusterShift] % 32;
  // A cluster size past 2^25 wraps the 32-bit field: not a volume.
  if (sshift + cshift > 25) return;
  exfatscan_key k;
  k.bps = 1u << sshift;
  k.clustersize = k.bps << cshift;
  // Both readings must yield the same heap position. With 512-byte sectors, a heap at sector 4096
  // and a volume at 1048576, the main sector gives 1048576 + 2097152 = 3145728; the copy, 12
  // sectors on at 1054720, adds 6144 less and gives 3145728 too.
  const int64_t delta = int64_t(heap) * k.bps - (main ? 0 : int64_t(kExFatCopySector) * k.bps);
  if (p > INT64_MAX - delta) return;
  k.position = p + delta;
  k.vollength = bytes::le64(b, kXbVolLength);
  k.fatoffset = fatofs;
  k.fatlength = bytes::le32(b, kXbFatLength);
  k.heapoffset = heap;
  k.clustercount = bytes::le32(b, kXbClusterCount);
  k.rootcluster = bytes::le32(b, kXbRootCluster);
  k.volflags = bytes::le16(b, kXbFlags);
  k.nfats = b[kXbNumFats];
  const int32_t insat = exfatscan_getvinfoinsindx(k);
  int32_t t = insat;
  // Entries belong together when heap position and cluster size agree, even if the other boot
  // fields differ. As the search may land just behind such an entry, its neighbour before is tried
  // as well.
  auto same = [&](int32_t at) {
    if (at < 0 || at >= int32_t(order.size())) return false;
    const exfatscan_key& o = vinfo[size_t(order[size_t(at)])].key;
    return o.position == k.position && o.clustersize == k.clustersize;
  };
  int32_t match = -1;
  if (same(t)) {
    match = order[size_t(t)];
  } else if (same(t - 1)) {
    t--;
    match = order[size_t(t)];
  }
  if (match >= 0) {
    exfatscan_vinfo& v = vinfo[size_t(match)];
    // A sector size of 0 marks an entry made from a calculated start alone, which any boot sector
    // at that place may complete. An entry with boot data is joined only if the whole key is
    // identical.
    if (v.key.bps == 0 || exfatscan_vinfocompare(v.key, k) == 0) {
      if (v.key.bps == 0) {
        // The candidate-only entry takes the key; it keeps its place in the order.
        order.erase(order.begin() + t);
        // The index must be out of order before the key changes: the search below needs a sorted
        // list, and the full key may belong at another place.
        v.key = k;
        order.insert(order.begin() + exfatscan_getvinfoinsindx(k), match);
      }
      uint8_t& grade = main ? v.maingrade : v.backupgrade;
      const bool wassure = exfat_sureboot(v);
      // A grade only improves: a missing one takes any value and a weak 4 gives way to 1 or 2, so
      // a poorer later reading cannot undo a strong one.
      if (grade == 0 || (grade == 4 && (g == 1 || g == 2))) grade = g;
      v.changed = 1;
      volschanged = true;
      // A volume both its boot sectors confirm may outrank other entries: all are exported anew.
      if (!wassure && exfat_sureboot(v))
        for (exfatscan_vinfo& o : vinfo) o.changed = 1;
      return;
    }
  }
  // Boot data that contradicts the entry at the same place gets an entry of its own but shares the
  // calculated start. The link is copied now because the insertion may move vinfo.
  const uint32_t link = match >= 0 ? vinfo[size_t(match)].link : 0;
  // At the search position: the match before it sorts below the new key.
  const int32_t index = exfatscan_insvolinfoat(insat, k);
  exfatscan_vinfo& v = vinfo[size_t(index)];
  (main ? v.maingrade : v.backupgrade) = g;
  v.link = link;
}

// ---- Directory pieces ----

int32_t texfatscan_module::exfatscan_getstartdirinsindx(int32_t from, int32_t to,
                                                        int64_t p) const {
  // Binary search over the part from..to of dirs for the first piece at or after p; out-of-range
  // limits are clamped, and an empty part returns from.
  from = std::clamp<int32_t>(from, 0, int32_t(dirs.size()));
  to = std::clamp<int32_t>(to, from, int32_t(dirs.size()));
  const auto at = std::partition_point(dirs.begin() + from, dirs.begin() + to,
                                       [&](const exfatscan_dirblk& d) { return d.position < p; });
  return int32_t(at - dirs.begin());
}

void texfatscan_module::exfatscan_adddirblk(std::span<const uint8_t> buf, uint8_t primary,
                                            uint8_t reserved, uint8_t plausible, int64_t p) {
  const int32_t n = int32_t(dirs.size());
  const int32_t i = exfatscan_getstartdirinsindx(0, n, p);
  // A piece read again is ignored. This has to come before exfatscan_makeclusarr, which would
  // append its tails to the shared list a second time.
  if (i < n && dirs[size_t(i)].position == p) return;
  if (dirs.size() == dirs.capacity()) dirs.reserve((dirs.size() / kDirStep + 1) * kDirStep);
  exfatscan_dirblk d;
  d.position = p;
  d.primary = primary;
  d.reserved = reserved;
  d.plausible = plausible;
  exfatscan_makeclusarr(ctx, buf, d, &tails);
  dirs.insert(dirs.begin() + i, std::move(d));
  // The statistics index pieces by number: a piece inserted before others moves them up.
  if (i < n && statistics.gblkcount > 0) {
    // The table from piece to group gets a slot at the same index, holding no group, so the later
    // pieces keep their assignments.
    if (size_t(i) < statistics.blkGindx.size())
      statistics.blkGindx.insert(statistics.blkGindx.begin() + i, kNoGroup);
    for (int32_t g = 0; g < statistics.gblkcount && g < int32_t(statistics.gblks.size()); g++) {
      Gblk& gb = statistics.gblks[size_t(g)];
      // An insertion at 5 turns piece 5 into 6 and leaves 4 alone. Without the shift the groups
      // would point at the wrong directories.
      if (gb.firstblock >= uint32_t(i)) gb.firstblock++;
      for (uint32_t& b : gb.blocks)
        if (b >= uint32_t(i)) b++;
    }
  }
}

void texfatscan_module::exfatscan_setdirblksnum(int64_t n) {
  n = std::clamp<int64_t>(n, 0, kCtMaxBlocks);
  // Capacity is rounded up to whole steps, so 5000 pieces reserve 8192. The records added by the
  // resize are blank until exfatscan_putdirblkvol fills them, and they must end up sorted by
  // position.
  if (n > int64_t(dirs.capacity())) dirs.reserve(size_t((n + kDirStep - 1) / kDirStep * kDirStep));
  dirs.resize(size_t(n));
}

void texfatscan_module::exfatscan_getdirblkvol(int64_t index, int64_t* v) const {
  // Packs a piece into five numbers, with its three marks as bits 1, 2 and 4 of the last;
  // exfatscan_putdirblkvol reverses this. Elements and tails are not part of them. The index must
  // be valid and v must have room for five values.
  const exfatscan_dirblk& d = dirs[size_t(index)];
  v[0] = d.position;
  v[1] = d.highest;
  v[2] = d.entrysets;
  v[3] = d.power;
  v[4] = (d.primary ? 1 : 0) | (d.plausible ? 2 : 0) | (d.reserved ? 4 : 0);
}

void texfatscan_module::exfatscan_putdirblkvol(int64_t index, const int64_t* v) {
  if (index < 0 || index >= int64_t(dirs.size())) return;
  exfatscan_dirblk& d = dirs[size_t(index)];
  d.position = v[0];
  d.highest = uint32_t(v[1]);
  d.entrysets = uint16_t(v[2]);
  d.power = uint8_t(v[3]);
  d.primary = (v[4] & 1) ? 1 : 0;
  d.plausible = (v[4] & 2) ? 1 : 0;
  d.reserved = (v[4] & 4) ? 1 : 0;
}

// ---- processblock ----

bool texfatscan_module::processblock(uint32_t readable, uint32_t unreadable, int64_t sector,
                                     int64_t, uint8_t) {
  bool answer = false;
  const uint32_t ss = ctx && ctx->sectorsize ? ctx->sectorsize : 512;
  const size_t bufbytes = std::min<size_t>(ctx->scanbuf.size(), ctx->scanbufsize ? ctx->scanbufsize
                                                                                 : ctx->scanbuf.size());
  const uint32_t fresh = uint32_t(std::min<size_t>(readable, bufbytes));
  // New pieces are taken in only while no calculation runs; otherwise the call advances the
  // calculation instead. The limit on sector keeps the byte position within 64 bits.
  if (!task.running && fresh >= uint32_t(kExfatPieceSize) && sector >= 0 &&
      sector <= INT64_MAX / ss) {
    answer = true;
    // The bytes the buffer holds beyond the block: the look-ahead, within the device.
    const int64_t base = sector * int64_t(ss);
    size_t valid = fresh;
    // Look-ahead is used only if the whole block was readable, and it is cut at the end of the
    // device and of the buffer. It lets the last pieces of a block see entry sets that run on past
    // them.
    if (unreadable == 0) {
      int64_t la = int64_t(ctx->lookahead) * ss;
      if (ctx->devsize > 0)
        la = std::min<int64_t>(la, std::max<int64_t>(ctx->devsize - base - fresh, 0));
      valid = size_t(std::min<int64_t>(int64_t(fresh) + std::max<int64_t>(la, 0), int64_t(bufbytes)));
    }
    const std::span<const uint8_t> all(ctx->scanbuf.data(), valid);
    const uint32_t pieces = fresh / kExfatPieceSize;
    // The quick look at the pieces: the FAT module's of this buffer, else one of its own; only
    // the pieces whose boot or directory tests it leaves open are looked at.
    const uint8_t* flags = nullptr;
    if (auto* fat = dynamic_cast<const tfatscan_module*>(devscan_getmodule(ctx, kFatModuleKind)))
      flags = fat->currentflags(pieces);
    if (!flags && fatscan_quicklook) {
      try {
        if (unitflags.size() < pieces) unitflags.resize(pieces);
        fatscan_unitflags(all.first(size_t(pieces) * kExfatPieceSize), unitflags);
        flags = unitflags.data();
      } catch (const std::bad_alloc&) {
        // Running out of memory here costs only speed: without flags, every piece goes through the
        // full tests.
        flags = nullptr;
      }
    }
    for (uint32_t i = 0; i < pieces; i++) {
      if (flags && !(flags[i] & (kUnitExfatBoot | kUnitExfatDir))) continue;
      const size_t off = size_t(i) * kExfatPieceSize;
      const std::span<const uint8_t> piece = all.subspan(off, kExfatPieceSize);
      const int64_t p = base + int64_t(off);
      if (bytes::le16(piece, 510) == 0xAA55) {
        const uint8_t g = uint8_t(testexfatbootsector(piece, ss));
        if (goodgrade(g)) {
          // A boot sector does not say which of the two copies it is, so it is entered under both
          // readings. The correct place is then confirmed when the other copy turns up, while the
          // wrong reading stays 12 sectors off.
          exfatscan_addbootinfo(piece, g, true, p);
          exfatscan_addbootinfo(piece, g, false, p);
        }
      }
      const std::span<const uint8_t> rest = all.subspan(off);
      const std::span<const uint8_t> tested = rest.first(std::min(rest.size(), kDirTestBytes));
      // The quick refusal spares most data the costlier directory test after it.
      if ((flags && !(flags[i] & kUnitExfatDir)) || exfat_dirrefused(tested, 512, true)) continue;
      const uint8_t g = uint8_t(exfat_testdir(tested, 512, true, 0x7FFFFFFF));
      if (goodgrade(g)) {
        const uint8_t primary =
            (piece[0] | 0x80) == kXeBitmap || (piece[0] | 0x80) == kXeUpcase ||
            (piece[0] | 0x80) == kXeLabel || (piece[0] | 0x80) == kXeFile;
        // The extra 17 entries let a set that starts near the end of the piece still have its name
        // read. The entries themselves are counted only within the piece.
        exfatscan_adddirblk(rest.first(std::min<size_t>(rest.size(), kExfatPieceSize + 17 * kDirEntrySize)),
                            primary ? 1 : 0, 0, g == 4 ? 1 : 0, p);
      }
    }
  } else if (task.running) {
    const bool more = exfatscan_taskiterate();
    if (!more && task.calc.aborted && fresh < uint32_t(kExfatPieceSize)) return false;
    if (task.running) answer = true;
  }
  // A call without data is the moment to start a calculation that is due and to export the entries
  // gathered since the last time, so neither happens in the middle of a block.
  if (readable == 0) {
    if (!task.running && enabled) {
      int32_t state = 0;
      uint32_t flags = 0;
      if (devscan_timetotask(this, &statistics, state, int64_t(dirs.size()), flags) &&
          exfatscan_preparetask(state, flags, -1))
        answer = true;
    }
    if (volschanged) onvolumeschanged();
  }
  return answer;
}

// ---- Exports ----

bool texfatscan_module::exfat_sureboot(const exfatscan_vinfo& v) {
  // Both copies must have been found with a strong grade. A sector size of 0, an entry from a
  // calculated start alone, can never be sure.
  auto strong = [](uint8_t g) { return g == 1 || g == 2; };
  return v.key.bps != 0 && strong(v.maingrade) && strong(v.backupgrade);
}

int32_t texfatscan_module::exfat_contradicted(const exfatscan_vinfo& v) const {
  // A sure volume is not judged against other sure ones, so two of them cannot push each other out
  // of the list.
  if (exfat_sureboot(v)) return kNotContradicted;
  // Boot fields come from the device and may hold any value, so positions are worked out in 128
  // bits. Without boot data the heap position has to stand in for the volume's start.
  const __int128 vstart = v.key.bps ? __int128(v.key.position) - __int128(v.key.heapoffset) * v.key.bps
                                    : __int128(v.key.position);
  // Being inside a sure volume is only noted and the search goes on, because a shifted copy of a
  // later sure volume is the more exact finding and returns at once.
  int32_t found = kNotContradicted;
  for (const exfatscan_vinfo& u : vinfo) {
    if (&u == &v || !exfat_sureboot(u)) continue;
    const int64_t shift = int64_t(kExFatCopySector) * u.key.bps;
    // One of the sure volume's boot sectors read as the other one: a start 12 sectors off.
    if (v.key.clustersize == u.key.clustersize &&
        (v.key.position == u.key.position - shift || v.key.position == u.key.position + shift))
      return kShiftedCopy;
    // A start or a cluster heap inside the sure volume's boot region, FATs or bitmap-free gap.
    const __int128 ustart = __int128(u.key.position) - __int128(u.key.heapoffset) * u.key.bps;
    // Both ends are excluded: an entry that shares the sure volume's start or its heap position is
    // a rival reading of it, not something inside its system area.
    auto inside = [&](__int128 x) { return x > ustart && x < __int128(u.key.position); };
    if (inside(vstart) || inside(v.key.position)) found = kInsideSure;
    // A heap inside the sure volume's cluster heap at a place its cluster grid does not have.
    const __int128 uend = __int128(u.key.position) + __int128(u.key.clustercount) * u.key.clustersize;
    // With 4096-byte clusters, a heap 10240 bytes into the sure heap leaves 2048 and is
    // contradicted. One 8192 bytes in lies on the grid and is let through, as a volume image
    // stored in a file would.
    const __int128 d = __int128(v.key.position) - u.key.position;
    if (d > 0 && __int128(v.key.position) < uend && u.key.clustersize != 0 &&
        d % u.key.clustersize != 0)
      found = kInsideSure;
  }
  return found;
}

// Chooses the list group, the first rule that fits deciding: contradiction by a sure volume, both
// boot sectors strong, then support from the calculation, and last the two grades together. The
// result depends on the other entries, which is why exfatscan_addbootinfo marks all of them
// changed when one becomes sure.
int32_t texfatscan_module::exportgroup(const exfatscan_vinfo& v) const {
  // An entry that a volume both boot sectors confirm contradicts is never listed beside it. One
  // that is only the sure volume's boot sector read as the other copy, with no directory of its
  // own, is not listed at all: its heap lies 12 sectors off, so every file it shows would read
  // from the wrong sectors.
  if (const int32_t c = exfat_contradicted(v); c != kNotContradicted)
    return c == kShiftedCopy && v.link == 0 && v.quality.supporting == 0 ? kVolRemoved
                                                                          : kGroupRest;
  // Both boot sectors intact: the volume is placed exactly, as good as the best calculation.
  if (exfat_sureboot(v)) return kGroupMain;
  const vstart_quality& q = v.quality;
  if (q.supporting >= 10 && q.paramruns != 0) return kGroupMain;
  // With at most four entries in total even a poorly supported one is listed as additional, since
  // it cannot crowd out better ones.
  if (vinfo.size() <= 4 || q.supporting >= 2) return kGroupAdditional;
  return goodgrade(v.maingrade) && goodgrade(v.backupgrade) ? kGroupAdditional : kGroupRest;
}

void texfatscan_module::exfat_exportvolume(int32_t index) {
  if (index < 0 || index >= int32_t(vinfo.size())) return;
  const exfatscan_vinfo& v = vinfo[size_t(index)];
  const exfatscan_key& k = v.key;
  const vstart_quality& q = v.quality;
  foundvolparams p;
  const __int128 bps = k.bps;
  __int128 start = k.position, size = 0;
  if (bps != 0) {
    start -= __int128(k.heapoffset) * bps;
    // The larger of the stated volume length and the end of the cluster heap is taken, so a length
    // field that is too small does not cut off clusters.
    size = std::max<__int128>(__int128(k.vollength) * bps,
                              __int128(k.heapoffset) * bps + __int128(k.clustercount) * k.clustersize);
  }
  // Without boot data the size follows from the highest cluster reached: 99 with 4096-byte
  // clusters gives 100 * 4096 = 409600 bytes, counted from the heap position.
  if (size == 0) size = (__int128(std::max<int64_t>(q.linkextent, 0)) + 1) * k.clustersize;
  p.values[kValStart] = int64_t(std::clamp<__int128>(start, INT64_MIN, INT64_MAX));
  p.values[kValMinSize] = int64_t(std::min<__int128>(size, INT64_MAX));
  p.values[kValCheckCount] = int32_t(q.supporting);
  p.values[kValFilesCount] = int32_t(q.objects);
  p.permille[0] = q.allshare;
  p.permille[1] = q.liveshare;
  p.permille[2] = q.deletedshare;
  p.permille[3] = -1;
  uint32_t data[3] = {k.clustersize, 0, 0};
  // These bits are what GetText turns into the marks of column 8: 1 and 2 for the main sector, 4
  // and 8 for the copy, the lower of each pair meaning strong.
  if (v.maingrade == 1 || v.maingrade == 2) data[2] |= 1;
  else if (v.maingrade == 4) data[2] |= 2;
  if (v.backupgrade == 1 || v.backupgrade == 2) data[2] |= 4;
  else if (v.backupgrade == 4) data[2] |= 8;
  p.data = data;
  p.datalen = int32_t(sizeof data);
  devscan_exportvolumeparams(ctx, this, index, p, exportgroup(v));
}

void texfatscan_module::onvolumeschanged() {
  const int32_t n = int32_t(vinfo.size());
  // exported counts the entries from the front that have been passed on; entries beyond it go out
  // whether marked changed or not.
  if (!volschanged && exported >= n) return;
  volschanged = false;
  for (int32_t i = 0; i < n; i++) {
    exfatscan_vinfo& v = vinfo[size_t(i)];
    if (i < exported && !v.changed) continue;
    v.changed = 0;
    exfat_exportvolume(i);
    exported = std::max(exported, i + 1);
  }
}

void texfatscan_module::update_volumes_sync(bool, TPopStatusRec*) {
  if (volschanged || int32_t(vinfo.size()) > exported) onvolumeschanged();
}

void texfatscan_module::exportasvolindx(int32_t index, const vstart_quality& q,
                                        int32_t candidate) {
  exfatscan_vinfo& v = vinfo[size_t(index)];
  v.quality = q;
  // The link is the candidate number plus one, so that 0 can mean no calculated start.
  v.link = uint32_t(candidate + 1);
  v.changed = 1;
  volschanged = true;
  v.changed = 0;
  exfat_exportvolume(index);
  // This may jump over entries that were never exported. They are not lost: exfatscan_insvolinfoat
  // left them marked changed, and volschanged stays set, so onvolumeschanged still picks them up.
  exported = std::max(exported, index + 1);
}

int32_t texfatscan_module::exfat_exportvolstart(int32_t c) {
  if (c < 0 || c >= statistics.vstartcount || c >= int32_t(statistics.vstarts.size())) return -1;
  vstart_quality q;
  devscan_vstart_qual(statistics, c, q, ctx);
  const vstart& s = statistics.vstarts[size_t(c)];
  // A calculated start knows only heap position and cluster size. The other fields stay at their
  // defaults, and the sector size of 0 later lets a boot sector complete the entry.
  exfatscan_key k;
  k.position = s.position;
  k.clustersize = s.clustersize;
  int32_t t = exfatscan_getvinfoinsindx(k);
  int32_t first = -1;
  // Several boot sectors with different contents can share this place. Each of their entries takes
  // the candidate's quality, and the first one's index is returned; if there is none, a new entry
  // is made.
  for (int32_t j = t; j < int32_t(order.size()); j++) {
    const int32_t i = order[size_t(j)];
    const exfatscan_key& o = vinfo[size_t(i)].key;
    if (o.position != k.position || o.clustersize != k.clustersize) break;
    exportasvolindx(i, q, c);
    if (first < 0) first = i;
  }
  if (first >= 0) return first;
  first = exfatscan_insvolinfoat(t, k);
  exportasvolindx(first, q, c);
  return first;
}

// Extends a volume at X through its directories and returns the highest cluster found. touched is
// a work queue and walked its read mark; both belong to the caller, so a later call goes on with
// the newly added pieces only. seen runs parallel to dirs and must be set for every piece in the
// queue.
uint32_t texfatscan_module::exfat_followdirs(int64_t X, uint32_t C, std::vector<uint8_t>& seen,
                                             std::vector<uint32_t>& touched,
                                             size_t& walked) const {
  // The clusters of the device past X: a directory or piece beyond them is not this volume's.
  const __int128 room = ctx && ctx->devsize > X ? (__int128(ctx->devsize) - X) / C
                                                : __int128(UINT32_MAX) + 1;
  if (C == 0 || room <= 0) return 0;
  // The highest cluster number that fits on the device behind X. Larger numbers in directories are
  // treated as damage or as another volume's.
  const uint32_t last = uint32_t(std::min<__int128>(room - 1, UINT32_MAX));
  auto firstat = [&](int64_t at) {
    return size_t(std::partition_point(dirs.begin(), dirs.end(),
                                       [&](const exfatscan_dirblk& d) { return d.position < at; }) -
                  dirs.begin());
  };
  uint32_t H = 0;
  // Every piece taken is looked at once (seen), so the walk ends on loops between directories.
  for (; walked < touched.size(); walked++) {
    const exfatscan_dirblk& d = dirs[touched[walked]];
    // Cut at the device's end, so one stray cluster number cannot make the volume longer than the
    // device.
    H = std::max(H, std::min(d.highest, last));
    // A file at the highest first cluster whose data runs on would otherwise keep its tail
    // outside the volume.
    for (size_t k = d.tailfirst; k < size_t(d.tailfirst) + d.tailcount && k < tails.size(); k++)
      H = std::max(H, exfatscan_tailend(tails[k], C, last));
    for (const clustyp_entry& e : d.elements) {
      if (e.kind != -1 || e.cluster > last) continue;
      // The directory's first cluster, and the pieces that follow it without a gap: a directory
      // whose clusters follow each other goes on past its first one.
      const __int128 at = __int128(X) + __int128(e.cluster) * C;
      if (at > INT64_MAX) continue;
      const int64_t from = int64_t(at);
      const int64_t to = int64_t(std::min<__int128>(__int128(from) + C, INT64_MAX));
      int64_t next = from;
      for (size_t i = firstat(from); i < dirs.size(); i++) {
        const int64_t p = dirs[i].position;
        // Within the directory's first cluster gaps between known pieces are allowed. Past its end
        // a piece counts only if it starts exactly where the previous one stopped, or the run
        // would stray into unrelated directories.
        if (p >= to && p != next) break;
        if (__int128(p) >= __int128(X) + (__int128(last) + 1) * C) break;
        // Moved on before the seen test, so a piece already queued still carries the contiguous
        // run forward.
        next = p + int64_t(kExfatPieceSize);
        if (seen[i]) continue;
        seen[i] = 1;
        touched.push_back(uint32_t(i));
      }
    }
  }
  return H;
}

// Takes newly calculated starts of one piece group, measures how far each reaches and exports
// them. Numbers outside the table are dropped. Without a valid group the measuring is left out and
// the starts are only exported.
void texfatscan_module::exfat_onstartsadded(const int32_t* s, int32_t n, int32_t group) {
  if (!s || n <= 0) return;
  std::vector<int32_t> cands;
  for (int32_t k = 0; k < n; k++)
    if (s[k] >= 0 && s[k] < statistics.vstartcount && s[k] < int32_t(statistics.vstarts.size()))
      cands.push_back(s[k]);
  auto pos = [&](int32_t c) { return statistics.vstarts[size_t(c)].position; };
  if (group >= 0 && group < statistics.gblkcount && group < int32_t(statistics.gblks.size())) {
    struct member {
      int32_t cand;
      int64_t position;
      uint32_t all, live, items, liveitems;
    };
    // 1. The three best by all support (an equal one goes behind).
    std::vector<member> top;
    for (int32_t c : cands) {
      vstart_quality q;
      devscan_vstart_qual(statistics, c, q, ctx);
      const member m{c, pos(c), q.allsum, q.livesum, q.itemssum, q.liveitemssum};
      if (top.size() < 3 || m.all > top.back().all) {
        const auto at = std::partition_point(top.begin(), top.end(),
                                             [&](const member& o) { return o.all >= m.all; });
        top.insert(at, m);
        if (top.size() > 3) top.pop_back();
      }
    }
    // 2. The cut.
    for (size_t i = 1; i < top.size(); i++)
      if (top[i].all < top[i - 1].all / 4 || top[i].all < top[0].all / 10) {
        // Everything from the first weak candidate on goes. With supports 1000, 300 and 90, 300
        // passes as it is at least 250; 90 is above 300 / 4 = 75 but below a tenth of 1000, so it
        // is cut.
        top.resize(i);
        break;
      }
    // 3. By position; 4. the runs and their bounds.
    std::stable_sort(top.begin(), top.end(),
                     [](const member& a, const member& b) { return a.position < b.position; });
    // Holds the start of each run after the first. Strong candidates whose support overlaps share
    // a run and do not limit each other; a new run means a separate volume probably begins there.
    std::vector<int64_t> bounds;
    size_t end = 0;
    for (size_t k = 0; k < top.size(); k++) {
      if (k > end) {
        bounds.push_back(top[k].position);
        end = k;
      }
      for (size_t m = top.size(); m-- > k + 1;) {
        if (m <= end) break;
        const uint64_t both = uint64_t(top[k].all) + top[m].all;
        // Two candidates overlap when their joint support exceeds ten ninths of the items of each.
        // With 900 items each the limit is 1000: supports of 600 and 500 join them, 400 and 500 do
        // not. The farthest partner is tried first, and those in between join the run with it.
        if (uint64_t(top[k].items) * 10 / 9 < both && uint64_t(top[m].items) * 10 / 9 < both) {
          end = m;
          break;
        }
      }
    }
    // 5. The highest cluster of the group's pieces that lie in each candidate's window.
    std::stable_sort(cands.begin(), cands.end(),
                     [&](int32_t a, int32_t b) { return pos(a) < pos(b); });
    const Gblk& g = statistics.gblks[size_t(group)];
    std::vector<uint8_t> seen(dirs.size(), 0);
    std::vector<uint32_t> touched;
    for (int32_t c : cands) {
      const int64_t X = pos(c);
      const uint32_t C = statistics.vstarts[size_t(c)].clustersize;
      // The window of a candidate runs from its own position to the next bound above it, or
      // without limit behind the last bound.
      const auto b = std::upper_bound(bounds.begin(), bounds.end(), X);
      const bool bounded = b != bounds.end();
      int64_t B = bounded ? *b : INT64_MAX;
      int64_t low = X;
      uint32_t H = 0;
      // Only the marks set for the previous candidate are cleared, which is far cheaper than
      // refilling a table as long as dirs.
      for (uint32_t t : touched) seen[t] = 0;
      touched.clear();
      size_t walked = 0;
      for (int32_t pass = 0; pass < 64; pass++) {
        const int64_t before = B;
        for (uint32_t t : g.blocks) {
          if (t >= dirs.size()) continue;
          const exfatscan_dirblk& d = dirs[t];
          // After the first pass low is the old bound, so only the newly opened part of the window
          // is looked at.
          if (d.highest == 0 || d.position < low || (bounded && d.position >= B)) continue;
          H = std::max(H, d.highest);
          if (!seen[t]) {
            seen[t] = 1;
            touched.push_back(t);
          }
        }
        // The pieces of other groups that this volume's directories point to hold its files
        // too: without them the volume would end before files its directories list.
        H = std::max(H, exfat_followdirs(X, C, seen, touched, walked));
        // An unbounded window has seen all pieces of the group in one pass and cannot grow.
        if (!bounded) break;
        // Files may prove that the volume goes beyond the bound: X = 1048576, 4096-byte clusters
        // and H = 999 reach 5144576. The window then widens and is searched again, until it stands
        // still or 64 passes are done.
        const __int128 reach = __int128(X) + (__int128(H) + 1) * C;
        if (reach > B) B = int64_t(std::min<__int128>(reach, INT64_MAX));
        if (B == before) break;
        low = before;
      }
      if (c < int32_t(statistics.links.size())) {
        // The measured extent replaces relextent, while linkextent only grows. The snapshot's copy
        // of the candidate, if it has one, gets the same values so that the two agree.
        vstart_extremes& x = statistics.links[size_t(c)].x;
        x.relextent = H;
        x.linkextent = std::max<int64_t>(x.linkextent, H);
      }
      if (c < statistics.snapshotcount && c < int32_t(statistics.snapshot.size())) {
        vstart_extremes& x = statistics.snapshot[size_t(c)].x;
        x.relextent = H;
        x.linkextent = std::max<int64_t>(x.linkextent, H);
      }
    }
  }
  // 6. Exported by candidate number.
  std::sort(cands.begin(), cands.end());
  for (int32_t c : cands) exfat_exportvolstart(c);
}

// ---- Label and fragments view ----

int texfatscan_module::getvolumelabelex(device*, const volpartinfo& info, char16_t* buf,
                                        int cap) {
  if (!buf || cap <= 0) return 0;
  buf[0] = 0;
  if (info.fsystem != 4 || !info.params || info.paramssize < sizeof(fat_initparams)) return 0;
  const fat_initparams p = fat_initparams_fromblock(info.params);
  exfatscan_key k;
  // The first data sector is the start of the cluster heap, so this is the same position the
  // entries are keyed by.
  const __int128 pos = __int128(p.volstart) + __int128(p.firstdatasector) * p.bps;
  if (pos > INT64_MAX || pos < INT64_MIN) return 0;
  k.position = int64_t(pos);
  k.clustersize = uint32_t(std::min<uint64_t>(uint64_t(p.bps) * p.spc, UINT32_MAX));
  // Makes a label from the entry's index, such as exFAT 3. The walk starts at the first key not
  // below the wanted one and gives up once the sorted list has passed it, returning 0 for no
  // label.
  for (int32_t j = exfatscan_getvinfoinsindx(k); j < int32_t(order.size()); j++) {
    const int32_t i = order[size_t(j)];
    const exfatscan_key& o = vinfo[size_t(i)].key;
    if (o.position > k.position || (o.position == k.position && o.clustersize > k.clustersize))
      return 0;
    if (o.position == k.position && o.clustersize == k.clustersize) {
      FmtArgs a;
      a.l(i);
      return FormatStrW(buf, u"exFAT %l", &a, cap);
    }
  }
  return 0;
}

bool texfatscan_module::onclustypdlg(int32_t mode, const int64_t (&values)[4],
                                     fsblkrequest& request) {
  // The view records run parallel to dirs and must be as many before they are filled.
  clustyps_reallocblkGindx(statistics, int64_t(dirs.size()), 0);
  for (size_t i = 0; i < dirs.size() && i < statistics.views.size(); i++) {
    clustyp_viewrec& r = statistics.views[i];
    r.position = dirs[i].position;
    r.unit = kExfatPieceSize;
    // An exponent of 12 shows as 4096; 0 tells the view that the cluster size is unknown.
    r.clustersize = dirs[i].power && dirs[i].power < 32 ? uint32_t(1u << dirs[i].power) : 0;
    r.firstnum = -1;
    r.length = 1;
  }
  tdevscan_module::onclustypdlg(mode, values, request);
  // Set after the base class has handled the request, so that these values stand. The start is the
  // entry's candidate number, or -1 if mode is not an entry or the entry has no link.
  request.statistics = &statistics;
  request.volstart = -1;
  if (mode >= 0 && mode < int32_t(vinfo.size()) && vinfo[size_t(mode)].link >= 1)
    request.volstart = int32_t(vinfo[size_t(mode)].link - 1);
  return true;
}

int64_t texfatscan_module::clustyp_getvalue(const fsview& view, int32_t row, int32_t column) {
  // Columns 7 and 8 come from the piece itself, its highest cluster and number of elements; a row
  // outside dirs gives 0.
  if (column == 7 || column == 8) {
    if (row < 0 || row >= int32_t(dirs.size())) return 0;
    return column == 7 ? int64_t(dirs[size_t(row)].highest)
                       : int64_t(dirs[size_t(row)].elements.size());
  }
  if (column == 12) return 0;
  return tdevscan_module::clustyp_getvalue(view, row, column);
}

// Collects what is known of an entry, without changing the module. A bad index returns false and
// leaves e untouched; boot fields are filled only if there is a sector size and a FAT length, so
// an entry from a calculated start gives just place, cluster size and span.
bool exfatscan_evidenceof(const texfatscan_module& m, int32_t index, exfatscan_evidence& e) {
  if (index < 0 || index >= int32_t(m.vinfo.size())) return false;
  const exfatscan_vinfo& v = m.vinfo[size_t(index)];
  const exfatscan_key& k = v.key;
  e = exfatscan_evidence{};
  e.heappos = k.position;
  e.clustersize = k.clustersize;
  if (k.bps != 0 && k.fatlength != 0) {
    e.sectorsize = k.bps;
    e.vollength = k.vollength;
    e.fatoffset = k.fatoffset;
    e.fatlength = k.fatlength;
    e.heapoffset = k.heapoffset;
    e.clustercount = k.clustercount;
    e.rootcluster = k.rootcluster;
    e.volflags = k.volflags;
    e.nfats = k.nfats;
    e.bootgrade = v.maingrade;
    e.copygrade = v.backupgrade;
  }
  // The span: the candidate's extent now, else as last exported.
  vstart_quality q = v.quality;
  if (v.link != 0) {
    vstart_quality now;
    // The calculation may have moved on since the last export, so the candidate is asked again; if
    // that fails, the exported quality remains in use.
    if (devscan_vstart_qual(m.statistics, int32_t(v.link - 1), now, m.ctx)) q = now;
  }
  e.span = uint64_t(std::max<int64_t>(q.linkextent, 0));
  return true;
}

texfatscan_module* exfatscan_moduleof(devscan_info* ctx) {
  // Gives null if the registered module is absent or of another type, so callers have to test the
  // result.
  return dynamic_cast<texfatscan_module*>(devscan_getmodule(ctx, kExfatModuleKind));
}

void exfatscan_registermodule() { devscan_registermodule(kExfatModuleKind, create, issection); }

}  // namespace vorn
