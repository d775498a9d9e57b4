// Run-based transfers and the file-system result codes of device statuses.
#include "volumes/runsio.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"

namespace vorn {
namespace {

using i128 = __int128;

// Zero-length runs are passed over; a file system's callbacks that report nothing else for this
// many runs in a row are taken as broken.
constexpr int32_t kMaxEmptyRuns = 1 << 20;

int64_t clamp64(i128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return int64_t(v);
}

void advance(devio_request& req, uint64_t n) {
  if (req.buffer) req.buffer += n;
}

}  // namespace

// Skip statuses become kLeSkipped only when flags ask for stopping after data or for skip reports;
// otherwise they end as kLeReadError, like each status not named here.
logerror drv_to_logerror(devio_status status, uint32_t flags) {
  if (status == kDevOk) return kLeOk;
  if (status == kDevAborted) return kLeAborted;
  if (status == kDevDoubleAccess) return kLeDoubleAccess;
  if ((status == kDevSkipped || status == kDevSkipMissing) &&
      (flags & (kRwStopAfterData | kRwSkipReports)))
    return kLeSkipped;
  if (status == kDevWriteNotSupported) return kLeWriteNotPossible;
  return kLeReadError;
}

int64_t runs_len_proc(tvolume*, const void* runsarg) {
  return runsarg ? runs_len(*static_cast<const runs*>(runsarg)) : 0;
}

int32_t runs_getclusrun_proc(tvolume*, const void* runsarg, int64_t& cluster, int64_t objcluster,
                             int64_t& gap, int64_t& left, logerror& kind) {
  // A null list is treated as an empty one, through a shared record that is never changed.
  static const runs none;
  const runs& r = runsarg ? *static_cast<const runs*>(runsarg) : none;
  return runs_getclusrun(r, cluster, objcluster, gap, left, kind);
}

bool runs_getrun_proc(tvolume*, const void* runsarg, int32_t index, logerror& kind,
                      int64_t& length, int64_t& gap, int64_t& cluster) {
  static const runs none;
  const runs& r = runsarg ? *static_cast<const runs*>(runsarg) : none;
  return runs_getrun(r, index, kind, length, gap, cluster);
}

// The default callbacks agree with each other: an object of one cluster, held by one run of
// unknown place. With them readwrite_runs gives zeros and kLeNoData without calling getput.
int64_t runs_len_falseproc(tvolume*, const void*) { return 1; }

int32_t runs_getclusrun_falseproc(tvolume*, const void*, int64_t& cluster, int64_t,
                                  int64_t& gap, int64_t& left, logerror& kind) {
  cluster = kRunNotRecorded;
  gap = 0;
  left = 1;
  kind = kLeOk;
  return 0;
}

// index is ignored, so a walk over these runs never ends by itself; the length from
// runs_len_falseproc bounds the transfer.
bool runs_getrun_falseproc(tvolume*, const void*, int32_t, logerror& kind, int64_t& length,
                           int64_t& gap, int64_t& cluster) {
  kind = kLeOk;
  length = 1;
  gap = 0;
  cluster = kRunNotRecorded;
  return true;
}

logerror getput_clusters_falseproc(tvolume*, int64_t, devio_request& req, int64_t) {
  devio_read_null(req, req.count);
  return kLeOk;
}

// Sets the callbacks only; dev, context and clustersize keep their values.
void clust_io_setdefaults(clust_io& io) {
  io.getput = getput_clusters_falseproc;
  io.runslen = runs_len_falseproc;
  io.getclusrun = runs_getclusrun_falseproc;
  io.getrun = runs_getrun_falseproc;
}

// Only a read has its buffer cleared; other modes just step over the bytes. req.count is not
// changed, so callers set it where needed.
void devio_read_null(devio_request& req, uint32_t n) {
  if (!req.buffer) return;
  if (req.mode == kRwRead && n) std::memset(req.buffer, 0, n);
  req.buffer += n;
}

logerror getput_clusters(clust_io& io, int64_t byteoffset, devio_request& req, int64_t cluster) {
  const uint32_t want = req.count;
  const bool write = req.mode == kRwWrite;
  // Backward runs store their clusters negated; -1 and -2 stay what they are.
  if (cluster < 0 && cluster != kRunNotRecorded && cluster != kRunSparse) {
    // Only writes and raw accesses reach the place behind a negated cluster; a plain read gets
    // zeros, as for a sparse run.
    if ((write || (req.flags & kRwRawAccess)) && cluster != INT64_MIN) cluster = -cluster;
    else cluster = kRunSparse;
  }
  if (cluster < 0) {
    devio_read_null(req, want);
    return cluster == kRunSparse ? kLeOk : kLeNoData;
  }
  if (!io.dev) {
    devio_read_null(req, want);
    req.count = want;
    return kLeReadError;
  }
  const i128 cs = io.clustersize;
  // Computed in 128 bits because cluster times clustersize can exceed 64 bits; the range checks
  // below can then follow the sum.
  i128 rel = i128(cluster) * cs + byteoffset;  // bytes from the data start
  i128 pos = rel + io.datastart;
  logerror result = kLeOk;
  uint64_t done = 0;
  // With pos -512 and 4096 bytes wanted, a plain read gets 512 zero bytes, then 3584 bytes from
  // device offset 0, and still returns kLeReadError.
  if (pos < 0) {
    // Bytes before the device's first byte: nothing to read there.
    uint64_t before = uint64_t(std::min<i128>(want, -pos));
    devio_read_null(req, uint32_t(before));
    done = before;
    result = kLeReadError;
    if (write || (req.flags & kRwStopAtError) || done == want) {
      req.count = uint32_t(done);
      return result;
    }
    pos += before;
    rel += before;
  }
  uint64_t remaining = want - done;
  // A clustercount of 0 turns the end check off.
  if (io.clustercount != 0) {
    const i128 limit = i128(io.clustercount) * cs;
    // The offset inside the first cluster counts: a transfer that starts inside the last
    // cluster can still run past the end.
    if (rel + remaining > limit) {
      // A write crossing the end is refused as a whole, before any byte reaches the device.
      if (write) {
        req.count = uint32_t(done);
        return kLePastEnd;
      }
      // With 100 clusters of 4096 bytes, a read of 4096 bytes from offset 1024 in cluster 99 is
      // cut to 3072. Without kRwStopAtError the full read goes to the device and only the result
      // tells.
      if ((req.flags & kRwStopAtError) && rel < limit) remaining = uint64_t(limit - rel);
      if (result == kLeOk) result = kLePastEnd;
    }
  }
  if (pos > INT64_MAX) {
    devio_read_null(req, uint32_t(remaining));
    req.count = uint32_t(done + remaining);
    return result ? result : kLeReadError;
  }
  if (remaining > 0) {
    uint64_t bytes = remaining;
    devio_status st = kDevOk;
    if (req.buffer) {
      if (write) {
        st = _writedevi(io.dev, req.buffer, remaining, int64_t(pos), kRwWriteFlags, 0);
        // A write that returns kDevOk still takes over an error recorded in the device.
        if (st == kDevOk) st = io.dev->lastwriteerror;
      } else {
        uint64_t got = 0;
        bool count = req.flags & kRwStopAtError;
        // Bytes are counted only under kRwStopAtError; in other reads the whole piece counts as
        // done even after an error, so buffer and count stay in step.
        st = _readdevi(io.dev, req.buffer, remaining, int64_t(pos), count ? &got : nullptr,
                       req.flags, req.owner);
        if (count) bytes = std::min(got, remaining);
      }
    }
    if (st != kDevOk && result == kLeOk) result = drv_to_logerror(st, req.flags);
    advance(req, bytes);
    done += bytes;
  }
  req.count = uint32_t(done);
  return result;
}

logerror readwrite_runs(clust_io& io, const void* runsarg, devio_request& req, int64_t position) {
  if (req.count == 0) return kLeOk;
  const uint32_t requested = req.count;
  const bool read0 = req.mode == kRwRead;
  const bool zerospast = read0 && (req.flags & kRwZerosPastEnd);
  const i128 cs = io.clustersize;
  // A clustersize of 0 gives length 0, and the early return below then keeps the divisions from
  // being reached.
  const i128 objlen = cs ? i128(std::max<int64_t>(io.runslen(io.context, runsarg), 0)) * cs : 0;

  if (cs == 0 || position >= objlen) {
    if (read0 && req.buffer) std::memset(req.buffer, 0, requested);
    if (zerospast) {
      advance(req, requested);
      return kLeOk;
    }
    // The buffer of a read is cleared but not advanced here; count 0 tells the caller that nothing
    // was transferred.
    req.count = 0;
    return kLeNoData;
  }

  // The part past the object's end is taken off now and added back when everything before it
  // was done.
  uint32_t tail = 0;
  // An object of 12288 bytes, asked for 4096 bytes at 10240, gives tail 2048 and leaves remaining
  // at 2048.
  if (i128(position) + requested > objlen) tail = uint32_t(i128(position) + requested - objlen);
  if (tail && read0 && req.buffer) std::memset(req.buffer + (requested - tail), 0, tail);
  uint64_t remaining = requested - tail;

  // Rounds down for negative positions too, so that offset is not negative: position -1 with
  // 4096-byte clusters gives cluster -1 and offset 4095.
  int64_t objcluster = clamp64(position >= 0 ? position / cs : (position - cs + 1) / cs);
  int64_t offset = int64_t(position - i128(objcluster) * cs);

  int64_t cluster = 0, gap = 0, left = 0;
  logerror kind = kLeOk;
  // Only the first run is looked up by position; later ones are reached by index through getrun.
  int32_t index = io.getclusrun(io.context, runsarg, cluster, objcluster, gap, left, kind);
  bool inhole = index >= 0 && gap > 0;

  logerror result = kLeOk;
  uint64_t done = 0;
  bool cut = false;
  while (remaining > 0) {
    if (index < 0 || (!inhole && left < 0) || (inhole && gap < 0)) {
      devio_read_null(req, uint32_t(remaining));
      done += remaining;
      remaining = 0;
      result = kLeNoData;
      break;
    }
    // offset shortens the first piece only: left 2 with 4096-byte clusters and offset 1000 gives
    // 7192 bytes.
    i128 stretch = i128(inhole ? gap : left) * cs - offset;
    uint32_t piece = uint32_t(std::min<i128>(remaining, std::max<i128>(stretch, 0)));
    logerror presult = kLeOk;
    uint64_t pdone = piece;
    if (inhole || cluster == kRunNotRecorded || cluster == kRunSparse) {
      devio_read_null(req, piece);
      if (inhole) presult = io.holeszero ? kLeOk : kLeNoData;
      else presult = cluster == kRunNotRecorded ? kLeNoData : kLeOk;
    } else {
      // A copy, so that a short count does not disturb req; only the moved buffer pointer is taken
      // back.
      devio_request sub = req;
      sub.count = piece;
      if (!io.dev) {
        presult = io.getput(io.context, offset, sub, cluster);
      } else if (req.mode == kRwWrite && !io.writable) {
        presult = kLeWriteNotPossible;
        sub.count = 0;
      } else {
        presult = getput_clusters(io, offset, sub, cluster);
      }
      // The kind of the run outranks the transfer's own result, so an error run reports its error
      // even when the device read went well.
      if (kind != kLeOk) presult = kind;
      pdone = std::min<uint32_t>(sub.count, piece);
      req.buffer = sub.buffer;
    }
    // The latest failing piece decides the result; a good piece after it does not clear it.
    if (presult != kLeOk) result = presult;
    done += pdone;
    remaining -= piece;
    if (remaining == 0) break;
    // done counts zero-filled bytes too, so a hole also ends a kRwStopAfterData request.
    if ((req.flags & kRwStopAfterData) && done > 0) { cut = true; break; }
    if ((req.flags & kRwStopAtError) && result != kLeOk) { cut = true; break; }
    // A piece that did less than asked is skipped over, so the buffer stays in step.
    if (pdone < piece) advance(req, piece - pdone);
    offset = 0;
    if (inhole) {
      inhole = false;  // the run after the hole: cluster, left and kind came with it
      continue;
    }
    int32_t empties = 0;
    for (;;) {
      int64_t length = 0;
      index++;
      if (!io.getrun(io.context, runsarg, index, kind, length, gap, cluster) || length < 0 ||
          ++empties > kMaxEmptyRuns) {
        // Sends the next pass into the branch that treats all remaining bytes as missing data.
        index = -1;
        break;
      }
      // A run of length 0 with a gap is kept, since the gap still covers object clusters.
      if (length == 0 && gap == 0) continue;
      left = length;
      inhole = gap > 0;
      break;
    }
  }
  if (tail) {
    // After a cut the tail is not counted, though a read has already had it cleared.
    if (!cut && remaining == 0) {
      advance(req, tail);
      done += tail;
      if (!zerospast && result == kLeOk) result = kLeNoData;
    }
  }
  req.count = uint32_t(done);
  return result;
}

}  // namespace vorn
