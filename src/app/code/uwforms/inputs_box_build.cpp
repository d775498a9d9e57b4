// The input box builder's layout, in its numbered steps: outputs reset, buttons, labels, rows
// and widths, the extra text, the box's size, the pages, the placement of the controls, the
// button row and the initial focus. Each step is one routine of the layout below, which holds
// what the steps hand on to one another.
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "foundation/dlgstr.h"
#include "uwforms/inputs_box.h"
#include "uwforms/inputs_box_layout.h"
#include "uwforms/inputs_box_path.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/vorndata_images.h"

namespace vorn {

namespace {

using namespace inputbox;

// Turns an array of field descriptions and a set of box flags into a finished dialog. The early
// steps only measure: captions, labels and rows yield a content size in cells, and the dialog is
// created once that size is known. Controls are then inserted at computed rectangles, and each
// field's view, rect, container and row are written back into the caller's array. The dialog keeps
// a pointer to that array, so the array has to outlive it. Strings shown by the controls are
// stored in the dialog's texts. Later steps read members that earlier ones filled, so their order
// is fixed.
constexpr int32_t kLabelBuffer = 1023;

// One line of controls standing side by side. The first field is the head, and its label serves
// the whole row.
struct TRow {
  std::vector<int32_t> fields;  // its fields, in order
  // Index into pagetitles_, or -1 for a row that comes before any page field. Later steps raise -1
  // to 0, so such a row lands on the first page.
  int32_t page = -1;
  int32_t height = 0;           // lines
  int32_t width = 0;            // cells, for sizing the box
  bool message = false;         // a type 0 text row: placed at the field area's left edge
};

// Meant for a single run: Build moves the dialog out, and the collected rows, captions and
// pointers are not reset for a second one.
class TInputBoxLayout {
 public:
  // Flags of 0 mean an OK and a Cancel button. The message layout is read from the adjusted
  // flags_, not from the argument.
  TInputBoxLayout(int32_t helpcontext, TextArg title, uint32_t flags, TInputField* fields,
                  int32_t count)
      : helpcontext_(helpcontext), title_(title), flags_(flags == 0 ? kBoxOk | kBoxCancel : flags),
        f_(fields), n_(count), msglayout_(flags_ & kBoxMsgLayout) {}

  // The dialog d_ does not exist before BoxSize, so the five steps ahead of it must not touch it.
  std::unique_ptr<TInputBoxDlg> Build() {
    ResetOutputs();
    Buttons();
    Labels();
    RowsAndWidths();
    ExtraText();
    BoxSize();
    Pages();
    Placement();
    ButtonRow();
    InitialFocus();
    return std::move(d_);
  }

 private:
  // 1. Outputs reset; the button list replaces the standard captions.
  void ResetOutputs() {
    // The array may come from an earlier box, so outputs are cleared first. A handle of -1 matters
    // most: InputBoxCreateFiles skips a field whose handle is 0 or more.
    for (int32_t i = 0; i < n_; ++i) {
      TInputField& x = f_[i];
      x.filehandle = -1;
      x.browsed = false;
      x.view = x.labelview = nullptr;
      x.page = nullptr;
      x.container = nullptr;
      x.row = -1;
      x.labellines = 0;
      x.labelabove = false;
      // With several button lists the last one wins. A hint text on the list turns on the flag
      // that later gives the positive button its extra style bit in ButtonRow.
      if (InputFieldKind(x) == ifButtonList) {
        buttonlist_ = x.items;
        if (!x.hinttext.isNil()) flags_ |= kBoxPositiveFlag;
      }
    }
  }

