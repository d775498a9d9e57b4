// The directory tree store: inserting directories, links and file entries, the joined
// multi-name of file lists, and merging directories found twice.
#include <algorithm>
#include <cstring>

#include "foundation/sysfunc.h"
#include "volumes/tvolmanager.h"

namespace vorn {
namespace {

constexpr int32_t kMaxDirs = int32_t(kSubdirMask);  // numbers must fit subdirectory entries
constexpr size_t kListGrowth = 16;

// Room for one more item: by 16, and by at least a quarter, so long lists grow geometrically.
template <class V>
void growone(V& v) {
  if (v.size() < v.capacity()) return;
  // Up to a capacity of 64 the fixed step decides, above it the quarter: 16 becomes 32, 64 becomes
  // 80 and 100 becomes 125.
  v.reserve(std::max(v.capacity() + kListGrowth, v.capacity() + v.capacity() / 4));
}

// Zero stands for an unknown time. A plain minimum would let it win, so earlier(0, 500) has to
// give 500; two unknown times stay 0.
uint16_t earlier(uint16_t a, uint16_t b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(a, b);
}

}  // namespace

// ---- File lists ----

bool filelist_addmultinameW(tfilelist& list, const char16_t* name, int32_t length) {
  // Appends one name to the joined text, with a comma and a blank before all but the first. From
  // 61 units on the list counts as full, and false tells the caller that nothing was added.
  char16_t* ml = list.multiname;
  int n = WideStrLen(ml, kMultiNameMax);
  if (n >= 61) return false;
  if (n > 0) {
    ml[n++] = u',';
    ml[n++] = u' ';
  }
  int len = length < 0 ? WideStrLen(name, 64) : std::min<int32_t>(length, 64);
  if (!name) len = 0;
  bool ellipsis = false;
  if (n + len + 5 > kMultiNameMax) {
    // The name is cut so that the text ends at unit 58. With n at 40 and a name of 30 units that
    // does not fit, 18 are copied and the dots end at 61, which makes later calls return false.
    len = std::max(0, 58 - n);
    ellipsis = true;
  }
  // An empty name, or one with no room left for even one unit, still leaves a visible item.
  if (len == 0) {
    ml[n++] = u'_';
  } else {
    std::memcpy(ml + n, name, size_t(len) * 2);
    n += len;
  }
  if (ellipsis && n >= 58 && n + 3 <= kMultiNameMax) {
    std::memcpy(ml + n, u"...", 6);
    n += 3;
  }
  ml[n] = 0;
  return true;
}

// Returns whether the joined text changed. An entry without a name gives just the dots, and just
// while the text is empty, so a list of many nameless entries shows them once. A null text counts
// as nameless only when unnamed is set.
bool filelist_addmultiname(tfilelist& list, tname name, bool unnamed) {
  int len = name.text ? (name.len < 0 ? WideStrLen(name.text, 64) : name.len) : 0;
  if (len > 0) return filelist_addmultinameW(list, name.text, len);
  if (!unnamed && !name.text) return false;
  if (list.multiname[0]) return false;
  cstrW(list.multiname, u"...", kMultiNameMax);
  return true;
}

void filelist_setmultiname(tfilelist& list, const char16_t* text) {
  cstrW(list.multiname, text ? text : u"", kMultiNameMax);
}

// ---- Directories ----

int32_t tvolmanager::sysnewdir(int32_t fsid, int32_t fsparam, const dirtimepair* time,
                               uint32_t name, uint32_t status, uint32_t ref2, uint32_t ref) {
  // A directory's number is its index in dirs, dparams, lists and indexid_, so the four must stay
  // equally long. Returns -1 when the numbers run out.
  if (int32_t(dirs.size()) >= kMaxDirs) return -1;
  if (dirs.size() == dirs.capacity()) {
    // Room is made in all four vectors before the first push. This can move their contents, so a
    // caller must copy a record, not keep a reference to it, across this call.
    size_t cap = size_t(incgeom(int32_t(dirs.size())));
    dirs.reserve(cap);
    dparams.reserve(cap);
    lists.reserve(cap);
    indexid_.reserve(cap);
  }
  dirs.push_back({fsid, fsparam, name, -1});
  dparams.push_back({ref, ref2, status, time ? *time : dirtimepair{}});
  lists.emplace_back();
  indexid_.push_back(0);
  return int32_t(dirs.size()) - 1;
}

bool tvolmanager::namesequal(int32_t dir, tname name) {
  char16_t have[kTreeNameMax + 1];
  int n = getname(dirs[size_t(dir)].name, have, kTreeNameMax);
  int len = name.text ? (name.len < 0 ? WideStrLen(name.text, kTreeNameMax) : name.len) : 0;
  len = std::min(len, kTreeNameMax);
  return n == len && std::memcmp(have, name.text, size_t(n) * 2) == 0;
}

bool tvolmanager::haslongname(int32_t dir) {
  uint8_t kind = 0;
  return getname(dirs[size_t(dir)].name, nullptr, 0, &kind) > 0 && kind != kNameShortAlias;
}

void tvolmanager::mergetime(int32_t dir, const dirtimepair& t, bool latest) {
  dirtimepair& d = dparams[size_t(dir)].time;
  d.earliest = earlier(d.earliest, t.earliest);
  if (latest) d.latest = std::max(d.latest, t.latest);
}

// dir keeps its number, its parent and its key, so index entries that name it stay valid. Its
// subdirectories and files go to the duplicate, which is made without marks.
void tvolmanager::replacedir(int32_t dir, tname name, uint32_t status, uint32_t ref2, uint32_t ref,
                             const dirtimepair* time) {
  // The old content becomes a duplicate record under the old parent; the directory takes the
  // new name, flags and references.
  tdirrec old = dirs[size_t(dir)];
  tdirparams oldp = dparams[size_t(dir)];
  int32_t dup = sysnewdir(old.fsid, old.fsparam, &oldp.time, old.name,
                          (oldp.status | kDirDuplicate) & ~(kDirMarked | kDirPartMarked), oldp.ref2,
                          oldp.ref);
  if (dup < 0) return;
  lists[size_t(dup)] = std::move(lists[size_t(dir)]);
  lists[size_t(dir)] = tdirlists{};
  if (auto* s = subdirsof(dup))
    for (int32_t e : *s)
      if (validdir(int32_t(uint32_t(e) & kSubdirMask)))
        dirs[size_t(uint32_t(e) & kSubdirMask)].parent = dup;
  if (old.parent >= 0) _InsSubDir(old.parent, dup);
  // The old name handle now belongs to the duplicate, so it must not be freed here.
  dirs[size_t(dir)].name = allocname(name);
  dparams[size_t(dir)].ref = ref;
  dparams[size_t(dir)].ref2 = ref2;
  dparams[size_t(dir)].time = time ? *time : dirtimepair{};
  setstatus(dir, status & ~kDirDuplicate);
}

// Finds or creates the directory with the key fsid and fsparam. It returns an existing number, a
// new one, or -1 when none is left. parent serves to match and, for links, as part of the key: a
// new directory comes back unattached and the caller has to insert it. created is true just for a
// directory that entered the index, so a new duplicate reports false.
int32_t tvolmanager::InsDirExEx(dirindex* index, int32_t parent, bool& created, uint32_t options,
                                const dirtimepair* time, tname name, uint32_t status, uint32_t ref2,
                                uint32_t ref, int32_t fsparam, int32_t fsid) {
  treelock lock(this);
  created = false;
  if (!index) index = curindex;
  const bool link = fsid == kKindLink;
  // The equal run of the key (for links: of the key under this parent).
  std::vector<int32_t> run;
  for (int32_t pos = equalrunstart(*index, fsid, fsparam); pos < index->size(); pos++) {
    const dirindexentry* e = index->entryat(pos);
    if (e->fsid != fsid || e->fsparam != fsparam) break;
    if (!link || e->parent == parent) run.push_back(e->dir);
  }
  const bool match = !run.empty();
  const bool newremoved = status & kDirRemoved;
  int32_t chosen = -1;
  if (match && !(options & kInsNew)) {
    std::vector<int32_t> candidates;
    for (int32_t d : run) {
      // A directory fits if it has no parent yet or already has the wanted one; a negative parent
      // accepts the whole run.
      int32_t p = dirs[size_t(d)].parent;
      if (parent < 0 || p == -1 || p == parent) candidates.push_back(d);
    }
    if (name.text && (options & (kInsMatchName | kInsPreferLong))) {
      for (int32_t d : candidates) {
        // The name decides before anything else. With kInsPreferLong a short alias also hits a
        // directory that already has a long name, so the alias is dropped and the long name stays.
        bool hit = ((options & kInsMatchName) && namesequal(d, name)) ||
                   ((options & kInsPreferLong) && name.kind == kNameShortAlias && haslongname(d));
        if (!hit) continue;
        if ((options & kInsReplaceRemoved) && !newremoved)
          setstatus(d, dparams[size_t(d)].status & ~kDirRemoved);
        return d;
      }
    }
    auto firstnondup = [&](const std::vector<int32_t>& v) {
      for (int32_t d : v)
        if (!(dparams[size_t(d)].status & kDirDuplicate)) return d;
      return v.empty() ? -1 : v.front();
    };
    chosen = candidates.empty() ? firstnondup(run) : firstnondup(candidates);
    // A copy, since setinheritflags may change the status and the tests below need the old one.
    const tdirparams cp = dparams[size_t(chosen)];
    status = (status & ~kDirDuplicate) | (cp.status & kDirDuplicate);
    // Must run before the new status is stored, because setinheritflags stops at the first
    // directory that already has the bits.
    if (uint32_t missing = status & kDirContent & ~cp.status) setinheritflags(chosen, missing);

    const bool hasname = dirs[size_t(chosen)].name != 0;
    const bool agree = ((status ^ cp.status) & (kDirRemoved | kDirFound)) == 0;
    if ((options & kInsReturnAny) || (refnone(ref) && !name.text)) return chosen;
    // Two cases are updated in place: a match without a reference, if the caller allows it or the
    // match has no name, and a match with just a short name that gets a long one while both agree
    // on removed and found.
    if ((refnone(cp.ref) && ((options & kInsUpdateNoRef) || !hasname)) ||
        ((options & kInsPreferLong) && name.text && name.kind != kNameShortAlias && hasname &&
         !haslongname(chosen) && agree)) {
      // Update in place.
      setstatus(chosen, (dparams[size_t(chosen)].status & 0xF00E) | status);
      if (name.text) {
        freename(dirs[size_t(chosen)].name);
        dirs[size_t(chosen)].name = allocname(name);
      }
      if (time) mergetime(chosen, *time, true);
      if (!refnone(ref)) {
        dparams[size_t(chosen)].ref = ref;
        dparams[size_t(chosen)].ref2 = ref2;
      }
      changes.modified = 1;
      return chosen;
    }
    // A removed directory gives way to one that is not removed, but one flagged kDirFound gives
    // way just to another with that flag.
    if ((options & kInsReplaceRemoved) && (cp.status & kDirRemoved) && !newremoved &&
        (!(cp.status & kDirFound) || (status & kDirFound))) {
      replacedir(chosen, name, status, ref2, ref, time);
      changes.modified = 1;
      return chosen;
    }
    if (options & kInsReturnMatch) return chosen;
  }

  if (match && (options & kInsAltName)) {
    // The new name becomes an alternative name of the match, in the match's parent.
    int32_t m = chosen >= 0 ? chosen : run.front();
    int32_t p = dirs[size_t(m)].parent;
    if (validdir(p)) {
      uint32_t flags = 0x41FFFFFCu;
      if (status & kDirRemoved) flags |= kEntRemoved;
      if (status & kDirFound) flags |= kEntFound;
      InsDirFile(p, flags, nullptr, name, 0, m, true);
      dparams[size_t(p)].status |= kDirAltNames;
    }
    return m;
  }
  uint32_t handle = allocname(name);
  // The key is already taken, so this record is a duplicate and stays out of the index. Because
  // kDirNotLoaded is set, the next test does not add kDirAllRead to it.
  if (match)
    status |= kDirDuplicate | kDirNotLoaded;
  else
    status &= ~kDirDuplicate;
  if (!(status & kDirNotLoaded)) status |= kDirAllRead;
  int32_t d = sysnewdir(fsid, fsparam, time, handle, status, ref2, ref);
  if (d < 0) {
    freename(handle);
    return -1;
  }
  // The new link has no parent yet, so the one it is meant for is noted before indexinsert runs.
  if (link) linkparent_[d] = parent;
  if (!match) indexinsert(*index, d);
  created = !match;
  changes.modified = 1;
  return d;
}

// Works without a parent and without options. With no ref, a match is returned as it is; with one,
// a match lacking both reference and name is filled in, and otherwise a duplicate is created.
int32_t tvolmanager::InsDirIdEx(int32_t fsid, int32_t fsparam, uint32_t status, uint32_t ref2,
                                uint32_t ref) {
  bool created;
  return InsDirExEx(curindex, -1, created, 0, nullptr, tname(), status, ref2, ref, fsparam, fsid);
}

int32_t tvolmanager::InsDirId(int32_t fsid, int32_t fsparam, uint32_t status, tname name) {
  bool created;
  return InsDirExEx(curindex, -1, created, 0, nullptr, name, status, 0, kRefNone, fsparam, fsid);
}

// A directory counts as its own ancestor here, so a equal to b gives true. walkbound limits the
// climb, so that a loop among the parents can't hang it.
bool tvolmanager::isindxparent(int32_t a, int32_t b) {
  treelock lock(this);
  for (int32_t d = b, n = walkbound(); validdir(d) && n > 0; n--, d = dirs[size_t(d)].parent)
    if (d == a) return true;
  return false;
}

// Attaches a directory that has no parent; one that has a parent must be detached first. The
// position is clamped: in a list of 3, 10 appends and -5 puts the directory first.
bool tvolmanager::_InsSubDirAt(int32_t parent, int32_t dir, int32_t position) {
  treelock lock(this);
  if (!validdir(parent) || !validdir(dir) || dirs[size_t(dir)].parent != -1) return false;
  // No cycles: the directory may not become its own ancestor.
  if (isindxparent(dir, parent)) return false;
  auto& s = lists[size_t(parent)].subdirs;
  if (!s) {
    s = std::make_unique<std::vector<int32_t>>();
    s->reserve(kListGrowth);
  }
  growone(*s);
  position = std::clamp<int32_t>(position, 0, int32_t(s->size()));
  s->insert(s->begin() + position, dir);
  dirs[size_t(dir)].parent = parent;
  const tdirparams& dp = dparams[size_t(dir)];
  if (dir != kDirOtherResults && dir != kDirAllFound && (dp.status & kDirContent))
    setinheritflags(parent, dp.status & kDirContent);
  tdirparams& pp = dparams[size_t(parent)];
  if (dp.time.earliest && (!pp.time.earliest || dp.time.earliest < pp.time.earliest))
    pp.time.earliest = dp.time.earliest;
  if (refnone(pp.ref) && dp.time.latest > pp.time.latest) pp.time.latest = dp.time.latest;
  changes.modified = 1;
  return true;
}

// A link is a directory of its own with kKindLink as fsid and the target's number as fsparam.
// Under its real parent the target needs none, and an existing link under the same parent can be
// returned again.
bool tvolmanager::InsSubDirLink(int32_t dir, int32_t parent, bool namematch,
                                const dirtimepair* time, tname name, uint32_t status, uint32_t ref2,
                                uint32_t ref) {
  treelock lock(this);
  if (!validdir(dir) || !validdir(parent)) return false;
  if (dirs[size_t(dir)].parent == parent) return true;
  bool created;
  int32_t link = InsDirExEx(&linkindex, parent, created, namematch ? uint32_t(kInsMatchName) : 0u,
                            time, name, status, ref2, ref, dir, kKindLink);
  if (link < 0) return false;
  if (dirs[size_t(link)].parent == -1 && !_InsSubDir(parent, link)) return false;
  dparams[size_t(dir)].status |= kDirLinkTarget;
  return true;
}

int32_t tvolmanager::InsDirLinkEx(int32_t fsid, int32_t fsparam, int32_t parent, int32_t parent2,
                                  uint32_t status, uint32_t ref2, uint32_t ref) {
  treelock lock(this);
  bool created;
  int32_t d =
      InsDirExEx(curindex, parent, created, 0, nullptr, tname(), status, ref2, ref, fsparam, fsid);
  if (d >= 0 && validdir(parent2)) InsDirLink(d, parent2, false);
  return d;
}

// Returns the entry's position in the list, or -1. A name with text is stored anew; without one
// the given handle is used as it is.
int32_t tvolmanager::InsDirFile(int32_t dir, uint32_t flags, const dirtimepair* time, tname name,
                                uint32_t namehandle, int32_t value, bool nomulti) {
  treelock lock(this);
  if (!validdir(dir)) return -1;
  auto& f = lists[size_t(dir)].files;
  if (!f) {
    f = std::make_unique<tfilelist>();
    f->items.reserve(kListGrowth);
  }
  if (f->items.size() >= size_t(INT32_MAX)) return -1;
  growone(f->items);
  if (!nomulti && (name.text || !(flags & kEntNotMarkable))) filelist_addmultiname(*f, name, true);
  const uint32_t handle = name.text ? allocname(name) : namehandle;
  f->items.push_back({flags, value, handle});
  const int32_t entry = int32_t(f->items.size()) - 1;
  if (dirs[size_t(dir)].fsid != kKindRawFiles && !(flags & kEntAltName))
    if (uint32_t c = entrycontent(flags); !(dparams[size_t(dir)].status & c))
      setinheritflags(dir, c);
  if (time) mergetime(dir, *time, refnone(dparams[size_t(dir)].ref));
  changes.modified = 1;
  return entry;
}

// ---- Merging ----

bool tvolmanager::parentsmaymerge(int32_t target, int32_t source, bool checktimes, int32_t depth) {
  // Two parents may merge if they are the same directory, or have the same key and one of them
  // could take in the other, which asks the same question of their own parents.
  int32_t pt = dirs[size_t(target)].parent, ps = dirs[size_t(source)].parent;
  if (pt == ps) return true;
  if (!validdir(pt) || !validdir(ps)) return false;
  if (dirs[size_t(pt)].fsid != dirs[size_t(ps)].fsid ||
      dirs[size_t(pt)].fsparam != dirs[size_t(ps)].fsparam)
    return false;
  // Each level may be tried both ways; deep chains of look-alike parents are not merged.
  if (depth >= 32) return false;
  auto may = [&](int32_t t, int32_t s) {
    const uint32_t st = dparams[size_t(t)].status;
    if (st & kDirDuplicate) return false;
    if (dirs[size_t(t)].parent == -1 && t != kDirFsRoot) return false;
    if (isindxparent(s, t)) return false;
    return dirs[size_t(s)].parent == -1 || parentsmaymerge(t, s, checktimes, depth + 1);
  };
  return may(pt, ps) || may(ps, pt);
}

bool tvolmanager::dirmaymerge(int32_t target, int32_t source, bool checktimes) {
  treelock lock(this);
  if (!validdir(target) || !validdir(source) || target == source) return false;
  const tdirparams& tp = dparams[size_t(target)];
  const tdirparams& sp = dparams[size_t(source)];
  if (tp.status & kDirDuplicate) return false;
  if (dirs[size_t(target)].parent == -1 && target != kDirFsRoot) return false;
  if (target != kDirMetadata && isindxparent(kDirMetadata, target)) return false;
  if (isindxparent(source, target)) return false;
  // A source that already has a parent merges in just two cases, special and hfs. If the target
  // has a parent too, both parents must then be able to merge as well.
  if (dirs[size_t(source)].parent != -1) {
    const bool special = (sp.ref & kRefMask) == kRefSpecial;
    const bool hascontent = subdirsof(source) || filesof(source);
    const bool hfs = fsystem == 6 && !refnone(sp.ref) &&
                     (!hascontent || (target >= kDirFsRoot && validdir(kDirFsRoot) &&
                                      dirs[size_t(target)].fsid == dirs[kDirFsRoot].fsid));
    if (!special && !hfs) return false;
    if (dirs[size_t(target)].parent != -1 && !parentsmaymerge(target, source, checktimes, 0))
      return false;
  }
  if (dirs[size_t(source)].name) {
    char16_t a[kTreeNameMax + 1];
    int n = getname(dirs[size_t(source)].name, a, kTreeNameMax);
    if (!namesequal(target, tname(a, n))) return false;
  }
  // A removed target must not take in content that is not removed. The first subdirectory stands
  // for the rest.
  if ((tp.status & kDirRemoved) && target != kDirFsRoot) {
    if (sp.status & (kDirHasNormal | kDirHasFound)) return false;
    if (auto* s = subdirsof(source); s && !s->empty()) {
      int32_t first = int32_t(uint32_t(s->front()) & kSubdirMask);
      if (validdir(first) && !(dparams[size_t(first)].status & kDirRemoved)) return false;
    }
  }
  // The two time ranges must not lie apart, with 0 as an unknown end. A source ending at 200 and a
  // target starting at 250 are refused.
  if (checktimes && !(sp.status & kDirVirtual)) {
    const dirtimepair &s = sp.time, &t = tp.time;
    if (s.latest && t.earliest && s.latest < t.earliest) return false;
    if (t.latest && s.earliest && t.latest < s.earliest) return false;
  }
  return true;
}

// Call dirmaymerge first, since this method does not repeat its checks. False does not mean that
// nothing changed: a source with its own reference may have got a name and a place beside the
// target.
bool tvolmanager::mergeelements(int32_t target, int32_t source, bool) {
  treelock lock(this);
  if (!validdir(target) || !validdir(source) || target == source) return false;
  tdirparams& sp = dparams[size_t(source)];
  if (!refnone(sp.ref)) {
    tdirparams& tp = dparams[size_t(target)];
    if (refnone(tp.ref)) {
      tp.ref = sp.ref;
      tp.ref2 = sp.ref2;
      tp.time = sp.time;
    } else if (target != kDirFsRoot && (sp.ref & kRefMask) != kRefSpecial) {
      // Both have references of records: they stay two directories side by side. A source
      // known only from an index entry merges instead (the target keeps its reference).
      if (!dirs[size_t(source)].name && dirs[size_t(target)].name) {
        char16_t a[kTreeNameMax + 1];
        int n = getname(dirs[size_t(target)].name, a, kTreeNameMax);
        dirs[size_t(source)].name = allocname(tname(a, n));
      }
      if (dirs[size_t(source)].parent == -1 && validdir(dirs[size_t(target)].parent))
        _InsSubDir(dirs[size_t(target)].parent, source);
      return false;
    }
  }
  const uint32_t content = sp.status & kDirContent;
  dparams[size_t(target)].status |= content | kDirMergedInto;
  if (content) setinheritflags(target, content);
  if (auto s = std::move(lists[size_t(source)].subdirs)) {
    for (int32_t e : *s) {
      int32_t sd = int32_t(uint32_t(e) & kSubdirMask);
      if (!validdir(sd)) continue;
      dirs[size_t(sd)].parent = -1;
      _InsSubDir(target, sd);
    }
  }
  if (auto f = std::move(lists[size_t(source)].files)) {
    auto& tf = lists[size_t(target)].files;
    if (!tf) {
      tf = std::move(f);
    } else {
      tf->value += f->value;
      // An empty joined name is left out, because filelist_addmultinameW would add an underscore
      // for it.
      if (f->multiname[0]) filelist_addmultinameW(*tf, f->multiname, -1);
      // Entries of the source get new numbers behind the target's: with 10 in the target, source
      // entry 2 becomes 12.
      tf->items.insert(tf->items.end(), f->items.begin(), f->items.end());
    }
    if (sp.status & kDirAltNames) dparams[size_t(target)].status |= kDirAltNames;
  }
  setstatus(source, (sp.status & ~(kDirContent | kDirAltNames)) | kDirDuplicate);
  if (validdir(dirs[size_t(source)].parent)) detachsubdir(dirs[size_t(source)].parent, source);
  changes.modified = 1;
  return true;
}

// Moves the directories of another index into mainindex, leaving out empty duplicates. Each is
// tried against the ones with its key, first as the part merged in, then as the one that takes the
// other in; if neither works it enters the index on its own.
void tvolmanager::_MergeDirs(dirindex& index, bool checktimes) {
  treelock lock(this);
  if (&index == &mainindex) return;
  const std::vector<int32_t> incoming = index.entries();
  index.clear();
  if (curindex == &index) curindex = &mainindex;
  for (int32_t s : incoming) {
    if (!validdir(s)) continue;
    indexid_[size_t(s)] = 0;
    const uint32_t st = dparams[size_t(s)].status;
    if ((st & kDirDuplicate) && !subdirsof(s) && !filesof(s)) continue;
    std::vector<int32_t> targets;
    const tdirrec& r = dirs[size_t(s)];
    for (int32_t pos = equalrunstart(mainindex, r.fsid, r.fsparam); pos < mainindex.size();
         pos++) {
      const dirindexentry* e = mainindex.entryat(pos);
      if (e->fsid != r.fsid || e->fsparam != r.fsparam) break;
      targets.push_back(e->dir);
    }
    bool merged = false;
    for (int32_t t : targets)
      if (dirmaymerge(t, s, checktimes) && mergeelements(t, s, false)) {
        merged = true;
        break;
      }
    if (!merged) {
      for (int32_t t : targets)
        if (dirmaymerge(s, t, checktimes) && mergeelements(s, t, false)) {
          // s takes the place of t in the main index.
          setstatus(s, dparams[size_t(s)].status & ~kDirDuplicate);
          indexinsert(mainindex, s);
          merged = true;
          break;
        }
    }
    if (!merged) {
      setstatus(s, dparams[size_t(s)].status & ~kDirDuplicate);
      indexinsert(mainindex, s);
    }
  }
}

}  // namespace vorn
