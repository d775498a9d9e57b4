// A whole recovery of an opened NTFS volume through its volume manager, shared by the recovery
// oracle test and the recovery benchmark (no test framework here).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ntfs/ntfsvol.h"
#include "ntfs/tntvolman.h"
#include "volumes/recoctx.h"
#include "volumes/tvoldrman.h"

namespace vorn::test {

// The NTFS manager with the find API reaching into its own directories: the file system's
// overrides of the find slots belong to its panel level, which is not built yet; these two do
// what the recovery level does for the reserved folders.
class RecoverableNtfs : public tntvolumemanager {
 public:
  using tntvolumemanager::tntvolumemanager;
  bool FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) override {
    if (!h || !h->active) return false;
    id = h->current;
    return !dd || FileFId2Object(id, nullptr, h->params, dd, selector, nullptr);
  }
  findhandle* FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id, bool& empty,
                                    bool& brk) override {
    if (!h || !h->active || !h->current.isdir() || IsSysSpecialDir(h->current.dir))
      return TVolDRManager::FindFileFindFirstFile(h, fd, id, empty, brk);
    id = h->current;
    return FindFirstFileEx(id.dir, h->params, h->params ? h->params->rmask : 0, fd, empty, brk);
  }
};

struct recovered {
  bool ran = false, completed = false, aborted = false;
  recocounters counters;
};

// Recovers every item of the classes in `rmask` of the manager's tree (loaded on the way, or
// rebuilt before) into the folder `dest` (ending in '/'), with the destination check off (the
// image is a file).
inline recovered recovermanager(device* dev, RecoverableNtfs& m, uint32_t rmask,
                                const std::string& dest) {
  recovered r;
  rcvparams p;
  p.manager = &m;
  p.rmask = rmask;
  p.alldirs = p.withsubdirs = 1;
  p.source = kSrcOverall;
  p.startfid = FId{kDirFsRoot, kFIdDir};
  p.startrec.attributes = kAttrDirectory;
  p.startready = 1;
  p.skipdestcheck = 1;

  auto ctx = std::make_unique<recoctx>();
  ctx->params = &p;
  ctx->manager = &m;
  ctx->findfirst = _FindFileFindFirstFile;
  ctx->dirroutine = SysRecoverDir;
  ctx->sectorsize = 512;
  SetRecoveryErrHandlers(*ctx);
  recoctx_resetpaths(*ctx);
  const std::u16string d16(dest.begin(), dest.end());
  if (!setdestpath(nullptr, *ctx, d16.c_str(), nullptr, true)) return r;
  SetRecoveryParams(*ctx, dev);
  if (!m.OnProcessingTree(true)) return r;
  RecoverData_ThreadFunc(reinterpret_cast<intptr_t>(ctx.get()));
  m.OnProcessingTree(false);
  _clear_drive_object(ctx->objdd);
  r.ran = true;
  r.completed = ctx->completed;
  r.aborted = ctx->aborted;
  r.counters = ctx->counters;
  return r;
}

// Recovers every item of the classes in `rmask` of the volume on `dev` into the folder `dest`
// (ending in '/'), with the destination check off (the image is a file).
inline recovered recovervolume(device* dev, std::unique_ptr<tntfs_volume> vol, uint32_t rmask,
                               const std::string& dest) {
  if (!dev || !vol) return {};
  drvdata dd;
  auto m = std::make_unique<RecoverableNtfs>(std::move(vol), &dd);
  m->InsRoots(false);
  return recovermanager(dev, *m, rmask, dest);
}

}  // namespace vorn::test
