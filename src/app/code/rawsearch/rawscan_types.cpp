// The records of the raw table: size codes, extensions, types by title, the display order, the
// copying of type settings between a scan context and a working copy, and the found-file lists.
#include <algorithm>
#include <cstring>
#include <new>

#include "rawsearch/rawscan.h"
#include "scan/devscan.h"

namespace vorn {

namespace {

// Only A to Z are folded. Any other letter, accented ones included, must match exactly in the
// title comparisons built on this.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool equalfold(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// a sorts before b, ignoring letter case.
bool beforefold(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++)
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
  // When one text is the start of the other, the shorter sorts first: "mp" comes before "mp3".
  return a.size() < b.size();
}

// A dot separates too, so a list entry "tar.gz" is read as the two extensions "tar" and "gz".
bool isseparator(char16_t c) { return c == u'.' || c == u',' || c == u';'; }

// Accepts built-in types as well as user types: any number from kRawTypeFirst up to, but not
// including, the current type count.
bool validuser(const ftypsetts& s, int32_t t) { return t >= kRawTypeFirst && t < s.typesnum(); }

// Every field of a type's settings (not its found list); with move the source loses its texts.
void copyfields(ofstyp& d, ofstyp& s, bool move) {
  // Both found lists are taken out before the whole-record assignment and put back after it, so
  // neither record gets the other's list. The target also keeps its own changed mark and copied
  // count.
  std::vector<rawfoundfile> fids = std::move(d.fids), sfids = std::move(s.fids);
  const uint8_t changed = d.changed;
  const int32_t copied = d.copiedcount;
  d = s;
  s.fids = std::move(sfids);
  d.fids = std::move(fids);
  d.changed = changed;
  d.copiedcount = copied;
  // The assignment above copies in either case. Moving only empties the source's texts, and the
  // empty title makes later title searches and copies pass over that record.
  if (move) {
    s.title.clear();
    s.defext.clear();
    s.extlist.clear();
    s.extlist2.clear();
  }
}

// Removes user type u from a settings' table: later types move down and every number above u
// in eoftyp links, signatures and the display order drops by one.
void removetype(ftypsetts& s, int32_t u, std::vector<uint8_t>& used) {
  // The count is read before it drops, because the last slot must be reset after the records have
  // moved down. The used flags lose the same element, so used[t] still belongs to type t
  // afterwards.
  const int32_t n = s.typesnum();
  for (int32_t t = u; t + 1 < n; t++) s.rec(t) = std::move(s.rec(t + 1));
  s.rec(n - 1) = ofstyp{};
  (*s.recordsnum)--;
  used.erase(used.begin() + u);
  for (int32_t t = kRawUserFirst; t < s.typesnum(); t++) {
    int32_t& e = s.rec(t).eoftyp;
    if (e == u) e = 0;
    else if (e > u) e--;
  }
  // Signatures of u go before the renumbering. In the other order those of u + 1 would already
  // carry the number u and be erased too.
  std::erase_if(s.custsigns, [&](const custsign& c) { return c.type == u; });
  for (custsign& c : s.custsigns)
    if (c.type > u) c.type--;
  for (size_t i = 0; i < s.sorted.size();) {
    if (s.sorted[i] == u) {
      // sortedgroupsend is an index into the order, so it moves down only when the erased entry
      // stood in front of it. After an erase i stays, since the next entry now sits there.
      if (int32_t(i) < s.sortedgroupsend) s.sortedgroupsend--;
      s.sorted.erase(s.sorted.begin() + ptrdiff_t(i));
      continue;
    }
    if (s.sorted[i] > u) s.sorted[i]--;
    i++;
  }
}

}  // namespace

// ---- Size codes ----

uint32_t ofstyp_fsizetofid(int64_t size) {
  // The largest size that still fits is 0x3FFFFFFF000, which gives 0x3FFFFFFF units. One byte more
  // would round up to 0x40000000, a 31st bit, so it becomes kFidMax, as does a negative size.
  if (size < 0 || size >= int64_t(0x3FFFFFFF001)) return kFidMax;
  if (size < int64_t(kFidUnits)) return uint32_t(size);
  // Rounds up, so a size coded in units decodes to the same or up to 4095 bytes more, not to less.
  return kFidUnits | uint32_t((size + 4095) / 4096);
}

// Flags outside kFidValue are dropped, so a caller that cares about kFidMeasured must test the
// code itself. A value of 3 with kFidUnits gives 12288 bytes, without it 3 bytes.
int64_t ofstyp_fidtofsize(uint32_t fid) {
  const int64_t v = fid & kFidValue;
  return (fid & kFidUnits) ? v * 4096 : v;
}

