/*
 * Brings the application up, runs its message loop and takes it down again. vornmainproc answers a
 * help option first, then sets up the lower layers and hands them the dialogs and scan modules
 * they call back into. VORNInitialize next loads the strings and creates the application object
 * and the file-system drivers. ShutDown undoes the registrations; it can be reached from the
 * toolkit's terminate callback and from the end of vornmainproc, and the mainparams record serves
 * as its guard. The order matters at both ends: the record comes before its readers, and the
 * application object goes before the toolkit.
 */
#include "shell/vornmain_start.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devices/devmod_ui.h"
#include "devices/devioerr_dlg.h"
#include "devices/devioerr_ui.h"
#include "devices/devnotify.h"
#include "devices/devraid_ui.h"
#include "devices/devraiddlg_ui.h"
#include "devices/devraidinfo.h"
#include "devices/devraidselect.h"
#include "devices/diskdlg_ui.h"
#include "devices/diskserv.h"
#include "editor/edtemplates.h"
#include "editor/viewt.h"
#include "editor/viewhost_ui.h"
#include "fat/fatdrv.h"
#include "fat/fatopen_ui.h"
#include "fat/fatsearch_ui.h"
#include "foundation/_utf8.h"
#include "fat/fatscan.h"
#include "fat/exfatscan_module.h"
#include "fat/fatscan_module.h"
#include "foundation/codepages.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"
#include "ntfs/ntfsdrv.h"
#include "ntfs/ntfsopen_ui.h"
#include "ntfssearch/ntfsscan.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfsscan_services.h"
#include "ntfssearch/ntfssearch_ui.h"
#include "partitions/partman_ui.h"
#include "partitions/partview_ui.h"
#include "scan/devscan_req_ui.h"
#include "scan/fsreconstr_ui.h"
#include "scan/raidscan_module.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_except.h"
#include "shell/vornmain_iniwrite.h"
#include "shell/vornmain_keys.h"
#include "shell/vornmain_params.h"
#include "unixfs/extfsdrv_ui.h"
#include "unixfs/extfsscan.h"
#include "unixfs/fsscanframe.h"
#include "unixfs/hfsscan.h"
#include "unixfs/refsscan.h"
#include "unixfs/hfsdrv_ui.h"
#include "unixfs/refsdrv_ui.h"
#include "unixfs/unixfsdrv.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_progress.h"
#include "uwforms/twindows_queue.h"
#include "uwforms/vorndata_menu.h"
#include "uwforms/vorndata_paths.h"
#include "volumes/rcvparamsdlg_ui.h"
#include "volumes/recoui_ui.h"
#include "volumes/volserv_ui.h"

