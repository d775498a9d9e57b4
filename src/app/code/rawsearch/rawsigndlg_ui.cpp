// The file types and signatures dialog.
#include "rawsearch/rawsigndlg_ui.h"

#include <algorithm>
#include <string>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "rawsearch/rawsign.h"
#include "rawsearch/rawsigngen_ui.h"
#include "rawsearch/rawsigntext.h"
#include "scan/devscan_req_ui.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_queue.h"
#include "uwforms/vorndata_images.h"

namespace vorn {

namespace {

constexpr uint16_t kStrTitle = 3350, kStrType = 3352, kStrFlags = 3353, kStrAdd = 3354,
                   kStrDelete = 3355, kStrEdit = 3356, kStrLoad = 1293, kStrSave = 1294,
                   kStrTest = 3607, kStrOk = 1304, kStrCancel = 1305, kStrHelp = 1299,
                   kStrFileType = 3360, kStrTitleGroup = 3385, kStrExtensions = 3364,
                   kStrSignature = 3365, kStrOffsets = 3367, kStrEofSignature = 3380,
                   kStrOptions = 3370, kStrReliable = 3371, kStrDense = 3372,
                   kStrContainer = 3374, kStrFsCalc = 3376, kStrAutoDetect = 3387,
                   kStrRemoveFound = 3384, kStrTestTitle = 3608, kStrFoundSigns = 3609,
                   kStrFileTypeIs = 3610, kStrNoMatches = 3611, kStrFileSize = 3612,
                   kStrMatch = 3613, kStrOriginal = 3614, kStrEofFound = 3615,
                   kStrEofMissing = 3616, kStrTruncated = 3617, kStrOthers = 3618,
                   kStrCouldNotCreate = 1651, kStrCouldNotWrite = 1652, kStrReadError = 1653,
                   kStrSaveSigns = 3619, kStrLoadSigns = 3620;
constexpr int32_t kHelpContext = 4747;
constexpr int32_t kCmdAutoDetect = 1031;
constexpr char16_t kLoadFilter[] = u"*.ini;*.log";
constexpr char16_t kSaveFilter[] = u"*.ini";

std::u16string fmt(uint16_t id, const FmtArgs* a) {
  char16_t buf[512];
  const int n = DlgFormatStrW(buf, TextArg::id(id), a, 511);
  return std::u16string(buf, size_t(std::clamp(n, 0, 511)));
}

void errorbox(TUIEventTarget* owner, uint16_t id, const std::u16string& path) {
  const std::u16string text = std::u16string(loadstrW(id)) + u"\n" + path;
  _MessageBox(owner, TextArg(text.c_str()), TMsgArg(), kMsgOk | 2);
}

}  // namespace

// ---- The list ----

tfilesignsvwr::tfilesignsvwr(TUIObjectCtrl* owner, const TRect& rect, rawsignedit& t)
    : TListViewer(owner, rect, 0, lvfGrid | lvfCheckBoxes), table(t) {}

void tfilesignsvwr::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  BindImageList(PanelImageList_Create(), kSlotIcons);
  BindImageList(CreateStateImageList(nullptr), kSlotState);
  LVColumn type;
  type.caption = loadstrW(kStrType);
  type.width = 32 * 8 + 48;
  InsertColumn(type);
  LVColumn flags;
  flags.caption = loadstrW(kStrFlags);
  flags.width = 3 * 5 * 8 + 1;
  InsertColumn(flags);
  refresh();
}

void tfilesignsvwr::refresh() { SetRange(table.rows()); }

int32_t tfilesignsvwr::GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) {
  if (!buffer || length <= 0) return 0;
  const std::u16string t = column == 0 ? table.typetext(row, length - 1) : table.flagstext(row);
  return CStrLCopy(buffer, t.c_str(), length);
}

int32_t tfilesignsvwr::GetItemIcon(int32_t row) {
  if (table.isgroupitem(row)) return 2;
  const int32_t t = table.typeat(row);
  return t >= kRawTypeFirst && t < table.settings().typesnum() && table.settings().rec(t).eoftyp
             ? 33
             : 32;
}

