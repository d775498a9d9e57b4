// The device scan's dialogs as the application uses them: the scan window and what the
// application reads of the scan context after it, the file dialog that picks a scan log, the
// offer to save unsaved scan results, a volume's label recorded by a scan, and a RAID layout a
// scan calculated.
//
// The scan engine is not built yet: until it installs its services, the scan window answers "no
// scan" (no context), no log is picked, nothing is ever unsaved, no scan recorded a label and no
// RAID layout was calculated. Tests install fakes.
#pragma once

#include <cstdint>

#include "scan/devscan.h"

namespace vorn {

class TUIObjectCtrl;
struct device;
struct raidparams;
struct volpartinfo;
class tdevscan_module;

// The found volume chosen in the scan window, as the context holds it.
struct devscan_choice {
  int32_t modindex = -1;  // the chosen module's index in the context's module list
  int32_t volindex = -1;  // the chosen found volume of that module (-1: the module itself)
  int32_t modcount = 0;   // modules in the context
  int32_t kind = -1;      // the chosen module's kind: its bit number in the module mask
  int32_t fsystem = 0;    // the file-system kind of its found volumes (0: none)
  int32_t volcount = 0;   // found volumes of that module
  int64_t volstart = -1;  // the chosen found volume's start in bytes
  tdevscan_module* module = nullptr;
};

class devscan_services {
 public:
  virtual ~devscan_services() = default;
  // The scan window: the context when the user chose a found volume or asked to reopen.
  virtual devscan_info* devscan_dlg(TUIObjectCtrl* owner, device* dev, uint32_t mask,
                                    int64_t startsector, int64_t endsector, uint32_t flags,
                                    bool novolume, const char16_t* logpath);
  // "Load Scan Log": true when a file was chosen (path: room for 255 characters).
  virtual bool devscan_getloadpath(TUIObjectCtrl* owner, char16_t* path);
  virtual bool devscan_autosavelogdlg(TUIObjectCtrl* owner, devscan_info* ctx, bool flag);
  // The label a scan module recorded for the volume described (buffer of 255 characters);
  // its length, 0 when none.
  virtual int32_t devscan_getvolumelabelex(device* dev, const volpartinfo& desc,
                                           char16_t* buffer);
  // The RAID configuration chosen in the context as RAID parameters; false when none.
  virtual bool raid_devscan_getraidparams(TUIObjectCtrl* owner, devscan_info* ctx,
                                          raidparams& out);
  // ---- Fields of the context the application reads ----
  virtual bool reopenrequested(devscan_info* ctx);
  virtual void clearreopen(devscan_info* ctx);
  virtual bool raiddialogrequested(devscan_info* ctx);
  virtual bool choice(devscan_info* ctx, devscan_choice& out);
};

// The installed services, or the default ("no scan").
devscan_services& devscanservices();
devscan_services* devscanservices_install(devscan_services* services);

// ---- The services by their own names ----
devscan_info* devscan_dlg(TUIObjectCtrl* owner, device* dev, uint32_t mask, int64_t startsector,
                          int64_t endsector, uint32_t flags, bool novolume,
                          const char16_t* logpath);
bool devscan_getloadpath(TUIObjectCtrl* owner, char16_t* path);
// Offers to save unsaved scan results of ctx; false when the user cancels.
bool devscan_autosavelogdlg(TUIObjectCtrl* owner, devscan_info* ctx, bool flag);
int32_t devscan_getvolumelabelex(device* dev, const volpartinfo& desc, char16_t* buffer);
bool raid_devscan_getraidparams(TUIObjectCtrl* owner, devscan_info* ctx, raidparams& out);

}  // namespace vorn
