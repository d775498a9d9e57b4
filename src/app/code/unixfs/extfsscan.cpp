// The ext module of the device scan: superblocks, directory blocks, extent nodes and inode
// tables found in the scanned blocks, and the candidate volumes they make.
#include "unixfs/extfsscan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "devices/devio.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/driverex_progress.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uthreads.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_packed.h"
#include "scan/scancfg.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsdrv_runs.h"
#include "unixfs/extfsdrv_tests.h"
#include "volumes/volhost.h"
#include "volumes/volpartinfo.h"

namespace vorn {

// A table's anchor (one of its first directories) and the directory checked with it pin a
// start only where two directory blocks lie dp bytes apart with "." numbers dn apart; dn and dp
// are what the two elements' slots and blocks differ by at the block size tried. Pairing the
// directory blocks whose "." numbers lie close once, by those differences, gives each table its
// anchors' candidate blocks without walking every directory block for every table.
struct extfs_dirpairs {
  struct key {
    int64_t dn = 0, dp = 0;
    bool operator==(const key& o) const { return dn == o.dn && dp == o.dp; }
  };
  struct keyhash {
    size_t operator()(const key& k) const {
      return size_t(uint64_t(k.dn) * 0x9E3779B97F4A7C15ull ^ uint64_t(k.dp) * 0xC2B2AE3D27D4EB4Full);
    }
  };
  // What it was built for.
  size_t dirs = 0, tables = 0, extents = 0;
  // The "." number of the first directory block at a position, the depth of the first extent
  // node at a position: what the tasks look up for every element of every pair they count.
  std::unordered_map<int64_t, uint32_t> dotat;
  std::unordered_map<int64_t, uint16_t> depthat;
  // The differences the tables ask for with a "." distance of at most width; others are walked
  // the plain way.
  std::unordered_set<key, keyhash> wanted;
  int64_t width = -1;
  // Per difference: the directory blocks (their places in the position index, ascending) that
  // have the other block of the pair.
  std::unordered_map<key, std::vector<int32_t>, keyhash> lists;
  std::vector<int32_t> bydot;     // places in the position index by "." number
  std::vector<uint8_t> firstat;   // the place is the first of its position
  size_t next = 0;                // the next place to pair
  bool sorted = false, ready = false;
  // Lowest and highest position and "." number of the directory blocks (set with sorted).
  int64_t lowpos = 0, highpos = -1, lowdot = 0, highdot = -1;

  // A table's search depends on its elements only through their distances from its first
  // directory (and on the bounds a pair is held to): tables of the same shape find the same
  // pairs moved by that directory's place. The pairs a finished search kept, in its order, by
  // the shape's key; x and y are the start and inode base plus the first directory's block
  // (times the block size) and slot.
  struct shapepair {
    int64_t x = 0, y = 0;
    uint32_t clustersize = 0, count = 0;
  };
  struct shapehash {
    size_t operator()(const std::vector<int64_t>& k) const {
      uint64_t h = k.size();
      for (int64_t v : k) h = (h ^ uint64_t(v)) * 0x100000001B3ull + (h >> 29);
      return size_t(h);
    }
  };
  std::unordered_map<std::vector<int64_t>, std::vector<shapepair>, shapehash> shapes;
  uint64_t shapehits = 0;

  static constexpr size_t kPairsPerDir = 32;
  static constexpr uint32_t kSlice = 4096;

  // The anchors and checked elements of a table, as the table task takes them.
  static void anchorpairs(const extfsscan_itable& t, const std::function<void(int32_t, int32_t)>& f) {
    int32_t dirsel[3], n = 0, first = -1, second = -1;
    for (int32_t i = 0; i < int32_t(t.elements.size()) && n < 3; i++)
      if (t.elements[size_t(i)].kind == kExtElemDir) {
        if (first < 0) first = i;
        else if (second < 0) second = i;
        dirsel[n++] = i;
      }
    if (second < 0) return;
    for (int32_t a = 0; a < n; a++) f(dirsel[a], a == 0 ? second : first);
  }

  // One slice of the building; true when ready.
  bool step(const textfsscan_module& m, uint32_t& units) {
    const std::vector<int32_t>& pos = m.dirposindex;
    if (!sorted) {
      // The differences every table asks for, at each block size it is tried with.
      for (const extfsscan_itable& t : m.itables) {
        uint32_t sizes[kFsScanSizesMax];
        const int32_t ns = extfsscan_getcsizes(t, sizes);
        anchorpairs(t, [&](int32_t a, int32_t b) {
          const clustyp_entry& x = t.elements[size_t(a)];
          const clustyp_entry& y = t.elements[size_t(b)];
          const int64_t dn = int64_t(y.sizeword) - int64_t(x.sizeword);
          const int64_t dc = int64_t(y.cluster) - int64_t(x.cluster);
          if (dn == 0 && dc == 0) return;  // a block pairs with itself: walked the plain way
          for (int32_t k = 0; k < ns; k++) wanted.insert({dn, dc * int64_t(sizes[k])});
        });
      }
      bydot.resize(pos.size());
      firstat.assign(pos.size(), 0);
      dotat.reserve(pos.size());
      for (size_t i = 0; i < pos.size(); i++) {
        bydot[i] = int32_t(i);
        const extfsscan_dirblk& d = m.dirs[size_t(pos[i])];
        if (i == 0) {
          lowpos = highpos = d.position;
          lowdot = highdot = d.dot;
        }
        lowpos = std::min(lowpos, d.position);
        highpos = std::max(highpos, d.position);
        lowdot = std::min<int64_t>(lowdot, d.dot);
        highdot = std::max<int64_t>(highdot, d.dot);
        firstat[i] = i == 0 || m.dirs[size_t(pos[i - 1])].position != d.position;
        if (firstat[i]) dotat.emplace(d.position, d.dot);
      }
      depthat.reserve(m.extents.size());
      for (const extfsscan_extentblk& e : m.extents) depthat.emplace(e.position, e.depth);
      auto dot = [&](int32_t i) { return m.dirs[size_t(pos[size_t(i)])].dot; };
      std::sort(bydot.begin(), bydot.end(), [&](int32_t a, int32_t b) { return dot(a) < dot(b); });
      // The widest "." distance whose pairs stay within the budget (many blocks with close
      // numbers, such as a journal's copies of one directory, would pair each with each).
      std::vector<int64_t> widths;
      for (const key& k : wanted) widths.push_back(k.dn < 0 ? -k.dn : k.dn);
      std::sort(widths.begin(), widths.end());
      widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
      const uint64_t budget = uint64_t(pos.size()) * kPairsPerDir + kSlice;
      auto pairs = [&](int64_t w) {
        uint64_t total = 0;
        size_t lo = 0, hi = 0;
        for (size_t i = 0; i < bydot.size() && total <= budget; i++) {
          const int64_t d = dot(bydot[i]);
          while (int64_t(dot(bydot[lo])) < d - w) lo++;
          while (hi < bydot.size() && int64_t(dot(bydot[hi])) <= d + w) hi++;
          total += hi - lo;
        }
        return total;
      };
      size_t lo = 0, hi = widths.size();  // widths[0 .. lo) fit
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (pairs(widths[mid]) <= budget) lo = mid + 1;
        else hi = mid;
      }
      width = lo > 0 ? widths[lo - 1] : -1;
      units += uint32_t(std::min<size_t>(pos.size() / 64 + m.itables.size() / 64, 1u << 20));
      sorted = true;
      return false;
    }
    auto dotat = [&](size_t i) { return int64_t(m.dirs[size_t(pos[size_t(bydot[i])])].dot); };
    uint32_t probes = 0;
    while (width >= 0 && next < pos.size() && probes < kSlice) {
      const extfsscan_dirblk& d = m.dirs[size_t(pos[next])];
      size_t i = size_t(std::lower_bound(bydot.begin(), bydot.end(), int64_t(d.dot) - width,
                                         [&](int32_t x, int64_t v) {
                                           return int64_t(m.dirs[size_t(pos[size_t(x)])].dot) < v;
                                         }) -
                        bydot.begin());
      for (; i < bydot.size() && dotat(i) <= int64_t(d.dot) + width; i++, probes++) {
        const int32_t other = bydot[i];
        if (!firstat[size_t(other)]) continue;
        const extfsscan_dirblk& e = m.dirs[size_t(pos[size_t(other)])];
        const key k{int64_t(e.dot) - int64_t(d.dot), e.position - d.position};
        if (wanted.count(k)) lists[k].push_back(int32_t(next));
      }
      next++;
      probes++;
    }
    units += probes / 8 + 1;
    ready = width < 0 || next >= pos.size();
    return ready;
  }
};

