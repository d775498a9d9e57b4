// The file types and signatures dialog.
#include "rawsearch/rawsigndlg_ui.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "rawsearch/rawsign.h"
#include "rawsearch/rawsigngen_ui.h"
#include "rawsearch/rawsigntext.h"
#include "scan/devscan_req_ui.h"
#include "scan/scanarea_ui.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_queue.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_images.h"

namespace vorn {

namespace {

// Shows the file types and their signatures in a checkable list and lets the user add, edit,
// delete, load, save and test them. The dialog works on its own table, filled from the caller's
// settings in OnInitDialog and copied back in EndModal only on OK. The list draws from that table
// and posts commands to the dialog for editing. EditSignature runs a form that is rebuilt from a
// typeedit on every pass, and a boxrecord carries the values in and out. Whatever changes the
// table must refresh the list afterwards, as its row count comes from there.
constexpr uint16_t kStrTitle = 3350, kStrType = 3352, kStrFlags = 3353, kStrAdd = 3354,
                   kStrDelete = 3355, kStrEdit = 3356, kStrLoad = 1293, kStrSave = 1294,
                   kStrTest = 3607, kStrOk = 1304, kStrCancel = 1305, kStrHelp = 1299,
                   kStrFileType = 3360, kStrTitleGroup = 3385, kStrExtensions = 3364,
                   kStrSignature = 3365, kStrOffsets = 3367, kStrEofSignature = 3380,
                   kStrOptions = 3370, kStrReliable = 3371, kStrDense = 3372,
                   kStrContainer = 3374, kStrFsCalc = 3376, kStrAutoDetect = 3387,
                   kStrRemoveFound = 3384, kStrTestTitle = 3608, kStrFoundSigns = 3609,
                   kStrFileTypeIs = 3610, kStrNoMatches = 3611, kStrFileSize = 3612,
                   kStrMatch = 3613, kStrOriginal = 3614, kStrEofFound = 3615,
                   kStrEofMissing = 3616, kStrTruncated = 3617, kStrOthers = 3618,
                   kStrCouldNotCreate = 1651, kStrCouldNotWrite = 1652, kStrReadError = 1653,
                   kStrSaveSigns = 3619, kStrLoadSigns = 3620, kStrTitleOnly = 3362,
                   kStrInsertAfter = 3363, kStrGroup = 3621, kStrHexHelp = 3366,
                   kStrEofOffsets = 3382, kStrMore = 3386, kStrMain = 3140, kStrAdditional = 3141,
                   kStrAddNext = 3388, kStrCondition = 3389, kStrCondOr = 3390,
                   kStrCondAnd = 3391, kStrCondAndNot = 3392, kStrHintAdd = 3800,
                   kStrHintTest = 3801, kStrHintAutoDetect = 3802, kStrHintOk = 3803;
constexpr int32_t kHelpContext = 4747;
// Commands of the form's own buttons. They come back as the result of _InputBoxArrEx, and
// EditSignature acts on them and shows the form again.
constexpr int32_t kCmdAutoDetect = 1031, kCmdMoreStart = 1032, kCmdMoreEnd = 1033;
// Logs are offered for loading too, since a scan log carries the same "[rawscan]" section that
// rawsign_load looks for.
constexpr char16_t kLoadFilter[] = u"*.ini;*.log";
constexpr char16_t kSaveFilter[] = u"*.ini";

// The length is clamped to 0..511, so a negative result of the formatter gives an empty string.
std::u16string fmt(uint16_t id, const FmtArgs* a) {
  char16_t buf[512];
  const int n = DlgFormatStrW(buf, TextArg::id(id), a, 511);
  return std::u16string(buf, size_t(std::clamp(n, 0, 511)));
}

void errorbox(TUIEventTarget* owner, uint16_t id, const std::u16string& path) {
  // Kept in a named string because the message box is given a bare pointer into it.
  const std::u16string text = std::u16string(loadstrW(id)) + u"\n" + path;
  _MessageBox(owner, TextArg(text.c_str()), TMsgArg(), kMsgOk | 2);
}

}  // namespace

// ---- The list ----

tfilesignsvwr::tfilesignsvwr(TUIObjectCtrl* owner, const TRect& rect, rawsignedit& t)
    : TListViewer(owner, rect, 0, lvfGrid | lvfCheckBoxes), table(t) {}

void tfilesignsvwr::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  BindImageList(PanelImageList_Create(), kSlotIcons);
  BindImageList(CreateStateImageList(nullptr), kSlotState);
  LVColumn type;
  type.caption = loadstrW(kStrType);
  type.width = 32 * 8 + 48;
  InsertColumn(type);
  LVColumn flags;
  flags.caption = loadstrW(kStrFlags);
  flags.width = 3 * 5 * 8 + 1;
  InsertColumn(flags);
  refresh();
}

