// The input box builder's layout: buttons from the flags, labels wrapped, fields measured and
// placed in rows (on tab pages when the fields ask for them), and the controls created.
#include "uwforms/inputs_box.h"

#include <algorithm>
#include <array>
#include <deque>

#include "foundation/dlgstr.h"
#include "uwforms/inputs_box_path.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/vorndata_images.h"

namespace vorn {

namespace {

// The standard captions: Yes, No, OK, Cancel, Cancel (used when No is present), Help.
constexpr std::array<uint16_t, 6> kCaptionIds{1306, 1307, 1304, 1305, 1308, 1299};
constexpr int32_t kLabelBuffer = 1023;

// Display width of a caption: accelerator marks do not count.
int32_t CaptionWidth(std::u16string t) {
  t = t.substr(0, t.find(u'\t'));
  t.erase(std::remove(t.begin(), t.end(), u'&'), t.end());
  return int32_t(t.size());
}

int32_t ItemCount(const TListStr& items, int32_t count) {
  return items.kind() == TListStr::Kind::None ? 0 : dlgliststrcount(items, count);
}

int32_t WidestItem(const TListStr& items, int32_t count) {
  int32_t w = 0;
  for (int32_t i = 0; i < ItemCount(items, count); ++i) w = std::max(w, CaptionWidth(DlgListItem(items, i)));
  return w;
}

bool HasLabel(const TextArg& label) {
  return !label.isNil() && !(label.isId() && label.strId() <= 1);
}

bool IsPathField(int32_t type) { return type == ifOpenFile || type == ifSaveFile || type == ifFolder; }

// The height in lines of a field's control (a type 0 field: its text and value line).
int32_t ControlLines(const TInputField& f) {
  switch (InputFieldKind(f)) {
    case ifText: return f.labellines + (f.valueline ? 1 : 0);
    case ifOptions: return 1 + optionlist_hadd(f);
    case ifButton: return (f.fieldflags & 0x10) ? 1 : 2;
    case ifToolCluster: return 2;  // a tool button is taller than a line
    default: return 1;
  }
}

// The measured width of a field's control in cells.
int32_t MeasuredWidth(const TInputField& f, int32_t labelwidth) {
  if (f.width > 0) return f.width;
  int32_t w = 14;
  switch (InputFieldKind(f)) {
      case ifText:
        w = std::max(w, labelwidth);
        if (f.valueline) w = std::max(w, 46);
        break;
      case ifList:
      case ifCombo:
      case ifOptions: w = std::max(w, std::min(WidestItem(f.items, f.count), 80) + 4); break;
      case ifToolCluster: w = std::max(w, std::min(WidestItem(f.items, f.count), 80) + 1); break;
      case ifStatic: w = std::max(w, std::min(CaptionWidth(DlgTextW(f.text)), 80)); break;
      case ifButton: w = std::max(w, std::min(CaptionWidth(DlgTextW(f.text)), 80) + 3); break;
      default: break;
    }
  return w;
}

struct TRow {
  int32_t first = 0;          // its fields, in order
  std::vector<int32_t> fields;
  int32_t page = -1;
  int32_t height = 0;         // lines
  int32_t width = 0;          // cells, for sizing the box
  bool message = false;       // a type 0 text row: placed at the field area's left edge
};

}  // namespace

TInputBoxRunner inputboxrunner = ExecuteDialog;

bool isfmtview(int32_t type) { return type != ifPage && type != ifExtra && type != ifButtonList; }

int32_t optionlist_hadd(const TInputField& f) {
  int32_t n = ItemCount(f.items, f.count);
  if ((f.fieldflags & 7) == 7) n /= 3;
  if (n <= 0) return 1;
  if (n == 1) return 0;
  return (n - 1) * 3 / 2 - n / 5;
}

std::u16string inpTextFormatEx(const std::u16string& text, int32_t width, int32_t* lines,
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

int32_t InputBoxIconImage(int32_t iconkind) {
  switch (iconkind) {
    case 1:
    case 5: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return -1;
  }
}

TInputBoxShape InputBoxShape(uint32_t flags, int32_t helpcontext) {
  if (flags == 0) flags = kBoxOk | kBoxCancel;
  TInputBoxShape s;
  s.buttons = flags & (kBoxYes | kBoxNo | kBoxOk | kBoxCancel);
  if (!(s.buttons & (kBoxYes | kBoxNo | kBoxCancel))) s.buttons |= kBoxOk;
  if ((flags & kBoxHelp) || helpcontext != 0) s.buttons |= kBoxHelp;
  if (s.buttons & (kBoxYes | kBoxOk)) s.positive = (s.buttons & kBoxYes) ? cmYes : cmOK;
  if (s.buttons & (kBoxNo | kBoxCancel)) s.negative = (s.buttons & kBoxNo) ? cmNo : cmCancel;
  s.defcommand = ((flags & kBoxDefNegative) && s.negative) || !s.positive ? s.negative : s.positive;
  s.iconkind = int32_t(flags & kBoxIconMask);
  if (s.iconkind == 0 && (flags & kBoxMsgLayout))
    s.iconkind = (s.buttons & (kBoxYes | kBoxNo | kBoxCancel)) ? 3 : 4;
  s.image = InputBoxIconImage(s.iconkind);
  if (s.image < 0) s.iconkind = 0;
  return s;
}

std::u16string InputBoxCaption(int32_t command, uint32_t buttons, const TListStr& custom) {
  int index;
  switch (command) {
    case cmYes: index = 0; break;
    case cmNo: index = 1; break;
    case cmOK: index = 2; break;
    case cmCancel: index = (buttons & kBoxNo) ? 4 : 3; break;
    default: index = 5; break;
  }
  if (index < 5 && custom.kind() != TListStr::Kind::None) {
    if (std::u16string item = DlgListItem(custom, index); !item.empty()) return item;
  }
  return DlgTextW(TextArg::id(kCaptionIds[size_t(index)]));
}

int32_t InputBoxButtonWidth(int32_t widest, int32_t n, int32_t& content) {
  int32_t bw = std::min(std::max(widest, 10) + 2, 20);
  if (n <= 0) return bw;
  if (n * (bw + 2) > content) {
    if (n * (bw + 2) > 76 && bw > 16) bw = 16;
    if (n * (bw + 2) > 78) bw = (78 + n - 1) / n - 2;
    content = std::max(content, n * (bw + 2));
  }
  return bw;
}

std::vector<int32_t> InputBoxShares(int32_t free, int32_t count) {
  std::vector<int32_t> out;
  int32_t used = 0;
  for (int32_t left = count; left > 0; --left) {
    const int32_t w = std::max((free - (left - 1) - used) / left, 1);
    out.push_back(w);
    used += w + 1;
  }
  return out;
}

int32_t InputPathCapacity(const TInputField& f) {
  return f.length > 0 && f.length < kInputPathMax ? f.length : kInputPathMax;
}

std::unique_ptr<TInputBoxDlg> InputBoxBuild(int32_t helpcontext, TextArg title, uint32_t flags,
                                            TInputField* f, int32_t n) {
  if (n < 0 || (n > 0 && !f)) return nullptr;
  if (flags == 0) flags = kBoxOk | kBoxCancel;
  const bool msglayout = flags & kBoxMsgLayout;

  // 1. Outputs reset; the button list replaces the standard captions.
  TListStr buttonlist;
  for (int32_t i = 0; i < n; ++i) {
    TInputField& x = f[i];
    x.filehandle = -1;
    x.browsed = false;
    x.view = x.labelview = nullptr;
    x.page = nullptr;
    x.container = nullptr;
    x.row = -1;
    x.labellines = 0;
    x.labelabove = false;
    if (InputFieldKind(x) == ifButtonList) {
      buttonlist = x.items;
      if (!x.hinttext.isNil()) flags |= kBoxPositiveFlag;
    }
  }

  // 2. Buttons.
  const TInputBoxShape shape = InputBoxShape(flags, helpcontext);
  std::vector<int32_t> commands;
  for (auto [bit, cmd] : {std::pair{kBoxYes, int32_t(cmYes)}, {kBoxNo, int32_t(cmNo)},
                          {kBoxOk, int32_t(cmOK)}, {kBoxCancel, int32_t(cmCancel)},
                          {kBoxHelp, int32_t(cmDialogHelp)}})
    if (shape.buttons & bit) commands.push_back(cmd);
  std::vector<std::u16string> captions;
  int32_t widestcaption = 0;
  for (int32_t c : commands) {
    captions.push_back(InputBoxCaption(c, shape.buttons, buttonlist));
    widestcaption = std::max(widestcaption, CaptionWidth(captions.back()));
  }

  // 3. Labels: formatted, then wrapped to the narrowest width that adds no lines.
  std::vector<std::u16string> labels;
  labels.resize(size_t(n));
  std::vector<int32_t> labelwidth;
  labelwidth.resize(size_t(n), 0);
  for (int32_t i = 0; i < n; ++i) {
    TInputField& x = f[i];
    if (!HasLabel(x.label)) continue;
    std::u16string text;
    if (x.labelargs) {
      std::vector<char16_t> buf(kLabelBuffer + 1);
      DlgFormatStrW(buf.data(), x.label, x.labelargs, kLabelBuffer);
      text = buf.data();
    } else {
      text = DlgTextW(x.label);
      if (text.size() > size_t(kLabelBuffer)) text.resize(size_t(kLabelBuffer));
    }
    if (InputFieldKind(x) == ifPage) {
      labels[size_t(i)] = text;
      continue;
    }
    int32_t lines = 0, widest = 0;
    std::u16string wrapped = inpTextFormatEx(text, 64, &lines, &widest);
    const bool message = InputFieldKind(x) == ifText;
    for (int32_t w : {50, 40, 32}) {
      if (!message && w < 50) break;
      int32_t l = 0, mw = 0;
      std::u16string t = inpTextFormatEx(text, w, &l, &mw);
      if (l > lines) break;
      wrapped = std::move(t);
      widest = mw;
    }
    labels[size_t(i)] = std::move(wrapped);
    labelwidth[size_t(i)] = widest;
    x.labellines = lines;
  }

  bool compact = (flags & kBoxCompact) || commands.size() <= 1;
  if (!compact && !msglayout) {
    bool wide = false;
    for (int32_t i = 0; i < n; ++i) {
      const TInputField& x = f[i];
      if (!isfmtview(InputFieldKind(x))) continue;
      if (x.labelargs) wide = true;
      const int32_t k = InputFieldKind(x);
      const bool listlike = k == ifText || (k >= ifList && k <= ifToolCluster) || k == ifButton;
      if (!listlike && (x.width > 0 ? x.width : (x.width == 0 ? x.length : 0)) > 48) wide = true;
    }
    compact = !wide;
  }
  // Label placement: beside the control in the compact layout unless wider than 44 columns.
  int32_t labelcol = 0;
  for (int32_t i = 0; i < n; ++i) {
    TInputField& x = f[i];
    const bool message = InputFieldKind(x) == ifText;
    if (!HasLabel(x.label) || message || !isfmtview(InputFieldKind(x))) continue;
    x.labelabove = !compact || labelwidth[size_t(i)] > 44;
    if (!x.labelabove) labelcol = std::max(labelcol, labelwidth[size_t(i)] + 2);
  }

  // 4. Rows (per page) and widths.
  std::vector<TRow> rows;
  std::vector<std::u16string> pagetitles;
  int32_t page = -1;
  int32_t firstpagefield = -1;
  int32_t extrafield = -1;
  bool rowopen = false;
  for (int32_t i = 0; i < n; ++i) {
    TInputField& x = f[i];
    if (InputFieldKind(x) == ifPage) {
      if (page + 1 >= TTabCtrl::kMaxPages) continue;  // the tab control holds 11 pages
      if (firstpagefield < 0) firstpagefield = i;
      pagetitles.push_back(labels[size_t(i)]);
      ++page;
      x.row = -1;
      rowopen = false;
      continue;
    }
    if (InputFieldKind(x) == ifExtra) extrafield = i;
    if (!isfmtview(InputFieldKind(x))) continue;
    const bool cont = rowopen && x.label.isNil() && InputFieldKind(x) != ifText &&
                      !rows.back().message;
    if (!cont) {
      rows.push_back(TRow{});
      rows.back().page = page;
      rows.back().message = InputFieldKind(x) == ifText;
      rowopen = true;
    }
    rows.back().fields.push_back(i);
    x.row = int32_t(rows.size()) - 1;
    x.controlwidth = MeasuredWidth(x, labelwidth[size_t(i)]);
  }
  const bool pages = !pagetitles.empty();
  int32_t widestrow = 0, msgwidth = 0;
  for (TRow& r : rows) {
    const TInputField& head = f[r.fields.front()];
    int32_t ctl = 0;
    for (int32_t i : r.fields) ctl = std::max(ctl, ControlLines(f[i]));
    if (r.message) {
      r.height = ctl;
      msgwidth = std::max(msgwidth, head.controlwidth);
      continue;
    }
    r.height = head.labelabove ? head.labellines + ctl : std::max(head.labellines, ctl);
    const int32_t gaps = int32_t(r.fields.size()) - 1;
    int32_t sum1 = gaps, sum2 = gaps;
    for (int32_t i : r.fields) {
      const TInputField& x = f[i];
      const int32_t w = x.controlwidth + (IsPathField(InputFieldKind(x)) ? 4 : 0);
      sum1 += w;
      sum2 += (x.width == 0 && x.length > 0) ? x.length + 2 : w;
    }
    if (compact)
      sum2 = sum2 > 48 ? 46 : sum2;
    else
      sum2 = std::min(sum2, 56);
    r.width = std::max(sum1, sum2);
    widestrow = std::max(widestrow, r.width);
  }
  // Controls under their labels are indented by 8 cells: the rows need that much more room.
  const bool indented = !compact && !msglayout;
  int32_t content = widestrow + (indented && widestrow ? 8 : labelcol);
  if (msgwidth > content) {
    int32_t nonbutton = 0;
    bool oneline = true;
    for (int32_t i = 0; i < n; ++i) {
      if (InputFieldKind(f[i]) != ifButtonList) ++nonbutton;
      if (f[i].labellines > 1) oneline = false;
    }
    if (nonbutton == 1 && oneline && labelcol > 0) labelcol += (msgwidth - content) / 3;
    content = msgwidth;
  }

  // 5. The extra text.
  std::u16string extra;
  bool extralink = false;
  int32_t extralines = 0, extrawidth = 0;
  if (extrafield >= 0) {
    extra = DlgTextW(f[extrafield].text.isNil() ? f[extrafield].label : f[extrafield].text);
    extralink = extra.rfind(u"http:", 0) == 0 || extra.rfind(u"https:", 0) == 0;
    if (extralink)
      extralines = 1, extrawidth = std::min<int32_t>(int32_t(extra.size()), 76);
    else if (!extra.empty())
      extra = inpTextFormatEx(extra, 76, &extralines, &extrawidth);
    content = std::max(content, extrawidth);
  }

  // Content lines: rows one line apart, then the extra text after a line.
  std::vector<int32_t> pagelines(std::max<size_t>(pagetitles.size(), 1), 0);
  for (const TRow& r : rows) {
    int32_t& lines = pagelines[size_t(std::max(r.page, 0))];
    lines += (lines ? 1 : 0) + r.height;
  }
  int32_t lines = *std::max_element(pagelines.begin(), pagelines.end());
  if (shape.iconkind) lines = std::max(lines, 3);
  const int32_t extrablock = extra.empty() ? 0 : 1 + extralines;

  // 6. Box size.
  const int32_t fieldwidth = content;
  if (shape.iconkind) content += 7;
  content = std::max(content, 40);
  const int32_t nb = int32_t(commands.size());
  const int32_t bw = InputBoxButtonWidth(widestcaption, nb, content);
  int32_t width = content + (pages ? 7 : 6) + (pages && shape.iconkind ? 8 : 0);
  width += width & 1;
  // Pages: the tab control's header and frame take three lines more.
  const int32_t tabheight = pages ? lines + 7 : 0;
  const int32_t height = (pages ? tabheight + 4 : lines + 5) + extrablock;

  auto d = std::make_unique<TInputBoxDlg>(TRect{0, 0, width, height}, title,
                                          (flags & kBoxUtf16) ? 0x10 : 0);
  d->helpcontext = helpcontext;
  d->boxflags = flags;
  d->fieldcount = n;
  d->fields = f;
  d->positivecmd = shape.positive;
  if (n > 0) {
    d->callback = f[0].callback;
    d->callbackdata = f[0].callbackdata;
    d->hintdesc = f[0].hintdesc;
  }
  std::deque<std::u16string>& texts = d->texts;
  TCustomImageList* images = shape.iconkind ? LoadImageList(kMsgImageList) : nullptr;
  auto addicon = [&](TDialog* host, const TRect& r) -> TView* {
    if (images) {
      auto icon = std::make_unique<TIconCtrl>(host, r, images, shape.image);
      if (TView* v = host->InsertView(icon.get())) {
        (void)icon.release();
        return v;
      }
      return nullptr;
    }
    return host->NewIcon(r, shape.image);
  };
  if (shape.iconkind && !pages) {
    TRect c;
    d->GetClientRect(c);
    d->lefticon = addicon(d.get(), TRect{2, c.Top + 1, c.Left + 6, c.Top + 4});
  }

  // 7. Pages.
  std::vector<TTabDialog*> pagedlgs;
  TRect pagearea;
  if (pages) {
    std::u16string titles;
    for (size_t i = 0; i < pagetitles.size(); ++i) titles += (i ? u"\t" : u"") + pagetitles[i];
    texts.push_back(titles);
    TRect tabrect{0, 0, width, tabheight};
    d->tabctrl = d->NewTabCtrl(tabrect, pagearea, TListStr::text(texts.back().c_str()), 0);
    if (d->tabctrl)
      for (size_t i = 0; i < pagetitles.size(); ++i) {
        TTabDialog* p = d->tabctrl->AddTab(d.get(), pagearea);
        if (!p) break;
        p->pagetitle = pagetitles[i];
        if (shape.iconkind) p->lefticon = addicon(p, TRect{1, 1, 5, 4});
        pagedlgs.push_back(p);
      }
    if (firstpagefield >= 0) {
      d->firstpage = f[firstpagefield].command;
      for (int32_t i = firstpagefield, k = 0; i < n; ++i)
        if (InputFieldKind(f[i]) == ifPage && k < int32_t(pagedlgs.size()))
          f[i].page = pagedlgs[size_t(k++)];
    }
  }

  // 8. Placement and the controls.
  TRect client;
  d->GetClientRect(client);
  auto areaof = [&](int32_t& x0, int32_t& right, int32_t& top) {
    if (pages) {
      x0 = 3 + (shape.iconkind ? 8 : 0);
      right = pagearea.Right - pagearea.Left - 3;
      top = 1;
      return;
    }
    x0 = client.Left + 3;
    right = client.Right - 3;
    top = client.Top + 1;
    if (msglayout) {
      // The fields keep their width and are centred.
      const int32_t spare = std::max(right - x0 - fieldwidth, 0);
      x0 += spare / 2;
      right = x0 + fieldwidth;
    }
  };
  std::vector<int32_t> ytop(std::max<size_t>(pagedlgs.size(), 1), -1);
  TView* candidate = nullptr;
  bool candidatepage = false;
  TInputInt* firstline = nullptr;
  for (const TRow& r : rows) {
    const int32_t pg = std::max(r.page, 0);
    TDialog* host = pages && size_t(pg) < pagedlgs.size() ? static_cast<TDialog*>(pagedlgs[size_t(pg)])
                                                          : d.get();
    int32_t x0, right, top;
    areaof(x0, right, top);
    int32_t& y = ytop[std::min<size_t>(size_t(pg), ytop.size() - 1)];
    if (y < 0) y = top;
    TInputField& head = f[r.fields.front()];
    const int32_t ctlx = r.message ? x0 : compact ? x0 + labelcol : msglayout ? x0 : x0 + 8;
    int32_t cy = y;
    if (HasLabel(head.label) && !r.message) {
      texts.push_back(labels[size_t(r.fields.front())]);
      const TRect lr = head.labelabove ? TRect{x0, y, right, y + head.labellines}
                                       : TRect{x0, y, x0 + std::max(labelcol - 2, 1), y + head.labellines};
      head.labelview = host->NewText(lr, TextArg(texts.back().c_str()));
      if (head.labelabove) cy += head.labellines;
    }
    // Widths: explicit ones kept, width-0 controls share the rest, negative takes the row.
    const int32_t rowwidth = std::max(right - ctlx, 1);
    int32_t fixed = 0, autos = 0;
    for (int32_t i : r.fields) {
      if (f[i].width > 0) fixed += f[i].width;
      if (f[i].width == 0) ++autos;
    }
    const int32_t k = int32_t(r.fields.size());
    const int32_t free = rowwidth - fixed - (k - 1) + std::max(autos - 1, 0);
    const std::vector<int32_t> shares = InputBoxShares(free, autos);
    size_t share = 0;
    int32_t x = ctlx;
    for (int32_t i : r.fields) {
      TInputField& fld = f[i];
      int32_t w = fld.width > 0 ? fld.width : fld.width < 0 ? rowwidth : shares[share++];
      if (r.message) w = right - x0;
      w = std::max(std::min(w, right - x), 1);
      const bool path = IsPathField(InputFieldKind(fld));
      const int32_t cw = path ? std::max(w - 4, 1) : w;
      fld.rect = TRect{x, cy, x + cw, cy + ControlLines(fld)};
      fld.container = host;
      TView* v = nullptr;
      {
        switch (InputFieldKind(fld)) {
          case ifTyped:
            v = host->NewFormatInputEx(fld.rect, fld.datasize, fld.length, fld.format, fld.fieldflags);
            break;
          case ifText: {
            if (HasLabel(fld.label)) {
              texts.push_back(labels[size_t(i)]);
              v = host->NewText(TRect{x, cy, x + w, cy + fld.labellines}, TextArg(texts.back().c_str()));
              fld.labelview = v;
            }
            if (fld.valueline) {
              const int32_t vy = cy + fld.labellines;
              v = host->NewFormatInputEx(TRect{x, vy, x + w, vy + 1}, int32_t(sizeof(void*)),
                                         fld.length > 0 ? fld.length : 512,
                                         TInputFormat::text(fld.valueline == -3 ? -3 : -2),
                                         TInputInt::kReadOnly);
            }
            break;
          }
          case ifNumber:
            v = host->NewFormatInputEx(fld.rect, fld.datasize,
                                       fld.datasize == 8 && fld.length == 0 ? 18 : fld.length,
                                       TInputFormat(u"%I"), fld.fieldflags);
            break;
          case ifList: v = host->NewComboBox(fld.rect, fld.items, fld.count); break;
          case ifCombo:
            v = host->NewComboBoxEx(fld.rect, fld.items, nullptr, fld.count, fld.datasize, fld.length,
                                    TInputFormat::text((fld.fieldflags & 1) ? -3 : -2));
            break;
          case ifOptions: {
            TCluster* c = host->NewCluster(fld.rect, fld.fieldflags, fld.items, fld.count);
            if (c && fld.enablemask) c->SetEnableMask(fld.enablemask);
            if (c && (flags & kBoxEnableGroup) && !d->enablegroup) d->enablegroup = c;
            if (c && (flags & kBoxCloseGroup) && !d->closegroup) {
              d->closegroup = c;
              d->closemask = fld.closemask;
            }
            v = c;
            break;
          }
          case ifToolCluster: v = host->NewToolClusterEx(fld.rect, fld.fieldflags, fld.items); break;
          case ifStatic: {
            texts.push_back(DlgTextW(fld.text));
            v = host->NewText(fld.rect, TextArg(texts.back().c_str()));
            break;
          }
          case ifOpenFile:
          case ifSaveFile:
          case ifFolder: {
            auto line = std::make_unique<TInputPathLine>(host, fld.rect, InputPathCapacity(fld));
            if (host->InsertView(line.get())) v = line.release();
            host->NewButton(TRect{fld.rect.Right + 1, cy, fld.rect.Right + 4, cy + 1}, TextArg(u"..."),
                            uint16_t(cmPrivate + i), 0);
            break;
          }
          case ifButton:
            v = host->NewButton(fld.rect, fld.text, uint16_t(fld.command), fld.fieldflags);
            break;
          case ifCustom:
            if (d->callback) {
              TQueueEvent ev;
              ev.kind = evCommand;
              ev.target = d.get();
              ev.id = cmInputBoxCustom;
              ev.info = i;
              d->callback(d.get(), ev);
            }
            break;
          default: break;
        }
      }
      fld.view = v;
      if (v && !candidate) {
        auto* line = dynamic_cast<TInputInt*>(v);
        const bool focusable = (line && !line->readonly) || dynamic_cast<TCluster*>(v) ||
                               dynamic_cast<TComboBoxCtrl*>(v) || dynamic_cast<TToolBarCtrl*>(v);
        if (focusable) {
          candidate = v;
          candidatepage = pages;
        }
      }
      if (auto* line = dynamic_cast<TInputInt*>(v); line && !line->readonly && !firstline) firstline = line;
      x += w + 1;
    }
    y += r.height + 1;
  }
  if (!extra.empty()) {
    const int32_t ey = pages ? tabheight : client.Top + 1 + lines;
    int32_t x0, right, top;
    areaof(x0, right, top);
    if (pages) x0 = 3, right = width - 3;
    d->NewHLine(TRect{x0, ey, right, ey + 1});
    texts.push_back(extra);
    const TRect er{x0, ey + 1, right, ey + 1 + extralines};
    if (extralink) {
      d->NewLink(er, TextArg(texts.back().c_str()), TextArg(texts.back().c_str()), 0);
    } else {
      d->NewText(er, TextArg(texts.back().c_str()));
    }
  }

  // 9. Buttons: centred in the message-box and compact layouts, else at the right.
  const int32_t row = nb * bw + std::max(nb - 1, 0) * 2;
  int32_t bx = (msglayout || compact) ? (width - row) / 2 : width - 3 - row;
  TView* defbutton = nullptr;
  TView* okbutton = nullptr;
  for (int32_t i = 0; i < nb; ++i) {
    const int32_t c = commands[size_t(i)];
    uint32_t bf = c == shape.defcommand ? uint32_t(TButtonCtrl::kDefault) : 0u;
    if (c == shape.positive && (flags & kBoxPositiveFlag)) bf |= 0x100;
    texts.push_back(captions[size_t(i)]);
    TView* b = d->NewButton(TRect{bx, height - 3, bx + bw, height - 1}, TextArg(texts.back().c_str()),
                            uint16_t(c), bf);
    if (c == shape.defcommand) defbutton = b;
    if (c == cmOK) okbutton = b;
    if (c == shape.positive) d->positivebutton = b;
    if (c == shape.negative) d->negativebutton = b;
    bx += bw + 2;
  }

  // 10. The initial focus.
  if (!(flags & kBoxNoFocus)) {
    bool focused = false;
    if (candidate && (candidate == firstline || (!compact && !candidatepage))) {
      d->SetFocusItem(candidate);
      focused = true;
    }
    if (!focused && (defbutton || okbutton)) d->SetFocusButton(defbutton ? defbutton : okbutton);
  }
  return d;
}

}  // namespace vorn
