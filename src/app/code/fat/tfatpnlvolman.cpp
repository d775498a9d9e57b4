// The FAT panel volume manager: list texts and sorting, the panel's menu, the entry and link
// objects of items, and the find API of recovery and search.
#include <algorithm>
#include <cstring>

#include "fat/fatdir.h"
#include "fat/fatobjects.h"
#include "fat/fatstruct.h"
#include "fat/tfatvolman.h"
#include "foundation/argblock.h"
#include "foundation/datetime.h"
#include "foundation/dlgstr.h"
#include "foundation/sysfunc_format.h"
#include "volumes/rcvmatch.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

// Supplies the panel side of a FAT volume: list texts, sort ties, menu states, and the opening of
// an item's directory entry or data. A search keeps its state in one fat_findhandle: the start
// call prepares the directory's runs, validate moves to the next item that matches, and a further
// call steps once before validating again. Opening the found item uses what validate last left in
// that handle, so it belongs after a successful find. Closing releases the runs and then the
// handle. Handles of another type go to the base class.
constexpr int32_t kColDate = 2, kColCluster = 3;
constexpr uint32_t kFlagNonFs = 0x4000000;
constexpr uint16_t kStrOpenHex = 1876;  // "Open (Hex Editor)"
constexpr int32_t kMenuPanel[] = {5147, 5194};

// The cast is unchecked, so the record must be the frec part of a real fat_frec.
const fat_frec& fatrec(const frec& r) { return static_cast<const fat_frec&>(r); }

}  // namespace

// A negative result puts a first. The newer time wins; at equal times the lower cluster does, with
// 0xFFFFFFFF (no cluster) after real ones, so clusters 9 and 0xFFFFFFFF give -1. Swapping the two
// sides flips the sign, which a sort needs.
int32_t fat_tiebreak(uint32_t latesta, uint32_t clustera, uint32_t latestb, uint32_t clusterb) {
  if (latesta != latestb) return latesta > latestb ? -1 : 1;
  if (clustera == clusterb) return 0;
  if (clustera == 0xFFFFFFFF) return 1;
  if (clusterb == 0xFFFFFFFF) return -1;
  return clustera < clusterb ? -1 : 1;
}

tfatpnlvolumemanager::tfatpnlvolumemanager(std::unique_ptr<_tfat_volume> vol, drvdata* dd)
    : tfatvolumemanager(std::move(vol), dd) {
  if (volume) {
    datastart = volume->devdatastart;
    clustersize = volume->clustersize;
    firstcluster = 2;
  }
  supportsreconstruction = 0;
}

tfatpnlvolumemanager::~tfatpnlvolumemanager() = default;

void tfatpnlvolumemanager::OnInitMenu(TMenuControl* menu, bool popup) {
  tfatvolumemanager::OnInitMenu(menu, popup);
  for (int32_t c : kMenuPanel) vhost().menuenable(menu, c, true);
  // The virtual reconstruction is not there yet.
  vhost().menuenable(menu, kCmdReconstruct, false);
}

void tfatpnlvolumemanager::OnInitFilePanelMenu(TMenuControl* menu, tfilepanel* panel) {
  tfatvolumemanager::OnInitFilePanelMenu(menu, panel);
  vhost().menuenable(menu, kCmdReconstruct, false);
}

int32_t tfatpnlvolumemanager::CompareSortViews(const sortview& a, const sortview& b, int32_t key,
                                               bool descending) {
  // Only the base sees the direction. The tie-break below is returned unchanged for both, so among
  // equal keys the newer item leads in ascending and descending lists alike.
  const int32_t r = tfatvolumemanager::CompareSortViews(a, b, key, descending);
  if (r != 0 || a.id == b.id || !a.tail || !b.tail) return r;
  // The tails are the FAT fields behind the common record.
  const auto* fa = reinterpret_cast<const fat_frec*>(a.tail - sizeof(frec));
  const auto* fb = reinterpret_cast<const fat_frec*>(b.tail - sizeof(frec));
  return fat_tiebreak(fa->latest, fa->cluster, fb->latest, fb->cluster);
}

