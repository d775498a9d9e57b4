// The Copy Sectors dialog's "&Menu": loading the copy log with its statistics, its exports, and
// the split-image destination ("Split...").
#include <unistd.h>

#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "devices/devsectsel_ui.h"
#include "foundation/argblock.h"
#include "foundation/driverex_progress.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "sectortools/devprocs_dlg_ui.h"
#include "sectortools/devprocs_export.h"
#include "sectortools/devprocs_log.h"
#include "sectortools/devprocs_objects.h"
#include "sectortools/devprocs_record.h"
#include "sectortools/devprocs_split.h"
#include "uwforms/cmenus.h"
#include "uwforms/inputs.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/vorndata_paths.h"

namespace vorn {
namespace {

constexpr uint16_t kStrLoad = 2741, kStrSave = 2742, kStrStats = 1492, kStrExportSorted = 1494,
                   kStrExportBad = 1463, kStrExportMap = 1513, kStrLogStatistics = 1491,
                   kStrSourceSel = 1511, kStrCompleted = 1514, kStrReadError = 1653,
                   kStrCouldNotOpen = 1654, kStrCouldNotCreate = 1651,
                   kStrLogFile = 2725, kStrSource = 1485, kStrSourceSize = 2797, kStrRead = 2791,
                   kStrReadErrors = 2792, kStrLeft = 2796, kStrInvalid = 1470,
                   kStrSplitTitle = 3281, kStrSplitAsk = 3282, kStrImageTitle = 1002,
                   kStrOverwriteParts = 2779, kStrNoLog = 1515;
constexpr uint32_t kFlagsPath = 0x3002, kFlagsError = 2,
                   kFlagsExportBox = 0x400C01, kFlagsDone = 0x400;
constexpr const char16_t* kImageFilter = kRawImageFilter;

// The shared image path of the application's image dialogs: the proposed base name of a split
// image when the destination has no file.
char16_t splitimagepath[256];

void pathmessage(TUIEventTarget* owner, uint16_t text, const char16_t* path) {
  _MessageBox(owner, TextArg::id(text), TMsgArg(path), kFlagsPath);
}

}  // namespace

// Each item carries only a command id, so the chosen action runs wherever the dialog handles that
// command. Without a menu button the position stays 0, 0.
void TCopySectorsDlg::IOMenu() {
  TMenuControl* menu = CreatePopupMenu();
  if (!menu) return;
  NewMenuItem(menu, TextArg::id(kStrLoad), cmCopyLoadParams);
  NewMenuItem(menu, TextArg::id(kStrSave), cmCopySaveParams);
  NewMenuItem(menu, TextArg::id(kStrStats), cmCopyLogStats);
  NewMenuItem(menu, TextArg::id(kStrExportSorted), cmCopyExportSorted);
  NewMenuItem(menu, TextArg::id(kStrExportBad), cmCopyExportBad);
  NewMenuItem(menu, TextArg::id(kStrExportMap), cmCopyExportMapfile);
  int32_t x = 0, y = 0;
  if (menubutton) PopupMenuPos(menubutton, x, y);
  ExecPopupMenu(this, x, y, 0, 0, menu);
}

// ---- Loading the log ----

bool CopySec_LoadLog(TUIEventTarget* owner, devcopyparams& rec, bool report) {
  // A filled range list counts as already loaded: the file is not read again and no statistics are
  // shown, whatever report says. The failure path below therefore has to leave the list empty.
  if (rec.ranges.count() > 0) return true;
  if (!rec.copylog[0]) {
    _MessageBox(owner, TextArg::id(kStrNoLog), TMsgArg(), kFlagsError);
    return false;
  }
  // The handle stays in the record after a successful or failed load. A later attempt skips the
  // opening and reuses it, and logopen is set only once the handle is known to be valid.
  if (!rec.logopen) {
    rec.loghandle = OpenFileExW(rec.copylog, kAccessReadWrite);
    if (rec.loghandle < 0) {
      pathmessage(owner, kStrCouldNotOpen, rec.copylog);
      return false;
    }
    rec.logopen = 1;
  }
  // A reused handle may stand anywhere in the file after an earlier attempt, so loading starts
  // from an empty list and the first byte.
  devcopyrange_clear(rec.ranges);
  ::lseek(rec.loghandle, 0, SEEK_SET);
  // An owner that is not a TWindow becomes null here, which means the out-of-bounds question is
  // not asked. A log that yields no range at all is handled like a failed load.
  if (devcopy_loadranges(dynamic_cast<TWindow*>(owner), true, rec) && rec.ranges.count() > 0) {
    if (report) CopySec_logreport(owner, rec);
    return true;
  }
  pathmessage(owner, kStrReadError, rec.copylog);
  // A load that broke off may have left some ranges behind. If they stayed, the count test at the
  // top would take them for a complete log on the next call.
  devcopyrange_clear(rec.ranges);
  rec.resume.lastreverse = rec.resume.lastdownward = 0;
  return false;
}

// Each row shows one amount twice, first in units of ss and then in bytes. With 512-byte sectors,
// a source of 1048576 bytes gives the pair 2048 and 1048576.
void CopySec_logreport(TUIEventTarget* owner, const devcopyparams& rec) {
  // Falling back to 1 keeps the division below valid without a usable device; both numbers of a
  // row are then the same byte count.
  const int64_t ss = rec.srcsectors && rec.srcdev && rec.srcdev->sectorsize >= 2
                         ? rec.srcdev->sectorsize : 1;
  const int64_t values[4] = {rec.srcsize, rec.ranges.copied, rec.ranges.errors,
                             copy_left(rec.srcsize, rec.ranges.copied, rec.ranges.errors)};
  static constexpr uint16_t labels[4] = {kStrSourceSize, kStrRead, kStrReadErrors, kStrLeft};
  TInputField f[5];
  alignas(8) int64_t record[8];
  f[0].type = ifStatic;
  f[0].text = TextArg::id(kStrLogStatistics);
  for (int i = 0; i < 4; ++i) {
    f[i + 1].label = TextArg::id(labels[i]);
    // The two numbers of a format take two neighbouring 64-bit slots of record, hence the data
    // size of 16. Row i uses slots 2i and 2i + 1, so four rows fill all eight; the static heading
    // in f[0] has no slot.
    f[i + 1].format = TInputFormat(u"%~I (%IV)");
    f[i + 1].length = 40;
    f[i + 1].datasize = 16;
    f[i + 1].fieldflags = 2;
    record[2 * i] = copy_floordiv(values[i], ss);
    record[2 * i + 1] = values[i];
  }
  _InputBoxArrEx(owner, 0, TextArg::id(kStrLogStatistics), 4 | kBoxOk | kBoxMsgLayout, f, 5,
                 record);
}

bool TCopySectorsDlg::LoadLog(bool report) {
  if (!rec) return false;
  if (!SrcValid()) {
    selectpage(0);
    return false;
  }
  if (CopySec_LoadLog(this, *rec, report)) {
    // Logged ranges are relative to the source offset, so the log name and the range inputs are
    // locked once the list is loaded. Changing them afterwards would detach the list from the
    // range it describes.
    lognameline->Enable(false);
    for (TInputInt* f : {startinput, endinput, countinput}) f->Enable(false);
    busy = true;
    return true;
  }
  // CopySec_LoadLog also returns false before reading anything, when no log is named or it cannot
  // be opened. Resetting the directions here covers those exits too.
  rec->resume.lastreverse = rec->resume.lastdownward = 0;
  logoptions->setlvalue(0);
  return false;
}

void TCopySectorsDlg::logreport() {
  if (!rec) return;
  if (!SrcValid()) {
    selectpage(0);
    return;
  }
  // The load is told not to report, because it would stay silent for a list that is already in
  // memory. Showing the box from here gives exactly one report in both cases.
  if (LoadLog(false)) CopySec_logreport(this, *rec);
}

// Source, title and log name are checked before the box opens. The box then supplies an already
// created output file, the log is loaded if needed, and the export is written from the record's
// ranges.
void TCopySectorsDlg::logexport(copyexport kind) {
  if (!rec) return;
  if (!SrcValid()) {
    selectpage(0);
    return;
  }
  char16_t title[512];
  if (!CopyDataSrcObjectGetTitle(*rec, title, int(std::size(title)) - 1)) {
    fail(kStrSourceSel, 0);
    return;
  }
  if (!rec->copylog[0]) {
    fail(kStrNoLog, 1);
    return;
  }
  const uint16_t what = kind == copyexport::mapfile    ? kStrExportMap
                        : kind == copyexport::sortedlog ? kStrExportSorted
                                                        : kStrExportBad;
  // The export is proposed beside its log (in the data folder when the log names no folder).
  std::u16string path(size_t(kInputPathMax + 1), u'\0');
  const std::u16string log = rec->copylog;
  const size_t slash = log.rfind(u'/');
  if (slash != std::u16string::npos) {
    // The cut keeps the slash: for "/logs/run.txt" it is found at index 5, and the first 6
    // characters, "/logs/", go before the default name.
    CStrLCopy(path.data(), (log.substr(0, slash + 1) + copyexport_defaultname(kind)).c_str(), 254);
  } else {
    std::string name;
    // The cast keeps one byte per character, so this branch relies on default names being plain
    // ASCII.
    for (const char16_t* s = copyexport_defaultname(kind); *s; ++s) name += char(*s);
    Rel8ToFullPathW(name.c_str(), path.data(), 254);
  }
  // A file that cannot be created or a log that cannot be loaded brings the box back with the path
  // last entered. Cancelling or a finished export attempt, successful or not, leaves the loop.
  for (;;) {
    TInputField f[5];
    f[0].type = ifStatic;
    f[0].text = TextArg::id(kStrSourceSel);
    f[1].label = TextArg::id(kStrSource);
    f[1].valueline = -2;
    f[2].label = TextArg::id(kStrLogFile);
    f[2].valueline = -2;
    f[3].type = ifStatic;
    f[3].text = TextArg::id(what);
    f[4].label = kLabelNewRow;
    f[4].type = ifSaveFile;
    f[4].length = 254;
    // The members must follow the order of the fields that carry data: source title, log name,
    // output path. The two static fields have no member, so adding or moving a field means
    // changing this struct as well.
    struct {
      const char16_t* title;
      const char16_t* log;
      char16_t* path;
    } record{title, rec->copylog, path.data()};
    if (_InputBoxArrEx(this, 0, TextArg::id(what), kFlagsExportBox, f, 5, &record) != cmOK) return;
    const int32_t fd = f[4].filehandle;
    if (fd < 0) {
      pathmessage(this, kStrCouldNotCreate, path.c_str());
      continue;
    }
    if (!LoadLog(true)) {
      // The next round of the box delivers a new handle, so this one has to be closed before going
      // back.
      CloseHandle(fd);
      continue;
    }
    PPopStatusRec progress = _PopStatusInitialize(TextArg::id(what), nullptr);
    const bool ok = CopySec_export(*rec, kind, fd, progress);
    CloseHandle(fd);
    PopStatusClear(progress);
    if (!ok) pathmessage(this, kStrCouldNotWrite, path.c_str());
    else _MessageBox(this, TextArg::id(kStrCompleted), TMsgArg(), kFlagsDone);
    return;
  }
}

// ---- Split images ----

void TCopySectorsDlg::dstSetSplittedImage() {
  if (!rec) return;
  // The sector size is the unit for the part size and the part count; without a source device 512
  // is assumed.
  const uint32_t ss = rec->srcdev ? rec->srcdev->sectorsize : 512;
  int64_t partsize = kSplitPartDefault;
  if (!request_toffset(this, kStrSplitTitle, kStrSplitAsk, 0, ss, 1, partsize, nullptr)) return;
  int64_t parts = 0;
  if (!split_partcount(rec->srcsize, ss, partsize, parts)) {
    _MessageBox(this, TextArg::id(kStrInvalid), TMsgArg(), kFlagsError);
    return;
  }
  std::u16string base;
  if (rec->dstfilename && rec->dstfilename[0]) {
    base = rec->dstfilename;
  } else {
    // The buffer outlives the dialog, so the name chosen here is proposed again the next time.
    if (!FileOpenDialogExecuteEx(this, splitimagepath, TListStr::text(kImageFilter), 1,
                                 TextArg::id(kStrImageTitle), fdSave,
                                 int(std::size(splitimagepath)) - 1))
      return;
    base = splitimagepath;
  }
  // Every part is overwritten: the user is asked once, with how many exist.
  const std::vector<std::u16string> names = split_partnames(base, parts);
  // The description file is written along with the parts and counts as one of them, which is why
  // the total below is the number of names plus one. With three parts, two of them present, and an
  // existing description, the question says 3 of 4.
  int32_t existing = FileExistW(split_descname(base).c_str()) ? 1 : 0;
  for (const std::u16string& n : names) existing += FileExistW(n.c_str()) ? 1 : 0;
  if (existing > 0) {
    FmtArgs a;
    a.l(existing).l(int32_t(names.size()) + 1);
    // Up to this point the record and the destination are unchanged, so any answer but yes can
    // simply return.
    if (_MessageBox(this, TextArg::id(kStrOverwriteParts), TMsgArg(a), 0x311) != cmYes) return;
  }
  raidparams r;
  if (!split_prepare(r, base, rec->srcsize, ss, partsize)) return;
  device* dev = open_device(nullptr, &r);
  if (!dev) {
    raid_doneparams(r);
    return;
  }
  raid_doneparams(r);
  // The parameters in r are released by now on either outcome of the opening; the description path
  // goes into the device's own copy, which the destination keeps using.
  dev->params.raid.descpath = split_descname(base);
  _UnsetCurr(false);
  SetDevice(false, true, dev);
  UpdateSeek(true);
  // Set last, once the split device has become the destination.
  rec->storedesc = 1;
}

}  // namespace vorn
