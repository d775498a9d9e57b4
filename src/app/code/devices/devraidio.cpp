// The RAID I/O path: member service, read-ahead, on-demand members and parity recovery.
#include "devices/devraidio.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devpiece.h"
#include "foundation/bytes.h"

namespace vorn {
namespace {

bool absent(devio_status st) { return st == kDevZeroRegion; }
bool isparity(uint32_t kind) {
  return (kind >= kRaid4 && kind <= kRaid5ForwardDyn) || kind == kRaidCustom;
}

uint8_t* at(void* buffer, uint64_t sectors, uint32_t bps) {
  return buffer ? static_cast<uint8_t*>(buffer) + sectors * bps : nullptr;
}

// The recovery buffers of the device, allocated on first use for the double buffer's length.
uint8_t* recoverybuffer(device* dev, int k) {
  if (!dev->recoverybuf[k]) {
    const uint64_t bytes = uint64_t(std::max<uint32_t>(dev->dblbuf.capacity, 1)) * dev->sectorsize;
    dev->recoverybuf[k] = memallocio(dev->recoveryalloc[k], size_t(bytes));
  }
  return static_cast<uint8_t*>(dev->recoverybuf[k]);
}

uint32_t dblcapacity(const device* dev) { return std::max<uint32_t>(dev->dblbuf.capacity, 1); }

// Stripe blocks from this size on are read piece by piece where the request reads them anyway.
constexpr uint64_t kReadAheadBlockMax = 64 * 1024;

// Read-ahead trades the member reads of a request's pieces for one larger member read (the
// member's parity blocks between them included) and a copy out of it. That pays where a read
// costs more than the copies: small stripe blocks, and a set with a NULL member, whose recovery
// reads the other blocks of each row once more without it. A large block of a complete set is
// read by the request's own piece straight into the caller's buffer: reading it ahead would
// cost the copies and gain nothing.
bool readaheadpays(const device* dev) {
  return dev->raidnullmember ||
         uint64_t(dev->params.raid.stripe) * dev->sectorsize < kReadAheadBlockMax;
}


}  // namespace

raidmapping dev_raid_to_disksector(devio_op mode, const device* dev, uint64_t s, uint64_t n) {
  return raid_mapsector(dev->params.raid, s, n, mode == devio_op::write);
}

void dev_raid_resetreadaheadbufs(device* dev) {
  raidparams& r = dev->params.raid;
  if (r.raidtype == kRaidMirror || r.raidtype == kRaidJbod) return;
  bool hasnull = false;
  for (raidmember& m : r.members) {
    m.readahead.held = 0;
    hasnull = hasnull || m.params.isnull;
  }
  dev->raidnullmember = hasnull;
}

bool dev_suppparityrecovery(const device* dev) {
  const uint32_t kind = dev->params.raid.raidtype;
  return dev_israid(dev) && (kind == kRaidMirror || isparity(kind));
}

void XOR_DWORD(void* dst, const void* src, uint32_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  size_t bytes = size_t(count) * 4, i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, d + i, 8);
    std::memcpy(&b, s + i, 8);
    a ^= b;
    std::memcpy(d + i, &a, 8);
  }
  for (; i < bytes; i++) d[i] ^= s[i];
}

void onresethandle(device* dev, int32_t i) {
  raidparams& r = dev->params.raid;
  const int32_t limit = std::min<int32_t>(r.openlimit, int32_t(kRaidOpenListMax));
  if (limit <= 0) return;
  if (r.opencount >= limit) r.opencount = limit - 1;
  for (int32_t k = r.opencount; k > 0; k--) r.openlist[size_t(k)] = r.openlist[size_t(k - 1)];
  r.openlist[0] = i;
  r.opencount++;
}

bool dev_raidreopenhandle(devio_op mode, device* dev, int32_t i, devinitparams& params,
                          devio_status& status) {
  if (params.isnull || !devinitparams_isimagefile(params) || params.openstate) return true;
  raidparams& r = dev->params.raid;
  const raidmember& m = r.members[size_t(i)];
  // Members that may be opened for writing may be opened for reading too (a set other than a
  // spanned one carries only the write bit).
  const bool write = mode == devio_op::write;
  const bool allowed = write ? (r.raidflags & kRaidOpenWrite) && (m.flags & kMemberOpenWrite)
                             : (r.raidflags & (kRaidOpenRead | kRaidOpenWrite)) &&
                                   (m.flags & kMemberOpenRead);
  if (!allowed) return false;
  const int32_t limit = std::min<int32_t>(r.openlimit, int32_t(kRaidOpenListMax));
  if (limit > 0 && r.opencount >= limit) {
    const int32_t oldest = r.openlist[size_t(r.opencount - 1)];
    if (oldest >= 0 && size_t(oldest) < r.members.size())
      close_device_initparams(r.members[size_t(oldest)].params);
    r.opencount--;
  }
  // The member's own parameters (sector size, size, path) stay; only the open state is new.
  devinitparams opened;
  bool ok = get_imagedevice_params(nullptr, opened, params.path, -1, -1);
  if (ok && write && (m.flags & kMemberOpenWrite)) ok = devinit_openforwrite(opened) == 0;
  if (!ok) {
    close_device_initparams(opened);
    status = kDevEndedEarly;
    return false;
  }
  params.openstate = opened.openstate;
  params.imagetype = opened.imagetype;
  params.filesize = opened.filesize;
  close_device_initparams(opened);
  onresethandle(dev, i);
  return true;
}

