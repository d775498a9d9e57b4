// The copy record between the command and the engine: release, shared handles and storage,
// proposed names.
#include "sectortools/devprocs_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "devices/device.h"
#include "devices/devmount.h"
#include "devices/devraidsame.h"
#include "foundation/_utf8.h"
#include "partitions/diskinfo.h"
#include "sectortools/devprocs_objects.h"
#include "sectortools/devprocs_ranges.h"
#include "volumes/drvdata.h"

namespace vorn {

void CopySec_ClearCopyLog(devcopyparams& rec) {
  if (rec.ranges.count() > 0) devcopyrange_clear(rec.ranges);
  rec.resume.lastreverse = 0;
  rec.resume.lastdownward = 0;
  if (rec.logopen || rec.loghandle >= 0) {
    if (rec.loghandle >= 0) ::close(rec.loghandle);
    rec.loghandle = -1;
    rec.logopen = 0;
  }
}

void ClearWriteobjdlgdata(devcopyparams& rec) {
  CopySec_ClearCopyLog(rec);
  if (rec.srcfile >= 0) ::close(rec.srcfile);
  rec.srcfile = -1;
  rec.srcfilename = nullptr;
  rec.srcfilepath[0] = 0;
  for (drvdata** o : {&rec.srcobj, &rec.dstobj}) {
    if (*o && *o != rec.editobj) _clear_drive_object(**o);
    *o = nullptr;
  }
  device* src = rec.srcdev;
  device* dst = rec.dstdev;
  rec.srcdev = rec.dstdev = nullptr;
  if (dst && dst != rec.curdev) close_device_ex(dst);
  if (src && src != dst && src != rec.curdev) close_device_ex(src);
  if (rec.dstfile >= 0) ::close(rec.dstfile);
  rec.dstfile = -1;
  rec.dstfilename = nullptr;
  rec.dstfilepath[0] = 0;
}

// ---- Shared handles ----

bool devparams_share_handles(const devinitparams& p, const devinitparams& q) {
  if (p.isnull || q.isnull || !p.path8[0] || !q.path8[0] || !p.openstate) return false;
  if (p.openstate == q.openstate) return true;
  // Two opens of one file or disk are one device underneath.
  int32_t nesting = 0;
  bool flag = false;
  return devinitparams_thesame(p, q, nesting, flag) || nesting != 0;
}

namespace {

// The single devices a device reads: its members for a RAID set, else itself.
std::vector<const devinitparams*> membersof(const device* d) {
  std::vector<const devinitparams*> out;
  if (!d) return out;
  if (dev_israid(d)) {
    for (const raidmember& m : d->params.raid.members) out.push_back(&m.params);
  } else {
    out.push_back(&d->params.init);
  }
  return out;
}

}  // namespace

bool devs_may_share_handles(const device* a, const device* b) {
  if (!a || !b) return false;
  if (a == b) return true;
  for (const devinitparams* p : membersof(a))
    for (const devinitparams* q : membersof(b))
      if (devparams_share_handles(*p, *q)) return true;
  return false;
}

// ---- Overlap ----

namespace {

struct side {
  std::vector<devsource> ids;  // what the side lies on
  bool rawsingle = false;      // one device or file whose byte offsets are its storage's
  devsource rawid;             // that storage
  int64_t start = 0;           // the first byte of the range on it
};

bool identityof(const devinitparams& p, devsource& out) {
  if (p.handle() >= 0 && devmount_sourceoffd(p.handle(), out)) return true;
  return p.path8[0] && devmount_sourceof(p.path8, out);
}

bool sameid(const devsource& a, const devsource& b) {
  return a.block == b.block && (a.block ? a.rdev == b.rdev : a.dev == b.dev && a.ino == b.ino);
}

std::string utf8(const char16_t* s) {
  if (!s) return {};
  std::string out(size_t(wc_to_utf8(s, nullptr, -1, 0)) + 1, '\0');
  out.resize(size_t(wc_to_utf8(s, out.data(), -1, int(out.size()))));
  return out;
}

void makeside(const devcopyparams& rec, bool source, side& s) {
  device* dev = source ? rec.srcdev : rec.dstdev;
  const int64_t ofs = source ? rec.srcofs : rec.dstofs;
  if (dev) {
    int64_t objstart = 0, objsize = 0;
    if (source ? rec.srcobj : rec.dstobj) CopyDataObjectToRange(rec, source, objstart, objsize);
    for (const devinitparams* p : membersof(dev)) {
      devsource id;
      if (identityof(*p, id)) s.ids.push_back(id);
    }
    const devinitparams& p = dev->params.init;
    s.rawsingle = !dev_israid(dev) && p.imagetype == 0 && !p.imagereader() && s.ids.size() == 1;
    if (s.rawsingle) s.rawid = s.ids[0];
    s.start = objstart + ofs;
    return;
  }
  const int fd = source ? rec.srcfile : rec.dstfile;
  const char16_t* name = source ? rec.srcfilename : rec.dstfilename;
  devsource id;
  if ((fd >= 0 && devmount_sourceoffd(fd, id)) ||
      (name && devmount_sourceof(utf8(name).c_str(), id))) {
    s.ids.push_back(id);
    s.rawsingle = true;
    s.rawid = id;
  }
  s.start = ofs;
}

// Two ranges of one storage: which way the copy must run, when they overlap.
int32_t direction(const devcopyparams& rec, int64_t src, int64_t dst) {
  const int64_t n = rec.srcsize;
  if (n <= 0) return 0;
  // Onto itself: nothing would change, and a failing source would be overwritten by its own
  // fill pattern.
  if (src == dst) return kStrSamePlace;
  const bool overlap = src < dst ? dst - src < n : src - dst < n;
  if (!overlap) return 0;
  // Reading ahead of the writes: a destination above the source is copied from the end.
  return (rec.copyback != 0) == (src < dst) ? 0 : kStrWrongDirection;
}

}  // namespace

int32_t CopyData_Overlap(devcopyparams& rec, std::string& what) {
  what.clear();
  side src, dst;
  makeside(rec, true, src);
  makeside(rec, false, dst);
  if (rec.srcdev && rec.dstdev) {
    bool same = false, flag = false;
    if (devs_intersects(rec.srcdev, rec.dstdev, same, flag)) {
      if (!same) {
        what = "shared storage";
        return kStrOverlapping;
      }
      return direction(rec, src.start, dst.start);
    }
  }
  // One storage under both sides in another way: a device and a file, or two files.
  if (src.rawsingle && dst.rawsingle && sameid(src.rawid, dst.rawid))
    return direction(rec, src.start, dst.start);
  for (const devsource& a : src.ids)
    for (const devsource& b : dst.ids)
      if (sameid(a, b)) {
        what = "shared storage";
        return kStrOverlapping;
      }
  // A side built on the other: a destination file on the source disk (or in a file system of an
  // image of the source), a device stacked on the other side or backed by its file.
  if (!src.ids.empty()) {
    if (rec.dstdev) {
      for (const devsource& b : dst.ids)
        if (b.block && devmount_blockonsource(src.ids.data(), int(src.ids.size()), b.rdev, what))
          return kStrOverlapping;
    } else if (rec.dstfilename &&
               devmount_destonsource(src.ids.data(), int(src.ids.size()),
                                     utf8(rec.dstfilename).c_str(), what)) {
      return kStrOverlapping;
    }
  }
  if (!dst.ids.empty()) {
    if (rec.srcdev) {
      for (const devsource& a : src.ids)
        if (a.block && devmount_blockonsource(dst.ids.data(), int(dst.ids.size()), a.rdev, what))
          return kStrOverlapping;
    } else if (rec.srcfilename &&
               devmount_destonsource(dst.ids.data(), int(dst.ids.size()),
                                     utf8(rec.srcfilename).c_str(), what)) {
      return kStrOverlapping;
    }
  }
  return 0;
}

std::u16string copy_safename(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out)
    if (c == u'/' || c < 0x20 || c == 0x7F) c = u'_';
  if (out.empty() || out == u"." || out == u"..") out.assign(out.size() + 1, u'_');
  return out;
}

}  // namespace vorn
