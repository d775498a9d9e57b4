// The scan services the volume layer asks through its `volscan` interface: the application
// answers each question from the subsystem that holds the answer (the device scan, the raw
// signature search), which all lie above the volume layer.
#include <algorithm>
#include <memory>
#include <vector>

#include "devices/device.h"
#include "fat/fatsearch_ui.h"
#include "scan/clustyps_calc.h"
#include "rawsearch/rawscan.h"
#include "rawsearch/rawscanmod.h"
#include "rawsearch/rawsigndlg_ui.h"
#include "partitions/partview_ui.h"
#include "scan/devscan.h"
#include "scan/devscan_dlg_ui.h"
#include "scan/devscan_log.h"
#include "scan/devscan_log_ui.h"
#include "scan/devscan_loop.h"
#include "scan/devscan_req.h"
#include "scan/devscan_req_ui.h"
#include "scan/devscan_sort.h"
#include "scan/devscanfrag.h"
#include "scan/devscanmod.h"
#include "scan/fsblkarr.h"
#include "scan/devscpar.h"
#include "devices/devraiddlg_ui.h"
#include "scan/fsfragsdlg_ui.h"
#include "scan/raidscan_dlg_ui.h"
#include "scan/raidscan_module.h"
#include "scan/scanarea_ui.h"
#include "shell/vornmain_start.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/uwcfg.h"
#include "volumes/volscan.h"

namespace vorn {

namespace {

devscan_info* ctxof(device* dev) { return dev ? dev->devscan.get() : nullptr; }
rawinfo* rawof(device* dev) { return devscan_raw(ctxof(dev)); }

class appscan : public volscan {
 public:
  bool hasscancontext(device* dev) override { return dev && dev->devscan; }
  tdevscan_module* dev_getscanmodule(device* dev, int32_t kind) override {
    return vorn::dev_getscanmodule(dev, kind);
  }
  bool devscan_area(device* dev, int64_t& start, int64_t& end) override {
    const devscan_info* ctx = dev ? dev->devscan.get() : nullptr;
    start = ctx ? ctx->rangestartbyte : 0;
    end = ctx ? ctx->rangeendbyte : 0;
    return ctx != nullptr;
  }
  bool devscan_rangecompleted(device* dev, uint32_t modules, int64_t start,
                              int64_t end) override {
    return dev && vorn::devscan_rangecompleted(dev->devscan.get(), modules, start, end);
  }
  bool devscan_rangescanning(device* dev, uint32_t modules, int64_t start, int64_t end) override {
    return dev && vorn::devscan_rangescanning(dev->devscan.get(), modules, false, start, end);
  }
  int32_t devscan_rangescannedperc(device* dev, uint32_t modules, int64_t start,
                                   int64_t end) override {
    return dev && dev->devscan
               ? vorn::devscan_rangescannedperc(dev->devscan.get(), modules, start, end)
               : 0;
  }
  // The volume-start candidate of any module with that cluster size, module parameter and start.
  int32_t devscan_getclustypstartindx(device* dev, int64_t clustersize, int64_t modparam,
                                      int64_t volstart) override {
    devscan_info* ctx = dev ? dev->devscan.get() : nullptr;
    if (!ctx || clustersize <= 0 || clustersize > UINT32_MAX || modparam < 0 ||
        modparam > UINT32_MAX)
      return -1;
    CriticalSectionLock guard(ctx->lock);
    for (int32_t k = 0; k < ctx->module_count; k++) {
      const tdevscan_module* m = ctx->modules[k];
      if (!m || !m->stats) continue;
      const int32_t i = vorn::devscan_getclustypstartindx(*m->stats, volstart,
                                                          uint32_t(clustersize), uint32_t(modparam));
      if (i >= 0) return i;
    }
    return -1;
  }
  // ---- Raw results: the raw table of the device's scan context ----
  int64_t rawfilecount(device* dev) override {
    const devscan_info* ctx = ctxof(dev);
    return ctx ? ctx->fidsfound.load() : 0;
  }
  bool rawresultspresent(device* dev) override { return rawfilecount(dev) > 0; }
  std::vector<int32_t> rawdisplayorder(device* dev) override {
    const rawinfo* ri = rawof(dev);
    return ri ? ri->setts.sorted : std::vector<int32_t>{};
  }
  bool rawtype(device* dev, int32_t type, rawtypeinfo& out) override {
    const rawinfo* ri = rawof(dev);
    if (!ri || !rawtype_valid(type) || type >= ri->typesnum) return false;
    const ofstyp& r = ri->rec(type);
    out = rawtypeinfo{};
    out.files = r.fids.data();  // the list itself: no copy
    out.count = r.fidsnum();
    out.groupheader = r.isgroup;
    out.continuation = uint8_t(r.eoftype && !r.defext.empty());
    out.hassizerule = r.hdrsize;
    out.name = r.title.c_str();
    out.title = r.title.c_str();
    // The default extension, else the title when it is one; end-marker types without a default
    // extension have none. A title such as "mp3-B" is no extension: the name takes its head.
    if (!r.defext.empty()) out.ext = r.defext.c_str();
    else if (!r.eoftype && !r.title.empty() && ofstyp_fileext(r).size() == r.title.size())
      out.ext = r.title.c_str();
    out.link = r.eoftyp;
    out.bias = r.signofs;
    return true;
  }
  int32_t clustyps_getiext(device* dev, const char16_t* name, int32_t length, bool wide) override {
    return vorn::clustyps_getiext(ctxof(dev), name, length, wide);
  }
  int32_t ofstyp_at(device* dev, int32_t extindex, int64_t position) override {
    return vorn::ofstyp_at(ctxof(dev), extindex, position);
  }
  // The extension of the raw type found at the position: nameless files of a volume take it.
  int ofstyp_deffileext(device* dev, int64_t position, char16_t* ext, int max) override {
    if (!ext || max < 0) return 0;
    const std::u16string_view e = vorn::ofstyp_deffileext(ctxof(dev), position);
    const int n = int(std::min<size_t>(e.size(), size_t(max)));
    std::copy_n(e.data(), n, ext);
    ext[n] = 0;
    return n;
  }
  int64_t ofstyp_getfsize(device* dev, int32_t type, int32_t index, int64_t limit,
                          int32_t& status, int64_t* prevend) override {
    return vorn::ofstyp_getfsize(ctxof(dev), type, index, limit, status, prevend);
  }
  bool ofstyps_isftypdisabled(device* dev, int32_t type) override {
    const rawinfo* ri = rawof(dev);
    return !ri || vorn::ofstyps_isftypdisabled(ri->setts, type);
  }
  bool ofstyp_zip_toskip(device* dev, int32_t index, int32_t status, int64_t limit) override {
    rawinfo* ri = rawof(dev);
    if (!ri) return false;
    // The cursors follow one pass over the ZIP files in order; an earlier index starts anew.
    if (index <= ri->zipcursorat) ri->zipcursors.fill(0);
    ri->zipcursorat = index;
    return vorn::ofstyp_zip_toskip(ctxof(dev), index, status, ri->zipcursors.data(), limit);
  }
  int rawscan_getextlisttext(device* dev, int32_t type, char16_t* dst, int max) override {
    const rawinfo* ri = rawof(dev);
    if (!ri || !rawtype_valid(type) || type >= ri->typesnum) {
      if (dst && max >= 0) dst[0] = 0;
      return 0;
    }
    return vorn::rawscan_getextlisttext(ri->rec(type), dst, max);
  }

