// File-level operations of the NTFS write engine.
#include "ntfs/ntfsfileops.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "foundation/uihooks.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsattrwrite.h"
#include "ntfs/ntfsindexwrite.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsmftwrite.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsvol.h"

namespace vorn {
namespace {

constexpr uint16_t kStrNameNotInserted = 1823;  // "Could not insert the file name ..."
constexpr uint16_t kStrMftRecordProgress = 1824;  // "Mft record: %l (%l%%)"
// Steps of a host file copy.
constexpr uint16_t kStrNoDataAttr = 1801, kStrResize = 1802, kStrUpdateAfterResize = 1803,
                   kStrUpdateIndx = 1804, kStrHostRead = 1805, kStrWrite = 1806,
                   kStrUpdateAfterWrite = 1807;
// The $FILE_NAME value stores the name's length in a single byte.
constexpr uint32_t kMaxNameUnits = 255;
// The security id occupies bytes 52 to 55, so only the longer form has room for it.
constexpr uint32_t kStdInfoBytes = 48, kStdInfoSecureBytes = 72, kStdInfoSecurityId = 52;
constexpr uint32_t kStdInfoDupBytes = 36;  // four times and the attributes
constexpr uint32_t kDupChangeTime = 16;    // of the duplicated information
constexpr uint32_t kDupAllocSize = 32, kDupDataSize = 40, kDupFlags = 48;
constexpr uint8_t kNameSpaceDos = 2;
constexpr uint32_t kRecordHead = 24;  // what a reused record's check reads
// Stands in the FILE record's $FILE_NAME for the MFT change time of a file this engine made.
constexpr char kCreationMarker[8] = {'V', 'O', 'R', 'N', ' ', 'f', 'm', 't'};
// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr int64_t kUnixEpoch = 116444736000000000;

// Null selects the system clock. The pointer is atomic so that it can be replaced while other
// threads ask for the time.
std::atomic<ntfs_clockfn> clockfn{nullptr};

int32_t ownerof(const ntfile& f) { return f.volume ? f.volume->writeowner : 0; }

// The processed value of an attribute entry (resident), or empty.
std::vector<uint8_t> valueof(ntfile& f, int32_t index) {
  logerror err;
  // Success needs both a true result and a clear error code. An empty vector stands for every
  // failure, so callers check the length before they read fields.
  if (!ntfs_process_attribute(f, index, 0, ownerof(f), err) || err) return {};
  const ntattr& a = f.attrs[size_t(index)];
  if (a.nonresident || a.hdr.empty()) return {};
  const std::span<const uint8_t> v = a.header().value();
  // The bytes are copied out of the header copy and remain usable after the entry is cleared or
  // the array moves.
  return std::vector<uint8_t>(v.begin(), v.end());
}

// The file's duplicated information as its $STANDARD_INFORMATION and unnamed $DATA give it.
logerror dupinfoof(ntfile& f, ntfs_dupinfo& dup) {
  dup.fill(0);
  int32_t index;
  logerror err = kLeOk;
  ntattr* si = _ntfs_prepare_attr_uni(f, kAttrStandardInformation, {}, 0, ownerof(f), index, err);
  if (!si || err) return err ? err : kLeNoAttribute;
  const std::vector<uint8_t> v = valueof(f, index);
  // The four times and the attribute word at 32 must be there; a shorter value would be read past
  // its end.
  if (v.size() < kStdInfoDupBytes) return kLeNoData;
  std::memcpy(dup.data(), v.data(), 32);
  uint32_t flags = bytes::le32(v, 32);
  // ntfile_addstdinfo strips the directory bit from the stored attributes, so it is derived again
  // from the record's flags.
  if (bytes::le16(f.rec, kFileFlags) & kFileDirectory) flags |= kFileAttrDirectory;
  bytes::putle32(dup, kDupFlags, flags);
  // The error of $DATA is kept apart because a directory has no unnamed stream: the sizes then
  // stay 0 and the call still succeeds.
  logerror derr = kLeOk;
  if (ntattr* d = _ntfs_prepare_attr_uni(f, kAttrData, {}, 0, ownerof(f), index, derr);
      d && !derr) {
    // A resident stream of 700 bytes reports 700 for both sizes; a non-resident one reports its
    // allocation, such as 8192 allocated for 5000 bytes of data.
    bytes::putle64(dup, kDupAllocSize, uint64_t(d->nonresident ? d->allocsize : d->datasize));
    bytes::putle64(dup, kDupDataSize, uint64_t(d->datasize));
  }
  return kLeOk;
}

// The entries of the file's $FILE_NAME attributes, in the order of the attribute array.
std::vector<int32_t> filenames(const ntfile& f) {
  std::vector<int32_t> r;
  for (int32_t i = 0; i < f.count(); i++) {
    const ntattr& a = f.attrs[size_t(i)];
    // Indices are kept rather than pointers, and continuation entries are left out so that each
    // name appears once.
    if (!a.continuation && a.type == kAttrFileName) r.push_back(i);
  }
  return r;
}

// The parent directory a $FILE_NAME value names, opened.
bool openparent(ntfile& f, std::span<const uint8_t> fn, ntfile& dir, logerror& err) {
  err = kLeOk;
  if (!f.volume || fn.size() < kFnMinValue) {
    err = kLeNoData;
    return false;
  }
  // The low 32 bits of the parent reference are the directory's record number. The call can return
  // true and still set err, so both are tested.
  if (_ntfs_init_file(dir, *f.volume, bytes::le32(fn, kFnParent), 0, err, ownerof(f)) && !err)
    return true;
  // A failure without a code gets one here, because eachname recognises errors only by a nonzero
  // value.
  if (!err) err = kLeNoData;
  return false;
}

// Runs op(directory, $FILE_NAME entry) on the parent directory of each of the file's names and
// writes the directory; every name is tried, the last error returned.
template <typename Op>
logerror eachname(ntfile& f, Op op) {
  logerror last = kLeOk;
  // The list of names is built once before the loop, so op must not add or remove entries of f, or
  // the later indices would point elsewhere.
  for (int32_t index : filenames(f)) {
    const std::vector<uint8_t> fn = valueof(f, index);
    ntfile dir;
    logerror r;
    if (openparent(f, fn, dir, r)) {
      r = op(dir, index);
      // A directory is written only after op succeeded on it. It is written before the next name
      // opens its parent, which may be the same directory for a second name.
      if (!r) r = ntfs_update_file(dir);
    }
    if (r) last = r;
  }
  return last;
}

// Asks whether to go on when a new name could not be inserted; true: yes.
bool continueanyway() {
  char16_t text[512];
  DlgFormatStrW(text, TextArg::id(kStrNameNotInserted), nullptr, 511);
  return FoundationMessageBox(text, kMbYes | kMbNo) == kIdYes;
}

}  // namespace

void ntfs_setclock(ntfs_clockfn clock) { clockfn.store(clock); }

void _gettime(int64_t& time) {
  // The pointer is loaded once into a local, so a change between the test and the call cannot
  // leave a null to be called.
  if (ntfs_clockfn c = clockfn.load()) {
    time = c();
    return;
  }
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Nanoseconds are divided by 100 to get the file system's unit; one second after the Unix epoch
  // gives 116444736010000000.
  time = kUnixEpoch + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

logerror ntfile_addstdinfo(ntfile& f, uint32_t attributes, const int64_t* creation,
                           const int64_t* access, const int64_t* modification,
                           uint32_t securityid, std::array<int64_t, 4>& times) {
  int64_t now;
  _gettime(now);
  // The order is creation, modification, record change, access. The change time is taken from the
  // clock and cannot be passed in, and a missing access time becomes 0 rather than now. The caller
  // gets the array back for the $FILE_NAME and directory entry.
  times = {creation ? *creation : now, modification ? *modification : now, now,
           access ? *access : 0};
  std::vector<uint8_t> v(securityid ? kStdInfoSecureBytes : kStdInfoBytes, 0);
  for (size_t i = 0; i < times.size(); i++) bytes::putle64(v, 8 * i, uint64_t(times[i]));
  // Being a directory is expressed by the record's flags and the duplicated information, so that
  // bit is not stored here.
  bytes::putle32(v, 32, attributes & ~kFileAttrDirectory);
  if (securityid) bytes::putle32(v, kStdInfoSecurityId, securityid);
  ntattr* a;
  return _ntfs_create_attr(f, kAttrStandardInformation, {}, v, a);
}

logerror ntfile_addname(ntfile& f, ntfile& dir, std::u16string_view name,
                        const ntfs_dupinfo& forattr, const ntfs_dupinfo& forentry) {
  if (name.empty() || name.size() > kMaxNameUnits) return kLeNoData;
  std::vector<uint8_t> v(kFnName + 2 * name.size(), 0);
  // The parent reference is eight bytes: record number at the start, sequence number in the last
  // two; the two between stay zero.
  bytes::putle32(v, kFnParent, dir.loc.mftno);
  bytes::putle16(v, kFnParent + 6, dir.seqno);
  std::memcpy(v.data() + 8, forattr.data(), forattr.size());
  v[kFnNameLength] = uint8_t(name.size());
  v[kFnNameSpace] = 0;
  for (size_t i = 0; i < name.size(); i++) bytes::putle16(v, kFnName + 2 * i, name[i]);
  ntattr* a;
  // The attribute comes first because the index insertion takes its entry. The two information
  // blocks may differ: forattr is stored in the file's record, forentry in the directory.
  if (logerror r = _ntfs_create_attr(f, kAttrFileName, {}, v, a)) return r;
  const logerror r = ntfs_dirindx_insertname(dir, f, a, forentry);
  // A yes to the question turns the failure into success: the file keeps its $FILE_NAME attribute
  // although the insertion into the directory reported an error.
  if (r && continueanyway()) return kLeOk;
  return r;
}

logerror ntfile_adddata(ntfile& f) {
  ntattr* a;
  return _ntfs_create_attr(f, kAttrData, {}, {}, a);
}

logerror ntfs_alloc_file_first(ntfile& dir, ntfile& f, std::u16string_view name, int32_t length,
                               uint32_t attributes, const int64_t* creation,
                               const int64_t* access, const int64_t* modification,
                               uint32_t securityid) {
  // A negative length means the name ends at a zero unit or at the end of the view. The scan can
  // reach 256 units, one past the limit, so that an overlong name is refused below and not
  // shortened.
  size_t len = length < 0 ? 0 : size_t(length);
  if (length < 0)
    while (len < name.size() && len <= kMaxNameUnits && name[len] != 0) len++;
  if (len == 0 || len > kMaxNameUnits || len > name.size()) return kLeNoData;
  name = name.substr(0, len);
  tntfs_volume* vol = dir.volume;
  if (!vol) return kLeNoData;
  const ntattr* d = vol->mftdata();
  // The new record is placed through $MFT's data attribute; without a usable one nothing has been
  // changed yet.
  if (!d || d->error) return kLeSkipped;
  const uint32_t rs = vol->mftrecsize;

  ntfs_clear_file(f);
  f.volume = vol;
  f.dev = vol->dev;
  f.rec.assign(rs, 0);
  // Number 0 only fills the place until the record has been chosen; the real locator is set
  // further down.
  f.loc = mftrecloc{-1, 0};

  // An appended record when $MFT's allocation holds one more, else the first free one.
  int64_t n = -1;
  uint16_t seq = 1;
  bool appended = false;
  std::vector<uint8_t> image(rs);
  if (d->datasize + int64_t(rs) <= d->allocsize) {
    // The count is read before the extension because the appended record takes the old count as
    // its number: with 64 records, 0 to 63, the new one is 64.
    const uint32_t count = vol->mftrecords;
    // A failure at this point is not returned; n stays -1 and the search for a free record
    // follows.
    if (ntfs_extend_mft(*vol, image) == kLeOk) {
      n = count;
      appended = true;
    }
  }
  if (n < 0) {
    logerror r = new_ntfile(*vol, n);
    // Only a lack of free records leads to an extension beyond the present allocation; any other
    // error ends the call.
    if (r == kLeNoFreeSpace) {
      const uint32_t count = vol->mftrecords;
      if ((r = ntfs_extend_mft(*vol, image)) == kLeOk) {
        n = count;
        appended = true;
      }
    }
    if (r) {
      ntfs_clear_file(f);
      return r;
    }
  }
  const uint32_t mftno = uint32_t(n);
  // The number is claimed before the record is built, and every later failure but one releases it
  // again.
  if (logerror r = ntfs_mftbitmap_setusedbit(*vol, mftno, true)) {
    ntfs_clear_file(f);
    return r;
  }
  if (!appended) {
    // The reused record's head as $MFT holds it.
    uint8_t head[kRecordHead] = {};
    devio_request req;
    req.buffer = head;
    req.count = kRecordHead;
    req.owner = ownerof(dir);
    ntfile* mft = vol->sysfile(kSysMft);
    // The sequence number must come from the stored record, as f.rec is still all zeros. An
    // appended record skips this and keeps 1.
    const logerror rr = mft ? ntfs_read_attr(*mft, vol->mftdata(), req, int64_t(mftno) * rs)
                            : kLeNoData;
    if (rr || req.count != kRecordHead) {
      (void)ntfs_mftbitmap_setusedbit(*vol, mftno, false);
      ntfs_clear_file(f);
      return rr ? rr : kLeReadError;
    }
    const std::span<const uint8_t> h(head);
    if (bytes::le32(h, kFileMagic) == kNtfsMagicFILE && (bytes::le16(h, kFileFlags) & kFileInUse)) {
      // The bit stays set here, unlike on the other failures, since the record really is in use
      // and the bitmap now agrees with it.
      ntfs_clear_file(f);
      return kLeSkipped;  // the bitmap called a record in use free
    }
    seq = bytes::le16(h, kFileSeqNo);
  }
  f.loc = mftrecloc{-1, mftno};
  f.seqno = seq;
  bool added;
  _ntfs_add_mftno(f, f.loc, added);
  // The record is built in memory only; no ntfs_update_file is called here, so writing f and the
  // directory is left to the caller, as ntfs_mkdir does.
  ntfs_fill_mft_header(f.rec, *vol, mftno, seq);
  bytes::putle16(f.rec, kFileFlags, kFileInUse);

  std::array<int64_t, 4> times;
  logerror r = ntfile_addstdinfo(f, attributes, creation, access, modification, securityid, times);
  if (!r) {
    ntfs_dupinfo entry{};
    for (size_t i = 0; i < times.size(); i++) bytes::putle64(entry, 8 * i, uint64_t(times[i]));
    // The directory entry gets the attributes with the directory bit, which the standard
    // information leaves out.
    bytes::putle32(entry, kDupFlags, attributes);
    ntfs_dupinfo marked = entry;
    // Only the copy for the FILE record carries the marker in place of the change time; the
    // directory entry keeps the real one.
    std::memcpy(marked.data() + kDupChangeTime, kCreationMarker, sizeof kCreationMarker);
    r = ntfile_addname(f, dir, name, marked, entry);
  }
  if (r) {
    (void)ntfs_mftbitmap_setusedbit(*vol, mftno, false);
    ntfs_clear_file(f);
  }
  return r;
}

logerror ntfs_alloc_datafile(ntfile& dir, ntfile& f, std::u16string_view name, int32_t length,
                             uint32_t attributes, const int64_t* creation, const int64_t* access,
                             const int64_t* modification, uint32_t securityid) {
  if (logerror r = ntfs_alloc_file_first(dir, f, name, length, attributes, creation, access,
                                         modification, securityid))
    return r;
  // The stream starts empty; ntfs_copyhostfile or a resize gives it contents.
  return ntfile_adddata(f);
}

logerror ntfs_mkdir(ntfile& dir, std::u16string_view name, int32_t length, ntfile& f,
                    uint32_t attributes, const int64_t* creation, const int64_t* access,
                    const int64_t* modification, uint32_t securityid) {
  if (logerror r = ntfs_alloc_file_first(dir, f, name, length, attributes | kFileAttrDirectory,
                                         creation, access, modification, securityid))
    return r;
  logerror r = ntfs_add_index_root(f);
  if (!r) {
    // The record is marked as a directory only once its index root exists. The parent is written
    // next and the new record last, each step only if the one before succeeded.
    bytes::putle16(f.rec, kFileFlags, uint16_t(bytes::le16(f.rec, kFileFlags) | kFileDirectory));
    r = ntfs_update_file(dir);
  }
  if (!r) r = ntfs_update_file(f);
  if (r) ntfs_clear_file(f);
  return r;
}

logerror ntfs_file_removedirentries(ntfile& f) {
  return eachname(f, [&](ntfile& dir, int32_t index) {
    // The entry's address is taken anew for each name from its index, not held across the writes
    // of the directories.
    return ntfs_dirremove_filename(dir, f, &f.attrs[size_t(index)]);
  });
}

logerror ntfs_remove_file(ntfile& f) {
  // The order matters: the names are needed to find the parent directories and the runs to free
  // the clusters, so the records that hold both go last.
  const logerror names = ntfs_file_removedirentries(f);
  const logerror clusters = ntfs_file_freeclusters(f);
  const logerror records = ntfs_file_freemft(f);
  // All three steps run even if an earlier one fails. If names and clusters both fail, the cluster
  // error is returned.
  return records ? records : clusters ? clusters : names;
}

logerror ntfs_file_update_direntries(ntfile& f) {
  ntfs_dupinfo dup;
  // The information is computed once, so every name of the file gets the same times, sizes and
  // flags.
  if (logerror r = dupinfoof(f, dup)) return r;
  return eachname(f, [&](ntfile& dir, int32_t index) {
    const std::vector<uint8_t> entry = _ntfs_create_direntry(f, &f.attrs[size_t(index)], dup);
    return entry.empty() ? kLeNoData : ntfs_updateentry(dir, entry);
  });
}

logerror ntfs_update_dirlist(ntfile& dir, TPopStatusRec* progress) {
  tntfs_volume* vol = dir.volume;
  if (!vol) return kLeNoData;
  const uint32_t self = dir.loc.mftno;
  logerror recorded = kLeOk;
  auto record = [&](logerror e, bool first) {
    // With first set an error is kept only if none stands yet; without it the newest replaces the
    // old. Either way the scan goes on with the next record.
    if (e && (!first || !recorded)) recorded = e;
  };
  std::vector<uint8_t> rec(vol->mftrecsize);
  for (uint32_t i = 0; i < vol->mftrecords; i++) {
    if (progress) {
      FmtArgs a;
      const int32_t pct = int64_to_percentint(i, vol->mftrecords);
      a.l(int32_t(i)).l(pct);
      PopStatusStr(progress, TextArg::id(kStrMftRecordProgress), &a, pct);
      // A break leaves the names inserted so far in the directory object.
      if (popstatus_getbreak(progress)) return kLeAborted;
    }
    logerror err = kLeOk;
    // The single record is read as a cheap filter before the whole file is loaded by
    // _ntfs_init_file.
    if (!_ntfs_read_mft_record(*vol, i, rec, 0, err, ownerof(dir)) || rec.size() < kRecordHead) {
      record(err ? err : kLeNoData, false);
      continue;
    }
    // A nonzero base reference marks an extension record, whose attributes are reached through its
    // base, so taking it here would handle a file twice.
    if (bytes::le32(rec, kFileMagic) != kNtfsMagicFILE ||
        !(bytes::le16(rec, kFileFlags) & kFileInUse) || bytes::le32(rec, kFileBaseRef) != 0)
      continue;
    ntfile f;
    if (!_ntfs_init_file(f, *vol, i, 0, err, ownerof(dir)) || err) {
      record(err ? err : kLeNoData, false);
      continue;
    }
    ntfs_dupinfo dup;
    if (logerror e = dupinfoof(f, dup)) {
      record(e, true);
      continue;
    }
    uint32_t counted = 0;
    bool failed = false;
    for (int32_t index : filenames(f)) {
      const std::vector<uint8_t> fn = valueof(f, index);
      if (fn.size() < kFnMinValue) {
        record(kLeNoData, true);
        failed = true;
        continue;
      }
      // A DOS name paired with the file's long name is no link of its own.
      const bool link = fn[kFnNameSpace] != kNameSpaceDos;
      if (bytes::le32(fn, kFnParent) != self) {
        // Names in other directories are counted but not inserted, since the record's link count
        // covers all of them.
        counted += link;
        continue;
      }
      // Both names of a long and DOS pair are inserted, yet they raise the count by one only,
      // which agrees with a link count of 1.
      if (logerror e = ntfs_dirindx_insertname(dir, f, &f.attrs[size_t(index)], dup)) {
        record(e, false);
        failed = true;
        continue;
      }
      counted += link;
    }
    // The counts are compared only while no error at all has been recorded; a name that could not
    // be read or inserted would make them differ anyway. Three links in the header against two
    // names found gives kLeNoData.
    if (!failed && !recorded && counted != bytes::le16(f.rec, kFileLinks)) recorded = kLeNoData;
  }
  return recorded;
}

logerror ntfs_recreate_dir(ntfile& dir, TPopStatusRec* progress) {
  tntfs_volume* vol = dir.volume;
  if (!vol) return kLeNoData;
  const std::u16string_view i30 = ntfs_sysfilenames[kSysNameI30];
  const uint32_t bs = vol->indxrecsize, vpb = vol->rootblocksize;
  const std::vector<uint8_t> root = ntfs_fill_root(bs, vpb);
  int32_t index;
  logerror err = kLeOk;
  if (ntattr* a = _ntfs_prepare_attr_uni(dir, kAttrIndexRoot, i30, 0, ownerof(dir), index, err)) {
    if (err) return err;
    if (logerror r = ntfs_resize_attr(dir, a, int64_t(root.size()))) return r;
    // Resizing may move the entries, so the pointer is taken again from the index.
    a = &dir.attrs[size_t(index)];
    std::vector<uint8_t> copy = root;
    devio_request req;
    req.buffer = copy.data();
    req.count = uint32_t(copy.size());
    // A short write without an error code is a failure too: the root must be complete before names
    // are inserted.
    if (_ntfs_write_attr(&dir, a, req, 0) || req.count != copy.size()) return kLeNoData;
  } else if (logerror r = ntfs_add_index_root(dir)) {
    return r;
  }
  logerror writes = kLeOk;
  err = kLeOk;
  if (ntattr* alloc =
          _ntfs_prepare_attr_uni(dir, kAttrIndexAllocation, i30, 0, ownerof(dir), index, err);
      alloc && !err && bs && vpb) {
    // Only whole blocks are kept: 10000 bytes in 4096-byte blocks give 2, and the allocation is
    // set to 8192. A failure is remembered and the rebuild goes on.
    const int64_t blocks = alloc->datasize / bs;
    if (logerror r = ntfs_resize_attr(dir, alloc, blocks * bs)) writes = r;
    ntattr* bitmap = _ntfs_prepare_attr_uni(dir, kAttrBitmap, i30, 0, ownerof(dir), index, err);
    if (bitmap && !err) {
      // Zero bits mark the blocks as free, so the insertions below can take them again. The clamp
      // limits the buffer to 16 MiB whatever size the attribute gives.
      std::vector<uint8_t> zeros(size_t(std::clamp<int64_t>(bitmap->datasize, 0, 1 << 24)), 0);
      devio_request req;
      req.buffer = zeros.data();
      req.count = uint32_t(zeros.size());
      if (logerror r = _ntfs_write_attr(&dir, bitmap, req, 0)) writes = r;
    } else {
      // One bit per block, rounded up to bytes: 9 blocks need 2. Without blocks the bitmap still
      // gets 8 bytes.
      const std::vector<uint8_t> zeros(blocks ? size_t((blocks + 7) / 8) : 8, 0);
      ntattr* made;
      if (logerror r = _ntfs_create_attr(dir, kAttrBitmap, i30, zeros, made)) return r;
    }
    std::vector<uint8_t> block(bs);
    // Blocks are addressed in units of vpb, so block 3 with a vpb of 8 is number 24. The loop
    // stops before that number passes the 32-bit parameter.
    for (int64_t b = 0; b < blocks && b * vpb <= INT32_MAX; b++) {
      ntfs_fill_index_header(block, bs, b * vpb);
      // The node's length counts from the node header, so the header's offset in the block is
      // added to get the bytes in use.
      const uint32_t used = kIndxNode + bytes::le32(block, kIndxNode + kNodeLength);
      if (logerror r = _ntfs_writedir_record(dir, int32_t(b * vpb), vpb, bs, block, used))
        writes = r;
    }
  }
  // The names go in only after root, bitmap and blocks have been emptied, or old entries would
  // stand beside the new ones.
  const logerror listed = ntfs_update_dirlist(dir, progress);
  bytes::putle16(dir.rec, kFileFlags, uint16_t(bytes::le16(dir.rec, kFileFlags) | kFileDirectory));
  // An error from the listing takes precedence over one from writing the blocks. The directory's
  // own record is changed in memory and not written here.
  return listed ? listed : writes;
}

logerror ntfs_copyhostfile(ntfile& f, int fd, bool append, uint32_t piece, TPopStatusRec* progress,
                           uint16_t& failed, int& oserror) {
  failed = 0;
  oserror = 0;
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || piece == 0) {
    failed = kStrHostRead;
    oserror = errno;
    return kLeReadError;
  }
  const int64_t size = st.st_size;
  // A copy the journal cannot hold is refused before anything changes, never cut halfway.
  device* dev = f.dev ? f.dev : f.volume ? f.volume->dev : nullptr;
  if (dev && !dev_canallocmodbuf(dev, uint64_t(size))) {
    failed = kStrWrite;
    return kLeWriteNotPossible;
  }
  int32_t index;
  logerror err = kLeOk;
  ntattr* a = _ntfs_prepare_attr_uni(f, kAttrData, {}, 0, ownerof(f), index, err);
  if (!a || err) {
    failed = kStrNoDataAttr;
    return err ? err : kLeNoAttribute;
  }
  // Appending 500 bytes to a stream of 1000 starts at 1000 and ends at 1500. Otherwise the stream
  // takes exactly the host file's size, whether that grows or shrinks it.
  const int64_t start = append ? a->datasize : 0;
  int64_t end;
  if (!bytes::checked_add(start, size, end)) {
    failed = kStrResize;
    return kLeNoData;
  }
  if (logerror r = ntfs_resize_attr(f, a, end)) {
    failed = kStrResize;
    return r;
  }
  // The record and the directory entries receive the final size before any data is copied, so a
  // copy that stops later leaves the full size with only part of the data written.
  if (logerror r = ntfs_update_file(f)) {
    failed = kStrUpdateAfterResize;
    return r;
  }
  if (logerror r = ntfs_file_update_direntries(f)) {
    failed = kStrUpdateIndx;
    return r;
  }
  // The buffer is no larger than the file: a piece of 65536 for 100 bytes allocates 100. An empty
  // file gets one byte and skips the loop.
  std::vector<uint8_t> buf(std::min<int64_t>(piece, std::max<int64_t>(size, 1)));
  for (int64_t done = 0; done < size;) {
    const uint32_t n = uint32_t(std::min<int64_t>(int64_t(buf.size()), size - done));
    const ssize_t got = ::pread(fd, buf.data(), n, off_t(done));
    // The size was taken at the start, so a short read means the host file shrank meanwhile; it
    // has no errno of its own and is reported as EIO.
    if (got != ssize_t(n)) {
      failed = kStrHostRead;
      oserror = got < 0 ? errno : EIO;
      return kLeReadError;
    }
    // The updates and writes may have moved the entries, so the pointer is refreshed from the
    // index before each piece.
    a = &f.attrs[size_t(index)];
    devio_request req;
    req.buffer = buf.data();
    req.count = n;
    logerror r = _ntfs_write_attr(&f, a, req, start + done);
    // Fewer bytes than asked for count as an error even when the write reports success, or done
    // would run ahead of the data.
    if (!r && req.count != n) r = kLeNoData;
    if (r) {
      failed = kStrWrite;
      return r;
    }
    done += n;
    if (progress) {
      FmtArgs fa;
      const int32_t pct = int64_to_percentint(done, size);
      fa.l(pct);
      PopStatusStr(progress, TextArg(u" %l%%"), &fa, pct);
      // The pieces written so far stay, and the record is not updated after a break.
      if (popstatus_getbreak(progress)) return kLeAborted;
    }
  }
  // Writing can change the record once more, since a resident value lives inside it; the earlier
  // update held only the new size.
  if (logerror r = ntfs_update_file(f)) {
    failed = kStrUpdateAfterWrite;
    return r;
  }
  return kLeOk;
}

}  // namespace vorn
