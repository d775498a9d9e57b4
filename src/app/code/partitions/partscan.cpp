// Partition testing, the passes over the list, found volumes put back after a reload, the
// snapshot's restore, and the widening search over the ranges not searched yet.
#include "partitions/partscan.h"

#include <algorithm>
#include <vector>

#include "devices/device.h"
#include "foundation/driverex.h"
#include "partitions/partfound.h"
#include "partitions/partgpt.h"
#include "partitions/partinsert.h"
#include "partitions/partpattern.h"
#include "partitions/partview.h"
#include "volumes/tfsdrv.h"

namespace vorn {

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kSuperOffset = 1024;
constexpr int64_t kProbeBytes = 512;
constexpr int64_t kGptFirstUsable = 34;  // the first usable LBA of a default GPT on 512 bytes
constexpr int64_t kGptTailSectors = 33;  // a default backup header and array
constexpr int64_t kFar2to32 = int64_t(1) << 32;  // a 32-bit LBA's wrap
constexpr int kNewSearchRounds = 4;

bool good(testtype t) { return testtype_good(t); }

int64_t floordiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

const PartitionFoundInfo* record(const partitions_info& list, const part_item& it) {
  return it.foundrec >= 0 && it.foundrec < int32_t(list.found.size())
             ? &list.found[size_t(it.foundrec)]
             : nullptr;
}

bool drivers(std::initializer_list<int32_t> kinds) {
  for (int32_t k : kinds)
    if (!fsdriver(k)) return false;
  return true;
}

bool corresponds(const part_item& it, std::initializer_list<int32_t> kinds) {
  for (int32_t k : kinds)
    if (_part_fsystemcorresponds(it, k)) return true;
  return false;
}

// Reads the 512 bytes at pos for a table test; false on a break.
bool readtable(partsearch& s, int64_t pos) {
  std::fill(s.buf.begin(), s.buf.begin() + kProbeBytes, uint8_t(0));
  if (diskpart_readdevofs(s.holder->dev, s.buf.data(), uint32_t(kProbeBytes),
                          s.holder->pinfo.lockowner, s.progress, nullptr, pos) == kDevAborted)
    s.aborted = true;
  return !s.aborted;
}

// The boot sectors and copies of a file-system item that are still ungraded.
void testfilesystem(partsearch& s, int32_t i, bool search) {
  partitions_info& list = s.holder->pinfo;
  const int64_t C = list.capacity;
  const bool old = list.oldsearch;
  auto item = [&]() -> part_item& { return list.items[size_t(i)]; };
  const bool used = partortable_isused(item());
  const int32_t fsk = _part_GetFSystem(item());
  const int64_t bps = item().bps;
  const int64_t start = item().start;
  if (item().startgrade == kTestNone) {
    uint32_t flags = kProbeStarts;
    if (used && corresponds(item(), {kFsFat32, kFsFat, kFsNtfs, kFsRefs, kFsExfat}))
      flags |= kProbeStartOwner;
    if (used && corresponds(item(), {kFsExt, kFsHfs})) flags |= kProbeSuperOwner;
    TestStartBoots(s, bps, fsk, start, 0, flags);
    if (s.aborted) return;
  }
  if (item().copygrade == kTestNone && (search || part_knownbootcopy(item()))) {
    uint32_t flags = 0;
    if (search) {
      flags = kProbeFatCopies | kProbeExfatCopies | (old ? kProbeExtCopies : 0);
    } else {
      if (corresponds(item(), {kFsFat32})) flags |= kProbeFatCopies | (used ? kProbeFatOwner : 0);
      if (corresponds(item(), {kFsExfat}))
        flags |= kProbeExfatCopies | (used ? kProbeExfatOwner : 0);
      if (corresponds(item(), {kFsExt}))
        flags |= (!old && fsk == kFsKindData ? kProbeExtIfNone : kProbeExtCopies) |
                 (used ? kProbeExtOwner : 0);
    }
    const int64_t copypos = item().copypos;
    if (used && copypos) flags |= kProbeCopyOwner;
    if (flags || copypos) TestStartBoots(s, bps, fsk, start, copypos, flags);
    if (s.aborted) return;
  }
  // The copies at the volume's end: the HFS+ alternate volume header 1,024 bytes before it, the
  // NTFS or ReFS boot copy in its last sector; at the entry's end and at the end the boot
  // sector gives.
  const part_item& it = item();
  const int64_t size = it.size, volsize = it.volsize;
  const bool othersize = volsize > 0 && volsize != size;
  auto copiesatend = [&](bool ishfs) {
    const int32_t kind = ishfs ? kFsHfs : kFsNtfs;
    const testtype cg = item().copygrade;
    const bool ofkind =
        ishfs ? corresponds(item(), {kFsHfs}) : corresponds(item(), {kFsNtfs, kFsRefs});
    const bool want = search ? !(cg != kTestNone && ofkind) : (!testtype_valid(cg) && ofkind);
    if (!want) return;
    const int64_t back = ishfs ? kSuperOffset : 0;
    if (part_addsat(start, ishfs ? kSuperOffset : kProbeBytes) > C) return;
    const uint32_t flags = (ishfs ? 0 : kProbeNtfsAtCopy) | (used ? kProbeCopyOwner : 0);
    for (int64_t end : {part_addsat(start, size), othersize ? part_addsat(start, volsize) : -1}) {
      if (end < 0 || s.aborted) continue;
      const int64_t at = end - back;
      if (ishfs) {
        if ((fsk == kFsHfs && at == item().copypos) || part_addsat(at, kProbeBytes) > C) continue;
      } else if (end > C) {
        continue;
      }
      TestStartBoots(s, bps, kind, start, at, flags);
    }
  };
  if (fsdriver(kFsHfs)) copiesatend(true);
  if (!s.aborted) copiesatend(false);
  if (s.aborted) return;
  part_item& after = item();
  if (after.startgrade == kTestNone && part_knownboot(after)) after.startgrade = kTestInvalid;
  if (after.copygrade == kTestNone && part_knownbootcopy(after)) {
    after.copygrade = kTestInvalid;
    after.copypos = 0;
  }
}

// Scans the MiB after the end of a volume with a good boot sector (its file-system end when
// known) for starts, copies and tables.
void searchafterend(partsearch& s, int32_t i) {
  const partitions_info& list = s.holder->pinfo;
  const part_item& it = list.items[size_t(i)];
  if (!part_isFileSystem(it) || !good(it.startgrade)) return;
  const int64_t end = part_addsat(it.start, it.volsize > 0 ? it.volsize : it.size);
  if (end <= it.start || end >= list.capacity) return;
  bool shortread = false;
  part_searchrange(s, true, true, end, std::min(part_addsat(end, kMiB), list.capacity), true,
                   shortread);
}

// Loads the GPT header at lba as a table found on its own; false on a break.
bool reloadgpt(partsearch& s, int64_t lba) {
  LoadGPT(s.holder, -1, 0, lba, s.progress, s.aborted);
  return !s.aborted;
}

}  // namespace

