// The template viewer: record sizes from CALCSIZE, LOAD after reading and FLUSH before writing,
// the display lines of a record, expanders, and the focused line's $-commands.
#include "editor/templview.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "editor/edtemplates.h"
#include "editor/viewt.h"
#include "volumes/tfsdrv.h"
#include "volumes/tvolmanager.h"

namespace vorn {
namespace {

constexpr uint32_t kHelpCommandAndExpander = 263988, kHelpExpander = 1861, kHelpCommand = 1860,
                   kHelpVolumeStart = 1847;
// A narrow expander still reacts over three columns, so it can be hit with the mouse.
constexpr int32_t kExpanderWidthMin = 3;

}  // namespace

// Until a usable template is set, the view has one record on screen, and most overrides hand over
// to TSpecViewer.
TTemplateViewer::TTemplateViewer(drvdata& source) : TSpecViewer(source, 0, TextArg()) {
  singlerecord = 1;
  freelines = 0;
}

TTemplateViewer::~TTemplateViewer() = default;

// The viewer works on its own copy, so later changes to t do not reach it. An unusable template
// leaves none at all. Open expanders are dropped because their ids belong to the old template.
void TTemplateViewer::setTemplateCopy(const editortemplate& t, uint32_t baseoffset) {
  templ_ = t.usable() ? std::make_unique<editortemplate>(t) : nullptr;
  baseofs = baseoffset;
  singlerecord = templ_ ? templ_->singlerecord : 1;
  freelines = !singlerecord;
  exprecord = -1;
  expanded.clear();
  if (curvalid) {
    // The record is laid out anew by the new template.
    curvalid = 0;
    cur.release();
    _vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, int32_t(dd.recofs), dd.currec);
  }
}

void TTemplateViewer::setTemplate(int32_t n, uint32_t baseoffset) {
  const editortemplate* t = templates_get(n);
  // The number is remembered only for a usable template; -1 also keeps GetHelpCtx from looking up
  // a type for one that is not in use.
  templnum_ = t && t->usable() ? n : -1;
  setTemplateCopy(t ? *t : editortemplate{}, baseoffset);
}

// ---- History ----

const void* TTemplateViewer::gethistdata(int32_t& size) {
  // The history entry is the record number followed by the ids of the open expanders, 8 bytes
  // each, so two open ones give 24 bytes. The buffer belongs to the viewer and is overwritten by
  // the next call that has something to save.
  size = 0;
  if (expanded.empty()) return nullptr;
  hist_.resize((expanded.size() + 1) * 8);
  std::memcpy(hist_.data(), &exprecord, 8);
  std::memcpy(hist_.data() + 8, expanded.data(), expanded.size() * 8);
  size = int32_t(hist_.size());
  return hist_.data();
}

// 16 bytes are the record and one id, the least that gethistdata writes. Longer data is cut to
// kExpandersMax ids, so the list keeps its limit whatever is passed in.
void TTemplateViewer::sethistdata(const void* data, int32_t size) {
  if (!data || size < 16) return;
  const auto* p = static_cast<const uint8_t*>(data);
  std::memcpy(&exprecord, p, 8);
  const size_t n = std::min<size_t>(size_t(size) / 8 - 1, kExpandersMax);
  expanded.resize(n);
  std::memcpy(expanded.data(), p + 8, n * 8);
}

// ---- Records ----

int64_t TTemplateViewer::record_disk_position(int64_t position) {
  const int64_t p = TSpecViewer::record_disk_position(position);
  if (p < 0 || !templ_ || !templ_->relative) return p;
  // A relative template starts baseofs bytes into the object. A sum past the 64-bit range gives
  // -1, the same sign of failure as a negative position from the base class.
  return p > INT64_MAX - int64_t(baseofs) ? -1 : p + baseofs;
}