  // 2. Buttons.
  void Buttons() {
    // The buttons come from shape_, which is worked out from the flags, and not from the flags
    // directly. The order of the list below is the order from left to right in the button row.
    shape_ = InputBoxShape(flags_, helpcontext_);
    for (auto [bit, cmd] : {std::pair{kBoxYes, int32_t(cmYes)}, {kBoxNo, int32_t(cmNo)},
                            {kBoxOk, int32_t(cmOK)}, {kBoxCancel, int32_t(cmCancel)},
                            {kBoxHelp, int32_t(cmDialogHelp)}})
      if (shape_.buttons & bit) commands_.push_back(cmd);
    for (int32_t c : commands_) {
      captions_.push_back(InputBoxCaption(c, shape_.buttons, buttonlist_));
      widestcaption_ = std::max(widestcaption_, CaptionWidth(captions_.back()));
    }
  }

  // 3. Labels: formatted, then wrapped to the narrowest width that adds no lines; the layout
  // (compact or not) and where labels stand.
  void Labels() {
    // Both vectors are indexed by field number. A field without a label keeps an empty string and
    // a width of 0.
    labels_.resize(size_t(n_));
    labelwidth_.resize(size_t(n_), 0);
    for (int32_t i = 0; i < n_; ++i) {
      TInputField& x = f_[i];
      if (!HasLabel(x.label)) continue;
      std::u16string text;
      if (x.labelargs) {
        // One zeroed unit more than the limit, so that a text of the full 1023 units is still
        // terminated when it is read back as a string.
        std::vector<char16_t> buf(kLabelBuffer + 1);
        DlgFormatStrW(buf.data(), x.label, x.labelargs, kLabelBuffer);
        text = buf.data();
      } else {
        text = DlgTextW(x.label);
        if (text.size() > size_t(kLabelBuffer)) text.resize(size_t(kLabelBuffer));
      }
      // A page title becomes a tab caption: it is neither wrapped nor measured, and takes no part
      // in the label column.
      if (InputFieldKind(x) == ifPage) {
        labels_[size_t(i)] = text;
        continue;
      }
      int32_t lines = 0, widest = 0;
      // Wrapping at 64 sets the number of lines that narrower tries may not exceed. An ordinary
      // label is tried at 50 only, a message text also at 40 and 32. A one-line message of 45
      // cells still fits one line at 50 but needs two at 40, so the search stops and keeps the
      // result for 50.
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
      labels_[size_t(i)] = std::move(wrapped);
      labelwidth_[size_t(i)] = widest;
      x.labellines = lines;
    }

    // One button or none makes the box compact at once. Otherwise, outside the message layout, the
    // box is compact when no field counts as wide; a message layout with several buttons and no
    // compact flag stays non-compact.
    compact_ = (flags_ & kBoxCompact) || commands_.size() <= 1;
    if (!compact_ && !msglayout_) {
      bool wide = false;
      for (int32_t i = 0; i < n_; ++i) {
        const TInputField& x = f_[i];
        if (!isfmtview(InputFieldKind(x))) continue;
        if (x.labelargs) wide = true;
        const int32_t k = InputFieldKind(x);
        // The range test relies on the numeric order of the field types from ifList to
        // ifToolCluster.
        const bool listlike = k == ifText || (k >= ifList && k <= ifToolCluster) || k == ifButton;
        // An explicit width counts as it is, a width of 0 falls back on the length, and a negative
        // width counts as 0. A field of width 0 and length 60 is therefore wide.
        if (!listlike && (x.width > 0 ? x.width : (x.width == 0 ? x.length : 0)) > 48) wide = true;
      }
      compact_ = !wide;
    }
    // Label placement: beside the control in the compact layout unless wider than 48 columns
    // (room for a summary's longest labels, so its values line up in one column).
    for (int32_t i = 0; i < n_; ++i) {
      TInputField& x = f_[i];
      const bool message = InputFieldKind(x) == ifText;
      if (!HasLabel(x.label) || message || !isfmtview(InputFieldKind(x))) continue;
      x.labelabove = !compact_ || labelwidth_[size_t(i)] > 48;
      // The column holds the widest label that stands beside its control plus a gap of two cells:
      // a widest label of 20 gives 22. Labels placed above do not widen it.
      if (!x.labelabove) labelcol_ = std::max(labelcol_, labelwidth_[size_t(i)] + 2);
    }
  }

