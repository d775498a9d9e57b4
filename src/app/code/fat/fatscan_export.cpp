// The FAT scan module's view of a candidate: group, found-volume record and list texts.
#include "fat/fatscan_export.h"

#include <algorithm>

namespace vorn {
namespace {

constexpr uint32_t kMainChecks = 64;

uint32_t clamp32(int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, UINT32_MAX)); }

bool anycopy(const fatscan_volume& v) { return v.fat1_found || v.fat2_found; }

// The end of the area in front of the data: the root of a tested FAT12/16, else the data.
int64_t rootend(const fatscan_volume& v) {
  return v.tested && v.fs < 2 && v.rootstart >= 0 ? v.rootstart : v.datastart;
}

std::u16string number(uint32_t v) {
  std::u16string s;
  do {
    s.insert(s.begin(), char16_t(u'0' + v % 10));
    v /= 10;
  } while (v);
  return s;
}

bool bootknown(const fatscan_volume& v) { return v.boot != -1 || v.bootcopy != -1; }

// The "." cluster of the fragment list's entry at byte offset x, 0 when there is none.
uint32_t dotclusterat(const fatscan_fraglist& l, int64_t x) {
  if (const auto it = l.pending.find(x); it != l.pending.end()) return it->second.first;
  const auto at = std::lower_bound(l.ofs.begin(), l.ofs.end(), x);
  if (at == l.ofs.end() || *at != x) return 0;
  const size_t k = size_t(at - l.ofs.begin()) * 2;
  return k < l.clus.size() ? l.clus[k] : 0;
}

}  // namespace

bool fatscan_siblings(const fat_scan_info* s, const fatscan_volume& u, const fatscan_volume& v) {
  if (u.spc == v.spc || u.datastart == -1 || v.datastart == -1) return false;
  if (u.datastart == v.datastart) return true;
  const int64_t num = u.datastart - v.datastart, den = int64_t(v.spc) - int64_t(u.spc);
  if (num % den != 0 || num / den <= 0 || num / den >= 0x10000000) return false;
  const int64_t c = num / den + 2;
  const int64_t sector = u.datastart + (c - 2) * int64_t(u.spc);
  const uint32_t bps = s->sectorsize();
  if (sector < 0 || bps == 0 || sector > INT64_MAX / bps) return false;
  return dotclusterat(s->dirclus, sector * bps) == uint32_t(c);
}

namespace {

// Whether the candidate's clusters are placed by more than the folder it came from: a boot
// sector (or its backup) of its cluster size whose layout gives its data start, or a second
// folder at the cluster its "." entry names.
bool placed(const fatscan_volume& v) { return bootknown(v) || v.found >= 2; }

// The sibling that wins over v, if any: more agreeing folders, or as many and a boot sector
// where v has none.
const fatscan_volume* rivalof(const fat_scan_info* s, const fatscan_volume& v) {
  if (!s || !s->volumes || v.datastart == -1) return nullptr;
  const bool boot = bootknown(v);
  const int32_t n = std::min<int32_t>(s->count, s->capacity);
  for (int32_t i = 0; i < n; i++) {
    const fatscan_volume& u = s->volumes[size_t(i)];
    if (&u == &v || !fatscan_siblings(s, u, v)) continue;
    if (u.found > v.found || (u.found == v.found && !boot && bootknown(u))) return &u;
  }
  return nullptr;
}

}  // namespace

bool fatscan_rivalled(const fat_scan_info* s, const fatscan_volume& v) { return rivalof(s, v); }

int32_t fatscan_volgroup(const fat_scan_info* s, const fatscan_volume& v) {
  // A candidate contradicted by a better one at the same place is never listed beside it; one
  // whose clusters nothing but the shared folder places is not listed at all when the better
  // one is placed (its files would read from the wrong sectors).
  if (const fatscan_volume* u = rivalof(s, v)) return placed(*u) && !placed(v) ? 3 : 2;
  if (v.found >= kMainChecks) return 0;
  const bool fat32 = v.tested && v.fs == 2;
  const bool root = ((v.fs == 2 || !v.tested) && v.rootclus != -1) ||
                    (!fat32 && v.rootstart != -1 && v.found >= 2);
  const bool boot = v.boot != -1 || v.bootcopy != -1;
  // A boot sector of the candidate's cluster size that puts the data start where two or more
  // found folders agree places every cluster exactly, even when a reformat emptied the root
  // and the FATs.
  if (boot && v.found >= 2) return 0;
  if (root && (boot || (v.fat1_found && v.fat2_found) || (anycopy(v) && v.found >= 3))) return 0;
  if (s && s->count > 4 && v.found < 2 && !boot && !anycopy(v) &&
      ((v.tested && v.fs >= 2) || v.rootstart == -1))
    return 2;
  return 1;
}

