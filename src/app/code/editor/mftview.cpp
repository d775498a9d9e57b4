// The NTFS record views: record sizes and fixups, the attribute walk of a FILE record with its
// one unfolded expansion, the index listing and the attribute list, and the requests of Enter.
#include "editor/mftview.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "devices/device.h"
#include "editor/ntfslines.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsrec.h"
#include "volumes/tvolmanager.h"

namespace vorn {
namespace {

// The status fixups() gives a record whose display buffer fails the fixup check. It replaces a
// status of 0 only, so an earlier read error stays visible.
constexpr logerror kLeFixups = 32774;
constexpr int kDimColour = 10;
constexpr uint32_t kHelpSpace = 0x40000;
constexpr uint32_t kHelpGotoDir = 1842, kHelpOpenFile = 1841, kHelpOpenAttr = 1854,
                   kHelpUpperDir = 1857;
constexpr int32_t kCmdEntryOfObject = 13072;
// Cells of one row. The drawing code here fills, scans or hands on this many cells, so a row
// passed to DrawLine must hold at least 512.
constexpr int kRowMax = 512;
// The columns an attribute's title takes at most: the number part ends by column 18, then come
// ':' and a name fitted to 22 units, or the type name up to column 38.
constexpr int kTitleCols = 48;

// Little-endian number of n bytes at off: 34 12 gives 0x1234. Testing off > size first keeps size
// - off from wrapping. Any byte outside the buffer makes the whole result 0, so a caller can't
// tell a missing field from a zero one.
uint64_t le(const uint8_t* p, uint64_t size, uint64_t off, int n) {
  if (!p || off > size || uint64_t(n) > size - off) return 0;
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | p[off + uint64_t(i)];
  return v;
}

// One position of the attribute walk: an attribute, the end mark or a malformed attribute.
struct walkpos {
  uint32_t offset;
  uint8_t state;  // 0 an attribute, 1 the end mark, 2 malformed
};

// The walk's positions in order, each to f until it returns false; the positions visited. The
// walk ends after the end mark or a malformed attribute, and after size / 16 + 1 positions.
template <class F>
size_t walkeach(const uint8_t* data, uint32_t size, F f) {
  // n counts a position before f sees it, so a walk that f stops early still counts the one it
  // stopped at, and the end mark or malformed attribute counts as a position with its own line.
  size_t n = 0;
  if (!data || size == 0) return 0;
  ntfs_attrcursor c(std::span<const uint8_t>(data, size), size);
  // The cap bounds the loop on damaged data: a record of 1024 bytes gives at most 65 positions.
  for (mftattr a = ntfs_firstmftattr(c); c.valid() && n < size / 16 + 1; a = ntfs_nextmftattr(c)) {
    // Taken before the loop header advances the cursor, so it is the start of this attribute and
    // not of the next.
    const uint32_t at = uint32_t(c.pos);
    // An attribute that tests false is either the end mark or damage; the four type bytes decide.
    // With fewer than four bytes left le() gives 0, which counts as malformed.
    const walkpos p{at, a ? uint8_t(0) : uint8_t(le(data, size, at, 4) == kAttrEnd ? 1 : 2)};
    n++;
    if (!f(p) || p.state != 0) break;
  }
  return n;
}

// The list form, for record_item_pos, which needs the start of the following position as well.
std::vector<walkpos> walk(const uint8_t* data, uint32_t size) {
  std::vector<walkpos> out;
  walkeach(data, size, [&](walkpos p) {
    out.push_back(p);
    return true;
  });
  return out;
}

// Position k (from 1) of the walk; false when the walk is shorter. Drawing asks this for every
// line, so it keeps no list.
bool walkat(const uint8_t* data, uint32_t size, size_t k, walkpos& out) {
  size_t i = 0;
  walkeach(data, size, [&](walkpos p) {
    // For k = 3 the first two positions pass and the third is stored and stops the walk. A shorter
    // walk leaves i below k and out untouched; k = 0 stops at the first position, which is why the
    // result also tests k > 0.
    if (++i < k) return true;
    out = p;
    return false;
  });
  return k > 0 && i == k;
}

void write(TVChar* row, int32_t col, const char16_t* text, int32_t n, uint16_t attr) {
  // Text starting outside the row is dropped and text running past its end is cut: 20 units at
  // column 500 become 12.
  if (col < 0 || col >= kRowMax) return;
  MoveStrBufW(row + col, text, std::min(n, kRowMax - col), attr);
}

int32_t writefmt(TVChar* row, int32_t col, const char16_t* format, const FmtArgs& a,
                 uint16_t attr) {
  char16_t text[kRowMax + 1];
  const int n = FormatStrW(text, format, &a, kRowMax);
  write(row, col, text, n, attr);
  // The column after the uncut text, so it may lie beyond the row; write() drops anything started
  // there.
  return col + n;
}

uint16_t dimmed(const recordbuf& b, uint16_t attr, const uint8_t* colours) {
  // Keeps the background nibble and takes the foreground from the colour table: 0x1F with table
  // entry 0x08 gives 0x18. Bits above the low byte are dropped. Records with an error status keep
  // their own colour.
  if (b.status == 0 && !b.mapped) return uint16_t((attr & 0xF0) | (colours[kDimColour] & 0x0F));
  return attr;
}

// The record size a header gives, when the object is plain sectors.
uint32_t headersize(TSpecViewer& v, int64_t record, uint32_t bytes, uint32_t magic,
                    uint32_t fallback) {
  // bytes must not exceed these 64; the callers pass 42 and 40.
  uint8_t head[64] = {};
  // The record already in memory spares a read. Otherwise the header is read with kReadNeverWait,
  // and a read that fails gives 0, which each caller treats in its own way.
  if (v.curvalid && v.cur.record == record && v.cur.data() && v.cur.size >= bytes) {
    std::memcpy(head, v.cur.data(), bytes);
  } else {
    uint32_t out1 = 0, out2 = 0;
    if (drvdata_read_record(v.dd, head, bytes, v.recowner(record), 0, kReadNeverWait, out1, out2,
                            record) != 0)
      return 0;
  }
  // A header that yields no size falls back to the larger of the sector size and fallback: 4096
  // for an index on 512-byte sectors, the plain sector size when fallback is 0.
  const uint32_t s = ntfs_recsize(std::span<const uint8_t>(head, bytes), magic);
  if (s) return s;
  const uint32_t sector = v.dd.dev ? v.dd.dev->sectorsize : 512;
  return std::max(sector, fallback);
}

// Fixups on both buffers of a record; the display's failure marks the record.
void fixups(recordbuf& b, uint32_t magic) {
  // The result for odata() is ignored; only the display buffer decides the status. A record that
  // isn't mapped is left unmarked, as is one that already carries an error.
  if (b.odata()) _ntfs_fixup_record_ex(std::span<uint8_t>(b.odata(), b.size), magic, b.size);
  if (b.data() && !_ntfs_fixup_record_ex(std::span<uint8_t>(b.data(), b.size), magic, b.size) &&
      b.status == 0 && b.mapped)
    b.status = kLeFixups;
}

// Sends request 13074 for the viewer's current record.
void sendlink(TSpecViewer& v, uint8_t kind, const uint8_t* data, int32_t mftno, int32_t attrid) {
  // The request lives on this stack frame and points into the viewer's record, so it holds only
  // for the duration of the GotoVolumeObject call. Callers check curvalid first. Kinds 2, 3 and 4
  // come from the MFT viewer, 1, 5 and 6 from the index viewer, 7 from the attribute list; -1 or
  // 0xFFFF fills a number that doesn't apply.
  ntfslinkrequest r;
  r.dd = &v.dd;
  r.record = v.cur.data();
  r.size = v.cur.size;
  r.status = int32_t(v.cur.status);
  r.position = v.record_to_disk_position(0, v.cur.record);
  r.data = data;
  r.mftno = mftno;
  r.attrid = attrid;
  r.kind = kind;
  v.GotoVolumeObject(kCmdNtfsLinkData, 0, reinterpret_cast<intptr_t>(&r));
}

}  // namespace

// ---- MFT record viewer ----

TMFTViewer::TMFTViewer(drvdata& source) : TSpecViewer(source, 0, TextArg()) { singlerecord = 0; }

uint32_t TMFTViewer::calc_record_size(int64_t record, uint32_t readmode) {
  if (drvdata_issectorsdata(dd)) {
    const uint32_t s = headersize(*this, record, 42, kNtfsMagicFILE, 0);
    if (s) return s;
    // Reached when headersize() gave 0, as after a failed read: 512-byte sectors then give 1024,
    // 4096-byte sectors 4096.
    const uint32_t sector = dd.dev ? dd.dev->sectorsize : 512;
    return sector <= 1024 ? 1024 : sector;
  }
  return TSpecViewer::calc_record_size(record, readmode);
}

void TMFTViewer::read_record(recordbuf& b, uint32_t readmode, int32_t owner) {
  TSpecViewer::read_record(b, readmode, owner);
  // Must follow the base read, which fills the buffers, and precede the use of header fields
  // below.
  fixups(b, kNtfsMagicFILE);
  const uint32_t used = uint32_t(le(b.data(), b.size, kFileBytesInUse, 4));
  // out2 gets the bytes in use from the header, or the whole size when that number can't be
  // believed: 416 of 1024 gives 416, while 5000 gives 1024, as does any error status.
  b.out2 = used > b.size || b.status != 0 ? b.size : used;
}

int32_t TMFTViewer::attrkind(const uint8_t* attr, size_t available) {
  const mftattr a(std::span<const uint8_t>(attr, available));
  // Tested before the type, so a non-resident attribute unfolds as its runs whatever it holds.
  if (a.nonresident()) return kMftKindRuns;
  // The typed listings are for unnamed attributes. A named one gets kMftKindNone, which
  // HandleEvent turns into a hex listing, except for an index root whose name begins with $I30.
  if (a.namelength() == 0) {
    switch (a.type()) {
      case kAttrStandardInformation: return kMftKindStdInfo;
      case kAttrAttributeList: return kMftKindAttrList;
      case kAttrFileName: return kMftKindFileName;
      case 0x70: return kMftKindVolInfo;
      default: break;
    }
  }
  if (a.type() == kAttrIndexRoot && ntfs_attrname(a).view().substr(0, 4) == u"$I30")
    return kMftKindIndex;
  return kMftKindNone;
}

int32_t TMFTViewer::itemsperrec(const recordbuf& b) {
  // The 1 added below is the header line. Four attributes and an end mark make 5 positions; with
  // an expansion of 6 lines the record has 12 lines.
  const int32_t positions = int32_t(walkeach(b.data(), b.size, [](walkpos) { return true; }));
  return positions + (holdsexpansion(b) ? expcount : 0) + 1;
}

const uint8_t* TMFTViewer::mftrecattr(const recordbuf& b, int32_t line, int32_t& position,
                                      int32_t& inserted) {
  position = -1;
  inserted = -1;
  if (line <= 0 || !b.data()) return nullptr;
  int32_t a = line;
  if (holdsexpansion(b) && expline < line) {
    if (line > expline + expcount) {
      a = line - expcount;
    } else {
      inserted = line - 1 - expline;
      a = expline;
    }
  }
  position = a;
  walkpos w;
  if (a <= 0 || !walkat(b.data(), b.size, size_t(a), w) || w.state != 0) return nullptr;
  return b.data() + w.offset;
}

// Takes the offset of the attribute in the record, 0 for the header, and gives the number of lines
// its expansion adds. An offset outside the record gives 0 before any attribute is formed from it.
int32_t TMFTViewer::expandcount(const recordbuf& b, int32_t kind, int32_t ofs) {
  if (!b.data() || ofs < 0 || uint32_t(ofs) >= b.size) return 0;
  const uint8_t* attr = b.data() + ofs;
  const mftattr a(std::span<const uint8_t>(attr, b.size - uint32_t(ofs)));
  const uint32_t vlen = uint32_t(a.value().size());
  switch (kind) {
    case kMftKindHeader: return mfthead_linescount(b.data(), b.size);
    case kMftKindStdInfo: return NTFSStdInf_linescount(vlen);
    case kMftKindAttrList: return attrs_count(b.data(), attr, b.size);
    case kMftKindFileName: return ntfsname_linescount();
    case kMftKindVolInfo: return NTFSVolInfo_linescount();
    case kMftKindIndex: return _Indexcount(b.data(), attr, b.size);
    case kMftKindRuns: return runs_linescount(b.data(), b.size, attr);
    default: return hex_linescount(b.data(), b.size, attr);
  }
}

void TMFTViewer::record_item_pos(const recordbuf& b, int32_t line, int32_t, int32_t& offset,
                                 int32_t& size) {
  offset = 0;
  size = 0;
  if (!b.data()) return;
  const std::vector<walkpos> w = walk(b.data(), b.size);
  if (line <= 0) {
    // The header line covers everything before the first attribute.
    size = w.empty() ? 0 : int32_t(w[0].offset);
    return;
  }
  int32_t position, inserted;
  const uint8_t* attr = mftrecattr(b, line, position, inserted);
  // Lines of the unfolded header have no attribute pointer, so they must be handled before the nil
  // test below.
  if (position == 0 && inserted >= 0) {
    mfthead_itempos(b.data(), b.size, inserted, offset, size);
    return;
  }
  if (!attr) return;
  offset = int32_t(attr - b.data());
  // Positions count from 1 and the list from 0, so w[position] is the following one: position 1 at
  // 0x38 with the next at 0x98 gives size 0x60. The last attribute runs to the record's end.
  // Expansion lines give the place of their whole attribute.
  const size_t next = size_t(position);
  const uint32_t end = next < w.size() ? w[next].offset : b.size;
  size = int32_t(std::max<int64_t>(int64_t(end) - offset, 0));
}

void TMFTViewer::OnChangeRecord(bool) {
  curattr = -1;
  attrfound = 0;
  curkind = -1;
}

void TMFTViewer::OnMoveFocus() {
  TSpecViewer::OnMoveFocus();
  // Defaults for a focus with no attribute. HandleEvent, GetHelpCtx and OnEnterFocused work from
  // the fields set here, so every path must leave them consistent.
  curattr = 0;
  attrfound = attropenable = 0;
  curkind = -1;
  curattrid = 0xFFFF;
  if (!curvalid || !cur.data() || focusline < 0) return;
  if (focusline == 0) {
    curkind = kMftKindHeader;
    return;
  }
  int32_t position, inserted;
  const uint8_t* attr = mftrecattr(cur, focusline, position, inserted);
  // On an expansion line this is the attribute that owns it, so commands there act on the owner.
  // It is set for the end mark too, where attrfound stays 0.
  curattr = position;
  if (!attr) return;
  const size_t avail = size_t(cur.data() + cur.size - attr);
  const mftattr a(std::span<const uint8_t>(attr, avail));
  attrfound = 1;
  curattrid = a.id();
  curkind = attrkind(attr, avail);
  // A resident attribute with an empty value has nothing to unfold.
  attropenable = a.nonresident() || a.valuelength() != 0;
}

void TMFTViewer::HandleEvent(tviewevent& ev) {
  // The base class goes first; an event whose kind it changes is then left alone by the test
  // below.
  TSpecViewer::HandleEvent(ev);
  if (ev.kind != kEvKeyDown || ev.keycode != kKeySpace || exporting) return;
  TUIObjectCtrl* owner = GetTopParent();
  // Space folds from the unfolded title or any line under it. The line is saved before expline is
  // cleared, because the focus returns to that title.
  if (curvalid && holdsexpansion(cur) && curattr == expline) {
    const int32_t line = expline;
    exprecord = -1;
    expline = -1;
    _vSetFocus(owner, line, 0, kTrackMargin, focusitem, cur.record);
    if (port) port->paintall();
    ev.kind = 0;
    return;
  }
  if (!curvalid || !cur.data()) return;
  // From here Space is used up even when the focused line can't be unfolded.
  ev.kind = 0;
  if (curkind == kMftKindHeader && focusline == 0) {
    exprecord = cur.record;
    expline = 0;
    expkind = kMftKindHeader;
    expcount = mfthead_linescount(cur.data(), cur.size);
    expoffset = 0;
    _vSetFocus(owner, 0, 0, kTrackMargin, focusitem, cur.record);
    if (port) port->paintall();
    return;
  }
  if (curattr <= 0 || !attropenable) return;
  int32_t position, inserted;
  // Must run while the earlier expansion is still in force, since focusline counts its lines. The
  // position it yields doesn't, and stays right after the folding below.
  const uint8_t* attr = mftrecattr(cur, focusline, position, inserted);
  if (!attr) return;
  const int32_t kind = curkind == kMftKindNone ? kMftKindHex : curkind;
  const int32_t ofs = int32_t(attr - cur.data());
  // Unfolding replaces the earlier expansion: line numbers are counted without it.
  exprecord = -1;
  const int32_t count = expandcount(cur, kind, ofs);
  // An empty listing of these kinds leaves the record folded, with the earlier expansion gone. The
  // other kinds are recorded as unfolded whatever their count.
  if (count == 0 && (kind == kMftKindAttrList || kind == kMftKindIndex || kind == kMftKindRuns ||
                     kind == kMftKindHex)) {
    _vSetFocus(owner, position, 0, kTrackMargin, focusitem, cur.record);
    if (port) port->paintall();
    return;
  }
  exprecord = cur.record;
  expline = position;
  expkind = kind;
  expcount = count;
  expoffset = ofs;
  _vSetFocus(owner, position, 0, kTrackMargin, focusitem, cur.record);
  if (port) port->paintall();
}

void TMFTViewer::OnTranslateTableChanged() {
  // Of the expansions, only the hex listing is repainted for a new table.
  if (curvalid && holdsexpansion(cur) && expkind == kMftKindHex && port) port->paintall();
}

int32_t TMFTViewer::gettitle(char16_t* buffer, int32_t max) {
  if (!buffer || max <= 0) return 0;
  return CStrLCopy(buffer, u"MFT Record", max);
}

void TMFTViewer::DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr, uint16_t) {
  const uint8_t* data = b.data();
  if (!data) return;
  attr = dimmed(b, attr, _GetColors());
  FillVChar(row, u' ', attr, kRowMax);
  const int32_t w = kRowMax;
  if (line == 0) {
    const uint32_t fix = uint32_t(le(data, b.size, kFileUsaOffset, 2));
    // The record number at 0x2C exists only when the fixup array starts at 0x30 or later; an array
    // at 0x2A would overlap it. Otherwise -1 stands in its place.
    const int32_t number = fix >= 0x30 && b.size >= 0x30 ? int32_t(le(data, b.size, 0x2C, 4)) : -1;
    // " /%4l sectors/ MFT No: %l (%l)"
    ntfstext t;
    // The first unit of the fixup array is the check value and the rest stand for one sector each,
    // so a count of 3 means 2 sectors.
    t.lit(u" /").num(uint32_t(le(data, b.size, kFileUsaCount, 2)) - 1, false, 'd', 4);
    t.lit(u" sectors/ MFT No: ").num(uint32_t(number), false, 'd').lit(u" (");
    t.num(uint32_t(le(data, b.size, kFileSeqNo, 2)), false, 'd').lit(u")");
    write(row, 0, t.t, t.n, attr);
    return;
  }
  int32_t position, inserted;
  const uint8_t* at = mftrecattr(b, line, position, inserted);
  if (inserted >= 0) {
    // Comes before the test of at, which is nil for lines of the unfolded header.
    if (expkind == kMftKindHeader) return mfthead_GetDrawText(data, b.size, inserted, row, w, attr);
    if (!at) return;
    const mftattr a(std::span<const uint8_t>(at, size_t(data + b.size - at)));
    const std::span<const uint8_t> v = a.value();
    const uint32_t vl = uint32_t(v.size());
    switch (expkind) {
      case kMftKindStdInfo: return NTFSStdInf_GetDrawText(v.data(), vl, inserted, row, w, attr);
      case kMftKindAttrList: return attrs_GetDrawText(data, at, b.size, inserted, row, w, attr);
      case kMftKindFileName: return NTFSName_GetDrawText(v.data(), vl, inserted, row, w, attr);
      case kMftKindVolInfo: return NTFSVolInfo_GetDrawText(v.data(), vl, inserted, row, w, attr);
      case kMftKindIndex: return _indx_GetDrawText(data, at, b.size, inserted, row, w, attr);
      case kMftKindRuns: return runs_GetDrawText(data, b.size, at, inserted, row, w, attr);
      default: return hex_GetDrawText(data, b.size, at, inserted, row, w, attr);
    }
  }
  // No attribute here means the end mark, a malformed attribute or a line past the walk; the last
  // stays blank.
  if (!at) {
    walkpos wk;
    if (position <= 0 || !walkat(data, b.size, size_t(position), wk)) return;
    const char16_t* t = wk.state == 1
                            ? u"    [End of attributes mark]"
                            : u"    [Invalid/Unsupported attribute]";
    write(row, 0, t, int32_t(std::char_traits<char16_t>::length(t)), attr);
    return;
  }
  const size_t avail = size_t(data + b.size - at);
  const mftattr a(std::span<const uint8_t>(at, avail));
  const uint32_t namelen = a.namelength();
  // The name is used only if it ends inside both the record and the attribute's own length: offset
  // 0x18 with 4 units ends at 0x20. The 64-bit sum can't wrap.
  const bool namein = namelen && uint64_t(a.nameoffset()) + 2 * uint64_t(namelen) <=
                                     std::min<uint64_t>(avail, a.length());
  ntfs_attrtitle(row, kTitleCols, attr, a.id(), a.type(), namein ? at + a.nameoffset() : nullptr,
                 namein ? namelen : 0);
  // The tab cells the title leaves are blanks in a record line.
  for (int32_t i = 0; i < kTitleCols; i++)
    if (row[i].ch == u'\t') row[i].ch = u' ';
  if (!a.nonresident()) {
    const std::span<const uint8_t> v = a.value();
    // The 8-byte time at 0x08 needs a value of at least 0x10 bytes.
    if (mftattr_of_type_standard_information(a) && v.size() >= 0x10) {
      char16_t text[64];
      write(row, 38, text, ntfs_timetext(le(v.data(), v.size(), 0x08, 8), text, 63), attr);
    } else if (mftattr_of_type_file_name(a) && v.size() >= 0x42 &&
               v.size() >= 0x42 + 2 * uint64_t(v[0x40])) {
      // The directory flag comes from the FILE record's header, not from the name. The branch has
      // made sure that the whole name is there: 12 units need a value of 0x42 + 24 = 0x5A bytes.
      const bool dir = le(data, b.size, kFileFlags, 2) & kFileDirectory;
      char16_t text[kRowMax + 1];
      write(row, 38, text, ntfs_fitname(v.data() + 0x42, v[0x40], text, 79, !dir), attr);
    } else {
      ntfstext t;
      write(row, 38, t.lit(u"size:").num(uint32_t(v.size()), false, 'd').t, t.n, attr);
    }
  } else if (avail >= 0x40) {
    // "Size:%I Alloc:%I" and " Comp:%I"
    ntfstext t;
    t.lit(u"Size:").num(uint64_t(a.datasize()), true, 'd').lit(u" Alloc:");
    t.num(uint64_t(a.allocsize()), true, 'd');
    // The compressed size takes bytes 0x40 to 0x47. Runs starting before 0x48 would mean that
    // those bytes are something else.
    if (a.compressed() && avail >= 0x48 && a.runsoffset() >= 0x48)
      t.lit(u" Comp:").num(le(at, avail, kAttrCompSize, 8), true, 'd');
    write(row, 38, t.t, t.n, attr);
  }
}