bool part_knownboot(const part_item& item) {
  const int32_t fsk = _part_GetFSystem(item);
  if (fsk >= kFsFat && fsk <= kFsRefs) return fsdriver(fsk) != nullptr;
  if (fsk == kFsKindMsFat) return drivers({kFsFat, kFsNtfs, kFsRefs, kFsExfat});
  if (fsk == kFsKindMsNtfs) return drivers({kFsNtfs, kFsRefs, kFsExfat});
  return false;
}

bool part_knownbootcopy(const part_item& item) {
  const int32_t fsk = _part_GetFSystem(item);
  if (fsk >= kFsFat32 && fsk <= kFsRefs) return fsdriver(fsk) != nullptr;
  if (fsk == kFsKindMsNtfs) return drivers({kFsNtfs, kFsRefs, kFsExfat});
  return false;
}

int32_t partIsBootBkup(const partitions_info& list, int32_t i, bool requiregood) {
  if (!list.valid(i)) return -1;
  const part_item& it = list.items[size_t(i)];
  const PartitionFoundInfo* rec = record(list, it);
  if (it.kind == kPartCdTrack || partortable_isused(it) || !part_isFileSystem(it) || !rec ||
      rec->params.empty())
    return -1;
  const int32_t fs = it.fsystem;
  const tfsdrv* drv = fsdriver(fs);
  if (fs < kFsFat || fs > kFsRefs || !drv || part_isrelfs(list, i)) return -1;
  // The driver says whether this item's block describes the boot backup of another item's
  // volume.
  for (int32_t j : list.order) {
    if (j == i) continue;
    const part_item& o = list.items[size_t(j)];
    const PartitionFoundInfo* orec = record(list, o);
    if (!part_isFileSystem(o) || !orec || orec->params.empty() || o.fsystem != fs) continue;
    if (requiregood && !good(orec->foundstartgrade) && !good(orec->foundcopygrade)) continue;
    if (drv->initparams_isbootbackup(orec->params.data(), rec->params.data())) return j;
  }
  return -1;
}

