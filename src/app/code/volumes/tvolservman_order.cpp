// How the panels order, describe and picture items: sort groups and keys, column texts, the
// attribute and state characters, and the icon number of every item.
#include <algorithm>

#include "foundation/datetime.h"
#include "foundation/dlgstr.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "foundation/textcompare.h"
#include "foundation/windos32.h"
#include "volumes/dirtime.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/tvolservman.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

constexpr uint16_t kStrColumns = 2093;        // "Name", "Size", "Modified", "MFT number", "Path"
constexpr uint16_t kStrSearchColumns = 2099;  // "Name", "Size", "Modified", "Cluster", "Path"
constexpr uint16_t kStrAttributes = 3446;     // "Attributes"
constexpr uint16_t kStrOpenHex = 1876;        // "Open (Hex Editor)"
constexpr uint16_t kStrFolder = 2089;         // "[folder]"
constexpr int kAttrChars = 10, kStateChars = 3;

// Groups (smaller first).
constexpr int32_t kGroupDirs = 2, kGroupRemovedDirs = 3, kGroupFiles = 4, kGroupRemovedFiles = 5;

// State codes of the raw classes 1-5.
constexpr const char16_t* kRawStates[5] = {u"+. ", u"+.+", u"+.-", u"+.~", u" .+"};

int32_t sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// A missing list entry becomes an empty string, because building a string from a null pointer is
// undefined.
std::u16string listitem(uint16_t id, int index) {
  uint8_t isw = 0;
  const char16_t* s = _dlgliststrW(TListStr::id(id), index, &isw);
  return s ? s : u"";
}

// The length of a file name before its extension (the last dot; none when there is no dot or
// the dot comes first).
int32_t baselength(const char16_t* name, int32_t len) {
  // The loop stops above index 0: "a.tar.gz" gives 5, while ".profile" gives its full 8.
  for (int32_t i = len - 1; i > 0; i--)
    if (name[i] == u'.') return i;
  return len;
}

int32_t comparenames(const char16_t* a, int32_t la, const char16_t* b, int32_t lb) {
  // The same choice serves base names and extensions, so both parts of a name follow one ordering.
  if (panelsortflags) return CompareWStringsAsNumericL(a, b, la, lb);
  return CompareStringsIW(a, b, la, lb);
}

}  // namespace

// ---- Groups ----

int32_t TVolServManager::DirSortGroup(int32_t dir) {
  // Each low directory number is a group of its own: kDirFsRoot gets 0 and the one before it -1.
  // All of them stay below kGroupDirs, so they come first and in a fixed order.
  if (dir >= 0 && dir <= kDirFsRoot) return dir - kDirFsRoot;
  treelock lock(this);
  if (removedtoend && validdir(dir) && (dparams[size_t(dir)].status & kDirRemoved))
    return kGroupRemovedDirs;
  return kGroupDirs;
}

// An entry that cannot be read is grouped as an ordinary file. An entry with kEntAltName sorts
// among the directories, not the files.
int32_t TVolServManager::FIdGroup(FId id) {
  if (id.isdir()) return DirSortGroup(id.dir);
  tfileentry e;
  if (!fileentry(id.dir, id.entry, e)) return kGroupFiles;
  const bool removed = removedtoend && (e.flags & kEntRemoved);
  if (e.flags & kEntAltName) return removed ? kGroupRemovedDirs : kGroupDirs;
  return removed ? kGroupRemovedFiles : kGroupFiles;
}

int32_t TVolServManager::FIdCompare(FId a, FId b) {
  return sign(int64_t(FIdGroup(a)) - FIdGroup(b));
}

// A key with the top bit set is a directory number, otherwise an entry of dir: 0x80000005 is
// directory 5, and 5 is entry 5 in dir.
int32_t TVolServManager::KeyCompare(uint32_t a, uint32_t b, int32_t, int32_t dir) {
  auto group = [&](uint32_t key) {
    return key & 0x80000000u ? FIdGroup(FId{int32_t(key & 0x7FFFFFFF), kFIdDir})
                             : FIdGroup(FId{dir, int32_t(key)});
  };
  return sign(int64_t(group(a)) - group(b));
}

