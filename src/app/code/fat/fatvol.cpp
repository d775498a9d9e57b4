// The FAT volume: geometry from the parameters, positions, and reads through run lists and the
// FAT12/16 fixed root area.
#include "fat/fatvol.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"

namespace vorn {
namespace {

// The largest cluster a volume of this program holds (exFAT's limit, 32 MiB).
constexpr uint64_t kMaxClusterSize = uint64_t(1) << 25;
constexpr uint32_t kMaxSectorSize = 65536;

int64_t sat64(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return int64_t(v);
}

// The bytes from position (at most requested) before the first run whose reads report an error
// (guessed clusters, another file's), so that a read stopping at errors delivers the good bytes
// first and its error then says where the reported part begins.
uint32_t beforereported(const runs& r, int64_t clustersize, int64_t position, uint32_t requested) {
  if (position < 0 || clustersize <= 0) return requested;
  int64_t cluster = 0, gap = 0, left = 0;
  logerror kind = kLeOk;
  int32_t i = runs_getclusrun(r, cluster, position / clustersize, gap, left, kind);
  if (i < 0 || gap > 0 || kind != kLeOk || cluster < 0) return requested;
  const __int128 end = __int128(position) + requested;
  for (i++; i < r.count; i++) {
    int64_t length = 0;
    if (!runs_getrun(r, i, kind, length, gap, cluster)) break;
    const __int128 at = (__int128(r.items[i].position) - gap) * clustersize;
    if (at >= end) break;
    if (gap > 0 || kind != kLeOk || cluster < 0)
      return at > position ? uint32_t(at - position) : requested;
  }
  return requested;
}

}  // namespace

fat_fileobj::fat_fileobj(const fat_fileobj& o)
    : objdata(o),
      cluster(o.cluster),
      itemflags(o.itemflags),
      entryindex(o.entryindex),
      entry(o.entry),
      readstatus(o.readstatus),
      namelen(o.namelen),
      parentcluster(o.parentcluster),
      parentsize(o.parentsize),
      parentnofat(o.parentnofat),
      parentflags(o.parentflags),
      isdir(o.isdir),
      isvirtual(o.isvirtual),
      placeguessed(o.placeguessed),
      setfailed(o.setfailed) {
  std::memcpy(longname, o.longname, sizeof longname);
  runs_copy(runlist, o.runlist);
}

fat_fileobj::~fat_fileobj() { runs_clear(runlist); }

_tfat_volume::_tfat_volume(device* dev) : tvolume(dev) {}

_tfat_volume::~_tfat_volume() {
  fattables_clearcached();
  runs_clear(bitmapruns);
}

void _fat_set_volume(_tfat_volume& v, device* dev, const fat_initparams& p) {
  v.params = p;
  // A boot sector counts at most 255 FATs; a parameter record is held to the same.
  v.params.nfats = std::min<uint16_t>(p.nfats, kMaxFatCopies);
  v.bps = p.bps;
  v.spc = p.spc;
  v.reserved = p.reserved;
  v.nfats = uint8_t(v.params.nfats);
  v.rootentries = p.rootentries;
  v.totalsectors = std::max<int64_t>(p.totalsectors, 0);
  v.spf = p.spf;
  v.volstart = p.volstart;
  v.rootcluster = p.rootcluster;
  v.firstdatasector = p.firstdatasector;
  v.rootgrade = p.rootgrade;
  v.clustercount = p.clustercount;
  // Sizes no volume has give an empty one rather than a division by zero.
  if (v.bps == 0 || v.bps > kMaxSectorSize || v.spc == 0 ||
      uint64_t(v.bps) * v.spc > kMaxClusterSize) {
    if (v.bps == 0 || v.bps > kMaxSectorSize) v.bps = 512;
    v.spc = 1;
    v.clustercount = 0;
  }
  v.clustersize = v.bps * v.spc;
  const uint32_t dss = dev && dev->sectorsize ? dev->sectorsize : 512;
  const __int128 bytes = __int128(v.totalsectors) * v.bps;
  v.devsectors = sat64((bytes + dss - 1) / dss);
  v.cache = fat_cache();
  v.fatstart = p.fatchoice < v.nfats ? int64_t(p.fatchoice) * v.spf + v.reserved : -1;
  v.rootstart = sat64((__int128(v.nfats) * v.spf + v.reserved) * v.bps);
  v.datastart = int64_t(v.firstdatasector) * v.bps;
  v.devdatastart = sat64(__int128(v.datastart) + v.volstart);
  v.highest = v.clustercount + 1;
  if ((p.fattype == kFat32 || p.fattype == kExFat) && v.rootcluster >= 2)
    v.rootstart = sat64(__int128(v.datastart) + __int128(v.rootcluster - 2) * v.clustersize);
  v.bitmapcluster = v.upcasecluster = 0;
  runs_clear(v.bitmapruns);
  v.bitmaploaded = 0;
}

std::unique_ptr<_tfat_volume> _tfat_volume::Open(device* dev, const fat_initparams& p) {
  auto v = std::make_unique<_tfat_volume>(dev);
  _fat_set_volume(*v, dev, p);
  clust_io& io = v->cio;
  io.context = v.get();
  io.dev = nullptr;  // every cluster goes through fat_getput_clusters
  io.clustersize = v->clustersize;
  io.clustercount = v->clustercount;
  io.holeszero = 0;
  io.writable = 0;
  io.getput = fat_getput_clusters;
  io.runslen = runs_len_proc;
  io.getclusrun = runs_getclusrun_proc;
  io.getrun = runs_getrun_proc;
  v->cache.stamp = dev ? dev->cachechange : 0;
  return v;
}

int64_t _tfat_volume::rootareasize() const {
  return fixedroot() ? std::max<int64_t>(datastart - rootstart, 0) : 0;
}

int64_t _tfat_volume::fat_clusteroffset(int64_t cluster) const {
  if (cluster < 2 || cluster > highest) return -1;
  return sat64(__int128(datastart) + __int128(cluster - 2) * clustersize);
}

int64_t _tfat_volume::fat_devSectorToCluster(uint32_t& offset, int64_t devposition) const {
  offset = 0;
  if (devposition < devdatastart) return -1;
  const uint64_t rel = uint64_t(devposition) - uint64_t(devdatastart);
  const uint64_t c = rel / clustersize + 2;
  if (c > uint64_t(highest)) return -1;
  offset = uint32_t(rel % clustersize);
  return int64_t(c);
}

// A read over many short runs with short gaps between them (a file written into the gaps of a
// filled volume) reads the whole stretch of the device at once and takes the runs' bytes out
// of it: one device request instead of one per cluster. Only plain reads of the object's
// clusters on the heap qualify, and only when the stretch is at most twice the bytes wanted.
// The bytes that the stretch delivered well are used; the rest (from a failing sector on) is
// read run by run, so that a bad sector in a gap costs nothing of the object. The bytes taken,
// the buffer advanced by them.
uint32_t _tfat_volume::gatherread(const runs& r, devio_request& req, int64_t position) {
  constexpr size_t kMinPieces = 4;
  constexpr uint64_t kMaxStretch = uint64_t(8) << 20;
  if (req.mode != kRwRead || !req.buffer || !dev || req.count < 2 * clustersize ||
      (req.flags & (kRwStopAtError | kRwStopAfterData)) || position < 0)
    return 0;
  const int64_t cs = clustersize;
  const int64_t end = position + req.count;
  if (end > runs_len(r) * cs) return 0;
  std::vector<gatherpiece>& pieces = gatherpieces;
  pieces.clear();
  for (int64_t at = position; at < end;) {
    int64_t cluster, gap, left;
    logerror kind;
    if (runs_getclusrun(r, cluster, at / cs, gap, left, kind) < 0 || gap != 0 || kind != kLeOk ||
        cluster < 2 || cluster > highest)
      return 0;
    const int64_t within = at % cs;
    const int64_t len = std::min(left * cs - within, end - at);
    const int64_t devpos = devdatastart + (cluster - 2) * cs + within;
    if (!pieces.empty() && pieces.back().dev + pieces.back().len == devpos) pieces.back().len += len;
    else pieces.push_back({devpos, len});
    at += len;
  }
  if (pieces.size() < kMinPieces) return 0;
  const int64_t first = pieces.front().dev, last = pieces.back().dev + pieces.back().len;
  if (last < first ||
      uint64_t(last - first) > std::min<uint64_t>(kMaxStretch, 2 * uint64_t(req.count)))
    return 0;
  gatherbuf.resize(size_t(last - first));
  uint64_t done = 0, good = 0;
  if (_readdeviex(dev, gatherbuf.data(), gatherbuf.size(), first, &done, &good, req.flags,
                  req.owner) == kDevAborted)
    return 0;
  uint32_t taken = 0;
  for (const gatherpiece& p : pieces) {
    if (uint64_t(p.dev - first + p.len) > good) break;
    std::memcpy(req.buffer, gatherbuf.data() + (p.dev - first), size_t(p.len));
    req.buffer += p.len;
    taken += uint32_t(p.len);
  }
  return taken;
}

logerror _tfat_volume::fat_readwrite_runs(const runs& r, devio_request& req, int64_t position) {
  if (!fixedroot() || r.count == 0 || r.items[0].cluster != 0) {
    const uint32_t want = req.count;
    const uint32_t taken = gatherread(r, req, position);
    if (taken == want) return kLeOk;
    req.count = want - taken;
    const logerror result = readwrite_runs(cio, &r, req, position + taken);
    req.count += taken;
    return result;
  }
  // The FAT12/16 fixed root directory, read straight from its area.
  const uint32_t want = req.count;
  if (want == 0) return kLeOk;
  const bool stop = req.flags & kRwStopAtError;
  const int64_t area = rootareasize();
  if (position < 0 || position >= area) {
    if (stop) req.count = 0;
    else devio_read_null(req, want);
    return kLeNoData;
  }
  uint32_t n = uint32_t(std::min<int64_t>(want, area - position));
  if (req.mode == kRwWrite) {
    req.count = 0;
    return kLeReadError;
  }
  if (n < want && !stop && req.buffer) std::memset(req.buffer + n, 0, want - n);
  logerror result = kLeOk;
  uint64_t got = n;
  if (req.buffer) {
    const __int128 at = __int128(volstart) + rootstart + position;
    devio_status st = kDevInvalidSector;
    if (dev && at >= 0 && at <= INT64_MAX - int64_t(n))
      st = _readdevi(dev, req.buffer, n, int64_t(at), stop ? &got : nullptr, req.flags, req.owner);
    else if (!stop)
      std::memset(req.buffer, 0, n);
    if (st != kDevOk) result = drv_to_logerror(st, req.flags);
    got = std::min<uint64_t>(got, n);
  }
  const uint32_t done = stop ? uint32_t(got) : want;
  if (req.buffer) req.buffer += done;
  req.count = done;
  return result;
}

int64_t _tfat_volume::fat_run_disk_position(const runs& r, int64_t position) const {
  if (position < 0) return -1;
  if (fixedroot() && r.count > 0 && r.items[0].cluster == 0) {
    if (position >= rootareasize()) return -1;
    return sat64(__int128(volstart) + rootstart + position);
  }
  const int64_t c = runs_getclus(r, position / clustersize);
  if (c < 2) return -1;
  return sat64(__int128(devdatastart) + __int128(c - 2) * clustersize + position % clustersize);
}

logerror _tfat_volume::_read_fatfile_data(fat_fileobj* o, uint8_t* buffer, int32_t owner,
                                          uint32_t& count, uint32_t flags, uint32_t requested,
                                          int64_t position) {
  if (!o) {
    count = requested;
    return kLeNoData;
  }
  if (!o->isdir && (flags & kRwStopAtError) && !(flags & kRwRawAccess))
    requested = beforereported(o->runlist, clustersize, position, requested);
  count = requested;
  if (!o->isdir && !(flags & kRwRawAccess)) {
    const uint64_t size = o->entry.validsize();
    count = position < 0 || uint64_t(position) >= size
                ? 0
                : uint32_t(std::min<uint64_t>(requested, size - uint64_t(position)));
  }
  devio_request req;
  req.buffer = buffer;
  req.count = requested;
  req.flags = flags;
  req.owner = owner;
  logerror r = fat_readwrite_runs(o->runlist, req, position);
  const uint32_t delivered = std::min(req.count, requested);
  if (delivered < count) {
    if (o->isdir || (flags & kRwStopAtError)) {
      count = delivered;
    } else {
      if (buffer) std::memset(buffer + delivered, 0, count - delivered);
      if (r == kLeOk) r = kLeNoData;
    }
  }
  // A file of a volume whose clusters may lie elsewhere is read, but never as good.
  if (r == kLeOk && params.unplaced && !o->isdir && count > 0) r = kLeDamaged;
  return r;
}

}  // namespace vorn