  // 4. Rows (per page) and widths.
  void RowsAndWidths() {
    // A row never spans two pages, as each accepted page field closes the open row. Fields are
    // numbered with their row here, and their control widths are stored for the sums below.
    int32_t page = -1;
    bool rowopen = false;
    for (int32_t i = 0; i < n_; ++i) {
      TInputField& x = f_[i];
      if (InputFieldKind(x) == ifPage) {
        // A page field beyond the limit is skipped before the page number moves on, so the fields
        // after it join the last page.
        if (page + 1 >= TTabCtrl::kMaxPages) continue;  // the tab control holds 11 pages
        if (firstpagefield_ < 0) firstpagefield_ = i;
        pagetitles_.push_back(labels_[size_t(i)]);
        ++page;
        x.row = -1;
        rowopen = false;
        continue;
      }
      if (InputFieldKind(x) == ifExtra) extrafield_ = i;
      if (!isfmtview(InputFieldKind(x))) continue;
      // Only a nil label continues a row. A label that is not nil opens a new one even if HasLabel
      // finds no text in it. A message text stands alone: it neither joins a row nor lets others
      // join. Testing rowopen first keeps rows_.back() from being read while there are no rows.
      const bool cont = rowopen && x.label.isNil() && InputFieldKind(x) != ifText &&
                        !rows_.back().message;
      if (!cont) {
        rows_.push_back(TRow{});
        rows_.back().page = page;
        rows_.back().message = InputFieldKind(x) == ifText;
        rowopen = true;
      }
      rows_.back().fields.push_back(i);
      x.row = int32_t(rows_.size()) - 1;
      x.controlwidth = MeasuredWidth(x, labelwidth_[size_t(i)]);
    }
    pages_ = !pagetitles_.empty();
    int32_t widestrow = 0, msgwidth = 0;
    for (TRow& r : rows_) {
      const TInputField& head = f_[r.fields.front()];
      int32_t ctl = 0;
      for (int32_t i : r.fields) ctl = std::max(ctl, ControlLines(f_[i]));
      if (r.message) {
        r.height = ctl;
        msgwidth = std::max(msgwidth, head.controlwidth);
        continue;
      }
      // A two-line label with a one-line control takes three lines when it stands above and two
      // when it stands beside.
      r.height = head.labelabove ? head.labellines + ctl : std::max(head.labellines, ctl);
      const int32_t gaps = int32_t(r.fields.size()) - 1;
      // Two estimates of the row, both starting with one cell for each gap. The first adds
      // measured widths, with 4 cells for a path field's browse button. The second lets fields of
      // automatic width show their full length plus 2, and is capped below so that long fields do
      // not stretch the box. A length of 100 gives 102, cut to 46 in a compact box and to 56
      // otherwise.
      int32_t sum1 = gaps, sum2 = gaps;
      for (int32_t i : r.fields) {
        const TInputField& x = f_[i];
        const int32_t w = x.controlwidth + (IsPathField(InputFieldKind(x)) ? 4 : 0);
        sum1 += w;
        sum2 += (x.width == 0 && x.length > 0) ? x.length + 2 : w;
      }
      if (compact_)
        sum2 = sum2 > 48 ? 46 : sum2;
      else
        sum2 = std::min(sum2, 56);
      // The larger estimate wins, so the cap never squeezes a row below its measured width.
      r.width = std::max(sum1, sum2);
      widestrow = std::max(widestrow, r.width);
    }
    // Controls under their labels are indented by 8 cells: the rows need that much more room.
    const bool indented = !compact_ && !msglayout_;
    // A widest row of 40 cells gives 48 when indented, or 62 beside a label column of 22.
    content_ = widestrow + (indented && widestrow ? 8 : labelcol_);
    if (msgwidth > content_) {
      int32_t nonbutton = 0;
      bool oneline = true;
      for (int32_t i = 0; i < n_; ++i) {
        if (InputFieldKind(f_[i]) != ifButtonList) ++nonbutton;
        if (f_[i].labellines > 1) oneline = false;
      }
      if (nonbutton == 1 && oneline && labelcol_ > 0) labelcol_ += (msgwidth - content_) / 3;
      content_ = msgwidth;
    }
  }

