// The Copy Sectors command: the record from the caller's context, the dialog loop, the last
// question, the destination made ready (unapplied changes settled, nothing of it in use, opened
// for writing exclusively), the copy on a worker and the report.
#include <memory>
#include <string>

#include "devices/devapply.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devmod.h"
#include "devices/devmount.h"
#include "devices/devraidinfo.h"
#include "devices/devtitle.h"
#include "foundation/_utf8.h"
#include "foundation/argblock.h"
#include "foundation/driverex_progress.h"
#include "foundation/driverex_wait.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "sectortools/devprocs_copy.h"
#include "sectortools/devprocs_dlg_ui.h"
#include "sectortools/devprocs_ini.h"
#include "sectortools/devprocs_objects.h"
#include "sectortools/devprocs_record.h"
#include "sectortools/devprocs_split.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_msgbox.h"

namespace vorn {
namespace {

constexpr uint16_t kStrTitle = 1484, kStrWriteBytes = 2780, kStrWriteSource = 2781,
                   kStrWriteFile = 2782, kStrToFileCont = 2783, kStrToFile = 2784,
                   kStrToDestCont = 2785, kStrToDest = 2786, kStrConfirm = 1507,
                   kStrCouldNotCreate = 1651, kStrCouldNotWrite = 1652, kStrCouldNotOpen = 1654,
                   kStrAction = 3260, kStrChooseAction = 3262, kStrSourceSize = 2797,
                   kStrRead = 2791, kStrReadErrors = 2792, kStrSkipped = 2793,
                   kStrWriteErrors = 2794, kStrLeft = 2796;
constexpr uint32_t kFlagsFileDest = 0x303, kFlagsDeviceDest = 0x311, kFlagsPath = 0x3002;
constexpr uint32_t kRequestLayout = 0x800000;
constexpr int32_t kYes = 6;
constexpr int32_t kShowDelay = 300;
constexpr int32_t kNameLineMax = 1023;

// The settings the dialog was left with last, for the next opening in this run.
std::string g_lastsettings;

void pathmessage(TUIEventTarget* owner, uint16_t text, const char16_t* path) {
  _MessageBox(owner, TextArg::id(text), TMsgArg(path), kFlagsPath);
}

// The first question: which part of which source is written.
bool firstquestion(const devcopyparams& rec, char16_t* out, int size) {
  // Whole means the range starts at byte 0 and is as long as the source; any other range counts as
  // a part, and the byte numbers may then be shown.
  const bool whole = rec.srcofs == 0 && rec.srcsize == rec.srcextent;
  FmtArgs a;
  // The second number is the last byte itself, not the one after it: offset 512 with size 1024
  // gives 512 and 1535.
  a.I(rec.srcofs).I(rec.srcofs + rec.srcsize - 1);
  if (rec.srcobj) {
    if (whole) CStrLCopy(out, loadstrW(kStrWriteSource), size - 1);
    else DlgFormatStrW(out, TextArg::id(kStrWriteBytes), &a, size - 1);
  } else if (rec.srcdev) {
    CStrLCopy(out, loadstrW(kStrWriteSource), size - 1);
  } else if (rec.srcfilename) {
    int n = CStrLCopy(out, loadstrW(kStrWriteFile), size - 1);
    // The range is appended at n, the length already copied, so the room left shrinks by the same
    // n.
    if (!whole) FormatStrW(out + n, u"\nBytes %~I~- %~I", &a, size - 1 - n);
  } else {
    // Without a source there is nothing to ask, and CopySectors goes back to the dialog.
    return false;
  }
  return true;
}

// Nothing of the destination may be in use by the system (mounted, held, backing a loop).
bool destinationfree(TUIEventTarget* owner, const devcopyparams& rec) {
  std::string refusal;
  bool ok = true;
  if (rec.dstdev) {
    ok = dev_lockextent_ex(rec.dstdev, rec.srcsize, rec.dstofs, refusal);
  } else if (rec.dstfilename) {
    // The first call only measures, the second converts, and its result trims the string to what
    // was written.
    std::string path(size_t(wc_to_utf8(rec.dstfilename, nullptr, -1, 0)) + 1, '\0');
    path.resize(size_t(wc_to_utf8(rec.dstfilename, path.data(), -1, int(path.size()))));
    ok = !devmount_inuse(path.c_str(), refusal);
  }
  if (!ok) dev_lockrefused_msg(dynamic_cast<TUIObjectCtrl*>(owner), refusal);
  return ok;
}

// The report; ss divides the first column (1: bytes in both).
void report(TUIEventTarget* owner, const devcopyparams& rec, int64_t ss) {
  const int64_t values[6] = {rec.srcsize,    rec.bytesread,     rec.bytesreaderr,
                             rec.bytesskipped, rec.byteswriteerr,
                             copy_left(rec.srcsize, rec.bytesread, rec.bytesreaderr)};
  static constexpr uint16_t labels[6] = {kStrSourceSize, kStrRead, kStrReadErrors, kStrSkipped,
                                         kStrWriteErrors, kStrLeft};
  TInputField f[6];
  // Two values for each of the six fields, matching the 16 bytes of datasize and the two numbers
  // in the format: the count in units of ss, then the bytes.
  alignas(8) int64_t record[12];
  for (int i = 0; i < 6; ++i) {
    f[i].label = TextArg::id(labels[i]);
    f[i].format = TInputFormat(u"%~I (%IV)");
    f[i].length = 40;
    f[i].datasize = 16;
    f[i].fieldflags = 2;
    // Rounded down, so 1000 bytes at ss 512 show as 1; the exact figure stands beside it.
    record[2 * i] = copy_floordiv(values[i], ss);
    record[2 * i + 1] = values[i];
  }
  // Skipped bytes count as errors here too; one nonzero count is enough to switch the box flag
  // from 4 to 1.
  const bool errors = rec.bytesreaderr != 0 || rec.bytesskipped != 0 || rec.byteswriteerr != 0;
  _InputBoxArrEx(owner, 0, TextArg::id(kStrTitle), (errors ? 1u : 4u) | kBoxOk | kBoxMsgLayout, f,
                 6, record);
}

}  // namespace

// An agreed request alone is not enough: the device must also be without modifications afterwards,
// or the caller does not go on to write.
bool devprocs_settlechanges(TUIEventTarget* owner, device* dev) {
  auto* parent = dynamic_cast<TUIObjectCtrl*>(owner);
  return dev_nocacheoperation_request(parent, dev, true) && !devmod_modified(dev);
}

// A plain device is opened through its own parameters, a RAID through each member in turn. The
// first failure is reported and ends the loop, leaving the members before it as they were opened.
bool devprocs_openforwrite(TUIEventTarget* owner, device* dev) {
  auto open = [&](devinitparams& p) {
    // Members not open yet are opened for writing when the write reaches them.
    if (p.isnull || !p.path8[0] || p.handle() < 0) return true;
    if (devinit_openforwrite(p) == 0) return true;
    pathmessage(owner, kStrCouldNotOpen, p.path);
    return false;
  };
  if (!dev_israid(dev)) return open(dev->params.init);
  for (raidmember& m : dev->params.raid.members)
    if (!open(m.params)) return false;
  return true;
}

// Builds the box row by row and returns its result, which CopySectors compares with kYes. n counts
// the rows in use: 2 for one name, 4 for two, and one more for the confirming check box when size
// is not 0. The data handed over has to match those rows in order.
int32_t DevCopyRequest(TUIEventTarget* owner, const char16_t* question1, uint16_t question2,
                       const char16_t* srcname, const char16_t* dstname, uint32_t flags,
                       int64_t size) {
  TInputField f[5];
  f[0].label = TextArg(question1);
  f[1].label = kLabelNewRow;
  f[1].valueline = -2;
  f[1].length = kNameLineMax;
  int32_t n = 2;
  // Without a second question (a fill names one side only) its two rows are left out.
  if (question2 != 0 || dstname) {
    f[2].label = TextArg::id(question2);
    f[3].label = kLabelNewRow;
    f[3].valueline = -2;
    f[3].length = kNameLineMax;
    n = 4;
  }
  char16_t confirm[128] = {};
  if (size != 0) {
    FmtArgs a;
    a.I(size);
    DlgFormatStrW(confirm, TextArg::id(kStrConfirm), &a, int(std::size(confirm)) - 1);
    f[n].label = kLabelNewRow;
    f[n].type = ifOptions;
    f[n].datasize = 4;
    f[n].fieldflags = 1;
    f[n].items = TListStr::text(confirm);
    f[n].count = 1;
    flags |= kBoxEnableGroup;
    ++n;
  }
  struct {
    const char16_t* src;
    const char16_t* dst;
    uint32_t check;
  } record{srcname, dstname, 0};
  // The record follows the fields: without the destination row the check box comes second.
  struct {
    const char16_t* src;
    uint32_t check;
  } single{srcname, 0};
  // Label rows f[0] and f[2] have no entry in the data. A fill with a size has n = 3 and needs a
  // pointer followed directly by the check value, which is single; n = 4 or 5 has the second
  // pointer in between, which is record.
  void* data = n == 2 || n == 3 ? static_cast<void*>(&single) : static_cast<void*>(&record);
  return _InputBoxArrEx(owner, 0, TextArg::id(kStrTitle), flags | kRequestLayout, f, n, data);
}

// Writes the RAID's description to its descpath. A null device, one that is no RAID or an empty
// path returns false silently; a failed create or write shows the path first.
bool storeraidconf(TUIEventTarget* owner, device* dev) {
  if (!dev || !dev_israid(dev) || dev->params.raid.descpath.empty()) return false;
  raidparams& r = dev->params.raid;
  const std::u16string path = r.descpath;
  const int32_t fd = CreateFileExW(path.c_str());
  if (fd < 0) {
    pathmessage(owner, kStrCouldNotCreate, path.c_str());
    return false;
  }
  const uint32_t written = raid_storeinfo(r, nullptr, fd, "[RAID]", nullptr, 0, false, false);
  // Closed before the result is looked at, so the handle is released on both outcomes.
  CloseHandle(fd);
  if (written == 0) {
    pathmessage(owner, kStrCouldNotWrite, path.c_str());
    return false;
  }
  return true;
}

// Runs the command from dialog to report. The result tells whether the dialog was accepted at
// least once, not whether a copy ran: accepting, declining the question and then cancelling still
// returns true.
bool CopySectors(TUIEventTarget* owner, drvdata* editobj, const raidparams* curraid,
                 const char* startuppath, int64_t size, int64_t start, device* curdev,
                 int64_t selsize, int64_t selstart) {
  auto owned = std::make_unique<devcopyparams>();
  devcopyparams& rec = *owned;
  // Falls back to 1 without a device or with a sector size of 0, so the divisions below stay
  // valid.
  const int64_t ss = curdev && curdev->sectorsize ? curdev->sectorsize : 1;
  if (curdev) rec.cursector = copy_floordiv(start, ss);
  rec.editobj = editobj;
  rec.selstart = selstart;
  rec.selsize = selsize;
  rec.curdev = curdev;
  rec.curraid = curraid;
  rec.startuppath = startuppath;
  // A range of more than one byte is taken as given, as is everything without a device. Otherwise
  // the source becomes the whole sector around start: start 1000 with 512-byte sectors gives
  // cursector 1, offset 512 and size 512.
  if (size > 1 || !curdev) {
    rec.srcofs = start;
    rec.srcsize = size;
    rec.callerrange = 1;
  } else {
    rec.srcofs = rec.cursector * ss;
    rec.srcsize = ss;
  }
  rec.srcsectors = rec.dstsectors = rec.dstpositionable = 1;
  rec.continueenabled = rec.continuesectors = 1;
  devinit_cleariosets(rec.copyiosets);
  // Opened without a range of the caller's own, the dialog shows the last copy's settings.
  if (!rec.callerrange && !startuppath && !g_lastsettings.empty()) rec.lastsettings = &g_lastsettings;

  bool accepted = false, ran = false, sectors = false;
  devextents locks;
  // Every continue below returns to the dialog with the same record, so the choices made so far
  // are still in it. The loop is left only when the dialog is not confirmed or after the copy was
  // started.
  for (;;) {
    // The engine starts its statistics from these fields, so counts left from an earlier round
    // would be added to the new ones.
    rec.bytesread = rec.bytesreaderr = rec.bytesskipped = rec.byteswriteerr = 0;
    CopySec_ClearCopyLog(rec);
    // Done before the dialog opens again, while rec.dstdev is still the device the locks were
    // taken for.
    dev_unlockextents(rec.dstdev, locks, false);
    {
      TCopySectorsDlg dialog;
      if (copydialogrunner(owner, &dialog, &rec) != cmOK) break;
    }
    accepted = true;
    // A device or object cannot grow, so the copy is cut at its end: extent 10000, offset 9000 and
    // size 4096 leave 1000 bytes. This comes before the question, which therefore shows the size
    // really copied.
    if (!rec.dstfilename && rec.dstofs + rec.srcsize > rec.dstextent)
      rec.srcsize = rec.dstextent - rec.dstofs;
    int64_t first, count;
    // For the source the result only chooses the unit of the report; for the destination, further
    // down, a false result sends the user back to the dialog.
    sectors = CopyDataObjectToSectors(rec, true, true, first, count);
    devcopyrange_clear(rec.ranges);
    char16_t question[512];
    if (!firstquestion(rec, question, int(std::size(question)))) continue;
    if (!rec.dstfilename && !CopyDataObjectToSectors(rec, false, true, first, count)) continue;
    if (!destinationfree(owner, rec)) continue;
    const bool file = rec.dstfilename != nullptr;
    const bool cont = copy_iscontinuation(rec);
    const uint16_t second = file ? (cont ? kStrToFileCont : kStrToFile)
                                 : (cont ? kStrToDestCont : kStrToDest);
    // A file destination passes size 0, which leaves out the confirming check box.
    if (DevCopyRequest(owner, question, second, rec.srcname, rec.dstname,
                       file ? kFlagsFileDest : kFlagsDeviceDest, file ? 0 : rec.srcsize) != kYes)
      continue;
    // Both the description and the parts must exist before the device is opened for writing below.
    if (rec.dstdev && rec.storedesc) {
      // A split image: its description, then its parts at their sizes.
      if (!storeraidconf(owner, rec.dstdev)) continue;
      std::u16string failed;
      if (!split_createparts(rec.dstdev->params.raid, failed)) {
        pathmessage(owner, kStrCouldNotCreate, failed.c_str());
        continue;
      }
    }
    if (rec.dstdev) {
      // Settled before the locks are taken and the device is reopened, so that a refusal here has
      // nothing to undo.
      if (!devprocs_settlechanges(owner, rec.dstdev)) continue;
      dev_preparelockextents(locks);
      if (!dev_lvi_addextent(locks, rec.dstdev, rec.srcsize, rec.dstofs) ||
          !dev_lvi_lockextents(locks, false)) {
        dev_lockrefused_msg(dynamic_cast<TUIObjectCtrl*>(owner), locks.refusal);
        // Also needed after a failed lock, since part of the extents may have been added or locked
        // already.
        dev_unlockextents(rec.dstdev, locks, false);
        continue;
      }
      // Opened only once the range is locked; a failure gives the locks back before the dialog
      // returns.
      if (!devprocs_openforwrite(owner, rec.dstdev)) {
        dev_unlockextents(rec.dstdev, locks, false);
        continue;
      }
    } else if (rec.dstfile < 0) {
      rec.dstfile = ExtOpenFileExW(rec.dstfilename, kAccessWrite, kOpenAlways, 0);
      if (rec.dstfile < 0) {
        pathmessage(owner, kStrCouldNotCreate, rec.dstfilename);
        continue;
      }
    } else if (rec.dstofs + rec.srcsize < rec.dstextent) {
      // The file was already open and reaches past the end of the copy, so its tail is cut off:
      // offset 0, size 1000 and extent 5000 leave 1000 bytes. A file that ends at or before that
      // point is left alone.
      TruncateFileEx(rec.dstfile, rec.dstofs + rec.srcsize);
    }
    PPopStatusRec progress = _PopStatusInitialize(TextArg::id(kStrTitle), nullptr);
    // The worker finds the progress window through the record, both to show its position and to
    // poll for a stop.
    rec.progress = progress;
    if (rec.srcdev || rec.dstdev)
      popstatus_cancelenableex(progress, nullptr, 0, TextArg::id(kStrChooseAction),
                               TextArg::id(kStrAction));
    else
      setpopstatusrequest(progress, TextArg());
    // The worker gets a bare pointer to the record, which must therefore stay alive and untouched
    // until the call is over.
    _CallViaThread(CopySectors_ThreadRoutine, reinterpret_cast<intptr_t>(&rec), kShowDelay,
                   TPopStatusVar::of(progress));
    PopStatusClear(progress);
    // Reset at once, so that no later use of the record reaches the window just cleared.
    rec.progress = nullptr;
    dev_unlockextents(rec.dstdev, locks, false);
    ran = true;
    break;
  }
  // The first column counts sectors when the source was whole sectors of its device.
  const int64_t reportss =
      sectors && rec.srcdev && rec.srcdev->sectorsize > 1 ? rec.srcdev->sectorsize : 1;
  // Remembered even when the dialog was cancelled, as long as a source device or file is set. It
  // has to precede the clearing of the record below.
  if (rec.srcdev || rec.srcfilename) {
    // This may point to g_lastsettings, which the next line replaces.
    rec.lastsettings = nullptr;
    g_lastsettings = devcopyini_remember(rec);
  }
  ClearWriteobjdlgdata(rec);
  devinit_cleariosets(rec.copyiosets);
  // Shown whenever the worker was started, even if it stopped early; the counts then tell how far
  // it came.
  if (ran) report(owner, rec, reportss);
  return accepted;
}

// An empty string makes the next CopySectors leave rec.lastsettings unset, so the dialog opens
// without earlier settings.
void CopySectors_forgetsettings() { g_lastsettings.clear(); }

}  // namespace vorn
