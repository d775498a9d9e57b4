// The NTFS module's answers to the volume layer: candidates of the module (or of the device's own
// NTFS search), where their MFT and its mirror lie, and the module's fragments with a selection
// for the volume being reconstructed.
#include "ntfssearch/ntfsscan_services.h"

#include <algorithm>

#include "devices/device.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsmkreq.h"
#include "ntfs/ntfsopen.h"
#include "ntfs/tntvolman.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfsscan_frags.h"
#include "ntfssearch/nttools.h"
#include "scan/devscan.h"
#include "scan/devscan_req.h"
#include "scan/fsblkarr.h"
#include "volumes/volscan.h"
#include "volumes/voltree.h"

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
  // The scan's fragments for the opened volume as the FS-fragments view shows them for its
  // volume start: the array of the view (marks set up by the categories asked, the module's
  // default ones when none), the classes of the marked and of all rows, the rows' fragments.
  void getdeffsblocks(tntvolumemanager* m, tdevscan_module* module, fsblocksrec& rec,
                      uint32_t classes, uint32_t& wanted, uint32_t& offered) override {
    rec.clear();
    rec.arr.reset();
    rec.module = module;
    wanted = offered = 0;
    auto* mod = dynamic_cast<tntfsscan_module*>(module);
    tntfs_volume* v = m ? m->vol() : nullptr;
    if (!mod || !mod->info || !mod->statistics || !v || v->clustersize == 0) return;
    const int32_t start =
        ntfsscan_getvstartindx(*mod, v->volstart, v->clustersize, v->mftrecsize);
    fsblkrequest rq;
    const int64_t values[4] = {0, 0, start, 0};
    mod->onclustypdlg(-1, values, rq);
    rq.catmask = mftruns_tofsblockcorrflags(classes);
    auto arr = std::make_shared<fsblkarr>();
    uint32_t present = 0;
    clustyps_getfsblks(*arr, rq, 0, &present, true, 0);
    arr->volume = v;
    arr->hastitle = 1;
    m->GetDirName(kDirFsRoot, arr->title, kFsTitleMax);
    offered = mftruns_fromfsblockcorrflags(present);
    wanted = mftruns_fromfsblockcorrflags(arr->filter.marked) & (offered | kFcSmall);
    for (int32_t r = 0; r < arr->rowcount(); r++) rec.blocks.push_back(clustyps_fsblkgetindx(*arr, r));
    rec.selmask = arr->filter.marked;
    rec.arr = std::move(arr);
  }
  // The view's marks become the fragments' selection, and its settings the list's.
  bool mftruns_applyfsblockselection(mftsecruns& list, tdevscan_module* module,
                                     const fsblocksrec& rec) override {
    auto* mod = dynamic_cast<tntfsscan_module*>(module);
    if (!rec.arr || !mod || !mod->statistics || rec.arr->stats != mod->statistics.get())
      return false;
    const fsblkfilter& f = rec.arr->filter;
    ntfs_fsviewsettings v;
    v.sortcol = f.sortcol;
    v.descending = f.descending;
    v.checkmask = f.marked;
    v.filter = f.enabled;
    v.minlen = f.minlen;
    v.maxlen = f.maxlen;
    v.ofsfrom = int64_t(std::min<uint64_t>(f.minpos, INT64_MAX));
    v.ofsto = int64_t(std::min<uint64_t>(f.maxpos, INT64_MAX));
    v.numfrom = f.lownum;
    v.numto = f.highnum;
    v.clusfilter = f.clustersize;
    return vorn::mftruns_applyfsblockselection(list, *mod->statistics, &v);
  }
  void mftruns_tofsblockselection(const mftsecruns& list, fsblocksrec& rec) override {
    auto* mod = dynamic_cast<tntfsscan_module*>(rec.module);
    if (!rec.arr || !mod || !mod->statistics || rec.arr->stats != mod->statistics.get()) return;
    vorn::mftruns_tofsblockselection(list, *mod->statistics);
  }
  int32_t volfsblocksdlg(TUIObjectCtrl* owner, fsblocksrec& rec) override {
    return rec.arr ? vscan().devscan_volfsblocksdlgex(owner, rec) : 0;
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