// ---- Extensions ----

int32_t ofstyps_adddwext(devscan_info* ctx, int32_t type, uint32_t key, uint8_t flag) {
  uint8_t sizeknown = 0, bymarker = 0;
  if (rawinfo* ri = devscan_raw(ctx); ri && rawtype_valid(type)) {
    const ofstyp& r = ri->rec(type);
    // Both flags come from the record as it stands at this call, so its end type, text and header
    // settings must be filled in before its extensions are added. A header size counts even when
    // noeofsize is set.
    sizeknown = uint8_t(((!r.noeofsize && (r.eoftyp != 0 || r.istext)) || r.hdrsize) ? 1 : 0);
    bymarker = uint8_t(sizeknown && r.eoftyp != 0);
  }
  return devscan_extadd(ctx, key, type, flag, sizeknown, bymarker);
}

int32_t ofstyps_addextC_ex(devscan_info* ctx, int32_t type, const char16_t* ext, uint8_t flag,
                           int32_t count) {
  if (!ext || count <= 0) return -1;
  // The key takes at most four characters, so "jpeg2" is entered under the same key as "jpeg".
  return ofstyps_adddwext(ctx, type, devscan_extkey(ext, std::min(count, 4)), flag);
}

int32_t ofstyps_addextC(devscan_info* ctx, int32_t type, const char16_t* ext) {
  if (!ext) return -1;
  return ofstyps_addextC_ex(ctx, type, ext, 0, int32_t(std::u16string_view(ext).size()));
}

void ofstyps_addextCarr(devscan_info* ctx, int32_t type, std::u16string_view list, uint8_t flag) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] <= 0x20) i++;
    if (i >= list.size()) break;
    size_t end = i;
    while (end < list.size() && !isseparator(list[end])) end++;
    // Nothing between two separators adds nothing: "jpg,, png" gives "jpg" and "png". The piece is
    // not terminated inside the list, hence the explicit length.
    if (end > i) ofstyps_addextC_ex(ctx, type, list.data() + i, flag, int32_t(end - i));
    i = end + 1;
  }
}

std::u16string rawscan_firstext(std::u16string_view list) {
  size_t i = 0;
  while (i < list.size() && list[i] <= 0x20) i++;
  size_t end = i;
  while (end < list.size() && !isseparator(list[end]) && end - i < size_t(kRawDefExtMax)) end++;
  return std::u16string(list.substr(i, end - i));
}

// With a null buf the result is just 1 or 0 for whether there is any text. Otherwise it is the
// number of characters written, without the terminator.
int rawscan_getextlisttext(const ofstyp& rec, char16_t* buf, int size) {
  std::u16string_view chosen;
  if (!rec.extlist.empty() && !equalfold(rec.extlist, rec.title))
    chosen = rec.extlist;
  else if (!rec.defext.empty() && !equalfold(rec.defext, rec.title))
    chosen = rec.defext;
  bool plus = false;
  const size_t tl = rec.title.size();
  // A list that repeats the title shows only what it adds: title "jpg" with list "jpg,jpeg" gives
  // "+jpeg". If something other than a comma follows the title, as in title "tif" with list
  // "tiff,dng", the list is left out. This comparison is case-sensitive.
  if (tl && chosen.size() > tl && chosen.substr(0, tl) == rec.title) {
    if (chosen[tl] == u',') {
      chosen = chosen.substr(tl + 1);
      plus = true;
    } else {
      chosen = {};
    }
  }
  const std::u16string_view second = rec.extlist2;
  if (!buf) return !chosen.empty() || plus || !second.empty() ? 1 : 0;
  int n = 0;
  auto put = [&](std::u16string_view piece) {
    const int room = std::max(0, size - n);
    const int k = std::min(room, int(piece.size()));
    std::copy_n(piece.data(), k, buf + n);
    n += k;
  };
  put(second);
  if (!second.empty() && (plus || !chosen.empty())) put(u",");
  if (plus) put(u"+");
  put(chosen);
  // size does not include the terminator: a text cut at size puts the zero at buf[size], so the
  // buffer needs size + 1 characters. A negative size writes nothing at all.
  if (size >= 0) buf[n] = 0;
  return n;
}

// ---- Types by title ----