uint32_t TMFTViewer::GetHelpCtx() {
  if (focusline == 0) {
    if (volman && dd.volume && dd.object)
      return volman->devobjdata_helpctx(dd.volume, dd.object, kCmdEntryOfObject);
    return 0;
  }
  if (curattr <= 0 || !curvalid || !attropenable) return 0;
  // Without a volume manager OnEnterFocused does nothing, and for runs the help then names Space
  // alone.
  if (!volman && curkind == kMftKindRuns) return kHelpSpace;
  if (holdsexpansion(cur) && curattr == expline && focusline > expline) {
    // expline + 2 is the second line of the file-name expansion, the same line that OnEnterFocused
    // treats as a link; the two tests must stay in step.
    if (expkind == kMftKindFileName && focusline == expline + 2) return kHelpGotoDir;
    return kHelpSpace;
  }
  return kHelpSpace | kHelpOpenAttr;
}

bool TMFTViewer::OnEnterFocused(TUIObjectCtrl*, bool) {
  if (!volman || !curvalid || !cur.data()) return false;
  if (holdsexpansion(cur) && curattr == expline && expkind == kMftKindFileName &&
      focusline == expline + 2 && expoffset >= 0 && uint32_t(expoffset) < cur.size) {
    // Uses the offset kept at unfolding, checked against the present record size because the
    // record may have been read again since.
    const uint8_t* at = cur.data() + expoffset;
    const mftattr a(std::span<const uint8_t>(at, cur.size - uint32_t(expoffset)));
    if (a.value().empty()) return false;
    sendlink(*this, 2, a.value().data(), -1, curattrid);
    return true;
  }
  if (focusline == 0) {
    sendlink(*this, 3, nullptr, -1, 0xFFFF);
    return true;
  }
  // On an expansion line this sends the owning attribute. Lines of the unfolded header have no
  // attribute and fall through to false.
  if (curattr != -1 && attrfound) {
    sendlink(*this, 4, nullptr, -1, curattrid);
    return true;
  }
  return false;
}