// Works in two steps: a starting size from the template or the base class, then a trial read of
// that many bytes on which CALCSIZE runs and may change the size. If the trial read fails or has
// to be retried, the starting size stands.
uint32_t TTemplateViewer::calc_record_size(int64_t record, uint32_t readmode) {
  const uint32_t base = TSpecViewer::calc_record_size(record, readmode);
  if (!templ_) return base;
  uint32_t start = templ_->fixedrecsize ? templ_->fixedrecsize : base;
  start = std::min<uint32_t>(start, kRecordSizeMax);
  // The record also holds the bytes before the template's start, so the base is added to the size.
  if (templ_->relative) start = std::min<uint32_t>(start + baseofs, kRecordSizeMax);
  if (templ_->secend[kSecCalcSize] <= templ_->secfirst[kSecCalcSize] || start == 0) return start;
  recordbuf t;
  t.record = record;
  t.size = start;
  if (!get_record_buf_ex(t, readmode, true) || recstatus_retry(t.status)) return start;
  templrun r;
  fmtitemfirst(r, t, kSecCalcSize, t.data(), nullptr);
  fmtprocesssection(r);
  uint32_t size = r.recsize;
  // A record may grow only if the object really has the bytes. With a start of 512, an object of
  // 4096 bytes and a record at 3840, a size of 1024 would end at 4864, so 512 is kept. Shrinking
  // needs no such test.
  if (size > start) {
    const int64_t objsize = drvdata_getsize64(dd, false);
    const int64_t pos = recpos(record, 0);
    if (!(objsize > start && pos >= 0 && pos + int64_t(size) <= objsize)) size = start;
  }
  size = std::min<uint32_t>(size, kRecordSizeMax);
  return size ? size : start;
}

void TTemplateViewer::read_record(recordbuf& b, uint32_t readmode, int32_t owner) {
  TSpecViewer::read_record(b, readmode, owner);
  if (!templ_ || !b.data()) return;
  templrun r;
  fmtitemfirst(r, b, kSecLoad, b.data(), nullptr);
  fmtprocesssection(r);
  // The line table is built as part of reading, so drawing finds it ready; -1 means that no
  // expander is toggled.
  settemplatelines(b, -1);
}

void TTemplateViewer::OnFlushRecord() {
  if (!templ_ || !curvalid || !cur.data()) return;
  templrun r;
  // The record is both the source and the target, so an assignment sees the values stored by the
  // ones before it, as a checksum over other computed fields needs.
  fmtitemfirst(r, cur, kSecFlush, cur.data(), cur.data());
  fmtprocesssection(r);
}

void TTemplateViewer::OnChangeRecord(bool edited) {
  // Edited bytes can change conditions, offsets and jumps, and with them the number of lines, so
  // the whole table is made anew.
  if (edited && templ_ && curvalid) {
    cur.priv.reset();
    settemplatelines(cur, -1);
  }
}

// ---- Display lines ----

templlines* TTemplateViewer::lines(const recordbuf& b) const {
  // The result is null when the record has no private data or holds another type, and callers must
  // be ready to build the table then.
  return dynamic_cast<templlines*>(b.priv.get());
}

// Looks only at the ids, not at the record they belong to, so callers compare exprecord
// themselves. With remove set, a found id is closed as well.
bool TTemplateViewer::idexpanded(int64_t id, bool remove) {
  auto it = std::find(expanded.begin(), expanded.end(), id);
  if (it == expanded.end()) return false;
  if (remove) expanded.erase(it);
  return true;
}

// With an expander id it first toggles that expander, then lays out the record from the beginning.
// Open expanders belong to one record at a time: opening one in another record closes the rest.
// When the list is full, nothing more is opened.
templlines* TTemplateViewer::settemplatelines(recordbuf& b, int64_t expander) {
  bool opened = false;
  if (expander >= 0) {
    if (exprecord == b.record && idexpanded(expander, true)) {
      if (expanded.empty()) exprecord = -1;
    } else {
      if (exprecord != b.record) {
        expanded.clear();
        exprecord = b.record;
      }
      if (int32_t(expanded.size()) < kExpandersMax) {
        expanded.push_back(expander);
        opened = true;
      }
    }
  }
  auto table = std::make_shared<templlines>();
  templlines* t = table.get();
  // The new serial makes get_item_format drop the run it kept, which belonged to the old lines.
  t->serial = ++linesserial_;
  b.priv = table;
  if (!templ_ || !b.data()) return t;
  templrun r;
  fmtitemfirst(r, b, kSecDisplay, b.data(), nullptr);
  itemformat out;
  int32_t expline = -1;
  while (fmtitemnext(r, out)) {
    if (expander >= 0 && out.kind == kItemExpander && expline < 0) {
      int64_t id;
      std::memcpy(&id, out.value, 8);
      if (id == expander) expline = r.line;
    }
    if (out.kind != -1) continue;
    // The state at the end of a line is the start of the next one. Saving it lets fmtitemline go
    // straight to a line without running the template from the top; a new field of templrun that
    // carries over between lines must be saved and restored too.
    templline l;
    l.nextitem = r.item;
    l.nextpiece = r.piece;
    l.backjumps = r.backjumps;
    l.xofs = r.xofs;
    l.offset = r.offset;
    l.steps = r.steps;
    std::memcpy(l.vars, r.vars, sizeof l.vars);
    t->lines.push_back(l);
    // A template that loops could otherwise fill memory with lines; the rest of the record is not
    // shown.
    if (int32_t(t->lines.size()) >= templ_linesmax) break;
  }
  b.privcount = uint32_t(t->lines.size());
  // The id just opened appears on no line, so it is taken out again and does not use up a place in
  // the list.
  if (expander >= 0 && expline < 0 && opened) {
    idexpanded(expander, true);
    if (expanded.empty()) exprecord = -1;
  }
  return t;
}

