// The editor host on the window framework.
#include "editor/viewhost_ui.h"

#include <algorithm>
#include <string>

#include "editor/viewhost.h"
#include "uwforms/frames_app.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/vorndata_paths.h"

namespace vorn {
namespace {

// Carries the editor's host calls over to the window framework. It holds no state of its own; one
// static object serves all callers once editor_ui_install has put it in place of the default host.
class tedhostui : public edhost {
 public:
  void postcommand(int32_t command, intptr_t param) override { AfxPostCommandEx(command, param); }
  void updatestatus() override {
    // Without an application frame the update is simply dropped.
    if (TAppFrame* app = AfxAppFrame()) app->UpdateStatusWindow();
  }
  void notifyupdate() override { updatestatus(); }
  int32_t messagebox(TUIObjectCtrl* parent, TextArg text, const FmtArgs* args,
                     uint32_t flags) override {
    return _MessageBox(parent, text, TMsgArg(args), flags);
  }
  int32_t messagepath(TUIObjectCtrl* parent, uint16_t textid, const char16_t* path,
                      uint32_t flags) override {
    return _MessageBox(parent, TextArg::id(textid), TMsgArg(path), flags);
  }
  bool filedialog(TUIObjectCtrl* parent, std::u16string& path, TextArg title, bool save) override {
    return FileDialogToString(parent, path, TListStr(), title, save ? fdSave | fdNoMustExist : 0);
  }
  bool rtllayout() override { return uirtllayout != 0; }
  std::u16string fullpath(const char* path, int max) override {
    // The full path is written zero-terminated; the call returns the length of the folder
    // put before a relative path, not the path's length.
    std::u16string out(size_t(std::max(max, 0)) + 1, 0);
    Rel8ToFullPathW(path, out.data(), max);
    // The buffer is zero-filled and one element longer than max, so this length scan finds an end
    // even if the call writes nothing or max is negative.
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
  }
};

tedhostui thehost;

}  // namespace

// The previous host that edhost_install returns is dropped, so uninstalling leads to the default
// and not to whatever was installed before.
void editor_ui_install(bool install) { edhost_install(install ? &thehost : nullptr); }

}  // namespace vorn