int32_t tfatpnlvolumemanager::GetListItemSzText(const frec& rec, intptr_t arg, int32_t column,
                                                char16_t* out, int32_t capacity) {
  if (!out || capacity <= 0) return 0;
  // This test comes before the cast to fat_frec, so items flagged as not of the file system never
  // have FAT fields read from them.
  if ((rec.flags & kFlagNonFs) || (column != kColDate && column != kColCluster))
    return tfatvolumemanager::GetListItemSzText(rec, arg, column, out, capacity);
  const fat_frec& r = fatrec(rec);
  out[0] = 0;
  FmtArgs a;
  if (column == kColDate) {
    if (r.write != 0) {
      TDateRec d{};
      UnpackTime(r.write, d);
      a.h(d.year).h(d.month).h(d.day).h(d.hour).h(d.minute);
      return FormatStrW(out, u"%04hu-%02hu-%02hu %02hu:%02hu", &a, capacity - 1);
    }
    if (rec.mtime != 0) {
      const uint16_t date = rec.mtime;
      // A DOS date holds the years since 1980 in the top seven bits, then four bits of month and
      // five of day: 0x5A21 gives 45, 1 and 1, shown as 2025-01-01.
      a.h(uint16_t((date >> 9) + 1980)).h(uint16_t((date >> 5) & 0xF)).h(uint16_t(date & 0x1F));
      return FormatStrW(out, u"%04hu-%02hu-%02hu", &a, capacity - 1);
    }
    return 0;
  }
  if (r.cluster == 0xFFFFFFFF) return 0;
  a.l(r.cluster);
  // With lowword set, the upper half of the cluster number may be lost, so the number is shown as
  // hex digits with a leading underscore: 0x1A2B appears as _1A2Bh. Other clusters are shown in
  // decimal.
  return FormatStrW(out, r.lowword ? u"_%04lXh" : u"%l", &a, capacity - 1);
}

// ---- Context menu ----

bool tfatpnlvolumemanager::OnContextPopupMenuItem(tfilepanelmodel* panel,
                                                  std::vector<panelmenuitem>& menu,
                                                  bool forced) {
  // "Open (Hex Editor)": asked for, or for a focused ordinary item that can be marked and holds
  // data (a directory, or a file with a size and a first cluster).
  if (!forced) {
    if (!panel || panel->focusspecial || !volume || !ddata) return false;
    const FId f = panel->focusedfid;
    if (IsSysSpecialFId(f) || !FIdIsMarkable(f)) return false;
    fat_fileobj o;
    if (!_f_GetRecParams_ex(nullptr, f, false, o, nullptr, 0, ddata->editowner)) return false;
    // Cluster 0 rules out files only, because the root directory is recorded with cluster 0.
    if (o.cluster == 0xFFFFFFFF || (!o.isdir && (o.entry.validsize() == 0 || o.cluster == 0)))
      return false;
  }
  panelmenuitem i;
  i.command = kFatCmdOpenHex;
  i.text = DlgTextW(TextArg::id(kStrOpenHex));
  i.shortcut = u"Cmd+\u21B5";
  menu.push_back(std::move(i));
  return true;
}

// ---- Entry and link objects ----

bool tfatpnlvolumemanager::FileFId2EntryObject(FId id, int32_t) {
  if (!volume || !ddata) return false;
  fat_fileobj o;
  if (!_f_GetRecParams_ex(nullptr, id, false, o, nullptr, 0, ddata->editowner)) return false;
  // The parent cluster stays at -1 when the item has no directory entry to show, as for the root
  // itself. 0 is valid and means that the entry lies in the root.
  if (o.parentcluster < 0) return false;
  return fat_entry(*volume, o.parentcluster, o.cluster, ddata->editowner, *ddata, o.parentflags,
                   o.parentnofat, o.parentsize, o.entryindex);
}