// The viewer stores no rows, only their number; texts and icons are asked from the table when
// drawn. Without this call after a change, the list would go on using the old count.
void tfilesignsvwr::refresh() { SetRange(table.rows()); }

int32_t tfilesignsvwr::GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) {
  if (!buffer || length <= 0) return 0;
  // length counts the terminator as well, hence the type text is asked for one character less.
  const std::u16string t = column == 0 ? table.typetext(row, length - 1) : table.flagstext(row);
  return CStrLCopy(buffer, t.c_str(), length);
}

int32_t tfilesignsvwr::GetItemIcon(int32_t row) {
  if (table.isgroupitem(row)) return 2;
  const int32_t t = table.typeat(row);
  // The range is checked before rec() is called. A type linked to an end-marker type gets icon 33,
  // other types 32.
  return t >= kRawTypeFirst && t < table.settings().typesnum() && table.settings().rec(t).eoftyp
             ? 33
             : 32;
}

void tfilesignsvwr::OnCheckItem(int32_t item, int32_t mode) {
  const int32_t edit = table.toggle(item, mode);
  // toggle answers a row to be edited, or a negative value for none. The edit is posted, not
  // called, so the form does not open in the middle of the check handling.
  if (edit >= 0 && parent) AfxPostCommandToWnd(GetTopLevelParent(this), kCmdSignEditRow, edit);
  int32_t first = table.parentof(item);
  if (first < 0) first = item;
  // Redraws the whole group, since one check can change the look of its header and its siblings.
  // With a group at row 4 and its types at 5 to 7, checking row 6 gives first 4 and last 8, so
  // four rows are redrawn.
  int32_t last = item + 1;
  while (last < table.rows() && !table.isgroupitem(last)) last++;
  RedrawItems(first, last - first);
}

bool tfilesignsvwr::OnLButtonDblClk(bool, bool, bool) {
  // Posted for the same reason as in OnCheckItem. OnCommand takes the row from the viewer again
  // and ignores the command when nothing is focused.
  if (parent) AfxPostCommandToWnd(GetTopLevelParent(this), kCmdSignEdit, focuseditem);
  return true;
}

// ---- The dialog ----

tfilesignsdlg::tfilesignsdlg(uint32_t* flags)
    : TDialog(TRect{0, 0, 78, 18}, TextArg::id(kStrTitle), 0), restartflags(flags) {
  helpcontext = kHelpContext;
  auto owned = std::make_unique<tfilesignsvwr>(this, TRect{1, 1, 62, 15}, table);
  viewer = owned.get();
  // Once inserted, the viewer belongs to the dialog, so the pointer is released. If the insertion
  // fails, owned destroys it and viewer becomes null, which is why the other methods test viewer
  // before use.
  if (InsertView(viewer)) (void)owned.release();
  else viewer = nullptr;
  // Captions and commands are paired by index, so both lists must keep the same order. Button i
  // sits at row 1 + 2 * i, which puts the sixth at row 11.
  const uint16_t captions[] = {kStrTest, kStrAdd, kStrDelete, kStrEdit, kStrLoad, kStrSave};
  const int32_t commands[] = {kCmdSignTest, kCmdSignAdd, kCmdSignDelete, kCmdSignEdit,
                              kCmdSignLoad, kCmdSignSave};
  for (int32_t i = 0; i < 6; i++)
    NewButton(TRect{64, 1 + 2 * i, 77, 2 + 2 * i}, TextArg::id(captions[i]),
              uint16_t(commands[i]), 0);
  NewButton(TRect{1, 16, 13, 17}, TextArg::id(kStrOk), cmOK, 1);
  NewButton(TRect{14, 16, 26, 17}, TextArg::id(kStrCancel), cmCancel, 0);
  NewButton(TRect{65, 16, 77, 17}, TextArg::id(kStrHelp), cmDialogHelp, 0);
  // The same rectangle as the viewer's, so the list takes up the space when the dialog is resized;
  // keep the two equal.
  AddGrowingRect(TRect{1, 1, 62, 15});
  MakeResizable();
}