dev_ioresult dev_raidsubservice(devio_op mode, device* dev, int32_t i, devinitparams& params,
                                 uint64_t x, uint32_t n, void* buffer, bool osflag, bool nofill) {
  dev_ioresult out;
  const raidmember& m = dev->params.raid.members[size_t(i)];
  const uint32_t ss = dev->sectorsize, mbps = params.bps ? params.bps : ss;
  const uint64_t k = mbps < ss ? ss / mbps : 1;
  uint64_t y = 0, nn = 0;
  bool served = false;
  if (bytes::checked_mul(x, k, y) && bytes::checked_add(y, m.start, y) && y < params.lbasize) {
    nn = std::min<uint64_t>({uint64_t(n) * k, params.lbasize - y, UINT32_MAX - UINT32_MAX % k});
    devio_status st = 0;
    if (dev_raidreopenhandle(mode, dev, i, params, st)) {
      served = true;
      out = _dev_stdsubservice_ex(mode, dev, i, params, int64_t(y), uint32_t(nn), buffer, osflag,
                                  nofill);
      if (out.done == 0 && nofill && out.endofrequest && out.status == 0) return out;
    }
  }
  if (!served) {
    // Nothing holds the piece: a closed member that may not be opened, or past its end.
    nn = uint64_t(n) * k;
    if (nofill) {
      out.done = 0;
      out.status = 0;
    } else {
      if (mode == devio_op::read && buffer) std::memset(buffer, 0, size_t(nn * mbps));
      out.done = uint32_t(std::min<uint64_t>(nn, UINT32_MAX));
      out.status = kDevSkipped;
    }
    out.good = 0;
    out.endofrequest = true;
    out.result = kDevEndedEarly;
  }
  if (k > 1) {
    if (out.done < k) {
      if (mode == devio_op::read && buffer && out.done > 0)
        std::memset(at(buffer, out.done, mbps), 0, size_t((k - out.done) * mbps));
      out.done = out.done > 0 ? 1 : 0;
      out.good = 0;
    } else {
      out.done = uint32_t(out.done / k);
      out.good = uint32_t(out.good / k);
    }
  }
  return out;
}

dev_ioresult dev_raid_readahead(device* dev, uint64_t remaining, int32_t anchor, uint64_t s,
                                 int32_t i, uint64_t x, uint32_t& n, void* buffer, bool& served,
                                 bool nofill) {
  dev_ioresult out;
  served = false;
  raidparams& r = dev->params.raid;
  if (r.raidtype == kRaidMirror || r.raidtype == kRaidJbod) return out;
  raidmember& m = r.members[size_t(i)];
  raidreadahead& ra = m.readahead;
  const uint32_t ss = dev->sectorsize;
  // The buffer holds only sectors read without error: a piece is served from them whole and
  // clean, and a failing sector is left to the plain read and the recovery.
  auto serve = [&](uint64_t off) {
    n = uint32_t(std::min<uint64_t>(n, ra.held - off));
    if (buffer) std::memcpy(buffer, ra.buffer.get() + off * ss, size_t(n) * ss);
    served = true;
    out.done = out.good = n;
    out.datapresent = true;
  };
  if (ra.held > 0 && ra.first <= x && x - ra.first < ra.held) {
    serve(x - ra.first);
    return out;
  }
  // The window: the member's request length, at most what the double buffer holds of the
  // rows that one request of the set reads.
  const uint32_t mbps = m.params.bps ? m.params.bps : ss;
  uint64_t w = devini_iosecnum(dev, &m.params, nullptr);
  if (mbps != ss) w = (w * mbps + ss - 1) / ss;
  const uint32_t kind = r.raidtype, N = uint32_t(r.members.size());
  uint32_t perrow = kind >= kRaid5Forward && kind <= kRaid5ForwardDyn ? N - 1
                    : kind >= kRaid6Forward && kind <= kRaid6ForwardDyn ? N - 2 : 1;
  perrow = std::max<uint32_t>(perrow, 1);
  w = std::min<uint64_t>(w, (dblcapacity(dev) + perrow - 1) / perrow);
  if (n >= w || w <= r.stripe) return out;

  // How far ahead the rest of the request comes back to the anchor member.
  uint64_t len = n, last = n, at = s, rest = remaining;
  while (rest > last) {
    at += last;
    rest -= last;
    raidmapping p = raid_mapsector(r, at, rest, false);
    if (p.kind != raidmapkind::member || p.length == 0) break;
    last = p.length;
    if (!(dev->raidnullmember || p.member == anchor) || p.sector < x) continue;
    if (p.sector - x >= w) {
      if (p.member == anchor) break;
      continue;
    }
    if (p.sector + p.length > x + len) {
      len = p.sector + p.length - x;
      if (len >= w) {
        len = w;
        break;
      }
    }
  }
  if (len <= n || !ra.buffer.alloc(size_t(w) * ss)) return out;
  ra.held = 0;
  ra.first = x;
  dev_ioresult fill = dev_raidsubservice(devio_op::read, dev, i, m.params, x, uint32_t(len),
                                          ra.buffer.get(), dev->iojob.flags & kDioSinglePass,
                                          nofill);
  ra.result = fill.result;
  ra.status = fill.status;
  ra.endofrequest = fill.endofrequest;
  ra.datapresent = fill.datapresent;
  ra.errorreported = fill.errorreported;
  ra.held = std::min({fill.good, fill.done, uint32_t(len)});
  if (ra.held == 0) return out;
  serve(0);
  return out;
}