  // 5. The extra text; then the content lines: rows one line apart, then the extra text after
  // a line.
  void ExtraText() {
    if (extrafield_ >= 0) {
      // If there are several extra fields, the last one is shown. Its text is preferred, with the
      // label as the fallback.
      const TInputField& x = f_[extrafield_];
      extra_ = DlgTextW(x.text.isNil() ? x.label : x.text);
      extralink_ = extra_.rfind(u"http:", 0) == 0 || extra_.rfind(u"https:", 0) == 0;
      int32_t extrawidth = 0;
      // A link stays on one line however long it is, and claims at most 76 cells. Other text is
      // wrapped at 76.
      if (extralink_) {
        extralines_ = 1;
        extrawidth = std::min<int32_t>(int32_t(extra_.size()), 76);
      } else if (!extra_.empty()) {
        extra_ = inpTextFormatEx(extra_, 76, &extralines_, &extrawidth);
      }
      content_ = std::max(content_, extrawidth);
    }
    // There is one total even without pages, so that the maximum below is never taken over an
    // empty list.
    std::vector<int32_t> pagelines(std::max<size_t>(pagetitles_.size(), 1), 0);
    for (const TRow& r : rows_) {
      int32_t& lines = pagelines[size_t(std::max(r.page, 0))];
      // The blank line is counted only between rows: heights of 1, 2 and 1 add up to 6 lines.
      // Placement advances by the same height plus one.
      lines += (lines ? 1 : 0) + r.height;
    }
    // The tallest page sets the height for all pages. An icon needs at least three lines.
    lines_ = *std::max_element(pagelines.begin(), pagelines.end());
    if (shape_.iconkind) lines_ = std::max(lines_, 3);
  }

  // 6. Box size; the dialog and its left icon.
  void BoxSize() {
    // Taken before the icon and the minimum width enlarge content_, because the message layout
    // centres the fields by this width.
    fieldwidth_ = content_;
    if (shape_.iconkind) content_ += 7;
    content_ = std::max(content_, 40);
    nb_ = int32_t(commands_.size());
    bw_ = InputBoxButtonWidth(widestcaption_, nb_, content_);
    // Borders and margins take 6 cells, or 7 with pages, and an icon on pages takes 8 more. The
    // total is rounded up to an even number: a content of 53 without pages gives 59, then 60.
    width_ = content_ + (pages_ ? 7 : 6) + (pages_ && shape_.iconkind ? 8 : 0);
    width_ += width_ & 1;
    // Pages: the tab control's header and frame take three lines more.
    tabheight_ = pages_ ? lines_ + 7 : 0;
    const int32_t extrablock = extra_.empty() ? 0 : 1 + extralines_;
    // Six content lines give a height of 11 without pages. With pages the tab control takes 13 and
    // the box 17. An extra text adds its own lines and one for the rule above it.
    height_ = (pages_ ? tabheight_ + 4 : lines_ + 5) + extrablock;

    d_ = std::make_unique<TInputBoxDlg>(TRect{0, 0, width_, height_}, title_,
                                        (flags_ & kBoxUtf16) ? 0x10 : 0);
    d_->helpcontext = helpcontext_;
    d_->boxflags = flags_;
    d_->fieldcount = n_;
    d_->fields = f_;
    d_->positivecmd = shape_.positive;
    // The callback, its data and the hint description are taken from the first field alone; those
    // of other fields are not used here.
    if (n_ > 0) {
      d_->callback = f_[0].callback;
      d_->callbackdata = f_[0].callbackdata;
      d_->hintdesc = f_[0].hintdesc;
    }
    images_ = shape_.iconkind ? LoadImageList(kMsgImageList) : nullptr;
    // With pages, the icon is put on each page by the Pages step instead.
    if (shape_.iconkind && !pages_) {
      TRect c;
      d_->GetClientRect(c);
      d_->lefticon = AddIcon(d_.get(), TRect{2, c.Top + 1, c.Left + 6, c.Top + 4});
    }
  }

