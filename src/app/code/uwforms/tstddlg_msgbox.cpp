/*
 * Turns a message or option request into input fields plus a small data record and runs them
 * through _InputBoxArrEx. The shorter entry points fill in defaults and end in _DlgMsgBox, by way
 * of MessageBoxEx for plain messages or DlgOptionRequestEx for option groups, which first adjusts
 * the flags. An option value travels through the caller's pointer: it gives the initial choice and
 * is overwritten unless the result is 0, -1 or cancel. DlgParamsCheckRequest picks one of three
 * forms and maps the outcome to its own codes.
 */
#include "uwforms/tstddlg_msgbox.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/dlgstr.h"
#include "foundation/uihooks.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {

// The record points into valuetext and the message field is given the address of args, so these
// locals sit outside the loop and last through each repeat of the box. With a null value the
// option starts at 0 and its final state is dropped.
int32_t _DlgMsgBox(TUIEventTarget* owner, const TMsgBoxParams& p, uint32_t* value) {
  // The fields: the message (with its value line), the options, the extra text, the buttons.
  TInputField f[4];
  // The message takes slot 0 and each of the three optional blocks adds at most one field, so n
  // cannot pass the four slots.
  int32_t n = 0;
  TInputField& msg = f[n++];
  msg.label = p.text;
  msg.type = ifText;
  msg.hintdesc = p.hintdesc;
  msg.callback = p.callback;
  msg.callbackdata = p.callbackdata;
  const bool valueline = p.flags & kMsgValueLine;
  std::u16string valuetext;
  std::u16string argtext;
  FmtArgs one;
  if (valueline) {
    // The message unformatted; the argument (a path, say) is not taken as format input.
    valuetext = DlgTextW(p.textargument.text());
    msg.valueline = (p.flags & kMsgValueLineText3) ? -3 : -2;
    msg.length = int32_t(valuetext.size());
  } else if (!p.textargument.isNil()) {
    // Values supplied by the caller are used directly; only a bare text is wrapped in a one-entry
    // list.
    const FmtArgs* args = p.textargument.args();
    if (!args) {
      argtext = DlgTextW(p.textargument.text());
      one.s(argtext.c_str());
      args = &one;
    }
    msg.labelargs = args;
  }
  if (p.optionitems.kind() != TListStr::Kind::None) {
    TInputField& o = f[n++];
    o.label = kLabelNewRow;
    o.type = ifOptions;
    o.datasize = 4;
    o.fieldflags = p.optionflags | (p.optionhinttext.isNil() ? 0u : 8u);
    o.items = p.optionitems;
    o.count = p.optioncount;
    o.enablemask = p.optionenablemask;
    o.closemask = p.closemask;
    o.hinttext = p.optionhinttext;
    o.hintitem = p.optionhintitem | 0x8000;
  }
  if (!p.extratext.isNil()) {
    f[n].type = ifExtra;
    f[n++].text = p.extratext;
  }
  if (p.buttons.kind() != TListStr::Kind::None) {
    TInputField& b = f[n++];
    b.type = ifButtonList;
    b.items = p.buttons;
    b.hinttext = p.buttonhinttext;
    b.hintitem = p.buttonhintitem;
  }
  for (;;) {
    // The record: the value line's text pointer first when there is one, then the option.
    alignas(8) uint8_t record[sizeof(void*) + 8] = {};
    // With 8-byte pointers the option sits at offset 8 behind a value line and at 0 without one.
    // This must follow the field order, message before options.
    const size_t optoffset = valueline ? sizeof(void*) : 0;
    if (valueline) {
      const char16_t* text = valuetext.c_str();
      std::memcpy(record, &text, sizeof(text));
    }
    // Read again in each round, so changes made in a mandatory box that was cancelled are
    // discarded.
    const uint32_t initial = value ? *value : 0;
    std::memcpy(record + optoffset, &initial, 4);
    const int32_t result =
        _InputBoxArrEx(owner, p.helpcontext, p.title, p.flags | kMsgBoxLayout, f, n, record);
    if (result == cmCancel && (p.flags & kMsgMandatory)) continue;
    // Yes and No both store the option; the caller's value stays untouched on 0, -1 and cancel.
    if (result != 0 && result != -1 && result != cmCancel && value)
      std::memcpy(value, record + optoffset, 4);
    return result;
  }
}

int32_t MessageBoxEx(TUIEventTarget* owner, TextArg title, TextArg text, TMsgArg textargument,
                     TextArg extratext, uint32_t flags, TListStr buttons) {
  TMsgBoxParams p;
  p.title = title;
  p.text = text;
  p.textargument = textargument;
  p.extratext = extratext;
  p.flags = flags;
  p.buttons = buttons;
  return _DlgMsgBox(owner, p, nullptr);
}

int32_t _MessageBox(TUIEventTarget* owner, TextArg text, TMsgArg textargument, uint32_t flags) {
  return MessageBoxEx(owner, TextArg(), text, textargument, TextArg(), flags, TListStr());
}

