// The record viewer base: construction, the base operations, the reading of records into the
// two buffers, and the geometry of records, lines and items.
#include "editor/recview.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "devices/device.h"
#include "editor/editcfg.h"
#include "volumes/tvolmanager.h"

namespace vorn {

// Loads records of a drive-data object into buffer pairs and maps between lines, items and byte
// offsets. get_record_buf fills a recordbuf, set_record_buf makes it the current record `cur`, and
// _update_record_buf reads that record again, replacing it when it differs or must be retried.
// flush_record_modbuf hands the edited display bytes to the journal and then refreshes the same
// way. The default geometry rests on get_lines_format, so line counts, item counts and offsets
// follow an override of it together. The cur... helpers report nothing until curvalid is set.
uint8_t hidechanges = 0;

namespace {

constexpr uint32_t kStrRaidCalcHint = 3062;  // "[Enter]: RAID calculation (scan)..."
constexpr uint32_t kRaidCalcFlag = 0x100;
constexpr uint32_t kDefaultSectorSize = 512;

// Returns a zero-filled buffer, or an empty pointer when memory runs out, which the callers test.
// Size 0 still allocates one byte.
std::shared_ptr<uint8_t[]> newbuffer(uint32_t size) {
  uint8_t* p = new (std::nothrow) uint8_t[size ? size : 1]();
  return std::shared_ptr<uint8_t[]>(p);
}

bool samerecord(const recordbuf& a, const recordbuf& b) {
  if (a.size != b.size || a.status != b.status || a.mapped != b.mapped || a.out1 != b.out1 ||
      a.out2 != b.out2)
    return false;
  // Comparing a.size bytes is valid for both sides because unequal sizes were rejected above. Two
  // absent buffers are equal; one absent buffer makes the records differ.
  auto same = [&](const uint8_t* x, const uint8_t* y) {
    if (!x || !y) return x == y;
    return std::memcmp(x, y, a.size) == 0;
  };
  return same(a.data(), b.data()) && same(a.odata(), b.odata());
}

}  // namespace

TSpecViewer::TSpecViewer(drvdata& source, int32_t hl, TextArg ht)
    : headerlines(hl), headertext(ht) {
  dd = source;
  source = drvdata{};
  // This stores the address of the caller's object, not a copy, so that object must outlive every
  // use of navtarget.
  navtarget = &source;
  cur.record = cur.baserecord = dd.currec;
  modstamp = dd.dev ? dd.dev->modcounter : 0;
}

TSpecViewer::~TSpecViewer() {
  curvalid = 0;
  cur.release();
}

void TSpecViewer::attach(tviewport* p) {
  port = p;
  // OnCreate is virtual and uses the port, so it runs here, after the port is stored, rather than
  // in the constructor, where an override would not be reached.
  if (port) OnCreate();
}

void TSpecViewer::OnCreate() {
  if (port) port->setscrollmax(kScrollRange);
}

// ---- Base operations ----

const void* TSpecViewer::gethistdata(int32_t& size) {
  size = 0;
  return nullptr;
}

void TSpecViewer::sethistdata(const void*, int32_t) {}

int64_t TSpecViewer::records_number() { return drvdata_records_number(dd); }

int64_t TSpecViewer::record_disk_position(int64_t position) {
  return drvdata_record_disk_position(dd, position);
}

uint32_t TSpecViewer::calc_record_size(int64_t record, uint32_t) {
  return _drvdata_record_size(dd, record);
}

void TSpecViewer::read_record(recordbuf& b, uint32_t readmode, int32_t owner) {
  readnest++;
  logerror first = 0, second = 0;
  if (b.odata())
    first = drvdata_read_record(dd, b.odata(), b.size, owner, 0, readmode | kReadDiskState, b.out1,
                                b.out2, b.record);
  b.status = first;
  if (b.data()) {
    // A reload reaches only the read into `other`. With mode 0xA020 the first call gets 0x101A020,
    // while here the mask clears 0xA000 and adding 4 leaves 0x24.
    second = drvdata_read_record(dd, b.data(), b.size, owner, 0,
                                 (readmode & ~kReadDropForDisplay) | kReadWithChanges, b.out1,
                                 b.out2, b.record);
    // An error of the disk-state read stands even if this read succeeds. A retry status is the
    // exception: it replaces the first result, so the record still counts as one to read again.
    if (first == 0 || recstatus_retry(second)) b.status = second;
  }
  b.mapped = !recstatus_retry(b.status) && _drvdata_record_mapped(dd, readmode, owner, b.record);
  if (volman)
    volman->onreadrecord(readmode, dd, record_to_disk_position(0, b.record), b.mandata);
  readnest--;
}

void TSpecViewer::record_item_pos(const recordbuf& b, int32_t line, int32_t item, int32_t& offset,
                                  int32_t& size) {
  itemformat it;
  if (get_item_format(b, line, item, it) && it.kind == kItemData) {
    offset = it.offset;
    size = it.size;
  } else {
    offset = 0;
    size = 0;
  }
}

int32_t TSpecViewer::currecofs_to_line(int32_t offset, int32_t& item) {
  item = 0;
  const int32_t lines = curlinesperrec();
  int32_t after = -1;  // the last line whose items start at or before the offset
  bool zerostart = false;
  for (int32_t l = 0; l < lines; l++) {
    const int32_t n = curitems_per_line(l);
    for (int32_t i = 0; i < n; i++) {
      itemformat it;
      if (!get_item_format(cur, l, i, it)) continue;
      if (it.kind == kItemData && it.size > 0 && offset >= it.offset &&
          int64_t(offset) < int64_t(it.offset) + it.size) {
        item = i;
        return l;
      }
      if (it.kind == kItemData && it.size == 0 && it.offset == 0 && offset == 0) zerostart = true;
      if (it.kind == kItemData && it.offset <= offset) after = l;
    }
  }
  if (offset == 0 && zerostart) return 0;
  return std::clamp(after + 1, 0, std::max(lines - 1, 0));
}

void TSpecViewer::OnFlushRecord() {}

bool TSpecViewer::OnEnterFocused(TUIObjectCtrl*, bool) {
  ehost().postcommand(kCmdViewerEnter, reinterpret_cast<intptr_t>(this));
  return true;
}

bool TSpecViewer::OnExpandLines(int32_t, int32_t, int32_t&) { return false; }

void TSpecViewer::OnTranslateTableChanged() {}

void TSpecViewer::OnChangeRecord(bool) {}

bool TSpecViewer::islineselectable(int32_t) { return true; }

int32_t TSpecViewer::itemsperrec(const recordbuf& b) {
  const linedesc* table;
  int32_t n, bytes;
  get_lines_format(b, table, n, bytes);
  if (!table || n <= 0) return 1;
  if (bytes <= 0) return n;
  // Only whole groups count: 520 bytes in groups of 16 with 2 lines each give 32 * 2 = 64, and the
  // last 8 bytes get no line. The product is formed in 64 bits and capped.
  const int64_t v = int64_t(b.size / uint32_t(bytes)) * n;
  return int32_t(std::min<int64_t>(v, INT32_MAX));
}

bool TSpecViewer::linesperrec_variable() {
  return (singlerecord && records_number() > 1) || !drvdata_record_size_fixed(dd);
}

// Rounds up, so a partly filled last line counts: 20 cells at 16 per line take 2 lines. At one
// item per line the result equals itemsperrec, which in that layout counts lines.
int32_t TSpecViewer::_linesperrec(const recordbuf& b) {
  const int64_t per = std::max(itemsperline, 1);
  return int32_t((int64_t(itemsperrec(b)) + per - 1) / per);
}

int32_t TSpecViewer::items_per_line(const recordbuf& b, int32_t line) {
  if (itemsperline <= 1) {
    const linedesc* table;
    int32_t n, bytes;
    get_lines_format(b, table, n, bytes);
    if (!table || n <= 0 || line < 0) return 1;
    return std::max(table[line % n].count, 0);
  }
  const int64_t rest = int64_t(itemsperrec(b)) - int64_t(line) * itemsperline;
  return int32_t(std::clamp<int64_t>(rest, 0, itemsperline));
}

void TSpecViewer::get_lines_format(const recordbuf&, const linedesc*& table, int32_t& lines,
                                   int32_t& bytes) {
  table = linestable;
  lines = linesgroup;
  bytes = bytesgroup;
}

bool TSpecViewer::get_item_format(const recordbuf& b, int32_t line, int32_t item,
                                  itemformat& out) {
  if (line < 0) return false;
  const linedesc* table;
  int32_t n, bytes;
  get_lines_format(b, table, n, bytes);
  if (!table || n <= 0) return false;
  const linedesc& d = table[line % n];
  if (item < 0 || item >= d.count || !d.items) return false;
  out = d.items[item];
  const int64_t shift = int64_t(line / n) * bytes;
  if (shift) {
    // A group beyond what an offset can hold lies beyond every record.
    out.offset = int32_t(std::clamp<int64_t>(out.offset + shift, INT32_MIN, INT32_MAX));
    if (out.flags & kItemBitField) bitfields_addofs(out.value, int32_t(std::min<int64_t>(shift, INT32_MAX)));
  }
  return true;
}

TextArg TSpecViewer::GetDrawHeader(bool& unicode) {
  unicode = true;
  return headertext;
}

int32_t TSpecViewer::top_line_pos() { return headerlines; }

int32_t TSpecViewer::gettitle(char16_t* buffer, int32_t max) {
  if (buffer && max >= 0) buffer[0] = 0;
  return 0;
}

bool TSpecViewer::get_item_data(const uint8_t* data, const recordbuf& b, uint8_t* value,
                                uint16_t&, const itemformat& item, int32_t, int32_t) {
  return itemdata_get(data, b.size, value, item);
}

bool TSpecViewer::flush_item_data(uint8_t* data, uint32_t size, const uint8_t* value,
                                  itemformat& item, const recordbuf&) {
  return itemdata_put(data, size, value, item);
}

bool TSpecViewer::Paintable() { return true; }

const uint8_t* TSpecViewer::_GetColors() { return editorcolors; }

uint32_t TSpecViewer::GetHelpCtx() {
  if (dd.dev && dev_israid(dd.dev) && (dd.dev->params.raid.raidflags & kRaidCalcFlag))
    return kStrRaidCalcHint;
  return 0;
}

// ---- Records ----

int64_t TSpecViewer::recpos(int64_t record, int64_t offset) {
  // The range test must come before the narrowing below: offset 0x100000000 would otherwise wrap
  // to 0 and give a plausible but wrong position.
  if (offset < 0 || offset > UINT32_MAX) return -1;
  return _drvdata_record_position(dd, uint32_t(offset), record);
}

int64_t TSpecViewer::record_to_disk_position(int32_t offset, int64_t record) {
  const int64_t p = recpos(record, offset);
  return p < 0 ? -1 : record_disk_position(p);
}

bool TSpecViewer::get_record_buf(recordbuf& b, uint32_t readmode, bool force) {
  // Size 0 tells get_record_buf_ex to work out the size itself and read both states; a preset size
  // there reads the display bytes alone.
  b.size = 0;
  return get_record_buf_ex(b, readmode, force);
}

// The caller sets b.record first. False means that a buffer could not be allocated; a failed read
// still returns true and leaves its error in b.status.
bool TSpecViewer::get_record_buf_ex(recordbuf& b, uint32_t readmode, bool force) {
  if (!force && curvalid && b.record == cur.record && !recstatus_retry(cur.status) &&
      cur.size >= b.size) {
    // The copy shares the buffers of `cur`, so writing through b changes the current record too.
    // b.size becomes that of `cur`, which may exceed the size asked for.
    b = cur;
    return true;
  }
  b.release();
  std::memset(b.mandata, 0, sizeof b.mandata);
  readmode |= kReadNeverWait;
  // Noted before the size is filled in below, because it later chooses between the paired read and
  // the single one.
  const bool sized = b.size != 0;
  if (!sized) {
    uint32_t size = calc_record_size(b.record, readmode);
    if (size == 0) size = dd.dev && dd.dev->sectorsize ? dd.dev->sectorsize : kDefaultSectorSize;
    b.size = std::min(size, kRecordMax);
  }
  b.size = std::min(b.size, kRecordMax);
  b.display = newbuffer(b.size);
  if (!b.display) return false;
  if (!sized) {
    b.other = newbuffer(b.size);
    if (!b.other) {
      b.release();
      return false;
    }
    read_record(b, readmode, recowner(b.record));
    // With changes hidden, the disk state moves into `display`, so code that draws from data()
    // needs no test of the switch. flush_record_modbuf refuses to run in that state.
    if (hidechanges) std::swap(b.display, b.other);
  } else {
    b.status = drvdata_read_record(dd, b.data(), b.size, recowner(b.record), 1, readmode, b.out1,
                                   b.out2, b.record);
  }
  return true;
}

void TSpecViewer::set_record_buf(const recordbuf& b, uint32_t readmode, bool keepoffset) {
  edit.active = 0;
  updatecursorvisibile();
  // b must not be `cur` itself, since this empties it before the copy. A copy handed out by
  // get_record_buf is fine, as its own references keep the buffers alive.
  cur.release();
  if (!keepoffset) dd.recofs = 0;
  dd.currec = b.record;
  cur = b;
  curvalid = 1;
  // Bit 0 of the read mode marks the record as not fresh: kReadNoWait (0x37) gives 0, kReadPlain
  // (0) gives 1.
  curfresh = !(readmode & 1);
  OnChangeRecord(false);
  if (!keepoffset)
    _vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, int32_t(dd.recofs), b.record);
  if (editmode && !edit.modified) {
    prepare_edit_item();
    updatecursorvisibile();
  }
  ehost().updatestatus();
}