tfilesignsdlg::~tfilesignsdlg() {
  SetPopupHints(nullptr);  // the set is ours: let it go before it is destroyed
}

// The record is the caller's ftypsetts. It is kept as source, both to compare with and to write to
// on OK, while edits go to table. The list is refreshed after the table is filled so that its
// count fits.
void tfilesignsdlg::OnInitDialog(void* record) {
  TDialog::OnInitDialog(record);
  source = static_cast<ftypsetts*>(record);
  if (source) table.init(*source);
  if (viewer) viewer->refresh();
  if (hints.on) {
    buttonhintdesc = hints;
    hints_init(&buttonhints, this, &buttonhintdesc);
    hints_add(&buttonhints, this, uint32_t(kCmdSignTest), TextArg::id(kStrHintTest));
    hints_add(&buttonhints, this, uint32_t(kCmdSignAdd), TextArg::id(kStrHintAdd));
    SetPopupHints(&buttonhints);
  }
}

void tfilesignsdlg::EndModal(int32_t result) {
  if (result == cmOK && source) {
    if (rawsignedit_asksrestart(*source, table.settings())) {
      // A local copy, so the caller's flags are not written when the user declines.
      uint32_t flags = restartflags ? *restartflags : 0;
      // Returning before the base call keeps the dialog running. Nothing has been copied or
      // cleared yet, so the user can go on editing and press OK again.
      if (!devscan_restartquery(this, flags)) return;  // declined: the dialog stays
      if (restartflags) *restartflags = flags | kRestartSignatures;
    }
    rawscan_copyftypsetts(*source, table.settings(), true, true, false);
  } else {
    rawscan_clearcustsetts(table.settings());
  }
  source = nullptr;
  restartflags = nullptr;
  TDialog::EndModal(result);
}

// Row arguments differ by command: adding passes row -1 and the focused row as the place to insert
// after, editing passes the focused row, and kCmdSignEditRow brings its row in info because the
// checked row need not be the focused one.
int32_t tfilesignsdlg::OnCommand(int32_t id, intptr_t info) {
  const int32_t focused = viewer ? viewer->focuseditem : -1;
  switch (id) {
    case kCmdSignAdd:
      EditSignature(-1, focused);
      return 1;
    case kCmdSignDelete:
      if (focused >= 0) DeleteSignature(focused);
      return 1;
    case kCmdSignEdit:
      if (focused >= 0) EditSignature(focused, -1);
      return 1;
    case kCmdSignEditRow:
      EditSignature(int32_t(info), -1);
      return 1;
    case kCmdSignLoad:
      CustSignLoad();
      return 1;
    case kCmdSignSave:
      CustSignStore();
      return 1;
    case kCmdSignTest:
      CustSignTestFile();
      return 1;
    default:
      return TDialog::OnCommand(id, info);
  }
}

void tfilesignsdlg::DeleteSignature(int32_t row) {
  // The table decides when to ask and calls back with the title in question; a "no" is handed to
  // it as false. The list is refreshed only when the table reports a change.
  const bool changed = table.remove(row, [&](const std::u16string& title) {
    FmtArgs a;
    a.s(title.c_str());
    return _MessageBox(this, TextArg::id(kStrRemoveFound), TMsgArg(title.c_str()),
                       kMsgYes | kMsgNo | 3) == cmYes;
  });
  if (changed && viewer) viewer->refresh();
}

// The packed record of an input box: text fields hold a pointer to their buffer, numbers and
// lists their value, in field order.
struct boxrecord {
  std::vector<uint8_t> data;
  // A deque, because the record holds raw pointers into these strings: adding more at the end does
  // not move the earlier ones. In a vector, short strings stored inside the object would move and
  // leave the pointers dangling.
  std::deque<std::u16string> texts;
  char16_t* text(const std::u16string& value, int32_t max) {
    texts.push_back(value);
    // Sized to the longest input plus a terminator, since the box writes into this buffer. Read it
    // back through the pointer, up to the first null, as the string's own size stays at the
    // maximum.
    texts.back().resize(size_t(max) + 1);
    char16_t* p = texts.back().data();
    put(p);
    return p;
  }
  template <class T>
  size_t put(T v) {
    // Hands out an offset instead of a pointer, because data may be reallocated by the next put.
    const size_t at = data.size();
    data.resize(at + sizeof(T));
    // Values are packed without padding, so they can lie at unaligned places: a text pointer after
    // a 4-byte list value starts at offset 4. That is why put and get both copy bytes and do not
    // cast.
    std::memcpy(data.data() + at, &v, sizeof(T));
    return at;
  }
  template <class T>
  T get(size_t at) const {
    T v{};
    // An offset outside the record gives a zero value.
    if (at + sizeof(T) <= data.size()) std::memcpy(&v, data.data() + at, sizeof(T));
    return v;
  }
};

