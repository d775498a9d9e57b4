// Loading the MFT of a volume and reading its records.
#include "ntfs/ntfsload.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "foundation/codepages.h"
#include "foundation/windos32.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"

namespace vorn {
namespace {

// Records examined as extension records of $MFT when its base record does not map it whole.
constexpr uint32_t kFirstMftExtension = 12;
constexpr uint32_t kLastMftExtension = 23;
constexpr uint32_t kUpcaseUnits = 65536;
constexpr uint32_t kUpcaseBlock = 256;
constexpr uint32_t kMinFileNameValue = 67;  // shorter $FILE_NAME values are not names
constexpr uint32_t kMftUpCase = 10;
constexpr uint32_t kReadAheadRecords = 64;  // a read-ahead chunk (64 KiB of 1 KiB records)

bool inuse(std::span<const uint8_t> rec) { return bytes::le16(rec, kFileFlags) & kFileInUse; }

// The first error noted stays, so a later success or a later error does not hide it.
void note(logerror& err, logerror e) {
  if (err == kLeOk) err = e;
}

// The copy the MFT is read from is found damaged.
void markdamaged(tntfs_volume& vol) {
  if (vol.mftsource == kMftSourceMft)
    vol.mftgrade = vol.params.mftgrade = 4;
  else if (vol.mftsource == kMftSourceMirr)
    vol.mirrgrade = vol.params.mirrgrade = 4;
}

// $MFT's $DATA is mapped from one segment at VCN 0 that covers the data size its header
// claims (the size in use is cut to what the runs map).
bool mftcomplete(tntfs_volume& vol) {
  const ntattr* d = vol.mftdata();
  if (!d || d->segments != 1 || !d->nonresident || d->startvcn != 0 || d->hdr.empty()) return false;
  const int64_t claimed = ntfs_claimed_datasize(*d);
  if (claimed <= 0) return false;
  // The last VCN is inclusive: with hdrlastvcn 63 and 4,096-byte clusters the segment covers
  // 262,144 bytes, and a claimed size up to that is complete. The product is taken in 128 bits
  // because both factors come from the volume and could overflow 64.
  return (__int128(d->hdrlastvcn) + 1) * vol.clustersize >= claimed;
}

// Processes $MFT's $DATA again after segments were added.
void reprocessmftdata(tntfs_volume& vol, int32_t owner) {
  ntfile* m = vol.sysfile(kSysMft);
  if (!m) return;
  int32_t index;
  ntattr* d = _ntfs_find_attr_uni(*m, kAttrData, {}, index);
  // Adding segments can change where the entry stands, so the index is stored anew before anything
  // goes through vol.mftdata().
  vol.mftdataidx = d ? index : -1;
  if (d) {
    _ntfs_deprocess_attribute(d);
    // This error stays local: the callers go on with whatever mapping results.
    logerror err;
    ntfs_process_attribute(*m, index, 0, owner, err);
  }
  // The record count follows the mapping. Without this step, records in the newly mapped part
  // would still be refused as past the end.
  ntfs_mftlen_update(vol);
}

// The first non-resident unnamed $DATA of an extension record of $MFT that the $MFT file does
// not know yet.
mftattr newmftsegment(ntfile& m, std::span<const uint8_t> rec, uint32_t mftno) {
  ntfs_attrcursor c(rec, rec.size());
  for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c)) {
    if (!a || a.type() != kAttrData || a.namelength() != 0 || !a.nonresident()) continue;
    int32_t index;
    // A segment is known by its record number and attribute id. Finding it ends the search with an
    // empty result, so handing in the same record twice adds nothing.
    if (_ntfs_find_attr(m, mftrecloc{-1, mftno}, a.id(), index)) return {};
    return a;
  }
  return {};
}

// An in-use record whose base reference names record 0.
bool extendsmft(std::span<const uint8_t> rec) {
  // The base reference is a 48-bit record number, split into 32 and 16 bits, and a sequence
  // number. A base record has all of it zero, so the non-zero sequence is what tells an extension
  // of record 0 from a base record.
  return inuse(rec) && bytes::le32(rec, kFileBaseRef) == 0 &&
         bytes::le16(rec, kFileBaseRefHigh) == 0 && bytes::le16(rec, kFileBaseSeq) != 0;
}

