// The directory tree store: keys and indexes, names and paths, lookups, removal and the
// loaded state.
#include <algorithm>
#include <cstring>

#include "foundation/dlgstr.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "volumes/tvolmanager.h"

namespace vorn {
namespace {

// Passed as string ids to _dlgtostrW by GetDirNameEx, which uses them for two of the fixed
// directories when they have no stored name.
constexpr uint16_t kStrAllFound = 2087;      // "[All Found / Virtual FS]"
constexpr uint16_t kStrOtherResults = 2180;  // "[Other Results + Full Scan]"
// Cap on the directories collected for one path. A deeper path keeps the 256 levels nearest its
// target and starts with "...".
constexpr int kPathLevels = 256;

// A negative len means zero-terminated text that has to be measured. The cap at kTreeNameMax keeps
// the result within the fixed buffer of allocname.
int textlen(const tname& n) {
  if (!n.text) return 0;
  int len = n.len < 0 ? WideStrLen(n.text, kTreeNameMax) : n.len;
  return std::min(len, kTreeNameMax);
}

}  // namespace

// ---- Lists and keys ----

int32_t tvolmanager::dircount() {
  // GetDirNameEx calls this while it already holds the lock, so treelock has to allow nesting
  // within one thread.
  treelock lock(this);
  return int32_t(dirs.size());
}

// The pointer stays owned by lists and dies when the list is reset, so fetch it again after any
// removal. Null means either an invalid directory or one without a list.
std::vector<int32_t>* tvolmanager::subdirsof(int32_t dir) {
  return validdir(dir) ? lists[size_t(dir)].subdirs.get() : nullptr;
}

tfilelist* tvolmanager::filesof(int32_t dir) {
  return validdir(dir) ? lists[size_t(dir)].files.get() : nullptr;
}

int32_t tvolmanager::nsubdirs(int32_t dir) {
  auto* s = subdirsof(dir);
  return s ? int32_t(s->size()) : 0;
}

int32_t tvolmanager::nfiles(int32_t dir) {
  auto* f = filesof(dir);
  return f ? int32_t(f->items.size()) : 0;
}

int32_t tvolmanager::parentof(int32_t dir) const {
  return validdir(dir) ? dirs[size_t(dir)].parent : -1;
}

// The parent is part of the key for links alone, with linkparent_ taking precedence over the
// record. Other kinds get 0, so moving them in the tree leaves their key unchanged. The index is
// not checked here, so dir must be valid.
dirindexentry tvolmanager::keyof(int32_t dir) const {
  const tdirrec& r = dirs[size_t(dir)];
  const uint32_t st = dparams[size_t(dir)].status;
  int32_t parent = 0;
  if (r.fsid == kKindLink) {
    auto it = linkparent_.find(dir);
    parent = it != linkparent_.end() ? it->second : r.parent;
  }
  return {r.fsid, r.fsparam, parent, uint8_t(st & kDirDuplicate ? 1 : 0),
          uint8_t(st & kDirRemoved ? 1 : 0), dir};
}

// The directory number is not compared, so several entries can have equal keys. Within one fsid
// and fsparam, non-duplicates come before duplicates, which lets GetDirIndexEx take the first
// entry of a run.
bool tvolmanager::keyless(const dirindexentry& a, const dirindexentry& b) {
  if (a.fsid != b.fsid) return a.fsid < b.fsid;
  if (a.fsparam != b.fsparam) return a.fsparam < b.fsparam;
  if (a.dup != b.dup) return a.dup < b.dup;
  if (a.removed != b.removed) return a.removed < b.removed;
  return a.parent < b.parent;
}

// indexid_ records which index holds the directory, and indexremove writes 0 for none. An id that
// matches none of the three indexes gives null.
dirindex* tvolmanager::indexof(int32_t dir) {
  if (!validdir(dir)) return nullptr;
  uint8_t id = indexid_[size_t(dir)];
  if (id == mainindex.id()) return &mainindex;
  if (id == linkindex.id()) return &linkindex;
  if (curindex && id == curindex->id()) return curindex;
  return nullptr;
}

// A binary search finds the first equal key, then the walk looks for the directory itself among
// its equals. It works only while the record still yields the key it was inserted under.
int32_t tvolmanager::indexposition(const dirindex& index, int32_t dir) {
  const dirindexentry k = keyof(dir);
  int32_t pos = index.lowerbound(0, [&](const dirindexentry& e) { return keyless(e, k); });
  for (; pos < index.size(); pos++) {
    const dirindexentry* e = index.entryat(pos);
    if (e->dir == dir) return pos;
    if (keyless(k, *e)) break;
  }
  return -1;
}

// Going in behind its equals keeps insertion order, so the directory entered first stays the one
// that lookups by key return.
void tvolmanager::indexinsert(dirindex& index, int32_t dir) {
  const dirindexentry k = keyof(dir);
  // After the entries with an equal key.
  int32_t pos = index.lowerbound(0, [&](const dirindexentry& e) { return !keyless(k, e); });
  index.insert(pos, k);
  indexid_[size_t(dir)] = index.id();
}

// Call this before changing any field that keyof reads; afterwards the search would look in the
// wrong place and the entry would stay behind.
void tvolmanager::indexremove(int32_t dir) {
  dirindex* index = indexof(dir);
  if (!index) return;
  int32_t pos = indexposition(*index, dir);
  if (pos >= 0) index->erase(pos);
  indexid_[size_t(dir)] = 0;
}

void tvolmanager::setstatus(int32_t dir, uint32_t status) {
  uint32_t& st = dparams[size_t(dir)].status;
  // Only these two status bits belong to the sort key. A change to other bits is written straight
  // to the record without moving the entry.
  const uint32_t order = kDirDuplicate | kDirRemoved;
  dirindex* index = indexof(dir);
  if (!index || ((st ^ status) & order) == 0) {
    st = status;
    return;
  }
  // The entry has to go while st still holds the old bits, because keyof reads them to find its
  // position.
  indexremove(dir);
  st = status;
  // A directory that ends up as a duplicate is not entered again, and its indexid_ stays 0.
  if (!(status & kDirDuplicate)) indexinsert(*index, dir);
}

// Compares only the first two key fields. With keys (1,5), (2,3), (2,3), (2,8), a search for (2,3)
// gives 1 and one for (2,5) gives 3, so callers must still check the entry they land on.
int32_t tvolmanager::equalrunstart(const dirindex& index, int32_t fsid, int32_t fsparam) {
  return index.lowerbound(0, [&](const dirindexentry& e) {
    return e.fsid != fsid ? e.fsid < fsid : e.fsparam < fsparam;
  });
}

int32_t tvolmanager::dirlevel(int32_t dir) {
  treelock lock(this);
  int32_t level = 0;
  // The root is level 0 and its children level 1. A detached directory ends at parent -1 and gives
  // -1; walkbound ends the climb if parents form a loop.
  for (int32_t d = dir, n = walkbound(); n > 0; n--, level++) {
    if (d == kDirRoot) return level;
    if (!validdir(d)) return -1;
    d = dirs[size_t(d)].parent;
  }
  return -1;  // a cycle of parents
}

// ---- Names ----

uint32_t tvolmanager::allocname(tname name) {
  // Handle 0 stands for nameless. An empty but non-null text still stores a two-byte record.
  if (!name.text) return 0;
  const int len = textlen(name);
  uint8_t buf[2 + 2 * kTreeNameMax];
  // Record layout: length byte, kind byte, then the UTF-16 units without a terminator, so a
  // three-character name takes 8 bytes. The single length byte requires kTreeNameMax to stay at
  // 255 or less.
  buf[0] = uint8_t(len);
  buf[1] = name.kind;
  std::memcpy(buf + 2, name.text, size_t(len) * 2);
  return names.memput(buf, uint32_t(2 + 2 * len));
}

// max leaves out the terminator, so out needs room for max + 1 units. With a null out the stored
// length is returned and nothing is copied.
int tvolmanager::getname(uint32_t handle, char16_t* out, int max, uint8_t* kind) const {
  if (kind) *kind = 0;
  const uint8_t* p = names.memget(handle);
  if (!p || names.memroom(handle) < 2) {
    if (out && max >= 0) out[0] = 0;
    return 0;
  }
  // The length byte is limited by the room the store reports: a length of 10 in a 12-byte record
  // is read as 5 characters.
  int len = std::min<int>(p[0], int((names.memroom(handle) - 2) / 2));
  if (kind) *kind = p[1];
  if (!out) return len;
  len = std::min(len, max);
  std::memcpy(out, p + 2, size_t(len) * 2);
  out[len] = 0;
  return len;
}

// Zeroing the caller's handle makes a second call do nothing instead of freeing the same record
// twice.
void tvolmanager::freename(uint32_t& handle) {
  if (!handle) return;
  names.memfree(handle);
  handle = 0;
}

void tvolmanager::SetDirName(int32_t dir, tname name) {
  treelock lock(this);
  if (!validdir(dir)) return;
  // Each handle has one owner, so the old record is freed before it is replaced. A name without
  // text leaves the directory nameless, and GetDirNameEx then makes one up.
  freename(dirs[size_t(dir)].name);
  dirs[size_t(dir)].name = allocname(name);
}

void tvolmanager::ExchDirNames(int32_t a, int32_t b, bool withtimes) {
  treelock lock(this);
  if (!validdir(a) || !validdir(b)) return;
  // Swapping the handles moves the names without new storage, and each record still has exactly
  // one owner.
  std::swap(dirs[size_t(a)].name, dirs[size_t(b)].name);
  if (withtimes) std::swap(dparams[size_t(a)].time, dparams[size_t(b)].time);
}

// Sources are tried in order: the stored name, the fixed name of a reserved directory, then a name
// made from the numbers. max excludes the terminator.
int tvolmanager::GetDirNameEx(int32_t dir, char16_t* buf, dirtimepair* time, int max) {
  treelock lock(this);
  if (buf && max >= 0) buf[0] = 0;
  if (!buf || max < 0 || !validdir(dir)) return 0;
  // A nameless link directory is named after the directory it stands for.
  if (dirs[size_t(dir)].fsid == kKindLink && !dirs[size_t(dir)].name &&
      validdir(dirs[size_t(dir)].fsparam))
    dir = dirs[size_t(dir)].fsparam;
  // Read after the link step, so a nameless link reports the times of its target, while a named
  // link reports its own.
  if (time) *time = dparams[size_t(dir)].time;
  const tdirrec& r = dirs[size_t(dir)];
  if (r.name) {
    int n = getname(r.name, buf, max);
    // Zero units at the front would make the name look empty, so they become underscores: 0, 0,
    // 'A' is shown as "__A". Zeros after the first other character stay.
    for (int i = 0; i < n && buf[i] == 0; i++) buf[i] = u'_';
    return n;
  }
  if (dir == kDirRoot) {
    int n = cstrW(buf, volname, max);
    if (volname2[0] && n < max) {
      n += cstrW(buf + n, u" - ", max - n);
      n += cstrW(buf + n, volname2, max - n);
    }
    return n;
  }
  uint8_t isw = 0;
  if (dir == kDirFsRoot) return cstrW(buf, u"$Root", max);
  if (dir == kDirAllFound) return cstrW(buf, _dlgtostrW(TextArg::id(kStrAllFound), &isw), max);
  if (dir == kDirOtherResults)
    return cstrW(buf, _dlgtostrW(TextArg::id(kStrOtherResults), &isw), max);
  FmtArgs a;
  if (dparams[size_t(dir)].status & kDirVirtual) {
    // Only the low 16 bits of fsparam are shown: fsid 3 with fsparam 65541 gives "[file3-5]".
    a.l(r.fsid).l(uint32_t(r.fsparam) & 0xFFFF);
    return FormatStrW(buf, u"[file%l-%l]", &a, max);
  }
  // The first argument is the width for the asterisk in the format. Directory 42 becomes
  // "$F00042", with one more digit once the tree reaches 100000 directories.
  a.l(dircount() >= 100000 ? 6 : 5).l(dir);
  return FormatStrW(buf, u"$F%0*ld", &a, max);
}

int tvolmanager::GetAltName(FId id, char16_t* buf, int32_t& dir, int max) {
  treelock lock(this);
  dir = -1;
  if (buf && max >= 0) buf[0] = 0;
  tfilelist* f = filesof(id.dir);
  if (id.isdir() || !f || id.entry >= int32_t(f->items.size())) return 0;
  const tfileentry& e = f->items[size_t(id.entry)];
  // The reference kind must be tested first, since only for this kind is name read as a handle
  // into the name store and value as a directory.
  if ((e.flags & kRefMask) != kRefAltName) return 0;
  dir = e.value;
  return getname(e.name, buf, max);
}

int tvolmanager::_GetDirPathW(int32_t dir, bool includeself, char16_t* buf, int max) {
  treelock lock(this);
  if (!buf || max < 0) return 0;
  buf[0] = 0;
  std::vector<int32_t> chain;
  int32_t d = includeself ? dir : parentof(dir);
  bool deep = false;
  // The climb collects the target first and leaves the root out. It also ends at a detached
  // directory, whose path then starts there.
  for (int32_t n = walkbound(); validdir(d) && d != kDirRoot && n > 0; n--) {
    if (int32_t(chain.size()) == kPathLevels) {
      deep = true;
      break;
    }
    chain.push_back(d);
    d = dirs[size_t(d)].parent;
  }
  // The root itself, an invalid directory, and the parent path of a direct child of the root all
  // come out as "/".
  if (chain.empty() && !deep) return cstrW(buf, u"/", max);
  std::u16string path = deep ? u"..." : u"";
  char16_t name[kTreeNameMax + 1];
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    GetDirNameEx(*it, name, nullptr, kTreeNameMax);
    path += u'/';
    path += name;
  }
  if (int(path.size()) > max) {
    // Cut: the last three characters that fit become "...".
    path.resize(size_t(max));
    // With max 8, "/docs/reports" is cut to "/docs/re" and ends up as "/docs...". Below 3 there is
    // no room for the dots and the path is simply cut.
    if (max >= 3) path.replace(size_t(max - 3), 3, u"...");
  }
  return cstrW(buf, path.c_str(), max);
}