// The fields of signature rows: a condition list for rows after the first, the text and the
// offsets. Where each row's values lie in the record.
struct rowfields {
  struct at {
    // SIZE_MAX in cond means the row has no condition list, as is the case for the first row.
    size_t cond = SIZE_MAX, minofs = 0, maxofs = 0;
    char16_t* text = nullptr;
  };
  std::vector<at> rows;
};

constexpr char16_t kConditions[] = u"[OR]\0[AND]\0[AND NOT]\0[REMOVE]\0";

// The fields pushed to f and the values put into rec must follow the same order, because the box
// matches them by position alone. A row after the first adds four of each: condition, text, lowest
// and highest offset.
void addrows(std::vector<TInputField>& f, boxrecord& rec, rowfields& where,
             const std::vector<editsignrow>& rows, uint16_t label, uint16_t offsets,
             bool readonly) {
  const uint32_t flags = readonly ? uint32_t(TInputInt::kReadOnly) : 0u;
  for (size_t i = 0; i < rows.size(); i++) {
    rowfields::at a;
    if (i > 0) {
      TInputField c;
      c.label = kLabelNewRow;
      c.type = ifList;
      c.items = TListStr::text(kConditions);
      c.count = 4;
      f.push_back(c);
      // Limited to 2 because 3 is the [REMOVE] entry, which is an action in the list and not a
      // condition to store.
      a.cond = rec.put(uint32_t(std::min<uint8_t>(rows[i].cond, 2)));
    }
    TInputField t;
    t.label = i == 0 ? TextArg::id(label) : kLabelContinue;
    t.format = TInputFormat::text();
    t.length = kSignTextMax;
    t.fieldflags = flags;
    f.push_back(t);
    a.text = rec.text(rows[i].text, kSignTextMax);
    TInputField lo;
    lo.label = TextArg::id(offsets);
    lo.format = TInputFormat(u"%l");
    lo.datasize = 4;
    lo.fieldflags = flags;
    f.push_back(lo);
    a.minofs = rec.put(rows[i].minofs);
    TInputField hi = lo;
    hi.label = kLabelContinue;
    f.push_back(hi);
    a.maxofs = rec.put(rows[i].maxofs);
    where.rows.push_back(a);
  }
}

// The form's values into the rows: a [REMOVE] row or one whose text gives no bytes is dropped
// (from the last to the first); one empty row stays when none is left. True when a row with
// text was dropped (the form is then shown again).
bool applyrows(const boxrecord& rec, const rowfields& where, std::vector<editsignrow>& rows) {
  bool dropped = false;
  // All values are read before any row is erased; after that the indexes of where no longer match
  // those of rows.
  for (size_t i = 0; i < where.rows.size() && i < rows.size(); i++) {
    const rowfields::at& a = where.rows[i];
    rows[i].text.assign(a.text);
    if (a.cond != SIZE_MAX) rows[i].cond = uint8_t(rec.get<uint32_t>(a.cond));
    // Forces 0 <= minofs <= maxofs: an entry of 10 and 4 becomes 10 to 10, and -5 and 3 becomes 0
    // to 3.
    rows[i].minofs = std::max(0, rec.get<int32_t>(a.minofs));
    rows[i].maxofs = std::max(rows[i].minofs, rec.get<int32_t>(a.maxofs));
  }
  // Runs backwards so that erasing row i does not shift the rows still to be looked at.
  for (size_t i = rows.size(); i-- > 0;) {
    std::vector<uint8_t> b, m;
    if (rows[i].cond == 3 || loadchararr(rows[i].text, kSignBytesMax, b, m) <= 0) {
      // A row left empty is no row: dropping it changes nothing the user typed.
      if (!rows[i].text.empty()) dropped = true;
      if (rows.size() == 1) {
        rows[0] = editsignrow{};
      } else {
        rows.erase(rows.begin() + ptrdiff_t(i));
      }
    }
  }
  return dropped;
}

