// Reading attribute data: resident values, clusters through the run array, compressed units.
#include "ntfs/ntfsread.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfscomp.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"

namespace vorn {
namespace {

// A compressed attribute as the unit reader sees it: its run array and its clusters.
class ntattr_comp : public ntfs_compattr {
 public:
  // Keeps a reference and a pointer without owning them, so the volume and the attribute must
  // outlive the object; ntfs_read_attr builds one for a single read.
  ntattr_comp(tntfs_volume& vol, ntattr* first, int32_t owner)
      : vol_(vol), first_(first), owner_(owner) {}
  int64_t datasize() const override { return first_->datasize; }
  int64_t initsize() const override { return first_->initsize; }
  uint32_t clustersize() const override { return vol_.clustersize; }
  int32_t getclusrun(int64_t vcn, int64_t& lcn, int64_t& left) override {
    logerror e;
    return ntrun_getclusrun(first_, lcn, vcn, left, e);
  }
  bool getrun(int32_t run, int64_t& lcn, int64_t& length) override {
    int64_t vcn;
    logerror e;
    return ntrun_getrun(first_, run, lcn, vcn, length, e);
  }
  // Compressed data takes the same cluster path as plain data. count goes in as the bytes wanted
  // and comes back as the bytes done.
  logerror readclus(uint8_t* buf, uint32_t& count, uint32_t flags, int64_t pos) override {
    devio_request r;
    r.buffer = buf;
    r.count = count;
    r.flags = flags;
    r.owner = owner_;
    logerror e = ntfs_readwrite_attr_clus(&vol_, first_, r, pos);
    count = r.count;
    return e;
  }