// ---- Index viewer ----

TIndexViewer::TIndexViewer(drvdata& source) : TSpecViewer(source, 1, TextArg()) {
  singlerecord = 0;
}

TextArg TIndexViewer::GetDrawHeader(bool& unicode) {
  unicode = true;
  static const char16_t kHeader[] =
      u"\tMFT No \tName                    \tSize    \tAttributes        \tModified";
  return TextArg(kHeader);
}

uint32_t TIndexViewer::calc_record_size(int64_t record, uint32_t readmode) {
  // A header that can't be read gives 0 here, with no default as in the MFT viewer.
  if (drvdata_issectorsdata(dd)) return headersize(*this, record, 40, kNtfsMagicINDX, 4096);
  return TSpecViewer::calc_record_size(record, readmode);
}

// Tells whether the index lies in a body inside the record, as drvdata_recordbody reports, or is
// the record itself. In the second case the result is nil and size is the whole record, so the
// caller must take b.data(). A body is cut at the record's end: offset 0x100 and length 0x400 in
// 0x400 bytes give 0x300.
const uint8_t* TIndexViewer::getdatarec(const recordbuf& b, uint32_t& size, bool& body) {
  uint32_t ofs = 0, len = 0;
  bool has = false;
  drvdata_recordbody(dd, b.size, ofs, has, len, b.record);
  body = has && b.data() && ofs < b.size;
  if (body) {
    size = std::min(len, b.size - ofs);
    return b.data() + ofs;
  }
  size = b.size;
  return nullptr;
}

