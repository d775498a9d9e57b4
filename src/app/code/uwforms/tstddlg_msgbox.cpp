#include "uwforms/tstddlg_msgbox.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "foundation/dlgstr.h"
#include "foundation/uihooks.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/vorndata_images.h"

namespace vorn {

namespace {

// The standard captions: Yes, No, OK, Cancel, Cancel (used when No is present), Help.
constexpr std::array<uint16_t, 6> kCaptionIds{1306, 1307, 1304, 1305, 1308, 1299};
constexpr int32_t kMsgImageList = 401;

std::u16string Resolve(TextArg text) {
  uint8_t isw = 0;
  const char16_t* s = _dlgtostrW(text, &isw);
  return s ? std::u16string(s) : std::u16string();
}

int32_t ItemCount(const TListStr& items, int32_t count) {
  return items.kind() == TListStr::Kind::None ? 0 : dlgliststrcount(items, count);
}

int32_t WidestItem(const TListStr& items, int32_t count) {
  int32_t w = 0;
  for (int32_t i = 0; i < ItemCount(items, count); ++i) {
    uint8_t isw = 0;
    const char16_t* s = _dlgliststrW(items, i, &isw);
    if (!s) break;
    std::u16string t(s);
    t = t.substr(0, t.find(u'\t'));
    t.erase(std::remove(t.begin(), t.end(), u'&'), t.end());
    w = std::max(w, int32_t(t.size()));
  }
  return w;
}

// Lines an option group needs beyond its first.
int32_t OptionListExtra(int32_t n) {
  if (n <= 0) return 1;
  if (n == 1) return 0;
  return (n - 1) * 3 / 2 - n / 5;
}

}  // namespace

TMsgBoxRunner msgboxrunner = ExecuteDialog;

int32_t MsgBoxIconImage(int32_t iconkind) {
  switch (iconkind) {
    case 1:
    case 5: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return -1;
  }
}

TMsgBoxShape MsgBoxShape(uint32_t flags, int32_t helpcontext) {
  if (flags == 0) flags = kMsgOk | kMsgCancel;
  TMsgBoxShape s;
  s.buttons = flags & (kMsgYes | kMsgNo | kMsgOk | kMsgCancel);
  if (!(s.buttons & (kMsgYes | kMsgNo | kMsgCancel))) s.buttons |= kMsgOk;
  if ((flags & kMsgHelp) || helpcontext != 0) s.buttons |= kMsgHelp;
  const int32_t positive = (s.buttons & kMsgYes) ? cmYes : cmOK;
  const int32_t negative = (s.buttons & kMsgNo) ? cmNo : cmCancel;
  const bool hasnegative = s.buttons & (kMsgNo | kMsgCancel);
  const bool haspositive = s.buttons & (kMsgYes | kMsgOk);
  if ((flags & kMsgDefNegative) && hasnegative)
    s.defcommand = negative;
  else if (haspositive)
    s.defcommand = positive;
  else
    s.defcommand = negative;
  s.iconkind = int32_t(flags & kMsgIconMask);
  if (s.iconkind == 0 && (flags & kMsgBoxLayout))
    s.iconkind = (s.buttons & (kMsgYes | kMsgNo | kMsgCancel)) ? 3 : 4;
  s.image = MsgBoxIconImage(s.iconkind);
  if (s.image < 0) s.iconkind = 0;
  return s;
}

std::u16string MsgBoxCaption(int32_t command, uint32_t buttons, const TListStr& custom) {
  int index;
  switch (command) {
    case cmYes: index = 0; break;
    case cmNo: index = 1; break;
    case cmOK: index = 2; break;
    case cmCancel: index = (buttons & kMsgNo) ? 4 : 3; break;
    default: index = 5; break;
  }
  if (index < 5 && custom.kind() != TListStr::Kind::None) {
    if (std::u16string item = DlgListItem(custom, index); !item.empty()) return item;
  }
  return Resolve(TextArg::id(kCaptionIds[size_t(index)]));
}

std::u16string MsgBoxWrap(const std::u16string& text, int32_t width, int32_t* lines,
                          int32_t* widest) {
  width = std::max(width, 1);
  std::u16string out;
  int32_t n = 0, w = 0;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find(u'\n', start), text.size());
    std::u16string para = text.substr(start, end - start);
    if (!para.empty() && para.back() == u'\r') para.pop_back();
    do {
      size_t cut = para.size();
      if (int32_t(cut) > width) {
        const size_t blank = para.rfind(u' ', size_t(width));
        cut = (blank != std::u16string::npos && blank > 0) ? blank : size_t(width);
      }
      std::u16string line = para.substr(0, cut);
      while (!line.empty() && line.back() == u' ') line.pop_back();
      if (n) out += u'\n';
      out += line;
      w = std::max(w, int32_t(line.size()));
      ++n;
      para.erase(0, cut);
      while (!para.empty() && para.front() == u' ') para.erase(0, 1);
    } while (!para.empty());
    if (end >= text.size()) break;
    start = end + 1;
  }
  if (lines) *lines = n;
  if (widest) *widest = w;
  return out;
}

