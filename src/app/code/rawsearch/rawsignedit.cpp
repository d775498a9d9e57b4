// The working table of the file types and signatures dialog.
#include "rawsearch/rawsignedit.h"

#include <algorithm>
#include <fstream>

#include "rawsearch/rawscanmod.h"
#include "rawsearch/rawsigntext.h"
#include "scan/devscan.h"
#include "scan/scancfg.h"

namespace vorn {

namespace {

// End markers without a default extension and auxiliary marks are not file types of their own:
// remove, begin and the file test skip them, and toggle may switch them even past sortedgroupsend,
// where other types are sent to the editor.
bool markeronly(const ofstyp& r) { return (r.eoftype && r.defext.empty()) || r.auxmark; }

// The extension list as stored: no blanks after ',' or ';'.
std::u16string tidylist(const std::u16string& text) {
  // Only blanks straight after a separator go; others stay: "jpg, png;  my ext" becomes
  // "jpg,png;my ext".
  std::u16string out;
  for (size_t i = 0; i < text.size(); i++) {
    out += text[i];
    if (text[i] == u',' || text[i] == u';')
      while (i + 1 < text.size() && (text[i + 1] == u' ' || text[i + 1] == u'\t')) i++;
  }
  return out;
}

// The text up to the first ',' or ';'.
std::u16string firstitem(const std::u16string& text) {
  // Without a separator find_first_of gives npos, and substr then returns the whole text.
  return text.substr(0, text.find_first_of(u",;"));
}

}  // namespace

// The settings hold raw pointers into this object: records to the heap array, recordsnum to the
// typesnum member. The array has a fixed size, so references to its records stay valid while new
// types are taken.
rawsignedit::rawsignedit() : types(std::make_unique<std::array<ofstyp, kRawTypes>>()) {
  s.records = types->data();
  s.recordsnum = &typesnum;
}

// Everything is emptied before the copy, so a second init leaves no types, signatures or changed
// marks from the first.
void rawsignedit::init(ftypsetts& source) {
  types->fill(ofstyp{});
  typesnum = kRawTypeFirst;
  s.custsigns.clear();
  s.sorted.clear();
  s.sortedgroupsend = 0;
  s.sigchanged.fill(0);
  s.opmask = 0;
  rawscan_copyftypsetts(s, source, false, true, true);
}

// A row outside the list gives 0; callers check the number with valid() before they use the
// record.
int32_t rawsignedit::typeat(int32_t row) const {
  return row >= 0 && row < rows() ? s.sorted[size_t(row)] : 0;
}

bool rawsignedit::isgroupitem(int32_t row) const {
  const int32_t t = typeat(row);
  return valid(t) && s.rec(t).isgroup;
}

// Walks upward from the row before this one. A row past the end starts at the last row, so with 5
// rows, row 9 searches from row 4.
int32_t rawsignedit::parentof(int32_t row) const {
  if (isgroupitem(row)) return -1;
  for (int32_t r = std::min(row, rows()) - 1; r >= 0; r--)
    if (isgroupitem(r)) return r;
  return -1;
}

int32_t rawsignedit::rowof(int32_t type) const {
  const auto it = std::find(s.sorted.begin(), s.sorted.end(), type);
  return it == s.sorted.end() ? -1 : int32_t(it - s.sorted.begin());
}

// A group's mark is worked out from its members at each call and its own disabled flag is not
// looked at. Three members with two enabled give 2; a group without members gives 0. The viewer
// adds 1 to get its state image.
int32_t rawsignedit::marked(int32_t row) const {
  const int32_t t = typeat(row);
  if (!valid(t)) return 0;
  if (!s.rec(t).isgroup) return s.rec(t).disabled ? 0 : 1;
  int32_t on = 0, off = 0;
  for (int32_t r = row + 1; r < rows() && !isgroupitem(r); r++) {
    const int32_t m = typeat(r);
    if (!valid(m)) continue;
    (s.rec(m).disabled ? off : on)++;
  }
  return on && off ? 2 : (on ? 1 : 0);
}

std::u16string rawsignedit::typetext(int32_t row, int32_t room) const {
  const int32_t t = typeat(row);
  if (!valid(t)) return {};
  const ofstyp& r = s.rec(t);
  std::u16string out = r.title;
  // The extensions are added only if at least 6 characters remain after the title: a title of 20
  // in a room of 25 stands alone. The call without a buffer first asks whether there is any
  // extension text.
  if (room - int32_t(out.size()) >= 6 && rawscan_getextlisttext(r, nullptr, 0)) {
    char16_t buf[128];
    const int n = rawscan_getextlisttext(r, buf, 127);
    out += u" (" + std::u16string(buf, size_t(std::clamp(n, 0, 127))) + u")";
  }
  return out;
}

// The order of the tests matters: an end marker shows "EOF" even when disabled, while another
// disabled type shows nothing.
std::u16string rawsignedit::flagstext(int32_t row) const {
  const int32_t t = typeat(row);
  if (!valid(t) || s.rec(t).isgroup) return {};
  const ofstyp& r = s.rec(t);
  if (r.eoftype) return u"EOF";
  if (r.disabled) return {};
  std::u16string out = r.nofscalc ? u"- " : u"F ";
  if (t >= kRawUserFirst) out += u"custom";
  return out;
}

int32_t rawsignedit::toggle(int32_t row, int32_t mode) {
  const int32_t t = typeat(row);
  if (!valid(t)) return -1;
  if (s.rec(t).isgroup) {
    // For a group the mode is ignored. One enabled member is enough to disable them all; only when
    // none is enabled are all enabled. A partly marked group therefore goes to unmarked first,
    // then to fully marked.
    bool any = false;
    for (int32_t r = row + 1; r < rows() && !isgroupitem(r); r++)
      if (valid(typeat(r)) && !s.rec(typeat(r)).disabled) any = true;
    for (int32_t r = row + 1; r < rows() && !isgroupitem(r); r++)
      if (valid(typeat(r))) s.rec(typeat(r)).disabled = any ? 1 : 0;
    return -1;
  }
  ofstyp& rec = s.rec(t);
  const bool acts = mode == 2 || (mode == 0 && rec.disabled) || (mode == 1 && !rec.disabled);
  if (!acts) return -1;
  // Rows from sortedgroupsend on lie behind the normal groups. Such a type is not enabled here;
  // its row goes back to the caller, who opens the editor.
  if (rec.disabled && row >= s.sortedgroupsend && !markeronly(rec)) return row;
  rec.disabled = rec.disabled ? 0 : 1;
  return -1;
}

int64_t rawsignedit::foundcount(int32_t t) const {
  if (!valid(t)) return 0;
  const ofstyp& r = s.rec(t);
  // The entries in the record itself count first; the count taken over with the copy serves only
  // when there are none.
  return r.fidsnum() ? r.fidsnum() : r.copiedcount;
}

// A user type goes in two steps: the first delete disables it and moves it to "Removed", the
// second, from there, takes it off the list together with its signatures and those of its end
// marker.
bool rawsignedit::remove(int32_t row, const std::function<bool(const std::u16string&)>& found) {
  const int32_t t = typeat(row);
  if (!valid(t) || t == kRawGroupSpec) return false;
  ofstyp& r = s.rec(t);
  if (r.isgroup) {
    if (row + 1 < rows() && !isgroupitem(row + 1)) return false;  // not empty
    if (t == kRawGroupRemoved) return false;
    s.sorted.erase(s.sorted.begin() + row);
    // sortedgroupsend is a row index into sorted, so it must drop by one whenever a row before it
    // is erased.
    if (row < s.sortedgroupsend) s.sortedgroupsend--;
    return true;
  }
  if (markeronly(r)) return false;
  if (row < s.sortedgroupsend) {
    r.disabled = 1;
    s.sorted.erase(s.sorted.begin() + row);
    s.sortedgroupsend--;
    ofstyp_addsorted(s, kRawGroupRemoved, t);
    return true;
  }
  if (t < kRawUserFirst) return false;  // built-in types stay in "Removed"
  const int32_t e = r.eoftyp;
  // The question comes only when the type or its end marker has found results. Without a callback
  // the answer counts as no, and the type stays.
  if ((foundcount(t) > 0 || (valid(e) && foundcount(e) > 0)) && (!found || !found(r.title)))
    return false;
  s.sorted.erase(s.sorted.begin() + row);
  ofstyp_remove_ftypsignatures(s, t);
  if (valid(e)) ofstyp_remove_ftypsignatures(s, e);
  return true;
}

std::vector<editsignrow> rawsignedit::rowsof(int32_t type, bool builtin) const {
  std::vector<editsignrow> out;
  bool first = true;
  for (const custsign& c : s.custsigns) {
    if (c.type != type) {
      if (!first) break;  // the signatures of a type follow each other
      continue;
    }
    editsignrow row;
    // The first row has no predecessor to be combined with, so its condition is always 0;
    // storesigns writes it the same way.
    row.cond = first ? 0 : c.cond;
    row.text = storechararr(c.sig, c.mask, kSignTextMax);
    row.minofs = c.minofs;
    row.maxofs = c.maxofs;
    out.push_back(std::move(row));
    first = false;
  }
  // The editor gets at least one row, even for a type without own signatures: the placeholder text
  // for a built-in type, a blank one for a user type.
  if (out.empty()) out.push_back({0, builtin ? kBuiltinSignText : u"", 0, 0});
  return out;
}

bool rawsignedit::begin(int32_t row, typeedit& e) const {
  e = typeedit{};
  if (row < 0) {
    if (typesnum >= kSignEditTypesMax) return false;
    e.start.push_back({});
    e.groupname = s.rec(kRawGroupOther).title;
    return true;
  }
  const int32_t t = typeat(row);
  if (!valid(t) || t == kRawGroupRemoved || t == kRawGroupSpec) return false;
  const ofstyp& r = s.rec(t);
  if (r.title.empty() || markeronly(r)) return false;
  e.group = r.isgroup;
  e.builtin = t < kRawUserFirst;
  e.title = r.title;
  // The extension text falls back from the list to the default extension and then, for built-in
  // types only, to the title.
  e.ext = !r.extlist.empty() ? r.extlist : (!r.defext.empty() ? r.defext : (e.builtin ? r.title : u""));
  if (e.ext.size() > size_t(kSignEditTitleMax)) e.ext.resize(size_t(kSignEditTitleMax));
  const int32_t p = parentof(row);
  if (p >= 0) e.groupname = s.rec(typeat(p)).title;
  // The row above is enough for a group, as accept searches upward from it for a group row. With
  // groups at rows 0, 4 and 9, editing row 9 gives 8, which leads to the group at 4, so an
  // unchanged group keeps its place.
  e.insertafter = row - 1;
  e.reliable = !r.unreliable;
  e.dense = r.dense;
  e.container = r.container;
  e.fscalc = !r.nofscalc;
  if (!e.group) {
    if (e.builtin || !r.isgroup) {
      const bool hasown = std::any_of(s.custsigns.begin(), s.custsigns.end(),
                                      [&](const custsign& c) { return c.type == t; });
      // A user type without signatures would need a new slot in custsigns, so a full table refuses
      // the edit. Built-in types pass, because accept stores no signatures for them.
      if (!hasown && !e.builtin && int32_t(s.custsigns.size()) >= kRawCustSignsMax) return false;
    }
    e.start = rowsof(t, e.builtin);
    if (valid(r.eoftyp)) e.end = rowsof(r.eoftyp, e.builtin);
  }
  return true;
}

// Writes rows as the type's signatures: reused in place, new ones after them, surplus removed;
// a row that gives no bytes ends the list.
void rawsignedit::storesigns(int32_t type, const std::vector<editsignrow>& rows) {
  std::vector<custsign> mine;
  for (size_t i = 0; i < rows.size(); i++) {
    custsign c;
    if (loadchararr(rows[i].text, kSignBytesMax, c.sig, c.mask) <= 0) break;
    c.type = uint16_t(type);
    c.cond = i == 0 ? 0 : rows[i].cond;
    // Offsets are forced into order: -5 to 20 becomes 0 to 20, and 100 to 20 becomes 100 to 100.
    c.minofs = std::max(0, rows[i].minofs);
    c.maxofs = std::max(c.minofs, rows[i].maxofs);
    mine.push_back(std::move(c));
  }
  auto first = std::find_if(s.custsigns.begin(), s.custsigns.end(),
                            [&](const custsign& c) { return c.type == type; });
  // The position is taken as an index before the removal, which invalidates the iterator. It keeps
  // the type's signatures together at their old place, as rowsof needs; a type without any gets
  // the end of the list.
  const size_t at = size_t(first - s.custsigns.begin());
  ofstyp_remove_ftypsignatures(s, type);
  // Counted after the removal, so the type's old slots are free again. If 5 rows meet room for 2,
  // the last 3 are dropped.
  const size_t room = size_t(std::max<int32_t>(0, kRawCustSignsMax - int32_t(s.custsigns.size())));
  if (mine.size() > room) mine.resize(room);
  s.custsigns.insert(s.custsigns.begin() + ptrdiff_t(std::min(at, s.custsigns.size())),
                     mine.begin(), mine.end());
}

// Trailing dots are stripped because accept names an end-marker type after its type plus a dot.
// The type's own number is passed as self, so keeping its title is no clash.
std::u16string rawsignedit::uniquetitle(std::u16string title, int32_t self) const {
  while (!title.empty() && title.back() == u'.') title.pop_back();
  if (title.size() > size_t(kSignEditTitleMax)) title.resize(size_t(kSignEditTitleMax));
  std::u16string candidate = title;
  for (int32_t n = 1; candidate.empty() || [&] {
         const int32_t other = ofstyp_getftypbytit_(s, candidate);
         return other >= 0 && other != self;
       }();
       n++) {
    const std::u16string num = [n] {
      const std::string d = std::to_string(n);
      return std::u16string(d.begin(), d.end());
    }();
    // The number is put on the original title, not on the last candidate: "Photo", "Photo1",
    // "Photo2". Cutting to 60 leaves three digits within the 63 characters allowed. An empty title
    // becomes "1".
    candidate = title.substr(0, std::min<size_t>(title.size(), 60)) + num;
  }
  return candidate;
}

// If the name belongs to a type that is not a group, numbered names are tried: "Photos",
// "Photos1", "Photos2". An empty name or a 0 from ofstyp_ftypalloc ends in "Other".
int32_t rawsignedit::groupfor(const std::u16string& name) {
  if (name.empty()) return kRawGroupOther;
  std::u16string n = name;
  for (int32_t k = 1; k < kRawTypes; k++) {
    const int32_t t = ofstyp_ftypalloc(s, n);
    if (!t) return kRawGroupOther;
    if (s.rec(t).isgroup) return t;
    const std::string d = std::to_string(k);
    n = name + std::u16string(d.begin(), d.end());
  }
  return kRawGroupOther;
}

// For a built-in type only the option flags and the group are taken over. For a user entry the
// first start row decides what it becomes: a type if it gives bytes, otherwise a group.
int32_t rawsignedit::accept(int32_t row, typeedit& e) {
  int32_t t;
  if (row < 0) {
    if (typesnum >= kSignEditTypesMax) return -1;
    t = typesnum++;
    s.rec(t) = ofstyp{};
    s.rec(t).nofscalc = s.rec(t).unreliable = s.rec(t).noeofsize = 1;
  } else {
    t = typeat(row);
    if (!valid(t)) return -1;
  }
  ofstyp& r = s.rec(t);
  if (!e.group) {
    r.unreliable = !e.reliable;
    r.dense = e.dense;
    r.container = e.container;
    r.nofscalc = !e.fscalc;
  }
  const bool user = t >= kRawUserFirst;
  if (user) {
    std::u16string title = e.title.empty() ? firstitem(e.ext) : e.title;
    r.title = uniquetitle(title, t);
    const bool hasstart = !e.group && !e.start.empty() && !e.start[0].text.empty() &&
                          [&] {
                            std::vector<uint8_t> b, m;
                            return loadchararr(e.start[0].text, kSignBytesMax, b, m) > 0;
                          }();
    if (hasstart) {
      storesigns(t, e.start);
      r.isgroup = 0;
      r.disabled = 0;
      // The array is indexed from kRawTypeFirst, not by the type number itself.
      s.sigchanged[size_t(t - kRawTypeFirst)] = 1;
      std::vector<uint8_t> b, m;
      const bool hasend = !e.end.empty() && loadchararr(e.end[0].text, kSignBytesMax, b, m) > 0;
      if (hasend) {
        // An existing end marker is used again; a new one takes the next type number and is tied
        // to the type through eoftyp. With no number left, the end rows are not stored.
        if (!valid(r.eoftyp) && typesnum < kSignEditTypesMax) {
          const int32_t et = typesnum++;
          s.rec(et) = ofstyp{};
          s.rec(et).nofscalc = s.rec(et).eoftype = 1;
          s.rec(et).title = r.title + u".";
          r.eoftyp = et;
        }
        if (valid(r.eoftyp)) {
          s.rec(r.eoftyp).disabled = 0;
          storesigns(r.eoftyp, e.end);
        }
      } else if (valid(r.eoftyp)) {
        // Without end signatures the end-marker type searches nothing.
        s.rec(r.eoftyp).disabled = 1;
        ofstyp_remove_ftypsignatures(s, r.eoftyp);
      }
    } else {
      // Without a usable start signature the entry turns into a group: its signatures go, and
      // below its extension list is emptied too.
      ofstyp_remove_ftypsignatures(s, t);
      r.isgroup = 1;
      r.disabled = 1;
    }
    const std::u16string list = tidylist(e.ext);
    r.extlist = r.isgroup ? u"" : list;
  }
  int32_t target;
  if (r.isgroup && e.insertafter == kInsertAfterOther) {
    ofstyp_addsorted(s, kRawGroupOther, 0);
    target = kRawGroupOther;
  } else if (r.isgroup) {
    target = -1;
    // The group being edited is skipped, since it cannot follow itself. If no other group lies
    // above, target stays -1 and move puts it first.
    for (int32_t k = std::min(e.insertafter, rows() - 1); k >= 0; k--)
      if (isgroupitem(k) && typeat(k) != t) {
        target = typeat(k);
        break;
      }
  } else {
    target = groupfor(e.groupname);
  }
  return move(t, target);
}

int32_t rawsignedit::move(int32_t type, int32_t target) {
  if (!valid(type)) return -1;
  std::vector<int32_t>& v = s.sorted;
  if (!s.rec(type).isgroup) {
    // A type is taken out of its old row first, so that ofstyp_addsorted does not leave it in the
    // list twice.
    const int32_t at = rowof(type);
    if (at >= 0) {
      v.erase(v.begin() + at);
      if (at < s.sortedgroupsend) s.sortedgroupsend--;
    }
    ofstyp_addsorted(s, valid(target) ? target : kRawGroupOther, type);
    return rowof(type);
  }
  if (target == kRawGroupRemoved || target == kRawGroupSpec) return rowof(type);
  // A group moves with its members as one block after the target group's block.
  std::vector<int32_t> block;
  int32_t at = rowof(type);
  if (at >= 0) {
    int32_t endrow = at + 1;
    while (endrow < rows() && !isgroupitem(endrow)) endrow++;
    block.assign(v.begin() + at, v.begin() + endrow);
    // Counts the block's rows that lie before sortedgroupsend. A block of rows 2 to 4 gives 3 when
    // the boundary is 9, 2 when it is 4 and 0 when it is 1.
    const int32_t before = std::min(endrow, s.sortedgroupsend) - std::min(at, s.sortedgroupsend);
    v.erase(v.begin() + at, v.begin() + endrow);
    s.sortedgroupsend -= std::max(before, 0);
  } else {
    block.push_back(type);
  }
  int32_t insert = 0;
  if (valid(target)) {
    // Looked up after the block is erased, so the row fits the shortened list. Moving a group in
    // rows 0 to 2 behind one in rows 3 and 4 finds the target at 0 and inserts at 2.
    const int32_t g = rowof(target);
    if (g >= 0) {
      insert = g + 1;
      while (insert < rows() && !isgroupitem(insert)) insert++;
    }
  }
  // The block may not land behind the boundary, so the boundary can then grow by the whole block.
  insert = std::min(insert, s.sortedgroupsend);
  v.insert(v.begin() + insert, block.begin(), block.end());
  s.sortedgroupsend += int32_t(block.size());
  return insert;
}

bool rawsignedit_asksrestart(const ftypsetts& before, const ftypsetts& after) {
  return rawscan_ifnewftyps(before, after);
}

bool rawsign_testfile(const std::string& path, ftypsetts& settings, rawsigntest& out,
                      const std::function<bool(int64_t, int32_t)>& progress) {
  out = rawsigntest{};
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const int64_t size = int64_t(in.tellg());
  in.seekg(0);
  out.filesize = size;
  devscan_info* ctx = devscan_allocinfo(nullptr);
  devscan_addrawinfo(ctx);
  rawinfo* ri = devscan_raw(ctx);
  trawscan_module* m = rawscan_module(ctx);
  if (!ri || !m) {
    devscan_freeinfo(ctx);
    return false;
  }
  // The scan runs on its own context with a copy of the settings. The copy has to be in place
  // before the signatures are reset and the module is told about the context.
  rawscan_copyftypsetts(ri->setts, settings, false, false, false);
  rawscan_resetsignatures(ctx);
  m->onSetDevScanInfo();
  // Rounded up, so a file of 1000 bytes counts as 2 sectors.
  const int64_t sectors = (size + 511) / 512;
  ctx->rangestart = 0;
  ctx->rangeend = sectors;
  ctx->devsize = size;
  ctx->scan_modules = 1u << kScanModuleRaw;
  ctx->scanflags |= kScanFlagLinear;
  const int64_t block = std::max<int64_t>(devscan_volumeseachblock, 4096);
  std::vector<uint8_t> data;
  m->onscanjump();
  for (int64_t at = 0; at < size; at += block) {
    const int64_t n = std::min(block, size - at);
    // The buffer holds up to 4096 bytes beyond the block, is rounded up to whole sectors and
    // starts as zeros. A last block of 1000 bytes gets 5120, with zeros after the file's end.
    ctx->scanbuf.assign(size_t(n + 4096 + 511) / 512 * 512, 0);
    // Each read runs past the start of the next block, so the position must be set again every
    // time.
    in.seekg(at);
    in.read(reinterpret_cast<char*>(ctx->scanbuf.data()),
            std::streamsize(std::min<int64_t>(n + 4096, size - at)));
    ctx->buffill = uint32_t(ctx->scanbuf.size());
    ctx->sec = at / 512;
    m->processblock(uint32_t((n + 511) / 512 * 512), 0, at / 512, 0, 0);
    // A false answer stops the reading but not the evaluation: the result is built from what was
    // found so far, and the function still returns true.
    if (progress && !progress(ctx->fidsfound.load(), int32_t((at + n) * 100 / std::max<int64_t>(size, 1))))
      break;
  }
  // A closing call without data at the end of the range follows the last block, also after a
  // stopped scan.
  ctx->sec = ctx->rangeend;
  m->processblock(0, 0, ctx->sec, 0, 0);
  // The file's type: the first type from 11 on whose first found entry is at 0.
  for (int32_t t = kRawBuiltinFirst; t < ri->typesnum && t < kRawTypeEnd && out.type < 0; t++) {
    const ofstyp& r = ri->rec(t);
    if (r.title.empty() || markeronly(r) || r.fids.empty() || r.fids[0].position != 0) continue;
    out.type = t;
    out.title = r.title;
    int64_t next = 0;
    out.size = ofstyp_getfsize(ctx, t, 0, 0, out.endflag, &next);
  }
  for (int32_t t = kRawBuiltinFirst; t < ri->typesnum && t < kRawTypeEnd; t++) {
    const ofstyp& r = ri->rec(t);
    if (r.title.empty() || markeronly(r)) continue;
    // The matched type's first entry is already reported as the file's type, so only its later
    // ones are listed. Entries at 0, 700 and 900 give "(2) @700" after the title.
    const size_t skip = t == out.type ? 1 : 0;
    if (r.fids.size() <= skip) continue;
    // The length is tested before an entry is added, so the text can pass 250 by one entry.
    if (out.others.size() >= 250) break;
    if (!out.others.empty()) out.others += u"; ";
    const std::string count = "(" + std::to_string(r.fids.size() - skip) + ")";
    char pos[32];
    std::snprintf(pos, sizeof pos, " @%lld", static_cast<long long>(r.fids[skip].position));
    const std::string tail = count + pos;
    out.others += r.title + std::u16string(tail.begin(), tail.end());
  }
  devscan_freeinfo(ctx);
  return true;
}

}  // namespace vorn
