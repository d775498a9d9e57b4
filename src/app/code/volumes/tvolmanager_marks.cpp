// Marks for recovery, inherited content flags, the record of tree changes, and the
// enumeration of a directory's items.
#include <algorithm>
#include <vector>

#include "volumes/tvolmanager.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

// Content counted as removed below a removed directory: normal becomes removed, found becomes
// found removed.
uint32_t asremoved(uint32_t bits) {
  // Bits other than the four content flags named here are dropped. kDirHasNormal with
  // kDirHasFoundRemoved gives kDirHasRemoved with kDirHasFoundRemoved.
  uint32_t out = bits & (kDirHasRemoved | kDirHasFoundRemoved);
  if (bits & kDirHasNormal) out |= kDirHasRemoved;
  if (bits & kDirHasFound) out |= kDirHasFoundRemoved;
  return out;
}

int32_t subdirat(const std::vector<int32_t>& s, size_t i) {
  return int32_t(uint32_t(s[i]) & kSubdirMask);
}

}  // namespace

// ---- Mark queries ----

bool tvolmanager::IsDirMarkable(int32_t dir) {
  treelock lock(this);
  return validdir(dir) && !(dparams[size_t(dir)].status & kDirVirtual);
}

// A mark counts for what lies below it, so a directory's own bits don't settle its state. The
// climb overwrites state on the way, and the highest level that decides wins: under a partly
// marked root, a directory without bits in a marked parent ends as kMarkFull, while a marked one
// whose parent has neither bit ends as kMarkNone.
int32_t tvolmanager::GetDirMarked(int32_t dir) {
  treelock lock(this);
  if (!IsDirMarkable(dir))
    return (dir == kDirOtherResults || dir == kDirAllFound || dir == kDirRawFolder)
               ? kMarkReserved
               : kMarkNotMarkable;
  const uint32_t root = dparams[kDirRoot].status;
  if (root & kDirMarked) return kMarkFull;
  if (!(root & kDirPartMarked)) return kMarkNone;
  int32_t state = kMarkNone;
  int32_t d = dir;
  for (int32_t n = walkbound(); n > 0; n--) {
    const uint32_t st = dparams[size_t(d)].status;
    if (st & kDirMarked)
      state = kMarkFull;
    else if (d == dir && (st & kDirPartMarked))
      state = kMarkPartly;
    else if (d != dir && !(st & kDirPartMarked))
      state = kMarkNone;  // a stale mark below
    if (d == kDirRoot || (st & kDirVirtual)) break;
    int32_t p = dirs[size_t(d)].parent;
    if (!validdir(p) || p == d) break;
    d = p;
  }
  return state;
}

bool tvolmanager::SysIsFileMarkable(int32_t dir, int32_t entry) {
  if (!IsDirMarkable(dir)) return false;
  tfilelist* f = filesof(dir);
  return f && entry >= 0 && entry < int32_t(f->items.size()) &&
         !(f->items[size_t(entry)].flags & kEntNotMarkable);
}

bool tvolmanager::SysIsFileRecoverable(int32_t dir, int32_t entry) {
  tfilelist* f = filesof(dir);
  return f && entry >= 0 && entry < int32_t(f->items.size());
}

bool tvolmanager::FIdIsMarkable(FId id) {
  treelock lock(this);
  return id.isdir() ? IsDirMarkable(id.dir) : SysIsFileMarkable(id.dir, id.entry);
}

bool tvolmanager::FIdIsRecoverable(FId id) {
  treelock lock(this);
  return id.isdir() ? validdir(id.dir) : SysIsFileRecoverable(id.dir, id.entry);
}

int32_t tvolmanager::SysGetFileMarked(int32_t dir, int32_t entry) {
  if (!SysIsFileMarkable(dir, entry)) return kMarkNotMarkable;
  // The entry's own bit is read just in a partly marked directory. In one wholly marked or
  // unmarked it may be out of date, so the directory's state counts instead.
  int32_t state = GetDirMarked(dir);
  if (state == kMarkPartly)
    return (filesof(dir)->items[size_t(entry)].flags & kEntMarked) ? kMarkFull : kMarkNone;
  return state;
}