// Reads bytes of the MFT at a byte offset: from the MFT file, else through $MFT's $DATA.
logerror readmft(tntfs_volume& vol, uint8_t* buf, uint32_t& count, int64_t offset,
                 uint32_t flags, int32_t owner) {
  if (vol.mftfile >= 0) {
    uint32_t done = 0;
    if (LSeekFile64(vol.mftfile, offset, 0) != offset || !ReadFile(vol.mftfile, buf, count, done)) {
      std::memset(buf, 0, count);
      count = 0;
      return kLeNoData;
    }
    // A short read at the end of the file is still a success: the rest is zeroed and count tells
    // the bytes really read, so callers must look at both.
    if (done < count) std::memset(buf + done, 0, count - done);
    count = done;
    return kLeOk;
  }
  ntattr* d = vol.mftdata();
  if (!d) {
    std::memset(buf, 0, count);
    count = 0;
    return kLeNoData;
  }
  devio_request req;
  req.buffer = buf;
  req.count = count;
  req.flags = flags;
  req.owner = owner;
  // While the mapping is being built its clusters are read directly: the records that
  // describe the rest of the MFT lie in the part already mapped.
  logerror r = d->processed() ? ntfs_read_attr(vol.sys->files[kSysMft], d, req, offset)
                              : ntfs_readwrite_attr_clus(&vol, d, req, offset);
  // The count is passed back on failure too; ntfs_read_mft_records adds it to the bytes it holds.
  count = req.count;
  return r;
}

// The cached system file that stands for record n, or nil.
ntfile* cachedrecord(tntfs_volume& vol, uint32_t n) {
  // When sysfile yields nil, as while ntfs_loadfs has not yet set the file up, the caller reads
  // the record through the mapping instead.
  if (n == 0) return vol.sysfile(kSysMft);
  if (n == 1) return vol.sysfile(kSysMirr);
  if (n == 6) return vol.sysfile(kSysBitmap);
  return nullptr;
}

void copyrecord(const ntfile& f, std::span<uint8_t> buf) {
  std::fill(buf.begin(), buf.end(), 0);
  std::copy_n(f.rec.begin(), std::min(f.rec.size(), buf.size()), buf.begin());
}

}  // namespace

