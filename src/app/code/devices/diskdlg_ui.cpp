// The device selection dialog: layout, the task and device lists, reading the focused device,
// images from the file dialog, the I/O parameters, and closing.
#include "devices/diskdlg_ui.h"

#include <algorithm>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devioparams_ui.h"
#include "devices/devsenum.h"
#include "devices/devtitle.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/inputs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/uwcfg.h"

namespace vorn {
namespace {

constexpr int32_t kWidth = 74, kHeight = 17, kTaskWidth = 24;
constexpr int32_t kListBottom = 12;  // the lists above, the description line below
constexpr uint16_t kStrDevices = 1019, kStrImages = 1020, kStrRaid = 1038, kStrCopy = 1484;
constexpr uint16_t kStrShowPartitions = 1034, kStrOk = 1304, kStrParameters = 1649,
                   kStrCancel = 1305, kStrHelp = 1299;
constexpr uint16_t kStrOpenImage = 3005, kStrOpenTitle = 1002, kStrNoDevices = 1003,
                   kStrNotAccessible = 1060;
constexpr uint16_t kHintTasks = 3731, kHintDevices = 3732, kHintOk = 3733;
constexpr const char16_t* kCaption = u"Select Disk / Task - VORN 3.6.0";
constexpr const char16_t* kImageFilter = kDeviceImageFilter;
// OpenFImage allocates one unit more than this and zero-fills the buffer, so the last path is
// ended even if the file dialog uses all 16384 units.
constexpr int32_t kImagePathsMax = 16384;  // units of the image file dialog's buffer
constexpr int32_t kTitleMax = 511, kDescriptionMax = 96;
constexpr int32_t kItemsMax = 2048;  // items of the device list
constexpr int32_t kIconDisk = 0, kIconOpenImage = 1, kIconDescription = 24;
constexpr uint32_t kFlagsInfo = 2, kFlagsError = 0x40002;

// Created by the first GetDeviceInitParams and reused by later runs, so what a run leaves in the
// members must be cleared in OnInitDialog.
std::unique_ptr<tdrivesdialog> g_instance;  // UI thread only
// FillList sets this around FocusItem so that a cmSelChanged arriving then does not read a device;
// FillList reads the focused one itself afterwards. Without it one device could be opened twice.
bool g_filling = false;  // the dialog moves the device list's focus itself

bool istask(int32_t service) { return service == kServiceRaid || service == kServiceCopy; }

}  // namespace

// The service and device that the next run starts from. EndModal stores both when a device is
// accepted; a device of -1 makes FillList take the default of the list.
int32_t drivesdlg_lastservice = kServiceNone;
int32_t drivesdlg_lastdevice = -1;
// Runs the dialog for GetDeviceInitParams through a variable, so another runner can stand in for
// ExecuteDialog. It has to return cmOK for a choice to be taken.
TDrivesDialogRunner drivesdialogrunner = ExecuteDialog;

// ---- The device list ----

tdriveslistvwr::tdriveslistvwr(TUIObjectCtrl* owner, const TRect& rect, tdrivesdialog* d)
    : TListViewer(owner, rect, 0, lvfGrid | lvfNoHeader | lvfNoHeaderClick), dialog(d) {}

void tdriveslistvwr::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  SetShellIcon();
  TRectF r;
  UIGetClientRect(r);
  LVColumn c;
  c.width = std::max(1, fpt2int(r.Width()));
  InsertColumn(c);
}

bool tdriveslistvwr::OnLButtonClick(int32_t item, bool onitem, bool control, bool shift) {
  // In the image list row 0 is the entry that opens the file dialog, and a click beside the rows
  // counts as a click on it. The command is posted, not handled here, so the click is finished
  // before a modal dialog starts.
  if (service == kServiceImages && (item == 0 || !onitem)) {
    dialog->PostCommandToSelf(tdrivesdialog::cmOpenImage, 0);
    return true;
  }
  return TListViewer::OnLButtonClick(item, onitem, control, shift);
}

bool tdriveslistvwr::OnLButtonDblClk(bool, bool, bool) {
  dialog->PostCommandToSelf(cmOK, 0);
  return true;
}

