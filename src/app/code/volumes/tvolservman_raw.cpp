// Files found by their signatures as folders of the volume tree: one folder per file-type group
// and per type under "$Raw", each listing its found files, optionally filtered against the
// cluster map (files inside used clusters left out, files cut at the next used cluster).
#include <algorithm>

#include "devices/devlock.h"
#include "devices/devtitle.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/sysfunc_format.h"
#include "volumes/tvolservman.h"

namespace vorn {
namespace {

// Turns the finds of a signature scan into folders and file entries under "$Raw".
// ReconstructFSProcessRaw runs in the foreground: it takes the filter choices, empties folders
// filled earlier and starts the worker under the device lock. ReconstructFSProcessRawSync then
// walks the types in display order twice, first to total the files for the progress percentage,
// then to insert them. The filter must be complete before the worker starts, because ftyp_included
// reads it for the finds of non-continuation types. Left-out counts are kept per folder and read
// back through RawLeftOut.
constexpr int32_t kStartDelay = 300;
constexpr int32_t kProgressFiles = 512;
constexpr int32_t kTypeZip = 65;         // archives whose members the scan also found
constexpr int32_t kGroupExpert = 113;    // a group shown in expert mode only
constexpr uint16_t kStrLeftOut = 3641;   // "%l left out as parts of other found files"

int32_t processrawfiles_threadfunc(intptr_t arg) {
  reinterpret_cast<TVolServManager*>(arg)->ReconstructFSProcessRawSync();
  return 1;
}

// A folder name: the type's name with ".", ":", "/" and "\" made "_".
std::u16string foldername(const char16_t* name) {
  // A null name gives an empty folder name instead of constructing a string from a null pointer.
  std::u16string s = name ? name : u"";
  for (char16_t& c : s)
    if (c == u'.' || c == u':' || c == u'/' || c == u'\\') c = u'_';
  return s;
}

// Statuses from kRawSizeFound upwards count as sized, so that test comes first; a status not named
// here falls through to the no-size class.
uint32_t rawclassof(int32_t status) {
  if (status >= kRawSizeFound) return kRawClassSized;
  if (status == kRawSizeNoEnd) return kRawClassNoEnd;
  if (status == kRawSizeTruncated) return kRawClassTruncated;
  return kRawClassNoSize;
}

}  // namespace

void TVolServManager::RawFilterDefault(rawfilter& f) {
  f.mode = 1;
  f.aligned = 1;
  f.mincluster = firstcluster;
  f.maxcluster = 0;
  int64_t start = 0, length = 0;
  getdiskextent(start, length, true);
  // An upper bound is set only when the volume ends before the device does; 0 means no upper
  // bound. With datastart equal to start, length 40960, clusters of 4096 and firstcluster 2, the
  // last cluster is 10 + 2 - 1 = 11.
  if (clustersize && length > int64_t(clustersize) && start + length < get_device_size(dev))
    f.maxcluster = (start + length - datastart) / clustersize + firstcluster - 1;
  f.exclude = f.truncate = 1;
}

// Decides whether one find passes the filter. On true, a nonzero limit is the truncation bound
// that the caller hands on to the size calculation; 0 means no bound.
bool TVolServManager::ftyp_included(const rawtypeinfo& type, int32_t index, int64_t& limit) {
  limit = 0;
  if (!type.files || index < 0 || index >= type.count) return false;
  const int64_t position = std::max<int64_t>(0, type.files[index].position - type.bias);
  // Ahead of the data area there is no cluster number to test, so such a find passes only when
  // alignment is not demanded.
  if (position < datastart) return !rawflt.aligned;
  if (!clustersize) return true;
  const int64_t offset = position - datastart, cs = clustersize;
  const int64_t cluster = offset / cs + firstcluster;
  // At offset 10240 with clusters of 4096 the remainder is 2048, so an aligned filter refuses the
  // find although it lies in a valid cluster.
  if (rawflt.aligned && offset % cs) return false;
  if (cluster < rawflt.mincluster) return false;
  if (rawflt.maxcluster && cluster > rawflt.maxcluster) return false;
  if (rawflt.runs) {
    if (rawflt.exclude) {
      int32_t run;
      int64_t start, length, owner, hit;
      const int32_t p = rawflt.runs->SearchRunIndex(cluster, run, start, length, owner, hit);
      // An index alone does not prove a hit, so the run's bounds are checked too. A run from 10
      // with length 4 covers 10 to 13; for cluster 14 the difference 4 is not below 4, and the
      // find stays.
      if (p >= 0 && start <= cluster && cluster - start < length) return false;
    }
    if (rawflt.truncate) limit = rawtruncatelimit(position);
  }
  return true;
}

// Returns the continuation type whose files belong in this type's folder, or 0 for none. The link
// must lead to another type that is a continuation with an extension; a continuation type itself
// gets 0, so links are not followed further.
int32_t TVolServManager::ftyp_eoftoadd(int32_t type) {
  rawtypeinfo info, next;
  if (!vscan().rawtype(dev, type, info) || info.continuation) return 0;
  const int32_t link = info.link;
  if (link <= 0 || link == type || !vscan().rawtype(dev, link, next)) return 0;
  return next.continuation && next.ext ? link : 0;
}

void TVolServManager::groupsetfilesnum(int32_t folder, int32_t count) {
  if (folder == kDirRaw) return;
  char16_t text[kMultiNameMax + 1];
  FmtArgs a;
  a.l(count);
  FormatStrW(text, u"%l", &a, kMultiNameMax);
  treelock lock(this);
  if (!validdir(folder)) return;
  auto& f = lists[size_t(folder)].files;
  // A group folder may have no file list yet, but the count text is stored in one, so an empty
  // list is created to carry it.
  if (!f) f = std::make_unique<tfilelist>();
  filelist_setmultiname(*f, text);
  dparams[size_t(folder)].status |= kDirHasFound;
}

int32_t TVolServManager::RawLeftOut(int32_t folder) {
  treelock lock(this);
  const auto it = rawleftout.find(folder);
  // The worker stores nonzero counts only, so a folder without an entry had nothing left out.
  return it == rawleftout.end() ? 0 : it->second;
}

bool TVolServManager::ReconstructFSProcessRaw(TWindow* parent, bool withdialog) {
  volhost& host = vhost();
  if (withdialog) {
    // The dialog edits a copy, so cancelling leaves the current filter as it was.
    rawfilter f = rawflt;
    if (!host.rawfilterdlg(parent, *this, f)) return false;
    rawflt.mode = f.mode;
    rawflt.set = f.mode != 0;
    // With mode 0 the filter is off and the earlier bounds and switches stay stored.
    if (f.mode) {
      rawflt.aligned = f.aligned;
      rawflt.mincluster = f.mincluster;
      rawflt.maxcluster = f.maxcluster;
      rawflt.exclude = f.exclude;
      rawflt.truncate = f.truncate;
    }
    // The run array is fetched anew for each filtering, and only when excluding or truncating
    // needs it. If there is none yet, a map build is requested with the filter command passed
    // along, and nothing is rebuilt now.
    rawflt.runs = nullptr;
    if (rawflt.set && (rawflt.exclude || rawflt.truncate)) {
      rawflt.runs = getrunsarray();
      if (!rawflt.runs) {
        host.postcommand(kCmdBuildMap, kCmdFilterRaw);
        return false;
      }
    }
    ClearObjects(false, false);
    {
      treelock lock(this);
      for (int32_t folder : rawfolders) {
        if (!validdir(folder)) continue;
        // Dropping the list makes nfiles return to zero, which is what lets the worker fill this
        // folder again instead of skipping it.
        lists[size_t(folder)].files.reset();
        dparams[size_t(folder)].status &= ~kDirContent;
        rawleftout.erase(folder);
        const int32_t p = dirs[size_t(folder)].parent;
        // Type folders inside a group are unlinked but stay in the directory table; folderof links
        // them again when their type comes up. Folders directly under "$Raw" keep their place.
        if (p >= 0 && p != kDirRaw) DelSubDir(p, folder);
      }
    }
    cache->ClearCache();
  } else {
    rawflt.mode = rawflt.set = 0;
  }
  if (vscan().rawfilecount(dev) >= 1 && vscan().rawresultspresent(dev) && OnProcessingTree(true)) {
    CallViaThreadLockingDevice(dev, processrawfiles_threadfunc, reinterpret_cast<intptr_t>(this),
                               kStartDelay, TPopStatusVar::of(popstatus), 0);
    OnProcessingTree(false);
  }
  {
    treelock lock(this);
    if (validdir(kDirRaw)) {
      // The two entries are flagged in opposite ways: "$Raw" now counts as fully read, while the
      // filter entry goes back to not loaded.
      uint32_t& st = dparams[kDirRaw].status;
      st = (st | kDirAllRead) & ~(kDirNotLoaded | kDirVirtual);
    }
    if (validdir(kDirRawFilter)) {
      uint32_t& st = dparams[kDirRawFilter].status;
      st = (st | kDirNotLoaded) & ~kDirAllRead;
    }
  }
  SetDirsChanged(kDirRaw, 1, false, true, true);
  return true;
}

bool TVolServManager::ReconstructFSProcessRawSync() {
  volscan& scan = vscan();
  const bool expert = vhost().expertmode();
  const std::vector<int32_t> order = scan.rawdisplayorder(dev);
  // A continuation type with an extension gets no folder, since its files join the type that links
  // to it. One without an extension gets a folder in expert mode only.
  auto inuse = [&](const rawtypeinfo& t) {
    return !t.groupheader && t.name && t.count > 0 && (!t.continuation || (!t.ext && expert));
  };
  int64_t total = 0;
  for (int32_t type : order) {
    rawtypeinfo t, c;
    // The total counts files before filtering, just as the insertion loop advances its own counter
    // before it filters, so the percentage compares like with like.
    if (!scan.rawtype(dev, type, t) || !inuse(t)) continue;
    total += t.count;
    if (const int32_t cont = ftyp_eoftoadd(type); cont && scan.rawtype(dev, cont, c)) total += c.count;
  }
  // The folder of a type (or group), found in the table or created under parent.
  auto folderof = [&](int32_t type, const char16_t* name, uint32_t status, int32_t parent) {
    int32_t folder = GetDirIndexEx(mainindex, kKindRawFiles, type);
    if (folder < 0) {
      const std::u16string n = foldername(name);
      folder = InsDirId(kKindRawFiles, type, kDirFixedKey | status, tname(n.c_str()));
      if (folder < 0) return -1;
      rawfolders.push_back(folder);
    }
    // A folder found in the table may have been unlinked by an earlier filtering, so its parent is
    // checked before it is linked.
    bool linked;
    {
      treelock lock(this);
      linked = dirs[size_t(folder)].parent >= 0;
    }
    if (!linked) _InsSubDir(parent, folder);
    return folder;
  };
  int32_t group = kDirRaw, groupfiles = 0;
  int64_t done = 0;
  for (int32_t type : order) {
    rawtypeinfo t;
    if (!scan.rawtype(dev, type, t)) continue;
    if (t.groupheader) {
      // A header closes the group before it: that group's count is written and counting restarts
      // at zero.
      groupsetfilesnum(group, groupfiles);
      groupfiles = 0;
      // Falls back to "$Raw" first, so types after a hidden expert group, or after a header whose
      // folder could not be made, are placed directly under it.
      group = kDirRaw;
      if (type == kGroupExpert && !expert) continue;
      const int32_t g = folderof(type, t.title ? t.title : t.name, 0, kDirRaw);
      if (g >= 0) group = g;
      continue;
    }
    if (!inuse(t)) continue;
    const int32_t folder = folderof(type, t.name, t.continuation ? kDirVirtual : 0, group);
    if (folder < 0) continue;
    // A folder still filled from an earlier run is kept as it is and only adds its files to the
    // group count.
    if (nfiles(folder) > 0) {
      groupfiles += nfiles(folder);
      continue;
    }
    char16_t name[kTreeNameMax + 1];
    GetDirName(folder, name, kTreeNameMax);
    int32_t added = 0, leftout = 0;
    bool broken = false;
    // The type's own files, then those of its continuation type (value past the own count).
    const int32_t cont = ftyp_eoftoadd(type);
    for (int32_t pass = 0; pass < 2 && !broken; pass++) {
      rawtypeinfo src = t;
      if (pass == 1 && (!cont || !scan.rawtype(dev, cont, src))) break;
      // Continuation files are numbered after the type's full count, not after the files that
      // passed. With 10 own files, continuation index 3 is stored as 13, so a value of 10 or more
      // identifies the second source.
      const int32_t base = pass == 0 ? 0 : t.count;
      const int32_t srctype = pass == 0 ? type : cont;
      int64_t prevend = 0;
      for (int32_t i = 0; i < src.count && src.files; i++) {
        if (++done % kProgressFiles == 0 && popstatus) {
          const int32_t percent = int64_to_percentint(done, total);
          FmtArgs a;
          a.s(name).l(percent);
          PopStatusStr(popstatus, u"%s %l", &a, percent);
          if (popstatus_getbreak(popstatus)) {
            broken = true;
            break;
          }
        }
        uint32_t flags = 0, rawclass;
        if (src.continuation) {
          if (src.ext && src.files[i].third == 0) continue;
          rawclass = kRawClassContinuation;
          if (!src.ext) flags = kEntNotMarkable;
        } else {
          int64_t limit = 0;
          if (rawflt.set && !ftyp_included(src, i, limit)) continue;
          // The end of the preceding file is saved here because the size call receives prevend by
          // address and may move it.
          const int64_t before = prevend;
          int32_t status = 0;
          scan.ofstyp_getfsize(dev, srctype, i, limit, status, &prevend);
          rawclass = rawclassof(status);
          const int64_t position = std::max<int64_t>(0, src.files[i].position - src.bias);
          // A find inside another found file is no file of its own; the folder says how many.
          if (status == kRawSizeContained ||
              (i > 0 && (status == kRawSizeNoRule || status == kRawSizeNoEnd) && position < before) ||
              (srctype == kTypeZip && scan.ofstyp_zip_toskip(dev, i, status, limit))) {
            leftout++;
            continue;
          }
        }
        InsDirFile(folder, flags, nullptr, tname(), rawclass << kEntRawClassShift, base + i, true);
        added++;
      }
    }
    if (broken) {
      // A break empties the unfinished folder, so a later run sees no files in it and loads it
      // from the start. Folders finished before it keep their files.
      treelock lock(this);
      rawleftout.erase(folder);
      lists[size_t(folder)].files.reset();
      dparams[size_t(folder)].status &= ~kDirContent;
      groupsetfilesnum(group, groupfiles);
      return false;
    }
    groupfiles += added;
    // The count, and the extensions when they fit.
    char16_t text[kMultiNameMax + 1] = {};
    int n = 0;
    if (added || leftout) {
      FmtArgs a;
      a.l(added);
      n = FormatStrW(text, u"%l", &a, kMultiNameMax);
      if (leftout && n + 2 < kMultiNameMax) {
        FmtArgs b;
        b.l(leftout);
        n += cstrW(text + n, u", ", kMultiNameMax - n);
        n += DlgFormatStrW(text + n, TextArg::id(kStrLeftOut), &b, kMultiNameMax - n);
      }
      char16_t exts[kMultiNameMax + 1];
      const int e = scan.rawscan_getextlisttext(dev, type, exts, kMultiNameMax);
      // The three extra characters are the separator, so the extensions are added whole or not at
      // all: "12" with "jpg" needs 2 + 3 + 3 = 8 and gives "12) (jpg".
      if (e > 0 && n + 3 + e <= kMultiNameMax) {
        n += cstrW(text + n, u") (", kMultiNameMax - n);
        cstrW(text + n, exts, kMultiNameMax - n);
      }
    }
    treelock lock(this);
    if (leftout)
      rawleftout[folder] = leftout;
    else
      rawleftout.erase(folder);
    if (auto& f = lists[size_t(folder)].files) filelist_setmultiname(*f, text);
  }
  // No header follows the last group, so its count is written here.
  groupsetfilesnum(group, groupfiles);
  return true;
}

}  // namespace vorn