dev_ioresult dev_raidsubservice_parityrecovery(devio_op mode, device* dev, uint64_t remaining,
                                                uint64_t s, int32_t m, int32_t row, uint64_t x,
                                                uint32_t n, void* buffer, bool nofill) {
  dev_ioresult out;
  out.result = kDevEndedEarly;
  raidparams& r = dev->params.raid;
  const uint32_t kind = r.raidtype, N = uint32_t(r.members.size());
  const bool parity = isparity(kind);
  if (kind != kRaidMirror && !parity) return out;
  uint8_t* acc = recoverybuffer(dev, 0);
  uint8_t* scratch = parity ? recoverybuffer(dev, 1) : nullptr;
  if (!acc || (parity && !scratch)) return out;
  const uint32_t ss = dev->sectorsize;
  n = std::min(n, dblcapacity(dev));
  const bool readahead = (r.raidflags & kRaidReadAhead) && mode == devio_op::read;
  // A block that cannot be had: the piece fails, and never carries the XOR of the rest.
  auto fail = [&](devio_status status) {
    if (buffer && mode == devio_op::read && !nofill) std::memset(buffer, 0, size_t(n) * ss);
    out.done = nofill ? 0 : n;
    out.good = 0;
    out.datapresent = false;
    out.status = status;
    out.errorreported = true;
    out.endofrequest = true;
    out.result = kDevEndedEarly;
    return out;
  };
  uint8_t* target = acc;
  devio_status accstatus = 0;
  int32_t kept = 0;
  bool anydata = false, lasteor = false;
  for (uint32_t i = 0; i < N; i++) {
    if (int32_t(i) == m) continue;
    // Q parity is never read: one member at most is rebuilt, from P.
    if (kind == kRaidCustom) {
      const size_t cell = size_t(row) * N + i;
      if (cell < kRaidRotCells && r.rot->forward[cell] == kRotQ) continue;
    }
    raidmember& other = r.members[i];
    dev_ioresult got;
    bool served = false;
    uint32_t len = n;
    if (readahead && remaining > n)
      got = dev_raid_readahead(dev, remaining, m, s, int32_t(i), x, len, target, served, true);
    if (!served) got = dev_raidsubservice(mode, dev, int32_t(i), other.params, x, n, target,
                                          true, nofill);
    out.errorreported = out.errorreported || got.errorreported;
    if (got.result == kDevAborted) {
      out.endofrequest = true;
      out.result = kDevAborted;
      return out;
    }
    if (!parity) {
      // A mirror: the first copy read without error.
      if (got.datapresent && got.status == 0 && got.done > 0) {
        n = std::min(n, got.done);
        if (buffer) std::memcpy(buffer, acc, size_t(n) * ss);
        out.done = out.good = n;
        out.datapresent = true;
        out.status = 0;
        out.endofrequest = got.endofrequest;
        out.result = got.result;
        return out;
      }
      accstatus = got.status ? got.status : kDevSkipMissing;
      continue;
    }
    if (!got.datapresent) {
      // A region the member's image does not hold reads as zeros and leaves the XOR as it is;
      // a missing member or one that served nothing leaves the block unknown.
      if (absent(got.status) && !other.params.isnull) continue;
      return fail(got.status != 0 && !absent(got.status) ? got.status : kDevSkipMissing);
    }
    if (nofill && got.status != 0) return fail(got.status);
    if (got.done == 0) return fail(kDevSkipMissing);
    if (target != acc) XOR_DWORD(acc, target, uint32_t(uint64_t(std::min(n, got.done)) * ss / 4));
    target = scratch;
    anydata = true;
    n = std::min(n, got.done);
    if (got.status != 0 && !absent(got.status)) accstatus = got.status;
    if (kept == 0 && got.result != 0) kept = got.result;
    lasteor = got.endofrequest;
  }
  if (!parity) return fail(accstatus ? accstatus : kDevSkipMissing);
  if (n == 0) return out;
  out.done = n;
  if (anydata) {
    out.datapresent = true;
    if (buffer) std::memcpy(buffer, acc, size_t(n) * ss);
  } else if (accstatus == 0) {
    accstatus = kDevZeroRegion;
  }
  if (accstatus == 0) {
    out.endofrequest = lasteor;
    out.good = n;
  }
  out.status = accstatus;
  out.result = kept;
  return out;
}