void TestPartition(partsearch& s, int32_t i, bool search) {
  partitions_info& list = s.holder->pinfo;
  if (!list.valid(i) || list.items[size_t(i)].kind == kPartCdTrack) return;
  auto item = [&]() -> part_item& { return list.items[size_t(i)]; };
  const int64_t S = list.sectorsize, C = list.capacity;
  const bool old = list.oldsearch;
  if (part_isFileSystem(item())) {
    if (!old && partIsBootBkup(list, i, true) >= 0) search = false;
    if (item().startgrade == kTestNone || item().copygrade == kTestNone)
      testfilesystem(s, i, search);
  } else if (_part_isMBRTable(item()) && item().tablegrade == kTestNone &&
             item().copygrade == kTestNone) {
    const int64_t copypos = item().copypos;
    if (readtable(s, copypos ? copypos : item().start))
      _testMBRparttable(list, i, s.buf.first(kProbeBytes), item().start, copypos);
    part_item& t = item();
    if (copypos && t.copygrade == kTestNone)
      t.copygrade = kTestInvalid;
    else if (!copypos && t.tablegrade == kTestNone)
      t.tablegrade = kTestInvalid;
  }
  if (s.aborted) return;

  if (!search) {
    if (i != 0 || list.viewmode < 2) return;
    if (list.gptgoodprimary && !list.gptprimaryreloaded && reloadgpt(s, 1))
      list.gptprimaryreloaded = 1;
    if (!s.aborted && list.gptgoodbackup && !list.gptbackupreloaded &&
        reloadgpt(s, list.sectorcount - 1))
      list.gptbackupreloaded = 1;
    return;
  }
  if (item().scanned) return;

  if (i == 0) {
    if (!list.gptprimaryreloaded && !reloadgpt(s, 1)) return;
    part_searchboot_ofsflags(s, S, kOfsBefore | kOfsAfter | kOfsFar, 0);
    if (!s.aborted && part_mulsat(kFar2to32, S) < C)
      TestStartBoots(s, 0, 0, part_mulsat(kFar2to32, S), 0, 0x141);
    if (!s.aborted) part_searchboot(s, false, S, C);
    if (!s.aborted && !list.gptbackupreloaded) reloadgpt(s, list.sectorcount - 1);
    if (s.aborted) return;
  }
  const part_item& t = item();
  if (t.kind == kPartGpt) {
    const int64_t first = t.firstusable, afterlast = part_addsat(t.lastusable, 1);
    if (first != kGptFirstUsable) TestStartBoots(s, S, 0, part_mulsat(first, S), 0, 0x1D);
    if (!s.aborted && afterlast != list.sectorcount - kGptTailSectors)
      TestStartBoots(s, S, 0, part_mulsat(afterlast, S), 0, 0x140);
    if (s.aborted) return;
  }
  const bool fs = part_isFileSystem(item());
  if (fs && !old) {
    const int32_t b = partIsBootBkup(list, i, false);
    if (b >= 0 && list.items[size_t(b)].scanned) {
      item().scanned = 1;
      return;
    }
  }
  int64_t unit = fs && item().bps > 0 ? item().bps : S;
  const int64_t start = item().start;
  const int64_t align = list.alignblock ? list.alignblock : S;
  if (old && fs && !good(item().startgrade) && start < C) {
    const int64_t a = floordiv(start, align) * align;
    if (a != start) TestTblStartStartBoots(s, S, a, 3);
    const int64_t q = floordiv(start, unit);
    const int64_t devspt = s.holder->dev->geometry.sectors;
    int64_t spts[2];
    int nspt = 0;
    if (devspt > 0) spts[nspt++] = devspt;
    if (devspt != 63) spts[nspt++] = 63;
    for (int32_t h : list.headcand) {
      for (int k = 0; k < nspt && h > 0 && !s.aborted; k++) {
        const int64_t cyl = int64_t(h) * spts[k];
        const int64_t c = floordiv(q, cyl) * cyl;
        if (c != q) TestTblStartStartBoots(s, S, part_mulsat(c, S), 3);
      }
    }
    if (s.aborted) return;
  }
  const part_item& cur = item();
  const int64_t end = part_addsat(cur.start, cur.size);
  const bool hasend = end <= C;
  const int64_t fsend =
      fs && cur.volsize > 0 && cur.volsize != cur.size ? part_addsat(cur.start, cur.volsize) : -1;
  const bool hasfsend = fsend >= 0 && fsend <= C;
  const uint8_t kind = cur.kind;
  if (start > 0 && start <= C) {
    if (!old) part_searchboot(s, fs && !good(item().startgrade), unit, start);
    if (!s.aborted)
      TestStartBoots(s, unit, 0, start, 0, (old ? 0x17C : 0x1C) | (kind == kPartFree ? 1 : 0));
    if (s.aborted) return;
  }
  if (old &&
      (kind == kPartTable || kind == kPartRoot || kind == kPartExtended || kind == kPartFree))
    TestTblStartStartBoots(s, unit, start, 2);
  if (s.aborted) return;
  const uint32_t endflags = kOfsBefore | kOfsAfter | kOfsFar | (fs ? kOfsBoundary : 0);
  if (hasend) part_searchboot_ofsflags(s, unit, endflags, end);
  if (!s.aborted && hasfsend) part_searchboot_ofsflags(s, unit, endflags, fsend);
  if (!s.aborted) item().scanned = 1;
}

