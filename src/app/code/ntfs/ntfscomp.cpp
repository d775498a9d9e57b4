// Compressed attribute reads, unit by unit.
#include "ntfs/ntfscomp.h"

#include <algorithm>
#include <cstring>

#include "devices/devio.h"
#include "foundation/bytes.h"
#include "volumes/logerror.h"
#include "ntfs/ntfslznt1.h"
#include "ntfs/ntfsruns.h"

namespace vorn {
namespace {

// Larger clusters carry no compressed data; a hostile size must not size the unit buffers.
constexpr uint32_t kMaxCompCluster = 65536;

// What the runs of one compression unit say.
struct unitinfo {
  int64_t allocated = 0;  // clusters with data (not sparse), counted from the unit's start
  bool firstsparse = false;
  logerror error = 0;
};

// Gathers the runs that make up the unit starting at `vcn`, until the clusters counted reach a
// multiple of 16. False when no run holds the unit's first VCN.
bool gatherunit(ntfs_compattr& attr, int64_t vcn, unitinfo& u) {
  int64_t lcn, left;
  int32_t run = attr.getclusrun(vcn, lcn, left);
  if (run < 0 || left <= 0) return false;
  int64_t total = left;
  u.firstsparse = lcn == kLcnSparse;
  u.allocated = u.firstsparse ? 0 : std::min<int64_t>(left, kCompUnitClusters);
  bool prevsparse = u.firstsparse;
  while (total % kCompUnitClusters != 0) {
    int64_t length;
    // The last unit of an attribute may be described by fewer than 16 clusters: the end of
    // the runs ends the unit.
    if (!attr.getrun(++run, lcn, length) || length <= 0) break;
    const bool sparse = lcn == kLcnSparse;
    if ((prevsparse && !sparse) || !bytes::checked_add(total, length, total)) {
      u.error = kLeDamaged;  // data after a sparse run inside a unit, or no unit at all
      break;
    }
    if (!sparse) u.allocated += std::min<int64_t>(length, kCompUnitClusters);
    prevsparse = sparse;
  }
  return true;
}

}  // namespace

void _ntfs_prepare_compbuffers(ntfs_compbuffers& b, uint32_t storedsize, uint32_t expandedsize,
                               std::span<uint8_t>& expanded, std::span<uint8_t>& stored) {
  if (b.stored.size() < storedsize || b.expanded.size() < expandedsize) {
    b.stored.assign(size_t(storedsize) + kCompBufferSlack, 0);
    b.expanded.assign(size_t(expandedsize) + kCompBufferSlack, 0);
    b.storedsize = storedsize;
    b.expandedsize = expandedsize;
  }
  expanded = b.expanded;
  stored = b.stored;
}

logerror _ntfs_read_compressed(ntfs_compbuffers& bufs, ntfs_compattr& attr, uint8_t* buffer,
                              uint32_t& count, uint32_t flags, int64_t pos) {
  const uint32_t asked = count;
  if (asked > 0) std::memset(buffer, 0, asked);
  const int64_t datasize = attr.datasize();
  if (pos < 0 || pos >= datasize) {
    count = 0;
    return pos < 0 ? kLeNoData : 0;
  }
  const uint32_t n = uint32_t(std::min<int64_t>(asked, datasize - pos));
  count = n;
  if (pos >= attr.initsize()) return 0;
  // Bytes past the initialized size stay zero.
  const uint32_t want = uint32_t(std::min<int64_t>(n, attr.initsize() - pos));

  const uint32_t cs = attr.clustersize();
  if (cs == 0 || cs > kMaxCompCluster) return kLeDamaged;
  const uint32_t unit = kCompUnitClusters * cs;
  logerror err = 0;
  auto note = [&err](logerror e) {
    if (err == 0) err = e;
  };

  for (uint32_t done = 0; done < want;) {
    const int64_t p = pos + done;
    const int64_t vcn = p / unit * kCompUnitClusters;
    const uint32_t unitofs = uint32_t(p % unit);
    const uint32_t piece = std::min<uint32_t>(want - done, unit - unitofs);
    unitinfo u;
    if (!gatherunit(attr, vcn, u)) {
      note(kLeNoData);  // no runs for the rest: it stays zero
      break;
    }
    if (u.error) note(u.error);

    logerror e = 0;
    if (u.allocated >= kCompUnitClusters) {
      uint32_t got = piece;
      e = attr.readclus(buffer + done, got, flags, p);
    } else if (!u.firstsparse) {
      std::span<uint8_t> expanded, stored;
      _ntfs_prepare_compbuffers(bufs, unit, unit, expanded, stored);
      uint32_t storedbytes = uint32_t(u.allocated) * cs;
      e = attr.readclus(stored.data(), storedbytes,
                        flags & ~(kDioStopAtError | kDioStopAtUndelivered), vcn * cs);
      if (e == kLeAborted) {
        // handled below with the plain reads
      } else if (storedbytes < 2) {
        note(kLeDamaged);
      } else {
        const uint32_t chunkofs = unitofs % kLznt1ChunkSize;
        std::memset(expanded.data(), 0, unit);
        std::span<const uint8_t> unitbytes = stored.first(storedbytes);
        const int64_t block = ntfs_compressed_get_block(unitbytes, unitofs);
        const int rc = block < 0 ? -1
                                 : ntfs_decompress(expanded.first(chunkofs + piece),
                                                   unitbytes.subspan(size_t(block)));
        // A stream that broke a rule on the way still gives its bytes, read as damaged. So does
        // a unit with a whole cluster after its chunks' end: a compressed unit keeps only the
        // clusters its chunks need, so the chunks were cut short (a damaged header).
        if (rc != 0 ||
            storedbytes - ntfs_compressed_streamend(unitbytes, unit / kLznt1ChunkSize) >= cs)
          note(kLeDamaged);
        if (rc >= 0) std::memcpy(buffer + done, expanded.data() + chunkofs, piece);
      }
    }
    if (e == kLeAborted) {
      std::memset(buffer + done, 0, asked - done);
      if (flags & kDioStopAtError) count = done;
      note(e);
      return err;
    }
    if (e) note(e);
    done += piece;
  }
  return err;
}

}  // namespace vorn