dev_ioresult dev_raid_piece(devio_op mode, device* dev, int64_t start, uint32_t n, void* buffer,
                            bool nofill, bool first) {
  const uint64_t s = uint64_t(start);
  dev_ioresult out;
  raidparams& r = dev->params.raid;
  const uint32_t f = dev->iojob.flags;
  const bool read = mode == devio_op::read;
  const bool readahead = read && (r.raidflags & kRaidReadAhead) && n > 1;
  if (readahead && first) dev_raid_resetreadaheadbufs(dev);
  const uint32_t ss = dev->sectorsize;
  raidmapping map = dev_raid_to_disksector(mode, dev, s, n);
  if (map.kind != raidmapkind::member || map.length == 0) {
    // Nothing holds these sectors.
    out.result = kDevEndedEarly;
    out.endofrequest = true;
    if (!first && (f & kDioStopAtUndelivered)) return out;
    out.done = uint32_t(map.length ? map.length : n);
    if (map.kind == raidmapkind::beyond && read && !(f & kDioStopAtUndelivered)) {
      // A stripe member shorter than the layout: zeros, and the request goes on.
      std::memset(buffer, 0, size_t(out.done) * ss);
      out.good = out.done;
      out.result = 0;
      out.endofrequest = false;
      return out;
    }
    out.status = map.kind == raidmapkind::beyond ? kDevZeroRegion : kDevSkipMissing;
    if (read && buffer) std::memset(buffer, 0, size_t(out.done) * ss);
    return out;
  }
  const uint32_t len = uint32_t(map.length);
  const bool recovery = read && dev_suppparityrecovery(dev);
  nofill = recovery || nofill;
  raidmember& m = r.members[size_t(map.member)];
  bool served = false;
  if (recovery && m.params.isnull) {
    out.status = kDevSkipMissing;
    out.done = len;
    out.result = kDevEndedEarly;
  } else {
    if (readahead && n > len && readaheadpays(dev)) {
      uint32_t k = len;
      out = dev_raid_readahead(dev, n, map.member, s, map.member, map.sector, k, buffer, served,
                               nofill);
    }
    if (!served)
      out = dev_raidsubservice(mode, dev, map.member, m.params, map.sector, len, buffer,
                               f & kDioSinglePass, nofill);
  }
  if (read && !served && out.result != kDevAborted && recovery &&
      ((out.status != 0 && !absent(out.status)) || out.done == 0)) {
    out = dev_raidsubservice_parityrecovery(mode, dev, n, s, map.member, map.row, map.sector,
                                            len, buffer, nofill);
  }
  return out;
}

void dev_devofs_to_disksector(const device* dev, uint32_t l, int32_t& member, int64_t o,
                              int64_t& position, uint32_t& offset, uint32_t& length) {
  const int64_t ss = dev->sectorsize;
  int64_t p = o / ss, rem = o % ss;
  if (rem < 0) {
    rem += ss;
    p--;
  }
  offset = uint32_t(rem);
  length = 0;
  if (!dev_israid(dev)) {
    member = -1;
    position = p;
    return;
  }
  const uint64_t k = (uint64_t(rem) + l + uint64_t(ss) - 1) / uint64_t(ss);
  raidmapping map = p < 0 ? raidmapping{} : dev_raid_to_disksector(devio_op::read, dev, uint64_t(p), k);
  if (map.kind != raidmapkind::member) {
    member = -2;
    position = -1;
    return;
  }
  const raidmember& m = dev->params.raid.members[size_t(map.member)];
  const uint32_t mbps = m.params.bps ? m.params.bps : uint32_t(ss);
  uint64_t pos = map.sector;
  if (mbps < uint32_t(ss)) {
    pos = pos * (uint64_t(ss) / mbps) + offset / mbps;
    offset %= mbps;
  }
  member = map.member;
  position = int64_t(pos + m.start);
  length = uint32_t(map.length);
}

}  // namespace vorn