namespace {

constexpr char kSection[] = "[extfsscan]";
constexpr uint16_t kStrReadingItable = 1955, kStrLoading = 1909;
constexpr uint32_t kSbNeed = 373;        // bytes of a superblock the key reads
constexpr uint32_t kSlot = 128;          // the inode-table search looks at 128-byte slots
constexpr uint32_t kItableMinSlots = 33;
constexpr uint32_t kItableReadFlags = 0x60C4;
constexpr uint32_t kRefillBytes = 256 * 1024;
constexpr uint32_t kVoteMin = 1024, kVoteMax = 131072;
constexpr uint32_t kElemDirType = 0xFFFF, kElemExtentType = 0xFFFE;

using i128 = __int128;

bool nearkey(const extfsscan_sbinfo& a, const extfsscan_sbinfo& b) {
  return a.volstart == b.volstart && a.blocksize == b.blocksize && a.inodesize == b.inodesize;
}

template <class T>
int cmp(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Bytes charged for a vector's allocation.
template <class T>
int64_t capbytes(const std::vector<T>& v) {
  return int64_t(v.capacity()) * int64_t(sizeof(T));
}

}  // namespace

// ---- Order and classes ----

int extfsscan_volcompare(const extfsscan_sbinfo& a, const extfsscan_sbinfo& b) {
  if (int c = cmp(a.volstart, b.volstart)) return c;
  if (int c = cmp(a.blocksize, b.blocksize)) return c;
  if (int c = cmp(a.inodesize, b.inodesize)) return c;
  if (int c = cmp(int64_t(a.blockcount), int64_t(b.blockcount))) return c;
  const uint64_t wa[] = {a.blockspergroup, a.inodespergroup, a.inodecount, a.inodesize, a.is64,
                         a.descsize, a.uuidcrc16, a.gdtblock, a.incompat, a.rocompat,
                         a.flexgroups, a.firstmetabg, a.uuidcrc32c};
  const uint64_t wb[] = {b.blockspergroup, b.inodespergroup, b.inodecount, b.inodesize, b.is64,
                         b.descsize, b.uuidcrc16, b.gdtblock, b.incompat, b.rocompat,
                         b.flexgroups, b.firstmetabg, b.uuidcrc32c};
  for (size_t i = 0; i < std::size(wa); i++)
    if (int c = cmp(wa[i], wb[i])) return c;
  return 0;
}

void extfsscan_bestclasses(const extfsscan_votes& v, uint8_t& best, uint8_t& second) {
  int b = -1, s = -1;
  for (int c = 0; c < 8; c++) {
    const uint32_t n = v.n[c];
    if (n == 0) continue;
    if (b < 0) {
      b = c;
      continue;
    }
    const uint32_t nb = v.n[b];
    if (nb >= 20 * n) continue;
    if (n > 20 * nb) {
      b = c;
      s = -1;
    } else if (n > nb) {
      s = b;
      b = c;
    } else if (s < 0 || n > v.n[s]) {
      s = c;
    }
  }
  best = uint8_t(b + 1);
  second = uint8_t(s + 1);
}

bool extfsscan_isloadsection(const char* line) {
  return line && std::strncmp(line, kSection, sizeof kSection - 1) == 0;
}

void extfsscan_register() {
  devscan_registermodule(
      kExtScanModule,
      [](devscan_info* ctx) -> tdevscan_module* {
        return devscan_newmodule<textfsscan_module>(ctx);
      },
      extfsscan_isloadsection);
}

void extfsscan_unregister() { devscan_registermodule(kExtScanModule, nullptr, nullptr); }

// ---- The module ----

textfsscan_module::textfsscan_module(devscan_info* c)
    : tfsscan_module(c, kExtScanModule, 5, kSourceStructures) {
  // A superblock is tested with the bytes after the last sector of a block.
  lookaheadneed = 1024;
  vols_.reserve(1024);
  volindex.reserve(1024);
}

textfsscan_module::~textfsscan_module() {
  // The block task reads the tables: it ends before they go.
  if (calculating()) taskclear(false);
}

const char* textfsscan_module::section() const { return kSection; }

int textfsscan_module::GetTitle(char16_t* buf, int cap) {
  const FmtArgs none;
  return FormatStrW(buf, u"ExtFS", &none, cap);
}

int textfsscan_module::statusline(char16_t* buf, int cap) {
  FmtArgs a;
  a.l(sbcount.load()).l(itablecount.load()).l(dircount.load());
  return FormatStrW(buf, u"extSB/Ino/Dir:\\$ %l/%l/%l", &a, cap);
}

int textfsscan_module::GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) {
  if (!buf || cap <= 0) return 0;
  buf[0] = 0;
  if (rec.header != kRowVolume) return tdevscan_module::GetText(rec, column, buf, cap);
  // The exported parameter block: block size, inode size, superblock count, confirming start.
  uint32_t p[4] = {};
  std::memcpy(p, rec.data, sizeof p);
  FmtArgs a;
  const FmtArgs none;
  if (column == 8) {
    if (int32_t(p[2]) > 0 && ctx->extended) {
      a.l(p[2]);
      return FormatStrW(buf, u"B(%l)+ ", &a, cap);
    }
    return FormatStrW(buf, int32_t(p[2]) > 0 ? u"B+ " : u"B- ", &none, cap);
  }
  if (column == 9) {
    int n;
    if (p[0] % 1024 == 0) {
      a.l(p[0] / 1024).l(p[1]);
      n = FormatStrW(buf, u"%lK:%l", &a, cap);
    } else {
      a.l(p[0]).l(p[1]);
      n = FormatStrW(buf, u"%l:%l", &a, cap);
    }
    if (vhost().expertmode() && n < cap) {
      FmtArgs b;
      if (p[3] != 0) {
        b.l(p[3] - 1);
        n += FormatStrW(buf + n, u":#%l", &b, cap - n);
      } else {
        n += FormatStrW(buf + n, u":#", &none, cap - n);
      }
    }
    return n;
  }
  if (column == 0) return tdevscan_module::GetText(rec, column, buf, cap);
  return 0;
}

int textfsscan_module::getvolumelabelex(device*, const volpartinfo& params, char16_t* buf,
                                        int cap) {
  if (!buf || cap <= 0) return 0;
  buf[0] = 0;
  if (params.fsystem != fsystem || !params.params ||
      params.paramssize < sizeof(extfs_initparams))
    return 0;
  const extfs_initparams p = extfs_params_of(params.params);
  extfsscan_sbinfo key;
  key.volstart = params.start;
  key.blocksize = p.blocksize;
  key.inodesize = p.inodesize;
  int32_t found = -1;
  {
    CriticalSectionLock guard(ctx->lock);
    for (int32_t j = getvolinsindx(key); j < int32_t(volindex.size()); j++) {
      const int32_t r = volindex[size_t(j)];
      if (!nearkey(vols_[size_t(r)].key, key)) break;
      found = r;
      break;
    }
  }
  if (found < 0) return 0;
  FmtArgs a;
  a.l(found);
  return FormatStrW(buf, u"extfs %l", &a, cap);
}

int64_t textfsscan_module::clustyp_getvalue(const fsview& view, int32_t row, int32_t column) {
  if (row >= 0 && row < int32_t(itables.size())) {
    const extfsscan_itable& t = itables[size_t(row)];
    switch (column) {
      case 7: return int64_t(std::min<uint64_t>(t.highblock, INT64_MAX));
      case 8: return int64_t(t.elements.size());
      case 12: return int64_t(t.slots) * t.inodesize;
      case 13: return t.inodesize;
      default: break;
    }
  }
  return tdevscan_module::clustyp_getvalue(view, row, column);
}

int textfsscan_module::clustypview_gettext(const fsview& view, int32_t row, int32_t startindex,
                                           int32_t subindex, int32_t item, int32_t column,
                                           char16_t* buf, int cap) {
  if (!buf || cap <= 0) return 0;
  const bool table = item < 0 && row >= 0 && row < int32_t(itables.size());
  if (table && column == 3) {
    buf[0] = 0;
    const extfsscan_itable& t = itables[size_t(row)];
    if (t.best == 0 || t.best > 8) return 0;
    FmtArgs a;
    a.l(1024u << (t.best - 1));
    if (t.second == 0 || t.second > 8) return FormatStrW(buf, u"%l", &a, cap);
    a.l(1024u << (t.second - 1));
    return FormatStrW(buf, u"%l,%l", &a, cap);
  }
  if (table && column == 4) {
    const uint32_t g = clustyps_blkgroup(statistics, row);
    if (g != kNoGroup && int64_t(g) < statistics.gblkcount && g < statistics.gblks.size()) {
      buf[0] = 0;
      const std::vector<blkstart>& starts = statistics.gblks[g].starts;
      const int32_t k = startindex < 0 ? 0 : startindex;
      if (k >= int32_t(starts.size())) return 0;
      FmtArgs a;
      a.l(starts[size_t(k)].supportcount);
      return FormatStrW(buf, u"%l", &a, cap);
    }
  }
  return tdevscan_module::clustypview_gettext(view, row, startindex, subindex, item, column, buf,
                                              cap);
}

// ---- Searches ----

int32_t textfsscan_module::getsbinsindx(int64_t pos) const {
  return int32_t(std::lower_bound(sblocks.begin(), sblocks.end(), pos,
                                  [](const extfsscan_sbpos& e, int64_t p) {
                                    return e.position < p;
                                  }) -
                 sblocks.begin());
}

int32_t textfsscan_module::getvolinsindx(const extfsscan_sbinfo& key) const {
  return int32_t(std::lower_bound(volindex.begin(), volindex.end(), key,
                                  [this](int32_t r, const extfsscan_sbinfo& k) {
                                    return extfsscan_volcompare(vols_[size_t(r)].key, k) < 0;
                                  }) -
                 volindex.begin());
}

bool textfsscan_module::dirpairsbuilt() const {
  return dirpairs && dirpairs->ready && dirpairs->width >= 0;
}

uint64_t textfsscan_module::shapehits() const { return dirpairs ? dirpairs->shapehits : 0; }

void textfsscan_module::droppairs() { dirpairs.reset(); }

int32_t textfsscan_module::getdirinsindx(int64_t pos) const {
  return int32_t(std::lower_bound(dirposindex.begin(), dirposindex.end(), pos,
                                  [this](int32_t r, int64_t p) {
                                    return dirs[size_t(r)].position < p;
                                  }) -
                 dirposindex.begin());
}

const std::vector<int32_t>& textfsscan_module::dirinodeindex() const {
  // Kept in the order of discovery and sorted when first asked for: the "." numbers come in no
  // order, and inserting each into a sorted array would move half of it every time.
  if (dirinosorted_ < dirinoindex.size()) {
    const auto less = [this](int32_t a, int32_t b) {
      const extfsscan_dirblk& x = dirs[size_t(a)];
      const extfsscan_dirblk& y = dirs[size_t(b)];
      return x.dot != y.dot ? x.dot < y.dot : x.position < y.position;
    };
    const auto mid = dirinoindex.begin() + std::ptrdiff_t(dirinosorted_);
    std::sort(mid, dirinoindex.end(), less);
    std::inplace_merge(dirinoindex.begin(), mid, dirinoindex.end(), less);
    dirinosorted_ = dirinoindex.size();
  }
  return dirinoindex;
}

int32_t textfsscan_module::getdirInodeinsindx(uint32_t dot, int64_t pos) const {
  const std::vector<int32_t>& index = dirinodeindex();
  return int32_t(std::lower_bound(index.begin(), index.end(), 0,
                                  [&](int32_t r, int) {
                                    const extfsscan_dirblk& d = dirs[size_t(r)];
                                    return d.dot != dot ? d.dot < dot : d.position < pos;
                                  }) -
                 index.begin());
}

