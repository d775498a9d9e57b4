// The RAID construction dialog's file commands and the loaders' messages.
#include "devices/devraid_ui.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "foundation/procspawn.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_base.h"

namespace vorn {
namespace {

// Runs the load and save dialogs for a RAID description, starting each from the one remembered
// path. Saving writes a temporary file, flushes it and renames it over the target, and changes the
// remembered path only after the rename; loading leaves it alone. raidmessage serves both the save
// errors and the hook that dev_installraidmessages hands to the loaders.
constexpr uint16_t kStrLoadRaid = 3030;
constexpr uint16_t kStrSaveRaid = 3031;
constexpr int32_t kMsgCouldNotCreate = 1651;
constexpr int32_t kMsgCouldNotWrite = 1652;
constexpr uint32_t kIconError = 2;
constexpr const char16_t kLoadFilter[] = u"*.ini;*.log;*.vmdk";
constexpr const char16_t kSaveFilter[] = u"*.ini";

// The file the last save wrote, offered by both commands.
std::u16string g_raidinfo = u"raidinfo.ini";

// Shows text as it stands (a path may hold '%').
bool raidmessage(TUIObjectCtrl* owner, const char16_t* text, bool withcheck) {
  if (!withcheck) {
    _MessageBox(owner, TextArg(u"%s"), TMsgArg(text), kMsgOk | kIconError);
    return false;
  }
  uint32_t ticked = 0;
  DlgCBoxRequest(owner, TextArg(u"%s"), TMsgArg(text), kMsgOk | kIconError,
                 TListStr::id(uint16_t(kMsgDontShowAgain)), 1, 1, &ticked);
  // Only bit 0, the single check box's, counts; the plain box above has none and answers false.
  return (ticked & 1) != 0;
}

void report(TUIObjectCtrl* owner, int32_t msgid, const std::u16string& path) {
  std::u16string text = loadstrW(msgid);
  text += u"\n";
  text += path;
  raidmessage(owner, text.c_str(), false);
}

}  // namespace

void dev_installraidmessages() { dev_setmessagehook(raidmessage); }

bool raid_dlgloadinfo(TUIObjectCtrl* owner, raidparams& r) {
  char16_t path[kFileDialogDefaultSize + 1] = {};
  // copy adds no terminator; the zeroed array with one spare element supplies it even when a
  // longer name is cut.
  g_raidinfo.copy(path, std::min<size_t>(g_raidinfo.size(), kFileDialogDefaultSize));
  if (!FileOpenDialogExecute(owner, path, TListStr::text(kLoadFilter), 1,
                             TextArg::id(kStrLoadRaid), 0))
    return false;
  return raid_loadinfofromfile(owner, path, "[RAID]", r);
}

bool raid_dlgstoreinfo(TUIObjectCtrl* owner, raidparams& r) {
  char16_t path[kFileDialogDefaultSize + 1] = {};
  g_raidinfo.copy(path, std::min<size_t>(g_raidinfo.size(), kFileDialogDefaultSize));
  if (!FileOpenDialogExecute(owner, path, TListStr::text(kSaveFilter), 1,
                             TextArg::id(kStrSaveRaid), fdSave))
    return false;
  // Written beside the chosen file first, then put in its place: a failed write never leaves a
  // description cut short where a good one was.
  const std::u16string target = path, temp = target + u".tmp";
  DeleteFileEx(temp.c_str());
  const int32_t fd = CreateNewFileExW(temp.c_str());
  if (fd < 0) {
    report(owner, kMsgCouldNotCreate, target);
    return false;
  }
  uid_t uid;
  gid_t gid;
  // Ownership changes before any content is written; when that fails the temporary file goes and
  // the target is untouched.
  if (SpawnInvokingUser(uid, gid) && ::fchown(fd, uid, gid) != 0) {
    CloseHandle(fd);
    DeleteFileEx(temp.c_str());
    report(owner, kMsgCouldNotCreate, target);
    return false;
  }
  // raid_storeinfo is given the final name, although fd belongs to the temporary file.
  const uint32_t written = raid_storeinfo(r, target.c_str(), fd, "[RAID]", nullptr, 0, false, true);
  // A return of 0 counts as failure and skips fsync. Flushing before the rename keeps the new name
  // from pointing at content the disk does not hold yet.
  const bool synced = written > 0 && ::fsync(fd) == 0;
  CloseHandle(fd);
  if (!synced || !RenameFileW(temp.c_str(), target.c_str())) {
    DeleteFileEx(temp.c_str());
    report(owner, kMsgCouldNotWrite, target);
    return false;
  }
  g_raidinfo = target;
  return true;
}

}  // namespace vorn