// ---- Ordering ----

sortview TVolServManager::makesortview(const frec& r) {
  // The view borrows the name and the trailing bytes from the record, so the record must outlive
  // it.
  sortview v;
  v.id = r.id;
  v.group = FIdGroup(r.id);
  v.sortclass = r.sortclass;
  v.secondary = r.secondary;
  v.attributes = r.attributes;
  v.flags = r.flags;
  v.mtime = r.mtime;
  v.size = r.size;
  v.modified = r.modified;
  v.dataposition = r.dataposition;
  v.name = r.name;
  v.namelen = WideStrLen(r.name, kFRecNameMax);
  // A directory name has no extension, so a dot in it is compared as part of the name.
  v.baselen = r.id.isdir() ? v.namelen : baselength(r.name, v.namelen);
  v.rawrank = !r.id.isdir() && (r.flags & kFxRaw) ? 1 : 0;
  // Records may be allocated larger than frec; the tail is whatever follows the fixed part, or
  // null if nothing does.
  v.tail = frecsize > sizeof(frec) ? reinterpret_cast<const uint8_t*>(&r) + sizeof(frec) : nullptr;
  return v;
}

int32_t TVolServManager::CompareSortRecs(const frec& a, const frec& b, int32_t key,
                                         bool descending) {
  sortview va = makesortview(a), vb = makesortview(b);
  // Without a scan context the raw rank is dropped on both sides, so signature-found files sort
  // among the others.
  if (!vscan().hasscancontext(dev)) va.rawrank = vb.rawrank = 0;
  return CompareSortViews(va, vb, key, descending);
}

// Compares in stages: group, sort class, key, name, tie-breaks. Direction touches only the key
// and, in some cases, the name, so removed items moved to the end stay there in a descending list.
int32_t TVolServManager::CompareSortViews(const sortview& a, const sortview& b, int32_t key,
                                          bool descending) {
  if (a.group != b.group) return a.group < b.group ? -1 : 1;
  if (a.sortclass != b.sortclass) return a.sortclass < b.sortclass ? -1 : 1;
  // The key.
  int32_t r = 0;
  // Size is tested before the raw rank, so under this key raw files mix with the others by size.
  if (key == kSortSize) {
    r = sign(a.size < b.size ? -1 : a.size > b.size ? 1 : 0);
  } else if (a.rawrank != b.rawrank) {
    // Raw files follow the others when ascending. The result passes through the reversal below, so
    // they lead when descending.
    r = a.rawrank < b.rawrank ? -1 : 1;
  } else if (a.rawrank) {
    // Two signature-found files: by position under the position key, else by name.
    if (key == kSortPosition)
      r = a.dataposition < b.dataposition ? -1 : a.dataposition > b.dataposition ? 1 : 0;
  } else if (key == kSortDate) {
    r = a.modified < b.modified ? -1 : a.modified > b.modified ? 1 : 0;
    // Directories with equal full times fall back to the short date; widening to int32_t before
    // subtracting keeps the sign right.
    if (!r && a.id.isdir() && b.id.isdir()) r = sign(int32_t(a.mtime) - int32_t(b.mtime));
  } else if (key == kSortPosition) {
    r = a.dataposition < b.dataposition ? -1 : a.dataposition > b.dataposition ? 1 : 0;
  }
  if (r) return descending ? -r : r;
  // Base names, then extensions; a name without one first.
  r = comparenames(a.name, a.baselen, b.name, b.baselen);
  if (!r) {
    // With equal bases, "a" comes before "a.txt". Only when both have an extension are the parts
    // after the dot compared.
    const bool ea = a.baselen < a.namelen, eb = b.baselen < b.namelen;
    if (ea != eb)
      r = ea ? 1 : -1;
    else if (ea)
      r = comparenames(a.name + a.baselen + 1, a.namelen - a.baselen - 1, b.name + b.baselen + 1,
                       b.namelen - b.baselen - 1);
  }
  // The name is reversed only when it is the chosen order. In a descending size list, files of
  // equal size still run from a to z.
  if (r) return descending && (key == kSortName || key == -1) ? -r : r;
  // Tie-breaks, never reversed.
  if (a.secondary != b.secondary) return a.secondary < b.secondary ? -1 : 1;
  // The identifier decides last, so two different items never compare equal and the order does not
  // depend on how they were stored.
  const bool da = a.id.isdir(), db = b.id.isdir();
  if (da != db) return da ? -1 : 1;
  if (a.id.dir != b.id.dir) return a.id.dir < b.id.dir ? -1 : 1;
  if (a.id.entry != b.id.entry) return a.id.entry < b.id.entry ? -1 : 1;
  return 0;
}