int tvolmanager::GetDirPathEx(FId id, char16_t* buf, bool includeself, int max) {
  if (buf && max >= 0) buf[0] = 0;
  if (id.dir == -1) return 0;
  // For a file the last directory is always part of the path; includeself matters only for
  // directory ids.
  return _GetDirPathW(id.dir, id.isdir() ? includeself : true, buf, max);
}

// ---- Lookups ----

int32_t tvolmanager::GetDirInsIndexEx(const dirindex& index, int32_t from, int32_t parent,
                                      uint32_t flags, int32_t fsparam, int32_t fsid) {
  // Gives the position in front of entries with an equal key, whereas indexinsert goes behind
  // them. The key must be built as in keyof, with the parent used for links alone.
  treelock lock(this);
  const dirindexentry k{fsid, fsparam, fsid == kKindLink ? parent : 0,
                        uint8_t(flags & kDirDuplicate ? 1 : 0), uint8_t(flags & kDirRemoved ? 1 : 0),
                        -1};
  return index.lowerbound(from, [&](const dirindexentry& e) { return keyless(e, k); });
}

int32_t tvolmanager::GetFSDirInsIndex(int32_t fsid, int32_t fsparam) {
  return GetDirInsIndexEx(mainindex, 0, -1, 0, fsparam, fsid);
}

