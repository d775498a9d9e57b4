// The scan services the volume layer asks through its `volscan` interface: the application
// answers each question from the subsystem that holds the answer (the device scan, the raw
// signature search), which all lie above the volume layer.
#include "devices/device.h"
#include "scan/clustyps_calc.h"
#include "scan/devscan.h"
#include "scan/devscan_req.h"
#include "scan/devscan_sort.h"
#include "scan/devscanmod.h"
#include "shell/vornmain_start.h"
#include "uwforms/twindows_calls.h"
#include "volumes/volscan.h"

namespace vorn {

namespace {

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
  void devscan_post(device* dev, uint32_t modules, int32_t mode, int64_t start, int64_t end,
                    const char16_t* text, int32_t command) override {
    vorn::devscan_post(dev, modules, uint32_t(mode), start, end, text, command);
  }
};

appscan theappscan;

}  // namespace

void scanservices_install(bool install) {
  volscan_install(install ? &theappscan : nullptr);
  devscan_setposthook(install ? AfxPostCommand : nullptr);
  if (install) devscan_sort_install();
}

}  // namespace vorn