int32_t tvolmanager::GetFileMarkedByFId(FId id) {
  treelock lock(this);
  return id.isdir() ? GetDirMarked(id.dir) : SysGetFileMarked(id.dir, id.entry);
}

// ---- Marking ----

void tvolmanager::takemark(int32_t dir, bool mark) {
  uint32_t& st = dparams[size_t(dir)].status;
  if (mark)
    st = (st & ~kDirPartMarked) | kDirMarked;
  else
    st &= ~(kDirMarked | kDirPartMarked);
}

// Writes the state into the direct children, apart from the one on the path of the change, and
// tells whether there were any. CheckToRoot uses it to keep the old state of the siblings when
// their directory stops being uniform.
bool tvolmanager::CheckSubDirs(int32_t dir, int32_t skipdir, int32_t skipentry, bool mark) {
  bool met = false;
  if (auto* s = subdirsof(dir))
    for (size_t i = 0; i < s->size(); i++) {
      int32_t sd = subdirat(*s, i);
      if (sd == skipdir || !IsDirMarkable(sd)) continue;
      if (mark)
        dparams[size_t(sd)].status |= kDirMarked;
      else
        dparams[size_t(sd)].status &= ~(kDirMarked | kDirPartMarked);
      met = true;
    }
  if (auto* f = filesof(dir))
    for (size_t i = 0; i < f->items.size(); i++) {
      tfileentry& e = f->items[i];
      if (int32_t(i) == skipentry || (e.flags & kEntNotMarkable)) continue;
      if (mark)
        e.flags |= kEntMarked;
      else
        e.flags &= ~kEntMarked;
      met = true;
    }
  return met;
}

// A child that is only partly marked disagrees with either state, children that can't be marked
// don't count, and a directory without children agrees.
bool tvolmanager::childrenagree(int32_t dir, bool mark) {
  if (auto* s = subdirsof(dir))
    for (size_t i = 0; i < s->size(); i++) {
      int32_t sd = subdirat(*s, i);
      if (!IsDirMarkable(sd)) continue;
      const uint32_t st = dparams[size_t(sd)].status;
      if (mark ? !(st & kDirMarked) : (st & (kDirMarked | kDirPartMarked)) != 0) return false;
    }
  if (auto* f = filesof(dir))
    for (const tfileentry& e : f->items) {
      if (e.flags & kEntNotMarkable) continue;
      if (bool(e.flags & kEntMarked) != mark) return false;
    }
  return true;
}

// Adjusts the directories above a changed item, whose own mark must already be set. Take a root
// with A and B, and files x and y in A. Marking x makes A and the root partly marked and returns
// 3. Marking y makes A fully marked; the root is partly marked already and B still differs, so the
// walk stops and returns 2 with A as top.
int32_t tvolmanager::CheckToRoot(int32_t dir, int32_t entry, bool mark, int32_t& top) {
  int32_t count = 1;
  int32_t d, skipdir = -1, skipentry = -1;
  if (entry >= 0) {
    d = dir;
    skipentry = entry;
  } else {
    d = parentof(dir);
    skipdir = dir;
  }
  top = dir;
  bool partial = false;
  for (int32_t n = walkbound(); validdir(d) && n > 0; n--) {
    const uint32_t st = dparams[size_t(d)].status;
    // With the changed item as the only child, d simply follows it. Once a level is partly marked
    // this no longer holds for the levels above.
    if (nsubdirs(d) + nfiles(d) < 2 && !partial) {
      takemark(d, mark);
    } else if (!(st & kDirPartMarked)) {
      // Wholly in the old state: the other children keep it, so d becomes partly marked.
      bool met = CheckSubDirs(d, skipdir, skipentry, !mark);
      if (met || partial) {
        // Below a partly marked directory each child's own bits count, which is why the siblings
        // got the old state written out before this.
        dparams[size_t(d)].status = (st & ~kDirMarked) | kDirPartMarked;
        partial = true;
      } else {
        takemark(d, mark);
      }
    } else if (!partial && childrenagree(d, mark)) {
      takemark(d, mark);
    } else {
      break;
    }
    top = d;
    count++;
    if (d == kDirRoot) break;
    skipdir = d;
    skipentry = -1;
    d = parentof(d);
  }
  return count;
}

