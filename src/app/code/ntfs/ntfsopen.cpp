// Checking and confirming NTFS parameter blocks before a volume is opened, blocks from scan
// candidates, the "NTFS Search" command, and the driver operations that open volumes.
#include "ntfs/ntfsopen.h"

#include <algorithm>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devtitle.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsboot.h"
#include "ntfs/ntfsvol.h"
#include "partitions/parttest.h"

namespace vorn {
namespace {

// Turns guesses about an NTFS volume, from a caller, a dialog or scan results, into a parameter
// block that a volume can be opened with. ntfs_devscan_newvolume builds a block from a scan
// candidate, ntfs_open_volume_params corrects and confirms a block, and the tntfsdrvex methods
// wrap both for untyped block memory. The search command joins them: scan, pick, build and, on
// request, check. Dialogs, questions and scan results come through two replaceable service objects
// held in file-level pointers; their defaults refuse or report nothing, so the code also runs
// without a user interface.
ntfs_openui defaultui;
ntfs_openui* installedui = nullptr;
ntfs_searchservices defaultsearch;
ntfs_searchservices* installedsearch = nullptr;

constexpr uint32_t kDefaultMftRecord = 1024;
constexpr uint32_t kDefaultIndexRecord = 4096;
constexpr uint32_t kMaxRecordBytes = 65536;
constexpr int32_t kDefaultOptionCount = 2;

// Falls back to 512 for a missing device or an unset sector size, so callers can divide by the
// result.
uint32_t sectorsizeof(const device* dev) { return dev && dev->sectorsize ? dev->sectorsize : 512; }

// Multiplies in 128 bits and clamps to the int64_t range, so an absurd sector count from a damaged
// block becomes a huge size that fails the later fit tests instead of wrapping to a small or
// negative one.
int64_t bytesof(int64_t sectors, uint32_t sectorsize) {
  const __int128 b = __int128(sectors) * sectorsize;
  return b > INT64_MAX ? INT64_MAX : b < INT64_MIN ? INT64_MIN : int64_t(b);
}

}  // namespace

bool ntfs_openui::initparams_dlg(TUIObjectCtrl*, initparams&, uint32_t) { return false; }
// A negative answer counts as a refusal: with this default, a volume too large for its device is
// rejected when the check runs without asking.
int32_t ntfs_openui::request(TUIObjectCtrl*, uint16_t, const FmtArgs*, bool, uint16_t, int32_t,
                             bool) {
  return -1;
}
bool ntfs_openui::gotorecord(TUIObjectCtrl*, uint32_t, uint32_t&) { return false; }
ntfs_openui& ntfsopenui() { return installedui ? *installedui : defaultui; }
// Returns the previous object so that the caller can put it back; installing null brings the
// default back. Only the pointer is kept, so the object must outlive its installation.
ntfs_openui* ntfsopenui_install(ntfs_openui* ui) { return std::exchange(installedui, ui); }

bool ntfs_searchservices::hasscancontext(device*) { return false; }
bool ntfs_searchservices::rangecompleted(device*, uint32_t, int64_t, int64_t) { return false; }
int32_t ntfs_searchservices::candidatecount(device*, tdevscan_module*) { return 0; }
bool ntfs_searchservices::candidate(device*, tdevscan_module*, int32_t, ntfs_candidate&) {
  return false;
}
// Positions of -1 lie before any valid volume start, so ntfs_devscan_newvolume then sets neither
// an MFT nor a mirror cluster.
bool ntfs_searchservices::mftfragments(device*, tdevscan_module*, const ntfs_candidate&,
                                       int64_t& mftpos, int64_t& mftend, int64_t& mirrpos) {
  mftpos = mftend = mirrpos = -1;
  return false;
}
bool ntfs_searchservices::start_scandisk(TUIObjectCtrl*, device*, bool, int64_t, int64_t) {
  return false;
}
bool ntfs_searchservices::scandlg_execute(TUIObjectCtrl*, device*, int32_t& pick, bool& askparams) {
  pick = -1;
  askparams = false;
  return false;
}
ntfs_searchservices& ntfssearch() { return installedsearch ? *installedsearch : defaultsearch; }
ntfs_searchservices* ntfssearch_install(ntfs_searchservices* services) {
  return std::exchange(installedsearch, services);
}

// Chooses the unit as well as the number: 32256 on 512-byte sectors becomes sector 63, but on
// 4096-byte sectors it is no whole sector and stays 32256 bytes. The flag must go back into
// ntfs_dlg_startbytes with the value.
int64_t ntfs_dlg_startvalue(int64_t start, uint32_t devsectorsize, bool& bytes) {
  bytes = devsectorsize == 0 || start % devsectorsize != 0;
  return bytes ? start : start / devsectorsize;
}

int64_t ntfs_dlg_startbytes(int64_t value, bool bytes, uint32_t devsectorsize) {
  return bytes ? value : bytesof(value, devsectorsize);
}

// Works on a copy and writes the block back only on acceptance, so a false result leaves the
// caller's block untouched. Wrong sector and record sizes are corrected in place, while a bad
// cluster size or a refused question needs a new dialog round, or fails when not asking.
bool ntfs_open_volume_params(TUIObjectCtrl* owner, const tntfsdrv& drv, bool ask, device* dev,
                             initparams& block, uint8_t& scanrange, int64_t& rangestart,
                             int64_t& rangeend) {
  ntfs_openui& ui = ntfsopenui();
  const uint32_t devss = sectorsizeof(dev);
  const int64_t devsize = dev ? get_device_size(dev) : 0;
  // Read once up front because scanrange is also an output: step 6 may clear it, and a later round
  // must still know that a scan was wanted.
  const bool wantscan = scanrange != 0;
  auto say = [&](uint16_t text, const FmtArgs* args = nullptr) {
    return ui.request(owner, text, args, false, 0, 0, wantscan);
  };
  initparams work = block;
  for (;;) {
    // 1. The dialog, when asking. Every step that starts the check again shows it again;
    // without asking such a step ends the check.
    if (ask && !ui.initparams_dlg(owner, work, devss)) {
      scanrange = 0;
      return false;
    }
    // 2. A block that still describes the caller's volume keeps what its MFT check found.
    bool changed = false;
    // The comparison is against the caller's block in each round, since block is not written
    // before acceptance. Grades earned by other values must not carry over, so a differing block
    // starts again from the MFT with nothing tested.
    if (ntfs_initparams_thesame(block, work, false)) {
      work.mftsource = block.mftsource;
      work.mftgrade = block.mftgrade;
      work.mirrgrade = block.mirrgrade;
    } else {
      work.mftsource = kMftSourceMft;
      work.mftgrade = work.mirrgrade = kTestNone;
      changed = true;
    }
    // 3. The volume must start on the device.
    if (work.volstart < 0 || work.volstart >= devsize) {
      FmtArgs a;
      // The highest sector number on the device, as sectors count from 0. Without a device the
      // size is 0, so every start is refused here.
      a.I(devsize / devss - 1);
      say(kStrStartRange, &a);
      scanrange = 0;
      return false;
    }
    // 4. Bytes per sector.
    const uint32_t ss = work.sectorsize;
    // A size other than the device's is allowed if it is a power of two and at least 512, so a
    // volume with 512-byte sectors is accepted on a 4096-byte device. 256 on a 512-byte device is
    // replaced by 512.
    if (ss != devss && ss != 512 && (!bytes::ispow2(ss) || (ss < devss && ss < 512))) {
      say(kStrInvalidBps);
      work.sectorsize = bytes::ispow2(devss) && devss >= 512 ? devss : 512;
      changed = true;
    }
    // 5. The volume's end.
    const int64_t volbytes = bytesof(work.totalsectors, work.sectorsize);
    // Step 3 has put the start inside the device, so the subtraction is positive and cannot
    // overflow, as adding the start to a clamped size could. A sector count of 0 means the size is
    // unknown and skips the test.
    if (work.totalsectors > 0 && (volbytes > devsize - work.volstart)) {
      const int32_t r = ui.request(owner, kStrNotFitting, nullptr, false, kStrVirtualOrDecreased,
                                   kDefaultOptionCount, wantscan);
      if (r < 0) {
        if (!ask) return false;
        continue;
      }
      if (r == 0) {
        // Rounds down, so a partial sector at the device's end is left out. Any other non-negative
        // answer keeps the declared size although it runs past the device.
        work.totalsectors = (devsize - work.volstart) / work.sectorsize;
        changed = true;
      }
    }
    // 6. The range a scan would cover, unless it was scanned already.
    if (wantscan) {
      // With an unknown volume size the range runs to the device's end. The driver's module id is
      // used as a bit number: id 1 asks about mask 2.
      scanrange = 1;
      rangestart = work.volstart;
      rangeend = work.totalsectors > 0
                     ? work.volstart + bytesof(work.totalsectors, work.sectorsize)
                     : devsize;
      ntfs_searchservices& s = ntfssearch();
      if (s.hasscancontext(dev) &&
          s.rangecompleted(dev, 1u << drv.scan_module_id(), rangestart, rangeend))
        scanrange = 0;
    }
    // 7. The cluster size.
    if (work.clustersize < work.sectorsize || !bytes::ispow2(work.clustersize)) {
      say(kStrInvalidCluster);
      if (!ask) return false;
      continue;
    }
    // 8, 9. Record sizes.
    const uint32_t sector = work.sectorsize;
    // Must come after step 4, since it measures against the corrected sector size. A record has to
    // be a whole number of sectors, at least one and at most 65536 bytes.
    auto badrecord = [sector](uint32_t size) {
      return size < sector || size > kMaxRecordBytes || size % sector != 0;
    };
    if (badrecord(work.mftrecsize)) {
      say(kStrInvalidMftRecord);
      // The default grows with the sector: 1024 for 512-byte sectors, 4096 for 4096-byte ones, so
      // the replacement is not smaller than a sector.
      work.mftrecsize = sector > kDefaultMftRecord ? sector : kDefaultMftRecord;
      changed = true;
    }
    if (badrecord(work.indxrecsize)) {
      say(kStrInvalidIndexRecord);
      work.indxrecsize = std::max(sector, kDefaultIndexRecord);
      changed = true;
    }
    // 10. Where the MFT is read from.
    if (work.mftpath[0]) {
      work.mftsource = kMftSourceNone;
    } else {
      // Cluster 0 stands for an unknown position. The order of the tests makes the source fall
      // from MFT to mirror to none: MFT 0 with mirror 2 reads the mirror, and both 0 leave no
      // source.
      if (work.mftcluster == 0) work.mftgrade = kTestInvalid;
      if (work.mirrcluster == 0) work.mirrgrade = kTestInvalid;
      if (work.mftsource == kMftSourceMft && work.mftgrade == kTestInvalid)
        work.mftsource = kMftSourceMirr;
      if (work.mftsource == kMftSourceMirr && work.mirrgrade == kTestInvalid)
        work.mftsource = kMftSourceNone;
    }
    // 11. Clusters past the volume's end are only warned about.
    if (work.totalsectors > 0) {
      // The cluster holding the start of the last sector: 1000 sectors of 512 bytes with 4096-byte
      // clusters give 511488 / 4096 = 124. The mirror is checked even when the MFT is the source,
      // because step 12 may switch to it.
      const int64_t last = (bytesof(work.totalsectors - 1, sector)) / work.clustersize;
      if (work.mftsource == kMftSourceMft && work.mftcluster > last) say(kStrMftTooLarge);
      if ((work.mftsource == kMftSourceMirr ||
           (work.mftsource == kMftSourceMft && work.mirrgrade != kTestInvalid)) &&
          work.mirrcluster != 0 && work.mirrcluster > last)
        say(kStrMirrTooLarge);
    }
    // 12. Confirmation by the MFT's own records.
    bool accepted = false;
    if (work.mftsource != kMftSourceNone) {
      const bool wantmft = work.mftsource == kMftSourceMft;
      bool aborted = false;
      if (ntfs_initparams_testfs(dev, work, wantmft, work.mirrgrade != kTestInvalid, nullptr, 0,
                                 aborted, 0)) {
        // The test as a whole can succeed while the MFT itself is not graded good; the source then
        // moves to the mirror.
        if (wantmft && !testtype_good(work.mftgrade)) {
          say(kStrMirrWillBeUsed);
          work.mftsource = kMftSourceMirr;
        }
        accepted = true;
      }
    } else if (work.mftpath[0] || !wantscan) {
      accepted = true;
    }
    if (!accepted) {
      // Reached when the records were not confirmed, or when a scan is wanted and no source is
      // known. Answer 0 goes on without an MFT source; any other answer returns to the dialog or,
      // when not asking, fails.
      const int32_t r = ui.request(owner, kStrNoMftCluster, nullptr, false, kStrDetectOrContinue,
                                   kDefaultOptionCount, true);
      if (r == 0) {
        work.mftsource = kMftSourceNone;
        accepted = true;
      } else if (!ask) {
        return false;
      } else {
        continue;
      }
    }
    // 13. Accepted.
    work.volsize = std::max(work.volsize, bytesof(work.totalsectors, work.sectorsize));
    // The boot sector grades belong to the values the caller passed in, so they are dropped once
    // this round has altered any.
    if (changed) work.bootgrade = work.copygrade = kTestNone;
    block = work;
    return true;
  }
}

void ntfs_devscan_newvolume(device* dev, tdevscan_module* module, bool nocandidate,
                            int32_t candidate, bool withparams, initparams& out) {
  ntfs_searchservices& s = ntfssearch();
  ntfs_candidate c;
  // A failed lookup may have left the candidate partly filled, so it is reset and the block is
  // built from defaults.
  if (nocandidate || !s.candidate(dev, module, candidate, c)) c = ntfs_candidate();
  const uint32_t devss = sectorsizeof(dev);
  initparams p;
  // 1-3. Sizes: the candidate's, else defaults that fit the device.
  p.mftrecsize =
      c.mftrecsize
          ? c.mftrecsize
          : (bytes::ispow2(devss) && devss > kDefaultMftRecord ? devss : kDefaultMftRecord);
  const uint32_t rec = p.mftrecsize;
  // Uses the device's sector when the record is a multiple of it, else 512 if that divides the
  // record, else the record size itself. A 1024-byte record on a 4096-byte device thus means
  // 512-byte sectors.
  p.sectorsize = rec % devss == 0 ? devss : rec % 512 != 0 ? rec : 512;
  // Keeps the cluster at least as large as the sector, which step 7 of ntfs_open_volume_params
  // demands.
  if (c.clustersize && c.clustersize < p.sectorsize) p.sectorsize = c.clustersize;
  const uint32_t defcluster = p.sectorsize >= 4096 ? p.sectorsize : 4096;
  p.clustersize = c.clustersize ? c.clustersize : defcluster;
  p.indxrecsize = c.indxsize ? c.indxsize : defcluster;
  // 4. Size and start.
  const int64_t size = std::max(c.size1, c.size2);
  if (size > 0) {
    // One sector is added to the larger of the two sizes: 1048576 bytes with 512-byte sectors give
    // 1049088 bytes, or 2049 sectors.
    p.volsize = size + p.sectorsize;
    p.totalsectors = p.volsize / p.sectorsize;
  }
  p.volstart = c.volstart >= 0 ? c.volstart : 0;
  // 5. The MFT fragments of the candidate.
  if (c.volstart < 0 || c.mftrecsize == 0) {
    p.mftcluster = p.mirrcluster = 0;
    p.mftsource = kMftSourceNone;
    p.mftgrade = p.mirrgrade = kTestInvalid;
  } else {
    p.mftsource = kMftSourceNone;
    p.mftgrade = p.mirrgrade = kTestNone;
    const int64_t onecluster = p.clustersize / p.sectorsize;
    p.totalsectors = std::max(p.totalsectors, onecluster);
    int64_t mftpos = -1, mftend = -1, mirrpos = -1;
    s.mftfragments(dev, module, c, mftpos, mftend, mirrpos);
    if (mftpos >= c.volstart) {
      const int64_t off = mftpos - c.volstart;
      p.mftcluster = off / p.clustersize;
      // Only a fragment starting exactly on a cluster boundary is used as the source; otherwise
      // the rounded-down cluster is kept but the source stays none. The volume is then stretched
      // to hold the fragment, rounding up: an end 10000 bytes after the start needs 20 sectors of
      // 512.
      if (off % p.clustersize == 0) {
        p.mftsource = kMftSourceMft;
        if (mftend > c.volstart)
          p.totalsectors = std::max(p.totalsectors, (mftend - c.volstart + p.sectorsize - 1) /
                                                        p.sectorsize);
      }
    }
    if (mirrpos >= c.volstart && (mirrpos - c.volstart) % p.clustersize == 0)
      p.mirrcluster = (mirrpos - c.volstart) / p.clustersize;
  }
  // The scan's sizes are estimates from what it saw of the volume: a boot sector of the same
  // geometry at the candidate's start gives the volume's real size, so that reads of clusters
  // past the estimate are not taken for reads past the volume's end.
  if (c.volstart >= 0 && c.mftrecsize != 0 && dev) {
    std::vector<uint8_t> sector(kBootSectorBytes, 0);
    initparams b;
    if (_readdevi(dev, sector.data(), sector.size(), c.volstart, nullptr, 0, 0) == kDevOk &&
        testtype_valid(testntfsbootsectorex(sector, devss, true))) {
      _ntfs_set_initparams(sector, kTestGood, kTestNone, c.volstart, 0, b);
      const int64_t devsize = get_device_size(dev);
      const int64_t bootbytes = bytesof(b.totalsectors, b.sectorsize);
      // The boot sector may be left over from another volume, so its size is taken only if all
      // three geometry sizes match, it enlarges the estimate, it fits the device and, where the
      // scan found the MFT, it names the same MFT cluster. Only the size is adopted; the other
      // values stay the scan's.
      if (b.sectorsize == p.sectorsize && b.clustersize == p.clustersize &&
          b.mftrecsize == p.mftrecsize && b.totalsectors > p.totalsectors &&
          (p.mftsource != kMftSourceMft || b.mftcluster == p.mftcluster) && bootbytes > 0 &&
          bootbytes <= devsize - c.volstart) {
        p.totalsectors = b.totalsectors;
        p.volsize = std::max(p.volsize, bootbytes);
      }
    }
  }
  // 6. Where the block came from.
  p.bootgrade = p.copygrade = kTestNone;
  p.copypos = 0;
  p.hidden = !withparams;
  // A null module marks a block from the search command, which passes none.
  p.scanorigin = module == nullptr;
  out = p;
}

bool _SearchNTFSVolumeDlg(TUIObjectCtrl* owner, device* dev, bool start, int64_t from,
                          int64_t to, const tntfsdrv& drv, initparams& out) {
  ntfs_searchservices& s = ntfssearch();
  if (!s.start_scandisk(owner, dev, start, from, to)) return false;
  for (;;) {
    int32_t pick = -1;
    bool askparams = false;
    if (!s.scandlg_execute(owner, dev, pick, askparams)) return false;
    // A pick outside the candidate list is ignored and the dialog comes up again; only its refusal
    // ends the loop without a volume.
    if (pick < 0 || pick >= s.candidatecount(dev, nullptr)) continue;
    initparams p;
    ntfs_devscan_newvolume(dev, nullptr, false, pick, askparams, p);
    if (!askparams) {
      out = p;
      return true;
    }
    // Zero means no scan is wanted, so the check skips the range step and accepts a block without
    // an MFT source. If the user cancels the parameters, the loop returns to the candidate list.
    uint8_t scanrange = 0;
    int64_t rangestart = 0, rangeend = 0;
    if (ntfs_open_volume_params(owner, drv, true, dev, p, scanrange, rangestart, rangeend)) {
      out = p;
      return true;
    }
  }
}

// The block is converted to a typed copy and written back only after acceptance; the scan range
// outputs may change even when the result is false.
bool tntfsdrvex::open_volume_params(TUIObjectCtrl* owner, bool ask, device* dev, void* blk,
                                    uint8_t& scanrange, int64_t& rangestart,
                                    int64_t& rangeend) const {
  if (!blk) return false;
  initparams p = initparams_fromblock(blk);
  if (!ntfs_open_volume_params(owner, *this, ask, dev, p, scanrange, rangestart, rangeend))
    return false;
  initparams_toblock(p, blk);
  return true;
}

std::unique_ptr<tvolume> tntfsdrvex::open_volume(device* dev, void* blk) const {
  if (!blk) return nullptr;
  return tntfs_volume::Open(dev, initparams_fromblock(blk), 0);
}

// Serves as a bit number in the mask of completed scans, so it must stay within the width of that
// 32-bit mask.
int32_t tntfsdrvex::scan_module_id() const { return 1; }

bool tntfsdrvex::devscan_volume_params(device* dev, tdevscan_module* module, bool nocandidate,
                                       int32_t candidate, bool withparams, void* blk) const {
  if (!blk) return false;
  initparams p;
  ntfs_devscan_newvolume(dev, module, nocandidate, candidate, withparams, p);
  initparams_toblock(p, blk);
  return true;
}

}  // namespace vorn
