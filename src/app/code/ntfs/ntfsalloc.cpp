// The cluster allocator: free-cluster count, bit ranges of $Bitmap, allocation with the MFT zone,
// and the write preparation of a volume.
#include "ntfs/ntfsalloc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "foundation/bytes.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsattrwrite.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsmftwrite.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"

namespace vorn {
namespace {

// The processed unnamed $DATA of $Bitmap, or nil with err set.
ntattr* bitmapdata(ntfile& bitmap, logerror& err) {
  int32_t index;
  err = kLeOk;
  ntattr* a = _ntfs_prepare_attr_uni(bitmap, kAttrData, {}, 0, 0, index, err);
  if (!a && !err) err = kLeNoAttribute;
  return a;
}

// The bits of the volume: the cluster count, else what the bitmap holds.
int64_t volumebits(const ntfile& bitmap, const ntattr& data) {
  const tntfs_volume* vol = bitmap.volume;
  if (vol && vol->clustercount > 0) return vol->clustercount;
  int64_t bits;
  return bytes::checked_mul(data.datasize, int64_t(8), bits) ? bits : INT64_MAX;
}

// Bytes of the bitmap read at byte `at`: a short read is 32773.
logerror readbytes(ntfile& bitmap, ntattr* data, uint8_t* buf, uint32_t count, int64_t at) {
  devio_request req;
  req.buffer = buf;
  req.count = count;
  const logerror r = ntfs_read_attr(bitmap, data, req, at);
  if (r) return r;
  return req.count == count ? kLeOk : kLeNoData;
}

logerror writebytes(ntfile& bitmap, ntattr* data, const uint8_t* buf, uint32_t count,
                    int64_t at) {
  devio_request req;
  req.buffer = const_cast<uint8_t*>(buf);
  req.count = count;
  const logerror r = _ntfs_write_attr(&bitmap, data, req, at);
  if (r) return r;
  return req.count == count ? kLeOk : kLeNoData;
}

// Changes bits [from, to) of the buffer, whose byte 0 is bitmap byte `base`.
void setbits(std::vector<uint8_t>& buf, int64_t base, int64_t from, int64_t to, bool value) {
  for (int64_t bit = from; bit < to; bit++) {
    uint8_t& b = buf[size_t(bit / 8 - base)];
    const uint8_t m = uint8_t(1u << (bit % 8));
    b = value ? uint8_t(b | m) : uint8_t(b & ~m);
  }
}

}  // namespace

int64_t ntfs_get_free_cluster_count(ntfile& bitmap, int64_t& longest) {
  longest = 0;
  logerror err;
  ntattr* data = bitmapdata(bitmap, err);
  if (!data) return 0;
  const int64_t bits = volumebits(bitmap, *data);
  std::array<uint8_t, kBitmapPiece> buf;
  int64_t free = 0, run = 0;
  for (int64_t at = 0; at < data->datasize && at * 8 < bits;) {
    devio_request req;
    req.buffer = buf.data();
    req.count = kBitmapPiece;
    if (ntfs_read_attr(bitmap, data, req, at) != kLeOk || req.count == 0) break;
    for (uint32_t i = 0; i < req.count; i++) {
      const int64_t firstbit = (at + i) * 8;
      if (firstbit >= bits) break;
      uint8_t b = buf[i];
      // The padding bits past the volume's last cluster count as used.
      if (bits - firstbit < 8) b = uint8_t(b | (0xFFu << (bits - firstbit)));
      if (b == 0) {
        free += 8;
        run += 8;
      } else {
        free += 8 - std::popcount(b);
        longest = std::max(longest, run);
        run = 0;
      }
    }
    at += req.count;
  }
  longest = std::max(longest, run);
  return free;
}

logerror _ntfs_set_bitrange(ntfile& bitmap, bool value, int64_t first, int64_t count) {
  logerror err;
  ntattr* data = bitmapdata(bitmap, err);
  if (!data) return err;
  int64_t end;
  if (first < 0 || count < 0 || !bytes::checked_add(first, count, end) ||
      end > volumebits(bitmap, *data) || (end + 7) / 8 > data->datasize)
    return kLeNoData;
  if (count == 0) return kLeOk;
  // The bytes the range touches, a piece of at most kBitmapPiece at a time: the first and the
  // last piece are read, changed and written back; whole pieces between them are written unread.
  std::vector<uint8_t> buf;
  for (int64_t bit = first; bit < end;) {
    const int64_t byte = bit / 8;
    const int64_t lastbyte = (end - 1) / 8;
    const uint32_t n = uint32_t(std::min<int64_t>(lastbyte - byte + 1, kBitmapPiece));
    const int64_t pieceend = std::min<int64_t>(end, (byte + n) * 8);
    buf.assign(n, value ? 0xFF : 0x00);
    const bool whole = bit != first && n == kBitmapPiece && pieceend == (byte + n) * 8;
    if (!whole) {
      if (logerror r = readbytes(bitmap, data, buf.data(), n, byte)) return r;
      setbits(buf, byte, bit, pieceend, value);
    }
    if (logerror r = writebytes(bitmap, data, buf.data(), n, byte)) return r;
    bit = pieceend;
  }
  return ntfs_update_file(bitmap);
}

logerror __ntfs_allocate_clusters(tntfs_volume& vol, int64_t& start, int64_t& count,
                                  uint32_t flags) {
  ntfile* bitmap = vol.sysfile(kSysBitmap);
  if (!bitmap) return kLeNoData;
  const int64_t wanted = count;
  if (wanted <= 0) return kLeNoData;
  logerror r;
  if (!(flags & kBitsAtStart) && start >= 0) {
    r = ntfs_search_bits(*bitmap, start, count, flags | kBitsAtStart);
    if (r == kLeOk) return _ntfs_set_bitrange(*bitmap, true, start, count);
    count = wanted;
    start = 0;
  }
  if (start < 0) start = 0;
  r = ntfs_search_bits(*bitmap, start, count, flags);
  if (r == kLeNoFreeSpace && !(flags & kBitsAtStart)) {
    // Taken from the top of the MFT zone.
    if (vol.mftzoneend - vol.mftzonestart > wanted) {
      vol.mftzoneend -= wanted;
      start = vol.mftzoneend;
      count = wanted;
      r = ntfs_search_bits(*bitmap, start, count, flags | kBitsAtStart);
    }
  }
  if (r) return r;
  return _ntfs_set_bitrange(*bitmap, true, start, count);
}

logerror ntfs_deallocate_clusters(tntfs_volume& vol, int64_t first, int64_t count) {
  ntfile* bitmap = vol.sysfile(kSysBitmap);
  if (!bitmap) return kLeNoData;
  return _ntfs_set_bitrange(*bitmap, false, first, count);
}

logerror ntfs_volume_calcmftarea(tntfs_volume& vol) {
  vol.mftzonestart = vol.mftzoneend = 0;
  const ntattr* d = vol.mftdata();
  ntfile* bitmap = vol.sysfile(kSysBitmap);
  if (!d || d->error || !bitmap) return kLeSkipped;
  const int64_t n = _ntrunslen(d);
  if (n <= 0) return kLeNoData;
  const int64_t last = ntrun_getclus(d, n - 1);
  if (last < 0) return kLeNoData;
  const int64_t start = last + 1;
  vol.mftzonestart = vol.mftzoneend = start;
  int64_t at = start, length = std::max<int64_t>(vol.clustercount / 2, 1);
  const logerror r = ntfs_search_bits(*bitmap, at, length, kBitsAtStart);
  if (r) return r;
  if (at != start) return kLeNoData;
  vol.mftzoneend = start + length;
  return kLeOk;
}

bool ntfs_volume_writeprepare(tntfs_volume& vol) {
  if (vol.writeprepared) return true;
  ntfile* mft = vol.sysfile(kSysMft);
  ntfile* bitmap = vol.sysfile(kSysBitmap);
  const ntattr* d = vol.mftdata();
  if (!mft || mft->rec.empty() || !d || d->error || !bitmap || vol.mftrecsize == 0) return false;
  if (d->datasize < 0 || d->datasize % vol.mftrecsize != 0 ||
      uint64_t(d->datasize / vol.mftrecsize) != vol.mftrecords)
    return false;
  // $Bitmap must describe every cluster of the volume.
  logerror err;
  const ntattr* bits = bitmapdata(*bitmap, err);
  if (!bits || vol.clustercount <= 0 || bits->datasize < (vol.clustercount + 7) / 8) return false;
  (void)ntfs_volume_calcmftarea(vol);
  vol.writeprepared = 1;
  return true;
}

}  // namespace vorn
