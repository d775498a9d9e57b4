// The "Build Virtual File System (Read-only)" dialog of a FAT or exFAT volume: the four ways to
// gather directory fragments, the step hint, and "&Parameters" for the FAT tables.
#include <string>

#include "fat/fatopen_ui.h"
#include "fat/fatreconstr.h"
#include "foundation/dlgstr.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_queue.h"

namespace vorn {
namespace {

constexpr int32_t kHelpReconstruct = 4759;
constexpr uint16_t kStrOkCancel = 1304;   // "&OK\0&Cancel"
constexpr uint16_t kStrParameters = 2727;  // "&Parameters"
constexpr uint16_t kStrCancel = 1308;      // "&Cancel"

std::u16string str(uint16_t id) { return DlgTextW(TextArg::id(id)); }

}  // namespace

int32_t fat_reconstrdlg(TUIObjectCtrl* owner, const fat_reconstroffer& o) {
  // The options in their order; the last one's text tells what a full scan would do.
  const std::u16string options = str(kFatStrContinue) + u'\t' + str(kFatStrRescan) + u'\t' +
                                 str(kFatStrDefault) + u'\t' + str(o.fullscantext) + u'\0';
  // The standard buttons Yes, No and Cancel carry "&OK", "&Parameters" and "&Cancel".
  const std::u16string buttons = DlgListItem(TListStr::id(kStrOkCancel), 0) + u'\t' +
                                 str(kStrParameters) + u"\t\t\t" + str(kStrCancel) + u'\0';
  TMsgBoxParams p;
  p.helpcontext = kHelpReconstruct;
  p.title = TextArg::id(kFatStrBuildVfs);
  p.text = TextArg(u"");
  p.flags = kMsgYes | kMsgNo | kMsgCancel | kMsgCloseGroup;
  p.optionflags = kClusterMainGroup;
  p.optionitems = TListStr::text(options.c_str());
  p.optioncount = 4;
  // The builder reads a mask of 0 as all items: a bit above the items keeps the mask exact.
  p.optionenablemask = o.enabled | 0x80000000u;
  p.closemask = 1u << kReconstrFullScan;  // choosing a full scan closes the box as with "&OK"
  p.buttons = TListStr::text(buttons.c_str());
  p.optionhinttext = TextArg::id(o.hint);
  p.optionhintitem = o.preselect;
  p.buttonhinttext = TextArg::id(kFatStrConfirmVfs);
  p.buttonhintitem = cmYes;
  uint32_t value = uint32_t(o.preselect);
  const int32_t r = _DlgMsgBox(owner, p, &value);
  if (r == cmNo) return kReconstrParameters;
  if (r != cmYes && r != cmOK) return -1;
  if (value > uint32_t(kReconstrFullScan) || !(o.enabled & (1u << value))) return -1;
  return int32_t(value);
}

}  // namespace vorn