void tfilesignsvwr::OnCheckItem(int32_t item, int32_t mode) {
  const int32_t edit = table.toggle(item, mode);
  if (edit >= 0 && parent) AfxPostCommandToWnd(GetTopLevelParent(this), kCmdSignEditRow, edit);
  int32_t first = table.parentof(item);
  if (first < 0) first = item;
  int32_t last = item + 1;
  while (last < table.rows() && !table.isgroupitem(last)) last++;
  RedrawItems(first, last - first);
}

bool tfilesignsvwr::OnLButtonDblClk(bool, bool, bool) {
  if (parent) AfxPostCommandToWnd(GetTopLevelParent(this), kCmdSignEdit, focuseditem);
  return true;
}

// ---- The dialog ----

tfilesignsdlg::tfilesignsdlg(uint32_t* flags)
    : TDialog(TRect{0, 0, 78, 18}, TextArg::id(kStrTitle), 0), restartflags(flags) {
  helpcontext = kHelpContext;
  auto owned = std::make_unique<tfilesignsvwr>(this, TRect{1, 1, 62, 15}, table);
  viewer = owned.get();
  if (InsertView(viewer)) (void)owned.release();
  else viewer = nullptr;
  const uint16_t captions[] = {kStrTest, kStrAdd, kStrDelete, kStrEdit, kStrLoad, kStrSave};
  const int32_t commands[] = {kCmdSignTest, kCmdSignAdd, kCmdSignDelete, kCmdSignEdit,
                              kCmdSignLoad, kCmdSignSave};
  for (int32_t i = 0; i < 6; i++)
    NewButton(TRect{64, 1 + 2 * i, 77, 2 + 2 * i}, TextArg::id(captions[i]),
              uint16_t(commands[i]), 0);
  NewButton(TRect{1, 16, 13, 17}, TextArg::id(kStrOk), cmOK, 1);
  NewButton(TRect{14, 16, 26, 17}, TextArg::id(kStrCancel), cmCancel, 0);
  NewButton(TRect{65, 16, 77, 17}, TextArg::id(kStrHelp), cmDialogHelp, 0);
  MakeResizable();
}

void tfilesignsdlg::OnInitDialog(void* record) {
  TDialog::OnInitDialog(record);
  source = static_cast<ftypsetts*>(record);
  if (source) table.init(*source);
  if (viewer) viewer->refresh();
}

void tfilesignsdlg::EndModal(int32_t result) {
  if (result == cmOK && source) {
    if (rawsignedit_asksrestart(*source, table.settings())) {
      uint32_t flags = restartflags ? *restartflags : 0;
      if (!devscan_restartquery(this, flags)) return;  // declined: the dialog stays
      if (restartflags) *restartflags = flags | kRestartSignatures;
    }
    rawscan_copyftypsetts(*source, table.settings(), true, true, false);
  } else {
    rawscan_clearcustsetts(table.settings());
  }
  source = nullptr;
  restartflags = nullptr;
  TDialog::EndModal(result);
}

int32_t tfilesignsdlg::OnCommand(int32_t id, intptr_t info) {
  const int32_t focused = viewer ? viewer->focuseditem : -1;
  switch (id) {
    case kCmdSignAdd:
      EditSignature(-1, focused);
      return 1;
    case kCmdSignDelete:
      if (focused >= 0) DeleteSignature(focused);
      return 1;
    case kCmdSignEdit:
      if (focused >= 0) EditSignature(focused, -1);
      return 1;
    case kCmdSignEditRow:
      EditSignature(int32_t(info), -1);
      return 1;
    case kCmdSignLoad:
      CustSignLoad();
      return 1;
    case kCmdSignSave:
      CustSignStore();
      return 1;
    case kCmdSignTest:
      CustSignTestFile();
      return 1;
    default:
      return TDialog::OnCommand(id, info);
  }
}

void tfilesignsdlg::DeleteSignature(int32_t row) {
  const bool changed = table.remove(row, [&](const std::u16string& title) {
    FmtArgs a;
    a.s(title.c_str());
    return _MessageBox(this, TextArg::id(kStrRemoveFound), TMsgArg(title.c_str()),
                       kMsgYes | kMsgNo | 3) == cmYes;
  });
  if (changed && viewer) viewer->refresh();
}