  void devscan_post(device* dev, uint32_t modules, int32_t mode, int64_t start, int64_t end,
                    const char16_t* text, int32_t command) override {
    vorn::devscan_post(dev, modules, uint32_t(mode), start, end, text, command);
  }

  // ---- Found file-system blocks: the module's FS-fragments array ----
  // The module fills its request for the volume start the record names.
  void onclustypdlg(tdevscan_module* module, fsblocksrequest& request) override {
    request.scan.reset();
    if (!module || !module->ctx) return;
    const int32_t start = devscan_getclustypstartindx(module->ctx->dev, request.param1,
                                                      request.param2, request.volstart);
    auto rq = std::make_shared<fsblkrequest>();
    const int64_t values[4] = {0, 0, start, 0};
    module->onclustypdlg(-1, values, *rq);
    rq->module = module;
    if (!rq->statistics) rq->statistics = module->stats;
    if (request.title) rq->title = request.title;
    request.scan = std::move(rq);
  }
  // The rows of the request's categories (the block mask, else the module's); a record shown
  // before keeps its marks.
  void clustyps_getfsblks(device*, fsblocksrec& record, const fsblocksrequest& request) override {
    record.clear();
    record.arr.reset();
    if (!request.scan || !request.scan->statistics) return;
    fsblkrequest rq = *request.scan;
    if (request.blockmask) rq.catmask = request.blockmask;
    auto arr = std::make_shared<fsblkarr>();
    vorn::clustyps_getfsblks(*arr, rq, 0, nullptr, !request.option, 0);
    arr->hastitle = request.title ? 1 : arr->hastitle;
    record.arr = std::move(arr);
    fillblocks(record);
  }
  // Rows are the record's indexes: the row itself when it names a block.
  int64_t clustyps_fsblkindx(const fsblocksrec& record, int32_t index, bool& selected) override {
    selected = false;
    if (!record.arr) return volscan::clustyps_fsblkindx(record, index, selected);
    return vorn::clustyps_fsblkindx(*record.arr, index, nullptr, nullptr, &selected) >= 0 ? index
                                                                                         : -1;
  }
  int clustypview_gettext(const fsblocksrec& record, int32_t index, uint32_t, char16_t* out,
                          int max) override {
    if (!record.arr) return volscan::clustypview_gettext(record, index, 0, out, max);
    return vorn::clustypview_gettext(*record.arr, index, 0, out, max);
  }
  // 1 the position, 12 the size in bytes, 13 the cluster size: the module's, else the record's.
  int64_t clustyp_getvalue(tdevscan_module* module, const fsblocksrec& record, int32_t index,
                           int32_t value) override {
    if (!record.arr || !record.arr->stats) return 0;
    const fsblkarr& a = *record.arr;
    const int64_t b = vorn::clustyps_fsblkgetindx(a, index);
    if (b < 0) return 0;
    const fsview_row& r = a.stats->views[size_t(b)];
    tdevscan_module* m = module ? module : a.module;
    const int64_t v = m ? m->clustyp_getvalue(fsblk_view(a), int32_t(b), value) : 0;
    if (v != 0 || value == 1) return value == 1 && !m ? r.position : v;
    if (value == 12) {
      const __int128 size = (__int128)std::max(r.length, 0) * r.unit;
      return size > INT64_MAX ? INT64_MAX : int64_t(size);
    }
    return value == 13 ? int64_t(r.clustersize) : 0;
  }
  bool devscan_volfsblocksdlg(TWindow* parent, fsblocksrec& record) override {
    return devscan_volfsblocksdlgex(parent, record) == cmOK;
  }
  int32_t devscan_volfsblocksdlgex(TUIObjectCtrl* parent, fsblocksrec& record) override {
    if (!record.arr) return 0;
    const int32_t r = vorn::devscan_volfsblocksdlg(dynamic_cast<TWindow*>(parent), *record.arr);
    if (r == cmOK) fillblocks(record);
    return r;
  }

