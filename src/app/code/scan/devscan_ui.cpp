// The scan services while no scan engine is installed: no scan window, no log, nothing unsaved,
// no calculated RAID layout; the label of a found volume comes from the scan modules.
#include "scan/devscan_ui.h"

#include "scan/devscan_sort.h"

namespace vorn {

namespace {
constexpr int32_t kVolumeLabelMax = 255;  // characters the shell's label buffer holds
devscan_services g_default;
// Holds a bare pointer and does not own it: an installed object must stay alive until another one,
// or null, takes its place. Null selects g_default.
devscan_services* g_installed = nullptr;
}  // namespace

devscan_info* devscan_services::devscan_dlg(TUIObjectCtrl*, device*, uint32_t, int64_t, int64_t,
                                            uint32_t, bool, const char16_t*) {
  return nullptr;
}
// path is left untouched, so a caller may read it only after true.
bool devscan_services::devscan_getloadpath(TUIObjectCtrl*, char16_t*) { return false; }
// Answers true because false would report that the user cancelled.
bool devscan_services::devscan_autosavelogdlg(TUIObjectCtrl*, devscan_info*, bool) {
  return true;
}
// The signature carries no buffer length, so the limit is fixed here and the caller must provide
// room for that many characters.
int32_t devscan_services::devscan_getvolumelabelex(device* dev, const volpartinfo& desc,
                                                   char16_t* buffer) {
  return devscan_modulelabel(dev, desc, buffer, kVolumeLabelMax);
}
bool devscan_services::raid_devscan_getraidparams(TUIObjectCtrl*, devscan_info*, raidparams&) {
  return false;
}
bool devscan_services::reopenrequested(devscan_info*) { return false; }
void devscan_services::clearreopen(devscan_info*) {}
bool devscan_services::raiddialogrequested(devscan_info*) { return false; }
// Leaves out as the caller set it; a fresh devscan_choice keeps its -1 indexes.
bool devscan_services::choice(devscan_info*, devscan_choice&) { return false; }

// Looked up on each call, so an install takes effect with the next call, while a reference
// obtained earlier still names the old object.
devscan_services& devscanservices() { return g_installed ? *g_installed : g_default; }

// Returns null when the default was in use; passing the returned pointer back in restores the
// earlier state, which lets a test undo its fake.
devscan_services* devscanservices_install(devscan_services* services) {
  devscan_services* previous = g_installed;
  g_installed = services;
  return previous;
}

devscan_info* devscan_dlg(TUIObjectCtrl* owner, device* dev, uint32_t mask, int64_t startsector,
                          int64_t endsector, uint32_t flags, bool novolume,
                          const char16_t* logpath) {
  return devscanservices().devscan_dlg(owner, dev, mask, startsector, endsector, flags, novolume,
                                       logpath);
}
bool devscan_getloadpath(TUIObjectCtrl* owner, char16_t* path) {
  return devscanservices().devscan_getloadpath(owner, path);
}
bool devscan_autosavelogdlg(TUIObjectCtrl* owner, devscan_info* ctx, bool flag) {
  return devscanservices().devscan_autosavelogdlg(owner, ctx, flag);
}
int32_t devscan_getvolumelabelex(device* dev, const volpartinfo& desc, char16_t* buffer) {
  return devscanservices().devscan_getvolumelabelex(dev, desc, buffer);
}
bool raid_devscan_getraidparams(TUIObjectCtrl* owner, devscan_info* ctx, raidparams& out) {
  return devscanservices().raid_devscan_getraidparams(owner, ctx, out);
}

}  // namespace vorn