// "More conditions...": the next row's condition, text and offsets; false when cancelled.
bool addnextsign(TUIEventTarget* owner, std::vector<editsignrow>& rows, int32_t total,
                 int32_t signs) {
  // Nothing is asked when the first row has no text, as there is nothing to add a condition to, or
  // when the form or the whole signature table is full.
  if (rows.empty() || rows[0].text.empty() || total >= kSignRowsMax ||
      signs + total >= kRawCustSignsMax)
    return false;
  for (;;) {
    std::vector<TInputField> f(4);
    f[0].label = TextArg::id(kStrCondition);
    f[0].type = ifList;
    // List items are separated by nulls, and the string's own terminator after the last one closes
    // the list. The string has to live until the box returns.
    const std::u16string items = std::u16string(loadstrW(kStrCondOr)) + u'\0' +
                                 loadstrW(kStrCondAnd) + u'\0' + loadstrW(kStrCondAndNot) + u'\0';
    f[0].items = TListStr::text(items.c_str());
    f[0].count = 3;
    f[1].label = TextArg::id(kStrSignature);
    f[1].format = TInputFormat::text();
    f[1].length = kSignTextMax;
    f[2].label = TextArg::id(kStrOffsets);
    f[2].format = TInputFormat(u"%l");
    f[2].datasize = 4;
    f[3] = f[2];
    f[3].label = kLabelContinue;
    boxrecord rec;
    // Preselects the second entry, AND. The put order here must follow f[0] to f[3].
    const size_t cond = rec.put(uint32_t(1));
    char16_t* text = rec.text(u"", kSignTextMax);
    const size_t lo = rec.put(int32_t(0)), hi = rec.put(int32_t(0));
    if (_InputBoxArrEx(owner, kHelpContext, TextArg::id(kStrAddNext), 0, f.data(),
                       int32_t(f.size()), rec.data.data()) != cmOK)
      return false;
    // OK without a text asks again. Whether the text gives any bytes is not checked here;
    // applyrows does that when the main form returns.
    if (!text[0]) continue;
    editsignrow r;
    r.cond = uint8_t(std::min<uint32_t>(rec.get<uint32_t>(cond), 2));
    r.text.assign(text);
    r.minofs = std::max(0, rec.get<int32_t>(lo));
    r.maxofs = std::max(r.minofs, rec.get<int32_t>(hi));
    rows.push_back(std::move(r));
    return true;
  }
}