 private:
  static void fillblocks(fsblocksrec& record) {
    record.blocks.clear();
    const fsblkarr& a = *record.arr;
    for (int32_t r = 0; r < a.rowcount(); r++)
      record.blocks.push_back(vorn::clustyps_fsblkgetindx(a, r));
    record.selmask = a.filter.marked;
  }
};

appscan theappscan;

}  // namespace

void scanservices_install(bool install) {
  volscan_install(install ? &theappscan : nullptr);
  rawscan_registermodule(install);
  raidscan_registermodule(install);
  raiddlg_setcalcdialog(install ? raidscan_newparamsdlg : nullptr);
  rawscan_setexpertfn(install ? +[] { return master != 0; } : nullptr);
  devscan_setposthook(install ? AfxPostCommand : nullptr);
  devscan_services_install(install);
  if (!install) {
    devscan_hooks() = devscan_prephooks{};
    devscan_loop_hooks() = devscan_loophooks{};
    scanarea_setpartpicker(nullptr);
    fat_scanarea_install(nullptr);
    selectscanareadlg_old_clear();
    return;
  }
  scanarea_setpartpicker([](TUIObjectCtrl* owner, device* dev, int64_t& start, int64_t& size,
                            uint8_t& fskind) {
    return partview_partrange(owner, dev, start, size, &fskind);
  });
  devscan_sort_install();
  devscan_log_install();
  devscan_prephooks& h = devscan_hooks();
  h.areadlg = devscan_areadlg;
  h.loaddlg = devscanlog_loaddlg;
  h.restartquery = [](TUIObjectCtrl* owner, uint32_t& choices) {
    return devscan_restartquery(owner, choices);
  };
  // The signature settings: the raw module's record, edited in the signatures dialog.
  h.rawparamsof = [](devscan_info* ctx) -> devscan_modparams* { return rawscan_paramsof(ctx); };
  h.signaturesdlg = [](TUIObjectCtrl* owner, devscan_modparams* params, uint8_t& restart,
                       uint8_t& clear) {
    auto* p = dynamic_cast<rawscan_params*>(params);
    if (!p) return false;
    uint32_t flags = (restart ? kRestartNew : 0) | (clear ? kRestartClear : 0);
    if (!rawscan_filesigndlg(owner, nullptr, *p, &flags)) return false;
    restart = (flags & kRestartNew) ? 1 : 0;
    clear = (flags & kRestartClear) ? 1 : 0;
    return true;
  };
  // The RAID calculation's parameters: asked for when a set gets its first ones, edited from the
  // scan area dialog with the restart question.
  h.raidnewparams = [](TUIObjectCtrl* owner, device* dev) {
    return dev && dev_israid(dev) && raidscan_newparamsdlg(owner, dev->params.raid);
  };
  h.raidparamsdlg = [](TUIObjectCtrl* owner, device* dev, devscan_modparams*& holder,
                       uint8_t& restart, uint8_t& clear) {
    uint32_t flags = (restart ? kRestartNew : 0) | (clear ? kRestartClear : 0);
    if (!raidscan_paramsdlg(owner, dev, holder, flags)) return false;
    restart = (flags & kRestartNew) ? 1 : 0;
    clear = (flags & kRestartClear) ? 1 : 0;
    return true;
  };
  // FAT Search asks for its range with the older searches' range-only dialog.
  fat_scanarea_install([](TUIObjectCtrl* owner, device* dev, int64_t& first, int64_t& last,
                          bool rangeexists, const fat_scanarea_loader& loader, bool& loaded) {
    scanarea_loadcallback load;
    if (loader) load = [&loader, dev](TUIObjectCtrl* o) { return loader(o, dev); };
    uint8_t got = 0;
    const bool ok = selectscanareadlg_old(owner, load, dev, first, last, got, rangeexists);
    loaded = got != 0;
    return ok;
  });
}

}  // namespace vorn