// The type editor: title, group, extensions, the first start and end signature rows with their
// offsets and the options, in one box; "Auto detect..." fills the start row.
void tfilesignsdlg::EditSignature(int32_t row, int32_t after) {
  typeedit e;
  if (!table.begin(row, e)) return;
  if (row < 0 && after >= 0) e.insertafter = after;
  for (;;) {
    std::u16string title = e.title, group = e.groupname, ext = e.ext;
    std::u16string start = e.start.empty() ? u"" : e.start[0].text;
    std::u16string end = e.end.empty() ? u"" : e.end[0].text;
    title.resize(size_t(kSignEditTitleMax) + 1);
    group.resize(size_t(kSignEditTitleMax) + 1);
    ext.resize(size_t(kSignEditTitleMax) + 1);
    start.resize(size_t(kSignTextMax) + 1);
    end.resize(size_t(kSignTextMax) + 1);
    struct {
      char16_t* title;
      char16_t* group;
      char16_t* ext;
      char16_t* start;
      int32_t minofs, maxofs;
      char16_t* end;
      uint32_t options;
    } rec{title.data(), group.data(), ext.data(), start.data(),
          e.start.empty() ? 0 : e.start[0].minofs, e.start.empty() ? 0 : e.start[0].maxofs,
          end.data(),
          uint32_t((e.reliable ? 1 : 0) | (e.dense ? 2 : 0) | (e.container ? 4 : 0) |
                   (e.fscalc ? 8 : 0))};
    TInputField f[10];
    f[0].label = TextArg::id(kStrTitleGroup);
    f[0].format = TInputFormat::text();
    f[0].length = kSignEditTitleMax;
    f[1].label = kLabelNewRow;
    f[1].type = ifCombo;
    f[1].length = kSignEditTitleMax;
    f[2].label = TextArg::id(kStrExtensions);
    f[2].format = TInputFormat::text();
    f[2].length = kSignEditTitleMax;
    f[3].label = TextArg::id(kStrSignature);
    f[3].format = TInputFormat::text();
    f[3].length = kSignTextMax;
    f[4].label = TextArg::id(kStrOffsets);
    f[4].format = TInputFormat(u"%l");
    f[4].datasize = 4;
    f[5].label = kLabelContinue;
    f[5].format = TInputFormat(u"%l");
    f[5].datasize = 4;
    f[6].label = TextArg::id(kStrEofSignature);
    f[6].format = TInputFormat::text();
    f[6].length = kSignTextMax;
    f[7].label = TextArg::id(kStrOptions);
    f[7].type = ifOptions;
    f[7].datasize = 4;
    f[7].fieldflags = 1;
    const std::u16string opts = std::u16string(loadstrW(kStrReliable)) + u'\0' +
                                loadstrW(kStrDense) + u'\0' + loadstrW(kStrContainer) + u'\0' +
                                loadstrW(kStrFsCalc) + u'\0';
    f[7].items = TListStr::text(opts.c_str());
    f[7].count = 4;
    int32_t n = 8;
    if (!e.builtin && !e.group) {
      f[8].label = kLabelNewRow;
      f[8].type = ifButton;
      f[8].text = TextArg::id(kStrAutoDetect);
      f[8].command = kCmdAutoDetect;
      n = 9;
    }
    const int32_t r = _InputBoxArrEx(this, kHelpContext, TextArg::id(kStrFileType), 0, f, n, &rec);
    if (r == cmCancel || r == 0 || r == -1) return;
    if (!e.builtin) {
      e.title.assign(title.c_str());
      e.ext.assign(ext.c_str());
      if (e.start.empty()) e.start.resize(1);
      e.start[0].text.assign(start.c_str());
      e.start[0].minofs = std::max(0, rec.minofs);
      e.start[0].maxofs = std::max(e.start[0].minofs, rec.maxofs);
      if (end.c_str()[0]) {
        if (e.end.empty()) e.end.resize(1);
        e.end[0].text.assign(end.c_str());
      } else {
        e.end.clear();
      }
    }
    e.groupname.assign(group.c_str());
    e.reliable = rec.options & 1;
    e.dense = rec.options & 2;
    e.container = rec.options & 4;
    e.fscalc = rec.options & 8;
    if (r == kCmdAutoDetect) {
      if (raw_signgenerate(this, e.ext, e.start) && e.title.empty())
        e.title = e.ext.substr(0, e.ext.find_first_of(u",;"));
      continue;
    }
    if (!e.builtin && e.title.empty() && e.ext.empty()) continue;  // a title is needed
    break;
  }
  const int32_t at = table.accept(row, e);
  if (viewer) {
    viewer->refresh();
    if (at >= 0) viewer->FocusItem(at, true);
  }
}