bool TSpecViewer::_update_record_buf(uint32_t readmode) {
  if (!curvalid) return false;
  recordbuf t;
  t.record = cur.record;
  t.baserecord = cur.baserecord;
  // The read is forced; otherwise the current record could be handed back and compared with
  // itself.
  if (!get_record_buf(t, readmode, true)) return false;
  // An unchanged record keeps its buffers and skips OnChangeRecord; only the edit item is rebuilt.
  // A retry status on either side forces the full replacement, even for equal bytes.
  if (!recstatus_retry(t.status) && !recstatus_retry(cur.status) && samerecord(t, cur)) {
    edit.active = 0;
    if (editmode) prepare_edit_item();
    updatecursorvisibile();
    return true;
  }
  set_record_buf(t, readmode, true);
  return true;
}

bool TSpecViewer::flush_record_modbuf(TUIObjectCtrl* owner) {
  if (hidechanges || !curvalid || !cur.data()) return false;
  // Runs before the block is stored, so what an override changes in the display bytes goes into
  // the same block.
  OnFlushRecord();
  const int64_t position = recpos(cur.record, 0);
  if (position < 0) return false;
  const bool ok = _drvdata_putmodblock(owner, dd, cur.data(), !joinopenaction, kModRecordEdit,
                                       cur.size, position);
  if (dd.dev) modstamp = dd.dev->modcounter;
  // Reads again even when storing failed, so a rejected edit does not stay on screen as if it had
  // been kept.
  update_record_modbuf();
  RedrawCurRec();
  ehost().updatestatus();
  return ok;
}