namespace vorn {

// The result of LoadStrings; it stays -1 when no language file is configured.
int32_t lnglangindex = -1;

namespace {

constexpr char16_t kAppTitle[] = u"VORN 3.6.0";
constexpr int kLngPathMax = 254;
constexpr uint16_t kStrUsage = 1667;
constexpr int kArgMax = 1023;

// Phases of the main thread's call-trace entry.
constexpr uint32_t kPhaseInit = 16, kPhaseLoop = 32, kPhaseDone = 48;

// Owns the object that mainapp points to, so mainapp has to be cleared before this is reset.
std::unique_ptr<DORIDOda> g_app;                    // the application object
// The fsdrivers table holds plain pointers to these objects. They stay valid while the vector
// grows, since only the owning pointers move.
std::vector<std::unique_ptr<tfsdrv>> g_drivers;     // owns the driver objects

void postDeviceNotify(int32_t command, intptr_t param) { AfxSendNotifyCommand(command, param); }

}  // namespace

// Loads the strings before the application object is created. The result is false only if that
// object couldn't be made; vornmainproc looks at mainapp instead of the result.
bool VORNInitialize() {
  UpdateCodeTables();
  srcstr_initialize();
  dlgsetloadstr(loadstrex);
  VNExceptionSetLanguageReady(true);
  if (mainparams && mainparams->lngfile[0]) {
    char16_t path[kLngPathMax + 1];
    int folder = Rel8ToFullPathW(mainparams->lngfile, path, kLngPathMax);
    lnglangindex = LoadStrings(path, folder, false);
  }

  g_app = DORIDOda::New(kAppTitle);
  mainapp = g_app.get();
  if (!mainapp) return false;

  // The table is emptied before its owners, so it never points to a freed driver.
  fsdrivers.fill(nullptr);
  g_drivers.clear();
  auto keep = [](std::unique_ptr<tfsdrv> d) {
    g_drivers.push_back(std::move(d));
    return g_drivers.back().get();
  };
  // Slots 0 and 1 share one FAT driver, which is kept, and so freed, once.
  fsdrivers[0] = fsdrivers[1] = keep(tfatdrv::Init());
  fsdrivers[2] = keep(tntfsdrv::Init());
  ntfs_ui_install();
  fsdrivers[3] = keep(texfatdrv::Init());
  fat_ui_install();
  fsdrivers[4] = keep(textfsdrv::Init());
  extfs_ui_install();
  fsdrivers[5] = keep(thfsdrv::Init());
  hfs_ui_install();
  fsdrivers[6] = keep(trefsdrv::Init());
  refs_ui_install();
  return true;
}

// Safe to call twice: the first call releases mainparams and a second one returns at the test. It
// also does nothing if the record was never created.
void ShutDown() {
  if (!mainparams) return;
  // Has to come before vorn_data_done, because the configuration file's path and its write
  // settings are kept in the record.
  ini_fileclose();
  dev_setselectdialogs(devselect_dialogs{});
  raiddlg_setpartcallback(nullptr);
  UNIT_RaidDlg_Clear();
  UNIT_DiskDlg_Clear();
  UNIT_PartView_Clear();
  UNIT_fattools_Clear();
  UNIT_nttools_Clear();
  // From here on a repeated call returns at once, and code run by the remaining steps must not use
  // mainparams.
  vorn_data_done();
  VNExceptionRemove();
  SetDevNotifyHook(nullptr);
  dev_setiodialoghost(TDevIoDialogHost{});
  dev_setmessagehook(nullptr);
  dev_clearscansections();
  rcvhost_ui_install(false);
  recoui_ui_install(false);
  volumes_ui_install(false);
  volman_setreconstrbar(nullptr);
  fsscan_setrecalcquestion(nullptr);
  ntfsscan_setrecalcquestion(nullptr);
  ntfssearch_ui_install(false);
  ntfsscan_services_install(false);
  exfatscan_setrecalcquestion(nullptr);
  extfsscan_unregister();
  refsscan_unregister();
  scanservices_install(false);
  editor_ui_install(false);
  gettemplate_hook = nullptr;
  editortemplates_free();
  DoneEvents();
  UNIT_DiskServ_Finalize();
}

void AfxOnTerminate(int32_t) { ShutDown(); }

// Looks for the help option at any position and prints the usage text. The exit code is set only
// when the result is true.
bool CommandLineAnswered(int& exitcode) {
  char16_t arg[kArgMax + 1];
  for (int i = 1, n = GetArgCount(); i < n; i++) {
    const std::u16string a = GetArgStrW(arg, i, kArgMax);
    if (a != u"--help" && a != u"-h") continue;
    std::u16string usage = loadstrW(kStrUsage);
    std::replace(usage.begin(), usage.end(), u'\r', u'\n');  // the table's line ends
    // A UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair four for its two
    // units. Ten units thus get 31 bytes, of which 30 are offered to the conversion.
    std::string text(usage.size() * 3 + 1, '\0');
    // A negative result counts as empty; cast to size_t it would ask for a huge string.
    text.resize(size_t(std::max(0, wc_to_utf8(usage.c_str(), text.data(), int(usage.size()),
                                              int(text.size()) - 1))));
    std::fputs((text + "\n").c_str(), stdout);
    exitcode = 0;
    return true;
  }
  return false;
}

int vornmainproc() {
  // Answered before anything is set up, so this return has nothing to release.
  if (int code = 0; CommandLineAnswered(code)) return code;
  // The record comes first: VORNInitialize reads the language file's name from it, and ShutDown
  // does nothing without it.
  vorn_data_init();
  DriverEx_Initialize();
  UNIT_DiskServ_Initialize();
  volprocs_initialize();
  if (!GUI_UpdateDefaults()) return 1;
  InitParams();
  InitEvents();
  AfxInstallProgressHost();
  SetDevNotifyHook(postDeviceNotify);
  devioerr_installdialog();
  // Older scan logs begin with the section of the NTFS or FAT search.
  dev_registerscansection(ntfsscan_isloadsection);
  dev_registerscansection(fatscan_isloadsection);
  // The device scan's NTFS, FAT and exFAT modules.
  ntfsscan_registermodule();
  ntfsscan_services_install(true);
  ntfssearch_ui_install(true);
  fatscan_registermodule();
  exfatscan_registermodule();
  dev_installraidmessages();
  dev_installmodui();
  partman_installui();
  // The device layer reaches these dialogs through function pointers, which ShutDown replaces with
  // an empty record.
  devselect_dialogs selection;
  selection.selectdevice = diskdlg_selectdevice;
  selection.constructraid = raiddlg_construct;
  selection.newcalcparams = raidscan_newcalcparams;
  dev_setselectdialogs(selection);
  raiddlg_setpartcallback(partview_partrange);
  volumes_ui_install();
  volman_setreconstrbar(fs_reconstr_request_handler);
  // The file-system scan modules, and the question of their recalculation commands.
  extfsscan_register();
  refsscan_register();
  hfsscan_register();
  ntfsscan_setrecalcquestion([](const tdevscan_module* module, uint32_t& flags) {
    return devscan_getrecalcflags(nullptr, module, flags);
  });
  fsscan_setrecalcquestion([](const tdevscan_module* module, uint32_t& flags) {
    return devscan_getrecalcflags(nullptr, module, flags);
  });
  exfatscan_setrecalcquestion([](const tdevscan_module* module, uint32_t& flags) {
    return devscan_getrecalcflags(nullptr, module, flags);
  });
  editor_ui_install();
  templates_installhook();
  rcvhost_ui_install();
  recoui_ui_install();
  scanservices_install(true);
  AfxStartApp(AfxOnTerminate);
  VNExceptionInstall();
  // Null until VORNInitialize succeeds; the test before the loop relies on it.
  mainapp = nullptr;

  tracefunc(1, 1, true);
  traceparams(kPhaseInit, 0);
  try {
    VORNInitialize();
  } catch (...) {
    // The exception is reported and the loop skipped, even if the object already existed. The
    // shutdown below still runs, and g_app frees that object.
    VNExceptionHandler();
    mainapp = nullptr;
  }
  traceparams(kPhaseLoop, 0);
  if (mainapp) AfxRunApp();
  traceparams(kPhaseDone, 0);
  // Covers the paths on which the terminate callback hasn't run; otherwise it returns at once.
  ShutDown();
  tracefunc(1, 1, false);

  // The frame goes before the toolkit application does, and the toolkit application before
  // main returns: the toolkit's own globals are gone by the time static destructors run.
  mainapp = nullptr;
  // With mainapp already null, code called by the destructor can't reach the half-destroyed object
  // through it.
  g_app.reset();
  UNIT_vorndata_clear();
  AfxEndApp();
  return 0;
}

}  // namespace vorn
