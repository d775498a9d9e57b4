// The administrator check at start and the restart with rights through pkexec.
#include "shell/vornmain_uac.h"

#include <algorithm>

#include "foundation/_utf8.h"
#include "foundation/procspawn.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"
#include "shell/vornmain_help.h"
#include "shell/vornmain_iniwrite.h"
#include "shell/vornmain_params.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/vorndata_paths.h"

namespace vorn {

namespace {

constexpr uint16_t kStrNeedAdmin = 1066, kStrAdmin = 2216, kStrExit = 2249,
                   kStrNoElevation = 1657;
constexpr int32_t kHelpRights = 7409;
constexpr int kArgMax = 1023;
// pkexec's own failures: the request was dismissed (126), not authorized, no authentication
// agent or another error (127).
constexpr int kPkexecDismissed = 126, kPkexecFailed = 127;

std::string toUtf8(const char16_t* s) {
  std::string out;
  return _NameToSys(s ? s : u"", out) ? out : std::string();
}

// The configuration switch: "-ini..." or "/ini...", as the command line reads it.
bool isIniSwitch(const std::string& a) {
  size_t skip = !a.empty() && (a[0] == '-' || a[0] == '/') ? 1 : 0;
  return a.compare(skip, 3, "ini") == 0;
}

// One argument quoted for a POSIX shell, for the user to copy into a terminal.
std::string shellQuoted(const std::string& a) {
  std::string q = "'";
  for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

bool UAC_IsAdmin() { return spawn_isroot(); }

std::vector<std::string> UAC_ElevateArgv() {
  char16_t exe[kMaxPathUnits + 1] = {};
  GetAppPath(exe, true, kMaxPathUnits);
  std::vector<std::string> argv = {"pkexec", toUtf8(exe)};
  // The restarted program reads the same configuration file: root's own folders differ.
  if (mainparams && (mainparams->inipath[0] || mainparams->inierror))
    argv.push_back("-ini" + toUtf8(mainparams->inipath));
  char arg[kArgMax + 1];
  for (int i = 1, n = GetArgCount(); i < n; i++) {
    std::string a = GetArgStr8(arg, i, int(sizeof arg)) ? std::string(arg) : std::string();
    if (!isIniSwitch(a)) argv.push_back(a);
  }
  return argv;
}

bool UAC_Elevate() {
  TSpawnRequest req;
  req.argv = UAC_ElevateArgv();
  req.wait = true;
  const int r = spawn_run(req);
  if (r == kSpawnNotStarted || r == kPkexecDismissed || r == kPkexecFailed) {
    std::string cmd = "sudo";
    for (size_t i = 1; i < req.argv.size(); i++) cmd += " " + shellQuoted(req.argv[i]);
    std::u16string cmd16(cmd.size() + 1, u'\0');
    cmd16.resize(size_t(std::max(0, utf8_to_wc(cmd.c_str(), cmd16.data(), -1, int(cmd.size())))));
    _MessageBox(nullptr, TextArg::id(kStrNoElevation), TMsgArg(cmd16.c_str()),
                kMsgOk | kMsgValueLine | 2);
  }
  return true;
}

void UACDlgEventHandler(TDialog* dialog, TQueueEvent& event) {
  if (event.kind != evCommand || event.id != cmDialogHelp) return;
  _Help(kHelpRights);
  if (dialog) dialog->ClearEvent(event);
  else event.kind = evNothing;
}

bool UAC_Continue() {
  if (UAC_IsAdmin() || (mainparams && mainparams->notadmin)) return true;
  ini_fileclose();
  const char16_t* captions[] = {loadstrW(kStrAdmin), loadstrW(kStrExit), nullptr};
  TMsgBoxParams p;
  p.helpcontext = kHelpRights;
  p.text = TextArg::id(kStrNeedAdmin);
  p.flags = kMsgYes | kMsgNo | 5;
  p.buttons = TListStr::array(captions);
  p.callback = UACDlgEventHandler;
  if (_DlgMsgBox(nullptr, p, nullptr) == cmYes) UAC_Elevate();
  return false;
}

}  // namespace vorn