bool TTemplateViewer::fmtitemline(templrun& r, const recordbuf& b, int32_t line) {
  templlines* t = lines(b);
  // The table is only a cache of the layout, so it may be added to a record that is const for the
  // caller.
  if (!t) t = settemplatelines(const_cast<recordbuf&>(b), -1);
  fmtitemfirst(r, b, kSecDisplay, b.data(), nullptr);
  if (line <= 0) return line == 0;
  if (size_t(line) > t->lines.size()) return false;
  const templline& l = t->lines[size_t(line - 1)];
  r.item = l.nextitem;
  r.piece = l.nextpiece;
  r.backjumps = l.backjumps;
  r.xofs = l.xofs;
  r.offset = l.offset;
  r.steps = l.steps;
  std::memcpy(r.vars, l.vars, sizeof r.vars);
  r.line = line;
  return true;
}

int32_t TTemplateViewer::itemsperrec(const recordbuf& b) {
  if (!templ_) return TSpecViewer::itemsperrec(b);
  templlines* t = lines(b);
  if (!t && b.data()) t = settemplatelines(const_cast<recordbuf&>(b), -1);
  const int32_t n = t ? int32_t(t->lines.size()) : 0;
  if (n == 0) return 1;
  // With several records on screen, a record of more than one line gets an extra line that sets it
  // off from the next: 3 lines count as 4. A record without lines still takes one.
  return n > 1 && !singlerecord ? n + 1 : n;
}

int32_t TTemplateViewer::items_per_line(const recordbuf& b, int32_t line) {
  if (!templ_) return TSpecViewer::items_per_line(b, line);
  templrun r;
  if (!b.data() || !fmtitemline(r, b, line)) return 1;
  int32_t n = 0;
  itemformat out;
  while (fmtitemnext(r, out) && out.kind != -1) n++;
  // A line without items, such as the extra one after a record, still counts as having one.
  return std::max(n, 1);
}

bool TTemplateViewer::get_item_format(const recordbuf& b, int32_t line, int32_t item,
                                      itemformat& out) {
  if (!templ_) return TSpecViewer::get_item_format(b, line, item, out);
  if (line < 0 || item < 0 || !b.data()) return false;
  // A line is drawn item after item: the next item goes on from the last one's run.
  const templlines* t = lines(b);
  templrun r;
  int32_t k = 0;
  // The kept run can only move forward, so it serves the same line at the same or a later item, on
  // the same record data and the same line table. Drawing items 0, 1 and 2 in turn then advances
  // one item each time instead of starting the line over.
  if (t && t->serial == fmtnextserial_ && line == fmtnextline_ && item >= fmtnextitem_ &&
      fmtnext_.buf == &b && fmtnext_.data == b.data()) {
    r = fmtnext_;
    k = fmtnextitem_;
  } else if (!fmtitemline(r, b, line)) {
    return false;
  }
  // The kept run is marked invalid before the search, so an item that is not found leaves no entry
  // behind.
  fmtnextline_ = -1;
  for (;; k++) {
    if (!fmtitemnext(r, out) || out.kind == -1) return false;
    if (k == item) break;
  }
  // fmtitemline may have built the table just now, so its serial is read again.
  t = lines(b);
  fmtnext_ = r;
  fmtnextserial_ = t ? t->serial : 0;
  fmtnextline_ = line;
  fmtnextitem_ = item + 1;
  return true;
}

bool TTemplateViewer::get_item_data(const uint8_t* data, const recordbuf& b, uint8_t* value,
                                    uint16_t& colour, const itemformat& item, int32_t index,
                                    int32_t line) {
  if (templ_ && item.kind == kItemExpander) {
    int64_t id;
    std::memcpy(&id, item.value, 8);
    // The value buffer must be kItemValueBuf bytes long, as all of it is cleared before the open
    // state goes into the first byte.
    std::memset(value, 0, kItemValueBuf);
    value[0] = exprecord == b.record && std::find(expanded.begin(), expanded.end(), id) !=
                                           expanded.end();
    return true;
  }
  return TSpecViewer::get_item_data(data, b, value, colour, item, index, line);
}