int32_t tvolmanager::GetDirIndexEx(const dirindex& index, int32_t fsid, int32_t fsparam) {
  treelock lock(this);
  // The run start is enough, as the order puts an entry that is neither duplicate nor removed
  // first. If the key is absent this is some other entry or null, hence the test below.
  const dirindexentry* e = index.entryat(equalrunstart(index, fsid, fsparam));
  return e && e->fsid == fsid && e->fsparam == fsparam ? e->dir : -1;
}

std::vector<int32_t> tvolmanager::GetFSDirsInRange(int32_t first, int32_t last) {
  treelock lock(this);
  std::vector<int32_t> found;
  // Both ends of the range count. As fsid is the leading key field, the matches lie side by side
  // and the first larger fsid ends the walk. Duplicates are included.
  for (int32_t pos = mainindex.lowerbound(0, [&](const dirindexentry& e) { return e.fsid < first; });
       pos < mainindex.size(); pos++) {
    const dirindexentry* e = mainindex.entryat(pos);
    if (!e || e->fsid > last) break;
    found.push_back(e->dir);
  }
  return found;
}

void tvolmanager::SetDirStatus(int32_t dir, uint32_t status) {
  treelock lock(this);
  if (validdir(dir)) setstatus(dir, status);
}

// Lists the non-duplicate directories with this key and puts the preferred one first. A negative
// preferred picks the first one whose reference matches ref; a preferred directory that is not in
// the list changes nothing.
std::vector<int32_t> tvolmanager::GetDirIndexes(const dirindex& index, int32_t fsid,
                                                int32_t fsparam, int32_t preferred, uint32_t ref) {
  treelock lock(this);
  std::vector<int32_t> found;
  for (int32_t pos = equalrunstart(index, fsid, fsparam); pos < index.size(); pos++) {
    const dirindexentry* e = index.entryat(pos);
    if (e->fsid != fsid || e->fsparam != fsparam) break;
    if (!(dparams[size_t(e->dir)].status & kDirDuplicate)) found.push_back(e->dir);
  }
  if (preferred < 0) {
    auto refers = [&](int32_t d) {
      // The directory's own reference decides if it has one. Otherwise its first subdirectory
      // stands in for it, or its first file when there are no subdirectories.
      uint32_t r = dparams[size_t(d)].ref & kRefMask;
      if (r == (ref & kRefMask)) return true;
      if (r != kRefNone) return false;
      if (auto* s = subdirsof(d); s && !s->empty()) {
        int32_t sd = int32_t(uint32_t(s->front()) & kSubdirMask);
        return validdir(sd) && (dparams[size_t(sd)].ref & kRefMask) == (ref & kRefMask);
      }
      if (auto* f = filesof(d); f && !f->items.empty())
        return (f->items.front().flags & kRefMask) == (ref & kRefMask);
      return false;
    };
    for (int32_t d : found)
      if (refers(d)) {
        preferred = d;
        break;
      }
  }
  auto it = std::find(found.begin(), found.end(), preferred);
  // Moves one element to the front and keeps the order of the rest: 7, 9, 4 with 4 preferred
  // becomes 4, 7, 9.
  if (it != found.end()) std::rotate(found.begin(), it, it + 1);
  return found;
}

