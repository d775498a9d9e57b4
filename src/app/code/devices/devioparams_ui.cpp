// The I/O parameters dialog: its layout, opening, commands, control notifications and closing.
// Filling and reading the controls is in devioparams_values_ui.cpp.
#include "devices/devioparams_ui.h"

#include <memory>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devioparams.h"
#include "devices/devparams_ui.h"
#include "devices/devsmart.h"
#include "devices/devsmart_ui.h"
#include "devices/devtitle.h"
#include "uwforms/cmenus.h"
#include "uwforms/inputs.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {
namespace {

constexpr int32_t kWidth = 72, kHeight = 22;
constexpr int32_t kHelpTopic = 4166;
constexpr uint16_t kStrTitle = 1084, kStrPages = 2504;
constexpr uint16_t kStrBps = 1104, kStrLbaSize = 1100;
constexpr uint16_t kStrIgnoreErrors = 1074, kStrNoWait = 1075, kStrAlways = 1076, kStrNow = 1077;
constexpr uint16_t kStrRetries = 1078, kStrSeekRetries = 1079, kStrJump = 1085,
                   kStrReadBack = 1086, kStrTransfer = 1087, kStrFillSkipped = 1096,
                   kStrFillErrors = 1099, kStrHandleReset = 1105;
constexpr uint16_t kStrMenu = 1398, kStrOk = 1304, kStrCancel = 1305, kStrHelp = 1299;
constexpr uint16_t kStrLoad = 2510, kStrSave = 2511;
constexpr int32_t kTextMax = 511;

// Made by the first dev_ioparamsdlgex call and reused, so its fields still hold the last run's
// values until a request is assigned and OnInitDialog runs.
std::unique_ptr<tdevioparamsdlg> g_instance;  // UI thread only

// The values of the editable lists.
const uint32_t kBpsItems[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
// The constructor passes the lengths of these lists by hand (8 for sector sizes, 3 for each filler
// list); adding an entry means changing the count there too.
const uint32_t kBadFillers[] = {0x00000000, 0xFFFFFFFF, devcfg::kBadFiller};
const uint32_t kSkipFillers[] = {0x00000000, 0xFFFFFFFF, devcfg::kSkipFiller};

TCluster* checkbox(TDialog* host, const TRect& r, TextArg caption) {
  return host->NewCluster(r, kClusterCheck, caption.isId() ? TListStr::id(caption.strId())
                                                           : TListStr::text(caption.text()),
                          1);
}

TInputInt* readonlyline(TDialog* host, const TRect& r, int32_t datasize, TInputFormat f) {
  return host->NewFormatInputEx(r, datasize, f.isText() ? kTextMax : 0, f, TInputInt::kReadOnly);
}

// Returns 0 even after a choice, because the menu itself sends the command; returning the command
// as well would make DevIOMenu post it a second time.
int32_t popupmenu(tdevioparamsdlg* d, bool saveenabled) {
  TMenuControl* menu = CreatePopupMenu();
  if (!menu) return 0;
  NewMenuItem(menu, TextArg::id(kStrLoad), tdevioparamsdlg::cmLoad);
  NewMenuItem(menu, TextArg::id(kStrSave), tdevioparamsdlg::cmSave);
  EnableMenuItem(menu, tdevioparamsdlg::cmSave, saveenabled);
  int32_t x = 0, y = 0;
  d->PopupMenuPos(d->menubutton, x, y);
  ExecPopupMenu(d, x, y, 0, 0, menu);  // the chosen item reaches the dialog as a command
  return 0;
}

}  // namespace

TIoParamsDialogRunner ioparamsdialogrunner = ExecuteDialog;

tdevioparamsdlg::tdevioparamsdlg()
    : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg::id(kStrTitle), 0) {
  helpcontext = kHelpTopic;
  menurunner = popupmenu;
  TRect tabrect{0, 0, kWidth, kHeight - 3}, page;
  tabs = NewTabCtrl(tabrect, page, TListStr::id(kStrPages), 0);
  // The order of the AddTab calls gives the page numbers and must match kPageInterface,
  // kPageErrors and kPageAdditional. A page that cannot be made leaves its control pointers null,
  // which is why later code tests them.
  TTabDialog* p0 = tabs ? tabs->AddTab(this, page) : nullptr;
  TTabDialog* p1 = tabs ? tabs->AddTab(this, page) : nullptr;
  TTabDialog* p2 = tabs ? tabs->AddTab(this, page) : nullptr;
  if (p0) {
    titleline = readonlyline(p0, TRect{1, 0, 65, 1}, kTextPartSize, TInputFormat::text());
    imagetype = p0->NewComboBox(TRect{1, 2, 21, 3}, TListStr::text(u"Raw Image\tVHD(X)\tVMDK\tEWF"), 4);
    chsbox = checkbox(p0, TRect{24, 2, 40, 3}, TextArg(u"C:H:S"));
    p0->NewText(TRect{1, 4, 8, 5}, TextArg::id(kStrBps));  // the size the user chooses
    bps = p0->NewComboBoxEx(TRect{8, 4, 20, 5}, TListStr(), kBpsItems, 8, 4, 10, u"%lu");
    p0->NewText(TRect{23, 4, 33, 5}, TextArg::id(kStrLbaSize));
    lbasize = p0->NewFormatInput(TRect{33, 4, 53, 5}, 8, 20, u"%I");
    // The data size is 8 bytes, so SetData on this field must be handed a 64-bit value, as
    // OnControlChanged does; 20 characters hold the largest unsigned 64-bit number.
    cylinders = p0->NewFormatInput(TRect{8, 6, 24, 7}, 8, 20, u"%I");
    p0->NewText(TRect{24, 6, 26, 7}, TextArg(u":"));
    heads = p0->NewFormatInput(TRect{26, 6, 33, 7}, 2, 5, u"%hu");
    p0->NewText(TRect{33, 6, 35, 7}, TextArg(u":"));
    sectors = p0->NewFormatInput(TRect{35, 6, 42, 7}, 2, 5, u"%hu");
    capacity = readonlyline(p0, TRect{44, 6, 65, 7}, kTextPartSize, TInputFormat::text());
    blocksize = readonlyline(p0, TRect{8, 8, 18, 9}, 4, u"%lu");
    p0->NewText(TRect{18, 8, 20, 9}, TextArg(u"x"));
    blockcount = readonlyline(p0, TRect{20, 8, 42, 9}, 8, u"%I");
    physcyl = readonlyline(p0, TRect{8, 10, 24, 11}, 8, u"%I");
    p0->NewText(TRect{24, 10, 26, 11}, TextArg(u":"));
    physheads = readonlyline(p0, TRect{26, 10, 33, 11}, 2, u"%hu");
    p0->NewText(TRect{33, 10, 35, 11}, TextArg(u":"));
    physsectors = readonlyline(p0, TRect{35, 10, 42, 11}, 2, u"%hu");
    paramline = readonlyline(p0, TRect{1, 13, 65, 14}, kTextPartSize, TInputFormat::text());
  }
  if (p1) {
    // One line per row: each label, box and input sits level with the others of its row.
    p1->NewText(TRect{1, 0, 41, 1}, TextArg::id(kStrIgnoreErrors));
    ioalways = checkbox(p1, TRect{42, 0, 53, 1}, TextArg::id(kStrAlways));
    ionow = checkbox(p1, TRect{54, 0, 65, 1}, TextArg::id(kStrNow));
    p1->NewText(TRect{1, 1, 41, 2}, TextArg::id(kStrNoWait));
    readyalways = checkbox(p1, TRect{42, 1, 53, 2}, TextArg::id(kStrAlways));
    readynow = checkbox(p1, TRect{54, 1, 65, 2}, TextArg::id(kStrNow));
    p1->NewText(TRect{1, 3, 50, 4}, TextArg::id(kStrRetries));
    retries = p1->NewFormatInput(TRect{52, 3, 65, 4}, 4, 10, u"%l");
    p1->NewText(TRect{1, 4, 50, 5}, TextArg::id(kStrSeekRetries));
    seekretries = p1->NewFormatInput(TRect{52, 4, 65, 5}, 4, 10, u"%l");
    badfilleron = checkbox(p1, TRect{1, 6, 50, 7}, TextArg::id(kStrFillErrors));
    badfiller = p1->NewComboBoxEx(TRect{52, 6, 65, 7}, TListStr(), kBadFillers, 3, 4, 8, u"%08X");
    p1->NewText(TRect{1, 8, 50, 9}, TextArg::id(kStrJump));
    jump = p1->NewFormatInput(TRect{52, 8, 65, 9}, 4, 10, u"%l");
    jumpreturn = checkbox(p1, TRect{3, 9, 50, 10}, TextArg::id(kStrReadBack));
    p1->NewText(TRect{1, 11, 50, 12}, TextArg::id(kStrFillSkipped));
    skipfiller = p1->NewComboBoxEx(TRect{52, 11, 65, 12}, TListStr(), kSkipFillers, 3, 4, 8, u"%08X");
  }
  if (p2) {
    p2->NewText(TRect{1, 0, 50, 1}, TextArg::id(kStrTransfer));
    transfer = p2->NewFormatInput(TRect{52, 0, 65, 1}, 4, 10, u"%l");
    timeout1 = p2->NewFormatInput(TRect{52, 2, 58, 3}, 4, 6, u"%l");
    timeout2 = p2->NewFormatInput(TRect{59, 2, 65, 3}, 4, 6, u"%l");
    handlereset = checkbox(p2, TRect{1, 4, 50, 5}, TextArg::id(kStrHandleReset));
    smartbutton = p2->NewButton(TRect{1, 6, 15, 8}, TextArg(u"SMART"), cmSmart, 0);
    smartstate = readonlyline(p2, TRect{17, 6, 36, 7}, kTextPartSize, TInputFormat::text());
    satbutton = p2->NewButton(TRect{38, 6, 56, 8}, TextArg(u"SCSI-ATA Ident"), cmSatIdent, 0);
  }
  menubutton = NewButton(TRect{1, kHeight - 2, 13, kHeight}, TextArg::id(kStrMenu), cmMenu, 0);
  okbutton = NewButton(TRect{31, kHeight - 2, 43, kHeight}, TextArg::id(kStrOk), cmOK,
                       TButtonCtrl::kDefault);
  NewButton(TRect{45, kHeight - 2, 57, kHeight}, TextArg::id(kStrCancel), cmCancel, 0);
  NewButton(TRect{59, kHeight - 2, 71, kHeight}, TextArg::id(kStrHelp), cmDialogHelp, 0);
}

