// The recovery's questions on the framework's dialogs (installed at start-up).
#pragma once

#include "volumes/recoui.h"

namespace vorn {

// Puts the questions and reports of the recovery on screen: each method overrides one hook of
// recoui, so the recovery code that asks through rui() needs no knowledge of these dialogs. The
// class declares no state of its own; input and results travel through the reference and buffer
// parameters and the return values. recoui_ui_install switches this implementation in or out.
class trecoui : public recoui {
 public:
  // The break dialog reads the result as the index of an option, or as kRecoOptButton plus the
  // index of a button; anything else counts as no choice.
  int32_t optionrequest(recooptionrec& rec) override;
  int32_t messagebox(TextArg text, const FmtArgs* args, uint32_t flags) override;
  bool eventsdlg(recoeventsdlgrec& rec) override;
  bool numberinput(const std::u16string& title, const std::u16string& prompt, int64_t& value,
                   int32_t digits) override;
  bool folderrequest(const std::u16string& title, const std::u16string& label, char16_t* path,
                     int32_t max) override;
  bool newname(const std::u16string& title, char16_t* name, int32_t max) override;
  void summarybox(TWindow* owner, int32_t style,
                  const std::vector<recosummaryline>& lines) override;
  void ioparamsdlg(device* dev) override;
  int32_t sectorlistdlg(TWindow* owner, recosectorlistrec& rec) override;
  bool rangesdlg(TWindow* owner, device* dev, std::vector<recorange>& ranges) override;
  bool savefiledlg(TWindow* owner, const std::u16string& title, const char16_t* mask,
                   char16_t* path, int32_t max) override;
  int32_t recoverydlg(TWindow* owner, recoctx& ctx, char16_t* destdir) override;  // recodlg_ui.cpp
};

// Installs the dialogs as the recovery's questions (false: the default answers again).
void recoui_ui_install(bool install = true);

}  // namespace vorn