void TMsgBoxDlg::HandleEvent(TQueueEvent& event) {
  if (callback && event.kind != evNothing) {
    callback(this, event);
    if (event.kind == evNothing) return;
  }
  if (event.kind == evCommand && event.id == cmItemChanged && closegroup &&
      event.info == reinterpret_cast<intptr_t>(closegroup)) {
    const uint32_t item = uint32_t(closegroup->notifyparam);
    if (closemask == 0 || (item < 32 && (closemask >> item) & 1u)) {
      event = TQueueEvent{};
      EndModal(positive);
      return;
    }
  }
  TDialog::HandleEvent(event);
}

std::unique_ptr<TMsgBoxDlg> MsgBoxBuild(const TMsgBoxParams& p) {
  const uint32_t flags = p.flags | kMsgBoxLayout;
  const TMsgBoxShape shape = MsgBoxShape(flags, p.helpcontext);
  const bool valueline = flags & kMsgValueLine;

  // The message: formatted unless the argument goes to the value line.
  std::u16string message;
  std::u16string valuetext;
  if (valueline) {
    message = Resolve(p.text);
    if (!p.textargument.text().isNil()) valuetext = Resolve(p.textargument.text());
  } else if (p.textargument.isNil()) {
    message = Resolve(p.text);
  } else {
    std::vector<char16_t> buf(4096);
    FmtArgs one;
    const FmtArgs* args = p.textargument.args();
    std::u16string argtext;
    if (!args) {
      argtext = Resolve(p.textargument.text());
      one.s(argtext.c_str());
      args = &one;
    }
    DlgFormatStrW(buf.data(), p.text, args, int(buf.size()) - 1);
    message = buf.data();
  }
  // The narrowest of 64, 50, 40 and 32 columns that adds no lines.
  int32_t lines = 0, msgwidth = 0;
  std::u16string wrapped = MsgBoxWrap(message, 64, &lines, &msgwidth);
  for (int32_t w : {50, 40, 32}) {
    int32_t l = 0, mw = 0;
    std::u16string t = MsgBoxWrap(message, w, &l, &mw);
    if (l > lines) break;
    wrapped = std::move(t);
    msgwidth = mw;
  }

  const int32_t optcount = ItemCount(p.optionitems, p.optioncount);
  const bool options = p.optionitems.kind() != TListStr::Kind::None;
  std::u16string extra = Resolve(p.extratext);
  const bool islink = extra.rfind(u"http:", 0) == 0 || extra.rfind(u"https:", 0) == 0;
  int32_t extralines = 0, extrawidth = 0;
  if (!extra.empty() && !islink) extra = MsgBoxWrap(extra, 76, &extralines, &extrawidth);
  if (islink) extralines = 1, extrawidth = std::min<int32_t>(int32_t(extra.size()), 76);

  // Content size in cells and lines.
  int32_t content = std::max<int32_t>(msgwidth, 14);
  int32_t height = lines;
  if (valueline) content = std::max(content, 46), height += 1;
  int32_t optlines = 0;
  if (options) {
    content = std::max(content, WidestItem(p.optionitems, p.optioncount) + 4);
    optlines = 1 + OptionListExtra(optcount);
    height += 1 + optlines;
  }
  if (!extra.empty()) content = std::max(content, extrawidth), height += 1 + extralines;
  const int32_t fieldwidth = content;
  if (shape.iconkind) content += 7, height = std::max(height, 3);  // the icon's lines
  content = std::max(content, 40);

  // The button row.
  std::vector<int32_t> commands;
  for (auto [bit, cmd] : {std::pair{kMsgYes, int32_t(cmYes)}, {kMsgNo, int32_t(cmNo)},
                          {kMsgOk, int32_t(cmOK)}, {kMsgCancel, int32_t(cmCancel)},
                          {kMsgHelp, int32_t(cmDialogHelp)}})
    if (shape.buttons & bit) commands.push_back(cmd);
  std::vector<std::u16string> captions;
  int32_t bw = 10;
  for (int32_t c : commands) {
    captions.push_back(MsgBoxCaption(c, shape.buttons, p.buttons));
    std::u16string t = captions.back();
    t.erase(std::remove(t.begin(), t.end(), u'&'), t.end());
    bw = std::max(bw, int32_t(t.size()));
  }
  bw = std::min(bw + 2, 20);
  const int32_t n = int32_t(commands.size());
  if (n * (bw + 2) > content) {
    if (n * (bw + 2) > 76 && bw > 16) bw = 16;
    if (n * (bw + 2) > 78) bw = (78 + n - 1) / n - 2;
    content = std::max(content, n * (bw + 2));
  }
  int32_t width = content + 6;
  width += width & 1;
  // A line above the fields, one between them and the buttons, and the buttons' row.
  const int32_t boxheight = height + 5;

  auto d = std::make_unique<TMsgBoxDlg>(TRect{0, 0, width, boxheight}, p.title,
                                        (flags & kMsgUtf16) ? 0x10 : 0);
  d->helpcontext = p.helpcontext;
  d->callback = p.callback;
  d->callbackdata = p.callbackdata;
  d->positive = (shape.buttons & kMsgYes) ? cmYes : cmOK;
  d->valuetext = valuetext;
  if (shape.iconkind) {
    TCustomImageList* list = LoadImageList(kMsgImageList);
    TRect c;
    d->GetClientRect(c);
    if (list) {
      auto icon = std::make_unique<TIconCtrl>(d.get(), TRect{2, c.Top + 1, c.Left + 6, c.Top + 4},
                                              list, shape.image);
      if (TView* v = d->InsertView(icon.get())) {
        icon.release();
        d->lefticon = v;
      }
    } else {
      d->NewLeftIcon(shape.image);
    }
  }
  TRect area;
  d->GetClientRect(area);
  const int32_t x = area.Left + 3;
  int32_t y = area.Top + 1;
  d->NewText(TRect{x, y, x + fieldwidth, y + lines}, TextArg(wrapped.c_str()));
  y += lines;
  if (valueline) {
    d->valuetext.resize(d->valuetext.size() + 1);
    d->NewFormatInputEx(TRect{x, y, x + fieldwidth, y + 1}, int32_t(sizeof(void*)),
                        int32_t(d->valuetext.size() - 1),
                        TInputFormat::text((flags & kMsgValueLineText3) ? -3 : -2),
                        TInputInt::kReadOnly);
    y += 1;
  }
  TCluster* group = nullptr;
  if (options) {
    y += 1;
    uint32_t of = p.optionflags;
    if (!p.optionhinttext.isNil()) of |= 8;
    group = d->NewCluster(TRect{x, y, x + fieldwidth, y + optlines}, of, p.optionitems,
                          p.optioncount);
    if (group && p.optionenablemask) group->SetEnableMask(p.optionenablemask);
    if (group && (flags & kMsgCloseGroup)) {
      d->closegroup = group;
      d->closemask = p.closemask;
    }
    y += optlines;
  }
  if (!extra.empty()) {
    d->NewHLine(TRect{x, y, x + fieldwidth, y + 1});
    y += 1;
    if (islink)
      d->NewLink(TRect{x, y, x + fieldwidth, y + 1}, p.extratext, p.extratext, 0);
    else
      d->NewText(TRect{x, y, x + fieldwidth, y + extralines}, TextArg(extra.c_str()));
  }
  // Buttons, centred, 2 cells apart.
  const int32_t row = n * bw + (n - 1) * 2;
  int32_t bx = (width - row) / 2;
  TView* defbutton = nullptr;
  TView* okbutton = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = commands[size_t(i)];
    TView* b = d->NewButton(TRect{bx, boxheight - 3, bx + bw, boxheight - 1},
                            TextArg(captions[size_t(i)].c_str()), uint16_t(c),
                            c == shape.defcommand ? 1 : 0);
    if (c == shape.defcommand) defbutton = b;
    if (c == cmOK) okbutton = b;
    bx += bw + 2;
  }
  if (!(flags & kMsgNoFocus)) {
    if (group && n > 1)
      d->SetFocusItem(group);
    else if (defbutton || okbutton)
      d->SetFocusButton(defbutton ? defbutton : okbutton);
  }
  return d;
}