// The text comes from the first source that has it: the entry for opening an image (index -1), the
// title ondriveselect stored after reading the device, or the title by index. Only items is
// checked for the row, so titles must have the same size whenever rows are drawn.
int32_t tdriveslistvwr::GetSZText(int32_t row, int32_t, char16_t* buffer, int32_t length) {
  if (!buffer || length <= 0) return 0;
  buffer[0] = 0;
  if (row < 0 || size_t(row) >= dialog->items.size()) return 0;
  const int32_t index = dialog->items[size_t(row)];
  if (index == -1) return CStrLCopy(buffer, loadstrW(kStrOpenImage), length);
  if (const auto& t = dialog->titles[size_t(row)]) return CStrLCopy(buffer, t->c_str(), length);
  int32_t n = get_devtitle_ex(service, index, buffer, length);
  // A disk not read yet (or that cannot be opened) shows the size the system gives for it.
  if (service == kServiceDisks && n > 0 && n + 24 < length)
    if (const uint64_t bytes = devs_devicebytes(index)) {
      // The size is added only when 24 units or more would remain beyond it: with a length of 100,
      // a title of 75 units gets it and one of 76 does not. The limit passed to the format leaves
      // a unit for the closing zero.
      FmtArgs a;
      a.I(bytes);
      n += FormatStrW(buffer + n, u"~-\\$~%IV", &a, length - n - 1);
    }
  return n;
}

int32_t tdriveslistvwr::GetItemIcon(int32_t row) {
  if (row < 0 || size_t(row) >= dialog->items.size()) return kIconDisk;
  const int32_t index = dialog->items[size_t(row)];
  if (index == -1) return kIconOpenImage;
  if (service == kServiceImages && devserv_getdevimagetype(index)) return kIconDescription;
  return kIconDisk;
}

// ---- The task list ----

TDevServListBox::TDevServListBox(TUIObjectCtrl* owner, const TRect& rect)
    : TListBoxEx(owner, rect, TListStr(), 0, 0) {}

void TDevServListBox::OnParentEvent(TQueueEvent& event) {
  if (event.kind == evCommand && event.id == cmDialogShown) SetRange(count);
}

// A plain click on a task is reported to the dialog as cmItemClicked, which changes the service.
// Clicks beside the items or with Control or Shift keep the behaviour of the base class.
bool TDevServListBox::OnLButtonClick(int32_t item, bool onitem, bool control, bool shift) {
  if (!onitem || control || shift) return TListBoxEx::OnLButtonClick(item, onitem, control, shift);
  SendCommandToParent(cmItemClicked, item);
  return false;
}

void TDevServListBox::SetTasks(const char16_t* text, int32_t n) {
  SetList(TListStr::text(text), n, 0);
  // Sized from count, so this has to follow SetList.
  states.assign(size_t(count), 1);
}

// ---- The dialog ----

tdrivesdialog::tdrivesdialog() : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg(kCaption), 0) {
  // All four names are put in the text whatever the caller offers; taskcount, set in OnInitDialog,
  // limits how many SetTasks shows.
  tasktext = std::u16string(loadstrW(kStrDevices)) + u"\t" + loadstrW(kStrImages) + u"\t" + loadstrW(kStrRaid) +
             u"\t" + loadstrW(kStrCopy);
  auto tl = std::make_unique<TDevServListBox>(this, TRect{1, 1, kTaskWidth, kListBottom});
  tasklist = tl.get();
  // An inserted view belongs to the dialog, so the unique_ptr lets go of it. If insertion fails
  // the view is deleted here and the member becomes null, which is why the other methods test
  // tasklist and devlist before use.
  if (InsertView(tasklist)) (void)tl.release();
  else tasklist = nullptr;
  auto dl = std::make_unique<tdriveslistvwr>(this, TRect{kTaskWidth + 1, 1, kWidth - 1, kListBottom}, this);
  devlist = dl.get();
  if (InsertView(devlist)) (void)dl.release();
  else devlist = nullptr;
  descline = NewFormatInputEx(TRect{1, kListBottom, kWidth - 1, kListBottom + 1}, kTextPartSize,
                              kDescriptionMax, TInputFormat::text(), TInputInt::kReadOnly);
  // The check box at the bottom left, the buttons to its right, a row of margin below them.
  const int32_t y = kHeight - 3;
  showparts = NewCluster(TRect{1, y, 21, y + 2}, kClusterCheck, TListStr::id(kStrShowPartitions), 1);
  // Four steps of 13 end one column before the right edge: 74 - 1 - 52 + 1 = 22. The buttons start
  // at 22, 35, 48 and 61, the last ends at 73, and the check box ends at 21, just left of the
  // first.
  constexpr int32_t kButton = 12, kStep = 13, kFirst = kWidth - 1 - 4 * kStep + 1;
  okbutton = NewButton(TRect{kFirst, y, kFirst + kButton, y + 2}, TextArg::id(kStrOk), cmOK,
                       TButtonCtrl::kDefault);
  paramsbutton = NewButton(TRect{kFirst + kStep, y, kFirst + kStep + kButton, y + 2},
                           TextArg::id(kStrParameters), cmParameters, 0);
  NewButton(TRect{kFirst + 2 * kStep, y, kFirst + 2 * kStep + kButton, y + 2},
            TextArg::id(kStrCancel), cmCancel, 0);
  NewButton(TRect{kFirst + 3 * kStep, y, kFirst + 3 * kStep + kButton, y + 2},
            TextArg::id(kStrHelp), cmDialogHelp, 0);
  AddGrowingRect(TRect{kTaskWidth + 1, 1, kWidth - 1, kListBottom}, kFirst);
  MakeResizable();
}