int32_t textfsscan_module::getextentblockinsindx(int64_t pos) const {
  return int32_t(std::lower_bound(extents.begin(), extents.end(), pos,
                                  [](const extfsscan_extentblk& e, int64_t p) {
                                    return e.position < p;
                                  }) -
                 extents.begin());
}

int32_t textfsscan_module::getitableinsindx(uint32_t isize, uint32_t phase, int64_t pos,
                                            uint32_t slots) const {
  return int32_t(std::lower_bound(itableindex.begin(), itableindex.end(), 0,
                                  [&](int32_t r, int) {
                                    const extfsscan_itable& t = itables[size_t(r)];
                                    if (t.inodesize != isize) return t.inodesize < isize;
                                    if (t.phase != phase) return t.phase < phase;
                                    if (t.position != pos) return t.position < pos;
                                    return t.slots < slots;
                                  }) -
                 itableindex.begin());
}

// ---- Superblocks and candidates ----

void textfsscan_module::addsuperblock(std::span<const uint8_t> sb, int64_t pos) {
  const testtype grade = testextfsbootsector(sb);
  const uint32_t group = bytes::le16(sb, kExtSbGroupNr);
  const bool primary = group == 0;
  int64_t volstart = 0, volsize = 0, other = 0;
  get_buf_boot_extFS_ex(sb, primary, volstart, pos, volsize, other);
  extfs_initparams p;
  extfs_setinitparams(sb, volstart, other, primary ? grade : kTestNone,
                      primary ? kTestNone : grade, p);
  extfsscan_sbinfo key;
  key.volstart = p.volstart;
  key.blockcount = uint64_t(p.blockcount);
  key.blocksize = p.blocksize;
  key.blockspergroup = p.blockspergroup;
  key.inodespergroup = p.inodespergroup;
  key.inodecount = p.inodecount;
  key.inodesize = p.inodesize;
  key.is64 = p.is64;
  key.descsize = p.descsize;
  key.uuidcrc16 = p.uuidcrc16;
  key.gdtblock = uint64_t(p.gdtblock);
  key.incompat = p.incompat;
  key.rocompat = p.rocompat;
  key.flexgroups = p.flexgroups;
  key.firstmetabg = p.firstmetabg;
  key.uuidcrc32c = p.uuidcrc32c;
  int32_t record = -1;
  bool isnew = false;
  addsbinfo(key, record, isnew, pos);
}

void textfsscan_module::addsbinfo(const extfsscan_sbinfo& key, int32_t& record, bool& isnew,
                                  int64_t pos) {
  record = -1;
  isnew = false;
  const int32_t k = getsbinsindx(pos);
  if (k < int32_t(sblocks.size()) && sblocks[size_t(k)].position == pos) return;
  {
    CriticalSectionLock guard(ctx->lock);
    int32_t j = getvolinsindx(key);
    int32_t matched = -1;
    if (j < int32_t(volindex.size()) && nearkey(vols_[size_t(volindex[size_t(j)])].key, key))
      matched = volindex[size_t(j)];
    else if (j > 0 && nearkey(vols_[size_t(volindex[size_t(j - 1)])].key, key))
      matched = volindex[size_t(j - 1)];
    const uint32_t confirm = matched >= 0 ? vols_[size_t(matched)].confirm : 0;
    if (matched >= 0 &&
        (vols_[size_t(matched)].sbcount == 0 || vols_[size_t(matched)].key == key)) {
      extfsscan_volinfo& v = vols_[size_t(matched)];
      if (v.sbcount == 0) {
        // A record a start made takes the superblock's key, and its place in the order.
        const auto at = std::find(volindex.begin(), volindex.end(), matched);
        if (at != volindex.end()) volindex.erase(at);
        v.key = key;
        volindex.insert(volindex.begin() + getvolinsindx(key), matched);
      }
      v.sbcount++;
      markchanged(matched);
      record = matched;
    } else {
      // A new record goes to the key's own place in the order.
      record = insvolinfoat(j, key);
      if (record >= 0) {
        vols_[size_t(record)].sbcount = 1;
        vols_[size_t(record)].confirm = confirm;
        isnew = true;
      }
    }
  }
  sblocks.insert(sblocks.begin() + k, extfsscan_sbpos{pos, record});
  sbcount = int32_t(std::min<size_t>(sblocks.size(), INT32_MAX));
}

int32_t textfsscan_module::insvolinfoat(int32_t j, const extfsscan_sbinfo& key) {
  CriticalSectionLock guard(ctx->lock);
  if (vols_.size() >= size_t(kExtScanVolsMax)) return -1;
  const int32_t num = int32_t(vols_.size());
  extfsscan_volinfo v;
  v.key = key;
  vols_.push_back(v);
  j = std::clamp<int32_t>(j, 0, int32_t(volindex.size()));
  volindex.insert(volindex.begin() + j, num);
  markchanged(num);
  return num;
}

// ---- Directory blocks and extent nodes ----

void textfsscan_module::adddirblk(int64_t pos, uint32_t dot, uint32_t dotdot) {
  if (int32_t(dot) < 1) return;
  const int32_t k = getdirinsindx(pos);
  if (k < int32_t(dirposindex.size()) && dirs[size_t(dirposindex[size_t(k)])].position == pos)
    return;
  const int32_t num = int32_t(dirs.size());
  extfsscan_dirblk d;
  d.position = pos;
  d.dot = dot;
  d.dotdot = dotdot;
  dirs.push_back(d);
  dirposindex.insert(dirposindex.begin() + k, num);
  dirinoindex.push_back(num);
  if (dot < kExtScanBucketLimit) {
    const size_t b = dot / kExtScanBucketInodes;
    if (b >= buckets.size()) buckets.resize(b + 1);
    extfsscan_bucket& e = buckets[b];
    if (e.low == 0 && e.high == 0) {
      e.low = e.high = pos;
    } else {
      e.low = std::min(e.low, pos);
      e.high = std::max(e.high, pos);
    }
  }
  dircount = int32_t(std::min<size_t>(dirs.size(), INT32_MAX));
}

void textfsscan_module::testload_extentblock(std::span<const uint8_t> node, int64_t pos) {
  if (node.size() < 2 + 24 || bytes::le16(node, kExtEhMagic) != kExtExtentMagic) return;
  const uint32_t entries = bytes::le16(node, kExtEhEntries);
  const uint32_t max = bytes::le16(node, kExtEhMax);
  const uint32_t depth = bytes::le16(node, kExtEhDepth);
  if (entries == 0 || entries > max || depth > kExtMaxDepth) return;
  const uint32_t span = (12 + 12 * max + 15) / 16 * 16;
  if (!bytes::ispow2(span)) return;
  if (bytes::le32(node, 12 + kExtEiBlock) != 0) return;
  uint64_t lo, hi;
  if (depth > 0) {
    lo = bytes::le32(node, 12 + kExtEiLeafLo);
    hi = bytes::le16(node, 12 + kExtEiLeafHi);
  } else {
    hi = bytes::le16(node, 12 + kExtEeStartHi);
    lo = bytes::le32(node, 12 + kExtEeStartLo);
  }
  if (lo < 2 && hi == 0) return;
  addextentblock(pos, uint16_t(depth));
}

void textfsscan_module::addextentblock(int64_t pos, uint16_t depth) {
  const int32_t k = getextentblockinsindx(pos);
  if (k < int32_t(extents.size()) && extents[size_t(k)].position == pos) return;
  extents.insert(extents.begin() + k, extfsscan_extentblk{pos, depth});
}

// ---- Inode tables ----

void textfsscan_module::scanitable(const uint8_t* data, uint32_t len, uint32_t valid,
                                   int64_t pos) {
  if (len < kItableMinSlots * kSlot) return;
  const uint32_t n = len / kSlot;
  auto slotspan = [&](uint32_t i) { return std::span<const uint8_t>(data + size_t(i) * kSlot, kSlot); };
  uint32_t runstart = 0, first = 0, even = 0, odd = 0, good = 0, miss = 0;
  bool badseen = false;
  std::span<const uint8_t> ref;
  auto restart = [&](uint32_t next) {
    runstart = next;
    even = odd = good = miss = 0;
    badseen = false;
    ref = {};
  };
  for (uint32_t i = 0; i < n; i++) {
    bool isdir = false, isreg = false, bad = false;
    const bool ok = extfs_detectinode(0, slotspan(i), ref, false, isdir, isreg, bad);
    if (!ok) {
      miss++;
      if (bad) badseen = true;
    } else if (isdir || isreg) {
      ref = slotspan(i);
      if (even + odd == 0) {
        first = i;
        miss = 0;
        badseen = false;
        // Slots before it in the run that the new reference makes acceptable.
        std::span<const uint8_t> back = ref;
        for (uint32_t j = i; j-- > runstart;) {
          bool d = false, r = false, b = false;
          if (extfs_detectinode(0, slotspan(j), back, false, d, r, b) && (d || r)) {
            first = j;
            back = slotspan(j);
            (j % 2 == 0 ? even : odd)++;
            if (!badseen) good++;
            miss = 0;
          } else {
            miss++;
            if (b) badseen = true;
          }
          if (miss > kExtScanMisses) break;
        }
        badseen = false;
      }
      (i % 2 == 0 ? even : odd)++;
      if (!badseen) good++;
      miss = 0;
    }
    if (even + odd >= 6 || good >= 4) {
      const uint32_t isize = (even == 0 || odd == 0) ? 256 : 128;
      const uint32_t off = first * kSlot;
      loaditable(isize, valid - off, data + off, pos + off);
      restart(i + 1);
    } else if (even + odd == 0 || miss > kExtScanMisses) {
      restart(i + 1);
    }
  }
}