// The type editor, a box of two pages rebuilt after every button. "Main": title, group (for a
// group: the group it follows), extensions and the start signature rows ("Auto detect..." and
// "More conditions..." for user types; built-in types show theirs read-only). "Additional"
// (types only): the options and, for user types, the end signature rows.
void tfilesignsdlg::EditSignature(int32_t row, int32_t after) {
  // A working copy: nothing reaches the table before accept at the end, so cancelling at any pass
  // leaves the type as it was.
  typeedit e;
  if (!table.begin(row, e)) return;
  if (row < 0 && after >= 0) e.insertafter = after;
  const bool user = !e.builtin;
  int32_t page = 0;
  for (;;) {
    // The form needs at least one row to type into, so an empty list gets a blank one.
    if (e.start.empty()) e.start.resize(1);
    if (user && !e.group && e.end.empty()) e.end.resize(1);
    std::vector<TInputField> f;
    boxrecord rec;
    rowfields starts, ends;
    size_t pagefield = SIZE_MAX;
    if (!e.group) {
      TInputField main;
      main.type = ifPage;
      main.label = TextArg::id(kStrMain);
      // The page to open on. After the box returns, the field holds the page last shown, and that
      // is passed in again, so a button press does not throw the user back to the first page.
      main.command = page;
      pagefield = f.size();
      // Pages, buttons and the help line carry no value, so unlike the input fields they put
      // nothing into rec.
      f.push_back(main);
    }
    TInputField title;
    title.label = TextArg::id(e.group ? kStrTitleOnly : kStrTitleGroup);
    title.format = TInputFormat::text();
    title.length = kSignEditTitleMax;
    if (!user) title.fieldflags = TInputInt::kReadOnly;
    f.push_back(title);
    char16_t* titlebuf = rec.text(e.title, kSignEditTitleMax);
    // The groups of the order ("Removed" and "Spec." left out): a type names its group in an
    // editable list; a group chooses the group it follows ("Other" offered when missing).
    std::vector<int32_t> grouprows;
    // Titles are added one after another, each with its null. The c_str() pointer goes into the
    // field below, so the string must not change after that.
    std::u16string groupitems;
    bool hasother = false;
    for (int32_t k = 0; k < table.rows(); k++) {
      const int32_t g = table.typeat(k);
      if (!table.isgroupitem(k)) continue;
      // Noted before the row can be skipped, so that "Other" is not offered a second time when it
      // is itself the group being edited.
      hasother = hasother || g == kRawGroupOther;
      if (g == kRawGroupRemoved || g == kRawGroupSpec || (e.group && k == row)) continue;
      grouprows.push_back(k);
      groupitems += table.settings().rec(g).title + u'\0';
    }
    if (e.group && !hasother) {
      grouprows.push_back(kInsertAfterOther);
      groupitems += table.settings().rec(kRawGroupOther).title + u'\0';
    }
    TInputField group;
    group.label = TextArg::id(e.group ? kStrInsertAfter : kStrGroup);
    group.items = TListStr::text(groupitems.c_str());
    group.count = int32_t(grouprows.size());
    char16_t* groupbuf = nullptr;
    size_t groupindex = SIZE_MAX;
    if (e.group) {
      group.type = ifList;
      // Picks the last listed group at or before the wanted row. With groups at rows 0, 5 and 9
      // and insertafter 7, the loop ends on index 1, the group at row 5. The missing "Other" has
      // no row and is chosen only by an exact match.
      int32_t chosen = 0;
      for (size_t k = 0; k < grouprows.size(); k++)
        if (grouprows[k] == e.insertafter || (grouprows[k] >= 0 && grouprows[k] <= e.insertafter))
          chosen = int32_t(k);
      f.push_back(group);
      groupindex = rec.put(uint32_t(chosen));
    } else {
      group.type = ifCombo;
      group.datasize = int32_t(sizeof(char16_t*));
      group.length = kSignEditTitleMax;
      f.push_back(group);
      groupbuf = rec.text(e.groupname, kSignEditTitleMax);
    }
    char16_t* extbuf = nullptr;
    size_t options = SIZE_MAX;
    if (!e.group) {
      TInputField ext;
      ext.label = TextArg::id(kStrExtensions);
      ext.format = TInputFormat::text();
      ext.length = kSignEditTitleMax;
      f.push_back(ext);
      extbuf = rec.text(e.ext, kSignEditTitleMax);
      addrows(f, rec, starts, e.start, kStrSignature, kStrOffsets, !user);
      // Start and end rows share one limit, so both "more" buttons disappear together.
      const bool more = e.start.size() + e.end.size() < size_t(kSignRowsMax);
      if (user) {
        if (e.start.size() <= 1) {
          TInputField help;
          help.label = TextArg::id(kStrHexHelp);
          f.push_back(help);
        }
        TInputField detect;
        detect.label = kLabelNewRow;
        detect.type = ifButton;
        detect.text = TextArg::id(kStrAutoDetect);
        detect.command = kCmdAutoDetect;
        detect.hinttext = TextArg::id(kStrHintAutoDetect);
        f.push_back(detect);
        if (more) {
          TInputField m = detect;
          m.label = kLabelContinue;
          m.text = TextArg::id(kStrMore);
          m.command = kCmdMoreStart;
          m.hinttext = TextArg();
          f.push_back(m);
        }
      }
      TInputField additional;
      additional.type = ifPage;
      additional.label = TextArg::id(kStrAdditional);
      f.push_back(additional);
      TInputField opt;
      opt.label = TextArg::id(kStrOptions);
      opt.type = ifOptions;
      opt.datasize = 4;
      opt.fieldflags = 1;
      // The order of these entries sets the bits used when the options are packed and read back;
      // change all three places together.
      static const std::u16string opts = std::u16string(loadstrW(kStrReliable)) + u'\0' +
                                         loadstrW(kStrDense) + u'\0' + loadstrW(kStrContainer) +
                                         u'\0' + loadstrW(kStrFsCalc) + u'\0';
      opt.items = TListStr::text(opts.c_str());
      opt.count = 4;
      f.push_back(opt);
      // One bit per entry, lowest first: reliable and container together give 1 + 4 = 5.
      options = rec.put(uint32_t((e.reliable ? 1 : 0) | (e.dense ? 2 : 0) | (e.container ? 4 : 0) |
                                 (e.fscalc ? 8 : 0)));
      if (user) {
        addrows(f, rec, ends, e.end, kStrEofSignature, kStrEofOffsets, false);
        if (more) {
          TInputField m;
          m.label = kLabelNewRow;
          m.type = ifButton;
          m.text = TextArg::id(kStrMore);
          m.command = kCmdMoreEnd;
          f.push_back(m);
        }
      }
    }
    if (hints.on) {
      TInputField line;
      line.type = ifExtra;
      line.text = TextArg::id(kStrHintOk);
      f.push_back(line);
      f[0].hintdesc = &hints;
    }
    const int32_t r = _InputBoxArrEx(this, kHelpContext, TextArg::id(kStrFileType), 0, f.data(),
                                     int32_t(f.size()), rec.data.data());
    // Leaves before any value is taken over, so all passes made so far are dropped with e.
    if (r == cmCancel || r == 0 || r == -1) return;
    if (pagefield != SIZE_MAX) page = f[pagefield].command;
    if (user) e.title.assign(titlebuf);
    if (groupbuf) e.groupname.assign(groupbuf);
    if (groupindex != SIZE_MAX) {
      const uint32_t k = rec.get<uint32_t>(groupindex);
      // An index outside the list becomes -1, so grouprows is not read past its end.
      e.insertafter = k < grouprows.size() ? grouprows[k] : -1;
    }
    if (extbuf) e.ext.assign(extbuf);
    if (options != SIZE_MAX) {
      const uint32_t o = rec.get<uint32_t>(options);
      e.reliable = o & 1;
      e.dense = o & 2;
      e.container = o & 4;
      e.fscalc = o & 8;
    }
    bool again = false;
    if (user && !e.group) {
      again = applyrows(rec, starts, e.start);
      // applyrows stands on the left of || so that it always runs; the other way round, a dropped
      // start row would leave the end rows unread.
      again = applyrows(rec, ends, e.end) || again;
    }
    // Counted after applyrows, so dropped rows make room again for the limits tested in
    // addnextsign.
    const int32_t total = int32_t(e.start.size() + e.end.size());
    const int32_t signs = int32_t(table.settings().custsigns.size());
    if (r == kCmdAutoDetect) {
      // With no title yet, the first extension serves as one: "jpg,jpeg" gives "jpg". The form is
      // shown again either way, so the user sees the rows before accepting them.
      if (raw_signgenerate(this, e.ext, e.start) && e.title.empty())
        e.title = e.ext.substr(0, e.ext.find_first_of(u",;"));
      continue;
    }
    if (r == kCmdMoreStart || r == kCmdMoreEnd) {
      // The result does not matter here: whether a row was added or the box was cancelled, the
      // form is rebuilt from e.
      addnextsign(this, r == kCmdMoreStart ? e.start : e.end, total, signs);
      continue;
    }
    // Tested after the button commands, so only OK is held back: the user first sees the form
    // without the dropped rows and confirms it.
    if (again) continue;
    const bool ends_without_start = !e.end.empty() && !e.end[0].text.empty() &&
                                    (e.start.empty() || e.start[0].text.empty());
    // A user type needs a title or extensions, and end signatures need a start signature.
    // Otherwise the form comes back with what was typed. Built-in types skip this test.
    if (user && (ends_without_start || (e.title.empty() && e.ext.empty()))) continue;
    break;
  }
  // Removes the blank row that was added only for the form, so accept does not receive an empty
  // end signature.
  if (!e.end.empty() && e.end[0].text.empty()) e.end.clear();
  const int32_t at = table.accept(row, e);
  if (viewer) {
    // Refreshed before the focus is set, because the row may be a new one that the old count does
    // not cover.
    viewer->refresh();
    if (at >= 0) viewer->FocusItem(at, true);
  }
}