void TIndexViewer::read_record(recordbuf& b, uint32_t readmode, int32_t owner) {
  TSpecViewer::read_record(b, readmode, owner);
  uint32_t size;
  bool body;
  getdatarec(b, size, body);
  // A body isn't an INDX record: it gets no INDX fixups, and out2 stays as the base read left it.
  if (body) return;
  fixups(b, kNtfsMagicINDX);
  const uint32_t used = uint32_t(le(b.data(), b.size, 0x1C, 4));
  // The used size at 0x1C is counted from 0x18, so 0x2B0 gives 0x2C8. Testing the record size
  // first keeps the subtraction from wrapping, and subtracting avoids an overflow of 0x18 + used.
  b.out2 = b.size < 0x18 || b.size - 0x18 < used ? b.size : 0x18 + used;
}

namespace {

// The index structure of a record: the bytes and the attribute argument of the renderers.
struct indexarea {
  const uint8_t* data = nullptr;
  const uint8_t* root = nullptr;  // data itself for a root value, nil for an INDX record
  uint32_t size = 0;
};

}  // namespace

// The common entry of the methods below, so that counting, placing and drawing lines agree on the
// same bytes. A non-nil root also tells DrawLine which first line to show.
static indexarea indexof(TIndexViewer& v, const recordbuf& b) {
  indexarea a;
  bool body;
  const uint8_t* p = v.getdatarec(b, a.size, body);
  if (body) {
    a.data = p;
    a.root = p;
  } else {
    a.data = b.data();
    a.size = b.size;
  }
  return a;
}