void tvolmanager::SysCheckDir(int32_t dir, int32_t entry, int32_t mode) {
  bool mark;
  if (entry < 0) {
    if (!IsDirMarkable(dir)) return;
    const int32_t state = GetDirMarked(dir);
    // Toggling a partly marked directory clears it; only one without marks gets set. If the state
    // is already the wanted one, nothing is reported as changed.
    if ((mode == kMarkSet && state != kMarkFull) || (mode == kMarkToggle && state == kMarkNone)) {
      dparams[size_t(dir)].status = (dparams[size_t(dir)].status & ~kDirPartMarked) | kDirMarked;
      mark = true;
    } else if (mode != kMarkSet && state != kMarkNone) {
      dparams[size_t(dir)].status &= ~(kDirMarked | kDirPartMarked);
      mark = false;
    } else {
      return;
    }
    // Everything below takes the directory's state, so that no stale mark there is read again
    // when one of its items is marked later.
    walksubtree(dir, [&](int32_t d, std::vector<int32_t>& next) {
      if (d != dir && IsDirMarkable(d)) takemark(d, mark);
      if (tfilelist* f = filesof(d))
        for (tfileentry& e : f->items)
          if (!(e.flags & kEntNotMarkable)) e.flags = mark ? e.flags | kEntMarked : e.flags & ~kEntMarked;
      if (auto* s = subdirsof(d))
        for (size_t i = 0; i < s->size(); i++) next.push_back(subdirat(*s, i));
    });
  } else {
    if (!SysIsFileMarkable(dir, entry)) return;
    const int32_t state = SysGetFileMarked(dir, entry);
    uint32_t& flags = filesof(dir)->items[size_t(entry)].flags;
    // state takes the directories above into account, so an entry in a fully marked directory
    // counts as marked whatever its bit says. Clearing it leaves the siblings to CheckToRoot,
    // which writes their marks out.
    if (state != kMarkFull && mode != kMarkClear) {
      flags |= kEntMarked;
      mark = true;
    } else if (state == kMarkFull && mode != kMarkSet) {
      flags &= ~kEntMarked;
      mark = false;
    } else {
      return;
    }
  }
  int32_t top;
  int32_t levels = CheckToRoot(dir, entry, mark, top);
  SysSetDirsChanged(top, levels, true, false);
}

void tvolmanager::MarkFileByFId(FId id, int32_t mode) {
  treelock lock(this);
  SysCheckDir(id.dir, id.isdir() ? -1 : id.entry, mode);
}

void tvolmanager::MarkAllRoots(int32_t mode) {
  treelock lock(this);
  if (dirs.empty()) return;
  // Clearing goes through the root at once. Setting goes root by root instead, and directories
  // numbered below kDirFsRoot are passed over.
  if (mode == kMarkClear || (mode == kMarkToggle && GetDirMarked(kDirRoot) != kMarkNone)) {
    SysCheckDir(kDirRoot, -1, mode);
    return;
  }
  if (auto* s = subdirsof(kDirRoot)) {
    const std::vector<int32_t> roots = *s;
    for (size_t i = 0; i < roots.size(); i++) {
      int32_t sd = subdirat(roots, i);
      if (sd >= kDirFsRoot && IsDirMarkable(sd)) SysCheckDir(sd, -1, kMarkSet);
    }
  }
}

// ---- Marked content ----

template <class Visit>
void tvolmanager::walksubtree(int32_t dir, Visit visit) {
  // visit decides where the walk goes by pushing numbers onto the stack. seen keeps loops and
  // repeated entries from being visited twice; its size is fixed at the start, so visit must not
  // create directories.
  std::vector<int32_t> stack{dir};
  std::vector<uint8_t> seen(dirs.size(), 0);
  while (!stack.empty()) {
    int32_t d = stack.back();
    stack.pop_back();
    if (!validdir(d) || seen[size_t(d)]) continue;
    seen[size_t(d)] = 1;
    visit(d, stack);
  }
}