  // Without an image list the host makes its own icon. Otherwise the icon is built here, and it
  // stays owned here until the host has accepted it; if the host refuses, it is destroyed and the
  // result is null.
  TView* AddIcon(TDialog* host, const TRect& r) {
    if (!images_) return host->NewIcon(r, shape_.image);
    auto icon = std::make_unique<TIconCtrl>(host, r, images_, shape_.image);
    if (TView* v = host->InsertView(icon.get())) {
      (void)icon.release();
      return v;
    }
    return nullptr;
  }

  // 7. Pages.
  void Pages() {
    if (!pages_) return;
    std::u16string titles;
    // Titles are joined with tab characters into one list string.
    for (size_t i = 0; i < pagetitles_.size(); ++i) titles += (i ? u"\t" : u"") + pagetitles_[i];
    // The string is stored before its pointer is handed out. texts is a deque, so later additions
    // at the end do not move the strings already in it; in a vector, pointers given to controls
    // could be left dangling.
    d_->texts.push_back(titles);
    TRect tabrect{0, 0, width_, tabheight_};
    d_->tabctrl = d_->NewTabCtrl(tabrect, pagearea_, TListStr::text(d_->texts.back().c_str()), 0);
    if (d_->tabctrl)
      for (size_t i = 0; i < pagetitles_.size(); ++i) {
        TTabDialog* p = d_->tabctrl->AddTab(d_.get(), pagearea_);
        // Stops at the first page that cannot be made, so pagedlgs_ may be shorter than
        // pagetitles_. Code that indexes it has to check the size.
        if (!p) break;
        p->pagetitle = pagetitles_[i];
        if (shape_.iconkind) p->lefticon = AddIcon(p, TRect{1, 1, 5, 4});
        pagedlgs_.push_back(p);
      }
    if (firstpagefield_ >= 0) {
      d_->firstpage = f_[firstpagefield_].command;
      // Page fields are matched to the created pages in order. Those left over keep the null page
      // from ResetOutputs.
      for (int32_t i = firstpagefield_, k = 0; i < n_; ++i)
        if (InputFieldKind(f_[i]) == ifPage && k < int32_t(pagedlgs_.size()))
          f_[i].page = pagedlgs_[size_t(k++)];
    }
  }

  // The field area of the box or of a page: left edge, right edge and top.
  void FieldArea(int32_t& x0, int32_t& right, int32_t& top) const {
    if (pages_) {
      // Coordinates on a page are relative to that page, so the left edge is 3, or 11 beside an
      // icon.
      x0 = 3 + (shape_.iconkind ? 8 : 0);
      right = pagearea_.Right - pagearea_.Left - 3;
      top = 1;
      return;
    }
    x0 = client_.Left + 3;
    right = client_.Right - 3;
    top = client_.Top + 1;
    if (msglayout_) {
      // The fields keep their width and are centred.
      const int32_t spare = std::max(right - x0 - fieldwidth_, 0);
      x0 += spare / 2;
      right = x0 + fieldwidth_;
    }
  }

  // 8. Placement and the controls; then the extra text below the fields.
  void Placement() {
    d_->GetClientRect(client_);
    // The next free line of each page, where -1 marks a page with no row yet.
    std::vector<int32_t> ytop(std::max<size_t>(pagedlgs_.size(), 1), -1);
    for (const TRow& r : rows_) {
      const int32_t pg = std::max(r.page, 0);
      // Rows of a page that could not be created go to the box itself, and the clamp on the index
      // below gives them a valid line counter.
      TDialog* host = pages_ && size_t(pg) < pagedlgs_.size()
                          ? static_cast<TDialog*>(pagedlgs_[size_t(pg)])
                          : d_.get();
      int32_t x0, right, top;
      FieldArea(x0, right, top);
      int32_t& y = ytop[std::min<size_t>(size_t(pg), ytop.size() - 1)];
      if (y < 0) y = top;
      PlaceRow(r, host, x0, right, y);
      y += r.height + 1;
    }
    if (extra_.empty()) return;
    // The extra text belongs to the box even with pages: it starts right below the tab control,
    // and the page-relative edges from FieldArea are replaced with box coordinates.
    const int32_t ey = pages_ ? tabheight_ : client_.Top + 1 + lines_;
    int32_t x0, right, top;
    FieldArea(x0, right, top);
    if (pages_) x0 = 3, right = width_ - 3;
    d_->NewHLine(TRect{x0, ey, right, ey + 1});
    d_->texts.push_back(extra_);
    const TRect er{x0, ey + 1, right, ey + 1 + extralines_};
    if (extralink_)
      d_->NewLink(er, TextArg(d_->texts.back().c_str()), TextArg(d_->texts.back().c_str()), 0);
    else
      d_->NewText(er, TextArg(d_->texts.back().c_str()));
  }