int32_t TIndexViewer::itemsperrec(const recordbuf& b) {
  const indexarea a = indexof(*this, b);
  return _Indexcount(a.data, a.root, a.size) + 1;
}

void TIndexViewer::record_item_pos(const recordbuf& b, int32_t line, int32_t, int32_t& offset,
                                   int32_t& size) {
  offset = size = 0;
  const indexarea a = indexof(*this, b);
  const uint8_t *first, *end;
  if (!a.data || !ntfsindx_getentries(a.data, a.root, a.size, first, end)) return;
  // Turns places in the index area into places in the record: 0 for an INDX record, the body's
  // offset otherwise.
  const int32_t base = int32_t(a.data - b.data());
  if (line <= 0) {
    size = int32_t(first - a.data) + base;
    return;
  }
  const uint8_t* p = first;
  // Entries are chained by their lengths. The walk gives up, leaving offset and size 0, at the
  // last entry (flag 2), at a length of 0, which would never advance, or at one that passes the
  // end.
  for (int32_t k = 0; k < line - 1; k++) {
    if (end - p < 16 || (le(p, uint64_t(end - p), 0x0C, 1) & 2)) return;
    const uint64_t len = le(p, uint64_t(end - p), 0x08, 2);
    if (len == 0 || len > uint64_t(end - p)) return;
    p += len;
  }
  // Guarantees the 13 bytes up to the flag byte at 0x0C, and that the lower bound of the clamp
  // below doesn't exceed its upper one.
  if (end - p < 13) return;
  offset = int32_t(p - b.data());
  size = int32_t(std::clamp<int64_t>(int64_t(le(p, uint64_t(end - p), 0x08, 2)), 13, end - p));
}