// The order matters: $MFT's own record gives the first mapping, extension records lengthen it, and
// only then can $MFTMirr, $Bitmap and $UpCase be read by number. Trouble with those three does not
// fail the load; an unusable $MFT $DATA does.
logerror ntfs_loadfs(tntfs_volume& vol, std::span<uint8_t> buf, uint32_t nrecs, int32_t owner,
                     logerror err0, logerror readerr) {
  vol.sys.reset();
  vol.mftdataidx = -1;
  vol.mftrecords = 0;
  const uint32_t rs = vol.mftrecsize;
  // The caller's count is cut to the whole records the buffer holds. A record size of 0 gives 0
  // records and ends the load before vol.sys is made.
  nrecs = uint32_t(std::min<size_t>(nrecs, rs ? buf.size() / rs : 0));
  if (nrecs == 0) return kLeNoData;

  vol.sys = std::make_unique<ntfs_sysfiles>();
  ntfile& m = vol.sys->files[kSysMft];
  // The check's own error of record 0 goes before the general read error, which may concern a
  // later part of the buffer.
  const logerror e0 = err0 ? err0 : readerr ? kLeReadError : kLeOk;
  logerror err;
  _ntfs_init_file_alt(m, &vol, vol.dev, mftrecloc{-1, 0},
                      std::vector<uint8_t>(buf.begin(), buf.begin() + rs), false, e0, {}, false, 0,
                      owner, err);
  if (e0) markdamaged(vol);

  ntfs_mftdataattr_update(vol, err, owner);
  if (!vol.mftdata() || err) markdamaged(vol);

  if (!mftcomplete(vol) && nrecs > kFirstMftExtension) {
    for (uint32_t n = kFirstMftExtension; n <= kLastMftExtension && n < nrecs; n++) {
      // The check may alter the record it is given, so it works on a copy and the caller's buffer
      // stays as it was read.
      std::vector<uint8_t> rec(buf.begin() + size_t(n) * rs, buf.begin() + size_t(n + 1) * rs);
      logerror cerr;
      if (!ntfs_check_mft_record_ex(vol.sectorsize, rs, n, readerr, rec, cerr) ||
          !extendsmft(rec) || !newmftsegment(m, rec, n))
        continue;
      // Position -1 marks a locator by record number; ntfs_read_mftrec_ex makes the same
      // distinction.
      mftrecloc loc{-1, n};
      logerror e = kLeOk;
      ntfs_file_addmftnums_ex(m, {&loc, 1}, e, 0, owner, rec, cerr);
      // Done after each added record, so that the mapping and the record count are current when
      // the system files below are read.
      reprocessmftdata(vol, owner);
    }
  }

  const ntattr* d = vol.mftdata();
  // Without a non-resident $DATA no record can be located, so everything set up so far is dropped
  // again. Later reads then see an empty vol.sys and report kLeNoData.
  if (!d || !d->nonresident) {
    vol.sys.reset();
    vol.mftdataidx = -1;
    vol.mftrecords = 0;
    return kLeNoData;
  }

  // $MFTMirr: from the buffer when it holds a sound record 1, else through the mapping.
  {
    std::vector<uint8_t> rec;
    logerror rerr = kLeOk;
    bool ok = false;
    if (nrecs >= 2) {
      rec.assign(buf.begin() + rs, buf.begin() + 2 * size_t(rs));
      ok = ntfs_check_mft_record_ex(vol.sectorsize, rs, 1, readerr, rec, rerr);
    }
    // The buffer was too short or its record 1 failed the check. _ntfs_read_mft_record wants a
    // buffer of exactly one record, hence the fresh assign.
    if (!ok) {
      rec.assign(rs, 0);
      ok = _ntfs_read_mft_record(vol, 1, rec, 0, rerr, owner);
    }
    if (ok) {
      ntfile& f = vol.sys->files[kSysMirr];
      logerror lerr = kLeOk;
      _ntfs_init_file_alt(f, &vol, vol.dev, mftrecloc{-1, 1}, std::move(rec), true, rerr, {},
                          false, 0, owner, lerr);
      // A file that could not be set up is cleared and its present flag stays unset.
      if (lerr)
        ntfs_clear_file(f);
      else
        vol.sys->present[kSysMirr] = true;
    }
  }
  // $Bitmap through the mapping.
  {
    std::vector<uint8_t> rec(rs, 0);
    logerror rerr = kLeOk;
    // Stricter than for $MFTMirr above: $Bitmap is taken only when its record passes with no error
    // at all, while record 1 may pass with an error that is handed on.
    if (_ntfs_read_mft_record(vol, 6, rec, 0, rerr, owner) && rerr == kLeOk) {
      ntfile& f = vol.sys->files[kSysBitmap];
      logerror lerr = kLeOk;
      _ntfs_init_file_alt(f, &vol, vol.dev, mftrecloc{-1, 6}, std::move(rec), true, rerr, {},
                          false, 0, owner, lerr);
      if (lerr)
        ntfs_clear_file(f);
      else
        vol.sys->present[kSysBitmap] = true;
    }
  }
  // $UpCase.
  {
    ntfile up;
    logerror uerr = kLeOk;
    const bool ok = _ntfs_init_file(up, vol, kMftUpCase, 0, uerr, owner) && uerr == kLeOk;
    // Called with nil as well, so that the volume gets a table even when $UpCase cannot be read.
    // The file is a local and the table keeps no pointer to it.
    _ntfs_init_upcase(vol, ok ? &up : nullptr, owner);
  }
  return kLeOk;
}

void ntfs_mftdataattr_update(tntfs_volume& vol, logerror& err, int32_t owner) {
  err = kLeOk;
  vol.mftdataidx = -1;
  ntfile* m = vol.sysfile(kSysMft);
  if (!m) {
    vol.mftrecords = 0;
    return;
  }
  // Attributes are loaded only when none are yet, so calling this again reuses them. Errors on the
  // way are noted but do not stop the mapping.
  if (m->loaded.empty()) {
    logerror lerr = kLeOk;
    ntfs_load_attributes(*m, false, 0, owner, lerr);
    note(err, lerr);
  }
  int32_t index;
  ntattr* d = _ntfs_find_attr_uni(*m, kAttrData, {}, index);
  if (!d) {
    vol.mftrecords = 0;
    note(err, kLeNoData);
    return;
  }
  vol.mftdataidx = index;
  if (!d->processed()) {
    logerror perr = kLeOk;
    ntfs_process_attribute(*m, index, 0, owner, perr);
    note(err, perr);
  }
  ntfs_mftlen_update(vol);
}

