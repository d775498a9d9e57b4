// The input box at run time: its event handler (browse buttons, save-field files, the page
// returned, the closing and enabling option groups), the run itself and the one-field boxes.
#include <memory>

#include "uwforms/inputs_box.h"
#include "uwforms/inputs_box_path.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {

namespace {

constexpr int32_t kMaxBrowseFields = 100;

void Consume(TQueueEvent& ev) { ev = TQueueEvent{}; }

bool FromView(const TQueueEvent& ev, const TView* v) {
  return v && ev.info == reinterpret_cast<intptr_t>(v);
}

// True for the results that create the save fields' files: OK, Yes or No with that button.
bool PositiveClose(const TInputBoxDlg* box, int32_t r) {
  const TInputBoxShape s = InputBoxShape(box->boxflags, box->helpcontext);
  return (r == cmOK && (s.buttons & kBoxOk)) || (r == cmYes && (s.buttons & kBoxYes)) ||
         (r == cmNo && (s.buttons & kBoxNo));
}

// The enabling group: the positive button is enabled while its first check box is set, or
// while one of its radio buttons is selected.
void UpdateEnableGroup(TInputBoxDlg* box, bool init) {
  TCluster* g = box->enablegroup;
  if (!g || !box->positivebutton) return;
  const uint32_t v = g->getlvalue();
  const bool on = (g->flags & kClusterCheck) ? (v & 1) != 0 : int32_t(v) >= 0;
  box->EnableButton(box->positivebutton, on);
  if (init && !on && box->negativebutton) box->SetFocusButton(box->negativebutton);
}

// The box's popup hints: one item per field with a hint text. A button's item is its command
// within the box (page buttons are the box's views too); the button list's hint names one of
// the standard buttons by its command.
void BindHints(TInputBoxDlg* box) {
  hints_init(&box->hints, box, box->hintdesc);
  for (int32_t i = 0; i < box->fieldcount; ++i) {
    const TInputField& f = box->fields[i];
    if (f.hinttext.isNil()) continue;
    const int32_t kind = InputFieldKind(f);
    if (kind == ifButton)
      hints_add(&box->hints, box, uint32_t(f.command), f.hinttext);
    else if (kind == ifButtonList)
      hints_add(&box->hints, box, uint32_t(f.hintitem), f.hinttext);
    else if (f.view)
      hints_add(&box->hints, f.view, uint32_t(f.hintitem), f.hinttext);
  }
  box->SetPopupHints(&box->hints);
}

bool NeedsHandler(const TInputBoxDlg* box) {
  if (box->callback || box->tabctrl || box->enablegroup || box->closegroup || box->hintdesc)
    return true;
  for (int32_t i = 0; i < box->fieldcount; ++i) {
    const TInputField& f = box->fields[i];
    const int32_t k = InputFieldKind(f);
    if (k == ifOpenFile || k == ifSaveFile || k == ifFolder)
      return true;
  }
  return false;
}

}  // namespace

void InpBoxInputHandler(TDialog* dialog, TQueueEvent& ev) {
  auto* box = dynamic_cast<TInputBoxDlg*>(dialog);
  if (!box || ev.kind == evNothing) return;
  if (ev.kind == evCommand) {
    // 1. A browse button.
    const int32_t index = ev.id - cmPrivate;
    if (index >= 0 && index < kMaxBrowseFields && index < box->fieldcount &&
        dynamic_cast<TInputPathLine*>(box->fields[index].view)) {
      Consume(ev);
      InputBoxBrowse(box, index);
      return;
    }
    // 2. A save path edited by hand: asked about again, and a file made for the old path is
    // not handed out for the new one.
    if (ev.id == cmTextChanged)
      for (int32_t i = 0; i < box->fieldcount; ++i) {
        TInputField& f = box->fields[i];
        if (InputFieldKind(f) == ifSaveFile && FromView(ev, f.view)) {
          f.browsed = false;
          InputBoxCloseFile(f);
        }
      }
  }
  // 3. The field-event callback.
  if (box->callback) {
    box->callback(dialog, ev);
    if (ev.kind == evNothing) return;
  }
  if (ev.kind != evCommand) return;
  const int32_t id = ev.id;
  if (id == cmDialogEnding) {
    const int32_t r = int32_t(ev.info);
    // 5. The save fields' files; a refusal keeps the box open.
    if (PositiveClose(box, r) && !InputBoxCreateFiles(box)) {
      Consume(ev);
      return;
    }
    // 4. The page that was selected, on a positive close only.
    if (r > 0 && r != cmCancel && box->tabctrl)
      for (int32_t i = 0; i < box->fieldcount; ++i)
        if (InputFieldKind(box->fields[i]) == ifPage) {
          box->fields[i].command = box->tabctrl->GetCurSel();
          break;
        }
    return;
  }
  // 6. The closing group.
  if (id == cmItemChanged && box->closegroup && FromView(ev, box->closegroup)) {
    const uint32_t item = uint32_t(box->closegroup->notifyparam);
    if (box->closemask == 0 || (item < 32 && (box->closemask >> item) & 1u)) {
      Consume(ev);
      box->EndModal(box->positivecmd ? box->positivecmd : cmOK);
      return;
    }
  }
  // 7. The enabling group.
  if ((id == cmDialogInit) || (id == cmItemChanged && FromView(ev, box->enablegroup)))
    UpdateEnableGroup(box, id == cmDialogInit);
  // 8. The first page, and the hints.
  if (id == cmDialogInit) {
    if (box->tabctrl) box->tabctrl->SelectPage(box->firstpage);
    if (box->hintdesc) BindHints(box);
  }
}