void TIndexViewer::OnMoveFocus() {
  TSpecViewer::OnMoveFocus();
  openable = 0;
  if (!curvalid || focusline <= 0) return;
  const indexarea a = indexof(*this, cur);
  uint32_t len = 0;
  const uint8_t* e = _indx_indxentry(a.data, a.root, a.size, focusline - 1, len);
  // 0x52 is the 16-byte entry header plus the 0x42 fixed bytes of a file name, so an openable
  // entry has at least one byte of name. The end entry (flag 2) names no file.
  if (!e || (le(e, len, 0x0C, 1) & 2) || len <= 0x52 || len > a.size) return;
  // A zeroed copy, so the bytes after a short entry read as 0 and later help and Enter requests
  // don't depend on the record buffer.
  std::memset(entry, 0, sizeof entry);
  std::memcpy(entry, e, std::min<size_t>(len, sizeof entry));
  openable = 1;
}

uint32_t TIndexViewer::GetHelpCtx() {
  if (curvalid && focusline == 0 && cur.record == 0) return kHelpUpperDir;
  if (openable)
    return (le(entry, sizeof entry, 0x48, 4) & 0x10000000u) ? kHelpGotoDir : kHelpOpenFile;
  return 0;
}

int32_t TIndexViewer::gettitle(char16_t* buffer, int32_t max) {
  if (!buffer || max <= 0) return 0;
  return CStrLCopy(buffer, u"NTFS Directory", max);
}