int32_t _DlgMsgBox(TUIEventTarget* owner, const TMsgBoxParams& params, uint32_t* value) {
  for (;;) {
    std::unique_ptr<TMsgBoxDlg> d = MsgBoxBuild(params);
    if (!d) return 0;
    // The record: the value line's text pointer first when there is one, then the option.
    alignas(8) uint8_t record[sizeof(void*) + 8] = {};
    const bool valueline = params.flags & kMsgValueLine;
    const size_t optoffset = valueline ? sizeof(void*) : 0;
    if (valueline) {
      char16_t* text = d->valuetext.data();
      std::memcpy(record, &text, sizeof(text));
    }
    const uint32_t initial = value ? *value : 0;
    std::memcpy(record + optoffset, &initial, 4);
    const int32_t result = msgboxrunner(owner, d.get(), record);
    if (result == cmCancel && (params.flags & kMsgMandatory)) continue;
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
  if ((flags & kMsgIconMask) == 0) flags |= 3;
  return DlgOptionRequestEx(owner, 0, text, textargument, TextArg(), flags, kClusterCheck, items,
                            count, enablemask, 0, TListStr(), value);
}

int32_t DlgOptionRequest(TUIEventTarget* owner, TextArg text, TMsgArg textargument,
                         uint32_t flags, TListStr items, int32_t count, uint32_t enablemask,
                         uint32_t* value) {
  return DlgOptionRequestEx(owner, 0, text, textargument, TextArg(), flags | kMsgOk | 3, 0,
                            items, count, enablemask, 0, TListStr(), value);
}

namespace {
// The foundation's reports and questions: the text is shown as it stands.
int FoundationBox(const char16_t* text, uint32_t flags) {
  return _MessageBox(nullptr, TextArg(text), TMsgArg(), flags);
}
}  // namespace

void AfxInstallMessageBox() { SetMessageBoxHook(FoundationBox); }

}  // namespace vorn