tdrivesdialog::~tdrivesdialog() { releaseparams(); }

// The focused row, or -1 when there is none or when the list still names a row that items no
// longer has. Callers may index items and titles with any result that is not negative.
int32_t tdrivesdialog::focused() const {
  const int32_t f = devlist ? devlist->getlvalue() : -1;
  return f >= 0 && size_t(f) < items.size() ? f : -1;
}

// Closes the device only when it was read, but drops openstate in both cases, since a failed read
// may have left one. The flags are cleared at the end, so a second call closes nothing again.
void tdrivesdialog::releaseparams() {
  if (loaded) close_device_initparams(params);
  params.openstate.reset();
  loaded = attempted = false;
}

void tdrivesdialog::setdescription(const std::u16string& text) {
  description = text.substr(0, kDescriptionMax);
  if (descline) descline->SetUIText(description.c_str(), true);
}

// Clears what an earlier run left behind. The start then goes on in two posted steps: cmDlgReady
// sets up the task list, and cmFillList reads the devices. GetDeviceInitParams must have set task
// before this runs, as it decides how many tasks are shown.
void tdrivesdialog::OnInitDialog(void* record) {
  TDialog::OnInitDialog(nullptr);
  (void)record;
  const uint8_t t = task ? *task : 0;
  taskcount = 2 + ((t & kTaskRaid) ? 1 : 0) + ((t & kTaskCopy) ? 1 : 0);
  items.clear();
  titles.clear();
  if (devlist) devlist->SetRange(0);
  releaseparams();
  filedialogs = 0;
  refused = false;
  if (okbutton) SetButtonText(okbutton, TextArg::id(kStrOk));
  RestoreWindowPosition();
  PostCommandToSelf(cmDlgReady, 0);
}

void tdrivesdialog::OnDlgReady() {
  if (tasklist) tasklist->SetTasks(tasktext.c_str(), taskcount);
  if (showparts) {
    showparts->Enable(true);
    showparts->setlvalue(devcfg::showpartitions ? 1 : 0);
  }
  // The first run shows the disks: no task marked over an empty list reads as "no disks".
  onserviceselect(drivesdlg_lastservice == kServiceNone ? kServiceDisks : drivesdlg_lastservice,
                  false, true);
  if (tasklist) tasklist->Enable(true);
  if (paramsbutton) paramsbutton->Enable(true);
  PostCommandToSelf(cmFillList, 0);
}