int32_t textfsscan_module::loaditable(uint32_t isize, uint32_t avail, const uint8_t* data,
                                      int64_t pos) {
  if ((isize != 128 && isize != 256) || pos < 0 || !data) return -1;
  const uint32_t phase = uint32_t(pos % isize);
  const int32_t h = getitableinsindx(isize, phase, pos, 0);
  const int32_t count = int32_t(itableindex.size());
  int64_t limit = ctx->devsize > 0 ? ctx->devsize : INT64_MAX;
  if (h < count) {
    const extfsscan_itable& t = itables[size_t(itableindex[size_t(h)])];
    if (t.inodesize == isize && t.position == pos) return itableindex[size_t(h)];
    if (t.inodesize == isize && t.phase == phase) {
      if (t.position < pos + int64_t(avail)) avail = uint32_t(t.position - pos);
      limit = std::min(limit, t.position);
    }
  }
  if (h > 0) {
    const extfsscan_itable& t = itables[size_t(itableindex[size_t(h - 1)])];
    if (t.inodesize == isize && t.phase == phase && t.position < pos &&
        i128(pos) < i128(t.position) + i128(t.slots) * isize)
      return itableindex[size_t(h - 1)];
  }
  extfsscan_itable t;
  t.position = pos;
  t.inodesize = uint16_t(isize);
  t.phase = uint16_t(phase);
  extfsscan_votes votes;
  const uint8_t* p = data;
  uint64_t have = avail;
  int64_t cur = pos;
  uint32_t slot = 0, misses = 0, duppending = 0;
  bool shown = false;
  while (cur <= limit - int64_t(isize)) {
    if (have < isize) {
      // Refill: keep what is left, read on after it, never past the limit.
      if (refill_.size() < kRefillBytes) refill_.resize(kRefillBytes);
      if (ctx->progress) {
        FmtArgs a;
        a.l(slot);
        PopStatusStr(ctx->progress, TextArg::id(kStrReadingItable), &a, -1);
        shown = true;
      }
      std::memmove(refill_.data(), p, size_t(have));
      const int64_t from = cur + int64_t(have);
      if (from >= limit) break;
      const uint64_t room = std::min<uint64_t>(refill_.size() - have, uint64_t(limit - from));
      uint64_t done = 0;
      if (room > 0 && ctx->dev)
        (void)_readdevi(ctx->dev, refill_.data() + have, room, from, &done, kItableReadFlags, 0);
      done = std::min(done, room);
      if (done == 0) break;  // nothing delivered: the table ends here
      have += done;
      p = refill_.data();
      if (have < isize) break;
    }
    const std::span<const uint8_t> in(p, isize);
    bool isdir = false, isreg = false, bad = false;
    bool take = false;
    if (extfs_detectinode(0, in, {}, false, isdir, isreg, bad)) {
      if (isdir || isreg) {
        bool dup = false;
        processinode(t, slot, in, dup, votes);
        if (dup)
          duppending++;
        else
          take = true;
      } else if ((extfs_inodemode(in) & kExtTypeMask) == kExtTypeLink) {
        take = true;
      }
    }
    if (take) {
      t.dups = uint16_t(std::min<uint32_t>(uint32_t(t.dups) + duppending, 65535));
      t.slots = slot + 1;
      misses = duppending = 0;
    } else if (++misses >= kExtScanMisses) {
      break;
    }
    p += isize;
    have -= isize;
    cur += isize;
    slot++;
  }
  if (shown) ForcePopStatusStr(ctx->progress, TextArg(u""), nullptr, -1);
  if (t.slots == 0) return -1;
  extfsscan_bestclasses(votes, t.best, t.second);
  const int32_t num = int32_t(itables.size());
  additable(h, std::move(t));
  return num;
}

void textfsscan_module::additable(int32_t h, extfsscan_itable&& t) {
  itablemem_ += clustyps_memallocated(int64_t(t.elements.size()));
  const int32_t num = int32_t(itables.size());
  itables.push_back(std::move(t));
  h = std::clamp<int32_t>(h, 0, int32_t(itableindex.size()));
  itableindex.insert(itableindex.begin() + h, num);
  itablecount = int32_t(std::min<size_t>(itables.size(), INT32_MAX));
}

void textfsscan_module::processinode(extfsscan_itable& t, uint32_t slot,
                                     std::span<const uint8_t> inode, bool& dup,
                                     extfsscan_votes& votes) {
  dup = false;
  const uint16_t type = extfs_inodemode(inode) & kExtTypeMask;
  if (type != kExtTypeDir && type != kExtTypeFile) return;
  if (inode.size() < kExtInodeMin || extfs_inodeinlinedata(inode)) return;
  const bool isdir = type == kExtTypeDir;
  const std::span<const uint8_t> map = inode.subspan(kExtInBlock, kExtBlockMapSize);
  uint64_t first = 0, count = 0, high = 0;
  int32_t element = 0;  // 0 none, -1 directory, -2 extent node
  uint32_t param = 0;
  if (extfs_inodeflags(inode) & kExtFlExtents) {
    // At most four entries fit the 60-byte root after its header.
    const uint32_t n = bytes::le16(map, kExtEhEntries);
    if (bytes::le16(map, kExtEhMagic) != kExtExtentMagic || n * kExtEntrySize > 48) return;
    const uint32_t depth = bytes::le16(map, kExtEhDepth);
    uint64_t logend = 0, firstblock = 0;
    bool uninit = false;
    for (uint32_t e = 0; e < n; e++) {
      const size_t off = 12 + size_t(e) * kExtEntrySize;
      const uint64_t lblk = bytes::le32(map, off);
      uint64_t last, begin;
      if (depth > 0) {
        begin = last = bytes::le32(map, off + kExtEiLeafLo) |
                       (uint64_t(bytes::le16(map, off + kExtEiLeafHi)) << 32);
        if (last == 0) return;
        logend = std::max(logend, lblk);
      } else {
        uint32_t len = bytes::le16(map, off + kExtEeLen);
        begin = (uint64_t(bytes::le16(map, off + kExtEeStartHi)) << 32) |
                bytes::le32(map, off + kExtEeStartLo);
        if (begin == 0 || len == 0) return;
        if (len > kExtInitMaxLen) {
          len -= kExtInitMaxLen;
          uninit = true;
        }
        logend = std::max(logend, lblk) + len;
        last = begin + len - 1;
      }
      if (e == 0) firstblock = begin;
      high = std::max(high, last);
    }
    first = uninit ? 0 : firstblock;
    count = uninit ? 0 : logend;
    if (depth > 0) {
      if (depth <= kExtMaxDepth) {
        element = kExtElemExtent;
        param = depth - 1;
      }
    } else if (isdir) {
      element = kExtElemDir;
      param = slot;
    }
  } else {
    uint32_t ptr[kExtBlockSlots];
    uint32_t z = kExtBlockSlots;
    for (uint32_t i = 0; i < kExtBlockSlots; i++) {
      ptr[i] = bytes::le32(map, size_t(i) * 4);
      if (ptr[i] == 0 && z == kExtBlockSlots) z = i;
    }
    if (z + 1 < kExtBlockSlots)
      for (size_t b = size_t(z + 1) * 4; b < kExtBlockMapSize; b++)
        if (map[b] != 0) return;
    for (uint32_t i = 0; i < z; i++) {
      high = std::max<uint64_t>(high, ptr[i]);
      if (i < kExtDirectSlots)
        count++;
      else
        count = 0;
    }
    first = ptr[0];
    if (isdir) {
      element = kExtElemDir;
      param = slot;
    }
  }
  t.highblock = std::max(t.highblock, high);
  if (first != 0 && first < (uint64_t(1) << 32) && element != 0) {
    clustyp_entry e;
    e.cluster = uint32_t(first);
    e.sizeword = param & kCtSizeMask;
    e.kind = int16_t(element);
    const int32_t at = clustyps_adduniq(t.elements, e);
    if (at < 0 || clustyps_clustisdup(t.elements, at)) dup = true;
    if (dup) return;
  }
  // The block-size vote: bytes per block of the file.
  if (count == 0 || (count == 1 && !isdir)) return;
  const uint64_t size = bytes::le32(inode, kExtInSizeLo);
  const uint64_t per = (size + count - 1) / count;
  if (per < kVoteMin || per > kVoteMax) return;
  const int c = std::bit_width((per - 1) / 1024);
  if (c >= 0 && c < 8 && votes.n[c] < 65535) votes.n[c]++;
}

// ---- Detection ----

bool textfsscan_module::detect(uint32_t len, uint32_t valid, int64_t pos) {
  const uint8_t* buf = ctx->scanbuf.data();
  valid = std::min<uint32_t>(valid, uint32_t(std::min<size_t>(ctx->scanbuf.size(), UINT32_MAX)));
  len = std::min(len, valid);
  scanitable(buf, len, valid, pos);
  for (uint32_t off = 0; off + 512 <= len; off += 512) {
    const std::span<const uint8_t> d(buf + off, valid - off);
    // Only a block that begins with "." names its directory.
    if (bytes::u8(d, kExtDeNameLen) == 1 && bytes::u8(d, kExtDeName) == '.') {
      uint32_t dot = 0, dotdot = 0;
      if (extfs_test_direntries(d, 0, dot, dotdot) && dot >= 1)
        adddirblk(pos + off, dot, dotdot);
    }
    if (bytes::le16(d, 0) == kExtExtentMagic) testload_extentblock(d, pos + off);
  }
  const uint32_t ss = ctx->sectorsize;
  for (uint32_t off = 0; off < len && off + kSbNeed <= valid; off += 512) {
    const std::span<const uint8_t> sb(buf + off, std::min<uint32_t>(valid - off, 1024));
    if (bytes::le16(sb, kExtSbMagic) != kExtMagic) continue;
    const testtype grade = testextfsbootsector(sb);
    if (grade != kTestGood && grade != kTestValid && grade != kTestPlausible) continue;
    if (int32_t(bytes::le32(sb, kExtSbInodes)) <= 0) continue;
    const uint32_t isize = bytes::le16(sb, kExtSbInodeSize);
    if (isize > 8192 && isize > ss) continue;
    addsuperblock(sb, pos + off);
  }
  return true;
}

int64_t textfsscan_module::resultcount() const {
  return int64_t(dirs.size()) + int64_t(extents.size());
}