int32_t ofstyp_getftypbytit_(const ftypsetts& s, std::u16string_view title) {
  for (int32_t t = kRawTypeFirst; t < s.typesnum(); t++)
    if (!s.rec(t).title.empty() && equalfold(s.rec(t).title, title)) return t;
  return -1;
}

// Returns 0, not -1, when the title is unknown and no type was made, either because create is
// false or the table is full. found tells an existing type from a new one.
int32_t ofstyp_getftypbytitex(const ftypsetts& s, std::u16string_view title, bool create,
                              bool& found) {
  found = false;
  if (const int32_t t = ofstyp_getftypbytit_(s, title); t >= 0) {
    found = true;
    return t;
  }
  if (!create || s.typesnum() >= kRawTypeEnd) return 0;
  const int32_t t = s.typesnum();
  ofstyp& r = s.rec(t);
  r = ofstyp{};
  r.title = std::u16string(title);
  // A new record starts as a group with nothing but a title. rawscan_copyftypsetts overwrites this
  // with the source's fields right after.
  r.isgroup = 1;
  (*s.recordsnum)++;
  return t;
}

int32_t ofstyp_ftypalloc(const ftypsetts& s, std::u16string_view title) {
  bool found;
  return ofstyp_getftypbytitex(s, title, true, found);
}

// ---- Display order ----

bool ofstyps_isftypdisabled(const ftypsetts& s, int32_t type) {
  if (!validuser(s, type)) return true;
  if (!s.rec(type).isgroup) return s.rec(type).disabled != 0;
  const auto it = std::find(s.sorted.begin(), s.sorted.end(), type);
  if (it == s.sorted.end()) return true;
  for (auto m = it + 1; m != s.sorted.end(); ++m) {
    if (!validuser(s, *m) || s.rec(*m).isgroup) break;
    if (!s.rec(*m).disabled) return false;
  }
  return true;
}

// Returns the index in the display order, or -1. A type of 0, or the group itself, places just the
// group. A type already listed stays where it is, even under another group.
int32_t ofstyp_addsorted(ftypsetts& s, int32_t group, int32_t type) {
  std::vector<int32_t>& v = s.sorted;
  const int32_t g = group < 0 ? kRawGroupOther : group;
  auto indexof = [&](int32_t t) {
    const auto it = std::find(v.begin(), v.end(), t);
    return it == v.end() ? -1 : int32_t(it - v.begin());
  };
  if (type != 0 && type != g)
    if (const int32_t i = indexof(type); i >= 0) return i;
  // One call can insert both the group and the type, so room for two is required up front.
  if (int32_t(v.size()) + 2 > kRawSortedMax || !validuser(s, g)) return -1;
  const bool tail = g == kRawGroupRemoved || g == kRawGroupSpec;
  int32_t gi = indexof(g);
  if (gi < 0) {
    // The removed and special groups go to the very end and stay outside sortedgroupsend. Other
    // new groups are inserted at that border, which keeps them in front of the tail groups.
    gi = tail ? int32_t(v.size()) : std::clamp(s.sortedgroupsend, 0, int32_t(v.size()));
    v.insert(v.begin() + gi, g);
    if (!tail) s.sortedgroupsend++;
  }
  if (type == 0 || type == g) return gi;
  if (!validuser(s, type)) return -1;
  const ofstyp& nr = s.rec(type);
  // Members are kept by title: adding "MKV" to a group holding "avi" and "mov" puts it before
  // "mov", at gi + 2. Equal titles go after the existing one, and a type that is itself a group
  // goes behind all members.
  int32_t at = gi + 1;
  while (at < int32_t(v.size())) {
    const int32_t e = v[size_t(at)];
    if (validuser(s, e) && s.rec(e).isgroup) break;
    if (!nr.isgroup && validuser(s, e) && beforefold(nr.title, s.rec(e).title)) break;
    at++;
  }
  v.insert(v.begin() + at, type);
  if (!tail) s.sortedgroupsend++;
  return at;
}

void ofstyp_addsorted_rest(ftypsetts& s) {
  for (int32_t t = kRawTypeFirst; t < s.typesnum(); t++) {
    ofstyp& r = s.rec(t);
    if (r.isgroup) {
      r.disabled = 1;
    } else if ((!r.eoftype || !r.defext.empty()) && !r.auxmark) {
      // Types already in the order are not moved, because ofstyp_addsorted returns their present
      // index.
      ofstyp_addsorted(s, kRawGroupRemoved, t);
    }
  }
}

// ---- User settings ----