  // One row: its label, then its controls side by side. Explicit widths are kept, width-0
  // controls share the rest, a negative width takes the row.
  void PlaceRow(const TRow& r, TDialog* host, int32_t x0, int32_t right, int32_t y) {
    TInputField& head = f_[r.fields.front()];
    // The 8 cells of indent here are the same 8 that RowsAndWidths added to content_; the two have
    // to change together.
    const int32_t ctlx = r.message ? x0 : compact_ ? x0 + labelcol_ : msglayout_ ? x0 : x0 + 8;
    int32_t cy = y;
    if (HasLabel(head.label) && !r.message) {
      d_->texts.push_back(labels_[size_t(r.fields.front())]);
      const TRect lr = head.labelabove
                           ? TRect{x0, y, right, y + head.labellines}
                           : TRect{x0, y, x0 + std::max(labelcol_ - 2, 1), y + head.labellines};
      head.labelview = host->NewText(lr, TextArg(d_->texts.back().c_str()));
      if (head.labelabove) cy += head.labellines;
    }
    const int32_t rowwidth = std::max(right - ctlx, 1);
    int32_t fixed = 0, autos = 0;
    for (int32_t i : r.fields) {
      if (f_[i].width > 0) fixed += f_[i].width;
      if (f_[i].width == 0) ++autos;
    }
    const int32_t k = int32_t(r.fields.size());
    // All gaps are taken off, then those between the automatic fields are given back, as part of
    // what is shared out. With a row of 50, one fixed field of 10 and two automatic ones, that is
    // 50 - 10 - 2 + 1 = 39.
    const int32_t free = rowwidth - fixed - (k - 1) + std::max(autos - 1, 0);
    const std::vector<int32_t> shares = InputBoxShares(free, autos);
    size_t share = 0;
    int32_t x = ctlx;
    for (int32_t i : r.fields) {
      TInputField& fld = f_[i];
      // Each automatic field takes the next share, so InputBoxShares has to return one entry for
      // each of them.
      int32_t w = fld.width > 0 ? fld.width : fld.width < 0 ? rowwidth : shares[share++];
      if (r.message) w = right - x0;
      // Cut at the right edge of the area, but a control keeps at least one cell.
      w = std::max(std::min(w, right - x), 1);
      const bool path = IsPathField(InputFieldKind(fld));
      // A path field gives up 4 cells: a gap of one and a browse button of three. A width of 30
      // leaves a line of 26.
      const int32_t cw = path ? std::max(w - 4, 1) : w;
      // The rectangle and the container are set before the control is made, because CreateControl
      // reads the rectangle from the field.
      fld.rect = TRect{x, cy, x + cw, cy + ControlLines(fld)};
      fld.container = host;
      TView* v = CreateControl(i, host, x, cy, w);
      fld.view = v;
      NoteFocusCandidate(v);
      x += w + 1;
    }
  }