// ---- Tables ----

int64_t textfsscan_module::tablememory() {
  return capbytes(sblocks) + capbytes(vols_) + capbytes(volindex) + capbytes(dirs) +
         capbytes(dirposindex) + capbytes(dirinoindex) + capbytes(buckets) + capbytes(extents) +
         capbytes(itables) + capbytes(itableindex) + itablemem_ + int64_t(refill_.capacity());
}

void textfsscan_module::clearscaninfo() {
  {
    CriticalSectionLock guard(ctx->lock);
    std::vector<extfsscan_volinfo>().swap(vols_);
    std::vector<int32_t>().swap(volindex);
  }
  std::vector<extfsscan_sbpos>().swap(sblocks);
  std::vector<extfsscan_dirblk>().swap(dirs);
  std::vector<int32_t>().swap(dirposindex);
  std::vector<int32_t>().swap(dirinoindex);
  dirinosorted_ = 0;
  std::vector<extfsscan_bucket>().swap(buckets);
  std::vector<extfsscan_extentblk>().swap(extents);
  std::vector<extfsscan_itable>().swap(itables);
  std::vector<int32_t>().swap(itableindex);
  itablemem_ = 0;
  sbcount = itablecount = dircount = 0;
  statistics = clustyps{};
  dirpairs.reset();
}

void textfsscan_module::fillviews() {
  const size_t n = std::min(itables.size(), statistics.views.size());
  for (size_t b = 0; b < n; b++) {
    const extfsscan_itable& t = itables[b];
    fsview_row& r = statistics.views[b];
    r.position = t.position;
    r.unit = t.inodesize;
    if (t.best != 0 && t.second == 0) r.clustersize = 1024u << (t.best - 1);
    r.firstnum = -1;
    r.length = int32_t(std::min<uint32_t>(t.slots, INT32_MAX));
  }
}

int32_t textfsscan_module::candcount() const { return int32_t(vols_.size()); }
bool textfsscan_module::candchanged(int32_t rec) const { return vols_[size_t(rec)].changed != 0; }
void textfsscan_module::setcandchanged(int32_t rec, bool changed) {
  CriticalSectionLock guard(ctx->lock);
  vols_[size_t(rec)].changed = changed ? 1 : 0;
}
uint32_t textfsscan_module::candconfirm(int32_t rec) const { return vols_[size_t(rec)].confirm; }

void textfsscan_module::candkey(int32_t rec, int64_t& start, uint32_t& csize,
                                uint32_t& aux) const {
  const extfsscan_volinfo& v = vols_[size_t(rec)];
  start = v.key.volstart;
  csize = v.key.blocksize;
  aux = v.key.inodesize;
}

void textfsscan_module::candclearstarts() {
  CriticalSectionLock guard(ctx->lock);
  for (extfsscan_volinfo& v : vols_) {
    v.evidence = v.supporting = 0;
    v.startvalue = 0;
    v.highblock = 0;
    v.quality = kPermilleUnknown;
    v.reliability = v.permille = 0;
    v.distinct = 0;
    v.confirm = 0;
  }
}

void textfsscan_module::exportvolume(int32_t rec) {
  extfsscan_volinfo v;
  {
    CriticalSectionLock guard(ctx->lock);
    if (rec < 0 || rec >= int32_t(vols_.size())) return;
    v = vols_[size_t(rec)];
  }
  const int32_t q = v.confirm != 0 ? v.permille : 1000;
  const int64_t s = v.sbcount, e = v.evidence, r = v.reliability, d = v.distinct;
  int32_t group = kGroupRest;
  if ((s >= 3 && q == 1000) ||
      (s + e >= 3 && q >= 500 && ((r >= 250 && d >= 1) || (r >= 100 && d >= 2))))
    group = kGroupMain;
  else if (vols_.size() <= 4 || (s + e >= 2 && (s >= 2 || d >= 1)))
    group = kGroupAdditional;
  uint64_t blocks = v.key.blockcount;
  if (blocks == 0) blocks = v.highblock + 1;
  const i128 size = i128(blocks) * v.key.blocksize;
  foundvolparams p;
  p.values[kValStart] = v.key.volstart;
  p.values[kValMinSize] = size > INT64_MAX ? INT64_MAX : int64_t(size);
  p.values[kValCheckCount] = int64_t(int32_t(v.supporting));
  p.values[kValFilesCount] = s + e;
  p.permille[0] = p.permille[1] = v.quality;
  p.permille[2] = p.permille[3] = -1;
  const uint32_t data[4] = {v.key.blocksize, v.key.inodesize, uint32_t(v.sbcount), v.confirm};
  p.data = data;
  p.datalen = sizeof data;
  devscan_exportvolumeparams(ctx, this, rec, p, group);
}

void textfsscan_module::exportasvolindx(int32_t rec, int32_t candidate, const vstart_quality& q) {
  {
    CriticalSectionLock guard(ctx->lock);
    extfsscan_volinfo& v = vols_[size_t(rec)];
    v.evidence = q.paramruns;
    v.supporting = q.supporting;
    v.startvalue = q.allsum;
    const uint32_t bs = std::max<uint32_t>(v.key.blocksize, 1);
    v.highblock = q.extent > 0 ? uint64_t(q.extent) / bs : 0;
    v.quality = int16_t(std::min<uint32_t>(q.liveshare, 1001));
    v.reliability = int16_t(std::min<uint32_t>(q.relative, 1001));
    v.permille = int16_t(std::min<uint32_t>(q.coverage, 1001));
    v.distinct = q.paramruns;
    v.confirm = uint32_t(candidate) + 1;
    v.changed = 1;
  }
  exportvolume(rec);
  setcandchanged(rec, false);
  exported = std::max(exported, rec + 1);
}

void textfsscan_module::exportvolstart(int32_t candidate) {
  const vstart& s = statistics.vstarts[size_t(candidate)];
  vstart_quality q;
  devscan_vstart_qual(statistics, candidate, q, ctx);
  extfsscan_sbinfo key;
  key.volstart = s.position;
  key.blocksize = s.clustersize;
  key.inodesize = s.modparam;
  key.blockcount = uint64_t(INT64_MIN);  // sorts before every block count of the key
  int32_t j = getvolinsindx(key);
  bool matched = false;
  for (int32_t i = j; i < int32_t(volindex.size()); i++) {
    const int32_t r = volindex[size_t(i)];
    if (!nearkey(vols_[size_t(r)].key, key)) break;
    exportasvolindx(r, candidate, q);
    matched = true;
  }
  if (matched) return;
  key.blockcount = 0;
  j = getvolinsindx(key);
  const int32_t rec = insvolinfoat(j, key);
  if (rec >= 0) exportasvolindx(rec, candidate, q);
}

// ---- Blocks of the statistics: the inode tables ----

int64_t textfsscan_module::statblocks() const { return int64_t(itables.size()); }

// A table takes part when two of its directories can pin a start and an inode base.
bool textfsscan_module::blockplausible(int32_t block) const {
  if (block < 0 || block >= int32_t(itables.size())) return false;
  int32_t dirs = 0;
  for (const clustyp_entry& e : itables[size_t(block)].elements)
    if (e.kind == kExtElemDir && ++dirs >= 2) return true;
  return false;
}

uint32_t textfsscan_module::blockaux(int32_t block) const {
  return block >= 0 && block < int32_t(itables.size()) ? itables[size_t(block)].inodesize : 0;
}

int32_t extfsscan_getcsizes(const extfsscan_itable& t, uint32_t (&sizes)[kFsScanSizesMax]) {
  std::fill(std::begin(sizes), std::end(sizes), 0u);
  if (t.best == 0 || t.best > 8) {
    static constexpr uint32_t kAll[] = {4096, 1024, 2048, 8192, 16384, 32768, 65536};
    std::copy(std::begin(kAll), std::end(kAll), sizes);
    return int32_t(std::size(kAll));
  }
  sizes[0] = 1024u << (t.best - 1);
  if (t.second == 0 || t.second > 8) return 1;
  sizes[1] = 1024u << (t.second - 1);
  return 2;
}

int32_t textfsscan_module::blockcsizes(int32_t block, uint32_t (&sizes)[kFsScanSizesMax]) const {
  if (block < 0 || block >= int32_t(itables.size())) {
    std::fill(std::begin(sizes), std::end(sizes), 0u);
    return 0;
  }
  return extfsscan_getcsizes(itables[size_t(block)], sizes);
}

uint32_t textfsscan_module::blockelements(int32_t block) const {
  return block >= 0 && block < int32_t(itables.size())
             ? uint32_t(itables[size_t(block)].elements.size())
             : 0;
}

// ---- The start calculation of one inode table ----


// For one table and one block size: the volume starts S and inode bases N (the inode number of
// the table's first slot) that the found directory blocks and extent nodes confirm. A directory
// element (block b, slot k) is confirmed when a directory block lies at S + b x C with "." =
// N + k, an extent element (block b, depth k) when a node of depth k lies at S + b x C. Every
// directory block is tried as the first block of the table's first directories (the anchors);
// the pair it implies is checked against a second directory first and then counted over all
// elements. Pairs confirmed by at least two elements become the task's starts, the elements
// that confirm them their support. A table of the same shape as one searched before (the same
// distances between its elements, see shapekey) takes that search's kept pairs, moved.
class extfs_blocktask : public fsscan_blocktask {
 public:
  extfs_blocktask(textfsscan_module& m, int32_t block, int32_t group, uint32_t cs)
      : m_(m), block_(block), group_(group) {
    table_ = &m.itables[size_t(block)];
    for (int32_t i = 0; i < int32_t(table_->elements.size()); i++)
      if (table_->elements[size_t(i)].kind == kExtElemDir) direls_.push_back(i);
    // The block sizes the calculation tries the table with, in order: what a stored search
    // must have been made with.
    for (uint32_t c : m.task().csizes) {
      if (c == 0) break;
      plan_.push_back(c);
    }
    datacount_ = datacount();
    reset(cs);
    // A table of a shape searched before takes that search's pairs.
    if (!offplan_ && searchable())
      if (extfs_dirpairs* p = pairs()) {
        const auto it = p->shapes.find(shapekey(*p));
        if (it != p->shapes.end()) {
          stored_ = it->second;
          hit_ = true;
          p->shapehits++;
        }
      }
  }

