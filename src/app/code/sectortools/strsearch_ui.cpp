// The "Search for String" dialog and the editor's string search.
#include "sectortools/strsearch_ui.h"

#include "sectortools/sectorkind_ui.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devlock.h"
#include "editor/recview.h"
#include "foundation/codepages.h"
#include "foundation/srcstr.h"
#include "uwforms/inputs.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"

namespace vorn {
namespace {

// Lets the user enter a search string as text or as hex bytes, keeps the two fields in step, and
// runs the search on the viewer's object. The request hands the dialog a copy of the settings, and
// only an accepted OK brings that copy back and adds it to the history. The search runs under the
// device lock, and a hit becomes the viewer's cursor. Repeating a search uses the shared settings
// again without opening the dialog.
constexpr int32_t kWidth = 76, kHeight = 18, kInset = 2;
constexpr uint16_t kStrTitle = 1538, kStrTimes = 1535, kStrRunEnd = 1536, kStrCase = 1540,
                   kStrSecOfs = 1541, kStrUnicode = 1542, kStrDirection = 1543,
                   kStrOrigin = 1545, kStrOk = 1304, kStrCancel = 1305, kStrHelp = 1299,
                   kStrStringNotFound = 2001, kStrInvalid = 1470;
constexpr int32_t kHelpCommand = 30;
constexpr int32_t kTextPartMax = kSearchTextMax;
constexpr int32_t kSearchWait = 300;

// A missing control counts as unticked, so callers need no null check of their own.
bool ticked(TCluster* c) { return c && c->getlvalue() != 0; }
void tick(TCluster* c, bool on) {
  if (c) c->setlvalue(on ? 1 : 0);
}

}  // namespace

TStrSearchDialogRunner strsearchdialogrunner = ExecuteDialog;

// ---- The dialog ----

TStringRequestDlg::TStringRequestDlg(int32_t lim, int32_t ss)
    : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg::id(kStrTitle), 0),
      limit(std::clamp(lim, 1, kSearchTextMax)), sectorsize(ss > 0 ? ss : 512) {
  const int32_t right = kWidth - kInset;
  NewText(TRect{kInset, 1, kInset + 8, 2}, TextArg(u"ASCII:"));
  if (!searchstrhist.empty()) {
    for (const strsearchhist& h : searchstrhist) histtexts_.push_back(h.text);
    // Pointers are taken only after all texts are in: a growing vector can move its strings, and a
    // short string keeps its characters inside itself, so earlier pointers would dangle.
    for (const std::u16string& t : histtexts_) histptrs_.push_back(t.c_str());
    histptrs_.push_back(nullptr);
    history = NewComboBoxEx(TRect{kInset + 8, 1, right, 2}, TListStr::array(histptrs_.data()),
                            nullptr, int32_t(histtexts_.size()), 0, limit, TInputFormat::text());
    text = history;
  } else {
    // The field's data is a pointer to the characters, hence the pointer size here and the address
    // of a pointer in settext and gettext.
    text = NewFormatInput(TRect{kInset + 8, 1, right, 2}, int32_t(sizeof(char16_t*)), limit,
                          TInputFormat::text());
  }
  NewText(TRect{kInset, 3, kInset + 8, 4}, TextArg(u"Hex:"));
  hex = NewHexInput(TRect{kInset + 8, 3, right, 4}, limit);
  repbox = NewCluster(TRect{kInset, 5, kInset + 24, 6}, kClusterCheck, TListStr::id(kStrTimes), 1);
  reps = NewFormatInput(TRect{kInset + 25, 5, kInset + 32, 6}, 4, 5, TInputFormat(u"%l"));
  casebox = NewCluster(TRect{kInset, 7, kInset + 30, 8}, kClusterCheck, TListStr::id(kStrCase), 1);
  unicodebox =
      NewCluster(TRect{kInset + 38, 7, right, 8}, kClusterCheck, TListStr::id(kStrUnicode), 1);
  secbox = NewCluster(TRect{kInset, 9, kInset + 24, 10}, kClusterCheck, TListStr::id(kStrSecOfs), 1);
  secofs = NewFormatInput(TRect{kInset + 25, 9, kInset + 33, 10}, 4, 6, TInputFormat(u"%l"));
  runend = NewCluster(TRect{kInset + 38, 9, right, 10}, kClusterCheck, TListStr::id(kStrRunEnd), 1);
  // The radio clusters take a row more than their items for their frames.
  direction = NewCluster(TRect{kInset, 11, kInset + 30, 14}, 0, TListStr::id(kStrDirection), 2);
  origin = NewCluster(TRect{kInset + 38, 11, right, 14}, 0, TListStr::id(kStrOrigin), 2);
  const int32_t by = kHeight - 3;
  NewButton(TRect{right - 42, by, right - 29, by + 2}, TextArg::id(kStrOk), cmOK,
            TButtonCtrl::kDefault);
  NewButton(TRect{right - 27, by, right - 14, by + 2}, TextArg::id(kStrCancel), cmCancel, 0);
  NewButton(TRect{right - 12, by, right, by + 2}, TextArg::id(kStrHelp), uint16_t(kHelpCommand), 0);
}

