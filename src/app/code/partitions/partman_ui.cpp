// The partition manager's questions, option boxes and file dialog.
#include "partitions/partman_ui.h"

#include <algorithm>
#include <string>

#include "devices/devsectsel_ui.h"
#include "foundation/srcstr.h"
#include "partitions/partman.h"
#include "partitions/parttext_ui.h"
#include "partitions/partview_ui.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_base.h"

namespace vorn {
namespace {

// Supplies the dialogs behind the hooks that the partition code calls through partman_getui, so
// that code needs no knowledge of the form library. partman_installui fills a table with the four
// functions and has to run before an operation needs an answer from the user. Each function turns
// string ids into texts, opens one dialog and passes back its answer.
constexpr int32_t kOptionRadio = 0;
constexpr const char16_t kFilter[] = u"*.BIN";


int32_t message(TUIObjectCtrl* owner, uint16_t, const char16_t* text, const char16_t* title,
                uint32_t flags, const uint16_t* buttons, int32_t nbuttons) {
  // Without own captions and title the plain message box is enough; either of them needs the
  // extended one.
  if (nbuttons <= 0 && (!title || !*title))
    return _MessageBox(owner, TextArg(u"%s"), TMsgArg(text), flags);
  std::u16string captions;
  if (nbuttons > 0) {
    // At most three captions are taken, even if the caller passes more.
    captions = loadstrlistW(buttons, std::min(nbuttons, 3));
    flags |= kMsgCancel;
  }
  return MessageBoxEx(owner, title && *title ? TextArg(title) : TextArg(), TextArg(u"%s"),
                      TMsgArg(text), TextArg(), flags,
                      nbuttons > 0 ? TListStr::text(captions.c_str()) : TListStr());
}

int32_t option(TUIObjectCtrl* owner, int32_t helpcontext, uint16_t title, uint16_t text,
               const uint16_t* items, int32_t count, uint32_t enablemask, uint32_t& value) {
  const std::u16string list = loadstrlistW(items, count);
  // The title heads the box; the limits text follows as its note.
  return DlgOptionRequestEx(owner, helpcontext, TextArg::id(title), TMsgArg(), TextArg::id(text),
                            kMsgOk | kMsgCancel, kOptionRadio, TListStr::text(list.c_str()), count,
                            enablemask, 0, TListStr(), &value);
}

bool openfile(TUIObjectCtrl* owner, uint16_t caption, std::u16string& path) {
  return FileDialogToString(owner, path, TListStr::text(kFilter), TextArg::id(caption), 0);
}

// The range of a new partition, asked in the "Select sectors" dialog.
bool selectrange(TUIObjectCtrl* owner, device* dev, uint64_t& start, uint64_t& count) {
  // The dialog works on signed copies, so start and count keep the caller's values when it is
  // cancelled or its range is refused.
  int64_t first = int64_t(start), number = int64_t(count);
  if (!SelectSecRangeEx(owner, dev, first, number, nullptr, nullptr, 0, 0, nullptr,
                        partview_partrange))
    return false;
  if (first < 0 || number < 0) return false;  // accepted beyond the bounds: no such partition
  start = uint64_t(first);
  count = uint64_t(number);
  return true;
}

}  // namespace

// Callers test a hook before using it: without openfile, for example, PartMan_MakeBootDisk returns
// false before it changes anything.
void partman_installui() {
  partman_ui ui;
  ui.message = message;
  ui.option = option;
  ui.openfile = openfile;
  ui.selectrange = selectrange;
  partman_setui(ui);
}

bool _LoadPartitions(TUIObjectCtrl* owner, disk_info* holder) {
  return diskpart_LoadPartitions(owner, holder);
}

}  // namespace vorn