  bool iterate(uint32_t& units) override {
    const bool more = !hit_ && walk(units, kSlice);
    if (!more) sizesdone_ = used_.size();
    return more;
  }

  void reset(uint32_t cs) override {
    startsize(cs);
    used_.push_back(cs);
    if (used_.size() > plan_.size() || plan_[used_.size() - 1] != cs) offplan_ = true;
    clustyps_blockreq req;
    req.block = block_;
    req.group = group_;
    req.clustersize = cs;
    req.modparam = table_->inodesize;
    req.elements = table_->elements.data();
    req.elementcount = int32_t(table_->elements.size());
    req.objects = table_->slots;
    req.extent = int64_t(std::min<uint64_t>(table_->highblock, INT64_MAX / cs_)) * cs_;
    if (!task_) {
      task_ = clustyps_calcstarts_task(m_.calcdata(), req, 0, &m_.statistics);
    } else {
      clustyps_calcstarts_taskreset(*task_, m_.calcdata(), 0, &m_.statistics, req);
    }
  }

  bool complete() override {
    if (!task_) return false;
    const bool changed = datacount_ != datacount();
    // Not the search that was stored: made again over the sizes the table was tried with.
    if (hit_ && (offplan_ || changed)) {
      hit_ = false;
      searchall();
    }
    std::vector<result> kept;
    if (hit_) {
      for (const extfs_dirpairs::shapepair& x : stored_)
        kept.push_back({x.x - origin(x.clustersize).first, x.y - origin(x.clustersize).second,
                        x.clustersize, x.count});
      if (m_.shapecheck) {
        searchall();
        if (best() != kept) m_.shapediffs++;
      }
    } else {
      kept = best();
      extfs_dirpairs* p = pairs();
      if (p && !changed && !offplan_ && sizesdone_ == plan_.size() && searchable()) {
        std::vector<extfs_dirpairs::shapepair> keep;
        for (const result& x : kept)
          keep.push_back({x.start + origin(x.clustersize).first,
                          x.base + origin(x.clustersize).second, x.clustersize, x.count});
        p->shapes.emplace(shapekey(*p), std::move(keep));
      }
    }
    results_.clear();
    const int32_t E = int32_t(table_->elements.size());
    for (const result& x : kept) {
      std::vector<uint8_t>& bits = m_.calcdata().elbits;
      bits.assign((size_t(E) + 7) / 8, 0);
      for (int32_t i = 0; i < E; i++)
        if (supports(x.start, x.base, i)) bits[size_t(i) >> 3] |= uint8_t(1u << (i & 7));
      task_->elbitscleared = E;
      task_->bestall = std::max(task_->bestall, x.count);
      task_->bestlive = std::max(task_->bestlive, x.count);
      _clustyps_blkaddstart(*task_, x.clustersize, x.count, x.count, true, uint32_t(x.base),
                            x.start);
    }
    return clustyps_calcstarts_taskcompleteex(task_, m_.statistics, m_.calcdata());
  }

  void drop() override {
    if (task_) clustyps_taskclear(task_);
  }

 private:
  static constexpr int32_t kAnchors = 3;
  static constexpr uint32_t kSlice = 4096;
  static constexpr size_t kResultsMax = 64;
  static constexpr int64_t kBaseLow = -16384, kBaseHigh = 0x10000000;

  // A pair's count; the elements that support it are listed again only for the pairs kept.
  struct result {
    int64_t start = 0, base = 0;
    uint32_t clustersize = 0, count = 0;
    bool operator==(const result&) const = default;
  };
  struct pairkey {
    int64_t start = 0, base = 0;
    bool operator==(const pairkey&) const = default;
  };
  struct pairhash {
    size_t operator()(const pairkey& k) const {
      return size_t(uint64_t(k.start) * 0x9E3779B97F4A7C15ull ^
                    uint64_t(k.base) * 0xC2B2AE3D27D4EB4Full);
    }
  };

  clustyps_calcdata& calc() { return m_.calcdata(); }

  void startsize(uint32_t cs) {
    cs_ = std::max<uint32_t>(cs, 1);
    anchor_ = 0;
    cursor_ = 0;
    listed_ = false;
    seen_.clear();
  }

  // The search over every size tried so far, at once.
  void searchall() {
    results_.clear();
    for (uint32_t cs : used_) {
      startsize(cs);
      for (uint32_t units = 0; walk(units, UINT32_MAX);) {
      }
    }
  }

  // The pairs kept: the 64 of the highest counts (the sort decides among equal counts).
  std::vector<result> best() const {
    std::vector<int32_t> order(results_.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = int32_t(i);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return results_[size_t(a)].count > results_[size_t(b)].count;
    });
    if (order.size() > kResultsMax) order.resize(kResultsMax);
    std::vector<result> kept;
    for (int32_t r : order) kept.push_back(results_[size_t(r)]);
    return kept;
  }

  // One slice of the present block size's search (at most budget blocks tried); true while
  // blocks are left.
  bool walk(uint32_t& units, uint32_t budget) {
    const std::vector<int32_t>& pos = m_.dirposindex;
    // Fewer than two elements never make a pair's count.
    const int32_t anchors =
        table_->elements.size() < 2 ? 0 : std::min<int32_t>(int32_t(direls_.size()), kAnchors);
    if (anchor_ < anchors && !pairsready(units)) return true;
    uint32_t n = 0;
    while (anchor_ < anchors && n < budget) {
      if (cursor_ == 0 && !listed_) pickcandidates();
      const size_t count = plain_ ? pos.size() : candidates_.size();
      if (cursor_ >= count) {
        anchor_++;
        cursor_ = 0;
        listed_ = false;
        continue;
      }
      const size_t place = plain_ ? cursor_ : size_t(candidates_[cursor_]);
      cursor_++;
      if (place >= pos.size()) continue;
      const extfsscan_dirblk& d = m_.dirs[size_t(pos[place])];
      n++;
      const clustyp_entry& a = table_->elements[size_t(direls_[size_t(anchor_)])];
      const i128 S = i128(d.position) - i128(a.cluster) * cs_;
      const i128 N = i128(d.dot) - a.sizeword;
      if (S < calc().lowbound || S >= calc().highbound || N < kBaseLow || N >= kBaseHigh) continue;
      // A second directory of the table must agree before all are counted.
      if (direls_.size() >= 2) {
        const clustyp_entry& b =
            table_->elements[size_t(direls_[anchor_ == 0 ? 1 : 0])];
        if (!dirat(int64_t(S), int64_t(N), b)) continue;
      }
      if (!seen_.insert({int64_t(S), int64_t(N)}).second) continue;
      evaluate(int64_t(S), int64_t(N));
    }
    units = n / 8 + 1;
    return anchor_ < anchors;
  }

  // Whether the table's search can be stored and taken again: it has a first directory and
  // can count a pair.
  bool searchable() const { return !direls_.empty() && table_->elements.size() >= 2; }

  std::array<size_t, 3> datacount() const {
    return {m_.dirposindex.size(), m_.itables.size(), m_.extents.size()};
  }

  // The first directory's block (times the block size) and slot: what a stored pair is moved by.
  std::pair<int64_t, int64_t> origin(uint32_t cs) const {
    const clustyp_entry& a = table_->elements[size_t(direls_[0])];
    return {int64_t(a.cluster) * int64_t(std::max<uint32_t>(cs, 1)), int64_t(a.sizeword)};
  }

  // The shape of the table: its elements' distances from its first directory, the block sizes,
  // and per size the bounds a pair is held to, moved likewise and clipped to where the
  // directory blocks let the anchors' pairs lie (so tables far apart on a device still meet).
  std::vector<int64_t> shapekey(const extfs_dirpairs& p) const {
    const clustyp_array& els = table_->elements;
    const clustyp_entry& a0 = els[size_t(direls_[0])];
    std::vector<int64_t> k;
    k.reserve(els.size() * 3 + plan_.size() * 9 + 2);
    k.push_back(int64_t(els.size()));
    for (const clustyp_entry& e : els) {
      k.push_back(e.kind);
      k.push_back(int64_t(e.cluster) - int64_t(a0.cluster));
      k.push_back(e.kind == kExtElemDir ? int64_t(e.sizeword) - int64_t(a0.sizeword)
                                        : int64_t(e.sizeword));
    }
    k.push_back(int64_t(plan_.size()));
    const int32_t anchors = std::min<int32_t>(int32_t(direls_.size()), kAnchors);
    auto clip = [&](i128 v, i128 lo, i128 hi) {
      v = std::clamp(v, lo, hi + 1);
      k.push_back(int64_t(uint64_t(v >> 64)));
      k.push_back(int64_t(uint64_t(v)));
    };
    for (uint32_t c : plan_) {
      const i128 cs = std::max<uint32_t>(c, 1);
      i128 xlo = 0, xhi = 0, ylo = 0, yhi = 0;  // the anchors' distances from the first
      for (int32_t j = 0; j < anchors; j++) {
        const clustyp_entry& a = els[size_t(direls_[size_t(j)])];
        const i128 dx = (i128(a.cluster) - a0.cluster) * cs, dy = i128(a.sizeword) - a0.sizeword;
        xlo = std::min(xlo, dx);
        xhi = std::max(xhi, dx);
        ylo = std::min(ylo, dy);
        yhi = std::max(yhi, dy);
      }
      k.push_back(int64_t(c));
      const i128 x0 = i128(a0.cluster) * cs, y0 = a0.sizeword;
      clip(i128(m_.calcdata().lowbound) + x0, i128(p.lowpos) - xhi, i128(p.highpos) - xlo);
      clip(i128(m_.calcdata().highbound) + x0, i128(p.lowpos) - xhi, i128(p.highpos) - xlo);
      clip(i128(kBaseLow) + y0, i128(p.lowdot) - yhi, i128(p.highdot) - ylo);
      clip(i128(kBaseHigh) + y0, i128(p.lowdot) - yhi, i128(p.highdot) - ylo);
    }
    return k;
  }

  // Whether the module's directory pairs are built for its present blocks and tables (one slice
  // of their building otherwise).
  bool pairsready(uint32_t& units) {
    if (!m_.pairdirs || direls_.size() < 2) return true;
    std::unique_ptr<extfs_dirpairs>& p = m_.dirpairs;
    if (!p || p->dirs != m_.dirposindex.size() || p->tables != m_.itables.size() ||
        p->extents != m_.extents.size()) {
      p = std::make_unique<extfs_dirpairs>();
      p->dirs = m_.dirposindex.size();
      p->tables = m_.itables.size();
      p->extents = m_.extents.size();
    }
    return p->ready || p->step(m_, units);
  }

  // The directory blocks the present anchor is tried at: the pairs' list for its difference, or
  // (without one) every block.
  void pickcandidates() {
    listed_ = true;
    plain_ = true;
    candidates_.clear();
    const extfs_dirpairs* p = m_.dirpairs.get();
    if (!m_.pairdirs || !p || !p->ready || p->dirs != m_.dirposindex.size() ||
        p->tables != m_.itables.size() || p->extents != m_.extents.size() || direls_.size() < 2)
      return;
    const clustyp_entry& a = table_->elements[size_t(direls_[size_t(anchor_)])];
    const clustyp_entry& b = table_->elements[size_t(direls_[anchor_ == 0 ? 1 : 0])];
    const extfs_dirpairs::key k{int64_t(b.sizeword) - int64_t(a.sizeword),
                                (int64_t(b.cluster) - int64_t(a.cluster)) * int64_t(cs_)};
    if ((k.dn < 0 ? -k.dn : k.dn) > p->width || !p->wanted.count(k)) return;
    plain_ = false;
    const auto it = p->lists.find(k);
    if (it != p->lists.end()) candidates_ = it->second;
  }

  // The module's pairs when they are built for its present blocks and tables.
  extfs_dirpairs* pairs() const {
    extfs_dirpairs* p = m_.dirpairs.get();
    return m_.pairdirs && p && p->sorted && p->dirs == m_.dirposindex.size() &&
                   p->tables == m_.itables.size() && p->extents == m_.extents.size()
               ? p
               : nullptr;
  }

  // A directory block at the element's place with its "." inode.
  bool dirat(int64_t S, int64_t N, const clustyp_entry& e) const {
    const i128 p = i128(S) + i128(e.cluster) * cs_;
    if (p < 0 || p > INT64_MAX) return false;
    if (const extfs_dirpairs* x = pairs()) {
      const auto it = x->dotat.find(int64_t(p));
      return it != x->dotat.end() && i128(it->second) == i128(N) + e.sizeword;
    }
    const int32_t k = m_.getdirinsindx(int64_t(p));
    if (k >= int32_t(m_.dirposindex.size())) return false;
    const extfsscan_dirblk& d = m_.dirs[size_t(m_.dirposindex[size_t(k)])];
    return d.position == int64_t(p) && i128(d.dot) == i128(N) + e.sizeword;
  }

  bool extentat(int64_t S, const clustyp_entry& e) const {
    const i128 p = i128(S) + i128(e.cluster) * cs_;
    if (p < 0 || p > INT64_MAX) return false;
    if (const extfs_dirpairs* x = pairs()) {
      const auto it = x->depthat.find(int64_t(p));
      return it != x->depthat.end() && it->second == e.sizeword;
    }
    const int32_t k = m_.getextentblockinsindx(int64_t(p));
    return k < int32_t(m_.extents.size()) && m_.extents[size_t(k)].position == int64_t(p) &&
           m_.extents[size_t(k)].depth == e.sizeword;
  }

  bool supports(int64_t S, int64_t N, int32_t i) const {
    const clustyp_entry& e = table_->elements[size_t(i)];
    return e.kind == kExtElemDir ? dirat(S, N, e) : extentat(S, e);
  }

  void evaluate(int64_t S, int64_t N) {
    result x;
    x.start = S;
    x.base = N;
    x.clustersize = cs_;
    for (int32_t i = 0; i < int32_t(table_->elements.size()); i++) x.count += supports(S, N, i);
    if (x.count >= 2) results_.push_back(x);
  }

  textfsscan_module& m_;
  int32_t block_, group_;
  const extfsscan_itable* table_ = nullptr;
  std::vector<int32_t> direls_;
  uint32_t cs_ = 1;
  int32_t anchor_ = 0;
  size_t cursor_ = 0;
  // The present anchor's candidate blocks (places in the position index) when the directory
  // pairs give them; plain_: every block is tried.
  bool listed_ = false, plain_ = true;
  std::vector<int32_t> candidates_;
  std::unordered_set<pairkey, pairhash> seen_;
  std::vector<result> results_;
  std::unique_ptr<blocktask> task_;
  // The sizes planned and those tried so far (offplan_: they differ), the sizes whose search
  // ended, the found blocks' counts when the task began, and the stored search taken (hit_).
  std::vector<uint32_t> plan_, used_;
  bool offplan_ = false, hit_ = false;
  size_t sizesdone_ = 0;
  std::array<size_t, 3> datacount_{};
  std::vector<extfs_dirpairs::shapepair> stored_;
};