void TestLoadedPartitions(partsearch& s, bool used) {
  const std::vector<int32_t> order = s.holder->pinfo.order;
  for (int32_t i : order) {
    if (s.aborted) return;
    if (!s.holder->pinfo.valid(i)) continue;
    if (partortable_isused(s.holder->pinfo.items[size_t(i)]) == used) TestPartition(s, i, false);
  }
}

void testpartitions(partsearch& s, bool search) {
  partitions_info& list = s.holder->pinfo;
  std::vector<uint8_t> tested(size_t(list.count()) + 1, 0);
  int32_t ntested = 0;
  auto alltested = [&] { return ntested >= list.count(); };
  // Tests the item at display position p unless it was tested; true when the list grew, so
  // that the same position is looked at again.
  auto visit = [&](int32_t p) {
    const int32_t i = list.order[size_t(p)];
    if (tested[size_t(i)]) return false;
    const int32_t before = list.count();
    TestPartition(s, i, search);
    tested[size_t(i)] = 1;
    ntested++;
    if (list.count() == before) return false;
    tested.resize(size_t(list.count()) + 1, 0);
    return true;
  };
  for (int round = 0; list.oldsearch || round < kNewSearchRounds; round++) {
    for (int32_t p = 0; p < list.count() && !s.aborted && !alltested();)
      if (!visit(p)) p++;
    for (int32_t p = list.count() - 1; p >= 0 && !s.aborted && !alltested();) {
      if (!visit(p)) p--;
      if (p >= list.count()) p = list.count() - 1;
    }
    if (s.aborted || alltested()) return;
  }
}