void TIndexViewer::DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                            uint16_t) {
  if (!b.data()) return;
  attr = dimmed(b, attr, _GetColors());
  FillVChar(row, u' ', attr, kRowMax);
  const indexarea a = indexof(*this, b);
  if (line > 0) {
    _indx_GetDrawText(a.data, a.root, a.size, line - 1, row, kRowMax, attr);
    for (int32_t i = 0; i < kRowMax; i++)
      if (row[i].ch == u'\t') row[i].ch = u' ';
    return;
  }
  if (a.root) {
    write(row, 0, u" [..]", 5, attr);
    return;
  }
  // The fixup count includes the check value, so 9 means 8 sectors; 0 and 1 both show as 0.
  const uint32_t fixn = uint32_t(le(a.data, a.size, 0x06, 2));
  int32_t col = writefmt(
      row, 0, u"rec.size: %l sectors, vcn: %l",
      FmtArgs().l(fixn <= 1 ? 0u : fixn - 1).l(uint32_t(le(a.data, a.size, 0x10, 4))), attr);
  const uint8_t *first, *end;
  // The parent directory is read from the file name of the first entry: record number at 0x10,
  // sequence number at 0x16. An end entry has no name to take it from.
  if (ntfsindx_getentries(a.data, a.root, a.size, first, end) && end - first >= 0x12 &&
      !(le(first, uint64_t(end - first), 0x0C, 1) & 2)) {
    const uint64_t n = uint64_t(end - first);
    writefmt(row, col, u", Dir MFT Num: %l (%l)",
             FmtArgs().l(uint32_t(le(first, n, 0x10, 4))).l(uint32_t(le(first, n, 0x16, 2))), attr);
  }
}