// ---- Columns and texts ----

int32_t TVolServManager::SetListViewerColumns(bool searchpanel, std::vector<panelcolumn>& c) {
  // Starting from an empty list makes the returned count that of this call: five columns, or six
  // for a search panel.
  c.clear();
  c.push_back({0, listitem(kStrColumns, 0), u"WWWWWWWWWWWWWWWWWWWWW", false});
  if (searchpanel)
    c.push_back({4, listitem(kStrSearchColumns, 4), u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", false});
  c.push_back({1, listitem(kStrColumns, 1), u"888 888 888 888 ", true});
  c.push_back({2, listitem(kStrColumns, 2), u"888.88.8888 88:888 ", false});
  c.push_back({3, u"ID", u"8888888 (88888)8 ", true});
  uint8_t isw = 0;
  c.push_back({4, _dlgtostrW(TextArg::id(kStrAttributes), &isw), u"WWWWWWWWWWW", false});
  return int32_t(c.size());
}

void TVolServManager::OnInitFilePanelMenu(TMenuControl*, tfilepanel*) {}

bool TVolServManager::OnContextPopupMenuItem(tfilepanelmodel*, std::vector<panelmenuitem>&, bool) {
  return false;
}

bool TVolServManager::addopenhexitem(tfilepanelmodel* panel, std::vector<panelmenuitem>& menu,
                                     bool forced) {
  // A null panel is accepted only with forced; otherwise the first test returns before the panel
  // is used.
  if (!forced && (!panel || IsSysSpecialFId(panel->focusedfid) ||
                  (panel->focusspecial && !panel->focusedfid.isdir())))
    return false;
  panelmenuitem i;
  i.command = kCmdPanelOpenHex;
  i.text = DlgTextW(TextArg::id(kStrOpenHex));
  i.shortcut = u"Cmd+\u21B5";
  menu.push_back(std::move(i));
  return true;
}

// Builds ten attribute characters, a blank and three state characters, which makes 14 units before
// the terminator.
int32_t TVolServManager::GetAttrsText(uint32_t attributes, uint32_t flags, char16_t* out,
                                      int32_t capacity) {
  if (!out || capacity <= 0) return 0;
  out[0] = 0;
  if ((flags & (kFxRoot | kFxNotMarkable)) && attributes == 0) return 0;
  char16_t a[kAttrChars];
  std::fill(a, a + kAttrChars, u'-');
  a[0] = attributes & kAttrDirectory ? u'D' : u' ';
  if (unixperms) {
    const uint32_t mode = attributes >> 16;
    static constexpr char16_t kRwx[3] = {u'r', u'w', u'x'};
    // Bit 0x100 goes to position 1 and bit 1 to position 9. A directory with mode 0x1ED reads
    // "Drwxr-xr-x".
    for (int i = 0; i < 9; i++)
      if (mode & (0x100u >> i)) a[1 + i] = kRwx[i % 3];
    // These three write over the execute positions 3, 6 and 9, so they must come after the loop.
    if (mode & 0x800) a[3] = u's';
    if (mode & 0x400) a[6] = u's';
    if (mode & 0x200) a[9] = u't';
  } else {
    // Without extattrs positions 1 to 4 remain dashes. A file with attributes 0x21 then shows a
    // blank, four dashes, a blank and "R--A".
    if (extattrs) {
      if (attributes & 0x200) a[1] = u's';
      if (attributes & 0x400) a[2] = u'r';
      if (attributes & 0x800) a[3] = u'C';
      if (attributes & 0x4000) a[4] = u'E';
    }
    a[5] = u' ';
    if (attributes & 0x1) a[6] = u'R';
    if (attributes & 0x2) a[7] = u'H';
    if (attributes & 0x4) a[8] = u'S';
    if (attributes & 0x20) a[9] = u'A';
  }
  char16_t s[kStateChars] = {u' ', u' ', u' '};
  const uint32_t rawclass = (flags & kFxRawClass) >> kFxRawClassShift;
  if (rawclass) {
    // Classes above 5 leave the three characters blank. A raw class also hides the removed, found
    // and damaged marks, which belong to the other branch.
    if (rawclass <= 5) std::copy(kRawStates[rawclass - 1], kRawStates[rawclass - 1] + 3, s);
  } else {
    const uint32_t sig = flags & kFxSigMask;
    s[0] = sig == kFxSigFound ? u'+' : sig == kFxSigNotFound ? u'-' : u' ';
    // A removed and found item with a found signature reads "+xf". The damage mark is written last
    // and takes the third place, giving "+x!".
    if (flags & kFxRemoved) {
      s[1] = u'x';
      s[2] = flags & kFxFound ? u'f' : u' ';
    } else if (flags & kFxFound) {
      s[1] = u'f';
    } else if (!(attributes & kAttrDirectory)) {
      s[1] = u'.';
    }
    if (flags & kFxDamaged) s[2] = u'!';  // read in part only, or a size cut
  }
  std::u16string text(a, kAttrChars);
  text += u' ';
  text.append(s, kStateChars);
  return cstrW(out, text.c_str(), capacity);
}

int32_t TVolServManager::GetListItemSzText(const frec& rec, intptr_t, int32_t column, char16_t* out,
                                           int32_t capacity) {
  if (!out || capacity <= 0) return 0;
  out[0] = 0;
  FmtArgs a;
  switch (column) {
    case 0:
      return fitnameW(rec.name, WideStrLen(rec.name, kFRecNameMax), out, !rec.id.isdir(), capacity);
    case 1:
      // A root or unmarkable item without a size stays blank instead of showing 0.
      if ((rec.flags & (kFxRoot | kFxNotMarkable)) && rec.size == 0) return 0;
      if (rec.attributes & kAttrDirectory) {
        uint8_t isw = 0;
        return cstrW(out, _dlgtostrW(TextArg::id(kStrFolder), &isw), capacity);
      }
      a.I(rec.size);
      return FormatStrW(out, u"%~I", &a, capacity);
    case 2: {
      TDateRec d{};
      // The full time is preferred. With only the short date no clock time is shown, and with
      // neither the cell stays empty.
      if (rec.modified) {
        timest(d, uint64_t(rec.modified));
        a.h(d.year).h(d.month).h(d.day).h(d.hour).h(d.minute);
        return FormatStrW(out, u"%04hu-%02hu-%02hu %02hu:%02hu", &a, capacity);
      }
      if (rec.mtime) {
        dir2tm(rec.mtime, d);
        a.h(d.year).h(d.month).h(d.day);
        return FormatStrW(out, u"%04hu-%02hu-%02hu", &a, capacity);
      }
      return 0;
    }
    case 4:
      return GetAttrsText(rec.attributes, rec.flags, out, capacity);
    default:
      return 0;
  }
}

// ---- Icons ----

int32_t TVolServManager::GetFileIconSys(FId id, int32_t& rawclass) {
  // The caller must hold the tree lock, as GetFileIcon does. rawclass stays 0 except for files in
  // a raw folder.
  rawclass = 0;
  if (!validdir(id.dir)) return 0;
  if (!id.isdir()) {
    tfileentry e;
    if (!fileentry(id.dir, id.entry, e)) return 24;
    const bool removed = e.flags & kEntRemoved, found = e.flags & kEntFound;
    if (e.flags & kEntAltName) return removed ? (found ? 19 : 7) : found ? 4 : 3;
    if (dirs[size_t(id.dir)].fsid == kKindRawFiles) {
      const int32_t c = int32_t((e.name >> kEntRawClassShift) & 7);
      rawclass = c;
      // Classes 1 to 5 map to 32 to 36, so class 3 gives 34; other values share 32 with class 1.
      return c >= 1 && c <= 5 ? 32 + c - 1 : 32;
    }
    int32_t icon = removed ? (found ? 27 : 26) : found ? 25 : 24;
    const uint8_t sig = getfidres(id.dir, id.entry);
    // The base icons 24 to 27 move to 42 to 45 for a found signature and to 46 to 49 for a missing
    // one, so the ranges do not meet.
    if (sig == kSigFound) icon += 18;
    else if (sig == kSigNotFound || sig == kSigNoObject) icon += 22;
    return icon;
  }
  int32_t d = id.dir;
  // A link shows the icon of its target; if the target is invalid, it is judged by its own record.
  if (dirs[size_t(d)].fsid == kKindLink && validdir(dirs[size_t(d)].fsparam)) d = dirs[size_t(d)].fsparam;
  const uint32_t st = dparams[size_t(d)].status;
  const uint32_t content = st & kDirContent;
  auto any = [&](uint32_t mask) { return (content & mask) != 0; };
  switch (d) {
    case kDirRoot: return 0;
    case kDirOtherResults: return 31;
    case kDirAllFound: return loadingenabled() ? 15 : 30;
    case kDirRawFilter: return 30;
    default: break;
  }
  const bool rawfolder = dirs[size_t(d)].fsid == kKindRawFiles;
  if (d == kDirNoName || d == kDirRaw || rawfolder) {
    if (!(st & kDirAllRead) || (st & kDirNotLoaded)) return 16;
    const bool empty = !subdirsof(d) && !filesof(d);
    if (rawfolder && d != kDirRaw && vscan().ofstyps_isftypdisabled(dev, dirs[size_t(d)].fsparam))
      return empty ? 41 : 40;
    if ((rawfolder && dirs[size_t(d)].parent == kDirRaw && !content) || (!subdirsof(d) && nfiles(d) == 0))
      return 4;
    return 2;
  }
  if (d < kReservedDirCount) {
    if (!(st & kDirAllRead) || ((st & kDirFixedKey) && (st & kDirNotLoaded))) return 16;
    return 17;
  }
  if (st & kDirVirtual) return 29;
  if (!(st & kDirRemoved)) {
    // A directory not fully read gets its icon before the content bits are looked at, since they
    // may still be incomplete.
    if (!(st & kDirAllRead)) return 13;
    if (!(st & kDirFound)) {
      // With content 0x1000 alone the icon is 1, and with 0x2000 added it is 9. Content 0x4000
      // gives 10 and 0x8000 gives 11.
      if (!any(0xC000)) return any(0x2000) ? 9 : any(0x1000) ? 1 : 3;
      return any(0xA000) ? 11 : 10;
    }
    // For a found directory, content 0x1000 alone gives 20 and 0x2000 gives 21.
    if (!any(0x3000)) return any(0x8000) ? 12 : any(0x4000) ? 2 : 4;
    return any(0xA000) ? 21 : 20;
  }
  if (!(st & kDirAllRead)) return 14;
  if (!(st & kDirFound)) {
    // For a removed directory, content 0x1000 alone gives 6, and 37 once 0x4000 or 0x8000 joins
    // it.
    if (!any(0x1000)) return any(0xC000) ? 22 : any(0x2000) ? 5 : 7;
    return any(0xC000) ? 37 : 6;
  }
  // Removed and found: content 0x4000 alone gives 38, and 39 together with 0x2000.
  if (!any(0x5000)) return any(0x2000) ? 23 : any(0x8000) ? 18 : 19;
  return any(0x3000) ? 39 : 38;
}

int32_t TVolServManager::GetFileIcon(FId id, int32_t& rawclass) {
  treelock lock(this);
  return GetFileIconSys(id, rawclass);
}

}  // namespace vorn
