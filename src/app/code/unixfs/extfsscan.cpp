// The ext module of the device scan: superblocks, directory blocks, extent nodes and inode
// tables found in the scanned blocks, and the candidate volumes they make.
#include "unixfs/extfsscan.h"
#include "unixfs/extfsscan_calc.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
#include "scan/devscan_pool.h"
#include "scan/scancfg.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsdrv_runs.h"
#include "unixfs/extfsdrv_tests.h"
#include "volumes/volhost.h"
#include "volumes/volpartinfo.h"

namespace vorn {

namespace {

// Collects ext structures while a device is scanned and turns them into candidate volumes. detect
// gets a scanned buffer and feeds the searches: runs of inodes become tables holding the blocks
// they point to, directory blocks and extent nodes are filed by position, and superblocks are
// reduced to a key and merged into vols_. The statistics take the tables as their blocks, and a
// start they find returns through exportvolstart. Volumes, directories and tables are known by
// record number, with separate sorted indexes; vols_ and volindex change under ctx->lock. After
// loading a log, loaded must rebuild the indexes.
constexpr char kSection[] = "[extfsscan]";
constexpr uint16_t kStrReadingItable = 1955, kStrLoading = 1909;
constexpr uint32_t kSbNeed = 373;        // bytes of a superblock the key reads
constexpr uint32_t kSlot = 128;          // the inode-table search looks at 128-byte slots
// A buffer shorter than 33 * 128 = 4224 bytes is not searched for inode tables.
constexpr uint32_t kItableMinSlots = 33;
constexpr uint32_t kItableReadFlags = 0x60C4;
constexpr uint32_t kRefillBytes = 256 * 1024;
// The ends of the eight block-size classes, 1024 << 0 to 1024 << 7; a file whose bytes per block
// fall outside them casts no vote.
constexpr uint32_t kVoteMin = 1024, kVoteMax = 131072;

using i128 = __int128;

bool nearkey(const extfsscan_sbinfo& a, const extfsscan_sbinfo& b) {
  // These are the leading fields of extfsscan_volcompare, so near keys stand side by side in
  // volindex and one binary search finds the whole group.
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
  // Compared as signed, so that the probe key of exportvolstart, with INT64_MIN as its count,
  // comes before the records it looks for.
  if (int c = cmp(int64_t(a.blockcount), int64_t(b.blockcount))) return c;
  // The tie-breakers, widened to 64 bits so that one loop serves them all. wa and wb must list the
  // same fields in the same order.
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

// Gives the number of block groups when there are one or two, where three superblock copies cannot
// be expected, and 0 for more groups or an unusable key. With 4096-byte blocks and 32768 blocks
// per group, 40000 blocks give (40000 + 32767) / 32768 = 2, while 100000 blocks give 4 and so 0.
uint32_t extfsscan_fewsbcopies(const extfsscan_sbinfo& k) {
  // A group's block bitmap is one block, so a group holds at most 8 blocks per byte of a block.
  const uint64_t bpg = k.blockspergroup;
  if (k.blocksize < 1024 || bpg == 0 || bpg > uint64_t(k.blocksize) * 8) return 0;
  // With 1 KB blocks the first group begins at block 1, as block 0 lies before the superblock.
  const uint64_t first = k.blocksize == 1024 ? 1 : 0;
  // A record made from a start has block count 0 and ends here. The upper limit keeps the sum
  // below from wrapping.
  if (k.blockcount <= first || k.blockcount > uint64_t(INT64_MAX)) return 0;
  const uint64_t groups = (k.blockcount - first + bpg - 1) / bpg;
  return groups <= 2 ? uint32_t(groups) : 0;
}

// One pass keeps a leader b and a runner-up s. The results are class + 1, with 0 for none: 30
// votes for class 0 and 100 for class 2 give best 3 (4096 bytes) and second 1 (1024 bytes). On
// equal votes the lower class stays the leader.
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
    // A class with no more than a twentieth of the leader's votes counts as noise. The next test
    // is its mirror: a class with over twenty times the leader's votes takes over and leaves no
    // runner-up.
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
  // sizeof less one leaves out the terminating zero, so text after the section name does not
  // matter.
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
  // The counters are loaded instead of asking the vectors for their sizes, so building the line
  // does not touch a vector that may be growing.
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
    // Column 8 tells whether superblocks back the volume: "B-" for none, "B+" for some, and
    // "B(3)+" with their number when ctx->extended is set.
    if (int32_t(p[2]) > 0 && ctx->extended) {
      a.l(p[2]);
      return FormatStrW(buf, u"B(%l)+ ", &a, cap);
    }
    return FormatStrW(buf, int32_t(p[2]) > 0 ? u"B+ " : u"B- ", &none, cap);
  }
  if (column == 9) {
    int n;
    // Block sizes of whole kilobytes are shortened: 4096 with 256-byte inodes reads "4K:256".
    if (p[0] % 1024 == 0) {
      a.l(p[0] / 1024).l(p[1]);
      n = FormatStrW(buf, u"%lK:%l", &a, cap);
    } else {
      a.l(p[0]).l(p[1]);
      n = FormatStrW(buf, u"%l:%l", &a, cap);
    }
    if (vhost().expertmode() && n < cap) {
      FmtArgs b;
      // The confirming start is held as its number plus one, so 6 reads ":#5" and 0 leaves a bare
      // ":#".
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
  // Only the fields nearkey compares are filled in, since the record's number is all the label
  // needs: record 5 reads "extfs 5".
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
    // Numeric values of a table row: highest block, number of elements, length in bytes and inode
    // size. Other columns, and rows that are no table, go to the base class.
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
    // Classes are kept as 1 to 8, so best 3 with second 1 prints "4096,1024". Without a best class
    // the cell stays empty.
    if (t.best == 0 || t.best > 8) return 0;
    FmtArgs a;
    a.l(1024u << (t.best - 1));
    if (t.second == 0 || t.second > 8) return FormatStrW(buf, u"%l", &a, cap);
    a.l(1024u << (t.second - 1));
    return FormatStrW(buf, u"%l,%l", &a, cap);
  }
  if (table && column == 4) {
    // Shows the support count of one start in the block group of this table. A negative startindex
    // means the first start, one past the end gives an empty cell, and a table without a group
    // falls through to the base class.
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
  // A lower bound: the result is the entry with this position if there is one, and otherwise the
  // place to insert it. The other searches here work the same way, so callers must still compare
  // the entry they get.
  return int32_t(std::lower_bound(sblocks.begin(), sblocks.end(), pos,
                                  [](const extfsscan_sbpos& e, int64_t p) {
                                    return e.position < p;
                                  }) -
                 sblocks.begin());
}

// volindex holds record numbers in the order of extfsscan_volcompare. A key changed in place would
// break that order, so the record has to leave the index first, as in addsbinfo.
int32_t textfsscan_module::getvolinsindx(const extfsscan_sbinfo& key) const {
  return int32_t(std::lower_bound(volindex.begin(), volindex.end(), key,
                                  [this](int32_t r, const extfsscan_sbinfo& k) {
                                    return extfsscan_volcompare(vols_[size_t(r)].key, k) < 0;
                                  }) -
                 volindex.begin());
}

int32_t textfsscan_module::getdirinsindx(int64_t pos) const {
  return int32_t(std::lower_bound(dirposindex.begin(), dirposindex.end(), pos,
                                  [this](int32_t r, int64_t p) {
                                    return dirs[size_t(r)].position < p;
                                  }) -
                 dirposindex.begin());
}

// Entries below dirinosorted_ are in order by inode number and then position; those after it are
// new and unsorted. Only the new tail is sorted and then merged in. Although const, a call after
// new blocks arrived reorders the vector.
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
  // The comparison uses dot and pos directly; the 0 is only there because lower_bound wants a
  // value.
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
                                    // Ordered by inode size, phase, position and slots. Tables of
                                    // equal size and phase lie on one grid of slots, so the
                                    // neighbours in this order are the ones that can overlap slot
                                    // for slot.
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
  // The grade goes into the place for the superblock's role, primary or copy, and the other place
  // gets kTestNone.
  extfs_setinitparams(sb, volstart, other, primary ? grade : kTestNone,
                      primary ? kTestNone : grade, p);
  extfsscan_sbinfo key;
  // This is the computed start of the volume, not the place where the superblock was found, so
  // copies found at different positions can meet in one key.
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

// Files a superblock once per position and ties it to a candidate. record becomes the candidate's
// number, or -1 when the position was known already or no more candidates fit. isnew is set only
// when a record was added.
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
    // Near keys are neighbours in the sorted index, so the entry at the insertion point and the
    // one before it are enough to tell whether a near record exists.
    if (j < int32_t(volindex.size()) && nearkey(vols_[size_t(volindex[size_t(j)])].key, key))
      matched = volindex[size_t(j)];
    else if (j > 0 && nearkey(vols_[size_t(volindex[size_t(j - 1)])].key, key))
      matched = volindex[size_t(j - 1)];
    // A start is matched by position, block size and inode size alone, so what confirmed the near
    // record holds for a new record beside it too.
    const uint32_t confirm = matched >= 0 ? vols_[size_t(matched)].confirm : 0;
    // A near record is reused when no superblock has filled it yet or when the whole key is equal.
    // If the keys differ elsewhere, the superblock describes another variant and gets its own
    // record.
    if (matched >= 0 &&
        (vols_[size_t(matched)].sbcount == 0 || vols_[size_t(matched)].key == key)) {
      extfsscan_volinfo& v = vols_[size_t(matched)];
      if (v.sbcount == 0) {
        // A record a start made takes the superblock's key, and its place in the order.
        const auto at = std::find(volindex.begin(), volindex.end(), matched);
        // The order matters: take the record out, change its key, then search for its new place.
        // The search would go wrong with a changed key still standing at the old place.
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
  // The position is noted even when record is -1, so the same superblock is not tried again. k is
  // still right, as sblocks was not touched since the search.
  sblocks.insert(sblocks.begin() + k, extfsscan_sbpos{pos, record});
  sbcount = int32_t(std::min<size_t>(sblocks.size(), INT32_MAX));
}

int32_t textfsscan_module::insvolinfoat(int32_t j, const extfsscan_sbinfo& key) {
  // addsbinfo calls this with the lock already held, so the lock must let the same thread enter
  // twice.
  CriticalSectionLock guard(ctx->lock);
  if (vols_.size() >= size_t(kExtScanVolsMax)) return -1;
  // Records are appended, so the numbers held in sblocks and volindex stay right; only the index
  // gets an insert in the middle.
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
  // Read as signed, so 0 and numbers from 2^31 up are both refused.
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
  // Appended without a search: dirinodeindex sorts the new tail when the order is asked for.
  dirinoindex.push_back(num);
  // A bucket spans kExtScanBucketInodes inode numbers and keeps the lowest and highest position of
  // their directory blocks. The limit bounds how far one large inode number can stretch the
  // vector.
  if (dot < kExtScanBucketLimit) {
    const size_t b = dot / kExtScanBucketInodes;
    if (b >= buckets.size()) buckets.resize(b + 1);
    extfsscan_bucket& e = buckets[b];
    // Both ends at 0 mark a bucket that holds nothing yet.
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
  // The size covers the 12-byte header and the first 12-byte entry, the only one looked at below.
  if (node.size() < 2 + 24 || bytes::le16(node, kExtEhMagic) != kExtExtentMagic) return;
  const uint32_t entries = bytes::le16(node, kExtEhEntries);
  const uint32_t max = bytes::le16(node, kExtEhMax);
  const uint32_t depth = bytes::le16(node, kExtEhDepth);
  if (entries == 0 || entries > max || depth > kExtMaxDepth) return;
  // A node fills a block, so its header and max entries, rounded up to 16 bytes, must make a power
  // of two. A max of 340 gives 12 + 4080 = 4092, rounded to 4096; a max of 300 gives 3616 and is
  // refused.
  const uint32_t span = (12 + 12 * max + 15) / 16 * 16;
  if (!bytes::ispow2(span)) return;
  // The first entry must start at logical block 0, so just the leftmost nodes of a file's tree are
  // kept.
  if (bytes::le32(node, 12 + kExtEiBlock) != 0) return;
  uint64_t lo, hi;
  // The two kinds of entry store the block differently: an index entry has the low 32 bits before
  // the high 16, a leaf extent the high 16 before the low 32.
  if (depth > 0) {
    lo = bytes::le32(node, 12 + kExtEiLeafLo);
    hi = bytes::le16(node, 12 + kExtEiLeafHi);
  } else {
    hi = bytes::le16(node, 12 + kExtEeStartHi);
    lo = bytes::le32(node, 12 + kExtEeStartLo);
  }
  // Blocks 0 and 1 belong to the head of the volume and cannot be a child node or file data.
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
  // State of the current run: first is its first accepted slot, even and odd count accepted inodes
  // by slot parity, good counts those accepted while no bad slot had been seen, and miss counts
  // rejected slots since the last accepted one.
  uint32_t runstart = 0, first = 0, even = 0, odd = 0, good = 0, miss = 0;
  bool badseen = false;
  std::span<const uint8_t> ref;
  // The reference inode is cleared too; otherwise the next run would be judged against an inode of
  // the one just given up.
  auto restart = [&](uint32_t next) {
    runstart = next;
    even = odd = good = miss = 0;
    badseen = false;
    ref = {};
  };
  auto type = [&](uint32_t i) { return uint32_t(bytes::le16(slotspan(i), kExtInMode)) >> 12; };
  for (uint32_t i = 0; i < n; i++) {
    if (even + odd == 0) {
      // Outside a run only a directory or a regular file starts one: any other slot is a miss
      // followed by a restart at the next slot, so they are passed over by their type alone.
      uint32_t j = i;
      for (; j < n; j++)
        if (const uint32_t t = type(j); t == kExtTypeDir >> 12 || t == kExtTypeFile >> 12) break;
      if (j == n) break;
      if (j != i) restart(i = j);
    }
    bool isdir = false, isreg = false, bad = false;
    // Most slots are decided by their type alone, without the call.
    const int quick = extfs_inodetypeanswer(type(i));
    // A quick answer of 1 accepts the slot, 0 calls it bad, and a negative one asks for the full
    // test. A slot accepted by type alone leaves isdir and isreg false, so it neither adds to the
    // run nor counts as a miss.
    const bool ok = quick >= 0 ? (bad = quick == 0, quick == 1)
                               : extfs_detectinode(0, slotspan(i), ref, false, isdir, isreg, bad);
    if (!ok) {
      miss++;
      if (bad) badseen = true;
    } else if (isdir || isreg) {
      // The inode just accepted becomes the reference for the slots that follow.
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
      // Inodes of 256 bytes begin on every second slot. Hits at slots 4, 6, 8 and 10 give even 4
      // and odd 0, hence 256, while hits of both parities mean 128.
      const uint32_t isize = (even == 0 || odd == 0) ? 256 : 128;
      const uint32_t off = first * kSlot;
      // The bytes up to valid are passed on, not just those up to len, so the table can use the
      // lookahead before it has to read the device.
      loaditable(isize, valid - off, data + off, pos + off);
      // The search goes on behind the hit. Later runs inside the table just loaded end early in
      // loaditable, which finds the table that covers them.
      restart(i + 1);
    } else if (even + odd == 0 || miss > kExtScanMisses) {
      restart(i + 1);
    }
  }
}

// Follows a table from pos, first in the bytes at hand and then on the device, until
// kExtScanMisses slots in a row bring nothing, the data ends or the limit is reached. Returns the
// new record's number, that of a known table covering pos, or -1 when no slot was taken.
int32_t textfsscan_module::loaditable(uint32_t isize, uint32_t avail, const uint8_t* data,
                                      int64_t pos) {
  if ((isize != 128 && isize != 256) || pos < 0 || !data) return -1;
  const uint32_t phase = uint32_t(pos % isize);
  // With 0 slots the search key sorts before a real table at the same position, so a table at pos
  // or the next one after it stands at h, and the one before it at h - 1.
  const int32_t h = getitableinsindx(isize, phase, pos, 0);
  const int32_t count = int32_t(itableindex.size());
  int64_t limit = ctx->devsize > 0 ? ctx->devsize : INT64_MAX;
  if (h < count) {
    const extfsscan_itable& t = itables[size_t(itableindex[size_t(h)])];
    if (t.inodesize == isize && t.position == pos) return itableindex[size_t(h)];
    // The next table on the same grid bounds this one, both in the bytes at hand and in what is
    // read later, so two tables do not hold the same slots.
    if (t.inodesize == isize && t.phase == phase) {
      if (t.position < pos + int64_t(avail)) avail = uint32_t(t.position - pos);
      limit = std::min(limit, t.position);
    }
  }
  if (h > 0) {
    const extfsscan_itable& t = itables[size_t(itableindex[size_t(h - 1)])];
    // An earlier table on this grid that reaches past pos already holds the inode: 8192 slots of
    // 256 bytes from 1 MB on cover everything up to 3 MB. The end is worked out in 128 bits
    // because a high position could overflow 64.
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
  // misses counts slots in a row that were not taken; duppending counts the duplicates among them,
  // held back until it is known whether the table goes on.
  uint32_t slot = 0, misses = 0, duppending = 0;
  bool shown = false;
  // Written as a subtraction because limit can be INT64_MAX, where adding the inode size to cur
  // could overflow.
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
      // p may point into refill_ itself after an earlier refill, so the ranges can overlap and
      // memmove is needed.
      std::memmove(refill_.data(), p, size_t(have));
      const int64_t from = cur + int64_t(have);
      if (from >= limit) break;
      // The read is bounded by the room behind the kept bytes and by limit, so it never enters the
      // next table or passes the end of the device.
      const uint64_t room = std::min<uint64_t>(refill_.size() - have, uint64_t(limit - from));
      uint64_t done = 0;
      if (room > 0 && ctx->dev)
        (void)devscan_readdevi(ctx->dev, refill_.data() + have, room, from, &done, kItableReadFlags,
                               0);
      // Clamped so that the reported count cannot carry have past the end of refill_.
      done = std::min(done, room);
      if (done == 0) break;  // nothing delivered: the table ends here
      have += done;
      p = refill_.data();
      // Even after the read there is no whole inode left, so the table ends.
      if (have < isize) break;
    }
    const std::span<const uint8_t> in(p, isize);
    bool isdir = false, isreg = false, bad = false;
    bool take = false;
    if (extfs_detectinode(0, in, {}, false, isdir, isreg, bad)) {
      if (isdir || isreg) {
        bool dup = false;
        processinode(t, slot, in, dup, votes);
        // A duplicate is not taken and counts as a miss below, so a stretch of repeated inodes
        // ends the table instead of stretching it. It enters t.dups only if a later slot is taken.
        if (dup)
          duppending++;
        else
          take = true;
      } else if ((extfs_inodemode(in) & kExtTypeMask) == kExtTypeLink) {
        // A symbolic link yields no element or vote, but it shows that the table goes on.
        take = true;
      }
    }
    if (take) {
      t.dups = uint16_t(std::min<uint32_t>(uint32_t(t.dups) + duppending, 65535));
      // Set only for a taken slot, so the misses at the tail stay outside the table's length.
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
  // additable appends, so the new number is the size before the call.
  const int32_t num = int32_t(itables.size());
  additable(h, std::move(t));
  return num;
}

void textfsscan_module::additable(int32_t h, extfsscan_itable&& t) {
  // Counted before the move, which empties t. The running sum spares tablememory a walk over all
  // tables.
  itablemem_ += clustyps_memallocated(int64_t(t.elements.size()));
  const int32_t num = int32_t(itables.size());
  itables.push_back(std::move(t));
  h = std::clamp<int32_t>(h, 0, int32_t(itableindex.size()));
  itableindex.insert(itableindex.begin() + h, num);
  itablecount = int32_t(std::min<size_t>(itables.size(), INT32_MAX));
}

// Draws three things from a directory or regular file: an element naming its first block, the
// highest block it uses and a vote on the block size. The exits for an implausible map all come
// before t or votes is changed, so such an inode leaves no partial result.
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
        // An index entry names one child node, so its first and last block are the same.
        begin = last = bytes::le32(map, off + kExtEiLeafLo) |
                       (uint64_t(bytes::le16(map, off + kExtEiLeafHi)) << 32);
        if (last == 0) return;
        logend = std::max(logend, lblk);
      } else {
        uint32_t len = bytes::le16(map, off + kExtEeLen);
        begin = (uint64_t(bytes::le16(map, off + kExtEeStartHi)) << 32) |
                bytes::le32(map, off + kExtEeStartLo);
        if (begin == 0 || len == 0) return;
        // In ext4 a length above 32768 marks an extent that is allocated but not written, and the
        // excess is its real length: 32778 stands for 10 blocks.
        if (len > kExtInitMaxLen) {
          len -= kExtInitMaxLen;
          uninit = true;
        }
        // The logical end of the file in blocks, holes included: extents 0 + 8 and 8 + 4 give 12.
        logend = std::max(logend, lblk) + len;
        last = begin + len - 1;
      }
      if (e == 0) firstblock = begin;
      high = std::max(high, last);
    }
    // One unwritten extent clears both values, so the inode gives no element and no vote. Its
    // highest block is still used.
    first = uninit ? 0 : firstblock;
    count = uninit ? 0 : logend;
    if (depth > 0) {
      if (depth <= kExtMaxDepth) {
        // The root points to nodes one level below it, so the element carries depth - 1, the depth
        // that testload_extentblock records for such a node.
        element = kExtElemExtent;
        param = depth - 1;
      }
    } else if (isdir) {
      // Points to the directory's first data block, where a "." entry can be found, and carries
      // the slot so the inode number can be related to the table. A regular file with its extents
      // in the root gets no element, as its data is no structure the scan looks for.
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
    // Pointers must fill the map from the front. Anything after the first zero pointer, as in a
    // sparse file, makes the map unusable here.
    if (z + 1 < kExtBlockSlots)
      for (size_t b = size_t(z + 1) * 4; b < kExtBlockMapSize; b++)
        if (map[b] != 0) return;
    // The count is exact only while every pointer is a direct one. An indirect pointer resets it
    // to 0, which cancels the vote but keeps the highest block.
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
  // The element holds its block in 32 bits, so a first block from 2^32 up adds none. Zero means an
  // empty or unwritten file.
  if (first != 0 && first < (uint64_t(1) << 32) && element != 0) {
    clustyp_entry e;
    e.cluster = uint32_t(first);
    e.sizeword = param & kCtSizeMask;
    e.kind = int16_t(element);
    const int32_t at = clustyps_adduniq(t.elements, e);
    // A failed insert is reported like a duplicate. Either way the inode casts no vote, and
    // loaditable counts it as a miss.
    if (at < 0 || clustyps_clustisdup(t.elements, at)) dup = true;
    if (dup) return;
  }
  // The block-size vote: bytes per block of the file.
  if (count == 0 || (count == 1 && !isdir)) return;
  // A regular file of one block was left out above, since its size only shows that the block is no
  // smaller. A directory's size is a whole number of blocks, so one block is enough there.
  const uint64_t size = bytes::le32(inode, kExtInSizeLo);
  // Rounded up: 48000 bytes in 12 blocks make 4000 bytes per block.
  const uint64_t per = (size + count - 1) / count;
  if (per < kVoteMin || per > kVoteMax) return;
  // Finds the smallest class whose block holds per bytes: 1024 gives 0, 4000 gives bit_width(3) =
  // 2 for 4096, and 131072 gives bit_width(127) = 7.
  const int c = std::bit_width((per - 1) / 1024);
  if (c >= 0 && c < 8 && votes.n[c] < 65535) votes.n[c]++;
}

// ---- Detection ----

bool textfsscan_module::detect(uint32_t len, uint32_t valid, int64_t pos) {
  const uint8_t* buf = ctx->scanbuf.data();
  // Structures are looked for up to len; the bytes from there to valid only complete one that
  // begins earlier. Both are cut to what the buffer really holds.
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
  // The bytes a superblock needs may reach past len into the lookahead, so a superblock at the end
  // of the buffer is tested in this round.
  for (uint32_t off = 0; off < len && off + kSbNeed <= valid; off += 512) {
    const std::span<const uint8_t> sb(buf + off, std::min<uint32_t>(valid - off, 1024));
    if (bytes::le16(sb, kExtSbMagic) != kExtMagic) continue;
    const testtype grade = testextfsbootsector(sb);
    if (grade != kTestGood && grade != kTestValid && grade != kTestPlausible) continue;
    // Read as signed, so a count of 0 or from 2^31 up is refused.
    if (int32_t(bytes::le32(sb, kExtSbInodes)) <= 0) continue;
    const uint32_t isize = bytes::le16(sb, kExtSbInodeSize);
    // Inode sizes above 8192 pass only when a sector of the device is at least as large.
    if (isize > 8192 && isize > ss) continue;
    addsuperblock(sb, pos + off);
  }
  return true;
}

int64_t textfsscan_module::resultcount() const {
  // Counts the structures that table elements can point to; superblocks and the tables themselves
  // are left out.
  return int64_t(dirs.size()) + int64_t(extents.size());
}

// ---- Tables ----

int64_t textfsscan_module::tablememory() {
  // Capacities are summed, not sizes, because spare room is held memory too. itablemem_ adds the
  // elements inside the tables, which the capacity of itables does not include.
  return capbytes(sblocks) + capbytes(vols_) + capbytes(volindex) + capbytes(dirs) +
         capbytes(dirposindex) + capbytes(dirinoindex) + capbytes(buckets) + capbytes(extents) +
         capbytes(itables) + capbytes(itableindex) + itablemem_ + int64_t(refill_.capacity());
}

void textfsscan_module::clearscaninfo() {
  {
    CriticalSectionLock guard(ctx->lock);
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<extfsscan_volinfo>().swap(vols_);
    std::vector<int32_t>().swap(volindex);
  }
  std::vector<extfsscan_sbpos>().swap(sblocks);
  std::vector<extfsscan_dirblk>().swap(dirs);
  std::vector<int32_t>().swap(dirposindex);
  std::vector<int32_t>().swap(dirinoindex);
  // Goes with the emptied index: a count left over would make dirinodeindex treat new, unsorted
  // entries as sorted.
  dirinosorted_ = 0;
  std::vector<extfsscan_bucket>().swap(buckets);
  std::vector<extfsscan_extentblk>().swap(extents);
  std::vector<extfsscan_itable>().swap(itables);
  std::vector<int32_t>().swap(itableindex);
  itablemem_ = 0;
  sbcount = itablecount = dircount = 0;
  // The statistics refer to tables by number, so they cannot outlive them.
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
    // A block size is filled in only when the votes left a single class; with a runner-up it is
    // still open.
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
  // The three fields nearkey compares, so records of one volume with different block counts give
  // the same values here.
  start = v.key.volstart;
  csize = v.key.blocksize;
  aux = v.key.inodesize;
}

// Takes back what exportasvolindx wrote. Keys and superblock counts stay, so a candidate backed by
// superblocks keeps that support.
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
    // Copied under the lock, so the export below works on one consistent state without holding it.
    v = vols_[size_t(rec)];
  }
  // Without a confirming start no coverage was measured. Taking it as full lets the superblock
  // count decide alone.
  const int32_t q = v.confirm != 0 ? v.permille : 1000;
  const int64_t s = v.sbcount, e = v.evidence, r = v.reliability, d = v.distinct;
  // A volume too small for three superblock copies counts as fully confirmed once every copy
  // it holds was found.
  const int64_t copies = extfsscan_fewsbcopies(v.key);
  // Main needs three superblocks with full q, or superblocks and runs adding up to three with q
  // from 500 and enough reliability. For example, 2 superblocks, 2 runs, q 700, r 120 and d 2 make
  // main by the last condition. Weaker support makes additional, as does a list of at most four
  // candidates.
  int32_t group = kGroupRest;
  if (((s >= 3 || (copies > 0 && s >= copies)) && q == 1000) ||
      (s + e >= 3 && q >= 500 && ((r >= 250 && d >= 1) || (r >= 100 && d >= 2))))
    group = kGroupMain;
  else if (vols_.size() <= 4 || (s + e >= 2 && (s >= 2 || d >= 1)))
    group = kGroupAdditional;
  uint64_t blocks = v.key.blockcount;
  // A record made from a start has no block count. Blocks are numbered from 0, so the highest one
  // seen plus one is the least the volume can have.
  if (blocks == 0) blocks = v.highblock + 1;
  // The product is formed in 128 bits, since a block count from a damaged superblock could
  // overflow 64; it is then capped at INT64_MAX.
  const i128 size = i128(blocks) * v.key.blocksize;
  foundvolparams p;
  p.values[kValStart] = v.key.volstart;
  p.values[kValMinSize] = size > INT64_MAX ? INT64_MAX : int64_t(size);
  p.values[kValCheckCount] = int64_t(int32_t(v.supporting));
  p.values[kValFilesCount] = s + e;
  p.permille[0] = p.permille[1] = v.quality;
  p.permille[2] = p.permille[3] = -1;
  // GetText copies these four words back out of rec.data by position, so both places must change
  // together.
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
    // q.extent is divided by the block size to give a block number; bs was raised to at least 1 to
    // rule out a division by zero.
    v.highblock = q.extent > 0 ? uint64_t(q.extent) / bs : 0;
    v.quality = int16_t(std::min<uint32_t>(q.liveshare, 1001));
    v.reliability = int16_t(std::min<uint32_t>(q.relative, 1001));
    v.permille = int16_t(std::min<uint32_t>(q.coverage, 1001));
    v.distinct = q.paramruns;
    // Stored plus one, so that 0 can mean no confirming start.
    v.confirm = uint32_t(candidate) + 1;
    v.changed = 1;
  }
  // The export comes after the new figures are in place, and the change mark set above is cleared
  // only when it is done.
  exportvolume(rec);
  setcandchanged(rec, false);
  // One past the highest record number exported so far.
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
  // The figures of the start go to all records with its position, block size and inode size, as
  // they may be variants of one volume. Such records are neighbours, so the first other key ends
  // the loop.
  for (int32_t i = j; i < int32_t(volindex.size()); i++) {
    const int32_t r = volindex[size_t(i)];
    if (!nearkey(vols_[size_t(r)].key, key)) break;
    exportasvolindx(r, candidate, q);
    matched = true;
  }
  if (matched) return;
  // No candidate has this start yet. The new record gets block count 0 and no superblocks, which
  // lets addsbinfo replace its key when a matching superblock turns up.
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

// Lists the block sizes to try for a table and returns their number: best 3 and second 1 give 4096
// and 1024 and return 2. Without a usable vote, seven sizes are tried, 4096 first. Unused places
// are 0.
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

// ---- Log keys ----

namespace {

// The 17 values of a candidate (the compatible layout writes the first 16).
void putvol(const extfsscan_volinfo& v, int64_t* x) {
  const extfsscan_sbinfo& k = v.key;
  // The order of this list is the log format, and getvol reads the values by the same places. The
  // superblock count has to stay last, because the compatible layout cuts the list after 16
  // values.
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
  // Lines of 15 values lack this field and get 0. With 16 or fewer the superblock count is left
  // alone, as it comes in a vol_N_n line of its own.
  k.uuidcrc32c = n > 15 ? uint32_t(x[15]) : 0;
  if (n > 16) v.sbcount = int32_t(x[16]);
}

// Values separated by ':' in the old decimal or "0x" form, at most max; the count read.
int32_t oldvalues(const char* p, int64_t* out, int32_t max) {
  // Reading stops at the first value that cannot be read or is not followed by a colon:
  // "12:0x20:7" gives 12, 32 and 7 and returns 3.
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

// Bounds the table number a log line may name, because itables is resized to reach that number.
constexpr int64_t kTablesMax = int64_t(1) << 24;

}  // namespace

bool textfsscan_module::storekeys(logwriter& w) {
  const int64_t nv = int64_t(vols_.size());
  const log_getter getv = [this](int64_t i, int32_t, int64_t* x) {
    putvol(vols_[size_t(i)], x);
    return int64_t(0);
  };
  // The compatible layout writes the count, then a vol_N line of 16 values for each candidate,
  // then the superblock counts in vol_N_n lines. The other layout puts all 17 values in one vols=
  // list.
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
                         // Two flags in one number, valid as bit 0 and flag as bit 1, taken apart
                         // again in loadkey.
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
    // Every item ends with a comma, the last one too, and loadkey drops an item without it.
    FormatStr8(item, u"0x%Ix:%l,", &a, 47);
    line += item;
    if (line.size() >= size_t(kLogLineBreak)) {
      // The backslash tells loadkey to fetch another line. Breaking only after a whole item keeps
      // numbers in one piece.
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
    // Both classes share one number, with second in the high byte: best 3 and second 1 are written
    // as 0x103.
    a.l(int32_t(i)).I(t.position).l(t.slots).l(t.inodesize).l(uint32_t(t.best) | uint32_t(t.second) << 8).I(t.highblock);
    FormatStr8(text, u"itable_%l=\"0x%Ix:%l:%l:0x%lx:%I\"", &a, 159);
    // This line must come before the elements, as loadkey takes an itable_N_i line only when
    // itables already reaches that number.
    if (!w.writeline(text, -1)) return false;
    FmtArgs b;
    b.l(int32_t(i));
    FormatStr8(text, u"itable_%l_i=", &b, 159);
    if (!devscan_storeclustyps(w, text, t.elements)) return false;
  }
  return true;
}

// Takes one line of the module's section, and further ones through reader where a list continues.
// True means the line was recognised, even if its content was unusable and left out. No index is
// kept up here; loaded builds them afterwards.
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
    // The count in the line only sets the reserve and is capped, so a wrong one cannot claim huge
    // memory. The entries that follow decide the real size.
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
      // The next line is read into the same buffer, so p starts again at its head. When no further
      // line comes, the nodes read so far are kept.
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
      // The log does not hold the number of duplicates, so it is counted again from the elements.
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
    // All five values are needed. The inode size must fit 16 bits and be above 0, as it is the
    // divisor for the phase below.
    if (num >= kTablesMax || oldvalues(rest, x, 5) != 5 || x[2] <= 0 || x[2] > 65535) return true;
    if (num >= int64_t(itables.size())) itables.resize(size_t(num) + 1);
    extfsscan_itable& t = itables[size_t(num)];
    t.position = x[0];
    t.slots = uint32_t(std::clamp<int64_t>(x[1], 0, UINT32_MAX));
    t.inodesize = uint16_t(x[2]);
    // The phase is not in the log. The second modulo keeps it from going negative: position -100
    // with 256-byte inodes gives (-100 + 256) % 256 = 156.
    t.phase = uint16_t(((x[0] % x[2]) + x[2]) % x[2]);
    t.best = uint8_t(x[3] & 0xFF);
    t.second = uint8_t((x[3] >> 8) & 0xFF);
    // ext4 block numbers in extents have 48 bits, so a larger value is no block and becomes 0.
    t.highblock = uint64_t(x[4]) >= (uint64_t(1) << 48) ? 0 : uint64_t(x[4]);
    return true;
  }
  if (fsscan_keynumber(line, "vol_", "_n=", num, rest)) {
    bool ok = false;
    const int64_t n = getint64old(rest, ok);
    CriticalSectionLock guard(ctx->lock);
    if (ok && num < kExtScanVolsMax) {
      // This line and the vol_N line may come in either order: both grow vols_ as needed, and
      // neither overwrites the other's values.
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
  // The count line is recognised but its number is not used, since the vol_N lines size the list
  // themselves.
  return std::strncmp(line, "volsnum=", 8) == 0;
}

// Builds what the log leaves out: the indexes, the buckets, the memory sum and the counters. Until
// it has run, searches through the indexes do not see the loaded records.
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
  // With 0 entries taken as sorted, dirinodeindex sorts the whole vector on first use, so the
  // order copied in here does not matter.
  dirinosorted_ = 0;
  buckets.clear();
  for (const extfsscan_dirblk& d : dirs) {
    // The same limits and bucket rule as in adddirblk, so loaded and scanned blocks give equal
    // buckets.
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
  // extents and sblocks have no separate index: they are searched directly by position, so the
  // vectors themselves are sorted.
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
    // The search runs on the part of the index built so far, so each insert leaves it sorted for
    // the next.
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
      // The log does not hold the quality. A 0 without a confirming start was never measured and
      // is marked as unknown instead of worst.
      if (vols_[i].quality == 0 && vols_[i].confirm == 0) vols_[i].quality = kPermilleUnknown;
      // Record numbers must stay as loaded, because sblocks refers to them, so the order is again
      // kept in the index alone.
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
  // A table counts once for itself and once for each of its elements.
  for (const extfsscan_itable& t : itables) n += int64_t(t.elements.size()) + 1;
  return n;
}

}  // namespace vorn