// An exact fsparam wins; failing that, the first loaded non-duplicate with the same fsid is
// returned. The result can therefore have another fsparam, and a caller that needs the exact key
// should use GetDirIndexEx.
int32_t tvolmanager::GetFSDirIndexById(int32_t fsid, int32_t fsparam) {
  treelock lock(this);
  int32_t loaded = -1;
  int32_t pos = mainindex.lowerbound(0, [&](const dirindexentry& e) { return e.fsid < fsid; });
  for (; pos < mainindex.size(); pos++) {
    const dirindexentry* e = mainindex.entryat(pos);
    if (e->fsid != fsid) break;
    const int32_t d = e->dir;
    if (e->fsparam == fsparam) return d;
    const uint32_t st = dparams[size_t(d)].status;
    if (loaded < 0 && !(st & (kDirNotLoaded | kDirDuplicate))) loaded = d;
  }
  return loaded;
}

bool tvolmanager::__SetDirId(int32_t dir, int32_t fsid, int32_t fsparam) {
  treelock lock(this);
  if (!validdir(dir) || dir < kDirFsRoot || (dparams[size_t(dir)].status & kDirFixedKey))
    return false;
  // Uniqueness is checked against mainindex, whichever index holds the directory. Setting the key
  // it already has passes, because other is then dir itself.
  int32_t other = GetDirIndexEx(mainindex, fsid, fsparam);
  if (other >= 0 && other != dir) return false;
  // Keep the index pointer now: indexremove clears the id through which indexof finds it.
  dirindex* index = indexof(dir);
  if (index) indexremove(dir);
  dirs[size_t(dir)].fsid = fsid;
  dirs[size_t(dir)].fsparam = fsparam;
  if (index) indexinsert(*index, dir);
  return true;
}