  // The control of field i in its rectangle (a type 0 field: its text and value line).
  TView* CreateControl(int32_t i, TDialog* host, int32_t x, int32_t cy, int32_t w) {
    TInputField& fld = f_[i];
    std::deque<std::u16string>& texts = d_->texts;
    switch (InputFieldKind(fld)) {
      case ifTyped:
        return host->NewFormatInputEx(fld.rect, fld.datasize, fld.length, fld.format, fld.fieldflags);
      // The view returned is the value line if there is one, else the text. The value line is
      // read-only and stands directly below the wrapped text.
      case ifText: {
        TView* v = nullptr;
        if (HasLabel(fld.label)) {
          texts.push_back(labels_[size_t(i)]);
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
        return v;
      }
      case ifNumber:
        return host->NewFormatInputEx(fld.rect, fld.datasize,
                                      fld.datasize == 8 && fld.length == 0 ? 18 : fld.length,
                                      TInputFormat(u"%I"), fld.fieldflags);
      case ifList: return host->NewComboBox(fld.rect, fld.items, fld.count);
      case ifCombo:
        return host->NewComboBoxEx(fld.rect, fld.items, nullptr, fld.count, fld.datasize, fld.length,
                                   TInputFormat::text((fld.fieldflags & 1) ? -3 : -2));
      case ifOptions: {
        TCluster* c = host->NewCluster(fld.rect, fld.fieldflags, fld.items, fld.count);
        if (c && fld.enablemask) c->SetEnableMask(fld.enablemask);
        // Only the first options cluster that was created takes each role, and the same cluster
        // may take both.
        if (c && (flags_ & kBoxEnableGroup) && !d_->enablegroup) d_->enablegroup = c;
        if (c && (flags_ & kBoxCloseGroup) && !d_->closegroup) {
          d_->closegroup = c;
          d_->closemask = fld.closemask;
        }
        return c;
      }
      case ifToolCluster: return host->NewToolClusterEx(fld.rect, fld.fieldflags, fld.items);
      case ifStatic:
        texts.push_back(DlgTextW(fld.text));
        return host->NewText(fld.rect, TextArg(texts.back().c_str()));
      case ifOpenFile:
      case ifSaveFile:
      case ifFolder: {
        TView* v = nullptr;
        // If the host refuses the line, it is destroyed and the view stays null. The button is
        // still made, but InputBoxBrowse returns early without a path line.
        auto line = std::make_unique<TInputPathLine>(host, fld.rect, InputPathCapacity(fld));
        if (host->InsertView(line.get())) v = line.release();
        // The command number carries the field's index, which tells the browse buttons apart.
        host->NewButton(TRect{fld.rect.Right + 1, cy, fld.rect.Right + 4, cy + 1}, TextArg(u"..."),
                        uint16_t(cmPrivate + i), 0);
        return v;
      }
      case ifButton: return host->NewButton(fld.rect, fld.text, uint16_t(fld.command), fld.fieldflags);
      // The callback is told the field's index and may build the control itself. Null is returned,
      // so the field's view is null and it is passed over for the focus.
      case ifCustom:
        if (d_->callback) {
          TQueueEvent ev;
          ev.kind = evCommand;
          ev.target = d_.get();
          ev.id = cmInputBoxCustom;
          ev.info = i;
          d_->callback(d_.get(), ev);
        }
        return nullptr;
      default: return nullptr;
    }
  }

  // The first created control that is not a button and not read-only, and the first typed
  // input line.
  void NoteFocusCandidate(TView* v) {
    // candidate_ and firstline_ are tracked apart: a list ahead of an input line becomes the
    // candidate, while the line is still noted as the first one. InitialFocus compares the two.
    if (!v) return;
    auto* line = dynamic_cast<TInputInt*>(v);
    if (!candidate_) {
      const bool focusable = (line && !line->readonly) || dynamic_cast<TCluster*>(v) ||
                             dynamic_cast<TComboBoxCtrl*>(v) || dynamic_cast<TToolBarCtrl*>(v);
      if (focusable) {
        candidate_ = v;
        candidatepage_ = pages_;
      }
    }
    if (line && !line->readonly && !firstline_) firstline_ = line;
  }

  // 9. Buttons: centred in the message-box and compact layouts, else at the right.
  void ButtonRow() {
    // Buttons have equal widths and gaps of two cells. Two of 10 cells in a box of 58 make a row
    // of 22, starting at 18 when centred and at 33 when set to the right.
    const int32_t row = nb_ * bw_ + std::max(nb_ - 1, 0) * 2;
    int32_t bx = (msglayout_ || compact_) ? (width_ - row) / 2 : width_ - 3 - row;
    for (int32_t i = 0; i < nb_; ++i) {
      const int32_t c = commands_[size_t(i)];
      uint32_t bf = c == shape_.defcommand ? uint32_t(TButtonCtrl::kDefault) : 0u;
      if (c == shape_.positive && (flags_ & kBoxPositiveFlag)) bf |= 0x100;
      d_->texts.push_back(captions_[size_t(i)]);
      TView* b = d_->NewButton(TRect{bx, height_ - 3, bx + bw_, height_ - 1},
                               TextArg(d_->texts.back().c_str()), uint16_t(c), bf);
      if (c == shape_.defcommand) defbutton_ = b;
      if (c == cmOK) okbutton_ = b;
      if (c == shape_.positive) d_->positivebutton = b;
      if (c == shape_.negative) d_->negativebutton = b;
      bx += bw_ + 2;
    }
  }

  // 10. The initial focus.
  void InitialFocus() {
    if (flags_ & kBoxNoFocus) return;
    // An input line that comes first gets the focus in any layout. Other controls get it only in a
    // non-compact box without pages. In the remaining cases the default button takes it, or OK if
    // there is no default.
    if (candidate_ && (candidate_ == firstline_ || (!compact_ && !candidatepage_))) {
      d_->SetFocusItem(candidate_);
      return;
    }
    if (defbutton_ || okbutton_) d_->SetFocusButton(defbutton_ ? defbutton_ : okbutton_);
  }

  // The call's arguments.
  const int32_t helpcontext_;
  const TextArg title_;
  // Not const, since a button list with a hint text adds a flag in ResetOutputs.
  uint32_t flags_;
  TInputField* const f_;
  const int32_t n_;
  // Initialised from flags_, so it has to stay declared after it.
  const bool msglayout_;

  // Handed on from step to step.
  TListStr buttonlist_;
  TInputBoxShape shape_;
  std::vector<int32_t> commands_;
  std::vector<std::u16string> captions_;
  int32_t widestcaption_ = 0;
  std::vector<std::u16string> labels_;
  std::vector<int32_t> labelwidth_;
  bool compact_ = false;
  int32_t labelcol_ = 0;
  std::vector<TRow> rows_;
  std::vector<std::u16string> pagetitles_;
  int32_t firstpagefield_ = -1, extrafield_ = -1;
  bool pages_ = false;
  int32_t content_ = 0, fieldwidth_ = 0, lines_ = 0;
  std::u16string extra_;
  bool extralink_ = false;
  int32_t extralines_ = 0;
  int32_t nb_ = 0, bw_ = 0, width_ = 0, height_ = 0, tabheight_ = 0;
  // Null until BoxSize creates it, and null again once Build has returned it.
  std::unique_ptr<TInputBoxDlg> d_;
  TCustomImageList* images_ = nullptr;
  std::vector<TTabDialog*> pagedlgs_;
  TRect pagearea_, client_;
  TView* candidate_ = nullptr;
  bool candidatepage_ = false;
  TInputInt* firstline_ = nullptr;
  TView* defbutton_ = nullptr;
  TView* okbutton_ = nullptr;
};

}  // namespace

// Refuses a negative count, or a missing array with a positive count, by returning null. A count
// of 0 is allowed and gives a box without fields.
std::unique_ptr<TInputBoxDlg> InputBoxBuild(int32_t helpcontext, TextArg title, uint32_t flags,
                                            TInputField* f, int32_t n) {
  if (n < 0 || (n > 0 && !f)) return nullptr;
  return TInputBoxLayout(helpcontext, title, flags, f, n).Build();
}

}  // namespace vorn
