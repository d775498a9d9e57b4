// The recovery's questions when no window library is installed: every question gets its
// default answer.
#include "volumes/recoui.h"

#include "foundation/uihooks.h"
#include "volumes/recoctx.h"

namespace vorn {
namespace {

recoui defaulthost;
recoui* installed = nullptr;

}  // namespace

int32_t recoui::optionrequest(recooptionrec& rec) {
  return rec.preselected >= 0 ? rec.preselected : kRecoOptClosed;
}

int32_t recoui::messagebox(TextArg, const FmtArgs*, uint32_t flags) {
  return MessageBoxDefaultAnswer(flags);
}

bool recoui::eventsdlg(recoeventsdlgrec&) { return false; }

bool recoui::numberinput(const std::u16string&, const std::u16string&, int64_t&, int32_t) {
  return false;
}

bool recoui::folderrequest(const std::u16string&, const std::u16string&, char16_t*, int32_t) {
  return false;
}

bool recoui::newname(const std::u16string&, char16_t*, int32_t) { return false; }

void recoui::summarybox(TWindow*, int32_t, const std::vector<recosummaryline>&) {}

void recoui::ioparamsdlg(device*) {}

int32_t recoui::sectorlistdlg(TWindow*, recosectorlistrec&) { return 2; }

bool recoui::rangesdlg(TWindow*, device*, std::vector<recorange>&) { return false; }

bool recoui::savefiledlg(TWindow*, const std::u16string&, const char16_t*, char16_t*, int32_t) {
  return false;
}

int32_t recoui::recoverydlg(TWindow*, recoctx&, char16_t*) { return 2; }

recoui& rui() { return installed ? *installed : defaulthost; }

recoui* recoui_install(recoui* host) {
  recoui* old = installed;
  installed = host;
  return old;
}

}  // namespace vorn