std::unique_ptr<fsscan_blocktask> textfsscan_module::newblocktask(int32_t block, int32_t group,
                                                                  uint32_t clustersize) {
  if (group >= 0 && group < statistics.gblkcount && group < int32_t(statistics.gblks.size()))
    block = int32_t(statistics.gblks[size_t(group)].firstblock);
  if (block < 0 || block >= int32_t(itables.size()) || clustersize == 0) return nullptr;
  return std::make_unique<extfs_blocktask>(*this, block, group, clustersize);
}

// ---- Log keys ----

namespace {

// The 17 values of a candidate (the compatible layout writes the first 16).
void putvol(const extfsscan_volinfo& v, int64_t* x) {
  const extfsscan_sbinfo& k = v.key;
  const int64_t w[kLogValuesMax] = {k.volstart,     int64_t(k.blockcount), k.blocksize,
                                    k.blockspergroup, k.inodespergroup,    int32_t(k.inodecount),
                                    k.inodesize,    k.is64,                k.descsize,
                                    k.uuidcrc16,    int64_t(k.gdtblock),   k.incompat,
                                    k.rocompat,     k.flexgroups,          k.firstmetabg,
                                    k.uuidcrc32c,   v.sbcount};
  std::copy(std::begin(w), std::end(w), x);
}

void getvol(const int64_t* x, int32_t n, extfsscan_volinfo& v) {
  extfsscan_sbinfo& k = v.key;
  k.volstart = x[0];
  k.blockcount = uint64_t(x[1]);
  k.blocksize = uint32_t(x[2]);
  k.blockspergroup = uint32_t(x[3]);
  k.inodespergroup = uint32_t(x[4]);
  k.inodecount = uint32_t(x[5]);
  k.inodesize = uint32_t(x[6]);
  k.is64 = uint32_t(x[7]);
  k.descsize = uint32_t(x[8]);
  k.uuidcrc16 = uint32_t(x[9]);
  k.gdtblock = uint64_t(x[10]);
  k.incompat = uint32_t(x[11]);
  k.rocompat = uint32_t(x[12]);
  k.flexgroups = uint32_t(x[13]);
  k.firstmetabg = uint32_t(x[14]);
  k.uuidcrc32c = n > 15 ? uint32_t(x[15]) : 0;
  if (n > 16) v.sbcount = int32_t(x[16]);
}

// Values separated by ':' in the old decimal or "0x" form, at most max; the count read.
int32_t oldvalues(const char* p, int64_t* out, int32_t max) {
  int32_t n = 0;
  while (n < max) {
    bool ok = false;
    const int64_t v = getint64old(p, ok);
    if (!ok) break;
    out[n++] = v;
    if (*p != ':') break;
    p++;
  }
  return n;
}

constexpr int64_t kTablesMax = int64_t(1) << 24;

}  // namespace

bool textfsscan_module::storekeys(logwriter& w) {
  const int64_t nv = int64_t(vols_.size());
  const log_getter getv = [this](int64_t i, int32_t, int64_t* x) {
    putvol(vols_[size_t(i)], x);
    return int64_t(0);
  };
  if (devscan_logcompat2) {
    char line[64];
    FmtArgs a;
    a.I(nv);
    FormatStr8(line, u"volsnum=%I", &a, 63);
    if (!w.writeline(line, -1) || !log_storevalues(w, nullptr, nullptr, u"vol_%l=", nv, false, 16, getv))
      return false;
    for (int64_t i = 0; i < nv; i++) {
      FmtArgs b;
      b.l(int32_t(i)).l(vols_[size_t(i)].sbcount);
      FormatStr8(line, u"vol_%l_n=%l", &b, 63);
      if (!w.writeline(line, -1)) return false;
    }
  } else if (!log_storevalues(w, u"vols=", nullptr, nullptr, nv, false, 17, getv)) {
    return false;
  }
  if (!log_storevalues(w, u"sblks=", nullptr, u"!", int64_t(sblocks.size()), false, 2,
                       [this](int64_t i, int32_t, int64_t* x) {
                         x[0] = sblocks[size_t(i)].position;
                         x[1] = sblocks[size_t(i)].record;
                         return int64_t(0);
                       }))
    return false;
  if (!log_storevalues(w, u"dirs=", nullptr, u"!", int64_t(dirs.size()), false, 6,
                       [this](int64_t i, int32_t, int64_t* x) {
                         const extfsscan_dirblk& d = dirs[size_t(i)];
                         x[0] = d.position;
                         x[1] = int32_t(d.dot);
                         x[2] = int32_t(d.dotdot);
                         x[3] = int32_t(d.value1);
                         x[4] = int32_t(d.value2);
                         x[5] = (d.valid ? 1 : 0) | (d.flag ? 2 : 0);
                         return int64_t(0);
                       }))
    return false;
  // Extent nodes: "extntblks="count;0xpos:depth,...", continued after 80 characters.
  std::string line = "extntblks=\"" + std::to_string(extents.size()) + ";";
  for (const extfsscan_extentblk& e : extents) {
    char item[48];
    FmtArgs a;
    a.I(e.position).l(e.depth);
    FormatStr8(item, u"0x%Ix:%l,", &a, 47);
    line += item;
    if (line.size() >= size_t(kLogLineBreak)) {
      line += '\\';
      if (!w.writeline(line.data(), int32_t(line.size()))) return false;
      line.clear();
    }
  }
  line += '"';
  if (!w.writeline(line.data(), int32_t(line.size()))) return false;
  for (size_t i = 0; i < itables.size(); i++) {
    const extfsscan_itable& t = itables[i];
    char text[160];
    FmtArgs a;
    a.l(int32_t(i)).I(t.position).l(t.slots).l(t.inodesize).l(uint32_t(t.best) | uint32_t(t.second) << 8).I(t.highblock);
    FormatStr8(text, u"itable_%l=\"0x%Ix:%l:%l:0x%lx:%I\"", &a, 159);
    if (!w.writeline(text, -1)) return false;
    FmtArgs b;
    b.l(int32_t(i));
    FormatStr8(text, u"itable_%l_i=", &b, 159);
    if (!devscan_storeclustyps(w, text, t.elements)) return false;
  }
  return true;
}