// Shows a service and, with fill, also lists its devices. A position past the offered tasks falls
// back to 0, so a remembered service that this caller does not offer shows the first task instead.
// What is shown is worked out again from the position and can therefore differ from the service
// asked for.
void tdrivesdialog::onserviceselect(int32_t service, bool fill, bool focus) {
  int32_t pos = service == kServiceImages ? 1 : service;
  if (pos >= taskcount) pos = 0;
  if (focus && tasklist) tasklist->FocusItem(std::max(pos, 0), true);
  if (tasklist)
    for (int32_t i = 0; i < taskcount; ++i) tasklist->SetItemStateEx(i, i == pos ? 2u : 0u, 2);
  const int32_t shown = servicefromposition(pos);
  if (fill) {
    items.clear();
    titles.clear();
    if (devlist) devlist->SetRange(0);
  }
  if (devlist) devlist->service = shown;
  if (fill && istask(shown)) {
    // A task has no devices to choose from, so selecting it ends the dialog. The service stored in
    // devlist just before is how GetDeviceInitParams learns which task it was.
    EndModal(cmOK);
    return;
  }
  // Only fills in a first value; later changes are remembered by EndModal, and only when a device
  // is accepted.
  if (drivesdlg_lastservice == kServiceNone && !istask(shown)) drivesdlg_lastservice = shown;
  if (!fill) return;
  FillList(-1);
  // At most the entry for opening an image is listed, so the file dialog is opened at once, unless
  // it is already running.
  if (shown == kServiceImages && items.size() <= 1 && filedialogs == 0)
    PostCommandToSelf(cmOpenImage, 0);
}

// Rebuilds the list of the current service and reads the focused device. The old parameters are
// released first because their row may be gone. The row is that of select, else of the default,
// else 0: with items -1, 4, 7, select 7 gives row 2, and select 9 with default 4 gives row 1.
void tdrivesdialog::FillList(int32_t select) {
  if (!devlist || devlist->service == kServiceNone) return;
  const int32_t service = devlist->service;
  releaseparams();
  if (paramsbutton) paramsbutton->Enable(false);
  items.clear();
  titles.clear();
  devlist->SetRange(0);
  if (istask(service)) return;
  int32_t def = -1;
  get_devices(service, items, def);
  if (items.size() > size_t(kItemsMax)) items.resize(size_t(kItemsMax));
  // Empty titles, one for each item; a row keeps its plain title until ondriveselect reads the
  // disk.
  titles.resize(items.size());
  auto itemof = [&](int32_t index) -> int32_t {
    auto it = std::find(items.begin(), items.end(), index);
    return it == items.end() ? -1 : int32_t(it - items.begin());
  };
  // Here -1 means that no device is asked for, although it is also the index of the entry for
  // opening an image.
  int32_t item = select != -1 ? itemof(select) : -1;
  if (item < 0) item = itemof(def);
  if (item < 0) item = 0;
  if (items.empty()) {
    params.devindex = -1;
  } else {
    g_filling = true;
    devlist->SetRange(int32_t(items.size()));
    devlist->FocusItem(item, true);
    g_filling = false;
  }
  const int32_t f = focused();
  if (f < 0 || (service == kServiceImages && f == 0)) updatevalues();
  else ondriveselect(false, false, -1);
  if (items.empty() && service == kServiceDisks)
    _MessageBox(this, TextArg::id(kStrNoDevices), TMsgArg(), kFlagsInfo);
}

// Reads the focused device into params, replacing what was loaded. The parameters dialog comes
// here through devinit_ioparams_notifier with useargs set, to reread the device with another image
// type; keepsettings carries the I/O settings over that.
void tdrivesdialog::ondriveselect(bool useargs, bool keepsettings, int32_t imagetype) {
  const int32_t f = focused();
  if (f < 0) keepsettings = false;
  if (paramsbutton) paramsbutton->Enable(false);
  // Copied before releaseparams, because the read below fills params anew. With nothing loaded
  // there are no settings worth keeping, so keepsettings is dropped.
  iosets saved;
  if (keepsettings && loaded) saved = params.iosets;
  else keepsettings = false;
  releaseparams();
  if (f < 0 || items[size_t(f)] == -1) {
    params.devindex = -1;
    updatevalues();
    return;
  }
  const int32_t service = devlist->service;
  const int32_t reset = useargs && keepsettings ? int32_t(params.accessflags) : -1;
  // Lets Valid tell a device that could not be read, which gets a message, from one that was not
  // tried.
  attempted = true;
  loaded = _get_device_initparams(params, service, useargs ? imagetype : -1, reset, -1,
                                  items[size_t(f)]);
  if (loaded && keepsettings) params.iosets = saved;
  if (loaded && service == kServiceDisks) {
    char16_t t[kTitleMax + 1];
    get_devicetitle_enh(nullptr, &params, t, false, true, true, kTitleMax);
    // The title made from the read parameters replaces the plain one; GetSZText prefers it until
    // the list is filled again.
    titles[size_t(f)] = std::make_unique<std::u16string>(t);
    devlist->RedrawItem(f);
  }
  if (loaded && paramsbutton) paramsbutton->Enable(true);
  updatevalues();
}