fatscan_volumedata fatscan_volumedataof(const fatscan_volume& v) {
  fatscan_volumedata d;
  d.spc = v.spc;
  d.fs = v.fs;
  if (v.tested) d.flags |= kFatDataTested;
  if (v.boot != -1) d.flags |= kFatDataBoot;
  if (v.bootcopy != -1) d.flags |= kFatDataBackup;
  if (anycopy(v)) d.flags |= kFatDataCopy;
  if (v.fat1_found && v.fat2_found) d.flags |= kFatDataBothCopies;
  const int64_t r = rootend(v);
  if (v.boot != -1 || v.bootcopy != -1) {
    const int64_t e = anycopy(v) ? v.fat1 : r;
    d.reserved = clamp32(e - (v.boot != -1 ? v.boot : v.bootcopy));
  }
  if (anycopy(v)) {
    const int64_t f = r - v.fat1;
    d.fatsize = clamp32(v.fat1_found && v.fat2_found ? f / 2 : f);
  }
  if (v.tested && v.fs < 2 && v.rootstart != -1) {
    d.flags |= kFatDataRoot;
    d.rootsize = clamp32(v.datastart - v.rootstart);
  } else if (v.rootclus != -1) {
    d.flags |= kFatDataRoot;
  }
  return d;
}

int32_t fatscan_volumepermille(const fat_scan_info* s, const fatscan_volume& v) {
  if (!v.tested) return -1;
  if (fatscan_rivalled(s, v)) return 0;
  // The share of the structure checks the candidate passed: a boot sector (or its backup), a FAT
  // copy, the root directory; each tells that the clusters lie where the candidate puts them.
  int32_t passed = 0;
  if (v.boot != -1 || v.bootcopy != -1) passed++;
  if (anycopy(v)) passed++;
  if (v.rootclus != -1 || (v.fs < 2 && v.rootstart != -1)) passed++;
  return passed * 1000 / 3;
}

int64_t fatscan_volumeminsize(const fatscan_volume& v, uint32_t sectorsize) {
  const int64_t at = fatscan_volumeposition(v, 1);
  if (at < 0 || v.datastart < at || v.spc == 0 || sectorsize == 0) return 0;
  // The area in front of the data, and the clusters a FAT of that size (the found copies', else
  // the boot sector's: a fresh format zeroes the copies) holds at least (its last sector may be
  // partly used; two bytes an entry on FAT12/16, which never overstates a FAT12's), else one
  // cluster.
  int64_t clusters = 1;
  const fatscan_volumedata d = fatscan_volumedataof(v);
  const int64_t fatsize = d.fatsize > 1 ? int64_t(d.fatsize) : int64_t(v.bootfatsize);
  if (fatsize > 1) {
    const int64_t entries = (fatsize - 1) * sectorsize / (v.fs == 2 ? 4 : 2);
    clusters = std::max<int64_t>(entries - 2, 1);
  }
  const __int128 sectors = __int128(v.datastart - at) + __int128(clusters) * v.spc;
  return int64_t(std::min<__int128>(sectors * sectorsize, INT64_MAX));
}

int64_t fatscan_volumeposition(const fatscan_volume& v, uint32_t sectorsize) {
  const int64_t at = v.boot != -1       ? v.boot
                     : v.bootcopy != -1 ? v.bootcopy
                     : v.fat1 != -1     ? v.fat1
                                        : v.datastart;
  return at < 0 || at > INT64_MAX / std::max<uint32_t>(sectorsize, 1) ? -1
                                                                       : at * sectorsize;
}

std::u16string fatscan_columntext(const fatscan_volumedata& d, uint32_t sectorsize,
                                  int32_t column, bool extended, int32_t room) {
  std::u16string out;
  if (column == 8) {
    if (!(d.flags & kFatDataTested)) return out;
    auto figure = [&](uint32_t v) { return u"(" + number(v) + u")"; };
    std::u16string boot;
    if (!(d.flags & (kFatDataBoot | kFatDataBackup)))
      boot = u"B--";
    else if (!(d.flags & kFatDataBoot))
      boot = u"B-" + (extended ? figure(d.reserved) : u"") + u"+";
    else {
      boot = u"B" + (extended ? figure(d.reserved) : u"") + u"+";
      if (d.flags & kFatDataBackup)
        boot += u"+";
      else if (d.fs == 0)
        boot += u"-";
    }
    std::u16string fat = d.flags & kFatDataCopy
                             ? u"F" + (extended ? figure(d.fatsize) : u"") + u"+"
                             : std::u16string(u"F-");
    fat += d.flags & kFatDataBothCopies ? u"+" : u"-";
    std::u16string root;
    if (!(d.flags & kFatDataRoot))
      root = u"R-";
    else if (!extended || d.fs == 2)
      root = u"R+";
    else
      root = u"R" + figure(d.rootsize) + u"+ ";
    for (const std::u16string& g : {boot, fat, root}) {
      const std::u16string next = out.empty() ? g : out + u" " + g;
      if (int32_t(next.size()) > room) break;
      out = next;
    }
    return out;
  }
  if (column == 9) {
    const uint64_t size = uint64_t(d.spc) * sectorsize;
    if (size == 0)
      out = u"?";
    else if (size % 1024 == 0)
      out = number(uint32_t(size / 1024)) + u"K";
    else
      out = number(uint32_t(std::min<uint64_t>(size, UINT32_MAX)));
    if (int32_t(out.size()) > room) return out.substr(0, size_t(std::max(room, 0)));
    if (room - int32_t(out.size()) >= 10)
      out += d.fs == 1 ? u":FAT16" : d.fs == 2 ? u":FAT32" : u":-";
  }
  return out;
}

}  // namespace vorn
