// Attribute writing: data writes, resizing, resident and non-resident forms, new attributes and
// freeing clusters.
#include "ntfs/ntfsattrwrite.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "ntfs/ntfsalloc.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsmftwrite.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsruns.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"

namespace vorn {
namespace {

// The sum is made in 64 bits before the cut to 32, and a multiple of 8 stays as it is: 13 gives
// 20, then 16.
constexpr uint32_t round8(uint64_t n) { return uint32_t((n + 7) & ~uint64_t(7)); }

// The file's own device goes before the volume's; null comes back when neither is set.
device* devof(const ntfile& f) { return f.dev ? f.dev : f.volume ? f.volume->dev : nullptr; }

// The entries of the attribute whose first entry is a, kept to be put back when a step fails.
struct savedattr {
  ntfile* f = nullptr;
  // An index, not a pointer, so restore() finds the entries even if the array has moved in
  // between.
  size_t at = 0;
  std::vector<ntattr> entries;
  savedattr(ntfile& file, const ntattr* a) : f(&file), at(size_t(a - file.attrs.data())) {
    // The stored segment count is held to at least 1 and at most the entries left in the file, so
    // the copy never runs past the array.
    const size_t n = size_t(std::clamp<int32_t>(a->segments, 1, file.count() - int32_t(at)));
    entries.assign(file.attrs.begin() + ptrdiff_t(at), file.attrs.begin() + ptrdiff_t(at + n));
  }
  void restore() {
    std::copy(entries.begin(), entries.end(), f->attrs.begin() + ptrdiff_t(at));
  }
};

// Installs a resident header as the attribute's form.
void setresident(ntattr* a, std::vector<uint8_t> hdr, int64_t size) {
  // The buffer is moved in first; the fields below must be read from a->hdr, because the parameter
  // is empty by then.
  a->hdr = std::move(hdr);
  a->nonresident = 0;
  a->valueofs = bytes::le16(a->hdr, kAttrValueOffset);
  a->datasize = a->initsize = size;
  // The room is what the header buffer holds after the value's offset, padding included: a 5-byte
  // value padded to 8 gives allocsize 8 and datasize 5.
  a->allocsize = size == 0 ? 0 : int64_t(a->hdr.size()) - a->valueofs;
  a->flags = bytes::le16(a->hdr, kAttrFlags);
  a->state = kAttrChanged;
}

// Zeros written over [from, to) of a non-resident attribute's clusters: the bytes between the
// initialized size and a write beyond it would otherwise show what the clusters held before.
logerror zeroclusters(ntfile& f, ntattr* a, int64_t from, int64_t to) {
  // One shared block of zeros serves every call. A gap from 1000 to 150000 goes out as two pieces
  // of 65536 bytes and one of 17928.
  static const std::vector<uint8_t> zeros(65536, 0);
  tntfs_volume& vol = *f.volume;
  for (int64_t at = from; at < to;) {
    const uint32_t n = uint32_t(std::min<int64_t>(to - at, int64_t(zeros.size())));
    uint32_t done = 0;
    if (logerror r =
            ntfs_journal_runs(vol, devof(f), a, zeros.data(), at, n, vol.writeowner, done))
      return r;
    at += n;
  }
  return kLeOk;
}

}  // namespace

// Reached from _ntfs_write_attr for non-resident compressed data, after the request's count has
// been set to 0.
logerror ntfs_write_compressed() { return kLeWriteNotPossible; }

// Makes room first, then zeros a gap, then raises the sizes, and last stores the bytes in the
// resident value or through the journal. An empty request succeeds before the file or the
// attribute is looked at.
logerror _ntfs_write_attr(ntfile* f, ntattr* a, devio_request& req, int64_t offset) {
  req.mode = kRwWrite;
  const uint32_t asked = req.count;
  if (asked == 0) return kLeOk;
  // Cleared here so that every early return below reports no bytes written; the wanted count lives
  // on in asked.
  req.count = 0;
  if (!f) return kLeNoFile;
  if (!a || !a->processed() || offset < 0) return kLeNoData;
  if (a->flags & kAttrWriteRefused) return kLeWriteNotPossible;
  if (a->nonresident && (a->flags & kAttrFlagCompressed)) return ntfs_write_compressed();
  int64_t end;
  if (!bytes::checked_add(offset, int64_t(asked), end)) return kLeNoData;
  uint32_t count = asked;
  if (end > a->allocsize && ntfs_resize_attr(*f, a, end) != kLeOk) {
    // The write is cut to what the allocation holds.
    if (offset >= a->allocsize) return kLeOk;
    // With an allocation of 4096, 200 bytes at offset 4000 become 96, and end becomes 4096.
    count = uint32_t(a->allocsize - offset);
    end = offset + count;
  }
  // The form is tested only now because the resize may have moved a resident value to clusters.
  // Growing non-resident data leaves initsize alone, so it still marks where the gap begins; this
  // must come before initsize is raised below.
  if (a->nonresident && offset > a->initsize && f->volume)
    if (logerror r = zeroclusters(*f, a, a->initsize, offset)) return r;
  if (end > a->initsize) {
    a->initsize = end;
    a->state = kAttrChanged;
  }
  // Also needed without a resize: a write ending at 300 in a 4096-byte allocation with datasize
  // 100 only raises the size.
  if (end > a->datasize) {
    a->datasize = end;
    a->state = kAttrChanged;
  }
  if (!a->nonresident) {
    if (logerror r = _write_resident_attr(a, req.buffer, offset, count)) return r;
    req.buffer += count;
    req.count = count;
    return kLeOk;
  }
  if (!f->volume) return kLeNoData;
  uint32_t done = 0;
  const logerror r = ntfs_journal_runs(*f->volume, devof(*f), a, req.buffer, offset, count,
                                       f->volume->writeowner, done);
  // The buffer and the count follow the bytes the journal reported, on an error as well, so the
  // caller sees how far the write came.
  req.buffer += done;
  req.count = done;
  return r;
}

// Finds the attribute, processes it if needed, and passes the request to _ntfs_write_attr. Each
// failure before that call sets the count to 0, since the caller's count still holds the bytes
// asked for.
logerror _ntfs_write_attr_uni(ntfile& f, uint32_t type, std::u16string_view name, int64_t offset,
                              devio_request& req) {
  int32_t index;
  ntattr* a = _ntfs_find_attr_uni(f, type, name, index);
  if (!a) {
    req.count = 0;
    return kLeNoData;
  }
  // Remembers that processing was done only for this write, so that it can be undone at the end.
  const bool once = !a->processed();
  if (once) {
    logerror err = kLeOk;
    // Both results are tested because processing can return true and still hand back a stored
    // error.
    if (!ntfs_process_attribute(f, index, 0, f.volume ? f.volume->writeowner : 0, err) || err) {
      req.count = 0;
      return err ? err : kLeNoData;
    }
    // Fetched again by index, so nothing depends on the entries staying in place while the
    // attribute is processed.
    a = &f.attrs[size_t(index)];
  } else if (a->error) {
    req.count = 0;
    return a->error;
  }
  const logerror r = _ntfs_write_attr(&f, a, req, offset);
  // A changed entry must stay processed: its header and runs exist only in memory until the file's
  // records are written.
  if (once && a->state != kAttrChanged) _ntfs_deprocess_attribute(a);
  return r;
}

// A resident value is rebuilt at the new size and moves to clusters if the record has no room.
// Non-resident data gives back clusters when it shrinks and gets more through _ntfs_extend_attr
// when it grows. An unchanged size returns before any other refusal is considered.
logerror ntfs_resize_attr(ntfile& f, ntattr* a, int64_t size) {
  if (!a || !a->processed() || size < 0) return kLeNoData;
  if (size == a->datasize) return kLeOk;
  if (a->flags & kAttrWriteRefused) return kLeWriteNotPossible;
  tntfs_volume* vol = f.volume;
  const uint32_t recsize = uint32_t(f.rec.size());

  if (!a->nonresident) {
    if (a->segments != 1 || a->hdr.empty()) return kLeNoData;
    logerror r = kLeNoRoom;
    // A value larger than the whole record can't fit, so no form is built for it; the test also
    // keeps the cast to 32 bits exact.
    if (size <= int64_t(recsize)) {
      std::vector<uint8_t> form = _new_residentmftattr(a->header(), uint32_t(size));
      if (form.empty()) return kLeNoData;
      savedattr saved(f, a);
      setresident(a, std::move(form), size);
      if (ntfs_file_maxrecsize(f) <= recsize) return kLeOk;
      // The old form has to be back before the move to clusters, which copies the value from it.
      saved.restore();
    }
    // Data and bitmaps move to clusters when they no longer fit the record.
    const bool movable = vol && (a->type == vol->attrtypes[kTypeData] ||
                                 a->type == vol->attrtypes[kTypeBitmap]);
    // Other types stay resident, so the caller gets kLeNoRoom with the attribute as it was.
    if (!movable) return r;
    if ((r = ntfs_make_attr_nonresident(f, a, size)) != kLeOk) return r;
    // The attribute is non-resident now, so this second pass takes the branch below and sets the
    // exact data size.
    return ntfs_resize_attr(f, a, size);
  }

  if (!vol || vol->clustersize == 0) return kLeNoData;
  if (a->flags & kAttrFlagCompressed) return kLeWriteNotPossible;
  const int64_t c = vol->clustersize;
  if (size < a->datasize) {
    if (a->segments < 1 || a->loadedsegs < 1) return kLeNoData;
    // Shrinking is done only on an attribute with a single segment.
    if (a->segments > 1) return kLeWriteNotPossible;
    // Clusters to keep, rounded up: 10000 bytes in 4096-byte clusters need 3. With 24576 bytes
    // allocated, m is 6 and VCNs 3 to 5 are given back.
    const int64_t n = size / c + (size % c != 0);
    const int64_t m = a->allocsize / c;
    // The clusters from VCN n on go back to the bitmap (sparse runs have none).
    for (int32_t run = 0;; run++) {
      int64_t lcn, vcn, length;
      logerror kind;
      if (!ntrun_getrun(a, run, lcn, vcn, length, kind)) break;
      if (kind) return kLeNoData;
      const int64_t from = std::max(vcn, n);
      // The 128-bit sum can't overflow on a damaged run, and the end is held to the allocation.
      // For n = 3 and m = 6, a run at VCN 2, LCN 100, length 4 gives back 3 clusters from LCN 101.
      const int64_t to = int64_t(std::min<__int128>(__int128(vcn) + length, m));
      if (from >= to || lcn < 0) continue;
      (void)ntfs_deallocate_clusters(*vol, lcn + (from - vcn), to - from);
    }
    // Cut to nothing, the run list goes with the resident form below.
    if (n > 0 && n < _ntrunslen(a) && !_ntrun_truncateruns(a, n)) return kLeNoData;
    a->allocsize = n * c;
    a->datasize = std::min(a->datasize, a->allocsize);
  } else {
    // Comes back as the new allocation and isn't used further; datasize takes the size asked for.
    // Growth within the present allocation returns at once without new clusters.
    int64_t s = size;
    if (logerror r = _ntfs_extend_attr(f, a, s, kBitsExact)) return r;
  }
  a->datasize = size;
  // Growing doesn't raise initsize; the new bytes count as uninitialized until a write reaches
  // them.
  a->initsize = std::min(a->initsize, size);
  a->state = kAttrChanged;
  if (size == 0) return ntfs_make_attr_resident(f, a);
  return kLeOk;
}

// Allocates the missing clusters, adds them to the run list, and undoes both steps if the longer
// list can't be held by the record.
logerror _ntfs_extend_attr(ntfile& f, ntattr* a, int64_t& size, uint32_t flags) {
  if (!a) return kLeNoData;
  if (a->flags & kAttrExtendRefused) return kLeWriteNotPossible;
  tntfs_volume* vol = f.volume;
  if (!a->nonresident || a->loadedsegs < 1 || !vol || vol->clustersize == 0) return kLeNoData;
  if (size <= a->allocsize) return kLeOk;
  const int64_t c = vol->clustersize;
  const int64_t k = _ntrunslen(a);
  int64_t mapped;
  // The runs must cover exactly the allocation; otherwise the added clusters would land at the
  // wrong VCN.
  if (!bytes::checked_mul(k, c, mapped) || mapped != a->allocsize) return kLeNoData;
  int64_t hint = -1;
  if (k > 0) {
    const int64_t last = ntrun_getclus(a, k - 1);
    // The cluster right after the last one is asked for, so that the last run can simply grow.
    // After a sparse end the hint stays -1.
    if (last >= 0) hint = last + 1;
  }
  // Rounded up: from 4096 to 10000 bytes, 5904 are missing, which makes 2 clusters of 4096.
  const int64_t want = (size - a->allocsize) / c + ((size - a->allocsize) % c != 0);
  if (want == 0) return kLeOk;
  // Both are passed in as wishes and read back as what was allocated.
  int64_t start = hint, count = want;
  if (logerror r = __ntfs_allocate_clusters(*vol, start, count, flags | kBitsExact)) return r;
  savedattr saved(f, a);
  // If the last run ends at LCN 99, clusters from 100 lengthen it, while clusters from 500 become
  // a run of their own.
  const bool grown = (start == hint && k != 0) ? _ntrun_enlargelastrun(a, count)
                                               : _ntrun_add_run(a, start, count);
  logerror r = kLeOk;
  if (!grown) r = kLeNoData;
  else if (ntfs_file_maxrecsize(f) > f.rec.size()) r = kLeNoRoom;
  if (r) {
    saved.restore();
    (void)ntfs_deallocate_clusters(*vol, start, count);
    return r;
  }
  a->allocsize += count * c;
  a->state = kAttrChanged;
  size = a->allocsize;
  return kLeOk;
}

// Swaps in an empty non-resident header, allocates clusters for size, then writes the old value
// into them. Any failure brings the resident entry back.
logerror ntfs_make_attr_nonresident(ntfile& f, ntattr* a, int64_t size) {
  if (!a || !a->processed() || a->segments != 1 || a->nonresident || a->hdr.empty() ||
      !f.volume)
    return kLeNoData;
  const std::span<const uint8_t> v = a->header().value();
  // Copied out because the header holding the value is cleared below.
  const std::vector<uint8_t> old(v.begin(),
                                 v.begin() + ptrdiff_t(std::min<int64_t>(a->datasize, v.size())));
  std::vector<uint8_t> hdr = new_allocatedmftattr(a->header());
  savedattr saved(f, a);
  // Kept so that the entry can be found again after the run list is inserted.
  const int32_t index = int32_t(a - f.attrs.data());
  // Must come before the header buffer is moved away in the ntfs_insert_packruns call.
  ntfs_set_attributedata(*a, mftattr(hdr), a->offset, a->length);
  a->hdr.clear();
  a->decoded.clear();
  a->loadedsegs = 0;
  a->totalruns = 0;
  a->segbase.clear();
  a->runs = 0;
  a->clusters = 0;
  uint8_t cut = 0;
  logerror r = kLeOk;
  if (!ntfs_insert_packruns(f.volume, a, cut, std::move(hdr)) || cut) r = kLeNoData;
  a = &f.attrs[size_t(index)];
  a->state = kAttrChanged;
  if (!r) {
    int64_t s = size;
    r = _ntfs_extend_attr(f, a, s, kBitsExact);
  }
  // _ntfs_extend_attr returns early when it needs no clusters, without this test, so the new
  // header is checked here too.
  if (!r && ntfs_file_maxrecsize(f) > f.rec.size()) r = kLeNoRoom;
  if (!r && !old.empty()) {
    devio_request req;
    std::vector<uint8_t> copy = old;
    req.buffer = copy.data();
    req.count = uint32_t(copy.size());
    r = _ntfs_write_attr(&f, a, req, 0);
    if (!r && req.count != copy.size()) r = kLeNoData;
  }
  // The clusters go back first, while the entry still lists them; restoring it drops the new runs.
  if (r) {
    (void)ntfs_attr_freeclusters(f, a);
    saved.restore();
  }
  return r;
}

// Only an attribute without data can change this way, so there is no value to carry over. It frees
// no clusters: ntfs_resize_attr gives them back before calling it.
logerror ntfs_make_attr_resident(ntfile& f, ntattr* a) {
  (void)f;
  if (!a || !a->processed()) return kLeNoData;
  if (!a->nonresident) return kLeOk;
  if (a->datasize != 0) return kLeWriteNotPossible;
  // Built from the old header, so it must come before clear_mftattrs.
  std::vector<uint8_t> hdr = _new_residentmftattr(a->header(), 0);
  if (hdr.empty()) return kLeNoData;
  clear_mftattrs(a);
  a->totalruns = 0;
  a->segments = 1;
  a->loadedsegs = 1;
  a->compunit = 0;
  a->hdrstartvcn = 0;
  // A last VCN of -1 against a start of 0 marks an empty range.
  a->hdrlastvcn = -1;
  setresident(a, std::move(hdr), 0);
  return kLeOk;
}

logerror _ntfs_create_attr(ntfile& f, uint32_t type, std::u16string_view name,
                           std::span<const uint8_t> data, ntattr*& out) {
  out = nullptr;
  const uint32_t recsize = uint32_t(f.rec.size());
  // The lower bound on the record's size comes before the header field read from it below; a file
  // with more than one loaded record is refused.
  if (f.loaded.size() > 1 || data.size() > recsize || name.size() > 255 ||
      recsize < kFileMinBytesInUse)
    return kLeWriteNotPossible;
  const bool filename = f.volume ? type == f.volume->attrtypes[kTypeFileName]
                                 : type == kAttrFileName;
  // The name takes 2 bytes a character and is padded so that the value starts on a multiple of 8:
  // 5 characters take 10 bytes, padded to 16.
  const uint32_t valueofs = kAttrResidentHeader + round8(2 * name.size());
  const uint32_t size = valueofs + round8(data.size());
  // The new attribute must fit beside what the record already needs, so this is settled before any
  // entry is made.
  if (uint64_t(ntfs_file_recsize(f, f.loc.mftno)) + size > recsize) return kLeNoRoom;
  // One attribute of a type and name, but a file has a $FILE_NAME for each of its names.
  int32_t existing;
  if (!filename && _ntfs_find_attr_uni(f, type, name, existing)) return kLeExists;
  // Zero-filled, so the padding and the fields not set below are 0.
  std::vector<uint8_t> hdr(size, 0);
  bytes::putle32(hdr, kAttrType, type);
  bytes::putle32(hdr, kAttrLength, size);
  hdr[kAttrNameLength] = uint8_t(name.size());
  bytes::putle16(hdr, kAttrNameOffset, kAttrResidentHeader);
  const uint16_t id = bytes::le16(f.rec, kFileNextAttrId);
  bytes::putle16(hdr, kAttrId, id);
  bytes::putle32(hdr, kAttrValueLength, uint32_t(data.size()));
  bytes::putle16(hdr, kAttrValueOffset, uint16_t(valueofs));
  hdr[kAttrIndexedFlag] = filename ? 1 : 0;
  for (size_t i = 0; i < name.size(); i++)
    bytes::putle16(hdr, kAttrResidentHeader + 2 * i, name[i]);
  if (!data.empty()) std::memcpy(hdr.data() + valueofs, data.data(), data.size());

  ntattr_new n;
  n.loc = f.loc;
  n.attr = mftattr(hdr);
  n.offset = 0;
  n.length = 0;
  n.name = name;
  n.type = type;
  n.id = id;
  int32_t index, first;
  bool found = false;
  const logerror r = ntfs_new_attr_ex(f, n, index, found, first);
  if (found) return kLeExists;
  if (r) return r;
  ntattr& e = f.attrs[size_t(index)];
  e.offset = 0;
  e.length = 0;  // not placed in the record yet
  e.segments = 1;
  e.loadedsegs = 1;
  e.hdr = std::move(hdr);
  setresident(&e, std::move(e.hdr), int64_t(data.size()));
  e.allocsize = int64_t(size) - valueofs;
  if (data.empty()) e.allocsize = 0;
  // Advanced only once the entry exists, so a failed attempt uses up no id.
  bytes::putle16(f.rec, kFileNextAttrId, uint16_t(id + 1));
  // Points into the file's entry array, so it holds only until that array is next changed in size.
  out = &e;
  return kLeOk;
}

// The entry keeps its runs and allocsize, so the caller must drop or restore it afterwards; a
// second call would give the same clusters back again.
logerror ntfs_attr_freeclusters(ntfile& f, ntattr* a) {
  if (!a || !a->nonresident || a->allocsize == 0) return kLeOk;
  if (!f.volume) return kLeNoData;
  for (int32_t run = 0;; run++) {
    int64_t lcn, vcn, length;
    logerror kind;
    if (!ntrun_getrun(a, run, lcn, vcn, length, kind)) break;
    if (kind) return kLeNoData;
    // Sparse runs have no clusters on disk.
    if (lcn < 0) continue;
    if (logerror r = ntfs_deallocate_clusters(*f.volume, lcn, length)) return r;
  }
  return kLeOk;
}

logerror ntfs_file_freeclusters(ntfile& f) {
  for (int32_t i = 0; i < f.count(); i++) {
    // The runs of later segments are reached through the attribute's first entry; visiting them
    // here would free them twice.
    if (f.attrs[size_t(i)].continuation) continue;
    logerror err = kLeOk;
    if (!ntfs_process_attribute(f, i, 0, f.volume ? f.volume->writeowner : 0, err)) return err;
    // Taken after processing, which loads the runs that are to be freed.
    ntattr& a = f.attrs[size_t(i)];
    if (!a.nonresident) continue;
    if (logerror r = ntfs_attr_freeclusters(f, &a)) return r;
  }
  return kLeOk;
}

}  // namespace vorn