void TSpecViewer::FlushTempBuffers(TUIObjectCtrl* owner) {
  if (edit.active) flush_edit_item(owner);
}

int32_t TSpecViewer::curlinesperrec() { return curvalid ? _linesperrec(cur) : 0; }

int32_t TSpecViewer::curitemsperrec() { return curvalid ? itemsperrec(cur) : 0; }

int32_t TSpecViewer::curitems_per_line(int32_t line) {
  return curvalid && line >= 0 ? items_per_line(cur, line) : 0;
}

bool TSpecViewer::itemeditable(const itemformat& item) const {
  return (item.kind == kItemData || item.kind == kItemExpander) && item.size != 0 &&
         item.width > 0 && !(item.flags & kItemNotLaidOut);
}

// Returns the first editable item at or after `from`. The result 0 also means that none was found,
// so it does not prove item 0 editable. Cell layouts get `from` back unchecked.
int32_t TSpecViewer::nextedititem_per_line(int32_t line, int32_t from) {
  if (itemsperline > 1) return from;
  if (!editmode) return 0;
  const int32_t n = curitems_per_line(line);
  for (int32_t i = std::max(from, 0); i < n; i++) {
    itemformat it;
    if (get_item_format(cur, line, i, it) && itemeditable(it)) return i;
  }
  return 0;
}

