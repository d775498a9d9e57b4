// The table of module constructors.
#include "scan/devscan_modreg.h"

#include "scan/devscan.h"
#include "scan/devscanmod.h"

namespace vorn {

namespace {
// Keeps one process-wide table indexed by module kind: registration fills it, and module creation
// and log-section recognition read it without a lock.
devscan_moduletype g_types[kScanModulesMax];
}

bool devscan_registermodule(int32_t kind, devscan_modulector create,
                            devscan_sectiontest issection) {
  if (kind < 0 || kind >= kScanModulesMax) return false;
  // Replaces both entries together, so a second registration of a kind discards the first.
  g_types[kind] = {create, issection};
  return true;
}

devscan_moduletype devscan_moduletypeof(int32_t kind) {
  if (kind < 0 || kind >= kScanModulesMax) return {};
  return g_types[kind];
}

tdevscan_module* devscan_createmodule(devscan_info* ctx, int32_t kind) {
  if (!ctx || kind < 0 || kind >= kScanModulesMax) return nullptr;
  // Comes before the limit check, so an existing module is still found when the context is full.
  if (tdevscan_module* m = devscan_getmodule(ctx, kind)) return m;
  if (ctx->module_count >= kScanModulesMax || !g_types[kind].create) return nullptr;
  tdevscan_module* m = g_types[kind].create(ctx);
  // A constructor that made a module of another kind is not trusted with this one.
  return m && m->kind == kind ? m : devscan_getmodule(ctx, kind);
}

int32_t devscan_sectionkind(const char* line) {
  if (!line) return -1;
  // The lowest kind wins: if tests 2 and 5 both accept the line, the answer is 2.
  for (int32_t k = 0; k < kScanModulesMax; k++)
    if (g_types[k].issection && g_types[k].issection(line)) return k;
  return -1;
}

}  // namespace vorn
