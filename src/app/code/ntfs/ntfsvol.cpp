// The NTFS volume: its fields from the parameter block, opening and loading the MFT, release.
#include "ntfs/ntfsvol.h"

#include <algorithm>
#include <string>

#include "devices/device.h"
#include "foundation/bytes.h"
#include "foundation/windos32.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"

namespace vorn {
namespace {

// Records read from the MFT's start when a volume is opened.
constexpr uint32_t kOpenRecords = 24;
// Larger clusters than this are no NTFS volume this program reads.
constexpr uint32_t kMaxClusterSize = 2u << 20;

// The boot sector's encoding of a record size in clusters: the count when at least one
// cluster, else 256 - log2(size).
uint32_t clustersper(uint32_t size, uint32_t cluster) {
  // An 8 KiB record in 4 KiB clusters gives 2. A 1 KiB record there divides to 0, so the loop
  // halves 1024 ten times and the result is 256 - 10 = 246. A zero cluster size skips the division
  // and takes the logarithmic form.
  if (cluster && size / cluster >= 1) return size / cluster;
  uint32_t log = 0;
  for (uint32_t v = size; v >= 2; v /= 2) log++;
  return 256 - log;
}

}  // namespace

tntfs_volume::tntfs_volume(device* dev) : tvolume(dev) {}

tntfs_volume::~tntfs_volume() {
  // From here mftdata() answers nullptr, so nothing reaches for $MFT's entries while the system
  // files are being destroyed. The MFT file's handle belongs to the volume and is closed last.
  mftdataidx = -1;
  sys.reset();
  if (mftfile >= 0) CloseHandle(mftfile);
  mftfile = -1;
}

ntfile* tntfs_volume::sysfile(int i) {
  if (!sys || i < 0 || i > 2 || !sys->present[size_t(i)]) return nullptr;
  return &sys->files[size_t(i)];
}

// The entry is found again by index on each call, and an index outside the current entries gives
// nullptr. Callers must test the result, because a volume without a loaded MFT still exists.
ntattr* tntfs_volume::mftdata() {
  ntfile* m = sysfile(kSysMft);
  if (!m || mftdataidx < 0 || mftdataidx >= m->count()) return nullptr;
  return &m->attrs[size_t(mftdataidx)];
}

int64_t ntfs_volbytes(const tntfs_volume& vol) {
  // The size from the sector count wins. The cluster product is only a substitute, and a product
  // that does not fit 64 bits counts as unknown (0).
  if (vol.volsize > 0) return vol.volsize;
  int64_t bytes;
  return vol.clustercount > 0 &&
                 bytes::checked_mul(vol.clustercount, int64_t(vol.clustersize), bytes)
             ? bytes
             : 0;
}

void ntfs_init_volume(tntfs_volume& vol, const initparams& p, device* dev) {
  vol.attrtypes = {kAttrStandardInformation, kAttrAttributeList, kAttrFileName, kAttrData,
                   kAttrIndexRoot, kAttrIndexAllocation, kAttrBitmap};
  vol.sectorsize = p.sectorsize;
  vol.clustersize = p.clustersize;
  vol.secperclus = p.sectorsize ? p.clustersize / p.sectorsize : 0;
  vol.clusperrec = clustersper(p.mftrecsize, p.clustersize);
  vol.clusperindx = clustersper(p.indxrecsize, p.clustersize);
  // Index blocks of at least one cluster are counted in clusters, smaller ones in sectors: 4 KiB
  // blocks give 1 with 4 KiB clusters, but 8 with 8 KiB clusters and 512-byte sectors.
  vol.rootblocksize = (p.clustersize && p.indxrecsize / p.clustersize >= 1) ? vol.clusperindx
                      : p.sectorsize                                        ? p.indxrecsize / p.sectorsize
                                                                            : 0;
  vol.totalsectors = p.totalsectors;
  int64_t size;
  // A negative or overflowing sector count becomes size 0, which the volume treats as no size
  // given.
  if (p.totalsectors < 0 || !bytes::checked_mul(p.totalsectors, int64_t(p.sectorsize), size))
    size = 0;
  vol.volsize = size;
  // The device's sectors may be larger than the volume's, so the division rounds up: 4608 bytes on
  // 4096-byte sectors take 2.
  const uint32_t dss = dev && dev->sectorsize ? dev->sectorsize : 512;
  vol.devsectors = size / dss + (size % dss ? 1 : 0);
  // One sector is taken off before dividing, so a cluster counts only if at least one sector
  // follows it: at 8 sectors per cluster, 8000 sectors give 999 clusters and 8001 give 1000.
  vol.clustercount =
      p.totalsectors >= 1 && vol.secperclus ? (p.totalsectors - 1) / vol.secperclus : 0;
  vol.mftrecsize = p.mftrecsize;
  vol.indxrecsize = p.indxrecsize;
  vol.mftcluster = p.mftcluster;
  vol.mirrcluster = p.mirrcluster;
  vol.mftsource = p.mftsource;
  vol.mftgrade = p.mftgrade;
  vol.mirrgrade = p.mirrgrade;
  // What an earlier load produced is dropped, so pointers into the old system files are invalid
  // after this call.
  vol.upcase.clear();
  vol.sys.reset();
  vol.mftdataidx = -1;
  vol.mftrecords = 0;
  vol.compbufs = ntfs_compbuffers();
}

namespace {

// The first records of the MFT (or of its mirror, as the volume's source says) into buf.
logerror readmftstart(tntfs_volume& vol, std::vector<uint8_t>& buf, uint32_t& bytes,
                      int32_t owner) {
  devio_request req;
  req.buffer = buf.data();
  // The buffer must already have its full size, since that sets the request length. After the call
  // the same field holds the bytes actually transferred.
  req.count = uint32_t(buf.size());
  req.flags = kRwStopAtError;
  req.owner = owner;
  const int64_t cluster = vol.mftsource == kMftSourceMft ? vol.mftcluster : vol.mirrcluster;
  const logerror r = getput_clusters(vol.cio, 0, req, cluster);
  bytes = req.count;
  return r;
}

}  // namespace

logerror ntfs_reload_sysfiles(tntfs_volume& vol, int32_t owner) {
  const uint32_t rs = vol.mftrecsize;
  // Cleared before the checks below, so even a failed reload leaves the volume unprepared for
  // writing, while its system files stay as they were.
  vol.writeprepared = 0;
  vol.mftzonestart = vol.mftzoneend = 0;
  if (rs == 0 || vol.mftfile >= 0 || vol.mftsource == kMftSourceNone) return kLeNoData;
  std::vector<uint8_t> buf(size_t(kOpenRecords) * rs, 0);
  uint32_t bytes = 0;
  const logerror readerr = readmftstart(vol, buf, bytes, owner);
  logerror err0 = kLeOk;
  // The length test comes first, so a partly read record 0 is not checked. A read error outranks
  // the damage code.
  if (bytes < rs || !ntfs_check_mft_record_ex(vol.sectorsize, rs, 0, readerr,
                                              std::span<uint8_t>(buf).first(rs), err0))
    return readerr ? readerr : kLeDamaged;
  return ntfs_loadfs(vol, buf, bytes / rs, owner, err0, readerr);
}

std::unique_ptr<tntfs_volume> tntfs_volume::Open(device* dev, const initparams& params,
                                                 int32_t owner) {
  auto vol = std::make_unique<tntfs_volume>(dev);
  vol->params = params;
  vol->scanorigin = params.scanorigin;
  vol->volstart = params.volstart;
  // The cluster layer below copies sizes and counts from the volume's fields, so they must be
  // derived first.
  ntfs_init_volume(*vol, params, dev);

  clust_io& io = vol->cio;
  io.dev = dev;
  io.datastart = vol->volstart;
  io.clustersize = vol->clustersize;
  io.clustercount = vol->volsize > 0 ? vol->clustercount : 0;
  io.writable = 1;
  io.runslen = ntrun_runslen_proc;
  io.getclusrun = ntrun_getclusrun_proc;
  io.getrun = ntrun_getrun_proc;

  const uint32_t rs = vol->mftrecsize;
  // These limits also bound the buffer of kOpenRecords records and keep rs from being zero in the
  // divisions below.
  const bool geometry = rs > 0 && rs <= kNtfsMaxRecord && vol->clustersize > 0 &&
                        vol->clustersize <= kMaxClusterSize && vol->sectorsize > 0;
  bool load = geometry && vol->mftsource != kMftSourceNone;
  if (geometry && vol->mftsource == kMftSourceNone && params.mftpath[0]) {
    vol->mftfile = OpenFileExW(params.mftpath, kAccessRead);
    if (vol->mftfile < 0) vol->mftfile = -1;
    load = vol->mftfile >= 0;
  }

  std::vector<uint8_t> buf;
  uint32_t nrecs = 0;
  logerror readerr = kLeOk, err0 = kLeOk;
  if (load) {
    buf.assign(size_t(kOpenRecords) * rs, 0);
    uint32_t bytes = 0;
    if (vol->mftfile >= 0) {
      // A failed seek or read gives up the file: with the handle back at -1, the test after the
      // record check leaves load false.
      if (LSeekFile64(vol->mftfile, 0, 0) != 0 ||
          !ReadFile(vol->mftfile, buf.data(), uint32_t(buf.size()), bytes)) {
        bytes = 0;
        CloseHandle(vol->mftfile);
        vol->mftfile = -1;
      }
    } else {
      readerr = readmftstart(*vol, buf, bytes, owner);
    }
    nrecs = bytes / rs;
    bool sound = false;
    if (bytes > 0)
      sound = ntfs_check_mft_record_ex(vol->sectorsize, rs, 0, readerr,
                                       std::span<uint8_t>(buf).first(rs), err0);
    // An unsound record 0 stops a load from the device. An MFT file is still tried as long as it
    // supplied one whole record.
    if (bytes == 0 || !sound) load = vol->mftfile >= 0 && nrecs >= 1;
  }
  vol->writeprepared = 0;
  if (load) ntfs_loadfs(*vol, buf, nrecs, owner, err0, readerr);

  if (vol->mftsource == kMftSourceNone && vol->mftfile >= 0) {
    const int64_t length = filelength64(vol->mftfile);
    // The record count comes from the file's length, so 1 MiB of 1 KiB records gives 1024. A
    // negative length clamps to 0.
    vol->mftrecords = uint32_t(std::clamp<int64_t>(length / rs, 0, UINT32_MAX));
    const bool loaded = vol->sys != nullptr;
    // If loading left no system files, record 0 alone still becomes the $MFT entry, so
    // sysfile(kSysMft) has something to return.
    if (!loaded && nrecs >= 1) {
      vol->sys = std::make_unique<ntfs_sysfiles>();
      logerror e;
      _ntfs_init_file_alt(vol->sys->files[kSysMft], vol.get(), dev, mftrecloc{-1, 0},
                          std::vector<uint8_t>(buf.begin(), buf.begin() + rs), false, kLeNoData,
                          {}, false, 0, owner, e);
    }
    // With no index, mftdata() is nullptr, so records of a separate MFT file are not looked up
    // through $MFT's runs on the device.
    vol->mftdataidx = -1;
    vol->params.mftgrade = !loaded ? 3 : err0 ? 4 : 2;
    vol->params.mirrgrade = 0;
  }
  return vol;
}

}  // namespace vorn