bool TIndexViewer::OnEnterFocused(TUIObjectCtrl*, bool ctrl) {
  if (!volman || !curvalid) return false;
  // This case counts as handled whatever the request returns.
  if (ctrl && focusline == 0)
    return GotoVolumeObject(kCmdFsEntry, 0, reinterpret_cast<intptr_t>(&dd)) || true;
  uint8_t kind;
  if (ctrl) {
    if (!openable) return false;
    kind = 1;
  } else if (focusline == 0 && cur.record == 0) {
    kind = 5;
  } else if (openable) {
    kind = 6;
  } else {
    return false;
  }
  // openable is 0 on the first line, so kind 5 goes out without an entry; kinds 1 and 6 carry the
  // copy made by OnMoveFocus.
  sendlink(*this, kind, openable ? entry : nullptr, -1, -1);
  return true;
}

// ---- Attribute-list viewer ----

TAttrListViewer::TAttrListViewer(drvdata& source) : TSpecViewer(source, 0, TextArg()) {
  singlerecord = 0;
}

int64_t TAttrListViewer::records_number() {
  // A list that isn't plain sectors but belongs to a volume is one record. calc_record_size tests
  // the same condition and makes that record the whole object, up to kRecordMax; the two must
  // change together.
  if (!drvdata_issectorsdata(dd) && dd.volume) return 1;
  return TSpecViewer::records_number();
}

uint32_t TAttrListViewer::calc_record_size(int64_t record, uint32_t readmode) {
  if (!drvdata_issectorsdata(dd) && dd.volume)
    return uint32_t(std::clamp<int64_t>(drvdata_getsize64(dd, false), 0, kRecordMax));
  return TSpecViewer::calc_record_size(record, readmode);
}

// Unlike the index viewer's version, this falls back to the whole record, so the result is nil
// only when the record has no data.
const uint8_t* TAttrListViewer::getdatarec(const recordbuf& b, uint32_t& size) {
  uint32_t ofs = 0, len = 0;
  bool has = false;
  drvdata_recordbody(dd, b.size, ofs, has, len, b.record);
  if (has && b.data() && ofs < b.size) {
    size = std::min(len, b.size - ofs);
    return b.data() + ofs;
  }
  size = b.size;
  return b.data();
}

int32_t TAttrListViewer::itemsperrec(const recordbuf& b) {
  uint32_t size;
  const uint8_t* p = getdatarec(b, size);
  // There is no header line, so line numbers are entry numbers from 0 and go to attrs_attrentry
  // unchanged.
  return p ? attrs_count(p, nullptr, size) : 0;
}

void TAttrListViewer::record_item_pos(const recordbuf& b, int32_t line, int32_t, int32_t& offset,
                                      int32_t& size) {
  offset = size = 0;
  uint32_t n;
  const uint8_t* p = getdatarec(b, n);
  const uint8_t* e = p ? attrs_attrentry(p, nullptr, n, line) : nullptr;
  if (!e) return;
  // Counted from the record's start, not the body's. The entry's own length at 4 is cut at the end
  // of the record.
  offset = int32_t(e - b.data());
  size = int32_t(
      std::min<uint64_t>(le(e, uint64_t(p + n - e), 4, 2), uint64_t(b.data() + b.size - e)));
}

void TAttrListViewer::DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                               uint16_t) {
  uint32_t n;
  const uint8_t* p = getdatarec(b, n);
  if (!p) return;
  attrs_GetDrawText(p, nullptr, n, line, row, kRowMax, attr);
  for (int32_t i = 0; i < kRowMax; i++)
    if (row[i].ch == u'\t') row[i].ch = u' ';
}

bool TAttrListViewer::OnEnterFocused(TUIObjectCtrl*, bool) {
  if (!volman || !curvalid) return false;
  uint32_t n;
  const uint8_t* p = getdatarec(cur, n);
  const uint8_t* e = p ? attrs_attrentry(p, nullptr, n, focusline) : nullptr;
  if (!e) return false;
  const uint64_t avail = uint64_t(p + n - e);
  // The low four bytes of the entry's file reference at 0x10 name the MFT record and the two at
  // 0x18 the attribute in it. Fields past the end of the list go out as 0.
  sendlink(*this, 7, nullptr, int32_t(le(e, avail, 0x10, 4)), int32_t(le(e, avail, 0x18, 2)));
  return true;
}

}  // namespace vorn
