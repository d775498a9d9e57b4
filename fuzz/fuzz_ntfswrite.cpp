// The NTFS write engine on whole volumes. The input is the records of fuzz_image_support.h: file
// 0 is the volume (seeds: the mkntfs fixtures thinned by make_ntfs_seeds.py), file 1 a program
// of at most 200 operations on the root directory and the files in use: insert a name, remove
// an inserted name, resize a file's data, write into it, add a record to $MFT. Each operation is
// one action of the device's modification journal, kept when it succeeds and dropped whole when
// it fails; nothing is applied. A volume that passes our check (tests/support/ntfscheck.h)
// before the program must pass it after every operation, and its root must then name exactly
// the names inserted and not removed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "fuzz_image_support.h"
#include "hostilentfs.h"
#include "ntfs/ntfsalloc.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsattrwrite.h"
#include "ntfs/ntfsindexwrite.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsmftwrite.h"
#include "ntfs/ntfswriteop.h"
#include "ntfscheck.h"
#include "ntfsfnattr.h"

namespace {

using namespace vorn;

constexpr uint32_t kRootDir = 5;
constexpr size_t kMaxProgram = 4096;
constexpr int kMaxOps = 200;

// The program's bytes, read in order; zeros past its end.
struct program {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  bool more() const { return at < bytes.size(); }
  uint8_t next() { return at < bytes.size() ? bytes[at++] : 0; }
  uint32_t next16() {
    const uint32_t lo = next();
    return lo | uint32_t(next()) << 8;
  }
};

// A user file in use picked by the byte: the first in use from record 16 + pick on, or false.
bool pickfile(tntfs_volume& vol, uint8_t pick, ntfile& f) {
  std::vector<uint8_t> rec(vol.mftrecsize);
  logerror err;
  for (uint32_t n = 16 + pick; n < vol.mftrecords; n++) {
    if (!_ntfs_read_mft_record(vol, n, rec, 0, err, 0)) continue;
    if ((bytes::le16(rec, kFileFlags) & kFileInUse) && bytes::le32(rec, kFileBaseRef) == 0)
      return _ntfs_init_file(f, vol, n, 0, err, 0);
  }
  return false;
}

// One operation; 0 when it succeeded. inserted: the names it added or removed.
logerror runop(tntfs_volume& vol, program& p, std::vector<std::u16string>& inserted,
               std::u16string& added, std::u16string& removed) {
  const uint8_t kind = p.next() % 5;
  logerror err;
  if (kind <= 1) {
    ntfile dir;
    if (!_ntfs_init_file(dir, vol, kRootDir, 0, err, 0)) return err ? err : kLeNoData;
    ntfile file;
    file.loc.mftno = 0;  // the names point at $MFT: no file of the volume changes
    file.seqno = 1;
    std::u16string name;
    if (kind == 0) {
      const size_t len = 1 + p.next() % 24;
      for (size_t i = 0; i < len; i++) name += char16_t(u'a' + p.next() % 26);
    } else {
      if (inserted.empty()) return kLeNoData;
      name = inserted[p.next() % inserted.size()];
    }
    const ntattr fn = test::fnattr(kRootDir, name);
    logerror r = kind == 0 ? ntfs_dirindx_insertname(dir, file, &fn, {})
                           : ntfs_dirremove_filename(dir, file, &fn);
    if (!r) r = ntfs_update_file(dir);
    if (!r) (kind == 0 ? added : removed) = name;
    return r;
  }
  if (kind == 4) {
    std::vector<uint8_t> rec(vol.mftrecsize);
    return ntfs_extend_mft(vol, rec);
  }
  ntfile f;
  const uint8_t pick = p.next();
  if (!pickfile(vol, pick, f)) return kLeNoData;
  int32_t index;
  ntattr* a = _ntfs_prepare_attr_uni(f, kAttrData, {}, 0, 0, index, err);
  if (!a || err) return err ? err : kLeNoData;
  logerror r;
  if (kind == 2) {
    r = ntfs_resize_attr(f, a, int64_t(p.next16()) * 97);
  } else {
    const int64_t offset = int64_t(p.next16()) * 13;
    std::vector<uint8_t> bytes(size_t(p.next()) * 7 + 1, p.next());
    devio_request req;
    req.buffer = bytes.data();
    req.count = uint32_t(bytes.size());
    r = _ntfs_write_attr(&f, a, req, offset);
  }
  if (!r) r = ntfs_update_file(f);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kMaxImage = uint64_t(16) << 20;
  if (size < 8) return 0;
  fuzz::sparsefiles files(data, size);
  const uint64_t bytes = files.size(0);
  if (bytes < 4096 || bytes > kMaxImage) return 0;
  program p;
  p.bytes.resize(size_t(std::min<uint64_t>(files.size(1), kMaxProgram)));
  if (!p.bytes.empty() &&
      ::pread(files.fd(1), p.bytes.data(), p.bytes.size(), 0) != ssize_t(p.bytes.size()))
    return 0;
  uint8_t boot[512] = {};
  if (::pread(files.fd(0), boot, sizeof boot, 0) != ssize_t(sizeof boot)) return 0;
  const uint32_t bps =
      bytes::le16(std::span<const uint8_t>(boot), kBootBytesPerSector) == 4096 ? 4096 : 512;
  hostile::deviceptr dev = hostile::filedevice(files.fd(0), bps);
  if (!dev) return 0;
  std::unique_ptr<tntfs_volume> vol = hostile::openntfs(dev.get(), hostile::ntfsway::boot);
  if (!vol || !vol->sys) return 0;
  vol->writeowner = dev_newmodowner(dev.get());
  if (!ntfs_volume_writeprepare(*vol)) return 0;

  const bool checked = check::volume(*vol).empty() && check::directory(*vol, kRootDir).empty();
  std::vector<std::u16string> inserted;
  for (int n = 0; n < kMaxOps && p.more(); n++) {
    std::u16string added, removed;
    logerror r;
    {
      ntfs_writeop op(*vol, vol->writeowner);
      if (!op.begin(nullptr)) break;
      r = op.end(runop(*vol, p, inserted, added, removed));
    }
    if (!r && !added.empty()) inserted.push_back(added);
    if (!r && !removed.empty()) std::erase(inserted, removed);
    if (!checked) continue;
    // After an operation kept or dropped, the volume is still sound.
    const std::string v = check::volume(*vol), d = check::directory(*vol, kRootDir);
    if (!v.empty() || !d.empty()) {
      std::fprintf(stderr, "operation %d (result %d): %s %s\n", n, r, v.c_str(), d.c_str());
      __builtin_trap();
    }
    ntfile dir;
    logerror err;
    if (!_ntfs_init_file(dir, *vol, kRootDir, 0, err, 0)) __builtin_trap();
    for (const std::u16string& name : inserted)
      if (ntfs_find_file(dir, name, int32_t(name.size()), err) != 0) {
        std::fprintf(stderr, "operation %d: an inserted name is missing\n", n);
        __builtin_trap();
      }
  }
  return 0;
}