void ofstyp_remove_ftypsignatures(ftypsetts& s, int32_t type) {
  std::erase_if(s.custsigns, [&](const custsign& c) { return c.type == type; });
}

// Records and the type count stay, so the numbers of user types do not shift. An emptied title is
// what takes a type out of title searches and copies.
void rawscan_clearcustsetts(ftypsetts& s) {
  s.custsigns.clear();
  for (int32_t t = kRawUserFirst; t < s.typesnum(); t++) {
    s.rec(t).title.clear();
    s.rec(t).extlist.clear();
  }
}

// True when n enables something o did not cover: a new or formerly disabled type, a size
// calculation that was off, or changed user signatures. Dropping or disabling types gives false.
bool rawscan_ifnewftyps(const ftypsetts& o, const ftypsetts& n) {
  for (int32_t t = kRawTypeFirst; t < n.typesnum(); t++) {
    const ofstyp& r = n.rec(t);
    if (r.title.empty() || r.disabled) continue;
    int32_t ot = t;
    if (t >= kRawUserFirst) {
      // User types are matched by title because the same type can have different numbers in the
      // two tables. Built-in types keep their number.
      ot = ofstyp_getftypbytit_(o, r.title);
      if (ot < 0) return true;
    } else if (!validuser(o, t)) {
      return true;
    }
    const ofstyp& old = o.rec(ot);
    if (old.disabled) return true;
    if (!r.nofscalc && old.nofscalc) return true;
    if (t >= kRawUserFirst && n.sigchanged[size_t(t - kRawTypeFirst)]) return true;
  }
  return false;
}

// The steps depend on their order: step 2 builds the map from source to target numbers (0 means
// not copied), steps 3 to 5 translate through it, and step 6 comes last because removing types
// renumbers the target and would make the map wrong.
void rawscan_copyftypsetts(ftypsetts& T, ftypsetts& S, bool move, bool replace, bool counts) {
  // 1. The target starts with every type disabled.
  if (replace) T.custsigns.clear();
  // Copied records take over the source's own flag in step 2, so what stays disabled is the target
  // types with no counterpart in the source.
  for (int32_t t = kRawTypeFirst; t < T.typesnum(); t++) T.rec(t).disabled = 1;
  // 2. Source types to target types.
  std::vector<int32_t> map(size_t(kRawTypeEnd), 0);
  for (int32_t s = kRawTypeFirst; s < S.typesnum(); s++) {
    ofstyp& sr = S.rec(s);
    if (sr.title.empty()) continue;
    // An empty found list falls back to the count carried from an earlier copy, so the number
    // survives being passed on through a copy without a list.
    const int32_t count = sr.fidsnum() ? sr.fidsnum() : sr.copiedcount;
    if (s < kRawUserFirst) {
      // Built-in types are copied even when moving, so the source keeps their texts.
      copyfields(T.rec(s), sr, false);
      if (counts) T.rec(s).copiedcount = count;
      *T.recordsnum = std::max(T.typesnum(), s + 1);
      map[size_t(s)] = s;
      continue;
    }
    // When replacing, a user type is taken if it is in the display order or is an end marker that
    // a taken type links to. Just the lower-numbered types are searched, so a marker must come
    // after a type that uses it.
    bool take = !replace ||
                std::find(S.sorted.begin(), S.sorted.end(), s) != S.sorted.end();
    if (!take && sr.eoftype)
      for (int32_t k = kRawTypeFirst; k < s && !take; k++)
        take = map[size_t(k)] && S.rec(k).eoftyp == s;
    if (!take) {
      if (replace && move) {
        sr.title.clear();
        sr.extlist.clear();
      }
      continue;
    }
    bool found;
    const int32_t t = ofstyp_getftypbytitex(T, sr.title, true, found);
    if (t <= 0) continue;
    // Step 5 adds the source's signatures for this type. Without this the target's old ones would
    // remain beside them.
    if (found && t >= kRawUserFirst) ofstyp_remove_ftypsignatures(T, t);
    copyfields(T.rec(t), sr, move);
    if (counts) T.rec(t).copiedcount = count;
    map[size_t(s)] = t;
  }
  // 3. End-marker links in the target's numbers (only the copied records hold source numbers).
  for (int32_t s = kRawTypeFirst; s < S.typesnum(); s++) {
    const int32_t t = map[size_t(s)];
    if (!t) continue;
    int32_t& e = T.rec(t).eoftyp;
    // A link to a type that was not taken becomes 0, that is, no end marker.
    if (e > 0 && e < kRawTypeEnd) e = map[size_t(e)];
  }
  // 4. The display order, through the map.
  std::vector<uint8_t> used(size_t(kRawTypeEnd), 0);
  T.sorted.clear();
  T.sortedgroupsend = 0;
  for (size_t i = 0; i < S.sorted.size(); i++) {
    const int32_t s = S.sorted[i];
    const int32_t t = s > 0 && s < kRawTypeEnd ? map[size_t(s)] : 0;
    if (!t) continue;
    T.sorted.push_back(t);
    // Counted again from the entries that were kept: with a source border of 5 and two unmapped
    // entries before it, the target's border is 3.
    if (int32_t(i) < S.sortedgroupsend) T.sortedgroupsend++;
    used[size_t(t)] = 1;
    // An end-marker type need not be in the order itself, so it is marked through the type that
    // links to it. Otherwise step 6 would remove it and clear the link.
    if (const int32_t e = T.rec(t).eoftyp; e > 0 && e < kRawTypeEnd) used[size_t(e)] = 1;
  }
  // 5. The user signatures.
  for (custsign& c : S.custsigns) {
    if (int32_t(T.custsigns.size()) >= kRawCustSignsMax) break;
    const int32_t t = c.type < kRawTypeEnd ? map[c.type] : 0;
    if (!t) continue;
    custsign d = move ? std::move(c) : c;
    d.type = uint16_t(t);
    T.custsigns.push_back(std::move(d));
  }
  if (move) S.custsigns.clear();
  // 6. The target's user types that nothing uses.
  for (int32_t t = kRawUserFirst; t < T.typesnum();) {
    if (used[size_t(t)]) {
      t++;
      continue;
    }
    if (replace) {
      // t is not advanced, since the following type has just moved into this number.
      removetype(T, t, used);
      continue;
    }
    // Without replacing, unused types are kept and listed under the removed group. A negative
    // index means the order cannot take more, so the loop ends.
    const ofstyp& r = T.rec(t);
    if (!r.auxmark && (!r.eoftype || !r.defext.empty()) &&
        ofstyp_addsorted(T, kRawGroupRemoved, t) < 0)
      break;
    t++;
  }
}