int32_t TSpecViewer::prevedititem_per_line(int32_t line, int32_t from) {
  if (itemsperline > 1) return from == -1 ? std::max(curitems_per_line(line) - 1, 0) : from;
  if (!editmode) return 0;
  const int32_t n = curitems_per_line(line);
  const int32_t width = port ? port->clientrect().Right : kMaxColumns;
  if (from == -1 || from >= n) from = n - 1;
  for (int32_t i = from; i >= 0; i--) {
    itemformat it;
    // The item must also end inside the window: at width 80, column 70 with width 10 ends at 79
    // and fits, while width 12 ends at 81 and is passed over.
    if (get_item_format(cur, line, i, it) && itemeditable(it) &&
        int64_t(it.column) + it.width - 1 < width)
      return i;
  }
  return 0;
}

// Gives the byte span of a line, gaps included: items at 4 (2 bytes) and 10 (4 bytes) yield offset
// 4, size 10. A line without bytes takes the start of the next line that has some, with size 0; if
// none follows, both are 0.
void TSpecViewer::record_line_szofs(const recordbuf& b, int32_t line, int32_t& offset,
                                    int32_t& size) {
  const int32_t lines = _linesperrec(b);
  for (int32_t l = std::max(line, 0); l < lines; l++) {
    const int32_t n = items_per_line(b, l);
    int64_t lo = b.size, hi = -1;
    auto take = [&](int32_t i) {
      int32_t o, s;
      record_item_pos(b, l, i, o, s);
      if (s <= 0) return;
      lo = std::min<int64_t>(lo, o);
      hi = std::max<int64_t>(hi, int64_t(o) + s);
    };
    // Cells follow one another in the record, so the first and last are enough; items of a layout
    // line may come in any order, so each is taken.
    if (itemsperline > 1) {
      if (n > 0) take(0);
      if (n > 1) take(n - 1);
    } else {
      for (int32_t i = 0; i < n; i++) take(i);
    }
    if (hi >= 0) {
      offset = int32_t(std::clamp<int64_t>(lo, 0, INT32_MAX));
      size = l == line ? int32_t(std::clamp<int64_t>(hi - lo, 0, INT32_MAX)) : 0;
      return;
    }
  }
  offset = 0;
  size = 0;
}

}  // namespace vorn
