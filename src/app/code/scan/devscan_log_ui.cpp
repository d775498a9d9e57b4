// The scan log's dialogs.
#include "scan/devscan_log_ui.h"

#include <string>

#include "devices/device.h"
#include "foundation/srcstr.h"
#include "scan/devscan_log.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"

namespace vorn {

namespace {

// Wraps devscan_savefile and devscan_loadfile in file dialogs and message boxes. Both return 0 or
// the id of the string to show, so a failure goes straight into a box together with the path. A
// path travels from proposed into the dialog, which may change it, then to the save or load, and
// reaches remember only after that succeeded. devscanlog_autosavedlg builds on devscanlog_savedlg,
// and devscanlog_loaddlg on devscanlog_loadfromfile.
constexpr uint16_t kStrSaveLog = 1947, kStrLoadLog = 1948, kStrAskSave = 1908,
                   kStrAskSaveMore = 3303, kStrAnotherDevice = 1907, kStrIncorrect = 2590,
                   kStrOlder = 2591, kStrNewer = 2592, kStrSectorSize = 2588;
constexpr uint32_t kPathErrorBox = kMsgValueLine | kMsgValueLineText3 | 2;
constexpr uint32_t kWarningBox = kMsgUtf16 | 1;
constexpr int32_t kYes = 6, kNo = 7;

// The remembered paths: [0] ordinary scans, [1] RAID calculations.
std::u16string g_paths[2];
bool g_pathset[2] = {};

// dst needs room for kAutosavePathMax units plus the terminator; a longer path is cut, not
// refused.
void copypath(char16_t* dst, const std::u16string& src) {
  size_t i = 0;
  for (; i < src.size() && i < size_t(kAutosavePathMax); i++) dst[i] = src[i];
  dst[i] = 0;
}

void proposed(int kind, char16_t* path) {
  copypath(path, g_pathset[kind] ? g_paths[kind]
                                 : std::u16string(kind ? u"raidscan.log" : u"fullscan.log"));
}

void remember(int kind, const char16_t* path) {
  g_paths[kind] = path;
  g_pathset[kind] = true;
}

std::u16string text(uint16_t id) {
  char16_t buf[512];
  const int n = getstrW(buf, id, 511);
  // An id that yields no text becomes an empty string, since a zero or negative length is taken as
  // 0.
  return std::u16string(buf, size_t(n > 0 ? n : 0));
}

}  // namespace

bool devscanlog_savedlg(TUIObjectCtrl* owner, devscan_info* ctx, bool compatible) {
  if (!ctx) return false;
  const int kind = devscan_israidscan(ctx) ? 1 : 0;
  char16_t path[kAutosavePathMax + 2] = {};
  proposed(kind, path);
  if (!FileOpenDialogExecute(owner, path, TListStr::text(u"*.log"), 1, TextArg::id(kStrSaveLog),
                             fdSave | fdNoMustExist))
    return false;
  const int32_t failed = devscan_savefile(ctx, path, compatible);
  if (failed) {
    _MessageBox(owner, TextArg::id(uint16_t(failed)), TMsgArg(path), kPathErrorBox);
    return false;
  }
  // Reached only after a successful save, so a cancelled dialog or a failed write leaves the
  // earlier proposal.
  remember(kind, path);
  return true;
}

bool devscanlog_autosavedlg(TUIObjectCtrl* owner, devscan_info* ctx, bool cancelallowed) {
  if (!ctx || !ctx->unsaved) return true;
  for (;;) {
    const uint32_t flags = kMsgYes | kMsgNo | (cancelallowed ? uint32_t(kMsgCancel) : 0u) | 3;
    const int32_t answer = MessageBoxEx(owner, TextArg(), TextArg::id(kStrAskSave), TMsgArg(),
                                        TextArg::id(kStrAskSaveMore), flags, TListStr());
    // Declining settles the results: with unsaved cleared, the next call returns at once without
    // asking.
    if (answer == kNo) {
      ctx->saved = 1;
      ctx->unsaved = false;
      return true;
    }
    // A Yes can still end without a log, by a cancelled file dialog or a failed write. With
    // cancelling allowed that returns false; without it the loop asks again until the log is saved
    // or declined.
    if (answer == kYes && devscanlog_savedlg(owner, ctx, false)) return true;
    if (cancelallowed) return false;
  }
}

// The findings share one box, separated by an empty line; the sector size gets a box of its own
// and is tested apart because any() does not cover it.
void devscanlog_showreport(TUIObjectCtrl* owner, const devscan_loadreport& r) {
  if (r.any()) {
    std::u16string msg;
    auto add = [&msg](uint16_t id) {
      if (!msg.empty()) msg += u"\r\r";
      msg += text(id);
    };
    if (r.anotherdevice) add(kStrAnotherDevice);
    if (r.incorrect) add(kStrIncorrect);
    if (r.older) add(kStrOlder);
    else if (r.newer) add(kStrNewer);
    _MessageBox(owner, TextArg(msg.c_str()), TMsgArg(), kWarningBox);
  }
  if (r.logsectorsize) {
    FmtArgs a;
    a.l(r.logsectorsize);
    _MessageBox(owner, TextArg::id(kStrSectorSize), TMsgArg(a), 1);
  }
}

bool devscanlog_loadfromfile(TUIObjectCtrl* owner, device* dev, const char16_t* path) {
  if (!dev || !path || !path[0]) return false;
  devscan_loadreport report;
  const int32_t failed = devscan_loadfile(dev, path, report);
  if (failed) {
    _MessageBox(owner, TextArg::id(uint16_t(failed)), TMsgArg(path), kPathErrorBox);
    return false;
  }
  remember(dev_israidscan(dev) ? 1 : 0, path);
  devscanlog_showreport(owner, report);
  return true;
}

bool devscanlog_getloadpath(TUIObjectCtrl* owner, char16_t* path) {
  if (!path) return false;
  // No device is given here, so slot 0 is used; path must hold what copypath may write.
  proposed(0, path);
  return FileOpenDialogExecute(owner, path, TListStr::text(u"*.log"), 1, TextArg::id(kStrLoadLog),
                               0);
}

bool devscanlog_loaddlg(TUIObjectCtrl* owner, device* dev) {
  if (!dev) return false;
  char16_t path[kAutosavePathMax + 2] = {};
  proposed(dev_israidscan(dev) ? 1 : 0, path);
  if (!FileOpenDialogExecute(owner, path, TListStr::text(u"*.log"), 1, TextArg::id(kStrLoadLog),
                             0))
    return false;
  return devscanlog_loadfromfile(owner, dev, path);
}

void devscanlog_forgetpaths() {
  for (int i = 0; i < 2; i++) {
    g_paths[i].clear();
    g_pathset[i] = false;
  }
}

}  // namespace vorn
