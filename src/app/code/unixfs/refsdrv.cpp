// The ReFS driver.
#include "unixfs/refsdrv.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "foundation/bytes.h"
#include "unixfs/refsdrv_open.h"
#include "unixfs/refsdrv_tree.h"
#include "unixfs/refsdrv_values.h"
#include "unixfs/refsscan.h"
#include "unixfs/refsvol.h"

namespace vorn {

namespace {

// The driver interface passes parameter blocks as untyped pointers. The cast checks nothing, so
// callers test for null first and must pass a refs_initparams.
refs_initparams& rec(void* b) { return *static_cast<refs_initparams*>(b); }
const refs_initparams& rec(const void* b) { return *static_cast<const refs_initparams*>(b); }

// The identity of a volume: start, version, sector size, page unit, node page size.
bool sameidentity(const refs_initparams& a, const refs_initparams& b) {
  // The unit test makes an unfilled block unequal to everything, even to another unfilled one.
  return a.volstart == b.volstart && a.v3 == b.v3 && a.sectorsize == b.sectorsize &&
         a.unit == b.unit && a.pagesize == b.pagesize && a.unit != 0;
}

// Tests one container-table copy: its root must read with keys and its first leaf row give a
// valid band description. The band shift found, or -1; error receives the faults met.
int32_t testbands(device* dev, const refs_initparams& p, refs_readargs args, int64_t page,
                  int64_t tableid, logerror& error) {
  error = kLeOk;
  if (page == 0) return -1;
  // The band map argument is null because this table is itself the source of the map; its own
  // pages are read without translation.
  refs_nodeptr root = refs_getnode_bypage(dev, p, nullptr, error, args, false, page, tableid);
  if (!root || root->keycount <= 0) return -1;
  trefs_btraverse c;
  logerror e;
  if (!c.init(dev, p, e, args, false, root.get(), nullptr) || !c.firstleafkey(true)) return -1;
  uint32_t len;
  const std::span<const uint8_t> v = refs_btrvcbandentry_val(c, len);
  uint8_t shift = 0;
  if (v.empty() || refs_cbandvalue_clusterex(v, shift) < 0) return -1;
  // A fault met on the way is reported even though a shift is returned, which lets refs_testfs
  // prefer a copy that reads without one.
  if (c.error != kLeOk && error == kLeOk) error = c.error;
  return shift;
}

// Tests one object-table copy and reads the label; the grade.
testtype testobjects(device* dev, const refs_initparams& p, refs_readargs args, int64_t page,
                     int64_t tableid, char16_t* label) {
  if (page == 0) return kTestInvalid;
  logerror error = kLeOk;
  refs_nodeptr bandroot;
  refs_btrvcbands t;
  // On v3 volumes the object table's pages are reached through the container table, so the caller
  // must have settled bandchoice already. bandroot is declared at function level because t is set
  // up from its raw pointer and is used to the end.
  if (p.v3 && p.bandchoice >= 0) {
    logerror e;
    bandroot = refs_getnode_bypage(dev, p, nullptr, e, args, false, p.bandpages[p.bandchoice],
                                   p.bandchoice == 1 ? kRefsTableBands2 : kRefsTableBands);
  }
  refs_btrvcbands_init(t, nullptr, bandroot.get(), p, args, dev);
  refs_nodeptr root = refs_getnode_bypage(dev, p, &t, error, args, false, page, tableid);
  if (!root || root->keycount <= 0) return kTestInvalid;
  trefs_btraverse c;
  logerror e;
  if (!c.init(dev, p, e, args, false, root.get(), &t)) return kTestInvalid;
  // The volume information object: its row 0x510 holds the label.
  logerror le = kLeOk;
  const int64_t info = refs_node_findpage_by_dirid(c, le, kRefsObjectVolumeInfo);
  if (info != 0) {
    logerror ie = kLeOk;
    refs_nodeptr n = refs_getnode_bypage(dev, p, &t, ie, args, false, info, kRefsObjectVolumeInfo);
    trefs_btraverse lc;
    logerror x;
    if (n && lc.init(dev, p, x, args, false, n.get(), &t) && lc.seekkey({0x510, 0}, true)) {
      const std::span<const uint8_t> v = lc.row.value();
      // At most 255 characters are taken, which fits the caller's 257 places with the terminator.
      // An odd last byte is dropped: 9 bytes give 4 characters.
      const size_t chars = std::min<size_t>(v.size() / 2, 255);
      for (size_t i = 0; i < chars; i++) label[i] = char16_t(bytes::le16(v, 2 * i));
      label[chars] = 0;
    } else if (error == kLeOk) {
      error = ie != kLeOk ? ie : kLeNoData;
    }
  } else if (error == kLeOk) {
    // A volume information object that is simply not found leaves the grade alone; only a fault
    // during the lookup counts.
    error = le;
  }
  // The root directory's table.
  logerror re = kLeOk;
  const int64_t rootdir = refs_node_findpage_by_dirid(c, re, kRefsObjectRootDir);
  // Unlike the label, the root directory is required for a good grade. Its absence lowers the
  // result to plausible but does not reject the table.
  if (rootdir == 0 ||
      !refs_getnode_bypage(dev, p, &t, re, args, false, rootdir, kRefsObjectRootDir)) {
    if (error == kLeOk) error = re != kLeOk ? re : kLeNoData;
  }
  if (c.error != kLeOk && error == kLeOk) error = c.error;
  return error == kLeOk ? kTestGood : kTestPlausible;
}

}  // namespace

trefsdrv::trefsdrv() {
  // The base works through these pointers on the flag and parameter block that live in this
  // object.
  paramtest = flag;
  params = &block;
  paramsize = sizeof block;
}

std::unique_ptr<tfsdrv> trefsdrv::Init() { return std::make_unique<trefsdrv>(); }

// Compares in stages: the boot identity in every case, the size only when strict, and the
// signature, band shift and table pages only when both blocks were tested. A size or shift of 0
// means "not known" and matches anything.
bool trefsdrv::initparams_thesame(const void* a, const void* b, bool strict) const {
  if (!a || !b) return false;
  const refs_initparams &x = rec(a), &y = rec(b);
  if (!sameidentity(x, y)) return false;
  if (strict && x.sectors != 0 && y.sectors != 0 && x.sectors != y.sectors) return false;
  if (x.tested && y.tested) {
    if (x.volsig != y.volsig) return false;
    if (x.bandshift != 0 && y.bandshift != 0 && x.bandshift != y.bandshift) return false;
    // The page numbers of the chosen tables are compared, not the choice indexes, so the same
    // table matches even if it sits in different places of the two blocks. No choice counts as
    // page 0.
    const int64_t xb = x.bandchoice >= 0 ? x.bandpages[x.bandchoice] : 0,
                  yb = y.bandchoice >= 0 ? y.bandpages[y.bandchoice] : 0,
                  xo = x.objchoice >= 0 ? x.objpages[x.objchoice] : 0,
                  yo = y.objchoice >= 0 ? y.objpages[y.objchoice] : 0;
    if (xb != yb || xo != yo) return false;
  }
  return true;
}

void trefsdrv::initparams_update(void* blk, bool resize, bool setstart, bool setcopy,
                                 int64_t value, uint8_t grade) const {
  if (!blk) return;
  refs_initparams& p = rec(blk);
  // The three flags are tested in this order and only the first one set takes effect. value is a
  // byte size for a resize and a position for the copy; for the start only the grade is used.
  if (resize) {
    if (p.sectorsize != 0) {
      // Division truncates towards zero, so a negative remainder needs one step down to round to
      // the floor. With 512-byte sectors, 1000 gives 1 and -1 gives -1.
      int64_t q = value / int64_t(p.sectorsize);
      if (value % int64_t(p.sectorsize) < 0) q--;
      p.sectors = q;
    }
  } else if (setstart) {
    p.bootgrade = grade;
  } else if (setcopy) {
    p.backupgrade = grade;
    p.backuppos = value;
  }
}

int32_t trefsdrv::getvollabel(device*, const void* blk, char16_t* buffer, int32_t capacity,
                              uint32_t, bool&, int32_t) const {
  if (buffer && capacity >= 0) buffer[0] = 0;
  if (!blk) return -1;
  const refs_initparams& p = rec(blk);
  int32_t n = 0;
  while (n < 256 && p.label[n]) n++;
  // An empty label is a real answer (0) if an object table was graded good; otherwise the label is
  // unknown and the result is -1.
  if (n == 0 && !testtype_good(p.objgrades[0]) && !testtype_good(p.objgrades[1])) return -1;
  // capacity does not count the terminator, so the buffer needs one place more. The return value
  // is the full label length: a 5-character label with capacity 4 stores 4 characters and a zero,
  // and returns 5.
  const int32_t k = buffer ? std::min(n, capacity) : 0;
  for (int32_t i = 0; i < k; i++) buffer[i] = p.label[i];
  if (buffer && capacity >= 0) buffer[k] = 0;
  return n;
}

void trefsdrv::setinitparams(std::span<const uint8_t> boot, void* blk) const {
  if (blk) refs_setinitparams(kLeOk, rec(blk), kTestNone, kTestNone, 0, 0, boot);
}

void trefsdrv::setinitparams_found(std::span<const uint8_t> boot, const fsbootrecog& found,
                                   void* blk) const {
  if (!blk) return;
  refs_setinitparams(kLeOk, rec(blk), found.startgrade, found.copygrade, found.copypos,
                     found.volstart, boot);
}

bool trefsdrv::setinitparamsex(device* dev, uint32_t viewtype, int64_t position,
                               void* blk) const {
  if ((viewtype != kViewTypeRefsBoot && viewtype != kViewTypeRefsBootCopy) || position < 0)
    return false;
  // Without a block the call only answers whether this view type and position can supply
  // parameters.
  if (!blk) return true;
  std::vector<uint8_t> boot(std::max<uint32_t>(dev ? dev->sectorsize : 512, 512));
  const devio_status st =
      dev ? _readdevi(dev, boot.data(), boot.size(), position, nullptr, 0, 0) : kDevOk;
  const bool primary = viewtype == kViewTypeRefsBoot;
  fsbootrecog r;
  // An unrecognised sector still fills the block: its own grade becomes invalid and the volume is
  // taken to start at the given position. The call returns true all the same, so the grade has to
  // be looked at.
  if (!refs_recognize_boot(boot, uint32_t(boot.size()), r, primary, position)) {
    r = fsbootrecog{};
    (primary ? r.startgrade : r.copygrade) = kTestInvalid;
    r.volstart = position;
  }
  refs_setinitparams(drv_to_logerror(st, 0), rec(blk), r.startgrade, r.copygrade, r.copypos,
                     r.volstart, boot);
  return true;
}

bool trefsdrv::recognize_boot(std::span<const uint8_t> sector, uint32_t sectorsize,
                              fsbootrecog& out, bool primary, int64_t position) const {
  return refs_recognize_boot(sector, sectorsize, out, primary, position);
}

bool trefsdrv::boot_candidate(std::span<const uint8_t> sector) const {
  return refs_hasname(sector);
}

bool refs_testfs(device* dev, refs_initparams& in, refs_readargs args) {
  // The work is done on a copy. Until a usable object table is found the caller's block receives
  // nothing but the grades, so a failed test leaves its other parameters as they were.
  refs_initparams p = in;
  refs_checkpoints cp;
  // A block tested before already holds its table pages, so the checkpoints are not read again.
  if (!p.tested) {
    if (!refs_readcheckpoints(dev, p, args, cp)) {
      in.objgrades[0] = in.objgrades[1] = kTestInvalid;
      return false;
    }
    const int k = cp.chosen;
    // On v3 volumes the chosen checkpoint lists both object tables, in places 0 and 5, and the
    // search starts with the first. On older ones each checkpoint gives one table, and the choice
    // follows the checkpoint.
    if (p.v3) {
      p.objpages[0] = cp.refs[k][0];
      p.objpages[1] = cp.refs[k][5];
      p.objpages[2] = 0;
      p.bandpages[0] = cp.refs[k][7];
      p.bandpages[1] = cp.refs[k][8];
      p.bandpages[2] = cp.refs[k][12];
      p.volsig = cp.volsig[k];
    } else {
      p.objpages[0] = cp.refs[0][0];
      p.objpages[1] = cp.refs[1][0];
      p.objpages[2] = 0;
      p.volsig = 0;
    }
    p.objchoice = p.v3 ? 0 : k;
  }
  bool damaged = cp.error != kLeOk;
  if (p.v3) {
    // The container tables: the first that works without errors ends the search.
    int32_t shift[2] = {-1, -1};
    logerror err[2] = {kLeOk, kLeOk};
    const int first = p.bandchoice == 1 ? 1 : 0;
    for (int n = 0; n < 2; n++) {
      const int c = n == 0 ? first : 1 - first;
      shift[c] = testbands(dev, p, args, p.bandpages[c], c ? kRefsTableBands2 : kRefsTableBands, err[c]);
      // Once a copy reads without errors the other is not tried. Its shift stays -1, which keeps
      // it out of the choice below.
      if (shift[c] >= 0 && err[c] == kLeOk) break;
    }
    const int other = 1 - first;
    int chosen = -1;
    // The other copy wins only if the first is unusable, or if the first has errors and the other
    // has none. When both have errors the first is kept.
    if (shift[first] < 0 && shift[other] >= 0) chosen = other;
    else if (shift[first] >= 0 && err[first] != kLeOk && shift[other] >= 0 && err[other] == kLeOk)
      chosen = other;
    else if (shift[first] >= 0) chosen = first;
    // Has to be stored before the object tables are tested, because testobjects reads them through
    // the container table named here.
    p.bandchoice = chosen;
    if (chosen >= 0) {
      p.bandshift = uint8_t(shift[chosen]);
      if (err[chosen] != kLeOk) damaged = true;
    } else {
      damaged = true;
    }
  }
  // The object tables: grade each copy, the chosen one first.
  char16_t labels[2][257] = {};
  testtype grades[2] = {kTestNone, kTestNone};
  const int firstobj = p.objchoice == 1 ? 1 : 0;
  for (int n = 0; n < 2; n++) {
    const int c = n == 0 ? firstobj : 1 - firstobj;
    const int64_t tid = c == 1 && p.v3 ? kRefsTableObjects2 : kRefsTableObjects;
    grades[c] = testobjects(dev, p, args, p.objpages[c], tid, labels[c]);
    // The second copy is skipped after a good first one, so its grade stays kTestNone.
    if (grades[c] == kTestGood) break;
  }
  int best = -1;
  // The preferred table is looked at first and gives way only to a good one when it is not good
  // itself. The choice is made before damage lowers the grades below, so that difference still
  // counts.
  for (int c : {firstobj, 1 - firstobj})
    if (testtype_good(grades[c]) && (best < 0 || (grades[c] == kTestGood && grades[best] != kTestGood)))
      best = c;
  // Faults in the checkpoints or container tables affect everything read through them, so no
  // object table may keep a grade above plausible.
  if (damaged)
    for (testtype& g : grades)
      if (g == kTestGood || g == kTestValid) g = kTestPlausible;
  in.objgrades[0] = grades[0];
  in.objgrades[1] = grades[1];
  if (best < 0) return false;
  std::memcpy(in.label, labels[best], sizeof in.label);
  in.volsig = p.volsig;
  std::copy(std::begin(p.objpages), std::end(p.objpages), in.objpages);
  std::copy(std::begin(p.bandpages), std::end(p.bandpages), in.bandpages);
  in.objchoice = best;
  in.bandchoice = p.bandchoice;
  in.bandshift = p.bandshift;
  in.tested = 1;
  return true;
}

bool trefsdrv::initparams_testfs(device* dev, void* blk, uint8_t& copygrade, uint8_t& startgrade,
                                 int32_t owner, bool& aborted, TPopStatusRec*) const {
  aborted = false;
  if (!blk) return false;
  refs_initparams& p = rec(blk);
  const bool ok = refs_testfs(dev, p, refs_readargs{0, owner});
  // The two grades are those of the object tables, not of the boot sectors: startgrade belongs to
  // the chosen table and copygrade to the other one.
  startgrade = p.objgrades[p.objchoice == 1 ? 1 : 0];
  copygrade = p.objgrades[p.objchoice == 1 ? 0 : 1];
  return ok;
}

bool trefsdrv::open_volume_params(TUIObjectCtrl* owner, bool ask, device* dev, void* blk,
                                  uint8_t& scanrange, int64_t& rangestart,
                                  int64_t& rangeend) const {
  if (!blk) return false;
  return refs_open_volume_params(owner, ask, dev, rec(blk), scanrange, rangestart, rangeend);
}

std::unique_ptr<tvolume> trefsdrv::open_volume(device* dev, void* blk) const {
  if (!dev || !blk || !refs_params_valid(rec(blk))) return nullptr;
  return trefs_volume::Open(dev, rec(blk), {});
}

int32_t trefsdrv::scan_module_id() const { return kRefsScanModule; }

bool trefsdrv::devscan_volume_params(device* dev, tdevscan_module* module, bool nocandidate,
                                     int32_t candidate, bool keep, void* blk) const {
  // The candidate number has meaning only to the ReFS scan module, so a module of another type is
  // refused.
  auto* m = dynamic_cast<trefsscan_module*>(module);
  if (!m || nocandidate || !blk || candidate < 0) return false;
  // The sector size from the scan's context stands in when there is no device or it reports 0.
  const uint32_t ss = dev && dev->sectorsize ? dev->sectorsize : m->ctx->sectorsize;
  // The parameters are built in a local block and copied over only on success, so a refused
  // candidate leaves blk untouched.
  refs_initparams p{};
  if (!m->startparams(candidate, ss, keep, p)) return false;
  std::memcpy(blk, &p, sizeof p);
  return true;
}

}  // namespace vorn
