// MFT record writing: update sequences, laying out a file's records, the mirror, free records,
// the MFT's bitmap and its growth.
#include "ntfs/ntfsmftwrite.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "ntfs/ntfsalloc.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsattrwrite.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"

namespace vorn {
namespace {

constexpr uint32_t kEndMarkBytes = 8;  // 0xFFFFFFFF and four more bytes
constexpr uint32_t kNeverHandedOut = 3;  // bytes of the MFT bitmap: records 0 to 23
// Records of $MFT that $MFTMirr holds at most.
constexpr uint32_t kMirrorRecords = 4;
// The bytes of a record's header that freeing it changes (sequence number and flags).
constexpr uint32_t kFreedHead = 24;

// The update sequence's offset and count when they fit the record.
bool usa(std::span<const uint8_t> rec, uint32_t& o, uint32_t& c) {
  // The count word must lie inside the record before it can be read; a shorter buffer is refused
  // without touching it.
  if (rec.size() < kFileUsaCount + 2) return false;
  o = bytes::le16(rec, kFileUsaOffset);
  c = bytes::le16(rec, kFileUsaCount);
  // The count includes the sequence number itself, so a 1,024-byte record with a count of 3 has
  // two sectors and two saved words. The array has to start inside the first sector and end inside
  // the record, and the c - 1 sectors it covers must exist, so the loops over k in both fixup
  // functions stay in bounds.
  return c >= 1 && o + 4 <= kNtfsUsaStride && o + 2 * uint64_t(c) <= rec.size() &&
         uint64_t(c - 1) * kNtfsUsaStride <= rec.size();
}

// A transfer of bytes of the processed attribute: read or written; short is 32773.
logerror transfer(ntfile& f, ntattr* a, uint8_t* buf, uint32_t count, int64_t at, bool write) {
  devio_request req;
  req.buffer = buf;
  req.count = count;
  const logerror r = write ? _ntfs_write_attr(&f, a, req, at) : ntfs_read_attr(f, a, req, at);
  if (r) return r;
  // The calls put the number of bytes moved back into req.count, so a transfer that returned no
  // error can still be short.
  return req.count == count ? kLeOk : kLeNoData;
}

// The processed attribute of $MFT of that type (unnamed), or nil with err set.
ntattr* mftattr_of(tntfs_volume& vol, uint32_t type, logerror& err) {
  ntfile* mft = vol.sysfile(kSysMft);
  err = kLeOk;
  if (!mft) {
    err = kLeDamaged;
    return nullptr;
  }
  int32_t index;
  ntattr* a = _ntfs_prepare_attr_uni(*mft, type, {}, 0, vol.writeowner, index, err);
  // An attribute that was found but carries an error of its own is refused here, so callers test
  // just the pointer.
  if (a && a->error) {
    err = a->error;
    return nullptr;
  }
  return a;
}

// Changes the bit of the record in $MFT's bitmap.
logerror setmftbit(tntfs_volume& vol, uint32_t mftno, bool used) {
  ntfile* mft = vol.sysfile(kSysMft);
  logerror err;
  ntattr* bits = mftattr_of(vol, vol.attrtypes[kTypeBitmap], err);
  if (!mft || !bits) return err ? err : kLeDamaged;
  // The bitmap is not grown here; ntfs_extend_mft does that before a record past its end can be
  // marked.
  if (int64_t(mftno / 8) >= bits->datasize) return kLeDamaged;
  uint8_t b = 0;
  // One bit changes, so the byte is read first and the seven neighbouring records keep theirs.
  // Record 26 is bit 2 of byte 3, mask 0x04.
  if (transfer(*mft, bits, &b, 1, mftno / 8, false)) return kLeDamaged;
  const uint8_t m = uint8_t(1u << (mftno % 8));
  b = used ? uint8_t(b | m) : uint8_t(b & ~m);
  return transfer(*mft, bits, &b, 1, mftno / 8, true) ? kLeDamaged : kLeOk;
}

// Lays out the attributes of one record of the file into rec (a copy of the record as it
// stands). Every attribute the record holds must be one of the file's, placed one after the
// other from the first-attribute offset: anything else is 32773 and rec is not to be written.
logerror layout(ntfile& f, const mftrecloc& rl, std::vector<uint8_t>& rec) {
  const uint32_t size = uint32_t(rec.size());
  const uint32_t first = bytes::le16(rec, kFileAttrsOffset);
  if (first < kFileMinBytesInUse || first + kEndMarkBytes > size) return kLeNoData;
  // The attributes as they stand must follow each other, and the end mark close them.
  uint32_t pos = first;
  // An entry of length 0 is not yet in the record, or was removed by an earlier layout, and is
  // passed over. The others must appear in f.attrs in the order they have on disk, without a gap,
  // or the copies made from their offsets below would take the wrong bytes.
  for (const ntattr& e : f.attrs) {
    if (!is_mftrecs_thesame(e.loc, rl) || e.length == 0) continue;
    if (e.offset != pos || uint64_t(e.offset) + e.length > size) return kLeNoData;
    pos += e.length;
  }
  if (pos + 4 > size || bytes::le32(rec, pos) != kAttrEnd) return kLeNoData;

  // The new image is built apart from rec, because unchanged attributes are still copied from
  // their old offsets while those before them grow or shrink.
  std::vector<uint8_t> out(rec.begin(), rec.begin() + first);
  out.reserve(size);
  struct placed {
    ntattr* e;
    uint32_t offset, length;
  };
  // New offsets, lengths and states are collected here and applied after the last check, so a
  // layout that does not fit leaves them as they were.
  std::vector<placed> moves;
  for (ntattr& e : f.attrs) {
    if (!is_mftrecs_thesame(e.loc, rl)) continue;
    if (e.state == kAttrRemove) {
      // A removed attribute adds no bytes. It keeps its state but gets length 0, so a later layout
      // does not look for it in the record.
      moves.push_back({&e, 0, 0});
      continue;
    }
    const uint32_t at = uint32_t(out.size());
    if (e.state == kAttrChanged) {
      if (e.hdr.empty()) return kLeNoData;
      // The three sizes live in the header of the first segment, not in a continuation. They are
      // copied from the entry now because they can change after hdr was built: ntfs_extend_mft
      // raises datasize in the entry alone.
      if (e.nonresident && !e.continuation && e.hdr.size() >= kAttrNonResidentHeader) {
        bytes::putle64(e.hdr, kAttrAllocSize, uint64_t(e.allocsize));
        bytes::putle64(e.hdr, kAttrDataSize, uint64_t(e.datasize));
        bytes::putle64(e.hdr, kAttrInitSize, uint64_t(e.initsize));
      }
      out.insert(out.end(), e.hdr.begin(), e.hdr.end());
    } else {
      if (e.length == 0) continue;  // an entry the record does not hold
      out.insert(out.end(), rec.begin() + e.offset, rec.begin() + e.offset + e.length);
    }
    moves.push_back({&e, at, uint32_t(out.size()) - at});
    // Room for the end mark is checked after each attribute; the check of `first` above covers a
    // record left with none.
    if (out.size() + kEndMarkBytes > size) return kLeNoData;
  }
  const uint32_t end = uint32_t(out.size());
  // Filling with zeros clears what longer or removed attributes left behind. With first = 56 and
  // attributes of 96 and 104 bytes, the end mark goes to 256 and the bytes in use become 264.
  out.resize(size, 0);
  bytes::putle32(out, end, kAttrEnd);
  bytes::putle32(out, end + 4, 0);
  bytes::putle32(out, kFileBytesInUse, end + kEndMarkBytes);
  rec.swap(out);
  for (const placed& p : moves) {
    p.e->offset = p.offset;
    p.e->length = p.length;
    if (p.e->state == kAttrChanged) {
      p.e->loc = mftrecloc{-1, rl.mftno};
      p.e->state = kAttrProcessed;
    }
  }
  return kLeOk;
}

}  // namespace

// Each call must be paired with ntfs_remove_fixups before the next one on the same buffer: a
// second call in a row would save the sequence number from the sector tails over the record's real
// words.
bool ntfs_insert_fixups(std::span<uint8_t> rec) {
  uint32_t o, c;
  if (!usa(rec, o, c)) return false;
  const uint16_t seq = uint16_t(bytes::le16(rec, o) + 1);
  bytes::putle16(rec, o, seq);
  for (uint32_t k = 1; k < c; k++) {
    // Slot 0 of the array holds the sequence number, so sector k uses slot k: the tails are at 510
    // and 1022 for k = 1 and 2. The tail is saved before it is overwritten.
    const size_t tail = size_t(k) * kNtfsUsaStride - 2;
    bytes::putle16(rec, o + 2 * k, bytes::le16(rec, tail));
    bytes::putle16(rec, tail, seq);
  }
  return true;
}

// The raised sequence number stays in the array, so the next write of the same buffer goes on from
// it.
void ntfs_remove_fixups(std::span<uint8_t> rec) {
  uint32_t o, c;
  if (!usa(rec, o, c)) return;
  for (uint32_t k = 1; k < c; k++)
    bytes::putle16(rec, size_t(k) * kNtfsUsaStride - 2, bytes::le16(rec, o + 2 * k));
}

// The first-attribute offset of the base record stands in for that of each other record of the
// file. A file whose record is not loaded gives 0.
uint32_t ntfs_file_recsize(const ntfile& f, uint32_t mftno) {
  if (f.rec.size() < kFileAttrsOffset + 2) return 0;
  uint64_t size = bytes::le16(f.rec, kFileAttrsOffset);
  const mftrecloc rl{-1, mftno};
  for (const ntattr& e : f.attrs) {
    if (e.state == kAttrRemove || !is_mftrecs_thesame(e.loc, rl)) continue;
    // A processed attribute counts with its rebuilt header bytes, others with the length they have
    // in the record. With a first offset of 56, sizes of 96 and 104 give 56 + 200 + 8 = 264.
    size += e.processed() && !e.hdr.empty() ? e.hdr.size() : e.length;
  }
  size += kEndMarkBytes;
  return uint32_t(std::min<uint64_t>(size, UINT32_MAX));
}

// The base record is measured on its own first, since f.loaded can be empty.
uint32_t ntfs_file_maxrecsize(const ntfile& f) {
  uint32_t most = ntfs_file_recsize(f, f.loc.mftno);
  for (const mftrecloc& l : f.loaded) most = std::max(most, ntfs_file_recsize(f, l.mftno));
  return most;
}

logerror _ntfs_write_mft_record(tntfs_volume& vol, uint32_t n, std::span<uint8_t> buf) {
  if (buf.size() != vol.mftrecsize || vol.mftrecsize == 0) return kLeNoData;
  const int sys = n == 0 ? kSysMft : n == 1 ? kSysMirr : n == 6 ? kSysBitmap : -1;
  if (sys >= 0) {
    const ntfile* s = vol.sysfile(sys);
    // The address is compared, not the content: a write from a separate copy would leave the
    // system file's buffer in memory out of step with the disk.
    if (!s || s->rec.data() != buf.data()) return kLeNoData;
  } else if (n >= vol.mftrecords) {
    return kLeNoData;
  }
  ntfile* mft = vol.sysfile(kSysMft);
  ntattr* data = vol.mftdata();
  if (!mft || !data) return kLeSkipped;
  if (!ntfs_insert_fixups(buf)) return kLeNoData;
  const logerror r =
      transfer(*mft, data, buf.data(), uint32_t(buf.size()), int64_t(n) * vol.mftrecsize, true);
  // Undone whether or not the transfer worked, so the caller gets plain record bytes back in both
  // cases.
  ntfs_remove_fixups(buf);
  return r;
}

logerror ntfs_update_file(ntfile& f) {
  tntfs_volume* vol = f.volume;
  if (!vol || f.rec.size() != vol->mftrecsize) return kLeNoData;
  // This pass checks all entries before the first write, so a changed attribute without header
  // bytes, or without loaded segments, stops the update while the disk is still untouched.
  bool any = false;
  for (const ntattr& e : f.attrs) {
    if (e.state != kAttrChanged && e.state != kAttrRemove) continue;
    any = true;
    if (e.state == kAttrChanged && e.hdr.empty()) return kLeNoData;
    if (e.state == kAttrChanged && e.nonresident && !e.continuation && e.loadedsegs < 1)
      return kLeNoData;
  }
  if (!any) return kLeOk;
  // Measured before anything is written too: a file with one record too large would otherwise be
  // stored in part.
  if (ntfs_file_maxrecsize(f) > vol->mftrecsize) return kLeWriteNotPossible;

  std::vector<mftrecloc> records = f.loaded;
  if (records.empty()) records.push_back(f.loc);
  for (const mftrecloc& rl : records) {
    const mftrecloc byno{-1, rl.mftno};
    bool touched = false;
    for (const ntattr& e : f.attrs)
      if ((e.state == kAttrChanged || e.state == kAttrRemove) && is_mftrecs_thesame(e.loc, byno))
        touched = true;
    if (!touched) continue;
    const bool base = rl.mftno == f.loc.mftno;
    std::vector<uint8_t> rec;
    if (base) {
      // The base record is in memory. Others are read back from $MFT, so that layout can copy the
      // attributes that did not change.
      rec = f.rec;
    } else {
      rec.assign(vol->mftrecsize, 0);
      logerror err = kLeOk;
      if (!_ntfs_read_mft_record(*vol, rl.mftno, rec, 0, err, vol->writeowner))
        return err ? err : kLeNoData;
    }
    if (logerror r = layout(f, byno, rec)) return r;
    if (base) {
      // Copied into the existing buffer, because _ntfs_write_mft_record compares its address for
      // records 0, 1 and 6.
      std::copy(rec.begin(), rec.end(), f.rec.begin());
      if (logerror r = _ntfs_write_mft_record(*vol, rl.mftno, f.rec)) return r;
    } else if (logerror r = _ntfs_write_mft_record(*vol, rl.mftno, rec)) {
      return r;
    }
  }
  return kLeOk;
}

logerror ntfs_update_mftmirr(tntfs_volume& vol) {
  ntfile* mft = vol.sysfile(kSysMft);
  ntfile* mirr = vol.sysfile(kSysMirr);
  ntattr* data = vol.mftdata();
  if (!mft || !mirr || !data || vol.mftrecsize == 0) return kLeNoData;
  // Pending changes of $MFT are stored first, as the mirror is filled from what the disk holds and
  // not from memory.
  if (logerror r = ntfs_update_file(*mft)) return r;
  int32_t index;
  logerror err = kLeOk;
  ntattr* mdata = _ntfs_prepare_attr_uni(*mirr, kAttrData, {}, 0, vol.writeowner, index, err);
  if (!mdata) return err ? err : kLeNoData;
  // The records the mirror holds, as they are stored in $MFT.
  const int64_t n = std::clamp<int64_t>(mdata->datasize / vol.mftrecsize, 1, kMirrorRecords);
  std::vector<uint8_t> buf(size_t(n) * vol.mftrecsize);
  if (logerror r = transfer(*mft, vol.mftdata(), buf.data(), uint32_t(buf.size()), 0, false))
    return r;
  // Taken again by index in case the entries moved since. The bytes go out as they were read, with
  // their update sequences in place, so no fixups are applied.
  mdata = &mirr->attrs[size_t(index)];
  if (logerror r = transfer(*mirr, mdata, buf.data(), uint32_t(buf.size()), 0, true)) return r;
  return ntfs_update_file(*mirr);
}

void ntfs_fill_mft_header(std::span<uint8_t> buf, const tntfs_volume& vol, uint32_t mftno,
                          uint16_t seqno) {
  const uint32_t size = uint32_t(buf.size());
  std::fill(buf.begin(), buf.end(), 0);
  // A buffer smaller than one sector is left zeroed, without a header.
  if (size < kNtfsUsaStride) return;
  const ntfile* mft = const_cast<tntfs_volume&>(vol).sysfile(kSysMft);
  // New records follow the header form that $MFT's own record uses; when that record is not
  // loaded, the newer offset is taken.
  const bool old = mft && mft->rec.size() > kFileUsaOffset + 1 &&
                   bytes::le16(mft->rec, kFileUsaOffset) == kFileUsaOffsetOld;
  const uint32_t o = old ? kFileUsaOffsetOld : kFileUsaOffsetNew;
  const uint32_t c = size / kNtfsUsaStride + 1;
  // The first attribute starts at the next multiple of 8 past the array: an array at 48 with 3
  // words ends at 54, which gives 56.
  const uint32_t first = (o + 2 * c + 7) & ~7u;
  bytes::putle32(buf, kFileMagic, kNtfsMagicFILE);
  bytes::putle16(buf, kFileUsaOffset, uint16_t(o));
  bytes::putle16(buf, kFileUsaCount, uint16_t(c));
  bytes::putle16(buf, kFileSeqNo, seqno);
  bytes::putle16(buf, kFileLinks, 1);
  bytes::putle16(buf, kFileAttrsOffset, uint16_t(first));
  bytes::putle32(buf, kFileBytesInUse, first + kEndMarkBytes);
  bytes::putle32(buf, kFileBytesAlloc, size);
  // In the older form the array itself takes these bytes, so the record number is left out.
  if (o >= kFileUsaOffsetNew) bytes::putle32(buf, kFileMftNo, mftno);
  bytes::putle16(buf, o, 1);
  bytes::putle32(buf, first, kAttrEnd);
}

// The record is found, not reserved: its bit stays clear until ntfs_mftbitmap_setusedbit sets it,
// so a second call before that gives the same record.
logerror new_ntfile(tntfs_volume& vol, int64_t& n) {
  n = -1;
  const ntattr* d = vol.mftdata();
  if (!d || d->error) return kLeSkipped;
  ntfile* mft = vol.sysfile(kSysMft);
  logerror err;
  ntattr* bits = mftattr_of(vol, vol.attrtypes[kTypeBitmap], err);
  if (!bits) return err ? err : kLeNoFreeSpace;
  const int64_t count = vol.mftrecords;
  std::array<uint8_t, 1024> buf;
  // One piece of 1,024 bytes covers 8,192 records.
  for (int64_t at = 0; at * 8 < count && at < bits->datasize; at += int64_t(buf.size())) {
    devio_request req;
    req.buffer = buf.data();
    req.count = uint32_t(buf.size());
    if (ntfs_read_attr(*mft, bits, req, at) != kLeOk) continue;  // a piece unread is skipped
    for (uint32_t i = at == 0 ? kNeverHandedOut : 0; i < req.count; i++) {
      if (buf[i] == 0xFF) continue;
      for (uint32_t b = 0; b < 8; b++) {
        const int64_t rec = (at + i) * 8 + b;
        // The bitmap can have more bits than $MFT has records; a clear bit past the last record is
        // not a free one. Byte 2 of the second piece, bit 5, is record 1026 * 8 + 5 = 8213.
        if (rec >= count) return kLeNoFreeSpace;
        if (!(buf[i] & (1u << b))) {
          n = rec;
          return kLeOk;
        }
      }
    }
    if (req.count < buf.size() && (at + req.count) * 8 < count) break;
  }
  return kLeNoFreeSpace;
}

logerror ntfs_mftbitmap_setusedbit(tntfs_volume& vol, uint32_t mftno, bool used) {
  if (!vol.sysfile(kSysMft) || !vol.writeprepared) return kLeDamaged;
  return setmftbit(vol, mftno, used);
}

logerror ntfs_extend_mft(tntfs_volume& vol, std::span<uint8_t> buf) {
  ntfile* mft = vol.sysfile(kSysMft);
  ntattr* d = vol.mftdata();
  ntfile* bitmap = vol.sysfile(kSysBitmap);
  const int64_t rs = vol.mftrecsize, cs = vol.clustersize;
  if (!mft || !d || d->error || !bitmap || rs == 0 || cs == 0) return kLeSkipped;
  if (buf.size() != size_t(rs)) return kLeNoData;
  // Calls that change $MFT's attributes can move the entries, so d is taken again from this index
  // after them.
  const int32_t dataidx = vol.mftdataidx;
  // Sizes a damaged header may claim: no more than the volume holds.
  int64_t volbytes;
  if (!bytes::checked_mul(vol.clustercount, cs, volbytes) || d->allocsize < 0 ||
      d->allocsize > volbytes || d->datasize < 0 || d->datasize > d->allocsize)
    return kLeNoData;
  if (d->datasize + rs > d->allocsize) {
    int64_t longest;
    const int64_t free = ntfs_get_free_cluster_count(*bitmap, longest);
    // The product is formed in 128 bits because a large cluster count could overflow 64.
    if (__int128(free) * cs < rs) return kLeNoFreeSpace;
    // Grows by a thousandth of the free clusters, at least one, so that not each new record needs
    // an allocation. With 9,500 free clusters of 4,096 bytes and records of 1,024, 262,144
    // allocated bytes plus 9 clusters make 299,008, rounded up to 303,104.
    const int64_t grow = free / 1000 > 0 ? (free / 1000) * cs : cs;
    const int64_t unit = std::max(8 * rs, cs);
    int64_t a = (d->allocsize + grow + unit - 1) / unit * unit;
    // The growth is cut to the longest free run, so that it can be one piece.
    if (a / cs - d->allocsize / cs > longest)
      a = (d->allocsize + longest * cs) / unit * unit;
    const int64_t zone = vol.mftzoneend - vol.mftzonestart;
    const int64_t recclusters = (rs + cs - 1) / cs;
    if (zone > recclusters && zone < (a + cs - 1) / cs) a = zone * cs;
    // The cuts above can end below what is needed now; one more record must fit in any case.
    if (d->datasize + rs > a) a = d->datasize + rs;
    if (logerror r = _ntfs_extend_attr(*mft, d, a, kBitsExact)) return r;
    d = &mft->attrs[size_t(dataidx)];
    (void)ntfs_volume_calcmftarea(vol);
  }
  // Both counts go up before the bitmap is grown and are taken back together if that fails.
  d->datasize += rs;
  vol.mftrecords += 1;
  const int64_t n = d->datasize / rs;
  logerror err;
  ntattr* bits = mftattr_of(vol, vol.attrtypes[kTypeBitmap], err);
  d = &mft->attrs[size_t(dataidx)];
  logerror r = bits ? kLeOk : (err ? err : kLeDamaged);
  if (!r && bits->datasize * 8 < n) {
    const int64_t s = bits->datasize;
    // The next multiple of 8 above s: 8 gives 16, and so does 12.
    const int64_t grown = (s + 8) / 8 * 8;
    if (s >= (int64_t(1) << 31) || grown < (n + 7) / 8) {
      r = kLeNoData;
    } else {
      r = ntfs_resize_attr(*mft, bits, grown);
      if (!r) {
        // The added bytes are written as zeros, so the records they stand for read as free.
        std::vector<uint8_t> zeros(size_t(grown - s), 0);
        int32_t index;
        bits = _ntfs_find_attr_uni(*mft, vol.attrtypes[kTypeBitmap], {}, index);
        r = bits ? transfer(*mft, bits, zeros.data(), uint32_t(zeros.size()), s, true)
                 : kLeNoData;
      }
    }
  }
  d = &mft->attrs[size_t(dataidx)];
  if (r) {
    d->datasize -= rs;
    vol.mftrecords -= 1;
    return r;
  }
  // Marks the entry so that layout puts the new sizes into its header.
  d->state = kAttrChanged;
  ntfs_fill_mft_header(buf, vol, uint32_t(n - 1), 1);
  if (!ntfs_insert_fixups(buf)) return kLeNoData;
  r = transfer(*mft, d, buf.data(), uint32_t(buf.size()), (n - 1) * rs, true);
  ntfs_remove_fixups(buf);
  if (r) return r;
  // $MFT's own record is stored after the new record's image, so the size on disk does not count a
  // record not yet written. The mirror follows last, and its failure does not undo the growth.
  if ((r = ntfs_update_file(*mft))) return r;
  (void)ntfs_update_mftmirr(vol);
  return kLeOk;
}

logerror ntfs_freemft_record(tntfs_volume& vol, uint32_t mftno) {
  ntfile* mft = vol.sysfile(kSysMft);
  ntattr* d = vol.mftdata();
  if (!mft || !d || mftno >= vol.mftrecords) return kLeNoData;
  if (setmftbit(vol, mftno, false)) return kLeNoData;
  if (logerror r = ntfs_update_file(*mft)) return r;
  d = vol.mftdata();
  // These 24 bytes end well before the first sector's tail, so they are changed in place on disk
  // without redoing the update sequence.
  std::array<uint8_t, kFreedHead> head;
  const int64_t at = int64_t(mftno) * vol.mftrecsize;
  if (transfer(*mft, d, head.data(), uint32_t(head.size()), at, false)) return kLeNoData;
  uint16_t seq = bytes::le16(head, kFileSeqNo);
  // A new sequence number makes references to the former file stale. 0 stays 0, and 0xFFFF goes on
  // to 1, so counting does not arrive at 0.
  if (seq != 0) seq = seq == 0xFFFF ? 1 : uint16_t(seq + 1);
  bytes::putle16(head, kFileSeqNo, seq);
  bytes::putle16(head, kFileFlags, uint16_t(bytes::le16(head, kFileFlags) & ~kFileInUse));
  return transfer(*mft, d, head.data(), uint32_t(head.size()), at, true) ? kLeNoData : kLeOk;
}

logerror ntfs_file_freemft(ntfile& f) {
  if (!f.volume) return kLeNoData;
  std::vector<mftrecloc> records = f.loaded;
  if (records.empty()) records.push_back(f.loc);
  // The first failure ends the loop; records already freed stay free.
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if (logerror r = ntfs_freemft_record(*f.volume, it->mftno)) return r;
  return kLeOk;
}

}  // namespace vorn
