// The scan services the volume layer asks through its `volscan` interface: the application
// answers each question from the subsystem that holds the answer (the device scan, the raw
// signature search), which all lie above the volume layer.
#include <vector>

#include "devices/device.h"
#include "scan/clustyps_calc.h"
#include "rawsearch/rawscan.h"
#include "rawsearch/rawscanmod.h"
#include "scan/devscan.h"
#include "scan/devscan_req.h"
#include "scan/devscanmod.h"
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
    // The default extension, else the title; end-marker types without one have none.
    if (!r.defext.empty()) out.ext = r.defext.c_str();
    else if (!r.eoftype && !r.title.empty()) out.ext = r.title.c_str();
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
};

appscan theappscan;

}  // namespace

void scanservices_install(bool install) {
  volscan_install(install ? &theappscan : nullptr);
  rawscan_registermodule(install);
  rawscan_setexpertfn(install ? +[] { return master != 0; } : nullptr);
  devscan_setposthook(install ? AfxPostCommand : nullptr);
}

}  // namespace vorn
