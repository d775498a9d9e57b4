// The "Search for Special Sector" dialog and the editor's special-sector search.
#include "sectortools/sectorkind_ui.h"

#include <algorithm>

#include "devices/device.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "editor/diskobj.h"
#include "editor/partview.h"
#include "editor/recview.h"
#include "partitions/partviewpos.h"
#include "sectortools/sectorkind.h"
#include "sectortools/strsearch.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"

namespace vorn {
namespace {

// Asks which kinds of sector to look for and in which direction, runs the search on a worker
// thread, and opens the hit in the editor. A new search and a repeated one both settle the
// viewer's unapplied changes first, then meet in runsearch, which turns the viewer's position into
// a start sector and sends the hit as an open command. The choices live in the globals
// editorsearchmask and editorsearchback, so a repeat needs no dialog. A mask without kinds ends
// either path before the search.
constexpr int32_t kWidth = 44, kHeight = 27, kInset = 2;
constexpr uint16_t kStrDirection = 1543, kStrOk = 1304, kStrCancel = 1305, kStrHelp = 1299;
constexpr const char16_t* kTitle = u"Search for Special Sector";
// The entries stand in the order of the kSpec bits, because the list's value is used directly as
// the search mask: "MFT Record" is entry 8 and so bit 8. The NULs separate the entries, hence the
// explicit count where the list is built.
constexpr const char16_t* kKindNames =
    u"Boot Signature\0Partition Table\0NTFS Boot Sector\0FAT Boot Sector\0ExFAT Boot Sector\0"
    u"ExtFS Superblock\0HFS Volume Header\0ReFS Volume Header\0MFT Record\0INDX Record\0"
    u"FAT16 Table\0FAT32 Table\0FAT Directory\0exFAT Directory\0ExtFS Grp Descriptors\0"
    u"ExtFS Dir Entries\0Different Sector";
constexpr const char16_t* kNotFound = u"Sector not found.";
constexpr int32_t kHelpCommand = 30;
constexpr int32_t kSearchWait = 300;

struct specjob {
  device* dev;
  uint32_t mask;
  int64_t start;
  bool backward;
  PPopStatusRec progress = nullptr;
  specsecresult result;
};

// The outcome travels in job->result, not in the return value. The progress record is optional
// here and is tested before use.
int32_t searchSpecSector_threadfunc(intptr_t arg) {
  auto* job = reinterpret_cast<specjob*>(arg);
  if (job->progress) setpopstatusrequest(job->progress, TextArg());
  job->result = searchSpecSector_dev(job->dev, job->mask, job->start, job->backward, job->progress);
  return 1;
}

// The viewer's device after its unapplied changes are settled; null when the user kept them.
device* settleddevice(TUIObjectCtrl* owner, TSpecViewer* viewer) {
  if (!viewer || !viewer->dd.dev) return nullptr;
  viewer->FlushTempBuffers(owner);
  return dev_nocacheoperation_request(owner, viewer->dd.dev, false) ? viewer->dd.dev : nullptr;
}

void runsearch(TUIObjectCtrl* owner, TSpecViewer* viewer, device* dev) {
  const int64_t pos = std::max<int64_t>(viewer_devposition(viewer), 0);
  // Rounds down to the sector holding the position: byte 1300 with 512-byte sectors gives sector
  // 2. A sector size of 0 starts at sector 0 instead of dividing by it.
  const int64_t start = dev->sectorsize ? pos / int64_t(dev->sectorsize) : 0;
  specsecfound found;
  if (!searchSpecSectorfunc(owner, dev, editorsearchmask & kSpecKindsMask, start,
                            editorsearchback != 0, found))
    return;
  part_editorpos rec;
  rec.dev = dev;
  rec.rangestart = 0;
  rec.secofs = 0;
  // Limited while still unsigned, so that a huge count can't turn negative in the cast.
  rec.rangelen = int64_t(std::min<uint64_t>(dev->geometry.lbasize, INT64_MAX));
  rec.sector = found.sector;
  rec.viewtype = found.view;
  // The command carries the address of a local, which is valid only until this function returns.
  AfxSendCommand(kCmdOpenSectors, reinterpret_cast<intptr_t>(&rec));
}

}  // namespace

TSpecSecDialogRunner specsecdialogrunner = ExecuteDialog;

TSpecSectorDlg::TSpecSectorDlg() : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg(kTitle), 0) {
  const int32_t right = kWidth - kInset;
  // This box grows with kSpecKinds, but the direction box and kHeight are fixed, so further kinds
  // need those moved too.
  kinds = NewCluster(TRect{kInset, 1, right, 1 + kSpecKinds}, kClusterCheck,
                     TListStr::text(kKindNames), kSpecKinds);
  direction = NewCluster(TRect{kInset, 19, right, 22}, 0, TListStr::id(kStrDirection), 2);
  const int32_t by = kHeight - 3;
  NewButton(TRect{kInset, by, kInset + 12, by + 2}, TextArg::id(kStrOk), cmOK, TButtonCtrl::kDefault);
  NewButton(TRect{kInset + 14, by, kInset + 26, by + 2}, TextArg::id(kStrCancel), cmCancel, 0);
  NewButton(TRect{right - 12, by, right, by + 2}, TextArg::id(kStrHelp), uint16_t(kHelpCommand), 0);
  MakeResizable();
}