// ---- Removal and reset ----

void tvolmanager::detachsubdir(int32_t parent, int32_t dir) {
  auto* s = subdirsof(parent);
  if (s) {
    // List entries can carry extra bits above kSubdirMask, so they are masked before the
    // comparison.
    auto it = std::find_if(s->begin(), s->end(),
                           [&](int32_t e) { return int32_t(uint32_t(e) & kSubdirMask) == dir; });
    if (it != s->end()) s->erase(it);
    // An empty list is freed because IsDirLoaded and DirHasChildren take a non-null list as proof
    // of content.
    if (s->empty()) lists[size_t(parent)].subdirs.reset();
  }
  dirs[size_t(dir)].parent = -1;
}

// Only unlinks: the record, its index entry and its own contents stay. The parent becomes -1 even
// if the directory was not in this parent's list.
bool tvolmanager::DelSubDir(int32_t parent, int32_t dir) {
  treelock lock(this);
  if (!validdir(parent) || !validdir(dir)) return false;
  detachsubdir(parent, dir);
  changes.modified = 1;
  return true;
}

void tvolmanager::freefilelist(int32_t dir) {
  tfilelist* f = filesof(dir);
  if (!f) return;
  // Entries of this kind own their name record, which would stay allocated once the list is gone.
  // The status bit saves a scan of directories without any, so it must be set whenever such an
  // entry is added.
  if (dparams[size_t(dir)].status & kDirAltNames)
    for (tfileentry& e : f->items)
      if ((e.flags & kRefMask) == kRefAltName) freename(e.name);
  dparams[size_t(dir)].status &= ~kDirAltNames;
  lists[size_t(dir)].files.reset();
}