bool ntfs_process_newmftdata_ex(tntfs_volume& vol, std::span<uint8_t> rec, uint32_t mftno,
                                int64_t& startvcn, int64_t& endvcn, int32_t owner) {
  startvcn = endvcn = 0;
  ntfile* m = vol.sysfile(kSysMft);
  if (!m || !extendsmft(rec)) return false;
  mftattr a = newmftsegment(*m, rec, mftno);
  if (!a) return false;
  startvcn = a.startvcn();
  // The end is exclusive: a last VCN of 63 gives 64. A last VCN whose successor overflows is
  // refused. The range is already filled in on this and the next refusal, so it counts only when
  // true comes back.
  if (!bytes::checked_add(a.lastvcn(), int64_t(1), endvcn)) return false;
  // A record must lie before the range it maps, or reading it would need the mapping it supplies.
  // With 1,024-byte records and 4,096-byte clusters, record 100 starts at byte 102,400: a segment
  // from VCN 25 starts there too and is refused, one from VCN 26 is accepted.
  if (mftno > 0 &&
      __int128(mftno) * vol.mftrecsize >= __int128(startvcn) * vol.clustersize)
    return false;
  mftrecloc loc{-1, mftno};
  logerror e = kLeOk;
  ntfs_file_addmftnums_ex(*m, {&loc, 1}, e, 0, owner, rec, kLeOk);
  reprocessmftdata(vol, owner);
  return true;
}

bool _ntfs_read_mft_record(tntfs_volume& vol, uint32_t n, std::span<uint8_t> buf, uint32_t flags,
                           logerror& err, int32_t owner) {
  err = kLeOk;
  const uint32_t rs = vol.mftrecsize;
  if (!vol.sys || buf.size() != rs || rs == 0) {
    std::fill(buf.begin(), buf.end(), 0);
    err = kLeNoData;
    return false;
  }
  if (ntfile* cached = cachedrecord(vol, n)) {
    copyrecord(*cached, buf);
    // True comes back even when the cached record carries an error, so callers that need a clean
    // record must test err too.
    err = cached->recerror;
    return true;
  }
  if (n >= vol.mftrecords) {
    std::fill(buf.begin(), buf.end(), 0);
    err = kLeNoData;
    return false;
  }
  uint32_t count = rs;
  logerror r = readmft(vol, buf.data(), count, int64_t(n) * rs, flags, owner);
  if (r == kLeOk && count < rs) r = kLeNoData;
  logerror cerr = kLeOk;
  const bool ok = ntfs_check_mft_record_ex(vol.sectorsize, rs, n, r, buf, cerr);
  // The read error goes before the check's. The result is the check's alone, so true can come with
  // an error set.
  err = r ? r : cerr;
  return ok;
}

bool ntfs_read_mft_record_ra(tntfs_volume& vol, ntfs_mftreadahead& ra, uint32_t n,
                             std::span<uint8_t> buf, uint32_t flags, logerror& err,
                             int32_t owner) {
  const uint32_t rs = vol.mftrecsize;
  if (!vol.sys || rs == 0 || buf.size() != rs || n >= vol.mftrecords || cachedrecord(vol, n))
    return _ntfs_read_mft_record(vol, n, buf, flags, err, owner);
  const uint32_t mod = vol.dev ? vol.dev->modcounter : 0;
  // A new ntfs_mftreadahead has count 0 and so always loads. The test n < first must come before
  // the unsigned subtraction. Nothing here records the volume, so one read-ahead must serve one
  // volume.
  if (ra.modcounter != mod || n < ra.first || n - ra.first >= ra.count) {
    ra.count = 0;
    ra.modcounter = mod;
    // Chunks start at multiples of 64: record 130 loads from 128. With 150 records in the MFT that
    // chunk is cut to 22.
    ra.first = n / kReadAheadRecords * kReadAheadRecords;
    const uint32_t want = std::min(kReadAheadRecords, vol.mftrecords - ra.first);
    ra.raw.resize(size_t(want) * rs);
    uint32_t count = want * rs;
    if (readmft(vol, ra.raw.data(), count, int64_t(ra.first) * rs, flags, owner) != kLeOk)
      return _ntfs_read_mft_record(vol, n, buf, flags, err, owner);
    // Only whole records count as held; one beyond a short read goes to the single-record path.
    ra.count = count / rs;
    if (n - ra.first >= ra.count) return _ntfs_read_mft_record(vol, n, buf, flags, err, owner);
  }
  // The chunk keeps the raw bytes and the check works on the copy in buf, so the same record can
  // be served again and checked afresh.
  std::copy_n(ra.raw.begin() + ptrdiff_t(size_t(n - ra.first) * rs), rs, buf.begin());
  logerror cerr = kLeOk;
  const bool ok = ntfs_check_mft_record_ex(vol.sectorsize, rs, n, kLeOk, buf, cerr);
  err = cerr;
  return ok;
}

