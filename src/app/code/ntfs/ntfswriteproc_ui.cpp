// The dialogs of the NTFS write commands: the name dialog (the prompt, one input line, the
// note, OK, Cancel and Help) and the host file chooser.
#include "ntfs/ntfswriteproc_ui.h"

#include <string>

#include "foundation/dlgstr.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/twindows.h"

namespace vorn {
namespace {

// Asks the write commands' questions through the form library. The name and folder dialogs edit a
// buffer of fixed length that reaches the caller's string only after OK, and an empty result
// counts as a cancel. ntfs_writeproc_ui_install has to run before a command can ask anything,
// since the default dialogs cancel.
class ntfswriteui final : public ntfs_writeui {
 public:
  bool requestname(TWindow* parent, int32_t helpctx, uint16_t title, const std::u16string& prompt,
                   uint16_t note, std::u16string& name, int32_t maxlen) override {
    std::u16string buf = name.substr(0, size_t(maxlen));
    // One unit more than maxlen, so that a name of full length still ends in a zero for c_str()
    // below.
    buf.resize(size_t(maxlen) + 1);
    char16_t* record = buf.data();
    if (!_InputBoxExW(parent, helpctx, TextArg::id(title), TextArg(prompt.c_str()),
                      TextArg::id(note), TInputFormat::text(), maxlen, 0, &record, 0))
      return false;
    name = buf.c_str();
    return !name.empty();
  }
  bool hostfile(TWindow* parent, TextArg title, bool save, std::u16string& path) override {
    const uint32_t options = save ? (fdSave | fdNoMustExist) : fdReadOnly;
    return FileDialogToString(parent, path, TListStr(), title, options);
  }
  bool folder(TWindow* parent, TextArg title, TextArg hint, std::u16string& path) override {
    std::u16string buf = path.substr(0, kFileDialogDefaultSize);
    buf.resize(kFileDialogDefaultSize + 1);
    uint8_t isw = 0;
    // The hint is either a string number, which is resolved to text first, or the text itself.
    const char16_t* prompt = hint.isId() ? _dlgtostrW(hint, &isw) : hint.text();
    if (!BrowseFolders(parent, buf.data(), 0, title, prompt, 0)) return false;
    path = buf.c_str();
    return !path.empty();
  }
};

}  // namespace

void ntfs_writeproc_ui_install() {
  // Static, because ntwriteui_install keeps the pointer after this function has returned.
  static ntfswriteui ui;
  ntwriteui_install(&ui);
}

}  // namespace vorn