void tfilesignsdlg::CustSignStore() {
  char16_t path[kFileDialogDefaultSize + 1] = u"rawsign.ini";
  if (!FileOpenDialogExecute(this, path, TListStr::text(kSaveFilter), 1,
                             TextArg::id(kStrSaveSigns), fdSave))
    return;
  const std::u16string p16(path);
  const std::string p8(p16.begin(), p16.end());
  bool created = false;
  // Saves the working table, including edits not yet confirmed with OK. created tells a file that
  // could not be made from one that failed later, and so picks the message.
  if (!rawsign_save(p8, table.settings(), created))
    errorbox(this, created ? kStrCouldNotWrite : kStrCouldNotCreate, p16);
}

void tfilesignsdlg::CustSignLoad() {
  char16_t path[kFileDialogDefaultSize + 1] = {};
  if (!FileOpenDialogExecute(this, path, TListStr::text(kLoadFilter), 1,
                             TextArg::id(kStrLoadSigns), 0))
    return;
  const std::u16string p16(path);
  const std::string p8(p16.begin(), p16.end());
  // Loads into the working table on top of the settings the dialog was opened with, so edits made
  // to user types since then are replaced, not merged. The caller's settings change only when the
  // dialog ends with OK.
  if (!source || !rawsign_load(p8, table.settings(), *source)) {
    errorbox(this, kStrReadError, p16);
    return;
  }
  if (viewer) viewer->refresh();
}