uint32_t ntfs_read_mft_records(tntfs_volume& vol, uint32_t first, uint32_t count,
                               std::span<uint8_t> buf, uint32_t flags, uint32_t& held,
                               logerror& err, int32_t owner) {
  err = kLeOk;
  const uint32_t rs = vol.mftrecsize;
  if (!vol.sys || rs == 0 || first >= vol.mftrecords) return 0;
  count = std::min({count, vol.mftrecords - first, uint32_t(buf.size() / rs)});
  const uint32_t total = count * rs;
  logerror readerr = kLeOk;
  // Continues an earlier call with the same first record and buffer: for 8 records of 1,024 bytes
  // and 3,000 bytes held, 5,192 bytes are read to buffer offset 3,000.
  if (held < total) {
    uint32_t got = total - held;
    readerr = readmft(vol, buf.data() + held, got, int64_t(first) * rs + held, flags, owner);
    held += got;
  }
  held = std::min(held, total);
  const uint32_t whole = held / rs;
  for (uint32_t i = 0; i < whole; i++) {
    std::span<uint8_t> rec = buf.subspan(size_t(i) * rs, rs);
    if (ntfile* cached = cachedrecord(vol, first + i)) {
      copyrecord(*cached, rec);
      continue;
    }
    logerror cerr = kLeOk;
    if (!ntfs_check_mft_record_ex(vol.sectorsize, rs, first + i, readerr, rec, cerr)) {
      note(err, readerr ? readerr : cerr);
      // Records before i have passed, so the index is also their number. A record that passes with
      // an error is noted below and counted.
      return i;
    }
    note(err, cerr);
  }
  if (readerr) note(err, readerr);
  return whole;
}

bool _ntfs_read_mftsec_record(int64_t expected, device* dev, std::span<uint8_t> buf, int64_t pos,
                              uint32_t flags, logerror& err, int32_t owner,
                              TPopStatusRec* progress) {
  err = kLeOk;
  if (!dev || buf.empty()) {
    err = kLeNoData;
    return false;
  }
  devio_status st = readdev_ex(dev, buf.data(), buf.size(), pos, nullptr, flags, progress, owner);
  const logerror derr = st == kDevOk ? kLeOk : drv_to_logerror(st, flags);
  logerror cerr = kLeOk;
  const bool ok =
      ntfs_check_mft_record_ex(dev->sectorsize, uint32_t(buf.size()), expected, derr, buf, cerr);
  err = derr ? derr : cerr;
  return ok;
}

bool ntfs_read_mftrec_ex(tntfs_volume* vol, device* dev, const mftrecloc& loc,
                         std::span<uint8_t> buf, uint32_t flags, logerror& err, int32_t owner) {
  if (loc.pos == -1) {
    if (!vol || buf.size() != vol->mftrecsize) {
      std::fill(buf.begin(), buf.end(), 0);
      err = kLeNoData;
      return false;
    }
    return _ntfs_read_mft_record(*vol, loc.mftno, buf, flags, err, owner);
  }
  // The position does not tell the record's number, so -1 is passed as the expected one. A device
  // given by the caller goes before the volume's; with neither, the call below reports kLeNoData.
  return _ntfs_read_mftsec_record(-1, dev ? dev : vol ? vol->dev : nullptr, buf, loc.pos, flags,
                                  err, owner, nullptr);
}

bool ntfs_check_mft_record(const tntfs_volume& vol, std::span<uint8_t> rec) {
  return _ntfs_fixup_record_ex(rec, kNtfsMagicFILE, vol.mftrecsize);
}