void tfilesignsdlg::CustSignStore() {
  char16_t path[kFileDialogDefaultSize + 1] = u"rawsign.ini";
  if (!FileOpenDialogExecute(this, path, TListStr::text(kSaveFilter), 1,
                             TextArg::id(kStrSaveSigns), fdSave))
    return;
  const std::u16string p16(path);
  const std::string p8(p16.begin(), p16.end());
  bool created = false;
  if (!rawsign_save(p8, table.settings(), created))
    errorbox(this, created ? kStrCouldNotWrite : kStrCouldNotCreate, p16);
}

void tfilesignsdlg::CustSignLoad() {
  char16_t path[kFileDialogDefaultSize + 1] = {};
  if (!FileOpenDialogExecute(this, path, TListStr::text(kLoadFilter), 1,
                             TextArg::id(kStrLoadSigns), 0))
    return;
  const std::u16string p16(path);
  const std::string p8(p16.begin(), p16.end());
  if (!source || !rawsign_load(p8, table.settings(), *source)) {
    errorbox(this, kStrReadError, p16);
    return;
  }
  if (viewer) viewer->refresh();
}

void tfilesignsdlg::CustSignTestFile() {
  char16_t path[kFileDialogDefaultSize + 1] = {};
  if (!FileOpenDialogExecute(this, path, TListStr(), 0, TextArg::id(kStrTestTitle), 0)) return;
  const std::u16string p16(path);
  const std::string p8(p16.begin(), p16.end());
  rawsigntest t;
  if (!rawsign_testfile(p8, table.settings(), t, nullptr)) return;
  std::u16string text;
  if (t.type < 0) {
    text = loadstrW(kStrNoMatches);
  } else {
    text = fmt(kStrFileTypeIs, nullptr) + t.title;
    if (t.size != 0) {
      FmtArgs a;
      a.I(t.size);
      text += u"\n" + fmt(kStrFileSize, &a);
      if (t.size == t.filesize) {
        text += loadstrW(kStrMatch);
      } else {
        FmtArgs b;
        b.I(t.filesize);
        text += fmt(kStrOriginal, &b);
      }
      if (t.endflag > 0) text += u" " + std::u16string(loadstrW(kStrEofFound));
      else if (t.endflag == -1) text += u" " + std::u16string(loadstrW(kStrEofMissing));
      else if (t.endflag == -2) text += u" " + std::u16string(loadstrW(kStrTruncated));
    } else if (t.endflag == -1) {
      text += u"\n" + std::u16string(loadstrW(kStrEofMissing));
    }
  }
  std::u16string extra;
  if (!t.others.empty()) extra = u"\n\n" + std::u16string(loadstrW(kStrOthers)) + u" " + t.others;
  MessageBoxEx(this, TextArg::id(kStrTestTitle), TextArg(text.c_str()), TMsgArg(),
               extra.empty() ? TextArg() : TextArg(extra.c_str()), kMsgOk | 4, TListStr());
  (void)kStrFoundSigns;
}

// ---- Entry points ----

bool rawscan_filesigndlgex(TUIEventTarget* owner, ftypsetts& settings, uint32_t* restartflags) {
  tfilesignsdlg dialog(restartflags);
  return ExecuteDialog(owner, &dialog, &settings) == cmOK;
}

bool rawscan_filesigndlg(TUIEventTarget* owner, devscan_info* ctx, rawscan_params& record,
                         uint32_t* restartflags) {
  rawinfo* ri = devscan_raw(ctx);
  if (!record.filled) {
    if (!ri) return false;
    record.table.init(ri->setts);
  }
  const bool ok = rawscan_filesigndlgex(owner, record.table.settings(), restartflags);
  if (ok) record.filled = true;
  else if (!record.filled) rawscan_clearcustsetts(record.table.settings());
  return ok;
}

}  // namespace vorn