tdevioparamsdlg::~tdevioparamsdlg() = default;

// Needs both parameters and a callback. dev_ioparamsdlg sets no callback, so its dialogs open on
// the error page and an image type change does nothing.
bool tdevioparamsdlg::isinterfacechangeable() const { return req.params && req.callback; }

void tdevioparamsdlg::OnInitDialog(void* record) {
  TDialog::OnInitDialog(nullptr);
  (void)record;
  // The order of the defaults matters: params falls back to the device's own, and only then can
  // display and settings be taken from params. A RAID device gets no display record, so
  // oninterfacechange leaves the parameter line alone for it.
  if (!req.params && req.dev) req.params = &req.dev->params.init;
  display = req.dev && dev_israid(req.dev) ? nullptr : req.params;
  if (!req.settings && req.params) req.settings = &req.params->iosets;
  UpdateValues(req.settings, req.params, display);
  // The object outlives a run, so the mark of an earlier run must be dropped here; EndModal would
  // otherwise pass the handle reset setting on to RAID members unasked.
  handleresetchanged = false;
  if (req.params && chsbox) chsbox->setlvalue(req.params->chsdisplay ? 1 : 0);
  const bool running = req.dev && req.dev->oplockcount > 0;
  // The "now" boxes are usable only while an operation holds the device, that is, with oplockcount
  // above 0.
  if (ionow) ionow->Enable(running);
  if (readynow) readynow->Enable(running);
  if (tabs) tabs->SelectPage(isinterfacechangeable() ? kPageInterface : kPageErrors);
  // Load and save concern the I/O settings, not the interface, so the menu is off on page 0. The
  // state is read after SelectPage has settled the page.
  if (menubutton) menubutton->Enable(tabs && tabs->GetCurSel() > 0);
  char16_t title[kTextMax + 1];
  get_devicetitle_ex(req.dev, req.params, title, false, true, kTextMax);
  titletext = title;
  if (titleline) titleline->SetUIText(titletext.c_str(), true);
  UpdateOk(true);
  deviodlg_smart_updatebtn();
}