void _ntfs_init_upcase(tntfs_volume& vol, ntfile* upcase, int32_t owner) {
  std::vector<uint8_t> raw;
  uint32_t rawbytes = 0;
  bool haveup = false;
  if (upcase) {
    // The buffer starts as zeros, so a $UpCase shorter than 128 KiB leaves zeros past its end;
    // rawbytes keeps those from being taken for entries.
    raw.assign(2 * kUpcaseUnits, 0);
    devio_request req;
    req.buffer = raw.data();
    req.count = uint32_t(raw.size());
    req.owner = owner;
    haveup = ntfs_read_attr_uni(*upcase, kAttrData, {}, 0, req) == kLeOk;
    rawbytes = req.count;
  }
  // The same source gives the same table: a volume reloaded after each write keeps it instead
  // of building 65,536 units again.
  if (vol.upcase.size() == kUpcaseUnits && vol.upcasefromfile == (haveup ? 1 : 0) &&
      (!haveup || (vol.upcaserawbytes == rawbytes && vol.upcaseraw == raw)))
    return;
  std::vector<char16_t> builtin(kUpcaseUnits);
  for (uint32_t c = 0; c < kUpcaseUnits; c++) builtin[c] = char16_t(c);
  _upcasebufW(builtin.data(), int(kUpcaseUnits));

  vol.upcase.assign(kUpcaseUnits, 0);
  // Each block of 256 units is judged alone, so one damaged part of $UpCase does not cost the
  // rest. The counts tell how many entries map to themselves or match the other table, and how
  // many stay in their block.
  for (uint32_t b = 0; b < kUpcaseUnits / kUpcaseBlock; b++) {
    int bagree = 0, bloc = 0, uagree = 0, uloc = 0;
    for (uint32_t k = 0; k < kUpcaseBlock; k++) {
      const uint32_t c = b * kUpcaseBlock + k;
      const char16_t bv = builtin[c];
      const char16_t uv = haveup ? char16_t(bytes::le16(raw, 2 * size_t(c))) : char16_t(c);
      bagree += bv == c || bv == uv;
      bloc += uint32_t(bv >> 8) == b;
      uagree += uv == c || uv == bv;
      uloc += uint32_t(uv >> 8) == b;
    }
    // A block is taken when at least 1/32 of its entries agree and a quarter stay in it.
    const int agree = kUpcaseBlock / 32, local = kUpcaseBlock / 4;
    // The file must reach the block's end: block 3 needs 2,048 bytes. A refused block falls back
    // to the built-in one and, if that fails too, to units mapped to themselves.
    const bool upok = haveup && rawbytes >= (b + 1) * kUpcaseBlock * 2 && uagree >= agree &&
                      uloc >= local;
    for (uint32_t k = 0; k < kUpcaseBlock; k++) {
      const uint32_t c = b * kUpcaseBlock + k;
      if (upok)
        vol.upcase[c] = char16_t(bytes::le16(raw, 2 * size_t(c)));
      else if (bagree >= agree && bloc >= local)
        vol.upcase[c] = builtin[c];
      else
        vol.upcase[c] = char16_t(c);
    }
  }
  vol.upcasefromfile = haveup ? 1 : 0;
  vol.upcaserawbytes = rawbytes;
  // The raw bytes are kept for the comparison at the top, which decides whether the table can
  // stay.
  vol.upcaseraw = haveup ? std::move(raw) : std::vector<uint8_t>();
}

int64_t ntfs_cluster_to_devofs(const tntfs_volume& vol, int64_t cluster) {
  // The upper bound is tested only when the volume size is known.
  if (cluster < 0 || (vol.volsize > 0 && cluster >= vol.clustercount)) return -1;
  // With 4,096-byte clusters and a volume start of 1,048,576, cluster 10 lies at 1,089,536. A
  // position past 64 bits gives -1.
  const __int128 p = __int128(cluster) * vol.clustersize + vol.volstart;
  return p > INT64_MAX ? -1 : int64_t(p);
}

int64_t ntfs_devsector_to_cluster(const tntfs_volume& vol, uint32_t& offset, int64_t devofs) {
  offset = 0;
  if (devofs < vol.volstart || vol.clustersize == 0) return -1;
  const int64_t rel = devofs - vol.volstart;
  // The inverse: byte position 1,090,000 on the same volume is 41,424 bytes in, which is cluster
  // 10 with offset 464. Positions and offset are in bytes.
  const int64_t cluster = rel / vol.clustersize;
  if (vol.volsize > 0 && cluster >= vol.clustercount) return -1;
  offset = uint32_t(rel % vol.clustersize);
  return cluster;
}