bool TTemplateViewer::OnExpandLines(int32_t line, int32_t column, int32_t& newline) {
  if (!templ_ || !curvalid) return false;
  // The expander under the column (the first of the line for -1; then the lines above).
  int64_t id = -1;
  // With a column only the given line is searched. With -1, as for a key, the nearest line at or
  // above it that has an expander is used, so a line inside an opened block closes that block.
  for (int32_t l = line; l >= 0 && id < 0; l--) {
    templrun r;
    if (!fmtitemline(r, cur, l)) break;
    itemformat out;
    while (fmtitemnext(r, out) && out.kind != -1) {
      if (out.kind != kItemExpander) continue;
      const int32_t w = std::max(out.width, kExpanderWidthMin);
      if (column < 0 || (column >= out.column && column < out.column + w)) {
        std::memcpy(&id, out.value, 8);
        break;
      }
    }
    if (column >= 0) break;
  }
  if (id < 0) return false;
  settemplatelines(cur, id);
  // The focus goes to the expander's line.
  newline = line;
  // Toggling replaced the table, and lines may have moved, so the expander is looked for by its
  // id. If it is on no line, the focus stays at the line given.
  const int32_t n = int32_t(lines(cur)->lines.size());
  for (int32_t l = 0; l < n; l++) {
    templrun r;
    if (!fmtitemline(r, cur, l)) break;
    itemformat out;
    bool found = false;
    while (fmtitemnext(r, out) && out.kind != -1) {
      int64_t oid;
      std::memcpy(&oid, out.value, 8);
      if (out.kind == kItemExpander && oid == id) found = true;
    }
    if (found) {
      newline = l;
      break;
    }
  }
  return true;
}

void TTemplateViewer::OnTranslateTableChanged() {
  // The item being edited is prepared again before the repaint, since its text depends on the
  // translation table.
  if (editmode) prepare_edit_item();
  if (port) port->paintall();
}

// ---- The focused line ----

void TTemplateViewer::OnMoveFocus() {
  TSpecViewer::OnMoveFocus();
  // The results of the last line are cleared first, so a line without commands, or one that cannot
  // be run, leaves nothing for Enter to act on.
  foccmd = 0;
  focvalue = 0;
  foctempl = -1;
  sametempl = 1;
  foctemplofs = -1;
  focexpander = -1;
  if (!templ_ || !curvalid || focusline < 0 || !cur.data()) return;
  templrun r;
  if (!fmtitemline(r, cur, focusline)) return;
  // This must come after fmtitemline, which resets the run. Only with it set does fmtitemnext
  // gather commands; the empty loop below then runs the line to its end for that purpose alone.
  r.collect = true;
  itemformat out;
  while (fmtitemnext(r, out) && out.kind != -1) {
  }
  // The command is kept negated, the way templates store it in templword, and OnEnterFocused turns
  // it back.
  foccmd = -r.cmd;
  focvalue = r.cmdvalue;
  foctempl = r.templ;
  sametempl = r.sametempl;
  foctemplofs = r.templofs;
  focexpander = r.expander;
}