bool tfatpnlvolumemanager::FileFId2LinkObject(FId id, char16_t* path, int32_t& width, drvdata& dd,
                                              int32_t stream) {
  if (IsSysSpecialFId(id))
    return tfatvolumemanager::FileFId2LinkObject(id, path, width, dd, stream);
  if (!volume) return false;
  fat_fileobj o;
  int64_t cluster = -1;
  if (!_f_GetRecParams_ex(nullptr, id, width > 0, o, &cluster, 0x60000, dd.editowner)) return false;
  if (cluster < 0) return false;
  _tfat_volume& v = *volume;
  // The root also reports cluster 0 and is opened by its own routine. A fixed root lies outside
  // the clusters, so there is nothing to link. For any other item cluster 0 means that it has no
  // data.
  if (id.dir == kDirFsRoot && id.isdir()) {
    if (v.fixedroot()) return false;
    if (!_fat_root(v, dd, kFatReadLink, dd.editowner)) return false;
  } else if (cluster == 0) {
    return false;
  } else if (!_fat_file(v, cluster, o, kFatReadLink, dd.editowner, dd, nullptr)) {
    return false;
  }
  if (path) {
    // The name goes behind the n units of the path, and width is then the room left. At most width
    // units are added and the terminator follows them, so the buffer needs one unit more than the
    // width.
    const int32_t n = FileFId2Path(id, path, width);
    if (width > 0) {
      char16_t name[kFatNameUnits] = {};
      const int32_t len = fat_GetFileNameW(o.entry.shortentry(), o.longname, o.namelen, false,
                                           std::min<int32_t>(width, kFatNameUnits - 1), name);
      const int32_t k = std::clamp(len, 0, width);
      std::copy_n(name, k, path + n);
      width -= k;
      path[n + k] = 0;
    }
  }
  return true;
}

// ---- The find API ----

findhandle* tfatpnlvolumemanager::FindFirstFileStart(int32_t dir, rcvparams* params, intptr_t,
                                                     const enumdirrec& e, finddata* fd) {
  auto h = std::make_unique<fat_findhandle>();
  h->active = 1;
  h->params = params;
  h->e = e;
  h->dir = dir;
  h->dirflags = dirflagsex(dir, h->dirmark);
  // Until here the smart pointer alone can free the handle. Once the directory is prepared the
  // handle also holds runs, so a failed validate has to go through FindClose.
  if (!preparedir(dir, &h->dp, true)) return nullptr;
  if (!validate(h.get(), fd)) {
    FindClose(h.release());
    return nullptr;
  }
  return h.release();
}

void tfatpnlvolumemanager::findfinddata(fat_findhandle* h, finddata& fd) {
  direntry2FindData(h->rec.entry, h->rec.longname, h->rec.namelen, fd, h->rec.itemflags);
  if (h->rec.namelen == 0)
    fd.namelen =
        fat_GetFileNameW(h->rec.entry.shortentry(), nullptr, 0, false, kFindNameMax, fd.name);
  if (h->isdir) fd.attributes |= kAttrDirectory;
  // For files validate leaves restoredknown at 0, so the id is not touched here. A directory
  // without a usable cluster gets id -1 and size 0.
  if (h->restoredknown) {
    fd.id = h->restored;
    if (h->restored < 0) fd.size = 0;
  }
}

// The current position is tested before any step is taken, so a caller that has already had this
// item must advance first. On success the handle holds the item's id and, unless it is a special
// one, its record.
bool tfatpnlvolumemanager::validate(fat_findhandle* h, finddata* fd) {
  finddata local;
  if (!fd) fd = &local;
  rcvparams* p = h->params;
  // Without parameters all directories and classes match and no filter is applied.
  const bool alldirs = !p || p->alldirs;
  uint32_t rmask = p ? p->rmask : (kRmClasses | kRmSpecialDirs | kRmRawAll);
  // Inside a removed directory the removed items also take the live-looking ones.
  if (h->dirflags & kFxRemoved) {
    if (rmask & kRmRemoved) rmask |= kRmNormal;
    if (rmask & kRmFoundRemoved) rmask |= kRmFound;
  }
  // The bound ends the walk even if the enumeration does not: 3 subdirectories and 10 files allow
  // 14 turns.
  for (int64_t steps = int64_t(h->e.nsubdirs) + h->e.nfiles + 1; steps > 0; steps--) {
    h->restoredknown = 0;
    h->restored = -1;
    enumdirgetfid(h->e, h->current);
    bool skip = false, failed = false;
    uint32_t fx;
    const bool matched = rcvparams_frecmatchrmask(h->current, h->dirmark, h->dirflags, alldirs,
                                                  false, skip, fx, rmask);
    if (matched) {
      if (IsSysSpecialFId(h->current)) {
        if (FileFId2Object(h->current, nullptr, p, nullptr, 0, fd)) return true;
        failed = true;
      } else {
        int64_t cluster = -1;
        if (!_f_GetRecParams_ex(&h->dp, h->current, true, h->rec, &cluster, 0, 0)) {
          failed = true;
        } else {
          h->isdir = h->current.isdir() || h->rec.isdir;
          // A directory is returned without passing the filters, which apply to files only. Its
          // cluster is kept in the handle at once.
          if (h->isdir) {
            h->restored = cluster;
            h->restoredknown = 1;
            findfinddata(h, *fd);
            return true;
          }
          findfinddata(h, *fd);
          if (!p || rcvparams_passesfilters(*p, *fd)) return true;
        }
      }
    }
    // The callback hears of items that did not match, could not be read or were filtered out,
    // except where the match itself asked for silence through skip.
    if (!skip) fsearch_onskipfrec(p, h->current, failed, matched);
    if (!enumdirfilesnext(h->e)) return false;
  }
  return false;
}