bool _ntfs_get_bit(ntfile& f, ntattr* attr, uint32_t flags, int64_t bit, int32_t owner,
                   logerror& err) {
  uint8_t byte = 0;
  devio_request req;
  req.buffer = &byte;
  req.count = 1;
  req.flags = flags;
  req.owner = owner;
  // Bits count from the low end of each byte: bit 13 is bit 5 of byte 1. A clear bit and a failed
  // read can both give false, so err must be tested.
  err = bit < 0 ? kLeNoData : ntfs_read_attr(f, attr, req, bit / 8);
  return bit >= 0 && (byte >> (bit % 8)) & 1;
}

ntattr* ntfs_searchfilename(ntfile& f, std::span<uint8_t> buf, int64_t parent, int32_t& index) {
  index = -1;
  std::vector<uint8_t> value(kFileNameBuffer);
  bool takenparent = false, takendos = false;
  for (int32_t i = 0; i < f.count(); i++) {
    {
      const ntattr& e = f.attrs[size_t(i)];
      if (e.continuation || e.type != kAttrFileName || !e.name.empty()) continue;
    }
    logerror perr;
    if (!ntfs_process_attribute(f, i, 0, 0, perr)) continue;
    // The entry is fetched again because processing was handed the whole file, not just this
    // entry.
    ntattr& e = f.attrs[size_t(i)];
    if (e.datasize < kMinFileNameValue) continue;
    std::fill(value.begin(), value.end(), 0);
    devio_request req;
    req.buffer = value.data();
    req.count = kFileNameBuffer;
    ntfs_read_attr(f, &e, req, 0);
    // Only the low 32 bits of the parent reference are compared. With parent -1 this is false for
    // each name.
    const bool ofparent = parent != -1 && int64_t(bytes::le32(value, kFnParent)) == parent;
    const uint8_t space = bytes::u8(value, kFnNameSpace);
    // Name spaces are 0 POSIX, 1 Win32, 2 DOS and 3 Win32 and DOS in one, so only 2 is a DOS-only
    // name.
    const bool dosonly = space != 0 && space % 2 == 0;
    bool take = index < 0;
    if (!take) {
      // The parent outranks the name space. For parent 5 and the names (other, Win32), (5, DOS),
      // (5, Win32), each is taken in turn and the last is kept.
      if (parent != -1 && ofparent != takenparent)
        take = ofparent;
      else
        take = takendos && !dosonly;
    }
    if (take) {
      index = i;
      takenparent = ofparent;
      takendos = dosonly;
      std::fill(buf.begin(), buf.end(), 0);
      std::copy_n(value.begin(), std::min(value.size(), buf.size()), buf.begin());
    }
    // Nothing later could be better than a name that is not DOS-only and has the wanted parent, so
    // the search stops.
    if (index >= 0 && !takendos && (parent == -1 || takenparent)) break;
  }
  return index >= 0 ? &f.attrs[size_t(index)] : nullptr;
}

ntattr* ntfs_getfilename(ntfile& f, int32_t index, std::span<uint8_t> buf, int64_t parent) {
  // The search fills buf too, but the value is read again below so that a given index and a
  // searched one end the same way.
  if (index < 0 && !ntfs_searchfilename(f, buf, parent, index)) return nullptr;
  logerror perr;
  if (index >= f.count() || !ntfs_process_attribute(f, index, 0, 0, perr)) return nullptr;
  ntattr& e = f.attrs[size_t(index)];
  std::fill(buf.begin(), buf.end(), 0);
  devio_request req;
  req.buffer = buf.data();
  req.count = uint32_t(std::min<size_t>(buf.size(), kFileNameBuffer));
  ntfs_read_attr(f, &e, req, 0);
  // The buffer has been overwritten by now, so its content counts only when an entry comes back.
  if (e.datasize < kFnMinValue) return nullptr;
  // Name units past a short value read as zeros.
  const size_t area = kFnName + 2 * size_t(bytes::u8(buf, kFnNameLength));
  const size_t have = size_t(std::min<int64_t>(e.datasize, int64_t(buf.size())));
  if (have < area) std::fill(buf.begin() + have, buf.begin() + std::min(area, buf.size()), 0);
  return &e;
}

}  // namespace vorn