// ---- Found files ----

void devscan_clearofstyps(ofstyp* types, int32_t* typesnum) {
  if (!types) return;
  // Resets the whole table, not just the types in use.
  for (int32_t i = 0; i < kRawTypes; i++) types[i] = ofstyp{};
  if (typesnum) *typesnum = 0;
}

// The list must be sorted by position. Returns the first entry at or after position, or high when
// there is none: for 512, 1024, 4096, position 1000 gives 1 and 5000 gives 3.
int32_t ofstyp_getinsindx(const ofstyp& rec, int32_t low, int32_t high, int64_t position) {
  low = std::clamp(low, 0, rec.fidsnum());
  high = std::clamp(high, low, rec.fidsnum());
  const auto b = rec.fids.begin();
  return int32_t(std::lower_bound(b + low, b + high, position,
                                  [](const rawfoundfile& e, int64_t p) { return e.position < p; }) -
                 b);
}

// End-marker lists are sorted by position and then by size code, since one position may hold
// several markers with different codes.
int32_t ofstypeof_getinsindx(const ofstyp& rec, int32_t low, int32_t high, uint32_t fid,
                             int64_t position) {
  low = std::clamp(low, 0, rec.fidsnum());
  high = std::clamp(high, low, rec.fidsnum());
  const auto b = rec.fids.begin();
  return int32_t(std::lower_bound(b + low, b + high, rawfoundfile{position, fid},
                                  [](const rawfoundfile& e, const rawfoundfile& k) {
                                    return e.position != k.position ? e.position < k.position
                                                                    : e.third < k.third;
                                  }) -
                 b);
}

// Inserts without looking for duplicates or checking the order, so index must come from the
// matching search function, as in ofstyp_add.
void _ofstyp_add_atindx(devscan_info* ctx, ofstyp& rec, int32_t index, uint32_t fid,
                        int64_t position) {
  index = std::clamp(index, 0, rec.fidsnum());
  rawinfo* ri = devscan_raw(ctx);
  // A list that cannot grow drops the entry and counts it; the scan goes on.
  try {
    // Capacity grows to the next multiple of the step: with a step of 100, a full list of 250
    // would get room for 300.
    if (rec.fids.size() == rec.fids.capacity())
      rec.fids.reserve(rec.fids.size() / kRawFidsStep * kRawFidsStep + kRawFidsStep);
    rec.fids.insert(rec.fids.begin() + index, rawfoundfile{position, fid});
  } catch (const std::bad_alloc&) {
    if (ri) ri->dropped++;
    return;
  }
  rec.changed = 1;
  // ofstyps_recalcfsizes adds these two counters and does its work again only when the sum has
  // grown, so each successful insert has to raise one of them.
  if ((rec.eoftype && rec.defext.empty()) || rec.auxmark) {
    if (ri) ri->eofsfound++;
  } else if (ctx) {
    ctx->fidsfound++;
  }
}