uint32_t tvolmanager::sysGetMarkedInhXFlags(int32_t dir) {
  // The union over the marks below a partly marked directory, with "all read" inverted so
  // that one missing bit anywhere shows.
  uint32_t flags = 0;
  walksubtree(dir, [&](int32_t d, std::vector<int32_t>& next) {
    if (auto* s = subdirsof(d))
      for (size_t i = 0; i < s->size(); i++) {
        int32_t sd = subdirat(*s, i);
        if (!validdir(sd) || !IsDirMarkable(sd)) continue;
        const uint32_t st = dparams[size_t(sd)].status;
        if (st & kDirMarked)
          flags |= (st & 0xF004) ^ kDirAllRead;
        else if (st & kDirPartMarked)
          next.push_back(sd);
      }
    if (auto* f = filesof(d))
      for (const tfileentry& e : f->items)
        if ((e.flags & kEntMarked) && !(e.flags & kEntNotMarkable)) flags |= entrycontent(e.flags);
  });
  return flags;
}

uint32_t tvolmanager::getMarkedInhFlags(int32_t dir) {
  treelock lock(this);
  switch (GetDirMarked(dir)) {
    case kMarkFull:
      return dparams[size_t(dir)].status & 0xF004;
    case kMarkPartly:
      // Turns the inverted bit back. If one of two marked directories lacks kDirAllRead, the union
      // has the bit set and the result has it cleared.
      return sysGetMarkedInhXFlags(dir) ^ kDirAllRead;
    default:
      return kDirAllRead;
  }
}

// Narrows the marks below dir down to the smallest item that holds them all. If A has B as its one
// marked child and B has the file x as its own, top becomes x; with two marked children in B it
// would stay at B.
bool tvolmanager::GetTopMarked(int32_t dir, FId& top, bool& hassubdirs) {
  treelock lock(this);
  hassubdirs = false;
  top = FId{dir, kFIdDir};
  const int32_t state = GetDirMarked(dir);
  if (state <= kMarkNone) return false;
  int32_t d = dir;
  for (int32_t n = walkbound(); n > 0 && dparams[size_t(d)].status & kDirPartMarked; n--) {
    int32_t onlydir = -1, onlyentry = -1, carriers = 0;
    if (auto* s = subdirsof(d))
      for (size_t i = 0; i < s->size() && carriers < 2; i++) {
        int32_t sd = subdirat(*s, i);
        if (validdir(sd) && (dparams[size_t(sd)].status & (kDirMarked | kDirPartMarked)) &&
            IsDirMarkable(sd)) {
          onlydir = sd;
          carriers++;
          hassubdirs = true;
        }
      }
    if (auto* f = filesof(d))
      for (size_t i = 0; i < f->items.size() && carriers < 2; i++) {
        const tfileentry& e = f->items[i];
        if ((e.flags & kEntMarked) && !(e.flags & kEntNotMarkable)) {
          onlyentry = int32_t(i);
          carriers++;
          if (e.flags & kEntAltName) hassubdirs = true;
        }
      }
    if (carriers != 1) break;
    if (onlyentry >= 0) {
      top = FId{d, onlyentry};
      break;
    }
    d = onlydir;
    top = FId{d, kFIdDir};
  }
  return true;
}

void tvolmanager::expandbranch(int32_t dir, bool on) {
  treelock lock(this);
  walksubtree(dir, [&](int32_t d, std::vector<int32_t>& next) {
    if (on)
      dparams[size_t(d)].status |= kDirExpanded;
    else if (d != kDirRoot)
      dparams[size_t(d)].status &= ~kDirExpanded;
    if (auto* s = subdirsof(d))
      for (size_t i = 0; i < s->size(); i++) next.push_back(subdirat(*s, i));
  });
}

// ---- Inherited content flags ----

template <class Change>
void tvolmanager::walkupchanging(int32_t dir, Change change) {
  // change must return false when it leaves the status as it was; that ends the climb. The topmost
  // changed directory and the number of levels go to SysSetDirsChanged in a single report.
  int32_t changed = 0, top = dir;
  for (int32_t d = dir, n = walkbound(); validdir(d) && n > 0; n--) {
    uint32_t& st = dparams[size_t(d)].status;
    if (!change(d, st)) break;
    changed++;
    top = d;
    if (d < kDirFsRoot || (st & kDirVirtual)) break;
    d = dirs[size_t(d)].parent;
  }
  if (changed) SysSetDirsChanged(top, changed, false, true);
}

