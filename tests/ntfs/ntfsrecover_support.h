// A whole recovery of an opened NTFS volume through its volume manager, shared by the recovery
// oracle test and the recovery benchmark (no test framework here).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ntfs/ntfsvol.h"
#include "ntfs/tntpnlvolman.h"
#include "volumes/recoctx.h"
#include "volumes/tvoldrman.h"

namespace vorn::test {

struct recovered {
  bool ran = false, completed = false, aborted = false;
  recocounters counters;
  uint32_t faileddirs = 0;                 // counted under "Failure opening"
  std::vector<std::u16string> failedpaths;  // the first of them, as the summary shows them
};

// Recovers every item of the classes in `rmask` of the manager's tree (loaded on the way, or
// rebuilt before) into the folder `dest` (ending in '/'), with the destination check off (the
// image is a file).
inline recovered recovermanager(device* dev, tntvolumemanager& m, uint32_t rmask,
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
  r.faileddirs = p.skipcounts[2];
  r.failedpaths = ctx->faileddirs;
  return r;
}

// Recovers every item of the classes in `rmask` of the volume on `dev` into the folder `dest`
// (ending in '/'), with the destination check off (the image is a file). With rebuild, from the
// tree rebuilt from the volume's MFT records instead of its directory indexes.
inline recovered recovervolume(device* dev, std::unique_ptr<tntfs_volume> vol, uint32_t rmask,
                               const std::string& dest, bool rebuild = false) {
  if (!dev || !vol) return {};
  drvdata dd;
  auto m = std::make_unique<tntpnlvolumemanager>(std::move(vol), &dd);
  m->InsRoots(false);
  if (rebuild) {
    m->setloadingenabled(false);
    m->ClearDirsTree(false, false);
    if (!m->OnProcessingTree(true)) return {};
    const bool scanned = _ntfs_maketree_scan(m->mktree, mktree_host{}, 0);
    m->OnProcessingTree(false);
    if (!scanned) return {};
    _ntfs_maketree_finish(m->mktree);
  }
  return recovermanager(dev, *m, rmask, dest);
}

}  // namespace vorn::test