// Brings the description line in step with params. When nothing is loaded the sizes and the
// geometry are zeroed, so values of the device before are not taken for those of the current one.
void tdrivesdialog::updatevalues() {
  if (!loaded) {
    params.cylinders = 0;
    params.heads = params.sectors = 0;
    params.bps = 0;
    params.lbasize = 0;
    params.tailbytes = 0;
    params.filesize = 0;
    params.phys_cylinders = 0;
    params.phys_heads = params.phys_sectors = 0;
    params.blockcount = 0;
    params.blocksize = 0;
  }
  char16_t t[kDescriptionMax + 1] = {};
  const int32_t f = focused();
  std::u16string text;
  if (loaded) {
    get_device_titledescr(params, t, false, kDescriptionMax);
    text = t;
  } else if (devlist && devlist->service == kServiceDisks && f >= 0) {
    // A disk whose parameters could not be read (no permission to open it) still shows the
    // size the system gives for it.
    get_devtitle_descr(kServiceDisks, items[size_t(f)], t, kDescriptionMax);
    if (const uint64_t bytes = devs_devicebytes(items[size_t(f)])) {
      char16_t size[32];
      FmtArgs a;
      a.I(bytes);
      FormatStrW(size, u"%IV~-\\$~", &a, 31);
      // The size goes in front of the description, which is added after it; setdescription cuts
      // the whole to 96 units.
      text = size;
    }
    text += t;
  }
  setdescription(text);
}

void tdrivesdialog::OpenFImage() {
  // cmOpenImage is posted from several places and can arrive again while the file dialog runs; the
  // count keeps a second one from opening.
  if (filedialogs > 0) return;
  ++filedialogs;
  imagepaths.assign(size_t(kImagePathsMax) + 1, u'\0');
  int32_t last = -1;
  if (FileOpenDialogExecuteEx(this, imagepaths.data(), TListStr::text(kImageFilter), 1,
                              TextArg::id(kStrOpenTitle), fdMultiSelect, kImagePathsMax)) {
    // One path, or a folder followed by names, each ended by a zero, the last name empty.
    const char16_t* b = imagepaths.data();
    const char16_t* end = b + kImagePathsMax;
    auto next = [&](const char16_t* s) {
      while (s < end && *s) ++s;
      return s < end ? s + 1 : end;
    };
    const char16_t* first = b;
    const char16_t* name = next(first);
    const std::u16string head(first, size_t(std::find(first, end, u'\0') - first));
    // An empty second string means that the first is a whole path. Thus "/img/a.vhd" followed by
    // an empty name adds that file, while "/img", "a.vhd", "b.vhd" and an empty name add
    // "/img/a.vhd" and "/img/b.vhd".
    if (name >= end || !*name) {
      if (!head.empty()) last = devserv_adddevimage(head.c_str());
    } else {
      for (; name < end && *name; name = next(name)) {
        const std::u16string n(name, size_t(std::find(name, end, u'\0') - name));
        last = devserv_adddevimage((head + u"/" + n).c_str());
      }
    }
  }
  // After a cancelled dialog last is still -1 and the list stays as it is; otherwise it is rebuilt
  // with the image added last in focus.
  if (last >= 0) FillList(last);
  --filedialogs;
}

bool tdrivesdialog::ValidParams() {
  // The order matters: the check must not see parameters that were not read. It may also change
  // them, raising lbasize or cylinders when the user agrees.
  return loaded && _device_iscorrect_initparams(this, params);
}