void tdevioparamsdlg::UpdateOk(bool checkgeometry) {
  if (okbutton) okbutton->Enable(ValidValues(checkgeometry, false));
}

void tdevioparamsdlg::HandleEvent(TQueueEvent& event) { TDialog::HandleEvent(event); }

int32_t tdevioparamsdlg::OnCommand(int32_t id, intptr_t info) {
  switch (id) {
    case cmLoad: {
      iosets temp;
      // The temporary record starts from the defaults. Loaded values go only to the controls; the
      // edited settings change at OK, so Cancel still drops a load.
      devinit_setdefiosets(temp);
      if (devinit_dlgloadiosets(this, temp)) UpdateValues(&temp, req.params, display);
      devinit_cleariosets(temp);
      return 1;
    }
    case cmSave:
      // Validated again here, since the menu's enabled state is not the only way to this command.
      // Geometry is left out because only the iosets are collected and stored.
      if (ValidValues(false, true)) {
        iosets temp;
        devinit_setdefiosets(temp);
        GetValues(&temp, nullptr, nullptr);
        devinit_dlgstoreiosets(this, temp);
        devinit_cleariosets(temp);
      }
      return 1;
    case cmMenu:
      DevIOMenu();
      return 1;
    case cmSmart:
      read_smart_dlg(this, req.dev, req.params, titletext.c_str());
      return 1;
    case cmSatIdent:
      if (req.params) dev_sat_ident(req.dev, req.params, diskserv_GetDriveType(*req.params));
      // The identification may change what is known about SMART access, so the buttons and the
      // state text are worked out anew.
      deviodlg_smart_updatebtn();
      return 1;
    case cmComboChosen:
    case cmItemChanged:
    case cmTextChanged:
      OnControlChanged(reinterpret_cast<TView*>(info));
      return 0;
    case cmPageSelected:
      if (menubutton && tabs) menubutton->Enable(tabs->GetCurSel() > 0);
      return 0;
    default:
      return TDialog::OnCommand(id, info);
  }
}

