// The change services' questions, messages and file dialogs.
#include "devices/devmod_ui.h"

#include <algorithm>
#include <string>

#include "devices/devmod.h"
#include "foundation/srcstr.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_base.h"

namespace vorn {
namespace {

// Puts the change services' questions on the window framework by turning each hook call into one
// dialog call. dev_installmodui gathers the four functions in a devmod_ui and passes it to
// devmod_setui, so the services reach them through function pointers. Text ids become loaded
// captions or TextArg values on the way in, and ticked boxes and chosen paths come back through
// the reference parameters.
constexpr uint16_t kStrCancel = 1305;
constexpr uint16_t kStrSelectHint = 1320;
constexpr uint32_t kIconQuestion = 3;
constexpr uint32_t kOptionCheckBoxes = 1;
constexpr const char16_t kFilter[] = u"*.dat";


int32_t writequestion(TUIObjectCtrl* parent, uint16_t text, uint16_t note,
                      const uint16_t* buttons, int32_t nbuttons, const uint16_t* checkids,
                      int32_t nchecks, uint32_t& checks) {
  std::u16string captions;
  uint32_t flags = kMsgYes | kMsgNo | kIconQuestion;
  if (nbuttons > 0) {
    captions = loadstrlistW(buttons, std::min(nbuttons, 3));
    captions += loadstrW(kStrCancel);
    // This zero ends the Cancel caption, and the one behind c_str() then ends the whole list.
    captions += u'\0';
    // Three answers take Yes, No and OK; two (no "Hold") take Yes and No. Cancel comes last.
    flags |= nbuttons >= 3 ? kMsgOk | kMsgCancel : kMsgCancel;
  }
  const std::u16string items = loadstrlistW(checkids, nchecks);
  // One bit for each box: two boxes give (1 << 2) - 1 = 3.
  const uint32_t all = (1u << nchecks) - 1;
  uint32_t value = checks;
  const int32_t r = DlgOptionRequestEx(
      parent, kCmdApplyChanges, TextArg::id(text), TMsgArg(), note ? TextArg::id(note) : TextArg(),
      flags, kOptionCheckBoxes, TListStr::text(items.c_str()), nchecks, all, 0,
      nbuttons > 0 ? TListStr::text(captions.c_str()) : TListStr(), &value);
  checks = value;
  return r;
}

int32_t message(TUIObjectCtrl* parent, uint16_t, const char16_t* text, uint32_t flags,
                uint16_t checkid, bool& ticked) {
  // The finished text goes in as an argument of %s, so a percent sign in a path is not taken for a
  // format.
  if (!checkid) return _MessageBox(parent, TextArg(u"%s"), TMsgArg(text), flags);
  uint32_t value = ticked ? 1 : 0;
  const int32_t r = DlgCBoxRequest(parent, TextArg(u"%s"), TMsgArg(text), flags,
                                   TListStr::id(checkid), 1, 1, &value);
  ticked = (value & 1) != 0;
  return r;
}

bool filedialog(TUIObjectCtrl* parent, std::u16string& path, TextArg caption, bool save) {
  const uint32_t options = save ? uint32_t(fdSave) : 0u;
  return FileDialogToString(parent, path, TListStr::text(kFilter), caption, options);
}

bool folderdialog(TUIObjectCtrl* parent, std::u16string& folder, TextArg caption) {
  char16_t path[kFileDialogDefaultSize + 1] = {};
  // The array is zeroed and one longer than the copy may be, so the path stays terminated; a
  // longer folder is cut.
  folder.copy(path, std::min<size_t>(folder.size(), kFileDialogDefaultSize));
  if (!BrowseFolders(parent, path, 0, caption, loadstrW(kStrSelectHint), 0)) return false;
  folder = path;
  return true;
}

}  // namespace

void dev_installmodui() {
  devmod_ui ui;
  ui.writequestion = writequestion;
  ui.message = message;
  ui.filedialog = filedialog;
  ui.folderdialog = folderdialog;
  devmod_setui(ui);
}

}  // namespace vorn