void TSpecSectorDlg::OnInitDialog(void* record) {
  TDialog::OnInitDialog(nullptr);
  data = static_cast<specsecsettings*>(record);
  if (!data) return;
  kinds->setlvalue(data->mask & kSpecKindsMask);
  direction->setlvalue(data->backward ? 1 : 0);
  SetFocusItem(kinds);
}

bool TSpecSectorDlg::Valid(int32_t command) {
  if (command != cmOK || !data) return true;
  // Written on OK alone, so a cancelled dialog leaves the caller's record as it was.
  data->mask = kinds->getlvalue() & kSpecKindsMask;
  data->backward = direction->getlvalue() == 1 ? 1 : 0;
  return true;
}

bool searchSpecSectorfunc(TUIObjectCtrl* owner, device* dev, uint32_t mask, int64_t start,
                          bool backward, specsecfound& found) {
  found = {};
  if (!dev) return false;
  // The job lives on this stack frame and the worker writes into it, so the call below has to last
  // until the worker is done.
  specjob job{dev, mask, start, backward, nullptr, {}};
  CallViaThreadLockingDevice(dev, searchSpecSector_threadfunc, reinterpret_cast<intptr_t>(&job),
                             kSearchWait, TPopStatusVar::of(job.progress), kCallAttachProgress);
  if (!job.result.found) {
    if (!job.result.stopped) _MessageBox(owner, TextArg(kNotFound), TMsgArg(), 0);
    return false;
  }
  found.sector = job.result.sector;
  found.view = job.result.view;
  return true;
}

void dosearchspecsec(TUIObjectCtrl* owner, TSpecViewer* viewer) {
  device* dev = settleddevice(owner, viewer);
  if (!dev) return;
  specsecsettings s{editorsearchmask & kSpecKindsMask, editorsearchback};
  {
    // The inner scope destroys the dialog before the search starts.
    TSpecSectorDlg dialog;
    if (specsecdialogrunner(owner, &dialog, &s) != cmOK) return;
  }
  // An OK with nothing ticked is stored too, and "Search Again" then does nothing for special
  // sectors.
  editorsearchmask = s.mask;
  editorsearchback = s.backward;
  if (editorsearchmask == 0) return;
  runsearch(owner, viewer, dev);
}

void dosearchspecnext(TUIObjectCtrl* owner, TSpecViewer* viewer) {
  if ((editorsearchmask & kSpecKindsMask) == 0) return;
  device* dev = settleddevice(owner, viewer);
  if (dev) runsearch(owner, viewer, dev);
}

}  // namespace vorn