bool tfatpnlvolumemanager::FindNextFile(findhandle* h, finddata* fd) {
  auto* fh = dynamic_cast<fat_findhandle*>(h);
  if (!fh) return tfatvolumemanager::FindNextFile(h, fd);
  // The step comes first because validate tests the position it is given; without it the same item
  // would be returned again.
  if (!fh->active || !enumdirfilesnext(fh->e)) return false;
  return validate(fh, fd);
}

findhandle* tfatpnlvolumemanager::FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id,
                                                        bool& empty, bool& brk) {
  auto* fh = dynamic_cast<fat_findhandle*>(h);
  if (!fh) return tfatvolumemanager::FindFileFindFirstFile(h, fd, id, empty, brk);
  brk = false;
  id = fh->current;
  // Only a directory can be descended into. Anything else, or an inactive handle, reports empty
  // and gives no handle.
  if (!fh->active || !id.isdir()) {
    empty = true;
    return nullptr;
  }
  return FindFirstFileByFId(id, fh->params, fh->params ? fh->params->rmask : 0, fd, empty, brk);
}

bool tfatpnlvolumemanager::FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) {
  auto* fh = dynamic_cast<fat_findhandle*>(h);
  if (!fh) return tfatvolumemanager::FindFile2Object(h, dd, selector, id);
  if (!fh->active) return false;
  id = fh->current;
  // Without an editor object the call only reports the id.
  if (!dd) return true;
  if (IsSysSpecialFId(id))
    return FileFId2ObjectSysSpec(id, nullptr, fh->params, dd, selector, nullptr, nullptr);
  // A directory succeeds without an object being opened; a file without a volume fails.
  if (fh->isdir || !volume) return fh->isdir;
  _tfat_volume& v = *volume;
  // The first cluster is worked out once and kept, as restoring it may read the volume. validate
  // resets this for each item, so a value cannot carry over to the next one.
  if (!fh->restoredknown) {
    const int64_t c = fh->rec.cluster == 0xFFFFFFFF ? -1 : int64_t(fh->rec.cluster);
    if (c < 0) {
      fh->restored = -1;
    } else if (fh->rec.entry.removed() && v.params.fattype == kFat32) {
      // Cluster 0 stands for the root, so the real root cluster is passed on instead.
      const int64_t pc = fh->dp.cluster == 0 ? v.rootcluster : fh->dp.cluster;
      bool guessed = false;
      fh->restored =
          fat_restorecluster(v, fh->rec.entry.shortentry(), pc, true, 0, kFatReadObject, &guessed);
      fh->rec.placeguessed = guessed ? 1 : 0;
    } else {
      fh->restored = c;
    }
    fh->restoredknown = 1;
  }
  if (fh->restored < 0) return false;
  return _fat_file(v, fh->restored, fh->rec, kFatReadObject, dd->editowner, *dd, nullptr);
}

bool tfatpnlvolumemanager::FindClose(findhandle* h) {
  auto* fh = dynamic_cast<fat_findhandle*>(h);
  if (!fh) return tfatvolumemanager::FindClose(h);
  // Preparing with -1 frees the runs, which has to happen while the handle still exists. The
  // handle is invalid after this call.
  preparedir(-1, &fh->dp, false);
  delete fh;  // allocated by FindFirstFileStart
  return true;
}

}  // namespace vorn