void tvolmanager::DelSubItems(int32_t dir) {
  treelock lock(this);
  if (!validdir(dir)) return;
  if (auto* s = subdirsof(dir)) {
    while (!s->empty()) {
      int32_t sd = int32_t(uint32_t(s->back()) & kSubdirMask);
      // Reserved directories stay attached. The loop works from the back and stops at the first
      // one, so everything listed before it stays too.
      if (sd <= kDirFsRoot) break;
      s->pop_back();
      if (validdir(sd)) {
        dirs[size_t(sd)].parent = -1;
        dparams[size_t(sd)].status &= ~kDirExpanded;
      }
    }
    if (s->empty()) lists[size_t(dir)].subdirs.reset();
  }
  freefilelist(dir);
  changes.modified = 1;
}

bool tvolmanager::ResetDirIndx(int32_t dir) {
  treelock lock(this);
  if (!validdir(dir)) return false;
  freefilelist(dir);
  if (auto* s = subdirsof(dir)) {
    for (int32_t e : *s) {
      int32_t sd = int32_t(uint32_t(e) & kSubdirMask);
      if (!validdir(sd)) continue;
      dirs[size_t(sd)].parent = -1;
      dparams[size_t(sd)].ref = kRefNone;
      dparams[size_t(sd)].ref2 = 0;
      freename(dirs[size_t(sd)].name);
    }
    lists[size_t(dir)].subdirs.reset();
  }
  // Neither bit is part of the sort key, so the status can be written without going through
  // setstatus.
  dparams[size_t(dir)].status = (dparams[size_t(dir)].status | kDirNotLoaded) & ~kDirDamaged;
  // kDirAllRead speaks for a whole subtree, so it no longer holds for this directory or for its
  // ancestors.
  for (int32_t d = dir, n = walkbound(); validdir(d) && n > 0; n--, d = dirs[size_t(d)].parent)
    dparams[size_t(d)].status &= ~kDirAllRead;
  changes.modified = 1;
  if (dir == kDirFsRoot && validdir(kDirMetadata)) ResetDirIndx(kDirMetadata);
  _updatedircache(dir, true);
  return true;
}

// ---- Loaded state ----