bool TTemplateViewer::OnEnterFocused(TUIObjectCtrl* owner, bool ctrl) {
  if (!templ_ || focusline < 0 || !curvalid) return false;
  const int32_t cmd = -foccmd;
  const int64_t v = focvalue;
  const bool isgoto = cmd == kTcGotoRecOfs || cmd == kTcGotoRec || cmd == kTcGotoOfs;
  int32_t ofs = foctemplofs;
  // Without an offset of its own, a jump that stays in the same template keeps the present base;
  // every other command starts at 0.
  if (ofs == -1) ofs = isgoto && (foctempl < 0 || sametempl) ? int32_t(baseofs) : 0;
  auto gotoresult = [&](bool moved) {
    // The template is set after the focus has moved, so it lays out the new place. If the focus
    // did not move and a relative template already has this offset, nothing is set. The key counts
    // as handled either way.
    if (foctempl >= 0 && !(moved == false && templ_->relative && uint32_t(ofs) == baseofs))
      setTemplate(foctempl, uint32_t(ofs));
    return true;
  };
  switch (cmd) {
    case kTcOpenLba: {
      // The sector must exist on the device, and there must be a navigation target to fill in.
      if (!dd.dev || v < 0 || uint64_t(v) >= dd.dev->geometry.lbasize || !navtarget) return false;
      if (navtarget->viewkind) return true;
      _clear_drive_object(*navtarget);
      _alldevicesectors(*navtarget, dd.dev);
      navtarget->currec = v;
      if (foctempl >= 0) {
        navtarget->viewkind = kViewTemplateType;
        navtarget->templatenum = foctempl;
        navtarget->viewextra = uint32_t(ofs);
      } else {
        navtarget->viewkind = defviewtype;
      }
      // The key counts as handled even if the object could not be opened.
      return GotoTransObject() || true;
    }
    case kTcOpenVolSec:
      // The request takes the address of the local v, which is valid only during this call.
      return v >= 0 && GotoVolumeObjectEx(kReqVolSector, 0, intptr_t(&v), -1, 0);
    case kTcOpenCluster:
      return v >= 0 && GotoVolumeObjectEx(kReqCluster, 0, intptr_t(&v), -1, 0);
    case kTcOpenFileNum:
      // File numbers are limited to 32 bits, and Ctrl chooses the alternative request.
      return v >= 0 && v <= int64_t(UINT32_MAX) &&
             GotoVolumeObjectEx(ctrl ? kReqFileNumAlt : kReqFileNum, 0, intptr_t(&v), -1, 0);
    case kTcOpenFileRecOfs:
    case kTcOpenAttrOfs: {
      if (v < 0 || v >= int64_t(cur.size)) return false;
      // The cursor points into the current record's own bytes, so it is good only while that
      // record stays loaded.
      viewercursor c;
      c.data = cur.data();
      c.size = cur.size;
      c.offset = uint32_t(v);
      c.position = record_to_disk_position(0, cur.record);
      return GotoVolumeObjectEx(cmd == kTcOpenFileRecOfs ? kReqFileRecOfs : kReqAttrOfs, 0,
                                intptr_t(&c), -1, 0);
    }
    case kTcGotoRecOfs:
      if (v < 0) return false;
      return gotoresult(_vSetFocus(owner, kLineOffset, 0, kTrackKeepRow,
                                   int32_t(std::min<int64_t>(v, INT32_MAX)), cur.record));
    case kTcGotoRec:
      if (v < 0) return false;
      return gotoresult(_vSetFocus(owner, kLineOffset, 0, kTrackKeepRow, 0, v));
    case kTcGotoOfs: {
      if (v < 0) return false;
      int64_t record;
      uint32_t offset;
      // The value is a byte position in the object and is split into the record and the offset
      // within it.
      drvdata_position2record(dd, record, offset, v);
      return gotoresult(_vSetFocus(owner, kLineOffset, 0, kTrackKeepRow,
                                   int32_t(std::min<uint32_t>(offset, INT32_MAX)), record));
    }
    case 0:
      // A line without a command asks for the volume that starts at this record. The command is
      // posted, with the record's disk position as its argument.
      ehost().postcommand(kCmdOpenVolume, intptr_t(record_to_disk_position(0, cur.record)));
      return true;
    default:
      return false;
  }
}

// ---- Header and title ----

TextArg TTemplateViewer::GetDrawHeader(bool& unicode) {
  if (!templ_) return TSpecViewer::GetDrawHeader(unicode);
  unicode = true;
  return TextArg(templ_->header);
}

// The header takes a line of the window only when the template has one.
int32_t TTemplateViewer::top_line_pos() { return templ_ && templ_->header[0] ? 1 : 0; }

int32_t TTemplateViewer::gettitle(char16_t* buffer, int32_t max) {
  if (!templ_) return TSpecViewer::gettitle(buffer, max);
  return buffer && max >= 0 ? CStrLCopy(buffer, templ_->name, max) : 0;
}

uint32_t TTemplateViewer::GetHelpCtx() {
  if (!templ_) return 0;
  // The cases run from the most to the least specific; the drivers are asked only when the line
  // has neither command nor expander.
  if (foccmd && focexpander >= 0) return kHelpCommandAndExpander;
  if (focexpander >= 0) return kHelpExpander;
  if (foccmd) return kHelpCommand;
  // A record that a file system's driver takes for the start of a volume of the template's type
  // (Enter opens it).
  const uint32_t type = gettempltype_for_template(0, templnum_);
  const int64_t position = curvalid ? record_to_disk_position(0, cur.record) : -1;
  if (type && position >= 0 && dd.dev)
    for (int32_t fs = 1; fs <= kFsDrivers; fs++)
      if (const tfsdrv* d = fsdriver(fs); d && d->setinitparamsex(dd.dev, type, position, nullptr))
        return kHelpVolumeStart;
  return 0;
}

}  // namespace vorn