void tfilesignsdlg::CustSignTestFile() {
  char16_t path[kFileDialogDefaultSize + 1] = {};
  if (!FileOpenDialogExecute(this, path, TListStr(), 0, TextArg::id(kStrTestTitle), 0)) return;
  const std::u16string p16(path);
  const std::string p8(p16.begin(), p16.end());
  rawsigntest t;
  // Tests against the working table, so a signature just entered can be tried before OK. A false
  // result ends the command without a message.
  if (!rawsign_testfile(p8, table.settings(), t, nullptr)) return;
  std::u16string text;
  if (t.type < 0) {
    text = loadstrW(kStrNoMatches);
  } else {
    text = fmt(kStrFileTypeIs, nullptr) + t.title;
    // The size line appears only when a size was found. If it equals the file's own size the match
    // text is added, otherwise the real size: 5000 found in a file of 8192 shows both numbers.
    if (t.size != 0) {
      FmtArgs a;
      a.I(t.size);
      text += u"\n" + fmt(kStrFileSize, &a);
      if (t.size == t.filesize) {
        text += loadstrW(kStrMatch);
      } else {
        FmtArgs b;
        b.I(t.filesize);
        text += fmt(kStrOriginal, &b);
      }
      // endflag above 0 means the end signature was found, -1 that it is missing and -2 that the
      // data is cut short; 0 adds nothing.
      if (t.endflag > 0) text += u" " + std::u16string(loadstrW(kStrEofFound));
      else if (t.endflag == -1) text += u" " + std::u16string(loadstrW(kStrEofMissing));
      else if (t.endflag == -2) text += u" " + std::u16string(loadstrW(kStrTruncated));
    } else if (t.endflag == -1) {
      text += u"\n" + std::u16string(loadstrW(kStrEofMissing));
    }
  }
  std::u16string extra;
  if (!t.others.empty()) extra = u"\n\n" + std::u16string(loadstrW(kStrOthers)) + u" " + t.others;
  MessageBoxEx(this, TextArg::id(kStrTestTitle), TextArg(text.c_str()), TMsgArg(),
               extra.empty() ? TextArg() : TextArg(extra.c_str()), kMsgOk | 4, TListStr());
  (void)kStrFoundSigns;
}

// ---- Entry points ----

bool rawscan_filesigndlgex(TUIEventTarget* owner, ftypsetts& settings, uint32_t* restartflags) {
  // settings is both the input and the place the result is written to; with an answer other than
  // cmOK it keeps its former types.
  tfilesignsdlg dialog(restartflags);
  return scandialogrunner(owner, &dialog, &settings) == cmOK;
}

bool rawscan_filesigndlg(TUIEventTarget* owner, devscan_info* ctx, rawscan_params& record,
                         uint32_t* restartflags) {
  // A record without edits starts from the context's settings (the scan parameters' record is
  // made that way already); the dialog changes the record only on OK.
  if (!record.filled)
    if (rawinfo* ri = devscan_raw(ctx)) record.table.init(ri->setts);
  const bool ok = rawscan_filesigndlgex(owner, record.table.settings(), restartflags);
  // Set only on OK. After a cancel the record still counts as unfilled, so the next call starts
  // again from the context's settings.
  if (ok) record.filled = true;
  return ok;
}

}  // namespace vorn