void DlgOptionRequestAdjust(uint32_t& flags, uint32_t& optionflags, uint32_t closemask) {
  if (closemask) flags |= kMsgCloseGroup;
  // Kind 3 without Yes, No, Cancel or Mandatory gains a Cancel button: OK with kind 3 becomes OK
  // and Cancel, while a mandatory request is left without one.
  if (!(flags & (kMsgYes | kMsgNo | kMsgCancel | kMsgMandatory)) && (flags & kMsgIconMask) == 3)
    flags |= kMsgCancel;
  if (!(optionflags & kClusterCheck)) optionflags |= kClusterMainGroup;
}

int32_t DlgOptionRequestEx(TUIEventTarget* owner, int32_t helpcontext, TextArg text,
                           TMsgArg textargument, TextArg extratext, uint32_t flags,
                           uint32_t optionflags, TListStr items, int32_t count,
                           uint32_t enablemask, uint32_t closemask, TListStr buttons,
                           uint32_t* value) {
  DlgOptionRequestAdjust(flags, optionflags, closemask);
  TMsgBoxParams p;
  p.helpcontext = helpcontext;
  p.text = text;
  p.textargument = textargument;
  p.extratext = extratext;
  p.flags = flags;
  p.optionflags = optionflags;
  p.optionitems = items;
  p.optioncount = count;
  p.optionenablemask = enablemask;
  p.closemask = closemask;
  p.buttons = buttons;
  return _DlgMsgBox(owner, p, value);
}

int32_t DlgCBoxRequest(TUIEventTarget* owner, TextArg text, TMsgArg textargument, uint32_t flags,
                       TListStr items, int32_t count, uint32_t enablemask, uint32_t* value) {
  // OK is not added here, unlike in DlgOptionRequestFlags. Kind 3 then lets DlgOptionRequestAdjust
  // add Cancel.
  if ((flags & kMsgIconMask) == 0) flags |= 3;
  return DlgOptionRequestEx(owner, 0, text, textargument, TextArg(), flags, kClusterCheck, items,
                            count, enablemask, 0, TListStr(), value);
}

uint32_t DlgOptionRequestFlags(uint32_t flags) {
  // The icon kind is a number, not bits: a caller's kind is kept (or-ing 3 into 4 would give
  // the invalid kind 7, and no icon).
  flags |= kMsgOk;
  if ((flags & kMsgIconMask) == 0) flags |= 3;
  return flags;
}

int32_t DlgOptionRequest(TUIEventTarget* owner, TextArg text, TMsgArg textargument,
                         uint32_t flags, TListStr items, int32_t count, uint32_t enablemask,
                         uint32_t* value) {
  return DlgOptionRequestEx(owner, 0, text, textargument, TextArg(), DlgOptionRequestFlags(flags), 0,
                            items, count, enablemask, 0, TListStr(), value);
}

namespace {
constexpr uint32_t kIconWarning = 1, kIconQuestion = 3;  // icon kinds of the flags
}  // namespace

int32_t DlgParamsCheckRequest(TUIEventTarget* owner, TextArg text, TMsgArg textargument, bool ask,
                              bool optionbox, TListStr options, int32_t count,
                              uint32_t optionflags, bool preselectsecond, TextArg question) {
  // The result runs against the option index: value 0, the first option, returns 1, and value 1
  // returns 0. Closing with a command other than OK returns -1, whatever was selected.
  if (optionbox) {
    uint32_t value = preselectsecond ? 1 : 0;
    if (DlgOptionRequest(owner, text, textargument, optionflags, options, count, 0, &value) != cmOK)
      return -1;
    return value == 0 ? 1 : 0;
  }
  if (!ask) {
    _MessageBox(owner, text, textargument, kBoxOk | kIconWarning);
    return -1;
  }
  std::vector<char16_t> buf(2048, 0);
  // The limit passed is 2047 for 2048 units, leaving room for the terminator that the conversion
  // to t relies on.
  DlgFormatStrW(buf.data(), text, textargument.args(), int(buf.size()) - 1);
  std::u16string t = buf.data();
  uint8_t isw = 0;
  const char16_t* q = _dlgtostrW(question, &isw);
  t += u"\n";
  if (q) t += q;
  // Only Yes gives 0; No, a cancel and a box that was not shown all count as -1.
  return _MessageBox(owner, TextArg(t.c_str()), TMsgArg(), kBoxYes | kBoxNo | kIconQuestion) == cmYes
             ? 0
             : -1;
}

namespace {
// The foundation's reports and questions: the text is shown as it stands.
int FoundationBox(const char16_t* text, uint32_t flags) {
  return _MessageBox(nullptr, TextArg(text), TMsgArg(), flags);
}
}  // namespace

void AfxInstallMessageBox() { SetMessageBoxHook(FoundationBox); }

}  // namespace vorn