// Repeats the parameters dialog until its values pass the check or the user gives up. The dialog
// edits params in place, so giving up has to read the device again to drop the edits; once a check
// has refused values, the whole list is rebuilt instead.
void tdrivesdialog::OnParameters() {
  if (!loaded) return;
  for (;;) {
    ioparamsdlgrec r;
    r.params = &params;
    r.callback = devinit_ioparams_notifier;
    r.context = reinterpret_cast<intptr_t>(this);
    if (dev_ioparamsdlgex(this, r) == cmOK) {
      if (ValidParams()) {
        EndModal(cmOK);
        return;
      }
      refused = true;
      // The notifier may have reread the device from within the parameters dialog and failed; then
      // there is nothing left to correct and the list is rebuilt.
      if (loaded) continue;  // correct them again
    }
    if (refused) FillList(params.devindex);
    else ondriveselect(false, false, -1);
    return;
  }
}

int32_t tdrivesdialog::OnCommand(int32_t id, intptr_t info) {
  // For some commands info is a plain number, such as the task position of cmTaskCheck, so this
  // pointer is only compared with known views and must not be dereferenced.
  auto* from = reinterpret_cast<TView*>(info);
  switch (id) {
    case cmDlgReady:
      OnDlgReady();
      return 1;
    case cmFillList:
      FillList(drivesdlg_lastdevice);
      if (hints.on && devlist && tasklist) {
        hints_init(&hintset, this, &hints);
        hints_add(&hintset, tasklist, 0, TextArg::id(kHintTasks));
        hintset.items[0].ofsy = tasklist->RowHeight() * 3 / 2;  // at the second item
        hints_add(&hintset, devlist, 0, TextArg::id(kHintDevices));
        hints_add(&hintset, okbutton, 0, TextArg::id(kHintOk));
        SetPopupHints(&hintset);
      }
      // A running step-by-step sequence wants the task list.
      if (!items.empty() && !(hints.on && hints.step == 1)) SetFocusControl(devlist);
      else SetFocusControl(tasklist);
      return 1;
    case cmOpenImage:
      if (devlist && devlist->service == kServiceImages) OpenFImage();
      return 1;
    case cmParameters:
      OnParameters();
      return 1;
    case cmTaskCheck: {
      const int32_t item = int32_t(info);
      const int32_t service = servicefromposition(item);
      if (!tasklist || !devlist || item < 0 || item >= taskcount) return 1;
      // Marking another task switches to it. Removing the mark of the task being shown is undone
      // below, so the list goes on marking the service whose devices are listed.
      if (service != devlist->service && tasklist->Checked(item))
        onserviceselect(service, true, true);
      else if (item == tasklist->getlvalue() && service == devlist->service && !tasklist->Checked(item))
        tasklist->SetItemStateEx(item, 2, 2);
      return 1;
    }
    case cmItemClicked:
      if (from == tasklist && tasklist) {
        const int32_t p = tasklist->notifyparam;
        if (p >= 0 && p < taskcount && servicefromposition(p) != devlist->service)
          onserviceselect(servicefromposition(p), true, false);
        return 1;
      }
      break;
    case cmItemChanged:
    case cmCheckToggled:
      if (from == tasklist && tasklist) {
        PostCommandToSelf(cmTaskCheck, tasklist->notifyparam);
        return 1;
      }
      break;
    case cmSelChanged:
      if (from == devlist && devlist) {
        // A change of focus by the user reads the newly focused device, with none of the earlier
        // settings kept.
        if (!g_filling) ondriveselect(false, false, -1);
        return 1;
      }
      break;
    default:
      break;
  }
  return TDialog::OnCommand(id, info);
}