int32_t _InputBoxArrEx(TUIEventTarget* owner, int32_t helpcontext, TextArg title, uint32_t flags,
                       TInputField* fields, int32_t count, void* record) {
  std::unique_ptr<TInputBoxDlg> box = InputBoxBuild(helpcontext, title, flags, fields, count);
  if (!box) return 0;
  if (NeedsHandler(box.get())) box->SetEventHandler(InpBoxInputHandler);
  const int32_t r = inputboxrunner(owner, box.get(), record);
  if (!PositiveClose(box.get(), r)) InputBoxCloseFiles(box.get());
  box.reset();
  for (int32_t i = 0; i < count; ++i) {
    fields[i].view = fields[i].labelview = nullptr;
    fields[i].page = fields[i].container = nullptr;
  }
  return r;
}

bool _InputBox(TUIEventTarget* owner, TextArg title, TextArg label, const FmtArgs* labelargs,
               TInputType type, int32_t length, int32_t datasize, void* record) {
  TInputField f;
  f.label = label;
  f.labelargs = labelargs;
  f.type = type.type;
  f.format = type.format;
  f.length = length;
  f.datasize = datasize;
  return _InputBoxArrEx(owner, 0, title, kBoxOk | kBoxCancel, &f, 1, record) == cmOK;
}

bool _InputBoxExW(TUIEventTarget* owner, int32_t helpcontext, TextArg title, TextArg label,
                  TextArg extratext, TInputType type, int32_t length, int32_t datasize,
                  void* record, uint32_t fieldflags) {
  TInputField f[2];
  f[0].label = label;
  f[0].type = type.type;
  f[0].format = type.format;
  f[0].length = length;
  f[0].datasize = datasize;
  f[0].fieldflags = fieldflags;
  f[1].type = ifExtra;
  f[1].text = extratext;
  const int32_t n = extratext.isNil() ? 1 : 2;
  return _InputBoxArrEx(owner, helpcontext, title, kBoxMsgLayout | kBoxUtf16 | kBoxOk | kBoxCancel,
                        f, n, record) == cmOK;
}

void input_dechex_handler(TDialog* dialog, TQueueEvent& ev) {
  auto* box = dynamic_cast<TInputBoxDlg*>(dialog);
  if (!box || box->fieldcount < 3 || ev.kind != evCommand || ev.id != cmTextChanged) return;
  TView* dec = box->fields[1].view;
  TView* hex = box->fields[2].view;
  if (!dec || !hex) return;
  if (FromView(ev, dec))
    hex->setint64(dec->getint64());
  else if (FromView(ev, hex))
    dec->setint64(hex->getint64());
}

bool InputDechex(TUIEventTarget* owner, TextArg title, TextArg text, const FmtArgs* textargs,
                 uint64_t& value) {
  TInputField f[3];
  f[0].label = text;
  f[0].labelargs = textargs;
  f[0].type = ifText;
  f[0].callback = input_dechex_handler;
  f[1].label = TextArg(u"dec:");
  f[1].format = u"%I";
  f[1].length = 20;
  f[1].datasize = 8;
  f[2].label = TextArg(u"hex:");
  f[2].format = u"%IX";
  f[2].length = 18;
  f[2].datasize = 8;
  uint64_t record[2] = {value, value};
  if (_InputBoxArrEx(owner, 0, title, kBoxCompact | kBoxOk | kBoxCancel, f, 3, record) != cmOK)
    return false;
  value = record[0];
  return true;
}

}  // namespace vorn