bool textfsscan_module::loadkey(TTextFileEx* reader, char* line) {
  int64_t num = 0;
  const char* rest = nullptr;
  if (std::strncmp(line, "vols=", 5) == 0) {
    const char* text = line + 5;
    const int64_t n = log_getvaluesnum(text, 0);
    CriticalSectionLock guard(ctx->lock);
    vols_.clear();
    if (n < 0 || n > kExtScanVolsMax) return true;
    vols_.reserve(size_t(n));
    log_loadvalues(reader, line, text, [&](const int64_t* x, int64_t i) {
      if (i < 0 || i >= n || i >= kExtScanVolsMax) return false;
      if (size_t(i) >= vols_.size()) vols_.resize(size_t(i) + 1);
      getvol(x, 17, vols_[size_t(i)]);
      return true;
    }, 17, 0, 0);
    return true;
  }
  if (std::strncmp(line, "sblks=", 6) == 0) {
    const char* text = line + 6;
    const int64_t n = log_getvaluesnum(text, '!');
    sblocks.clear();
    if (n < 0) return true;
    sblocks.reserve(size_t(std::min<int64_t>(n, kLogCountMax)));
    log_loadvalues(reader, line, text, [&](const int64_t* x, int64_t) {
      sblocks.push_back({x[0], int32_t(std::clamp<int64_t>(x[1], -1, kExtScanVolsMax))});
      return true;
    }, 2, 0, '!');
    return true;
  }
  if (std::strncmp(line, "dirs=", 5) == 0) {
    const char* text = line + 5;
    const int64_t n = log_getvaluesnum(text, '!');
    dirs.clear();
    if (n < 0) return true;
    dirs.reserve(size_t(std::min<int64_t>(n, kLogCountMax)));
    log_loadvalues(reader, line, text, [&](const int64_t* x, int64_t) {
      extfsscan_dirblk d;
      d.position = x[0];
      d.dot = uint32_t(x[1]);
      d.dotdot = uint32_t(x[2]);
      d.value1 = uint32_t(x[3]);
      d.value2 = uint32_t(x[4]);
      d.valid = (x[5] & 1) ? 1 : 0;
      d.flag = (x[5] & 2) ? 1 : 0;
      dirs.push_back(d);
      return true;
    }, 6, 0, '!');
    return true;
  }
  if (std::strncmp(line, "extntblks=\"", 11) == 0) {
    const char* p = line + 11;
    bool ok = false;
    const int64_t n = getint64old(p, ok);
    extents.clear();
    if (!ok || *p != ';' || n <= 0) return true;
    p++;
    const int64_t cap = std::min<int64_t>(n, kLogCountMax);
    while (int64_t(extents.size()) < cap) {
      if (*p == '\\') {
        if (!reader || !reader->loadgetnextstr(line)) break;
        p = line;
        continue;
      }
      const int64_t pos = getint64old(p, ok);
      if (!ok || *p != ':') break;
      p++;
      const int64_t depth = getint64old(p, ok);
      if (!ok || *p != ',') break;
      p++;
      extents.push_back({pos, uint16_t(std::clamp<int64_t>(depth, 0, 0xFFFF))});
    }
    return true;
  }
  if (fsscan_keynumber(line, "itable_", "_i=", num, rest)) {
    if (num < int64_t(itables.size())) {
      extfsscan_itable& t = itables[size_t(num)];
      clustyp_array a;
      char key[40];
      FmtArgs f;
      f.l(int32_t(num));
      FormatStr8(key, u"itable_%l_i=", &f, 39);
      devscan_loadclustyps(ctx, key, line, a);
      uint32_t dups = 0;
      for (int32_t i = 0; i < int32_t(a.size()); i++)
        if (clustyps_clustisdup(a, i)) dups++;
      t.dups = uint16_t(std::min<uint32_t>(dups, 65535));
      t.elements = std::move(a);
    }
    return true;
  }
  if (fsscan_keynumber(line, "itable_", "=\"", num, rest)) {
    int64_t x[5] = {};
    if (num >= kTablesMax || oldvalues(rest, x, 5) != 5 || x[2] <= 0 || x[2] > 65535) return true;
    if (num >= int64_t(itables.size())) itables.resize(size_t(num) + 1);
    extfsscan_itable& t = itables[size_t(num)];
    t.position = x[0];
    t.slots = uint32_t(std::clamp<int64_t>(x[1], 0, UINT32_MAX));
    t.inodesize = uint16_t(x[2]);
    t.phase = uint16_t(((x[0] % x[2]) + x[2]) % x[2]);
    t.best = uint8_t(x[3] & 0xFF);
    t.second = uint8_t((x[3] >> 8) & 0xFF);
    t.highblock = uint64_t(x[4]) >= (uint64_t(1) << 48) ? 0 : uint64_t(x[4]);
    return true;
  }
  if (fsscan_keynumber(line, "vol_", "_n=", num, rest)) {
    bool ok = false;
    const int64_t n = getint64old(rest, ok);
    CriticalSectionLock guard(ctx->lock);
    if (ok && num < kExtScanVolsMax) {
      if (num >= int64_t(vols_.size())) vols_.resize(size_t(num) + 1);
      vols_[size_t(num)].sbcount = int32_t(n);
    }
    return true;
  }
  if (fsscan_keynumber(line, "vol_", "=", num, rest)) {
    int64_t x[16] = {};
    const int32_t n = oldvalues(rest, x, 16);
    CriticalSectionLock guard(ctx->lock);
    if ((n == 15 || n == 16) && num < kExtScanVolsMax) {
      if (num >= int64_t(vols_.size())) vols_.resize(size_t(num) + 1);
      getvol(x, n, vols_[size_t(num)]);
    }
    return true;
  }
  return std::strncmp(line, "volsnum=", 8) == 0;
}

void textfsscan_module::loaded() {
  // The indexes the log does not hold.
  if (ctx->progress) PopStatusStr(ctx->progress, TextArg::id(kStrLoading), nullptr, 0);
  dirpairs.reset();
  dirposindex.resize(dirs.size());
  for (size_t i = 0; i < dirs.size(); i++) dirposindex[i] = int32_t(i);
  std::stable_sort(dirposindex.begin(), dirposindex.end(), [this](int32_t a, int32_t b) {
    return dirs[size_t(a)].position < dirs[size_t(b)].position;
  });
  dirinoindex = dirposindex;
  dirinosorted_ = 0;
  buckets.clear();
  for (const extfsscan_dirblk& d : dirs) {
    if (d.dot >= kExtScanBucketLimit) continue;
    const size_t b = d.dot / kExtScanBucketInodes;
    if (b >= buckets.size()) buckets.resize(b + 1);
    extfsscan_bucket& e = buckets[b];
    if (e.low == 0 && e.high == 0) {
      e.low = e.high = d.position;
    } else {
      e.low = std::min(e.low, d.position);
      e.high = std::max(e.high, d.position);
    }
  }
  std::sort(extents.begin(), extents.end(), [](const extfsscan_extentblk& a,
                                               const extfsscan_extentblk& b) {
    return a.position < b.position;
  });
  std::sort(sblocks.begin(), sblocks.end(), [](const extfsscan_sbpos& a, const extfsscan_sbpos& b) {
    return a.position < b.position;
  });
  // A table number the log skipped stays an empty entry (the statistics count tables by number);
  // it is in no index.
  itableindex.clear();
  itablemem_ = 0;
  for (size_t i = 0; i < itables.size(); i++) {
    if (itables[i].inodesize == 0) continue;
    itableindex.insert(itableindex.begin() + getitableinsindx(itables[i].inodesize, itables[i].phase,
                                                             itables[i].position, itables[i].slots),
                       int32_t(i));
    itablemem_ += clustyps_memallocated(int64_t(itables[i].elements.size()));
  }
  {
    CriticalSectionLock guard(ctx->lock);
    volindex.clear();
    for (size_t i = 0; i < vols_.size(); i++) {
      vols_[i].changed = 1;
      if (vols_[i].quality == 0 && vols_[i].confirm == 0) vols_[i].quality = kPermilleUnknown;
      volindex.insert(volindex.begin() + getvolinsindx(vols_[i].key), int32_t(i));
    }
  }
  sbcount = int32_t(std::min<size_t>(sblocks.size(), INT32_MAX));
  itablecount = int32_t(std::min<size_t>(itables.size(), INT32_MAX));
  dircount = int32_t(std::min<size_t>(dirs.size(), INT32_MAX));
  if (ctx->progress) ForcePopStatusStr(ctx->progress, TextArg(u""), nullptr, -1);
}

int64_t textfsscan_module::keyselementsnum() {
  int64_t n = int64_t(vols_.size()) + int64_t(sblocks.size()) + int64_t(dirs.size()) +
              int64_t(extents.size());
  for (const extfsscan_itable& t : itables) n += int64_t(t.elements.size()) + 1;
  return n;
}

}  // namespace vorn
