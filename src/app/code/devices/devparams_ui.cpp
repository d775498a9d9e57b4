// Loading and saving I/O settings files through the file dialogs.
#include "devices/devparams_ui.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/procspawn.h"
#include "foundation/windos32.h"
#include "foundation/windos32_textfile.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"

namespace vorn {
namespace {

constexpr int kNameMax = 254;  // characters of the remembered name
constexpr uint16_t kStrLoadTitle = 2502, kStrSaveTitle = 2503;
constexpr uint16_t kStrCouldNotCreate = 1651, kStrCouldNotWrite = 1652, kStrErrorReading = 1653;
constexpr uint32_t kPathMessage = 0x3002;  // error style, the path in the value line
constexpr uint32_t kLineMax = 512;
constexpr const char* kSection = "[ioparams]";

std::u16string g_name = u"ioparams.ini";  // UI thread only

void report(TUIObjectCtrl* owner, uint16_t text, const char16_t* path) {
  _MessageBox(owner, TextArg::id(text), TMsgArg(path), kPathMessage);
}

// The file dialog: the chosen path in path (starting from the remembered name).
bool choose(TUIObjectCtrl* owner, bool save, char16_t (&path)[kNameMax + 1]) {
  CStrLCopy(path, g_name.c_str(), kNameMax);
  return FileOpenDialogExecute(owner, path, TListStr::text(u"*.ini"), 1,
                               TextArg::id(save ? kStrSaveTitle : kStrLoadTitle),
                               save ? uint32_t(fdSave) : 0u);
}

// Writes the section into a new file beside path, then puts it in path's place, so that a
// failed write never spoils a good file. Root gives the file to the user it acts for.
bool writefile(TUIObjectCtrl* owner, const char16_t* path, const iosets& s) {
  const std::u16string temp = std::u16string(path) + u".new";
  DeleteFileEx(temp.c_str());  // a leftover of an earlier failure
  const int32_t fd = CreateNewFileExW(temp.c_str());
  if (fd < 0) {
    report(owner, kStrCouldNotCreate, path);
    return false;
  }
  uid_t uid;
  gid_t gid;
  if (SpawnInvokingUser(uid, gid)) (void)!::fchown(fd, uid, gid);
  bool ok = FWriteNullStr8(fd, kSection, int32_t(std::strlen(kSection))) &&
            devinit_storeiosets(s, fd) && ::fsync(fd) == 0;
  CloseHandle(fd);
  ok = ok && RenameFileW(temp.c_str(), path);
  if (!ok) {
    DeleteFileEx(temp.c_str());
    report(owner, kStrCouldNotWrite, path);
  }
  return ok;
}

}  // namespace

std::u16string devinit_iosetsfilename() { return g_name; }
void devinit_setiosetsfilename(const std::u16string& name) { g_name = name.substr(0, kNameMax); }

void devinit_dlgstoreiosets(TUIObjectCtrl* owner, const iosets& s) {
  if (!devinit_confirmsaveiosets(owner, s)) return;
  char16_t path[kNameMax + 1];
  if (!choose(owner, true, path)) return;
  if (writefile(owner, path, s)) g_name = path;
}

bool devinit_dlgloadiosets(TUIObjectCtrl* owner, iosets& s) {
  char16_t path[kNameMax + 1];
  if (!choose(owner, false, path)) return false;
  const int32_t fd = OpenFileExW(path, 0);
  if (fd < 0) {
    report(owner, kStrErrorReading, path);
    return false;
  }
  TTextFileEx reader;
  reader.loadinit(fd, nullptr, kLineMax, '[', 0);
  iosets loaded = s;
  const bool found = devinit_loadiosetsex(loaded, reader, nullptr);
  reader.loaddone();  // closes the file
  if (!found) {
    report(owner, kStrErrorReading, path);
    return false;
  }
  s = loaded;
  g_name = path;
  return true;
}

}  // namespace vorn