void tvolmanager::setinheritflags(int32_t dir, uint32_t flags) {
  treelock lock(this);
  const uint32_t bits = flags & kDirContent;
  const bool clearallread = flags & kDirNotLoaded;
  walkupchanging(dir, [&](int32_t, uint32_t& st) {
    // Stopping early relies on the directories above having the bits whenever this one has them.
    // kDirNotLoaded in flags asks for kDirAllRead to be cleared on the way up.
    if ((st & bits) == bits && !(clearallread && (st & kDirAllRead))) return false;
    st |= bits;
    if (clearallread) st &= ~kDirAllRead;
    return true;
  });
}

uint32_t tvolmanager::getdirinheritflags(int32_t dir, uint32_t mask) {
  treelock lock(this);
  mask &= kDirContent;
  // Recomputes the flags from the direct children alone, relying on the flags stored there, and
  // stops once the whole mask is found. With removedcontent set, normal content in a removed
  // subdirectory counts as kDirHasRemoved.
  uint32_t bits = 0;
  if (!validdir(dir)) return 0;
  if (auto* s = subdirsof(dir))
    for (size_t i = 0; i < s->size() && (bits & mask) != mask; i++) {
      int32_t sd = subdirat(*s, i);
      if (!validdir(sd)) continue;
      uint32_t st = dparams[size_t(sd)].status;
      uint32_t b = st & kDirContent;
      bits |= (removedcontent && (st & kDirRemoved)) ? asremoved(b) : b;
    }
  if (auto* f = filesof(dir)) {
    const bool removed = removedcontent && (dparams[size_t(dir)].status & kDirRemoved);
    for (size_t i = 0; i < f->items.size() && (bits & mask) != mask; i++) {
      uint32_t c = entrycontent(f->items[i].flags);
      bits |= removed ? asremoved(c) : c;
    }
  }
  return bits & mask;
}

void tvolmanager::updateinheritflags(int32_t dir, uint32_t mask) {
  treelock lock(this);
  mask &= kDirContent;
  walkupchanging(dir, [&](int32_t d, uint32_t& st) {
    // Unlike setinheritflags this can also clear bits. The climb ends where the recomputed bits
    // equal the stored ones.
    const uint32_t now = getdirinheritflags(d, mask);
    if ((st & mask) == now) return false;
    st = (st & ~mask) | now;
    return true;
  });
}

uint32_t tvolmanager::getinheritflags(int32_t dir, uint32_t mask) {
  treelock lock(this);
  uint32_t bits = 0;
  for (int32_t d = dir, n = walkbound(); validdir(d) && n > 0 && (bits & mask) != mask; n--) {
    bits |= dparams[size_t(d)].status & mask;
    d = dirs[size_t(d)].parent;
  }
  return bits;
}

// ---- Tree changes ----

void tvolmanager::SysSetDirsChanged(int32_t dir, int32_t depth, bool marks, bool tree) {
  // While processing runs or the cache is busy, just the kinds of change are noted and the place
  // is left out.
  if (processing() || cache->busy.load() > 0) {
    if (marks) changes.marks = 1;
    if (tree) changes.tree = 1;
    changes.any = 1;
    return;
  }
  const int32_t level = dirlevel(dir);
  if (level < 0) return;
  if (marks) changes.marks = 1;
  if (tree) changes.tree = 1;
  changes.any = 1;
  if (changes.dir < 0) {
    changes.dir = dir;
    changes.level = level;
    changes.depth = depth;
    return;
  }
  // Two changes are joined under their nearest common ancestor, with a depth that reaches the
  // lower end of both. Level 3 with depth 1 and level 2 with depth 3 reach 5; a common ancestor at
  // level 1 then gets depth 4.
  const int32_t reach = std::max(changes.level + changes.depth, level + depth);
  int32_t a = changes.dir, la = changes.level, b = dir, lb = level;
  while (la > lb) a = parentof(a), la--;
  while (lb > la) b = parentof(b), lb--;
  for (int32_t n = walkbound(); a != b && n > 0 && la > 0; n--) {
    a = parentof(a);
    b = parentof(b);
    la--;
  }
  if (a != b) a = kDirRoot, la = 0;
  changes.dir = a;
  changes.level = la;
  changes.depth = reach - la;
}

