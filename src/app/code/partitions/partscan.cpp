// Partition testing, found volumes put back after a reload, and the snapshot's restore.
#include "partitions/partscan.h"

#include "partitions/partfound.h"

namespace vorn {

// FIXME: testing items and searching around them come with the search for lost partitions.
void TestPartition(partsearch&, int32_t, bool) {}
void testpartitions(partsearch&, bool) {}
void searchdeeperfunc(partsearch&) {}

void AddInitParams(partsearch& s, int32_t found) {
  partitions_info& list = s.holder->pinfo;
  if (found < 0 || found >= int32_t(list.found.size())) return;
  if (partitionsinfo_getinitparamspnum(list, found) >= 0) return;
  const PartitionFoundInfo& r = list.found[size_t(found)];
  if (testtype_good(r.startgrade) || testtype_good(r.copygrade)) return;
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
      if (testtype_good(v.primarygrade)) list.gptgoodprimary = 1;
      if (testtype_good(v.backupgrade)) list.gptgoodbackup = 1;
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
    if (!testtype_good(v.startgrade) && !testtype_good(v.copygrade)) continue;
    if (v.foundrec >= 0) continue;
    const int32_t n = InsertPartitionFoundInfo(list, kPartUnlinked, v.fsystem, -1, false, v.copypos,
                                               v.volsize, v.start, kTestNone, kTestNone,
                                               uint32_t(v.bps));
    if (n < 0) continue;
    part_item& it = list.items[size_t(n)];
    if (it.sourcekind == kPartUnlinked) it.sourcekind = v.sourcekind;
    if (v.fsystem != kFsKindOther && !testtype_good(it.startgrade) &&
        !testtype_good(it.copygrade) && it.foundrec < 0) {
      it.fsystem = v.fsystem;
      if (v.bps) it.bps = v.bps;
      if (v.volsize) it.volsize = v.volsize;
      if (v.copypos) it.copypos = v.copypos;
    }
  }
}

}  // namespace vorn