// A start type holds one entry per position, and the first one stays: a later size code for the
// same position is ignored. The index returned is where the entry belongs, but if memory ran out
// nothing was inserted there.
int32_t ofstyp_add(devscan_info* ctx, ofstyp& rec, uint32_t fid, int64_t position) {
  const int32_t n = rec.fidsnum();
  int32_t i;
  if (rec.eoftype) {
    i = ofstypeof_getinsindx(rec, 0, n, fid, position);
    if (i < n && rec.fids[size_t(i)].position == position && rec.fids[size_t(i)].third == fid)
      return i;
  } else {
    i = ofstyp_getinsindx(rec, 0, n, position);
    if (i < n && rec.fids[size_t(i)].position == position) return i;
  }
  _ofstyp_add_atindx(ctx, rec, i, fid, position);
  return i;
}

// The result is a view into the record's own text and lasts only as long as that text is
// unchanged. A title that starts with another character, such as a blank, gives an empty view.
std::u16string_view ofstyp_fileext(const ofstyp& r) {
  if (!r.defext.empty()) return r.defext;
  // The title serves up to its first character that no extension holds ("mp3-B" gives "mp3").
  size_t n = 0;
  while (n < r.title.size() && n < size_t(kRawDefExtMax) &&
         ((r.title[n] >= u'0' && r.title[n] <= u'9') || (r.title[n] >= u'a' && r.title[n] <= u'z') ||
          (r.title[n] >= u'A' && r.title[n] <= u'Z')))
    n++;
  return std::u16string_view(r.title).substr(0, n);
}

std::u16string_view ofstyp_deffileext(devscan_info* ctx, int64_t position) {
  rawinfo* ri = devscan_raw(ctx);
  if (!ri) return {};
  // End-marker types too: a ZIP end record found without its archive's start records the
  // archive there.
  for (int32_t t = kRawTypeFirst; t < ri->typesnum && t < kRawTypeEnd; t++) {
    const ofstyp& r = ri->rec(t);
    if (r.isgroup || r.auxmark || t == kRawTypeZero) continue;
    const std::u16string_view ext = ofstyp_fileext(r);
    if (ext.empty()) continue;
    for (int32_t i = ofstyp_getinsindx(r, 0, r.fidsnum(), position);
         i < r.fidsnum() && r.fids[size_t(i)].position == position; i++) {
      // A marker with code 0 does not name the file, but another marker at the same position still
      // can, so the search goes on.
      if (r.eoftype && r.fids[size_t(i)].third == 0) continue;
      return ext;
    }
  }
  return {};
}

int32_t ofstyp_at(devscan_info* ctx, int32_t extindex, int64_t position) {
  rawinfo* ri = devscan_raw(ctx);
  if (!ri || !ctx) return -1;
  const std::vector<devscan_extentry>& t = ctx->exttable;
  // The chain only moves forwards, so it ends.
  for (int32_t i = extindex; i >= 0 && i < int32_t(t.size());) {
    const int32_t type = t[size_t(i)].type;
    if (type <= 0 || !rawtype_valid(type)) return -1;
    const ofstyp& r = ri->rec(type);
    // Found positions are compared with the signature offset added: with signofs 4, a position of
    // 512 is looked up as 516.
    const int64_t at = position + r.signofs;
    const int32_t k = ofstyp_getinsindx(r, 0, r.fidsnum(), at);
    if (k < r.fidsnum() && r.fids[size_t(k)].position == at) return type;
    const int32_t next = t[size_t(i)].next;
    if (next <= i) break;
    i = next;
  }
  return -1;
}

const char* rawscan_isloadsection(const char* line) {
  static const char kSection[] = "[rawscan]";
  // Compares just the beginning, so text after the closing bracket is accepted. The result points
  // to the constant name, not into line.
  return line && std::strncmp(line, kSection, sizeof kSection - 1) == 0 ? kSection : nullptr;
}

}  // namespace vorn