void TStringRequestDlg::setnumber(TInputInt* f, int32_t v) {
  if (f) f->SetData(&v);
}

// The result is the field's valid flag, read after GetData. On false, v must not be used; it is 0
// when the control is missing.
bool TStringRequestDlg::getnumber(TInputInt* f, int32_t& v) {
  v = 0;
  if (!f) return false;
  uint8_t buf[8] = {};
  f->GetData(buf);
  std::memcpy(&v, buf, 4);
  return f->valid;
}

// The hex field's record is a 4-byte count followed directly by a pointer to the bytes. The
// pointer sits at offset 4, which need not be aligned for it, so both parts go through memcpy. The
// count is cut to the limit: with a limit of 80, a 200-byte pattern shows its first 80 bytes.
void TStringRequestDlg::sethex(const uint8_t* bytes, int32_t count) {
  if (!hex) return;
  uint8_t part[4 + sizeof(void*)];
  const int32_t n = std::clamp(count, 0, limit);
  std::memcpy(part, &n, 4);
  std::memcpy(part + 4, &bytes, sizeof(void*));
  hex->SetData(part);
}

// Uses the record layout of sethex, with the pointer naming the caller's buffer as the target, so
// that buffer needs room for limit bytes. Returns the count, or -1 when the field's content is
// invalid.
int32_t TStringRequestDlg::gethex(uint8_t* bytes) {
  if (!hex) return 0;
  uint8_t part[4 + sizeof(void*)] = {};
  std::memcpy(part + 4, &bytes, sizeof(void*));
  hex->GetData(part);
  int32_t n;
  std::memcpy(&n, part, 4);
  return hex->valid ? std::clamp(n, 0, limit) : -1;
}

void TStringRequestDlg::settext(const char16_t* t) {
  if (!text) return;
  char16_t buf[kTextPartMax + 1] = {};
  if (t) std::copy_n(t, std::min<size_t>(std::char_traits<char16_t>::length(t), size_t(limit)), buf);
  char16_t* p = buf;
  text->SetData(&p);
}

std::u16string TStringRequestDlg::gettext() {
  if (!text) return {};
  char16_t buf[kTextPartMax + 2] = {};
  char16_t* p = buf;
  text->GetData(&p);
  buf[kTextPartMax] = 0;
  return std::u16string(buf);
}

