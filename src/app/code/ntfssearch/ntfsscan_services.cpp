// The NTFS module's answers to the volume layer: candidates of the module (or of the device's own
// NTFS search), where their MFT and its mirror lie, and the module's fragments with a selection
// for the volume being reconstructed.
#include "ntfssearch/ntfsscan_services.h"

#include "devices/device.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsmkreq.h"
#include "ntfs/ntfsopen.h"
#include "ntfs/tntvolman.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/nttools.h"
#include "scan/devscan.h"
#include "scan/devscan_req.h"

namespace vorn {

namespace {

// The search state a request is about: the module's, or the device's own search without one.
ntfs_scan_info* stateof(device* dev, tdevscan_module* module) {
  if (module) {
    auto* m = dynamic_cast<tntfsscan_module*>(module);
    return m ? m->info.get() : nullptr;
  }
  return dev ? dev->ntfsscan.get() : nullptr;
}

class searchservices : public ntfs_searchservices {
 public:
  bool hasscancontext(device* dev) override { return dev && dev->devscan; }
  bool rangecompleted(device* dev, uint32_t modules, int64_t start, int64_t end) override {
    return dev && dev->devscan && devscan_rangecompleted(dev->devscan.get(), modules, start, end);
  }
  int32_t candidatecount(device* dev, tdevscan_module* module) override {
    const ntfs_scan_info* s = stateof(dev, module);
    return s ? s->volumes.count() : 0;
  }
  bool candidate(device* dev, tdevscan_module* module, int32_t index,
                 ntfs_candidate& c) override {
    const ntfs_scan_info* s = stateof(dev, module);
    if (!s || index < 0 || index >= s->volumes.count()) return false;
    const volparams& v = s->volumes.vols[size_t(index)];
    c = ntfs_candidate{};
    c.mftrecsize = v.FILE;
    c.clustersize = v.CLUS;
    c.indxsize = v.INDX;
    c.volstart = v.start;
    c.size1 = std::max<int64_t>(v.size, 0);
    c.size2 = std::max<int64_t>(v.sizeall, 0);
    return true;
  }
  bool mftfragments(device* dev, tdevscan_module* module, const ntfs_candidate& c,
                    int64_t& mftpos, int64_t& mftend, int64_t& mirrpos) override {
    mftpos = mftend = mirrpos = -1;
    ntfs_scan_info* s = stateof(dev, module);
    if (!s || c.volstart < 0 || c.mftrecsize == 0 || c.clustersize == 0) return false;
    volparams P;
    P.FILE = c.mftrecsize;
    P.CLUS = c.clustersize;
    P.INDX = c.indxsize;
    P.start = c.volstart;
    P.coffs = int32_t(c.volstart % c.clustersize);
    int32_t best = 0, second = -1;
    const int32_t i = ntfs_volgetmftsecno(dev, P, s->mftruns, best, second, s->owner);
    if (i < 0 || i >= s->mftruns.count()) return false;
    const mftsecfrag& f = s->mftruns.runs[size_t(i)];
    if (f.file < 0 || f.FILE == 0) return false;
    mftpos = sat_add64(f.ofs, -sat_mul64(f.file, f.FILE));
    mftend = f.end();
    // The mirror where record 1 of that MFT puts it.
    if (f.mirrlcn >= 0 && f.mirrlcn < (int64_t(1) << 48))
      mirrpos = sat_add64(c.volstart, sat_mul64(f.mirrlcn, c.clustersize));
    return true;
  }
};

class fragservices_ : public ntfs_fragservices {
 public:
  mftsecruns* scanfrags(device* dev, tdevscan_module* module) override {
    ntfs_scan_info* s = stateof(dev, module);
    return s ? &s->mftruns : nullptr;
  }
  // The fragments of the opened volume by their categories, given as the found blocks (the
  // fragment indexes) the reconstruction then takes.
  void getdeffsblocks(tntvolumemanager* m, tdevscan_module* module, fsblocksrec& rec,
                      uint32_t classes, uint32_t& wanted, uint32_t& offered) override {
    rec.clear();
    wanted = offered = 0;
    mftsecruns* list = m ? scanfrags(m->dev, module) : nullptr;
    if (!list) return;
    ntfs_fragservices::ntfssync_disableselmftruns(m, *list, list->flags, false);
    rec.module = module;
    for (int32_t i = 0; i < list->count(); i++)
      if (list->runs[size_t(i)].selected) rec.blocks.push_back(i);
    rec.selmask = classes;
  }
  bool mftruns_applyfsblockselection(mftsecruns& list, tdevscan_module*,
                                     const fsblocksrec& rec) override {
    std::vector<uint8_t> want(list.runs.size(), 0);
    for (int64_t b : rec.blocks)
      if (b >= 0 && b < int64_t(want.size())) want[size_t(b)] = 1;
    bool changed = false;
    for (size_t i = 0; i < list.runs.size(); i++)
      if (list.runs[i].selected != want[i]) {
        list.runs[i].selected = want[i];
        changed = true;
      }
    return changed;
  }
  void mftruns_tofsblockselection(const mftsecruns& list, fsblocksrec& rec) override {
    rec.blocks.clear();
    for (int32_t i = 0; i < list.count(); i++)
      if (list.runs[size_t(i)].selected) rec.blocks.push_back(i);
  }
};

searchservices search;
fragservices_ frags;

}  // namespace

void ntfsscan_services_install(bool on) {
  ntfssearch_install(on ? &search : nullptr);
  fragservices_install(on ? &frags : nullptr);
}

}  // namespace vorn