void tvolmanager::SetDirsChanged(int32_t dir, int32_t depth, bool marks, bool tree, bool force) {
  treelock lock(this);
  if (force || processing() || cache->busy.load() > 0) {
    if (marks) changes.marks = 1;
    if (tree) changes.tree = 1;
    changes.any = 1;
    return;
  }
  SysSetDirsChanged(dir, depth, marks, tree);
}

void tvolmanager::GetDirsChanged(int32_t& dir, int32_t& level, bool& marks, bool& tree, bool& any) {
  dir = -1;
  level = -1;
  marks = tree = any = false;
  // The record is left untouched while processing runs, so the changes are handed out by a later
  // call. Otherwise reading it also resets it, and a second reader gets nothing.
  if (processing()) return;
  treelock lock(this);
  dir = changes.dir;
  level = changes.level;
  marks = changes.marks;
  tree = changes.tree;
  any = changes.any;
  changes.marks = changes.tree = changes.any = 0;
  changes.dir = -1;
  changes.level = -1;
  changes.depth = 0;
}

// ---- Cache keys ----

void tvolmanager::_updatedircache(int32_t dir, bool withitems) {
  struct test {
    int32_t dir;
    bool items;
  } t{dir, withitems};
  // The lambda captures nothing so that it can pass as a plain function pointer; dir and withitems
  // reach it through t. t is a local, so ForCacheItems must finish its calls before it returns.
  cache->ForCacheItems(
      [](const frec& r, int32_t, void* data) {
        auto* x = static_cast<test*>(data);
        return r.id.dir == x->dir && (x->items || r.id.isdir());
      },
      &t);
}

// ---- Enumeration ----

bool tvolmanager::enumdirfilesfirst(int32_t dir, bool withsubdirs, enumdirrec& e) {
  treelock lock(this);
  e = enumdirrec{};
  if (!validdir(dir)) return false;
  e.dir = dir;
  e.nsubdirs = withsubdirs ? nsubdirs(dir) : 0;
  e.nfiles = nfiles(dir);
  // Phase 0 is the files and phase 1 the subdirectories. If the kind that should come first is
  // empty, the other starts.
  if (enumfilesfirst)
    e.phase = e.nfiles > 0 ? 0 : 1;
  else
    e.phase = e.nsubdirs > 0 ? 1 : 0;
  return (e.phase ? e.nsubdirs : e.nfiles) > 0;
}

bool tvolmanager::enumdirfilesnext(enumdirrec& e) {
  // With files first, 2 files and 1 subdirectory, phase and pos run through 0/0, 0/1 and 1/0
  // before false. enumfilesfirst must not change in between, since it decides which phase is the
  // last.
  e.pos++;
  if (e.phase == 1 && e.pos >= e.nsubdirs) {
    if (enumfilesfirst || e.nfiles <= 0) return false;
    e.phase = 0;
    e.pos = 0;
  } else if (e.phase == 0 && e.pos >= e.nfiles) {
    if (!enumfilesfirst || e.nsubdirs <= 0) return false;
    e.phase = 1;
    e.pos = 0;
  }
  return true;
}

void tvolmanager::enumdirgetfid(const enumdirrec& e, FId& id) {
  treelock lock(this);
  id = FId{-1, kFIdDir};
  if (e.phase == 1) {
    auto* s = subdirsof(e.dir);
    // The counts in e date from the start of the enumeration and the lock was released since, so
    // the position is tested again; if it no longer fits, id keeps the directory -1.
    if (s && e.pos >= 0 && e.pos < int32_t(s->size()))
      id = FId{subdirat(*s, size_t(e.pos)), kFIdDir};
  } else {
    id = FId{e.dir, e.pos};
  }
}

}  // namespace vorn