void addrange(std::vector<partrange>& ranges, int64_t start, int64_t end) {
  if (start < 0) start = 0;
  if (end < start) end = start;
  auto it = std::lower_bound(ranges.begin(), ranges.end(), start,
                             [](const partrange& r, int64_t v) { return r.start < v; });
  // Absorbs the ranges after r that start at or before its end.
  auto absorb = [&](std::vector<partrange>::iterator r) {
    auto next = r + 1;
    while (next != ranges.end() && next->start <= r->end) {
      r->end = std::max(r->end, next->end);
      next = ranges.erase(next);
      r = next - 1;
    }
  };
  if (it != ranges.begin() && (it - 1)->end >= start) {
    auto prev = it - 1;
    if (prev->end >= end) return;
    prev->end = end;
    absorb(prev);
    return;
  }
  if (it != ranges.end() && it->start <= end) {
    it->start = start;
    it->end = std::max(it->end, end);
    absorb(it);
    return;
  }
  const auto at = it - ranges.begin();  // the growth below moves the ranges
  if (ranges.size() == ranges.capacity()) ranges.reserve(ranges.size() + 64);
  ranges.insert(ranges.begin() + at, partrange{start, end});
}

std::vector<partrange> getscanedranges(const partitions_info& list) {
  std::vector<partrange> r;
  const int64_t C = list.capacity;
  // Ranges are cut to the device: what lies beyond it is never read, and an entry placed far
  // beyond it by a hostile table would otherwise leave a gap that the widening search takes
  // millions of passes to close.
  auto add = [&](int64_t start, int64_t end) {
    addrange(r, std::min(start, C), std::min(end, C));
  };
  add(0, 0);
  add(C, C);
  for (int32_t i : list.order) {
    const part_item& it = list.items[size_t(i)];
    const int64_t m = it.searchmargin;
    const int64_t end = part_addsat(it.start, it.size);
    add(part_addsat(it.start, -m), part_addsat(it.start, m));
    add(part_addsat(end, -m), part_addsat(end, m));
    if (part_isFileSystem(it) && it.volsize > 0 && it.volsize + 2 * kMiB <= it.size) {
      const int64_t fsend = part_addsat(it.start, it.volsize);
      add(part_addsat(fsend, -m), part_addsat(fsend, m));
    }
  }
  return r;
}

bool process_indentranges(partsearch& s) {
  const std::vector<partrange> ranges = getscanedranges(s.holder->pinfo);
  if (ranges.size() < 2) return false;
  for (size_t k = 0; k + 1 < ranges.size() && !s.aborted; k++) {
    const int64_t from = ranges[k].end, to = ranges[k + 1].start;
    bool shortread = false;
    if (to - from <= 2 * kMiB) {
      part_searchrange(s, true, true, from, to, true, shortread);
    } else {
      part_searchrange(s, true, true, from, from + kMiB, true, shortread);
      if (!s.aborted) part_searchrange(s, true, true, to, to - kMiB, true, shortread);
    }
  }
  return true;
}