// Sorts a change by its control. As v is not null, a match proves that the control was made; the
// branches then use its neighbours on the same page, for example cylinders after a change of
// heads.
void tdevioparamsdlg::OnControlChanged(TView* v) {
  if (!v) return;
  // None of these fields bears on the geometry, so OK is rechecked without it.
  if (v == retries || v == seekretries || v == jump || v == skipfiller || v == transfer ||
      v == timeout1 || v == timeout2) {
    UpdateOk(false);
    UpdateErrorControls();
  } else if (v == chsbox) {
    if (req.params) {
      const bool on = chsbox->getlvalue() & 1;
      // The C:H:S choice applies at once, to the parameters and to the program-wide setting, and
      // Cancel does not take it back.
      devcfg::displayCHS = on;
      req.params->chsdisplay = on;
    }
  } else if (v == heads || v == sectors) {
    // A cylinder count entered for the former heads and sectors no longer fits, so it is reset to
    // 0 before OK is rechecked. A new LBA size resets it too, while a new sector size leaves it
    // and recomputes the capacity.
    const uint64_t zero = 0;
    cylinders->SetData(&zero);
    UpdateOk(true);
  } else if (v == lbasize) {
    const uint64_t zero = 0;
    cylinders->SetData(&zero);
    updatecurcapacity(false);
    UpdateOk(true);
  } else if (v == bps) {
    updatecurcapacity(true);
    UpdateOk(true);
  } else if (v == badfilleron) {
    badfiller->Enable(badfilleron->getlvalue() & 1);
  } else if (v == imagetype) {
    oninterfacechange(true, false);
  }
}

void tdevioparamsdlg::oninterfacechange(bool interfacechanged, bool accesschanged) {
  if (!isinterfacechangeable()) return;
  // The callback gets -1 when the parameters are not an image file or the list does not exist.
  const int32_t chosen = devinitparams_isimagefile(*req.params) && imagetype ? imagetype->GetCurSel() : -1;
  if (!req.callback(req.params, interfacechanged, accesschanged, req.context, chosen)) {
    // A refusal ends the run through the Cancel path, on which EndModal collects nothing from the
    // controls.
    EndModal(cmCancel);
    return;
  }
  // The callback may have refilled the parameters, so the controls are loaded again before
  // anything is read from them.
  UpdateValues(req.settings, req.params, req.params);
  if (display) {
    // The line is built from a copy filled with the current entries, so the edited parameters stay
    // untouched until OK.
    devinitparams copy = *display;
    GetValues(nullptr, nullptr, &copy);
    char16_t line[kTextMax + 1];
    devinit_paramstostring(copy, line, true, kTextMax, nullptr, false, true);
    linetext = line;
    if (paramline) paramline->SetUIText(linetext.c_str(), true);
    timeoutbits = dev_timeoutbits(req.dev, req.params);
    // Bit 1 stands for the first time-out and bit 2 for the second. dev_timeoutbits gives 0, so
    // both fields end up disabled.
    if (timeout1) timeout1->Enable(timeoutbits & 1);
    if (timeout2) timeout2->Enable(timeoutbits & 2);
  }
}