// Decides whether OK may close the dialog. False keeps it open, often after starting what is still
// needed: listing another service, choosing an image file or reading the device again. Other
// commands pass unchecked.
bool tdrivesdialog::Valid(int32_t command) {
  if (command != cmOK) return true;
  if (!devlist || !tasklist) return false;
  const int32_t shown = devlist->service;
  if (istask(shown)) return true;
  const int32_t pos = tasklist->getlvalue();
  const int32_t wanted = servicefromposition(pos);
  // The task list stands on a service other than the one shown, so OK is taken as choosing that
  // service. This does not apply when a device is loaded and the device list has the focus, as OK
  // then means the device.
  if (pos >= 0 && pos < taskcount && wanted != shown && (!loaded || !devlist->IsViewFocused())) {
    if (istask(wanted)) {
      // Enough for a task: EndModal sees it in devlist and releases any device still loaded.
      devlist->service = wanted;
      return true;
    }
    onserviceselect(wanted, true, false);
    SetFocusControl(devlist);
    return false;
  }
  const int32_t f = focused();
  if (shown == kServiceImages && (f <= 0) && filedialogs == 0) {
    PostCommandToSelf(cmOpenImage, 0);
    return false;
  }
  params.callertag = showparts && (showparts->getlvalue() & 1) ? 1 : 0;
  if (!loaded) {
    if (attempted) _MessageBox(this, TextArg::id(kStrNotAccessible), TMsgArg(), kFlagsError);
    FillList(params.devindex);
    return false;
  }
  if (!_device_iscorrect_initparams(this, params)) {
    // The check may have changed params before it refused them, so the device is read afresh from
    // the list.
    FillList(params.devindex);
    return false;
  }
  return true;
}

// On OK with a device, params stay open for GetDeviceInitParams to hand over, and the choice is
// remembered for the next run. After a cancel or for a task they are released, which leaves loaded
// false; GetDeviceInitParams relies on that to tell a task from a device.
void tdrivesdialog::EndModal(int32_t result) {
  const bool device = result == cmOK && devlist && !istask(devlist->service);
  if (device) {
    const bool show = showparts && (showparts->getlvalue() & 1);
    devcfg::showpartitions = show;
    if (loaded) {
      drivesdlg_lastdevice = params.devindex;
      drivesdlg_lastservice = devlist->service;
      params.callertag = show ? 1 : 0;
    }
  } else {
    releaseparams();
  }
  TDialog::EndModal(result);
}

void tdrivesdialog::OnDestroyModal() {
  titles.clear();
  TDialog::OnDestroyModal();
}

// ---- Entry points ----

bool GetDeviceInitParams(TUIObjectCtrl* owner, uint8_t* devtask, devinitparams& out) {
  if (!g_instance) g_instance = std::make_unique<tdrivesdialog>();
  tdrivesdialog* d = g_instance.get();
  if (d->GetModalStateFlag()) return false;  // one run at a time
  uint8_t none = 0;
  // task may point at this local variable, so it is reset as soon as the runner returns.
  d->task = devtask ? devtask : &none;
  const int32_t r = drivesdialogrunner(owner, d, nullptr);
  d->task = nullptr;
  if (r != cmOK) {
    d->releaseparams();
    return false;
  }
  // devtask works both ways: on entry it holds the tasks to offer, on return the one chosen, or 0
  // when a device was chosen. A cancelled run returns earlier and leaves it untouched.
  if (devtask) *devtask = 0;
  if (d->loaded) {
    out = d->params;  // the caller's reference now
    d->releaseparams();
    return true;
  }
  const int32_t service = d->devlist ? d->devlist->service : kServiceNone;
  if (service == kServiceRaid || service == kServiceCopy) {
    if (devtask) *devtask = service == kServiceRaid ? kTaskRaid : kTaskCopy;
    return true;
  }
  return false;
}

bool diskdlg_selectdevice(TUIObjectCtrl* owner, DeviceParams& p, uint8_t& request) {
  return GetDeviceInitParams(owner, &request, p.init);
}

// Called by the parameters dialog, with the tdrivesdialog that OnParameters put in context.
// Parameters other than that dialog's own are refused, since the reread replaces the dialog's
// params. The result says whether they can still be used.
bool devinit_ioparams_notifier(devinitparams* params, bool, bool keepsettings, intptr_t dialog,
                               int32_t imagetype) {
  auto* d = reinterpret_cast<tdrivesdialog*>(dialog);
  if (!d || params != &d->params) return false;
  d->ondriveselect(true, keepsettings, imagetype);
  return d->loaded;
}

// Null before the first run and after UNIT_DiskDlg_Clear, which also makes a pointer obtained
// earlier invalid.
tdrivesdialog* drivesdlg_instance() { return g_instance.get(); }

void UNIT_DiskDlg_Clear() {
  g_instance.reset();
  devioparams_clear();
}

}  // namespace vorn