void searchdeeperfunc(partsearch& s) {
  partitions_info& list = s.holder->pinfo;
  while (!s.aborted) {
    const int32_t before = list.count();
    // The progress: how much of the device the ranges searched so far cover; the passes end
    // once they cover all of it.
    int64_t covered = 0;
    for (const partrange& r : getscanedranges(list)) covered += r.end - r.start;
    s.percent = list.capacity > 0 ? int64_to_percentint(covered, list.capacity) : -1;
    if (!process_indentranges(s) || s.aborted) break;
    for (int32_t i = 0; i < before; i++) list.items[size_t(i)].searchmargin += kMiB;
    // The items the pass added are tested before they are judged, and so are the items their
    // tests add (the chain of a found extended boot record); a table sector is listed once, so
    // the pass ends. The MiB after a new volume's end is searched at once: the next partition's
    // boot sector or extended boot record mostly lies there, and a chain met there gives all
    // its logical partitions in this pass.
    for (int32_t i = before; i < list.count() && !s.aborted; i++) {
      TestPartition(s, i, false);
      if (!s.aborted) searchafterend(s, i);
    }
    bool found = false;
    for (int32_t i = before; i < list.count() && !found; i++) found = part_isrelfs(list, i);
    if (found) break;
  }
  s.percent = -1;
}

void AddInitParams(partsearch& s, int32_t found) {
  partitions_info& list = s.holder->pinfo;
  if (found < 0 || found >= int32_t(list.found.size())) return;
  if (partitionsinfo_getinitparamspnum(list, found) >= 0) return;
  const PartitionFoundInfo& r = list.found[size_t(found)];
  if (good(r.startgrade) || good(r.copygrade)) return;
  // The record's block is handed over as a copy: the insertion may grow the record array.
  std::vector<uint8_t> block = r.params;
  std::u16string title = r.title;
  part_volumedesc v;
  v.fsystem = r.fsystem;
  v.title = title.empty() ? nullptr : title.c_str();
  v.bps = r.bps;
  v.start = r.start;
  v.size = r.size;
  v.copypos = r.copypos;
  v.params = block.empty() ? nullptr : block.data();
  v.paramlen = uint32_t(block.size());
  bool ownabort = false;  // an abort inside this insertion does not stop the search
  InsertPartitionFoundInfoEx(s.holder->dev, v, found, false, false, s.progress, ownabort);
}

void add_safearrinfo(partsearch& s) {
  partitions_info& list = s.holder->pinfo;
  const std::vector<part_item> snapshot = list.viewitems;
  for (const part_item& v : snapshot) {
    if (s.aborted) return;
    if (v.kind == kPartGpt) {
      if (good(v.primarygrade)) list.gptgoodprimary = 1;
      if (good(v.backupgrade)) list.gptgoodbackup = 1;
      continue;
    }
    if (_part_isMBRTable(v)) {
      if (v.tablegrade == kTestInvalid && (v.copygrade == kTestInvalid || v.copypos == 0)) continue;
      if (SearchPartitionFoundInfo(list, kPartTable, 0, false, v.copypos, 0, v.start, kTestNone,
                                   kTestNone, 0) < 0)
        InsertPartitionFoundInfo(list, kPartTable, 0, -1, false, v.copypos, 0, v.start, kTestNone,
                                 kTestNone, 0);
      continue;
    }
    if (!part_isFileSystem(v)) continue;
    if (list.viewmode < 2 && v.sourcekind == kPartUnlinked) continue;
    if (!good(v.startgrade) && !good(v.copygrade)) continue;
    if (v.foundrec >= 0) continue;
    const int32_t n =
        InsertPartitionFoundInfo(list, kPartUnlinked, v.fsystem, -1, false, v.copypos, v.volsize,
                                 v.start, kTestNone, kTestNone, uint32_t(v.bps));
    if (n < 0) continue;
    part_item& it = list.items[size_t(n)];
    if (it.sourcekind == kPartUnlinked) it.sourcekind = v.sourcekind;
    if (v.fsystem != kFsKindOther && !good(it.startgrade) && !good(it.copygrade) &&
        it.foundrec < 0) {
      it.fsystem = v.fsystem;
      if (v.bps) it.bps = v.bps;
      if (v.volsize) it.volsize = v.volsize;
      if (v.copypos) it.copypos = v.copypos;
    }
  }
}

}  // namespace vorn