// Rebuilds only the text; the hex field stays the exact source. Invalid hex is treated as no bytes
// and empties the text.
void TStringRequestDlg::copyhextostr() {
  uint8_t bytes[kSearchPatternMax] = {};
  const int32_t n = std::max(gethex(bytes), 0);
  char16_t t[kSearchTextMax + 1] = {};
  int32_t len;
  if (ticked(unicodebox)) {
    // Two bytes, low one first, make one unit: 41 00 gives 'A'. An odd last byte is not shown, so
    // 5 bytes give 2 units.
    len = std::min(n / 2, kSearchTextMax);
    for (int32_t i = 0; i < len; i++) t[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  } else {
    len = std::clamp(CharAToCharWBuf(reinterpret_cast<const char*>(bytes), t, n, kSearchTextMax),
                     0, kSearchTextMax);
  }
  // Zeros must go too, because settext stops at the first one: without Unicode, the bytes 41 00 42
  // show as "A.B" instead of "A".
  for (int32_t i = 0; i < len; i++)
    if (t[i] < 0x20) t[i] = u'.';
  t[len] = 0;
  settext(t);
}

void TStringRequestDlg::copystrtohex() {
  const std::u16string t = gettext().substr(0, size_t(kSearchTextMax));
  uint8_t bytes[kSearchPatternMax] = {};
  int32_t n;
  if (ticked(unicodebox)) {
    // Clearing the low bit keeps the count even, so that no unit is cut in half: 100 characters
    // under a limit of 81 give 80 bytes, or 40 units.
    n = std::min(int32_t(t.size()) * 2, limit) & ~1;
    for (int32_t i = 0; i < n / 2; i++) {
      bytes[2 * i] = uint8_t(t[size_t(i)]);
      bytes[2 * i + 1] = uint8_t(t[size_t(i)] >> 8);
    }
  } else {
    n = std::clamp(CharWToCharABuf(t.c_str(), reinterpret_cast<char*>(bytes), int(t.size()),
                                   kSearchTextMax, '?'),
                   0, limit);
  }
  sethex(bytes, n);
}

// The base class gets null instead of the record, because the controls are filled here one by one.
// data keeps pointing to the caller's record, which must outlive the dialog since Valid writes the
// result into it.
void TStringRequestDlg::OnInitDialog(void* record) {
  TDialog::OnInitDialog(nullptr);
  data = static_cast<strsearchsettings*>(record);
  if (!data) return;
  hexsource = data->hexsource;
  settext(data->text);
  sethex(data->pattern, data->length);
  // Stored counts of 0 and 1 both mean a single occurrence and show as an unticked box with the
  // number 1.
  tick(repbox, data->repetitions > 1);
  setnumber(reps, data->repetitions > 1 ? data->repetitions : 1);
  if (reps) reps->Enable(ticked(repbox));
  tick(casebox, data->casesensitive);
  tick(unicodebox, data->unicode);
  tick(secbox, data->secofson);
  setnumber(secofs, data->secofs);
  if (secofs) secofs->Enable(ticked(secbox));
  tick(runend, data->seekend);
  // The flags and the radio items run opposite ways: item 0 is forward or from the cursor, item 1
  // is backward or the whole object.
  if (direction) direction->setlvalue(data->forward ? 0 : 1);
  if (origin) origin->setlvalue(data->fromcursor ? 0 : 1);
  SetFocusItem(hexsource ? static_cast<TView*>(hex) : text);
}

// The base class handles the event first. A command's info holds the address of the control that
// sent it, which is() compares with the members. Events handled here are cleared, others are left
// as they are.
void TStringRequestDlg::HandleEvent(TQueueEvent& event) {
  TDialog::HandleEvent(event);
  if (event.kind != evCommand || !data) return;
  const intptr_t from = event.info;
  auto is = [&](const void* v) { return v && from == reinterpret_cast<intptr_t>(v); };
  if (event.id == cmComboChosen && is(history)) {
    // Entry n of the list is entry n of the history, since the constructor copied the texts in
    // that order.
    const int32_t n = history->notifyparam;
    if (n >= 0 && n < int32_t(searchstrhist.size())) {
      const strsearchhist& h = searchstrhist[size_t(n)];
      tick(unicodebox, h.unicode);
      tick(casebox, h.casesensitive);
      tick(repbox, h.repetitions >= 2);
      setnumber(reps, h.repetitions >= 2 ? h.repetitions : 1);
      if (reps) reps->Enable(h.repetitions >= 2);
      sethex(h.pattern.data(), int32_t(h.pattern.size()));
      hexsource = h.hexsource;
    }
    ClearEvent(event);
    return;
  }
  if (event.id == cmItemChanged) {
    if (is(repbox)) {
      if (reps) reps->Enable(ticked(repbox));
      if (!ticked(repbox)) setnumber(reps, 1);
    } else if (is(secbox)) {
      if (secofs) secofs->Enable(ticked(secbox));
    } else if (is(runend)) {
      // Seeking a run's end and searching the whole object exclude each other: ticking the first
      // selects origin item 0, and selecting item 1 unticks it.
      if (ticked(runend) && origin) origin->setlvalue(0);
    } else if (is(origin)) {
      if (origin->getlvalue() == 1) tick(runend, false);
    } else if (is(unicodebox)) {
      // The field the user edited last stays and the other is rebuilt. Typed text "AB" changes its
      // bytes from 41 42 to 41 00 42 00, while typed hex 41 42 keeps its bytes and shows as one
      // unit.
      if (hexsource)
        copyhextostr();
      else
        copystrtohex();
    } else {
      return;
    }
    ClearEvent(event);
    return;
  }
  if (event.id == cmTextChanged) {
    if (is(hex)) {
      hexsource = 1;
      // Typed bytes are to match as they stand; with letter case folded, 41 would also find 61.
      // The user can still untick the box afterwards.
      tick(casebox, true);
      copyhextostr();
    } else if (is(text)) {
      hexsource = 0;
      copystrtohex();
    } else {
      return;
    }
    ClearEvent(event);
  }
}

// Takes the bytes from the hex field even when text was typed, relying on copystrtohex having kept
// it current. A failure can leave s half filled, so Valid passes a copy. The clipboard stamp is
// not touched and survives from that copy.
bool TStringRequestDlg::gather(strsearchsettings& s) {
  uint8_t bytes[kSearchPatternMax] = {};
  const int32_t n = gethex(bytes);
  if (n < 0) return false;
  s.length = n;
  std::memcpy(s.pattern, bytes, size_t(n));
  const std::u16string t = gettext().substr(0, size_t(kSearchTextMax));
  std::fill(std::begin(s.text), std::end(s.text), u'\0');
  std::copy(t.begin(), t.end(), s.text);
  int32_t r = 1, so = 0;
  // A number is read only when its box is ticked, so a bad value in a disabled field can't block
  // OK.
  if (ticked(repbox) && !getnumber(reps, r)) return false;
  s.repetitions = ticked(repbox) ? r : 0;
  if (ticked(secbox) && !getnumber(secofs, so)) return false;
  s.secofs = so;
  s.secofson = ticked(secbox);
  s.casesensitive = ticked(casebox);
  s.unicode = ticked(unicodebox);
  s.seekend = ticked(runend);
  s.forward = direction && direction->getlvalue() == 1 ? 0 : 1;
  s.fromcursor = origin && origin->getlvalue() == 1 ? 0 : 1;
  s.hexsource = hexsource;
  return true;
}

bool TStringRequestDlg::Valid(int32_t command) {
  if (command != cmOK || !data) return true;
  strsearchsettings s = *data;
  if (!gather(s)) return false;
  // An empty string, half a UTF-16 unit or an image over 64 KiB: the dialog stays.
  const int64_t T = searchstr_imagelen(s);
  // T includes the repetitions, so the whole run has to fit in the sector: with 512-byte sectors,
  // 2 bytes at offset 510 pass, but 2 repetitions of them do not.
  if (s.length <= 0 || (s.unicode && s.length < 2) || T > kSearchImageMax) return false;
  // A sector offset must leave room for the string in its sector.
  if (s.secofson && (s.secofs < 0 || int64_t(s.secofs) + T > sectorsize)) {
    _MessageBox(this, TextArg::id(kStrInvalid), TMsgArg(), 2);
    return false;
  }
  *data = s;
  return true;
}

// ---- The commands ----

bool _SearchStringRequest(TUIObjectCtrl* owner, int32_t limit, int32_t sectorsize,
                          strsearchsettings& s) {
  limit = std::min(limit, kSearchTextMax);
  // A new small block on the editor's clipboard becomes the string.
  const drvclipboard& clip = drvdata_clipboard;
  // The counter differs from the stamp only for a block not taken before. The size test keeps the
  // copy inside the pattern array.
  if (clip.size > 0 && clip.counter != s.clipstamp && clip.size < uint32_t(kSearchPatternMax) &&
      clip.data.size() >= clip.size) {
    s.length = int32_t(clip.size);
    std::memcpy(s.pattern, clip.data.data(), clip.size);
    s.repetitions = 0;
    s.unicode = 0;
    std::fill(std::begin(s.text), std::end(s.text), u'\0');
    CharAToCharWBuf(reinterpret_cast<const char*>(clip.data.data()), s.text,
                    int(clip.size), std::max(limit, 0));
    s.hexsource = 1;
    // The stamp goes into the caller's settings before the dialog runs, so the same block is not
    // taken again after a cancel.
    s.clipstamp = clip.counter;
  }
  strsearchsettings work = s;
  TStringRequestDlg dialog(limit, sectorsize);
  if (strsearchdialogrunner(owner, &dialog, &work) != cmOK) return false;
  s = work;
  searchstr_addstrrec(s);
  return true;
}

void SearchStringDialog(TUIObjectCtrl* owner, TSpecViewer* viewer) {
  const int32_t ss = viewer && viewer->dd.dev && viewer->dd.dev->sectorsize
                         ? int32_t(viewer->dd.dev->sectorsize)
                         : 512;
  if (!_SearchStringRequest(owner, 80, ss, searchstrrec)) return;
  // Set only after OK, so a cancelled dialog leaves "Search Again" with the search it had.
  editorsearchmask |= kSearchMaskString;
  drvsearchstring(owner, viewer);
}

namespace {

// Carries the inputs to the worker and its outcome back. It lives on the stack of drvsearchstring,
// so the worker must be done with it before the locking call returns.
struct searchjob {
  drvdata* dd;
  const strsearchsettings* s;
  PPopStatusRec progress = nullptr;
  int64_t position = -1;
  int32_t result = kStrNothing;
};

int32_t searchstr_threadfunc(intptr_t arg) {
  auto* job = reinterpret_cast<searchjob*>(arg);
  if (job->progress) setpopstatusrequest(job->progress, TextArg());
  job->result = drvobject_searchstr(*job->dd, *job->s, job->progress, job->position);
  return 1;
}

}  // namespace

void drvsearchstring(TUIObjectCtrl* owner, TSpecViewer* viewer) {
  if (!viewer || !viewer->dd.dev) return;
  viewer->FlushTempBuffers(owner);
  searchjob job{&viewer->dd, &searchstrrec};
  if (!CallViaThreadLockingDevice(viewer->dd.dev, searchstr_threadfunc,
                                  reinterpret_cast<intptr_t>(&job), kSearchWait,
                                  TPopStatusVar::of(job.progress), kCallAttachProgress))
    return;
  // The other outcomes, such as a stopped search, show no message and leave the cursor where it
  // is.
  if (job.result == kStrNotFound) {
    _MessageBox(owner, TextArg::id(kStrStringNotFound), TMsgArg(), 0);
  } else if (job.result == kStrFound) {
    int64_t record = 0;
    uint32_t offset = 0;
    drvdata_position2record(viewer->dd, record, offset, job.position);
    viewer->_vSetFocus(owner, kLineOffset, 0, kTrackCentre | kTrackSavePos,
                       int32_t(std::min<uint32_t>(offset, INT32_MAX)), record);
  }
}

}  // namespace vorn

namespace vorn {

void dosearchnext(TUIObjectCtrl* owner, TSpecViewer* viewer) {
  if (editorsearchmask == 0) return;
  if (editorsearchmask & kSearchMaskString) {
    // A whole-object search would start over and find the same hit again. From the cursor, which
    // the last hit has moved, it goes on. The change stays in the shared settings, so the next
    // dialog opens with the cursor as origin.
    searchstrrec.fromcursor = 1;
    drvsearchstring(owner, viewer);
  } else {
    dosearchspecnext(owner, viewer);
  }
}

}  // namespace vorn