 private:
  tntfs_volume& vol_;
  ntattr* first_;
  int32_t owner_;
};

void zero(uint8_t* p, size_t n) {
  // Callers may have no buffer and pass nil, which memset does not allow even for a length of 0.
  if (p && n) std::memset(p, 0, n);
}

// The part of a request at or past the end of the run array: no clusters hold it. Inside the
// data size these bytes are zeros; when segments of the attribute could not be loaded they are
// missing data, not zeros.
logerror pastclusters(const ntattr* first, devio_request& req, int64_t position) {
  const uint32_t n = req.count;
  devio_read_null(req, n);
  const int64_t size = first->datasize;
  // Only bytes inside the data size count as done: with a data size of 10000, a request for 4096
  // bytes at 8192 yields 1808.
  req.count = position < size ? uint32_t(std::min<int64_t>(n, size - position)) : 0;
  if (position >= size) return kLeDamaged;
  // A segment count of 0 is taken as 1, so an attribute with nothing loaded still reports missing
  // data.
  return first->loadedsegs < std::max(first->segments, 1) ? kLeNoData : kLeOk;
}

}  // namespace

logerror ntfs_readwrite_attr_clus(tntfs_volume* vol, ntattr* first, devio_request& req,
                                  int64_t position) {
  const uint32_t n = req.count;
  if (n == 0) return kLeOk;
  if (!first || !first->nonresident || !vol) {
    // Only a read may clear the buffer; in a write it holds the caller's data.
    if (req.mode == kRwRead) zero(req.buffer, n);
    req.count = 0;
    return kLeNoData;
  }
  // Computed in 128 bits so that a huge cluster count cannot wrap around and place the end too
  // early.
  const __int128 a = __int128(_ntrunslen(first)) * vol->clustersize;
  if (position >= a) return pastclusters(first, req, position);
  // Three clusters of 4096 end at 12288, so 8192 bytes asked at 8192 split into 4096 from the
  // clusters and 4096 past them.
  const uint32_t inruns = uint32_t(std::min<__int128>(n, a - position));
  if (inruns == n) return _ntfs_readwrite_runs(*vol, first, req, position);

  // The request crosses the end of the clusters: the clusters first, then the rest.
  uint8_t* const start = req.buffer;
  devio_request sub = req;
  sub.count = inruns;
  logerror r = _ntfs_readwrite_runs(*vol, first, sub, position);
  const uint32_t done = sub.count;
  devio_request rest = req;
  rest.buffer = start ? start + inruns : nullptr;
  rest.count = n - inruns;
  // Runs even after an error in the clusters, so the buffer's tail is defined as well.
  logerror r2 = pastclusters(first, rest, position + inruns);
  const bool stop = req.flags & kRwStopAtError;
  // The count must describe an unbroken stretch from the start, so the rest is added only when the
  // clusters were transferred in full and the caller does not stop at errors.
  if (stop || done < inruns)
    req.count = done;
  else
    req.count = inruns + rest.count;
  if (start) req.buffer = start + n;
  // An error in the clusters comes first in the data and wins. With kRwStopAtError the rest was
  // not counted, so its error is not reported.
  return r ? r : (stop ? kLeOk : r2);
}

logerror ntfs_read_attr(ntfile& f, ntattr* first, devio_request& req, int64_t position) {
  req.mode = kRwRead;
  uint8_t* const start = req.buffer;
  const uint32_t asked = req.count;
  if (!first || !first->processed() || position < 0) {
    zero(start, asked);
    req.count = 0;
    return kLeNoData;
  }
  if (asked == 0) return kLeOk;
  if (position >= first->datasize) {
    zero(start, asked);
    req.count = 0;
    return kLeOk;
  }
  // With a data size of 1000, 512 bytes asked at 900 give n = 100. The other 412 are zeroed at
  // once, so the branches below only deal with n.
  const uint32_t n = uint32_t(std::min<int64_t>(asked, first->datasize - position));
  zero(start ? start + n : nullptr, asked - n);
  auto finish = [&](uint32_t count, logerror r) {
    req.count = count;
    if (start) req.buffer = start + count;
    return r;
  };

  if (!first->nonresident) {
    logerror r = _read_resident_attr(first, start, position, n);
    return finish(n, r == kLeOk ? first->error : r);
  }
  tntfs_volume* vol = f.volume;
  if (!vol) {
    zero(start, n);
    return finish(0, kLeNoData);
  }
  // Past the initialized size nothing is read from the device; the zeros count as data done.
  if (position >= first->initsize) {
    zero(start, n);
    return finish(n, kLeOk);
  }
  // With an initialized size of 5000, 4096 bytes at 4096 need only 904 from the device.
  const uint32_t init = uint32_t(std::min<int64_t>(n, first->initsize - position));
  uint32_t got = init;
  logerror r;
  // Unpacking needs a destination, so a request without a buffer goes through the clusters
  // instead.
  if ((first->flags & kAttrFlagCompressed) && start) {
    ntattr_comp comp(*vol, first, req.owner);
    r = _ntfs_read_compressed(vol->compbufs, comp, start, got, req.flags, position);
  } else {
    devio_request sub = req;
    sub.count = init;
    r = ntfs_readwrite_attr_clus(vol, first, sub, position);
    got = sub.count;
  }
  if (init == n) return finish(got, r);
  // Bytes past the initialized size read as zeros.
  zero(start ? start + init : nullptr, n - init);
  // When stopping at errors, the zeros after a gap must not be counted. Otherwise the full n is
  // reported together with the error.
  const bool cut = (req.flags & kRwStopAtError) && (r != kLeOk || got < init);
  return finish(cut ? got : n, r);
}

logerror ntfs_read_attr_uni(ntfile& f, uint32_t type, std::u16string_view name, int64_t position,
                            devio_request& req) {
  int32_t index;
  ntattr* first = _ntfs_find_attr_uni(f, type, name, index);
  if (!first) {
    zero(req.buffer, req.count);
    req.count = 0;
    return kLeNoAttribute;
  }
  // Remembers whether this call did the processing, so that an attribute already processed for
  // someone else is not released here.
  const bool once = !first->processed();
  if (once) {
    logerror err = 0;
    if (!ntfs_process_attribute(f, index, req.flags, req.owner, err)) {
      zero(req.buffer, req.count);
      req.count = 0;
      // Looked up afresh, as on the success path by index, so a pointer taken before the
      // processing is not relied on if f.attrs changed.
      first = _ntfs_find_attr_uni(f, type, name, index);
      _ntfs_deprocess_attribute(first);
      return err ? err : kLeNoData;
    }
    first = &f.attrs[size_t(index)];
  }
  logerror r = ntfs_read_attr(f, first, req, position);
  if (once) _ntfs_deprocess_attribute(first);
  return r;
}

logerror _read_resident_attr(const ntattr* first, uint8_t* dst, int64_t position,
                             uint32_t count) {
  if (!first || !first->processed()) return kLeNoData;
  // Without a destination or a length the call just reports the attribute's stored error.
  if (!dst || count == 0) return first->error;
  zero(dst, count);
  std::span<const uint8_t> v(first->hdr);
  // The maximum keeps a negative position from turning into a huge unsigned offset; the next line
  // rejects it. With valueofs 24, position 8 and 40 bytes in hdr, copying starts at 32 and takes
  // at most 8 bytes.
  const uint64_t from = uint64_t(first->valueofs) + uint64_t(std::max<int64_t>(position, 0));
  if (position >= 0 && from < v.size()) {
    const size_t n = std::min<size_t>(count, v.size() - from);
    std::memcpy(dst, v.data() + from, n);
  }
  return first->error;
}

logerror _write_resident_attr(ntattr* first, const uint8_t* src, int64_t position,
                              uint32_t count) {
  if (!first || !first->processed()) return kLeNoData;
  const uint64_t from = uint64_t(first->valueofs) + uint64_t(std::max<int64_t>(position, 0));
  // Unlike a read, a write that does not fit is refused whole: the value cannot grow here, and
  // neither the bytes nor the state change.
  if (position < 0 || from + count > first->hdr.size()) return kLeNoData;
  if (src && count) std::memcpy(first->hdr.data() + from, src, count);
  first->state = kAttrChanged;
  return kLeOk;
}

}  // namespace vorn