bool tvolmanager::dirreadall(int32_t dir) {
  treelock lock(this);
  if (!validdir(dir)) return false;
  uint32_t& st = dparams[size_t(dir)].status;
  // The answer is kept in this bit, so a query can change the status. One level of children is
  // enough to look at, as each child's bit already covers what lies beneath it.
  if (st & kDirAllRead) return true;
  if (st & kDirNotLoaded) return false;
  if (auto* s = subdirsof(dir))
    for (int32_t e : *s) {
      int32_t sd = int32_t(uint32_t(e) & kSubdirMask);
      if (validdir(sd) && !(dparams[size_t(sd)].status & kDirAllRead)) return false;
    }
  st |= kDirAllRead;
  return true;
}

bool tvolmanager::SetDirLoaded(int32_t dir) {
  treelock lock(this);
  if (!validdir(dir)) return false;
  if (dparams[size_t(dir)].status & kDirNotLoaded) {
    dparams[size_t(dir)].status &= ~kDirNotLoaded;
    int32_t levels = 0, top = dir;
    // Each completed directory may complete its parent. If b was the last unread part of /a/b and
    // the root has other unread parts, the climb ends with top at a and levels 2.
    for (int32_t d = dir, n = walkbound(); validdir(d) && n > 0 && dirreadall(d); n--) {
      top = d;
      levels++;
      d = dirs[size_t(d)].parent;
    }
    SetDirsChanged(top, levels, false, true, false);
  }
  return true;
}

void tvolmanager::SetDirDamaged(int32_t dir) {
  treelock lock(this);
  if (!validdir(dir)) return;
  dparams[size_t(dir)].status |= kDirDamaged;
  int32_t none = -1;
  // The exchange succeeds only while the field is -1, so later damage does not replace the first
  // directory recorded.
  firstdamaged.compare_exchange_strong(none, dir);
  SetDirsChanged(dir, 0, false, true, false);
}

bool tvolmanager::IsDirDamaged(int32_t dir) {
  treelock lock(this);
  return validdir(dir) && (dparams[size_t(dir)].status & kDirDamaged);
}

bool tvolmanager::IsDirLoaded(int32_t dir) {
  treelock lock(this);
  if (!validdir(dir)) return false;
  if (dirs[size_t(dir)].fsid == kKindLink && validdir(dirs[size_t(dir)].fsparam))
    dir = dirs[size_t(dir)].fsparam;
  // Outside processing an existing list is proof enough. While processing runs, only the status
  // bit counts.
  if (!processing() && (subdirsof(dir) || filesof(dir))) return true;
  return !(dparams[size_t(dir)].status & kDirNotLoaded);
}

int32_t tvolmanager::DirHasChildren(int32_t dir) {
  treelock lock(this);
  if (!validdir(dir) || dirs[size_t(dir)].fsid == kKindLink) return 0;
  const bool loaded = IsDirLoaded(dir);
  if (loaded && (subdirsof(dir) || filesof(dir))) return 1;
  // 2 means not known yet: the directory is unread, or it is empty so far without being marked as
  // completely read. 1 means it has content, 0 that it has none.
  if (!loaded || !(dparams[size_t(dir)].status & kDirAllRead)) return 2;
  return 0;
}

bool tvolmanager::IsDirRemovedFromRoot(int32_t dir) {
  treelock lock(this);
  for (int32_t d = dir, n = walkbound(); validdir(d) && n > 0; n--, d = dirs[size_t(d)].parent) {
    if (dparams[size_t(d)].status & kDirRemoved) return true;
    // Without removed content in the volume, the directory's own bit settles the answer and the
    // ancestors are not visited.
    if (!removedcontent) return false;
  }
  return false;
}

bool tvolmanager::IsFIdRemovedFromRoot(FId id) {
  treelock lock(this);
  if (!id.isdir()) {
    tfilelist* f = filesof(id.dir);
    if (f && id.entry < int32_t(f->items.size()) &&
        (f->items[size_t(id.entry)].flags & kEntRemoved))
      return true;
    // For a file the entry's own flag is then the whole answer, and its directory is not asked.
    if (!removedcontent) return false;
  }
  return IsDirRemovedFromRoot(id.dir);
}

}  // namespace vorn