void tdevioparamsdlg::deviodlg_smart_updatebtn() {
  uint8_t flags = 0;
  const bool readable = dev_smartioenabled(req.dev, req.params, flags);
  const char16_t* text = u"";
  if (readable) {
    // With SMART readable, flags 3 gives "Enabled", 2 gives "Disabled", and 0 or 1 gives
    // "Unsupported".
    text = (flags & 3) == 3 ? u"Enabled" : (flags & 2) ? u"Disabled" : u"Unsupported";
    if (satbutton) satbutton->Show(false);
  } else {
    // When SMART is not readable, bit 4 decides: set, the identification button is shown and the
    // state text hidden; clear, it is the reverse. The two are thus not shown together.
    if (satbutton) satbutton->Show((flags & 4) != 0);
    if (!(flags & 4)) text = u"Not detected";
  }
  if (smartbutton) smartbutton->Enable(readable);
  if (smartstate) {
    smartstate->Show(readable || !(flags & 4));
    smartstate->SetUIText(text, true);
  }
}

void tdevioparamsdlg::DevIOMenu() {
  if (!menurunner) return;
  // A runner may return a command, which is posted rather than run in place; 0 posts nothing. The
  // save item is offered only if the present entries are valid.
  if (int32_t command = menurunner(this, ValidValues(false, false))) PostCommandToSelf(command, 0);
}

bool tdevioparamsdlg::Valid(int32_t command) {
  // Cancel must pass whatever the fields hold, or a wrong entry would keep the user in the dialog.
  if (command == cmCancel || command <= 0) return true;
  return ValidValues(true, true);
}

// On acceptance the controls are read into the request's records first, since the program-wide
// defaults and the RAID members are then filled from those settings. Cancel, or a request without
// settings, skips all of this and just closes.
void tdevioparamsdlg::EndModal(int32_t result) {
  if (result != cmCancel && result > 0 && req.settings) {
    GetValues(req.settings, req.params, display);
    // Later devices start with the transfer and error settings chosen here.
    const iosets& s = *req.settings;
    devcfg::buffer = s.buffer;
    devcfg::retries = s.retries;
    devcfg::seekretries = s.seekretries;
    devcfg::deviojump = s.deviojump;
    devcfg::deviojumpreturn = s.deviojumpreturn;
    // The four bytes are joined with the lowest first: 44 33 22 11 (hex) becomes 0x11223344. The
    // casts keep the top byte's shift in unsigned arithmetic.
    devcfg::devioskipfiller = uint32_t(s.skipfiller[0]) | uint32_t(s.skipfiller[1]) << 8 |
                              uint32_t(s.skipfiller[2]) << 16 | uint32_t(s.skipfiller[3]) << 24;
    devcfg::scsitimeout = s.scsitimeout;
    // RAID members have iosets of their own, so a changed handle reset is copied to each member
    // that permits it; the other settings are not.
    if (req.dev && dev_israid(req.dev) && handleresetchanged)
      for (raidmember& m : req.dev->params.raid.members)
        if (devinit_mayresethandle(m.params, false))
          m.params.iosets.handleresetonerror = s.handleresetonerror;
  }
  TDialog::EndModal(result);
}

// ---- Entry points ----

int32_t dev_ioparamsdlgex(TUIObjectCtrl* owner, ioparamsdlgrec& request) {
  if (!request.dev && !request.params) return cmCancel;
  if (!g_instance) g_instance = std::make_unique<tdevioparamsdlg>();
  tdevioparamsdlg* d = g_instance.get();
  // Must come before the request is stored: a nested call would otherwise swap the records under
  // the running dialog.
  if (d->GetModalStateFlag()) return cmCancel;  // one run at a time
  // Only the pointers are copied, so the device, settings and parameters must outlive the run.
  // Defaults filled in by OnInitDialog do not reach the caller's request.
  d->req = request;
  const int32_t r = ioparamsdialogrunner(owner, d, nullptr);
  // Results other than cmOK count as Cancel, so the error dialog's paramsaccepted can compare with
  // a single value.
  return r == cmOK ? cmOK : cmCancel;
}

int32_t dev_ioparamsdlg(TUIObjectCtrl* owner, device* dev) {
  ioparamsdlgrec r;
  r.dev = dev;
  return dev_ioparamsdlgex(owner, r);
}

int32_t devioparamsdefdlg(TUIObjectCtrl* owner, device* dev, int32_t flag) {
  ioparamsdlgrec r;
  r.dev = dev;
  r.flag = uint8_t(flag);
  return dev_ioparamsdlgex(owner, r);
}

tdevioparamsdlg* devioparams_instance() { return g_instance.get(); }
// Destroys the object, so it must not be called during a run; the next dev_ioparamsdlgex call
// makes a new one.
void devioparams_clear() { g_instance.reset(); }

}  // namespace vorn
