// The ReFS manager's find API: the enumeration of a directory for searches and recovery, with
// the size, date and name filters, and opening the found file from its row.
#include "unixfs/refsvolman.h"

#include <memory>

#include "volumes/rcvmatch.h"

namespace vorn {

namespace {

// Passed to the record reader: kFindFlags while entries are enumerated, kObjectFlags when a found
// file is opened.
constexpr uint32_t kFindFlags = 0x6000, kObjectFlags = 0x60000;

// Gives null for a null handle and for one of another type or kind; the public find methods then
// hand the call to TVolDRManager.
refs_findhandle* ours(findhandle* h) {
  auto* x = dynamic_cast<refs_findhandle*>(h);
  return x && x->kind == kFindRefs ? x : nullptr;
}

}  // namespace

// Tests the entry the enumerator stands on and moves forward until one passes, leaving its id in
// h->current and its data in fd. A null fd is replaced by a local one, because the filters need
// the data anyway.
bool trefs_volumemanager::FindFileValidate(refs_findhandle* h, finddata* fd) {
  finddata local;
  if (!fd) fd = &local;
  rcvparams* p = h->params;
  const bool alldirs = !p || p->alldirs;
  const uint32_t rmask = p ? p->rmask : kMatchAll;
  // Bounds the walk by the number of entries: 2 subdirectories and 3 files allow at most 6 rounds,
  // even if the enumerator did not end by itself.
  for (int64_t steps = int64_t(h->e.nsubdirs) + h->e.nfiles + 1; steps > 0; steps--) {
    enumdirgetfid(h->e, h->current);
    bool skip = false, failed = false;
    uint32_t fx;
    const bool matched = rcvparams_frecmatchrmask(h->current, h->dirmark, h->dirflags, alldirs,
                                                  false, skip, fx, rmask);
    if (matched) {
      // The row kept in h->node must belong to h->current, since FindFile2Object opens the file
      // from it; a row left from the entry before would open the wrong file.
      h->node.reset();
      const bool special = IsSysSpecialFId(h->current);
      if (special ? !TVolDRManager::FileFId2Object(h->current, nullptr, p, nullptr, 0, fd)
                  : !PrepareFileRecEx(h->current, &h->dp, h->rec, fd, {kFindFlags, 0},
                                      &h->node, h->error)) {
        failed = true;
      } else if (h->current.isdir() || (fd->attributes & kAttrDirectory) || !p ||
                 rcvparams_passesfilters(*p, *fd)) {
        // Directories come back whatever the filters say; size, date and name are tested for files
        // alone.
        return true;
      }
    }
    // An entry that is passed over is reported with the reason: failed means its record could not
    // be read, matched means the mask let it through.
    if (!skip) fsearch_onskipfrec(p, h->current, failed, matched);
    if (!enumdirfilesnext(h->e)) return false;
  }
  return false;
}

// Returns null both when the directory cannot be prepared and when nothing in it matches; of the
// two, the first alone sets lasterror here.
findhandle* trefs_volumemanager::FindFirstFileStart(int32_t dir, rcvparams* params, intptr_t,
                                                    const enumdirrec& e, finddata* fd) {
  auto h = std::make_unique<refs_findhandle>();
  h->active = 1;
  h->params = params;
  h->e = e;
  h->dir = dir;
  h->dirflags = dirflagsex(dir, h->dirmark);
  if (!preparedir(dir, &h->dp, true)) {
    lasterror = kLeNoData;
    return nullptr;
  }
  if (!FindFileValidate(h.get(), fd)) {
    // The handle is about to be destroyed, so what preparedir set up in h->dp is released first,
    // as FindClose does.
    preparedir(-1, &h->dp, false);
    return nullptr;
  }
  return h.release();  // freed by FindClose
}

bool trefs_volumemanager::FindClose(findhandle* h) {
  refs_findhandle* x = ours(h);
  if (!x) return TVolDRManager::FindClose(h);
  preparedir(-1, &x->dp, false);
  delete x;
  return true;
}

bool trefs_volumemanager::FindNextFile(findhandle* h, finddata* fd) {
  refs_findhandle* x = ours(h);
  if (!x) return TVolDRManager::FindNextFile(h, fd);
  // The enumerator still stands on the entry returned last, so it has to move on before
  // FindFileValidate tests again.
  if (!x->active || !enumdirfilesnext(x->e)) return false;
  return FindFileValidate(x, fd);
}

// Starts a nested search at the current entry with the same parameters; without parameters the
// mask is kMatchAll.
findhandle* trefs_volumemanager::FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id,
                                                       bool& empty, bool& brk) {
  refs_findhandle* x = ours(h);
  if (!x) return TVolDRManager::FindFileFindFirstFile(h, fd, id, empty, brk);
  id = x->current;
  return FindFirstFileByFId(id, x->params, x->params ? x->params->rmask : kMatchAll, fd, empty,
                            brk);
}

// With a null dd this reports the id and opens nothing. A directory returns true with dd left
// untouched.
bool trefs_volumemanager::FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) {
  refs_findhandle* x = ours(h);
  if (!x) return TVolDRManager::FindFile2Object(h, dd, selector, id);
  if (!x->active) return false;
  id = x->current;
  if (!dd) return true;
  if (IsSysSpecialFId(id))
    return TVolDRManager::FileFId2Object(id, nullptr, x->params, dd, selector, nullptr);
  if (id.isdir()) return true;
  // The row kept by FindFileValidate is used when there is one; otherwise the record is read
  // again, this time for the owner of dd.
  if (!x->node && !PrepareFileRecEx(id, &x->dp, x->rec, nullptr, {kObjectFlags, dd->editowner},
                                    &x->node, x->error))
    return false;
  if (!x->node || (x->rec.flags & kFxFixed)) return false;
  const bool ok = FileRowObject(*x->node, x->rec, *dd, {kObjectFlags, dd->editowner},
                                !(x->rec.flags & kFxFound));
  // The kept row serves one opening; a further call for the same entry reads it again.
  x->node.reset();
  return ok;
}

}  // namespace vorn
