// Positions inside attributes, their places on the device, and the attribute read/write entry
// of the NTFS volume.
#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"
#include "volumes/drvdata.h"

namespace vorn {
namespace {

// Maps byte positions inside an NTFS attribute or file record to device offsets, and moves
// attribute bytes through that mapping. ntfs_attribute_attr_allocposition is the hub: it either
// yields a device offset or hands back the nonresident attribute whose cluster runs must still be
// followed. ntfs_readwrite_attribute builds raw access on it, sending writes to the modification
// journal, while logical reads go to ntfs_read_attr.
int64_t floordiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Division truncates toward zero, so a negative inexact quotient is lowered by one: with
  // 4096-byte clusters, position -1 gives cluster -1, offset 4095.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Puts bytes meant for a device offset into the device's modification journal: nothing reaches
// the device before the user applies the journal.
logerror journalwrite(device* dev, int64_t devofs, const uint8_t* src, uint32_t count,
                      int32_t owner) {
  if (!dev || devofs < 0) return kLeWriteNotPossible;
  const uint32_t ss = dev->sectorsize ? dev->sectorsize : 512;
  // The offset is split into sector and byte within it: with 512-byte sectors, 1300 becomes sector
  // 2, byte 276.
  const devio_status st = dev_modblock(dev, uint32_t(devofs % ss), src, devofs / ss, count, owner,
                                       kModRecordEdit);
  return st == kDevOk ? kLeOk : kLeWriteNotPossible;
}

}  // namespace

// Goes run by run. On failure, done still counts the bytes of earlier pieces, which stay in the
// journal.
logerror ntfs_journal_runs(tntfs_volume& vol, device* dev, ntattr* a, const uint8_t* src,
                           int64_t position, uint32_t count, int32_t owner, uint32_t& done) {
  done = 0;
  const int64_t cs = vol.clustersize;
  if (cs == 0 || position < 0) return kLeNoData;
  while (done < count) {
    const int64_t p = position + done;
    int64_t lcn, left;
    logerror err;
    // A negative lcn has no cluster to write to, and none is allocated here, so the write stops.
    if (ntrun_getclusrun(a, lcn, p / cs, left, err) < 0 || lcn < 0) return kLeNoData;
    const int64_t devofs = ntfs_cluster_to_devofs(vol, lcn);
    if (devofs < 0) return kLePastEnd;
    if (left <= 0) return kLeNoData;
    // left counts clusters from the current one on, so the bytes before p in that cluster are
    // taken off: 3 clusters of 4096 at position 5000 leave 12288 - 904 = 11384. The 128-bit
    // product cannot overflow.
    const uint32_t piece =
        uint32_t(std::min<__int128>(count - done, __int128(left) * cs - p % cs));
    if (logerror r = journalwrite(dev, devofs + p % cs, src + done, piece, owner)) return r;
    done += piece;
  }
  return kLeOk;
}

int64_t ntfs_run_disk_position(const tntfs_volume* vol, const ntattr* runs, int64_t position) {
  if (!vol || vol->clustersize == 0) return -1;
  const int64_t cluster = floordiv(position, vol->clustersize);
  const int64_t offset = position - cluster * vol->clustersize;
  const int64_t lcn = ntrun_getclus(runs, cluster);
  if (lcn < 0) return -1;
  const __int128 p = __int128(lcn) * vol->clustersize + vol->volstart + offset;
  return p > INT64_MAX ? -1 : int64_t(p);
}

// Check out first: -1 means no place. Otherwise a returned attribute means out is a position
// within its runs, and null means out is a device offset.
ntattr* ntfs_attribute_attr_allocposition(ntfile& f, ntattr* attr, bool relative, int64_t& out,
                                          int64_t position) {
  if (attr && attr->nonresident) {
    out = position;
    return attr;
  }
  // Without relative, position counts from the attribute's value and is moved to the record's
  // start: offset 56, valueofs 24 and position 10 give 90.
  if (attr && !relative) position += int64_t(attr->offset) + attr->valueofs;
  const int64_t recsize = int64_t(f.rec.size());
  if (position < 0 || position >= recsize) {
    out = -1;
    return nullptr;
  }
  const mftrecloc& loc = attr ? attr->loc : f.loc;
  if (loc.pos != -1) {
    out = loc.pos + position;
    return nullptr;
  }
  tntfs_volume* vol = f.volume;
  ntattr* mft = vol ? vol->mftdata() : nullptr;
  if (mft && mft->nonresident) {
    // A record with no known device offset is reached through the MFT's own runs: record 5 of 1024
    // bytes, byte 90, is MFT position 5210.
    out = int64_t(loc.mftno) * vol->mftrecsize + position;
    return mft;
  }
  out = -1;
  return nullptr;
}

int64_t ntfs_attribute_record_disk_position(ntfile& f, ntattr* attr, bool relative,
                                            int64_t position) {
  // Compressed data has no place on disk byte for byte.
  if (!relative && attr && attr->nonresident && (attr->flags & kAttrFlagCompressed) &&
      position > 0)
    return -1;
  int64_t out;
  ntattr* a = ntfs_attribute_attr_allocposition(f, attr, relative, out, position);
  if (out == -1) return -1;
  if (!a) return out;
  return ntfs_run_disk_position(f.volume, a, out);
}

void _ntfs_attr_info_attribute_position(const ntfs_objdata& o, int64_t& position, ntattr*& attr,
                                        int64_t objposition) {
  const int64_t recsize = int64_t(o.file.rec.size());
  // In index mode the record and the index allocation form one continuous range: with a 1024-byte
  // record, object position 1500 is byte 476 of the allocation.
  if (o.indexmode && objposition >= recsize) {
    attr = o.indexalloc;
    position = objposition - recsize;
  } else {
    attr = o.attr;
    position = objposition;
  }
}

logerror ntfs_readwrite_attribute(ntfile& f, ntattr* attr, uint8_t* buffer, int64_t position,
                                  uint32_t count, bool raw, bool write, uint32_t flags,
                                  uint32_t& bytes, int32_t owner) {
  bytes = 0;
  logerror carried;
  if (attr) {
    if (!attr->processed()) return kLeNoData;
    carried = attr->error;
  } else {
    carried = f.recerror;
  }
  // Without a buffer the call just reports the stored error, with bytes left at 0.
  if (!buffer) return carried;
  device* dev = f.dev ? f.dev : f.volume ? f.volume->dev : nullptr;

  if (raw) {
    if (!attr || !attr->nonresident) {
      const int64_t recsize = int64_t(f.rec.size());
      if (position < 0 || position >= recsize) return carried;
      // Access within a record is cut at its end: 100 bytes at position 1000 of a 1024-byte record
      // become 24.
      count = uint32_t(std::min<int64_t>(count, recsize - position));
    }
    int64_t out;
    ntattr* a = ntfs_attribute_attr_allocposition(f, attr, true, out, position);
    if (out == -1) return carried ? carried : kLeNoData;
    logerror result;
    if (!a) {
      if (write) {
        result = journalwrite(dev, out, buffer, count, owner);
        bytes = result ? 0 : count;
      } else {
        // A partial count is requested only under these flags; otherwise a failed read reports 0
        // bytes.
        const bool counted = flags & (kRwStopAtError | kRwStopAfterData);
        uint64_t got = 0;
        const devio_status st = dev ? _readdevi(dev, buffer, count, out, counted ? &got : nullptr,
                                                flags, owner)
                                    : kDevNoErrorInfo;
        // Without a device the buffer is zeroed, so the caller does not see stale contents beside
        // the error.
        if (!dev) std::memset(buffer, 0, count);
        result = st == kDevOk ? kLeOk : drv_to_logerror(st, flags);
        bytes = st == kDevOk ? count : counted ? uint32_t(std::min<uint64_t>(got, count)) : 0;
      }
    } else if (write) {
      if (!f.volume) return kLeWriteNotPossible;
      result = ntfs_journal_runs(*f.volume, dev, a, buffer, out, count, owner, bytes);
    } else {
      devio_request req;
      req.buffer = buffer;
      req.count = count;
      req.flags = flags;
      req.owner = owner;
      req.mode = kRwRead;
      result = ntfs_readwrite_attr_clus(f.volume, a, req, out);
      bytes = req.count;
    }
    // The stored error outranks the result of this access, so bytes can be nonzero although an
    // error is returned.
    return carried ? carried : result;
  }

  // Logical access reads only: logical writes belong to the write engine.
  if (!attr) return kLeNoData;
  if (write) return kLeWriteNotPossible;
  devio_request req;
  req.buffer = buffer;
  req.count = count;
  req.flags = flags;
  req.owner = owner;
  const logerror result = ntfs_read_attr(f, attr, req, position);
  bytes = req.count;
  return carried ? carried : result;
}

logerror read_ntfs_attribute(ntfile& f, ntattr* attr, uint8_t* buffer, int64_t position,
                             uint32_t count, bool raw, uint32_t flags, uint32_t& bytes,
                             int32_t owner) {
  return ntfs_readwrite_attribute(f, attr, buffer, position, count, raw, false, flags, bytes,
                                  owner);
}

bool ntfs_nextdataattr(ntfile& f, ntattr*& entry, int32_t& index) {
  // A null entry starts at the first attribute; otherwise all segments of the current one are
  // skipped, at least one so the search advances.
  index = entry ? index + std::max(entry->segments, 1) : 0;
  for (; index >= 0 && index < f.count(); index++) {
    ntattr& e = f.attrs[size_t(index)];
    // Stopping here relies on attrs being ordered by type.
    if (e.type > kAttrData) break;
    if (!e.continuation && e.type == kAttrData) {
      entry = &e;
      return true;
    }
  }
  entry = nullptr;
  return false;
}

}  // namespace vorn
